#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace Omvika {

// A new password typed twice; "Ok" is enabled only while both texts agree
// (and are not empty, unless `allowEmpty`). The caller runs exec() and, on
// acceptance, reads m_pPasswordEdit's text.
class PasswordDialog : public QDialog
{
    Q_OBJECT
public:
    // `text`, when not empty, is shown above the fields. The designer
    // passes its main window as `parent`.
    PasswordDialog(const QString &title, const QString &text, bool allowEmpty,
                   QWidget *parent = nullptr);

    QLineEdit *m_pPasswordEdit;
    QLineEdit *m_pConfirmEdit;
    QPushButton *m_pOkButton;
    bool m_AllowEmpty;

public slots:
    void updateButtons();
};

} // namespace Omvika
