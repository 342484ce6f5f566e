/*
 * Runs a dialog for editing a condition and keeps a sample result and an error row up to date
 * while the user works. The jobs view supplies the job to evaluate against, the variables view the
 * variable, and the condition list with the precedence section the condition itself. Their signals
 * store the current texts and restart one of two timers: evaluation if a job is selected,
 * otherwise mere validation. When a timer fires, the texts are checked, which sets the error row
 * and the Ok button, and valid ones are computed for display. The caller fetches the edited
 * condition as XML through getValue().
 */
#include "guilib/variables/variablesconditiondialog.h"

#include "core/flow/variablemanager.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/valuedialogs/dialogframe.h"
#include "guilib/variables/conditionlist.h"
#include "guilib/variables/variablesdialogparts_p.h"
#include "guilib/variables/variablesview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace GuiLib {

using namespace VariablesDialogParts;

// The order of creation matters: the list needs the variables view, and getValue() needs both the
// list and the precedence section. Until a job is reported the job prefix is empty, so signals
// sent during construction only start the validation timer and do not call getValue() too early.
VariablesConditionDialog::VariablesConditionDialog(QWidget *parent, const QString &title,
                                                   const QString &condition,
                                                   const QString &propertyName)
    : QDialog(parent)
    , m_propertyName(propertyName)
{
    setSizeGripEnabled(true);
    setWindowTitle(title);

    const SampleJobs sample = makeSampleJobs(this, m_flowId);
    m_pJobsView = sample.view;
    // Without sample jobs the job signals stay unconnected, the job prefix remains empty, and the
    // dialog only validates.
    const bool haveJobs = !sample.jobs.isEmpty();
    if (haveJobs)
        connect(m_pJobsView, &SampleJobsView::currentJobChanged, this,
                &VariablesConditionDialog::currentJobChangedHandler);

    m_pVariablesView = new VariablesView(this, true);
    connect(m_pVariablesView, &VariablesView::variableChanged, this,
            &VariablesConditionDialog::currentVarChangedHandler);
    if (haveJobs)
        connect(m_pVariablesView, &VariablesView::restoreSelection, m_pJobsView,
                &SampleJobsView::restoreSelection);

    Condition parsed;
    const bool parsedOk = DVCore::VariableManager::getConditionFromXML(condition, parsed);
    m_pList = new ConditionList(this, m_pVariablesView, parsed);

    auto *indent = new QWidget(this);
    // Shifts the variables view to the right by the row shift of the condition list, or by 60
    // pixels if the list reports none.
    indent->setFixedWidth(m_pList->getRowShift() != 0 ? m_pList->getRowShift() : 60);

    connect(m_pList, &ConditionList::adjustHeight, this,
            &VariablesConditionDialog::adjustHeightHandler);
    connect(m_pList, &ConditionList::conditionChanged, this,
            &VariablesConditionDialog::conditionChangedHandler);
    connect(m_pVariablesView, &VariablesView::synchronize, m_pList,
            &ConditionList::syncWithVariablesViewHandler);
    connect(m_pList, &ConditionList::showPrecedenceSection, this,
            &VariablesConditionDialog::showPrecedenceSectionHandler);

    // A condition that parses without a precedence keeps the default the
    // evaluator applies to it; an unparsable one starts at "OR then AND".
    m_pPrecedence = new PrecedenceSection(this, parsedOk ? parsed.precedence : VariableOperator::Or);
    connect(m_pPrecedence, &PrecedenceSection::precedenceChanged, this,
            &VariablesConditionDialog::conditionChangedHandler);
    // Precedence matters only when both operators occur: "a and b and c" has one result however it
    // is grouped, "a or b and c" may have two.
    m_pPrecedence->setVisible(parsed.operators.contains(VariableOperator::And)
                              && parsed.operators.contains(VariableOperator::Or));

    m_pSampleCaption = new QLabel(tr("Sample value"), this);
    m_pSampleValue = makeSampleValueLabel(this);
    m_pErrorText = new QLabel(tr("Invalid metadata field definition"), this);
    m_pErrorText->setTextFormat(Qt::PlainText);
    m_pErrorText->setWordWrap(true);
    m_pErrorText->setMinimumWidth(340);
    m_pErrorIcon = makeErrorIcon(this);
    m_pOk = new QPushButton(tr("Ok"), this);
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(tr("Cancel"), this);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addWidget(sample.caption);
    layout->addWidget(m_pJobsView);
    auto *viewRow = new QHBoxLayout;
    viewRow->setSpacing(0);
    viewRow->setContentsMargins(0, 0, 0, 0);
    viewRow->addWidget(indent);
    viewRow->addWidget(m_pVariablesView);
    layout->addLayout(viewRow);
    layout->addWidget(makeSeparator(this));
    layout->addWidget(m_pList);
    layout->addWidget(m_pPrecedence);
    auto *sampleRow = new QHBoxLayout;
    sampleRow->addWidget(m_pSampleCaption);
    sampleRow->addWidget(m_pSampleValue);
    layout->addLayout(sampleRow);
    addButtonRow(layout, this, {m_pErrorIcon, m_pErrorText}, {m_pOk, m_pCancel});

    // The size is taken before the sample and error widgets are hidden, so the minimum leaves room
    // for them to appear later without a resize.
    setMinimumSize(sizeHint());
    resize(sizeHint());
    m_pSampleCaption->hide();
    m_pSampleValue->hide();
    m_pErrorIcon->hide();
    m_pErrorText->hide();

    // Must come after everything above, because it can report a job, and
    // currentJobChangedHandler() then calls getValue().
    m_pJobsView->restoreSelection();
    if (haveJobs)
        scheduleEvaluation();
    // Also checks the initial condition, so Ok reflects its state before the user has changed
    // anything.
    scheduleValidation();
}

VariablesConditionDialog::~VariablesConditionDialog()
{
    // An id of 0 means that the timer is not running; timerEvent() resets the id after each shot.
    for (int id : {m_evaluationTimer, m_validationTimer}) {
        if (id != 0)
            killTimer(id);
    }
}

QString VariablesConditionDialog::getValue() const
{
    Condition condition = m_pList->getCondition();
    // The precedence is kept in its own section, so it is put into the list's condition here. Its
    // value is used even while the section is hidden.
    condition.precedence = m_pPrecedence->getValue();
    return DVCore::VariableManager::getXMLfromCondition(condition);
}

// Restarting the timer on each change turns a burst of edits into one evaluation, m_delay after
// the last of them.
void VariablesConditionDialog::scheduleEvaluation()
{
    restartTimer(this, m_evaluationTimer, m_delay);
}

void VariablesConditionDialog::scheduleValidation()
{
    restartTimer(this, m_validationTimer, m_delay);
}

void VariablesConditionDialog::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (id == 0)
        return;
    if (id == m_evaluationTimer) {
        // QObject timers repeat, so the timer is killed to make it fire once. Clearing the id
        // first lets a change during the evaluation start a new timer.
        killTimer(id);
        m_evaluationTimer = 0;
        updateCalculatedValues(m_variable, m_condition);
    } else if (id == m_validationTimer) {
        killTimer(id);
        m_validationTimer = 0;
        isConditionValid(getValue());
    }
}

void VariablesConditionDialog::currentJobChangedHandler(const QString &prefix,
                                                        const QString &objectId)
{
    // An empty prefix is stored as well, which makes the other handlers fall back to validation.
    m_jobPrefix = prefix;
    m_objectId = objectId;
    if (prefix.isEmpty())
        return;
    // The texts are captured now and used when the timer fires; a later change overwrites them and
    // restarts the wait.
    m_variable = m_pVariablesView->getCurVariableAsString();
    m_condition = getValue();
    scheduleEvaluation();
}

void VariablesConditionDialog::currentVarChangedHandler(const QString &variable)
{
    // The variables view sends an empty text when only a group is chosen. There is no variable to
    // evaluate then, so the stored one is left alone.
    if (!m_jobPrefix.isEmpty() && !variable.isEmpty()) {
        m_variable = variable;
        m_condition = getValue();
        scheduleEvaluation();
    } else {
        scheduleValidation();
    }
}

// Serves the condition list and the precedence section alike, since getValue() combines both. The
// stored variable is not touched.
void VariablesConditionDialog::conditionChangedHandler()
{
    if (!m_jobPrefix.isEmpty()) {
        m_condition = getValue();
        scheduleEvaluation();
    } else {
        scheduleValidation();
    }
}

void VariablesConditionDialog::showPrecedenceSectionHandler(bool ok)
{
    // isHidden() reads the section's own state, which is valid even before the dialog is shown.
    // Acting only on a real change keeps repeated calls from adding the height twice.
    if (ok && m_pPrecedence->isHidden()) {
        m_pPrecedence->show();
        adjustHeightHandler(m_pPrecedence->sizeHint().height());
    } else if (!ok && !m_pPrecedence->isHidden()) {
        m_pPrecedence->hide();
        adjustHeightHandler(-m_pPrecedence->sizeHint().height());
    }
}

void VariablesConditionDialog::adjustHeightHandler(int increase)
{
    // The minimum is changed first, as the old one would stop the dialog from shrinking. With a
    // section 40 high, 500 grows to 540 and returns to 500.
    const QSize size(width(), height() + increase);
    setMinimumSize(size);
    resize(size);
}

// Computes both samples in one call, and the position in the result tells them apart. With both
// texts valid the variable is value 0 and the condition value 1; if only the condition is valid,
// it is value 0.
void VariablesConditionDialog::updateCalculatedValues(const QString &variable,
                                                      const QString &condition)
{
    QStringList expressions;
    bool variableAdded = false;
    bool conditionAdded = false;
    if (!variable.isEmpty() && isVariableValid(variable)) {
        expressions.append(variable);
        variableAdded = true;
    }
    if (!condition.isEmpty() && isConditionValid(condition)) {
        expressions.append(condition);
        conditionAdded = true;
    }
    if (expressions.isEmpty())
        return;
    const QStringList values = computeValues(expressions, m_jobPrefix, m_flowId, m_propertyName,
                                             m_objectId, conditionAdded);
    if (variableAdded && !values.isEmpty())
        m_pVariablesView->setCalculatedValue(values.constFirst());
    if (conditionAdded) {
        m_pSampleCaption->show();
        m_pSampleValue->show();
        const int index = variableAdded ? 1 : 0;
        // The result may hold fewer values than were asked for, in which case the old sample
        // stays.
        if (index < values.size())
            showSampleValue(m_pSampleValue, values.at(index));
    }
}

// More than a query: it also sets the error row and the Ok button, and on failure resets the
// variable's sample. Only the result and the errors are used; the other variables just receive
// output the call requires.
bool VariablesConditionDialog::isVariableValid(const QString &variable)
{
    Variable reference;
    QList<VariableError> errors;
    QList<Variable> references;
    int start = 0;
    int end = 0;
    if (DVCore::VariableManager::validateTextProperty(variable, 0, reference, errors, start, end,
                                                      references)) {
        m_pErrorIcon->hide();
        m_pErrorText->hide();
        m_pOk->setEnabled(true);
        return true;
    }
    m_pVariablesView->setCalculatedValue(QString());
    m_pErrorText->setText(formatErrors(errors, m_propertyName));
    m_pErrorIcon->show();
    m_pErrorText->show();
    m_pOk->setEnabled(false);
    return false;
}

// Updates the same error row and Ok button as isVariableValid(), but clears the condition's sample
// and its tool tip. The parsed condition is dropped, as only the success of parsing counts.
bool VariablesConditionDialog::isConditionValid(const QString &condition)
{
    Condition parsed;
    if (DVCore::VariableManager::getConditionFromXML(condition, parsed)) {
        m_pErrorIcon->hide();
        m_pErrorText->hide();
        m_pOk->setEnabled(true);
        return true;
    }
    m_pSampleValue->clear();
    m_pSampleValue->setToolTip(QString());
    m_pErrorText->setText(QStringLiteral("Condition is not valid"));
    m_pErrorIcon->show();
    m_pErrorText->show();
    m_pOk->setEnabled(false);
    return false;
}

} // namespace GuiLib
