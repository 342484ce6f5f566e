#pragma once
#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace GuiLib {

// Edits a list of passwords ("passwdef"), one masked entry per password:
// a password is never shown as text. "Add" appends an empty entry, the
// button beside an entry removes it. The editor dispatch runs it modally
// and reads getPasswords() after acceptance. GUI thread only.
class PasswordsDialog : public QDialog
{
    Q_OBJECT

public:
    // One entry per password; one empty entry when there are none. The
    // hint label shows only for a non-empty hint.
    PasswordsDialog(QWidget *parent, const QString &title, const QString &hint,
                    const QStringList &passwords);
    ~PasswordsDialog() override;

    // The non-empty entries, top to bottom, exactly as typed.
    QStringList getPasswords() const;
    // The entries, top to bottom.
    QList<QLineEdit *> entries() const { return m_entries; }

protected slots:
    // Appends an empty entry and gives it the focus.
    void addClicked();

private:
    QLineEdit *appendEntry(const QString &password);
    void removeEntry(QWidget *row, QLineEdit *entry);

    QLabel *m_hint = nullptr;
    QVBoxLayout *m_entryLayout = nullptr;
    QList<QLineEdit *> m_entries;
    QPushButton *m_add = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace GuiLib
