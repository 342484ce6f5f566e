/*
 * Keeps a line edit and the variables view in step and shows sample values for them. A cursor move
 * in the line edit parses the text and loads the reference under the cursor into the view; the
 * view's insert button writes a reference back into the text. Changes on either side are stored in
 * m_viewReference and m_pendingText and restart one shared timer. When it fires,
 * updateCalculatedValues() sends both strings to the host in a single call.
 */
#include "guilib/variables/variablestextdialog.h"

#include "core/flow/variablemanager.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/valuedialogs/dialogframe.h"
#include "guilib/variables/variablesdialogparts_p.h"
#include "guilib/variables/variablesview.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace GuiLib {

using namespace VariablesDialogParts;

VariablesTextDialog::VariablesTextDialog(QWidget *parent, const QString &title,
                                         const QString &text, const QString &propertyName)
    : QDialog(parent)
    , m_propertyName(propertyName)
{
    setSizeGripEnabled(true);
    setWindowTitle(title);

    const SampleJobs sample = makeSampleJobs(this, m_flowId);
    m_pJobsView = sample.view;
    const bool haveJobs = !sample.jobs.isEmpty();
    if (haveJobs)
        connect(m_pJobsView, &SampleJobsView::currentJobChanged, this,
                &VariablesTextDialog::currentJobChangedHandler);

    m_pVariablesView = new VariablesView(this, false);
    if (haveJobs) {
        connect(m_pVariablesView, &VariablesView::variableChanged, this,
                &VariablesTextDialog::currentVarChangedHandler);
        connect(m_pVariablesView, &VariablesView::restoreSelection, m_pJobsView,
                &SampleJobsView::restoreSelection);
    }
    connect(m_pVariablesView, &VariablesView::insertUpdateVariable, this,
            &VariablesTextDialog::insertUpdateVariableHandler);

    m_pLineEdit = new QLineEdit(this);
    if (haveJobs)
        connect(m_pLineEdit, &QLineEdit::textEdited, this,
                &VariablesTextDialog::currentVarChangedHandler);
    connect(m_pLineEdit, &QLineEdit::cursorPositionChanged, this,
            &VariablesTextDialog::cursorPositionChangedHandler);
    m_pLineEdit->installEventFilter(this);

    m_pMessage = new QLabel(this);
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    m_pMessage->setMinimumWidth(340);
    m_pErrorIcon = makeErrorIcon(this);
    m_pOk = new QPushButton(tr("Ok"), this);
    m_pCancel = new QPushButton(tr("Cancel"), this);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_pSampleCaption = new QLabel(tr("Sample value"), this);
    m_pSampleValue = makeSampleValueLabel(this);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addWidget(sample.caption);
    layout->addWidget(m_pJobsView);
    layout->addWidget(m_pVariablesView);
    layout->addWidget(makeSeparator(this));
    layout->addWidget(new QLabel(tr("Text with variables"), this));
    layout->addWidget(m_pLineEdit);
    auto *sampleRow = new QHBoxLayout;
    sampleRow->addWidget(m_pSampleCaption);
    sampleRow->addWidget(m_pSampleValue);
    layout->addLayout(sampleRow);
    addButtonRow(layout, this, {m_pErrorIcon, m_pMessage}, {m_pOk, m_pCancel});

    // The hint is taken while the sample row and the error widgets still count as visible. A
    // layout leaves hidden widgets out, so hiding them first would leave no room for them.
    setMinimumSize(sizeHint());
    resize(sizeHint());
    m_pSampleCaption->hide();
    m_pSampleValue->hide();
    m_pErrorIcon->hide();
    m_pMessage->hide();

    // This moves the cursor, but cursorPositionChangedHandler() returns early while the line edit
    // lacks the focus.
    m_pLineEdit->setText(text);
    m_pLineEdit->setFocus();

    // The starting text shows no error even when it does not parse.
    Variable reference;
    QList<VariableError> errors;
    QList<Variable> references;
    if (DVCore::VariableManager::validateTextProperty(text, 0, reference, errors, m_referenceStart,
                                                      m_referenceEnd, references))
        checkForUnknownVariables(references);

    // Runs after the view and the text are in place, since currentJobChangedHandler() reads both
    // if a job gets selected here.
    m_pJobsView->restoreSelection();
    if (haveJobs)
        restartSampleTimer();
}

VariablesTextDialog::~VariablesTextDialog()
{
    // Hiding the dialog moves the focus out of the line edit.
    m_pLineEdit->removeEventFilter(this);
    // The line edit is a child and outlives this destructor's body; a signal it sends from the
    // base class destructors must not reach handlers whose members are gone.
    disconnect(m_pLineEdit, nullptr, this, nullptr);
    if (m_timerId != 0)
        killTimer(m_timerId);
}

QString VariablesTextDialog::text() const
{
    return m_pLineEdit->text();
}

bool VariablesTextDialog::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_pLineEdit && event->type() == QEvent::FocusOut) {
        // The line edit drops its selection when it loses the focus; the
        // reference is marked after that.
        static_cast<QObject *>(m_pLineEdit)->event(event);
        // The event was delivered by hand above, so returning true keeps Qt from delivering it a
        // second time.
        lostFocusHandler();
        return true;
    }
    return QDialog::eventFilter(object, event);
}

void VariablesTextDialog::restartSampleTimer()
{
    // Each change pushes the computation back: with a 200 ms delay, changes at 0, 100 and 150 ms
    // lead to one computation at about 350 ms.
    restartTimer(this, m_timerId, m_sampleDelay);
}

void VariablesTextDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || m_timerId == 0)
        return;
    // Qt timers repeat until killed. The id is cleared before the host call, so restartTimer()
    // never kills an id that is already dead.
    killTimer(m_timerId);
    m_timerId = 0;
    updateCalculatedValues(m_viewReference, m_pendingText);
}

// More than a test: it also sets the error widgets and the Ok button. `start` and `end` receive
// the bounds of the reference at `cursor`, with `end` exclusive; equal bounds mean there is no
// reference there.
bool VariablesTextDialog::isVariableValid(int cursor, const QString &text, int &start, int &end,
                                          Variable &reference, QList<Variable> &references)
{
    QList<VariableError> errors;
    if (DVCore::VariableManager::validateTextProperty(text, cursor, reference, errors, start, end,
                                                      references)) {
        m_pErrorIcon->hide();
        m_pMessage->hide();
        m_pOk->setEnabled(true);
        return true;
    }
    m_pMessage->setText(formatErrors(errors, m_propertyName));
    m_pErrorIcon->show();
    m_pMessage->show();
    m_pOk->setEnabled(false);
    return false;
}

// Call it after isVariableValid(), which hides the icon and message shown here. Ok stays enabled.
// Two unknown names give "A.x; B.y - unknown variable(s)".
void VariablesTextDialog::checkForUnknownVariables(QList<Variable> &references)
{
    QList<Variable> unknown;
    DVCore::VariableManager::checkForUnknownVariables(references, &unknown);
    if (unknown.isEmpty())
        return;
    QStringList names;
    for (const Variable &variable : unknown)
        names.append(variable.name);
    m_pMessage->setText(names.join(QStringLiteral("; ")) + tr(" - unknown variable(s)"));
    m_pErrorIcon->show();
    m_pMessage->show();
}

void VariablesTextDialog::cursorPositionChangedHandler(int, int newPosition)
{
    // Cursor moves made by code while the focus is elsewhere must not reload the view that the
    // operator is working in.
    if (!m_pLineEdit->hasFocus())
        return;
    // Takes back the highlight colour that lostFocusHandler() set.
    m_pLineEdit->setPalette(QApplication::palette(m_pLineEdit));
    Variable reference;
    QList<Variable> references;
    if (!isVariableValid(newPosition, m_pLineEdit->text(), m_referenceStart, m_referenceEnd,
                         reference, references))
        return;
    m_pVariablesView->displayVariable(reference);
    checkForUnknownVariables(references);
    // Read again after displayVariable(), because the variableChanged() from its row change is
    // emitted before the reference's arguments are loaded.
    m_viewReference = m_pVariablesView->getCurVariableAsString();
    m_pendingText = m_pLineEdit->text();
    restartSampleTimer();
}

void VariablesTextDialog::lostFocusHandler()
{
    if (m_referenceStart == m_referenceEnd)
        return;
    // The reference being edited stays marked while the operator works in
    // the variables view.
    QPalette palette = QApplication::palette(m_pLineEdit);
    palette.setColor(QPalette::Active, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Highlight));
    m_pLineEdit->setPalette(palette);
    // In "abc [Job.Size]" the bounds 4 and 14 select the 10 characters from the opening bracket
    // on.
    m_pLineEdit->setSelection(m_referenceStart, m_referenceEnd - m_referenceStart);
}

// Parses the current text into local bounds instead of using m_referenceStart and m_referenceEnd.
// A text that does not parse is left unchanged.
void VariablesTextDialog::insertUpdateVariableHandler(const QString &newReference)
{
    const int cursor = m_pLineEdit->cursorPosition();
    int start = 0;
    int end = 0;
    Variable reference;
    QList<Variable> references;
    const QString text = m_pLineEdit->text();
    if (!isVariableValid(cursor, text, start, end, reference, references))
        return;
    if (start != end) {
        QString replaced = text;
        replaced.replace(start, end - start, newReference);
        m_pLineEdit->setText(replaced);
    } else {
        // No reference at the cursor: insert() puts the new one there and replaces selected text,
        // if there is some.
        m_pLineEdit->insert(newReference);
    }
}

void VariablesTextDialog::currentVarChangedHandler(const QString &text)
{
    if (m_jobPrefix.isEmpty() || text.isEmpty())
        return;
    // sender() tells the two sources apart, so a direct call, which has no sender, would count as
    // coming from the view.
    if (sender() == m_pLineEdit)
        m_pendingText = text;
    else
        m_viewReference = text;
    restartSampleTimer();
}

void VariablesTextDialog::currentJobChangedHandler(const QString &prefix, const QString &objectId)
{
    m_jobPrefix = prefix;
    m_objectId = objectId;
    // With no job chosen nothing is scheduled, and the values on display stay.
    if (prefix.isEmpty())
        return;
    // Both strings are read afresh, since currentVarChangedHandler() stores nothing while no job
    // is chosen.
    m_viewReference = m_pVariablesView->getCurVariableAsString();
    m_pendingText = m_pLineEdit->text();
    restartSampleTimer();
}

void VariablesTextDialog::updateCalculatedValues(const QString &viewReference, const QString &text)
{
    QStringList expressions;
    bool referenceAdded = false;
    bool textAdded = false;
    int start = 0;
    int end = 0;
    Variable reference;
    QList<Variable> references;
    // The view's reference is checked before the text, so when both are present the text's result
    // is the one left in Ok and the message. A string without references, such as "abc", is not
    // sent.
    if (!viewReference.isEmpty()) {
        if (isVariableValid(0, viewReference, start, end, reference, references)
            && !references.isEmpty()) {
            expressions.append(viewReference);
            referenceAdded = true;
        } else {
            m_pVariablesView->setCalculatedValue(QString());
        }
    }
    if (!text.isEmpty()) {
        references.clear();
        if (isVariableValid(0, text, start, end, reference, references) && !references.isEmpty()) {
            expressions.append(text);
            textAdded = true;
        } else {
            m_pSampleValue->clear();
            m_pSampleValue->setToolTip(QString());
        }
    }
    if (expressions.isEmpty())
        return;
    const QStringList values =
        computeValues(expressions, m_jobPrefix, m_flowId, m_propertyName, m_objectId, false);
    if (referenceAdded && !values.isEmpty())
        m_pVariablesView->setCalculatedValue(values.constFirst());
    if (textAdded) {
        m_pSampleCaption->show();
        m_pSampleValue->show();
        // The values follow the order of `expressions`: the text's value is at index 1 when the
        // view's reference was sent too, otherwise at 0. The size check covers a host that returns
        // fewer values, or no host at all.
        const int index = referenceAdded ? 1 : 0;
        if (index < values.size())
            showSampleValue(m_pSampleValue, values.at(index));
    }
}

} // namespace GuiLib
