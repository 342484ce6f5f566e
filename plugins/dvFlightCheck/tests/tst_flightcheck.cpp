#include "flightcheckplugin.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/flow/filefilter.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/plugin/systemprocess.h"
#include "core/plugin/tests/fakeapplications.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <thread>

using namespace DVCore;
using PluginTest::Connection;
using TestSupport::readFile;
using TestSupport::writeFileOrFail;

namespace {

// Kept with its %1 unfilled, because the log capture is asked for the message template and the
// values separately.
const QString kLineBreak = QStringLiteral("FlightCheck can't take a value with a line break: '%1'");

// Builds the property XML of one FlightCheck element. The file and set names are escaped, so they
// may hold markup characters, but reportType goes in as it stands and must be plain text. Escaping
// leaves a line break alone, which lineBreakFailsBeforeStart relies on. The three-argument arg()
// fills all places in one pass, so a "%2" inside a file name isn't taken for a place marker.
QString elementFields(const QString &set, const QString &reportType,
                      const QString &groundControlsFile = QStringLiteral("Default"))
{
    return QStringLiteral("<MainFileLevels>2</MainFileLevels>"
                          "<MainFileFilter Subtype=\"automatic\">Automatic</MainFileFilter>"
                          "<GroundControlsFile Subtype=\"default\">%1</GroundControlsFile>"
                          "<GroundControlsSet Subtype=\"inline\">%2</GroundControlsSet>"
                          "<ReportType Subtype=\"inline\">%3</ReportType>")
        .arg(groundControlsFile.toHtmlEscaped(), set.toHtmlEscaped(), reportType);
}

// Ends every fake FlightCheck a test left running (bounded).
void killFakes()
{
    // Gives up after 20 rounds of 20 ms, so about 0.4 s of pauses at the longest. A process needs
    // a moment to disappear after it is killed, hence the repeated look instead of a single kill.
    for (int i = 0; i < 20 && FlightCheckPlugin::isFlightCheckRunning(); ++i) {
        FlightCheckPlugin::killFlightCheckProcess();
        QThread::msleep(20);
    }
}

// Flattens the direct children into "tag=text" strings in document order, so one list comparison
// checks names, texts and order together. text() joins the text of all descendants: a Fonts
// element holding w2, w1 and e1 comes out as "Fonts=w2w1e1".
QStringList childNames(const QDomElement &element)
{
    QStringList names;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        names << child.tagName() + QLatin1Char('=') + child.text();
    return names;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// fills the table for the slot of the same name, which then runs once for each row.
class tst_FlightCheck : public QObject
{
    Q_OBJECT
private slots:
    // initTestCase and cleanupTestCase run once around the whole class. init and cleanup run
    // around each test, and again for each data row, so rows don't share folders or jobs.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void configString_data();
    void configString();
    void parseResult_data();
    void parseResult();
    void unreadableResultFails();
    void xmlSummary();
    void acceptName_data();
    void acceptName();
    void shortenedName_data();
    void shortenedName();
    void groundControlFile_data();
    void groundControlFile();
    void groundControlFileErrors_data();
    void groundControlFileErrors();
    void getData_data();
    void getData();
    void installedSetsFollowVersion();
    void mainFileSearch_data();
    void mainFileSearch();
    void discoveryAndHelperCopy();
    void helperShellTextQuotes();
    void processNames_data();
    void processNames();

    void jobRoutedByVerdict_data();
    void jobRoutedByVerdict();
    void reportTypes_data();
    void reportTypes();
    void jobFolderPicksMainFile();
    void lineBreakFailsBeforeStart();
    void linkedJobFolderIsRefused();
    void quitWithoutFinishedFileStillReadsResult();
    void finishedBeforeFirstLook();
    void abortFromAnotherThread_data();
    void abortFromAnotherThread();
    void moduleLoadsWithOwnResources();

private:
    // Makes a flow whose FlightCheck element has the given fields and three outgoing connections,
    // to m_data, m_log and m_noError. init must have created those folders first.
    std::unique_ptr<Flow> flow(const QString &fields);
    // Runs one job from start to end and returns the step's result. The flow and the job come back
    // through f and job, because the caller still needs the job's id and path for its checks after
    // the step has ended.
    JobResult run(FlightCheckPlugin &plugin, const QString &fields, const QString &name,
                  std::unique_ptr<Flow> &f, PluginTest::Job &job);

    // Holds the fake application, the mount table and the helper source for the whole run. The
    // PATH and the plugin's static settings point into it, so it has to last until
    // cleanupTestCase.
    QTemporaryDir m_tools;
    QByteArray m_oldPath;
    // Replaced for each test and data row; the three folder paths below belong to the current one
    // and are stale after cleanup.
    std::unique_ptr<PluginTest::Environment> m_env;
    QString m_data, m_log, m_noError;
};

void tst_FlightCheck::initTestCase()
{
    QVERIFY(m_tools.isValid());
    // FlightCheck 6 "installed" on the PATH, the fake applet as "osascript".
    const QString app = m_tools.filePath("bin/FlightCheck Professional 6.app");
    QDir().mkpath(m_tools.filePath("bin"));
    // The content hardly matters, but the file must exist and be executable to be found as an
    // installed application. The 6 in its name is what the tests expect back from version().
    writeFileOrFail(app, "#!/bin/sh\n");
    QFile::setPermissions(app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldPath = qgetenv("PATH");
    // The order counts: the two folders with fakes come before the old PATH, so a fake wins over a
    // real program of the same name, while the shell and its tools are still found in the old
    // part.
    qputenv("PATH", QFile::encodeName(m_tools.filePath("bin")) + ':'
                        + QFile::encodeName(QStringLiteral(TEST_DATA_DIR "/bin")) + ':' + m_oldPath);
    // One root volume: HFS paths are "Macintosh HD:..." everywhere.
    writeFileOrFail(m_tools.filePath("mountinfo"), "22 1 254:0 / / rw - ext4 /dev/root rw\n");
    AppleFiles::setMountTable(m_tools.filePath("mountinfo"));
    // A minimal helper bundle with one file. discoveryAndHelperCopy recognises the plugin's copy
    // by the content "applet".
    QDir().mkpath(m_tools.filePath("server/FlightCheckHelper.app/Contents"));
    writeFileOrFail(m_tools.filePath("server/FlightCheckHelper.app/Contents/applet"), "applet");
    FlightCheckPlugin::setHelperSourceFolder(m_tools.filePath("server"));
    // A short pause between looks keeps the job tests quick. abortFromAnotherThread raises it for
    // its own purpose and returns it to this same 20.
    FlightCheckPlugin::setPollInterval(20);
}

void tst_FlightCheck::cleanupTestCase()
{
    // The environment and the plugin's static settings outlive this object, so each value set in
    // initTestCase is taken back here.
    qputenv("PATH", m_oldPath);
    AppleFiles::setMountTable(QString());
    FlightCheckPlugin::setHelperSourceFolder(QString());
    FlightCheckPlugin::setPollInterval(0);
}

void tst_FlightCheck::init()
{
    // The new environment has to exist before its folders can be asked for. Each test starts with
    // empty ones, which is why later checks can count the entries exactly.
    m_env = std::make_unique<PluginTest::Environment>();
    m_data = m_env->folder("data");
    m_log = m_env->folder("log");
    m_noError = m_env->folder("noerror");
    // Without this a scenario or dump path set by one test would steer the fake in the next. Tests
    // that leave the scenario unset get the fake's default run, which reports an error under
    // Fonts.
    qunsetenv("FAKE_FLIGHTCHECK_SCENARIO");
    qunsetenv("FAKE_FLIGHTCHECK_DUMP");
    qunsetenv("FAKE_FLIGHTCHECK_APPLET_LOG");
}

void tst_FlightCheck::cleanup()
{
    // The fakes end first, so that none is still at work in the environment when it is torn down.
    killFakes();
    m_env.reset();
}

std::unique_ptr<Flow> tst_FlightCheck::flow(const QString &fields)
{
    // The second value of each connection is the id of its target folder in the list passed to
    // makeFlow: "10" is m_data, "11" is m_log, "12" is m_noError.
    Connection data{"20", "10"};
    // The data connection takes jobs with a warning or an error as well as clean ones, so a job
    // that finishes arrives in m_data whatever the verdict.
    data.warning = data.error = "Yes";
    Connection log{"21", "11"};
    log.trafficType = "Log";
    log.warning = log.error = "Yes";
    Connection noError{"22", "12"};
    // Only warning is switched on here, not error. This difference from the data connection makes
    // m_noError show the verdict: clean and warning jobs arrive in it, jobs with an error don't.
    noError.warning = "Yes";
    return PluginTest::makeFlow("FlightCheck", fields,
                                {{"10", m_data}, {"11", m_log}, {"12", m_noError}},
                                {data, log, noError});
}

JobResult tst_FlightCheck::run(FlightCheckPlugin &plugin, const QString &fields,
                               const QString &name, std::unique_ptr<Flow> &f, PluginTest::Job &job)
{
    // The flow is stored first because makeJob and executeJob both work with its pointer. A second
    // call with the same f and job replaces both, so anything needed from the first run must be
    // read before.
    f = flow(fields);
    job = PluginTest::makeJob(m_env->input, name, m_env->temp, f.get(), "FlightCheck", "%PDF-1.4");
    return plugin.executeJob(f.get(), job.ticket.get(), job.log.get());
}

void tst_FlightCheck::configString_data()
{
    QTest::addColumn<QString>("groundControlsFile");
    QTest::addColumn<QString>("reportType");
    QTest::addColumn<QString>("expected");
    // All rows share this start and end: the command file lists the file count, the file as an HFS
    // path, then the set, the save options and the path of the finished file. "/jobs/a.pdf" on the
    // root volume becomes "Macintosh HD:jobs:a.pdf". SaveResults=1 stands in each row, since the
    // verdict is read from the result file whatever the user wants to receive; SaveReport=1
    // depends on the report type.
    const QString head = "[markzware.com TrueFile-FC Commands]\nFileCount=1\n"
                         "File-1=Macintosh HD:jobs:a.pdf\n";
    const QString tail = "SaveResults=1\nAutoClose=1\nFinished=Macintosh HD:jobs:a.fns\n";
    QTest::newRow("default set, report and result")
        << "Default" << "Report and result"
        << head + "GroundControlsSet=Coated\nSaveReport=1\n" + tail;
    QTest::newRow("report") << "Default" << "Report"
                            << head + "GroundControlsSet=Coated\nSaveReport=1\n" + tail;
    QTest::newRow("result") << "Default" << "Result" << head + "GroundControlsSet=Coated\n" + tail;
    QTest::newRow("xml summary") << "Default" << "XML summary"
                                 << head + "GroundControlsSet=Coated\n" + tail;
    // A colon separates folders in an HFS path and a slash may be part of a name, so the two
    // change places: "my:sets.tfs" is written "my/sets.tfs".
    QTest::newRow("exported file")
        << "/sets/my:sets.tfs" << "Result"
        << head + "GroundControlsFile=Macintosh HD:sets:my/sets.tfs\nGroundControlsSet=Coated\n" + tail;
    // Only the exact word "Default" leaves out the GroundControlsFile line. "default" is taken for
    // a path, and as it isn't a usable absolute path its HFS form is empty, which leaves the key
    // with no value.
    QTest::newRow("default is exact") << "default" << "Result"
                                      << head + "GroundControlsFile=\nGroundControlsSet=Coated\n" + tail;
}

void tst_FlightCheck::configString()
{
    QFETCH(QString, groundControlsFile);
    QFETCH(QString, reportType);
    QFETCH(QString, expected);
    // The whole text is compared, so the order of the lines and the LF at the end of each are part
    // of the check.
    QCOMPARE(FlightCheckPlugin::getConfigString("/jobs/a.pdf", groundControlsFile, "Coated",
                                                reportType, "/jobs/a.fns"),
             expected);
}

void tst_FlightCheck::parseResult_data()
{
    // The status is 0 for no finding, 1 for a warning and 2 for an error, and the worst line
    // decides: a warning followed by an error gives 2. A finding starts with "!" or "X", then come
    // its text, two spaces and the severity word. Lines end with a carriage return, though the
    // last may lack it, as in the Dutch and German rows.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("clean") << QByteArray("File\rFonts\r") << 0;
    QTest::newRow("warning") << QByteArray("Fonts\r! Font missing  Warning\r") << 1;
    QTest::newRow("error") << QByteArray("Fonts\r! a  Warning\rX b  Error\r") << 2;
    QTest::newRow("french") << QByteArray("Polices\rX police absente  Erreur\r") << 2;
    QTest::newRow("dutch") << QByteArray("X lettertype  Fout") << 2;
    QTest::newRow("german") << QByteArray("X Schrift  Fehler") << 2;
    // The error word is known in French, Dutch and German, but a "!" line ending in this French
    // word is expected to leave the status at 0.
    QTest::newRow("french warning word") << QByteArray("! manque  Avertissement\r") << 0;
    // The status counts a finding even with no section heading above it. The XML summary differs:
    // it drops such a line, as xmlSummary shows.
    QTest::newRow("error under no heading") << QByteArray("X lost  Error\rFonts\r") << 2;
    // Splitting at the carriage return leaves the LF at the front of the next line. "\n! a
    // Warning" then starts with LF instead of "!", so it isn't seen as a finding, and neither is
    // the error after it.
    QTest::newRow("crlf: only the first line counts")
        << QByteArray("Fonts\r\n! a  Warning\r\nX b  Error\r\n") << 0;
    // The first line has no LF in front, so its warning counts, while the error on the second line
    // is passed over: 1, not 2.
    QTest::newRow("crlf first line") << QByteArray("! a  Warning\r\nX b  Error\r\n") << 1;
    // LF doesn't end a line, so this is a single line that starts with "!" but ends in "Error",
    // and the row expects no finding.
    QTest::newRow("lf only is one line") << QByteArray("! a  Warning\nX b  Error") << 0;
    QTest::newRow("lowercase x") << QByteArray("x b  Error") << 0;
    QTest::newRow("utf-16") << Tamsel::Encode::toUtf16("Fonts\rX b  Error\r") << 2;
}

void tst_FlightCheck::parseResult()
{
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QTemporaryDir dir;
    writeFileOrFail(dir.filePath("a.res"), content);
    // Starts at a value outside 0 to 2, so a parse that returns true without setting the status
    // fails the comparison.
    int found = -1;
    QVERIFY(FlightCheckPlugin::parseResFile(dir.filePath("a.res"), found, nullptr));
    QCOMPARE(found, status);
}

void tst_FlightCheck::unreadableResultFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.res");
    writeFileOrFail(path, "X b  Error");
    QFile::setPermissions(path, QFileDevice::Permissions());
    // A process with root rights can read the file in spite of its empty permissions. The failure
    // can't be produced then, so the test is skipped.
    if (QFile(path).open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file");
    // The flow and the job are here only to supply a job log to write the error to.
    auto f = flow(QString());
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestSupport::LogCapture capture;
    int status = -1;
    QVERIFY(!FlightCheckPlugin::parseResFile(path, status, job.log.get()));
    // The status is set to 0 on failure too, which is also the value for a clean result. Callers
    // therefore have to look at the return value before they trust the status.
    QCOMPARE(status, 0);
    QVERIFY(capture.contains(SevError, "Can't open result file '%1'", path));
    QVERIFY(!FlightCheckPlugin::generateXmlFromResFile(path, "m", "Default", "s",
                                                       dir.filePath("a.xml"), job.log.get()));
}

void tst_FlightCheck::xmlSummary()
{
    QTemporaryDir dir;
    // Each line tests one rule. The finding before any heading is dropped. A warning goes to the
    // front of its section and an error to the end, so w1, e1, w2 become w2, w1, e1. Spaces and
    // apostrophes are taken out of headings to make tag names: "Page Setup" gives PageSetup and
    // "Pagina's" gives Paginas. A repeated heading opens a second element. In "X  Error" the text
    // starts at the third character, after which no double space follows, so it is " Error".
    const QByteArray result = "X before any heading  Error\r"
                              "Fonts\r! w1  Warning\rX e1  Error\r! w2  Warning\r"
                              "Page Setup\rX e2  Fehler\r"
                              "Pagina's\r! p  Warning\r"
                              "Fonts\rX  Error\r";
    writeFileOrFail(dir.filePath("a.res"), result);
    QVERIFY(FlightCheckPlugin::generateXmlFromResFile(dir.filePath("a.res"), "/jobs/a.pdf",
                                                      "Default", "Coated", dir.filePath("a.xml"),
                                                      nullptr));
    const QByteArray bytes = readFile(dir.filePath("a.xml"));
    // Checked on the raw bytes because a parsed document no longer shows what the file began with.
    // The declaration must come first, with nothing before it.
    QVERIFY2(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), bytes.constData());
    QDomDocument document;
    QVERIFY(document.setContent(bytes));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QString("FlightCheckResults"));
    QCOMPARE(childNames(root),
             QStringList({"JobName=/jobs/a.pdf", "GroundControlFile=Default",
                          "GroundControlSet=Coated", "Fonts=w2w1e1", "PageSetup=e2",
                          "Paginas=p", "Fonts= Error"}));
    QDomElement fonts = root.firstChildElement("Fonts");
    QCOMPARE(childNames(fonts), QStringList({"Warning=w2", "Warning=w1", "Error=e1"}));
    // A line too short for its separator keeps the text to its end.
    QCOMPARE(childNames(fonts.nextSiblingElement("Fonts")), QStringList("Error= Error"));
    // An exact count: a change to the list of headings has to be matched here.
    QCOMPARE(FlightCheckPlugin::sectionHeadings().size(), 41);
}

// The names have to be expressible in Mac Roman, and the folders in the path count as much as the
// file name: the Greek row has a plain file name and is still refused.
void tst_FlightCheck::acceptName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "jobs" << "a.pdf" << true;
    QTest::newRow("mac roman accents") << "Résumé" << "café.pdf" << true;
    QTest::newRow("greek folder") << "Ψυχή" << "a.pdf" << false;
    QTest::newRow("cjk name") << "jobs" << "日本.pdf" << false;
}

void tst_FlightCheck::acceptName()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(folder));
    const QString path = dir.filePath(folder + '/' + name);
    writeFileOrFail(path, "x");
    QCOMPARE(FlightCheckPlugin::acceptName(path), accepted);
    // A plain ASCII name is refused as well when no such file exists, so the answer isn't about
    // the spelling alone.
    QVERIFY(!FlightCheckPlugin::acceptName(dir.filePath("missing.pdf")));
}

void tst_FlightCheck::shortenedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The limit is 24 characters with the extension, and only the part before the extension is
    // cut. For the long name, ".indd" takes 5, which leaves 19 for "_0A1B2_Annual repor". The job
    // id prefix is at the front and so survives the cut.
    QTest::newRow("short") << "_0A1B2_a.indd" << "_0A1B2_a.indd";
    QTest::newRow("24 characters") << "abcdefghijklmnopqrst.pdf" << "abcdefghijklmnopqrst.pdf";
    QTest::newRow("long") << "_0A1B2_Annual report for the board 2009.indd"
                          << "_0A1B2_Annual repor.indd";
    // The dot is added even when there is no extension: 23 letters and the dot make 24.
    QTest::newRow("no extension") << "abcdefghijklmnopqrstuvwxyz" << "abcdefghijklmnopqrstuvw.";
    // The dot and the extension alone fill all 24 places, leaving none for the base name, so the
    // name stays as it is at 25 characters.
    QTest::newRow("long extension") << "a.abcdefghijklmnopqrstuvw" << "a.abcdefghijklmnopqrstuvw";
}

void tst_FlightCheck::shortenedName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(FlightCheckPlugin::shortenedName(name), expected);
    // Guards the table itself: an expected name may pass 24 characters only if it is the unchanged
    // input.
    QVERIFY(expected.size() <= 24 || expected == name);
}

void tst_FlightCheck::groundControlFile_data()
{
    QTest::addColumn<QString>("sections");
    QTest::addColumn<QStringList>("names");
    // The three kinds of line end must give the same list in the same order, with the empty line
    // between the names dropped.
    const QStringList three{"Coated", "Uncoated", "Newspaper"};
    QTest::newRow("lf") << "<section><table>Coated\nUncoated\n\nNewspaper</table></section>" << three;
    QTest::newRow("cr") << "<section><table>Coated\rUncoated\r\rNewspaper</table></section>" << three;
    QTest::newRow("crlf") << "<section><table>Coated\r\nUncoated\r\n\r\nNewspaper</table></section>"
                          << three;
    // An entry that still holds a carriage return after the split at LF is split again, and its
    // parts go to the end of the list. "A\nB\rC\nD" gives A, "B\rC" and D, and then A, D, B, C.
    QTest::newRow("mixed") << "<section><table>A\nB\rC\nD</table></section>"
                           << QStringList({"A", "D", "B", "C"});
    QTest::newRow("trimmed") << "<section><table>  Coated \n\t\n Uncoated</table></section>"
                             << QStringList({"Coated", "Uncoated"});
    // Sections without a table are passed over, and only the first table of the section that has
    // one is read.
    QTest::newRow("second section") << "<section><x/></section><section><table>S2</table>"
                                       "<table>no</table></section>"
                                    << QStringList("S2");
}

// An XML parser turns a literal carriage return into LF, so without the replacement below the "cr"
// row would only repeat the "lf" row.
void tst_FlightCheck::groundControlFile()
{
    QFETCH(QString, sections);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    // Carriage returns reach the parser as character references, as an
    // exported file holds them.
    sections.replace("\r", "&#13;");
    writeFileOrFail(dir.filePath("sets.tfs"), ("<TFS>" + sections + "</TFS>").toUtf8());
    QCOMPARE(FlightCheckPlugin::parseGroundControlFile(dir.filePath("sets.tfs"), nullptr), names);
}

// Well-formed XML without a table, a foreign root element and plain text all end the same way: an
// empty list and one common error message.
void tst_FlightCheck::groundControlFileErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no table") << QByteArray("<TFS><section/></TFS>");
    QTest::newRow("other root") << QByteArray("<Sets><section><table>A</table></section></Sets>");
    QTest::newRow("not xml") << QByteArray("Coated\nUncoated");
}

void tst_FlightCheck::groundControlFileErrors()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    writeFileOrFail(dir.filePath("sets.tfs"), content);
    // Made only for its job log, where the parse error is written.
    auto f = flow(QString());
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestSupport::LogCapture capture;
    QCOMPARE(FlightCheckPlugin::parseGroundControlFile(dir.filePath("sets.tfs"), job.log.get()),
             QStringList());
    QVERIFY(capture.contains(SevError, "Error while parsing grounds controls file '%1'",
                             dir.filePath("sets.tfs")));
}

void tst_FlightCheck::getData_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");
    // The @ stands for the path of the exported file. That file lies in a temporary folder which
    // doesn't exist yet when the rows are built, so getData fills it in.
    const QString exported = "<GroundControlsFile Subtype=\"choosefile\">@</GroundControlsFile>";
    // Only GroundControlsSet has a list to offer. Another tag gets an empty list and no error.
    QTest::newRow("other tag") << "GroundControlsFile" << exported << QStringList() << QString();
    QTest::newRow("exported") << "GroundControlsSet" << exported << QStringList({"Coated", "Web"})
                              << QString();
    // The Subtype decides where the names come from: "default" reads the settings of the installed
    // FlightCheck, "choosefile" reads the file named in the field.
    QTest::newRow("installed") << "GroundControlsSet"
                               << "<GroundControlsFile Subtype=\"default\">Default</GroundControlsFile>"
                               << QStringList({"Installed A", "Installed B"}) << QString();
    QTest::newRow("empty") << "GroundControlsSet" << "<GroundControlsFile></GroundControlsFile>"
                           << QStringList()
                           << "FlightCheck ground controls file not specified in properties";
    // A script expression or a variable has its value only when there is a job, so no file can be
    // read while properties are being edited, and the message says which of the two it is.
    QTest::newRow("script expression")
        << "GroundControlsSet" << "<GroundControlsFile Subtype=\"scriptexp\">x</GroundControlsFile>"
        << QStringList()
        << "Can't get list of ground control sets because file is specified as a script expression";
    QTest::newRow("variable")
        << "GroundControlsSet" << "<GroundControlsFile Subtype=\"sltextwithvar\">x</GroundControlsFile>"
        << QStringList()
        << "Can't get list of ground control sets because file is specified as a variable";
    // The expected error keeps its %1, because capture.operations returns the message templates
    // rather than the filled texts.
    QTest::newRow("missing file")
        << "GroundControlsSet" << "<GroundControlsFile Subtype=\"choosefile\">/no/sets.tfs</GroundControlsFile>"
        << QStringList() << "Ground controls file '%1' does not exist";
}

void tst_FlightCheck::getData()
{
    QFETCH(QString, tag);
    QFETCH(QString, field);
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    QTemporaryDir dir;
    writeFileOrFail(dir.filePath("sets.tfs"),
                    "<TFS><section><table>Coated\nWeb</table></section></TFS>");
    // The installed settings are laid out differently from an exported file: a set name is the
    // text of an entry named "SetEntry" in a record. The "Other" entry checks that the remaining
    // entries are left out.
    writeFileOrFail(dir.filePath("FC6.Settings"),
                    "<TFS><section><record><entry name=\"SetEntry\">Installed A</entry>"
                    "<entry name=\"Other\">no</entry></record><record><entry name=\"SetEntry\">"
                    "Installed B</entry></record></section></TFS>");
    // Process-wide, so it is set back to empty at the end of the test.
    FlightCheckPlugin::setInstalledSettingsFolder(dir.path());
    field.replace("@", dir.filePath("sets.tfs"));
    const QString xml = "<Object Id=\"1\" Class=\"object\"><Fields><Type>FlightCheck</Type>" + field
        + "</Fields></Object>";
    FlightCheckPlugin plugin;
    auto f = flow(QString());
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.getData(tag, job.log.get(), xml), names);
    // Compares the full list of errors, so a row without an expected message also fails if
    // anything is logged as an error.
    QCOMPARE(capture.operations(SevError), error.isEmpty() ? QStringList() : QStringList(error));
    FlightCheckPlugin::setInstalledSettingsFolder(QString());
}

void tst_FlightCheck::installedSetsFollowVersion()
{
    QTemporaryDir dir;
    // Only the version 5 file exists. A plugin that found version 6 looks for FC6.Settings,
    // returns an empty list and doesn't fall back to the older file.
    writeFileOrFail(dir.filePath("FC5.Settings"),
                    "<TFS><section><record><entry name=\"SetEntry\">Five</entry></record>"
                    "</section></TFS>");
    FlightCheckPlugin::setInstalledSettingsFolder(dir.path());
    {
        FlightCheckPlugin six;
        QCOMPARE(six.version(), 6);
        QCOMPARE(six.installedSettingsPath(), dir.filePath("FC6.Settings"));
        TestSupport::LogCapture capture;
        QCOMPARE(six.parseDefaultGroundControlFile(nullptr), QStringList());
    }
    // Only FlightCheck 5 on the PATH.
    QTemporaryDir bin;
    // Without a 6 in its name this application counts as version 5.
    writeFileOrFail(bin.filePath("FLIGHTCHECK Professional.app"), "#!/bin/sh\n");
    QFile::setPermissions(bin.filePath("FLIGHTCHECK Professional.app"),
                          QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The PATH is changed only while the plugin is constructed. The checks after it is restored
    // still see version 5, so the plugin keeps what it found at construction.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
    FlightCheckPlugin five;
    qputenv("PATH", path);
    QCOMPARE(five.version(), 5);
    QVERIFY(five.isReadyForUse());
    QCOMPARE(five.parseDefaultGroundControlFile(nullptr), QStringList("Five"));
    FlightCheckPlugin::setInstalledSettingsFolder(QString());
}

void tst_FlightCheck::mainFileSearch_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("expected");
    // The levels count from the folder itself: a file directly in it is at level 1 and
    // "a/b/deep.pdf" is at level 3. A match nearer the top wins over a deeper one, and with 0
    // levels not even the folder itself is searched.
    QTest::newRow("level one wins") << QStringList({"sub/deep.pdf", "top.indd", "notes.txt"}) << 3
                                    << "top.indd";
    QTest::newRow("nested within levels") << QStringList({"a/b/deep.pdf", "notes.txt"}) << 3
                                          << "a/b/deep.pdf";
    QTest::newRow("deeper than levels") << QStringList({"a/b/deep.pdf", "notes.txt"}) << 2
                                        << QString();
    QTest::newRow("levels below one") << QStringList({"top.pdf"}) << 0 << QString();
    // The automatic filter holds wildcard patterns in which "?" stands for one character;
    // "page.pm6" is matched that way, "x.txt" not at all.
    QTest::newRow("pattern with ?") << QStringList({"x.txt", "page.pm6"}) << 1 << "page.pm6";
    QTest::newRow("hidden skipped") << QStringList({".hidden.pdf"}) << 1 << QString();
}

void tst_FlightCheck::mainFileSearch()
{
    QFETCH(QStringList, files);
    QFETCH(int, levels);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString &file : files) {
        QDir().mkpath(QFileInfo(dir.filePath(file)).absolutePath());
        writeFileOrFail(dir.filePath(file), "x");
    }
    const QString fields = QStringLiteral("<MainFileLevels>%1</MainFileLevels>"
                                          "<MainFileFilter Subtype=\"automatic\">Automatic</MainFileFilter>")
                               .arg(levels);
    auto f = flow(fields);
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get());
    FlightCheckPlugin plugin;
    TestSupport::LogCapture capture;
    bool found = false;
    const QString path = plugin.findMainFileInFolder(dir.path(), f->getFlowObject("1"),
                                                     job.log.get(), found);
    // The flag, the path and the log must agree: a find gives true, the full path and no error, a
    // miss gives false, an empty path and the error.
    QCOMPARE(found, !expected.isEmpty());
    QCOMPARE(path, expected.isEmpty() ? QString() : dir.filePath(expected));
    QCOMPARE(capture.contains(SevError, "Can't find main file"), expected.isEmpty());
    // With no filter at all nothing matches, even where the folder holds a file that the automatic
    // filter would take.
    QCOMPARE(FlightCheckPlugin::findFileByFilter(dir.path(), 3, nullptr), QString());
}

void tst_FlightCheck::discoveryAndHelperCopy()
{
    FlightCheckPlugin plugin;
    QVERIFY(plugin.isReadyForUse());
    QCOMPARE(plugin.version(), 6);
    QCOMPARE(plugin.getName(), QString("FlightCheck"));
    QCOMPARE(plugin.getTaskCategory(), TaskCategoryExternalProcesses);
    QVERIFY(!plugin.moveProblemJobOnLogError());
    // The applet copy lies in the private temporary folder.
    const QString copy = AppPaths::tempFolder() + "/FlightCheckHelper.app/Contents/applet";
    QCOMPARE(readFile(copy), QByteArray("applet"));
    // What comes back is the HFS form of the path of the copy, which is how the applet is
    // addressed in the AppleScript text.
    QCOMPARE(plugin.checkHelperProcess(false),
             AppleFiles::posixPath2HFSPath(AppPaths::tempFolder() + "/FlightCheckHelper.app"));
    // A link planted in its place is replaced by a real copy.
    FileHandler::remove(AppPaths::tempFolder() + "/FlightCheckHelper.app", false);
    QTemporaryDir planted;
    // QFile::link doesn't overwrite, so this succeeds only because the real copy was removed just
    // before.
    QVERIFY(QFile::link(planted.path(), AppPaths::tempFolder() + "/FlightCheckHelper.app"));
    QVERIFY(!plugin.checkHelperProcess(false).isEmpty());
    QVERIFY(!QFileInfo(AppPaths::tempFolder() + "/FlightCheckHelper.app").isSymLink());
    QCOMPARE(readFile(copy), QByteArray("applet"));

    const QByteArray path = qgetenv("PATH");
    // None of these folders holds the fake application, so a plugin constructed now finds no
    // FlightCheck and reports that it isn't ready.
    qputenv("PATH", "/usr/bin:/bin");
    FlightCheckPlugin missing;
    qputenv("PATH", path);
    QVERIFY(!missing.isReadyForUse());
}

void tst_FlightCheck::helperShellTextQuotes()
{
    // Each AppleScript line becomes its own -e argument, quoted for the shell, with the names in
    // double quotes inside it.
    QCOMPARE(FlightCheckPlugin::helperShellText("FlightCheckHelper", "Macintosh HD:t:conf.cfg"),
             QString("osascript -e 'tell application \"FlightCheckHelper\"' -e 'launch' -e "
                     "'openConfig(\"Macintosh HD:t:conf.cfg\")' -e 'end tell'"));
    // A quote in a path stays inside its word and its string.
    QProcess shell;
    // osascript is swapped for printf, which repeats its format for each argument and so prints
    // them one to a line. The output shows exactly how the shell split the text: the double quote
    // arrives as \" for AppleScript, and "; touch y" stays text inside its argument.
    shell.start("/bin/sh", {"-c", FlightCheckPlugin::helperShellText("a'b\"c", "x'; touch y '")
                                     .replace("osascript", "printf '%s\\n'")});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.readAllStandardOutput(),
             QByteArray("-e\ntell application \"a'b\\\"c\"\n-e\nlaunch\n-e\nopenConfig(\"x'; touch "
                        "y '\")\n-e\nend tell\n"));
}

void tst_FlightCheck::processNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("flightCheck");
    QTest::newRow("version 5") << "FLIGHTCHECK Professional" << true;
    QTest::newRow("version 6") << "FlightCheck 6 Professional" << true;
    QTest::newRow("plain, other case") << "flightcheck" << true;
    // The applet's name starts with the same word, yet it mustn't count: otherwise the step would
    // take its own helper for a running FlightCheck, and killing FlightCheck would end the helper
    // too.
    QTest::newRow("the applet") << "FlightCheckHelper" << false;
}

void tst_FlightCheck::processNames()
{
    QFETCH(QString, name);
    QFETCH(bool, flightCheck);
    // The later checks mean something only if no FlightCheck runs at the start, so this test can't
    // pass next to a real one.
    QVERIFY(!FlightCheckPlugin::isFlightCheckRunning());
    PluginTest::ProcessDouble process(name);
    QVERIFY(process.running());
    QCOMPARE(FlightCheckPlugin::isFlightCheckRunning(), flightCheck);
    // Killing reports success also when there was nothing to kill, as in the applet row.
    QCOMPARE(FlightCheckPlugin::killFlightCheckProcess(), true);
    if (flightCheck)
        QVERIFY(process.waitForEnd(10000));
}

void tst_FlightCheck::jobRoutedByVerdict_data()
{
    // A warning still counts as good enough for the m_noError connection; only an error keeps the
    // job out of it.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("intoNoError");
    QTest::newRow("clean") << "clean" << true;
    QTest::newRow("warning") << "warning" << true;
    QTest::newRow("error") << "error" << false;
}

void tst_FlightCheck::jobRoutedByVerdict()
{
    QFETCH(QString, scenario);
    QFETCH(bool, intoNoError);
    qputenv("FAKE_FLIGHTCHECK_SCENARIO", scenario.toUtf8());
    QTemporaryDir dump;
    // The fake saves the command file outside the job folder, because the step clears that folder
    // before it returns.
    qputenv("FAKE_FLIGHTCHECK_DUMP", QFile::encodeName(dump.filePath("conf.cfg")));
    qputenv("FAKE_FLIGHTCHECK_APPLET_LOG", QFile::encodeName(dump.filePath("applet.log")));
    FlightCheckPlugin plugin;
    std::unique_ptr<Flow> f;
    PluginTest::Job job;
    TestSupport::LogCapture capture;
    QCOMPARE(run(plugin, elementFields("Coated", "Report and result"), "brochure.pdf", f, job),
             JobFinished);
    QVERIFY2(capture.contains(SevInfo, "FlightCheck finished processing job"), qPrintable(capture.dump()));
    QVERIFY(capture.contains(SevProgress, "Initializing Markzware FlightCheck Professional..."));
    QVERIFY(capture.contains(SevProgress, "Executing task..."));

    // The command file: UTF-16 with byte-order mark, lines in order, LF ends.
    const QByteArray raw = readFile(dump.filePath("conf.cfg"));
    QVERIFY(Tamsel::Encode::hasUtf16Bom(raw));
    // The job id marks both the folder and the file. With the id 0A1B2 the copy would be
    // "_0A1B2_TamselJobFolder/_0A1B2_brochure.pdf", with the finished file beside it under the
    // extension fns.
    const QString jobFolder = AppPaths::tempFolder() + "/_" + job.jobId + "_TamselJobFolder";
    const QString copy = jobFolder + "/_" + job.jobId + "_brochure.pdf";
    // The first two bytes are the byte-order mark, so the text starts at offset 2 and has (size -
    // 2) / 2 code units. With the mark skipped, they are read in the byte order of the machine.
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData() + 2),
                                (raw.size() - 2) / 2),
             FlightCheckPlugin::getConfigString(copy, "Default", "Coated", "Report and result",
                                                jobFolder + "/_" + job.jobId + "_brochure.fns"));
    // The applet copy in the private temporary folder was started.
    QVERIFY(readFile(dump.filePath("applet.log"))
                .contains(("tell application \"" + AppleFiles::posixPath2HFSPath(
                                                       AppPaths::tempFolder() + "/FlightCheckHelper.app")
                           + "\"").toUtf8()));

    const QString name = "_" + job.jobId + "_brochure.pdf";
    QCOMPARE(TestSupport::entries(m_data), QStringList(name));
    QCOMPARE(readFile(m_data + '/' + name), QByteArray("%PDF-1.4"));
    // The same job is delivered to both folders when the verdict allows it, so the copy in m_data
    // is expected in each row.
    QCOMPARE(TestSupport::entries(m_noError).size(), intoNoError ? 1 : 0);
    // The report then the result on the log connection, as child jobs.
    const QStringList logs = TestSupport::entries(m_log);
    QCOMPARE(logs.size(), 2);
    // Either order in the listing is accepted; together with the count of 2, the two checks
    // require one report and one result.
    QVERIFY(logs.at(0).endsWith("_brochure.rep") || logs.at(1).endsWith("_brochure.rep"));
    QVERIFY(logs.at(0).endsWith("_brochure.res") || logs.at(1).endsWith("_brochure.res"));
    // A finished job has left the input folder.
    QVERIFY(!QFileInfo::exists(job.path));
    // The job folder keeps nothing the step made.
    QCOMPARE(TestSupport::entries(jobFolder), QStringList());
    // The returned ticket is owned by the caller, so it goes straight into a unique_ptr.
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(m_data + '/' + name));
    QVERIFY(ticket);
}

void tst_FlightCheck::reportTypes_data()
{
    QTest::addColumn<QString>("reportType");
    QTest::addColumn<QStringList>("logSuffixes");
    QTest::newRow("report") << "Report" << QStringList("_a.rep");
    QTest::newRow("result") << "Result" << QStringList("_a.res");
    QTest::newRow("xml summary") << "XML summary" << QStringList("_a.xml");
    // An unknown report type isn't an error: the job finishes and goes on, but nothing is sent to
    // the log connection.
    QTest::newRow("unknown") << "Nothing" << QStringList();
}

void tst_FlightCheck::reportTypes()
{
    QFETCH(QString, reportType);
    QFETCH(QStringList, logSuffixes);
    FlightCheckPlugin plugin;
    std::unique_ptr<Flow> f;
    PluginTest::Job job;
    TestSupport::LogCapture capture;
    QCOMPARE(run(plugin, elementFields("Coated", reportType), "a.pdf", f, job), JobFinished);
    const QStringList logs = TestSupport::entries(m_log);
    // Must come before the loop: it ends the test on a difference, so the index below stays valid
    // in both lists.
    QCOMPARE(logs.size(), logSuffixes.size());
    for (int i = 0; i < logs.size(); ++i)
        QVERIFY2(logs.at(i).endsWith(logSuffixes.at(i)), qPrintable(logs.at(i)));
    if (reportType == "XML summary") {
        QDomDocument document;
        QVERIFY(document.setContent(readFile(m_log + '/' + logs.first())));
        // No scenario is set in this test, so this is the finding of the fake's default run.
        QCOMPARE(document.documentElement().firstChildElement("Fonts").firstChildElement().tagName(),
                 QString("Error"));
    }
    QCOMPARE(TestSupport::entries(m_data).size(), 1);
    // The result file never stays behind.
    const QString jobFolder = AppPaths::tempFolder() + "/_" + job.jobId + "_TamselJobFolder";
    QCOMPARE(TestSupport::entries(jobFolder), QStringList());
    // The job's own temporary folder must be empty as well, not just the job folder in the private
    // one.
    QCOMPARE(TestSupport::entries(m_env->temp), QStringList());
}

void tst_FlightCheck::jobFolderPicksMainFile()
{
    qputenv("FAKE_FLIGHTCHECK_SCENARIO", "clean");
    QTemporaryDir dump;
    qputenv("FAKE_FLIGHTCHECK_DUMP", QFile::encodeName(dump.filePath("conf.cfg")));
    FlightCheckPlugin plugin;
    auto f = flow(elementFields("Coated", "Result"));
    // The job is a folder this time. Two levels are searched, so links/photo.pdf is within reach,
    // but the .indd file at level 1 comes first.
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "Annual report", m_env->temp, f.get(),
                                              "FlightCheck", QByteArray());
    QDir().mkpath(job.path + "/links");
    writeFileOrFail(job.path + "/links/photo.pdf", "deep");
    writeFileOrFail(job.path + "/Annual report for the board 2009.indd", "main");
    writeFileOrFail(job.path + "/notes.txt", "notes");
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFinished);
    const QString text = Tamsel::Encode::fromLocalText(readFile(dump.filePath("conf.cfg")));
    // The main file is handed over under a name cut to 24 characters: "Annual report for t" is 19
    // and ".indd" is 5. The folder above it keeps the job's full name.
    QVERIFY2(text.contains(":_" + job.jobId + "_Annual report:Annual report for t.indd\n"),
             qPrintable(text));
    const QString name = "_" + job.jobId + "_Annual report";
    QCOMPARE(TestSupport::entries(m_data), QStringList(name));
    // The whole folder is delivered, including the file that wasn't checked.
    QCOMPARE(readFile(m_data + '/' + name + "/links/photo.pdf"), QByteArray("deep"));
    QCOMPARE(TestSupport::entries(m_noError).size(), 1);
    const QStringList logs = TestSupport::entries(m_log);
    QCOMPARE(logs.size(), 1);
    // The result is named after the job, not after the main file found inside it.
    QVERIFY2(logs.first().endsWith("_Annual report.res"), qPrintable(logs.first()));
    QVERIFY(!capture.contains(SevError, "Can't find main file"));
}

void tst_FlightCheck::lineBreakFailsBeforeStart()
{
    QTemporaryDir dump;
    qputenv("FAKE_FLIGHTCHECK_APPLET_LOG", QFile::encodeName(dump.filePath("applet.log")));
    FlightCheckPlugin plugin;
    std::unique_ptr<Flow> f;
    PluginTest::Job job;
    TestSupport::LogCapture capture;
    // The command file has one setting per line, so this set name would bring in a second Finished
    // line. The step has to refuse the value rather than write it.
    QCOMPARE(run(plugin, elementFields("Coated\nFinished=Macintosh HD:etc:x", "Result"), "a.pdf", f,
                 job),
             JobFailed);
    QVERIFY2(capture.contains(SevError, kLineBreak), qPrintable(capture.dump()));
    // The fake applet writes this log when it is called, so its absence shows that the step failed
    // before launching anything.
    QVERIFY(!QFileInfo::exists(dump.filePath("applet.log")));
    // The failed job must still exist, either where it was or in the problem folder.
    QVERIFY(QFileInfo::exists(job.path) || !TestSupport::entries(m_env->problem).isEmpty());
    QCOMPARE(TestSupport::entries(m_data), QStringList());
}

void tst_FlightCheck::linkedJobFolderIsRefused()
{
    FlightCheckPlugin plugin;
    auto f = flow(elementFields("Coated", "Result"));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(),
                                              "FlightCheck", "%PDF");
    QTemporaryDir elsewhere;
    writeFileOrFail(elsewhere.filePath("precious.txt"), "keep");
    const QString jobFolder = AppPaths::tempFolder() + "/_" + job.jobId + "_TamselJobFolder";
    // The link takes the very place where the step wants its job folder. Clearing that folder
    // through the link would delete files elsewhere, so the step must fail instead.
    QVERIFY(QFile::link(elsewhere.path(), jobFolder));
    TestSupport::LogCapture capture;
    QCOMPARE(plugin.executeJob(f.get(), job.ticket.get(), job.log.get()), JobFailed);
    QVERIFY(capture.contains(SevError, "Failed to cleanup folder '%1'", jobFolder));
    QCOMPARE(readFile(elsewhere.filePath("precious.txt")), QByteArray("keep"));
    // Removes the link itself, not the folder it leads to, so that it doesn't stay in the shared
    // temporary folder.
    QFile::remove(jobFolder);
}

void tst_FlightCheck::quitWithoutFinishedFileStillReadsResult()
{
    // In this scenario FlightCheck ends without its finished file but leaves a result. The end of
    // the process is enough to stop the wait, and the verdict comes from the result file.
    qputenv("FAKE_FLIGHTCHECK_SCENARIO", "quit");
    FlightCheckPlugin plugin;
    std::unique_ptr<Flow> f;
    PluginTest::Job job;
    QCOMPARE(run(plugin, elementFields("Coated", "Result"), "a.pdf", f, job), JobFinished);
    QCOMPARE(TestSupport::entries(m_data).size(), 1);
    QCOMPARE(TestSupport::entries(m_noError).size(), 1); // a clean verdict

    qputenv("FAKE_FLIGHTCHECK_SCENARIO", "noresult");
    // Created only now, so it holds just the messages of the second run.
    TestSupport::LogCapture capture;
    QCOMPARE(run(plugin, elementFields("Coated", "Result"), "b.pdf", f, job), JobFailed);
    // The message names the file alone, without its folder.
    QVERIFY(capture.contains(SevError, "Can't find result file '%1'", "_" + job.jobId + "_b.res"));
}

void tst_FlightCheck::finishedBeforeFirstLook()
{
    // FlightCheck has written its files and quit before the step first
    // looks for it: its finished file ends the wait for its start.
    qputenv("FAKE_FLIGHTCHECK_SCENARIO", "instant");
    FlightCheckPlugin plugin;
    auto f = flow(elementFields("Coated", "Result"));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(),
                                              "FlightCheck", "%PDF");
    // -1 means the step hasn't returned yet. It is atomic because the worker thread writes it
    // while this thread reads it.
    std::atomic<int> result{-1};
    std::thread worker([&] {
        result = plugin.executeJob(f.get(), job.ticket.get(), job.log.get());
    });
    // Waits up to 2000 times 10 ms, about 20 s, and stops as soon as the step returns.
    for (int i = 0; i < 2000 && result.load() < 0; ++i)
        QThread::msleep(10);
    // Read before the abort, so that a result which only came because of the abort doesn't count
    // as a pass.
    const int seen = result.load();
    if (seen < 0)
        plugin.abortWork("test"); // frees a step that would wait for ever
    // The join comes before the comparisons: a failing QCOMPARE returns at once, and destroying a
    // thread that wasn't joined ends the program. The worker also uses the plugin, flow and job of
    // this function.
    worker.join();
    QCOMPARE(seen, int(JobFinished));
    QCOMPARE(TestSupport::entries(m_data).size(), 1);
}

void tst_FlightCheck::abortFromAnotherThread_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("hangs while checking") << "hang";
    QTest::newRow("never starts") << "nostart";
}

void tst_FlightCheck::abortFromAnotherThread()
{
    QFETCH(QString, scenario);
    qputenv("FAKE_FLIGHTCHECK_SCENARIO", scenario.toUtf8());
    // A pause longer than any wait below: only the abort ends it.
    FlightCheckPlugin::setPollInterval(600000);
    FlightCheckPlugin plugin;
    auto f = flow(elementFields("Coated", "Result"));
    PluginTest::Job job = PluginTest::makeJob(m_env->input, "a.pdf", m_env->temp, f.get(),
                                              "FlightCheck", "%PDF");
    TestSupport::LogCapture capture;
    std::atomic<int> result{-1};
    std::thread worker([&] {
        result = plugin.executeJob(f.get(), job.ticket.get(), job.log.get());
    });
    // Each scenario needs its own sign that the step is waiting. A hanging FlightCheck shows up as
    // a process; one that never starts doesn't, so there the last progress message before the wait
    // has to do.
    if (scenario == "hang")
        QTRY_VERIFY_WITH_TIMEOUT(SystemProcess::checkProcess("FlightCheck 6*"), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(capture.contains(SevProgress, "Executing task..."), 20000);
    // Gives the worker time to go from that sign into its long pause.
    QTest::qWait(50);
    QCOMPARE(result.load(), -1); // still waiting
    QVERIFY(plugin.abortWork("watchdog"));
    // Allows about 10 s, far less than the pause set above, so a result within this time shows
    // that the abort woke the step.
    for (int i = 0; i < 1000 && result.load() < 0; ++i)
        QThread::msleep(10);
    const int seen = result.load();
    worker.join();
    // Put back before the checks below, since a failing one returns and would leave the long pause
    // to the tests that follow.
    FlightCheckPlugin::setPollInterval(20);
    QCOMPARE(seen, int(JobFailed));
    // The abort must also end the FlightCheck process, not just the wait for it, which may take a
    // moment longer.
    QTRY_VERIFY_WITH_TIMEOUT(!SystemProcess::checkProcess("FlightCheck 6*"), 10000);
    QCOMPARE(TestSupport::entries(m_data), QStringList());
}

void tst_FlightCheck::moduleLoadsWithOwnResources()
{
    // Loads the built module as the host program does, where the other tests use the class
    // directly. This shows that the plugin interface and the XML resources are really inside the
    // module.
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN_MODULE));
    // The instance belongs to the loader's library, so it isn't deleted here.
    QObject *object = loader.instance();
    QVERIFY2(object, qPrintable(loader.errorString()));
    auto *plugin = qobject_cast<IDravonPlugin *>(object);
    QVERIFY(plugin);
    QCOMPARE(plugin->getName(), QString("FlightCheck"));
    QString defaults, injected;
    QVERIFY(plugin->getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("<ReportType"));
    QVERIFY(injected.contains("ObjectType=\"FlightCheck\""));
    QVERIFY(plugin->getUIXml().contains("Markzware FlightCheck Professional"));
}

// Supplies main(). The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be
// included at the end, after the class is known.
QTEST_MAIN(tst_FlightCheck)
#include "tst_flightcheck.moc"
