#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

// Tells the operator that problems were found while importing flows, with
// the details folded away behind "Show >>". Building the dialog runs it
// modally: the constructor returns when the operator has closed it.
class WarningMessageDialog : public QDialog
{
    Q_OBJECT
public:
    WarningMessageDialog(const QString &details, QWidget *parent);

public slots:
    void releaseShowButton(); // shows or hides the details

private:
    QLabel *m_pIconLabel;
    QLabel *m_pLabel;
    QPushButton *m_pShowButton;
    QPushButton *m_pCloseButton;
    QTextEdit *m_pDetails;
};
