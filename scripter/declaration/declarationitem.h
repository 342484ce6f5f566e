#pragma once
#include "guilib/property/ipropertyparent.h"
#include <QDomElement>
#include <QObject>
#include <QStringList>
#include <QTreeWidgetItem>

class QDomDocument;

namespace DVCore {
class Flow;
class FlowObject;
class FlowObjectField;
} // namespace DVCore

namespace GuiLib {
class PropertyCollection;
} // namespace GuiLib

namespace Scripter {

class ScriptPackageLoader;
class ScripterWindow;

// The kind of a declaration item; also its Qt tree-item type.
enum DeclItemType {
    DeclBasicProperties = 0,
    DeclElementRoot = 1,
    DeclConnectionRoot = 2,
    DeclElementProperty = 3,
    DeclConnectionProperty = 4
};

// One node of a package's declaration tree: the basic script properties,
// one of the two roots, or a user property of the element or of its
// outgoing connections (a dependent property is a child of its master).
// It owns the property collection the properties pane shows while it is
// selected, runs the change rules of its properties, and reads and writes
// its part of the declaration document, the manifest and the test flow
// objects. GUI thread only.
class DeclarationItem : public QObject, public QTreeWidgetItem, public IPropertyParent
{
    Q_OBJECT
public:
    DeclarationItem(ScripterWindow *window, DeclItemType kind, QTreeWidgetItem *parent);
    DeclarationItem(ScripterWindow *window, DeclItemType kind, QTreeWidget *tree);
    // A new property item not yet in the tree (the tree inserts it).
    DeclarationItem(ScripterWindow *window, DeclItemType kind);
    // A copy of `source` and of the children it has now, appended under
    // `parent`; its kind follows the side of `parent`.
    DeclarationItem(DeclarationItem *source, QTreeWidgetItem *parent);
    // An item read from a property element of a declaration.
    DeclarationItem(ScripterWindow *window, const QDomNode &node, DeclItemType kind,
                    QTreeWidgetItem *parent);
    ~DeclarationItem() override;

    DeclItemType kind() const { return DeclItemType(type()); }
    bool isPropertyItem() const;
    GuiLib::PropertyCollection *propertyCollection() const { return m_pPropertyCollection; }

    // A fresh clone of the template "BasicScriptProperties" or
    // "InjectedProperties" (owned by the caller); null for another name.
    static DVCore::FlowObject *createFlowObject(const QString &kindName);
    // The item's current values as a flow object of its template (owned by
    // the item); null for the roots.
    DVCore::FlowObject *getFlowObject();
    QVariant getPropertyValue(const QString &tag) const;
    bool setPropertyValue(const QString &tag, const QString &value, bool silent);
    bool isIncludeScript(const QString &tag) const;
    QString connectionType() const;
    QString packageName() const;

    // The tag rule: letters and digits stay, anything else becomes "_",
    // a leading "xml" in any case "___", a leading non-letter "_".
    static QString checkCompatibility(const QString &text);

    // The stored description of the editor choices: "Type", "Editor" and
    // the editor-specific attributes.
    static void setMultipleEditor(GuiLib::PropertyCollection *properties, QDomElement &element,
                                  bool quiet);
    static void setMultipleEditor(GuiLib::PropertyCollection *properties,
                                  DVCore::FlowObjectField &field);
    void updateDefaultEditor();

    // --- user properties, file side
    void createInjectedPropertiesFromDeclaration(const QDomNode &node);
    void saveInjectedPropertiesToDeclaration(QDomNode &section);
    void saveInjectedPropertiesToFlowObject(DVCore::FlowObject &flowObject, QStringList &tags);

    // --- basic properties, file side (the basic item only)
    // `writeError`, when given, names the manifest or marker file that
    // could not be written and why (empty when all were).
    QStringList saveBasicPropertiesToManifest(const QString &name, const QString &folder,
                                              bool &passwordProtected, QString &errorText,
                                              QString *writeError = nullptr);
    void saveBasicPropertiesToDeclaration(QDomDocument &document);
    QStringList saveBasicPropertiesToFlowObject(DVCore::FlowObject &flowObject,
                                                const QString &section);
    bool readBasicProperties(const ScriptPackageLoader &loader);
    void readBasicPropertiesFromDeclaration(const QDomElement &section, const QString &name);
    // The author password as the opened package stored it (a hash, or the
    // clear value of an older package); it is never shown.
    QString storedPassword() const { return m_storedPassword; }

    // IPropertyParent
    QString getXMLData() const override;
    QWidget *parentWidget() override;
    bool isValid(const QString &tag, QString &message) const override;
    QString itemType() const override;
    QString getExtraProperty(const QString &tag, const QString &key) const override;
    QStringList getPluginData(const QString &first, const QString &second,
                              const QString &third) override;
    QString getLocalizedPresetName() const override;

public slots:
    void itemSelected();
    void propertyChangedHandler();

private:
    // What a property item stores besides its editors: the attributes, in
    // order, and its default value (as character data or text).
    struct StoredProperty
    {
        QList<QPair<QString, QString>> attributes;
        QString defaultValue;
        bool cdata = false;
    };
    StoredProperty storedProperty() const;
    void createEmptyProperties();
    void makeCollection();
    void setSilently(const QString &tag, const QString &value);
    QString value(const QString &tag) const;
    void basicRules(const QString &tag);
    void propertyRules(const QString &tag);
    void applyIcon(const QString &path, bool warn);
    QString compileAppleScript(const QString &name, const QString &folder, QStringList &files,
                               bool &haveBinary);

    ScripterWindow *m_pWindow;
    DVCore::FlowObject *m_pFlowObject = nullptr;                // owned
    GuiLib::PropertyCollection *m_pPropertyCollection = nullptr; // owned
    QString m_storedPassword;
};

} // namespace Scripter
