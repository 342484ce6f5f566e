#pragma once
// Helpers of the flow element, connection and job output tests: a flow
// built from XML with folders in a private data root, jobs with real
// tickets in those folders, and an entries manager that knows the flow and
// keeps timer intervals.
#include "scripttestsupport.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "tests/support/files.h"
#include <QDir>
#include <QMap>
#include <QTest>
#include <memory>

namespace FlowTest {

// The test entries manager plus the flows it hands out by name and the
// element timers.
class EntriesManager : public ScriptTest::EntriesManager
{
public:
    EntriesManager() : ScriptTest::EntriesManager(QString()) {}
    int getTimerInterval(const QString &flowId, const QString &elementId) override
    {
        return m_timers.value(flowId + QLatin1Char('-') + elementId, 0);
    }
    void setTimerInterval(const QString &flowId, const QString &elementId, int seconds) override
    {
        const QString key = flowId + QLatin1Char('-') + elementId;
        if (m_timers.contains(key))
            m_timers[key] = seconds;
    }
    DVCore::Flow *getFlowByName(const QString &name) override
    {
        return name == m_flowName ? m_flow : nullptr;
    }
    void registerTimer(const QString &flowId, const QString &elementId, int seconds)
    {
        m_timers[flowId + QLatin1Char('-') + elementId] = seconds;
    }
    void setFlow(DVCore::Flow *flow)
    {
        m_flow = flow;
        m_flowName = flow ? flow->getFlowName() : QString();
    }

private:
    QMap<QString, int> m_timers;
    DVCore::Flow *m_flow = nullptr;
    QString m_flowName;
};

inline QString fieldsXml(const QMap<QString, QString> &fields)
{
    QString xml;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        xml += QStringLiteral("<%1>%2</%1>").arg(it.key(), it.value().toHtmlEscaped());
    return xml;
}

// A flow "Test flow" (id "5") in a data root with tickets, datasets and a
// counter store:
//   folder "1" (In)  --"10" In-->  script element "2" (Script)
//   script "2" --"11" To A--> folder "3" (Out A)
//   script "2" --"12" To B--> folder "4" (Out B)
class FlowFixture
{
public:
    FlowFixture()
    {
        in = env.root.makeFolder(QStringLiteral("flow/in"));
        outA = env.root.makeFolder(QStringLiteral("flow/outA"));
        outB = env.root.makeFolder(QStringLiteral("flow/outB"));
        flow.reset(DVCore::Flow::createEmptyFlow(QStringLiteral("5")));
        flow->getHeader().createField(QStringLiteral("Name")).setValue(QStringLiteral("Test flow"));
        flow->setFlowState(QStringLiteral("Running"));
        addFolder(QStringLiteral("1"), QStringLiteral("In"), in);
        addElement(QStringLiteral("2"), QStringLiteral("ScriptElement"), QStringLiteral("Script"));
        addFolder(QStringLiteral("3"), QStringLiteral("Out A"), outA);
        addFolder(QStringLiteral("4"), QStringLiteral("Out B"), outB);
        addConnection(QStringLiteral("10"), QStringLiteral("In"), QStringLiteral("1"),
                      QStringLiteral("2"));
        addConnection(QStringLiteral("11"), QStringLiteral("To A"), QStringLiteral("2"),
                      QStringLiteral("3"));
        addConnection(QStringLiteral("12"), QStringLiteral("To B"), QStringLiteral("2"),
                      QStringLiteral("4"));
    }

    DVCore::FlowObject addElement(const QString &id, const QString &type, const QString &name,
                                  QMap<QString, QString> fields = {})
    {
        fields.insert(QStringLiteral("Type"), type);
        fields.insert(QStringLiteral("Name"), name);
        return flow->createFromXml(
            QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>%2</Fields></Object>")
                .arg(id, fieldsXml(fields)));
    }
    DVCore::FlowObject addFolder(const QString &id, const QString &name, const QString &path)
    {
        return addElement(id, QStringLiteral("Folder"), name, {{QStringLiteral("Path"), path}});
    }
    DVCore::FlowObject addConnection(const QString &id, const QString &name, const QString &from,
                                     const QString &to, QMap<QString, QString> fields = {})
    {
        fields.insert(QStringLiteral("Name"), name);
        fields.insert(QStringLiteral("Sourceobject"), from);
        fields.insert(QStringLiteral("Destobject"), to);
        if (!fields.contains(QStringLiteral("Type")))
            fields.insert(QStringLiteral("Type"), QStringLiteral("Move"));
        if (!fields.contains(QStringLiteral("Hold")))
            fields.insert(QStringLiteral("Hold"), QStringLiteral("No"));
        return flow->createFromXml(
            QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>%2</Fields></Object>")
                .arg(id, fieldsXml(fields)));
    }

    // A job file `name` (given a fresh unique name prefix) in `folder`
    // with `content`, and its saved ticket whose active action is for the
    // element `elementId`. Returns the file's path.
    QString makeJob(const QString &folder, const QString &name, const QString &elementId,
                    bool alreadyProcessed = false, const QByteArray &content = "job data")
    {
        DVCore::FileManager *files = DVCore::FileManager::instance();
        const QString path = folder + QLatin1Char('/') + files->generateFileName(name, false, true);
        TestSupport::writeFileOrFail(path, content);
        std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
        ticket->setState(DVCore::IJTStateProcessing);
        ticket->setFlowId(flow->getId());
        ticket->setFlowName(flow->getFlowName());
        DVCore::IJTAction action = ticket->addAction(QStringLiteral("1"), elementId, path,
                                                     QStringLiteral("ScriptElement"),
                                                     QStringLiteral("0"));
        ticket->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        if (alreadyProcessed)
            ticket->getActiveAction().setProperty(QStringLiteral("AlreadyProcessed"),
                                                  QStringLiteral("Yes"));
        if (!files->setFileIJT(path, ticket.get()))
            QTest::qFail("ticket not saved", __FILE__, __LINE__);
        return path;
    }

    // The saved ticket of a job file (owned by the caller); null when none.
    DVCore::IJT *ticketOf(const QString &path)
    {
        return DVCore::FileManager::instance()->getFileIJT(path);
    }

    TicketTest::Environment env;
    std::unique_ptr<DVCore::Flow> flow;
    QString in;
    QString outA;
    QString outB;
};

inline std::unique_ptr<BaseFrameworkEnvironment>
newFrame(FrameworkRunMode mode = RunModeRegular, const QString &applicationPath = QString())
{
    return std::make_unique<BaseFrameworkEnvironment>(nullptr, nullptr, QString(),
                                                      applicationPath, GlobalUserPreferences(),
                                                      mode);
}

// What the tests of one script call share: the entries manager (one for
// the test program), and per test function a fresh flow fixture, a
// recording log and a run frame. A test class derives from QObject and
// this, and calls the four steps from its initTestCase, cleanupTestCase,
// init and cleanup.
class CallSetup
{
protected:
    void setUpProgram() { m_manager = new EntriesManager(); }
    void tearDownProgram() { IFrameworkEntriesManager::finalize(); }
    void setUpCall()
    {
        m_fixture = std::make_unique<FlowFixture>();
        m_manager->setFlow(m_fixture->flow.get());
        m_manager->clearDebugMessages();
        m_log = std::make_unique<RecordingLog>();
        m_frame = newFrame();
    }
    // The frame goes first: it frees the call's objects, which use the log
    // and the flow.
    void tearDownCall()
    {
        m_frame.reset();
        m_manager->setFlow(nullptr);
        m_fixture.reset();
    }

    EntriesManager *m_manager = nullptr;
    std::unique_ptr<FlowFixture> m_fixture;
    std::unique_ptr<RecordingLog> m_log;
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
};

// The script object as the interpreter sees it.
inline QJSValue wrap(QJSEngine &engine, QObject *object)
{
    return engine.newQObject(object);
}

} // namespace FlowTest

namespace FlowTest {

// The jobs of a job list object, read through its script methods when it
// has them, else through its native list.
template <class List>
auto nativeJobs(List *list, int) -> decltype(list->jobs(), QList<QObject *>())
{
    QList<QObject *> jobs;
    for (auto *job : list->jobs())
        jobs.append(job);
    return jobs;
}
template <class List>
QList<QObject *> nativeJobs(List *, long)
{
    return {};
}

template <class List>
QList<QObject *> jobsOf(QObject *object)
{
    QList<QObject *> jobs;
    if (!object)
        return jobs;
    const QMetaObject *meta = object->metaObject();
    if (meta->indexOfMethod("getCount()") >= 0 && meta->indexOfMethod("at(int)") >= 0) {
        QJSEngine engine;
        QJSValue list = engine.newQObject(object);
        const int count = list.property(QStringLiteral("getCount")).callWithInstance(list).toInt();
        for (int i = 0; i < count; ++i)
            jobs.append(list.property(QStringLiteral("at")).callWithInstance(list, {i}).toQObject());
        return jobs;
    }
    return nativeJobs(qobject_cast<List *>(object), 0);
}

} // namespace FlowTest
