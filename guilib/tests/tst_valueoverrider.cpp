/*
 * Checks the two texts that GenericValueOverrider derives from a property value: overrideValue()
 * for display and toolTipValue() for the tool tip. Both tests are table driven: a _data slot lists
 * inputs and expected text, and the matching slot makes one static call per row, with no dialog or
 * host. Type, sub type, value and the semicolon-separated editors list decide together, so
 * neighbouring rows often change one of them to show its effect. Structured values are built with
 * XMLValueProcessor, so a change to its format can make rows here fail as well.
 */
#include "core/flow/xmlvalueprocessor.h"
#include "guilib/property/genericvalueoverrider.h"

#include <QTest>

using DVCore::XMLValueProcessor;
using GuiLib::GenericValueOverrider;

// Keeps no state between rows, so a row can be run alone or moved within its table.
class TestValueOverrider : public QObject
{
    Q_OBJECT

private slots:
    void overrideValue_data();
    void overrideValue();
    void toolTipValue_data();
    void toolTipValue();
};

// Builds values that are plain string lists. The type given here can differ from the row's sub
// type: patterns goes with filepatterns. Data fields and emails call generateXMLValue() directly
// with their own lists.
static QString xmlOf(const QString &type, const QStringList &values)
{
    return XMLValueProcessor::generateXMLValue(type, values);
}

void TestValueOverrider::overrideValue_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<QString>("shown");

    // For a path the marker is translated although the editors list does not name automanaged. The
    // next two rows show a string translated when the list names it and left as it is when it does
    // not.
    QTest::newRow("automanaged path") << "path" << "choosefolder" << "#automanaged#"
                                      << "choosefolder" << "Auto-managed";
    QTest::newRow("automanaged by list") << "string" << "" << "#automanaged#"
                                         << "automanaged;inline" << "Auto-managed";
    QTest::newRow("automanaged marker unlisted") << "string" << "inline" << "#automanaged#"
                                                 << "inline" << "#automanaged#";
    QTest::newRow("data model") << "string" << "datamodel" << "#datamodel#"
                                << "inline;datamodel" << "Data model";
    QTest::newRow("job name") << "string" << "jobname" << "#jobname#" << "inline;jobname"
                              << "Job name";
    QTest::newRow("automatic") << "number" << "automatic" << "Automatic" << "automatic;inline"
                               << "Automatic";
    // This path is translated without a sub type or a listed systemdata editor; the string in the
    // next row has both.
    QTest::newRow("system data path") << "path" << "" << "systemdata" << "choosefolder"
                                      << "System data";
    QTest::newRow("system data sub type") << "string" << "systemdata" << "systemdata"
                                          << "systemdata;inline" << "System data";
    QTest::newRow("user data path") << "path" << "" << "userdata" << "choosefolder"
                                    << "User data";
    QTest::newRow("default path") << "path" << "" << "Default" << "choosefolder" << "Default";
    // The mask has one star per character: abc gives three, secret in the next row six.
    QTest::newRow("password inline") << "password" << "inline" << "abc" << "inline" << "***";
    QTest::newRow("password without sub type") << "password" << "" << "secret" << "inline"
                                                << "******";
    // hidden in the editors list wins over the sub type: pw12 becomes four stars and not the label
    // that sltextwithvar gets further down.
    QTest::newRow("hidden string") << "string" << "sltextwithvar" << "pw12"
                                   << "inline;hidden;sltextwithvar" << "****";
    QTest::newRow("inline shows the value") << "string" << "inline" << "Automatic"
                                            << "inline" << "Automatic";
    // A run of line breaks becomes a single space, so the empty line in between leaves no double
    // space.
    QTest::newRow("description joined") << "string" << "description" << "line one\n\nline two"
                                         << "inline;description" << "line one line two";
    // The text says that passwords exist, but neither which nor how many.
    QTest::newRow("passwdef") << "stringlist" << "passwdef"
                              << xmlOf("passwdef", {"a", "b"}) << "passwdef"
                              << "Passwords defined";
    QTest::newRow("passwdef empty") << "stringlist" << "passwdef" << "" << "passwdef" << "";
    QTest::newRow("condition defined") << "string" << "conditionwithvar" << "[Job.Name] = x"
                                       << "conditionwithvar" << "Condition with variables defined";
    QTest::newRow("sl text empty") << "string" << "sltextwithvar" << "" << "inline;sltextwithvar"
                                   << "";
    // A label replaces the variable text here; the text itself appears in the tool tip.
    QTest::newRow("sl text defined") << "string" << "sltextwithvar" << "[Job.Name]"
                                     << "inline;sltextwithvar"
                                     << "Single-line text with variables defined";
    QTest::newRow("ml text defined") << "string" << "mltextwithvar" << "a\nb"
                                     << "mltextwithvar" << "Multi-line text with variables defined";
    // Patterns are joined on one line with a semicolon and a space, while the tool tip gives each
    // its own line.
    QTest::newRow("patterns joined") << "filefilter" << "filepatterns"
                                     << xmlOf("patterns", {"*.pdf", "*.ps"}) << "filepatterns"
                                     << "*.pdf; *.ps";
    QTest::newRow("script expression") << "bool" << "scriptexp" << xmlOf("scriptexp", {"true"})
                                       << "inline;scriptexp" << "Script expression defined";
    QTest::newRow("regexp") << "filefilter" << "regexp" << xmlOf("regexp", {".*"})
                            << "regexp" << "Regular expression defined";
    QTest::newRow("types") << "filefilter" << "types" << xmlOf("types", {"PDF (pdf)"})
                           << "types" << "File types defined";
    // A single entry is shown by its name; with two, as in the next row, a label replaces the
    // names.
    QTest::newRow("askplugin2 one") << "string" << "askplugin2" << xmlOf("askplugin2", {"Lib A"})
                                    << "askplugin2" << "Lib A";
    QTest::newRow("askplugin2 two") << "string" << "askplugin2"
                                    << xmlOf("askplugin2", {"Lib A", "Lib B"}) << "askplugin2"
                                    << "Select many from library defined";
    QTest::newRow("accounts") << "string" << "accountsdef" << xmlOf("accountsdef", {"a;b"})
                              << "accountsdef" << "Email accounts defined";
    QTest::newRow("string list") << "stringlist" << "stringlist" << xmlOf("stringlist", {"x"})
                                 << "stringlist" << "String list defined";
    // The value is not value XML, so the script expression label is not used and the text is shown
    // as it is.
    QTest::newRow("not value xml falls through") << "string" << "scriptexp" << "plain"
                                                 << "scriptexp" << "plain";
    // This label appears for a value that was not built with generateXMLValue().
    QTest::newRow("print settings") << "string" << "printsettings" << "<x/>" << "printsettings"
                                    << "Print settings defined";
    // Stored and shown text differ in the case of one letter, so the row fails if the value is
    // merely passed through.
    QTest::newRow("fixed value named") << "filefilter" << "allfiles" << "All Files"
                                       << "allfiles;patterns" << "All files";
    QTest::newRow("fixed no folder") << "folderfilter" << "no" << "No Folders" << "no;all"
                                     << "No folders";
    // The sub type alone does not bring up the fixed text: a value other than All Files is shown
    // unchanged.
    QTest::newRow("fixed sub type other value") << "filefilter" << "allfiles" << "Something"
                                                << "allfiles;none" << "Something";
    QTest::newRow("plain value") << "number" << "" << "12" << "" << "12";
}

// QFETCH looks columns up by name, so names and types must match the addColumn() calls; a mismatch
// shows up at run time, not when compiling.
void TestValueOverrider::overrideValue()
{
    QFETCH(QString, type);
    QFETCH(QString, subType);
    QFETCH(QString, value);
    QFETCH(QString, editors);
    QFETCH(QString, shown);
    QCOMPARE(GenericValueOverrider::overrideValue(type, subType, value, editors), shown);
}

// Tool tips mostly give the content that the displayed text only names, but passwords stay
// covered. Line breaks at the end of the expected texts count, because the comparison is exact.
void TestValueOverrider::toolTipValue_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<QString>("toolTip");

    // The same two fields serve two rows below: the first and third members give "Customer =
    // ACME", the second gives "scope1".
    QList<DVCore::UniversalData> fields;
    fields.append({QStringLiteral("Customer"), QStringLiteral("scope1"), QStringLiteral("ACME")});
    fields.append({QStringLiteral("Order"), QStringLiteral("scope2"), QStringLiteral("7")});
    QList<DVCore::EmailInform> emails;
    // In the tool tip the second member follows "To: ", then comes an empty line and then the
    // first member.
    emails.append({QStringLiteral("Hello"), QStringLiteral("a@b.c"), QString(), false});

    QTest::newRow("passwdef never shows passwords")
        << "Passwords" << "stringlist" << "passwdef" << xmlOf("passwdef", {"s3cret", "other"})
        << "passwdef" << "Passwords defined";
    // Value XML without entries means that no passwords are defined, so the label is left out.
    QTest::newRow("passwdef empty list") << "Passwords" << "stringlist" << "passwdef"
                                         << xmlOf("passwdef", {}) << "passwdef" << "";
    // A value that is not value XML still gets the label. It is not passed through as scriptexp is
    // in overrideValue(), since that would show the stored password.
    QTest::newRow("passwdef not value xml") << "Passwords" << "stringlist" << "passwdef"
                                            << "s3cret" << "passwdef" << "Passwords defined";
    // Line breaks stand between the patterns, with none after the last.
    QTest::newRow("patterns lines") << "Filter" << "filefilter" << "filepatterns"
                                    << xmlOf("patterns", {"*.pdf", "*.ps"}) << "filepatterns"
                                    << "*.pdf\n*.ps";
    // Here each field ends with a line break, the last one included.
    QTest::newRow("private data fields")
        << "Fields" << "string" << "userdatafieldsedit"
        << XMLValueProcessor::generateXMLValue(QStringLiteral("userdatafieldsedit"), fields)
        << "userdatafieldsedit" << "Customer = ACME\nOrder = 7\n";
    // The fields are those of the row above, but just their second members are listed.
    QTest::newRow("global data fields")
        << "Fields" << "string" << "globaldatafieldsedit"
        << XMLValueProcessor::generateXMLValue(QStringLiteral("globaldatafieldsedit"), fields)
        << "globaldatafieldsedit" << "scope1\nscope2\n";
    // A list of plain strings holds no fields, so the tool tip stays empty and does not show the
    // raw XML.
    QTest::newRow("metadata fields empty") << "Fields" << "string" << "metadatafieldsedit"
                                           << xmlOf("metadatafieldsedit", {"x"})
                                           << "metadatafieldsedit" << "";
    QTest::newRow("email info")
        << "Mail" << "string" << "einfoedit"
        << XMLValueProcessor::generateXMLValue(QStringLiteral("einfoedit"), emails)
        << "einfoedit" << "To: a@b.c\n\nHello";
    // Entries are cut at their first semicolon: me;pop;pw gives me, and you, which has none, stays
    // whole. The part behind the semicolon must not reach the tool tip.
    QTest::newRow("accounts up to the first ;") << "Accounts" << "string" << "accountsdef"
                                                << xmlOf("accountsdef", {"me;pop;pw", "you"})
                                                << "accountsdef" << "me\nyou\n";
    // The script itself is shown, where overrideValue() says just that one is defined.
    QTest::newRow("script expression") << "X" << "bool" << "scriptexp"
                                       << xmlOf("scriptexp", {"job.getName()"})
                                       << "inline;scriptexp" << "job.getName()";
    QTest::newRow("text with variables") << "X" << "string" << "sltextwithvar" << "[Job.Name]"
                                         << "inline;sltextwithvar" << "[Job.Name]";
    // The raw value is kept here, although overrideValue() turns the same input into "System
    // data".
    QTest::newRow("system data path") << "Path" << "path" << "" << "systemdata"
                                      << "choosefolder" << "systemdata";
    QTest::newRow("chosen file") << "File" << "string" << "choosefile" << "/a/b.pdf"
                                 << "choosefile" << "/a/b.pdf";
    QTest::newRow("subject") << "Subject" << "string" << "" << "Hi" << "" << "Hi";
    // The mask has to hold here as in overrideValue(), or the tool tip would reveal what the
    // display hides.
    QTest::newRow("hidden string masked") << "Key" << "string" << "" << "abcd"
                                          << "inline;hidden" << "****";
    QTest::newRow("password inline masked") << "FTPPassword" << "password" << "inline"
                                            << "pw1" << "inline" << "***";
    // The type password is enough for the mask: with the sub type inline or with none, three
    // characters give three stars.
    QTest::newRow("password without sub type masked") << "FTPPassword" << "password" << ""
                                                      << "pw1" << "inline" << "***";
    QTest::newRow("other value") << "X" << "number" << "inline" << "5" << "inline" << "5";
}

// toolTipValue() takes the tag ahead of the four arguments it shares with overrideValue(), so the
// two calls are easy to mix up: all of them are strings.
void TestValueOverrider::toolTipValue()
{
    QFETCH(QString, tag);
    QFETCH(QString, type);
    QFETCH(QString, subType);
    QFETCH(QString, value);
    QFETCH(QString, editors);
    QFETCH(QString, toolTip);
    QCOMPARE(GenericValueOverrider::toolTipValue(tag, type, subType, value, editors), toolTip);
}

// Qt Test finds the slots and their _data partners by name through the meta-object code included
// below.
QTEST_MAIN(TestValueOverrider)
#include "tst_valueoverrider.moc"
