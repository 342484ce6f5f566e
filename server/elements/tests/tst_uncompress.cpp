/*
 * Runs UnCompress on real archives in temporary folders and checks what reaches the output folder,
 * the log and the problem folder. A test builds its archive as a zip made by the zip tool, as
 * bytes from storedZip or RarFixture, or as a literal mail. It wraps that in a job through
 * zipJob() or rawJob(), runs the job against the current flow and reads the result with outTree().
 * init() and cleanup() give each test row its own environment, tool and default flow. A test that
 * needs tool settings calls setUp() again before it makes its job, because the job is built with
 * the flow's raw pointer.
 */
#include "server/elements/uncompress.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "server/elements/tests/tooltestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;
using TestSupport::LogCapture;
using Files = QList<QPair<QString, QByteArray>>;

namespace {

// Logged as information on success; productChoice() looks for it.
const QString kDone = QStringLiteral("File or folder was uncompressed");
// A failed extraction names its cause after this.
const QString kFailed = QStringLiteral("Failed to uncompress file or folder: ");
// Kept with its %1 unfilled: the log capture takes the message text and its argument, here the
// job's path, separately.
const QString kNotCompressed = QStringLiteral("File or folder '%1' is not compressed");
// passwordLoop() counts this message at assert severity to learn how often the protected entry
// refused to open.
const QString kZipPassword = QStringLiteral("Error with zipfile in unzOpenCurrentFilePassword");

// Builds the Passwords field, a list stored as XML inside XML. Each password is escaped for the
// inner document, then the whole inner document is escaped again as the text of the outer element.
// A password "a&b" becomes "a&amp;b" in the inner document and "a&amp;amp;b" in the result.
// Escaping once would turn the inner tags into real child elements.
QString passwordsValue(const QStringList &passwords)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"stringlist\">");
    // An empty list leaves a ValueDescription without any Value, which is the "no passwords" row
    // of passwordLoop().
    for (const QString &password : passwords)
        xml += QStringLiteral("<Value>%1</Value>").arg(password.toHtmlEscaped());
    return QStringLiteral("<Passwords>%1</Passwords>")
        .arg((xml + QStringLiteral("</ValueDescription>")).toHtmlEscaped());
}

// A mail with one text part and one attachment. The header lines end in CRLF, and an empty line
// separates headers from content in the mail and in each part. mimeMail() expects only the
// attachment to come out.
const QByteArray kMail = "MIME-Version: 1.0\r\n"
                         "Subject: files\r\n"
                         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
                         "\r\n"
                         "--XX\r\n"
                         "Content-Type: text/plain\r\n"
                         "\r\n"
                         "see attached\r\n"
                         "--XX\r\n"
                         "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
                         "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n"
                         "\r\n"
                         "JVBERi0xLjQ=\r\n"
                         "--XX--\r\n";

} // namespace

// Qt Test calls each private slot as a test, except init(), cleanup() and the slots ending in
// _data, which fill the table for the test of the same name. A _data slot runs before init(), so
// it can't use m_env.
class tst_UnCompress : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void kinds_data();
    void kinds();
    void notCompressedGoesOnUnchanged_data();
    void notCompressedGoesOnUnchanged();
    void productChoice_data();
    void productChoice();
    void upperCaseSuffix();
    void passwordLoop_data();
    void passwordLoop();
    void emptyArchive();
    void rarArchive_data();
    void rarArchive();
    void protectedRarFailsClearly();
    void mimeMail();
    void unsafeEntriesStayInside_data();
    void unsafeEntriesStayInside();
    void foreignPrefixGetsFreshOne();
    void ownPrefixIsKept();
    void staleExtractionFolderIsNotPassedOn();
    void productNameInComposedForm();
    void renamedEntriesAreWarned();
    void twoJobsAtOnce();

private:
    // Replaces the flow with one whose tool settings are `fields`, given as XML elements. The
    // earlier flow is destroyed, so pointers taken from it are no longer valid.
    void setUp(const QString &fields);
    // A zip job made by the zip tool from `files` (relative paths), with
    // extra zip arguments before the archive name.
    PluginTest::Job zipJob(const QString &name, const Files &files,
                           const QStringList &zipArguments = {});
    // A job whose file holds exactly `bytes`, for archives that the zip tool would not write and
    // for files that are no archive at all.
    PluginTest::Job rawJob(const QString &name, const QByteArray &bytes);
    QStringList outTree() const { return TestSupport::tree(m_env->out); }

    // The tool and the flow work with folders of this environment, so it is created first and
    // released last.
    std::unique_ptr<ToolTest::Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<UnCompress> m_tool;
    // Counts on through the whole run and is not reset by init(). Two zip jobs in one test
    // therefore get separate staging folders and archive files.
    int m_staging = 0;
};

// The environment has to exist before setUp(), which reads its output folder. With empty fields
// the tool runs on its defaults.
void tst_UnCompress::init()
{
    m_env = std::make_unique<ToolTest::Environment>();
    m_tool = std::make_unique<UnCompress>();
    m_tool->initPlugin(FileManager::instance());
    setUp(QString());
}

// Qt Test also calls this after a failed test, so a row that stops early leaves no tool or flow to
// the next one.
void tst_UnCompress::cleanup()
{
    m_tool.reset();
    m_flow.reset();
    m_env.reset();
}

// The flow has a single tool element, "Uncompress", the same name that the jobs are made with, and
// delivers to the environment's output folder.
void tst_UnCompress::setUp(const QString &fields)
{
    m_flow = ToolTest::toolFlow(QStringLiteral("Uncompress"), fields, m_env->out);
    QVERIFY(m_flow);
}

PluginTest::Job tst_UnCompress::rawJob(const QString &name, const QByteArray &bytes)
{
    return PluginTest::makeJob(m_env->input, name, m_env->temp, m_flow.get(),
                               QStringLiteral("Uncompress"), bytes);
}

// Writes `files` below a new staging folder, zips them with the external zip program and makes a
// job from the archive's bytes. The entries carry paths relative to the staging folder, so
// "A/B/c.pdf" is stored under just that name.
PluginTest::Job tst_UnCompress::zipJob(const QString &name, const Files &files,
                                       const QStringList &zipArguments)
{
    const QString staging = m_env->folder(QStringLiteral("staging%1").arg(++m_staging));
    QStringList tops;
    for (const auto &file : files) {
        // A name ending in a slash makes a folder, and its bytes are ignored. This is how an
        // archive can get an empty folder.
        if (file.first.endsWith(QLatin1Char('/')))
            QDir().mkpath(staging + QLatin1Char('/') + file.first);
        else
            TestSupport::writeFileOrFail(staging + QLatin1Char('/') + file.first, file.second);
        // Only the first path component is handed to zip, as -r collects everything below it:
        // "A/B/c.pdf" gives "A".
        tops << file.first.section(QLatin1Char('/'), 0, 0);
    }
    // Files in one folder yield the same top name: "A/1.pdf" and "A/C/2.pdf" both give "A", which
    // is then passed once.
    tops.removeDuplicates();
    // The archive lies beside the staging folder, not in it, so it can't become part of its own
    // content.
    const QString archive = staging + QStringLiteral("/../archive%1.zip").arg(m_staging);
    const int exitCode = ToolTest::runProgram(
        QStringLiteral("zip"),
        QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + zipArguments + QStringList{archive}
            + tops,
        staging);
    // Only a warning, because QVERIFY returns without a value and can't be used in a function that
    // returns a job. The test then fails on the archive's content, with this line in its output to
    // explain it.
    if (exitCode != 0)
        qWarning("zip failed with %d", exitCode);
    return rawJob(name, TestSupport::readFile(archive));
}

// The kind depends on the last suffix alone, in any case: "photos.tar.zip" is a zip, "x.zip.pdf"
// is not. A file called "zip" has no suffix and so no kind.
void tst_UnCompress::kinds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("zip") << "_0001A_x.zip" << int(UnCompress::Kind::Zip);
    QTest::newRow("ZIP") << "x.ZIP" << int(UnCompress::Kind::Zip);
    QTest::newRow("last suffix") << "photos.tar.zip" << int(UnCompress::Kind::Zip);
    QTest::newRow("rar") << "x.Rar" << int(UnCompress::Kind::Rar);
    for (const char *suffix : {"mim", "mme", "b64", "eml", "msg", "mjd"})
        QTest::newRow(suffix) << QStringLiteral("mail.") + QLatin1String(suffix)
                              << int(UnCompress::Kind::Mime);
    QTest::newRow("pdf") << "report.pdf" << int(UnCompress::Kind::None);
    QTest::newRow("no suffix") << "zip" << int(UnCompress::Kind::None);
    QTest::newRow("zip inside the name") << "x.zip.pdf" << int(UnCompress::Kind::None);
}

// No file is created under this path, so kindOf() has to decide from the name alone.
void tst_UnCompress::kinds()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QCOMPARE(int(UnCompress::kindOf(m_env->input + QLatin1Char('/') + name)), kind);
}

void tst_UnCompress::notCompressedGoesOnUnchanged_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << false << "report.pdf";
    // A job folder is never an archive, whatever its name.
    QTest::newRow("folder named like an archive") << true << "bundle.zip";
}

// A job that is no archive is not an error: it finishes with a warning and is placed under its own
// name, prefix included, with its content as it was.
void tst_UnCompress::notCompressedGoesOnUnchanged()
{
    QFETCH(bool, folder);
    QFETCH(QString, name);
    PluginTest::Job job = folder ? ToolTest::makeFolderJob(m_env->input, name, m_env->temp,
                                                           m_flow.get(), QStringLiteral("Uncompress"),
                                                           {{"inner.pdf", "inner"}})
                                 : rawJob(name, "report");
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QVERIFY(capture.contains(SevWarning, kNotCompressed, job.path));
    const QString placed = m_env->out + QLatin1Char('/') + QFileInfo(job.path).fileName();
    if (folder)
        QCOMPARE(TestSupport::readFile(placed + QStringLiteral("/inner.pdf")), QByteArray("inner"));
    else
        QCOMPARE(TestSupport::readFile(placed), QByteArray("report"));
    // The job was moved, not copied: nothing stays at the input path, and the ticket of the placed
    // item says so too.
    QVERIFY(!QFileInfo::exists(job.path));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(placed));
    QVERIFY(ticket);
    QCOMPARE(ticket->getState(), IJTStateMoved);
}

// What is placed depends on the top level of the archive. A single item there becomes the product
// itself, under a fresh prefix. With several items the extraction folder is the product, named
// after the job, so "x.zip" gives "Jx".
void tst_UnCompress::productChoice_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("remove"); // "RemoveRedundantFolders"; empty: no field
    // The placed tree; "J" stands for the job's prefix, "*" for a fresh one.
    QTest::addColumn<QStringList>("expected");

    const Files nested = {{"A/B/c.pdf", "c"}};
    QTest::newRow("nested, kept") << nested << "No" << QStringList{"*A", "*A/B", "*A/B/c.pdf"};
    QTest::newRow("nested, no field") << nested << "" << QStringList{"*A", "*A/B", "*A/B/c.pdf"};
    // Removing redundant folders goes down while a folder holds nothing but one other folder. A
    // holds only B, so A is dropped. B holds a file, so B stays, even though that file is its only
    // content.
    QTest::newRow("nested, removed") << nested << "Yes" << QStringList{"*B", "*B/c.pdf"};
    const Files single = {{"c.pdf", "c"}};
    QTest::newRow("single file, kept") << single << "No" << QStringList{"*c.pdf"};
    QTest::newRow("single file, removed") << single << "Yes" << QStringList{"*c.pdf"};
    const Files two = {{"a.pdf", "a"}, {"b.pdf", "b"}};
    QTest::newRow("two files, kept") << two << "No" << QStringList{"Jx", "Jx/a.pdf", "Jx/b.pdf"};
    QTest::newRow("two files, removed") << two << "Yes" << QStringList{"Jx", "Jx/a.pdf", "Jx/b.pdf"};
    const Files fork = {{"A/B/1.pdf", "1"}, {"A/B/2.pdf", "2"}};
    QTest::newRow("fork below, kept")
        << fork << "No" << QStringList{"*A", "*A/B", "*A/B/1.pdf", "*A/B/2.pdf"};
    QTest::newRow("fork below, removed")
        << fork << "Yes" << QStringList{"*B", "*B/1.pdf", "*B/2.pdf"};
    // A holds a file beside the folder C, so it is not redundant, and the "Yes" setting changes
    // nothing.
    const Files wide = {{"A/1.pdf", "1"}, {"A/C/2.pdf", "2"}};
    QTest::newRow("wide folder, removed")
        << wide << "Yes" << QStringList{"*A", "*A/1.pdf", "*A/C", "*A/C/2.pdf"};
}

void tst_UnCompress::productChoice()
{
    QFETCH(Files, files);
    QFETCH(QString, remove);
    QFETCH(QStringList, expected);
    // An empty value leaves the field out altogether, so the flow from init() stays and the
    // default is tested. It has to behave like "No".
    if (!remove.isEmpty())
        setUp(QStringLiteral("<RemoveRedundantFolders>%1</RemoveRedundantFolders>").arg(remove));
    PluginTest::Job job = zipJob(QStringLiteral("x.zip"), files);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QVERIFY2(capture.contains(SevInfo, kDone), qPrintable(capture.dump()));

    const QStringList tree = outTree();
    QVERIFY(!tree.isEmpty());
    // Every case places exactly one top item, listed before its content, so all paths in the tree
    // begin with the same prefix.
    const QString top = tree.first();
    // A prefix is seven characters long: an underscore, the five characters of the id and another
    // underscore. The next check confirms the five.
    const QString prefix = top.left(7);
    QVERIFY2(FileManager::getPrefix(top).size() == 5, qPrintable(top));
    QStringList actual;
    for (const QString &item : tree)
        actual << item.mid(7);
    QStringList wanted;
    // Drops the marker, so that "Jx/a.pdf" is compared as "x/a.pdf", just as a placed
    // "_0001A_x/a.pdf" is after losing its seven characters.
    for (const QString &item : expected)
        wanted << item.mid(1);
    QCOMPARE(actual, wanted);
    // The marker of the first item decides for the whole tree. For "*" the comparison below
    // demands that the prefix differs from the job's.
    const bool ownPrefix = expected.first().startsWith(QLatin1Char('J'));
    QCOMPARE(prefix == QStringLiteral("_") + job.jobId + QLatin1Char('_'), ownPrefix);
    // The archive and the extraction folder are gone.
    QVERIFY(!QFileInfo::exists(job.path));
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
}

// The suffix has to be recognised in upper case by the whole run, not just by kindOf(), and
// entries stored without compression have to come out as well.
void tst_UnCompress::upperCaseSuffix()
{
    // Stored entries (zip -0) in an archive with an upper-case suffix.
    PluginTest::Job job =
        zipJob(QStringLiteral("PHOTOS.ZIP"), {{"c.pdf", "c"}}, {QStringLiteral("-0")});
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QStringList tree = outTree();
    QCOMPARE(tree.size(), 1);
    QVERIFY(ToolTest::isPrefixed(tree.first(), QStringLiteral("c.pdf")));
}

// The entry is first opened without a password, which is refused and counted even when the first
// password is right. Each wrong password adds one more refusal: "wrong", "right" gives 2, and
// "wrong", "worse" gives 3.
void tst_UnCompress::passwordLoop_data()
{
    QTest::addColumn<QStringList>("passwords");
    QTest::addColumn<bool>("extracted");
    QTest::addColumn<int>("attempts"); // refused openings of the protected entry
    QTest::addColumn<int>("wrongTried"); // wrong passwords tried on it
    QTest::addColumn<QString>("cause");   // of a failure
    QTest::newRow("no passwords") << QStringList{} << false << 1 << 0
                                  << "the zip archive is protected by a password";
    QTest::newRow("right one") << QStringList{"right"} << true << 1 << 0 << "";
    QTest::newRow("second is right") << QStringList{"wrong", "right"} << true << 2 << 1 << "";
    QTest::newRow("none is right") << QStringList{"wrong", "worse"} << false << 3 << 2
                                   << "the password does not open the zip archive";
}

// Two protected files make the extraction folder the product, so a success shows that the password
// found was used for both entries.
void tst_UnCompress::passwordLoop()
{
    QFETCH(QStringList, passwords);
    QFETCH(bool, extracted);
    QFETCH(int, attempts);
    QFETCH(int, wrongTried);
    QFETCH(QString, cause);
    setUp(passwordsValue(passwords));
    PluginTest::Job job = zipJob(QStringLiteral("x.zip"), {{"a.pdf", "a"}, {"b.pdf", "b"}},
                                 {QStringLiteral("-P"), QStringLiteral("right")});
    LogCapture capture;
    const JobResult result = ToolTest::run(*m_tool, m_flow.get(), job);
    // A wrong password passes the entry's one-byte check once in 256 (the
    // archive's header is random): its data then fails to inflate, which is
    // not logged as a refused opening, and the next password is tried.
    const int refused = int(capture.operations(SevAssert).count(kZipPassword));
    // The lower bound allows each wrong password to slip past the check: with two wrong ones tried
    // and three attempts, one to three refusals are accepted.
    QVERIFY2(refused <= attempts && refused >= attempts - wrongTried,
             qPrintable(QString::number(refused)));
    if (extracted) {
        QCOMPARE(result, JobFinished);
        const QString folder = QStringLiteral("_") + job.jobId + QStringLiteral("_x");
        QCOMPARE(outTree(), (QStringList{folder, folder + "/a.pdf", folder + "/b.pdf"}));
        QCOMPARE(TestSupport::readFile(m_env->out + "/" + folder + "/b.pdf"), QByteArray("b"));
    } else {
        QCOMPARE(result, JobFailed);
        QVERIFY2(capture.contains(SevError, kFailed + cause), qPrintable(capture.dump()));
        // The job's own log has to give the same cause as the program's log, since it stays with
        // the failed job.
        QCOMPARE(job.log->getProblemJobInfo()->logMessage.operation, kFailed + cause);
        QVERIFY(outTree().isEmpty());
        // A failed archive is kept: it goes to the problem folder instead of being deleted.
        QVERIFY(QFileInfo::exists(m_env->problemPath(job.path)));
    }
    // The password that opens the archive must not appear in any captured message, whether the job
    // succeeds or fails.
    QVERIFY(!capture.dump().contains(QStringLiteral("right")));
}

// An archive without entries is not a failure. The product is then the empty extraction folder,
// named after the job.
void tst_UnCompress::emptyArchive()
{
    PluginTest::Job job = rawJob(QStringLiteral("empty.zip"), ToolTest::storedZip({}));
    LogCapture capture;
    QVERIFY2(ToolTest::run(*m_tool, m_flow.get(), job) == JobFinished, qPrintable(capture.dump()));
    const QString folder = QStringLiteral("_") + job.jobId + QStringLiteral("_empty");
    QCOMPARE(outTree(), QStringList{folder});
    QVERIFY(QFileInfo(m_env->out + "/" + folder).isDir());
}

void tst_UnCompress::rarArchive_data()
{
    QTest::addColumn<bool>("rar5");
    QTest::addColumn<bool>("twice"); // a second entry "A/c.pdf" right after the first
    QTest::newRow("RAR 4") << false << false;
    QTest::newRow("RAR 5") << true << false;
    QTest::newRow("RAR 4, one name twice in a row") << false << true;
    QTest::newRow("RAR 5, one name twice in a row") << true << true;
}

// The folder A is the archive's only top item, so it is the product and gets a fresh prefix. The
// tree holds A and c.pdf, and with a repeated entry also c2.pdf, which makes two or three items.
void tst_UnCompress::rarArchive()
{
    QFETCH(bool, rar5);
    QFETCH(bool, twice);
    RarFixture::Archive archive;
    archive.entries.append({QStringLiteral("A/c.pdf"), "c bytes"});
    if (twice)
        archive.entries.append({QStringLiteral("A/c.pdf"), "other c bytes"});
    PluginTest::Job job = rawJob(QStringLiteral("x.rar"),
                                 rar5 ? RarFixture::rar5(archive) : RarFixture::rar4(archive));
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QStringList tree = outTree();
    QCOMPARE(tree.size(), twice ? 3 : 2);
    QVERIFY(ToolTest::isPrefixed(tree.first(), QStringLiteral("A")));
    QCOMPARE(TestSupport::readFile(m_env->out + "/" + tree.first() + "/c.pdf"), QByteArray("c bytes"));
    if (!twice)
        return;
    // Both kept, the second under a version number, with the warning.
    QCOMPARE(TestSupport::readFile(m_env->out + "/" + tree.first() + "/c2.pdf"), QByteArray("other c bytes"));
    // The warning has to come exactly once and name both the entry as stored and the name it was
    // given.
    int warned = 0;
    for (const LogMessage &message : capture.messages())
        if (message.severity == SevWarning && message.argument == QLatin1String("A/c.pdf")
            && message.outfile == QLatin1String("A/c2.pdf"))
            ++warned;
    QVERIFY2(warned == 1, qPrintable(capture.dump()));
}

// Passwords are set in the flow here, yet a protected RAR archive still fails. Both the program's
// log and the job's log have to say that protection is the cause.
void tst_UnCompress::protectedRarFailsClearly()
{
    setUp(passwordsValue({QStringLiteral("one"), QStringLiteral("two")}));
    RarFixture::Archive archive;
    RarFixture::Entry entry{QStringLiteral("c.pdf"), "secret bytes"};
    entry.encrypted = true;
    archive.entries.append(entry);
    PluginTest::Job job = rawJob(QStringLiteral("x.rar"), RarFixture::rar5(archive));
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    bool named = false;
    for (const LogMessage &message : capture.messages()) {
        // The message text is compared with its %1 unfilled; the reason is looked for in the
        // argument.
        if (message.severity == SevError
            && message.operation == QLatin1String("RAR archive can't be extracted: %1")
            && message.argument.contains(QLatin1String("password-protected")))
            named = true;
    }
    QVERIFY2(named, qPrintable(capture.dump()));
    const QString operation = job.log->getProblemJobInfo()->logMessage.operation;
    QVERIFY2(operation.startsWith(kFailed) && operation.contains(QLatin1String("password-protected")),
             qPrintable(operation));
    QVERIFY(outTree().isEmpty());
    QVERIFY(QFileInfo::exists(m_env->problemPath(job.path)));
}

// Only the attachment is placed, under its own file name and decoded from base64. The text part of
// the mail yields no file, so the tree has a single item.
void tst_UnCompress::mimeMail()
{
    PluginTest::Job job = rawJob(QStringLiteral("mail.eml"), kMail);
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QStringList tree = outTree();
    QCOMPARE(tree.size(), 1);
    QVERIFY2(ToolTest::isPrefixed(tree.first(), QStringLiteral("a.pdf")), qPrintable(tree.join(',')));
    QCOMPARE(TestSupport::readFile(m_env->out + "/" + tree.first()), QByteArray("%PDF-1.4"));
}

// Names that lead out of the extraction folder. "a/../../escaped-entry" starts harmlessly, but
// "a/.." cancels out and "../escaped-entry" remains.
void tst_UnCompress::unsafeEntriesStayInside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("entry"); // "%root" is the test's root folder
    QTest::newRow("zip parent") << "zip" << "../escaped-entry";
    QTest::newRow("zip grandparent") << "zip" << "../../escaped-entry";
    QTest::newRow("zip inner parent") << "zip" << "a/../../escaped-entry";
    QTest::newRow("zip absolute") << "zip" << "%root/escaped-entry";
    QTest::newRow("rar parent") << "rar" << "../escaped-entry";
    QTest::newRow("rar grandparent") << "rar" << "../../escaped-entry";
    QTest::newRow("rar absolute") << "rar" << "%root/escaped-entry";
}

// One bad entry fails the whole job: "ok.txt" comes first and is fine, but it must not be placed
// either.
void tst_UnCompress::unsafeEntriesStayInside()
{
    QFETCH(QString, kind);
    QFETCH(QString, entry);
    // The root folder is made anew by init() for each row, so its path can't be written into the
    // table.
    entry.replace(QLatin1String("%root"), m_env->root.path());
    QByteArray bytes;
    if (kind == QLatin1String("zip")) {
        bytes = ToolTest::storedZip({{"ok.txt", "ok"}, {entry.toUtf8(), "escaped"}});
    } else {
        RarFixture::Archive archive;
        archive.entries.append({QStringLiteral("ok.txt"), "ok"});
        archive.entries.append({entry, "escaped"});
        bytes = RarFixture::rar5(archive);
    }
    PluginTest::Job job = rawJob(QStringLiteral("x.") + kind, bytes);
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFailed);
    // The entry is nowhere: not beside the extraction folder, not in the
    // root or above it, not below it.
    const QStringList all = TestSupport::tree(m_env->root.path());
    for (const QString &item : all)
        QVERIFY2(QFileInfo(item).fileName() != QLatin1String("escaped-entry"), qPrintable(item));
    // These two places lie above the root, where the listing just searched doesn't reach. They are
    // where entries with one or more parent steps could end up.
    QVERIFY(!QFileInfo::exists(m_env->root.path() + QStringLiteral("/../escaped-entry")));
    QVERIFY(!QFileInfo::exists(m_env->root.path() + QStringLiteral("/../../escaped-entry")));
    QVERIFY(outTree().isEmpty());
    QVERIFY(QFileInfo::exists(m_env->problemPath(job.path)));
}

void tst_UnCompress::foreignPrefixGetsFreshOne()
{
    // An entry named like the job of another id must not take that id: its
    // ticket would replace the other job's ticket.
    const QString foreign = QStringLiteral("0ZZZZ");
    PluginTest::Job job = zipJob(QStringLiteral("x.zip"),
                                 {{QStringLiteral("_") + foreign + QStringLiteral("_c.pdf"), "c"}});
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QStringList tree = outTree();
    QCOMPARE(tree.size(), 1);
    QVERIFY(ToolTest::isPrefixed(tree.first(), QStringLiteral("c.pdf")));
    // The product is neither the foreign job nor the archive's job. It becomes a job of its own,
    // with its own ticket, and the foreign prefix is cut from its name.
    QVERIFY(FileManager::getPrefix(tree.first()) != foreign);
    QVERIFY(FileManager::getPrefix(tree.first()) != job.jobId);
    QVERIFY(!QFileInfo::exists(m_env->ticketPath(foreign)));
    std::unique_ptr<IJT> ticket(PluginTest::placedTicket(m_env->out + "/" + tree.first()));
    QVERIFY(ticket);
}

// An entry that already carries the job's own prefix keeps its name: no second prefix is put
// before it and no fresh id is taken.
void tst_UnCompress::ownPrefixIsKept()
{
    // The entry's name needs the job id, which is known only once the job exists. The job is
    // therefore made with an empty file, which is overwritten with the real archive before the
    // run.
    PluginTest::Job job = rawJob(QStringLiteral("x.zip"), QByteArray());
    const QString inner = QStringLiteral("_") + job.jobId + QStringLiteral("_inner.pdf");
    TestSupport::writeFileOrFail(job.path, ToolTest::storedZip({{inner.toUtf8(), "inner"}}));
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    QCOMPARE(outTree(), QStringList{inner});
}

// Two files are needed here: the extraction folder itself is then the product, so a leftover file
// in it would show up in the tree.
void tst_UnCompress::staleExtractionFolderIsNotPassedOn()
{
    PluginTest::Job job = zipJob(QStringLiteral("x.zip"), {{"a.pdf", "a"}, {"b.pdf", "b"}});
    // What an earlier attempt of this job left behind.
    const QString stale = m_env->temp + QStringLiteral("/uncomprs_") + job.jobId
        + QStringLiteral("_x/stale.pdf");
    TestSupport::writeFileOrFail(stale, "stale");
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QString folder = QStringLiteral("_") + job.jobId + QStringLiteral("_x");
    QCOMPARE(outTree(), (QStringList{folder, folder + "/a.pdf", folder + "/b.pdf"}));
}

void tst_UnCompress::productNameInComposedForm()
{
    // The name ends in a plain e followed by a combining accent, and the product has to carry the
    // single character U+00E9. storedZip() takes the UTF-8 bytes directly, so no file system can
    // change them on the way into the archive.
    const QString decomposed = QStringLiteral("cafe\u0301.pdf");
    PluginTest::Job job = rawJob(QStringLiteral("x.zip"),
                                 ToolTest::storedZip({{decomposed.toUtf8(), "cafe"}}));
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    const QStringList tree = outTree();
    QCOMPARE(tree.size(), 1);
    QVERIFY2(ToolTest::isPrefixed(tree.first(), QStringLiteral("caf\u00e9.pdf")),
             qPrintable(tree.first()));
}

// Entry names that can't come out as they are named: the job's log warns,
// naming both forms.
void tst_UnCompress::renamedEntriesAreWarned()
{
    // The backslash in the first name is treated as a folder separator, so "b\s.pdf" comes out as
    // "s.pdf" in a folder "b". The second name can be kept and must cause no warning.
    PluginTest::Job job = rawJob(QStringLiteral("x.zip"),
                                 ToolTest::storedZip({{"A/b\\s.pdf", "bs"}, {"A/plain.pdf", "plain"}}));
    LogCapture capture;
    QCOMPARE(ToolTest::run(*m_tool, m_flow.get(), job), JobFinished);
    int warnings = 0;
    for (const LogMessage &message : capture.messages()) {
        if (message.severity != SevWarning)
            continue;
        // Checked for every warning of the run, so a warning of another kind fails the test as
        // well.
        QCOMPARE(message.operation,
                 QStringLiteral("Name '%1' of the archive can't be kept as it is and was extracted as '%4'"));
        QCOMPARE(message.argument, QStringLiteral("A/b\\s.pdf"));
        QCOMPARE(message.outfile, QStringLiteral("A/b/s.pdf"));
        ++warnings;
    }
    QCOMPARE(warnings, 1);
}

// The archives are chosen so that the products differ: the first gives a folder under its job's
// prefix, the second the folder A under a fresh one. Mixed-up extraction folders would show in
// either tree.
void tst_UnCompress::twoJobsAtOnce()
{
    // One tool instance, two job threads at the same time.
    PluginTest::Job first = zipJob(QStringLiteral("one.zip"), {{"a.pdf", "a"}, {"b.pdf", "b"}});
    PluginTest::Job second = zipJob(QStringLiteral("two.zip"), {{"A/c.pdf", "c"}});
    // JobHeld is not the expected result, so a thread that never stores its own can't pass. Each
    // thread writes only its own element, and both are read after the threads have ended.
    JobResult results[2] = {JobHeld, JobHeld};
    std::unique_ptr<QThread> threads[2] = {
        std::unique_ptr<QThread>(
            QThread::create([&] { results[0] = ToolTest::run(*m_tool, m_flow.get(), first); })),
        std::unique_ptr<QThread>(
            QThread::create([&] { results[1] = ToolTest::run(*m_tool, m_flow.get(), second); })),
    };
    // Both threads are started before either is waited for; otherwise the jobs would run one after
    // the other.
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(results[0], JobFinished);
    QCOMPARE(results[1], JobFinished);
    const QString one = QStringLiteral("_") + first.jobId + QStringLiteral("_one");
    const QStringList tree = outTree();
    QVERIFY2(tree.contains(one + "/a.pdf") && tree.contains(one + "/b.pdf"), qPrintable(tree.join(',')));
    QCOMPARE(tree.filter(QStringLiteral("c.pdf")).size(), 1);
    // Both extraction folders have to be gone, each removed by its own job.
    QVERIFY(TestSupport::entries(m_env->temp).isEmpty());
}

// The test class is defined in a source file, not a header, so the generated moc code has to be
// included below for its slots to be found.
QTEST_MAIN(tst_UnCompress)
#include "tst_uncompress.moc"
