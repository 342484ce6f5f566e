#pragma once
// Shared set-up of the plug-in tests: a data root with tickets, datasets,
// counters and a problem jobs folder; flows made of one element, folders
// and traffic-light connections; jobs with saved tickets and job loggers.
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <memory>

namespace PluginTest {

class Environment : public TicketTest::Environment
{
public:
    Environment()
    {
        problem = root.makeFolder(QStringLiteral("problem"));
        input = root.makeFolder(QStringLiteral("input"));
        temp = root.makeFolder(QStringLiteral("jobtemp"));
        DVCore::FileHandler::setProblemFolder(problem);
        DVCore::ProblemJobManager::instance()->setProblemJobFolderPath(problem);
        DVCore::FileHandler::setWaitFunction([](int) {});
    }
    ~Environment()
    {
        DVCore::ProblemJobManager::finalize();
        DVCore::FileHandler::setProblemFolder(QString());
        DVCore::FileHandler::setWaitFunction({});
    }

    // A new folder below the root.
    QString folder(const QString &name) const { return root.makeFolder(name); }

    QString problem;
    QString input;
    QString temp;
};

// One traffic-light (or other) connection from the element "1".
struct Connection
{
    Connection(const QString &connectionId, const QString &destinationId)
        : id(connectionId), destination(destinationId)
    {
    }
    QString id;
    QString destination;            // element id
    QString trafficType = QStringLiteral("Data");
    QString success = QStringLiteral("Yes");
    QString successFor;             // "AvailableFor" of "Success"
    QString warning = QStringLiteral("No");
    QString error = QStringLiteral("No");
    QString errorFor;
    QString datasetName;
    QString type = QStringLiteral("TrafficLight");
};

// A flow "Proofs" (id 7) with the element "1" of `type` (its own fields in
// `elementFields`), one folder element per entry of `folders` (id -> path)
// and the connections.
inline std::unique_ptr<DVCore::Flow> makeFlow(const QString &type, const QString &elementFields,
                                              const QList<QPair<QString, QString>> &folders,
                                              const QList<Connection> &connections)
{
    QString xml = QStringLiteral("<Data Id=\"7\"><Header><Fields><Name>Proofs</Name>"
                                 "<FlowFolder>Proofs</FlowFolder></Fields></Header>");
    xml += QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type>"
                          "<Name>Configurator</Name>%2</Fields></Object>")
               .arg(type, elementFields);
    for (const auto &folder : folders)
        xml += QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type>"
                              "<Name>Folder %1</Name><Path>%2</Path></Fields></Object>")
                   .arg(folder.first, folder.second.toHtmlEscaped());
    for (const Connection &c : connections) {
        xml += QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>%2</Type>"
                              "<Sourceobject>1</Sourceobject><Destobject>%3</Destobject>"
                              "<TrafficType>%4</TrafficType>")
                   .arg(c.id, c.type, c.destination, c.trafficType);
        xml += QStringLiteral("<Success AvailableFor=\"%1\">%2</Success>").arg(c.successFor, c.success);
        xml += QStringLiteral("<Warning>%1</Warning>").arg(c.warning);
        xml += QStringLiteral("<Error AvailableFor=\"%1\">%2</Error>").arg(c.errorFor, c.error);
        xml += QStringLiteral("<DatasetName>%1</DatasetName>").arg(c.datasetName);
        xml += QStringLiteral("</Fields></Object>");
    }
    xml += QStringLiteral("</Data>");
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(xml));
}

// A job: a file with a fresh unique name prefix in `folder`, its ticket
// (active action on element "1" with the temporary folder) saved and linked.
struct Job
{
    QString path;
    QString jobId;
    std::unique_ptr<DVCore::IJT> ticket;
    std::unique_ptr<DVCore::Logging> log;
};

inline Job makeJob(const QString &folder, const QString &name, const QString &tempFolder,
                   const DVCore::Flow *flow, const QString &type = QStringLiteral("Conf"),
                   const QByteArray &content = "job")
{
    Job job;
    job.path = folder + QLatin1Char('/')
        + DVCore::FileManager::instance()->generateFileName(name, false, false);
    if (!content.isNull())
        TestSupport::writeFileOrFail(job.path, content);
    job.jobId = DVCore::FileManager::getPrefix(QFileInfo(job.path).fileName());
    job.ticket.reset(DVCore::IJT::createEmptyIJT());
    job.ticket->setFlowInfo(QStringLiteral("7"), QStringLiteral("Proofs"));
    DVCore::IJTAction action = job.ticket->addAction(QStringLiteral("0"), QStringLiteral("1"),
                                                     job.path, type, QStringLiteral("Normal"));
    action.setProperty(QStringLiteral("TempServerFolder"), tempFolder);
    job.ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    DVCore::FileManager::instance()->setFileIJT(job.path, job.ticket.get());
    job.log.reset(DVCore::LogManager::instance()->createLogInterface(type, job.ticket.get(), flow));
    return job;
}

// The saved ticket of a placed file (owned by the caller); null when none.
inline DVCore::IJT *placedTicket(const QString &path)
{
    return DVCore::FileManager::instance()->getFileIJT(path);
}

} // namespace PluginTest
