/*
 * Keeps a flow document in step with its cache file, its status and the server's last result. A
 * submission's answer enters through processSubmissionResults, which hands a returned flow to
 * updateFlowBody and the result to the validator. A new document is parsed, saved and only then
 * swapped in, with the signal last, so listeners read the new flow.
 */
#include "guilib/flowmanager/flowview.h"
#include "guilib/shell/wendrodesignererror.h"
#include "core/flow/flow.h"
#include <QFile>

namespace Omvika {

namespace {

void ownerOnly(const QString &path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

const QStringList &FlowView::knownStates()
{
    static const QStringList states{
        QStringLiteral("Ready"),    QStringLiteral("Running"),    QStringLiteral("Starting"),
        QStringLiteral("Stopping"), QStringLiteral("CheckedOut"), QStringLiteral("Undefined"),
        QStringLiteral("Locked"),   QStringLiteral("Invalid")};
    return states;
}

FlowView::FlowView(const QString &path, const DVCore::Flow *flow)
    : m_path(path)
    , m_status(QStringLiteral("Undefined"))
{
    if (flow) {
        m_flow.reset(flow->clone());
    } else {
        m_flow.reset(DVCore::Flow::open(path));
        if (!m_flow)
            throw WendroDesignerError(tr("Error reading flow data."));
    }
}

FlowView::~FlowView() = default;

QString FlowView::flowId() const
{
    return m_flow->getId();
}

QString FlowView::flowName() const
{
    return m_flow->getFlowName();
}

void FlowView::setFlowStatus(const QString &status, bool refreshPane)
{
    // A text such as "Paused" is stored as "Undefined", and the signal carries the stored text,
    // not the argument.
    m_status = knownStates().contains(status) ? status : QStringLiteral("Undefined");
    syncCanvasToStatus();
    emit statusChanged(m_status, refreshPane);
}

bool FlowView::updateFlowBody(const QString &flowXml)
{
    std::unique_ptr<DVCore::Flow> updated(DVCore::Flow::openFromString(flowXml));
    if (!updated)
        return false;
    // A view without a path skips the file and changes only in memory.
    if (!m_path.isEmpty()) {
        if (!updated->save(m_path, false))
            return false;
        ownerOnly(m_path);
    }
    // This deletes the previous flow, so references obtained from flow() end here.
    m_flow = std::move(updated);
    emit flowChanged(true);
    return true;
}

bool FlowView::processSubmissionResults(const QString &outputXml, const QString &resultXml,
                                        bool validate)
{
    Q_UNUSED(validate);
    if (!outputXml.isEmpty())
        updateFlowBody(outputXml);
    // An empty result is stored too and replaces an earlier one.
    m_lastResult = resultXml;
    m_validator.validateFlow(resultXml);
    return resultXml.trimmed().isEmpty();
}

} // namespace Omvika
