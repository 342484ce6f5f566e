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
#include "server/service/tests/clientwire.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/timescale.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace ClientWire;

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
const int kTimeout = 120000;

const QByteArray kCredentials = "carla:carla-pw";

// --- what a client writes ---------------------------------------------------------------------

// As carla: 30 s to connect, kTimeout for the answer.
Answer post(quint16 port, const QByteArray &contentType, const QByteArray &body)
{
    return ClientWire::post(port, kCredentials, contentType, body, 30000, kTimeout);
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

using ScripterTests::run;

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
    void stopAnswersTheUploadsItKeeps_data();
    void stopAnswersTheUploadsItKeeps();
    void fillingDiskAnswersSuccessOnlyForJobsInTheFlow();
    void refusedUploadsLeaveTheirRoom();
    void halfDeletedReplacementsGoAtStart();

private:
    // Sends the uploads `names` (the i-th a zip of `files` files of
    // `sizes[i]` random bytes, or of one when `files` is 0, as makeZip) at
    // once, each on a thread and a connection of its own, and gives each
    // one's answer. `onAnswer` is called on the test's thread with the
    // answers so far each time one more has come.
    QList<Answer> uploadAtOnce(const QStringList &names, int files, const QList<int> &sizes,
                               const std::function<void(const QList<Answer> &)> &onAnswer = {});
    // The flow's folders that hold jobs.
    QStringList flowFolders() const { return {m_orders.submit, m_orders.checkpoint, m_orders.out}; }
    // Starts the server program; true once its client service answers.
    bool startServer() { return m_orders.start() && m_orders.answering(kCredentials); }
    // The log's messages of `type` whose operation matches `operation`
    // (SQL "like").
    QStringList logged(const QString &type, const QString &operation);
    // The files of client transfers in the server's two temp folders.
    QStringList transferParts() const
    {
        return filesBelow(m_orders.data + QStringLiteral("/temp"))
            + filesBelow(m_orders.appData() + QStringLiteral("/temp"));
    }
    // The id of the waiting job `name` once it waits in the checkpoint.
    QByteArray waitingJob(const QString &name);

    QTemporaryDir m_root;
    ClientWire::OrdersServer m_orders{kProgram, {QStringLiteral("-e")}};
    QString m_loopDevice; // by failingDiskIsAFault, detached at the end
    QStringList m_mounts;
};

QStringList tst_DurableAnswer::logged(const QString &type, const QString &operation)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("logged"));
        db.setDatabaseName(m_orders.appData() + QStringLiteral("/logs/ServerLogs.db3"));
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
    if (!QTest::qWaitFor([&] { return (items = jobItems({m_orders.checkpoint}, name)).size() == 1; }, kTimeout))
        return {};
    const QByteArray jobId = QFileInfo(items.first()).fileName().mid(1, 5).toLatin1();
    const QByteArray list = "<mirabo:GetCheckpointJobs><flowId>" + kFlow + "</flowId><checkPointId>" + kCheckpoint
        + "</checkPointId></mirabo:GetCheckpointJobs>";
    const bool listed = QTest::qWaitFor([&] {
        return values(post(m_orders.port, "text/xml", envelope(list)).body, QStringLiteral("jobIds"))
            .contains(QString::fromLatin1(jobId));
    }, kTimeout);
    return listed ? jobId : QByteArray();
}

void tst_DurableAnswer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QCOMPARE(m_orders.setUp(m_root.path(), kDefaults), QString());
    // The first start lays out the user database; carla's group may use
    // every submit point and checkpoint.
    QCOMPARE(m_orders.addUsers(QStringLiteral("insert into groups (id, name, allgroups, allsubmitpoints, "
                                              "allcheckpoints) values (7, 'Customers', 1, 1, 1);"
                                              "insert into users (name, fullname, email, usersgroup, password) values "
                                              "('carla', 'Carla C', NULL, 7, 'carla-pw');")),
             QString());
    QVERIFY(startServer());
}

void tst_DurableAnswer::cleanupTestCase()
{
    m_orders.stop();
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
    if (!pageState(m_orders.appData() + QStringLiteral("/flows/Flow_1.xml")).known)
        QSKIP("the kernel does not tell a file's page cache state (cachestat)");
    const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, files, size);
    QVERIFY(!zip.isEmpty());
    QByteArray jobId;
    if (replace) {
        const QByteArray first = makeZip(m_root.filePath(name + QStringLiteral("-first.zip")), name, 1, 100);
        QCOMPARE(post(m_orders.port, "application/dime", dimeMessage(submitOperation(name.toUtf8()), first)).status,
                 200);
        jobId = waitingJob(name);
        QVERIFY(!jobId.isEmpty());
    }
    const QByteArray operation = replace ? replaceOperation(jobId, name.toUtf8()) : submitOperation(name.toUtf8());
    const Answer answer = post(m_orders.port, "application/dime", dimeMessage(operation, zip));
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
    QStringList items;
    for (int attempt = 0; attempt < 40 && !looked; ++attempt) {
        // Between two folders of the flow for a moment: looked at again.
        items = jobItems({m_orders.submit, m_orders.checkpoint, m_orders.out}, name);
        if (items.size() != 1) {
            QThread::msleep(50);
            continue;
        }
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
    QVERIFY2(items.size() == 1, qPrintable(QStringLiteral("the job is not in one place: ") + items.join(QLatin1Char(' '))));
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
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_orders.port);
        QVERIFY(socket.waitForConnected(30000));
        socket.write(ClientWire::requestHead(m_orders.port, kCredentials, "application/dime", message.size())
                     + message.left(message.size() / 2));
        QVERIFY(QTest::qWaitFor([&] { return socket.bytesToWrite() == 0 || !socket.waitForBytesWritten(100); }, 30000));
        // What arrived is in a temp folder of the server's.
        QVERIFY2(QTest::qWaitFor([&] { return !transferParts().isEmpty(); }, 30000), "no part of the upload arrived");
        if (end == QLatin1String("client gone")) {
            socket.abort();
        } else if (end == QLatin1String("sigterm")) {
            QVERIFY(::kill(pid_t(m_orders.process->processId()), SIGTERM) == 0);
            QVERIFY(m_orders.process->waitForFinished(kTimeout));
        } else {
            QVERIFY(::kill(pid_t(m_orders.process->processId()), SIGKILL) == 0);
            QVERIFY(m_orders.process->waitForFinished(kTimeout));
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
    QCOMPARE(jobItems({m_orders.submit, m_orders.checkpoint, m_orders.out}, name), QStringList());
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
    if (!ScripterTests::haveLoopDisks())
        QSKIP("losetup or mkfs.ext4 is missing");
    QVERIFY(m_orders.stop());
    const QString backing = m_root.filePath(QStringLiteral("backing"));
    QVERIFY(QDir().mkpath(backing));
    QVERIFY(ScripterTests::mountSmall(backing, 6 * 1024));
    m_mounts.prepend(backing);
    // The server's own temp folder, where uploads are unpacked, on that disk.
    const QString temp = m_orders.data + QStringLiteral("/temp");
    QVERIFY(QDir().mkpath(temp));
    const QString why = ScripterTests::mountLoopExt4(
        backing + QStringLiteral("/disk.img"), 256,
        {QStringLiteral("-E"), QStringLiteral("lazy_itable_init=1,lazy_journal_init=1,nodiscard")}, temp, {},
        m_loopDevice);
    if (why.startsWith(ScripterTests::kNoLoopDevice))
        QSKIP(qPrintable(why));
    m_mounts.prepend(temp);
    QCOMPARE(why, QString());
    QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0700) == 0);
    QVERIFY(startServer());

    const QString name = QStringLiteral("lost.pdf");
    const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, 0, 16 * 1024 * 1024);
    QVERIFY(!zip.isEmpty());
    // The server answers within 60 s of the upload's arrival however long
    // the failing disk holds its flush (docs/services.md); the arrival and
    // the unpacking get 30 s more, all of it longer in sanitizer builds.
    const Answer answer = ClientWire::post(m_orders.port, kCredentials, "application/dime",
                                           dimeMessage(submitOperation(name.toUtf8()), zip), 30000,
                                           TestSupport::scaledMs(90000) + 10000);
    QCOMPARE(answer.status, 500);
    QVERIFY2(answer.milliseconds < TestSupport::scaledMs(90000), qPrintable(QString::number(answer.milliseconds)));
    qInfo("the failing disk's fault came after %lld ms", answer.milliseconds);
    const QString fault = values(answer.body, QStringLiteral("faultstring")).value(0);
    QVERIFY2(fault.startsWith(QStringLiteral("The job lost.pdf was not taken: the server could not write it to its "
                                             "disk for good (")),
             answer.body.constData());
    QVERIFY2(fault.contains(QStringLiteral("No space left on device")) || fault.contains(QStringLiteral("Input/output error")),
             qPrintable(fault));
    QCOMPARE(values(answer.body, QStringLiteral("faultcode")), QStringList{"SOAP-ENV:Server"});
    QCOMPARE(jobItems({m_orders.submit, m_orders.checkpoint, m_orders.out}, name), QStringList());
    QVERIFY2(QTest::qWaitFor([&] {
        return !logged(QStringLiteral("error"), QStringLiteral("The upload of job lost.pdf can't be written to the disk for good%"))
                    .isEmpty();
    }, kTimeout), "the log does not say why");
    // The client's data waits in the problem jobs, whole, or, where the
    // failing disk keeps it from being moved, stays in the temp folder (and
    // goes at the next start), and the log says where.
    QString parked;
    QVERIFY2(QTest::qWaitFor([&] {
        QDirIterator it(m_orders.appData() + QStringLiteral("/ProblemFiles"), {QStringLiteral("*lost.pdf")},
                        QDir::Files, QDirIterator::Subdirectories);
        parked = it.hasNext() ? it.next() : QString();
        // Parked once it is there whole (it is copied from the failing disk).
        return (!parked.isEmpty() && QFileInfo(parked).size() == qint64(16 * 1024 * 1024))
            || !logged(QStringLiteral("error"), QStringLiteral("The upload could not be moved to the problem jobs folder "
                                                               "and stays at %lost.pdf"))
                    .isEmpty();
    }, kTimeout), "the upload is neither parked nor logged where it stays");
    if (!parked.isEmpty())
        QCOMPARE(QFileInfo(parked).size(), qint64(16 * 1024 * 1024));
    // The next start on a sound disk: still no job.
    QVERIFY(m_orders.stop());
    QVERIFY(ScripterTests::unmount(temp));
    m_mounts.removeOne(temp);
    QVERIFY(startServer());
    QTest::qWait(2000);
    QCOMPARE(jobItems({m_orders.submit, m_orders.checkpoint, m_orders.out}, name), QStringList());
}

QList<Answer> tst_DurableAnswer::uploadAtOnce(const QStringList &names, int files, const QList<int> &sizes,
                                              const std::function<void(const QList<Answer> &)> &onAnswer)
{
    QList<QByteArray> messages;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names.at(i);
        const QByteArray zip = makeZip(m_root.filePath(name + QStringLiteral(".zip")), name, files, sizes.value(i));
        if (zip.isEmpty())
            return {};
        messages << dimeMessage(submitOperation(name.toUtf8()), zip);
    }
    QList<Answer> answers(names.size());
    QList<bool> came(names.size(), false);
    std::mutex mutex; // guards answers, came
    std::vector<std::thread> threads;
    const quint16 port = m_orders.port;
    for (qsizetype i = 0; i < names.size(); ++i) {
        threads.emplace_back([&, i] {
            const Answer answer = post(port, "application/dime", messages.at(i));
            std::lock_guard<std::mutex> lock(mutex);
            answers[i] = answer;
            came[i] = true;
        });
    }
    int seen = 0;
    while (seen < names.size()) {
        QList<Answer> sofar;
        int now = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now = int(came.count(true));
            if (now > seen)
                for (qsizetype i = 0; i < names.size(); ++i)
                    if (came.at(i))
                        sofar << answers.at(i);
        }
        if (now > seen) {
            seen = now;
            if (onAnswer)
                onAnswer(sofar);
        } else {
            QThread::msleep(5);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    return answers;
}

void tst_DurableAnswer::stopAnswersTheUploadsItKeeps_data()
{
    QTest::addColumn<int>("after"); // answers of success before the SIGTERM
    QTest::newRow("after the first answer") << 1;
    QTest::newRow("after the 12th answer") << 12;
}

// SIGTERM while 18 uploads (folder jobs of 400 files, whose unpacking and
// flush take a while) are at work: every upload whose job the server took
// (in the flow after the next start) was answered with success; the
// others were not, and are no job.
void tst_DurableAnswer::stopAnswersTheUploadsItKeeps()
{
    QFETCH(int, after);
    QStringList names;
    for (int i = 0; i < 18; ++i)
        names << QStringLiteral("stop-%1-%2").arg(after).arg(i, 2, 10, QLatin1Char('0'));
    bool stopped = false;
    const QList<Answer> answers = uploadAtOnce(names, 400, QList<int>(names.size(), 8000), [&](const QList<Answer> &sofar) {
        int successes = 0;
        for (const Answer &answer : sofar)
            successes += answer.status == 200 ? 1 : 0;
        if (!stopped && successes >= after) {
            stopped = true;
            ::kill(pid_t(m_orders.process->processId()), SIGTERM);
        }
    });
    QCOMPARE(answers.size(), names.size());
    QVERIFY2(stopped, "too few uploads were answered with success");
    QVERIFY(m_orders.process->waitForFinished(kTimeout));
    QCOMPARE(m_orders.process->exitCode(), 0);
    QVERIFY(startServer());
    // Every job the server took is in the flow: once the answered ones
    // are all there, the others have had their time too.
    QStringList answered;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (answers.at(i).status == 200)
            answered << names.at(i);
    QVERIFY2(QTest::qWaitFor([&] {
        for (const QString &name : std::as_const(answered))
            if (jobItems(flowFolders(), name).size() != 1)
                return false;
        return true;
    }, kTimeout), "a job answered with success is not in the flow");
    QStringList unanswered;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (answers.at(i).status != 200 && !jobItems(flowFolders(), names.at(i)).isEmpty())
            unanswered << QStringLiteral("%1 (status %2)").arg(names.at(i)).arg(answers.at(i).status);
    QVERIFY2(unanswered.isEmpty(),
             qPrintable(QStringLiteral("in the flow, but not answered with success: ") + unanswered.join(", ")));
    qInfo("%lld of %lld uploads answered with success", qint64(answered.size()), qint64(names.size()));
}

// Uploads onto a disk that fills meanwhile (the server's temp folder,
// where uploads are received and unpacked, on a small tmpfs): an upload
// answered with success is in the flow; the others were told why (a
// server fault naming the disk), none blamed on the client.
void tst_DurableAnswer::fillingDiskAnswersSuccessOnlyForJobsInTheFlow()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_orders.stop());
    const QString temp = m_orders.data + QStringLiteral("/temp");
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(ScripterTests::mountSmall(temp, 64 * 1024));
    m_mounts.prepend(temp);
    QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0700) == 0);
    QVERIFY(startServer());
    // Ten of 6 MB, two of 36 MB (which the disk can't unpack beside its
    // own archive and the disk's reserve, where the unpacking shares the
    // disk) and two of 80 MB, which the 64 MB disk can't even receive:
    // however the uploads are interleaved, some meet a full disk.
    QStringList names;
    QList<int> sizes;
    for (int i = 0; i < 14; ++i) {
        names << QStringLiteral("full-%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        sizes << (i % 7 == 3 ? 80 : i % 7 == 5 ? 36 : 6) * 1024 * 1024;
    }
    const QList<Answer> answers = uploadAtOnce(names, 0, sizes);
    QCOMPARE(answers.size(), names.size());
    QStringList answered;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (answers.at(i).status == 200)
            answered << names.at(i);
    // The answered jobs are all in the flow, once.
    const auto missing = [&] {
        QStringList out;
        for (const QString &name : std::as_const(answered))
            if (jobItems(flowFolders(), name).size() != 1)
                out << name + QStringLiteral(": answered 200, not in the flow");
        return out;
    };
    // Waited for, bounded; what is still missing then is the verdict below.
    (void)QTest::qWaitFor([&] { return missing().isEmpty(); }, kTimeout);
    QStringList wrong = missing();
    const int successes = int(answered.size());
    int faults = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const Answer &answer = answers.at(i);
        if (answer.status == 200)
            continue;
        ++faults;
        const QString fault = values(answer.body, QStringLiteral("faultstring")).value(0);
        if (answer.status != 500 || values(answer.body, QStringLiteral("faultcode")) != QStringList{"SOAP-ENV:Server"}
            || !(fault.contains(QStringLiteral("No space left on device"))
                 || fault.contains(QStringLiteral("free on the disk"))
                 || fault.contains(QStringLiteral("the disk has free"))))
            wrong << QStringLiteral("%1: status %2, %3").arg(names.at(i)).arg(answer.status).arg(fault);
        else if (!jobItems(flowFolders(), names.at(i)).isEmpty())
            wrong << names.at(i) + QStringLiteral(": refused, yet in the flow");
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    QVERIFY2(faults >= 2, "the disk never filled");
    qInfo("%d answered with success, %d told that the disk is full", successes, faults);
    QVERIFY(m_orders.stop());
    QVERIFY(ScripterTests::unmount(temp));
    m_mounts.removeOne(temp);
    QVERIFY(startServer());
}

// An upload the server's disk could not unpack is answered with a fault
// and kept nowhere (its caller holds it): the room stays for the next
// upload, which goes into the flow. The problem jobs folder lies on the
// same small disk as the temp folder.
void tst_DurableAnswer::refusedUploadsLeaveTheirRoom()
{
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QVERIFY(m_orders.stop());
    // One small disk for the folder that receives uploads, the one that
    // unpacks them and the problem jobs folder, as on a shop's one disk.
    const QString temp = m_orders.data + QStringLiteral("/temp");
    const QString received = m_orders.appData() + QStringLiteral("/temp");
    const QString problems = m_orders.appData() + QStringLiteral("/ProblemFiles");
    for (const QString &folder : {temp, received, problems})
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(ScripterTests::mountSmall(temp, 40 * 1024));
    m_mounts.prepend(temp);
    QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0700) == 0);
    for (const QString &folder : {received, problems}) {
        const QString on = temp + QStringLiteral("/.") + QFileInfo(folder).fileName();
        QVERIFY(QDir().mkpath(on));
        QVERIFY(ScripterTests::bind(on, folder));
        m_mounts.prepend(folder);
    }
    QVERIFY(startServer());
    for (int round = 0; round < 3; ++round) {
        // 25 MB can't be unpacked beside its own archive on 40 MB.
        const QString big = QStringLiteral("roomy-%1.pdf").arg(round);
        const QList<Answer> refused = uploadAtOnce({big}, 0, {25 * 1024 * 1024});
        QCOMPARE(refused.size(), 1);
        const QString fault = values(refused.first().body, QStringLiteral("faultstring")).value(0);
        QVERIFY2(refused.first().status == 500 && fault.contains(QStringLiteral("the disk has free")),
                 qPrintable(QStringLiteral("%1 %2").arg(refused.first().status).arg(fault)));
        // 12 MB fits once nothing of the refused one is kept.
        const QString small = QStringLiteral("fits-%1.pdf").arg(round);
        const QList<Answer> taken = uploadAtOnce({small}, 0, {12 * 1024 * 1024});
        QCOMPARE(taken.size(), 1);
        QVERIFY2(taken.first().status == 200,
                 qPrintable(QStringLiteral("%1 %2 (problem jobs: %3)")
                                .arg(taken.first().status)
                                .arg(values(taken.first().body, QStringLiteral("faultstring")).value(0))
                                .arg(filesBelow(problems).join(' '))));
        QVERIFY(QTest::qWaitFor([&] { return jobItems(flowFolders(), small).size() == 1; }, kTimeout));
        QVERIFY2(QTest::qWaitFor([&] { return filesBelow(problems).isEmpty(); }, kTimeout),
                 qPrintable(filesBelow(problems).join(' ')));
    }
    QVERIFY(m_orders.stop());
    for (const QString &folder : {problems, received, temp}) {
        QVERIFY(ScripterTests::unmount(folder));
        m_mounts.removeOne(folder);
    }
    QVERIFY(startServer());
}

// What a replacement of a waiting job leaves half deleted when the server
// is killed meanwhile (the old item's copy under the removal's hidden
// name) is removed at the next start, as is anything else under that
// hidden name (the server's own); look-alike names stay.
void tst_DurableAnswer::halfDeletedReplacementsGoAtStart()
{
    QVERIFY(m_orders.stop());
    const QString left = m_orders.checkpoint + QStringLiteral("/.~#~_del_.replaced-_003VH_fold-00_0123456789abc42");
    QVERIFY(QDir().mkpath(left + QStringLiteral("/pages")));
    QVERIFY(TestSupport::writeFile(left + QStringLiteral("/pages/p1.txt"), QByteArray(2048, 'x')));
    const QString leftFile = m_orders.checkpoint + QStringLiteral("/.~#~_del_.replaced-_003VI_a.pdf_fedcba98765437");
    QVERIFY(TestSupport::writeFile(leftFile, "old"));
    const QStringList removals = {m_orders.checkpoint + QStringLiteral("/.~#~_del_.replaced-notes"),
                                  m_orders.checkpoint + QStringLiteral("/.~#~_del_other_0123456789abc42")};
    for (const QString &path : removals)
        QVERIFY(TestSupport::writeFile(path, "removal"));
    // A set-aside copy not yet being deleted may be a job's only copy; a
    // shop's own names stay as they are.
    const QStringList kept = {m_orders.checkpoint + QStringLiteral("/.replaced-_003VJ_b.pdf_0123456789abcdef"),
                              m_orders.checkpoint + QStringLiteral("/.~#~notes"),
                              m_orders.checkpoint + QStringLiteral("/.~#_del_other_0123456789abc42"),
                              m_orders.out + QStringLiteral("/replaced-_003VK_c.pdf_0123456789abc42")};
    for (const QString &path : kept)
        QVERIFY(TestSupport::writeFile(path, "keep"));
    QVERIFY(startServer());
    QVERIFY2(QTest::qWaitFor([&] {
        bool gone = !QFileInfo::exists(left) && !QFileInfo::exists(leftFile);
        for (const QString &path : removals)
            gone = gone && !QFileInfo::exists(path);
        return gone;
    }, kTimeout), "the half-deleted copies are still there");
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : kept)
        QFile::remove(path);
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
