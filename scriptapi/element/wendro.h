#pragma once
#include "scriptapi/environment/environment.h"
#include "scriptapi/vespid_export.h"
#include "core/flow/flowobject.h"
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class Connection;
class JobBasic;
class JobList;
namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// The script class "Wendro": the flow element that runs the call.
// WendroBasic is the read-only view (script expressions); Wendro adds
// properties, connections, job creation, the timer and element failure.
// Both are environment objects; their log methods fill in the flow and the
// element. Used on the thread of its call only.
class VESPID_EXPORT WendroBasic : public Environment
{
    Q_OBJECT
public:
    // None of the pointers is owned; `ticket` may be null. Without a flow
    // the object works on an empty placeholder flow of its own (id "0"),
    // with an assertion logged.
    WendroBasic(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
                DVCore::IJT *ticket, DVCore::ILogInterface *log);
    ~WendroBasic() override;

    DVCore::Flow *flow() const { return m_pFlow; }
    QString elementId() const { return m_ElementId; }
    DVCore::IJT *ticket() const { return m_pTicket; }
    const DVCore::FlowObject &element() const { return m_Element; }

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE QString getFlowName();
    Q_INVOKABLE QString getElementName();
    // Every job waiting on the incoming connections, connection after
    // connection in the flow's order.
    Q_INVOKABLE QObject *getJobs();
    // True while the flow is being stopped.
    Q_INVOKABLE bool isDeactivating();

    // --- For the script host, plug-ins and the connection objects ------------
    // Adds the flow's name and the element's name to the message.
    DVCore::LogMessage logVariant(int level, const QString &message,
                                  const QVariant &extra) override;
    bool hasProperty(const QString &name) const;
    // Property values of `object` (this element or one of its connections)
    // for `job` (null: the object's own ticket). Undefined (an invalid
    // variant) for a missing property, with an error logged.
    QVariant getPropertyValueList(const QString &name, const DVCore::FlowObject &object,
                                  JobBasic *job);
    // The first value; undefined when there is none.
    QVariant getPropertyValue(const QString &name, const DVCore::FlowObject &object,
                              JobBasic *job);
    // Undefined when `object` has no such property.
    QVariant getPropertyEditor(const QString &name, const DVCore::FlowObject &object);
    QVariant isPropertyValueStatic(const QString &name, const DVCore::FlowObject &object);
    QVariant isPropertyValueActual(const QString &name, const DVCore::FlowObject &object);
    // New objects owned by the frame's collector.
    Connection *getConnectionById(const QString &id);
    Connection *getOutgoingConnectionByName(const QString &name); // null when none
    Connection *getIncomingConnectionByName(const QString &name); // null when none
    // The jobs waiting on the connection: an empty list for a null or held
    // connection; null (and the element failed) when its source folder
    // can't be read.
    JobList *getJobsForConnection(Connection *connection);
    // The job of a file carrying a unique name prefix (owning its ticket);
    // null for an ignored file or one without a ticket.
    JobBasic *findJobForFile(const QString &fileName);
    // Logs the error and registers the element as a failing process; the
    // call goes on.
    void failProcessVariant(const QString &message, const QVariant &extra);

protected:
    // The frame's run mode; regular without a frame.
    int runMode() const;
    // A logger for the job (may be null) in this flow that takes this
    // object's context; owned by the frame's collector (null without one).
    DVCore::ILogInterface *createJobLog(const DVCore::IJT *ticket);
    JobList *jobsForConnection(const DVCore::FlowObject &connection);
    Connection *connectionByName(const QList<DVCore::FlowObject> &connections,
                                 const QString &name);

    DVCore::Flow *m_pFlow; // not owned (unless it is m_OwnedFlow)
    DVCore::FlowObject m_Element;
    QString m_ElementId;
    DVCore::IJT *m_pTicket; // not owned, may be null

private:
    std::unique_ptr<DVCore::Flow> m_OwnedFlow; // the placeholder flow, if any
};

class VESPID_EXPORT Wendro : public WendroBasic
{
    Q_OBJECT
public:
    Wendro(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
           DVCore::IJT *ticket, DVCore::ILogInterface *log);
    ~Wendro() override;

    using WendroBasic::getJobsForConnection;
    using WendroBasic::getPropertyEditor;
    using WendroBasic::getPropertyValue;
    using WendroBasic::getPropertyValueList;
    using WendroBasic::isPropertyValueActual;
    using WendroBasic::isPropertyValueStatic;

    // --- Script methods --------------------------------------------------------
    // The element's name declared in its script package; empty when it has
    // none or the package can't be read.
    Q_INVOKABLE QString getScriptName();
    Q_INVOKABLE QString getElementID();
    // `job`: a job object, or null for the call's own job. For a plug-in
    // element, the special property "ApplicationPath" is the frame's.
    Q_INVOKABLE QVariant getPropertyValue(const QString &name);
    Q_INVOKABLE QVariant getPropertyValue(const QString &name, QObject *job);
    Q_INVOKABLE QVariant getPropertyValueList(const QString &name);
    Q_INVOKABLE QVariant getPropertyValueList(const QString &name, QObject *job);
    Q_INVOKABLE QVariant getPropertyEditor(const QString &name);
    Q_INVOKABLE QVariant isPropertyValueStatic(const QString &name);
    Q_INVOKABLE QVariant isPropertyValueActual(const QString &name);
    Q_INVOKABLE QObject *getInConnections();
    Q_INVOKABLE QObject *getOutConnections();
    Q_INVOKABLE QObject *getJobsForConnection(QObject *connection);
    // A new job of this element that exists only in the frame until it is
    // sent somewhere.
    Q_INVOKABLE QObject *createNewJob();
    Q_INVOKABLE QObject *createNewJob(const QString &origin);
    Q_INVOKABLE int getTimerInterval();
    Q_INVOKABLE void setTimerInterval(int seconds);
    Q_INVOKABLE void failProcess(const QString &message);
    // `extra`: a text or a number.
    Q_INVOKABLE void failProcess(const QString &message, const QVariant &extra);

    // The job createNewJob makes (for native callers).
    JobBasic *newJob(const QString &origin);
};
