#pragma once
// Shared set-up of the tests of the server's designer and client queries: a
// private data root with the server's preferences, a server object whose
// log, user and job databases are real SQLite files in that root, and
// helpers that write flows, job files and their tickets.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/clock.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/jobdbmanager.h"
#include "core/jobs/userdbmanager.h"
#include "core/metadata/metadatamanager.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <memory>

namespace QueriesTest {

inline QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// An element "Object" with the given fields (name, value pairs).
inline QString object(const QString &id, const QList<QPair<QString, QString>> &fields)
{
    QString xml = QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id);
    for (const auto &f : fields)
        xml += field(f.first, f.second);
    return xml + QStringLiteral("</Fields></Object>");
}

inline QString connection(const QString &id, const QString &from, const QString &to,
                          const QString &name = QString(), const QString &hold = QStringLiteral("No"))
{
    QString xml = QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field(QStringLiteral("Type"), QStringLiteral("Move"))
        + field(QStringLiteral("Sourceobject"), from) + field(QStringLiteral("Destobject"), to);
    if (!hold.isEmpty()) // an empty text: no "Hold" field
        xml += field(QStringLiteral("Hold"), hold);
    if (!name.isEmpty())
        xml += field(QStringLiteral("Name"), name);
    return xml + QStringLiteral("</Fields></Object>");
}

inline QString flowXml(const QString &id, const QString &name, const QString &objects)
{
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields>").arg(id)
        + field(QStringLiteral("Name"), name) + field(QStringLiteral("FlowFolder"), name)
        + QStringLiteral("</Fields></Header>") + objects + QStringLiteral("</Data>");
}

// Runs the sqlite3 program on the file; the output, trimmed.
inline QString sqlite(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, sql});
    if (!process.waitForFinished(20000))
        return QStringLiteral("<sqlite3 did not end>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class Environment
{
public:
    Environment()
    {
        SarocServer::loadSettings();
        const SarocSettings &settings = SarocServer::mServerSettings;
        tickets = settings.getTicketsFolder();
        QDir().mkpath(tickets);
        QDir().mkpath(settings.getDatasetsFolder());
        QDir().mkpath(settings.getMainFolder());
        QDir().mkpath(settings.getLogsFolder());
        QDir().mkpath(settings.getProblemFilesFolder());
        server.reset(new SarocServer);
        DVCore::IJT::setDir(tickets);
        DVCore::MetadataManager::instance()->setDatasetsFolder(settings.getDatasetsFolder());
        DVCore::LogManager::instance()->setDatabaseFiles(settings.getLogsFolder());
        DVCore::UserDBManager::setDatabaseFiles(settings.getMainFolder());
        DVCore::JobDBManager::setDatabaseFiles(settings.getMainFolder());
    }
    ~Environment()
    {
        DVCore::Clock::setSource({});
        server.reset();
        DVCore::IJT::setDir(QString());
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    QString userDatabase() const
    {
        return SarocServer::mServerSettings.getMainFolder() + QStringLiteral("/UserDatabase.db3");
    }
    QString jobDatabase() const
    {
        return SarocServer::mServerSettings.getMainFolder() + QStringLiteral("/JobDatabase.db3");
    }
    // Loads the flow into the server; its pointer (owned by the server).
    DVCore::Flow *addFlow(const QString &xml)
    {
        DVCore::Flow *flow = DVCore::Flow::openFromString(xml);
        if (!flow || !server->addFlow(flow))
            return nullptr;
        return flow;
    }
    // A job file "_<id>_<name>" in `folder` (made) and its saved ticket of
    // the flow, whose active action is of `type` on element `elementId`.
    // The ticket is returned (owned by the caller) for more changes.
    DVCore::IJT *makeJob(const QString &jobId, const QString &folder, const QString &name,
                         const DVCore::Flow *flow, const QString &elementId = QString(),
                         const QString &type = QStringLiteral("Folder"))
    {
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/_") + jobId + QLatin1Char('_') + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("job");
        file.close();
        DVCore::IJT *ticket = DVCore::IJT::createEmptyIJT();
        if (flow)
            ticket->setFlowInfo(flow->getId(), flow->getFlowName());
        ticket->setActiveFileName(path);
        if (!elementId.isEmpty()) {
            DVCore::IJTAction action =
                ticket->addAction(QString(), elementId, path, type, QStringLiteral("0"));
            ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        }
        ticket->save();
        return ticket;
    }
    QString ticketPath(const QString &jobId) const
    {
        return tickets + QLatin1Char('/') + jobId.at(2) + QLatin1Char('/') + jobId
            + QStringLiteral(".ijt");
    }

    TestSupport::TempRoot root;
    QString tickets;
    std::unique_ptr<SarocServer> server;
};

} // namespace QueriesTest
