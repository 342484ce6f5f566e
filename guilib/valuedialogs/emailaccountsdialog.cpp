#include "guilib/valuedialogs/emailaccountsdialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace GuiLib {

namespace {

constexpr int kRowHeight = 20;

// An account text as the mail elements read it: the login up to the first
// ";", the password after it; a text without ";" is a login alone.
QPair<QString, QString> splitAccountText(const QString &account)
{
    const qsizetype semicolon = account.indexOf(QLatin1Char(';'));
    if (semicolon < 0)
        return {account, QString()};
    return {account.left(semicolon), account.mid(semicolon + 1)};
}

} // namespace

EmailTableView::EmailTableView(int rows, int columns, QWidget *parent)
    : QTableWidget(rows, columns, parent)
{
}

EmailTableView::~EmailTableView() = default;

int EmailTableView::focusRow() const
{
    // Looked up among the cell widgets rather than by position, so the
    // answer does not depend on when the view lays its cells out.
    QWidget *focus = focusWidget();
    if (!focus)
        return -1;
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            QWidget *cell = cellWidget(row, column);
            if (cell && (cell == focus || cell->isAncestorOf(focus)))
                return row;
        }
    }
    return -1;
}

void EmailTableView::updateDialog()
{
    if (focusWidget())
        m_currentRow = focusRow();
    emit updateButtons();
}

EmailLineEdit::EmailLineEdit(QWidget *parent)
    : EmailLineEdit(QString(), parent)
{
}

EmailLineEdit::EmailLineEdit(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
    , m_pTableView(qobject_cast<EmailTableView *>(parent))
{
}

EmailLineEdit::~EmailLineEdit() = default;

void EmailLineEdit::focusInEvent(QFocusEvent *event)
{
    if (m_pTableView)
        m_pTableView->updateDialog();
    QLineEdit::focusInEvent(event);
}

EmailAccountsDialog::EmailAccountsDialog(QWidget *parent, const QString &title,
                                         const QString &hint, const QStringList &accounts)
    : QDialog(parent)
{
    setWindowTitle(title);

    m_table = new EmailTableView(0, 2, this);
    m_table->setHorizontalHeaderLabels({tr("User name (login)"), tr("Password")});
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->verticalHeader()->hide();
    m_hint = new QLabel(hint, this);
    m_hint->setWordWrap(true);
    m_errorIcon = makeErrorIcon(this);
    m_syntaxLabel = new QLabel(tr("Syntax error"), this);
    m_syntaxLabel->hide();
    m_ok = new QPushButton(tr("Ok"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_moveUp = new QPushButton(tr("Move Up"), this);
    m_moveDown = new QPushButton(tr("Move Down"), this);
    m_add = new QPushButton(tr("Add"), this);
    m_remove = new QPushButton(tr("Remove"), this);

    connect(m_table, &QTableWidget::clicked, this, &EmailAccountsDialog::updateDialog);
    connect(m_table, &QTableWidget::cellClicked, this, &EmailAccountsDialog::updateDialog);
    connect(m_table, &EmailTableView::updateButtons, this, &EmailAccountsDialog::updateDialog);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &EmailAccountsDialog::updateDialog);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ok, &QPushButton::clicked, this, &EmailAccountsDialog::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &EmailAccountsDialog::addClicked);
    connect(m_remove, &QPushButton::clicked, this, &EmailAccountsDialog::removeClicked);
    connect(m_moveUp, &QPushButton::clicked, this, &EmailAccountsDialog::moveUpClicked);
    connect(m_moveDown, &QPushButton::clicked, this, &EmailAccountsDialog::moveDownClicked);

    for (QPushButton *button : {m_add, m_remove, m_moveUp, m_moveDown})
        button->setMinimumWidth(button->sizeHint().width() + 10);
    const int okWidth = m_cancel->sizeHint().width();
    m_ok->setMaximumWidth(okWidth);
    m_cancel->setMaximumWidth(okWidth);

    auto *rowButtons = new QHBoxLayout;
    rowButtons->addWidget(m_moveUp);
    rowButtons->addWidget(m_moveDown);
    rowButtons->addStretch();
    rowButtons->addWidget(m_add);
    rowButtons->addWidget(m_remove);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_hint);
    layout->addWidget(m_table);
    layout->addLayout(rowButtons);
    addButtonRow(layout, this, {m_errorIcon, m_syntaxLabel}, {m_ok, m_cancel});

    // Split as the mail elements split, so that opening and accepting gives
    // back every account unchanged, a password holding ";" or an empty
    // login included. Texts with neither a login nor a password hold no
    // account and would be dropped on return anyway.
    for (const QString &account : accounts) {
        const auto [user, password] = splitAccountText(account);
        if (user.isEmpty() && password.isEmpty())
            continue;
        appendRow(user, password);
    }

    resize(480, 270);
    setMinimumSize(480, 270);
    updateDialog();
    finishValueDialog(this);
}

EmailAccountsDialog::~EmailAccountsDialog() = default;

EmailLineEdit *EmailAccountsDialog::cell(int row, int column) const
{
    return qobject_cast<EmailLineEdit *>(m_table->cellWidget(row, column));
}

EmailLineEdit *EmailAccountsDialog::appendRow(const QString &user, const QString &password)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *userCell = new EmailLineEdit(user, m_table);
    auto *passwordCell = new EmailLineEdit(password, m_table);
    passwordCell->setEchoMode(QLineEdit::Password);
    userCell->setMaximumHeight(kRowHeight);
    passwordCell->setMaximumHeight(kRowHeight);
    m_table->setCellWidget(row, 0, userCell);
    m_table->setCellWidget(row, 1, passwordCell);
    m_table->setRowHeight(row, kRowHeight);
    return userCell;
}

QStringList EmailAccountsDialog::getValues() const
{
    QStringList values;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const EmailLineEdit *user = cell(row, 0);
        const EmailLineEdit *password = cell(row, 1);
        const QString text = (user ? user->text() : QString()) + QLatin1Char(';')
                             + (password ? password->text() : QString());
        if (text != QLatin1String(";"))
            values.append(text);
    }
    return values;
}

void EmailAccountsDialog::okClicked()
{
}

void EmailAccountsDialog::addClicked()
{
    appendRow(QString(), QString())->setFocus();
    updateDialog();
}

void EmailAccountsDialog::removeClicked()
{
    const int row = m_table->m_currentRow;
    if (row < 0 || row >= m_table->rowCount())
        return;
    // The removed cells go away later; their focus must not keep naming a
    // row.
    if (QWidget *focus = m_table->focusWidget())
        focus->clearFocus();
    m_table->removeRow(row);
    const int count = m_table->rowCount();
    if (count > 0) {
        if (EmailLineEdit *next = cell(qMin(row, count - 1), 0))
            next->setFocus();
    }
    updateDialog();
}

void EmailAccountsDialog::exchangeRows(int row, int other)
{
    for (int column = 0; column < 2; ++column) {
        EmailLineEdit *a = cell(row, column);
        EmailLineEdit *b = cell(other, column);
        if (!a || !b)
            return;
        const QString text = a->text();
        a->setText(b->text());
        b->setText(text);
    }
    m_table->viewport()->update();
    if (EmailLineEdit *moved = cell(other, 0))
        moved->setFocus();
    updateDialog();
}

void EmailAccountsDialog::moveUpClicked()
{
    const int row = m_table->m_currentRow;
    if (row > 0 && row < m_table->rowCount())
        exchangeRows(row, row - 1);
}

void EmailAccountsDialog::moveDownClicked()
{
    const int row = m_table->m_currentRow;
    if (row >= 0 && row + 1 < m_table->rowCount())
        exchangeRows(row, row + 1);
}

void EmailAccountsDialog::updateDialog()
{
    const int row = m_table->focusRow();
    m_table->m_currentRow = row;
    const int count = m_table->rowCount();
    m_remove->setEnabled(row >= 0);
    m_moveUp->setEnabled(row > 0);
    m_moveDown->setEnabled(row >= 0 && row < count - 1);
    m_ok->setEnabled(true);
    m_errorIcon->hide();
    m_syntaxLabel->hide();
}

} // namespace GuiLib
