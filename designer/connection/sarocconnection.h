#pragma once
#include "designer/connection/sarocrecords.h"
#include "designer/connection/soapcmdthread.h"
#include "guilib/dashboard/dashboardconnection.h"
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace sarocservice {
class Service;
}
class SoapCmdThread;
struct SoapCmdData;

// How long one designer-service call may take before it fails like any
// other failed call ("Network error"), so that a silent server never holds
// the designer. The connect bound applies to every call; each call then has
// the bound of its kind for every send and receive and for the whole
// exchange.
struct SarocCallLimits
{
    int connectMs = 5000;
    int statusMs = 10000;    // GetServerStatus
    int ordinaryMs = 120000; // every operation not named here
    int longMs = 600000;     // ImportFlow, ExportFlow, SubmitFlow
};

// The designer's one connection to the designer service of the local
// server. It owns the client proxy and lets one call run on it at a time,
// guarded by the busy flag: synchronous requests run their call on the
// caller's thread; asynchronous requests run it on a request thread of
// their own (SoapCmdThread) and answer with a signal on the issuing thread.
// Every failure reaches the caller as tcpError("Network error") or, for
// getServerStatus(), as an empty text.
//
// The password is the installation's designer secret
// (DVCore::DesignerSecret) when the constructor gets an empty password: it
// is read before the first call and again before the call after a refused
// one (a SOAP fault, HTTP 401 or 403, or the status text of another
// server), so a secret the server made anew works after one refusal. It
// goes only into the HTTP authorization, never into a log.
//
// The object lives on the thread that made it (the GUI thread), whose
// event loop delivers the proxy renewal timer and the answers of
// asynchronous requests; the thread itself is never started. Any thread may
// make synchronous requests (the server-running checker does); setHostName,
// setPortNumber, init and setCallLimits are for the start, before the first
// request.
class SarocConnection : public QThread, public GuiLib::DashboardConnection
{
    Q_OBJECT
public:
    // The one failure text of every request.
    static const QString kNetworkError;
    // Calls on one proxy before the renewal timer replaces it.
    static constexpr int kRequestsPerProxy = 30;

    SarocConnection(const QString &applicationName, bool timeOut, const QString &user,
                    const QString &password, const QString &hostName, int port);
    // Waits for a running call, then deletes the proxy. Answers of request
    // threads that end afterwards are dropped.
    ~SarocConnection() override;

    void setHostName(const QString &host);
    void setPortNumber(int port);
    void setConnectionInfo(const QString &applicationName, const QString &user,
                           const QString &password);
    void init(const QString &host, int port, const QString &user, const QString &password);
    void setCallLimits(const SarocCallLimits &limits);
    // Moves the connection to another port of its host once no call runs
    // (it takes the busy flag meanwhile), so a request of another thread
    // never sees the endpoint change under it. The thread that made the
    // connection calls it, never while it holds the busy flag itself.
    void switchPort(int port);

    QString applicationName() const { return m_applicationName; }
    QString hostName() const { return m_hostName; }
    int portNumber() const { return m_port; }
    QString user() const { return m_user; }
    QString passwd() const { return m_password; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    int updateFrequence() const { return m_updateFrequence; }
    void setUpdateFrequence(int frequence) { m_updateFrequence = frequence; }
    QString serverName() const { return m_serverName; }
    QString statusString() const { return m_statusString; }
    QDateTime lastAccessed() const { return m_lastAccessed; }

    // Busy flag. waitBlocked takes it, polling every 100 ms while another
    // holder has it; isBlocked answers at once; unblock clears it.
    void waitBlocked();
    bool isBlocked() const override;
    void unblock();

    // Synchronous requests, on the caller's thread.
    QString getServerStatus(); // empty on failure, no signal
    // The ids of the flows the server holds, no signal; false on failure.
    bool flowIds(QStringList &ids);
    // The state the server gives the flow, no signal; empty on failure.
    QString flowState(const QString &flowId);
    bool shutdownServer();
    bool cleanUpNow();
    bool isNoActivity();
    bool cleanLeaveOriginalsList(const QString &flowId, const QString &elementId);
    // Tells the server that this designer holds edits of the flow it lacks
    // (or no longer), under this connection's session id and a name for
    // other designers to see; false on failure. Both are advice only: a
    // failure is no connection error (tcpError is not emitted).
    bool setFlowEdited(const QString &flowId, bool edited);
    // The names of the other designers that hold edits of the flow; empty
    // on failure too.
    QStringList flowEditors(const QString &flowId);
    void getFlowById(const QString &flowId);
    void getFlowStatus(const QString &flowId);
    void getFlowElements(const QString &flowId);
    // Every record after `timeStamp`, page by page: kessikLogsArrived once per
    // page with the time that page was asked after. `newest` becomes the
    // time sent, then the last record's time.
    void getKessikLogs(const QString &timeStamp, QDateTime &newest);
    void removeFlowBlocking(const QString &flowId);

    // Asynchronous requests: each takes the busy flag, starts its request
    // thread and returns; the answer is one signal. On the thread that made
    // the connection a request that finds the flag taken never waits for
    // it: it is queued, and issued in order once the flag is free (checked
    // every kQueueTickMs by that thread's event loop). Another thread's
    // request waits for the flag.
    void getFlowList();
    // getFlowById's asynchronous form: flowXmlArrived or tcpError.
    void fetchFlowById(const QString &flowId);
    void getUIXml();
    void startFlow(const QString &id);
    void stopFlow(const QString &id);
    void removeFlow(const QString &id);
    void submitFlow(const QString &flowXml, bool validate);
    void getUniqueId();
    void submitSettings(const QString &settingsXml);
    void getServerSettings();
    void setHoldProperty(const QString &holdXml);
    void getPluginData(const QString &objType, const QString &flowXml, const QString &objectId,
                       const QString &propName, const QString &objectInfo);
    void getDatabase();
    void getProgressInfo();
    void resetStatistics();
    void importFlow(const QString &filePath);
    void exportFlow(const QString &id, const QString &filePath);
    void submitFlowName(const QString &flowXml);
    void getUserDatabase();
    void setApplicationPath(const QString &pluginName, const QString &applicationPath);
    void clearLogs();
    void retryJob(const QString &jobPath);
    void getDashboardData() override;
    void getJobInfo(const QString &jobPath, const QList<MCustomColumn> &columns);
    void getDatasets(const QString &jobId);
    void getJobsInfo(const QStringList &jobPaths, const QList<MCustomColumn> &columns);
    void retryJobs(const QStringList &jobPaths);
    void retryDashboardItems(const QStringList &itemIds) override;
    // The dashboard's answers come as this object's dashboardDataReceived.
    QObject *dashboardNotifier() override { return this; }
    void searchForApplication(const QString &pluginName);
    void isPropertyValid(const QString &flowXml, const QString &objectId, const QString &tag,
                         const QString &value);
    void getAllFlows();
    void getConnectionData(const QString &objType, const QString &flowXml,
                           const QString &objectId, const QString &connId,
                           const QString &propName, const QString &objectInfo);
    void isConnectionPropertyValid(const QString &flowXml, const QString &objectId,
                                   const QString &connId, const QString &tag,
                                   const QString &value);
    void getVariableValue(const QStringList &variables, const QString &jobPrefix,
                          const QString &flowId, const QString &propName,
                          const QString &objectId, bool isCondition);
    void scanFoldersNow(const QString &flowId);
    void scanNow(const QString &flowId, const QString &objectId);
    void getServerStatusStr();

    // Turns a finished request thread into at most one signal; on the
    // issuing thread.
    void soapCmdComplete(SoapCmdThread *thread);
    // The next asynchronous request of the thread that made the connection
    // is `owner`'s (any tag; null: nobody's), for abandonRequests.
    void claimNextRequest(const void *owner) { m_nextOwner = owner; }
    // `owner` gave up on its requests not answered yet: those still queued
    // are never issued; those on the wire run to their end (the busy flag
    // is held until then), and their answers are dropped without a signal.
    // The thread that made the connection calls it.
    void abandonRequests(const void *owner);
    // Requests queued behind the busy flag; the thread that made the
    // connection reads it.
    int queuedRequests() const { return int(m_queued.size()); }
    static constexpr int kQueueTickMs = 20;

    // Calls made on the current proxy, and proxies replaced so far.
    int requestCount() const { return m_requestCount.load(); }
    int proxyRenewals() const { return m_proxyRenewals.load(); }
    // The renewal tick: replaces a proxy that served more than
    // kRequestsPerProxy calls (taking the busy flag for it; while a call
    // holds the flag it does nothing, and the next tick tries again).
    void renewProxyIfWorn();

signals:
    void flowStarted(const QString &id);
    void flowStopped(const QString &id);
    void flowRemoved(const QString &id, bool removed);
    void flowSubmitted(const QString &flowXml, const QString &resultXml, bool ok);
    void flowNameSubmitted(const QString &flowXml, const QString &resultXml, bool ok);
    void settingsSubmitted(bool ok);
    void holdPropertySet(bool ok);
    void jobRetried(bool ok);
    void jobsRetried(bool ok);
    void dashboardItemsRetried(bool ok);
    void statisticsReset(bool ok);
    void logsCleared(bool ok);
    void flowStatusArrived(const QString &id, const QString &status);
    void flowElementsArrived(const QString &id, const FlowElementList &elements);
    void kessikLogsArrived(const QString &timeStamp, const KessikLogRecordList &records);
    void flowListArrived(const FlowList &flows);
    void allFlowsArrived(const FlowList &flows);
    void pluginDataReceived(const QStringList &values);
    void dashboardDataReceived(const QString &dataXml);
    void propertyIsValid(bool valid);
    void jobInfoArrived(const MFilesPaneJobInfo &info);
    void jobsInfoArrived(const QList<MFilesPaneJobInfo> &infos);
    void flowXmlArrived(const QString &flowXml);
    void uiXmlArrived(const QString &uiXml);
    void databaseInfoArrived(const QString &path);
    void userDatabaseInfoArrived(const QString &path);
    void progressInfoArrived(const QString &progressXml);
    void settingsXmlArrived(const QString &settingsXml);
    void uniqueIdArrived(const QString &id);
    void tcpError(const QString &message);
    void flowExported(const QString &id, const QString &result, bool ok);
    void flowImported(const QString &flowXml, const QString &resultXml);
    void applicationPathSet(bool ok);
    void searchForApplicationResultArrived(const QString &pluginName,
                                           const QString &applicationPath);
    void datasetsArrived(QList<JobDataset> &datasets);
    void flowScanStarted(bool ok);
    void folderScanStarted(bool ok);
    void serverStatusArrived(const QString &status);

protected:
    void timerEvent(QTimerEvent *event) override;
    void run() override;

private:
    friend class SoapCmdThread;

    // The bound of a call: see SarocCallLimits.
    enum class CallKind { Status, Ordinary, Long };
    using ProxyCall = std::function<int(sarocservice::Service &)>;

    // Runs one call on the proxy; the caller holds the busy flag and
    // clears it afterwards. Counts the call, applies its bounds and
    // credentials, and notes a refusal.
    int callProxy(CallKind kind, const ProxyCall &call);
    // A synchronous request: takes the flag, applies the credentials, calls,
    // clears the flag.
    int callBlocking(CallKind kind, const ProxyCall &call);
    // Issues an asynchronous request: takes the busy flag, applies the
    // credentials, makes the request thread with its first text, lets
    // `fill` store the further arguments and starts it. The request thread
    // clears the flag after its call.
    using FillRequest = std::function<void(SoapCmdData &)>;
    void request(SoapRequest code, const QString &text = QString(),
                 const FillRequest &fill = FillRequest());
    // Holder of the busy flag only: the next call re-reads the secret.
    void noteRefusal() { m_secretStale = true; }
    // setConnectionInfo's work with the stored texts: the user id and
    // password bytes (the secret read when it is due) and the proxy pointed
    // at them. Every request does it while it holds the busy flag.
    void applyCredentials();
    void rebuildEndpoint();
    void pointProxy();
    void makeProxy();

    std::atomic<bool> m_busy{false};
    bool m_enabled = true;
    const bool m_timeOut;
    QString m_user;
    QString m_password; // given by the caller; empty: the designer secret
    QString m_applicationName;
    QString m_hostName;
    const QString m_sessionId; // this designer among those the server serves
    int m_port = 0;
    int m_updateFrequence = 5;
    QString m_serverName;
    QString m_statusString;
    QDateTime m_lastAccessed;
    // The bytes the proxy and its context point at; changed only by the
    // holder of the busy flag (or before the first request).
    QByteArray m_endpointBytes;
    QByteArray m_userIdBytes;
    QByteArray m_passwordBytes;
    QByteArray m_secret;       // holder of the busy flag only
    bool m_secretStale = true; // holder of the busy flag only
    SarocCallLimits m_limits;
    std::unique_ptr<sarocservice::Service> m_proxy; // replaced by the holder of the busy flag
    std::atomic<int> m_requestCount{0};
    std::atomic<int> m_proxyRenewals{0};
    int m_renewTimer = 0;
    // Serials of the asynchronous requests: the next one to issue, and the
    // first one whose answer is still wanted.
    struct QueuedRequest
    {
        quint64 serial = 0;
        SoapRequest code = SoapGetFlowList;
        QString text;
        // Filled when the request is made: the caller's arguments a fill
        // reads are gone by the time a queued request goes out.
        std::shared_ptr<SoapCmdData> data;
    };
    // Starts the request thread of `queued`; the caller holds the busy flag.
    void issue(QueuedRequest &queued);
    // The queue's tick: issues the next queued request when the flag is free.
    void issueQueued();
    // The rest of these belong to the thread that made the connection.
    quint64 m_nextSerial = 1;
    const void *m_nextOwner = nullptr;
    QList<QueuedRequest> m_queued;
    int m_queueTimer = 0;
    QHash<quint64, const void *> m_owners; // unanswered requests with an owner
    QSet<quint64> m_abandoned;             // their answers are dropped
};
