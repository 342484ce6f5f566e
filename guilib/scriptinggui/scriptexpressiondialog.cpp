/*
 * Shows a script in a plain-text editor and lets the user take or drop the edits. Each change of
 * the text runs editorTextChanged, where the validator decides whether Ok is enabled. Ok goes
 * through okClicked, which asks first when the stored value was damaged and then accepts. Cancel,
 * Escape and closing the window end in reject. Both questions go through the shared question seam,
 * and callers read the outcome with text().
 */
#include "guilib/scriptinggui/scriptexpressiondialog.h"

#include "guilib/property/ipeappproxy.h"
#include "guilib/scriptinggui/scripteditorhost_p.h"
#include "guilib/scriptinggui/scriptinggui.h"
#include "guilib/valuedialogs/dialogframe.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace ScriptingGui {

ScriptExpressionDialog::ScriptExpressionDialog(QWidget *parent, const QString &title,
                                               const QString &description,
                                               const QString &script, QValidator *validator)
    : QDialog(parent)
    , m_pValidator(validator)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_pDescription = new QLabel(description, this);
    m_pDescription->setWordWrap(true);
    m_pDescription->setVisible(!description.isEmpty());
    m_pDamagedNote = new QLabel(damagedValueNote(), this);
    m_pDamagedNote->setWordWrap(true);
    m_pDamagedNote->hide();

    m_pEditor = new QPlainTextEdit(this);
    // Set before textChanged is connected, so the stored script is not checked until the first
    // edit. setPlainText also clears the undo history, which reject relies on.
    m_pEditor->setPlainText(script);
    m_pEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(m_pEditor, &QPlainTextEdit::textChanged, this,
            &ScriptExpressionDialog::editorTextChanged);
    m_host = std::make_unique<ScriptEditorHost>(false);

    m_pErrorIcon = GuiLib::makeErrorIcon(this);
    m_pErrorText = new QLabel(tr("Syntax error"), this);
    m_pErrorText->setTextFormat(Qt::PlainText);
    m_pOk = new QPushButton(tr("Ok"), this);
    m_pCancel = new QPushButton(tr("Cancel"), this);
    connect(m_pOk, &QPushButton::clicked, this, &ScriptExpressionDialog::okClicked);
    connect(m_pCancel, &QPushButton::clicked, this, &ScriptExpressionDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pDescription);
    layout->addWidget(m_pDamagedNote);
    layout->addWidget(m_pEditor);
    GuiLib::addButtonRow(layout, this, {m_pErrorIcon, m_pErrorText}, {m_pOk, m_pCancel});
    m_pErrorIcon->hide();
    m_pErrorText->hide();

    resize(480, 360);
    setMinimumSize(480, 360);
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance)
        host->alignDialogToWindow(this);
}

ScriptExpressionDialog::~ScriptExpressionDialog() = default;

QString ScriptExpressionDialog::text() const
{
    return m_pEditor->toPlainText();
}

void ScriptExpressionDialog::setDamagedValue(bool damaged)
{
    m_damaged = damaged;
    m_pDamagedNote->setVisible(damaged);
}

void ScriptExpressionDialog::editorTextChanged()
{
    // Without a validator the text is not judged and Ok stays enabled.
    if (!m_pValidator)
        return;
    QString text = m_pEditor->toPlainText();
    int position = 0;
    const bool ok = m_pValidator->validate(text, position) == QValidator::Acceptable;
    m_pErrorIcon->setVisible(!ok);
    m_pErrorText->setVisible(!ok);
    m_pOk->setEnabled(ok);
}

void ScriptExpressionDialog::okClicked()
{
    if (m_damaged && !confirmReplacingDamagedValue(this))
        return;
    accept();
}

void ScriptExpressionDialog::reject()
{
    // An available undo step stands for unsaved edits: typing a character and undoing it leaves
    // none, so closing then asks nothing.
    if (m_pEditor->document()->isUndoAvailable()
        && !questionSeam()(this, tr("Reject changes?"),
                           tr("Are you sure you wish to cancel script editing and reject all of "
                              "the current changes?")))
        return;
    QDialog::reject();
}

void ScriptExpressionDialog::closeEvent(QCloseEvent *event)
{
    // The event is ignored so that a No keeps the window open; on Yes, QDialog::reject hides it.
    event->ignore();
    reject();
}

} // namespace ScriptingGui
