#pragma once
#include "designer/connection/sarocrecords.h"
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class SarocConnection;

namespace Omvika {

class ForceQuiteDialog;

// The designer's "Please Wait..." dialog and the layer that turns the
// asynchronous requests of the server connection into blocking calls: each
// method sends its request, pumps the event loop (user input excluded) until
// the reply arrives and returns the answer. The dialog shows itself only
// when a reply takes longer than about 1.5 seconds. Requests over several
// items are sent one after the other, each next one from the reply of the
// previous, with a running counter in the action text. A transport error
// ends the wait: the caller gets false, an empty text or empty maps. So
// does Cancel, which the shown dialog offers ("Waiting for the
// server..."): the answers of what was asked are then dropped when they
// come, and a request that follows first waits (the window painting) until
// the abandoned call has ended.
//
// GUI thread only; one request or sequence at a time. Also carries the
// shutdown of the server: status polling every 400 ms and the force-quit
// list when the server names tasks that keep it from stopping.
class ServerOperationDialog : public QDialog
{
    Q_OBJECT
public:
    enum StringRequestOperations {
        LoadPreferences = 0,
        CreateNewFlow = 1,
        LoadLogs = 3,
        LoadUsersAndGroups = 4,
        WaitForServerStartUp = 5,
    };
    enum StringSubmissionOperations {
        SavePreferences = 0,
        HoldReleaseConnection = 1,
        SetApplicationPath = 5,
        ResetStatistics = 7,
        ClearLogs = 8,
    };
    enum FlowControlOperations {
        StopFlows = 0,
        StopAndSubmitFlows = 1,
        SubmitFlows = 2,
        SubmitAndStartFlows = 3,
        FetchFlows = 4,
        FetchAndStartFlows = 5,
        SubmitAndExportFlows = 6,
    };

    ServerOperationDialog(SarocConnection *connection, QWidget *parent);
    ~ServerOperationDialog() override;

    QString requestString(const StringRequestOperations &operation, const QString &argument);
    bool submitString(const StringSubmissionOperations &operation, const QString &first,
                      const QString &second);
    bool submitFlowName(const QString &flowXml, QString *out);
    QStringList getVariableValue(const QStringList &varList, const QString &jobPrefix,
                                 const QString &flowId, const QString &propName,
                                 const QString &objectId, bool isCondition);
    QStringList getPluginData(const QString &objType, const QString &flowXml,
                              const QString &objectId, const QString &propName,
                              const QString &objectInfo);
    QStringList getConnectionData(const QString &objType, const QString &flowXml,
                                  const QString &objectId, const QString &connId,
                                  const QString &propName, const QString &objectInfo);
    QList<JobDataset> getJobDatasets(const QString &jobId);
    bool isPropertyValid(const QString &flowXml, const QString &objectId, const QString &tag,
                         const QString &value);
    bool isConnectionPropertyValid(const QString &flowXml, const QString &objectId,
                                   const QString &connId, const QString &tag,
                                   const QString &value);

    // Loads all flows and the element catalogue; returns the catalogue XML
    // and replaces `*flows` by the flow XML texts. After a transport error:
    // an empty text, `*flows` untouched.
    QString connectServer(QList<QString> *flows);
    bool performFlowControlOperation(const FlowControlOperations &operation, const QString &text,
                                     const QMap<QString, QString> &flowXmlById,
                                     const QMap<QString, bool> &flagById,
                                     QMap<QString, QString> &outputXmlById,
                                     QMap<QString, QString> &resultXmlById, bool validate);
    bool exportFlows(const QStringList &ids, const QMap<QString, bool> &submitFirst,
                     const QMap<QString, QString> &targetPathById,
                     const QMap<QString, QString> &flowXmlById,
                     QMap<QString, QString> &outputXmlById,
                     QMap<QString, QString> &submitResultById,
                     QMap<QString, QString> &exportErrorById);
    // Asks the server to import each package in turn. False when the
    // server did not answer one or the user cancelled the wait;
    // `unansweredPath` (when given) names it then, and the output maps stay
    // empty, except after Cancel: they hold the packages answered before.
    bool importFlows(const QStringList &paths, QMap<QString, QString> &outputXmlByPath,
                     QMap<QString, QString> &resultXmlByPath, QString *unansweredPath = nullptr);
    // `removedIds` (when given) receives the ids the server confirmed as
    // removed: after a transport error the others are in an unknown state.
    bool removeFlows(const QStringList &ids, QStringList &failedIds,
                     QStringList *removedIds = nullptr);
    bool retryJobs(const QStringList &jobPaths);
    void searchForApplications(const QStringList &pluginNames);
    void cleanupNow();
    void shutdownServer(const QString &text);

    // How the server service is stopped (the application controller's
    // synchronous shutdown request) and how a force-quit ends the server
    // process; both replaceable for tests. The default kill ends only a
    // process of the current user named like the server.
    void setStopServiceHook(std::function<void()> hook) { m_stopService = std::move(hook); }
    void setKillServerHook(std::function<bool()> hook) { m_killServer = std::move(hook); }
    // The status poll of the shutdown countdown; tests shorten it.
    void setStatusInterval(int milliseconds);

    QString actionText() const;
    // True when the last wait ended by Cancel.
    bool wasCancelled() const { return m_cancelled; }
    // Cancel while the dialog shows a wait; otherwise closes it.
    void reject() override;
    ForceQuiteDialog *forceQuiteDialog() const { return m_forceQuite; }
    // Ends only a process of the current user whose name matches `pattern`
    // (case-insensitive wildcard), never this process; false when one
    // matched and could not be ended.
    static bool killOwnProcess(const QString &pattern);

signals:
    void finishedRetryingJobs(bool withErrors);

protected:
    void keyPressEvent(QKeyEvent *event) override;

protected slots:
    void searchForApplicationResultArrived(const QString &app, const QString &result);
    void jobRetried(bool result);
    void stringReceived(const QString &result);
    void submissionCompleted(bool result);
    void flowNameSubmitted(const QString &outputXml, const QString &resultXml, bool result);
    void flowExported(const QString &id, const QString &resultXml, bool result);
    void flowImported(const QString &outputFlowXml, const QString &resultXml);
    void flowStarted(const QString &flowId);
    void flowStopped(const QString &flowId);
    void flowListArrived(const FlowList &flowXmlList);
    void flowXmlArrived(const QString &flowXml);
    void allFlowXmlArrived(const FlowList &flowList);
    void uiXmlArrived(const QString &uiXml);
    void flowRemoved(const QString &flowId, bool result);
    void flowSubmitted(const QString &outputFlowXml, const QString &resultXml, bool result);
    void pluginDataReceived(const QStringList &pluginData);
    void datasetsReceived(QList<JobDataset> &datasetList);
    void propertyValidReceived(bool result);
    void tcpError(const QString &errMessage);
    void serverTimerTick();
    void killServerProcess();

private:
    // Sets the frame of a request: error cleared, waiting set, action shown.
    void begin(const QString &action);
    // Waits for the reply: up to 1499 ms in 50 ms steps without the
    // dialog, then modally until a reply slot ends it.
    void delayedExec();
    // Ends the pending wait from a reply slot.
    void finish();
    // The connection, its next request marked as this dialog's (so that
    // Cancel abandons it and nobody else's).
    SarocConnection *ask();
    // Lets the window's events run until no call holds the connection (an
    // abandoned one, or another thread's), so that the next request does
    // not wait for the connection on the window's thread.
    void waitForLine();
    // Fills the work queue with `items` and the trailing count, and builds
    // the counter text: `single` for one item, `several` with the count.
    void startQueue(const QStringList &items, const QString &single, const QString &several);
    QString counterFor(int position) const;
    // Shows the position of the item at the head of the queue.
    void showCounter();
    bool queueDone() const { return m_workQueue.size() <= 1; }
    QString currentId() const { return m_workQueue.value(0); }
    // The first step of the flow at the head of the queue.
    void sendFlowStep();
    // Takes the head flow off the queue and starts the next, or ends.
    void moveOn(bool updateLabel = true);

    SarocConnection *m_connection;
    QTimer *m_statusTimer;
    QLabel *m_actionLabel;
    QLabel *m_waitLabel;
    QPushButton *m_cancelButton;
    bool m_waiting = false;
    bool m_inWait = false; // the wait of delayedExec shows the dialog
    bool m_cancelled = false;
    bool m_cancellable = true; // the wait offers Cancel
    bool m_cleanup = false;
    bool m_error = false;
    int m_expectedFlows = 0;
    int m_loadedFlowCount = 0;
    QList<QString> m_loadedFlows;
    QString m_resultText;
    bool m_resultFlag = false;
    QStringList m_pluginData;
    bool m_valid = true;
    QStringList m_failedRemovals;
    QStringList m_removed;
    QStringList m_workQueue;
    QMap<QString, QString> m_primary;
    QMap<QString, QString> m_submissionXml;
    QMap<QString, bool> m_flags;
    QMap<QString, QString> m_outputXml;
    QMap<QString, QString> m_resultXml;
    QMap<QString, QString> m_exportErrors;
    QString m_counterText;
    QList<JobDataset> m_datasets;
    bool m_sequence = false;
    bool m_validate = false;
    int m_operation = StopFlows;
    ForceQuiteDialog *m_forceQuite = nullptr;
    int m_waitingNums = 0;
    std::function<void()> m_stopService;
    std::function<bool()> m_killServer;
};

} // namespace Omvika
