/*
 * These tests place files and folders through FileHandler::copy() and rename() into a registered
 * strip folder and check the name, content and log messages that result. The first half covers the
 * building blocks directly: the registry of strip folders, slash trimming, version names and the
 * rule for a clash. The later tests drive whole placements, including companions, refusals, an
 * unreachable folder, two jobs racing for a name and names shortened on the way. The registry, the
 * wait function, the folder locker and the ticket folder are process-wide settings, so each test
 * has to leave them as the next one expects. Rows give the clash rule as a number that is cast to
 * StripNameLogic: 0 overwrites, 1 keeps the prefix, 2 adds a version number and 3 refuses.
 */
#include "core/files/filehandler.h"
#include "core/environment/logging.h"
#include "core/jobs/ijt.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWaitCondition>
#include <climits>
#include <memory>
#include <sys/stat.h>

using namespace DVCore;
using TestSupport::entries;
using TestSupport::readOrMissing;
using TestSupport::writeFile;
using TestSupport::writeFileOrFail;

namespace {

// The one id the tests register. cleanup() removes just this id, so a test that registers another
// one has to remove it itself.
const QString kId = QStringLiteral("7_12");

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row with init() before it and
// cleanup() after it.
class tst_StripFolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void registry();
    void registryMessages_data();
    void registryMessages();
    void splitOffSlashesFromPath_data();
    void splitOffSlashesFromPath();
    void getVersionName_data();
    void getVersionName();
    void duplicateForStripLogic_data();
    void duplicateForStripLogic();

    void stripStep_data();
    void stripStep();
    void stripFolderMove();
    void stripFolderNamedWithDots();
    void companionClashNotLogged();
    void nameTakenMeanwhileIsNotReplaced_data();
    void nameTakenMeanwhileIsNotReplaced();
    void concurrentJobsPickSameFreeName_data();
    void concurrentJobsPickSameFreeName();
    void failRuleIsNotRetried();
    void failedPlacementStripsNothing_data();
    void failedPlacementStripsNothing();
    void shortenedNameGetsItsFullName_data();
    void shortenedNameGetsItsFullName();

private:
    // Rebuilt for every row, and still null while a _data slot runs, because Qt Test calls that
    // before init(). Tables therefore hold relative paths or keywords, and the test body turns
    // them into real paths; calling path() in a _data slot would dereference null.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString path(const QString &relative) const { return m_root->filePath(relative); }
};

// A failed check in here makes Qt Test skip the test body, so bodies can rely on a valid root.
void tst_StripFolders::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    FileHandler::setWaitFunction([](int) {}); // retried moves don't wait
}

void tst_StripFolders::cleanup()
{
    // The registry outlives a test and keeps the first record of an id, so a leftover entry would
    // make the next test's registration have no effect. The check comes first because removing an
    // absent id logs a message.
    if (FileHandler::isStripFolder(kId))
        FileHandler::removeStripFolders(kId);
    // A test may have installed a function that refers to its own local variables, as
    // failRuleIsNotRetried() does. Clearing it here keeps it from being called after those
    // variables are gone.
    FileHandler::setWaitFunction(FileHandler::WaitFunction());
    m_root.reset();
}

void tst_StripFolders::registry()
{
    // Holds only if the previous test's cleanup() has emptied the registration.
    QVERIFY(!FileHandler::isStripFolder(kId));
    FileHandler::addStripFolder(kId, StripFolder("/out", AddVersionNumber));
    QVERIFY(FileHandler::isStripFolder(kId));
    // A second registration keeps the first record.
    FileHandler::addStripFolder(kId, StripFolder("/other", Fail));
    // Both fields are compared, since a partial update could keep the path and still change the
    // rule from AddVersionNumber to Fail.
    const StripFolder record = FileHandler::getStripFolderInfo(kId);
    QCOMPARE(record.folderPath, QString("/out"));
    QCOMPARE(record.stripNameLogic, AddVersionNumber);
    FileHandler::removeStripFolders(kId);
    QVERIFY(!FileHandler::isStripFolder(kId));
    // An unknown id yields a default record, and its rule is Overwrite. The rule alone thus can't
    // tell "not registered" from "registered to overwrite"; the empty path or isStripFolder() can.
    const StripFolder absent = FileHandler::getStripFolderInfo(kId);
    QCOMPARE(absent.folderPath, QString());
    QCOMPARE(absent.stripNameLogic, Overwrite);
}

void tst_StripFolders::registryMessages_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("id");
    // Kept as int, which Qt Test can store without a metatype declaration for the enum; the test
    // casts it back to Severity.
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("where");
    QTest::newRow("add empty") << "add" << "" << int(SevAssert) << "Folder Id is empty"
                               << "FileHandler::addStripFolder";
    // Works because the test body registers kId before it runs the operation, so this add is the
    // second one.
    QTest::newRow("add twice") << "add" << kId << int(SevDebug)
                               << "Strip folder map already contains this folder Id"
                               << "FileHandler::addStripFolder";
    QTest::newRow("remove empty") << "remove" << "" << int(SevAssert) << "Folder Id is empty"
                                  << "FileHandler::removeStripFolders";
    QTest::newRow("remove absent") << "remove" << "absent" << int(SevDebug)
                                   << "Strip folder map doesn't contain this folder Id"
                                   << "FileHandler::removeStripFolders";
    QTest::newRow("is empty") << "is" << "" << int(SevAssert) << "Folder Id is empty"
                              << "FileHandler::isStripFolder";
    QTest::newRow("info empty") << "info" << "" << int(SevAssert) << "Folder Id is empty"
                                << "FileHandler::getStripFolderInfo";
    // Asking for the record of an unknown id is an assert, while removing an unknown id is only a
    // debug message: callers are expected to ask isStripFolder() before they fetch.
    QTest::newRow("info absent") << "info" << "absent" << int(SevAssert)
                                 << "Strip folder map doesn't contain this folder Id"
                                 << "FileHandler::getStripFolderInfo";
}

void tst_StripFolders::registryMessages()
{
    QFETCH(QString, operation);
    QFETCH(QString, id);
    QFETCH(int, severity);
    QFETCH(QString, message);
    QFETCH(QString, where);
    // Done before the capture starts, so that whatever this registration logs doesn't enter the
    // count below.
    FileHandler::addStripFolder(kId, StripFolder("/out", Overwrite));
    TestSupport::LogCapture capture;
    if (operation == "add")
        FileHandler::addStripFolder(id, StripFolder("/x", Fail));
    else if (operation == "remove")
        FileHandler::removeStripFolders(id);
    else if (operation == "is")
        QVERIFY(!FileHandler::isStripFolder(id));
    else
        FileHandler::getStripFolderInfo(id);
    QVERIFY2(capture.contains(Severity(severity), message, where), qPrintable(capture.dump()));
    // Exactly one message: an operation that reported the same trouble twice, or went on after an
    // empty id and complained again, would fail here.
    QCOMPARE(capture.count(), 1);
}

// The three flags work independently: leading and trailing cut separators off the ends,
// backslashes turns the ones inside into slashes.
void tst_StripFolders::splitOffSlashesFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("leading");
    QTest::addColumn<bool>("trailing");
    QTest::addColumn<bool>("backslashes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both ends") << "//a/b//" << true << true << false << "a/b";
    QTest::newRow("backslashes only") << "a\\b" << false << false << true << "a/b";
    // The backslash at the end counts as a trailing separator, whether it is cut before or after
    // the conversion: "/out\in\" becomes "/out/in". The leading slash stays because that flag is
    // off, which keeps the path absolute.
    QTest::newRow("trailing, backslashes") << "/out\\in\\" << false << true << true << "/out/in";
    // Pins the order at the start of a path: first the run of slashes goes, then the run of
    // backslashes, and there is no second round. From "/\/a" the "/" is cut, then the "\", and the
    // "/" behind it stays, giving "/a".
    QTest::newRow("slashes before backslashes") << "/\\/a" << true << false << false << "/a";
    // Backslashes are cut at the end even with the conversion turned off.
    QTest::newRow("backslashes at end") << "a\\\\" << false << true << false << "a";
    QTest::newRow("nothing asked") << "//a\\" << false << false << false << "//a\\";
    // A path of nothing but slashes ends up empty, so the root folder can't be told from an empty
    // path afterwards.
    QTest::newRow("only slashes") << "///" << true << true << false << "";
}

void tst_StripFolders::splitOffSlashesFromPath()
{
    QFETCH(QString, path);
    QFETCH(bool, leading);
    QFETCH(bool, trailing);
    QFETCH(bool, backslashes);
    QFETCH(QString, expected);
    QCOMPARE(FileHandler::splitOffSlashesFromPath(path, leading, trailing, backslashes), expected);
}

// The number goes before the last dot, or at the end when there is no dot. Counting starts at 2,
// the original being the first version, and stops at the first free name.
void tst_StripFolders::getVersionName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << "report.pdf" << QStringList{"report.pdf"} << "report2.pdf";
    QTest::newRow("after two") << "report.pdf"
                               << QStringList{"report.pdf", "report2.pdf", "report3.pdf"}
                               << "report4.pdf";
    // The lowest free number wins, not the highest used plus one: with report.pdf and report3.pdf
    // present the answer is report2.pdf.
    QTest::newRow("gap is used") << "report.pdf" << QStringList{"report.pdf", "report3.pdf"}
                                 << "report2.pdf";
    // Only the last suffix is split off, so "archive.tar.gz" gives "archive.tar2.gz" and not
    // "archive2.tar.gz".
    QTest::newRow("two dots") << "archive.tar.gz" << QStringList{"archive.tar.gz"}
                              << "archive.tar2.gz";
    QTest::newRow("no suffix") << "README" << QStringList{"README"} << "README2";
}

void tst_StripFolders::getVersionName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    for (const QString &item : present)
        QVERIFY(writeFile(path("out/" + item), "x"));
    // The argument is a full path, because the function has to look into the folder, but the
    // result is a bare file name that the caller must join to the folder again.
    QCOMPARE(FileHandler::getVersionName(path("out/" + name)), expected);
}

void tst_StripFolders::duplicateForStripLogic_data()
{
    QTest::addColumn<int>("logic");
    // The name the item shall get. An empty one means that it must not be placed at all.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("operation");
    // The text keeps its "%1" and the file name travels separately, so both are compared on their
    // own. The rules that place the item name the new file here; the refusals name the existing
    // one.
    QTest::addColumn<QString>("argument");
    QTest::newRow("overwrite")
        << 0 << "report.pdf" << int(SevWarning)
        << "A file with the same name existed and has been overwritten by the new file '%1'"
        << "report.pdf";
    QTest::newRow("keep unique name")
        << 1 << "_0001A_report.pdf" << int(SevWarning)
        << "A file with the same name exists. The new file '%1' preserves the unique name prefix"
        << "_0001A_report.pdf";
    QTest::newRow("add version number")
        << 2 << "report2.pdf" << int(SevWarning)
        << "A file with the same name exists. The new file '%1' got the version number"
        << "report2.pdf";
    QTest::newRow("fail") << 3 << "" << int(SevError)
                          << "Can't copy. A file with the same name already exists"
                          << "report.pdf";
    // A number outside the four rules is refused like "fail" instead of falling back to one of
    // them.
    QTest::newRow("unsupported") << 9 << "" << int(SevError)
                                 << "Unsupported strip unique name option" << "report.pdf";
}

void tst_StripFolders::duplicateForStripLogic()
{
    QFETCH(int, logic);
    QFETCH(QString, name);
    QFETCH(int, severity);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QVERIFY(writeFile(path("out/report.pdf"), "old"));
    TestSupport::LogCapture capture;
    LogMessage message;
    // Takes the destination with its prefix first and the stripped, already taken one second. Only
    // names are decided here: the prefixed file is never created in this test, and the message is
    // handed back for the caller to log.
    QCOMPARE(FileHandler::duplicateForStripLogic(QFileInfo(path("out/_0001A_report.pdf")),
                                                 QFileInfo(path("out/report.pdf")),
                                                 StripNameLogic(logic), message),
             name);
    QCOMPARE(int(message.severity), severity);
    QCOMPARE(message.operation, operation);
    QCOMPARE(message.argument, argument);
    // Of the rows only 9 is above 3, so this one alone must also log an assert directly; for 0 to
    // 3 the same check proves that no such assert appears.
    QCOMPARE(capture.contains(SevAssert, "Unsupported strip unique name option",
                              "FileHandler::copyFile"),
             logic > 3);
    // The existing item stays until a transfer replaces it.
    QCOMPARE(readOrMissing(path("out/report.pdf")), QByteArray("old"));
}

// Each row is one placement with its expected name and message. The registered column holds a
// keyword that the test body turns into a path, and an empty keyword registers nothing.
void tst_StripFolders::stripStep_data()
{
    QTest::addColumn<QString>("operation"); // copy, move
    QTest::addColumn<bool>("folder");       // a job folder instead of a file
    QTest::addColumn<QString>("registered"); // the strip folder path as registered
    QTest::addColumn<int>("logic");
    QTest::addColumn<QString>("destination"); // relative to the root
    QTest::addColumn<QStringList>("present"); // items already in "out"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("final"); // relative final path
    QTest::addColumn<int>("severity");  // of the message through the log interface, 0 none
    QTest::addColumn<QString>("operationText");

    const QString out = "out/_0A1B2_report.pdf";
    const QString stripped = "Stripped unique name prefix";
    QTest::newRow("copy, no clash") << "copy" << false << "OUT" << 0 << out << QStringList{}
                                    << true << "out/report.pdf" << int(SevInfo) << stripped;
    QTest::newRow("move, no clash") << "move" << false << "OUT" << 0 << out << QStringList{}
                                    << true << "out/report.pdf" << int(SevInfo) << stripped;
    // Stripping a folder's prefix is silent; the info message in the two rows above belongs to
    // files.
    QTest::newRow("folder, no clash, no message")
        << "copy" << true << "OUT" << 0 << "out/_0A1B2_Job" << QStringList{} << true << "out/Job"
        << 0 << "";
    QTest::newRow("registered with trailing slash")
        << "copy" << false << "OUT/" << 0 << out << QStringList{} << true << "out/report.pdf"
        << int(SevInfo) << stripped;
    QTest::newRow("registered with backslashes")
        << "copy" << false << "BACKSLASHED" << 0 << out << QStringList{} << true
        << "out/report.pdf" << int(SevInfo) << stripped;
    // Only items placed directly in the registered folder are stripped. One that goes to a folder
    // below it keeps its prefix.
    QTest::newRow("subfolder is not stripped")
        << "copy" << false << "OUT" << 0 << "out/sub/_0A1B2_report.pdf" << QStringList{} << true
        << "out/sub/_0A1B2_report.pdf" << 0 << "";
    QTest::newRow("other folder is not stripped")
        << "move" << false << "OTHER" << 0 << out << QStringList{} << true
        << "out/_0A1B2_report.pdf" << 0 << "";
    QTest::newRow("not registered") << "copy" << false << "" << 0 << out << QStringList{}
                                    << true << "out/_0A1B2_report.pdf" << 0 << "";
    QTest::newRow("overwrite") << "copy" << false << "OUT" << 0 << out
                               << QStringList{"report.pdf"} << true << "out/report.pdf"
                               << int(SevWarning)
                               << "A file with the same name existed and has been overwritten "
                                  "by the new file '%1'";
    // The stripped name is taken, so the item falls back to the name it came with, and the final
    // path equals the requested one.
    QTest::newRow("keep unique name")
        << "move" << false << "OUT" << 1 << out << QStringList{"report.pdf"} << true << out
        << int(SevWarning)
        << "A file with the same name exists. The new file '%1' preserves the unique name prefix";
    // Numbers 2 and 3 are taken as well, so the search ends at 4.
    QTest::newRow("add version number")
        << "copy" << false << "OUT" << 2 << out
        << QStringList{"report.pdf", "report2.pdf", "report3.pdf"} << true << "out/report4.pdf"
        << int(SevWarning)
        << "A file with the same name exists. The new file '%1' got the version number";
    // The existing "Job" is a plain file while the new item is a folder. The clash is about the
    // name alone, whatever kind of item holds it.
    QTest::newRow("add version number, folder")
        << "move" << true << "OUT" << 2 << "out/_0A1B2_Job" << QStringList{"Job"} << true
        << "out/Job2" << int(SevWarning)
        << "A file with the same name exists. The new file '%1' got the version number";
    QTest::newRow("fail") << "copy" << false << "OUT" << 3 << out << QStringList{"report.pdf"}
                          << false << "" << int(SevError)
                          << "Can't copy. A file with the same name already exists";
    QTest::newRow("fail, move") << "move" << false << "OUT" << 3 << out
                                << QStringList{"report.pdf"} << false << "" << int(SevError)
                                << "Can't copy. A file with the same name already exists";
    // The clash rule also covers an item that carries no prefix at its destination: report.pdf is
    // taken, so it becomes report2.pdf.
    QTest::newRow("name without prefix clashes")
        << "copy" << false << "OUT" << 2 << "out/report.pdf" << QStringList{"report.pdf"} << true
        << "out/report2.pdf" << int(SevWarning)
        << "A file with the same name exists. The new file '%1' got the version number";
    QTest::newRow("name without prefix, no clash, no message")
        << "copy" << false << "OUT" << 0 << "out/report.pdf" << QStringList{} << true
        << "out/report.pdf" << 0 << "";
}

void tst_StripFolders::stripStep()
{
    QFETCH(QString, operation);
    QFETCH(bool, folder);
    QFETCH(QString, registered);
    QFETCH(int, logic);
    QFETCH(QString, destination);
    QFETCH(QStringList, present);
    QFETCH(bool, ok);
    QFETCH(QString, final);
    QFETCH(int, severity);
    QFETCH(QString, operationText);

    const QString out = m_root->makeFolder("out");
    // Present in every row, although only the subfolder row places something there; the listing at
    // the end of the test counts it in.
    m_root->makeFolder("out/sub");
    if (registered == "OUT")
        FileHandler::addStripFolder(kId, StripFolder(out, StripNameLogic(logic)));
    else if (registered == "OUT/")
        FileHandler::addStripFolder(kId, StripFolder(out + "/", StripNameLogic(logic)));
    else if (registered == "BACKSLASHED")
        FileHandler::addStripFolder(kId, StripFolder(QString(out).replace('/', '\\') + "\\",
                                                     StripNameLogic(logic)));
    else if (registered == "OTHER")
        FileHandler::addStripFolder(kId, StripFolder(path("elsewhere"), StripNameLogic(logic)));
    // Each old item contains its own name, so a mix-up between two of them would show as well as a
    // replacement.
    for (const QString &item : present)
        QVERIFY(writeFile(path("out/" + item), "old " + item.toUtf8()));

    // The source has a prefix in every row. What counts for stripping is the destination's name,
    // which in the last two rows has none.
    const QString source = path(folder ? "in/_0A1B2_Job" : "in/_0A1B2_report.pdf");
    if (folder)
        QVERIFY(writeFile(source + "/page.pdf", "new"));
    else
        QVERIFY(writeFile(source, "new"));

    Logging log("Test");
    // Started after the setup, so that messages from the registration stay out of it.
    TestSupport::LogCapture capture;
    // A marker to show whether the output argument was written: a refused placement must leave it
    // as it was.
    QString finalPath = "unchanged";
    const bool done = operation == "copy"
        ? FileHandler::copy(source, path(destination), finalPath, kId, &log)
        : FileHandler::rename(source, path(destination), finalPath, kId, true, &log);
    QCOMPARE(done, ok);
    if (ok) {
        QCOMPARE(finalPath, path(final));
        QCOMPARE(readOrMissing(folder ? path(final) + "/page.pdf" : path(final)), QByteArray("new"));
    } else {
        QCOMPARE(finalPath, QString("unchanged"));
        // A refused move must not cost the job its file, so the source has to be there still.
        QVERIFY(QFileInfo::exists(source));
    }
    // Items that were there and not replaced keep their content.
    for (const QString &item : present) {
        // True only in the "overwrite" row, where the new file took the place of the old one.
        if (ok && path("out/" + item) == path(final))
            continue;
        QCOMPARE(readOrMissing(path("out/" + item)), "old " + item.toUtf8());
    }
    QStringList seen;
    for (const LogMessage &message : capture.messages()) {
        // Only what came through the passed log interface carries the module "Test". Messages that
        // FileHandler logs on its own are left out, so they can't spoil the rows that expect
        // silence.
        if (message.module == "Test")
            seen << QString::number(message.severity) + " " + message.operation;
    }
    if (severity == 0) {
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    } else {
        // Looks for one expected message and tolerates others beside it; only the rows with
        // severity 0 demand that nothing was said.
        QVERIFY2(seen.contains(QString::number(severity) + " " + operationText),
                 qPrintable(seen.join('\n')));
        const LogMessage message = capture.find(operationText);
        if (severity == SevInfo) {
            // The info message names the file as it was before stripping, so the log still links
            // the prefixed job to its new name. Its folder is the plain path even when the folder
            // was registered with a trailing slash or with backslashes.
            QCOMPARE(message.outfile, QFileInfo(path(destination)).fileName());
            QCOMPARE(message.outfolder, out);
        } else if (severity == SevWarning) {
            // Here the name is the final one, for example report4.pdf, since the reader has to
            // find the file under it.
            QCOMPARE(message.argument, QFileInfo(path(final)).fileName());
        } else {
            QCOMPARE(message.argument, QString("report.pdf"));
        }
    }
    if (!ok)
        QCOMPARE(entries(out), QStringList(present) << "sub");
}

void tst_StripFolders::stripFolderMove()
{
    // A move into the strip folder with the companion: both lose the prefix.
    const QString out = m_root->makeFolder("out");
    FileHandler::addStripFolder(kId, StripFolder(out, Overwrite));
    QVERIFY(writeFile(path("in/_0A1B2_report.pdf"), "new"));
    // A companion is named "._" plus the full name of its item, hence the two underscores in a
    // row. Stripping has to act behind the "._": ".__0A1B2_report.pdf" becomes "._report.pdf".
    QVERIFY(writeFile(path("in/.__0A1B2_report.pdf"), "fork"));
    QString finalPath;
    QVERIFY(FileHandler::rename(path("in/_0A1B2_report.pdf"), path("out/_0A1B2_report.pdf"),
                                finalPath, kId, true, nullptr));
    QCOMPARE(finalPath, path("out/report.pdf"));
    QCOMPARE(entries(out), QStringList({"._report.pdf", "report.pdf"}));
    // Nothing stays behind at the source; a companion left there would be an orphan without its
    // item.
    QCOMPARE(entries(path("in")), QStringList());
}

void tst_StripFolders::stripFolderNamedWithDots()
{
    // The flow names the folder through "..": still the strip folder.
    const QString out = m_root->makeFolder("out");
    // Makes the detour in the registered path exist on disk as well: "in/sub/../../out" leads back
    // to the root and from there to "out".
    m_root->makeFolder("in/sub");
    FileHandler::addStripFolder(kId, StripFolder(path("in/sub/../../out"), Overwrite));
    QVERIFY(writeFile(path("in/_0A1B2_report.pdf"), "new"));
    QString finalPath;
    QVERIFY(FileHandler::rename(path("in/_0A1B2_report.pdf"), out + "/_0A1B2_report.pdf", finalPath,
                                kId, true, nullptr));
    QCOMPARE(entries(out), QStringList({"report.pdf"}));
}

void tst_StripFolders::companionClashNotLogged()
{
    // The companion of the stripped item clashes with the companion of the
    // item it replaces: the rule applies, nothing is logged for it.
    const QString out = m_root->makeFolder("out");
    FileHandler::addStripFolder(kId, StripFolder(out, Overwrite));
    QVERIFY(writeFile(path("out/report.pdf"), "old"));
    QVERIFY(writeFile(path("out/._report.pdf"), "old fork"));
    QVERIFY(writeFile(path("in/_0A1B2_report.pdf"), "new"));
    QVERIFY(writeFile(path("in/.__0A1B2_report.pdf"), "new fork"));
    Logging log("Test");
    TestSupport::LogCapture capture;
    QString finalPath;
    QVERIFY(FileHandler::copy(path("in/_0A1B2_report.pdf"), path("out/_0A1B2_report.pdf"),
                              finalPath, kId, &log));
    QCOMPARE(readOrMissing(path("out/report.pdf")), QByteArray("new"));
    QCOMPARE(readOrMissing(path("out/._report.pdf")), QByteArray("new fork"));
    // Each comparison adds 1 when it holds, so this counts the warnings that came through the log
    // interface.
    int warnings = 0;
    for (const LogMessage &message : capture.messages())
        warnings += message.module == "Test" && message.severity == SevWarning;
    QCOMPARE(warnings, 1); // the item's, not the companion's
}

// The "Fail" rule is the folder's answer, not a passing trouble: the move
// ends at once, without the pauses and messages of a retried rename.
void tst_StripFolders::failRuleIsNotRetried()
{
    const QString out = m_root->makeFolder("out");
    FileHandler::addStripFolder(kId, StripFolder(out, Fail));
    QVERIFY(writeFile(path("out/report.pdf"), "old"));
    const QString source = path("in/_0A1B2_report.pdf");
    QVERIFY(writeFile(source, "new"));
    int waits = 0;
    // Replaces the do-nothing function from init() with a counter. Any pause between two tries
    // would go through it.
    FileHandler::setWaitFunction([&waits](int) { ++waits; });
    Logging log("Test");
    TestSupport::LogCapture capture;
    QString finalPath = "unchanged";
    QVERIFY(!FileHandler::rename(source, path("out/_0A1B2_report.pdf"), finalPath, kId, true, &log));
    QCOMPARE(waits, 0);
    // Counts whole texts, so a second try that reported the same clash again would give 2.
    QCOMPARE(capture.operations(SevError)
                 .count("Can't copy. A file with the same name already exists"),
             1);
    // filter() matches parts of a text, so any announcement of another try is caught, whatever
    // stands around these words.
    QVERIFY(capture.operations(SevAssert).filter("Will try again").isEmpty());
    QCOMPARE(readOrMissing(source), QByteArray("new"));
    QCOMPARE(readOrMissing(path("out/report.pdf")), QByteArray("old"));
}

// A strip folder that can't be reached (taken away while the flow runs):
// every try of the held job fails, and none of them says that a prefix was
// stripped; once the folder is back, the placement that succeeds says it
// once.
void tst_StripFolders::failedPlacementStripsNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("move") << "move";
    QTest::newRow("copy") << "copy";
}

void tst_StripFolders::failedPlacementStripsNothing()
{
    QFETCH(QString, operation);
    // Only the path is built here, the folder isn't created. That is what makes the first
    // placements fail, while the registration itself doesn't need the folder to exist.
    const QString out = path("out");
    FileHandler::addStripFolder(kId, StripFolder(out, Overwrite));
    const QString source = path("in/_0A1B2_report.pdf");
    QVERIFY(writeFile(source, "new"));
    Logging log("Test");
    TestSupport::LogCapture capture;
    // Every try repeats the same call with the same source, as a held job would, so nothing but
    // the state of the folder differs between them.
    const auto place = [&]() {
        QString finalPath;
        return operation == "copy"
            ? FileHandler::copy(source, out + "/_0A1B2_report.pdf", finalPath, kId, &log)
            : FileHandler::rename(source, out + "/_0A1B2_report.pdf", finalPath, kId, true, &log);
    };
    const QString stripped = "Stripped unique name prefix";
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY(!place());
    QCOMPARE(capture.operations(SevInfo).count(stripped), 0);
    QCOMPARE(readOrMissing(source), QByteArray("new"));

    // The folder comes back without a new registration: the record made before it existed has to
    // be good for the placement that now succeeds.
    QVERIFY(QDir().mkpath(out));
    QVERIFY(place());
    QCOMPARE(capture.operations(SevInfo).count(stripped), 1);
    QCOMPARE(readOrMissing(out + "/report.pdf"), QByteArray("new"));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include has to follow
// the class because a Q_OBJECT class in a .cpp file has no header for moc's output to attach to.
// Test bodies can still stand below, since their slots are declared in the class.
QTEST_GUILESS_MAIN(tst_StripFolders)
#include "tst_stripfolders.moc"

void tst_StripFolders::nameTakenMeanwhileIsNotReplaced_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("logic");
    QTest::addColumn<QString>("final");
    // Whether the other job's file must survive with its content.
    QTest::addColumn<bool>("intruderKept");
    // Another job places "report.pdf" between the choice of the free name
    // and the placement: only the overwrite rule may replace it.
    QTest::newRow("copy, add version number") << "copy" << 2 << "out/report2.pdf" << true;
    QTest::newRow("move, add version number") << "move" << 2 << "out/report2.pdf" << true;
    QTest::newRow("copy, keep unique name") << "copy" << 1 << "out/_0A1B2_report.pdf" << true;
    QTest::newRow("move, keep unique name") << "move" << 1 << "out/_0A1B2_report.pdf" << true;
    QTest::newRow("copy, overwrite") << "copy" << 0 << "out/report.pdf" << false;
}

void tst_StripFolders::nameTakenMeanwhileIsNotReplaced()
{
    QFETCH(QString, operation);
    QFETCH(int, logic);
    QFETCH(QString, final);
    QFETCH(bool, intruderKept);

    const QString out = m_root->makeFolder("out");
    FileHandler::addStripFolder(kId, StripFolder(out, StripNameLogic(logic)));
    const QString source = path("in/_0A1B2_report.pdf");
    QVERIFY(writeFile(source, "new"));
    const QString intruder = path("out/report.pdf");
    // The locker may be called more than once, for instance when a taken name leads to another
    // try. The flag keeps the intruder a one-time event.
    bool placed = false;
    // The folder lock is taken right before the placement.
    FileHandler::setFolderLocker([&](const QString &) -> FileHandler::FolderLock {
        if (!placed) {
            placed = true;
            // QVERIFY can't be used in this lambda: it leaves with a plain return, and a value has
            // to be returned here.
            writeFileOrFail(intruder, "other job");
        }
        return nullptr;
    });

    Logging log("Test");
    QString finalPath;
    const bool done = operation == "copy"
        ? FileHandler::copy(source, path("out/_0A1B2_report.pdf"), finalPath, kId, &log)
        : FileHandler::rename(source, path("out/_0A1B2_report.pdf"), finalPath, kId, true, &log);
    // Cleared before the first check, because a failing check returns at once and cleanup()
    // doesn't reset the locker. It would then still refer to the local variables of this test.
    FileHandler::setFolderLocker(FileHandler::FolderLocker());
    // Proves that the intruder really came in between; without it a row could succeed with no race
    // at all.
    QVERIFY(placed);
    QVERIFY(done);
    QCOMPARE(finalPath, path(final));
    QCOMPARE(readOrMissing(path(final)), QByteArray("new"));
    if (intruderKept)
        QCOMPARE(readOrMissing(intruder), QByteArray("other job"));
}

void tst_StripFolders::concurrentJobsPickSameFreeName_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("copy") << "copy";
    QTest::newRow("move") << "move";
    QTest::newRow("move across volumes") << "across";
}

void tst_StripFolders::concurrentJobsPickSameFreeName()
{
    // Two jobs arrive at once in a strip folder that adds version numbers
    // and both pick "report2.pdf": the second starts while the first waits
    // at its placement. Each ends under a name of its own with its own
    // content.
    QFETCH(QString, operation);
    // Usually a memory file system on Linux, and so a different volume from the temporary root.
    // The folder removes itself at the end of the test.
    QTemporaryDir other(QStringLiteral("/dev/shm/tst_stripfolders-XXXXXX"));
    QString out = m_root->makeFolder("out");
    if (operation == "across") {
        // Different device numbers prove that a move between the two can't be a plain rename and
        // has to copy the data. The structs are compared only after both stat calls have
        // succeeded; otherwise the row is skipped, not failed.
        struct stat a, b;
        if (!other.isValid() || ::stat(QFile::encodeName(out).constData(), &a) != 0
            || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0
            || a.st_dev == b.st_dev)
            QSKIP("no second volume");
        out = other.path();
    }
    FileHandler::addStripFolder(kId, StripFolder(out, AddVersionNumber));
    QVERIFY(writeFile(out + "/report.pdf", "old"));
    // The prefixes differ but both names strip to report.pdf, which is taken, so both jobs want
    // report2.pdf.
    const QString names[2] = {"_0A1B2_report.pdf", "_0C3D4_report.pdf"};
    // Different lengths and different bytes, so content that was swapped, mixed or cut short can't
    // match.
    const QByteArray contents[2] = {QByteArray(400000, 'a'), QByteArray(300000, 'b')};
    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(path("in/" + names[i]), contents[i]));

    QMutex mutex;
    QWaitCondition changed;
    int arrivals = 0;
    bool firstPlaced = false;
    // The folder lock is taken right before the placement: the first job
    // waits there until the second one has written its copy too, and the
    // second places only after the first.
    FileHandler::setFolderLocker([&](const QString &) -> FileHandler::FolderLock {
        QMutexLocker locker(&mutex);
        const int arrival = ++arrivals;
        changed.wakeAll();
        // Bounds each wait to ten seconds. When it runs out, wait() returns false and the loop
        // ends, so a job that never arrives leads to a failed check and not to a hang.
        QDeadlineTimer deadline(10000);
        if (arrival == 1) {
            while (arrivals < 2 && changed.wait(&mutex, deadline)) {
            }
            // The pointer is only a token and is never freed; the function beside it is what
            // matters. It runs when the first job drops its lock, which marks the placement as
            // done. By then this call has returned and released the mutex, so locking it again
            // there doesn't deadlock.
            return FileHandler::FolderLock(static_cast<void *>(&mutex), [&](void *) {
                QMutexLocker locker(&mutex);
                firstPlaced = true;
                changed.wakeAll();
            });
        }
        while (arrival == 2 && !firstPlaced && changed.wait(&mutex, deadline)) {
        }
        return nullptr;
    });
    // Each thread writes only its own element, and the test reads them after both threads have
    // ended. The checks stay in the test's own thread.
    bool ok[2] = {false, false};
    QString finalPath[2];
    QList<QThread *> threads;
    for (int i = 0; i < 2; ++i) {
        threads.append(QThread::create([&, i] {
            const QString source = path("in/" + names[i]);
            const QString destination = out + '/' + names[i];
            ok[i] = operation == "copy"
                ? FileHandler::copy(source, destination, finalPath[i], kId, nullptr)
                : FileHandler::rename(source, destination, finalPath[i], kId, true, nullptr);
        }));
    }
    threads[0]->start();
    {
        QMutexLocker locker(&mutex);
        QDeadlineTimer deadline(10000);
        // Waits until the first job stands at its placement before the second is started, which
        // makes arrival 1 belong to threads[0].
        while (arrivals < 1 && changed.wait(&mutex, deadline)) {
        }
        QCOMPARE(arrivals, 1);
    }
    threads[1]->start();
    for (QThread *thread : threads) {
        // Longer than the ten-second waits in the locker, so a thread that runs into those still
        // has time to finish.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    // Not before both threads have ended, as they call the locker while they place.
    FileHandler::setFolderLocker(FileHandler::FolderLocker());

    QVERIFY(ok[0] && ok[1]);
    // The second job finds report2.pdf taken and has to choose again. The test asks only for
    // different names and doesn't fix which job gets which.
    QVERIFY(finalPath[0] != finalPath[1]);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(readOrMissing(finalPath[i]), contents[i]);
        // A copy leaves its source in place, while a move has to remove it, also when it went
        // across volumes.
        QCOMPARE(QFileInfo::exists(path("in/" + names[i])), operation == "copy");
    }
    QCOMPARE(readOrMissing(out + "/report.pdf"), QByteArray("old"));
    // Once both jobs are done no entry starting with ".~#~" may be left in the folder.
    QCOMPARE(entries(out).filter(QRegularExpression("^\\.~#~")), QStringList());
}

void tst_StripFolders::shortenedNameGetsItsFullName_data()
{
    // The job's name as it came, and its name on the way (with the prefix,
    // fitted into NAME_MAX bytes when the prefix made it too long).
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("onTheWay");
    QTest::addColumn<QString>("arrives");
    // Whether the log must say that the full name was given back.
    QTest::addColumn<bool>("said");
    // 246 letters and ".pdf" make 250 bytes. The prefix "_0A1B2_" adds 7, and 257 is over the
    // limit of 255, so two letters go: 7 + 244 + 4 = 255.
    const QString l250 = QString(246, QLatin1Char('L')) + QStringLiteral(".pdf");
    const QString cut = QStringLiteral("_0A1B2_") + QString(244, QLatin1Char('L')) + QStringLiteral(".pdf");
    QTest::newRow("250 bytes") << l250 << cut << l250 << true;
    // With the prefix this is 262 bytes, and cutting seven letters leads to the very same name as
    // in the row before. The cut name alone thus can't tell which original it came from.
    const QString l255 = QString(251, QLatin1Char('L')) + QStringLiteral(".pdf");
    QTest::newRow("255 bytes") << l255 << cut << l255 << true;
    // Characters of 3 bytes: the cut name is a byte short of the most.
    const QString euros = QString(82, QChar(0x20AC)) + QStringLiteral(".pdf");
    // 82 characters of 3 bytes, the suffix and the prefix make 257 bytes. A character can't be
    // split, so a whole one goes: 7 + 81 * 3 + 4 = 254.
    const QString eurosCut = QStringLiteral("_0A1B2_") + QString(81, QChar(0x20AC)) + QStringLiteral(".pdf");
    QTest::newRow("three-byte characters") << euros << eurosCut << euros << true;
    // A job renamed on its way keeps the name it has now.
    QTest::newRow("renamed on the way") << QStringLiteral("other.pdf") << cut << cut.mid(7) << false;
    QTest::newRow("short name") << QStringLiteral("report.pdf") << QStringLiteral("_0A1B2_report.pdf")
                                << QStringLiteral("report.pdf") << false;
}

void tst_StripFolders::shortenedNameGetsItsFullName()
{
    // A name that did not fit with the prefix was cut when the job took
    // it; the strip folder gives the job its own full name back, which its
    // ticket recorded.
    QFETCH(QString, original);
    QFETCH(QString, onTheWay);
    QFETCH(QString, arrives);
    QFETCH(bool, said);
    // The limit counts encoded bytes, not characters; with the three-byte characters the two
    // differ widely.
    QVERIFY(QFile::encodeName(onTheWay).size() <= NAME_MAX);
    // Ties the table to the real shortening: the prefix plus the original has to come out as the
    // name on the way. In the other rows no shortening took place.
    if (said)
        QCOMPARE(FileHandler::fittedName(onTheWay.left(7) + original), onTheWay);
    const QString tickets = IJT::getDir();
    IJT::setDir(m_root->makeFolder("tickets"));
    // The ticket folder is a process-wide setting, so it is put back even when a check below
    // returns early. The ticket is declared later and therefore destroyed first, while its own
    // folder is still set.
    const auto restore = qScopeGuard([&] { IJT::setDir(tickets); });
    const QString out = m_root->makeFolder("out");
    const QString job = path("in/") + onTheWay;
    QVERIFY(writeFile(job, "job data"));
    std::unique_ptr<IJT> ticket(IJT::createIJT(original, nullptr, nullptr));
    // Links the ticket to the file's present path. rename() isn't given the ticket, so this link
    // and the save have to come before it for the original name to be found.
    ticket->setActiveFileName(job);
    QVERIFY(ticket->save());
    FileHandler::addStripFolder(kId, StripFolder(out, AddVersionNumber));
    Logging log("Test");
    TestSupport::LogCapture capture;
    QString finalPath;
    QVERIFY(FileHandler::rename(job, out + QLatin1Char('/') + onTheWay, finalPath, kId, true, &log));
    QCOMPARE(finalPath, out + QLatin1Char('/') + arrives);
    // The full name is the only entry: neither the cut name nor a numbered version may appear
    // beside it.
    QCOMPARE(entries(out), QStringList{arrives});
    QCOMPARE(TestSupport::readFile(finalPath), QByteArray("job data"));
    const QString given =
        QStringLiteral("The job's name was shortened on its way; its full name is given back: '%1'");
    QCOMPARE(capture.contains(SevInfo, given), said);
    if (said) {
        const LogMessage message = capture.find(given);
        QCOMPARE(message.argument, original);
        // The message keeps both names, the full one as its argument and the cut one as its file,
        // so the log shows which job on the way became which file.
        QCOMPARE(message.outfile, onTheWay);
    }
}
