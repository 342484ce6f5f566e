/*
 * Turns asynchronous server requests into calls that return a result, showing a wait dialog if the
 * answer is slow. A public call stores its inputs in members, sets m_waiting, sends through ask()
 * and blocks in delayedExec(); a reply slot then stores the answer and calls finish(), which
 * clears m_waiting and releases the caller. Calls on several items keep a work queue, and the
 * reply to one item sends the request for the next. Reply slots drop what arrives while m_waiting
 * is false, so the flag has to be set before a request goes out. Transport errors and Cancel end
 * the wait with m_error set. Server shutdown is different: it polls the status on a timer until
 * the server has gone.
 */
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/shell/applicationcontroller.h"
#include "designer/connection/sarocconnection.h"
#include "designer/dialogs/forcequitedialog.h"
#include "guilib/shell/suspendthread.h"
#include "core/environment/envmanager.h"
#include "core/plugin/systemprocess.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace Omvika {

namespace {

// Pause between two event-processing passes in delayedExec(); waitForLine() polls at half this
// value, 25 ms.
constexpr int kPollStepMs = 50;
// Longest time a request runs with just a wait cursor. At 50 ms a pass, 29 passes take 1450 ms and
// the loop goes on; the 30th reaches 1500 ms, exceeds this limit, and the dialog opens.
constexpr int kSilentWaitMs = 1499;
constexpr int kStatusIntervalMs = 400;
// Ticks after the server stopped reporting itself running or stopping
// before the shutdown dialog closes.
constexpr int kCountdownTicks = 8;

} // namespace

// Builds the widgets and connects the connection's reply signals once, for the dialog's whole
// life. Since the slots stay connected between calls, m_waiting is what tells a wanted reply from
// a stray one. The connection is used without a null check whenever a request is made, so it has
// to be valid by then.
ServerOperationDialog::ServerOperationDialog(SarocConnection *connection, QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
{
    setWindowTitle(tr("Please Wait..."));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // The custom product name wins; the default name is used just when the custom one is empty.
    QString product = DVCore::EnvManager::appName08(DVCore::ProductCustom);
    if (product.isEmpty())
        product = DVCore::EnvManager::appName08();
    auto *intro = new QLabel(
        product
            + tr(" is completing the task you requested; this may\ntake a few seconds."),
        this);
    layout->addWidget(intro);
    layout->addSpacing(8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    auto *actionTitle = new QLabel(tr("Action:"), this);
    QFont bold = actionTitle->font();
    bold.setWeight(QFont::Bold);
    actionTitle->setFont(bold);
    actionTitle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_actionLabel = new QLabel(tr("loading all flows"), this);
    m_actionLabel->setObjectName(QStringLiteral("actionLabel"));
    row->addWidget(actionTitle);
    row->addWidget(m_actionLabel);
    layout->addLayout(row);
    auto *busy = new QProgressBar(this);
    // An equal minimum and maximum puts the bar in Qt's busy mode, which shows activity without a
    // percentage; there is no progress to measure during a single request.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(int(busy->sizeHint().height() / 1.2));
    layout->addWidget(busy);
    // Shown only while a request waits; Cancel gives up on the answer.
    auto *waitRow = new QHBoxLayout;
    waitRow->setContentsMargins(0, 0, 0, 0);
    m_waitLabel = new QLabel(tr("Waiting for the server..."), this);
    m_waitLabel->setObjectName(QStringLiteral("waitLabel"));
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default, so without this the Enter key could press Cancel
    // and drop the request.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &ServerOperationDialog::reject);
    waitRow->addWidget(m_waitLabel);
    waitRow->addStretch();
    waitRow->addWidget(m_cancelButton);
    layout->addLayout(waitRow);
    // The wait row starts hidden and is shown by delayedExec() alone, so the shutdown dialog,
    // which calls exec() directly, appears without a Cancel button.
    m_waitLabel->hide();
    m_cancelButton->hide();
    const QString help = intro->text();
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(intro),
                            static_cast<QWidget *>(actionTitle),
                            static_cast<QWidget *>(m_actionLabel),
                            static_cast<QWidget *>(busy)})
        widget->setWhatsThis(help);

    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(kStatusIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, &ServerOperationDialog::serverTimerTick);
    setFixedSize(minimumSizeHint());

    // Both actions are held as replaceable callables and tested for being set before use, which
    // keeps the shutdown logic independent of how the server is really stopped or killed.
    m_stopService = [] { ApplicationController::stopSarocService(); };
    m_killServer = [] {
        return killOwnProcess(DVCore::EnvManager::appName(DVCore::ProductMixedCase)
                              + QStringLiteral("_Serv*"));
    };

    SarocConnection *c = connection;
    // The signals in this list share one signature, which the loop over member pointers needs in
    // order to deduce a single type. They also share one slot, so stringReceived() can't tell
    // which request was answered and relies on one request being open at a time.
    for (auto signal : {&SarocConnection::settingsXmlArrived, &SarocConnection::uniqueIdArrived,
                        &SarocConnection::databaseInfoArrived,
                        &SarocConnection::userDatabaseInfoArrived,
                        &SarocConnection::serverStatusArrived})
        connect(c, signal, this, &ServerOperationDialog::stringReceived);
    for (auto signal : {&SarocConnection::settingsSubmitted, &SarocConnection::holdPropertySet,
                        &SarocConnection::applicationPathSet, &SarocConnection::statisticsReset,
                        &SarocConnection::logsCleared})
        connect(c, signal, this, &ServerOperationDialog::submissionCompleted);
    connect(c, &SarocConnection::jobRetried, this, &ServerOperationDialog::jobRetried);
    connect(c, &SarocConnection::flowRemoved, this, &ServerOperationDialog::flowRemoved);
    connect(c, &SarocConnection::flowStarted, this, &ServerOperationDialog::flowStarted);
    connect(c, &SarocConnection::flowStopped, this, &ServerOperationDialog::flowStopped);
    connect(c, &SarocConnection::flowListArrived, this, &ServerOperationDialog::flowListArrived);
    connect(c, &SarocConnection::allFlowsArrived, this,
            &ServerOperationDialog::allFlowXmlArrived);
    connect(c, &SarocConnection::flowXmlArrived, this, &ServerOperationDialog::flowXmlArrived);
    connect(c, &SarocConnection::uiXmlArrived, this, &ServerOperationDialog::uiXmlArrived);
    connect(c, &SarocConnection::tcpError, this, &ServerOperationDialog::tcpError);
    connect(c, &SarocConnection::flowSubmitted, this, &ServerOperationDialog::flowSubmitted);
    connect(c, &SarocConnection::pluginDataReceived, this,
            &ServerOperationDialog::pluginDataReceived);
    connect(c, &SarocConnection::propertyIsValid, this,
            &ServerOperationDialog::propertyValidReceived);
    connect(c, &SarocConnection::flowExported, this, &ServerOperationDialog::flowExported);
    connect(c, &SarocConnection::flowImported, this, &ServerOperationDialog::flowImported);
    connect(c, &SarocConnection::flowNameSubmitted, this,
            &ServerOperationDialog::flowNameSubmitted);
    connect(c, &SarocConnection::searchForApplicationResultArrived, this,
            &ServerOperationDialog::searchForApplicationResultArrived);
    connect(c, &SarocConnection::datasetsArrived, this, &ServerOperationDialog::datasetsReceived);
}

ServerOperationDialog::~ServerOperationDialog() = default;

// The shutdown countdown counts ticks and not time, so this interval scales it too: at 400 ms the
// eight ticks last 3.2 s, at 10 ms only 80 ms.
void ServerOperationDialog::setStatusInterval(int milliseconds)
{
    m_statusTimer->setInterval(milliseconds);
}

QString ServerOperationDialog::actionText() const
{
    return m_actionLabel->text();
}

void ServerOperationDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape does nothing: a wait ends by a reply, a transport error, the
    // shutdown countdown or a click on Cancel.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Cancels a running wait, or simply closes the dialog when delayedExec() isn't the one showing it,
// as during a shutdown.
void ServerOperationDialog::reject()
{
    // Also a signal's end of the program rejects the wait (the start-up's
    // too, which offers no Cancel).
    if (m_inWait && m_waiting) {
        // Cleared before the requests are dropped, so that a reply or error delivered meanwhile is
        // ignored by the slots. Both flags are set because callers test m_error for "no answer",
        // while importFlows() also needs to know that it was a cancel.
        m_waiting = false;
        m_error = true;
        m_cancelled = true;
        m_connection->abandonRequests(this);
    }
    QDialog::reject();
}

// Requests whose replies come back by signal are sent through here, so that they are claimed for
// this dialog; reject() passes the same owner to abandonRequests(). Call it anew for each request
// instead of keeping the returned pointer, because the claim is made per call.
SarocConnection *ServerOperationDialog::ask()
{
    m_connection->claimNextRequest(this);
    return m_connection;
}

// Holds a new request back while the connection is blocked by another call. Events are still
// processed so that the other call can progress, but user input is left out, as a click here could
// start yet another request on top of this one.
void ServerOperationDialog::waitForLine()
{
    if (!m_connection->isBlocked())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Bounded by the bound of the call that holds it.
    while (m_connection->isBlocked()) {
        suspendThisThread(kPollStepMs / 2);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QApplication::restoreOverrideCursor();
}

// Common start of the single-request calls. It must come before the request is sent: a reply
// delivered from inside the sending call would otherwise find m_waiting false and be lost.
void ServerOperationDialog::begin(const QString &action)
{
    m_error = false;
    // Waiting comes before m_waiting is set because this loop processes events: a late reply to an
    // earlier request may arrive in it and must not be taken for the answer to the new one.
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_actionLabel->setText(action);
}

// Blocks until the reply slots clear m_waiting. Quick answers never open the dialog, which avoids
// a flicker on short requests; slower ones continue in exec(). The result is left in members, so
// the caller has to read m_error and its result field afterwards.
void ServerOperationDialog::delayedExec()
{
    // The request may have been answered or have failed while it was being sent; exec() would then
    // wait for a finish() that has already happened.
    if (!m_waiting)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        suspendThisThread(kPollStepMs);
        // Replies are delivered here, through the event loop. User input stays queued, so the user
        // can't trigger other actions while no dialog is visible to block them.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!m_waiting) {
            QApplication::restoreOverrideCursor();
            return;
        }
    } while (elapsed.elapsed() <= kSilentWaitMs);
    QApplication::restoreOverrideCursor();
    if (!m_waiting)
        return;
    m_waitLabel->show();
    m_cancelButton->setVisible(m_cancellable);
    // The size is fixed, so showing or hiding the wait row needs a fresh layout pass before the
    // new minimum size is read; otherwise the row would be cut off, or leave a gap after it is
    // hidden.
    layout()->activate();
    setFixedSize(minimumSizeHint());
    // Marks this exec() as a wait for a reply, which lets reject() tell it from the exec() in
    // shutdownServer().
    m_inWait = true;
    exec();
    m_inWait = false;
    m_waitLabel->hide();
    m_cancelButton->hide();
    layout()->activate();
    setFixedSize(minimumSizeHint());
}

// Ends a successful wait. m_waiting is cleared first because delayedExec() may still be in its
// silent loop, where accept() has no exec() to end and the flag alone stops the wait.
void ServerOperationDialog::finish()
{
    m_waiting = false;
    accept();
}

// Sends one of the requests that are answered by a single string. A null string is returned after
// a transport error or a cancel, so callers can't tell these from an empty answer by the text
// alone.
QString ServerOperationDialog::requestString(const StringRequestOperations &operation,
                                             const QString &argument)
{
    Q_UNUSED(argument);
    m_resultText.clear();
    switch (operation) {
    case LoadPreferences:
        begin(tr("loading preferences"));
        ask()->getServerSettings();
        break;
    case CreateNewFlow:
        begin(tr("creating new flow"));
        ask()->getUniqueId();
        break;
    case LoadLogs:
        begin(tr("loading logs"));
        ask()->getDatabase();
        break;
    case LoadUsersAndGroups:
        begin(tr("loading users and groups"));
        ask()->getUserDatabase();
        break;
    case WaitForServerStartUp:
        begin(tr("waiting for server start up"));
        ask()->getServerStatusStr();
        break;
    }
    // The start-up's status reads are not cancelled: an empty status would
    // have the start-up take the server for stopped and start one. Each is
    // bounded by the status call's bound.
    m_cancellable = operation != WaitForServerStartUp;
    delayedExec();
    m_cancellable = true;
    // Also needed when the dialog was closed without finish(): from here on a late reply is
    // ignored instead of overwriting the result of a later call.
    m_waiting = false;
    return m_error ? QString() : m_resultText;
}

// Sends a change that the server answers with a plain yes or no. The second argument matters for
// SetApplicationPath alone, and ResetStatistics and ClearLogs use neither. The flag starts as
// false, so a missing answer counts as failure.
bool ServerOperationDialog::submitString(const StringSubmissionOperations &operation,
                                         const QString &first, const QString &second)
{
    m_resultFlag = false;
    switch (operation) {
    case SavePreferences:
        begin(tr("saving preferences"));
        ask()->submitSettings(first);
        break;
    case HoldReleaseConnection:
        begin(tr("holding/releasing connection"));
        ask()->setHoldProperty(first);
        break;
    case SetApplicationPath:
        begin(tr("setting application path"));
        ask()->setApplicationPath(first, second);
        break;
    case ResetStatistics:
        begin(tr("resetting statistics"));
        ask()->resetStatistics();
        break;
    case ClearLogs:
        begin(tr("clearing logs"));
        ask()->clearLogs();
        break;
    }
    delayedExec();
    m_waiting = false;
    return m_resultFlag && !m_error;
}

bool ServerOperationDialog::submitFlowName(const QString &flowXml, QString *out)
{
    m_resultFlag = false;
    m_resultText.clear();
    begin(tr("renaming flow"));
    ask()->submitFlowName(flowXml);
    delayedExec();
    m_waiting = false;
    // The text is appended to what the caller's string already holds, and this happens even if the
    // server refused the name; only the return value tells success.
    if (out)
        out->append(m_resultText);
    return m_resultFlag && !m_error;
}

QStringList ServerOperationDialog::getVariableValue(const QStringList &varList,
                                                    const QString &jobPrefix,
                                                    const QString &flowId,
                                                    const QString &propName,
                                                    const QString &objectId, bool isCondition)
{
    // Cleared first because m_error isn't consulted at the end: after an error or a cancel the
    // caller gets this empty list and not the data of an earlier request. The other list-returning
    // calls work the same way.
    m_pluginData.clear();
    begin(tr("calculating variable value"));
    ask()->getVariableValue(varList, jobPrefix, flowId, propName, objectId, isCondition);
    delayedExec();
    m_waiting = false;
    return m_pluginData;
}

QStringList ServerOperationDialog::getPluginData(const QString &objType, const QString &flowXml,
                                                 const QString &objectId,
                                                 const QString &propName,
                                                 const QString &objectInfo)
{
    m_pluginData.clear();
    begin(tr("loading configurator settings"));
    ask()->getPluginData(objType, flowXml, objectId, propName, objectInfo);
    delayedExec();
    m_waiting = false;
    return m_pluginData;
}

QStringList ServerOperationDialog::getConnectionData(const QString &objType,
                                                     const QString &flowXml,
                                                     const QString &objectId,
                                                     const QString &connId,
                                                     const QString &propName,
                                                     const QString &objectInfo)
{
    m_pluginData.clear();
    begin(tr("loading configurator settings"));
    ask()->getConnectionData(objType, flowXml, objectId, connId, propName, objectInfo);
    delayedExec();
    m_waiting = false;
    return m_pluginData;
}

QList<JobDataset> ServerOperationDialog::getJobDatasets(const QString &jobId)
{
    m_datasets.clear();
    begin(tr("loading job datasets"));
    ask()->getDatasets(jobId);
    delayedExec();
    m_waiting = false;
    return m_datasets;
}

bool ServerOperationDialog::isPropertyValid(const QString &flowXml, const QString &objectId,
                                            const QString &tag, const QString &value)
{
    // Starts as true, so that a lost connection or a cancel leaves the value accepted; just an
    // explicit negative answer from the server rejects it. The connection variant below follows
    // the same rule.
    m_valid = true;
    begin(tr("custom validation performance"));
    ask()->isPropertyValid(flowXml, objectId, tag, value);
    delayedExec();
    m_waiting = false;
    return m_valid;
}

bool ServerOperationDialog::isConnectionPropertyValid(const QString &flowXml,
                                                      const QString &objectId,
                                                      const QString &connId, const QString &tag,
                                                      const QString &value)
{
    m_valid = true;
    begin(tr("custom validation performance"));
    ask()->isConnectionPropertyValid(flowXml, objectId, connId, tag, value);
    delayedExec();
    m_waiting = false;
    return m_valid;
}

// Loads all flows and then the configurator XML, which is the return value. The server may send
// the flows in one piece, handled by allFlowXmlArrived(), or send a list of ids, after which
// flowListArrived() fetches them singly. Both paths end with getUIXml(), and uiXmlArrived() ends
// the wait. On an error the caller's list is left untouched.
QString ServerOperationDialog::connectServer(QList<QString> *flows)
{
    m_expectedFlows = 0;
    m_loadedFlowCount = 0;
    m_loadedFlows.clear();
    m_resultText.clear();
    begin(tr("loading all flows "));
    ask()->getAllFlows();
    delayedExec();
    m_waiting = false;
    if (m_error)
        return QString();
    if (flows)
        *flows = m_loadedFlows;
    return m_resultText;
}

void ServerOperationDialog::startQueue(const QStringList &items, const QString &single,
                                       const QString &several)
{
    m_workQueue = items;
    // The total is stored as an extra last element behind the items, so three ids make a queue of
    // four strings. The queue is finished when this element alone remains, and it must never be
    // sent as an id.
    m_workQueue.append(QString::number(items.size()));
    m_counterText = items.size() == 1 ? single : several;
    m_actionLabel->setText(items.size() == 1 ? single : counterFor(1));
}

QString ServerOperationDialog::counterFor(int position) const
{
    // Texts for a single item have no place marker, and QString::arg() would print a warning for
    // them.
    if (!m_counterText.contains(QLatin1Char('%')))
        return m_counterText;
    return m_counterText.arg(position, 0, 10, QLatin1Char(' '));
}

void ServerOperationDialog::showCounter()
{
    // Works out the position of the item about to be sent. With three items the queue has four
    // entries; after the first is taken off it has three, and 3 - 3 + 2 gives 2, the second item.
    // It therefore has to run after the finished item is removed and before the next one is taken.
    const int count = m_workQueue.value(m_workQueue.size() - 1).toInt();
    m_actionLabel->setText(counterFor(count - m_workQueue.size() + 2));
}

// Runs one operation over several flows, one request at a time. An empty map returns false with
// the output maps untouched. Otherwise both outputs are replaced, and after an error or a cancel
// they are empty, even if some flows had already been processed.
bool ServerOperationDialog::performFlowControlOperation(
    const FlowControlOperations &operation, const QString &text,
    const QMap<QString, QString> &flowXmlById, const QMap<QString, bool> &flagById,
    QMap<QString, QString> &outputXmlById, QMap<QString, QString> &resultXmlById, bool validate)
{
    m_error = false;
    if (flowXmlById.isEmpty())
        return false;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    // Tells the slots that replies belong to this queue. flowXmlArrived() uses it to separate a
    // queued fetch from the loading done by connectServer().
    m_sequence = true;
    m_counterText = text;
    m_primary = flowXmlById;
    m_flags = flagById;
    m_operation = operation;
    m_validate = validate;
    // QMap returns its keys sorted, so flows are processed in order of id and not in the order in
    // which the caller added them.
    m_workQueue = flowXmlById.keys();
    m_workQueue.append(QString::number(flowXmlById.size()));
    m_outputXml.clear();
    m_resultXml.clear();
    sendFlowStep();
    // If the replies already came during sendFlowStep() and ended the run, the label is left
    // alone.
    if (m_waiting)
        m_actionLabel->setText(flowXmlById.size() == 1 ? text : counterFor(1));
    delayedExec();
    m_sequence = false;
    outputXmlById.clear();
    resultXmlById.clear();
    if (!m_error) {
        outputXmlById = m_outputXml;
        resultXmlById = m_resultXml;
    }
    m_waiting = false;
    return !m_error;
}

// Exports the flows in the order of ids, submitting the flagged ones first. Failed submissions and
// failed exports are reported in separate maps, because a flow whose submission fails is not
// exported at all. A true return means only that all answers arrived; the maps have to be checked
// for flows that failed.
bool ServerOperationDialog::exportFlows(const QStringList &ids,
                                        const QMap<QString, bool> &submitFirst,
                                        const QMap<QString, QString> &targetPathById,
                                        const QMap<QString, QString> &flowXmlById,
                                        QMap<QString, QString> &outputXmlById,
                                        QMap<QString, QString> &submitResultById,
                                        QMap<QString, QString> &exportErrorById)
{
    m_error = false;
    if (ids.isEmpty())
        return false;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_sequence = true;
    m_operation = SubmitAndExportFlows;
    m_validate = false;
    // m_primary changes its meaning here: for exports it holds the target path by id, while for
    // the other operations it holds the flow XML. The XML to submit goes to m_submissionXml
    // instead.
    m_primary = targetPathById;
    m_submissionXml = flowXmlById;
    m_flags = submitFirst;
    m_outputXml.clear();
    m_resultXml.clear();
    m_exportErrors.clear();
    startQueue(ids, tr("exporting flow"),
               tr("exporting flow %2 of %1").arg(QString::number(ids.size())));
    sendFlowStep();
    delayedExec();
    m_sequence = false;
    outputXmlById.clear();
    submitResultById.clear();
    exportErrorById.clear();
    if (!m_error) {
        outputXmlById = m_outputXml;
        submitResultById = m_resultXml;
        exportErrorById = m_exportErrors;
    }
    m_waiting = false;
    return !m_error;
}

// Sends the first request for the flow at the head of the queue; the reply slots send a second one
// where the operation needs it. For StopAndSubmitFlows with A flagged and B not, the requests are
// stop A, submit A, submit B.
void ServerOperationDialog::sendFlowStep()
{
    const QString id = currentId();
    // The flag means "stop first", "start afterwards" or "submit before exporting", depending on
    // the operation. An id missing from the map counts as not flagged.
    const bool flagged = m_flags.value(id, false);
    switch (m_operation) {
    case StopFlows:
        ask()->stopFlow(id);
        break;
    case StopAndSubmitFlows:
        if (flagged)
            ask()->stopFlow(id);
        else
            ask()->submitFlow(m_primary.value(id), m_validate);
        break;
    case SubmitFlows:
    case SubmitAndStartFlows:
        ask()->submitFlow(m_primary.value(id), m_validate);
        break;
    case FetchFlows:
    case FetchAndStartFlows:
        ask()->fetchFlowById(id);
        break;
    case SubmitAndExportFlows:
        if (flagged)
            ask()->submitFlow(m_submissionXml.value(id), false);
        else
            ask()->exportFlow(id, m_primary.value(id));
        break;
    }
}

// Drops the finished flow and either ends the wait or sends the next request. It may be called
// just once per flow, after its last reply; an extra call would skip a flow.
void ServerOperationDialog::moveOn(bool updateLabel)
{
    if (!m_workQueue.isEmpty())
        m_workQueue.removeFirst();
    if (queueDone()) {
        finish();
        return;
    }
    if (updateLabel)
        showCounter();
    sendFlowStep();
}

void ServerOperationDialog::flowSubmitted(const QString &outputFlowXml, const QString &resultXml,
                                          bool result)
{
    if (!m_waiting || !m_sequence)
        return;
    const QString id = currentId();
    // The returned XML is kept for refused flows as well, whereas the result XML is kept for
    // refused ones alone, so an id in m_resultXml marks a failed submission.
    m_outputXml.insert(id, outputFlowXml);
    if (!result)
        m_resultXml.insert(id, resultXml);
    switch (m_operation) {
    case SubmitFlows:
        moveOn(false);
        break;
    case StopAndSubmitFlows:
        moveOn();
        break;
    case SubmitAndStartFlows:
        // A refused flow isn't started even when flagged; the queue goes on with the next one.
        if (result && m_flags.value(id, false))
            ask()->startFlow(id);
        else
            moveOn();
        break;
    case SubmitAndExportFlows:
        if (result)
            ask()->exportFlow(id, m_primary.value(id));
        else
            moveOn();
        break;
    default:
        break;
    }
}

// The reply's id isn't used: only one request of a sequence is open at a time, so the answer
// belongs to the head of the queue.
void ServerOperationDialog::flowStopped(const QString &flowId)
{
    Q_UNUSED(flowId);
    if (!m_waiting || !m_sequence)
        return;
    if (m_operation == StopFlows)
        moveOn();
    else if (m_operation == StopAndSubmitFlows)
        ask()->submitFlow(m_primary.value(currentId()), m_validate);
}

void ServerOperationDialog::flowStarted(const QString &flowId)
{
    Q_UNUSED(flowId);
    if (!m_waiting || !m_sequence)
        return;
    if (m_operation == SubmitAndStartFlows || m_operation == FetchAndStartFlows)
        moveOn();
}

void ServerOperationDialog::flowXmlArrived(const QString &flowXml)
{
    if (!m_waiting)
        return;
    // In a sequence the XML is the answer for the queue's head. Otherwise it is one of the flows
    // that connectServer() is collecting, and it is counted until the announced number is reached.
    if (m_sequence) {
        const QString id = currentId();
        m_outputXml.insert(id, flowXml);
        if (m_operation == FetchFlows) {
            moveOn();
        } else if (m_operation == FetchAndStartFlows) {
            if (m_flags.value(id, false))
                ask()->startFlow(id);
            else
                moveOn();
        }
        return;
    }
    m_loadedFlows.append(flowXml);
    ++m_loadedFlowCount;
    m_actionLabel->setText(tr("loading all flows ") + QLatin1Char('(')
                           + QString::number(m_loadedFlowCount) + QLatin1Char('/')
                           + QString::number(m_expectedFlows) + QLatin1Char(')'));
    // The last expected flow triggers the next stage. With two ids the label shows (1/2), then
    // (2/2), and the configurators are requested.
    if (m_loadedFlowCount >= m_expectedFlows) {
        m_actionLabel->setText(tr("loading configurators"));
        ask()->getUIXml();
    }
}

void ServerOperationDialog::flowExported(const QString &id, const QString &resultXml,
                                         bool result)
{
    Q_UNUSED(id);
    if (!m_waiting || !m_sequence)
        return;
    if (!result)
        m_exportErrors.insert(currentId(), resultXml);
    moveOn();
}

void ServerOperationDialog::flowListArrived(const FlowList &flowXmlList)
{
    if (!m_waiting)
        return;
    // Without ids no flow XML would ever arrive to trigger the next stage, so it is requested
    // directly.
    if (flowXmlList.isEmpty()) {
        m_actionLabel->setText(tr("loading configurators"));
        ask()->getUIXml();
        return;
    }
    // Has to be set before the fetches are sent, since flowXmlArrived() compares its count with
    // it. These requests all go out at once, unlike those of a sequence.
    m_expectedFlows = int(flowXmlList.size());
    m_actionLabel->setText(tr("loading all flows ") + QLatin1Char('(')
                           + QString::number(m_loadedFlowCount) + QStringLiteral("of")
                           + QString::number(m_expectedFlows) + QLatin1Char(')'));
    for (const QString &id : flowXmlList)
        ask()->fetchFlowById(id);
}

void ServerOperationDialog::allFlowXmlArrived(const FlowList &flowList)
{
    if (!m_waiting || m_sequence)
        return;
    m_loadedFlows.append(flowList);
    m_actionLabel->setText(tr("loading configurators"));
    ask()->getUIXml();
}

void ServerOperationDialog::uiXmlArrived(const QString &uiXml)
{
    if (!m_waiting)
        return;
    m_resultText = uiXml;
    finish();
}

void ServerOperationDialog::stringReceived(const QString &result)
{
    if (!m_waiting)
        return;
    m_resultText = result;
    finish();
}

void ServerOperationDialog::submissionCompleted(bool result)
{
    if (!m_waiting)
        return;
    m_resultFlag = result;
    finish();
}

void ServerOperationDialog::flowNameSubmitted(const QString &outputXml, const QString &resultXml,
                                              bool result)
{
    Q_UNUSED(resultXml);
    if (!m_waiting)
        return;
    m_resultText = outputXml;
    m_resultFlag = result;
    finish();
}

void ServerOperationDialog::pluginDataReceived(const QStringList &pluginData)
{
    if (!m_waiting)
        return;
    m_pluginData = pluginData;
    finish();
}

void ServerOperationDialog::datasetsReceived(QList<JobDataset> &datasetList)
{
    if (!m_waiting)
        return;
    m_datasets = datasetList;
    finish();
}

void ServerOperationDialog::propertyValidReceived(bool result)
{
    if (!m_waiting)
        return;
    m_valid = result;
    finish();
}

// Imports packages one after another and reports by path. A true return means that the server
// answered for all paths; the result map holds the non-empty result texts it sent.
bool ServerOperationDialog::importFlows(const QStringList &paths,
                                        QMap<QString, QString> &outputXmlByPath,
                                        QMap<QString, QString> &resultXmlByPath,
                                        QString *unansweredPath)
{
    m_error = false;
    if (paths.isEmpty())
        return false;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_outputXml.clear();
    m_resultXml.clear();
    startQueue(paths, tr("importing flow"),
               tr("importing flow %1 of ") + QString::number(paths.size()));
    ask()->importFlow(currentId());
    delayedExec();
    outputXmlByPath.clear();
    resultXmlByPath.clear();
    // Cancelled, the packages the server answered before stay told: the
    // server holds their flows.
    if (!m_error || m_cancelled) {
        outputXmlByPath = m_outputXml;
        resultXmlByPath = m_resultXml;
    }
    if (m_error && unansweredPath)
        *unansweredPath = currentId(); // the queue stops at the path it waited for
    m_waiting = false;
    return !m_error;
}

void ServerOperationDialog::flowImported(const QString &outputFlowXml, const QString &resultXml)
{
    if (!m_waiting || m_sequence)
        return;
    const QString path = currentId();
    m_outputXml.insert(path, outputFlowXml);
    if (!resultXml.isEmpty())
        m_resultXml.insert(path, resultXml);
    // The path is removed only once its answer is here, so during the wait the head is the path
    // still open. importFlows() relies on this to name the unanswered one.
    m_workQueue.removeFirst();
    if (queueDone()) {
        finish();
        return;
    }
    showCounter();
    ask()->importFlow(currentId());
}

// Deletes the flows one by one and carries on after a refusal. An empty list counts as success,
// unlike in the other queue calls that return a bool. The id lists are appended to, and they are
// filled even after an error, so the caller learns which flows are already gone.
bool ServerOperationDialog::removeFlows(const QStringList &ids, QStringList &failedIds,
                                        QStringList *removedIds)
{
    m_error = false;
    if (ids.isEmpty())
        return true;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_failedRemovals.clear();
    m_removed.clear();
    m_resultFlag = true;
    startQueue(ids, tr("deleting flow"),
               tr("deleting flow %1 of ") + QString::number(ids.size()));
    // The id is taken off when it is sent, not when it is answered. During the wait the head is
    // thus the next id, which is why flowRemoved() uses the id from the reply and not currentId().
    ask()->removeFlow(m_workQueue.takeFirst());
    delayedExec();
    m_waiting = false;
    failedIds.append(m_failedRemovals);
    m_failedRemovals.clear();
    if (removedIds)
        removedIds->append(m_removed);
    m_removed.clear();
    return m_resultFlag && !m_error;
}

void ServerOperationDialog::flowRemoved(const QString &flowId, bool result)
{
    if (!m_waiting)
        return;
    // One refusal makes the overall result false, and later successes don't restore it.
    m_resultFlag = m_resultFlag && result;
    if (!result)
        m_failedRemovals.append(flowId);
    else
        m_removed.append(flowId);
    if (queueDone()) {
        finish();
        return;
    }
    showCounter();
    ask()->removeFlow(m_workQueue.takeFirst());
}

// Retries the jobs in order and returns true only if all of them were accepted and answered.
bool ServerOperationDialog::retryJobs(const QStringList &jobPaths)
{
    m_error = false;
    if (jobPaths.isEmpty())
        return false;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_resultFlag = true;
    startQueue(jobPaths, tr("retrying job"),
               tr("retrying the job %1 of ") + QString::number(jobPaths.size()));
    ask()->retryJob(currentId());
    delayedExec();
    m_waiting = false;
    const bool result = m_resultFlag && !m_error;
    m_resultFlag = false;
    return result;
}

void ServerOperationDialog::jobRetried(bool result)
{
    if (!m_waiting)
        return;
    m_resultFlag = m_resultFlag && result;
    m_workQueue.removeFirst();
    if (queueDone()) {
        finish();
        // The argument is true when at least one retry was refused. The signal is sent before
        // retryJobs() returns and resets the flag, and it isn't sent when the run ends by an error
        // or a cancel.
        emit finishedRetryingJobs(!m_resultFlag);
        return;
    }
    showCounter();
    ask()->retryJob(currentId());
}

// Searches for the applications one after another. The results aren't kept here; the replies serve
// only to send the next search, and nothing is returned to the caller.
void ServerOperationDialog::searchForApplications(const QStringList &pluginNames)
{
    m_error = false;
    if (pluginNames.isEmpty())
        return;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    startQueue(pluginNames, tr("searching for application"),
               tr("searching for application %1 of ") + QString::number(pluginNames.size()));
    ask()->searchForApplication(m_workQueue.takeFirst());
    delayedExec();
    m_waiting = false;
}

void ServerOperationDialog::searchForApplicationResultArrived(const QString &app,
                                                              const QString &result)
{
    Q_UNUSED(app);
    Q_UNUSED(result);
    if (!m_waiting)
        return;
    if (queueDone()) {
        finish();
        return;
    }
    showCounter();
    ask()->searchForApplication(m_workQueue.takeFirst());
}

// Ends whatever wait is running. Later replies of the same call are ignored because m_waiting is
// cleared, so a sequence stops at the item it had reached.
void ServerOperationDialog::tcpError(const QString &errMessage)
{
    Q_UNUSED(errMessage);
    if (!m_waiting)
        return;
    m_waiting = false;
    m_error = true;
    // A cleanup doesn't run exec(), so there is no dialog to accept, and the user is told
    // directly.
    if (m_cleanup) {
        QMessageBox::warning(parentWidget(), tr("Cleanup failed"),
                             tr("Cleanup failed due to communication problem."),
                             QMessageBox::Ok);
        return;
    }
    accept();
}

void ServerOperationDialog::cleanupNow()
{
    m_error = false;
    waitForLine();
    m_cancelled = false;
    m_waiting = true;
    m_cleanup = true;
    // If the connection already reported the error by signal during this call, m_waiting is false
    // by now and this second call returns at once, so the warning appears a single time.
    if (!m_connection->cleanUpNow())
        tcpError(SarocConnection::kNetworkError);
    m_waiting = false;
    m_cleanup = false;
}

// Shows the dialog while the server stops. It is closed by the countdown in serverTimerTick() or
// by a transport error, not by a reply slot's answer to a request sent here.
void ServerOperationDialog::shutdownServer(const QString &text)
{
    m_error = false;
    m_statusTimer->start();
    m_waiting = true;
    m_actionLabel->setText(text);
    if (m_stopService)
        m_stopService();
    exec();
    m_waiting = false;
    m_statusTimer->stop();
}

// Polls the status while m_waitingNums is 0 and counts down otherwise. The tick that finds the
// server gone sets 1, seven more raise it to 8, and the eighth after it closes the dialog. During
// the countdown the status isn't read again.
void ServerOperationDialog::serverTimerTick()
{
    if (m_waitingNums != 0) {
        if (m_waitingNums < kCountdownTicks) {
            ++m_waitingNums;
        } else {
            m_waitingNums = 0;
            accept();
        }
        return;
    }
    QString status = m_connection->getServerStatus();
    if (status != QLatin1String("Server is Running")
        && status != QLatin1String("Server is Stopping"))
        m_waitingNums = 1;
    static const QString kForceQuit = QStringLiteral("forcequite");
    if (status.startsWith(kForceQuit)) {
        // A force-quit status is neither of the two texts above, so it has just started the
        // countdown; this takes that back, as the server is still there.
        m_waitingNums = 0;
        if (!m_forceQuite) {
            m_forceQuite = new ForceQuiteDialog(this);
            connect(m_forceQuite, &ForceQuiteDialog::forceQuite, this,
                    &ServerOperationDialog::killServerProcess);
        }
        // Leaves the XML alone: "forcequite:<a/>" becomes "<a/>".
        status.remove(kForceQuit + QLatin1Char(':'));
        m_forceQuite->loadXML(status);
        m_forceQuite->show();
    } else if (m_forceQuite) {
        m_forceQuite->hide();
    }
}

void ServerOperationDialog::killServerProcess()
{
    if (m_killServer && m_killServer() && m_forceQuite)
        m_forceQuite->hide();
}

// Kills the first process that matches the pattern and belongs to the current user, and leaves any
// further matches running. Finding none returns true, since nothing is left to kill; false means
// that the kill call itself failed.
bool ServerOperationDialog::killOwnProcess(const QString &pattern)
{
    // The converted pattern is anchored, so it has to match the whole name: "App_Serv*" fits
    // "app_server" but not "my_app_server".
    const QRegularExpression whole(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    const qint64 self = qint64(::getpid());
    const uint user = uint(::getuid());
    for (const DVCore::SystemProcess::Entry &entry : DVCore::SystemProcess::processes()) {
        if (entry.pid == self || !whole.match(entry.name).hasMatch())
            continue;
        // On Linux the owner of a process's /proc directory is normally the user it runs as. If
        // the process has ended meanwhile, ownerId() returns a value that isn't a normal user id,
        // and the entry is skipped.
        if (QFileInfo(QStringLiteral("/proc/%1").arg(entry.pid)).ownerId() != user)
            continue;
        return ::kill(pid_t(entry.pid), SIGKILL) == 0;
    }
    return true;
}

} // namespace Omvika
