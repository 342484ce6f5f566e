#include "core/environment/logmanagerthread.h"
#include "core/environment/clock.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logmanager_p.h"
#include "core/environment/logrecord.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace DVCore {

namespace {

const QString s_dayFormat = QStringLiteral("yyyy-MM-dd");
const QString s_logging = QStringLiteral("Logging");

// The schema is read by other programs; the statements stay exactly so.
const QString s_createLogMessages = QStringLiteral(
    "create table logmessages (id integer primary key autoincrement, itemtime text not null, "
    "type text not null, module text, operation text, argument text, ticket text, flow text, "
    "element text, user text, folder text, outfolder text, file text, outfile text)");
const QString s_createFolderStat = QStringLiteral(
    "create table folderstat (folder text not null unique, first text not null, last text not null, "
    "count integer not null, totaltime integer not null)");
const QString s_createJobState = QStringLiteral(
    "create table jobstate (state text not null unique, first text not null, last text not null, "
    "count integer not null, totaltime integer not null)");
const QString s_createXmlExportDays = QStringLiteral(
    "create table xmlexportdays (exportday text not null unique)");

const QString s_insertPeriodRecord = QStringLiteral(
    "insert into logmessages (itemtime, type, module, operation) "
    "values (:itemtime, :type, :module, :operation)");
const QString s_insertMessage = QStringLiteral(
    "insert into logmessages (itemtime, type, module, operation, argument, ticket, flow, element, "
    "user, folder, outfolder, file, outfile) values (:itemtime, :type, :module, :operation, "
    ":argument, :ticket, :flow, :element, :user, :folder, :outfolder, :file, :outfile)");
const QString s_selectRecords = QStringLiteral(
    "select id, itemtime, type, module, flow, element, file, operation, argument, ticket, user, "
    "folder, outfolder, outfile from logmessages ");

std::atomic<int> s_connectionSerial{0};

// A null QString binds as SQL NULL; message fields are stored as text.
QString notNull(const QString &text)
{
    return text.isNull() ? QString::fromLatin1("", 0) : text;
}

QString errorText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // A copy of its own: the driver keeps the error and frees its text
    // inside Qt, where ThreadSanitizer cannot follow the reference count of
    // a text the log's readers on other threads still share.
    return QString(text.constData(), text.size());
}

} // namespace

LogManagerListener::LogManagerListener(LogManagerThread *thread)
    : m_pThread(thread)
{
}

bool LogManagerListener::event(QEvent *event)
{
    m_pThread->takeOver();
    auto *request = dynamic_cast<LogRequestEvent *>(event);
    if (!request)
        return QObject::event(event);
    DVCoreCond::Condition *token = request->m_pCondition;
    switch (int(event->type())) {
    case JobStateEventType: {
        auto *e = static_cast<JobStateEvent *>(event);
        m_pThread->addJobStateItem(e->m_State, e->m_Since);
        break;
    }
    case FolderStatEventType: {
        auto *e = static_cast<FolderStatEvent *>(event);
        m_pThread->addFolderStatItem(e->m_Folder, e->m_Since);
        break;
    }
    case LogJobEventType: {
        auto *e = static_cast<LogJobEvent *>(event);
        m_pThread->addLogItem(e->m_Time, e->m_Message);
        break;
    }
    case DeleteLogEventType:
        m_pThread->deleteLogItems(static_cast<DeleteLogEvent *>(event)->m_Seconds);
        break;
    case DeleteStatEventType:
        m_pThread->deleteStatisticsItems();
        break;
    case SetDatabaseEventType: {
        const int result = m_pThread->setDatabaseFiles(static_cast<SetDatabaseEvent *>(event)->m_Path);
        if (token)
            token->resultCode = result;
        break;
    }
    case CloseDatabaseEventType:
        m_pThread->closeDatabase();
        break;
    case StopLogEventType:
        m_pThread->stopServerLog();
        break;
    case SetLogMessagingEventType:
        m_pThread->setLogMessaging(static_cast<SetLogMessagingEvent *>(event)->m_Mode);
        break;
    case GetLogRecordsEventType: {
        auto *e = static_cast<GetLogRecordsEvent *>(event);
        QList<LogRecord> records;
        m_pThread->getLogRecords(e->m_After, records, e->m_Flags);
        if (token)
            token->resultList = records;
        break;
    }
    case ExportToXMLEventType: {
        auto *e = static_cast<ExportToXMLEvent *>(event);
        m_pThread->exportToXml(e->m_FirstDay, e->m_ServerName, e->m_Folder);
        break;
    }
    default:
        return QObject::event(event);
    }
    if (token)
        token->markAnswered();
    return true;
}

LogManagerThread::LogManagerThread(LogManager *manager)
    : m_pManager(manager)
    , m_ConnectionName(QStringLiteral("LogConnection-%1").arg(++s_connectionSerial))
{
}

LogManagerThread::~LogManagerThread() = default;

LogManagerListener *LogManagerThread::listener() const
{
    QMutexLocker locker(&m_ReadyMutex);
    return m_pListener;
}

bool LogManagerThread::waitUntilReady(unsigned long stepMs)
{
    QMutexLocker locker(&m_ReadyMutex);
    while (!m_Ready) {
        if (isFinished())
            return false;
        m_ReadyCondition.wait(&m_ReadyMutex, stepMs);
    }
    return true;
}

void LogManagerThread::run()
{
    auto *listener = new LogManagerListener(this);
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_ConnectionName);
    {
        QMutexLocker locker(&m_ReadyMutex);
        m_pListener = listener;
        m_Ready = true;
        m_ReadyCondition.wakeAll();
    }
    exec();
    {
        QMutexLocker locker(&m_ReadyMutex);
        m_pListener = nullptr;
    }
    delete listener;
    if (QSqlDatabase::contains(m_ConnectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_ConnectionName);
    }
}

QString LogManagerThread::getTimeStamp(const QDateTime &time)
{
    return LogRecord::formatTime(time);
}

void LogManagerThread::reportSqlError(const QString &databaseText)
{
    LogMessage message;
    message.severity = SevError;
    message.module = QStringLiteral("Control");
    message.operation = QStringLiteral("Error while executing SQL query: %1");
    message.argument = databaseText;
    m_pManager->writeDatabaseReport(message);
}

bool LogManagerThread::openConnection()
{
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    if (db.isOpen())
        return true;
    if (db.open())
        return true;
    reportSqlError(errorText(db.lastError()));
    return false;
}

bool LogManagerThread::execute(QSqlQuery &query)
{
    if (query.exec())
        return true;
    reportSqlError(errorText(query.lastError()));
    return false;
}

bool LogManagerThread::execute(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    if (query.exec(statement))
        return true;
    reportSqlError(errorText(query.lastError()));
    return false;
}

int LogManagerThread::setDatabaseFiles(const QString &path)
{
    if (path.isEmpty())
        return 1;
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    {
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        if (db.isOpen())
            db.close();
        db.setDatabaseName(absolutePath);
        bool opened = db.open();
        if (!opened && QFileInfo::exists(absolutePath)) {
            // A file SQLite cannot open is kept aside and a new log begins.
            if (!QDir().rename(absolutePath, absolutePath + QStringLiteral(".backup")))
                return 1;
            opened = db.open();
        }
        if (!opened) {
            reportSqlError(errorText(db.lastError()));
            return 1;
        }
    }
    execute(QStringLiteral("PRAGMA legacy_file_format=ON"));

    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    const QStringList tables = db.tables();
    if (!tables.contains(QStringLiteral("folderstat")) && !execute(s_createFolderStat))
        return 1;
    if (!tables.contains(QStringLiteral("jobstate")) && !execute(s_createJobState))
        return 1;
    if (!tables.contains(QStringLiteral("xmlexportdays")) && !execute(s_createXmlExportDays))
        return 1;

    int result = 0;
    if (tables.contains(QStringLiteral("logmessages"))) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select max(id), type, module from logmessages"))) {
            reportSqlError(errorText(query.lastError()));
            return 1;
        }
        result = 2;
        if (query.next() && query.value(1).toString() == QLatin1String("end")
            && query.value(2).toString() == QLatin1String("Control")) {
            result = 0;
        }
    } else if (!execute(s_createLogMessages)) {
        return 1;
    }
    startServerLog();
    return result;
}

void LogManagerThread::startServerLog()
{
    if (!openConnection())
        return;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_insertPeriodRecord);
    query.bindValue(QStringLiteral(":itemtime"), getTimeStamp(Clock::now()));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("start"));
    query.bindValue(QStringLiteral(":module"), QStringLiteral("Control"));
    query.bindValue(QStringLiteral(":operation"), QStringLiteral("Start logging"));
    execute(query);
}

void LogManagerThread::stopServerLog()
{
    if (!openConnection())
        return;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_insertPeriodRecord);
    query.bindValue(QStringLiteral(":itemtime"), getTimeStamp(Clock::now()));
    query.bindValue(QStringLiteral(":type"), QStringLiteral("end"));
    query.bindValue(QStringLiteral(":module"), QStringLiteral("Control"));
    query.bindValue(QStringLiteral(":operation"), QStringLiteral("Finished logging"));
    execute(query);
}

void LogManagerThread::addLogItem(const QDateTime &time, const LogMessage &message)
{
    if (!openConnection())
        return;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_insertMessage);
    query.bindValue(QStringLiteral(":itemtime"), getTimeStamp(time));
    query.bindValue(QStringLiteral(":type"), LogMessage::sevToString(message.severity));
    query.bindValue(QStringLiteral(":module"), notNull(message.module));
    query.bindValue(QStringLiteral(":operation"), notNull(message.operation));
    query.bindValue(QStringLiteral(":argument"), notNull(message.argument));
    query.bindValue(QStringLiteral(":ticket"), notNull(message.ticket));
    query.bindValue(QStringLiteral(":flow"), notNull(message.flow));
    query.bindValue(QStringLiteral(":element"), notNull(message.element));
    query.bindValue(QStringLiteral(":user"), notNull(message.user));
    query.bindValue(QStringLiteral(":folder"), notNull(message.folder));
    query.bindValue(QStringLiteral(":outfolder"), notNull(message.outfolder));
    query.bindValue(QStringLiteral(":file"), notNull(message.file));
    query.bindValue(QStringLiteral(":outfile"), notNull(message.outfile));
    execute(query);
}

void LogManagerThread::addJobStateItem(const QString &state, const QDateTime &since)
{
    addStatItem(StatTable::JobState, state, since);
}

void LogManagerThread::addFolderStatItem(const QString &folder, const QDateTime &since)
{
    addStatItem(StatTable::FolderStat, folder, since);
}

void LogManagerThread::addStatItem(StatTable table, const QString &key, const QDateTime &since)
{
    if (!openConnection())
        return;
    const bool jobState = table == StatTable::JobState;
    const QString keyName = jobState ? QStringLiteral(":state") : QStringLiteral(":folder");
    const QDateTime now = Clock::now();

    QString first = getTimeStamp(since);
    qint64 count = 0;
    qint64 total = 0;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(jobState
                          ? QStringLiteral("select state, first, last, count, totaltime from jobstate where state = :state")
                          : QStringLiteral("select folder, first, last, count, totaltime from folderstat where folder = :folder"));
        query.bindValue(keyName, notNull(key));
        if (execute(query) && query.next()) {
            first = query.value(1).toString();
            count = query.value(3).toLongLong();
            total = query.value(4).toLongLong();
        }
    }
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(jobState
                      ? QStringLiteral("insert or replace into jobstate (state, first, last, count, totaltime) "
                                       "values (:state, :first, :last, :count, :totaltime)")
                      : QStringLiteral("insert or replace into folderstat (folder, first, last, count, totaltime) "
                                       "values (:folder, :first, :last, :count, :totaltime)"));
    query.bindValue(keyName, notNull(key));
    query.bindValue(QStringLiteral(":first"), first);
    query.bindValue(QStringLiteral(":last"), getTimeStamp(now));
    query.bindValue(QStringLiteral(":count"), count + 1);
    query.bindValue(QStringLiteral(":totaltime"), total + since.secsTo(now));
    execute(query);
}

void LogManagerThread::deleteLogItems(int seconds)
{
    if (!openConnection())
        return;
    if (seconds == -1) {
        execute(QStringLiteral("delete from logmessages"));
        return;
    }
    // Whole seconds without "Z": a message stored within the cut-off second
    // sorts after it and stays.
    const QString cutOff = Clock::now().addSecs(-qint64(seconds)).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(QStringLiteral("delete from logmessages where itemtime < :itemtime"));
    query.bindValue(QStringLiteral(":itemtime"), cutOff);
    execute(query);
}

void LogManagerThread::deleteStatisticsItems()
{
    if (!openConnection())
        return;
    execute(QStringLiteral("delete from folderstat"));
    execute(QStringLiteral("delete from jobstate"));
}

void LogManagerThread::setLogMessaging(LogMessaging mode)
{
    if (mode != LogQueued && mode != LogImmediate)
        return;
    if (!openConnection())
        return;
    execute(mode == LogQueued ? QStringLiteral("PRAGMA synchronous = OFF")
                              : QStringLiteral("PRAGMA synchronous = FULL"));
}

void LogManagerThread::closeDatabase()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_ConnectionName);
    quit(); // the loop ends after this event
}

void LogManagerThread::getLogRecords(const QString &after, QList<LogRecord> &records,
                                     const RecFlags &flags)
{
    if (!openConnection())
        return;
    const struct
    {
        bool selected;
        const char *type;
    } kinds[] = {
        {flags.info, "info"},   {flags.warning, "warning"}, {flags.error, "error"},
        {flags.assertion, "assert"}, {flags.debug, "debug"}, {flags.start, "start"},
        {flags.progress, "progress"}, {flags.end, "end"},
    };
    QStringList conditions;
    QStringList types;
    for (const auto &kind : kinds) {
        if (!kind.selected)
            continue;
        conditions.append(QStringLiteral(" type = :type%1 ").arg(types.size()));
        types.append(QString::fromLatin1(kind.type));
    }
    QString clause;
    if (!conditions.isEmpty())
        clause = QStringLiteral(" and (") + conditions.join(QStringLiteral("or")) + QStringLiteral(") ");

    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    query.prepare(s_selectRecords + QStringLiteral("where itemtime>:itemtime %1 order by id").arg(clause));
    query.bindValue(QStringLiteral(":itemtime"), notNull(after));
    for (int i = 0; i < types.size(); ++i)
        query.bindValue(QStringLiteral(":type%1").arg(i), types.at(i));
    getLogRecords(query, records);
}

void LogManagerThread::getLogRecords(QSqlQuery &query, QList<LogRecord> &records)
{
    if (!execute(query))
        return;
    while (query.next()) {
        LogRecord record;
        record.id = query.value(0).toString().toInt();
        record.time = query.value(QStringLiteral("itemtime")).toString();
        record.type = query.value(QStringLiteral("type")).toString();
        record.module = query.value(QStringLiteral("module")).toString();
        record.flow = query.value(QStringLiteral("flow")).toString();
        record.element = query.value(QStringLiteral("element")).toString();
        record.file = query.value(QStringLiteral("file")).toString();
        record.operation = query.value(QStringLiteral("operation")).toString();
        record.argument = query.value(QStringLiteral("argument")).toString();
        record.ticket = query.value(QStringLiteral("ticket")).toString();
        record.user = query.value(QStringLiteral("user")).toString();
        record.folder = query.value(QStringLiteral("folder")).toString();
        record.outfolder = query.value(QStringLiteral("outfolder")).toString();
        record.outfile = query.value(QStringLiteral("outfile")).toString();
        records.append(record);
    }
}

void LogManagerThread::exportToXml(const QString &firstDay, const QString &serverName,
                                   const QString &folder)
{
    const QDate today = Clock::today();
    if (firstDay.isEmpty() || !(firstDay < today.toString(s_dayFormat)))
        return;
    QDate day = QDate::fromString(firstDay, s_dayFormat);
    if (!day.isValid() || !openConnection())
        return;

    QSet<QString> exported;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(QStringLiteral("select exportday from xmlexportdays where exportday>=:exportday"));
        query.bindValue(QStringLiteral(":exportday"), firstDay);
        if (execute(query)) {
            while (query.next())
                exported.insert(query.value(0).toString());
        }
    }
    for (; day < today; day = day.addDays(1)) {
        const QString dayText = day.toString(s_dayFormat);
        if (exported.contains(dayText))
            continue;
        if (!exportForDate(day, serverName, folder)) {
            // Not recorded as exported, so the next request tries it again.
            LogMessage message;
            message.severity = SevError;
            message.module = QStringLiteral("Control");
            message.operation = QStringLiteral("Failed to export logs to XML file for date %1");
            message.argument = dayText;
            m_pManager->writeDatabaseReport(message);
            continue;
        }
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(QStringLiteral("insert into xmlexportdays (exportday) values (:exportday)"));
        query.bindValue(QStringLiteral(":exportday"), dayText);
        if (!execute(query))
            return;
    }
}

bool LogManagerThread::exportForDate(const QDate &day, const QString &serverName,
                                     const QString &folder)
{
    const QString dayText = day.toString(s_dayFormat);
    QList<LogRecord> records;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        query.prepare(s_selectRecords
                      + QStringLiteral("where itemtime>=:starttime and itemtime<:endtime order by id"));
        // Midnight written as text: a day whose midnight does not exist in
        // local time still gets its bounds.
        query.bindValue(QStringLiteral(":starttime"), dayText + QStringLiteral("T00:00:00.000Z"));
        query.bindValue(QStringLiteral(":endtime"),
                        day.addDays(1).toString(s_dayFormat) + QStringLiteral("T00:00:00.000Z"));
        getLogRecords(query, records);
    }
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;

    const LocalizeManager *localize = LocalizeManager::exists() ? LocalizeManager::instance() : nullptr;
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("message-list"));
    document.appendChild(root);
    for (const LogRecord &record : std::as_const(records)) {
        QDomElement element = document.createElement(QStringLiteral("message"));
        record.saveToDomElement(element);
        QString text = record.operation;
        if (localize) {
            const QString type = localize->getLocalizedType(record.type, s_logging);
            if (type != record.type)
                element.setAttribute(QStringLiteral("localized-type"), type);
            const QString module = localize->getLocalizedModule(record.module, s_logging);
            if (module != record.module)
                element.setAttribute(QStringLiteral("localized-module"), module);
            text = localize->getMessage(record, s_logging);
        }
        element.appendChild(document.createTextNode(text));
        root.appendChild(element);
    }

    QFile file(QDir(folder).filePath(serverName + QStringLiteral(" logs ") + dayText
                                     + QStringLiteral(".xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    document.save(stream, 4);
    stream.flush();
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace DVCore
