#pragma once
#include <QDialog>

class QCheckBox;
class QPushButton;

namespace GuiLib {

// A modal question with Yes, No and Cancel and a "Don't ask me again" box.
// exec() answers the message-box code of the button (QMessageBox::Yes, No,
// Cancel), or 0 when the box was closed otherwise; the caller then reads
// the check box.
class CheckMessageBox : public QDialog
{
    Q_OBJECT
public:
    CheckMessageBox(const QString &title, const QString &text, QWidget *parent = nullptr);

    bool isChecked() const;
    QPushButton *m_yesButton;
    QPushButton *m_noButton;
    QPushButton *m_cancelButton;
    QCheckBox *m_checkBox;

public slots:
    void buttonClicked();
};

} // namespace GuiLib
