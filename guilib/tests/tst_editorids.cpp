/*
 * Checks the editor ids of GenericPropertyEditor through three of its static functions: the order
 * sortEditors returns ids in, the display names from getLocalizedEditorName and the hint texts
 * from getDialogInfo. Apart from the menu order test, each check is a pair of slots: the one
 * ending in _data fills a table, and Qt Test runs its partner once per row. QFETCH reads the
 * columns by name and type, so both slots of a pair must agree on them. The only thing the tests
 * share is the constant list kMenuOrder.
 */
#include "guilib/property/genericpropertyeditor.h"

#include <QTest>

using GuiLib::GenericPropertyEditor;

class TestEditorIds : public QObject
{
    Q_OBJECT

private slots:
    void menuOrderHoldsEveryListedId();
    void sortEditors_data();
    void sortEditors();
    void localizedEditorName_data();
    void localizedEditorName();
    void dialogInfo_data();
    void dialogInfo();
};

// The expected order, written out independently of sortEditors. Filter ids stand here in their
// long forms, such as nofiles or filepatterns; the short forms "all", "allother" and "patterns"
// are absent, though "no" is listed.
static const QStringList kMenuOrder = {
    "no", "none", "default", "automatic", "datamodel", "systemdata", "userdata", "jobname",
    "automanaged", "nofiles", "nofolders", "allfiles", "allfolders", "allotherfiles",
    "allotherfolders", "inline", "description", "stringlist", "passwdef", "filetype", "types",
    "filepatterns", "folderpatterns", "regexp", "askplugin", "askplugin2", "choosefile",
    "external", "choosefolder", "choosedir", "einfoedit", "mapeinfoedit", "accountsdef",
    "metadatafieldsedit", "metadatafieldsread", "scriptermetadatafieldsedit",
    "userdatafieldsedit", "globaldatafieldsedit", "printsettings", "sltextwithvar",
    "mltextwithvar", "conditionwithvar", "scriptexp"};

void TestEditorIds::menuOrderHoldsEveryListedId()
{
    // Guards the list itself: an id lost or added by accident changes the count. A deliberate
    // change to the list has to change this number too.
    QCOMPARE(kMenuOrder.size(), 43);
    // Given in reverse, every id comes back in menu order.
    QStringList reversed(kMenuOrder.crbegin(), kMenuOrder.crend());
    // Equality proves two things at once: no listed id is dropped as unknown, and the result does
    // not depend on the input order.
    QCOMPARE(GenericPropertyEditor::sortEditors(reversed), kMenuOrder);
}

void TestEditorIds::sortEditors_data()
{
    QTest::addColumn<QString>("editors");
    QTest::addColumn<QStringList>("sorted");
    // "patterns" is not a menu id, so five ids go in and four come out. The survivors were already
    // in menu order.
    QTest::newRow("unknown dropped") << "automatic;types;patterns;regexp;scriptexp"
                                     << QStringList{"automatic", "types", "regexp", "scriptexp"};
    // The part before "|" decides the place and the whole text is returned: inline is 16th in
    // kMenuOrder, choosefile 27th and scriptexp 43rd.
    QTest::newRow("file filter keeps the choosefile place")
        << "scriptexp;choosefile|Script package (*.sscript);inline"
        << QStringList{"inline", "choosefile|Script package (*.sscript)", "scriptexp"};
    // Two ids that share a long beginning must still be told apart: none is 2nd, choosefile 27th,
    // choosefolder 29th.
    QTest::newRow("plain choosefile") << "choosefolder;choosefile;none"
                                      << QStringList{"none", "choosefile", "choosefolder"};
    // An editor list can also carry words such as hidden and popup. They go the same way as any
    // unknown id.
    QTest::newRow("flags are no editors") << "inline;hidden;popup" << QStringList{"inline"};
    QTest::newRow("empty") << "" << QStringList{};
    // A repeated id yields one entry, so the result can be shorter than the input even when every
    // id is known.
    QTest::newRow("duplicates once") << "inline;inline;default"
                                     << QStringList{"default", "inline"};
}

void TestEditorIds::sortEditors()
{
    QFETCH(QString, editors);
    QFETCH(QStringList, sorted);
    // SkipEmptyParts keeps an empty text or a stray ";" from reaching sortEditors as an empty id.
    QCOMPARE(GenericPropertyEditor::sortEditors(editors.split(';', Qt::SkipEmptyParts)), sorted);
}

// The name can depend on the property type as well as the id. For "no", "all", "allother" and
// "patterns" the type folderfilter selects the folder wording, while the other types tried here
// give the file wording.
void TestEditorIds::localizedEditorName_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("no files") << "no" << "filefilter" << "No files";
    QTest::newRow("no folders") << "no" << "folderfilter" << "No folders";
    QTest::newRow("all files") << "all" << "string" << "All files";
    QTest::newRow("all folders") << "all" << "folderfilter" << "All folders";
    QTest::newRow("allother files") << "allother" << "" << "All other files";
    QTest::newRow("allother folders") << "allother" << "folderfilter" << "All other folders";
    QTest::newRow("patterns files") << "patterns" << "filefilter" << "Define file patterns";
    QTest::newRow("patterns folders") << "patterns" << "folderfilter"
                                      << "Define folder patterns";
    QTest::newRow("userdata") << "userdata" << "path" << "Private data";
    QTest::newRow("systemdata") << "systemdata" << "path" << "System data";
    QTest::newRow("automanaged") << "automanaged" << "path" << "Auto-managed";
    // The filter after "|" must not show up in the name, nor stop the id from being recognised.
    QTest::newRow("choosefile with filter") << "choosefile|Script package (*.sscript)" << ""
                                            << "Choose file";
    QTest::newRow("choosefolder") << "choosefolder" << "" << "Choose folder";
    QTest::newRow("choosedir") << "choosedir" << "" << "Choose FTP directory";
    // The blank at the end belongs to the expected name. QCOMPARE compares exactly, so trimming it
    // on either side fails the row.
    QTest::newRow("metadata trailing blank") << "scriptermetadatafieldsedit" << ""
                                             << "Define metadata fields ";
    QTest::newRow("metadata editable") << "metadatafieldsedit" << ""
                                       << "Define metadata fields (editable)";
    QTest::newRow("einfoedit") << "einfoedit" << "" << "Define email info";
    QTest::newRow("mapeinfoedit") << "mapeinfoedit" << "" << "Define email info map";
    QTest::newRow("nobool") << "nobool" << "bool" << "No";
    QTest::newRow("inline") << "inline" << "string" << "Inline value";
    QTest::newRow("scriptexp") << "scriptexp" << "bool" << "Define script expression";
    // An id without a name of its own is returned unchanged, so the caller still gets a text to
    // show.
    QTest::newRow("unknown is itself") << "myeditor" << "string" << "myeditor";
}

void TestEditorIds::localizedEditorName()
{
    QFETCH(QString, id);
    QFETCH(QString, type);
    QFETCH(QString, name);
    QCOMPARE(GenericPropertyEditor::getLocalizedEditorName(id, type), name);
}

// Where item type and tag play no part in the hint, the rows pass the fillers "X" and "T". Only
// the description rows vary them.
void TestEditorIds::dialogInfo_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("itemType");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("hint");
    QTest::newRow("stringlist") << "stringlist" << "stringlist" << "X" << "T"
                                << "Enter a list of strings, one per line";
    QTest::newRow("passwdef") << "passwdef" << "stringlist" << "X" << "T"
                              << "Enter a list of passwords, one per line";
    // For description the tag is decisive first: DropdownItems gives the dropdown text. With the
    // tag Description, the item type then chooses between the flow and the element wording.
    QTest::newRow("dropdown") << "description" << "string" << "X" << "DropdownItems"
                              << "Enter a list of dropdown items, one per line";
    QTest::newRow("flow description") << "description" << "string" << "" << "Description"
                                      << "Enter a description for the flow";
    QTest::newRow("element description") << "description" << "string" << "FTP" << "Description"
                                         << "Enter a description...";
    // The enumerated values follow the "enum:" prefix in the type, so the type has to be
    // recognised by its beginning and not by equality.
    QTest::newRow("enum scriptexp") << "scriptexp" << "enum:A;B" << "X" << "T"
                                    << "Enter a JavaScript expression that evaluates to one of "
                                       "the enumerated values available for the property";
    QTest::newRow("other scriptexp") << "scriptexp" << "time" << "X" << "T"
                                     << "Enter a JavaScript expression";
    // A filter type keeps the general sentence and adds a paragraph, after a blank line, on when a
    // folder matches.
    QTest::newRow("folder scriptexp")
        << "scriptexp" << "folderfilter" << "X" << "T"
        << "Enter a JavaScript expression.\n\nA folder matches the filter if the expression "
           "evaluates to boolean value true";
    QTest::newRow("patterns for files")
        << "patterns" << "filefilter" << "X" << "T"
        << "A file matches the filter if its filename matches at least one of the patterns.\n\n"
           "Enter one or more filename patterns (such as *.pdf or ??Job.*); enter one pattern "
           "per line";
    QTest::newRow("patterns for folders")
        << "patterns" << "folderfilter" << "X" << "T"
        << "A folder matches the filter if its foldername matches at least one of the "
           "patterns.\n\nEnter one or more foldername patterns (such as *.pdf or ??Job.*); "
           "enter one pattern per line";
    QTest::newRow("regexp for folders")
        << "regexp" << "folderfilter" << "X" << "T"
        << "Enter a regular expression (the regexp is automatically anchored at both ends).\n\n"
           "A folder matches the filter if its foldername matches the regular expression";
    QTest::newRow("types for folders")
        << "types" << "folderfilter" << "X" << "T"
        << "A folder matches the filter if its foldername extension and/or its Mac folder type "
           "match at least one of the listed types. A folder matches the filter if any of the "
           "folders at the topmost level inside the folder match any of the specified types (or "
           "if the list of types contains the special \"folder\" type).\n\nSelect one or more "
           "types in the list of available types and press the Add button";
    // A known editor may have no hint; it then gives the same result as the unknown id in the next
    // row.
    QTest::newRow("no hint") << "choosefile" << "path" << "X" << "T" << "";
    QTest::newRow("unknown") << "myeditor" << "string" << "X" << "T" << "";
}

void TestEditorIds::dialogInfo()
{
    QFETCH(QString, id);
    QFETCH(QString, type);
    QFETCH(QString, itemType);
    QFETCH(QString, tag);
    QFETCH(QString, hint);
    QCOMPARE(GenericPropertyEditor::getDialogInfo(id, type, itemType, tag), hint);
}

// Generates main(). The moc output is included below because the Q_OBJECT class is defined in a
// .cpp file and not in a header.
QTEST_MAIN(TestEditorIds)
#include "tst_editorids.moc"
