/*
 * Builds a modal-style prompt from a message, one line edit and two buttons; the caller reads the
 * typed text through password() once the dialog is accepted, and OK stays disabled while the field
 * is empty.
 */
#include "scripter/package/passworddialog.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Scripter {

PasswordDialog::PasswordDialog(bool masked, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Enter password "));
    m_pOk = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *message = new QLabel(tr("Script is protected by password. Enter password to open it"), this);
    auto *label = new QLabel(tr("Password:"), this);
    m_pPassword = new QLineEdit(this);
    if (masked)
        m_pPassword->setEchoMode(QLineEdit::Password);
    connect(m_pPassword, &QLineEdit::textChanged, this, &PasswordDialog::updateButtons);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(message);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addWidget(m_pPassword);
    layout->addLayout(row);
    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_pOk);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The size hint counts the widgets, so this follows the layout calls; with minimum and maximum
    // height equal, only the width can be stretched.
    setMinimumSize(sizeHint());
    setMaximumHeight(sizeHint().height());
    // textChanged has not fired for the initially empty field, so the starting state is set by
    // hand.
    m_pOk->setEnabled(false);
}

QString PasswordDialog::password() const
{
    return m_pPassword->text();
}

void PasswordDialog::updateButtons()
{
    // The text is not trimmed: a single space enables OK.
    m_pOk->setEnabled(!m_pPassword->text().isEmpty());
}

} // namespace Scripter
