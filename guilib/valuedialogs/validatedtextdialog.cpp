/*
 * Puts each change of the text, typed or inserted, through one check: editorTextChanged() asks the
 * validator and sets the error marks and "Ok" from its answer. The variables button fetches a text
 * through askTextWithVariables() and inserts it into the same edit, so it is checked like a typed
 * one.
 */
#include "guilib/valuedialogs/validatedtextdialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QValidator>
#include <QVBoxLayout>

namespace GuiLib {

ValidatedTextDialog::ValidatedTextDialog(QWidget *parent, const QString &title,
                                         const QString &hint, const QString &text,
                                         const QString &name, QValidator *validator,
                                         bool variablesAllowed)
    : QDialog(parent)
    , m_variablesAllowed(variablesAllowed)
    , m_name(name)
    , m_validator(validator)
{
    setWindowTitle(title);

    m_hint = new QLabel(hint, this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setWordWrap(true);
    m_hint->setVisible(!hint.isEmpty());

    m_pTextEdit = new QTextEdit(this);
    m_pTextEdit->setUndoRedoEnabled(false);
    m_pTextEdit->setText(text); // plain or rich text, as the text looks

    m_defineVariables = new QPushButton(tr("Define variables"), this);
    m_defineVariables->setVisible(m_variablesAllowed);
    m_errorIcon = makeErrorIcon(this);
    m_errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_syntaxLabel = new QLabel(tr("Syntax error"), this);
    m_syntaxLabel->setObjectName(QStringLiteral("syntaxLabel"));
    m_syntaxLabel->hide();
    m_ok = new QPushButton(tr("Ok"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);

    // Connected after setText(), so the given text is not checked. The error marks and "Ok", which
    // the slot uses, exist by now.
    connect(m_pTextEdit, &QTextEdit::textChanged, this, &ValidatedTextDialog::editorTextChanged);
    connect(m_defineVariables, &QPushButton::clicked, this,
            &ValidatedTextDialog::defineVarBtnClicked);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *variablesRow = new QHBoxLayout;
    variablesRow->setContentsMargins(0, 0, 0, 0);
    variablesRow->setSpacing(0);
    variablesRow->addStretch();
    variablesRow->addWidget(m_defineVariables);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_hint);
    layout->addWidget(m_pTextEdit);
    layout->addLayout(variablesRow);
    addButtonRow(layout, this, {m_errorIcon, m_syntaxLabel}, {m_ok, m_cancel});

    resize(480, 320);
    setMinimumSize(480, 320);
    finishValueDialog(this);
}

ValidatedTextDialog::~ValidatedTextDialog() = default;

void ValidatedTextDialog::editorTextChanged()
{
    // Without a validator the error marks and "Ok" keep the state the constructor left them in.
    if (!m_validator)
        return;
    // validate() takes both arguments by reference and may alter them, so it gets a copy; a
    // correction made there does not reach the edit. An Intermediate result counts as an error
    // just as Invalid does.
    QString text = m_pTextEdit->toPlainText();
    int position = 0;
    const bool acceptable = m_validator->validate(text, position) == QValidator::Acceptable;
    m_errorIcon->setVisible(!acceptable);
    m_syntaxLabel->setVisible(!acceptable);
    m_ok->setEnabled(acceptable);
}

void ValidatedTextDialog::defineVarBtnClicked()
{
    // Covers calls that do not come from the button, which is hidden in this case.
    if (!m_variablesAllowed)
        return;
    const QString inserted = askTextWithVariables(this, tr("Define text with variables"),
                                                  QStringLiteral("description"), m_name);
    // insertPlainText() replaces the selected text, so inserting an empty result would delete the
    // selection.
    if (!inserted.isEmpty())
        m_pTextEdit->insertPlainText(inserted);
}

} // namespace GuiLib
