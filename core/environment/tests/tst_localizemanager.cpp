/*
 * Checks how log records, job progress and module or type names become text for a reader. The
 * table-driven tests feed rows to LocalizeManager::instance(); where no language pack is installed
 * the source text shows through, so those rows check the filling of placeholders alone.
 * MarkingLocalizer overrides translate() to reveal which parts are translated, while FrenchPack
 * installs real translations for as long as it lives. The tests at the end call finalize(), after
 * which instance() makes a new object, and cover pointers fetched before that.
 */
#include "core/environment/jobprogress.h"
#include "core/environment/langsupport.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logrecord.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <thread>
#include <atomic>
#include <memory>

using DVCore::JobProgress;
using DVCore::LocalizeManager;
using TestSupport::copyFolder;

namespace {

// Fields not set here stay empty; a test adds the module, folder or another type where the result
// depends on it.
LogRecord makeRecord(const QString &operation, const QString &argument = QString())
{
    LogRecord record;
    record.type = QStringLiteral("info");
    record.operation = operation;
    record.argument = argument;
    return record;
}

// Marks every text that goes through translation and remembers the calls,
// so tests see which parts of a message are translated, with which plural
// count and context.
class MarkingLocalizer : public LocalizeManager
{
public:
    // Each call is noted in order as context, count and text, such as "Logging|-1|in", where -1
    // stands for no plural count. The brackets nest, so a result also shows what was translated by
    // itself and what was put into a translated template.
    QString translate(const QString &text, int n, const QString &context) const override
    {
        calls.append(QStringLiteral("%1|%2|%3").arg(context).arg(n).arg(text));
        return QLatin1Char('[') + text + QLatin1Char(']');
    }
    // Mutable because translate() is const. Nothing locks the list, so one MarkingLocalizer must
    // stay with one thread.
    mutable QStringList calls;
};

// The French pack of the test data installed as a program's own pack,
// while it lives.
class FrenchPack
{
public:
    // The order counts: the pack has to be copied and the program folder set before initialize
    // looks for packs. The packs folder lies beside bin and is named after the product name given
    // to initialize.
    FrenchPack()
    {
        const QString program = m_dir.filePath(QStringLiteral("app/bin"));
        QDir().mkpath(program);
        m_ok = copyFolder(QStringLiteral(TEST_PACKS_DIR "/fr"),
                          m_dir.filePath(QStringLiteral("app/Wendro Language Packs/fr")));
        Tamsel::LangSupport::setProgramFolder(program);
        Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), QStringLiteral("Français"),
                                        {QStringLiteral("Common*.qm")});
    }
    // The temporary folders are removed only after this body, so the translators are gone before
    // their file. Later tests then get the source texts again.
    ~FrenchPack()
    {
        Tamsel::LangSupport::reset();
        Tamsel::LangSupport::setProgramFolder(QString());
    }
    // The pack is expected to provide exactly one common file. Tests check this first, so that a
    // failed copy or installation is not reported as a row of wrong translations.
    bool isReady() const
    {
        return m_ok && Tamsel::LangSupport::installedTranslationFiles().size() == 1;
    }

private:
    QTemporaryDir m_dir;
    TestSupport::TempRoot m_root;
    bool m_ok = false;
};

} // namespace

class tst_LocalizeManager : public QObject
{
    Q_OBJECT

private slots:
    void typeNames_data();
    void typeNames();
    void moduleNames_data();
    void moduleNames();
    void message_data();
    void message();
    void translatedParts();
    void progress_data();
    void progress();
    void status_data();
    void status();
    void localizedTime_data();
    void localizedTime();

    void translated_data();
    void translated();
    void translatedNames();
    void concurrentReaders();

    void singleton();
    void staleInstanceTranslatesNothing();
    void finalizeWhileAnotherThreadTranslates();
};

// A type that is not known only gets a capital first letter, as in "custom" to "Custom". The
// accented row shows that this works beyond ASCII, and the empty row that a text without a first
// letter is accepted.
void tst_LocalizeManager::typeNames_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("info") << "info" << "Info";
    QTest::newRow("warning") << "warning" << "Warning";
    QTest::newRow("error") << "error" << "Error";
    QTest::newRow("start") << "start" << "Start";
    QTest::newRow("progress") << "progress" << "Progress";
    QTest::newRow("end") << "end" << "End";
    QTest::newRow("debug") << "debug" << "Debug";
    QTest::newRow("assert") << "assert" << "Assert";
    QTest::newRow("unknown") << "custom" << "Custom";
    QTest::newRow("capitalised") << "Warning" << "Warning";
    QTest::newRow("accented") << "état" << "État";
    QTest::newRow("empty") << "" << "";
}

void tst_LocalizeManager::typeNames()
{
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QCOMPARE(LocalizeManager::instance()->getLocalizedType(type, "Logging"), expected);
}

// Where the two columns differ, the module has a display name; elsewhere its own name comes back.
// The case has to match: "FTP" has a display name and "ftp" has none.
void tst_LocalizeManager::moduleNames_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Control") << "Control" << "Control";
    QTest::newRow("Move") << "Move" << "Move files";
    QTest::newRow("Email") << "Email" << "Email send/receive";
    QTest::newRow("FTP") << "FTP" << "FTP download/upload";
    QTest::newRow("Name") << "Name" << "Naming files";
    QTest::newRow("Compress") << "Compress" << "Compress/uncompress";
    QTest::newRow("Printer") << "Printer" << "Send to printer";
    QTest::newRow("Client") << "Client" << "Client connection";
    QTest::newRow("Script") << "Script" << "Script element";
    QTest::newRow("Metadata") << "Metadata" << "Metadata pickup";
    QTest::newRow("ExportMetadata") << "ExportMetadata" << "Export metadata";
    QTest::newRow("RADozi") << "RADozi" << "Apago RADozi";
    QTest::newRow("XSLT transform") << "XSLT transform" << "XSLT transform";
    QTest::newRow("Automator") << "Automator" << "Apple Automator";
    QTest::newRow("Acrobat") << "Acrobat" << "Adobe Acrobat Professional";
    QTest::newRow("Distiller") << "Distiller" << "Adobe Acrobat Distiller";
    QTest::newRow("Illustrator") << "Illustrator" << "Adobe Illustrator";
    QTest::newRow("InDesign") << "InDesign" << "Adobe InDesign";
    QTest::newRow("Photoshop") << "Photoshop" << "Adobe Photoshop";
    QTest::newRow("pdfColorConvert") << "pdfColorConvert" << "callas pdfColorConvert";
    QTest::newRow("pdfCorrect") << "pdfCorrect" << "callas pdfCorrect";
    QTest::newRow("pdfInspektor") << "pdfInspektor" << "callas pdfInspektor";
    QTest::newRow("PDF Enhancer") << "PDF Enhancer" << "Apago PDF Enhancer";
    QTest::newRow("Pallox Server") << "Pallox Server" << "Corvane Pallox Server";
    QTest::newRow("PDFCreator") << "PDFCreator" << "Jaws PDF Creator";
    QTest::newRow("FlightCheck") << "FlightCheck" << "Markzware FlightCheck Professional";
    QTest::newRow("ScripterControl") << "ScripterControl" << "Scripter control";
    QTest::newRow("other module") << "Mail receive" << "Mail receive";
    QTest::newRow("case differs") << "ftp" << "ftp";
    QTest::newRow("module without name") << "VIDOvirivUrevuve" << "VIDOvirivUrevuve";
    QTest::newRow("empty") << "" << "";
}

void tst_LocalizeManager::moduleNames()
{
    QFETCH(QString, module);
    QFETCH(QString, expected);
    QCOMPARE(LocalizeManager::instance()->getLocalizedModule(module, "Logging"), expected);
    // getCompatibilityModule answers only for known modules and gives an empty string otherwise. A
    // changed name proves that a module is known: "Move" gives "Move files", "ftp" gives nothing.
    // Two known modules keep their name, so they are listed by hand; another such row in the table
    // has to be added here too.
    const bool known = expected != module || module == "Control" || module == "XSLT transform";
    QCOMPARE(LocalizeManager::instance()->getCompatibilityModule(module),
             known ? expected : QString());
}

// The expected texts depend on the fixed fields that message() sets: %1 is the argument, %2 the
// folder, %3 the output folder, %4 the output file and %5 the user. The record's file has no
// placeholder, so "FILE" must not appear in a result.
void tst_LocalizeManager::message_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");

    QTest::newRow("%1 and %2") << "Checking folder '%1' on FTP server '%2'" << "incoming"
                               << "Checking folder 'incoming' on FTP server 'FOLDER'";
    QTest::newRow("all fields") << "%1 %2 %3 %4 %5" << "ARG" << "ARG FOLDER OUTFOLDER OUTFILE USER";
    QTest::newRow("repeated") << "%1-%1 %2/%2" << "a" << "a-a FOLDER/FOLDER";
    QTest::newRow("no placeholder") << "Server was started" << "ignored" << "Server was started";
    QTest::newRow("empty argument") << "Value: '%1'" << "" << "Value: ''";
    QTest::newRow("file is no placeholder") << "%6 %7 %0" << "a" << "%6 %7 %0";
    QTest::newRow("lone percent") << "100% done %" << "a" << "100% done %";
    // Doubling the percent sign is no escape: the first sign stays and the %1 after it is filled
    // in.
    QTest::newRow("double percent") << "%%1" << "x" << "%x";
    // Only %11 to %19 are list items; %10 is read as %1 followed by a zero.
    QTest::newRow("%10 is %1 and 0") << "%10" << "a" << "a0";

    // For list items the argument is split at its commas, and the second digit is the position:
    // with "a,b", %11 is "a" and %12 is "b".
    QTest::newRow("list two items") << "%11 and %12" << "a,b" << "a and b";
    // A position beyond the end of the list gives empty text and does not leave the placeholder
    // standing.
    QTest::newRow("list one item") << "%11 and %12" << "a" << "a and ";
    QTest::newRow("list third only") << "only %13" << "a,b,c" << "only c";
    QTest::newRow("list ninth") << "%19" << "1,2,3,4,5,6,7,8,9" << "9";
    // An empty item keeps its place, so the third item is still "z".
    QTest::newRow("list empty items kept") << "%11|%12|%13" << "x,,z" << "x||z";
    QTest::newRow("list more items") << "%12" << "a,b,c,d" << "b";
    // Next to a list item, %1 still stands for the whole argument with its commas.
    QTest::newRow("list then %1") << "%11 / %1" << "a,b" << "a / a,b";
    QTest::newRow("list and %10") << "%10 %11" << "a,b" << "a,b0 a";
    QTest::newRow("%1 without list") << "%1 items" << "a,b" << "a,b items";

    QTest::newRow("plural") << "%n files" << "3" << "3 files";
    // The argument is filled in as it was written, not as a number converted back, which would
    // lose the zeros.
    QTest::newRow("plural as written") << "%n files" << "007" << "007 files";
    // This count is above 2147483647, the largest 32-bit int, yet all its digits must reach the
    // text.
    QTest::newRow("plural beyond int") << "%n bytes transferred" << "3000000000"
                                       << "3000000000 bytes transferred";
    QTest::newRow("plural negative") << "%n left" << "-5" << "-5 left";
    // As -1 also stands for no count, the placeholder is left alone here, although -5 in the row
    // above is filled in.
    QTest::newRow("plural -1 keeps %n") << "%n left" << "-1" << "%n left";
    QTest::newRow("plural not a number") << "%n files" << "many" << "%n files";
    QTest::newRow("plural empty argument") << "%n files" << "" << "%n files";
    QTest::newRow("plural and %1") << "%n of %1" << "4" << "4 of 4";

    // The total belongs to a job and not to a single record, so getMessage leaves %m in place;
    // getStatus fills it.
    QTest::newRow("%m only in status") << "%1 of %m" << "3" << "3 of %m";

    // Filled-in values are not searched for placeholders again.
    QTest::newRow("argument holds %2") << "Arg %1 in %2" << "50%2" << "Arg 50%2 in FOLDER";
    // The first item is itself "%12". Replacing one placeholder after another over the whole text
    // would turn it into "b" and give "b-b"; a single pass keeps "%12-b".
    QTest::newRow("item holds %12") << "%11-%12" << "%12,b" << "%12-b";
    QTest::newRow("item holds %1") << "%11" << "x%1y" << "x%1y";
}

void tst_LocalizeManager::message()
{
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    LogRecord record = makeRecord(operation, argument);
    record.folder = "FOLDER";
    record.outfolder = "OUTFOLDER";
    record.outfile = "OUTFILE";
    record.user = "USER";
    record.file = "FILE";
    QCOMPARE(LocalizeManager::instance()->getMessage(record, "Logging"), expected);
}

// Which texts are translated: the template, the argument and each list
// item; never the folder, output folder, output file or user.
void tst_LocalizeManager::translatedParts()
{
    MarkingLocalizer localizer;

    LogRecord record = makeRecord("Checking folder '%1' on FTP server '%2'", "in");
    record.folder = "ftp.example.com";
    QCOMPARE(localizer.getMessage(record, "Logging"),
             QString("[Checking folder '[in]' on FTP server 'ftp.example.com']"));
    // The template is looked up with its placeholders still in it, since it is the key of the
    // translation. The value is translated in a call of its own, and the folder in none.
    QCOMPARE(localizer.calls, (QStringList{"Logging|-1|Checking folder '%1' on FTP server '%2'",
                                           "Logging|-1|in"}));

    localizer.calls.clear();
    record = makeRecord("%11 and %12 to %3", "a,b");
    record.outfolder = "OUT";
    QCOMPARE(localizer.getMessage(record, "Alert"), QString("[[a] and [b] to OUT]"));
    // Only the presence of the calls is checked, so the order in which the items are translated is
    // left open.
    QVERIFY(localizer.calls.contains("Alert|-1|a"));
    QVERIFY(localizer.calls.contains("Alert|-1|b"));

    localizer.calls.clear();
    record = makeRecord("%n files", "12");
    QCOMPARE(localizer.getMessage(record, "Logging"), QString("[12 files]"));
    // The argument serves as the plural count and is not translated itself, hence a single call.
    QCOMPARE(localizer.calls, QStringList{"Logging|12|%n files"});

    // An older record: its template is translated, not its key.
    localizer.calls.clear();
    record = makeRecord("Receive:Login", "denied");
    record.module = "FTP";
    record.type = "error";
    // The module, type and operation together lead to a full sentence. That sentence is
    // translated, with the translated argument inside it.
    QCOMPARE(localizer.getMessage(record, "Logging"), QString("[Downloading: can't log in: [denied]]"));

    // A known module name or type comes back without brackets, so it never reaches translate();
    // unknown ones do.
    QCOMPARE(localizer.getLocalizedModule("FTP", "Logging"), QString("FTP download/upload"));
    QCOMPARE(localizer.getLocalizedModule("Mail receive", "Logging"), QString("[Mail receive]"));
    QCOMPARE(localizer.getLocalizedType("warning", "Logging"), QString("Warning"));
    // The capital letter is applied to the translated text, not to the source: the result begins
    // with a bracket, which has no upper case, so "custom" stays small.
    QCOMPARE(localizer.getLocalizedType("custom", "Logging"), QString("[custom]"));
    QCOMPARE(localizer.getLocalizedArgument("x", "Logging"), QString("[x]"));
    QCOMPARE(localizer.getLocalizedAdminAlert("x", "Alert"), QString("[x]"));
    QCOMPARE(localizer.getLocalizedMailMessage("x", "Alert"), QString("[x]"));
    QCOMPARE(localizer.getLocalizedConfigurator("x", "Configurator"), QString("[x]"));
    localizer.calls.clear();
    // The count is passed through unchanged, as the recorded call shows.
    QCOMPARE(localizer.getLocalizedOperation("x", 4, "Logging"), QString("[x]"));
    QCOMPARE(localizer.calls, QStringList{"Logging|4|x"});
}

// The result is a whole percentage as text, and "-1" means that there is none to show. It is
// rounded down, so 1 of 3 gives 33, and more than the total counts as 100. Start and end are fixed
// at 0 and 100 and need no usable numbers.
void tst_LocalizeManager::progress_data()
{
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start") << int(DVCore::SevStart) << "10" << "" << "0";
    QTest::newRow("end") << int(DVCore::SevEnd) << "10" << "" << "100";
    QTest::newRow("end without total") << int(DVCore::SevEnd) << "" << "" << "100";
    QTest::newRow("3 of 4") << int(DVCore::SevProgress) << "4" << "3" << "75";
    QTest::newRow("1 of 3") << int(DVCore::SevProgress) << "3" << "1" << "33";
    // A trap for floating point: 0.57 * 100 comes out slightly below 57 and would be cut to 56.
    QTest::newRow("57 of 100") << int(DVCore::SevProgress) << "100" << "57" << "57";
    QTest::newRow("none yet") << int(DVCore::SevProgress) << "4" << "0" << "0";
    QTest::newRow("all") << int(DVCore::SevProgress) << "4" << "4" << "100";
    QTest::newRow("beyond total") << int(DVCore::SevProgress) << "4" << "9" << "100";
    // Both numbers exceed a 32-bit int, so they have to be read and multiplied in a wider type.
    QTest::newRow("large byte counts") << int(DVCore::SevProgress) << "6000000000" << "3000000000" << "50";
    // A total of zero must be caught before the division; negative, empty and unreadable totals
    // give the same answer.
    QTest::newRow("total 0") << int(DVCore::SevProgress) << "0" << "0" << "-1";
    QTest::newRow("total negative") << int(DVCore::SevProgress) << "-4" << "1" << "-1";
    QTest::newRow("total not a number") << int(DVCore::SevProgress) << "many" << "1" << "-1";
    QTest::newRow("total empty") << int(DVCore::SevProgress) << "" << "1" << "-1";
    QTest::newRow("reached negative") << int(DVCore::SevProgress) << "4" << "-1" << "-1";
    QTest::newRow("reached not a number") << int(DVCore::SevProgress) << "4" << "3 pages" << "-1";
    // The severity decides first: 3 of 4 is 75 for a progress record, but these other severities
    // give no percentage.
    QTest::newRow("info") << int(DVCore::SevInfo) << "4" << "3" << "-1";
    QTest::newRow("error") << int(DVCore::SevError) << "4" << "3" << "-1";
    QTest::newRow("debug") << int(DVCore::SevDebug) << "4" << "3" << "-1";
    QTest::newRow("none") << int(DVCore::SevNone) << "4" << "3" << "-1";
}

void tst_LocalizeManager::progress()
{
    QFETCH(int, severity);
    QFETCH(QString, total);
    QFETCH(QString, reached);
    QFETCH(QString, expected);
    JobProgress entry;
    entry.startArgument = total;
    // The column is a plain int, so the enum need not be registered as a meta type for the table.
    entry.lastMessage.severity = static_cast<DVCore::Severity>(severity);
    entry.lastMessage.argument = reached;
    QCOMPARE(LocalizeManager::instance()->getProgress(entry, "Logging"), expected);
}

// The total comes from the job's start argument and replaces %m; the other placeholders are filled
// from the last message. In the first row "3" and "10" turn "%1 of %m" into "3 of 10".
void tst_LocalizeManager::status_data()
{
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("expected");

    QTest::newRow("reached and total") << int(DVCore::SevProgress) << "Mover" << "%1 of %m pages processed"
                                       << "3" << "10" << "3 of 10 pages processed";
    QTest::newRow("plural and total") << int(DVCore::SevProgress) << "FTP" << "%n of %m bytes transferred"
                                      << "512" << "2048" << "512 of 2048 bytes transferred";
    QTest::newRow("no placeholder") << int(DVCore::SevStart) << "Mover" << "Starting" << "10" << "10"
                                    << "Starting";
    // The record is a progress record whatever the last message was.
    QTest::newRow("older progress template") << int(DVCore::SevStart) << "Distiller" << "Distill"
                                             << "Page 2" << "8" << "Page 2";
    // The %m inside the argument has to survive; only the one in the template becomes 7.
    QTest::newRow("%m in a value") << int(DVCore::SevProgress) << "Mover" << "%1 of %m"
                                   << "a%mb" << "7" << "a%mb of 7";
}

void tst_LocalizeManager::status()
{
    QFETCH(int, severity);
    QFETCH(QString, module);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(QString, total);
    QFETCH(QString, expected);
    JobProgress entry;
    entry.startArgument = total;
    entry.lastMessage.severity = static_cast<DVCore::Severity>(severity);
    entry.lastMessage.module = module;
    entry.lastMessage.operation = operation;
    entry.lastMessage.argument = argument;
    QCOMPARE(LocalizeManager::instance()->getStatus(entry, "Logging"), expected);
}

// Just one form is accepted: date, T, time with milliseconds, and Z. The expected value is built
// from the same digits as a local time, so the clock time is shown unshifted: 14:07 stays 14:07 in
// whatever zone the test runs.
void tst_LocalizeManager::localizedTime_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QDateTime>("expected"); // invalid: empty result

    QTest::newRow("database form") << "2024-03-05T14:07:09.123Z"
                                   << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
    QTest::newRow("midnight") << "2023-12-31T00:00:00.000Z"
                              << QDateTime(QDate(2023, 12, 31), QTime(0, 0));
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("blank instead of T") << "2024-03-05 14:07:09.123Z" << QDateTime();
    QTest::newRow("without Z") << "2024-03-05T14:07:09.123" << QDateTime();
    QTest::newRow("without milliseconds") << "2024-03-05T14:07:09Z" << QDateTime();
    // The form is right but the date does not exist, so matching the pattern alone is not enough.
    QTest::newRow("month 13") << "2024-13-05T14:07:09.123Z" << QDateTime();
    QTest::newRow("text form") << "05.03.2024 14:07:09.123" << QDateTime();
    QTest::newRow("garbage") << "yesterday" << QDateTime();
}

void tst_LocalizeManager::localizedTime()
{
    QFETCH(QString, time);
    QFETCH(QDateTime, expected);
    const QString result = LocalizeManager::instance()->getLocalizedTime(time);
    if (!expected.isValid()) {
        QVERIFY2(result.isEmpty(), qPrintable(result));
        return;
    }
    // The expected text is made at run time, because the short format depends on the system's
    // locale. The check after it rules out that both sides are merely empty.
    QCOMPARE(result, QLocale::system().toString(expected, QLocale::ShortFormat));
    QVERIFY(!result.isEmpty());
}

void tst_LocalizeManager::translated_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");

    QTest::newRow("sentence, argument and folder")
        << "Logging" << "FTP receive" << "info" << "Checking folder '%1' on FTP server '%2'" << "incoming"
        << "Vérification du dossier « entrant » sur le serveur FTP « ftp.example.com »";
    // The same record as above, but under a context with no entry for it: neither the sentence nor
    // the argument "incoming" is translated.
    QTest::newRow("other context") << "Alert" << "FTP receive" << "info"
                                   << "Checking folder '%1' on FTP server '%2'" << "incoming"
                                   << "Checking folder 'incoming' on FTP server 'ftp.example.com'";
    // French uses the singular for 0 as well as for 1. The count chooses the form, and %n is then
    // replaced by the argument.
    QTest::newRow("plural 0") << "Logging" << "Mover" << "info" << "%n file(s) copied" << "0"
                              << "0 fichier copié";
    QTest::newRow("plural 1") << "Logging" << "Mover" << "info" << "%n file(s) copied" << "1"
                              << "1 fichier copié";
    QTest::newRow("plural 5") << "Logging" << "Mover" << "info" << "%n file(s) copied" << "5"
                              << "5 fichiers copiés";
    // A count too large for an int must still choose the plural and keep its digits.
    QTest::newRow("plural beyond int") << "Logging" << "Mover" << "info" << "%n file(s) copied"
                                       << "3000000000" << "3000000000 fichiers copiés";
    // Without a readable number there is no count, so the singular form is used and %n stays.
    QTest::newRow("plural not a number") << "Logging" << "Mover" << "info" << "%n file(s) copied"
                                         << "some" << "%n fichier copié";
    // The French sentence names the second item first, so the values have to be filled in by their
    // number after the template is translated. Each item is translated by itself: "alpha" becomes
    // "alpha (fr)" and "beta" becomes "bêta".
    QTest::newRow("list, reordered") << "Logging" << "Mover" << "info" << "Items %11 and %12"
                                     << "alpha,beta" << "Éléments bêta et alpha (fr)";
    // The short operation is first turned into a full sentence, and that sentence is what the pack
    // translates.
    QTest::newRow("older record") << "Logging" << "Control" << "info" << "Copy" << ""
                                  << "Le fichier ou dossier a été copié dans le dossier de destination";
    QTest::newRow("older record with argument")
        << "Logging" << "FTP" << "error" << "Receive:Login" << "timeout"
        << "Téléchargement : connexion impossible : délai dépassé";
    // A template without an entry stays in English, while its argument is still translated on its
    // own.
    QTest::newRow("untranslated") << "Logging" << "Mover" << "info" << "Nothing known '%1'" << "incoming"
                                  << "Nothing known 'entrant'";
}

void tst_LocalizeManager::translated()
{
    QFETCH(QString, context);
    QFETCH(QString, module);
    QFETCH(QString, type);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(QString, expected);

    // Has to live to the end of the test, since its destructor removes the translations that
    // getMessage uses.
    FrenchPack pack;
    QVERIFY(pack.isReady());
    LogRecord record = makeRecord(operation, argument);
    record.module = module;
    record.type = type;
    record.folder = "ftp.example.com";
    QCOMPARE(LocalizeManager::instance()->getMessage(record, context), expected);
}

void tst_LocalizeManager::translatedNames()
{
    FrenchPack pack;
    QVERIFY(pack.isReady());
    LocalizeManager *localizer = LocalizeManager::instance();

    QCOMPARE(localizer->getLocalizedType("custom", "Logging"), QString("Personnalisé"));
    // A known type or module keeps its English name even with French installed, because it is not
    // looked up.
    QCOMPARE(localizer->getLocalizedType("warning", "Logging"), QString("Warning"));
    QCOMPARE(localizer->getLocalizedModule("FTP", "Logging"), QString("FTP download/upload"));
    QCOMPARE(localizer->getLocalizedModule("Mail receive", "Logging"), QString("Réception du courrier"));
    QCOMPARE(localizer->getLocalizedAdminAlert("Job failed", "Alert"), QString("Échec du travail"));
    // The caller's context decides: the same text has a translation under "Alert" and none under
    // "Logging".
    QCOMPARE(localizer->getLocalizedAdminAlert("Job failed", "Logging"), QString("Job failed"));
    QCOMPARE(localizer->getLocalizedMailMessage("Job failed", "Alert"), QString("Échec du travail"));
    QCOMPARE(localizer->getLocalizedConfigurator("Archive", "Configurator"), QString("Archivage"));
    // The count only chooses the plural form here; unlike getMessage, this call fills in nothing
    // and leaves %n to the caller.
    QCOMPARE(localizer->getLocalizedString("%n file(s) copied", 2, "Logging"),
             QString("%n fichiers copiés"));

    JobProgress entry;
    entry.startArgument = "10";
    entry.lastMessage.severity = DVCore::SevProgress;
    entry.lastMessage.operation = "%1 of %m pages processed";
    entry.lastMessage.argument = "3";
    // The French text puts the number reached before the noun and the total at the end, and both
    // still land in the right place. 3 of 10 also gives the 30 percent checked next.
    QCOMPARE(localizer->getStatus(entry, "Logging"), QString("3 pages traitées sur 10"));
    QCOMPARE(localizer->getProgress(entry, "Logging"), QString("30"));
}

// Readers on several threads share the installed translators.
void tst_LocalizeManager::concurrentReaders()
{
    FrenchPack pack;
    QVERIFY(pack.isReady());
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&wrong, t] {
            LocalizeManager *localizer = LocalizeManager::instance();
            for (int i = 0; i < 300; ++i) {
                // The threads ask for different forms at the same moment: in the first round
                // threads 0 and 3 use the count 1, threads 1 and 2 the count 7. A count or text
                // mixed up between threads would then show as a wrong sentence.
                const int count = (i + t) % 3 == 0 ? 1 : 7;
                const LogRecord record = makeRecord("%n file(s) copied", QString::number(count));
                const QString expected = count == 1 ? QStringLiteral("1 fichier copié")
                                                    : QStringLiteral("7 fichiers copiés");
                if (localizer->getMessage(record, "Logging") != expected)
                    ++wrong;
                if (localizer->getLocalizedModule("Mail receive", "Logging")
                    != QStringLiteral("Réception du courrier"))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    // All readers must have ended before the pack goes out of scope and takes the translators
    // away.
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(wrong.load(), 0);
}

void tst_LocalizeManager::singleton()
{
    LocalizeManager *first = LocalizeManager::instance();
    // exists() only reports and must not create an instance, or the check after finalize() could
    // not hold.
    QVERIFY(LocalizeManager::exists());
    QCOMPARE(LocalizeManager::instance(), first);
    LocalizeManager::finalize();
    QVERIFY(!LocalizeManager::exists());
    LocalizeManager::finalize(); // a second call is harmless
    LocalizeManager *second = LocalizeManager::instance();
    // The new pointer is not compared with the first one, as the new object may be placed at the
    // same address.
    QVERIFY(second);
    QVERIFY(LocalizeManager::exists());
    QCOMPARE(second->getLocalizedType("error", "Logging"), QString("Error"));
    LocalizeManager::finalize();
}

void tst_LocalizeManager::staleInstanceTranslatesNothing()
{
    // Kept beyond finalize() to check what callers get who still hold an older pointer.
    LocalizeManager *stale = LocalizeManager::instance();
    QCOMPARE(stale->getLocalizedType("error", "Logging"), QString("Error"));
    LocalizeManager::finalize();
    // Its memory is gone: texts come back as they are, nothing of it is read.
    QCOMPARE(stale->getLocalizedString("Flow '%1' was started", -1, "Logging"),
             QString("Flow '%1' was started"));
    // Type names and placeholders give the same results as before, since neither needs a
    // translation.
    QCOMPARE(stale->getLocalizedType("error", "Logging"), QString("Error"));
    QCOMPARE(stale->getMessage(makeRecord("Copied %1", "a.pdf"), "Logging"), QString("Copied a.pdf"));
    // A translator of its own still translates meanwhile.
    MarkingLocalizer own;
    // This object was not made by instance(), so finalize() does not concern it, and using it does
    // not bring the shared one back.
    QCOMPARE(own.getLocalizedString("text", -1, "Logging"), QString("[text]"));
    QVERIFY(!LocalizeManager::exists());
}

void tst_LocalizeManager::finalizeWhileAnotherThreadTranslates()
{
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    const LogRecord record = makeRecord("Copied %1", "a.pdf");
    std::thread reader([&] {
        while (!stop.load()) {
            // The pointer is fetched anew in each turn, but finalize() may run between this line
            // and either call below. The texts must be the same whether the instance is still
            // there or not.
            const LocalizeManager *localizer = LocalizeManager::instance();
            if (localizer->getLocalizedType("warning", "Logging") != QLatin1String("Warning")
                || localizer->getMessage(record, "Logging") != QLatin1String("Copied a.pdf"))
                ++wrong;
            ++calls;
        }
    });
    // Until the other thread has called often, finalizes in between.
    for (int round = 0; round < 1000000 && (round < 200 || calls.load() < 200); ++round) {
        // At least 200 rounds are made, and more until the reader has finished 200 turns, so a
        // thread that starts slowly still meets the finalizing. The limit of 1000000 ends the loop
        // if the reader gets nowhere.
        LocalizeManager::finalize();
        LocalizeManager::instance();
    }
    stop.store(true);
    // No check may stand before this line: a failing one returns early, and destroying a
    // std::thread that was not joined terminates the program.
    reader.join();
    LocalizeManager::finalize();
    // Without a single call from the reader, a count of 0 mismatches would prove nothing.
    QVERIFY(calls.load() > 0);
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(tst_LocalizeManager)
#include "tst_localizemanager.moc"
