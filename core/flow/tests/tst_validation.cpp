/*
 * Checks the value rules of flow properties by running Validation, XMLValueProcessor and the input
 * validators on values built in memory. A property is made as a DOM element, wrapped as a
 * FlowObjectField and handed to the checker, either with its own stored text (design time) or with
 * a separate value (run time). List values pass through the XML writer first, so many design-time
 * rows exercise writer, reader and checker together. The shared Validation instance is state that
 * outlives a test function, so tests that use it finalize it before they end. Larger value sets
 * sit in data functions that feed the test of the same name.
 */
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/validation.h"
#include "core/flow/validators.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/plugin/librarynote.h"
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

using DVCore::EmailInform;
using DVCore::FlowObjectField;
using DVCore::UniversalData;
using DVCore::Validation;
using DVCore::XMLValueProcessor;

namespace {

// The 52 entries in the order the checker must return them, because the list is compared as a
// whole. Adding, removing or reordering an entry here without the same change in the checker fails
// defaultFileTypes, and the literal 53 used in several tests changes with it.
const QStringList s_defaultFileTypes = {
    "Job Folder", "Postscript (*.ps)", "Encapsulated Postscript (*.eps)", "Printer Postscript (*.prn)",
    "Adobe PDF (*.pdf)", "Adobe Form (*.fdf)", "XPS XML Paper Specification (*.xps)",
    "Adobe Illustrator (*.ai)", "Adobe Photoshop (*.psd)", "Adobe InDesign (*.indd)",
    "Adobe PageMaker (*.p65;*.pm?)", "Adobe FrameMaker (*.mif)", "Adobe FreeHand (*.fh;*.fh?)",
    "QuarkXPress (*.qxp;*.qxd)", "Multi-Ad Creator (*.crtr)", "Corel Draw (*.ccx)", "TIFF (*.tif;*.tiff)",
    "GIF (*.gif)", "JPEG (*.jpg;*.jpeg)", "PNG (*.png)", "Digital Negative Adobe (*.dng)",
    "HD Photo Microsoft (*.hdp;*.wdp)", "RAW (*.raw)", "SVG Scalable Vector Graphics (*.svg)",
    "Adobe Flash (*.swf)", "Adobe Flash Video (*.flv)", "Microsoft Word (*.doc)", "Microsoft Excel (*.xls)",
    "Microsoft PowerPoint (*.ppt)", "Microsoft Visio (*.vsd)", "Microsoft Publisher (*.pub)", "XML (*.xml)",
    "JDF (*.jdf)", "XMP (*.xmp)", "XML Stylesheet (*.xsl;*.xslt)", "HTML (*.htm;*.html)", "Log (*.log)",
    "Text (*.txt)", "Comma-separated text (*.csv)", "ZIP (*.zip)", "GNU Zip (*.gz;*.gzip)", "TAR (*.tar)",
    "RAR (*.rar)", "Stuffit (*.sit;*.sitx)", "Disk Image (*.dmg)", "Generic font (*.fon)",
    "TrueType font (*.ttf)", "Type1 font (*.pfa;*.pfb)", "OpenType font (*.otf)",
    "Printer font metrics (*.pfm)", "Adobe font metrics (*.afm)", "EFI RemoteProof Container (*.rpc)"};

// Keeps the document of the made fields alive for the test.
DVCore::Flow s_flow;

// Builds one property element whose text is the stored value. A null string leaves the attribute
// out, while an empty one writes it as an empty attribute. Table rows written with "" therefore
// give present but empty attributes, whereas QString() gives none. The element name is the
// property name, which matters for library lookups and for problem texts.
FlowObjectField makeField(const QString &subType, const QString &editor, const QString &type,
                          const QString &value, const QString &name = QStringLiteral("Prop"))
{
    QDomDocument document = s_flow.getDocument();
    QDomElement element = document.createElement(name);
    if (!subType.isNull())
        element.setAttribute("Subtype", subType);
    if (!editor.isNull())
        element.setAttribute("Editor", editor);
    if (!type.isNull())
        element.setAttribute("Type", type);
    element.appendChild(document.createTextNode(value));
    return FlowObjectField(element);
}

// Shorthand for the data tables: gives the XML text that a list property stores, with the given
// type written into its Type attribute.
QString list(const QString &type, const QStringList &values)
{
    return XMLValueProcessor::generateXMLValue(type, values);
}

// Runs a validator and also proves that it leaves its arguments alone. validate() takes text and
// cursor position by reference and may rewrite both; if either changed, the result is -1, which
// equals none of the three real states, so the caller's comparison fails.
QValidator::State check(const QValidator &validator, const QString &text)
{
    QString copy = text;
    int position = 0;
    const QValidator::State state = validator.validate(copy, position);
    return copy == text && position == 0 ? state : QValidator::State(-1);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data isn't a
// test itself: it fills the table for the slot without that ending, which then runs once per row.
class tst_Validation : public QObject
{
    Q_OBJECT

private slots:
    void defaultFileTypes();
    void sharedInstance();
    void staleSharedInstanceRefuses();
    void finalizeWhileAnotherThreadChecks();
    void designTime_data();
    void designTime();
    void libraries();
    void problemText_data();
    void problemText();
    void runTime_data();
    void runTime();
    void chooseExistingPath();
    void writeAndReadStringLists();
    void writeLayout();
    void emails();
    void dataFields();
    void defaultLocations();
    void brokenValues();
    void timeValidator_data();
    void timeValidator();
    void patternsValidator_data();
    void patternsValidator();
    void emailsValidator_data();
    void emailsValidator();
    void urlValidator();
};

// The constructor flag decides whether the file types are loaded: true gives the 52 current names
// plus one older name at the end, false gives an empty list. The older entry has the same patterns
// as "Adobe FreeHand (*.fh;*.fh?)", so stored values with either name stay valid.
void tst_Validation::defaultFileTypes()
{
    const Validation loaded(true);
    QCOMPARE(loaded.getFileTypes(), s_defaultFileTypes + QStringList{"Macromedia Freehand (*.fh;*.fh?)"});
    QCOMPARE(loaded.getFileTypes().size(), 53);
    QVERIFY(Validation(false).getFileTypes().isEmpty());
}

// Repeated calls must give the same object until finalize, and a call after finalize must create a
// new one. The last finalize leaves no shared object behind for the next test.
void tst_Validation::sharedInstance()
{
    Validation *shared = Validation::instance();
    QCOMPARE(Validation::instance(), shared);
    QCOMPARE(shared->getFileTypes().size(), 53);
    Validation::finalize();
    QVERIFY(Validation::instance());
    Validation::finalize();
}

void tst_Validation::staleSharedInstanceRefuses()
{
    Validation *stale = Validation::instance();
    const FlowObjectField field = makeField("filetype", QString(), QString(), "PNG (*.png)");
    // Passing here shows that the field itself is valid, so the refusal of the same field after
    // finalize can come only from the ended instance.
    QVERIFY(stale->isStandard(field));
    Validation::finalize();
    // Its memory is gone: the checks fail, nothing of it is read.
    QVERIFY(stale->getFileTypes().isEmpty());
    QVERIFY(!stale->isStandard(field));
    QVERIFY(!stale->isValid(field, nullptr));
    // On the ended instance this call must have no effect, which the next line confirms: nothing
    // is stored.
    stale->setLibraryForProperty("Preset", {"A"});
    QVERIFY(!stale->hasLibraryForProperty("Preset"));
    // A checker of its own still works meanwhile, also one that lives
    // where the shared one did.
    Validation own(true);
    QVERIFY(own.isStandard(field));
    QCOMPARE(own.getFileTypes().size(), 53);
    auto *again = new Validation(true);
    QCOMPARE(again->getFileTypes().size(), 53);
    delete again;
}

// One thread keeps asking the shared instance for its types while this one ends and recreates it.
// The loop does at least 200 rounds and goes on until the other thread has made 200 checks, with
// 1000000 rounds as the upper limit so that a starved thread can't hang the test.
void tst_Validation::finalizeWhileAnotherThreadChecks()
{
    std::atomic<bool> stop{false};
    // The worker only counts wrong results; the comparison is made on the test's own thread after
    // the join.
    std::atomic<int> wrong{0};
    std::atomic<int> checks{0};
    std::thread checker([&] {
        while (!stop.load()) {
            const qsizetype types = Validation::instance()->getFileTypes().size();
            // Two sizes are allowed: 53 from a live instance, and 0 when finalize falls between
            // instance() and getFileTypes(). Any other number would mean that a partly built or
            // partly cleared list was seen.
            if (types != 53 && types != 0)
                ++wrong;
            ++checks;
        }
    });
    // Until the other thread has called often, finalizes in between.
    for (int round = 0; round < 1000000 && (round < 200 || checks.load() < 200); ++round) {
        Validation::finalize();
        Validation::instance();
    }
    // Stopping and joining must come before the first QVERIFY. A failed check returns from the
    // function, and destroying a std::thread that is still joinable ends the whole program.
    stop.store(true);
    checker.join();
    // The loop's last step created an instance again, so it has to be ended once more.
    Validation::finalize();
    QVERIFY(checks.load() > 0);
    QCOMPARE(wrong.load(), 0);
}

// Each row streams its cells in column order: subtype, type, stored value, expected result. For
// list subtypes the value is XML text made by list(), not the plain entries.
void tst_Validation::designTime_data()
{
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("string") << "inline" << "string" << "x" << true;
    QTest::newRow("string empty") << "inline" << "string" << "" << false;
    QTest::newRow("password empty") << "inline" << "password" << "" << false;
    // Whole numbers are accepted from -999999 to 999999, both ends included; 1000000 is the first
    // one refused.
    QTest::newRow("number max") << "inline" << "number" << "999999" << true;
    QTest::newRow("number min") << "inline" << "number" << "-999999" << true;
    QTest::newRow("number too big") << "inline" << "number" << "1000000" << false;
    QTest::newRow("number empty") << "inline" << "number" << "" << false;
    QTest::newRow("number text") << "inline" << "number" << "12a" << false;
    QTest::newRow("time") << "inline" << "time" << "07:30" << true;
    QTest::newRow("time 24") << "inline" << "time" << "24:00" << false;
    QTest::newRow("time empty") << "inline" << "time" << "" << false;
    // At design time a bool is exactly "Yes" or "No", so "yes" and "true" fail. The run-time check
    // has other rules and accepts "TRUE".
    QTest::newRow("bool Yes") << "inline" << "bool" << "Yes" << true;
    QTest::newRow("bool No") << "inline" << "bool" << "No" << true;
    QTest::newRow("bool yes") << "inline" << "bool" << "yes" << false;
    QTest::newRow("bool true") << "inline" << "bool" << "true" << false;
    // The items follow the "enum:" prefix, separated by semicolons. The prefix is recognized in
    // any case, as "ENUM:A;B" shows, but the item must match exactly: "Exclude" passes and
    // "exclude" doesn't.
    QTest::newRow("enum item") << "inline" << "enum:Include;Exclude" << "Exclude" << true;
    QTest::newRow("enum lower") << "inline" << "enum:Include;Exclude" << "exclude" << false;
    QTest::newRow("ENUM prefix") << "inline" << "ENUM:A;B" << "B" << true;
    // A type that the inline check has no rule for passes, even with an empty value.
    QTest::newRow("inline other type") << "inline" << "path" << "" << true;
    // An automatic property may be empty or hold one of the fixed "all files" and "all folders"
    // texts, whatever their case. A real path such as "/Jobs" is refused.
    QTest::newRow("automatic empty") << "automatic" << "" << "" << true;
    QTest::newRow("automatic all files") << "automatic" << "" << "all files" << true;
    QTest::newRow("automatic folder") << "automatic" << "" << "/Jobs" << false;
    QTest::newRow("AllFolders editor") << "AllFolders" << "" << "ALL FOLDERS" << true;
    QTest::newRow("choosefile missing") << "choosefile" << "" << "/no/such/file" << false;
    // A relative path is refused whether or not something of that name lies in the working
    // directory.
    QTest::newRow("choosefile relative") << "choosefile" << "" << "tmp" << false;
    QTest::newRow("choosefolder root") << "choosefolder" << "" << "/" << true;
    // The text "([" can't be compiled as a regular expression and still passes, so a passing
    // result says nothing about its syntax. An empty text fails.
    QTest::newRow("regexp") << "regexp" << "" << "([" << true;
    QTest::newRow("regexp empty") << "regexp" << "" << "" << false;
    // File types are matched without regard to case: "tiff (*.TIF;*.tiff)" finds the entry "TIFF
    // (*.tif;*.tiff)".
    QTest::newRow("filetype") << "filetype" << "" << "tiff (*.TIF;*.tiff)" << true;
    QTest::newRow("filetype unknown") << "filetype" << "" << "Blob (*.blob)" << false;
    QTest::newRow("filetype old name") << "filetype" << "" << "Macromedia Freehand (*.fh;*.fh?)" << true;
    QTest::newRow("description") << "description" << "" << "text" << true;
    QTest::newRow("scriptexp empty") << "scriptexp" << "" << "" << false;
    QTest::newRow("sltextwithvar") << "sltextwithvar" << "" << "[Job.Name]" << true;
    QTest::newRow("conditionwithvar empty") << "conditionwithvar" << "" << "" << false;
    QTest::newRow("patterns") << "patterns" << "" << list("patterns", {"*.pdf", "*.xml"}) << true;
    QTest::newRow("filepatterns") << "filepatterns" << "folderfilter" << list("patterns", {"*.pdf"}) << true;
    // One bad entry spoils the whole list: the first two patterns are fine, but "name" holds
    // neither * nor ?.
    QTest::newRow("patterns no wildcard") << "patterns" << "" << list("patterns", {"*.pdf", "*.xml", "name"})
                                          << false;
    QTest::newRow("patterns slash") << "folderpatterns" << "" << list("patterns", {"*.pdf", "a/*.xml"}) << false;
    // The Type attribute inside the XML must fit the subtype. "*.pdf" is a good pattern, but it is
    // refused because the list calls itself "types".
    QTest::newRow("patterns wrong type") << "patterns" << "" << list("types", {"*.pdf"}) << false;
    // The XML is well formed but has no entries, and a list property needs at least one.
    QTest::newRow("patterns empty list") << "patterns" << "" << list("patterns", {}) << false;
    QTest::newRow("types") << "types" << ""
                           << list("types", {"TIFF (*.tif;*.tiff)", "Macromedia Freehand (*.fh;*.fh?)"}) << true;
    QTest::newRow("types unknown entry") << "types" << "" << list("types", {"TIFF (*.tif;*.tiff)", "Blob"})
                                         << false;
    QTest::newRow("types as patterns") << "types" << ""
                                       << list("patterns", {"TIFF (*.tif;*.tiff)"}) << false;
    QTest::newRow("types broken xml") << "types" << "" << "<ValueDescription Type=\"types\"><Value>TIFF" << false;
    QTest::newRow("stringlist") << "stringlist" << "" << list("stringlist", {"a", "b"}) << true;
    QTest::newRow("stringlist empty entry") << "stringlist" << "" << list("stringlist", {"a", ""}) << false;
    // Subtypes without a rule, and an empty subtype, pass with any value, here even an empty one.
    QTest::newRow("popup") << "popup" << "" << "" << true;
    QTest::newRow("no subtype") << "" << "" << "" << true;
}

// isValid with a null value pointer must judge the stored text just as isStandard does, so every
// row is checked through both calls.
void tst_Validation::designTime()
{
    QFETCH(QString, subType);
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    // The file types are loaded only for the two subtypes that look them up. The other rows
    // thereby show that their rules work without the list.
    Validation validation(subType == "filetype" || subType == "types");
    const FlowObjectField field = makeField(subType, QString(), type, value);
    QCOMPARE(validation.isStandard(field), valid);
    QCOMPARE(validation.isValid(field, nullptr), valid);
}

// The steps build on each other: one checker collects libraries and remembers a property name in
// m_libraryProperty, so moving a line can change the results after it.
void tst_Validation::libraries()
{
    Validation validation(false);
    const FlowObjectField single = makeField("askplugin", QString(), QString(), "Preset B", "Preset");
    QVERIFY(!validation.isStandard(single)); // no library
    QCOMPARE(validation.m_libraryProperty, QString("Preset")); // filled by the first check
    QVERIFY(!validation.hasLibraryForProperty("Preset"));
    validation.setLibraryForProperty("Empty", {});
    QVERIFY(validation.hasLibraryForProperty("Empty")); // an empty list is a stored list
    QVERIFY(!validation.hasLibraryForProperty("empty"));
    // The stored "preset b" must match the field's "Preset B", so entries are compared without
    // regard to case.
    validation.setLibraryForProperty("Preset", {"Preset A", "preset b"});
    QVERIFY(validation.hasLibraryForProperty("Preset"));
    QVERIFY(validation.isStandard(single));
    // This field is named "Prop", the default of makeField, and not "Preset". It is measured
    // against the remembered property's library, as the "askplugin2" field below shows by passing
    // under the same name.
    QVERIFY(!validation.isStandard(makeField("askplugin", QString(), QString(), "Preset C")));
    QVERIFY(!validation.isStandard(makeField("askplugin", QString(), QString(), "")));

    const FlowObjectField many =
        makeField("askplugin2", QString(), QString(), list("askplugin2", {"Preset A", "PRESET B"}));
    QVERIFY(validation.isStandard(many));
    // Every entry of the list must be in the library; "Preset A" alone doesn't carry "Other".
    QVERIFY(!validation.isStandard(makeField("askplugin2", QString(), QString(),
                                             list("askplugin2", {"Preset A", "Other"}))));
    // The entry is offered, but the list type "stringlist" doesn't fit an "askplugin2" property.
    QVERIFY(!validation.isStandard(makeField("askplugin2", QString(), QString(),
                                             list("stringlist", {"Preset A"}))));

    // Run time: the whole value or its ";"-parts must be offered.
    QVERIFY(validation.isRunTimeStandard(makeField(QString(), "askplugin", QString(), ""), "preset a"));
    QVERIFY(!validation.isRunTimeStandard(makeField(QString(), "askplugin", QString(), ""), "x"));
    QVERIFY(validation.isRunTimeStandard(makeField(QString(), "askplugin2", QString(), ""), "Preset A;Preset B"));
    // Splitting "Preset A;" at the semicolon gives "Preset A" and an empty part. The empty part is
    // not in the library, so the whole value fails.
    QVERIFY(!validation.isRunTimeStandard(makeField(QString(), "askplugin2", QString(), ""), "Preset A;"));

    // The remembered name decides, not the field's own: the library for "Preset" is still stored
    // and the field is still named "Preset", yet it now fails because "Other" has no library.
    validation.m_libraryProperty = "Other";
    QVERIFY(!validation.isStandard(single));

    // A library that says why it offers nothing (a note) offers nothing: not
    // even the note's own text is a value.
    const QString note = DVCore::libraryNote(QStringLiteral("No preflight library was found: looked in /opt"));
    // A note counts as a stored library, just like an empty list, so hasLibraryForProperty can't
    // tell whether there is anything to choose from.
    validation.setLibraryForProperty("Noted", {note});
    QVERIFY(validation.hasLibraryForProperty("Noted"));
    QVERIFY(!validation.isStandard(makeField("askplugin", QString(), QString(), note, "Noted")));
    QVERIFY(!validation.isRunTimeStandard(makeField(QString(), "askplugin", QString(), ""), note));
    // Beside real entries only the note itself is left out; "Preset A" in the same list remains a
    // valid value.
    validation.setLibraryForProperty("Noted", {"Preset A", note});
    QVERIFY(validation.isStandard(makeField("askplugin", QString(), QString(), "Preset A", "Noted")));
    QVERIFY(!validation.isStandard(makeField("askplugin", QString(), QString(), note, "Noted")));
}

// Every expected text starts with the property name, "Prop" by default, and the owner name "Proof"
// that the test passes in. What follows depends on whether the value is empty or wrong, and on the
// kind of property.
void tst_Validation::problemText_data()
{
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    const QString of = QStringLiteral("The property 'Prop' of 'Proof' is ");
    QTest::newRow("folder empty") << "choosefolder" << "path" << "" << of + "empty: choose the folder to use";
    // Two blanks are reported as empty, not as a missing file.
    QTest::newRow("file empty") << "choosefile" << "path" << "  " << of + "empty: choose the file to use";
    QTest::newRow("file missing") << "choosefile" << "path" << "/nonexistent/a.pdf"
                                  << of + "not valid: '/nonexistent/a.pdf' does not exist; choose another one";
    // A relative path gets its own text and isn't reported as missing, as the full path in the row
    // above is.
    QTest::newRow("file relative") << "choosefile" << "path" << "a.pdf"
                                   << of + "not valid: 'a.pdf' is not a full path; choose it again";
    QTest::newRow("library empty") << "askplugin" << "string" << "" << of + "empty: choose an entry of the library";
    QTest::newRow("number") << "inline" << "number" << "1x" << of + "not valid: '1x' is not a whole number";
    QTest::newRow("text empty") << "inline" << "string" << "" << of + "empty: enter a value";
    QTest::newRow("time") << "inline" << "time" << "25:00" << of + "not valid: '25:00' is not a time as hh:mm";
    QTest::newRow("enum") << "inline" << "enum:A;B" << "C" << of + "not valid: 'C' is not one of the offered values";
    // "%1" is also a place marker of QString::arg. The value has to appear unchanged, so it must
    // not be inserted in a way that lets a later argument replace it.
    QTest::newRow("percent in value") << "inline" << "number" << "%1" << of + "not valid: '%1' is not a whole number";
}

// problemText is static and needs no checker, so its wording can't depend on loaded file types or
// stored libraries.
void tst_Validation::problemText()
{
    QFETCH(QString, subType);
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, text);
    const FlowObjectField field = makeField(subType, QString(), type, value);
    QCOMPARE(Validation::problemText(field, QStringLiteral("Proof")), text);
}

// Editor may name several editors separated by semicolons. Some have a check that counts and some
// don't: a value passes when one counted editor accepts it or when none counts, but an empty value
// always fails.
void tst_Validation::runTime_data()
{
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty value") << "" << "inline" << "string" << "" << false;
    QTest::newRow("empty value, no editors") << "" << "" << "" << "" << false;
    QTest::newRow("number") << "" << "inline" << "number" << "42" << true;
    QTest::newRow("number bad") << "" << "inline" << "number" << "4x" << false;
    QTest::newRow("time") << "" << "inline" << "time" << "23:59" << true;
    QTest::newRow("time bad") << "" << "inline" << "time" << "23:60" << false;
    QTest::newRow("bool yes") << "" << "inline" << "bool" << "yes" << false;
    // Run time takes "TRUE" and "No" but refuses "yes", so a bool value can't be assumed to be
    // valid in both checks.
    QTest::newRow("bool TRUE") << "" << "inline" << "bool" << "TRUE" << true;
    QTest::newRow("bool No") << "" << "inline" << "bool" << "No" << true;
    QTest::newRow("enum") << "" << "inline" << "enum:A;B" << "A" << true;
    QTest::newRow("enum bad") << "" << "inline" << "enum:A;B" << "C" << false;
    QTest::newRow("string uncounted") << "" << "inline" << "string" << "anything" << true;
    QTest::newRow("popup uncounted") << "" << "popup;hide" << "" << "anything" << true;
    QTest::newRow("automatic matches subtype") << "allfiles" << "allfiles;filepatterns" << "" << "All Files" << true;
    QTest::newRow("automatic other subtype") << "filepatterns" << "allfiles" << "" << "All Files" << true;
    QTest::newRow("automatic value fails") << "allfiles" << "allfiles" << "" << "x.pdf" << false;
    // One accepting editor is enough: "types" alone refuses "*.xml", as a later row shows, but
    // "filepatterns" takes it.
    QTest::newRow("types then filepatterns") << "" << "types;filepatterns" << "" << "*.xml" << true;
    QTest::newRow("types entry") << "" << "types" << "" << "PNG (*.png)" << true;
    // Besides known file types, the "types" editor accepts a truth value such as "False".
    QTest::newRow("types true") << "" << "types" << "" << "False" << true;
    QTest::newRow("types bad") << "" << "types" << "" << "*.xml" << false;
    // At run time patterns come as plain lines and not as XML.
    QTest::newRow("patterns lines") << "" << "patterns" << "" << "*.pdf\n*.xml" << true;
    QTest::newRow("patterns bad") << "" << "filepatterns" << "" << "a:b*" << false;
    QTest::newRow("filetype") << "" << "filetype" << "" << "PNG (*.png)" << true;
    QTest::newRow("regexp") << "" << "regexp" << "" << "(" << true;
    QTest::newRow("choosefolder missing") << "" << "choosefolder" << "" << "/no/such" << false;
    // The missing path fails "choosefile". An inline string has no check that counts, so it can't
    // rescue the value, though on its own it would accept any text that isn't empty.
    QTest::newRow("chooser then inline string") << "" << "choosefile;inline" << "string" << "/no/such" << false;
}

void tst_Validation::runTime()
{
    QFETCH(QString, subType);
    QFETCH(QString, editor);
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    Validation validation(true);
    // The stored text "stored" is a decoy: it isn't a number, so the row with "42" can pass only
    // if the value handed in is the one checked.
    const FlowObjectField field = makeField(subType, editor, type, QStringLiteral("stored"));
    QCOMPARE(validation.isRunTimeStandard(field, value), valid);
    // A non-null pointer makes isValid use the run-time rules, so it must agree with
    // isRunTimeStandard.
    QCOMPARE(validation.isValid(field, &value), valid);
}

void tst_Validation::chooseExistingPath()
{
    // The directory exists until the function returns. filePath("none") only builds a full path
    // inside it and creates nothing, which gives a path that is absolute but missing.
    QTemporaryDir dir;
    Validation validation(false);
    QVERIFY(validation.isStandard(makeField("choosefolder", QString(), QString(), dir.path())));
    QVERIFY(validation.isStandard(makeField("CHOOSEFILE", QString(), QString(), dir.path())));
    // "choosefolder" is compared exactly: another spelling is no check at all.
    QVERIFY(!validation.isStandard(makeField("choosefolder", QString(), QString(), dir.filePath("none"))));
    QVERIFY(validation.isStandard(makeField("Choosefolder", QString(), QString(), dir.filePath("none"))));
    QVERIFY(validation.isRunTimeStandard(makeField(QString(), "choosefolder", QString(), ""), dir.path()));
}

// Only the "types" list gets a patterns attribute. It holds the text in the parentheses,
// "*.p65;*.pm?" for the second entry, or the whole entry when there are none, as for "Job Folder".
// Reading returns the entries themselves, so the attribute doesn't change the values.
void tst_Validation::writeAndReadStringLists()
{
    const QStringList values = {"Job Folder", "Adobe PageMaker (*.p65;*.pm?)"};
    const QString types = XMLValueProcessor::generateXMLValue("types", values);
    QDomDocument document;
    QVERIFY(document.setContent(types));
    const QDomNodeList entries = document.elementsByTagName("Value");
    QCOMPARE(entries.count(), 2);
    QCOMPARE(entries.item(0).toElement().attribute("patterns"), QString("Job Folder"));
    QCOMPARE(entries.item(1).toElement().attribute("patterns"), QString("*.p65;*.pm?"));
    const XMLValueProcessor read(types);
    QCOMPARE(read.m_type, QString("types"));
    QCOMPARE(read.m_values, values);

    const QString strings = XMLValueProcessor::generateXMLValue("stringlist", values);
    QVERIFY(!strings.contains("patterns"));
    QCOMPARE(XMLValueProcessor(strings).m_values, values);

    // Markup characters, an empty entry and outer blanks must all survive writing and reading:
    // three entries go in and the same three come out.
    const QStringList special = {"a < b & \"c\"", "", "  spaced  "};
    QCOMPARE(XMLValueProcessor(XMLValueProcessor::generateXMLValue("stringlist", special)).m_values, special);
}

// Fixes the exact text: one blank of indent, a line break at the end, and a self-closing element
// for an empty list. Even a change of white space in the writer fails here.
void tst_Validation::writeLayout()
{
    QCOMPARE(XMLValueProcessor::generateXMLValue("types", QStringList{"TIFF (*.tif;*.tiff)"}),
             QString("<ValueDescription Type=\"types\">\n"
                     " <Value patterns=\"*.tif;*.tiff\">TIFF (*.tif;*.tiff)</Value>\n"
                     "</ValueDescription>\n"));
    QCOMPARE(XMLValueProcessor::generateXMLValue("types", QStringList()),
             QString("<ValueDescription Type=\"types\"/>\n"));
}

void tst_Validation::emails()
{
    EmailInform html;
    html.body = "<b>Hello</b>";
    html.sendTo = "a@b.com;c@d.org";
    html.subfolderName = "Sub";
    html.useHtml = true;
    EmailInform plain;
    plain.body = "Hi";
    // A body alone is enough to make the record not empty.
    QVERIFY(!plain.isEmpty());
    QVERIFY(EmailInform().isEmpty());
    const QString xml = XMLValueProcessor::generateXMLValue("einfoedit", QList<EmailInform>{html, plain});
    QVERIFY(xml.contains("UseHtml=\"Yes\""));
    QVERIFY(xml.contains("UseHtml=\"No\""));
    const XMLValueProcessor read(xml);
    QCOMPARE(read.m_emails.size(), 2);
    QCOMPARE(read.m_emails.at(0).body, html.body);
    QCOMPARE(read.m_emails.at(0).sendTo, html.sendTo);
    QCOMPARE(read.m_emails.at(0).subfolderName, QString("Sub"));
    QVERIFY(read.m_emails.at(0).useHtml);
    QVERIFY(!read.m_emails.at(1).useHtml);
    // Email entries go to m_emails only; m_values stays empty although they too are stored in
    // Value elements.
    QVERIFY(read.m_values.isEmpty());

    const XMLValueProcessor lower("<ValueDescription Type=\"mapeinfoedit\"><Value UseHtml=\"yes\">b</Value>"
                                  "</ValueDescription>");
    QCOMPARE(lower.m_emails.size(), 1);
    // Only the exact "Yes" that the writer produces turns HTML on. The entry with "yes" is still
    // read, but as plain text.
    QVERIFY(!lower.m_emails.first().useHtml);
}

void tst_Validation::dataFields()
{
    // The members are given in the order tag, scope, value.
    const QList<UniversalData> fields = {{"Customer", "flow", "ACME"}, {"Order", "job", ""}};
    const QString global = XMLValueProcessor::generateXMLValue("globaldatafieldsedit", fields);
    const XMLValueProcessor read(global);
    QCOMPARE(read.m_dataFields.size(), 2);
    QCOMPARE(read.m_dataFields.at(0).tag, QString("Customer"));
    QCOMPARE(read.m_dataFields.at(0).scope, QString("flow"));
    QCOMPARE(read.m_dataFields.at(0).value, QString("ACME"));

    const XMLValueProcessor metadata(XMLValueProcessor::generateXMLValue("scriptermetadatafieldsedit", fields));
    QCOMPARE(metadata.m_dataFields.at(1).scope, QString("job"));
    const XMLValueProcessor user(XMLValueProcessor::generateXMLValue("userdatafieldsedit", fields));
    // The scope "flow" is not kept for user data fields; after reading it is empty.
    QCOMPARE(user.m_dataFields.at(0).scope, QString());
    // Data fields under a type that isn't meant for them are left out, which gives an empty
    // element instead of mixed content.
    QCOMPARE(XMLValueProcessor::generateXMLValue("stringlist", fields),
             QString("<ValueDescription Type=\"stringlist\"/>\n"));

    const XMLValueProcessor differing("<ValueDescription Type=\"globaldatafieldsedit\">"
                                      "<globaldatafield scope=\"s\" tag=\"t\" Default=\"attr\">text</globaldatafield>"
                                      "</ValueDescription>");
    // When the element text and the Default attribute differ, the text wins.
    QCOMPARE(differing.m_dataFields.first().value, QString("text"));
}

void tst_Validation::defaultLocations()
{
    const XMLValueProcessor read("<DefaultLocations>\n\t<Open>/Users/a</Open>\n\t<Save> /x </Save>\n"
                                 "\t<Open>/Users/b</Open>\n</DefaultLocations>");
    // Locations are keyed by element name. The second Open replaces the first, so three elements
    // give two entries, and the line breaks between them add none. Blanks inside a value are kept,
    // as in " /x ".
    QCOMPARE(read.m_locations.size(), 2);
    QCOMPARE(read.m_locations.value("Open"), QString("/Users/b"));
    QCOMPARE(read.m_locations.value("Save"), QString(" /x "));
}

void tst_Validation::brokenValues()
{
    const XMLValueProcessor empty{QString()};
    QCOMPARE(empty.m_type, QString());
    QVERIFY(empty.m_values.isEmpty());
    // The reading stops at the error and keeps what came before.
    const XMLValueProcessor broken("<ValueDescription Type=\"stringlist\"><Value>a</Value><Value>b</Wrong>");
    QCOMPARE(broken.m_type, QString("stringlist"));
    // "b" is dropped because its element is closed by the wrong tag; only an entry read to its
    // proper end is kept.
    QCOMPARE(broken.m_values, QStringList{"a"});
    const XMLValueProcessor outside("<Root><Value>loose</Value></Root>");
    QCOMPARE(outside.m_values, QStringList{"loose"});
    // No DTD is fetched or expanded.
    const XMLValueProcessor entity("<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                                   "<ValueDescription Type=\"stringlist\"><Value>&e;</Value></ValueDescription>");
    // An empty list passes as well: the test asks only that no file content appears in a value,
    // not how the reference is treated.
    for (const QString &value : entity.m_values)
        QVERIFY(!value.contains("root:"));
}

// Text without any digit counts as no input and is acceptable, unlike in the design-time check,
// where an empty time is refused. Wrong times are Intermediate and not Invalid: a line edit blocks
// keystrokes that lead to Invalid, so the user could otherwise not type on to correct them.
void tst_Validation::timeValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("empty") << "" << int(QValidator::Acceptable);
    QTest::newRow("colon") << ":" << int(QValidator::Acceptable);
    QTest::newRow("masked") << "  :  " << int(QValidator::Acceptable);
    QTest::newRow("07:30") << "07:30" << int(QValidator::Acceptable);
    QTest::newRow("23:59") << "23:59" << int(QValidator::Acceptable);
    QTest::newRow("one digit hour") << "7:30" << int(QValidator::Intermediate);
    QTest::newRow("four digits") << "1230:00" << int(QValidator::Intermediate);
    QTest::newRow("hour 24") << "24:00" << int(QValidator::Intermediate);
    QTest::newRow("minute 60") << "12:60" << int(QValidator::Intermediate);
    QTest::newRow("letters") << "ab:cd" << int(QValidator::Intermediate);
}

void tst_Validation::timeValidator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    const DVCore::TimeValidator validator;
    QCOMPARE(int(check(validator, text)), state);
    // The class name is right only if TimeValidator has its own meta object through Q_OBJECT;
    // without it the name of a base class would come back.
    QVERIFY(validator.metaObject()->className() == QByteArray("DVCore::TimeValidator"));
}

// Lines are judged one by one and empty lines are skipped, but a single bad line makes the whole
// text Invalid.
void tst_Validation::patternsValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("two lines") << "*.pdf\n*.xml" << int(QValidator::Acceptable);
    QTest::newRow("empty") << "" << int(QValidator::Acceptable);
    QTest::newRow("empty lines") << "\n*.pdf\n\n" << int(QValidator::Acceptable);
    QTest::newRow("question mark") << "a?.pdf" << int(QValidator::Acceptable);
    QTest::newRow("no wildcard") << "*.pdf\nname" << int(QValidator::Invalid);
    QTest::newRow("colon") << "*.pdf\nc:*.xml" << int(QValidator::Invalid);
    // Each of these texts contains a wildcard, so it is the other character that gets it refused.
    for (const char *bad : {"a\\*", "a/*", "a<*", "a>*", "a|*", "a\"*"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << int(QValidator::Invalid);
}

void tst_Validation::patternsValidator()
{
    QFETCH(QString, text);
    QFETCH(int, state);
    QCOMPARE(int(check(DVCore::FilePatternsValidator(), text)), state);
}

void tst_Validation::emailsValidator_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("two") << ";" << "a.b@x.com;o'neil+tag@mail.example.org" << int(QValidator::Acceptable);
    QTest::newRow("no dot domain") << ";" << "a@localhost" << int(QValidator::Intermediate);
    // Empty parts between separators are skipped, so a text of separators alone is as acceptable
    // as an empty one.
    QTest::newRow("only separators") << ";" << ";;" << int(QValidator::Acceptable);
    QTest::newRow("empty") << "|" << "" << int(QValidator::Acceptable);
    QTest::newRow("pipe") << "|" << "a@b.de|c@d.info" << int(QValidator::Acceptable);
    QTest::newRow("one letter tld") << ";" << "a@b.c" << int(QValidator::Intermediate);
    QTest::newRow("port-like tld") << ";" << "a@b.c:25" << int(QValidator::Acceptable);
    QTest::newRow("space") << ";" << "a b@c.com" << int(QValidator::Intermediate);
    // The long run has no dot and ends in a character that doesn't fit, so the match fails only at
    // the very end. The answer must still come, and be Intermediate.
    QTest::newRow("long hostile") << ";" << "a@" + QString(5000, 'a') + "!" << int(QValidator::Intermediate);
}

void tst_Validation::emailsValidator()
{
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QFETCH(int, state);
    QCOMPARE(int(check(DVCore::EmailsValidator(separator), text)), state);
}

void tst_Validation::urlValidator()
{
    const DVCore::URLValidator validator;
    QCOMPARE(check(validator, ""), QValidator::Acceptable);
    QCOMPARE(check(validator, "http://example.com/a?b=c"), QValidator::Acceptable);
    // A blank in the host and a port that isn't a number make the URL unusable, but it stays
    // Intermediate so that typing can go on.
    QCOMPARE(check(validator, "http://exa mple.com:x/"), QValidator::Intermediate);
}

// Creates a main with a QCoreApplication only, so the validators are tested without a display. The
// moc file must be included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_Validation)
#include "tst_validation.moc"
