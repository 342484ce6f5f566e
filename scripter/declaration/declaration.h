#pragma once
#include <QDomDocument>
#include <QStringList>
#include <QWidget>

class QToolBar;
class QTreeWidgetItem;

namespace DVCore {
class FlowObject;
} // namespace DVCore

namespace GuiLib {
class PropertyCollection;
} // namespace GuiLib

namespace Scripter {

class DeclarationItem;
class DeclarationTree;
class ScriptPackageLoader;
class ScripterWindow;

// The highlight colours of the active one of a window's two panes
// (declaration and fixture), or of the other.
void setPaneHighlight(QWidget *pane, bool active);
// The small fixed tool bar above the tree of either pane.
QToolBar *makePaneToolBar(QWidget *pane);

// The stored editor keyword and type of one editor choice.
class EditorPair
{
public:
    QString m_Editor;
    QString m_Type;
};

// The declaration pane of a package window: a tool bar over the
// declaration tree with the basic script properties item and the roots of
// the element's and the connections' user properties. It answers the
// package-wide questions (name, connection type, included programs),
// writes the declaration document and the package files, fills itself from
// an opened package and injects the declared properties into test flow
// objects. GUI thread only.
class Declaration : public QWidget
{
    Q_OBJECT
public:
    explicit Declaration(ScripterWindow *window);
    ~Declaration() override;

    void setActivePane();
    // Makes the pane active (the window's request).
    void activate() { setActivePane(); }
    bool isActive() const { return m_IsActive; }
    void selectItem(QTreeWidgetItem *item);
    void reset();
    bool isIncludeScript(const QString &tag) const;
    bool includes(const QString &tag) const { return isIncludeScript(tag); }
    // Sets one of the three include flags of the basic item silently.
    void setIncluded(const QString &tag, bool included);
    QString connectionType() const;
    QString packageName() const;
    void log(int severity, const QString &message, const QString &argument) const;

    static EditorPair getEditorPair(GuiLib::PropertyCollection *properties, const QString &slotTag);
    static QString literEditorName(const QString &editor, const QString &editorType);

    // --- the document
    bool createDeclarationFile(const QString &path);
    // The package files written into `folder`, the declaration last.
    // `errorText` is the AppleScript compiler's message (the save goes on);
    // `writeError`, when given, names a file that could not be written and
    // why (the save must then fail: a package without it is no package).
    QStringList getPackageFilesList(const QString &name, const QString &folder,
                                    bool &passwordProtected, QString &errorText,
                                    QString *writeError = nullptr);
    bool openFromPackage(const ScriptPackageLoader &loader);
    void injectedPropertiesToDeclaration(QDomDocument &document, const QString &section);
    void readInjectedProperties(const QDomElement &section, const QString &name);
    QStringList injectedPropertiesToFlowObject(DVCore::FlowObject &flowObject, const QString &section);
    DVCore::FlowObject injectScriptProperties(DVCore::FlowObject &flowObject);
    DVCore::FlowObject injectConnectionProperties(DVCore::FlowObject &flowObject);
    QStringList injectedElementFields() const { return m_InjectedElementFields; }
    QStringList injectedConnectionFields() const { return m_InjectedConnectionFields; }

    DeclarationTree *tree() const { return m_pTree; }
    QToolBar *toolBar() const { return m_pToolBar; }
    DeclarationItem *basicItem() const { return m_pBasicItem; }
    DeclarationItem *elementRoot() const { return m_pElementRoot; }
    DeclarationItem *connectionRoot() const { return m_pConnectionRoot; }
    ScripterWindow *window() const { return m_pWindow; }
    // The number for the next default property name; each call counts on.
    int takeArgumentNumber() { return m_ArgumentCounter++; }

public slots:
    void updateItemSelection();
    void updatePreview(bool active);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void makeItems();

    ScripterWindow *m_pWindow;
    DeclarationTree *m_pTree;
    DeclarationItem *m_pBasicItem = nullptr;
    DeclarationItem *m_pElementRoot = nullptr;
    DeclarationItem *m_pConnectionRoot = nullptr;
    int m_ArgumentCounter = 0;
    QStringList m_InjectedElementFields;
    QStringList m_InjectedConnectionFields;
    QToolBar *m_pToolBar;
    bool m_IsActive = false;
};

} // namespace Scripter
