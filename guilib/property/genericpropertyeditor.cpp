/*
 * Edits one property value in a row made of a line edit or combo box and, where other editors
 * exist, a button. The constructor reads the ';'-separated editor ids once and derives flags that
 * steer the later methods: typing, a single dialog button, or a menu with an inline mode beside
 * the dialogs. Dialog editors run through the registered IPEAppProxy; typed text and list choices
 * are committed here. Both paths store m_Value and m_SubType before valueChanged is emitted,
 * because the receiver reads them back through the getters. setValue itself emits nothing.
 */
#include "guilib/property/genericpropertyeditor.h"

#include "core/environment/langsupport.h"
#include "core/environment/logging.h"
#include "core/flow/xmlvalues.h"
#include "guilib/property/genericvalueoverrider.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/tabkeyfilter.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QValidator>

using DVCore::XMLValues;

// The resources of a static library are registered by name, outside any
// namespace.
static void initGuiLibResources()
{
    // Registering again is harmless; without it the linker may leave the ":/" icons and the
    // sort-order file out of the program.
    Q_INIT_RESOURCE(guilib);
}

namespace GuiLib {

// Shared by all editors and filled by the first sortEditors call that can read the resource; the
// order of its entries is the order of the menu.
QStringList GenericPropertyEditor::m_EditorsSortList;

namespace {

const QString kFolderFilter = QStringLiteral("folderfilter");
const QString kPathTag = QStringLiteral("Path");
const QString kLanguageTag = QStringLiteral("UserInterface/Language");

// Tags whose values are times of day typed as "hh:mm".
bool isTimeTag(const QString &tag)
{
    return tag == QLatin1String("ApplicationData/RunCleanupStartingAt")
        || tag == QLatin1String("AllowFrom") || tag == QLatin1String("AllowTo");
}

struct EditorName
{
    const QString *id;
    // Untranslated source text; tr() runs at look-up, so a language change after the table was
    // built still takes effect.
    const char *name;
};

} // namespace

// Gives the text for a menu entry, button tool tip or dialog title. The ids worded differently for
// a folder filter are tested first, then the file chooser, then the table; an id found nowhere
// comes back as it is, so a menu entry is not left blank.
QString GenericPropertyEditor::getLocalizedEditorName(const QString &editorId, const QString &type)
{
    const bool folders = type == kFolderFilter;
    if (editorId == XMLValues::EDITOR_NO)
        return folders ? tr("No folders") : tr("No files");
    if (editorId == XMLValues::EDITOR_ALL)
        return folders ? tr("All folders") : tr("All files");
    if (editorId == XMLValues::EDITOR_ALLOTHER)
        return folders ? tr("All other folders") : tr("All other files");
    if (editorId == XMLValues::EDITOR_PATTERNS)
        return folders ? tr("Define folder patterns") : tr("Define file patterns");
    // A substring test, because the id may carry a filter behind a bar and would then equal no
    // table entry.
    if (editorId.contains(XMLValues::EDITOR_CHOOSEFILE))
        return tr("Choose file");

    static const EditorName names[] = {
        {&XMLValues::EDITOR_NONE, QT_TR_NOOP("None")},
        {&XMLValues::EDITOR_DEFAULT, QT_TR_NOOP("Default")},
        {&XMLValues::EDITOR_AUTOMATIC, QT_TR_NOOP("Automatic")},
        {&XMLValues::EDITOR_DATAMODEL, QT_TR_NOOP("Data model")},
        {&XMLValues::EDITOR_SYSTEMDATA, QT_TR_NOOP("System data")},
        {&XMLValues::EDITOR_USERDATA, QT_TR_NOOP("Private data")},
        {&XMLValues::EDITOR_JOBNAME, QT_TR_NOOP("Job name")},
        {&XMLValues::EDITOR_AUTOMANAGED, QT_TR_NOOP("Auto-managed")},
        {&XMLValues::EDITOR_NOFILES, QT_TR_NOOP("No files")},
        {&XMLValues::EDITOR_NOFOLDERS, QT_TR_NOOP("No folders")},
        {&XMLValues::EDITOR_ALLFILES, QT_TR_NOOP("All files")},
        {&XMLValues::EDITOR_ALLFOLDERS, QT_TR_NOOP("All folders")},
        {&XMLValues::EDITOR_ALLOTHERFILES, QT_TR_NOOP("All other files")},
        {&XMLValues::EDITOR_ALLOTHERFOLDERS, QT_TR_NOOP("All other folders")},
        {&XMLValues::EDITOR_INLINE, QT_TR_NOOP("Inline value")},
        {&XMLValues::EDITOR_DESCRIPTION, QT_TR_NOOP("Edit multi-line text")},
        {&XMLValues::EDITOR_STRINGLIST, QT_TR_NOOP("Define string list")},
        {&XMLValues::EDITOR_PASSWDEF, QT_TR_NOOP("Define passwords")},
        {&XMLValues::EDITOR_FILETYPE, QT_TR_NOOP("File type")},
        {&XMLValues::EDITOR_TYPES, QT_TR_NOOP("Define file types")},
        {&XMLValues::EDITOR_FILEPATTERNS, QT_TR_NOOP("Define file patterns")},
        {&XMLValues::EDITOR_FOLDERPATTERNS, QT_TR_NOOP("Define folder patterns")},
        {&XMLValues::EDITOR_REGEXP, QT_TR_NOOP("Define regular expression")},
        {&XMLValues::EDITOR_ASKPLUGIN, QT_TR_NOOP("Select from library")},
        {&XMLValues::EDITOR_ASKPLUGIN2, QT_TR_NOOP("Select many from library")},
        {&XMLValues::EDITOR_EXTERNAL, QT_TR_NOOP("External editor")},
        {&XMLValues::EDITOR_CHOOSEFOLDER, QT_TR_NOOP("Choose folder")},
        {&XMLValues::EDITOR_CHOOSEDIR, QT_TR_NOOP("Choose FTP directory")},
        {&XMLValues::EDITOR_EINFOEDIT, QT_TR_NOOP("Define email info")},
        {&XMLValues::EDITOR_MAPEINFOEDIT, QT_TR_NOOP("Define email info map")},
        {&XMLValues::EDITOR_ACCOUNTSDEF, QT_TR_NOOP("Define mail accounts")},
        {&XMLValues::EDITOR_METADADTAFIELDSEDIT, QT_TR_NOOP("Define metadata fields (editable)")},
        {&XMLValues::EDITOR_METADADTAFIELDSREAD, QT_TR_NOOP("Define metadata fields (read-only)")},
        {&XMLValues::EDITOR_METADATAFIELDS, QT_TR_NOOP("Define metadata fields ")},
        {&XMLValues::EDITOR_USERDATAFIELDS, QT_TR_NOOP("Define private data fields")},
        {&XMLValues::EDITOR_GLOBALDATAFIELDS, QT_TR_NOOP("Define global data fields")},
        {&XMLValues::EDITOR_PRINTSETTINGS, QT_TR_NOOP("Define print settings")},
        {&XMLValues::EDITOR_SLTEXTWITHVAR, QT_TR_NOOP("Define single-line text with variables")},
        {&XMLValues::EDITOR_MLTEXTWITHVAR, QT_TR_NOOP("Define multi-line text with variables")},
        {&XMLValues::EDITOR_CONDITIONWITHVAR, QT_TR_NOOP("Define condition with variables")},
        {&XMLValues::EDITOR_SCRIPTEXP, QT_TR_NOOP("Define script expression")},
        {&XMLValues::EDITOR_NOBOOL, QT_TR_NOOP("No")},
    };
    for (const EditorName &entry : names) {
        if (editorId == *entry.id)
            return tr(entry.name);
    }
    return editorId;
}

// Gives the hint passed to the host with the dialog, or an empty string for an editor without one.
// The type changes the wording for folder filters and script expressions; tag and itemType matter
// just for descriptions.
QString GenericPropertyEditor::getDialogInfo(const QString &editorId, const QString &type,
                                             const QString &itemType, const QString &tag)
{
    const bool folders = type == kFolderFilter;
    // The file texts speak of folders for a folder filter.
    const auto forFolders = [folders](QString text) {
        // Both words are translated like the text itself, so the swap works in the current
        // language. In English "its filename matches" becomes "its foldername matches".
        if (folders)
            text.replace(tr("file"), tr("folder"));
        return text;
    };
    const QString filePatterns =
        tr("A file matches the filter if its filename matches at least one of the patterns.\n\n"
           "Enter one or more filename patterns (such as *.pdf or ??Job.*); enter one pattern "
           "per line");
    const QString folderPatterns =
        tr("A folder matches the filter if its foldername matches at least one of the "
           "patterns.\n\nEnter one or more foldername patterns (such as *.pdf or ??Job.*); "
           "enter one pattern per line");

    if (editorId == XMLValues::EDITOR_DESCRIPTION) {
        if (tag.contains(QLatin1String("DropdownItems")))
            return tr("Enter a list of dropdown items, one per line");
        if (tag.contains(QLatin1String("EmailAddresses")))
            return tr("Enter a list of e-mail addresses, one per line");
        if (tag.contains(QLatin1String("EmailBodyText")))
            return tr("Enter a e-mail body text");
        if (tag.contains(QLatin1String("HierarchyInfo")))
            return tr("Enter a hierarchy info");
        if (tag.contains(QLatin1String("Description")) && itemType.isEmpty())
            return tr("Enter a description for the flow");
        return tr("Enter a description...");
    }
    if (editorId == XMLValues::EDITOR_STRINGLIST)
        return tr("Enter a list of strings, one per line");
    if (editorId == XMLValues::EDITOR_PASSWDEF)
        return tr("Enter a list of passwords, one per line");
    if (editorId == XMLValues::EDITOR_FILETYPE || editorId == XMLValues::EDITOR_ASKPLUGIN)
        return tr("Select an item from the list");
    if (editorId == XMLValues::EDITOR_TYPES) {
        return forFolders(tr(
            "A file matches the filter if its filename extension and/or its Mac file type match "
            "at least one of the listed types. A folder matches the filter if any of the files at "
            "the topmost level inside the folder match any of the specified types (or if the list "
            "of types contains the special \"folder\" type).\n\nSelect one or more types in the "
            "list of available types and press the Add button"));
    }
    if (editorId == XMLValues::EDITOR_FILEPATTERNS)
        return filePatterns;
    if (editorId == XMLValues::EDITOR_FOLDERPATTERNS)
        return folderPatterns;
    if (editorId == XMLValues::EDITOR_PATTERNS)
        return forFolders(filePatterns);
    if (editorId == XMLValues::EDITOR_REGEXP) {
        return forFolders(
            tr("Enter a regular expression (the regexp is automatically anchored at both "
               "ends).\n\nA file matches the filter if its filename matches the regular "
               "expression"));
    }
    if (editorId == XMLValues::EDITOR_ASKPLUGIN2) {
        return tr("Select one or more items in the list of available library lists and press the "
                  "'Add button'. The library lists are executed in the order they are listed in "
                  "the box at the right");
    }
    if (editorId == XMLValues::EDITOR_ACCOUNTSDEF)
        return tr("Enter one or more email accounts");
    if (editorId == XMLValues::EDITOR_MLTEXTWITHVAR)
        return tr("Enter a multi-line text with variables...");
    if (editorId == XMLValues::EDITOR_SCRIPTEXP) {
        if (type == QLatin1String("bool"))
            return tr("Enter a JavaScript expression that evaluates to boolean value (true or false)");
        if (type.startsWith(QLatin1String("enum"))) {
            return tr("Enter a JavaScript expression that evaluates to one of the enumerated values "
                      "available for the property");
        }
        if (type == QLatin1String("path"))
            return tr("Enter a JavaScript expression that evaluates to a file or folder path string");
        if (type == QLatin1String("number"))
            return tr("Enter a JavaScript expression that evaluates to a numeric value");
        if (type == QLatin1String("string"))
            return tr("Enter a JavaScript expression that evaluates to a string value");
        if (type == QLatin1String("filefilter")) {
            return tr("Enter a JavaScript expression.\n\nA file matches the filter if the "
                      "expression evaluates to boolean value true");
        }
        if (type == kFolderFilter) {
            return tr("Enter a JavaScript expression.\n\nA folder matches the filter if the "
                      "expression evaluates to boolean value true");
        }
        return tr("Enter a JavaScript expression");
    }
    return {};
}

// Filters the shared order down to the given editors, so the result follows the resource and not
// the argument. An id missing from that list does not reach the result: a new editor needs an
// entry there to appear in the menu.
QStringList GenericPropertyEditor::sortEditors(const QStringList &editors)
{
    if (m_EditorsSortList.isEmpty()) {
        initGuiLibResources();
        QFile file(QStringLiteral(":/xml/xml_EditorsSortOrder.xml"));
        QDomDocument document;
        if (file.open(QIODevice::ReadOnly) && document.setContent(&file)) {
            for (QDomElement entry = document.documentElement().firstChildElement();
                 !entry.isNull(); entry = entry.nextSiblingElement()) {
                m_EditorsSortList.append(entry.firstChild().nodeValue());
            }
        }
    }

    QStringList result = m_EditorsSortList;
    // Puts the full chooser id, with its filter, in place of the bare one. This must precede the
    // removal below, which would otherwise drop the bare id as not wanted. With the order A,
    // chooser, inline and the editors chooser|filter and inline, the list becomes A,
    // chooser|filter, inline, and then loses A.
    for (const QString &editor : editors) {
        if (editor.contains(XMLValues::EDITOR_CHOOSEFILE)) {
            const qsizetype at = result.indexOf(XMLValues::EDITOR_CHOOSEFILE);
            if (at >= 0)
                result[at] = editor;
        }
    }
    for (const QString &known : std::as_const(m_EditorsSortList)) {
        if (!editors.contains(known))
            result.removeAll(known);
    }
    return result;
}

} // namespace GuiLib

namespace GuiLib {

// Derives the flags from the complete id list, then makes the button, then the typing widgets,
// which are inserted to its left. Inline, popup and hidden leave the list on the way, so the steps
// must keep this order.
GenericPropertyEditor::GenericPropertyEditor(const QString &name, const QString &type,
                                             const QString &editors, const QString &tag,
                                             const QString &itemType,
                                             const QMap<QString, QString> &relatedValues,
                                             const QString &subType, const QString &reserved,
                                             QValidator *validator, QWidget *parent,
                                             IPropertyParent *propertyParent)
    : QWidget(parent)
    , m_SubType(subType)
    , m_ItemType(itemType)
    , m_Name(name)
    , m_Type(type)
    , m_Editors(editors)
    , m_Tag(tag)
    , m_Reserved(reserved)
    , m_RelatedValues(relatedValues)
    , m_PropertyParent(propertyParent)
{
    initGuiLibResources();
    m_HasInline = editors.contains(XMLValues::EDITOR_INLINE);
    m_IsList = type.startsWith(XMLValues::EDITORTYPE_ENUM) || type == XMLValues::EDITORTYPE_BOOL;

    m_Layout = new QHBoxLayout;
    m_Layout->setContentsMargins(0, 0, 0, 0);
    m_Layout->setSpacing(0);

    QStringList ids = editors.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    m_PathAutoManaged = tag == kPathTag && ids.contains(XMLValues::EDITOR_CHOOSEFOLDER)
        && ids.contains(XMLValues::EDITOR_AUTOMANAGED);
    const auto exactlyWithInline = [&ids](const QString &other) {
        return ids.size() == 2 && ids.contains(other) && ids.contains(XMLValues::EDITOR_INLINE);
    };
    // Choosing inline from the menu normally runs an editor for the value; for these properties it
    // just switches to the line edit and keeps the value. The tests count inline itself, so they
    // must come before it is removed from ids.
    m_InlineWithoutDialog = exactlyWithInline(XMLValues::EDITOR_CHOOSEDIR)
        || exactlyWithInline(XMLValues::EDITOR_DESCRIPTION) || m_PathAutoManaged;
    m_IsPassword = ids.contains(XMLValues::EDITOR_HIDDEN) || type == XMLValues::EDITORTYPE_PASSWORD;

    ids.removeOne(XMLValues::EDITOR_INLINE);
    ids.removeOne(XMLValues::EDITOR_POPUP);
    ids.removeOne(XMLValues::EDITOR_HIDDEN);

    m_MixedMode = m_HasInline && !ids.isEmpty();
    // In mixed mode one dialog editor is enough for a menu, since inline becomes an entry too:
    // inline with a folder chooser leaves one id, and 1 > 0. Without inline a menu needs two; a
    // lone editor runs directly from the button.
    m_UsesMenu = ids.size() > (m_MixedMode ? 0 : 1);

    if (!ids.isEmpty()) {
        m_Button = new QToolButton(this);
        if (m_UsesMenu) {
            m_Button->setIcon(QIcon(QStringLiteral(":/Images/smaller_then.png")));
            m_Button->setMaximumWidth(18);
        } else {
            m_Button->setIcon(QIcon(QStringLiteral(":/Images/ellipsis.png")));
            m_Button->setMaximumWidth(17);
        }
        m_Button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
        connect(m_Button, &QToolButton::clicked, this, &GenericPropertyEditor::buttonClickHandler);
        m_Layout->addWidget(m_Button);

        if (m_UsesMenu) {
            m_Menu = new QMenu(this);
            QStringList menuIds = ids;
            if (m_MixedMode)
                menuIds.append(XMLValues::EDITOR_INLINE);
            for (const QString &id : sortEditors(menuIds)) {
                QAction *action = m_Menu->addAction(getLocalizedEditorName(id, type));
                // The map leads from a clicked action to its editor id; invokeLastEditor searches
                // it the other way.
                m_ActionEditors.insert(action, id);
                connect(action, &QAction::triggered, this,
                        &GenericPropertyEditor::actionClickHandler);
                if (id == XMLValues::EDITOR_INLINE) {
                    m_InlineAction = action;
                    // While the server manages the folder there is no path to type, so inline is
                    // offered again once a folder is chosen; actionClickHandler keeps this in
                    // step.
                    if (m_PathAutoManaged)
                        action->setEnabled(m_SubType != XMLValues::EDITOR_AUTOMANAGED);
                }
            }
            m_Button->setToolTip(tr("Click here to see the list of available editors"));
        } else {
            m_SingleEditor = ids.first();
            m_Button->setToolTip(getLocalizedEditorName(m_SingleEditor, type));
        }
    }

    if (m_HasInline) {
        if (m_IsList) {
            // mid(5) drops "enum" and the character behind it, so a remainder such as "Left;Right"
            // gives two items. A bool uses the fixed values Yes and No.
            const QStringList items = type == XMLValues::EDITORTYPE_BOOL
                ? QStringList{QStringLiteral("Yes"), QStringLiteral("No")}
                : type.mid(5).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            m_ComboBox = new QComboBox(this);
            m_ComboBox->setFrame(false);
            m_ComboBox->view()->setTextElideMode(Qt::ElideRight);
            for (const QString &item : items) {
                // The text shown is translated, while the item data keeps the stored value;
                // setValue and listEditChanged work with the data. Language names are shown
                // untranslated.
                m_ComboBox->addItem(tag == kLanguageTag
                                        ? item
                                        : Tamsel::LangSupport::Translate(
                                              QStringLiteral("PropertyEnums"), item),
                                    item);
            }
            // activated comes from the user's choice and not from setCurrentIndex, so setValue can
            // select an entry without reporting a change.
            connect(m_ComboBox, qOverload<int>(&QComboBox::activated), this,
                    &GenericPropertyEditor::listEditChanged);
            m_Layout->insertWidget(0, m_ComboBox);
        } else {
            m_LineEdit = makeLineEdit(false);
            m_LineEdit->installEventFilter(new TabKeyFilter(this));
            if (m_IsPassword)
                m_LineEdit->setEchoMode(QLineEdit::Password);
            connect(m_LineEdit, &QLineEdit::editingFinished, this,
                    &GenericPropertyEditor::lineEditChanged);
            // With a validator set, QLineEdit holds back editingFinished while the text is not
            // acceptable. It does not take ownership of the validator.
            if (validator)
                m_LineEdit->setValidator(validator);
            // The mask keeps the colon in place, so an untouched field reads ":" and not empty;
            // under a time validator GenericProperty::setValue turns that into an empty value.
            if (type == XMLValues::EDITORTYPE_TIME || isTimeTag(tag))
                m_LineEdit->setInputMask(QStringLiteral("99:99"));
            setFocusProxy(m_LineEdit);
        }
        if (m_MixedMode) {
            // This second line edit is read-only and shows the display text while a dialog editor
            // is current; updateMixedModeWidgets shows one of the two.
            m_MixedLineEdit = makeLineEdit(true);
            if (m_PathAutoManaged)
                m_MixedLineEdit->installEventFilter(this);
            updateMixedModeWidgets();
        }
    } else {
        // A folder's Path is typed as well as chosen; so is the path of a
        // property whose one editor is a file chooser.
        m_TypedFolder = m_PathAutoManaged;
        // takeTypedFile books the typed path under m_SingleEditor, which is set when there is
        // exactly one editor; hence the size test.
        m_TypedFile = !m_TypedFolder && ids.size() == 1
            && ids.first().contains(XMLValues::EDITOR_CHOOSEFILE);
        m_LineEdit = makeLineEdit(!m_TypedFolder && !m_TypedFile);
        if (m_TypedFile) {
            m_LineEdit->installEventFilter(new TabKeyFilter(this));
            m_LineEdit->setToolTip(tr("Type or paste the absolute path of a file, or choose one "
                                      "with the button"));
            connect(m_LineEdit, &QLineEdit::editingFinished, this,
                    &GenericPropertyEditor::lineEditChanged);
        } else if (m_TypedFolder) {
            m_LineEdit->installEventFilter(new TabKeyFilter(this));
            // Seen while the text is empty, which is how showTypedFolder presents a managed
            // folder.
            m_LineEdit->setPlaceholderText(
                GenericValueOverrider::overrideValue(m_Type, XMLValues::EDITOR_AUTOMANAGED,
                                                     XMLValues::AUTOMANAGED, m_Editors));
            m_LineEdit->setToolTip(tr("Type or paste the absolute path of a folder, or choose one "
                                      "with the button"));
            connect(m_LineEdit, &QLineEdit::editingFinished, this,
                    &GenericPropertyEditor::lineEditChanged);
        }
        setFocusProxy(m_LineEdit);
    }
    setLayout(m_Layout);
}

GenericPropertyEditor::~GenericPropertyEditor()
{
    // A focused line edit that goes with this editor finishes its editing
    // once this part of the editor is gone: nothing is committed then.
    if (m_LineEdit)
        disconnect(m_LineEdit, nullptr, this, nullptr);
    // The map is emptied before its actions are deleted, so it holds no dangling keys meanwhile.
    const QList<QAction *> actions = m_ActionEditors.keys();
    m_ActionEditors.clear();
    qDeleteAll(actions);
}

QLineEdit *GenericPropertyEditor::makeLineEdit(bool readOnly)
{
    auto *lineEdit = new QLineEdit(this);
    lineEdit->setFrame(false);
    lineEdit->setReadOnly(readOnly);
    m_Layout->insertWidget(0, lineEdit);
    return lineEdit;
}

QString GenericPropertyEditor::value() { return m_Value; }
QString GenericPropertyEditor::editorSubType() { return m_SubType; }
QMap<QString, QString> GenericPropertyEditor::relatedValues() { return m_RelatedValues; }

QString GenericPropertyEditor::displayText() const
{
    return GenericValueOverrider::overrideValue(m_Type, m_SubType, m_Value, m_Editors);
}

// Shows a value without emitting valueChanged. An empty editorId keeps the current sub type. It
// does not swap the visible widget of mixed mode; updateMixedModeWidgets does, which is why
// actionClickHandler calls that after a mode change.
void GenericPropertyEditor::setValue(const QString &value, const QString &editorId)
{
    m_Value = value;
    if (!editorId.isEmpty())
        m_SubType = editorId;
    if (m_TypedFolder) {
        showTypedFolder();
        return;
    }
    if (!m_HasInline) {
        m_LineEdit->setText(displayText());
        return;
    }
    if (!m_MixedMode || m_SubType == XMLValues::EDITOR_INLINE) {
        if (m_ComboBox) {
            // Matches the untranslated item data. A value not in the list gives -1, and the box
            // then shows no entry.
            m_ComboBox->setCurrentIndex(m_ComboBox->findData(value, Qt::UserRole,
                                                             Qt::MatchExactly | Qt::MatchCaseSensitive));
        } else if (m_LineEdit->text() != value || m_PathAutoManaged) {
            // setText moves the cursor and clears the undo history, so an unchanged text is left
            // alone, except for a managed path, whose display text can differ from the value.
            m_LineEdit->setText(m_PathAutoManaged ? displayText() : value);
        }
    } else {
        m_MixedLineEdit->setText(displayText());
    }
}

// Shows the typing widget for the inline sub type and the read-only line edit otherwise, and moves
// the focus proxy to a line edit that becomes visible, because a hidden proxy could not take the
// focus.
void GenericPropertyEditor::updateMixedModeWidgets()
{
    if (!m_MixedMode)
        return;
    const bool typing = m_SubType == XMLValues::EDITOR_INLINE;
    QWidget *inlineEditor = m_ComboBox ? static_cast<QWidget *>(m_ComboBox) : m_LineEdit;
    inlineEditor->setVisible(typing);
    m_MixedLineEdit->setVisible(!typing);
    if (!typing)
        setFocusProxy(m_MixedLineEdit);
    else if (m_LineEdit)
        setFocusProxy(m_LineEdit);
}

QString GenericPropertyEditor::runEditor(const QString &editorId, bool &cancelled,
                                         QMap<QString, QString> &relatedValues)
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    // Without a host nothing can run: reporting a cancel with the old value makes the callers
    // leave the property as it was.
    if (!host) {
        log_error(QStringLiteral("No host application to run the editor ") + editorId,
                  QStringLiteral("GenericPropertyEditor::runEditor"));
        cancelled = true;
        return m_Value;
    }
    const QString title = getLocalizedEditorName(editorId, m_Type) + QStringLiteral(": ")
        + Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"), m_Name);
    const QString hint = getDialogInfo(editorId, m_Type, m_ItemType, m_Tag);
    // The host can write through cancelled and relatedValues; the callers pass a copy of
    // m_RelatedValues and store it when the editor is done.
    return host->invokeEditor(editorId, m_Value, title, hint, cancelled, &relatedValues, m_Type,
                              m_SubType, m_ItemType, m_Tag, m_Reserved, m_Name,
                              m_PropertyParent, nullptr);
}

// Runs the editor of the chosen entry and takes over its result, or just switches to typing when
// inline needs no dialog. The action is identified by sender(), so this works as a slot of the
// menu's actions and does nothing when called directly.
void GenericPropertyEditor::actionClickHandler()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || !m_ActionEditors.contains(action))
        return;
    const QString id = m_ActionEditors.value(action);
    const bool choosingInline = id == XMLValues::EDITOR_INLINE;
    if (m_MixedMode && choosingInline && m_SubType == XMLValues::EDITOR_INLINE)
        return;
    // Worked out before setValue changes m_SubType. Going from one dialog editor to another is no
    // mode change, as the read-only line edit serves both.
    const bool modeChanges = m_MixedMode && id != m_SubType
        && (choosingInline || m_SubType == XMLValues::EDITOR_INLINE);

    QMap<QString, QString> related = m_RelatedValues;
    QString result = m_Value;
    bool cancelled = false;
    const bool withoutDialog = choosingInline && m_InlineWithoutDialog;
    if (!withoutDialog)
        result = runEditor(id, cancelled, related);

    // The editor changes the related values in place.
    const bool unchanged = related == m_RelatedValues && result == m_Value && !withoutDialog
        && (id == m_SubType || cancelled);
    m_RelatedValues = related;
    // A new sub type counts as a change even with the same value: "/a" typed inline and then
    // picked with the folder chooser is still reported. A cancelled run that altered nothing is
    // not. Switching to inline without a dialog is reported too, as the sub type changed.
    if (!unchanged) {
        setValue(result, id);
        emit valueChanged();
        if (m_InlineAction && m_PathAutoManaged)
            m_InlineAction->setEnabled(m_SubType != XMLValues::EDITOR_AUTOMANAGED);
    }
    // After a cancelled run that altered nothing m_SubType is still the old one, so this leaves
    // the widgets as they were.
    if (modeChanges)
        updateMixedModeWidgets();
}

void GenericPropertyEditor::buttonClickHandler()
{
    if (!m_Button)
        return;
    if (m_UsesMenu) {
        // Places the menu's top right corner at the button's top left: a button at x 500 and a
        // menu 180 wide give x 320. exec blocks until the menu closes, and a chosen entry is
        // handled by actionClickHandler.
        const QPoint at = m_Button->mapToGlobal(QPoint(0, 0))
            - QPoint(m_Menu->sizeHint().width(), 0);
        m_Menu->exec(at);
        return;
    }
    QMap<QString, QString> related = m_RelatedValues;
    bool cancelled = false;
    const QString result = runEditor(m_SingleEditor, cancelled, related);
    // The editor changes the related values in place; alone they are no
    // change of the value.
    m_RelatedValues = related;
    // The same value still counts as new when it came from an editor that was not yet current.
    if (result == m_Value && (m_SubType == m_SingleEditor || cancelled))
        return;
    setValue(result, m_SingleEditor);
    emit valueChanged();
}

// Checks shared by typed folders and files: gives the path with forward slashes, or an empty
// string with the reason when it is refused. "\Jobs\In" becomes "/Jobs/In", while "C:\Jobs"
// becomes "C:/Jobs" and is refused for lacking the leading slash. The disk is not consulted.
// reason may be null.
QString GenericPropertyEditor::typedPath(const QString &text, const QString &whenEmpty, QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return QString();
    };
    if (text.isEmpty())
        return refuse(whenEmpty);
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return refuse(tr("it holds a line break, tab or other control character"));
    }
    QString path = text;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(QLatin1Char('/')))
        return refuse(tr("it is not an absolute path (one starting with \"/\")"));
    return path;
}

QString GenericPropertyEditor::typedFolder(const QString &text, QString *reason)
{
    const QString path = typedPath(text,
                                   tr("a folder's path can't be empty (choose \"Auto-managed\" for a "
                                      "folder the server manages)"),
                                   reason);
    // cleanPath drops doubled and trailing slashes and resolves "..", so "/Jobs//In/../Out/"
    // becomes "/Jobs/Out". One folder typed in several ways thus compares equal in
    // takeTypedFolder.
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

void GenericPropertyEditor::showTypedFolder()
{
    m_LineEdit->setText(m_SubType == XMLValues::EDITOR_AUTOMANAGED || m_Value == XMLValues::AUTOMANAGED
                            ? QString()
                            : m_Value);
}

// Commits a typed folder path. kept repeats what showTypedFolder displays, so text that differs
// from it was typed. Leaving an untouched managed folder compares empty with empty and ends there;
// clearing a chosen folder differs, and typedFolder then refuses the empty path.
void GenericPropertyEditor::takeTypedFolder()
{
    const QString text = m_LineEdit->text();
    const QString kept = m_SubType == XMLValues::EDITOR_AUTOMANAGED || m_Value == XMLValues::AUTOMANAGED
                             ? QString()
                             : m_Value;
    if (text == kept)
        return; // nothing typed
    QString reason;
    const QString folder = typedFolder(text, &reason);
    if (folder.isEmpty()) {
        // The old text goes back first; a second commit on focus loss then finds nothing typed and
        // gives no second message.
        showTypedFolder();
        sayNotTaken(text, reason, kept.isEmpty() ? m_LineEdit->placeholderText() : kept);
        return;
    }
    m_LineEdit->setText(folder);
    // Typing "/Jobs/In/" over "/Jobs/In" is the same folder once cleaned: the field is tidied and
    // no change is reported.
    if (folder == m_Value && m_SubType == XMLValues::EDITOR_CHOOSEFOLDER)
        return;
    // A typed path counts as a chosen folder, which also ends the managed state.
    m_SubType = XMLValues::EDITOR_CHOOSEFOLDER;
    m_Value = folder;
    emit valueChanged();
}

void GenericPropertyEditor::sayNotTaken(const QString &text, const QString &reason,
                                        const QString &kept)
{
    // Said once the commit is over: the view may close this editor
    // meanwhile, and a box opened inside its focus change would run while
    // it goes.
    const QString name = Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"), m_Name);
    // The arg overload with several strings fills the places in one pass, so a "%2" inside the
    // typed path is not taken for a place marker.
    const QString message = kept.isEmpty()
        ? tr("The path \"%1\" was not taken: %2.\n\nThe %3 stays empty.").arg(text, reason, name)
        : tr("The path \"%1\" was not taken: %2.\n\nThe %3 stays \"%4\".")
              .arg(text, reason, name, kept);
    // The window may be gone when the timer fires; the pointer is then null and the box opens
    // without a parent. The lambda holds no reference to this editor, and qApp as context lets it
    // run after the editor is deleted.
    QPointer<QWidget> owner(window());
    QTimer::singleShot(0, qApp, [owner, message] {
        QMessageBox::warning(owner, tr("Path not taken"), message, QMessageBox::Ok);
    });
}

// Adds the rules for files to typedPath: no trailing slash, and a name that fits the chooser's
// filter where it has one. With "choosefile|Script package (*.sscript)" the path "/in/A.SSCRIPT"
// is accepted, as case is ignored, and "/in/a.txt" is refused with the filter's text in the
// reason.
QString GenericPropertyEditor::typedFile(const QString &text, const QString &editorId,
                                         QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return QString();
    };
    QString path = typedPath(text, tr("a file's path can't be empty (choose the file with the button)"),
                             reason);
    if (path.isEmpty())
        return path;
    // Tested before cleanPath, which would strip the slash and hide that a folder was meant.
    if (path.endsWith(QLatin1Char('/')))
        return refuse(tr("it names a folder, not a file"));
    path = QDir::cleanPath(path);
    // The chooser's filter, as in "choosefile|Script package (*.sscript)":
    // the patterns in its parentheses.
    const QString filter = editorId.section(QLatin1Char('|'), 1);
    // The last pair of parentheses is used, so the description before it may hold parentheses of
    // its own. Without a pair the name is not restricted.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open) {
        const QStringList patterns = filter.mid(open + 1, close - open - 1)
                                         .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString fileName = path.section(QLatin1Char('/'), -1);
        // Empty parentheses restrict nothing; otherwise one fitting pattern is enough.
        bool matches = patterns.isEmpty();
        for (const QString &pattern : patterns) {
            // The converted pattern is anchored and must cover the whole name: "*.sscript" does
            // not fit "a.sscript.bak".
            const QRegularExpression wildcard(
                QRegularExpression::wildcardToRegularExpression(pattern),
                QRegularExpression::CaseInsensitiveOption);
            matches = matches || wildcard.match(fileName).hasMatch();
        }
        if (!matches)
            return refuse(tr("it is not a file of the kind %1").arg(filter.trimmed()));
    }
    return path;
}

void GenericPropertyEditor::takeTypedFile()
{
    const QString text = m_LineEdit->text();
    // The field shows the display text and not m_Value, so that is what typed text is compared
    // with and what is put back after a refusal.
    const QString kept = displayText();
    if (text == kept)
        return; // nothing typed
    QString reason;
    const QString file = typedFile(text, m_SingleEditor, &reason);
    if (file.isEmpty()) {
        m_LineEdit->setText(kept);
        sayNotTaken(text, reason, kept);
        return;
    }
    m_LineEdit->setText(file);
    if (file == m_Value && m_SubType == m_SingleEditor)
        return;
    m_SubType = m_SingleEditor;
    m_Value = file;
    emit valueChanged();
}

// Watches the read-only line edit of a folder that can be auto-managed: while it is, a key that
// would enter text is swallowed, and the reason is given once per visit to the field. Other keys
// and events go on as usual.
bool GenericPropertyEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_MixedLineEdit || !m_PathAutoManaged)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // The box itself takes the window's focus: that is no new visit.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_ManagedSaid = false;
    } else if (event->type() == QEvent::KeyPress && m_SubType == XMLValues::EDITOR_AUTOMANAGED) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        // The first character decides: letters and digits are printable, while Tab, Escape and
        // Ctrl+C give control characters and arrow keys give none. Paste is asked for separately,
        // since Ctrl+V gives a control character too.
        const bool typing = (!typed.isEmpty() && typed.at(0).isPrint())
            || key->matches(QKeySequence::Paste);
        if (typing) {
            if (!m_ManagedSaid) {
                // Set before the box opens, so further keys do not queue more boxes.
                m_ManagedSaid = true;
                const QString name =
                    Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"), m_Name);
                const QString message =
                    tr("The %1 is auto-managed: the server makes and manages this folder, so a "
                       "path typed here is not taken.\n\nTo use a folder of your own, choose "
                       "\"Choose folder\" in the menu of the field's button; the path of a "
                       "chosen folder can then be typed as its inline value.")
                        .arg(name);
                QPointer<QWidget> owner(window());
                QTimer::singleShot(0, qApp, [owner, message] {
                    QMessageBox::information(owner, tr("Folder managed by the server"), message,
                                             QMessageBox::Ok);
                });
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Commits the line edit when editing finishes, by way of the typed folder or file rules where
// those apply. Plain inline text is not validated here; GenericProperty::setValue does that with
// the property's validator.
void GenericPropertyEditor::lineEditChanged()
{
    if (!m_LineEdit || m_LineEdit->isReadOnly())
        return;
    if (m_TypedFolder) {
        takeTypedFolder();
        return;
    }
    if (m_TypedFile) {
        takeTypedFile();
        return;
    }
    QString text = m_LineEdit->text();
    // A folder path typed as an inline value gets forward slashes, so "\Jobs\In" and "/Jobs/In"
    // store the same value.
    if (m_PathAutoManaged)
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Leaving with Tab commits through TabKeyFilter and again when the line
    // edit loses the focus; the text committed already is no new edit.
    if (m_SubType == XMLValues::EDITOR_INLINE && text == m_Value)
        return;
    m_SubType = XMLValues::EDITOR_INLINE;
    m_Value = text;
    emit valueChanged();
}

// Stores the item data, the untranslated value, and not the text shown. activated also fires when
// the current entry is picked again, and valueChanged then follows with the same value.
void GenericPropertyEditor::listEditChanged(int index)
{
    if (!m_ComboBox)
        return;
    m_SubType = XMLValues::EDITOR_INLINE;
    m_Value = m_ComboBox->itemData(index).toString();
    emit valueChanged();
}

// Reopens the current editor without going through the menu: inline opens the list or selects the
// text; otherwise the matching action is triggered, which leads to actionClickHandler. If no
// action has the sub type, as with a single editor, which has no menu, the button's own handling
// takes over.
void GenericPropertyEditor::invokeLastEditor()
{
    if (m_SubType == XMLValues::EDITOR_INLINE) {
        if (m_ComboBox)
            m_ComboBox->showPopup();
        else if (m_LineEdit)
            m_LineEdit->selectAll();
        return;
    }
    for (auto it = m_ActionEditors.cbegin(); it != m_ActionEditors.cend(); ++it) {
        if (it.value() == m_SubType) {
            it.key()->trigger();
            return;
        }
    }
    buttonClickHandler();
}

} // namespace GuiLib
