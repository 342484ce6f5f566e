#pragma once
#include "core/flow/variabletypes.h"

#include <QFileInfoList>
#include <QList>
#include <QMultiMap>
#include <QString>

class QDialog;
class QLabel;
class QWidget;

namespace GuiLib {

class SampleJobsView;

// What the text and the condition dialogs with variables share.
namespace VariablesDialogParts {

// The flow's sample jobs from the host and the jobs view over them (fixed
// 105 pixels high, the kind of the variables dialogs); `flowId` receives
// the flow's id. Without a host there are no jobs.
struct SampleJobs
{
    QFileInfoList jobs;
    QMultiMap<QString, QString> folders;
    SampleJobsView *view = nullptr;
    QLabel *caption = nullptr; // "Sample jobs"
};
SampleJobs makeSampleJobs(QDialog *dialog, QString &flowId);

// The sunken label that shows a sample value as plain text.
QLabel *makeSampleValueLabel(QWidget *parent);
// Shows `value` whole and its first 2048 characters as the tool tip.
void showSampleValue(QLabel *label, const QString &value);

// The parse errors as one line: each formatted for the property, joined
// by ";".
QString formatErrors(const QList<VariableError> &errors, const QString &propertyName);

// The values the host computes; empty without a host.
QStringList computeValues(const QStringList &expressions, const QString &jobPrefix,
                          const QString &flowId, const QString &propertyName,
                          const QString &objectId, bool isCondition);

// Kills the pending timer `timerId` of `object` (if any) and starts a new
// one of `delay` milliseconds.
void restartTimer(QObject *object, int &timerId, int delay);

} // namespace VariablesDialogParts
} // namespace GuiLib
