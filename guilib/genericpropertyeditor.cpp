/*
 * Supplies the texts and the order with which property editors are offered to the user. Editor ids
 * from XMLValues are mapped to a translated name and to a longer hint for the editor's dialog; the
 * property type switches both between file and folder wording. Sorting works from a list of ids
 * read once from an XML resource and kept in a static member that later calls share. The three
 * methods do not depend on each other, and only the sorting has state.
 */
#include "guilib/genericpropertyeditor.h"

#include "core/flow/xmlvalues.h"

#include <QDomDocument>
#include <QFile>

using DVCore::XMLValues;

// The resources of a static library are registered by name, outside any
// namespace.
static void initGuiLibResources()
{
    // The linker may drop the resource code of a static library when nothing refers to it. This
    // call is that reference, and it has to come before the first access to a path that starts
    // with ":/". Calling it again does no harm.
    Q_INIT_RESOURCE(guilib);
}

namespace GuiLib {

// Filled by the first successful sortEditors() and not changed after that. There is no lock around
// it, so the callers have to stay on one thread.
QStringList GenericPropertyEditor::m_EditorsSortList;

namespace {

// The property type that switches the texts from files to folders; any other type gets the file
// wording.
const QString kFolderFilter = QStringLiteral("folderfilter");

// Pairs an editor id with its English name. The id points at the XMLValues constant instead of
// copying it, and the name stays untranslated until it is looked up.
struct EditorName
{
    const QString *id;
    const char *name;
};

} // namespace

// Goes from the special to the general: ids whose name depends on the type, then the choose-file
// family, then the table of fixed names. An id found nowhere is returned unchanged, so the caller
// still has something to show.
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
    // Tests for containment, not equality, because such an id may carry further text around the
    // constant; sortEditors() treats it the same way. Standing before the table, it catches these
    // ids first.
    if (editorId.contains(XMLValues::EDITOR_CHOOSEFILE))
        return tr("Choose file");

    // QT_TR_NOOP only marks the texts for the translation tools. The table is built once, while
    // tr() runs at each lookup, so a name follows the language in use at that moment. A new editor
    // id needs an entry here, or its raw id is shown.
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

// Returns the hint shown in an editor's dialog, or an empty string for an editor that has none.
// The type selects file or folder wording and the kind of script result, while itemType and tag
// matter only for the multi-line text editor.
QString GenericPropertyEditor::getDialogInfo(const QString &editorId, const QString &type,
                                             const QString &itemType, const QString &tag)
{
    const bool folders = type == kFolderFilter;
    // The file texts speak of folders for a folder filter.
    const auto forFolders = [folders](QString text) {
        // Both words are translated first, since the text passed in is already translated. The
        // replacement also works inside words: "its filename matches" becomes "its foldername
        // matches".
        if (folders)
            text.replace(tr("file"), tr("folder"));
        return text;
    };
    // Serves two editors: the file pattern editor shows it as it is, and the general pattern
    // editor passes it through forFolders(). In English, the result for a folder filter reads the
    // same as folderPatterns below.
    const QString filePatterns =
        tr("A file matches the filter if its filename matches at least one of the patterns.\n\n"
           "Enter one or more filename patterns (such as *.pdf or ??Job.*); enter one pattern "
           "per line");
    const QString folderPatterns =
        tr("A folder matches the filter if its foldername matches at least one of the "
           "patterns.\n\nEnter one or more foldername patterns (such as *.pdf or ??Job.*); "
           "enter one pattern per line");

    // One multi-line editor serves many properties, so the tag tells which one is being edited.
    // The tests look for a part of the tag and the first hit wins: a tag with both "HierarchyInfo"
    // and "Description" gets the hierarchy text.
    if (editorId == XMLValues::EDITOR_DESCRIPTION) {
        if (tag.contains(QLatin1String("DropdownItems")))
            return tr("Enter a list of dropdown items, one per line");
        if (tag.contains(QLatin1String("EmailAddresses")))
            return tr("Enter a list of e-mail addresses, one per line");
        if (tag.contains(QLatin1String("EmailBodyText")))
            return tr("Enter a e-mail body text");
        if (tag.contains(QLatin1String("HierarchyInfo")))
            return tr("Enter a hierarchy info");
        // An empty itemType stands for the flow itself. With an itemType set, the same tag falls
        // through to the general text below.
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
    // These two ids name files or folders themselves, so the type is ignored; only EDITOR_PATTERNS
    // below depends on it.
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
    // The hint names the result the property expects from the script. For the two filter types
    // that result is a boolean which decides about a match, and a type not listed gets the plain
    // sentence at the end.
    if (editorId == XMLValues::EDITOR_SCRIPTEXP) {
        if (type == QLatin1String("bool"))
            return tr("Enter a JavaScript expression that evaluates to boolean value (true or false)");
        // Only the beginning is compared, so an enum type that carries more text after the word is
        // recognised too.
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

// Returns the given editors in the order of the sort list. It starts from the whole list and
// strikes out what was not asked for, so duplicates in the input have no effect and an id the list
// does not know is left out. With a list of A, B, C and the input C, A the result is A, C.
QStringList GenericPropertyEditor::sortEditors(const QStringList &editors)
{
    // An empty list means not loaded yet. If the resource cannot be opened or parsed, the list
    // stays empty, this call returns an empty result and the next one tries again.
    if (m_EditorsSortList.isEmpty()) {
        initGuiLibResources();
        QFile file(QStringLiteral(":/xml/xml_EditorsSortOrder.xml"));
        QDomDocument document;
        if (file.open(QIODevice::ReadOnly) && document.setContent(&file)) {
            // Takes the text of each element directly below the root, whatever its tag; the order
            // in the document is the sort order.
            for (QDomElement entry = document.documentElement().firstChildElement();
                 !entry.isNull(); entry = entry.nextSiblingElement()) {
                m_EditorsSortList.append(entry.firstChild().nodeValue());
            }
        }
    }

    // A copy, so the changes below leave the shared list whole for the next call.
    QStringList result = m_EditorsSortList;
    for (const QString &editor : editors) {
        if (editor.contains(XMLValues::EDITOR_CHOOSEFILE)) {
            // Puts the full id from the input into the slot of the plain constant, so it keeps
            // that place in the order. Once the slot holds a longer id, the plain one is no longer
            // found and a further variant gets no place.
            const qsizetype at = result.indexOf(XMLValues::EDITOR_CHOOSEFILE);
            if (at >= 0)
                result[at] = editor;
        }
    }
    // Has to follow the replacement above. If the input holds only a longer choose-file id, the
    // plain constant counts as not asked for, but removeAll() finds nothing because its slot
    // already holds the longer id. Done the other way round, the slot would be gone. as_const
    // keeps the loop from detaching the static list.
    for (const QString &known : std::as_const(m_EditorsSortList)) {
        if (!editors.contains(known))
            result.removeAll(known);
    }
    return result;
}

} // namespace GuiLib
