/*
 * Maps a property's editor kind, with its value type where that matters, to an English display
 * name. Single tests and small tables run one after another, and each hit returns at once. The
 * type counts only for the inline editor and for telling file patterns from folder patterns; the
 * other editors are named by their kind alone. Editor kinds are compared exactly, letter case
 * included.
 */
#include "core/flow/editornames.h"
#include "core/flow/xmlvalues.h"

using DVCore::XMLValues;

QString EditorNames::getEditorName(const QString &editor, const QString &type)
{
    // The rows are tried in this order; the first match names the editor.
    if (editor == XMLValues::EDITOR_INLINE) {
        if (type == XMLValues::EDITORTYPE_STRING)
            return QStringLiteral("Single-line text");
    }
    // A hidden inline editor is one combined text, the two kinds joined by a semicolon, so the
    // plain inline tests never match it. It is a password whatever its type.
    if (editor == XMLValues::EDITOR_INLINE + QLatin1Char(';') + XMLValues::EDITOR_HIDDEN)
        return QStringLiteral("Password");
    if (editor == XMLValues::EDITOR_INLINE) {
        if (type == XMLValues::EDITORTYPE_PASSWORD)
            return QStringLiteral("Password");
        if (type == XMLValues::EDITORTYPE_NUMBER)
            return QStringLiteral("Number");
        if (type == XMLValues::EDITORTYPE_TIME)
            return QStringLiteral("Hours and minutes");
        if (type == XMLValues::EDITORTYPE_BOOL)
            return QStringLiteral("No-yes list");
        // A substring test in any letter case, looser than the exact ones above. An inline editor
        // whose type fails here too matches no type and falls through to the tables.
        if (type.contains(XMLValues::EDITORTYPE_ENUM, Qt::CaseInsensitive))
            return QStringLiteral("Dropdown list");
    }
    // The tables hold addresses, so the texts are read at the call and not copied when the table
    // is set up.
    static const QString *const literalEditors[] = {
        &XMLValues::EDITOR_DEFAULT,       &XMLValues::EDITOR_NONE,
        &XMLValues::EDITOR_AUTOMATIC,     &XMLValues::EDITOR_NO,
        &XMLValues::EDITOR_ALL,           &XMLValues::EDITOR_ALLOTHER,
        &XMLValues::EDITOR_NOFILES,       &XMLValues::EDITOR_ALLFILES,
        &XMLValues::EDITOR_ALLOTHERFILES, &XMLValues::EDITOR_NOFOLDERS,
        &XMLValues::EDITOR_ALLFOLDERS,    &XMLValues::EDITOR_ALLOTHERFOLDERS,
    };
    for (const QString *literal : literalEditors) {
        if (editor == *literal)
            return QStringLiteral("Literal");
    }
    struct Row
    {
        const QString *editor;
        const char *name;
    };
    static const Row rows[] = {
        {&XMLValues::EDITOR_CHOOSEFILE, "Choose file"},
        {&XMLValues::EDITOR_CHOOSEFOLDER, "Choose folder"},
        {&XMLValues::EDITOR_REGEXP, "Regular expression"},
        {&XMLValues::EDITOR_FILETYPE, "File type"},
        {&XMLValues::EDITOR_ASKPLUGIN, "Select from library"},
        {&XMLValues::EDITOR_DESCRIPTION, "Multi-line text"},
        {&XMLValues::EDITOR_SCRIPTEXP, "Script expression"},
        {&XMLValues::EDITOR_SLTEXTWITHVAR, "Single-line text with variables"},
        {&XMLValues::EDITOR_MLTEXTWITHVAR, "Multi-line text with variables"},
        {&XMLValues::EDITOR_CONDITIONWITHVAR, "Condition with variables"},
    };
    for (const Row &row : rows) {
        if (editor == *row.editor)
            return QString::fromLatin1(row.name);
    }
    // With the folder filter type this test fails and the same editor reaches "Folder patterns"
    // below; that later test ignores the type, so it must stay after this one.
    if (editor == XMLValues::EDITOR_PATTERNS && type != XMLValues::EDITORTYPE_FOLDERFILTER)
        return QStringLiteral("File patterns");
    if (editor == XMLValues::EDITOR_FILEPATTERNS)
        return QStringLiteral("File patterns");
    if (editor == XMLValues::EDITOR_PATTERNS)
        return QStringLiteral("Folder patterns");
    static const Row lastRows[] = {
        {&XMLValues::EDITOR_FOLDERPATTERNS, "Folder patterns"},
        {&XMLValues::EDITOR_TYPES, "File types"},
        {&XMLValues::EDITOR_STRINGLIST, "String list"},
        {&XMLValues::EDITOR_ASKPLUGIN2, "Select many from library"},
        {&XMLValues::EDITOR_EXTERNAL, "External editor"},
    };
    for (const Row &row : lastRows) {
        if (editor == *row.editor)
            return QString::fromLatin1(row.name);
    }
    // Null, not a placeholder text, so a caller can tell an unnamed pair with isNull().
    return QString();
}
