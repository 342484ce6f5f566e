#pragma once
// What the flow check tests share: a server in a private data root (backing
// and problem jobs roots, counters and tickets for jobs), flows built from
// XML, and the records of the validator as comparable texts.
#include "server/core/sarocserver.h"
#include "server/flowcheck/flowvalidator.h"
#include "server/settings/sarocsettings.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>

namespace FlowCheckTests {

class Fixture
{
public:
    Fixture()
    {
        m_root.reset(new TestSupport::TempRoot);
        SarocServer::loadSettings();
        const QString tickets = SarocServer::mServerSettings.getTicketsFolder();
        QDir().mkpath(tickets);
        DVCore::IJT::setDir(tickets);
        m_server.reset(new SarocServer);
        DVCore::CountManager *counters = DVCore::FileManager::instance()->countManager();
        counters->setTicketsFolder(tickets);
        m_ready = counters->setFileName(m_root->filePath(QStringLiteral("CountSettings.xml")));
        QDir().mkpath(base());
        QDir().mkpath(problems());
        DVCore::FileHandler::setWaitFunction([](int) {});
        FlowValidator::m_pServer = m_server.get();
    }
    ~Fixture()
    {
        FlowValidator::m_pServer = nullptr;
        FlowValidator::setServerQuestions({});
        m_server.reset();
        DVCore::FileHandler::setWaitFunction({});
        m_root.reset();
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    bool isValid() const { return m_ready && m_root->isValid() && QFileInfo(base()).isDir(); }
    SarocServer *server() const { return m_server.get(); }
    static QString base()
    {
        return QDir::cleanPath(QFileInfo(SarocServer::mServerSettings.getBaseFolder()).absoluteFilePath());
    }
    static QString problems()
    {
        return QDir::cleanPath(
            QFileInfo(SarocServer::mServerSettings.getProblemFilesFolder()).absoluteFilePath());
    }
    QString path(const QString &relative) const { return m_root->filePath(relative); }
    QString makeFolder(const QString &relative) const { return m_root->makeFolder(relative); }

    // A job file with a unique name prefix in `folder` and its saved ticket,
    // whose action names the job's path; the job's path.
    // A job waiting in the folder, its ticket's active action of the type.
    static QString makeJob(const QString &folder, const QString &name, const DVCore::Flow &flow,
                           const QString &type = QStringLiteral("Folder"))
    {
        const QString prefixed = DVCore::FileManager::instance()->generateFileName(name, false, true);
        const QString jobPath = QDir(folder).filePath(prefixed);
        QFile file(jobPath);
        if (file.open(QIODevice::WriteOnly))
            file.write("job");
        file.close();
        std::unique_ptr<DVCore::IJT> ticket(
            DVCore::IJT::createIJT(prefixed, DVCore::FileManager::instance(), &flow));
        const DVCore::IJTAction action = ticket->addAction(QStringLiteral("1"), QStringLiteral("1"),
                                                          jobPath, type,
                                                          QStringLiteral("Normal"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        DVCore::FileManager::instance()->setFileIJT(jobPath, ticket.get());
        return jobPath;
    }
    // The path the job's ticket names in its active action.
    static QString ticketPath(const QString &jobPath)
    {
        std::unique_ptr<DVCore::IJT> ticket(DVCore::FileManager::instance()->getFileIJT(jobPath, false));
        return ticket ? ticket->getActiveAction().getProperty(QStringLiteral("SourceFileName")) : QString();
    }

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    bool m_ready = false;
};

// A flow with the id and name holding the objects (XML of "Object"s).
inline std::unique_ptr<DVCore::Flow> makeFlow(const QString &id, const QString &name,
                                             const QString &objects = QString())
{
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(
        QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>%2</Name></Fields></Header>%3</Data>")
            .arg(id, name.toHtmlEscaped(), objects)));
}

// An element "Object" with its type, name and further fields (XML).
inline QString element(const QString &id, const QString &type, const QString &name,
                       const QString &fields = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>%2</Type>"
                          "<Name>%3</Name>%4</Fields></Object>")
        .arg(id, type, name.toHtmlEscaped(), fields);
}

// A folder-like element with an auto-managed path (and, when given, the
// folder it already has).
inline QString automanaged(const QString &id, const QString &type, const QString &name,
                           const QString &current = QString(), const QString &fields = QString())
{
    const QString attribute = current.isEmpty()
        ? QString()
        : QStringLiteral(" AutomanagedPath=\"%1\"").arg(current.toHtmlEscaped());
    return element(id, type, name,
                   QStringLiteral("<Path%1>#automanaged#</Path>").arg(attribute) + fields);
}

// A connection "Object" from `source` to `destination`.
inline QString connection(const QString &id, const QString &source, const QString &destination,
                          const QString &fields = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>Move</Type>"
                          "<Sourceobject>%2</Sourceobject><Destobject>%3</Destobject>%4</Fields></Object>")
        .arg(id, source, destination, fields);
}

// The current records as "message|object id|field name".
inline QStringList records()
{
    QStringList texts;
    for (const FlowValidator::SubmitResRecord &record : FlowValidator::getErrList())
        texts.append(record.message + QLatin1Char('|') + record.objectId + QLatin1Char('|')
                     + record.fieldName);
    return texts;
}

inline QString automanagedPath(const DVCore::Flow &flow, const QString &id)
{
    return flow.getFlowObject(id).getField(QStringLiteral("Path")).getProperty(QStringLiteral("AutomanagedPath"));
}

inline QString fieldText(const DVCore::Flow &flow, const QString &id, const QString &field)
{
    const DVCore::FlowObjectField f = flow.getFlowObject(id).getField(field, false);
    return f.isNull() ? QString() : f.getValue();
}

// The subfolders of a folder, hidden ones too, sorted.
inline QStringList subfolders(const QString &folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace FlowCheckTests
