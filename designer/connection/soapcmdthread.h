#pragma once
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>

class SarocConnection;
struct SoapCmdData;

// The asynchronous requests of the server connection: which operation a
// request thread calls and which signal its answer becomes. Values that no
// request uses (1, 3, 8, ...) call nothing and emit nothing.
enum SoapRequest : int {
    SoapGetFlowList = 0,
    SoapGetUIXml = 2,
    SoapStartFlow = 4,
    SoapStopFlow = 5,
    SoapRemoveFlow = 6,
    SoapSubmitFlow = 7,
    SoapGetUniqueId = 9,
    SoapSubmitSettings = 10,
    SoapGetServerSettings = 11,
    SoapSetHoldProperty = 12,
    SoapGetPluginData = 13,
    SoapGetDatabase = 14,
    SoapGetProgressInfo = 15,
    SoapResetStatistics = 16,
    SoapImportFlow = 18,
    SoapExportFlow = 19,
    SoapSubmitFlowName = 20,
    SoapGetUserDatabase = 21,
    SoapSetApplicationPath = 23,
    SoapClearLogs = 24,
    SoapRetryJob = 25,
    SoapGetDashboardData = 27,
    SoapGetJobInfo = 28,
    SoapGetDatasets = 29,
    SoapGetJobsInfo = 30,
    SoapRetryJobs = 31,
    SoapRetryDashboardItems = 32,
    SoapSearchForApplication = 34,
    SoapIsPropertyValid = 35,
    SoapGetAllFlows = 36,
    SoapGetConnectionData = 37,
    SoapIsConnectionPropertyValid = 38,
    SoapGetVariableValue = 39,
    SoapScanFoldersNow = 40,
    SoapScanNow = 41,
    SoapGetServerStatusStr = 42,
    SoapGetFlowById = 43,
};

// One asynchronous request of a SarocConnection: made and started by the
// request method, which took the connection's busy flag for it; run() makes
// the one call on the connection's proxy and clears the flag; complete(),
// queued to the issuing thread when the thread has finished, hands the
// answer to the connection (one signal) and deletes the thread object
// later. Nobody else keeps or deletes it. Arguments and answers are copies
// of its own (SoapCmdData), touched by the request thread only while it
// runs.
class SoapCmdThread : public QThread
{
    Q_OBJECT
public:
    SoapCmdThread(SarocConnection *connection, SoapRequest request, const QString &text);
    ~SoapCmdThread() override;

    SoapRequest request() const { return m_request; }
    // The code of the call: 0 success; valid once run() has returned.
    int resultCode() const { return m_result; }
    SoapCmdData &data() { return *m_data; }
    // The connection's number of the request, in issuing order.
    quint64 serial() const { return m_serial; }
    void setSerial(quint64 serial) { m_serial = serial; }

public slots:
    void complete();

protected:
    void run() override;

private:
    int m_result = 0;
    quint64 m_serial = 0;
    const SoapRequest m_request;
    std::unique_ptr<SoapCmdData> m_data;
    // The issuing thread owns the connection; a connection destroyed before
    // the answer came drops it.
    QPointer<SarocConnection> m_connection;
    SarocConnection *const m_caller; // the connection the call runs on
};
