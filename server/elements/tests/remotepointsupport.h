#pragma once
// Shared set-up of the submit point, checkpoint and checkpoint-via-mail
// tests: a data root with tickets, datasets and counters, a server core
// that is built but not started (its job queue takes the routed tickets),
// a log capture, evaluator doubles and flows made of one remote point, its
// folders and named connections.
#include "server/core/sarocserver.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/jobqueue.h"
#include "core/plugin/tests/plugintestsupport.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <memory>
#include <vector>

namespace RemoteTest {

// Marks how a value was evaluated: "V(text)" text with variables,
// "C(text)" a condition, "S(text)" a script expression.
class VariableDouble : public DVCore::IVariableEvaluator
{
public:
    VariableDouble() { registerInstance(this); }
    QString evaluateText(const QString &text, const QString &, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *, DVCore::ILogInterface *) override
    {
        return QStringLiteral("V(") + text + QLatin1Char(')');
    }
    QVariant evaluate(const QString &script, const DVCore::Flow *, const QString &,
                      const DVCore::IJT *, DVCore::ILogInterface *, const QString &) override
    {
        return script;
    }
    QString evaluateCondition(const QString &text, const QString &, const DVCore::Flow *,
                              const QString &, const DVCore::IJT *, DVCore::ILogInterface *) override
    {
        return QStringLiteral("C(") + text + QLatin1Char(')');
    }
    QList<bool> evaluate(const QStringList &, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *, DVCore::ILogInterface *, const QString &) override
    {
        return {};
    }
};

class ScriptDouble : public DVCore::IScriptExpressionEvaluator
{
public:
    ScriptDouble() { registerInstance(this); }
    QVariant evaluate(const QString &expression, const DVCore::Flow *, const QString &,
                      const DVCore::IJT *, const QString &, DVCore::ILogInterface *) override
    {
        return QStringLiteral("S(") + expression + QLatin1Char(')');
    }
};

inline void registerEvaluators()
{
    static VariableDouble variables;
    static ScriptDouble scripts;
}

// One connection from the point "1" to a folder.
struct Link
{
    QString id;
    QString destination;
    QString name;
    bool held = false;
};

inline QString fields(const QList<QPair<QString, QString>> &values)
{
    QString xml;
    for (const auto &value : values)
        xml += QStringLiteral("<%1>%2</%1>").arg(value.first, value.second.toHtmlEscaped());
    return xml;
}

// A flow "Proofs" (id 7): element "1" of `type` with `pointFields`, the
// folders (id -> path, named "Folder <id>") and the connections.
inline std::unique_ptr<DVCore::Flow> makeFlow(const QString &type, const QString &pointFields,
                                              const QList<QPair<QString, QString>> &folders,
                                              const QList<Link> &links)
{
    QString xml = QStringLiteral("<Data Id=\"7\"><Header><Fields><Name>Proofs</Name>"
                                 "<FlowFolder>Proofs</FlowFolder></Fields></Header>");
    xml += QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type>%2</Fields></Object>")
               .arg(type, pointFields);
    for (const auto &folder : folders)
        xml += QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type>"
                              "<Name>Folder %1</Name><Path>%2</Path></Fields></Object>")
                   .arg(folder.first, folder.second.toHtmlEscaped());
    for (const Link &link : links)
        xml += QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields><Type>Move</Type>"
                              "<Name>%2</Name><Sourceobject>1</Sourceobject>"
                              "<Destobject>%3</Destobject><Hold>%4</Hold></Fields></Object>")
                   .arg(link.id, link.name.toHtmlEscaped(), link.destination,
                        link.held ? QStringLiteral("Yes") : QStringLiteral("No"));
    xml += QStringLiteral("</Data>");
    return std::unique_ptr<DVCore::Flow>(DVCore::Flow::openFromString(xml));
}

// The environment of one test function. Members are destroyed in reverse:
// the capture before the server (which ends the log manager), the server
// before the data root.
class Fixture
{
public:
    Fixture()
    {
        registerEvaluators();
        SarocServer::loadSettings();
        server = std::make_unique<SarocServer>();
        DVCore::FileManager::instance()->setCountManager(&env.counters);
        DVCore::IJT::setDir(env.tickets);
        DVCore::MetadataManager::instance()->setDatasetsFolder(env.datasets);
        DVCore::FileHandler::setProblemFolder(env.problem);
        server->jobQueue()->addFlowIJT(QStringLiteral("7"));
        capture = std::make_unique<TestSupport::LogCapture>();
    }
    ~Fixture()
    {
        capture.reset();
        server->jobQueue()->clearFlowIJT(QStringLiteral("7"));
        server.reset();
    }

    // Copies of the tickets queued as executable for the flow; the queued
    // tickets themselves are finished (taken out and deleted).
    std::vector<std::unique_ptr<DVCore::IJT>> takeQueued()
    {
        std::vector<std::unique_ptr<DVCore::IJT>> copies;
        for (int round = 0; round < 20; ++round) {
            const QList<DVCore::IJT *> tickets =
                server->jobQueue()->getExecutableIJTs({QStringLiteral("Folder")});
            if (tickets.isEmpty())
                break;
            for (DVCore::IJT *ticket : tickets) {
                copies.emplace_back(ticket->clone());
                server->jobQueue()->finalizeExecutableIJT(ticket);
            }
        }
        return copies;
    }
    // Copies of the held tickets of the flow (the held ones deleted).
    std::vector<std::unique_ptr<DVCore::IJT>> takeHeld()
    {
        std::vector<std::unique_ptr<DVCore::IJT>> copies;
        for (DVCore::IJT *ticket : server->jobQueue()->getHeldIJTs(QStringLiteral("7")))
            copies.emplace_back(ticket);
        return copies;
    }

    PluginTest::Environment env;
    std::unique_ptr<SarocServer> server;
    std::unique_ptr<TestSupport::LogCapture> capture;
};

} // namespace RemoteTest
