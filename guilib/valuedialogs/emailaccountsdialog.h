#pragma once
#include <QDialog>
#include <QLineEdit>
#include <QStringList>
#include <QTableWidget>

class QLabel;
class QPushButton;

namespace GuiLib {

// The accounts table of EmailAccountsDialog. It follows the keyboard
// focus: m_currentRow is the row of the cell that last received the
// focus, even after the focus has moved on to a button.
class EmailTableView : public QTableWidget
{
    Q_OBJECT
public:
    EmailTableView(int rows, int columns, QWidget *parent = nullptr);
    ~EmailTableView() override;

    // The row whose cell is the table's focus widget, or -1 when no cell
    // is.
    int focusRow() const;
    // Recomputes m_currentRow from the focus widget, then emits
    // updateButtons().
    void updateDialog();

    int m_currentRow = -1;

signals:
    void updateButtons();
};

// The line edit of every accounts cell; a focus change into it refreshes
// the table's current row first.
class EmailLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit EmailLineEdit(QWidget *parent = nullptr);
    EmailLineEdit(const QString &text, QWidget *parent = nullptr);
    ~EmailLineEdit() override;

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    EmailTableView *m_pTableView = nullptr;
};

// Edits a list of mail accounts, one table row each: the user name (login)
// and the password, shown masked. An account is exchanged as one text,
// user + ";" + password, the form in which the mail elements read it (the
// password is everything after the first ";"). The editor dispatch runs it
// modally and reads getValues() after acceptance. GUI thread only.
class EmailAccountsDialog : public QDialog
{
    Q_OBJECT
public:
    EmailAccountsDialog(QWidget *parent, const QString &title, const QString &hint,
                        const QStringList &accounts);
    ~EmailAccountsDialog() override;

    // "user;password" per row, top to bottom; rows with both cells empty
    // are left out.
    QStringList getValues() const;

    EmailTableView *table() const { return m_table; }

protected slots:
    void okClicked();
    void addClicked();
    void removeClicked();
    void moveDownClicked();
    void moveUpClicked();
    void updateDialog();

private:
    // Appends a row of two cells and gives back its user cell.
    EmailLineEdit *appendRow(const QString &user, const QString &password);
    EmailLineEdit *cell(int row, int column) const;
    // Swaps the texts of rows `row` and `other` and focuses `other`'s user
    // cell.
    void exchangeRows(int row, int other);

    EmailTableView *m_table = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_syntaxLabel = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_moveUp = nullptr;
    QPushButton *m_moveDown = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
};

} // namespace GuiLib
