// The client service end to end: the server's own client listener on
// 127.0.0.1, called through the binding's generated client stubs, with a
// server core whose flow has submit points and checkpoints, users of two
// groups with different rights, jobs waiting in the checkpoints and zip
// archives and files streams made here (one archive hostile).
#include "server/core/tests/serverqueriesfixture.h"
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/mirabojobs_p.h"
#include "core/environment/apppaths.h"
#include "core/files/filehandler.h"
#include "core/files/filesstreamer.h"
#include "core/files/ziphelper.h"
#include "core/jobs/countmanager.h"
#include "core/transfer/runnable.h"
#include "core/jobs/jobqueue.h"
#include "tests/support/logcapture.h"
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <atomic>
#include <functional>
#include "miraboH.h"

// The binding's table of XML namespaces, defined elsewhere under a name of its own. Each Client
// sets it on its context with soap_set_namespaces, because a context has to know the prefixes of
// this binding before it writes a request or matches the elements of an answer.
extern struct Namespace mirabo_namespaces[];

using namespace DVCore;
using namespace QueriesTest;
using namespace mirabo;

namespace {

// The upper bound of the waits on the server's threads. The loops that use it poll and end as soon
// as their condition holds, so a passing run rarely takes this long; a run in which something
// hangs fails after 15 seconds and does not block.
const int kWaitMs = 15000;
// Written in lower case because most tests look for it in Client::fault(), which lowers the
// received text; a capital letter here would make those checks fail. zeepClient() reads the text
// unlowered and therefore compares without regard to case.
const QString kProhibitedFault = QStringLiteral("the user name or password is not accepted");
// What a refused job operation says, lower case as Client::fault gives it.
QString notWaiting(const QString &jobId, const QString &checkpoint)
{
    // For example notWaiting("0ZZZZ", "4") gives "job '0zzzz' is not waiting in checkpoint '4' of
    // flow 'f1' for this user". The tests expect this one text for an unknown job, for a job
    // waiting in another checkpoint and for a checkpoint the user's group may not use, so the
    // answer does not tell a caller which of the three it was.
    return QStringLiteral("job '%1' is not waiting in checkpoint '%2' of flow 'f1' for this user")
        .arg(jobId.toLower(), checkpoint);
}

// anna's group G1 (anna and cara) may use submit point 6 and checkpoints 4
// and 11; bert's group G2 may use submit point 7 only.
const char *const kRights =
    "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
    "(2, 'G1', 0, 0, 0), (3, 'G2', 0, 0, 0);"
    "insert into users (name, fullname, email, usersgroup, password) values "
    "('anna', 'Anna A', NULL, 2, 'anna-pw'), ('bert', 'Bert B', NULL, 3, 'bert-pw'), "
    "('cara', 'Cara C', NULL, 2, 'cara-pw');"
    "insert into points (id, flowid, elementid, type, pointexists) values "
    "(10, 'F1', '6', 'SubmitPoint', 1), (11, 'F1', '4', 'Checkpoint', 1), "
    "(12, 'F1', '7', 'SubmitPoint', 1), (13, 'F1', '11', 'Checkpoint', 1);"
    "insert into permissions values (2, 10), (2, 11), (2, 13), (3, 12);";

// The binding carries text as std::wstring while the tests and the server core use QString. This
// function and q() below are the two directions of that conversion.
std::wstring w(const QString &text)
{
    return text.toStdWString();
}

QString q(const std::wstring &text)
{
    return QString::fromStdWString(text);
}

// The HTTP headers of the last answer of each client context.
QMutex g_headersMutex;
// Keyed by the address of the context. Clients run in several threads at once in some tests, so
// the map is touched only while g_headersMutex is held. An entry has to go before its context is
// freed, since a later context may get the same address and would inherit the old headers.
QMap<const struct soap *, QMap<QString, QString>> g_headers;
// The header parser that the SOAP runtime installs in a new context. The first Client stores it
// here, and recordHeader() hands each header on to it.
int (*g_parseHeader)(struct soap *, const char *, const char *) = nullptr;

// Takes the place of the context's fparsehdr, which the runtime calls for each HTTP header line.
// It notes the header and then lets the runtime's parser do its work; without that second step the
// runtime would not learn the content length, the encoding or the content type of the answer.
int recordHeader(struct soap *soap, const char *key, const char *value)
{
    // Copied under the lock and called after the lock is released, so that the mutex is held for
    // the map and the pointer alone and clients in other threads do not wait while a header is
    // parsed.
    int (*parse)(struct soap *, const char *, const char *) = nullptr;
    {
        QMutexLocker locker(&g_headersMutex);
        // HTTP header names are not case sensitive, so they are stored in lower case and header()
        // lowers the name it is asked for. When a header comes twice, the later value replaces the
        // earlier one.
        g_headers[soap].insert(QString::fromLatin1(key).toLower(), QString::fromLatin1(value));
        parse = g_parseHeader;
    }
    return parse(soap, key, value);
}

// A client context of the client binding with a user id and password
// (null: none).
struct Client
{
    // Owned by this object: made in the constructor, freed in the destructor. Two Clients must not
    // hold the same context, so a Client is handed around by reference and never copied; what
    // anna() returns is built directly in the caller's variable.
    struct soap *soap;
    // A null array means that no login is sent at all, which differs from an empty but non-null
    // name. The two arrays have to outlive the calls, because s() gives the runtime pointers into
    // them.
    QByteArray userId;
    QByteArray password;
    std::string endpoint;
    Client(unsigned port, const QByteArray &user, const QByteArray &pass)
        : soap(soap_new())
        , userId(user)
        , password(pass)
        , endpoint("http://127.0.0.1:" + std::to_string(port))
    {
        soap_set_namespaces(soap, mirabo_namespaces);
        // Positive values are seconds for the runtime. A server that stops answering makes the
        // call fail after 20 seconds, or after 10 while connecting, and the test reports an error
        // where it would otherwise hang.
        soap->recv_timeout = soap->send_timeout = 20;
        soap->connect_timeout = 10;
        {
            QMutexLocker locker(&g_headersMutex);
            if (!g_parseHeader)
                g_parseHeader = soap->fparsehdr; // the runtime's own, the same for all
        }
        // Has to come after the runtime's parser was saved above. In the other order
        // recordHeader() itself would be saved as the parser and would call itself without end.
        soap->fparsehdr = recordHeader;
    }
    // The noted headers are dropped while the address still belongs to this context. Then the
    // order the runtime asks for follows: soap_destroy deletes the C++ objects of the answers,
    // soap_end frees the remaining data, and soap_free gives up the context itself.
    ~Client()
    {
        {
            QMutexLocker locker(&g_headersMutex);
            g_headers.remove(soap);
        }
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    const char *url() const { return endpoint.c_str(); }
    // The context for the next call; the runtime forgets the credentials
    // after each call.
    struct soap *s()
    {
        // Frees what the last answer and the last attachment left in the context. Pointers into
        // them, such as the __ptr of a downloaded xsd__base64Binary, end here, so a test has to
        // read or copy them before it asks for the context again. Strings and vectors declared by
        // the test itself are not touched.
        soap_destroy(soap);
        soap_end(soap);
        {
            QMutexLocker locker(&g_headersMutex);
            // With the old entry gone, header() tells about the latest call alone. The checks in
            // downloadCompression() that a header is absent rest on this.
            g_headers.remove(soap);
        }
        if (!userId.isNull()) {
            // The runtime keeps the pointers and copies nothing, which is why name and password
            // live in members and not in temporaries.
            soap->userid = userId.constData();
            soap->passwd = password.constData();
        }
        return soap;
    }
    // Works on the fault of the last call and has to be read before the next s(). The text is
    // lowered, so each expected text is written in lower case, job ids included. A call without a
    // fault text gives an empty string and not a null pointer.
    QString fault()
    {
        const char **text = soap_faultstring(soap);
        return QString::fromUtf8(text && *text ? *text : "").toLower();
    }
    // An absent header and one with an empty value both give an empty string. The lookup works on
    // a copy taken under the lock, so the result stays valid when another thread changes the map.
    QString header(const QString &name)
    {
        QMutexLocker locker(&g_headersMutex);
        return g_headers.value(soap).value(name.toLower());
    }
};

// An attachment from memory of the given DIME type; inline base64 without
// a type.
xsd__base64Binary attachment(struct soap *soap, const QByteArray &bytes, const char *type)
{
    xsd__base64Binary data;
    // The attachment's size field is an int, so an array given here has to stay below 2 GiB. That
    // same limit is what the 2 GiB rows of downloadRefused_data() are about.
    data.__size = static_cast<int>(bytes.size());
    // The memory belongs to the context and lives until the next s(). The order is therefore s()
    // first, then attachment(), then the call. The extra byte makes sure that even an empty array
    // asks for at least one byte.
    data.__ptr = static_cast<unsigned char *>(soap_malloc(soap, static_cast<size_t>(bytes.size()) + 1));
    memcpy(data.__ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (type) {
        data.type = soap_strdup(soap, type);
        soap_set_omode(soap, SOAP_ENC_DIME); // a literal request carries attachments only so
    } else {
        // The output mode stays set in the context from one call to the next. A client that sent a
        // DIME attachment before would otherwise still be in that mode when it sends inline data,
        // as uploadsNotAsAttachments() does with one client.
        soap_clr_omode(soap, SOAP_ENC_DIME);
    }
    return data;
}

// A zip archive with these entries (name, content; a name ending in "/"
// is a folder), written by Python's zipfile so that hostile names stay as
// they are.
QByteArray makeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    // Each entry becomes a pair of name and base64 text. The contents may be arbitrary bytes,
    // which JSON strings can't carry. A list and not an object keeps the order of the entries and
    // would also keep two entries of the same name.
    QJsonArray list;
    for (const auto &entry : entries)
        list.append(QJsonArray{entry.first, QString::fromLatin1(entry.second.toBase64())});
    QProcess python;
    // The script and the target path go as arguments, the entries through standard input. ZipInfo
    // takes the names as given, so "../evil.txt" ends up in the archive unchanged. The attribute
    // written with each entry is the Unix mode 0644, which leaves unpacked files readable and
    // writable for their owner.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import base64,json,sys,zipfile\n"
                                 "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                 "for n,d in json.load(sys.stdin):\n"
                                 "  i=zipfile.ZipInfo(n); i.external_attr=0o644<<16\n"
                                 "  z.writestr(i,base64.b64decode(d))\n"
                                 "z.close()\n"),
                  path});
    python.write(QJsonDocument(list).toJson());
    // The script's json.load reads to the end of its input. Without closing the channel it would
    // go on waiting for more, and the call would run into the timeout below.
    python.closeWriteChannel();
    // A timeout or a failing script is told as an empty array. A caller that goes on to send the
    // result should check for that first, or its test would run on an empty upload.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entries of a zip archive (folders end in "/").
QStringList zipEntries(const QByteArray &bytes, const QString &scratch)
{
    QFile file(scratch);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The bytes have to be on disk before Python opens the file, hence the close before the
    // process starts. The scratch file is left behind in the test's own folder.
    file.write(bytes);
    file.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\n"
                                 "print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
                  scratch});
    python.waitForFinished(20000);
    // The script prints the names sorted, one per line, so the list can be compared with a literal
    // one. When nothing was printed the split gives a list of one empty string and not an empty
    // list, so a failed script does not pass for an empty archive.
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

// A failed upload: answered with the client fault of the end of input.
bool failedUpload(int result)
{
    return result == SOAP_CLI_FAULT;
}

// The files stream of a path, as a client sends it.
QByteArray streamOf(const QString &path)
{
    FilesStreamer streamer(path);
    // The full size is known before a byte is read, so the whole stream fits into one buffer and
    // one getData() call. Callers also use the length of the result as the size that SubmitFile08
    // and ReplaceFile08 announce. A short read gives an empty array.
    const qint64 size = streamer.getFullSize();
    QByteArray bytes(static_cast<int>(size), '\0');
    if (streamer.getData(bytes.data(), static_cast<int>(size)) != size)
        return QByteArray();
    return bytes;
}

QStringList entriesOf(const QString &folder)
{
    // Hidden entries count, so a leftover dot file is noticed too. The order by name lets a result
    // be compared directly with a literal list. A folder that does not exist gives an empty list,
    // the same as an empty one.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    // A missing file and an empty file give the same result. The content a test expects should
    // therefore not be empty, so that a file that never arrived makes the comparison fail.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folder whose name is `name`.
QStringList findNamed(const QString &folder, const QString &name)
{
    // The name is a filter of QDirIterator and may hold wildcards: submitRefused() counts the
    // tickets with "*.ijt". Hidden files are found as well, folders of that name are not.
    QStringList found;
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// The target of a replacement in checkpoint 4 of flow F1.
ReplaceEntry replaceEntry(const wchar_t *jobId, const wchar_t *fileName)
{
    ReplaceEntry entry;
    entry.flowId = L"F1";
    entry.checkPointId = L"4";
    entry.jobId = jobId;
    entry.fileName = fileName;
    return entry;
}

} // namespace

// QTest runs init() before and cleanup() after each test function, and again for each row of a
// data test, so every run has its own folders, user database, server and port. A slot ending in
// _data fills the rows that its namesake reads with QFETCH. What is static or a singleton in the
// server outlives a run, which is why init() sets it anew and cleanup() resets much of it.
class tst_ClientService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void credentials();
    void listings();
    void checkpointJobs();
    void logAndProgress();
    void submitZip();
    void submitRefused_data();
    void submitRefused();
    void hostileArchive();
    void unpackFailureKeepsArchive();
    void itemsBesideTheJobKept();
    void refusedStreamKept();
    void submitStream();
    void submitStreamSizeMismatch();
    void uploadsNotAsAttachments();
    void downloads();
    void downloadRefused_data();
    void downloadRefused();
    void downloadCompression();
    void replaceZip();
    void replaceWithoutItem();
    void replaceRefused_data();
    void replaceRefused();
    void replaceStream();
    void twoReplacementsAtOnce();
    void pushRoutes();
    void locks();
    void twoClientsSubmitAtOnce();
    void refusalsFromOneAddressDelayed();
    void oversizedRequestsLogged_data();
    void oversizedRequestsLogged();
    void serverRunnablesFromTwoThreads();
    void zeepClient();

private:
    // Names a place below the environment's root folder, without making it. init() makes the
    // folders of the flow and the ones called client and outside, in which the tests put their own
    // files.
    QString path(const QString &name) const { return m_env->root.filePath(name); }
    // A job "_<id>_<name>" waiting in the checkpoint's folder: a file, or a
    // folder with two files.
    QString waitingJob(const QString &jobId, const QString &name, bool folder = false,
                       const QString &checkpoint = QStringLiteral("4"));
    // Waits until every upload thread has ended.
    bool uploadsDone();
    // Nothing of uploads or downloads is left in the temp folders.
    void verifyTempFoldersClean();
    // Built anew for each caller with the port of the current run, which init() has to have read
    // from the listener before. The password belongs to the row for anna in kRights.
    Client anna() { return Client(m_port, "anna", "anna-pw"); }
    // Shares its name with the test slot but takes arguments and is no slot, so QTest does not run
    // it. It gives the result of the SOAP call, or -100 when the call succeeded but the answer
    // carried a job id.
    int submitZip(Client &client, const QString &submitPoint, const QString &jobName,
                  const QByteArray &zip);

    std::unique_ptr<Environment> m_env;
    // The FileManager singleton holds a plain pointer to this object from init() on. cleanup() has
    // to take the pointer back before the counters are destroyed.
    std::unique_ptr<CountManager> m_counters;
    // Made at the end of init() and dropped after the listener has stopped, so what it holds was
    // logged during the test itself.
    std::unique_ptr<TestSupport::LogCapture> m_capture;
    // A plain pointer to the flow that the environment made; this class never deletes it.
    // waitingJob() needs it to make tickets.
    Flow *m_flow = nullptr;
    unsigned m_port = 0;
    QString m_temp;
    // The ids of the jobs made by waitingJob(). cleanup() releases each of them in the
    // FileManager, whether or not a test had it taken.
    QStringList m_taken;
};

void tst_ClientService::init()
{
    m_env = std::make_unique<Environment>();
    m_counters = std::make_unique<CountManager>();
    m_counters->setTicketsFolder(m_env->tickets);
    m_counters->setFileName(path(QStringLiteral("CountSettings.xml")));
    // The manager is a singleton that lives on after this test. What is set here points into this
    // run's objects, and cleanup() sets it back to null before they go.
    FileManager::instance()->setCountManager(m_counters.get());
    FileHandler::setProblemFolder(path(QStringLiteral("problem")));
    QDir().mkpath(path(QStringLiteral("problem")));
    // Fills the rights described at kRights into the database of this run. The helper has to come
    // back with an empty text; anything else is shown by the comparison and ends init().
    QCOMPARE(sqlite(m_env->userDatabase(), QString::fromLatin1(kRights)), QString());
    for (const char *folder : {"sp6", "sp7", "cp4", "cp8", "cp11", "out", "client", "outside"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    // Checkpoint 4 allows replacing and leads over connection 5 to folder 2. Checkpoint 11 does
    // not allow it and leads there over connection 12. Checkpoint 8 would allow it but has no row
    // in kRights, so neither group may use it, and the tests take it as the one that is hidden
    // from anna.
    m_flow = m_env->addFlow(flowXml(
        "F1", "Proofs",
        object("6", {{"Type", "SubmitPoint"}, {"Name", "Upload"}, {"Path", path("sp6")}})
            + object("7", {{"Type", "SubmitPoint"}, {"Name", "Private"}, {"Path", path("sp7")}})
            + object("4", {{"Type", "Checkpoint"}, {"Name", "Approve"}, {"Path", path("cp4")},
                           {"AllowReplacingJob", "Yes"}, {"EnableReportViewing", "No"}})
            + object("8", {{"Type", "Checkpoint"}, {"Name", "Secret"}, {"Path", path("cp8")},
                           {"AllowReplacingJob", "Yes"}})
            + object("11", {{"Type", "Checkpoint"}, {"Name", "Look"}, {"Path", path("cp11")},
                            {"AllowReplacingJob", "No"}})
            + object("2", {{"Type", "Folder"}, {"Name", "Out"}, {"Path", path("out")}})
            + connection("5", "4", "2", "Approved") + connection("3", "8", "2")
            + connection("12", "11", "2", "Seen")));
    QVERIFY(m_flow);
    // Registers the flow with the job queue, so that routed tickets can wait there. cleanup()
    // undoes it with clearFlowIJT().
    m_env->server->jobQueue()->addFlowIJT(QStringLiteral("F1"));
    m_temp = path(QStringLiteral("server-temp"));
    QVERIFY(QDir().mkpath(m_temp));
    QFile::setPermissions(m_temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    mirabo::MiraboGSoapThread::setTempFilesFolder(m_temp);
    // On before every test, since the setting is static and downloadCompression() switches it off
    // on its way. credentials() needs it on as well, to show that clients are told not to compress
    // in spite of it.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("InternalCommunication/CompressClientJobs"), QStringLiteral("Yes")));

    // The server's own client listener, as the program serves it.
    ConnectionManager *manager = m_env->server->connectionManager();
    QVERIFY(manager);
    // Refused callers are many here, all from 127.0.0.1: none is delayed
    // (but in the test of the delays).
    ConnectionManager::setLoginDelays(1000000, 1000, 60000);
    // Port 0 lets the system choose a free one, so runs side by side do not collide. Port,
    // security mode and limits are set before start(), and the real port is read from boundPort()
    // afterwards.
    manager->clientListener()->setPort(0);
    manager->clientListener()->setSecureCommunication(0);
    // Accepts wait 0.2 s (negative: microseconds), so that a stop is quick.
    manager->clientListener()->setLimits(-200000, 20, 120, 64);
    manager->clientListener()->start();
    QElapsedTimer timer;
    timer.start();
    // start() returns before the listener is bound, so the port is polled; 0 means that it is not
    // bound yet. Should it stay 0 until the time is up, the check below ends init().
    while (manager->clientListener()->boundPort() == 0 && timer.elapsed() < kWaitMs)
        QThread::msleep(10);
    m_port = manager->clientListener()->boundPort();
    QVERIFY(m_port != 0);
    // Comes last so that messages from the start of the server are not in the capture. Tests that
    // count messages or want exactly one of them depend on this.
    m_capture = std::make_unique<TestSupport::LogCapture>();
}

void tst_ClientService::cleanup()
{
    // Upload threads work with the server, its folders and the log, so they have to be over before
    // any of these is taken down.
    QVERIFY(uploadsDone());
    ConnectionManager *manager = m_env->server->connectionManager();
    // No new request may come in from here on. The log capture and the environment go after this
    // step, because serving threads use both.
    manager->stopListening();
    m_capture.reset();
    // The marks of taken jobs are kept in the FileManager singleton and would survive this run. A
    // later run that uses the same job id would then find its job already taken.
    for (const QString &jobId : std::as_const(m_taken))
        FileManager::instance()->releaseJobByCheckpoint(jobId);
    m_taken.clear();
    m_env->server->jobQueue()->clearFlowIJT(QStringLiteral("F1"));
    // The pointer is cleared first, then the environment is destroyed, and the counters come last.
    // In this order the singleton never holds a pointer to counters that are gone.
    FileManager::instance()->setCountManager(nullptr);
    FileHandler::setProblemFolder(QString());
    mirabo::MiraboGSoapThread::setTempFilesFolder(QString());
    m_env.reset();
    m_counters.reset();
}

QString tst_ClientService::waitingJob(const QString &jobId, const QString &name, bool folder,
                                      const QString &checkpoint)
{
    // The folder follows from the checkpoint's id, for example "cp11" for checkpoint 11. init()
    // makes such folders for 4, 8 and 11, so another id would need its folder there first.
    const QString cpFolder = path(QStringLiteral("cp") + checkpoint);
    // The ticket object belongs to this function and goes at its end. What stays for the server is
    // the item in the folder and the ticket as save() left it.
    std::unique_ptr<IJT> made(m_env->makeJob(jobId, cpFolder, name, m_flow, checkpoint,
                                             QStringLiteral("Checkpoint")));
    QString jobPath = made->getActiveFileName();
    if (folder) {
        // makeJob() leaves a file at this path. It is replaced by a folder of the same name, so
        // the path in the ticket still fits. Job 000B1 named Folder becomes _000B1_Folder with
        // a.txt and inner/b.txt in it, which is what downloads() looks for.
        QFile::remove(jobPath);
        QDir().mkpath(jobPath + QStringLiteral("/inner"));
        QFile a(jobPath + QStringLiteral("/a.txt"));
        a.open(QIODevice::WriteOnly);
        a.write("alpha");
        QFile b(jobPath + QStringLiteral("/inner/b.txt"));
        b.open(QIODevice::WriteOnly);
        b.write("beta");
    }
    // Set before save(), so that the saved ticket carries the time at which the job entered the
    // checkpoint.
    made->setCheckpointEnterTime();
    made->save();
    m_taken.append(jobId);
    return jobPath;
}

bool tst_ClientService::uploadsDone()
{
    // Tests call this right after the answer to an upload. They rely on the upload thread being
    // counted before its request is answered; otherwise the count could read 0 too early. A false
    // result means that a thread was still there after 15 seconds.
    QElapsedTimer timer;
    timer.start();
    // Waits with qWait and not with a plain sleep, so that the event loop of this thread keeps
    // running and can delete the threads that have ended.
    while (m_env->server->serverRunnableCount() > 0 && timer.elapsed() < kWaitMs)
        QTest::qWait(20);
    QTest::qWait(20); // the ended threads are deleted by this thread's loop
    return m_env->server->serverRunnableCount() == 0;
}

void tst_ClientService::verifyTempFoldersClean()
{
    // Checked at once and without patience, unlike the received data below. A test with uploads
    // therefore has to wait for uploadsDone() before it comes here.
    QVERIFY2(entriesOf(m_temp).isEmpty(), qPrintable(entriesOf(m_temp).join(", ")));
    // A refused request's received data goes once its answer was sent: the
    // client may see the answer before the request's thread has removed it.
    const auto received = [] {
        QStringList left;
        // This temp folder belongs to the whole program and may hold things of others, so only
        // names with the two prefixes of received uploads count as left over.
        for (const QString &name : entriesOf(AppPaths::tempFolder())) {
            if (name.startsWith(QLatin1String("DownloadingFile_"))
                || name.startsWith(QLatin1String("downl_")))
                left.append(name);
        }
        return left;
    };
    // The condition lists the folder again on each round and passes as soon as nothing is left.
    // When it fails, the message lists the folder once more, so it names what is still there.
    const bool clean = QTest::qWaitFor([&] { return received().isEmpty(); }, kWaitMs);
    QVERIFY2(clean, qPrintable(received().join(QStringLiteral(", "))));
}

int tst_ClientService::submitZip(Client &client, const QString &submitPoint,
                                 const QString &jobName, const QByteArray &zip)
{
    SubmitEntry entry;
    entry.flowId = L"F1";
    entry.submitPointId = w(submitPoint);
    entry.jobName = w(jobName);
    entry.jobOrigin = L"client";
    // Preset to a text that the server would not send, so that an output that was not filled is
    // told apart from one that was answered empty.
    std::wstring outJobId = L"x";
    // Taken in a statement of its own. Written into the call together with attachment(), the order
    // of the two would be up to the compiler, and an s() that ran second would free the
    // attachment's bytes before they are sent.
    struct soap *soap = client.s();
    const int result = soap_call_mirabo__SubmitFile(soap, client.url(), nullptr, entry,
                                                    attachment(soap, zip, "data/bin"), {},
                                                    outJobId);
    if (result == SOAP_OK && !outJobId.empty())
        return -100; // the answer's job id must stay empty
    return result;
}

void tst_ClientService::credentials()
{
    // A client without any login. CheckConnect has to answer it all the same, because it only
    // tells that the service is there.
    Client nobody(m_port, QByteArray(), QByteArray());
    int connected = 0;
    QCOMPARE(soap_call_mirabo__CheckConnect(nobody.s(), nobody.url(), nullptr, connected), SOAP_OK);
    QCOMPARE(connected, 1);

    Client wrong(m_port, "anna", "not-her-password");
    // Preset to a value that is neither the answer for success nor a usual default. Further down
    // the same trick shows that the 0 for an accepted login really came with the answer.
    int checked = 5;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(wrong.s(), wrong.url(), nullptr, checked),
             int(SOAP_CLI_FAULT));
    QVERIFY2(wrong.fault().contains(kProhibitedFault), qPrintable(wrong.fault()));
    std::vector<Status> status;
    // Unlike the other checked operations, GetStatus answers a wrong password with a normal row.
    // Its status text tells of the refusal, and the server's name is filled in too, so a client
    // can show which server refused it.
    QCOMPARE(soap_call_mirabo__GetStatus(wrong.s(), wrong.url(), nullptr, status), SOAP_OK);
    QCOMPARE(status.size(), size_t(1));
    QCOMPARE(q(status.at(0).mStatus), QStringLiteral("Wrong user or password"));
    QCOMPARE(q(status.at(0).mServerName), m_env->server->miraboGetServerName());
    QVERIFY(!status.at(0).mServerName.empty());
    // Every checked operation refuses the wrong password alike.
    std::vector<std::wstring> flows;
    QCOMPARE(soap_call_mirabo__GetFlowList(wrong.s(), wrong.url(), nullptr, flows),
             int(SOAP_CLI_FAULT));
    QVERIFY2(wrong.fault().contains(kProhibitedFault), qPrintable(wrong.fault()));
    QVERIFY(flows.empty());

    Client right = anna();
    checked = 5;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(right.s(), right.url(), nullptr, checked),
             SOAP_OK);
    QCOMPARE(checked, 0);
    QCOMPARE(soap_call_mirabo__GetStatus(right.s(), right.url(), nullptr, status), SOAP_OK);
    QCOMPARE(q(status.at(0).mStatus), QStringLiteral("Connected"));
    int closed = 5;
    QCOMPARE(soap_call_mirabo__CloseConnection(right.s(), right.url(), nullptr, closed), SOAP_OK);
    QCOMPARE(closed, 0);
    // Clients are never invited to compress what they send (a compressed
    // request is refused), whatever the preference, which is on here.
    bool compress = true;
    QCOMPARE(soap_call_mirabo__GetCompressClientJobs(right.s(), right.url(), nullptr, compress),
             SOAP_OK);
    QVERIFY(!compress);
}

void tst_ClientService::listings()
{
    // Runs the same questions for users of two groups, so each list is seen with and without the
    // right to it. Unknown flows and hidden points are asked for as well, because they are
    // answered with placeholders and not with faults.
    Client client = anna();
    std::vector<std::wstring> ids;
    QCOMPARE(soap_call_mirabo__GetFlowList(client.s(), client.url(), nullptr, ids), SOAP_OK);
    QCOMPARE(ids, std::vector<std::wstring>{L"F1"});
    std::wstring name;
    QCOMPARE(soap_call_mirabo__GetFlowName(client.s(), client.url(), nullptr, L"F1", name), SOAP_OK);
    QCOMPARE(q(name), QStringLiteral("Proofs"));
    // An unknown flow is no fault here: the call succeeds and the name is a placeholder text. A
    // client has to look at the text to notice it.
    QCOMPARE(soap_call_mirabo__GetFlowName(client.s(), client.url(), nullptr, L"F9", name), SOAP_OK);
    QCOMPARE(q(name), QStringLiteral("<invalid flow>"));
    int state = 0;
    QCOMPARE(soap_call_mirabo__GetFlowState(client.s(), client.url(), nullptr, L"F1", state), SOAP_OK);
    QCOMPARE(state, 1);
    std::vector<FlowInfo07> flows;
    QCOMPARE(soap_call_mirabo__GetFlowList07(client.s(), client.url(), nullptr, flows), SOAP_OK);
    QCOMPARE(flows.size(), size_t(1));
    QCOMPARE(q(flows.at(0).flowName), QStringLiteral("Proofs"));

    // Each user sees the points of its group only.
    QCOMPARE(soap_call_mirabo__GetSubmitPoints(client.s(), client.url(), nullptr, L"F1", ids), SOAP_OK);
    QCOMPARE(ids, std::vector<std::wstring>{L"6"});
    QCOMPARE(soap_call_mirabo__GetCheckPoints(client.s(), client.url(), nullptr, L"F1", ids), SOAP_OK);
    // The extra parentheses keep the comma inside the braces from being read as a separator of the
    // macro's arguments. The list of one element above needs none.
    QCOMPARE(ids, (std::vector<std::wstring>{L"4", L"11"}));
    Client bert(m_port, "bert", "bert-pw");
    QCOMPARE(soap_call_mirabo__GetSubmitPoints(bert.s(), bert.url(), nullptr, L"F1", ids), SOAP_OK);
    QCOMPARE(ids, std::vector<std::wstring>{L"7"});
    QCOMPARE(soap_call_mirabo__GetCheckPoints(bert.s(), bert.url(), nullptr, L"F1", ids), SOAP_OK);
    QVERIFY(ids.empty());

    std::vector<SubmitPointData> data;
    QCOMPARE(soap_call_mirabo__GetSubmitPointName(client.s(), client.url(), nullptr, L"F1", L"6", data),
             SOAP_OK);
    QCOMPARE(data.size(), size_t(1));
    QCOMPARE(q(data.at(0).name), QStringLiteral("Upload"));
    // Another group's point answers as an unknown one.
    QCOMPARE(soap_call_mirabo__GetSubmitPointName(client.s(), client.url(), nullptr, L"F1", L"7", data),
             SOAP_OK);
    QCOMPARE(q(data.at(0).name), QStringLiteral("Error: see logs for details"));
    QCOMPARE(soap_call_mirabo__GetCheckPointName(client.s(), client.url(), nullptr, L"F1", L"4", name),
             SOAP_OK);
    QCOMPARE(q(name), QStringLiteral("Approve"));
    QCOMPARE(soap_call_mirabo__GetCheckPointName(client.s(), client.url(), nullptr, L"F1", L"8", name),
             SOAP_OK);
    QCOMPARE(q(name), QStringLiteral("Error: see logs for details"));

    std::vector<SubmitPoints07> submitPoints;
    // The answer has one row for each flow asked for, in the order of the question. The unknown F9
    // keeps its row with its id and an empty list, so a client can match rows and questions by
    // position.
    QCOMPARE(soap_call_mirabo__GetSubmitPoints07(client.s(), client.url(), nullptr,
                                                 {L"F1", L"F9"}, submitPoints),
             SOAP_OK);
    QCOMPARE(submitPoints.size(), size_t(2));
    QCOMPARE(submitPoints.at(0).submitPoints.size(), size_t(1));
    QCOMPARE(q(submitPoints.at(0).submitPoints.at(0).spId), QStringLiteral("6"));
    QCOMPARE(q(submitPoints.at(0).submitPoints.at(0).spData.name), QStringLiteral("Upload"));
    QCOMPARE(q(submitPoints.at(1).flowId), QStringLiteral("F9"));
    QVERIFY(submitPoints.at(1).submitPoints.empty());
}

void tst_ClientService::checkpointJobs()
{
    // Two jobs wait in checkpoint 4, which anna may use, and one in checkpoint 8, which she may
    // not. The lists have to show the first two and the question for the third has to look like
    // one for a job that does not exist.
    waitingJob(QStringLiteral("000A1"), QStringLiteral("card.pdf"));
    waitingJob(QStringLiteral("000A2"), QStringLiteral("flyer.pdf"));
    waitingJob(QStringLiteral("000A3"), QStringLiteral("secret.pdf"), false, QStringLiteral("8"));
    Client client = anna();
    std::vector<std::wstring> ids;
    QCOMPARE(soap_call_mirabo__GetCheckpointJobs(client.s(), client.url(), nullptr, L"F1", L"4", ids),
             SOAP_OK);
    QCOMPARE(ids, (std::vector<std::wstring>{L"000A1", L"000A2"}));
    int count = 0;
    QCOMPARE(soap_call_mirabo__GetCheckpointJobsCount(client.s(), client.url(), nullptr, L"F1", L"4",
                                                      count),
             SOAP_OK);
    QCOMPARE(count, 2);
    std::vector<JobIdStatus> infos;
    QCOMPARE(soap_call_mirabo__GetCheckpointJobsInfo(client.s(), client.url(), nullptr, L"F1", L"4",
                                                     infos),
             SOAP_OK);
    QCOMPARE(infos.size(), size_t(2));
    QCOMPARE(q(infos.at(0).jobId), QStringLiteral("000A1"));
    QCOMPARE(infos.at(0).jobInfo.size(), size_t(1));
    QCOMPARE(q(infos.at(0).jobInfo.at(0).jobName), QStringLiteral("card.pdf"));
    QVERIFY(infos.at(0).jobInfo.at(0).jobAllowReplacingJob);
    // The size is in bytes: a job made by waitingJob() holds the three letters "job" unless it is
    // a folder.
    QCOMPARE(infos.at(0).jobInfo.at(0).jobSize, 3);
    QCOMPARE(infos.at(0).jobInfo.at(0).connections.size(), size_t(1));
    QCOMPARE(q(infos.at(0).jobInfo.at(0).connections.at(0).connectionId), QStringLiteral("5"));
    QCOMPARE(q(infos.at(0).jobInfo.at(0).connections.at(0).connectionName),
             QStringLiteral("Approved"));

    std::vector<JobStatus> info;
    QCOMPARE(soap_call_mirabo__GetCheckpointJobInfo(client.s(), client.url(), nullptr, L"F1", L"4",
                                                    L"000A2", info),
             SOAP_OK);
    QCOMPARE(info.size(), size_t(1));
    QCOMPARE(q(info.at(0).jobName), QStringLiteral("flyer.pdf"));
    // A job of a checkpoint of another group: the row of an unknown job.
    QCOMPARE(soap_call_mirabo__GetCheckpointJobInfo(client.s(), client.url(), nullptr, L"F1", L"8",
                                                    L"000A3", info),
             SOAP_OK);
    QCOMPARE(info.size(), size_t(1));
    QVERIFY(info.at(0).jobName.empty());
    QCOMPARE(info.at(0).jobSize, 0);

    std::vector<CheckPoints07> points;
    // With 0 as the last argument the jobs are only counted: the count says 2 while the list of
    // jobs stays empty. The call further down passes 1 and gets the jobs themselves. Of the three
    // checkpoints of the flow only 4 and 11 are listed for anna.
    QCOMPARE(soap_call_mirabo__GetCheckPoints07(client.s(), client.url(), nullptr, {L"F1", L"F9"}, 0,
                                                points),
             SOAP_OK);
    QCOMPARE(points.size(), size_t(2));
    QCOMPARE(points.at(0).checkPoints.size(), size_t(2));
    QCOMPARE(q(points.at(0).checkPoints.at(0).cpName), QStringLiteral("Approve"));
    QCOMPARE(points.at(0).checkPoints.at(0).cpJobsCount, 2);
    QVERIFY(points.at(0).checkPoints.at(0).cpJobs.empty());
    QVERIFY(points.at(1).checkPoints.empty());
    QCOMPARE(soap_call_mirabo__GetCheckPoints07(client.s(), client.url(), nullptr, {L"F1"}, 1, points),
             SOAP_OK);
    QCOMPARE(points.at(0).checkPoints.at(0).cpJobs.size(), size_t(2));
    QCOMPARE(q(points.at(0).checkPoints.at(0).cpJobs.at(1).jobInfo.at(0).jobName),
             QStringLiteral("flyer.pdf"));

    // bert's group may not use the checkpoint: empty lists.
    Client bert(m_port, "bert", "bert-pw");
    QCOMPARE(soap_call_mirabo__GetCheckpointJobs(bert.s(), bert.url(), nullptr, L"F1", L"4", ids),
             SOAP_OK);
    QVERIFY(ids.empty());
    QCOMPARE(soap_call_mirabo__GetCheckpointJobsInfo(bert.s(), bert.url(), nullptr, L"F1", L"4",
                                                     infos),
             SOAP_OK);
    QVERIFY(infos.empty());
}

void tst_ClientService::logAndProgress()
{
    Client client = anna();
    std::vector<LoggedRecord> logs;
    // The header row carries the server's present time. One second is taken off so that a small
    // difference in rounding between the two readings does not fail the comparison below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // No record can be newer than a time in the year 2999, which leaves the header row on its own.
    // It has the record id 0 and no message.
    QCOMPARE(soap_call_mirabo__GetLogData07(client.s(), client.url(), nullptr,
                                            L"2999-01-01T00:00:00.000Z", logs),
             SOAP_OK);
    QCOMPARE(logs.size(), size_t(1)); // nothing newer: the header alone
    QCOMPARE(logs.at(0).recId, 0);
    const QDateTime header =
        QDateTime::fromString(q(logs.at(0).timeStamp), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    QVERIFY2(header.isValid() && header >= before, qPrintable(q(logs.at(0).timeStamp)));
    QVERIFY(logs.at(0).message.empty());
    // The older form of the operation takes and gives its times in another format, day first and
    // without a zone. The answer is therefore read with a format of its own.
    QCOMPARE(soap_call_mirabo__GetLogData(client.s(), client.url(), nullptr, L"01.01.2999 00:00:00.000",
                                          logs),
             SOAP_OK);
    QCOMPARE(logs.size(), size_t(1));
    QVERIFY(QDateTime::fromString(q(logs.at(0).timeStamp), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                .isValid());
    std::vector<ProgressRecord> progress;
    QCOMPARE(soap_call_mirabo__GetProgressData(client.s(), client.url(), nullptr, 24, progress),
             SOAP_OK);
}

void tst_ClientService::submitZip()
{
    // The job is the folder Job of the archive, which is also the name in the request. It holds a
    // file in a folder below it, so the check at the end shows that the structure survives the
    // unpacking.
    const QByteArray zip = makeZip(path("client/job.zip"), {{"Job/", ""},
                                                            {"Job/page1.pdf", "one"},
                                                            {"Job/sub/page2.pdf", "two"}});
    QVERIFY(!zip.isEmpty());
    Client client = anna();
    QCOMPARE(submitZip(client, QStringLiteral("6"), QStringLiteral("Job"), zip), SOAP_OK);
    QVERIFY(uploadsDone());
    const QStringList arrived = entriesOf(path("sp6"));
    QCOMPARE(arrived.size(), 1);
    // The arrived item is named "_", then an id of five digits or capital letters, then "_" and
    // the job name, as in _000A1_Job. The id is made by the server, so the test can only check its
    // form.
    QVERIFY2(QRegularExpression(QStringLiteral("^_[0-9A-Z]{5}_Job$")).match(arrived.at(0)).hasMatch(),
             qPrintable(arrived.at(0)));
    QCOMPARE(contentOf(path("sp6/") + arrived.at(0) + QStringLiteral("/sub/page2.pdf")),
             QByteArray("two"));
    verifyTempFoldersClean();
}

void tst_ClientService::submitRefused_data()
{
    QTest::addColumn<QString>("submitPoint");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("logged");
    // What the operator finds in the problem jobs folder: the refused job
    // and the other items, or the archive itself when it was not unpacked.
    QTest::addColumn<QStringList>("parked");
    // Refusals that come after the unpacking leave the unpacked items behind. In the rows with
    // these, the archive was in order but the submit point or the wanted item was not.
    const QStringList items{"job.pdf", "sub"};
    // Unusable job names are refused before the unpacking, so the archive itself is kept. It gets
    // a neutral name because the job name can't serve as a file name; unpackFailureKeepsArchive()
    // shows the other case, where a usable name becomes job.pdf.zip.
    const QStringList archive{"upload.zip"};
    QTest::newRow("submit point of another group") << "7" << "job.pdf" << "was not accepted" << items;
    QTest::newRow("unknown submit point") << "99" << "job.pdf" << "was not accepted" << items;
    // The archive does hold an item at this path. The name is still refused, because a job name
    // has to name an item at the top of the archive and not a path.
    QTest::newRow("name with a separator") << "6" << "sub/job.pdf" << "Invalid job name: sub/job.pdf"
                                           << archive;
    QTest::newRow("parent") << "6" << ".." << "Invalid job name: .." << archive;
    QTest::newRow("empty name") << "6" << "" << "Invalid job name: " << archive;
    QTest::newRow("item missing") << "6" << "other.pdf" << "holds no item named other.pdf" << items;
}

void tst_ClientService::submitRefused()
{
    QFETCH(QString, submitPoint);
    QFETCH(QString, jobName);
    QFETCH(QString, logged);
    QFETCH(QStringList, parked);
    const QByteArray zip = makeZip(path("client/job.zip"), {{"job.pdf", "pdf"},
                                                            {"sub/job.pdf", "deeper"}});
    // Counted before the upload, so the check compares two counts and does not depend on what the
    // environment has made already.
    const int ticketsBefore = findNamed(m_env->tickets, QStringLiteral("*.ijt")).size();
    Client client = anna();
    // The call succeeds although the job will be refused. The answer goes out once the data has
    // arrived, and the archive is looked into by a thread afterwards. The refusal can therefore be
    // seen only in the log and in the problem jobs folder, after uploadsDone().
    QCOMPARE(submitZip(client, submitPoint, jobName, zip), SOAP_OK);
    QVERIFY(uploadsDone());
    QVERIFY(entriesOf(path("sp6")).isEmpty());
    QVERIFY(entriesOf(path("sp7")).isEmpty());
    // No ticket was made for a job that did not arrive.
    QCOMPARE(findNamed(m_env->tickets, QStringLiteral("*.ijt")).size(), ticketsBefore);
    QVERIFY2(m_capture->dump().contains(logged), qPrintable(m_capture->dump()));
    // Nothing the client sent is lost.
    QCOMPARE(entriesOf(path("problem")), parked);
    if (parked.contains(QStringLiteral("job.pdf"))) {
        QCOMPARE(contentOf(path("problem/job.pdf")), QByteArray("pdf"));
        QCOMPARE(contentOf(path("problem/sub/job.pdf")), QByteArray("deeper"));
    } else {
        QCOMPARE(contentOf(path("problem/upload.zip")), zip);
    }
    QVERIFY2(m_capture->dump().contains(QStringLiteral("to the problem jobs folder")),
             qPrintable(m_capture->dump()));
    verifyTempFoldersClean();
}

void tst_ClientService::unpackFailureKeepsArchive()
{
    // Starts with the signature of a zip entry, but what follows is plain text. The upload is
    // accepted as an attachment, and the damage comes to light only when the thread tries to
    // unpack it.
    const QByteArray broken("PK\x03\x04 this is no zip archive");
    Client client = anna();
    QCOMPARE(submitZip(client, QStringLiteral("6"), QStringLiteral("job.pdf"), broken), SOAP_OK);
    QVERIFY(uploadsDone());
    QVERIFY(entriesOf(path("sp6")).isEmpty());
    QVERIFY2(m_capture->dump().contains(QStringLiteral("can't be unpacked")),
             qPrintable(m_capture->dump()));
    // The archive stays whole, under a name the operator recognises.
    QCOMPARE(entriesOf(path("problem")), QStringList{"job.pdf.zip"});
    QCOMPARE(contentOf(path("problem/job.pdf.zip")), broken);
    verifyTempFoldersClean();
}

void tst_ClientService::itemsBesideTheJobKept()
{
    // The job is the item named after it; the archive's other item is not
    // taken into it, and not dropped either.
    const QByteArray zip = makeZip(path("client/two.zip"), {{"one.txt", "first"},
                                                            {"two/two.txt", "second"}});
    QVERIFY(!zip.isEmpty());
    Client client = anna();
    QCOMPARE(submitZip(client, QStringLiteral("6"), QStringLiteral("two"), zip), SOAP_OK);
    QVERIFY(uploadsDone());
    const QStringList arrived = entriesOf(path("sp6"));
    QCOMPARE(arrived.size(), 1);
    QVERIFY2(arrived.at(0).endsWith(QLatin1String("_two")), qPrintable(arrived.at(0)));
    // The folder two became the job itself under its new name, so its file lies directly in it.
    // The folder level is not doubled, and one.txt is not among the contents.
    QCOMPARE(entriesOf(path("sp6/") + arrived.at(0)), QStringList{"two.txt"});
    QVERIFY2(m_capture->dump().contains(QStringLiteral("The upload's item one.txt is not part of "
                                                       "job two")),
             qPrintable(m_capture->dump()));
    QCOMPARE(entriesOf(path("problem")), QStringList{"one.txt"});
    QCOMPARE(contentOf(path("problem/one.txt")), QByteArray("first"));
    verifyTempFoldersClean();
}

void tst_ClientService::refusedStreamKept()
{
    // Like a zip upload for a submit point of another group, but sent as a files stream. The
    // stream carries the folder's own name, so the item in the problem jobs folder is again
    // Brochure with its file inside.
    m_env->root.writeFile(QStringLiteral("client/Brochure/cover.pdf"), "cover");
    const QByteArray stream = streamOf(path("client/Brochure"));
    QVERIFY(!stream.isEmpty());
    Client client = anna();
    SubmitEntry entry;
    entry.flowId = L"F1";
    entry.submitPointId = L"7"; // not anna's
    entry.jobName = L"Brochure";
    std::wstring outJobId;
    struct soap *soap = client.s();
    QCOMPARE(soap_call_mirabo__SubmitFile08(soap, client.url(), nullptr, entry,
                                            attachment(soap, stream, "streamer"), {},
                                            stream.size(), outJobId),
             SOAP_OK);
    QVERIFY(uploadsDone());
    QVERIFY(entriesOf(path("sp7")).isEmpty());
    QVERIFY2(m_capture->dump().contains(QStringLiteral("was not accepted")),
             qPrintable(m_capture->dump()));
    QCOMPARE(entriesOf(path("problem")), QStringList{"Brochure"});
    QCOMPARE(contentOf(path("problem/Brochure/cover.pdf")), QByteArray("cover"));
    verifyTempFoldersClean();
}

void tst_ClientService::hostileArchive()
{
    // An absolute path inside the test's own root, so that a wrongly written file would land where
    // it can be found and is removed with the environment.
    const QString outside = path("outside/abs-evil.txt");
    const QByteArray zip = makeZip(path("client/evil.zip"), {{"../evil.txt", "up"},
                                                             {"../../evil.txt", "up2"},
                                                             {outside, "absolute"},
                                                             {"job.pdf", "pdf"}});
    QVERIFY(!zip.isEmpty());
    Client client = anna();
    // Only the transfer is answered here. Whether the names in the archive are acceptable is
    // decided by the upload thread, so the checks have to wait for uploadsDone().
    QCOMPARE(submitZip(client, QStringLiteral("6"), QStringLiteral("job.pdf"), zip), SOAP_OK);
    QVERIFY(uploadsDone());
    QVERIFY(!QFileInfo::exists(outside));
    // Searches the whole root, which also covers the submit points and the problem jobs folder.
    // The next search starts one level above the program's temp folder, where a "../" would lead
    // from a place directly in that folder.
    QVERIFY(findNamed(m_env->root.path(), QStringLiteral("evil.txt")).isEmpty());
    QVERIFY(findNamed(QFileInfo(AppPaths::tempFolder()).absolutePath(), QStringLiteral("evil.txt"))
                .isEmpty());
    // At most the harmless job arrived, inside the submit point's folder.
    for (const QString &name : entriesOf(path("sp6")))
        QVERIFY2(name.endsWith(QLatin1String("_job.pdf")), qPrintable(name));
    verifyTempFoldersClean();
}

void tst_ClientService::submitStream()
{
    // The folder has a file at its top and one in a folder below, so the stream has to carry more
    // than one level.
    m_env->root.writeFile(QStringLiteral("client/Brochure/cover.pdf"), "cover");
    m_env->root.writeFile(QStringLiteral("client/Brochure/pages/p1.pdf"), "p1");
    const QByteArray stream = streamOf(path("client/Brochure"));
    QVERIFY(!stream.isEmpty());
    Client client = anna();
    SubmitEntry entry;
    entry.flowId = L"F1";
    entry.submitPointId = L"6";
    entry.jobName = L"Brochure";
    std::wstring outJobId = L"x";
    struct soap *soap = client.s();
    QCOMPARE(soap_call_mirabo__SubmitFile08(soap, client.url(), nullptr, entry,
                                            attachment(soap, stream, "streamer"), {},
                                            stream.size(), outJobId),
             SOAP_OK);
    QVERIFY(outJobId.empty());
    QVERIFY(uploadsDone());
    const QStringList arrived = entriesOf(path("sp6"));
    QCOMPARE(arrived.size(), 1);
    QVERIFY(arrived.at(0).endsWith(QLatin1String("_Brochure")));
    // Found below the renamed job folder, which shows that the stream's own top folder was taken
    // as the job and the path below it kept.
    QCOMPARE(contentOf(path("sp6/") + arrived.at(0) + QStringLiteral("/pages/p1.pdf")),
             QByteArray("p1"));
    verifyTempFoldersClean();
}

void tst_ClientService::submitStreamSizeMismatch()
{
    m_env->root.writeFile(QStringLiteral("client/one.pdf"), "one");
    const QByteArray stream = streamOf(path("client/one.pdf"));
    Client client = anna();
    SubmitEntry entry;
    entry.flowId = L"F1";
    entry.submitPointId = L"6";
    entry.jobName = L"one.pdf";
    std::wstring outJobId;
    // One byte too many and one byte too few. The announced size has to match the received stream
    // exactly, and both calls end in a fault before a job is made.
    for (const qint64 announced : {stream.size() + 1, stream.size() - 1}) {
        // Asked for again in each round, because the attachment of the round before was freed with
        // it.
        struct soap *soap = client.s();
        QVERIFY(failedUpload(soap_call_mirabo__SubmitFile08(soap, client.url(), nullptr, entry,
                                                            attachment(soap, stream, "streamer"),
                                                            {}, announced, outJobId)));
    }
    QVERIFY(uploadsDone());
    QVERIFY(entriesOf(path("sp6")).isEmpty());
    verifyTempFoldersClean();
}

// Goes through the wrong ways of sending an upload one after the other with the same client, then
// through a refused login. At the end nothing may have reached the submit point or stayed in a
// temp folder, and the service still has to answer.
void tst_ClientService::uploadsNotAsAttachments()
{
    const QByteArray zip = makeZip(path("client/job.zip"), {{"job.pdf", "pdf"}});
    Client client = anna();
    SubmitEntry entry;
    entry.flowId = L"F1";
    entry.submitPointId = L"6";
    entry.jobName = L"job.pdf";
    std::wstring outJobId;
    // Inline base64: a fault, never the data taken for a handler.
    struct soap *soap = client.s();
    QVERIFY(failedUpload(soap_call_mirabo__SubmitFile(soap, client.url(), nullptr, entry,
                                                      attachment(soap, zip, nullptr), {},
                                                      outJobId)));
    QVERIFY2(client.fault().contains(
                 QStringLiteral("the upload did not arrive as a \"data/bin\" attachment")),
             qPrintable(client.fault()));
    // A stream given where a zip archive is due, and the reverse.
    soap = client.s();
    QVERIFY(failedUpload(soap_call_mirabo__SubmitFile(soap, client.url(), nullptr, entry,
                                                      attachment(soap, zip, "streamer"), {},
                                                      outJobId)));
    QVERIFY2(client.fault().contains(
                 QStringLiteral("the upload did not arrive as a \"data/bin\" attachment")),
             qPrintable(client.fault()));
    soap = client.s();
    QVERIFY(failedUpload(soap_call_mirabo__SubmitFile08(soap, client.url(), nullptr, entry,
                                                        attachment(soap, zip, "data/bin"), {},
                                                        zip.size(), outJobId)));
    QVERIFY2(client.fault().contains(
                 QStringLiteral("the upload did not arrive as a \"streamer\" attachment")),
             qPrintable(client.fault()));
    // Another DIME type: the request ends.
    soap = client.s();
    // Only some failure is asked for, not a certain one: the request ends while its attachment is
    // still arriving, so the client may see a fault or a broken connection.
    QVERIFY(soap_call_mirabo__SubmitFile(soap, client.url(), nullptr, entry,
                                         attachment(soap, zip, "application/zip"), {}, outJobId)
            != SOAP_OK);
    QVERIFY(uploadsDone());
    QVERIFY(entriesOf(path("sp6")).isEmpty());
    // A refused caller's upload is received, then dropped.
    Client wrong(m_port, "anna", "wrong");
    soap = wrong.s();
    QCOMPARE(soap_call_mirabo__SubmitFile(soap, wrong.url(), nullptr, entry,
                                          attachment(soap, zip, "data/bin"), {}, outJobId),
             int(SOAP_CLI_FAULT));
    QVERIFY(wrong.fault().contains(kProhibitedFault));
    m_env->root.writeFile(QStringLiteral("client/s/one.pdf"), "one");
    const QByteArray stream = streamOf(path("client/s"));
    soap = wrong.s();
    QCOMPARE(soap_call_mirabo__SubmitFile08(soap, wrong.url(), nullptr, entry,
                                            attachment(soap, stream, "streamer"), {},
                                            stream.size(), outJobId),
             int(SOAP_CLI_FAULT));
    // The service still answers.
    int connected = 0;
    // A plain call with the first client, to see that none of the failed uploads left the listener
    // unable to serve.
    QCOMPARE(soap_call_mirabo__CheckConnect(client.s(), client.url(), nullptr, connected), SOAP_OK);
    verifyTempFoldersClean();
}

void tst_ClientService::downloads()
{
    // One folder and one single file, because the download operations treat them differently. The
    // folder is fetched in all three ways, the file in one.
    waitingJob(QStringLiteral("000B1"), QStringLiteral("Folder"), true);
    const QString file = waitingJob(QStringLiteral("000B2"), QStringLiteral("single.pdf"));
    Client client = anna();
    xsd__base64Binary data;

    // DownloadFile: a folder's contents without the folder.
    QCOMPARE(soap_call_mirabo__DownloadFile(client.s(), client.url(), nullptr, L"F1", L"4", L"000B1",
                                            data),
             SOAP_OK);
    QCOMPARE(QByteArray(data.type), QByteArray("data/bin"));
    // DIME options begin with two bytes of type and two of length, and the text follows. "My
    // Submit" has 9 letters, which makes 4 + 9 bytes to read.
    QVERIFY(QByteArray(data.options, 4 + 9).endsWith("My Submit"));
    // The bytes are copied into an array before the next s() frees them. The names have no job
    // folder in front, in contrast to the archive of DownloadFile07 below.
    QCOMPARE(zipEntries(QByteArray(reinterpret_cast<char *>(data.__ptr), data.__size),
                        path("client/a.zip")),
             (QStringList{"a.txt", "inner/", "inner/b.txt"}));
    // A single file goes as it is.
    QCOMPARE(soap_call_mirabo__DownloadFile(client.s(), client.url(), nullptr, L"F1", L"4", L"000B2",
                                            data),
             SOAP_OK);
    // The content is the three letters of the job's file and no archive around them. The check
    // after it shows that a download leaves the job where it is.
    QCOMPARE(QByteArray(reinterpret_cast<char *>(data.__ptr), data.__size), QByteArray("job"));
    QVERIFY(QFileInfo::exists(file));

    // DownloadFile07: the archive holds the folder itself.
    QCOMPARE(soap_call_mirabo__DownloadFile07(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000B1", 0, data),
             SOAP_OK);
    const QStringList entries =
        zipEntries(QByteArray(reinterpret_cast<char *>(data.__ptr), data.__size),
                   path("client/b.zip"));
    QVERIFY2(entries.contains(QStringLiteral("_000B1_Folder/inner/b.txt")),
             qPrintable(entries.join(", ")));

    // DownloadFile08: the files stream of the item.
    QCOMPARE(soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000B1", 0, data),
             SOAP_OK);
    QCOMPARE(QByteArray(data.type), QByteArray("streamer"));
    // Unpacks the stream again below client/back, as a receiving client would. endWork() has to
    // come before isOk(), since only then is it settled whether the stream was complete.
    FilesStreamerW writer(path("client/back"));
    writer.addData(QByteArray(reinterpret_cast<char *>(data.__ptr), data.__size));
    writer.endWork();
    QVERIFY(writer.isOk());
    QCOMPARE(contentOf(path("client/back/_000B1_Folder/inner/b.txt")), QByteArray("beta"));
    // The archives made for the downloads are gone.
    verifyTempFoldersClean();
}

void tst_ClientService::downloadRefused_data()
{
    QTest::addColumn<int>("operation"); // 0 DownloadFile, 7 DownloadFile07, 8 DownloadFile08
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("checkpoint");
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<int>("downloadType");
    QTest::addColumn<QString>("fault"); // part of the fault's text, lower case
    // The job "000C2" is a file of 2 GiB (sparse): its size can't be
    // announced in the attachment's 32-bit size field.
    QTest::newRow("2 GiB file") << 0 << "anna" << "4" << "000C2" << 0
        << QStringLiteral("the item is too large to send (2 gib or more)");
    QTest::newRow("08, 2 GiB file") << 8 << "anna" << "4" << "000C2" << 0
        << QStringLiteral("the item is too large to send (2 gib or more)");
    QTest::newRow("07, type 2") << 7 << "anna" << "4" << "000C1" << 2
        << QStringLiteral("download type 2 is neither 0 (the job) nor 1 (its report)");
    QTest::newRow("08, type 2") << 8 << "anna" << "4" << "000C1" << 2
        << QStringLiteral("download type 2 is neither 0 (the job) nor 1 (its report)");
    QTest::newRow("07, no report") << 7 << "anna" << "4" << "000C1" << 1
        << QStringLiteral("job '000c1' has no report");
    QTest::newRow("08, no report") << 8 << "anna" << "4" << "000C1" << 1
        << QStringLiteral("job '000c1' has no report");
    QTest::newRow("unknown job") << 0 << "anna" << "4" << "0ZZZZ" << 0
        << notWaiting("0ZZZZ", "4");
    QTest::newRow("07, unknown job") << 7 << "anna" << "4" << "0ZZZZ" << 0
        << notWaiting("0ZZZZ", "4");
    // Job 000C1 does wait, but in checkpoint 4. anna may use checkpoint 11 too, so this row is
    // refused because of the job's place and not because of her rights.
    QTest::newRow("job of another checkpoint") << 0 << "anna" << "11" << "000C1" << 0
        << notWaiting("000C1", "11");
    QTest::newRow("group may not use it") << 0 << "bert" << "4" << "000C1" << 0
        << notWaiting("000C1", "4");
    QTest::newRow("08, group may not use it") << 8 << "bert" << "4" << "000C1" << 0
        << notWaiting("000C1", "4");
}

void tst_ClientService::downloadRefused()
{
    QFETCH(int, operation);
    QFETCH(QString, user);
    QFETCH(QString, checkpoint);
    QFETCH(QString, jobId);
    QFETCH(int, downloadType);
    QFETCH(QString, fault);
    waitingJob(QStringLiteral("000C1"), QStringLiteral("job.pdf"));
    QFile huge(waitingJob(QStringLiteral("000C2"), QStringLiteral("huge.pdf")));
    // 1 << 31 is 2147483648, one more than a signed 32-bit size can hold. The shift is done in 64
    // bits, as it would overflow an int. Growing the file by resize() writes no data, so the test
    // stays quick.
    QVERIFY(huge.resize(qint64(1) << 31));
    // The passwords in kRights are the user names with "-pw" behind them, so a row only has to
    // name the user.
    Client client(m_port, user.toUtf8(), (user + QStringLiteral("-pw")).toUtf8());
    xsd__base64Binary data;
    int result = SOAP_OK;
    if (operation == 0)
        result = soap_call_mirabo__DownloadFile(client.s(), client.url(), nullptr, L"F1",
                                                w(checkpoint), w(jobId), data);
    else if (operation == 7)
        result = soap_call_mirabo__DownloadFile07(client.s(), client.url(), nullptr, L"F1",
                                                  w(checkpoint), w(jobId), downloadType, data);
    else
        result = soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"F1",
                                                  w(checkpoint), w(jobId), downloadType, data);
    QCOMPARE(result, int(SOAP_CLI_FAULT));
    QVERIFY2(client.fault().contains(fault), qPrintable(client.fault()));
    // A refusal for the size is also written to the log. The other rows check the fault alone.
    if (jobId == QLatin1String("000C2"))
        QVERIFY(m_capture->dump().contains(QStringLiteral("The item is too large to send")));
    verifyTempFoldersClean();
}

void tst_ClientService::downloadCompression()
{
    waitingJob(QStringLiteral("000D1"), QStringLiteral("Folder"), true);
    Client client = anna();
    // Set on the context directly and not through s(), so it does not clear a call in progress and
    // stays in force for the calls that follow.
    soap_set_imode(client.soap, SOAP_ENC_ZLIB); // the client accepts compressed answers
    xsd__base64Binary data;
    QCOMPARE(soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000D1", 0, data),
             SOAP_OK);
    // A compressed answer goes out while it is being made, so its length is not known when the
    // headers are sent. It is therefore sent in chunks and without a content length.
    QCOMPARE(client.header(QStringLiteral("Transfer-Encoding")), QStringLiteral("chunked"));
    QVERIFY2(!client.header(QStringLiteral("Content-Encoding")).isEmpty(),
             "no compression while the preference is on");
    // The runtime has already unpacked the answer, so this is the size of the attachment itself
    // and not of what went over the wire. The same download without compression has to give the
    // same number further down.
    const int compressedSize = data.__size;
    QVERIFY(compressedSize > 0);
    // The other download forms are never compressed.
    QCOMPARE(soap_call_mirabo__DownloadFile07(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000D1", 0, data),
             SOAP_OK);
    QVERIFY(client.header(QStringLiteral("Content-Encoding")).isEmpty());

    // Takes effect for the next request, without a restart of the listener. The setting is static
    // and is switched on again below, and by init() before the next test.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("InternalCommunication/CompressClientJobs"), QStringLiteral("No")));
    QCOMPARE(soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000D1", 0, data),
             SOAP_OK);
    QVERIFY(client.header(QStringLiteral("Content-Encoding")).isEmpty());
    QVERIFY(client.header(QStringLiteral("Transfer-Encoding")).isEmpty());
    QCOMPARE(data.__size, compressedSize);
    bool compress = true;
    QCOMPARE(soap_call_mirabo__GetCompressClientJobs(client.s(), client.url(), nullptr, compress),
             SOAP_OK);
    QVERIFY(!compress);
    // A refusal goes out in the mode of the preference as well.
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("InternalCommunication/CompressClientJobs"), QStringLiteral("Yes")));
    // Download type 2 does not exist, so the answer is a fault. It is sent in chunks like a
    // compressed download, which shows that the mode is chosen before the request is judged.
    QCOMPARE(soap_call_mirabo__DownloadFile08(client.s(), client.url(), nullptr, L"F1", L"4",
                                              L"000D1", 2, data),
             int(SOAP_CLI_FAULT));
    QCOMPARE(client.header(QStringLiteral("Transfer-Encoding")), QStringLiteral("chunked"));
}

void tst_ClientService::replaceZip()
{
    const QString jobPath = waitingJob(QStringLiteral("000E1"), QStringLiteral("card.pdf"));
    const QByteArray zip = makeZip(path("client/new.zip"), {{"card.pdf", "new"}});
    Client client = anna();
    const ReplaceEntry entry = replaceEntry(L"000E1", L"card.pdf");
    PushJobStatus decision;
    // Connection 5 leads from checkpoint 4 to folder 2. The decision travels with the upload, so
    // the job is replaced and sent on in one call.
    decision.connectionIds = {L"5"};
    decision.jobName = L"card.pdf";
    int isReplaced = 0;
    struct soap *soap = client.s();
    QCOMPARE(soap_call_mirabo__ReplaceFile(soap, client.url(), nullptr, entry,
                                           attachment(soap, zip, "data/bin"), decision, isReplaced),
             SOAP_OK);
    // Unlike a submission, a replacement tells its outcome in the answer: 1 means that the new
    // content has taken the place of the old one.
    QCOMPARE(isReplaced, 1);
    QVERIFY(uploadsDone());
    // The job holds the new content and was routed: its ticket is queued.
    QCOMPARE(contentOf(jobPath), QByteArray("new"));
    // Asks for the tickets that wait for an element of the type Folder, which is where connection
    // 5 leads. Exactly one must be there; a second would mean that the job was routed twice. The
    // tickets are handed back with finalizeExecutableIJT() afterwards.
    const QList<IJT *> queued = m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
    QCOMPARE(queued.size(), 1);
    for (IJT *ticket : queued)
        m_env->server->jobQueue()->finalizeExecutableIJT(ticket);
    verifyTempFoldersClean();
}

void tst_ClientService::replaceWithoutItem()
{
    const QString jobPath = waitingJob(QStringLiteral("000E2"), QStringLiteral("card.pdf"));
    // The archive is in order, but its one item has another name than the fileName of the entry.
    // The request itself is valid, so the answer is no fault but an isReplaced of 0.
    const QByteArray zip = makeZip(path("client/other.zip"), {{"other.pdf", "new"}});
    Client client = anna();
    const ReplaceEntry entry = replaceEntry(L"000E2", L"card.pdf");
    PushJobStatus decision;
    decision.connectionIds = {L"5"};
    int isReplaced = 0;
    struct soap *soap = client.s();
    QCOMPARE(soap_call_mirabo__ReplaceFile(soap, client.url(), nullptr, entry,
                                           attachment(soap, zip, "data/bin"), decision, isReplaced),
             SOAP_OK);
    // Told that nothing was replaced: the upload holds no item of the name.
    QCOMPARE(isReplaced, 0);
    QVERIFY(uploadsDone());
    // The waiting job stays listed and intact, and nothing was routed.
    QCOMPARE(contentOf(jobPath), QByteArray("job"));
    std::vector<std::wstring> ids;
    QCOMPARE(soap_call_mirabo__GetCheckpointJobs(client.s(), client.url(), nullptr, L"F1", L"4", ids),
             SOAP_OK);
    // The job is listed again, so the attempt did not leave it marked as taken and it can still be
    // replaced or routed later.
    QCOMPARE(ids, std::vector<std::wstring>{L"000E2"});
    QVERIFY(m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")}).isEmpty());
    QVERIFY(m_capture->dump().contains(QStringLiteral("holds no item named card.pdf")));
    verifyTempFoldersClean();
}

void tst_ClientService::replaceRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("checkpoint");
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<QString>("fault"); // part of the fault's text, lower case
    QTest::newRow("group may not use the checkpoint") << "bert" << "4" << "000F1"
        << notWaiting("000F1", "4");
    QTest::newRow("replacing not allowed") << "anna" << "11" << "000F2"
        << QStringLiteral("checkpoint '11' does not allow replacing job '000f2'");
    // Checkpoint 11 does not allow replacing either, yet the expected fault is the one about
    // waiting. The place of the job is therefore checked before the checkpoint's setting.
    QTest::newRow("job of another checkpoint") << "anna" << "11" << "000F1"
        << notWaiting("000F1", "11");
    QTest::newRow("unknown job") << "anna" << "4" << "0ZZZZ" << notWaiting("0ZZZZ", "4");
}

void tst_ClientService::replaceRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, checkpoint);
    QFETCH(QString, jobId);
    QFETCH(QString, fault);
    // Both jobs are made for each row, one in checkpoint 4 and one in 11. Whatever the row asks
    // for, the other job shows that nothing else was touched.
    const QString first = waitingJob(QStringLiteral("000F1"), QStringLiteral("card.pdf"));
    const QString second = waitingJob(QStringLiteral("000F2"), QStringLiteral("look.pdf"), false,
                                      QStringLiteral("11"));
    const QByteArray zip = makeZip(path("client/new.zip"), {{"card.pdf", "new"}});
    Client client(m_port, user.toUtf8(), (user + QStringLiteral("-pw")).toUtf8());
    ReplaceEntry entry;
    entry.flowId = L"F1";
    entry.checkPointId = w(checkpoint);
    entry.jobId = w(jobId);
    entry.fileName = L"card.pdf";
    int isReplaced = 0;
    struct soap *soap = client.s();
    QCOMPARE(soap_call_mirabo__ReplaceFile(soap, client.url(), nullptr, entry,
                                           attachment(soap, zip, "data/bin"), PushJobStatus(),
                                           isReplaced),
             int(SOAP_CLI_FAULT));
    QVERIFY2(client.fault().contains(fault), qPrintable(client.fault()));
    QCOMPARE(isReplaced, 0);
    QVERIFY(uploadsDone());
    // Nothing was taken: both jobs are listed for anna as before.
    QVERIFY(!FileManager::instance()->jobIsAcquiredByCheckpoint(QStringLiteral("000F1")));
    QVERIFY(!FileManager::instance()->jobIsAcquiredByCheckpoint(QStringLiteral("000F2")));
    QCOMPARE(contentOf(first), QByteArray("job"));
    QCOMPARE(contentOf(second), QByteArray("job"));
    verifyTempFoldersClean();
}

void tst_ClientService::replaceStream()
{
    const QString jobPath = waitingJob(QStringLiteral("000G1"), QStringLiteral("card.pdf"));
    m_env->root.writeFile(QStringLiteral("client/card.pdf"), "streamed");
    const QByteArray stream = streamOf(path("client/card.pdf"));
    Client client = anna();
    const ReplaceEntry entry = replaceEntry(L"000G1", L"card.pdf");
    PushJobStatus decision;
    decision.connectionIds = {L"5"};
    int isReplaced = 0;
    // A size one byte off is refused before anything is taken.
    struct soap *soap = client.s();
    // The size is compared before the job is taken. The check after the next one confirms that,
    // and the correct call that follows at once could not succeed if the failed one still held the
    // job.
    QVERIFY(failedUpload(soap_call_mirabo__ReplaceFile08(soap, client.url(), nullptr, entry,
                                                         attachment(soap, stream, "streamer"),
                                                         decision, stream.size() + 1,
                                                         isReplaced)));
    QCOMPARE(isReplaced, 0);
    QVERIFY(!FileManager::instance()->jobIsAcquiredByCheckpoint(QStringLiteral("000G1")));
    soap = client.s();
    QCOMPARE(soap_call_mirabo__ReplaceFile08(soap, client.url(), nullptr, entry,
                                             attachment(soap, stream, "streamer"), decision,
                                             stream.size(), isReplaced),
             SOAP_OK);
    QCOMPARE(isReplaced, 1);
    QVERIFY(uploadsDone());
    QCOMPARE(contentOf(jobPath), QByteArray("streamed"));
    for (IJT *ticket : m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")}))
        m_env->server->jobQueue()->finalizeExecutableIJT(ticket);
    verifyTempFoldersClean();
}

void tst_ClientService::twoReplacementsAtOnce()
{
    // Two clients replace one job at the same time: the first is held
    // after its checks, before the job is marked taken, while the second
    // arrives. Only one of them may be told that its upload replaced it.
    const QString jobPath = waitingJob(QStringLiteral("000E5"), QStringLiteral("card.pdf"));
    const QByteArray first = makeZip(path("client/first.zip"), {{"card.pdf", "first"}});
    const QByteArray second = makeZip(path("client/second.zip"), {{"card.pdf", "second"}});
    // inside is released when the first request has reached the hold, go lets it continue.
    // Together they fix the order of the two requests, which would otherwise depend on chance.
    QSemaphore inside;
    QSemaphore go;
    std::atomic<int> entries{0};
    // Called by the serving threads of the server. It refers to the semaphores and the counter on
    // this stack, so it has to be taken out before they end. The guard below does that: it is
    // declared after them and therefore runs first, on an early return too.
    mirabo::setReplacementHold([&](const QString &) {
        // fetch_add gives the value from before: 0 for the first caller, which is held, and 1 or
        // more for a later one, which passes.
        if (entries.fetch_add(1) != 0)
            return; // only the first is held
        inside.release();
        // Limited in time, so that the serving thread goes on by itself if the test never releases
        // it.
        go.tryAcquire(1, kWaitMs);
    });
    const auto restore = qScopeGuard([] { mirabo::setReplacementHold({}); });
    struct Outcome
    {
        int result = -1;
        int isReplaced = 0;
        QString fault;
    };
    // Runs in a thread of its own. The Client is made inside, because a context must not be used
    // by two threads at once. The fault is copied out before the context is freed.
    auto replace = [this](const QByteArray &user, const QByteArray &zip, Outcome *outcome) {
        Client client(m_port, user, user + "-pw");
        PushJobStatus decision;
        decision.connectionIds = {L"5"};
        decision.jobName = L"card.pdf";
        struct soap *soap = client.s();
        outcome->result = soap_call_mirabo__ReplaceFile(
            soap, client.url(), nullptr, replaceEntry(L"000E5", L"card.pdf"),
            attachment(soap, zip, "data/bin"), decision, outcome->isReplaced);
        outcome->fault = client.fault();
    };
    Outcome winner;
    Outcome loser;
    std::unique_ptr<QThread> a(QThread::create(replace, QByteArray("anna"), first, &winner));
    std::unique_ptr<QThread> b(QThread::create(replace, QByteArray("cara"), second, &loser));
    a->start();
    const bool held = inside.tryAcquire(1, kWaitMs);
    if (held)
        b->start();
    // The second client has to get its answer while the first is still held. It is thus refused at
    // once and not made to wait for the end of the first replacement.
    const bool secondAnswered = held && b->wait(60000);
    // Released before any check, since a failing QVERIFY leaves the function at once. The first
    // thread would then still be held while its QThread object is destroyed.
    go.release();
    QVERIFY(a->wait(60000));
    QVERIFY(held);
    QVERIFY(secondAnswered);
    QCOMPARE(winner.result, int(SOAP_OK));
    QCOMPARE(winner.isReplaced, 1);
    QCOMPARE(loser.result, int(SOAP_CLI_FAULT));
    QVERIFY2(loser.fault.contains(
                 QStringLiteral("job '000e5' is being replaced by another request")),
             qPrintable(loser.fault));
    QCOMPARE(loser.isReplaced, 0);
    // The second request was turned away before it reached the hold, so the hold was entered once.
    QCOMPARE(entries.load(), 1);
    QVERIFY(uploadsDone());
    // The job was replaced once, with the winner's content, and routed once.
    QCOMPARE(contentOf(jobPath), QByteArray("first"));
    const QList<IJT *> queued = m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
    QCOMPARE(queued.size(), 1);
    for (IJT *ticket : queued)
        m_env->server->jobQueue()->finalizeExecutableIJT(ticket);
    verifyTempFoldersClean();
}

void tst_ClientService::pushRoutes()
{
    waitingJob(QStringLiteral("000H1"), QStringLiteral("card.pdf"));
    PushJobStatus decision;
    decision.connectionIds = {L"5"};
    decision.jobName = L"card.pdf";
    // Preset to 7, which is neither of the two answers, so a 0 below must have come from the call.
    int routed = 7;
    // bert's group may not use the checkpoint: nothing is routed, which
    // the answer says.
    Client bert(m_port, "bert", "bert-pw");
    // A push that is not allowed is answered without a fault and with 0. The same holds for the
    // unknown job further down, so a client has to read the number and not just the result of the
    // call.
    QCOMPARE(soap_call_mirabo__PushCheckpointJob(bert.s(), bert.url(), nullptr, L"F1", L"4", L"000H1",
                                                 decision, routed),
             SOAP_OK);
    QCOMPARE(routed, 0);
    QVERIFY(m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")}).isEmpty());
    Client client = anna();
    routed = 7;
    QCOMPARE(soap_call_mirabo__PushCheckpointJob(client.s(), client.url(), nullptr, L"F1", L"4",
                                                 L"0ZZZZ", decision, routed),
             SOAP_OK);
    QCOMPARE(routed, 0);
    QCOMPARE(soap_call_mirabo__PushCheckpointJob(client.s(), client.url(), nullptr, L"F1", L"4",
                                                 L"000H1", decision, routed),
             SOAP_OK);
    QCOMPARE(routed, 1);
    const QList<IJT *> queued = m_env->server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
    QCOMPARE(queued.size(), 1);
    for (IJT *ticket : queued)
        m_env->server->jobQueue()->finalizeExecutableIJT(ticket);
}

void tst_ClientService::locks()
{
    waitingJob(QStringLiteral("000K1"), QStringLiteral("card.pdf"));
    Client client = anna();
    Client bert(m_port, "bert", "bert-pw");
    std::wstring owner;
    int isSet = 0;
    // Packs both outcomes into one number: 0 or 1 as answered when the call succeeded, the
    // negative SOAP code when it failed. isSet is set to 7 before each call, so a leftover of the
    // call before can't be taken for an answer.
    auto setLock = [&](Client &who, int status) {
        isSet = 7;
        const int result = soap_call_mirabo__SetJobLockStatus(who.s(), who.url(), nullptr, L"F1", L"4",
                                                              L"000K1", status, isSet);
        return result == SOAP_OK ? isSet : -result;
    };
    QCOMPARE(soap_call_mirabo__GetJobLockStatus(client.s(), client.url(), nullptr, L"F1", L"4",
                                                L"000K1", owner),
             SOAP_OK);
    QVERIFY(owner.empty());
    // Status 1 locks the job and 0 lifts the lock. Status 3 makes the lock unrelockable, and 2
    // takes that back. The sequence below walks through these in an order where each step depends
    // on the one before.
    QCOMPARE(setLock(client, 1), 1);
    QCOMPARE(soap_call_mirabo__GetJobLockStatus(client.s(), client.url(), nullptr, L"F1", L"4",
                                                L"000K1", owner),
             SOAP_OK);
    // The lock's owner is the user name with the address of the caller, so the text tells the
    // machine as well as the person.
    QCOMPARE(q(owner), QStringLiteral("anna (127.0.0.1)"));
    // Another group's user neither reads nor changes the lock.
    QCOMPARE(soap_call_mirabo__GetJobLockStatus(bert.s(), bert.url(), nullptr, L"F1", L"4", L"000K1",
                                                owner),
             int(SOAP_CLI_FAULT));
    QVERIFY2(bert.fault().contains(notWaiting("000K1", "4")), qPrintable(bert.fault()));
    QCOMPARE(setLock(bert, 0), -int(SOAP_CLI_FAULT));
    QVERIFY2(bert.fault().contains(notWaiting("000K1", "4")), qPrintable(bert.fault()));
    // A user of the same group neither takes nor lifts anna's lock.
    Client cara(m_port, "cara", "cara-pw");
    QCOMPARE(setLock(cara, 1), -int(SOAP_CLI_FAULT));
    QVERIFY2(cara.fault().contains(QStringLiteral("job '000k1' is locked by anna (127.0.0.1)")),
             qPrintable(cara.fault()));
    QCOMPARE(setLock(cara, 0), -int(SOAP_CLI_FAULT));
    QCOMPARE(soap_call_mirabo__GetJobLockStatus(cara.s(), cara.url(), nullptr, L"F1", L"4",
                                                L"000K1", owner),
             SOAP_OK);
    QCOMPARE(q(owner), QStringLiteral("anna (127.0.0.1)"));
    QCOMPARE(setLock(client, 3), 1);
    QCOMPARE(setLock(client, 0), -int(SOAP_CLI_FAULT)); // unrelockable
    QVERIFY2(client.fault().contains(QStringLiteral("was made unrelockable")),
             qPrintable(client.fault()));
    // The lambda had put 7 here before the call. The 0 shows that a refused call does not leave an
    // old value behind that could be read as success.
    QCOMPARE(isSet, 0);
    // Has to come before the lock can be lifted: while it is unrelockable, status 0 is refused. A
    // second 2 is refused in turn, because the lock is then an ordinary one again.
    QCOMPARE(setLock(client, 2), 1);
    QCOMPARE(setLock(client, 2), -int(SOAP_CLI_FAULT));
    QVERIFY2(client.fault().contains(QStringLiteral("job '000k1' is not unrelockable")),
             qPrintable(client.fault()));
    QCOMPARE(setLock(client, 0), 1);
    QCOMPARE(setLock(client, 4), -int(SOAP_CLI_FAULT));
    QVERIFY2(client.fault().contains(QStringLiteral("lock status 4 is not one of")),
             qPrintable(client.fault()));
    QCOMPARE(isSet, 0);
    QCOMPARE(soap_call_mirabo__GetJobLockStatus(client.s(), client.url(), nullptr, L"F1", L"4",
                                                L"0ZZZZ", owner),
             int(SOAP_CLI_FAULT));
    QVERIFY2(client.fault().contains(notWaiting("0ZZZZ", "4")), qPrintable(client.fault()));
}

void tst_ClientService::refusalsFromOneAddressDelayed()
{
    // Two refusals are free, then the delay begins. init() allows a million, so that the other
    // tests never meet it. The values are static, and the guard puts those of init() back even
    // when a check fails.
    ConnectionManager::setLoginDelays(2, 400, 1600);
    const auto restore = qScopeGuard([] { ConnectionManager::setLoginDelays(1000000, 1000, 60000); });
    const auto burstsLogged = [this] {
        return m_capture->dump().count(QStringLiteral("Repeated failed logins from 127.0.0.1"));
    };
    Client wrong(m_port, "anna", "wrong");
    Client nobody(m_port, "nobody", "wrong");
    Client right = anna();
    Client bert(m_port, "bert", "bert-pw");
    int checked = 0;
    // Two refusals of a user name are free; the third begins the delay,
    // logged once. Refusals of another name count on their own, and a good
    // login of another name ends nothing.
    for (Client *client : {&wrong, &nobody, &nobody, &wrong, &bert, &wrong}) {
        // The round in numbers: anna is refused once, nobody twice, anna a second time, then bert
        // logs in, and anna is refused a third time. That third refusal passes her two free ones,
        // while nobody stays at two. If bert's login had cleared her count, no delay would begin.
        QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(client->s(), client->url(), nullptr, checked),
                 int(client == &bert ? SOAP_OK : SOAP_CLI_FAULT));
        if (client != &bert)
            QVERIFY2(client->fault().contains(kProhibitedFault), qPrintable(client->fault()));
    }
    // Polled, as the message may be written after the client has its answer. Later the same count
    // shows that no second burst was logged.
    QTRY_COMPARE(burstsLogged(), 1);
    // Within the delay this user name is refused without a check at this
    // address, the right password too; another user name is not delayed,
    // nor another address.
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(right.s(), right.url(), nullptr, checked),
             int(SOAP_CLI_FAULT));
    QVERIFY2(right.fault().contains(kProhibitedFault), qPrintable(right.fault()));
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(bert.s(), bert.url(), nullptr, checked),
             int(SOAP_OK));
    // The caller is told no more, the admin reads that the user name is
    // locked out at the address, and by whom the login was tried.
    const QString lockedOut = QStringLiteral("A login from 127.0.0.1 was refused unchecked: the "
                                             "user name is locked out at this address for ");
    // Exactly one such warning is expected, from the one login of anna that was tried during the
    // delay. The refusals before it were checked and have no such line.
    const QStringList lockOuts = m_capture->operations(SevWarning).filter(lockedOut);
    QVERIFY2(lockOuts.size() == 1, qPrintable(m_capture->dump()));
    QCOMPARE(m_capture->find(lockOuts.first()).user, QStringLiteral("anna"));
    // Asks the manager directly with an address given as a number, since all real connections of
    // this test come from 127.0.0.1. The same name and password have to pass while they are locked
    // out at the local address.
    QVERIFY(ConnectionManager::isValidClient(
        ConnectionManager::makeConnectionInfo("anna", "anna-pw", 0xC0000207)));
    // Once the delay is over the right password is taken, which ends the
    // burst: two further refusals are free again, and nothing more is
    // logged.
    QElapsedTimer timer;
    timer.start();
    int result = SOAP_CLI_FAULT;
    // Tries every 100 ms until the login passes. This can only end if a login refused during the
    // delay does not begin the delay anew.
    while (result != SOAP_OK && timer.elapsed() < 10000) {
        QThread::msleep(100);
        result = soap_call_mirabo__CheckUserNameAndPass(right.s(), right.url(), nullptr, checked);
    }
    QCOMPARE(result, int(SOAP_OK));
    // Two refusals, then a good login. If the count had not started again at zero after the login
    // before, the first of them would have begun a new delay and the last login would be refused.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(wrong.s(), wrong.url(), nullptr, checked),
                 int(SOAP_CLI_FAULT));
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(right.s(), right.url(), nullptr, checked),
             int(SOAP_OK));
    QCOMPARE(burstsLogged(), 1);
}

void tst_ClientService::oversizedRequestsLogged_data()
{
    // QTest fills the rows before init() runs, so nothing of the environment exists here. The size
    // limit is read from the server's static settings, which are there without it.
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("logged");
    QTest::newRow("logged in, over the preference")
        << QByteArray("anna:anna-pw") << int(SevWarning)
        << QStringLiteral("A request from 127.0.0.1 passed the client service's size limit of %1 "
                          "bytes (\"Largest request (MB)\"); the connection was closed without an "
                          "answer")
               .arg(SarocServer::mServerSettings.getMaxRequestBytes());
    QTest::newRow("not logged in, over its small limit")
        << QByteArray("anna:wrong") << int(SevInfo)
        << QStringLiteral("A request from 127.0.0.1 whose caller had not logged in passed the "
                          "client service's limit of 262144 bytes for such requests; the "
                          "connection was closed without an answer");
}

// A request over its size limit has its connection closed without an
// answer: the log says so, with the address.
void tst_ClientService::oversizedRequestsLogged()
{
    // Works with a bare socket and not with a Client, because the request is meant to be cut off
    // in the middle and the test has to control each byte and see the end of the connection.
    QFETCH(QByteArray, credentials);
    QFETCH(int, severity);
    QFETCH(QString, logged);
    // The body opens an envelope and a text element and never closes them. The filler that follows
    // is the element's text, so the server has to go on reading until its limit stops it.
    const QByteArray start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
                             "<mirabo:GetFlowName><flowId>";
    // One MiB above the limit of the preference, which is also far above the small limit for
    // callers who have not logged in. The same request serves both rows.
    const qint64 size = qint64(SarocServer::mServerSettings.getMaxRequestBytes()) + (1 << 20);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    QVERIFY(socket.waitForConnected(kWaitMs));
    socket.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: "
                 + QByteArray::number(size) + "\r\nAuthorization: Basic " + credentials.toBase64()
                 + "\r\n\r\n" + start);
    const QByteArray chunk(1 << 20, 'a');
    // Starts with the part of the body that went out with the headers, because the announced
    // Content-Length covers the body alone. With it the chunks add up to exactly the announced
    // size.
    qint64 sent = start.size();
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Ends when all is sent, when the server closes the connection or after a minute. That the
    // server closes early is the expected case, so a failed write is no error here.
    while (sent < size && socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 60000) {
        const qint64 n = qMin<qint64>(chunk.size(), size - sent);
        socket.write(chunk.constData(), n);
        sent += n;
        // The loop body is empty because waitForBytesWritten() itself does the sending; this
        // thread has no event loop running for the socket. It keeps no more than one chunk in
        // memory.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(2000)) {
        }
        answer += socket.readAll();
    }
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 60000) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    // An empty answer passes, and so would an error status. Only a success must not be seen.
    QVERIFY2(!answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    // The message comes from a thread of the server, perhaps after the connection has ended, so it
    // is polled. The count after it makes sure that the request was logged once and not for each
    // part that was read.
    QTRY_VERIFY_WITH_TIMEOUT(m_capture->contains(Severity(severity), logged), kWaitMs);
    QCOMPARE(m_capture->operations().count(logged), 1);
}

void tst_ClientService::twoClientsSubmitAtOnce()
{
    const QByteArray first = makeZip(path("client/first.zip"), {{"first.pdf", "1"}});
    const QByteArray second = makeZip(path("client/second.zip"), {{"second.pdf", "2"}});
    int results[2] = {-1, -1};
    auto submit = [this](const QByteArray &zip, const QString &name, int *result) {
        // Three uploads one after the other in each of the two threads, each with a context of its
        // own. The first failure ends the thread and stays in the result; after three good ones
        // the result is SOAP_OK.
        for (int i = 0; i < 3 && *result != -100; ++i) {
            Client client = anna();
            *result = submitZip(client, QStringLiteral("6"), name, zip);
            if (*result != SOAP_OK)
                return;
        }
    };
    std::unique_ptr<QThread> a(QThread::create(submit, first, QStringLiteral("first.pdf"), &results[0]));
    std::unique_ptr<QThread> b(QThread::create(submit, second, QStringLiteral("second.pdf"), &results[1]));
    a->start();
    b->start();
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCOMPARE(results[0], SOAP_OK);
    QCOMPARE(results[1], SOAP_OK);
    QVERIFY(uploadsDone());
    const QStringList arrived = entriesOf(path("sp6"));
    // Two threads with three uploads each make six jobs. Three of them share one name at a time,
    // so the number shows that each got an id of its own and none overwrote another.
    QCOMPARE(arrived.size(), 6);
    QCOMPARE(arrived.filter(QStringLiteral("_first.pdf")).size(), 3);
    QCOMPARE(arrived.filter(QStringLiteral("_second.pdf")).size(), 3);
    verifyTempFoldersClean();
}

void tst_ClientService::serverRunnablesFromTwoThreads()
{
    // Serving threads register upload threads while others remove
    // themselves: the list the shutdown waits on stays exact.
    struct Idle : public DVCore::Runnable
    {
        // Nothing is run: the test is about the list of runnables in the server alone, so both
        // functions can stay empty.
        void start() override {}
        void stop() override {}
    };
    constexpr int kRounds = 2000;
    SarocServer *server = m_env->server.get();
    auto work = [server]() {
        // Each thread has its own eight objects. The vector gets its size at once and does not
        // grow, so the addresses handed to the server stay valid until they are removed.
        std::vector<Idle> runnables(8);
        for (int round = 0; round < kRounds; ++round) {
            Idle &runnable = runnables[static_cast<size_t>(round % 8)];
            server->addServerRunnable(&runnable);
            server->removeServerRunnable(&runnable);
        }
        // After the single steps, all eight are registered together. With both threads at this
        // point the list holds up to 16 entries and is changed from two sides.
        for (Idle &runnable : runnables)
            server->addServerRunnable(&runnable);
        for (Idle &runnable : runnables)
            server->removeServerRunnable(&runnable);
    };
    std::unique_ptr<QThread> a(QThread::create(work));
    std::unique_ptr<QThread> b(QThread::create(work));
    a->start();
    b->start();
    QVERIFY(a->wait(30000));
    QVERIFY(b->wait(30000));
    // A lost removal would leave the count above 0, and uploadsDone() in cleanup() would then wait
    // in vain.
    QCOMPARE(server->serverRunnableCount(), 0);
}

void tst_ClientService::zeepClient()
{
    waitingJob(QStringLiteral("000Z1"), QStringLiteral("card.pdf"));
    // Each call is a pair of operation name and arguments, and the results come back in the same
    // order. The order matters: the lock is set by the third call and read by the fourth. The last
    // one asks for a job that does not exist and is meant to fail.
    const QJsonArray calls{
        QJsonArray{"GetStatus", QJsonObject{}},
        QJsonArray{"GetCheckPoints07", QJsonObject{{"flowIds", QJsonArray{"F1"}}, {"withJobs", 1}}},
        QJsonArray{"SetJobLockStatus", QJsonObject{{"flowId", "F1"}, {"checkPointId", "4"},
                                                   {"jobId", "000Z1"}, {"lockStatus", 1}}},
        QJsonArray{"GetJobLockStatus", QJsonObject{{"flowId", "F1"}, {"checkPointId", "4"},
                                                   {"jobId", "000Z1"}}},
        QJsonArray{"GetJobLockStatus", QJsonObject{{"flowId", "F1"}, {"checkPointId", "8"},
                                                   {"jobId", "0ZZZZ"}}},
    };
    const QString callsPath = path(QStringLiteral("client/calls.json"));
    QFile callsFile(callsPath);
    QVERIFY(callsFile.open(QIODevice::WriteOnly));
    callsFile.write(QJsonDocument(calls).toJson());
    callsFile.close();
    // Runs the Python client as a process of its own, with the service description, the address,
    // the login and the file of calls. It shows that a client which knows nothing but the WSDL can
    // talk to the service, since the generated stubs are not used here.
    const auto run = [&](const QString &user, const QString &password) {
        QProcess zeep;
        zeep.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ZEEP_CLIENT), QStringLiteral(MIRABO_WSDL),
                    QStringLiteral("http://127.0.0.1:%1").arg(m_port), user, password, callsPath});
        // A process that is killed leaves its output cut short or empty. The result then does not
        // have one entry per call, which the comparison of the sizes reports.
        if (!zeep.waitForFinished(60000))
            zeep.kill();
        const QByteArray errors = zeep.readAllStandardError();
        if (!errors.isEmpty())
            qWarning().noquote() << errors;
        // Output that is no valid JSON gives an empty array. The size is therefore compared first,
        // before single results are read by their index.
        return QJsonDocument::fromJson(zeep.readAllStandardOutput()).array();
    };
    const QJsonArray results = run(QStringLiteral("anna"), QStringLiteral("anna-pw"));
    QCOMPARE(results.size(), calls.size());
    QCOMPARE(results.at(0)[QStringLiteral("result")].toArray().at(0)[QStringLiteral("mStatus")]
                 .toString(),
             QStringLiteral("Connected"));
    const QJsonArray flows = results.at(1)[QStringLiteral("result")].toArray();
    QCOMPARE(flows.size(), 1);
    const QJsonArray points = flows.at(0)[QStringLiteral("checkPoints")].toArray();
    QCOMPARE(points.size(), 2);
    QCOMPARE(points.at(0)[QStringLiteral("cpName")].toString(), QStringLiteral("Approve"));
    // One job waits, in checkpoint 4, which comes first. Checkpoint 11 is the second point in the
    // list; checkpoint 8 is not shown to anna.
    QCOMPARE(points.at(0)[QStringLiteral("cpJobsCount")].toInt(), 1);
    QCOMPARE(points.at(0)[QStringLiteral("cpJobs")].toArray().at(0)[QStringLiteral("jobId")]
                 .toString(),
             QStringLiteral("000Z1"));
    QCOMPARE(results.at(2)[QStringLiteral("result")].toInt(), 1);
    QCOMPARE(results.at(3)[QStringLiteral("result")].toString(), QStringLiteral("anna (127.0.0.1)"));
    // A failed call carries its fault under "string" and not under "result". The text comes as the
    // server wrote it, while notWaiting() gives lower case, hence the comparison without regard to
    // case.
    QVERIFY(results.at(4)[QStringLiteral("string")].toString().contains(notWaiting("0ZZZZ", "8"),
                                                                       Qt::CaseInsensitive));

    // The same calls with a wrong password. As in credentials(), the status call still gets a
    // normal row that names the refusal, while the next call ends in the fault.
    const QJsonArray refused = run(QStringLiteral("anna"), QStringLiteral("wrong"));
    QCOMPARE(refused.size(), calls.size());
    QCOMPARE(refused.at(0)[QStringLiteral("result")].toArray().at(0)[QStringLiteral("mStatus")]
                 .toString(),
             QStringLiteral("Wrong user or password"));
    QVERIFY(refused.at(1)[QStringLiteral("string")].toString().contains(kProhibitedFault,
                                                                        Qt::CaseInsensitive));
}

// Makes the application object and runs the slots. The moc output is included below because the
// class with Q_OBJECT is declared in this source file and not in a header; without it the meta
// object would be missing when linking.
QTEST_MAIN(tst_ClientService)
#include "tst_clientservice.moc"
