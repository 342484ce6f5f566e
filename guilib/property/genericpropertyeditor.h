#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class IPropertyParent;
class QAction;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QToolButton;
class QValidator;

namespace GuiLib {

// The in-place editor of one property value in the properties pane: the
// value in a frameless line edit or drop-down list and, when the property
// offers editors other than typing, a tool button that runs the one editor
// or pops up the menu of them. Every editor other than typing runs through
// the host (IPEAppProxy::invokeEditor). In mixed mode (typing and other
// editors) a value made by another editor shows read-only beside the hidden
// inline editor. A folder's Path ("automanaged;choosefolder") is typed or
// pasted into its field too, taken as a chosen folder once it is checked;
// so is the path of a property whose one editor is a file chooser (a
// script package). An auto-managed Path that offers typing only once a
// folder is chosen says so when typed into.
// Emits valueChanged() after every committed edit.
//
// Its static part is the editor id vocabulary as users see it: the menu
// name of every editor id, the menu order and the hint a value dialog
// shows. GUI thread only.
class GenericPropertyEditor : public QWidget
{
    Q_OBJECT

public:
    // `type` is the property type ("bool", "enum:a;b", "number", ...),
    // `editors` the ';'-separated editor ids, `subType` the id of the
    // editor that made the current value. `validator` is set on the inline
    // line edit and not kept.
    GenericPropertyEditor(const QString &name, const QString &type, const QString &editors,
                          const QString &tag, const QString &itemType,
                          const QMap<QString, QString> &relatedValues, const QString &subType,
                          const QString &reserved, QValidator *validator, QWidget *parent,
                          IPropertyParent *propertyParent);
    ~GenericPropertyEditor() override;

    virtual QString value();
    virtual QString editorSubType();
    virtual QMap<QString, QString> relatedValues();
    // Shows `value`; a non-empty `editorId` becomes the sub type. Emits
    // nothing.
    virtual void setValue(const QString &value, const QString &editorId);

    // Runs the value editor `editorId` for one property and gives the new
    // value; `cancelled` is set when the user cancelled. The hosts send
    // every id they do not handle themselves here.
    static QString invokeEditor(const QString &editorId, const QString &value,
                                const QString &title, const QString &hint, bool &cancelled,
                                QMap<QString, QString> *relatedValues, const QString &type,
                                const QString &subType, const QString &itemType,
                                const QString &tag, const QString &reserved, const QString &name,
                                IPropertyParent *owner, QWidget *parent);

    // The menu name of `editorId`; "no", "all", "allother" and "patterns"
    // speak of folders for the type "folderfilter". An unknown id is its own
    // name, untranslated.
    static QString getLocalizedEditorName(const QString &editorId, const QString &type);

    // The hint a value dialog of `editorId` shows; empty when there is none.
    static QString getDialogInfo(const QString &editorId, const QString &type,
                                 const QString &itemType, const QString &tag);

    // `editors` in menu order. An id holding "choosefile" (such as
    // "choosefile|Script package (*.sscript)") takes the place of
    // "choosefile"; ids the menu order does not know are left out.
    static QStringList sortEditors(const QStringList &editors);

    // A typed path with '\\' read as '/', or empty with the reason in
    // `reason`: `whenEmpty` for no text, or why the text is no absolute path.
    static QString typedPath(const QString &text, const QString &whenEmpty, QString *reason);

    // The folder a Path typed or pasted into its field names, as the folder
    // chooser would give it: backslashes read as slashes, the path cleaned
    // ("//", "." and ".." folded, no trailing slash). Empty when it is
    // refused, `reason` then saying why: it is empty, holds a control
    // character (such as a line break pasted along) or is not absolute.
    static QString typedFolder(const QString &text, QString *reason);
    // The file a path typed or pasted into the field of a property whose
    // one editor is a file chooser (`editorId`, such as
    // "choosefile|Script package (*.sscript)") names, read as typedFolder
    // reads a folder. Empty when it is refused, `reason` then saying why:
    // it is empty, holds a control character, is not absolute, names a
    // folder (ends in "/") or does not match the chooser's filter. Whether
    // the file exists is left to the flow's check: the interface thread
    // does not wait on the disk.
    static QString typedFile(const QString &text, const QString &editorId, QString *reason);

signals:
    void valueChanged();

public slots:
    virtual void buttonClickHandler();
    virtual void actionClickHandler();
    // Commits the typed text (on editingFinished() and from TabKeyFilter).
    virtual void lineEditChanged();
    virtual void listEditChanged(int index);
    // Runs the current editor again: opens the list or selects the typed
    // text for an inline value, else runs the editor of the sub type.
    virtual void invokeLastEditor();

private:
    // Runs `editorId` through the host; false when the host is missing.
    QString runEditor(const QString &editorId, bool &cancelled,
                      QMap<QString, QString> &relatedValues);
    void updateMixedModeWidgets();
    QString displayText() const;
    QLineEdit *makeLineEdit(bool readOnly);
    // The typed folder of a Path that offers no inline value: the field
    // shows the chosen folder (empty while auto-managed) and takes a typed
    // or pasted one as the chooser's choice; a refused one puts the field
    // back and says why in a box.
    void showTypedFolder();
    void takeTypedFolder();
    // The same for a property whose one editor is a file chooser: a typed
    // path is taken as the chooser's choice, a refused one said in a box.
    void takeTypedFile();
    // Says, once a commit is over, that `text` was not taken and why; the
    // field keeps showing `kept`.
    void sayNotTaken(const QString &text, const QString &reason, const QString &kept);

protected:
    // Typing into the read-only display of an auto-managed Path is said to
    // be in vain (the server manages that folder), once per visit of the
    // field, instead of being dropped without a word.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:

    QString m_SubType;
    QString m_ItemType;
    QString m_Name;
    QString m_Type;
    QString m_Editors;
    QString m_Tag;
    QString m_Value;
    QString m_Reserved;
    QHBoxLayout *m_Layout = nullptr;
    QLineEdit *m_LineEdit = nullptr;
    QLineEdit *m_MixedLineEdit = nullptr;
    QComboBox *m_ComboBox = nullptr;
    QToolButton *m_Button = nullptr;
    bool m_HasInline = false;
    bool m_IsList = false;
    bool m_UsesMenu = false;
    QString m_SingleEditor;
    QMap<QAction *, QString> m_ActionEditors;
    QMenu *m_Menu = nullptr;
    bool m_IsPassword = false;
    QMap<QString, QString> m_RelatedValues;
    bool m_MixedMode = false;
    bool m_InlineWithoutDialog = false;
    bool m_PathAutoManaged = false;
    bool m_TypedFolder = false;
    bool m_TypedFile = false;     // the one editor is a file chooser; the path is typed too
    bool m_ManagedSaid = false;   // the auto-managed display said so since it got the focus
    QAction *m_InlineAction = nullptr;
    IPropertyParent *m_PropertyParent = nullptr;

    // The menu order, read once from the sort-order resource; left empty
    // (and read again on the next use) when the resource cannot be read.
    static QStringList m_EditorsSortList;
};

} // namespace GuiLib
