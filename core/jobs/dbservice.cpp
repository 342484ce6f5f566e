/*
 * Runs one SQLite connection on a thread of its own and lets other threads queue requests for it
 * and wait for the answers. An asker keeps the answer slot on its stack, queues the request under
 * m_RequestMutex and waits; the writer runs it in execute(), and setAnswered() later wakes the
 * asker. Opening a file passes through both sides: the front names the file and queues its path,
 * then the thread renews the connection, checks the file, adds missing tables and answers 0, 1 or
 * 2. Closing is a queued request too, so it follows the work already waiting.
 */
#include "core/jobs/dbservice_p.h"
#include "core/environment/briefspin.h"
#include "core/environment/logging.h"
#include "core/jobs/sqlitefile_p.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace DVCore {

namespace {
// Bounds the wait for an answer when the database thread has ended without
// giving one (the answer itself wakes the asker at once).
constexpr int kThreadCheckMs = 100;
} // namespace

// ------------------------------------------------------------ answer slot

void AnswerSlotBase::setAnswered()
{
    QMutexLocker locker(&mutex);
    answered = true;
    // A spinning asker may see this before the lock is released, but it still has to take the
    // mutex before it returns, so the slot on its stack outlasts the wake-up below.
    answeredSoon.store(true, std::memory_order_release);
    waitCondition.wakeAll();
}

bool AnswerSlotBase::waitForAnswer(const QThread *thread)
{
    // The outcome of the spin is ignored: it only saves a sleep when the answer comes quickly, and
    // `answered`, read under the mutex, decides.
    spinBriefly([this] { return answeredSoon.load(std::memory_order_acquire); });
    QMutexLocker locker(&mutex);
    while (!answered) {
        // The mutex is held across both tests, so a thread found finished here cannot have
        // answered since `answered` was read.
        if (thread->isFinished())
            return false;
        waitCondition.wait(&mutex, QDeadlineTimer(kThreadCheckMs));
    }
    return true;
}

// ---------------------------------------------------------------- thread

DBServiceThread::DBServiceThread(QLatin1String connection, QLatin1String className,
                                 const QList<DBServiceTable> &tables)
    : m_Connection(connection), m_ClassName(className), m_Tables(tables)
{
}

DBServiceThread::~DBServiceThread()
{
    stopWriter(); // a no-op once the owner stopped it
}

void DBServiceThread::writerStarted()
{
    // Registered from the writer itself because Qt ties a connection to the thread that made it.
    // No file is named yet.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Connection);
}

void DBServiceThread::writerEnding()
{
    // Connections belong to this thread: however the writer ends, they are
    // closed here.
    releaseConnections();
}

QSqlDatabase DBServiceThread::batchConnection() const
{
    // With false the handle is returned as it is; the default would try to open a connection that
    // is closed.
    return QSqlDatabase::database(m_Connection, false);
}

bool DBServiceThread::execute(SqlBatchRequest &request, bool inBatch)
{
    m_Reporting = !inBatch;
    auto &serviceRequest = static_cast<DBServiceRequest &>(request);
    switch (request.kind) {
    case DBServiceSetEventType: {
        auto &set = static_cast<DBServiceSetRequest &>(serviceRequest);
        const int code = setDatabaseFiles(set.path);
        // The code goes into the slot before finished() publishes it. A failed opening still
        // returns true here, since the asker learns of it from the code.
        if (set.condition)
            set.condition->resultCode = code;
        return true;
    }
    case DBServiceCloseEventType:
        releaseConnections();
        refuseFurtherRequests(); // the writer ends after what is queued
        return true;
    default:
        return runRequest(serviceRequest, inBatch);
    }
}

void DBServiceThread::reportCommitFailure(int requests, const QString &error)
{
    log_assert(QStringLiteral("Failed to commit %1 requests in one transaction, running them "
                              "one by one: ")
                       .arg(requests)
                   + error,
               contextOf("commit"));
}

QString DBServiceThread::contextOf(const char *operation) const
{
    return m_ClassName + QStringLiteral("::") + QLatin1String(operation);
}

void DBServiceThread::releaseConnections()
{
    // Makes a repeated call harmless: a close request releases the connection, and writerEnding()
    // comes here again.
    if (!QSqlDatabase::contains(m_Connection))
        return;
    {
        // The handle lives in an inner block because removeDatabase() needs every copy of it gone.
        QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_Connection);
}

QString DBServiceThread::setupContext() const
{
    return m_ClassName + QStringLiteral("::setDatabaseFiles");
}

int DBServiceThread::openFile(const QString &file)
{
    const QFileInfo info(file);
    // Looked up before createOwnerOnly() can make the file. exists() follows links, so a dangling
    // link needs isSymLink() to count as something that was already there.
    const bool existed = info.exists() || info.isSymLink();
    const bool created = SqliteFile::createOwnerOnly(file);
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    db.setDatabaseName(file);
    const bool opened = db.open();
    // SQLite reads a file lazily, so open() can succeed on one that holds no database; hence the
    // second test.
    if (opened && !SqliteFile::isNotADatabase(db))
        return 0;
    const QString error = db.lastError().databaseText();
    db.close();
    if (!existed) {
        // Removes only a file this call made; one that another process put there in the meantime
        // stays.
        if (created)
            QFile::remove(file);
        log_assert(QStringLiteral("Can't open database: ") + error, setupContext());
        return 1;
    }
    if (!opened) {
        // The file may be sound and the failure pass (no file descriptor
        // left, a lock, an I/O error): it stays as it is.
        log_assert(QStringLiteral("Can't open database: ") + error, setupContext());
        return 1;
    }
    // Proven no database: the file is kept beside the new one.
    if (!SqliteFile::setAside(file)) {
        log_assert(QStringLiteral("Can't backup old database file"), setupContext());
        return 1;
    }
    // The path is free after the set-aside. Making the file first keeps SQLite from creating it
    // with default permissions.
    SqliteFile::createOwnerOnly(file);
    db.setDatabaseName(file);
    if (!db.open()) {
        log_assert(QStringLiteral("Can't open database: ") + db.lastError().databaseText(),
                   setupContext());
        return 1;
    }
    return 2;
}

bool DBServiceThread::createTables(bool &made)
{
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    QSqlQuery pragma(db);
    // Runs before the tables because it can only matter to a database still without content. A
    // refusal is logged and the opening goes on.
    if (!pragma.exec(QStringLiteral("PRAGMA legacy_file_format=ON")))
        log_assert(QStringLiteral("Failed to apply 'PRAGMA legacy_file_format=ON': ")
                       + pragma.lastError().databaseText(),
                   setupContext());
    const QStringList tables = db.tables(QSql::Tables);
    for (const DBServiceTable &table : m_Tables) {
        if (tables.contains(QLatin1String(table.name), Qt::CaseSensitive))
            continue;
        QSqlQuery create(db);
        if (!create.exec(QLatin1String(table.statement))) {
            log_assert(QStringLiteral("Failed to create table in database: ")
                           + create.lastError().databaseText(),
                       setupContext());
            return false;
        }
        made = true;
    }
    return true;
}

int DBServiceThread::setDatabaseFiles(const QString &path)
{
    // Returns before anything is released, so a connection opened earlier stays as it was.
    if (path.isEmpty())
        return 1;
    releaseConnections();
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Connection);

    const QString file = QFileInfo(path).absoluteFilePath();
    const int code = openFile(file);
    if (code == 1)
        return 1;
    bool tablesMade = false;
    // The subclass is told only once all tables exist. A failure in either step turns a 0 or 2
    // from openFile() into 1.
    if (!createTables(tablesMade) || !fileOpened(file, tablesMade))
        return 1;
    return code;
}

// ----------------------------------------------------------- asking side

DBService::DBService(DBServiceThread *thread, QLatin1String fileName, Requests requests)
    : m_pThread(thread), m_FileName(fileName), m_Requests(requests)
{
    m_pThread->startWriter();
}

DBService::~DBService()
{
    // Ended before the thread object goes: the writer calls its subclass.
    m_pThread->stopWriter();
    delete m_pThread;
}

bool DBService::queue(std::unique_ptr<DBServiceRequest> request)
{
    // A refused request is destroyed without finished() being called, so its slot is never
    // answered: callers wait only after true.
    if (m_Closed)
        return false;
    return m_pThread->post(std::move(request));
}

bool DBService::waitFor(AnswerSlotBase &condition) const
{
    return condition.waitForAnswer(m_pThread);
}

// `condition` must be the slot that `request` carries; waiting on another one would last until the
// thread ends.
bool DBService::request(std::unique_ptr<DBServiceRequest> request, AnswerSlotBase &condition)
{
    {
        QMutexLocker locker(&m_RequestMutex);
        if (m_Requests == Requests::NeedFile && m_DatabaseFile.isEmpty())
            return false;
        if (!queue(std::move(request)))
            return false;
    }
    // The mutex is released by now, so other threads can queue their requests while this one
    // sleeps.
    return waitFor(condition);
}

bool DBService::post(std::unique_ptr<DBServiceRequest> request)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_Requests == Requests::NeedFile && m_DatabaseFile.isEmpty())
        return false;
    return queue(std::move(request));
}

int DBService::setDatabaseFiles(const QString &folder)
{
    QMutexLocker locker(&m_RequestMutex);
    // An empty folder clears the name, which makes a NeedFile service refuse requests again, and
    // the empty path sent below is answered with 1.
    m_DatabaseFile = folder.isEmpty() ? QString()
                                      : QFileInfo(QDir(folder), m_FileName).absoluteFilePath();
    AnswerSlotBase condition;
    if (!queue(std::make_unique<DBServiceSetRequest>(m_DatabaseFile, &condition))
        || !waitFor(condition))
        return 1;
    // Covers a file that existed before with wider permissions, as openFile() sets them only on
    // files it creates.
    if (!m_DatabaseFile.isEmpty() && QFileInfo::exists(m_DatabaseFile))
        SqliteFile::restrictToOwner(m_DatabaseFile);
    return condition.resultCode;
}

void DBService::closeDatabase()
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_Requests == Requests::NeedFile && m_DatabaseFile.isEmpty())
        return; // no file yet: the thread ends with the service
    if (m_Closed)
        return;
    AnswerSlotBase condition;
    if (queue(std::make_unique<DBRequest<AnswerSlotBase>>(DBServiceCloseEventType,
                                                          SqlBatchRequest::Mode::Alone,
                                                          &condition)))
        waitFor(condition);
    // Set after the close request is queued, since queue() refuses everything once this is true.
    // Threads blocked on m_RequestMutex meanwhile find it set and are turned away.
    m_Closed = true;
    m_pThread->stopWriter();
}

} // namespace DVCore
