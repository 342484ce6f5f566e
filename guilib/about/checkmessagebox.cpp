/*
 * Lays out a modal question dialog in its constructor and sends the clicks of its three buttons
 * through one slot, which compares the sender with the stored button pointers and ends the dialog
 * with the matching message-box code.
 */
#include "guilib/about/checkmessagebox.h"
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace GuiLib {

CheckMessageBox::CheckMessageBox(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    auto *grid = new QGridLayout(this);
    auto *icon = new QLabel(this);
    icon->setPixmap(QMessageBox::standardIcon(QMessageBox::Question));
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    auto *label = new QLabel(text, this);
    grid->addWidget(label, 0, 1, 1, 3, Qt::AlignTop);
    m_yesButton = new QPushButton(tr("&Yes"), this);
    m_noButton = new QPushButton(tr("&No"), this);
    m_cancelButton = new QPushButton(tr("&Cancel"), this);
    grid->addWidget(m_yesButton, 1, 1, Qt::AlignRight);
    grid->addWidget(m_noButton, 1, 2, Qt::AlignRight);
    grid->addWidget(m_cancelButton, 1, 3, Qt::AlignRight);
    for (QPushButton *button : {m_yesButton, m_noButton, m_cancelButton})
        connect(button, &QPushButton::clicked, this, &CheckMessageBox::buttonClicked);
    m_yesButton->setFocus();
    m_checkBox = new QCheckBox(tr("Don't ask me again"), this);
    grid->addWidget(m_checkBox, 2, 0, 1, 2, Qt::AlignLeft);
    grid->setColumnStretch(1, 42);
    grid->setRowStretch(0, 42);
    setModal(true);
    setWindowTitle(title);
    // Taken once all widgets are in the grid, because the hint comes from the layout; a widget
    // added later would not be counted in this limit.
    setMaximumSize(sizeHint());
}

bool CheckMessageBox::isChecked() const
{
    return m_checkBox->isChecked();
}

void CheckMessageBox::buttonClicked()
{
    // sender() is set only while a signal is running the slot. Called directly, the slot gets
    // null, matches no button and leaves the dialog open.
    QObject *button = sender();
    if (button == m_yesButton)
        done(QMessageBox::Yes);
    else if (button == m_noButton)
        done(QMessageBox::No);
    else if (button == m_cancelButton)
        done(QMessageBox::Cancel);
}

} // namespace GuiLib
