#pragma once
// The server program of this build killed with SIGKILL at chosen moments of
// a flow's work and started again, as the crash tests drive it: its data
// root with short scan periods and a user who may use every checkpoint,
// flows made from the element defaults the designer makes them from, and
// what the server holds after a start (items, tickets, its clean-up's end).
// Header only: the test program defines LOMVARD_SERVICE_PROGRAM,
// LOMVARD_SOURCE_DIR and LOMVARD_PREFERENCES.
#include "server/service/tests/clientwire.h"
#include "core/jobs/ijt.h"
#include "tests/support/files.h"
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <csignal>
#include <memory>

namespace KilledServer {

using namespace ClientWire;

inline const QString kDefaults = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
inline const QByteArray kCredentials = "carla:carla-pw";
inline constexpr int kWait = 120000; // a start, a drain, a sanitizer build

// One element or connection of a test flow, from its defaults file.
struct Part
{
    QString defaults; // below kDefaults
    QString id;
    QList<QPair<QString, QString>> fields;
    QString includeSubtype; // of the field "IncludeMask", when given
};

inline Part folder(const QString &id, const QString &name, const QString &path,
                   QList<QPair<QString, QString>> more = {})
{
    more.prepend({QStringLiteral("Path"), path});
    more.prepend({QStringLiteral("Name"), name});
    return {QStringLiteral("Basics/xml_FolderDefaults.xml"), id, more, QString()};
}

inline Part checkpoint(const QString &id, const QString &name, const QString &path)
{
    return {QStringLiteral("Communication/xml_CheckpointDefaults.xml"), id,
            {{QStringLiteral("Name"), name}, {QStringLiteral("Path"), path}},
            QString()};
}

// A checkpoint via mail: each job that comes is mailed to
// approver@example.com through the SMTP server of the preferences and waits,
// held where it came from (the folder before it), for a reply. It names a
// mailbox, as a flow the designer lets through does; nothing answers there,
// so no reply is read here.
inline Part mailCheckpoint(const QString &id, const QString &name)
{
    return {QStringLiteral("Communication/xml_CheckpointViaMailDefaults.xml"), id,
            {{QStringLiteral("Name"), name},
             {QStringLiteral("POP3Server"), QStringLiteral("127.0.0.1")},
             {QStringLiteral("Path"), QStringLiteral("#automanaged#")},
             {QStringLiteral("Subject"), QStringLiteral("Proof to approve")},
             {QStringLiteral("EmailInfo"),
              QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"approver@example.com\" "
                             "UseHtml=\"No\">Please check the proof</Value></ValueDescription>")}},
            QString()};
}

inline Part move(const QString &id, const QString &from, const QString &to, bool hold = false)
{
    return {QStringLiteral("Basics/xml_ConnectionMoveDefaults.xml"), id,
            {{QStringLiteral("Sourceobject"), from},
             {QStringLiteral("Destobject"), to},
             {QStringLiteral("Hold"), hold ? QStringLiteral("Yes") : QStringLiteral("No")}},
            QString()};
}

// A connection that takes the jobs whose names match `pattern` ("*.pdf").
inline Part filter(const QString &id, const QString &from, const QString &to, const QString &pattern)
{
    const QString list = QStringLiteral("<ValueDescription Type=\"types\"><Value patterns=\"%1\">%1</Value>"
                                        "</ValueDescription>")
                             .arg(pattern);
    return {QStringLiteral("Basics/xml_ConnectionFilterDefaults.xml"), id,
            {{QStringLiteral("Sourceobject"), from},
             {QStringLiteral("Destobject"), to},
             {QStringLiteral("IncludeMask"), list}},
            QStringLiteral("types")};
}

// The server program in a data root of its own (below `root`), with the
// flow "Crash" (id 1) recorded as running.
class Server
{
public:
    // What failed, or nothing. The user database is laid out by a first
    // start; the server is left stopped. Without `parts` the flow is that of
    // OrdersServer: submit point (2) -> checkpoint (3) -> end folder (4).
    QString setUp(const QString &root, const QList<Part> &parts, int keepHours = 48,
                  const QList<QPair<QByteArray, QByteArray>> &preferenceValues = {})
    {
        m_orders = std::make_unique<OrdersServer>(QStringLiteral(LOMVARD_SERVICE_PROGRAM),
                                                  QStringList{QStringLiteral("-e")});
        const QString failed = m_orders->setUp(root, kDefaults);
        if (!failed.isEmpty())
            return failed;
        const QString users = m_orders->addUsers(
            QStringLiteral("insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
                           "(7, 'Customers', 1, 1, 1);"
                           "insert into users (name, fullname, email, usersgroup, password) values "
                           "('carla', 'Carla C', NULL, 7, 'carla-pw');"));
        if (!users.isEmpty())
            return users;
        // Short scan periods; the tickets of finished jobs kept for `keepHours`.
        QByteArray preferences = TestSupport::readFile(QStringLiteral(LOMVARD_PREFERENCES));
        const QList<QPair<QByteArray, QByteArray>> values =
            QList<QPair<QByteArray, QByteArray>>{
                {"Processing/ScanInputFolderEverySeconds", "1"},
                {"Processing/ScanIntermFolderEverySeconds", "1"},
                {"ApplicationData/KeepInternalJobTicketsForHours", QByteArray::number(keepHours)}}
            + preferenceValues;
        for (const auto &[key, value] : values) {
            const QByteArray marker = "QSettingsKey=\"" + key + "\"";
            const int at = preferences.indexOf(marker);
            if (at < 0)
                return QStringLiteral("no preference ") + QString::fromLatin1(key);
            const int close = preferences.indexOf('>', at);
            if (close > 0 && preferences.at(close - 1) == '/') {
                // An element without a value: it gets one.
                preferences.replace(close - 1, 2, ">" + value + "</UserPreference>");
                continue;
            }
            const int start = close + 1;
            const int end = preferences.indexOf('<', start);
            preferences.replace(start, end - start, value);
        }
        if (!TestSupport::writeFile(appData() + QStringLiteral("/settings/settingsNew.xml"), preferences)
            || !TestSupport::writeFile(m_orders->data + QStringLiteral("/settings/system/Tamsel Software/Lomvard Server.conf"),
                                       "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8() + "\n"))
            return QStringLiteral("the preferences could not be written");
        return parts.isEmpty() ? QString() : writeFlow(parts);
    }

    // Replaces the flow by one of `parts` (while the server is stopped).
    QString writeFlow(const QList<Part> &parts)
    {
        QDomDocument document;
        QDomElement flow = document.appendChild(document.createElement(QStringLiteral("Data"))).toElement();
        flow.setAttribute(QStringLiteral("Id"), QStringLiteral("1"));
        flow.setAttribute(QStringLiteral("State"), QStringLiteral("Ready"));
        QDomElement header = flow.appendChild(document.createElement(QStringLiteral("Header")))
                                 .appendChild(document.createElement(QStringLiteral("Fields")))
                                 .toElement();
        for (const auto &[key, value] : QList<QPair<QString, QString>>{{"Name", "Crash"},
                                                                      {"FlowFolder", "Crash"},
                                                                      {"TimeStamp", "01.01.2026 00:00:00.000"},
                                                                      {"LastObjId", "40"}})
            header.appendChild(document.createElement(key)).appendChild(document.createTextNode(value));
        for (const Part &part : parts) {
            QDomElement object = flowObject(document, kDefaults, part.defaults, part.id, part.fields);
            if (object.isNull())
                return QStringLiteral("no defaults ") + part.defaults;
            if (!part.includeSubtype.isEmpty())
                object.firstChildElement(QStringLiteral("Fields"))
                    .firstChildElement(QStringLiteral("IncludeMask"))
                    .setAttribute(QStringLiteral("Subtype"), part.includeSubtype);
            flow.appendChild(object);
        }
        // The include mask is XML text inside its field (escaped here).
        const QByteArray text = document.toByteArray(1);
        return TestSupport::writeFile(appData() + QStringLiteral("/flows/Flow_1.xml"),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text)
            ? QString()
            : QStringLiteral("the flow could not be written");
    }

    // Sets `name` in the program's environment for its next starts; an
    // empty value removes it.
    void setEnvironment(const QString &name, const QString &value)
    {
        if (value.isEmpty())
            m_orders->environment.remove(name);
        else
            m_orders->environment.insert(name, value);
    }

    QString appData() const { return m_orders->appData(); }
    const OrdersServer &orders() const { return *m_orders; }
    QString data() const { return m_orders->data; }
    quint16 port() const { return m_orders->port; }
    QProcess *process() const { return m_orders->process.get(); }

    // Starts the program; true once its client service answers.
    bool start()
    {
        m_cleanupsBefore = qMax(0, cleanupsLogged());
        return m_orders->start() && m_orders->answering(kCredentials);
    }
    // True once the clean-up of the last start has run (its end is logged).
    bool startCleanupDone()
    {
        return QTest::qWaitFor([&] { return cleanupsLogged() > m_cleanupsBefore; }, kWait);
    }
    void kill()
    {
        if (!process() || process()->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process()->processId()), SIGKILL);
        process()->waitForFinished(kWait);
    }
    bool stop() { return m_orders->stop(); }

    // The jobs a checkpoint lists for a client.
    QStringList checkpointJobs(const QByteArray &checkpointId)
    {
        const QByteArray list = "<mirabo:GetCheckpointJobs><flowId>1</flowId><checkPointId>" + checkpointId
            + "</checkPointId></mirabo:GetCheckpointJobs>";
        return values(ClientWire::post(port(), kCredentials, "text/xml", envelope(list), 30000, kWait).body,
                      QStringLiteral("jobIds"));
    }

    // Every ticket by job id: the path it names its job at (the stripped
    // name of a job that left the flow so).
    QHash<QString, QString> tickets() const
    {
        DVCore::IJT::setDir(appData() + QStringLiteral("/tickets"));
        QHash<QString, QString> found;
        QDirIterator it(appData() + QStringLiteral("/tickets"), {QStringLiteral("*.ijt")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::open(path, true, false));
            if (!ticket)
                continue;
            const QString stripped = ticket->getStrippedFileName();
            found.insert(QFileInfo(path).baseName().toUpper(),
                         stripped.isEmpty() ? ticket->getActiveFileName() : stripped);
        }
        return found;
    }

    int cleanupsLogged() const
    {
        return logged(QStringLiteral("Finished cleaning up internal job tickets and logs"));
    }

    // How many messages of the text `operation` (its "%1" not filled in)
    // the server's log holds; -1 when the log can't be read.
    int logged(const QString &operation) const
    {
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("logged"));
            db.setDatabaseName(appData() + QStringLiteral("/logs/ServerLogs.db3"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare(QStringLiteral("select count(*) from logmessages where operation = :operation"));
                query.bindValue(QStringLiteral(":operation"), operation);
                if (query.exec() && query.next())
                    count = query.value(0).toInt();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("logged"));
        return count;
    }

private:
    std::unique_ptr<OrdersServer> m_orders;
    int m_cleanupsBefore = 0;
};

// The visible items of `folder`, by name.
inline QStringList itemsIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

inline QString withoutPrefix(const QString &name)
{
    static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    return QString(name).remove(prefix);
}

inline QString prefixOf(const QString &name)
{
    static const QRegularExpression prefix(QStringLiteral("^_([0-9A-Za-z]{5})_"));
    return prefix.match(name).captured(1).toUpper();
}

// What is wrong with the jobs `names` in `folder`: each must lie there once
// (under its prefix when `prefixed`, else under its own name), with a
// ticket that names it there. Empty when all is well; at most a few lines.
inline QStringList faultsIn(const QString &folder, const QStringList &names, bool prefixed,
                            const QHash<QString, QString> &tickets)
{
    QHash<QString, QStringList> seen; // name without prefix -> items
    for (const QString &item : itemsIn(folder))
        seen[prefixed ? withoutPrefix(item) : item].append(item);
    QStringList faults;
    for (const QString &name : names) {
        const QStringList items = seen.value(name);
        if (items.size() != 1) {
            faults << QStringLiteral("%1 in %2: %3 times (%4)")
                          .arg(name, QFileInfo(folder).fileName())
                          .arg(items.size())
                          .arg(items.join(QLatin1Char(' ')));
            continue;
        }
        const QString path = QDir(folder).absoluteFilePath(items.first());
        bool named = false;
        if (prefixed) {
            named = QFileInfo(tickets.value(prefixOf(items.first()))).absoluteFilePath() == path;
        } else {
            for (const QString &at : tickets) {
                if (QFileInfo(at).absoluteFilePath() == path) {
                    named = true;
                    break;
                }
            }
        }
        if (!named)
            faults << QStringLiteral("%1 in %2: no ticket names it (%3)")
                          .arg(items.first(), QFileInfo(folder).fileName(),
                               prefixed ? tickets.value(prefixOf(items.first()), QStringLiteral("no ticket"))
                                        : QStringLiteral("none"));
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (!names.contains(it.key()))
            faults << QStringLiteral("%1 in %2: not dropped").arg(it.value().join(QLatin1Char(' ')),
                                                                  QFileInfo(folder).fileName());
    }
    return faults;
}

} // namespace KilledServer
