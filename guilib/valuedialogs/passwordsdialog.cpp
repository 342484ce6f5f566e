#include "guilib/valuedialogs/passwordsdialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace GuiLib {

PasswordsDialog::PasswordsDialog(QWidget *parent, const QString &title, const QString &hint,
                                 const QStringList &passwords)
    : QDialog(parent)
{
    setWindowTitle(title);

    m_hint = new QLabel(hint, this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setWordWrap(true);
    m_hint->setVisible(!hint.isEmpty());

    auto *entriesWidget = new QWidget;
    m_entryLayout = new QVBoxLayout(entriesWidget);
    m_entryLayout->setContentsMargins(0, 0, 0, 0);
    m_entryLayout->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(entriesWidget);

    m_add = new QPushButton(tr("Add"), this);
    m_ok = new QPushButton(tr("Ok"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    connect(m_add, &QPushButton::clicked, this, &PasswordsDialog::addClicked);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *addRow = new QHBoxLayout;
    addRow->addStretch();
    addRow->addWidget(m_add);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_hint);
    layout->addWidget(scroll);
    layout->addLayout(addRow);
    addButtonRow(layout, this, {}, {m_ok, m_cancel});

    for (const QString &password : passwords)
        appendEntry(password);
    if (m_entries.isEmpty())
        appendEntry(QString());

    const QSize size(480, 320);
    resize(size);
    setMinimumSize(size);
    finishValueDialog(this);
}

PasswordsDialog::~PasswordsDialog() = default;

QStringList PasswordsDialog::getPasswords() const
{
    QStringList passwords;
    for (const QLineEdit *entry : m_entries) {
        if (!entry->text().isEmpty())
            passwords.append(entry->text());
    }
    return passwords;
}

void PasswordsDialog::addClicked()
{
    appendEntry(QString())->setFocus();
}

QLineEdit *PasswordsDialog::appendEntry(const QString &password)
{
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto *entry = new QLineEdit(password, row);
    entry->setEchoMode(QLineEdit::Password);
    auto *remove = new QToolButton(row);
    remove->setText(tr("Remove"));
    rowLayout->addWidget(entry);
    rowLayout->addWidget(remove);
    connect(remove, &QToolButton::clicked, this, [this, row, entry] { removeEntry(row, entry); });
    // Before the closing stretch.
    m_entryLayout->insertWidget(m_entryLayout->count() - 1, row);
    m_entries.append(entry);
    return entry;
}

void PasswordsDialog::removeEntry(QWidget *row, QLineEdit *entry)
{
    m_entries.removeOne(entry);
    row->hide();
    row->deleteLater();
}

} // namespace GuiLib
