/*
 * Widget builders and host calls for dialogs that edit values with variables. The functions keep
 * no state: the flow id and the timer id live in the caller's variables and are changed through
 * references. Jobs and computed values come from the host behind IPEAppProxy::m_pInstance, which
 * may be null, while new widgets become children of the dialog or widget passed in.
 */
#include "guilib/variables/variablesdialogparts_p.h"

#include "core/flow/variablemanager.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/property/ipeappproxy.h"

#include <QDialog>
#include <QLabel>

namespace GuiLib {
namespace VariablesDialogParts {

SampleJobs makeSampleJobs(QDialog *dialog, QString &flowId)
{
    SampleJobs result;
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance)
        result.jobs = host->getAvailableJobs(flowId, result.folders);
    result.caption = new QLabel(QDialog::tr("Sample jobs"), dialog);
    result.view = new SampleJobsView(result.jobs, result.folders, dialog, false);
    result.view->setFixedHeight(105);
    // The caption and the view exist even without jobs, just hidden, so callers can lay them out
    // and use them with no null check.
    if (result.jobs.isEmpty()) {
        result.caption->hide();
        result.view->hide();
    }
    return result;
}

QLabel *makeSampleValueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setLineWidth(2);
    // The cap is taken after the frame is set, because the size hint includes the frame.
    label->setMaximumHeight(label->sizeHint().height());
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

void showSampleValue(QLabel *label, const QString &value)
{
    label->setText(value);
    label->setToolTip(value.left(2048));
}

QString formatErrors(const QList<VariableError> &errors, const QString &propertyName)
{
    QStringList messages;
    for (const VariableError &error : errors)
        messages.append(DVCore::VariableManager::formatVariableError(error, propertyName));
    return messages.join(QLatin1Char(';'));
}

QStringList computeValues(const QStringList &expressions, const QString &jobPrefix,
                          const QString &flowId, const QString &propertyName,
                          const QString &objectId, bool isCondition)
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!host)
        return QStringList();
    return host->getVariableValue(expressions, jobPrefix, flowId, propertyName, objectId,
                                  isCondition);
}

void restartTimer(QObject *object, int &timerId, int delay)
{
    // Id 0 means no timer is pending. A timer left running would fire besides the new one.
    if (timerId != 0)
        object->killTimer(timerId);
    timerId = object->startTimer(delay);
}

} // namespace VariablesDialogParts
} // namespace GuiLib
