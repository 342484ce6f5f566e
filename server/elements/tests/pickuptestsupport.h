#pragma once
// Shared set-up of the pickup tests: a data root with tickets, datasets and
// counters, the folders of a small flow (input folder, pickup element,
// output folder), a problem jobs folder, and jobs with saved tickets.
#include "core/environment/alertmanager.h"
#include "core/environment/logmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemjobmanager.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "server/elements/pickupfilemanager.h"
#include "server/engine/flowprocessor.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <memory>

namespace PickupTest {

// A flow processor that answers the pickup managers the test gives it.
class StandInProcessor : public FlowProcessor
{
public:
    StandInProcessor()
        : FlowProcessor(nullptr)
    {
    }
    PickupFileManager *getPickupFileManager(const QString &flowId,
                                            const QString &elementId) override
    {
        return managers.value(flowId + QLatin1Char('|') + elementId, nullptr);
    }
    void add(const QString &flowId, const QString &elementId, PickupFileManager *manager)
    {
        managers.insert(flowId + QLatin1Char('|') + elementId, manager);
    }
    QMap<QString, PickupFileManager *> managers; // not owned
};

// A field value holding a list of patterns or types, as the designer stores it.
inline QString listValue(const QString &kind, const QStringList &values)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"%1\">").arg(kind);
    for (const QString &value : values) {
        if (kind == QLatin1String("types"))
            xml += QStringLiteral("<Value patterns=\"%1\">t</Value>").arg(value.toHtmlEscaped());
        else
            xml += QStringLiteral("<Value>%1</Value>").arg(value.toHtmlEscaped());
    }
    return xml + QStringLiteral("</ValueDescription>");
}

inline QString scriptValue(const QString &expression)
{
    return QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>%1</Value></ValueDescription>")
        .arg(expression.toHtmlEscaped());
}

class Environment
{
public:
    Environment()
    {
        in = env.root.makeFolder(QStringLiteral("in"));
        out = env.root.makeFolder(QStringLiteral("out"));
        temp = env.root.makeFolder(QStringLiteral("temp"));
        problem = env.root.makeFolder(QStringLiteral("problem"));
        DVCore::FileHandler::setProblemFolder(problem);
        DVCore::ProblemJobManager::instance()->setProblemJobFolderPath(problem);
        DVCore::FileHandler::setWaitFunction([](int) {});
        DVCore::AlertManager::instance()->setAcceptMessage(false);
    }
    ~Environment()
    {
        DVCore::ProblemJobManager::finalize();
        DVCore::AlertManager::finalize();
        DVCore::FileHandler::setProblemFolder(QString());
        DVCore::FileHandler::setWaitFunction({});
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    // A flow "F1" (folder name "Pickups"): folder 1 (in) -> pickup 2 of
    // `type` -> folder 3 (out), with the pickup's fields given as name and
    // stored text; a field name "Name:subtype" also sets the subtype.
    std::unique_ptr<DVCore::Flow> makeFlow(const QString &type,
                                           const QList<QPair<QString, QString>> &fields) const
    {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(
            QStringLiteral("<Data Id=\"F1\" State=\"Running\"><Header><Fields><Name>Pickups</Name>"
                           "<FlowFolder>Pickups</FlowFolder></Fields></Header>"
                           "<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type>"
                           "<Name>In</Name><Path>%1</Path></Fields></Object>"
                           "<Object Id=\"2\" Class=\"object\"><Fields><Type>%3</Type>"
                           "<Name>Pick</Name></Fields></Object>"
                           "<Object Id=\"3\" Class=\"object\"><Fields><Type>Folder</Type>"
                           "<Name>Out</Name><Path>%2</Path></Fields></Object>"
                           "<Object Id=\"4\" Class=\"connection\"><Fields><Type>Move</Type>"
                           "<Sourceobject>1</Sourceobject><Destobject>2</Destobject></Fields></Object>"
                           "<Object Id=\"5\" Class=\"connection\"><Fields><Type>Move</Type>"
                           "<Sourceobject>2</Sourceobject><Destobject>3</Destobject></Fields></Object>"
                           "</Data>")
                .arg(in.toHtmlEscaped(), out.toHtmlEscaped(), type)));
        if (!flow)
            return flow;
        DVCore::FlowObject pickup = flow->getFlowObject(QStringLiteral("2"));
        for (const auto &field : fields) {
            QString name = field.first;
            QString subtype;
            if (name.contains(QLatin1Char(':'))) {
                subtype = name.section(QLatin1Char(':'), 1);
                name = name.section(QLatin1Char(':'), 0, 0);
            }
            DVCore::FlowObjectField created = pickup.createField(name);
            created.setValue(field.second, false);
            if (!subtype.isEmpty())
                created.setProperty(QStringLiteral("Subtype"), subtype);
        }
        return flow;
    }

    // A job `name` in `folder` with a fresh prefix (a file with `content`,
    // or a folder when `content` is null) and its saved ticket, whose
    // active action runs the pickup element 2 of `flow`.
    QString makeJob(const DVCore::Flow *flow, const QString &folder, const QString &name,
                    const QByteArray &content, std::unique_ptr<DVCore::IJT> &ticket,
                    const QString &type = QStringLiteral("XMLPickup")) const
    {
        const QString path = folder + QLatin1Char('/')
            + DVCore::FileManager::instance()->generateFileName(name, false, false);
        if (content.isNull())
            QDir().mkpath(path);
        else
            TestSupport::writeFileOrFail(path, content);
        ticket.reset(DVCore::IJT::createIJT(path, DVCore::FileManager::instance(), flow));
        DVCore::IJTAction action =
            ticket->addAction(QStringLiteral("1"), QStringLiteral("2"), path, type,
                              QStringLiteral("Normal"));
        action.setProperty(QStringLiteral("TempServerFolder"), temp);
        ticket->setActiveActionId(QStringLiteral("1"));
        DVCore::FileManager::instance()->setFileIJT(path, ticket.get());
        return path;
    }

    // The paths below the problem jobs folder.
    QStringList problemFiles() const { return TestSupport::tree(problem); }

    TicketTest::Environment env;
    QString in;
    QString out;
    QString temp;
    QString problem;
};

} // namespace PickupTest
