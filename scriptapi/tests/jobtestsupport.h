#pragma once
// Helpers of the job object tests: an entries manager that knows flows and
// hands out temporary folders, a run frame that records what the job
// objects ask of it, flows built in memory, a variable evaluator and tickets
// of jobs in a private tickets folder.
#include "scripttestsupport.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJSEngine>
#include <QMap>
#include <QStringList>
#include <memory>
#include <vector>

namespace JobTest {

// The test entries manager that also finds flows by name and makes the
// numbered temporary folders of the script elements below `tempRoot`
// (none when it is empty).
class EntriesManager : public ScriptTest::EntriesManager
{
public:
    explicit EntriesManager(const QString &dataFolder)
        : ScriptTest::EntriesManager(dataFolder)
    {
    }
    void addFlow(DVCore::Flow *flow) { m_flows.insert(flow->getFlowName(), flow); }
    void clearFlows() { m_flows.clear(); }
    void setTempRoot(const QString &root) { m_tempRoot = root; }

    DVCore::Flow *getFlowByName(const QString &name) override { return m_flows.value(name); }
    QString getTempFolderForJob(DVCore::IJT *ticket, const QString &elementId,
                                IFrameworkEnvironment *environment) override
    {
        if (m_tempRoot.isEmpty() || !ticket)
            return QString();
        const int number = ++m_counters[elementId];
        const QString folder = m_tempRoot + QLatin1Char('/') + ticket->getFlowId()
            + QStringLiteral("/ScriptElement/") + elementId + QLatin1Char('/')
            + QString::number(number);
        if (!QDir().mkpath(folder))
            return QString();
        if (environment)
            environment->markForRemoval(folder);
        return folder;
    }

private:
    QMap<QString, DVCore::Flow *> m_flows;
    QString m_tempRoot;
    QHash<QString, int> m_counters;
};

// One copy task as the job recorded it.
struct CopyTaskRecord
{
    JobBasic *job = nullptr;
    QString source;
    QString destination;
    QString stripFolderId;
    bool attachLog = false;
    QString datasetName;
    bool newJob = false;
    DVCore::OccurrenceFullInfo occurrence;
};

// A run frame that records the job outputs instead of committing them, and
// the order of the calls ("copy", "modified", "cancel", "problem", "retry",
// "log file") in `calls`.
class RecordingFrame : public BaseFrameworkEnvironment
{
public:
    RecordingFrame()
        : BaseFrameworkEnvironment(nullptr, nullptr, QString(), QString(),
                                   GlobalUserPreferences(), RunModeRegular)
    {
    }
    void addJobCopyTask(JobBasic *job, const QString &source, const QString &destination,
                        const QString &stripFolderId, bool attachLog, const QString &datasetName,
                        bool newJob, DVCore::OccurrenceFullInfo &occurrence) override
    {
        tasks.append(CopyTaskRecord{job, source, destination, stripFolderId, attachLog,
                                    datasetName, newJob, occurrence});
        calls.append(QStringLiteral("copy"));
    }
    // Keeps a copy of the ticket as it is now, as the run does for the
    // outputs recorded so far.
    void markModifiedJob(DVCore::IJT *ticket) override
    {
        modified.append(ticket);
        frozen.emplace_back(ticket->createUpdated());
        calls.append(QStringLiteral("modified"));
    }
    void cancelJob(DVCore::IJT *ticket) override
    {
        cancelled.append(ticket);
        calls.append(QStringLiteral("cancel"));
    }
    void markProblemFile(const ProblemFile &problem) override
    {
        BaseFrameworkEnvironment::markProblemFile(problem);
        calls.append(QStringLiteral("problem"));
    }
    void addRetriedFile(JobBasic *job) override
    {
        BaseFrameworkEnvironment::addRetriedFile(job);
        calls.append(QStringLiteral("retry"));
    }
    void setLogFile(const QString &path) override
    {
        BaseFrameworkEnvironment::setLogFile(path);
        calls.append(QStringLiteral("log file"));
    }

    QList<CopyTaskRecord> tasks;
    QList<DVCore::IJT *> modified;
    std::vector<std::unique_ptr<DVCore::IJT>> frozen;
    QList<DVCore::IJT *> cancelled;
    QStringList calls;
};

// Adds an object to the flow; fields written "Name=value".
inline DVCore::FlowObject addObject(DVCore::Flow &flow, const QString &id,
                                    const QString &objectClass, const QStringList &fields)
{
    DVCore::FlowObject object = flow.createFromXml(
        QStringLiteral("<Object Id=\"%1\" Class=\"%2\"><Fields/></Object>").arg(id, objectClass));
    for (const QString &field : fields) {
        const int equals = field.indexOf(QLatin1Char('='));
        object.createField(field.left(equals)).setValue(field.mid(equals + 1));
    }
    return object;
}

// A flow of the id and name with no objects.
inline std::unique_ptr<DVCore::Flow> newFlow(const QString &id, const QString &name)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(id));
    flow->getHeader().createField(QStringLiteral("Name")).setValue(name);
    return flow;
}

// A new ticket (owned by the caller) of the job file `path` in the flow,
// whose active action runs on element `elementId`.
inline DVCore::IJT *newJobTicket(const QString &path, const DVCore::Flow *flow,
                                 const QString &elementId)
{
    DVCore::IJT *ticket = DVCore::IJT::createEmptyIJT();
    ticket->setActiveFileName(path);
    if (flow)
        ticket->setFlowInfo(flow->getId(), flow->getFlowName());
    if (!elementId.isEmpty()) {
        DVCore::IJTAction action = ticket->addAction(QStringLiteral("1"), elementId, path,
                                                     QStringLiteral("ScriptElement"),
                                                     QStringLiteral("0"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
    }
    return ticket;
}

// A variable evaluator answering `result` for every script; it records the
// last call. Register it once per process (the first one made stays).
class VariableEvaluator : public DVCore::IVariableEvaluator
{
public:
    VariableEvaluator() { registered = registerInstance(this); }
    QString evaluateText(const QString &text, const QString &, const DVCore::Flow *,
                         const QString &, const DVCore::IJT *, DVCore::ILogInterface *) override
    {
        return text;
    }
    QVariant evaluate(const QString &script, const DVCore::Flow *flow, const QString &elementId,
                      const DVCore::IJT *ticket, DVCore::ILogInterface *,
                      const QString &variableText) override
    {
        lastScript = script;
        lastFlow = flow;
        lastElementId = elementId;
        lastTicket = ticket;
        lastVariableText = variableText;
        ++calls;
        return result;
    }
    QString evaluateCondition(const QString &, const QString &, const DVCore::Flow *,
                              const QString &, const DVCore::IJT *, DVCore::ILogInterface *) override
    {
        return QStringLiteral("true");
    }
    QList<bool> evaluate(const QStringList &scripts, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *, DVCore::ILogInterface *, const QString &) override
    {
        return QList<bool>(scripts.size(), true);
    }

    bool registered = false;
    QVariant result;
    QString lastScript;
    const DVCore::Flow *lastFlow = nullptr;
    QString lastElementId;
    const DVCore::IJT *lastTicket = nullptr;
    QString lastVariableText;
    int calls = 0;
};

// One script call: a recording frame, a recording log and an interpreter.
struct Call
{
    RecordingLog log;
    RecordingFrame frame;
    QJSEngine engine;

    void expose(const QString &name, QObject *object)
    {
        engine.globalObject().setProperty(name, engine.newQObject(object));
    }
    QJSValue run(const QString &script) { return ScriptTest::run(engine, script); }
    // The messages logged with this operation.
    QList<DVCore::LogMessage> logged(const QString &operation) const
    {
        QList<DVCore::LogMessage> found;
        for (const DVCore::LogMessage &message : log.messages()) {
            if (message.operation == operation)
                found.append(message);
        }
        return found;
    }
};

// Quotes a text as a script string literal.
inline QString js(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Writes a small file, making its folder.
inline bool makeFile(const QString &path, const QByteArray &bytes = QByteArray("data"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

} // namespace JobTest
