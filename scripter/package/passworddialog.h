#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace Scripter {

// Asks for the author password of a protected package. OK is enabled only
// while something is typed. GUI thread only.
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    // With `masked` the typed characters are not shown.
    PasswordDialog(bool masked, QWidget *parent);

    QString password() const;
    QLineEdit *lineEdit() const { return m_pPassword; }
    QPushButton *okButton() const { return m_pOk; }

public slots:
    void updateButtons();

private:
    QLineEdit *m_pPassword;
    QPushButton *m_pOk;
};

} // namespace Scripter
