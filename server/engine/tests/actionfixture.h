#pragma once
// What the tests of the built-in actions share: a server with its job queue
// in a private data root, flows built field by field, jobs with tickets.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/problemprocessmanager.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>

namespace ActionTests {

const QString kFlowId = QStringLiteral("F");

// A server in a private data root: counters for unique name prefixes, a
// tickets folder, a problem jobs folder, a queue for the flow "F", and
// file retries that do not wait.
class ServerFixture
{
public:
    ServerFixture()
    {
        m_root.reset(new TestSupport::TempRoot);
        SarocServer::loadSettings();
        const QString tickets = SarocServer::mServerSettings.getTicketsFolder();
        QDir().mkpath(tickets);
        DVCore::IJT::setDir(tickets);
        m_server.reset(new SarocServer);
        DVCore::CountManager *counters = DVCore::FileManager::instance()->countManager();
        counters->setTicketsFolder(tickets);
        m_countersReady = counters->setFileName(m_root->filePath(QStringLiteral("CountSettings.xml")));
        DVCore::FileHandler::setProblemFolder(m_root->makeFolder(QStringLiteral("ProblemFiles")));
        DVCore::FileHandler::setWaitFunction([](int) {});
        queue()->addFlowIJT(kFlowId);
    }
    ~ServerFixture()
    {
        queue()->clearFlowIJT(kFlowId);
        DVCore::ProblemProcessManager::instance()->resetFlow(kFlowId);
        m_server.reset();
        DVCore::FileHandler::setWaitFunction({});
        DVCore::FileHandler::setProblemFolder(QString());
        m_root.reset();
    }
    ServerFixture(const ServerFixture &) = delete;
    ServerFixture &operator=(const ServerFixture &) = delete;

    bool isValid() const { return m_root->isValid() && m_countersReady; }
    SarocServer *server() const { return m_server.get(); }
    static DVCore::IJTQueue *queue() { return DVCore::ProblemProcessManager::instance()->jobQueue(); }
    QString folder(const QString &relative) const { return m_root->makeFolder(relative); }
    QString path(const QString &relative) const { return m_root->filePath(relative); }

    // Writes a job file named `name` with a fresh unique name prefix into
    // `folder`; its path.
    static QString makeJob(const QString &folder, const QString &name, const QByteArray &content)
    {
        const QString prefixed = DVCore::FileManager::instance()->generateFileName(name, false, true);
        const QString path = QDir(folder).filePath(prefixed);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

    // A saved ticket for the job at `jobPath` whose active action runs the
    // element `objectId` of type `type`, coming from `sourceObject`.
    static DVCore::IJT *makeTicket(const QString &jobPath, const DVCore::Flow &flow,
                                   const QString &sourceObject, const QString &objectId,
                                   const QString &type)
    {
        DVCore::IJT *ticket = DVCore::IJT::createIJT(QFileInfo(jobPath).fileName(),
                                                       DVCore::FileManager::instance(), &flow);
        const DVCore::IJTAction action =
            ticket->addAction(sourceObject, objectId, jobPath, type, QStringLiteral("Normal"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        DVCore::FileManager::instance()->setFileIJT(jobPath, ticket);
        return ticket;
    }

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    bool m_countersReady = false;
};

// A flow "F" named "Actions", built object by object.
inline std::unique_ptr<DVCore::Flow> makeFlow()
{
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(QStringLiteral(
        "<Data Id=\"F\"><Header><Fields><Name>Actions</Name></Fields></Header></Data>")));
}

// Adds an object of the class ("object" or "connection") with the fields,
// each written "Name=value"; fields with an empty value are left out.
inline DVCore::FlowObject addObject(DVCore::Flow &flow, const QString &id,
                                    const QString &objectClass, const QStringList &fields)
{
    DVCore::FlowObject object = flow.createFromXml(
        QStringLiteral("<Object Id=\"%1\" Class=\"%2\"><Fields/></Object>").arg(id, objectClass));
    for (const QString &field : fields) {
        const qsizetype equals = field.indexOf(QLatin1Char('='));
        const QString value = field.mid(equals + 1);
        if (value.isEmpty())
            continue;
        object.createField(field.left(equals)).setValue(value, false);
    }
    return object;
}

// A file-name pattern list value ("*.pdf;*.txt" gives two patterns).
inline QString patterns(const QString &list)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"patterns\">");
    for (const QString &pattern : list.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        xml += QStringLiteral("<Value>%1</Value>").arg(pattern.toHtmlEscaped());
    return xml + QStringLiteral("</ValueDescription>");
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ActionTests
