/*
 * Drives FtpManager and FtpCleaner against an FTP server that runs as a separate process, and
 * checks the outcome both through the client's answers and directly on the server's folder on
 * disk. init() builds a fresh folder tree and starts ftpserver.py on it before a test or data row,
 * and cleanup() takes both down again, so a test may change or delete what it likes. Tests that
 * need a logged-in client take one from connected(); those that need their own timeouts, a refused
 * login or several threads build clients on the stack. The hung-login tests use a peer that does
 * not complete the login instead of the regular server, and measure that the wait ends by abort or
 * timeout.
 */
#include "core/files/appledouble.h"
#include "core/transfer/ftpclient.h"
#include "peerprocess.h"
#include "recordinglog.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace DVCore;

namespace {

// The same pair is handed to the server process at its start and to the clients at login, so both
// sides agree on it.
const QString kUser = QStringLiteral("lomvard");
const QString kPassword = QStringLiteral("s3cret-Pw");

// Makes the parent folders too, so a test can create a whole tree just by naming its files. A
// failed open marks the test as failed but returns from this helper alone; the calling test goes
// on to its next line.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that can't be opened yields the text "<missing>", so comparing with expected content
// fails visibly, and a missing file is not mistaken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Turns a listing into one comparable value: a folder gets a trailing "/", so a file listed as a
// folder is caught as well. The folder sub and the file a.txt become "a.txt", "sub/".
QStringList names(const QList<FtpItem> &entries)
{
    QStringList out;
    for (const FtpItem &entry : entries)
        out.append(entry.name() + (entry.isDir() ? QStringLiteral("/") : QString()));
    // The server's order of entries is not part of what the tests check.
    out.sort();
    return out;
}

} // namespace

class tst_FtpClient : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and for the data-driven
    // ones around each row, so no row sees the files of the one before.
    void init();
    void cleanup();

    void loginAndState();
    void loginFailureKeepsPasswordOut();
    void listDirEntriesAndSignals();
    void listDirOfRootAndCurrentFolder();
    void listDirOfMissingFolderFails();
    void listDirNamesWithLineBreaks();
    void getDownloadsIntoFolder();
    void getMissingFileLeavesNothing();
    void getWithAppleDoubleCompanion();
    void putUploadsUnderNormalisedName_data();
    void putUploadsUnderNormalisedName();
    void existenceChecks_data();
    void existenceChecks();
    void fileCheckWithoutConnectionIsAnError();
    void checkAndMakeDir();
    void deletions();
    void folderSizeAndCleanups();
    void activeMode();
    void progressMessages();
    void twoConnectionsOnTwoThreads();
    void abortFromAnotherThreadEndsHungLogin();
    void timeoutEndsHungLogin();
    void hungLoginHoldsUpNoOtherLogin();
    void explicitTls();

private:
    // The returned client belongs to m_clients and is deleted in cleanup(); a test must not delete
    // it.
    FtpManager *connected(bool passive = true);

    QTemporaryDir *m_dir = nullptr;
    PeerProcess *m_server = nullptr;
    // The server's top folder as a local path. "in/a.txt" on the server is m_root + "/in/a.txt" on
    // disk, which lets tests prepare and inspect files without going through FTP.
    QString m_root;
    QList<FtpManager *> m_clients;
};

void tst_FtpClient::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_root = m_dir->filePath(QStringLiteral("root"));
    writeFile(m_root + QStringLiteral("/in/a.txt"), "alpha\n");
    writeFile(m_root + QStringLiteral("/in/sub/b.bin"), QByteArray(3000, 'b'));
    writeFile(m_root + QStringLiteral("/in/sub/deeper/c.txt"), "ccc");
    // A companion without the file it belongs to. The listings are expected to leave it out, so it
    // shows up in tests only through what it does to a folder that is to be removed.
    writeFile(m_root + QStringLiteral("/in/._ghost.txt"), "companion");
    QDir().mkpath(m_root + QStringLiteral("/empty"));
    m_server = new PeerProcess(QStringLiteral("ftpserver.py"), {m_root, kUser, kPassword});
    // Port 0 stands for a server that did not come up; its error output is then shown as the
    // reason.
    QVERIFY2(m_server->port() != 0, m_server->errors().constData());
}

// The clients go first, while their server is still running, then the server, and its folder last.
// The pointers are set to null because a test may already have deleted the server itself; deleting
// null does nothing.
void tst_FtpClient::cleanup()
{
    qDeleteAll(m_clients);
    m_clients.clear();
    delete m_server;
    m_server = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

// A failed login is only written as a warning and the client is returned all the same, never null.
// The test then fails at its own first check, with the warning above it in the output as the
// cause.
FtpManager *tst_FtpClient::connected(bool passive)
{
    auto *client = new FtpManager(QStringLiteral("test"));
    // Registered before the login is tried, so that a client whose login fails is deleted in
    // cleanup() too.
    m_clients.append(client);
    client->setTimeouts(5, 10);
    // The mode is set before the connection is made. The chain stops at the first step that fails,
    // so getLastError() speaks of that step.
    if (!client->setPassive(passive) || !client->connectToHost(QStringLiteral("127.0.0.1"), m_server->port())
        || !client->login(kUser, kPassword))
        qWarning("login failed: %s", qPrintable(client->getLastError()));
    return client;
}

// After logoff() the second login() comes without another connectToHost(), so host and port have
// to outlive the session.
void tst_FtpClient::loginAndState()
{
    FtpManager *client = connected();
    QCOMPARE(client->state(), int(FtpManager::LoggedIn));
    client->logoff();
    QCOMPARE(client->state(), int(FtpManager::Unconnected));
    QVERIFY(client->login(kUser, kPassword));
    QCOMPARE(client->state(), int(FtpManager::LoggedIn));
}

void tst_FtpClient::loginFailureKeepsPasswordOut()
{
    // Created before the client, so the capture covers what is logged from the client's
    // construction on.
    TestSupport::LogCapture capture;
    FtpManager client;
    QVERIFY(client.connectToHost(QStringLiteral("127.0.0.1"), m_server->port()));
    const QString wrong = QStringLiteral("wrong-Pw-4711");
    QVERIFY(!client.login(kUser, wrong));
    // 530 is the FTP reply for a login that was not accepted. The error text starts with the
    // server's reply code, which other tests use the same way with 550.
    QVERIFY2(client.getLastError().startsWith(QStringLiteral("530")),
             qPrintable(client.getLastError()));
    QVERIFY(!client.getLastError().contains(wrong));
    // A refused login leaves the client unconnected, not in a state between connected and logged
    // in.
    QCOMPARE(client.state(), int(FtpManager::Unconnected));
    // What the watch folder will log with it.
    const QString text = QStringLiteral("Can't login to FTP host. Error: %1").arg(client.getLastError());
    QVERIFY(!text.contains(wrong));
    QVERIFY(!capture.dump().contains(wrong));
    QVERIFY(!capture.dump().contains(kPassword));
}

// The listing comes back in two ways: as the filled list and as one listInfo signal for each entry
// in it. Here that is two of each, since ._ghost.txt counts in neither.
void tst_FtpClient::listDirEntriesAndSignals()
{
    FtpManager *client = connected();
    QSignalSpy spy(client, &FtpManager::listInfo);
    QList<FtpItem> entries;
    QVERIFY2(client->listDir(QStringLiteral("in"), entries), qPrintable(client->getLastError()));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/")}));
    QCOMPARE(spy.count(), 2);
    for (const FtpItem &entry : entries) {
        QCOMPARE(entry.parentPath(), QStringLiteral("in"));
        QVERIFY(entry.lastModified().isValid());
        if (entry.name() == QLatin1String("a.txt")) {
            // The five letters of "alpha" and the line feed.
            QCOMPARE(entry.size(), qint64(6));
            QCOMPARE(entry.getAbsolutePath(), QStringLiteral("in/a.txt"));
        }
    }
    // Which of the two entries is signalled first is left open, so this looks only at what holds
    // for a file as well as for a folder.
    const QUrlInfo info = spy.at(0).at(0).value<QUrlInfo>();
    QVERIFY(info.isValid());
    QCOMPARE(info.isDir(), !info.isFile());
    QCOMPARE(info.permissions(), 2);
    // A leading "/" is dropped: the same folder again.
    QVERIFY(client->listDir(QStringLiteral("/in/sub"), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("b.bin"), QStringLiteral("deeper/")}));
    QCOMPARE(entries.first().parentPath(), QStringLiteral("in/sub"));
}

// An empty path means the folder the connection is in, and "/" the top folder the server offers.
// cd() is what moves the connection, and ".." leads back up.
void tst_FtpClient::listDirOfRootAndCurrentFolder()
{
    FtpManager *client = connected();
    QList<FtpItem> entries;
    QVERIFY(client->listDir(QStringLiteral("/"), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("empty/"), QStringLiteral("in/")}));
    QVERIFY(client->cd(QStringLiteral("in")));
    QVERIFY(client->listDir(QString(), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/")}));
    // The listing does not move the connection.
    QVERIFY(client->listDir(QStringLiteral("sub"), entries));
    // Had listing "sub" left the connection there, this would show b.bin and deeper/ instead of
    // the content of "in".
    QVERIFY(client->listDir(QString(), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/")}));
    QVERIFY(client->cd(QStringLiteral("..")));
    QVERIFY(client->listDir(QString(), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("empty/"), QStringLiteral("in/")}));
}

// The listing comes in text mode, a name's line break as a line end: the
// entry is known by its whole name (the break a line feed), and the
// entries after it are as they are.
void tst_FtpClient::listDirNamesWithLineBreaks()
{
    writeFile(m_root + QStringLiteral("/breaks/l\nf.txt"), "lf");
    // A carriage return on disk comes back as a line feed, so the listed name "c\nr.txt" differs
    // from the one written here.
    writeFile(m_root + QStringLiteral("/breaks/c\rr.txt"), "cr");
    // Creates a folder with a break in its name, by way of the file inside it; the break must not
    // hide that the entry is a folder.
    writeFile(m_root + QStringLiteral("/breaks/j\nob/x.txt"), "x");
    writeFile(m_root + QStringLiteral("/breaks/plain.txt"), "plain");
    FtpManager *client = connected();
    QList<FtpItem> entries;
    QVERIFY2(client->listDir(QStringLiteral("breaks"), entries), qPrintable(client->getLastError()));
    QStringList listed = names(entries);
    listed.sort();
    QCOMPARE(listed, (QStringList{QStringLiteral("c\nr.txt"), QStringLiteral("j\nob/"), QStringLiteral("l\nf.txt"),
                                  QStringLiteral("plain.txt")}));
}

// A missing folder is an error and not an empty listing. The connection has to survive it: the
// same client lists "in" right afterwards.
void tst_FtpClient::listDirOfMissingFolderFails()
{
    FtpManager *client = connected();
    QList<FtpItem> entries;
    QVERIFY(!client->listDir(QStringLiteral("nothere"), entries));
    QVERIFY2(client->getLastError().startsWith(QStringLiteral("550")),
             qPrintable(client->getLastError()));
    QVERIFY(entries.isEmpty());
    QVERIFY(client->listDir(QStringLiteral("in"), entries));
    QCOMPARE(entries.size(), 2);
}

// get() takes a local folder and reports the full path it wrote to through localPath; the file
// name is the last part of the remote path, so "in/sub/b.bin" ends up as b.bin.
void tst_FtpClient::getDownloadsIntoFolder()
{
    FtpManager *client = connected();
    const QString local = m_dir->filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    QString localPath;
    QVERIFY2(client->get(QStringLiteral("in/sub/b.bin"), local, localPath, false),
             qPrintable(client->getLastError()));
    QCOMPARE(localPath, QDir(local).absoluteFilePath(QStringLiteral("b.bin")));
    QCOMPARE(readAll(localPath), QByteArray(3000, 'b'));
    QCOMPARE(client->bytesDone(), qint64(3000));
    // Hidden files are included, so a temporary file or a "._" companion left beside the download
    // would make this fail. The last argument of get() was false, so no companion is expected.
    QCOMPARE(QDir(local).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("b.bin")});
}

// The local folder has to be as empty after the failure as before it: no empty or partial file may
// remain that could pass for a finished download.
void tst_FtpClient::getMissingFileLeavesNothing()
{
    FtpManager *client = connected();
    const QString local = m_dir->filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    QString localPath;
    QVERIFY(!client->get(QStringLiteral("in/none.txt"), local, localPath, false));
    QVERIFY2(client->getLastError().startsWith(QStringLiteral("550")),
             qPrintable(client->getLastError()));
    QVERIFY(QDir(local).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void tst_FtpClient::getWithAppleDoubleCompanion()
{
    // A valid companion made by our own writer, placed on the server.
    const QString maker = m_dir->filePath(QStringLiteral("maker/a.txt"));
    writeFile(maker, "x");
    // Given the path of the data file, the writer puts its data into the companion beside it,
    // maker/._a.txt. That is the file copied to the server next.
    QVERIFY(AppleDouble::writeFinderInfo(maker, QByteArray("TEXTttxt")));
    QVERIFY(QFile::copy(m_dir->filePath(QStringLiteral("maker/._a.txt")),
                        m_root + QStringLiteral("/in/._a.txt")));
    FtpManager *client = connected();
    const QString local = m_dir->filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    QString localPath;
    QVERIFY(client->get(QStringLiteral("in/a.txt"), local, localPath, true));
    QByteArray finderInfo;
    qint64 fork = 0;
    // The reader gets the path of the downloaded file and not of a companion, so success shows
    // that get() put the companion's data where it belongs to that file.
    QVERIFY(AppleDouble::readFinderInfo(localPath, &finderInfo, &fork));
    // Finder info starts with the four-letter type and creator codes. These eight bytes are what
    // was written above, so the rest is not compared.
    QCOMPARE(finderInfo.left(8), QByteArray("TEXTttxt"));
    // Without a companion on the server the download still succeeds.
    QVERIFY(client->get(QStringLiteral("in/sub/b.bin"), local, localPath, true));
}

// "used" is the name put() reports back and "onDisk" the file the server really ends up with. The
// two differ only in the last row.
void tst_FtpClient::putUploadsUnderNormalisedName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("onDisk");
    QTest::newRow("in folder") << "in" << "up load.txt" << "in/up load.txt" << "in/up load.txt";
    QTest::newRow("no folder") << "" << "top.txt" << "top.txt" << "top.txt";
    // A slash inside the name would point to a folder "a" that does not exist, so it becomes an
    // underscore: "a/b.txt" is stored as "a_b.txt" in the folder "in".
    QTest::newRow("slash in name") << "in" << "a/b.txt" << "in/a_b.txt" << "in/a_b.txt";
    // The reported name is the UTF-8 form read byte by byte as Latin-1. The single character
    // U+00E9 turns into the two bytes C3 A9 and so into two characters, while the file on disk
    // carries the proper name.
    QTest::newRow("utf-8 name") << "in" << QStringLiteral("caf\u00e9.txt")
                                << QString::fromLatin1(QStringLiteral("caf\u00e9.txt").toUtf8()).prepend(QStringLiteral("in/"))
                                << QStringLiteral("in/caf\u00e9.txt");
}

void tst_FtpClient::putUploadsUnderNormalisedName()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, used);
    QFETCH(QString, onDisk);
    FtpManager *client = connected();
    const QString local = m_dir->filePath(QStringLiteral("upload.dat"));
    writeFile(local, "uploaded content");
    // put() is given a folder for temporary files. It has to be empty again afterwards, which is
    // checked below along with the upload.
    const QString temp = m_dir->filePath(QStringLiteral("tmp"));
    QDir().mkpath(temp);
    QString remoteName;
    QVERIFY2(client->put(local, folder, name, remoteName, temp), qPrintable(client->getLastError()));
    QCOMPARE(remoteName, used);
    QCOMPARE(readAll(m_root + QLatin1Char('/') + onDisk), QByteArray("uploaded content"));
    // "uploaded content" is 8 + 1 + 7 = 16 bytes long.
    QCOMPARE(client->bytesDone(), qint64(16));
    QVERIFY(QDir(temp).isEmpty());
    // The local source is left in place; an upload does not move the file.
    QVERIFY(QFile::exists(local));
}

// "file" and "folder" are the answers expected from isFileExists() and isDirExists() for the same
// path, so a folder must not count as a file or the other way round.
void tst_FtpClient::existenceChecks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << "in/a.txt" << true << false;
    QTest::newRow("folder") << "in/sub" << false << true;
    QTest::newRow("missing") << "in/none" << false << false;
    QTest::newRow("root") << "/" << false << true;
    // Backslashes are not taken as separators by these checks: the folder in/sub exists, yet
    // "in\sub" is found neither as a file nor as a folder.
    QTest::newRow("backslashes") << "in\\sub" << false << false;
}

void tst_FtpClient::existenceChecks()
{
    QFETCH(QString, path);
    QFETCH(bool, file);
    QFETCH(bool, folder);
    FtpManager *client = connected();
    // Starts as true, so that the call has to clear it. A path that isn't there is a regular
    // answer, false without an error.
    bool error = true;
    QCOMPARE(client->isFileExists(path, error), file);
    QVERIFY(!error);
    QCOMPARE(client->isDirExists(path), folder);
    // The empty path stands for the current folder, which exists.
    QVERIFY(client->isDirExists(QString()));
    // The current folder stays where it was.
    QList<FtpItem> entries;
    QVERIFY(client->listDir(QString(), entries));
    QCOMPARE(names(entries), (QStringList{QStringLiteral("empty/"), QStringLiteral("in/")}));
}

// "The file isn't there" and "the server couldn't be asked" both return false; the error flag is
// what tells them apart. A caller that ignores it could take a lost connection for a missing file.
void tst_FtpClient::fileCheckWithoutConnectionIsAnError()
{
    FtpManager client;
    client.setTimeouts(2, 2);
    QVERIFY(client.connectToHost(QStringLiteral("127.0.0.1"), m_server->port()));
    QVERIFY(client.login(kUser, kPassword));
    // Takes the server away from under a logged-in client. The pointer is cleared so that
    // cleanup() does not delete it a second time.
    delete m_server;
    m_server = nullptr;
    bool error = false;
    QVERIFY(!client.isFileExists(QStringLiteral("in/a.txt"), error));
    QVERIFY2(error, qPrintable(client.getLastError()));
}

// Goes through four cases: a new folder, an existing one that is kept, an existing one that is
// emptied, and one whose parent is missing.
void tst_FtpClient::checkAndMakeDir()
{
    FtpManager *client = connected();
    // Before this call and the next, the flags get values other than those expected, so the checks
    // can't pass on flags the call left untouched.
    bool cleaned = true, created = false;
    QVERIFY(client->checkAndMakeDir(QStringLiteral("in/new"), false, &cleaned, &created));
    QVERIFY(!cleaned && created);
    QVERIFY(QFileInfo(m_root + QStringLiteral("/in/new")).isDir());

    cleaned = created = true;
    QVERIFY(client->checkAndMakeDir(QStringLiteral("in/sub"), false, &cleaned, &created));
    QVERIFY(!cleaned && !created);
    QVERIFY(QFile::exists(m_root + QStringLiteral("/in/sub/b.bin")));

    // With cleaning asked for, an existing folder reports both flags as true: cleaned, and created
    // anew. The folder deeper/ inside it has to go as well, which makes the cleaning recursive.
    QVERIFY(client->checkAndMakeDir(QStringLiteral("in/sub"), true, &cleaned, &created));
    QVERIFY(cleaned && created);
    QVERIFY(QFileInfo(m_root + QStringLiteral("/in/sub")).isDir());
    QVERIFY(QDir(m_root + QStringLiteral("/in/sub")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // Only the last part of a path is created. "x" doesn't exist, so "x/y" fails with the server's
    // 550 and "x" is not made along the way.
    QVERIFY(!client->checkAndMakeDir(QStringLiteral("x/y"), false, &cleaned, &created));
    QVERIFY(!created);
    QVERIFY2(client->getLastError().startsWith(QStringLiteral("550")),
             qPrintable(client->getLastError()));
}

void tst_FtpClient::deletions()
{
    writeFile(m_root + QStringLiteral("/in/._a.txt"), "companion");
    FtpManager *client = connected();
    // With true as the second argument the "._" companion goes together with its file.
    QVERIFY(client->del(QStringLiteral("in/a.txt"), true));
    QVERIFY(!QFile::exists(m_root + QStringLiteral("/in/a.txt")));
    QVERIFY(!QFile::exists(m_root + QStringLiteral("/in/._a.txt")));
    // The file is gone by now, so deleting it again is an error and not a silent success.
    QVERIFY(!client->del(QStringLiteral("in/a.txt"), false));
    QVERIFY(client->getLastError().startsWith(QStringLiteral("550")));
    // sub still holds files. delDir() removes only empty folders and leaves this one as it was;
    // emptying one first is the job of FtpCleaner or checkAndMakeDir().
    QVERIFY(!client->delDir(QStringLiteral("in/sub")));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/in/sub")).isDir());
    writeFile(m_root + QStringLiteral("/._empty"), "companion");
    // The folder's companion lies beside it, not inside, and is removed without being asked for.
    QVERIFY(client->delDir(QStringLiteral("empty")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/empty")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/._empty")));
}

void tst_FtpClient::folderSizeAndCleanups()
{
    FtpManager *client = connected();
    bool ok = false;
    // The sum runs through the subfolders: 6 + 3000 + 3 = 3009. The 9 bytes of ._ghost.txt are not
    // part of it.
    QCOMPARE(client->calculateFtpDirSize(QStringLiteral("in"), ok), qint64(6 + 3000 + 3));
    QVERIFY(ok);
    // A failure also returns 0, the size of an empty folder, so a caller has to look at ok before
    // using the number.
    QCOMPARE(client->calculateFtpDirSize(QStringLiteral("nothere"), ok), qint64(0));
    QVERIFY(!ok);

    // Empty folders more than one level below the top go; the top stays.
    QDir().mkpath(m_root + QStringLiteral("/tree/l1/l2/l3"));
    QDir().mkpath(m_root + QStringLiteral("/tree/l1b"));
    // One file is enough to keep l1, even when the folders below it are removed.
    writeFile(m_root + QStringLiteral("/tree/l1/keep.txt"), "k");
    // Handed to the recursion as its level counter. It has to be back at 0 after the call, which
    // is also why the second run can use it again.
    int depth = 0;
    // With 1 as the last argument the first level is spared: the empty l1b stays, while l2 goes
    // together with the l3 in it.
    QVERIFY(FtpCleaner::exploreDirForEmptySubfoldersCleanup(client, QStringLiteral("tree"), depth, 1));
    QCOMPARE(depth, 0);
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/tree/l1b")));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/tree/l1/keep.txt")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/tree/l1/l2")));
    // With 0 the first level is included, so l1b goes now. The top folder stays in either case.
    QVERIFY(FtpCleaner::exploreDirForEmptySubfoldersCleanup(client, QStringLiteral("tree"), depth, 0));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/tree/l1b")));
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/tree")));

    // A companion whose file is gone is not listed, so it would keep its
    // folder from being removed.
    QVERIFY(QFile::remove(m_root + QStringLiteral("/in/._ghost.txt")));
    // Unlike the clean-up of empty subfolders, this one deletes files and folders alike, and the
    // folder it was given too.
    QVERIFY(FtpCleaner::exploreDirForCleanup(client, QStringLiteral("in")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/in")));
}

// In active mode the server opens the data connection back to the client, the reverse of passive
// mode. A listing and a download are both tried, as each needs a data connection of its own.
void tst_FtpClient::activeMode()
{
    FtpManager *client = connected(false);
    QList<FtpItem> entries;
    QVERIFY2(client->listDir(QStringLiteral("in"), entries), qPrintable(client->getLastError()));
    QCOMPARE(entries.size(), 2);
    const QString local = m_dir->filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    QString localPath;
    QVERIFY(client->get(QStringLiteral("in/a.txt"), local, localPath, false));
    QCOMPARE(readAll(localPath), QByteArray("alpha\n"));
}

void tst_FtpClient::progressMessages()
{
    // Large enough to arrive in many pieces, so that the spacing of the progress messages has
    // something to act on.
    writeFile(m_root + QStringLiteral("/big.bin"), QByteArray(400000, 'z'));
    FtpManager *client = connected();
    RecordingLog log;
    client->setLogInterface(&log);
    // The total has to be known before the transfer starts: it is the argument of the start
    // message, and the steps between progress messages are measured against it.
    client->setTransferSize(400000, true);
    const QString local = m_dir->filePath(QStringLiteral("local"));
    QDir().mkpath(local);
    QString localPath;
    QVERIFY(client->get(QStringLiteral("big.bin"), local, localPath, false));
    const QList<LogMessage> messages = log.messages();
    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages.first().severity, SevStart);
    QCOMPARE(messages.first().operation, QStringLiteral("Starting FTP transfer operation..."));
    QCOMPARE(messages.first().argument, QStringLiteral("400000"));
    QCOMPARE(messages.last().severity, SevProgress);
    // The text keeps its "%n" and the number travels separately as the argument, so the count is
    // read from there and not out of the text.
    QCOMPARE(messages.last().operation, QStringLiteral("%n bytes transferred"));
    QCOMPARE(messages.last().argument, QStringLiteral("400000"));
    // Steps of at least one hundredth.
    qint64 previous = 0;
    // Starts at 1 because message 0 is the start message, whose argument is the total and not a
    // position. One hundredth of 400000 is 4000, the smallest distance allowed between two
    // messages.
    for (int i = 1; i < messages.size(); ++i) {
        const qint64 position = messages.at(i).argument.toLongLong();
        QVERIFY(position - previous >= 4000);
        previous = position;
    }
}

// Each thread uses clients of its own; what they share is the static list behind addToListList()
// and whatever the library keeps for the whole process. Failures are counted in an atomic and
// checked on the main thread after both have ended, since a QVERIFY in the lambda would return
// from the lambda alone.
void tst_FtpClient::twoConnectionsOnTwoThreads()
{
    std::atomic<int> failures{0};
    auto work = [this, &failures](const QString &folder) {
        for (int round = 0; round < 5; ++round) {
            FtpManager client;
            client.setTimeouts(5, 10);
            QList<FtpItem> entries;
            if (!client.connectToHost(QStringLiteral("127.0.0.1"), m_server->port())
                || !client.login(kUser, kPassword) || !client.listDir(folder, entries)
                || entries.isEmpty())
                ++failures;
            const QString key = FtpManager::addToListList(QStringLiteral("127.0.0.1"), folder);
            // The key has to be handed back: as long as a folder is marked as being listed, a
            // clean-up of the same folder waits.
            FtpManager::removeFromListList(key);
        }
    };
    std::thread first(work, QStringLiteral("in"));
    std::thread second(work, QStringLiteral("in/sub"));
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
}

void tst_FtpClient::abortFromAnotherThreadEndsHungLogin()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    FtpManager client;
    // Far longer than the 10 seconds allowed below, so a login that ends in time can only have
    // been ended by the abort and not by its own timeout.
    client.setTimeouts(60, 60);
    QVERIFY(client.connectToHost(QStringLiteral("127.0.0.1"), stall.port()));
    std::atomic<bool> started{false};
    // The other thread holds back until login() is about to be called, then gives it 300 ms to get
    // into its network call, so the abort meets a login that is really waiting.
    std::thread aborter([&client, &started] {
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the abort, so that the reason is already in place when login() returns.
        client.setTimedOut(true);
        client.abort();
    });
    QElapsedTimer timer;
    timer.start();
    started.store(true);
    // The result is kept and the thread joined before it is checked. A failed check leaves the
    // function, and destroying a std::thread that was not joined ends the whole program.
    const bool ok = client.login(kUser, kPassword);
    aborter.join();
    QVERIFY(!ok);
    QVERIFY(client.isAborted());
    QVERIFY(client.isTimedOut());
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // Final: nothing works any more, and nothing waits.
    QList<FtpItem> entries;
    timer.restart();
    QVERIFY(!client.listDir(QString(), entries));
    QVERIFY(!client.cd(QStringLiteral("in")));
    QCOMPARE(client.state(), int(FtpManager::Unconnected));
    QVERIFY(timer.elapsed() < 1000);
}

void tst_FtpClient::timeoutEndsHungLogin()
{
    PeerProcess stall(QStringLiteral("stallserver.py"), {});
    QVERIFY(stall.port() != 0);
    FtpManager client;
    // Short timeouts against a server that stalls. The 10 seconds allowed below leave plenty of
    // room for a slow machine.
    client.setTimeouts(1, 1);
    QVERIFY(client.connectToHost(QStringLiteral("127.0.0.1"), stall.port()));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!client.login(kUser, kPassword));
    QVERIFY(timer.elapsed() < 10000);
    // Either spelling is accepted, so the check does not hang on the exact wording of the message.
    QVERIFY2(client.getLastError().contains(QStringLiteral("timed out"), Qt::CaseInsensitive)
                 || client.getLastError().contains(QStringLiteral("timeout"), Qt::CaseInsensitive),
             qPrintable(client.getLastError()));
    // A timeout is not an abort. After abort() the client is finished for good, as the test before
    // this one shows, so the two must not be mixed up.
    QVERIFY(!client.isAborted());
}

// Shows that a login stuck on one server does not block a login to another one in the same
// process. The silent server is a bare socket in this process, which lets the test know the moment
// the connection has been made.
void tst_FtpClient::hungLoginHoldsUpNoOtherLogin()
{
    // A server on 127.0.0.1 that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one, and getsockname() below reads back
    // which.
    socklen_t length = sizeof(address);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);

    FtpManager hung;
    // Long enough that the other log-on, waiting behind this one, would
    // see it end first.
    hung.setTimeouts(30, 30);
    QVERIFY(hung.connectToHost(QStringLiteral("127.0.0.1"), ntohs(address.sin_port)));
    // Tells whether the hung login has returned. It is written on its own thread and read on this
    // one, hence the atomic.
    std::atomic<bool> hungEnded{false};
    std::thread hungThread([&hung, &hungEnded] {
        hung.login(kUser, kPassword);
        hungEnded.store(true);
    });
    // Once the connection is taken the hung log-on waits inside its
    // network call.
    const int silent = ::accept(listener, nullptr, nullptr);

    // A plain bool will do: it is written on the other thread and read only after that thread was
    // joined.
    bool otherOk = false;
    std::thread otherThread([this, &otherOk] {
        FtpManager other;
        other.setTimeouts(5, 10);
        otherOk = other.connectToHost(QStringLiteral("127.0.0.1"), m_server->port())
            && other.login(kUser, kPassword);
    });
    otherThread.join();
    // Read before the abort below. After it the hung login ends in any case, and the value would
    // say nothing.
    const bool hungEndedFirst = hungEnded.load();
    // Frees the hung login, so that the join does not have to sit out its 30-second timeouts.
    hung.abort();
    hungThread.join();
    if (silent >= 0)
        ::close(silent);
    ::close(listener);

    // The checks wait until both threads are joined and the sockets closed, since a failed one
    // returns at once and would leave a thread running.
    QVERIFY(silent >= 0);
    QVERIFY(otherOk);
    QVERIFY2(!hungEndedFirst, "the log-on waited for the hung server's log-on to end");
}

// Needs the openssl command-line tool on the machine. Three clients meet the same server: one
// without TLS, one that knows the certificate and one that doesn't.
void tst_FtpClient::explicitTls()
{
    // A certificate for 127.0.0.1 made now; the client trusts it as its CA.
    const QString key = m_dir->filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir->filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // "-nodes" leaves the key without a passphrase, so the server can load it unattended. The
    // address is given as subjectAltName as well, since that is where a check of the host looks
    // for an IP address.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    const QString both = m_dir->filePath(QStringLiteral("both.pem"));
    // The server takes key and certificate from a single file, the client gets the certificate
    // alone.
    writeFile(both, readAll(key) + readAll(cert));
    // A second server on the same folder, beside the one init() started. The fourth argument is
    // what sets it apart, so results can still be checked under m_root.
    PeerProcess tls(QStringLiteral("ftpserver.py"), {m_root, kUser, kPassword, both});
    QVERIFY2(tls.port() != 0, tls.errors().constData());

    FtpManager plain;
    plain.setTimeouts(5, 5);
    QVERIFY(plain.connectToHost(QStringLiteral("127.0.0.1"), tls.port()));
    // Connecting works without TLS; it is the login that the server turns down.
    QVERIFY(!plain.login(kUser, kPassword));

    FtpManager secure;
    secure.setTimeouts(5, 10);
    QVERIFY(secure.setSecurity(TransferSecurity::ExplicitRequired, true, cert));
    QVERIFY(secure.connectToHost(QStringLiteral("127.0.0.1"), tls.port()));
    QVERIFY2(secure.login(kUser, kPassword), qPrintable(secure.getLastError()));
    // Commands on the protected control connection. (The test server can't
    // take the TLS handshake of a data connection before the command that
    // uses it, so listings and transfers over TLS are not tried here.)
    bool error = true;
    QVERIFY2(secure.isFileExists(QStringLiteral("in/a.txt"), error), qPrintable(secure.getLastError()));
    QVERIFY(!error);
    QVERIFY(secure.isDirExists(QStringLiteral("in/sub")));
    QVERIFY(secure.checkAndMakeDir(QStringLiteral("in/made"), false));
    QVERIFY(QFileInfo(m_root + QStringLiteral("/in/made")).isDir());
    QCOMPARE(secure.state(), int(FtpManager::LoggedIn));

    // A peer whose certificate is not trusted is refused.
    FtpManager untrusting;
    untrusting.setTimeouts(5, 5);
    // Differs from the client above in the missing CA file, so the refusal comes down to the
    // certificate.
    QVERIFY(untrusting.setSecurity(TransferSecurity::ExplicitRequired, true));
    QVERIFY(untrusting.connectToHost(QStringLiteral("127.0.0.1"), tls.port()));
    QVERIFY(!untrusting.login(kUser, kPassword));
}

// The moc file is included by hand because the class with Q_OBJECT is declared in a .cpp; without
// it the program would not link.
QTEST_MAIN(tst_FtpClient)
#include "tst_ftpclient.moc"
