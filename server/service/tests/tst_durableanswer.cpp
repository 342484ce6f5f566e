// An answer of success to an upload stands for the job on the disk for
// good: the server program's client service, called by a hand-made SOAP and
// DIME client, answers a submission or a replacement only once every file
// of the job is written to the disk (no page of it is left dirty in the
// page cache, told by the kernel's cachestat), and answers a job that can't
// be written there (a disk whose writes fail, made for real: an ext4 file
// system on a loop device whose backing file lies on a full tmpfs) with a
// fault naming the cause, the job taken nowhere. Uploads that end half way
// are removed, and the log says so above debug level.
#include "scripter/tests/privatemounts.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
const int kTimeout = 120000;

const QByteArray kFlow = "1";
const QByteArray kSubmitPoint = "2";
const QByteArray kCheckpoint = "3";
const QByteArray kCredentials = "carla:carla-pw";

// --- what a client writes ---------------------------------------------------------------------

QByteArray padded(QByteArray bytes)
{
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// One DIME record: `flags` (0x04 first, 0x02 last), the type (a URI for the
// envelope, else a media type), an id, no options.
QByteArray dimeRecord(quint8 flags, const QByteArray &type, const QByteArray &id, const QByteArray &data)
{
    QByteArray head;
    head.append(char(0x08 | flags));
    head.append(char(type.startsWith("http") ? 0x20 : 0x10));
    const auto two = [&head](qsizetype n) { head.append(char(n >> 8)).append(char(n)); };
    two(0);
    two(id.size());
    two(type.size());
    const quint32 size = quint32(data.size());
    head.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return head + padded(id) + padded(type) + padded(data);
}

QByteArray envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

QByteArray request(quint16 port, const QByteArray &contentType, qsizetype length)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\nSOAPAction: \"\"\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nAuthorization: Basic "
        + kCredentials.toBase64() + "\r\n\r\n";
}

struct Answer
{
    int status = 0; // 0: none came
    QByteArray body;
    qint64 milliseconds = 0; // from the first byte sent to the end of the answer
};

// One request on a connection of its own; the answer once the server has
// closed the connection or sent Content-Length bytes.
Answer post(quint16 port, const QByteArray &contentType, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(30000))
        return {};
    QElapsedTimer timer;
    timer.start();
    socket.write(request(port, contentType, body.size()) + body);
    QByteArray received;
    while (timer.elapsed() < kTimeout) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(200)
            && socket.state() != QAbstractSocket::ConnectedState)
            break;
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        const QRegularExpressionMatch length =
            QRegularExpression(QStringLiteral("\r\nContent-Length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromLatin1(received.left(end)));
        if (end >= 0 && length.hasMatch() && received.size() - end - 4 >= length.captured(1).toLongLong())
            break;
    }
    received += socket.readAll();
    Answer answer;
    answer.milliseconds = timer.elapsed();
    const QRegularExpressionMatch status =
        QRegularExpression(QStringLiteral("^HTTP/1\\.[01] (\\d{3})")).match(QString::fromLatin1(received.left(20)));
    if (status.hasMatch())
        answer.status = status.captured(1).toInt();
    const qsizetype end = received.indexOf("\r\n\r\n");
    answer.body = end < 0 ? QByteArray() : received.mid(end + 4);
    return answer;
}

QStringList values(const QByteArray &body, const QString &name)
{
    QStringList found;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("<%1>([^<]*)</%1>").arg(name)).globalMatch(QString::fromUtf8(body));
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

QByteArray dimeMessage(const QByteArray &operation, const QByteArray &zip)
{
    return dimeRecord(0x04, "http://schemas.xmlsoap.org/soap/envelope/", QByteArray(), envelope(operation))
        + dimeRecord(0x02, "data/bin", "cid:job", zip);
}

QByteArray submitOperation(const QByteArray &jobName)
{
    return "<mirabo:SubmitFile><inEntry><flowId>" + kFlow + "</flowId><submitPointId>" + kSubmitPoint
        + "</submitPointId><jobName>" + jobName + "</jobName><jobOrigin>test</jobOrigin></inEntry>"
          "<inSubmitData href=\"cid:job\"/></mirabo:SubmitFile>";
}

QByteArray replaceOperation(const QByteArray &jobId, const QByteArray &fileName)
{
    return "<mirabo:ReplaceFile><inEntry><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
        + "</checkPointId><jobId>" + jobId + "</jobId><fileName>" + fileName
        + "</fileName></inEntry><inSubmitData href=\"cid:job\"/><jobInfo><connectionIds>6</connectionIds>"
          "<jobName>"
        + fileName + "</jobName></jobInfo></mirabo:ReplaceFile>";
}

// A zip archive written by Python's zipfile: `files` files of `size` random
// bytes below the folder `name` (in a sub-folder "pages" for every second
// one), or one file `name` when `files` is 0.
QByteArray makeZip(const QString &scratch, const QString &name, int files, int size)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import os,sys,zipfile\n"
                                 "path,name,files,size=sys.argv[1],sys.argv[2],int(sys.argv[3]),int(sys.argv[4])\n"
                                 "with zipfile.ZipFile(path,'w') as z:\n"
                                 "  if files==0: z.writestr(name,os.urandom(size))\n"
                                 "  for f in range(files):\n"
                                 "    z.writestr(name+('/pages' if f%2 else '')+'/part-%04d.txt' % f,os.urandom(size))\n"),
                  scratch, name, QString::number(files), QString::number(size)});
    if (!python.waitForFinished(kTimeout) || python.exitCode() != 0)
        return {};
    return TestSupport::readFile(scratch);
}

// --- what the kernel tells of a file ----------------------------------------------------------

// The page cache state of a file (cachestat, Linux 6.5).
struct PageState
{
    bool known = false;
    quint64 cached = 0;
    quint64 dirty = 0;
    quint64 writeback = 0;
};

PageState pageState(const QString &path)
{
    struct Range
    {
        quint64 offset;
        quint64 length;
    } range{0, 0};
    struct Stat
    {
        quint64 cache, dirty, writeback, evicted, recentlyEvicted;
    } stat{};
#ifdef SYS_cachestat
    const long number = SYS_cachestat;
#else
    const long number = 451; // the same on every architecture that has it
#endif
    PageState state;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return state;
    if (::syscall(number, fd, &range, &stat, 0) == 0) {
        state.known = true;
        state.cached = stat.cache;
        state.dirty = stat.dirty;
        state.writeback = stat.writeback;
    }
    ::close(fd);
    return state;
}

// Whether the page cache of files in `folder` tells dirty pages apart (a
// disk's file system: not tmpfs, whose pages never go to a disk).
bool diskBacked(const QString &folder)
{
    struct statfs fs;
    constexpr long kTmpfs = 0x01021994;
    return ::statfs(QFile::encodeName(folder).constData(), &fs) == 0 && long(fs.f_type) != kTmpfs;
}

QStringList filesBelow(const QString &path)
{
    if (QFileInfo(path).isFile())
        return {path};
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// The job items named `name` after their prefix directly in the folders.
QStringList jobItems(const QStringList &folders, const QString &name)
{
    QStringList found;
    const QRegularExpression pattern(QStringLiteral("^_[0-9A-Z]{5}_") + QRegularExpression::escape(name) + '$');
    for (const QString &folder : folders)
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (pattern.match(entry.fileName()).hasMatch())
                found.append(entry.absoluteFilePath());
    return found;
}

QDomElement flowObject(QDomDocument &document, const QString &defaults, const QByteArray &id,
                       const QList<QPair<QString, QString>> &fields)
{
    QDomDocument source;
    QFile file(kDefaults + defaults);
    if (!file.open(QIODevice::ReadOnly) || !source.setContent(&file))
        return QDomElement();
    QDomElement object = document.importNode(source.documentElement(), true).toElement();
    object.setAttribute(QStringLiteral("Id"), QString::fromLatin1(id));
    QDomElement parent = object.firstChildElement(QStringLiteral("Fields"));
    for (const auto &[name, value] : fields) {
        QDomElement field = parent.firstChildElement(name);
        if (field.isNull())
            field = parent.appendChild(document.createElement(name)).toElement();
        while (field.hasChildNodes())
            field.removeChild(field.firstChild());
        field.appendChild(document.createTextNode(value));
        if (name == QLatin1String("Path"))
            field.setAttribute(QStringLiteral("Subtype"), QStringLiteral("choosefolder"));
    }
    return object;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return QStringLiteral("<%1 did not end>").arg(program);
    const QString output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitCode() == 0 ? output
                                   : QStringLiteral("<failed> ") + QString::fromUtf8(process.readAllStandardError());
}

} // namespace

class tst_DurableAnswer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void successFindsTheFilesOnDisk_data();
    void successFindsTheFilesOnDisk();
    void halfUploadsAreLoggedAndRemoved_data();
    void halfUploadsAreLoggedAndRemoved();
    void failingDiskIsAFault();

private:
    bool startServer();
    bool stopServer();
    QString appData() const { return m_data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server"); }
    // The log's messages of `type` whose operation matches `operation`
    // (SQL "like").
    QStringList logged(const QString &type, const QString &operation);
    // The files of client transfers in the server's two temp folders.
    QStringList transferParts() const
    {
        return filesBelow(m_data + QStringLiteral("/temp")) + filesBelow(appData() + QStringLiteral("/temp"));
    }
    // The id of the waiting job `name` once it waits in the checkpoint.
    QByteArray waitingJob(const QString &name);

    QTemporaryDir m_root;
    QString m_data;
    QString m_submit;
    QString m_checkpoint;
    QString m_out;
    QProcessEnvironment m_environment;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_server;
    QString m_loopDevice; // by failingDiskIsAFault, detached at the end
    QStringList m_mounts;
};

bool tst_DurableAnswer::startServer()
{
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(m_environment);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->start(kProgram, {QStringLiteral("-e")});
    if (!m_server->waitForStarted(kTimeout))
        return false;
    return QTest::qWaitFor([&] {
        return post(m_port, "text/xml", envelope("<mirabo:CheckConnect/>")).status != 0
            || m_server->state() != QProcess::Running;
    }, kTimeout) && m_server->state() == QProcess::Running;
}

bool tst_DurableAnswer::stopServer()
{
    if (!m_server || m_server->state() == QProcess::NotRunning)
        return true;
    QProcess stop;
    stop.setProcessEnvironment(m_environment);
    stop.start(kProgram, {QStringLiteral("-t")});
    const bool asked = stop.waitForFinished(kTimeout) && stop.exitCode() == 0;
    if (!asked || !m_server->waitForFinished(kTimeout)) {
        m_server->kill();
        m_server->waitForFinished(kTimeout);
        return false;
    }
    return m_server->exitCode() == 0;
}

QStringList tst_DurableAnswer::logged(const QString &type, const QString &operation)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("logged"));
        db.setDatabaseName(appData() + QStringLiteral("/logs/ServerLogs.db3"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select operation from logmessages where type = :type and operation like "
                                         ":operation order by id"));
            query.bindValue(QStringLiteral(":type"), type);
            query.bindValue(QStringLiteral(":operation"), operation);
            if (query.exec())
                while (query.next())
                    rows << query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("logged"));
    return rows;
}

QByteArray tst_DurableAnswer::waitingJob(const QString &name)
{
    QStringList items;
    if (!QTest::qWaitFor([&] { return (items = jobItems({m_checkpoint}, name)).size() == 1; }, kTimeout))
        return {};
    const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    const QByteArray list = "<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
        + "</checkPointId></mirabo:GetCheckpointJobs>";
    const bool listed = QTest::qWaitFor([&] {
        return values(post(m_port, "text/xml", envelope(list)).body, QStringLiteral("jobIds"))
            .contains(QString::fromLatin1(jobId));
    }, kTimeout);
    return listed ? jobId : QByteArray();
}

void tst_DurableAnswer::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_data = m_root.filePath(QStringLiteral("data"));
    m_submit = m_root.filePath(QStringLiteral("submit"));
    m_checkpoint = m_root.filePath(QStringLiteral("approve"));
    m_out = m_root.filePath(QStringLiteral("printed"));
    for (const QString &folder : {m_submit, m_checkpoint, m_out})
        QVERIFY(QDir().mkpath(folder));
    const TestSupport::ServerPorts ports = TestSupport::giveServerFreePorts(m_data);
    QVERIFY(ports.isValid());
    m_port = ports.client;

    // Submit point -> checkpoint -> end folder.
    QDomDocument document;
    QDomElement data = document.appendChild(document.createElement(QStringLiteral("Data"))).toElement();
    data.setAttribute(QStringLiteral("Id"), QString::fromLatin1(kFlow));
    data.setAttribute(QStringLiteral("State"), QStringLiteral("Ready"));
    QDomElement header = data.appendChild(document.createElement(QStringLiteral("Header")))
                             .appendChild(document.createElement(QStringLiteral("Fields")))
                             .toElement();
    for (const auto &[key, value] : QList<QPair<QString, QString>>{{"Name", "Orders"},
                                                                  {"FlowFolder", "Orders"},
                                                                  {"TimeStamp", "01.01.2026 00:00:00.000"},
                                                                  {"LastObjId", "6"}})
        header.appendChild(document.createElement(key)).appendChild(document.createTextNode(value));
    const QList<QDomElement> objects = {
        flowObject(document, "Communication/xml_SubmitPointDefaults.xml", kSubmitPoint,
                   {{"Name", "Orders in"}, {"Path", m_submit}}),
        flowObject(document, "Communication/xml_CheckpointDefaults.xml", kCheckpoint,
                   {{"Name", "Approve"}, {"Path", m_checkpoint}, {"AllowReplacingJob", "Yes"}}),
        flowObject(document, "Basics/xml_FolderDefaults.xml", "4", {{"Name", "Printed"}, {"Path", m_out}}),
        flowObject(document, "Basics/xml_ConnectionFilterDefaults.xml", "5",
                   {{"Sourceobject", QString::fromLatin1(kSubmitPoint)}, {"Destobject", QString::fromLatin1(kCheckpoint)}}),
        flowObject(document, "Basics/xml_ConnectionMoveDefaults.xml", "6",
                   {{"Name", "Print"}, {"Sourceobject", QString::fromLatin1(kCheckpoint)}, {"Destobject", "4"}}),
    };
    for (const QDomElement &object : objects) {
        QVERIFY(!object.isNull());
        data.appendChild(object);
    }
    QVERIFY(TestSupport::writeFile(appData() + QStringLiteral("/flows/Flow_1.xml"),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + document.toByteArray(1)));
    QVERIFY(TestSupport::writeFile(m_data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf"),
                                   "[General]\nFlowsToReactivate=1\n"));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_data);
    m_environment.insert(QStringLiteral("LOMVARD_SYSTEMCTL"), QString());

    // The first start lays out the user database; carla's group may use
    // every submit point and checkpoint.
    QVERIFY(startServer());
    QVERIFY(stopServer());
    QString users;
    QDirIterator it(m_data, {QStringLiteral("UserDatabase.db3")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        users = it.next();
    QVERIFY(!users.isEmpty());
    QCOMPARE(run(QStringLiteral("sqlite3"),
                 {users, QStringLiteral("insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) "
                                        "values (7, 'Customers', 1, 1, 1);"
                                        "insert into users (name, fullname, email, usersgroup, password) values "
                                        "('carla', 'Carla C', NULL, 7, 'carla-pw');")}),
             QString());
    QVERIFY(startServer());
}

void tst_DurableAnswer::cleanupTestCase()
{
    stopServer();
    for (const QString &mount : std::as_const(m_mounts))
        ScripterTests::unmount(mount);
    if (!m_loopDevice.isEmpty())
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
}

void tst_DurableAnswer::successFindsTheFilesOnDisk_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("files"); // 0: a single file
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("replace"); // a waiting job replaced by it, and routed
    QTest::newRow("one file") << "one.pdf" << 0 << 4 * 1024 * 1024 << false;
    QTest::newRow("folder of 1,500 files") << "folder-job" << 1500 << 1500 << false;
    QTest::newRow("replacement by a folder of 1,500 files") << "swap-job" << 1500 << 1500 << true;
}

// The job's files are written to the disk when the answer of success
// comes: none of their pages is dirty (or being written) in the page cache.
void tst_DurableAnswer::successFindsTheFilesOnDisk()
{
    QFETCH(QString, name);
    QFETCH(int, files);
    QFETCH(int, size);
    QFETCH(bool, replace);
    if (!diskBacked(m_root.path()))
        QSKIP("the test folder is on tmpfs: its pages are never written to a disk");
    if (!pageState(appData() + QStringLiteral("/flows/Flow_1.xml")).known)
        QSKIP("the kernel does not tell a file's page cache state (cachestat)");
    const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, files, size);
    QVERIFY(!zip.isEmpty());
    QByteArray jobId;
    if (replace) {
        const QByteArray first = makeZip(m_root.filePath(name + QStringLiteral("-first.zip")), name, 1, 100);
        QCOMPARE(post(m_port, "application/dime", dimeMessage(submitOperation(name.toUtf8()), first)).status, 200);
        jobId = waitingJob(name);
        QVERIFY(!jobId.isEmpty());
    }
    const QByteArray operation = replace ? replaceOperation(jobId, name.toUtf8()) : submitOperation(name.toUtf8());
    const Answer answer = post(m_port, "application/dime", dimeMessage(operation, zip));
    QVERIFY2(answer.status == 200, answer.body.constData());
    if (replace)
        QCOMPARE(values(answer.body, QStringLiteral("isReplaced")), QStringList{"1"});
    // Looked at right after the answer. The flow may move the job on
    // meanwhile, by renames that keep its files as they are: a look that
    // lost the item on the way looks again.
    QStringList below;
    QStringList dirty;
    int seen = 0;
    bool looked = false;
    for (int attempt = 0; attempt < 20 && !looked; ++attempt) {
        const QStringList items = jobItems({m_submit, m_checkpoint, m_out}, name);
        QCOMPARE(items.size(), 1);
        below = filesBelow(items.first());
        dirty.clear();
        seen = 0;
        looked = below.size() == qMax(files, 1);
        for (const QString &file : std::as_const(below)) {
            const PageState state = pageState(file);
            looked = looked && state.known;
            seen += state.cached > 0 ? 1 : 0;
            if (state.dirty > 0 || state.writeback > 0)
                dirty << QStringLiteral("%1: %2 dirty, %3 being written").arg(file).arg(state.dirty).arg(state.writeback);
        }
    }
    QVERIFY2(looked, qPrintable(QStringLiteral("the job's %1 files could not be looked at").arg(below.size())));
    QVERIFY2(dirty.isEmpty(), qPrintable(QStringLiteral("answered %1 of %2 files before they were on the disk:\n")
                                             .arg(dirty.size())
                                             .arg(below.size())
                                         + dirty.mid(0, 5).join('\n')));
    // Pages the cache dropped tell nothing; most of a new job's are there.
    QVERIFY2(seen * 2 >= below.size(), qPrintable(QStringLiteral("%1 of %2 files in the page cache").arg(seen).arg(below.size())));
    qInfo("%s answered in %lld ms", qPrintable(name), answer.milliseconds);
}

void tst_DurableAnswer::halfUploadsAreLoggedAndRemoved_data()
{
    QTest::addColumn<QString>("end"); // how the upload ends half way
    QTest::newRow("client gone") << "client gone";
    QTest::newRow("server stopped (SIGTERM)") << "sigterm";
    QTest::newRow("server killed (SIGKILL)") << "sigkill";
}

// An upload that ends half way becomes no job: a client gone or a stop of
// the server leaves a warning in the log and nothing in the temp folders;
// what a killed server left is removed at the next start, and the log says
// so.
void tst_DurableAnswer::halfUploadsAreLoggedAndRemoved()
{
    QFETCH(QString, end);
    const QString name = QStringLiteral("half-") + QString(end).replace(' ', '-') + QStringLiteral(".pdf");
    const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, 0, 8 * 1024 * 1024);
    QVERIFY(!zip.isEmpty());
    const QByteArray message = dimeMessage(submitOperation(name.toUtf8()), zip);
    const int warningsBefore = logged(QStringLiteral("warning"), QStringLiteral("An upload from % ended before it was complete%")).size();
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        QVERIFY(socket.waitForConnected(30000));
        socket.write(request(m_port, "application/dime", message.size()) + message.left(message.size() / 2));
        QVERIFY(QTest::qWaitFor([&] { return socket.bytesToWrite() == 0 || !socket.waitForBytesWritten(100); }, 30000));
        // What arrived is in a temp folder of the server's.
        QVERIFY2(QTest::qWaitFor([&] { return !transferParts().isEmpty(); }, 30000), "no part of the upload arrived");
        if (end == QLatin1String("client gone")) {
            socket.abort();
        } else if (end == QLatin1String("sigterm")) {
            QVERIFY(::kill(pid_t(m_server->processId()), SIGTERM) == 0);
            QVERIFY(m_server->waitForFinished(kTimeout));
        } else {
            QVERIFY(::kill(pid_t(m_server->processId()), SIGKILL) == 0);
            QVERIFY(m_server->waitForFinished(kTimeout));
        }
    }
    if (end != QLatin1String("client gone"))
        QVERIFY(startServer());
    if (end != QLatin1String("sigkill")) {
        QVERIFY2(QTest::qWaitFor([&] {
            return logged(QStringLiteral("warning"), QStringLiteral("An upload from % ended before it was complete%"))
                       .size()
                > warningsBefore;
        }, kTimeout), "the dropped upload left no warning");
    }
    // Nothing of it is left, and it is no job.
    QVERIFY2(QTest::qWaitFor([&] { return transferParts().isEmpty(); }, kTimeout),
             qPrintable(QStringLiteral("left: ") + transferParts().join(' ')));
    QCOMPARE(jobItems({m_submit, m_checkpoint, m_out}, name), QStringList());
}

// The job's files can't be written to the disk (an ext4 file system on a
// loop device whose backing file lies on a full tmpfs: the page cache takes
// the files, the flush fails): the caller gets a fault naming the cause,
// the upload is in the problem jobs folder, no job is made, and the log
// says why.
void tst_DurableAnswer::failingDiskIsAFault()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    if (run(QStringLiteral("losetup"), {QStringLiteral("--version")}).startsWith('<')
        || run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-V")}).startsWith('<'))
        QSKIP("losetup or mkfs.ext4 is missing");
    QVERIFY(stopServer());
    const QString backing = m_root.filePath(QStringLiteral("backing"));
    QVERIFY(QDir().mkpath(backing));
    QVERIFY(ScripterTests::mountSmall(backing, 6 * 1024));
    m_mounts.prepend(backing);
    const QString image = backing + QStringLiteral("/disk.img");
    QVERIFY(QFile(image).open(QIODevice::WriteOnly));
    QVERIFY(QFile::resize(image, 256 * 1024 * 1024));
    QCOMPARE(run(QStringLiteral("mkfs.ext4"), {"-q", "-F", "-E", "lazy_itable_init=1,lazy_journal_init=1,nodiscard", image}),
             QString());
    m_loopDevice = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
    if (!m_loopDevice.startsWith(QStringLiteral("/dev/"))) {
        const QString why = m_loopDevice;
        m_loopDevice.clear();
        QSKIP(qPrintable(QStringLiteral("no loop device: ") + why));
    }
    // The server's own temp folder, where uploads are unpacked, on that disk.
    const QString temp = m_data + QStringLiteral("/temp");
    QVERIFY(QDir().mkpath(temp));
    QCOMPARE(run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), m_loopDevice, temp}), QString());
    m_mounts.prepend(temp);
    QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0700) == 0);
    QVERIFY(startServer());

    const QString name = QStringLiteral("lost.pdf");
    const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, 0, 16 * 1024 * 1024);
    QVERIFY(!zip.isEmpty());
    const Answer answer = post(m_port, "application/dime", dimeMessage(submitOperation(name.toUtf8()), zip));
    QCOMPARE(answer.status, 500);
    const QString fault = values(answer.body, QStringLiteral("faultstring")).value(0);
    QVERIFY2(fault.startsWith(QStringLiteral("The job lost.pdf was not taken: the server could not write it to its "
                                             "disk for good (")),
             answer.body.constData());
    QVERIFY2(fault.contains(QStringLiteral("No space left on device")) || fault.contains(QStringLiteral("Input/output error")),
             qPrintable(fault));
    QCOMPARE(values(answer.body, QStringLiteral("faultcode")), QStringList{"SOAP-ENV:Server"});
    QCOMPARE(jobItems({m_submit, m_checkpoint, m_out}, name), QStringList());
    QVERIFY2(QTest::qWaitFor([&] {
        return !logged(QStringLiteral("error"), QStringLiteral("The upload of job lost.pdf can't be written to the disk for good%"))
                    .isEmpty();
    }, kTimeout), "the log does not say why");
    // The client's data waits in the problem jobs, whole, or, where the
    // failing disk keeps it from being moved, stays in the temp folder (and
    // goes at the next start), and the log says where.
    QString parked;
    QVERIFY2(QTest::qWaitFor([&] {
        QDirIterator it(appData() + QStringLiteral("/ProblemFiles"), {QStringLiteral("*lost.pdf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        parked = it.hasNext() ? it.next() : QString();
        return !parked.isEmpty()
            || !logged(QStringLiteral("error"), QStringLiteral("The upload could not be moved to the problem jobs folder "
                                                               "and stays at %lost.pdf"))
                    .isEmpty();
    }, kTimeout), "the upload is neither parked nor logged where it stays");
    if (!parked.isEmpty())
        QCOMPARE(QFileInfo(parked).size(), qint64(16 * 1024 * 1024));
    // The next start on a sound disk: still no job.
    QVERIFY(stopServer());
    QVERIFY(ScripterTests::unmount(temp));
    m_mounts.removeOne(temp);
    QVERIFY(startServer());
    QTest::qWait(2000);
    QCOMPARE(jobItems({m_submit, m_checkpoint, m_out}, name), QStringList());
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_DurableAnswer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_durableanswer.moc"
