#include "designer/flowmanager/flowview.h"
#include "designer/canvas/canvasservices.h"
#include "designer/shell/wendrodesignererror.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/passwordhash.h"
#include <QFile>
#include <QMessageBox>
#include <QSet>

namespace Omvika {

namespace {

void ownerOnly(const QString &path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

const QString kLocked = QStringLiteral("Locked");
const QString kLockPassword = QStringLiteral("LockPassword");

// The constants of the old scrambling; stored flows depend on them.
constexpr unsigned char kScrambleKey = 0xA5;
constexpr unsigned char kScrambleStep = 0x1F;
constexpr unsigned char kScrambleGrowth = 0x07;

// The header field in which the server numbers the stored versions of a
// flow. A copy always names the version it was made from (0 for a flow
// the server never numbered), so that the server can tell a copy another
// designer's change made out of date.
const QString kRevision = QStringLiteral("Revision");

void nameRevision(DVCore::Flow &flow)
{
    DVCore::FlowObject header = flow.getHeader();
    if (!header.isNull() && !header.hasField(kRevision))
        header.createField(kRevision).setValue(QStringLiteral("0"));
}

} // namespace

QString FlowView::revisionOf(const DVCore::Flow &flow)
{
    const DVCore::FlowObjectField field = flow.getHeader().getField(kRevision, false);
    return field.isNull() || field.getValue().isEmpty() ? QStringLiteral("0") : field.getValue();
}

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
    nameRevision(*m_flow);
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

QString FlowView::flowStatusImage() const
{
    const QString status = flowStatus();
    QString image = QStringLiteral("Undefined");
    if (status == QLatin1String("Invalid"))
        image = QStringLiteral("Processing");
    else if (status == QLatin1String("Ready") || status == QLatin1String("CheckedOut"))
        image = QStringLiteral("Inactive");
    else if (status == QLatin1String("Locked") || status == QLatin1String("Starting")
             || status == QLatin1String("Stopping") || status == QLatin1String("Running"))
        image = status;
    // A locked flow at rest shows its lock; a running one its state.
    if (image == QLatin1String("Inactive") && isLocked())
        image = QStringLiteral("Locked");
    return QStringLiteral(":/Images/Ui/img_FlowBrowser_Flow%1.png").arg(image);
}

void FlowView::setFlowStatus(const QString &status, bool refreshPane)
{
    m_status = knownStates().contains(status) ? status : QStringLiteral("Undefined");
    syncCanvasToStatus();
    emit statusChanged(m_status, refreshPane);
}

bool FlowView::updateFlowBody(const QString &flowXml, bool refreshProperties)
{
    std::unique_ptr<DVCore::Flow> updated(DVCore::Flow::openFromString(flowXml));
    if (!updated)
        return false;
    nameRevision(*updated);
    if (!m_path.isEmpty()) {
        if (!updated->save(m_path, false))
            return false;
        ownerOnly(m_path);
    }
    m_flow = std::move(updated);
    reloadCanvasItems();
    setEditedSinceSync(false); // the server's copy, whatever the history did
    if (refreshProperties && isActiveFlow() && CanvasServices::instance().refreshPropertiesPane)
        CanvasServices::instance().refreshPropertiesPane();
    emit flowChanged(true);
    return true;
}

bool FlowView::processSubmissionResults(const QString &outputXml, const QString &resultXml,
                                        bool validate)
{
    Q_UNUSED(validate);
    const bool accepted = resultXml.trimmed().isEmpty();
    const bool edited = m_editedSinceSync;
    if (!outputXml.isEmpty())
        updateFlowBody(outputXml);
    m_lastResult = resultXml;
    m_validator.validateFlow(resultXml);
    // Taken, the server holds this copy; refused, it holds none of it.
    setEditedSinceSync(!accepted && edited);
    return accepted;
}

void FlowView::setEditedSinceSync(bool edited)
{
    if (edited == m_editedSinceSync)
        return;
    m_editedSinceSync = edited;
    emit serverLacksEditsChanged(edited);
}

bool FlowView::isLocked() const
{
    const DVCore::FlowObject header = m_flow->getHeader();
    return header.hasField(kLocked)
        && header.getFieldAsString(kLocked).compare(QLatin1String("Yes"), Qt::CaseInsensitive)
               == 0;
}

bool FlowView::isLockedWithPassword() const
{
    if (!isLocked())
        return false;
    return !m_flow->getHeader().getField(kLocked).getProperty(kLockPassword).isEmpty();
}

QString FlowView::legacyScramble(const QString &password)
{
    QByteArray bytes = password.toLatin1();
    unsigned char key = kScrambleKey;
    unsigned char step = kScrambleStep;
    for (char &byte : bytes) {
        byte = char(static_cast<unsigned char>(byte) ^ key);
        key = static_cast<unsigned char>(key + step);
        step = static_cast<unsigned char>(step + kScrambleGrowth);
    }
    return QString::fromLatin1(bytes);
}

QString FlowView::hashLockPassword(const QString &password, bool *ok)
{
    const QString stored = password.isEmpty() ? QString() : DVCore::PasswordHash::hash(password);
    if (ok)
        *ok = password.isEmpty() || !stored.isEmpty();
    return stored;
}

bool FlowView::lockFlow(const QString &password)
{
    bool ok = false;
    const QString stored = hashLockPassword(password, &ok);
    // Without a salt the flow is never locked with a weaker form.
    return ok && lockFlowWithStoredPassword(stored);
}

bool FlowView::lockFlowWithStoredPassword(const QString &stored)
{
    std::unique_ptr<DVCore::Flow> changed(m_flow->clone());
    DVCore::FlowObject header = changed->getHeader();
    if (!header.hasField(kLocked))
        header.createField(kLocked);
    DVCore::FlowObjectField field = header.getField(kLocked);
    field.setValue(QStringLiteral("Yes"));
    if (stored.isEmpty())
        field.removeProperty(kLockPassword);
    else
        field.setProperty(kLockPassword, stored);
    return commit(std::move(changed));
}

bool FlowView::renameFlow(const QString &name)
{
    std::unique_ptr<DVCore::Flow> changed(m_flow->clone());
    DVCore::FlowObject header = changed->getHeader();
    if (!header.hasField(QStringLiteral("Name")))
        header.createField(QStringLiteral("Name"));
    header.getField(QStringLiteral("Name")).setValue(name);
    return commit(std::move(changed));
}

QString FlowView::freeFlowName(const QString &wanted, const QList<FlowView *> &views,
                               const FlowView *self)
{
    QSet<QString> taken;
    for (const FlowView *view : views) {
        if (view && view != self)
            taken.insert(view->flowName());
    }
    QString candidate = wanted;
    // Bounded: each round tries a new number, and only the names of
    // `views` can be taken.
    for (int n = 1; n <= int(taken.size()) + 1 && taken.contains(candidate); ++n)
        candidate = wanted + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    return candidate;
}

void FlowView::tellNameTaken(QWidget *parent, const QString &wanted, const QString &chosen)
{
    QMessageBox::information(parent, tr("Flow name in use"),
                             tr("A flow named '%1' exists already; this flow is named '%2'.")
                                 .arg(wanted, chosen),
                             QMessageBox::Ok);
}

bool FlowView::unlockFlow(const QString &password, QHash<QString, bool> *verified)
{
    if (!isLocked())
        return false;
    const QString stored = m_flow->getHeader().getField(kLocked).getProperty(kLockPassword);
    bool matches = false;
    if (stored.isEmpty())
        matches = password.isEmpty(); // a lock without password opens with none
    else if (verified && verified->contains(stored))
        matches = verified->value(stored);
    else if (DVCore::PasswordHash::isHashed(stored))
        matches = DVCore::PasswordHash::verify(password, stored);
    else
        matches = !password.isEmpty() && legacyScramble(password) == stored;
    if (verified && !stored.isEmpty())
        verified->insert(stored, matches);
    if (!matches)
        return false;
    std::unique_ptr<DVCore::Flow> changed(m_flow->clone());
    DVCore::FlowObjectField field = changed->getHeader().getField(kLocked);
    field.setValue(QStringLiteral("No"));
    field.removeProperty(kLockPassword);
    return commit(std::move(changed));
}

bool FlowView::commit(std::unique_ptr<DVCore::Flow> changed)
{
    if (!m_path.isEmpty()) {
        if (!changed->save(m_path, true))
            return false;
        ownerOnly(m_path);
    }
    m_flow = std::move(changed);
    reloadCanvasItems();
    syncCanvasToStatus(); // a lock changes what the canvas lets edit
    emit flowChanged(true);
    return true;
}

} // namespace Omvika
