#include "core/jobs/dbservice_p.h"
#include "core/environment/logging.h"
#include "core/jobs/sqlitefile_p.h"
#include <QCoreApplication>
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
    waitCondition.wakeAll();
}

bool AnswerSlotBase::waitForAnswer(const QThread *thread)
{
    QMutexLocker locker(&mutex);
    while (!answered) {
        if (thread->isFinished())
            return false;
        waitCondition.wait(&mutex, QDeadlineTimer(kThreadCheckMs));
    }
    return true;
}

// ---------------------------------------------------------------- thread

// Receives the request events in the database thread and runs them there.
class DBServiceThread::Listener : public QObject
{
public:
    explicit Listener(DBServiceThread *thread) : m_pThread(thread) {}

    bool event(QEvent *event) override
    {
        m_pThread->m_HandOver.load(std::memory_order_acquire); // takes the request over
        AnswerSlotBase *condition = m_pThread->runRequest(event);
        if (!condition)
            return QObject::event(event);
        condition->setAnswered();
        return true;
    }

private:
    DBServiceThread *const m_pThread; // not owned
};

DBServiceThread::DBServiceThread(QLatin1String connection, QLatin1String className,
                                 const QList<DBServiceTable> &tables)
    : m_Connection(connection), m_ClassName(className), m_Tables(tables)
{
}

DBServiceThread::~DBServiceThread() = default;

void DBServiceThread::run()
{
    Listener listener(this);
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Connection);
    {
        QMutexLocker locker(&m_ReadyMutex);
        m_pListener = &listener;
        m_Ready = true;
        m_ReadyCondition.wakeAll();
    }
    exec();
    // Connections belong to this thread: whoever ended the loop, they are
    // closed here.
    releaseConnections();
    QMutexLocker locker(&m_ReadyMutex);
    m_pListener = nullptr;
}

void DBServiceThread::waitUntilReady()
{
    QMutexLocker locker(&m_ReadyMutex);
    while (!m_Ready)
        m_ReadyCondition.wait(&m_ReadyMutex);
}

QObject *DBServiceThread::listener() const
{
    QMutexLocker locker(&m_ReadyMutex);
    return m_pListener;
}

AnswerSlotBase *DBServiceThread::runRequest(QEvent *event)
{
    switch (static_cast<int>(event->type())) {
    case DBServiceSetEventType: {
        auto *request = static_cast<DBServiceSetEvent *>(event);
        request->condition->resultCode = setDatabaseFiles(request->path);
        return request->condition;
    }
    case DBServiceCloseEventType:
        releaseConnections();
        quit();
        return static_cast<DBServiceCloseEvent *>(event)->condition;
    default:
        return answer(event);
    }
}

void DBServiceThread::releaseConnections()
{
    if (!QSqlDatabase::contains(m_Connection))
        return;
    {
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
    const bool existed = info.exists() || info.isSymLink();
    const bool created = SqliteFile::createOwnerOnly(file);
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    db.setDatabaseName(file);
    const bool opened = db.open();
    if (opened && !SqliteFile::isNotADatabase(db))
        return 0;
    const QString error = db.lastError().databaseText();
    db.close();
    if (!existed) {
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
    if (path.isEmpty())
        return 1;
    releaseConnections();
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Connection);

    const QString file = QFileInfo(path).absoluteFilePath();
    const int code = openFile(file);
    if (code == 1)
        return 1;
    bool tablesMade = false;
    if (!createTables(tablesMade) || !fileOpened(file, tablesMade))
        return 1;
    return code;
}

// ----------------------------------------------------------- asking side

DBService::DBService(DBServiceThread *thread, QLatin1String fileName, Requests requests)
    : m_pThread(thread), m_FileName(fileName), m_Requests(requests)
{
    m_pThread->start(QThread::InheritPriority);
    m_pThread->waitUntilReady();
    m_pListener = m_pThread->listener();
}

DBService::~DBService()
{
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
}

bool DBService::send(QEvent *event, AnswerSlotBase &condition)
{
    if (m_Closed || !m_pListener || m_pThread->isFinished()) {
        delete event;
        return false;
    }
    m_pThread->handOver();
    QCoreApplication::postEvent(m_pListener, event);
    return condition.waitForAnswer(m_pThread);
}

bool DBService::request(QEvent *event, AnswerSlotBase &condition)
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_Requests == Requests::NeedFile && m_DatabaseFile.isEmpty()) {
        delete event;
        return false;
    }
    return send(event, condition);
}

int DBService::setDatabaseFiles(const QString &folder)
{
    QMutexLocker locker(&m_RequestMutex);
    m_DatabaseFile = folder.isEmpty() ? QString()
                                      : QFileInfo(QDir(folder), m_FileName).absoluteFilePath();
    AnswerSlotBase condition;
    if (!send(new DBServiceSetEvent(m_DatabaseFile, &condition), condition))
        return 1;
    if (!m_DatabaseFile.isEmpty() && QFileInfo::exists(m_DatabaseFile))
        SqliteFile::restrictToOwner(m_DatabaseFile);
    return condition.resultCode;
}

void DBService::closeDatabase()
{
    QMutexLocker locker(&m_RequestMutex);
    if (m_Requests == Requests::NeedFile && m_DatabaseFile.isEmpty())
        return; // no file yet: the thread ends with the service
    AnswerSlotBase condition;
    send(new DBServiceCloseEvent(DBServiceCloseEventType, &condition), condition);
    m_Closed = true;
    m_pThread->wait();
}

} // namespace DVCore
