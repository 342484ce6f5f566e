/*
 * Builds the two-field password form and keeps "Ok" in step with it: a change in either field runs
 * updateButtons(), which works out the whole rule again from both texts. The buttons end in
 * accept() or reject(), and the typed password stays in its edit for the caller to read
 * afterwards.
 */
#include "designer/dialogs/passworddialog.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Omvika {

PasswordDialog::PasswordDialog(const QString &title, const QString &text, bool allowEmpty,
                               QWidget *parent)
    : QDialog(parent)
    , m_AllowEmpty(allowEmpty)
{
    setWindowTitle(title);
    m_pOkButton = new QPushButton(tr("Ok"), this);
    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    if (!text.isEmpty())
        layout->addWidget(new QLabel(text, this));
    m_pPasswordEdit = new QLineEdit(this);
    m_pPasswordEdit->setEchoMode(QLineEdit::Password);
    m_pConfirmEdit = new QLineEdit(this);
    m_pConfirmEdit->setEchoMode(QLineEdit::Password);
    connect(m_pPasswordEdit, &QLineEdit::textChanged, this, &PasswordDialog::updateButtons);
    connect(m_pConfirmEdit, &QLineEdit::textChanged, this, &PasswordDialog::updateButtons);

    layout->addWidget(new QLabel(tr("Enter password"), this));
    layout->addWidget(m_pPasswordEdit);
    layout->addWidget(new QLabel(tr("Confirm password"), this));
    layout->addWidget(m_pConfirmEdit);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_pOkButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Taken once the layout is filled, because the hint comes from its contents; from here the
    // dialog can grow in width only.
    setMaximumHeight(sizeHint().height());
    // Both fields start empty and therefore equal, so the rule of updateButtons() comes down to
    // m_AllowEmpty; no textChanged has fired yet to apply it.
    m_pOkButton->setEnabled(m_AllowEmpty);
}

void PasswordDialog::updateButtons()
{
    const QString password = m_pPasswordEdit->text();
    m_pOkButton->setEnabled(password == m_pConfirmEdit->text()
                            && (m_AllowEmpty || !password.isEmpty()));
}

} // namespace Omvika
