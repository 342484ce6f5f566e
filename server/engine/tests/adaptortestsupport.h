#pragma once
// What the element adaptor tests share: element doubles with a declaration
// of their own, a plug-in with several instances, a real entries manager
// and jobs with real tickets in a flow "F".
#include "tests/support/workthread.h"
#include "actionfixture.h"
#include "server/engine/flowelementadaptor.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include "core/environment/iloginterface.h"
#include "core/jobs/ijt.h"
#include "core/transfer/tests/recordinglog.h"
#include <QDeadlineTimer>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

namespace AdaptorTests {

// The process-wide entries manager of the tests, knowing the test flow.
using TestManager = HostTest::EntriesManager;

const QString kElementId = QStringLiteral("E");
const QString kElementType = QStringLiteral("Tester~Adaptor element");

// The declaration of a test element of the mode ("" leaves the element
// out); `extraFields` goes into "ElementFields".
inline QString declaration(const QString &mode, const QString &extraFields = QString(),
                           const QString &name = kElementType)
{
    QString xml = QStringLiteral("<ScriptDeclaration><ElementFields><Name>%1</Name>"
                                 "<Tooltip>Tests the adaptor</Tooltip>")
                      .arg(name);
    if (!mode.isNull())
        xml += QStringLiteral("<ExecutionMode>%1</ExecutionMode>").arg(mode);
    return xml + extraFields + QStringLiteral("</ElementFields></ScriptDeclaration>");
}

// What a test element does in jobArrived.
enum class JobBehaviour {
    Nothing,
    FailedOnce,        // marks the action FailedOnce
    FailedOnceAndFail, // marks FailedOnce, then fails the job
    Hold,              // marks the action PutOnHold
    Fail,              // fails the job
    WaitForAbort,      // returns once abort() ran
    WaitForProcess,    // starts "sleep 30" as a process of the frame and waits for it
    ScriptLoop,        // runs a JavaScript jobArrived that loops for ever
};

// A flow element implementation whose entry points count, record and
// behave as the test sets. Any thread may call it.
class TestElement : public virtual FlowElementBase
{
public:
    explicit TestElement(const QString &declarationXml) : m_declaration(declarationXml) {}

    QString getFlowElementDeclaration() override { return m_declaration; }
    QIcon getFlowElementIcon() override
    {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return QIcon(QPixmap::fromImage(image));
    }
    bool isEntryPointPresent(const QString &name) override
    {
        QMutexLocker locker(&m_mutex);
        return m_entryPoints.contains(name);
    }
    void jobArrived(Wendro *element, Job *job) override
    {
        ++jobs;
        if (element && element->getEnvironment())
            secondsLeft = element->getEnvironment()->getSecondsLeft();
        if (++m_inside > 1)
            overlapped = true;
        m_entered.release();
        switch (behaviour) {
        case JobBehaviour::Nothing:
            break;
        case JobBehaviour::FailedOnce:
            job->ticket()->setFailedOnce();
            break;
        case JobBehaviour::FailedOnceAndFail:
            job->ticket()->setFailedOnce();
            job->fail(QStringLiteral("Failed by the element"));
            break;
        case JobBehaviour::Hold:
            job->ticket()->setPutOnHold();
            break;
        case JobBehaviour::Fail:
            job->fail(QStringLiteral("Failed by the element"));
            break;
        case JobBehaviour::WaitForAbort:
            m_aborted.tryAcquire(1, 20000);
            break;
        case JobBehaviour::ScriptLoop: {
            ScriptCodeAndLangStruct script;
            script.code = QStringLiteral("function jobArrived(s, job) { while (true) {} }");
            script.javaScript = true;
            BaseEntriesManager::instance()->jobArrived(element, job, script, nullptr);
            break;
        }
        case JobBehaviour::WaitForProcess: {
            QProcess process;
            element->getEnvironment()->addExternalProcess(&process);
            process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            process.waitForStarted(5000);
            process.waitForFinished(20000);
            element->getEnvironment()->removeExternalProcess(&process);
            break;
        }
        }
        --m_inside;
        jobReturned = true;
    }
    void timerFired(Wendro *) override { ++ticks; }
    void abort(Environment *environment) override
    {
        abortObject = environment;
        ++aborts;
        if (hangInAbort)
            m_abortRelease.tryAcquire(1, 20000);
        m_aborted.release();
    }
    bool isPropertyValid(Wendro *element, const QString &tag, const QString &value) override
    {
        ++propertyChecks;
        QMutexLocker locker(&m_mutex);
        m_lastCheck = {tag, value, element ? element->elementId() : QString()};
        return !m_rejected.contains(value);
    }
    bool isConnectionPropertyValid(Wendro *, Connection *, const QString &,
                                   const QString &) override
    {
        ++connectionChecks;
        return true;
    }
    QString findApplicationPath(Environment *environment, bool setUp) override
    {
        ++searches;
        lastSetUp = setUp;
        lastRunMode = environment && environment->getEnvironment()
            ? int(environment->getEnvironment()->getRunMode())
            : -1;
        QMutexLocker locker(&m_mutex);
        return m_foundPath;
    }
    bool isMultipleAllowed() override { return multipleAllowed; }

    void setEntryPoints(const QStringList &names)
    {
        QMutexLocker locker(&m_mutex);
        m_entryPoints = QSet<QString>(names.cbegin(), names.cend());
    }
    void reject(const QString &value)
    {
        QMutexLocker locker(&m_mutex);
        m_rejected.insert(value);
    }
    void setFoundPath(const QString &path)
    {
        QMutexLocker locker(&m_mutex);
        m_foundPath = path;
    }
    QStringList lastCheck() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lastCheck;
    }
    // Waits until jobArrived has been entered once more.
    bool waitEntered(int milliseconds = 10000) { return m_entered.tryAcquire(1, milliseconds); }
    void releaseAbort() { m_abortRelease.release(); }
    // Lets a job waiting for its abort (WaitForAbort) return without one.
    void releaseJob() { m_aborted.release(); }

    JobBehaviour behaviour = JobBehaviour::Nothing;
    std::atomic<bool> hangInAbort{false};
    std::atomic<bool> multipleAllowed{false};
    std::atomic<bool> jobReturned{false};
    std::atomic<bool> overlapped{false}; // two jobs were inside jobArrived at once
    std::atomic<int> jobs{0};
    std::atomic<int> ticks{0};
    std::atomic<int> secondsLeft{-1}; // what the last job's frame reported
    std::atomic<int> aborts{0};
    std::atomic<int> propertyChecks{0};
    std::atomic<int> connectionChecks{0};
    std::atomic<int> searches{0};
    std::atomic<bool> lastSetUp{false};
    std::atomic<int> lastRunMode{-1};
    std::atomic<Environment *> abortObject{nullptr};

private:
    QString m_declaration;
    std::atomic<int> m_inside{0};
    mutable QMutex m_mutex; // guards the sets, the found path and the last check
    QSet<QString> m_entryPoints;
    QSet<QString> m_rejected;
    QString m_foundPath;
    QStringList m_lastCheck;
    QSemaphore m_entered;
    QSemaphore m_aborted;
    QSemaphore m_abortRelease;
};

// A test element the server runs on a persistent thread of its own.
class PersistentTestElement : public TestElement, public FlowElementPersistent
{
public:
    explicit PersistentTestElement(const QString &declarationXml) : TestElement(declarationXml) {}
    bool initializeProcessing(Environment *) override
    {
        ++initializations;
        return true;
    }
    void finalizeProcessing(Environment *) override { ++finalizations; }
    void jobArrived(Wendro *element, Job *job) override
    {
        jobThread = QThread::currentThread();
        TestElement::jobArrived(element, job);
    }

    std::atomic<int> initializations{0};
    std::atomic<int> finalizations{0};
    std::atomic<QThread *> jobThread{nullptr};
};

// A plug-in offering several instances of one element.
class MultiPlugin : public ITellanPlugin
{
public:
    MultiPlugin(int count, const QString &declarationXml)
    {
        for (int i = 0; i < count; ++i)
            m_elements.emplace_back(new TestElement(declarationXml));
    }
    QList<FlowElementInterface *> getFlowElementImplementations() override
    {
        QList<FlowElementInterface *> list;
        for (const auto &element : m_elements)
            list.append(element.get());
        return list;
    }
    TestElement *element(int i) const { return m_elements.at(size_t(i)).get(); }
    int indexOf(FlowElementInterface *element) const
    {
        for (size_t i = 0; i < m_elements.size(); ++i) {
            if (m_elements.at(i).get() == element)
                return int(i);
        }
        return -1;
    }

private:
    std::vector<std::unique_ptr<TestElement>> m_elements;
};

// A server in a private root, a flow "F" with the element "E" (fields as
// given) between two folders, and jobs with saved tickets for "E".
class JobFixture
{
public:
    explicit JobFixture(const QStringList &elementFields = {})
    {
        flow = ActionTests::makeFlow();
        in = server.folder(QStringLiteral("in"));
        QStringList fields = {QStringLiteral("Type=") + kElementType,
                              QStringLiteral("Name=Tested")};
        fields += elementFields;
        ActionTests::addObject(*flow, QStringLiteral("1"), QStringLiteral("object"),
                               {QStringLiteral("Type=Folder"), QStringLiteral("Name=In"),
                                QStringLiteral("Path=") + in});
        element = ActionTests::addObject(*flow, kElementId, QStringLiteral("object"), fields);
        ActionTests::addObject(*flow, QStringLiteral("10"), QStringLiteral("connection"),
                               {QStringLiteral("Type=Move"), QStringLiteral("Name=c"),
                                QStringLiteral("Sourceobject=1"),
                                QStringLiteral("Destobject=") + kElementId,
                                QStringLiteral("Hold=No")});
    }
    // A job file in "in" with a saved ticket whose active action runs "E";
    // owned by the caller.
    DVCore::IJT *makeJob(const QString &name = QStringLiteral("job.txt"),
                         QString *pathOut = nullptr)
    {
        const QString path = ActionTests::ServerFixture::makeJob(in, name, "content");
        DVCore::IJT *ticket = ActionTests::ServerFixture::makeTicket(
            path, *flow, QStringLiteral("1"), kElementId, kElementType);
        ticket->save();
        if (pathOut)
            *pathOut = path;
        return ticket;
    }

    ActionTests::ServerFixture server;
    std::unique_ptr<DVCore::Flow> flow;
    DVCore::FlowObject element;
    QString in;
};

using TestSupport::WorkThread;

} // namespace AdaptorTests
