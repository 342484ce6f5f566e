#pragma once
#include "designer/flowwizard/wizcommon.h"
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Omvika {

class ProbeControl;

// One FTP server of the FTP receive page.
struct FtpResults
{
    QString address;     // "FTP server and directory" as entered
    QString displayName; // the element's name
    QString userName;
    QString password;    // kept for the flow only: never shown or logged
    int port = 21;
    bool passive = true;
    bool jobFolders = false;
    QString clientEmail;
};

// One POP3 account of the mail receive page.
struct MailResults
{
    QString server; // "name" or "name:port", as entered
    QString displayName;
    QString userName;
    QString password; // kept for the flow only: never shown or logged
};

// Host and directory of an FTP address: backslashes count as slashes, an
// "ftp://" scheme (any case) and trailing slashes are dropped; the
// directory is "/" when there is none.
void normaliseFtpAddress(const QString &address, QString *host, QString *directory);

// Edits one FTP server and tests logging on to it.
class FTPServerWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FTPServerWizDialog(QWidget *parent);
    ~FTPServerWizDialog() override;

    bool isComplite() const;
    FtpResults getResults() const;
    void setResults(const FtpResults &results);

    QLineEdit *addressEdit() const { return m_pAddressEdit; }
    QLineEdit *displayNameEdit() const { return m_pDisplayNameEdit; }
    QLineEdit *userEdit() const { return m_pUserEdit; }
    QLineEdit *passwordEdit() const { return m_pPasswordEdit; }
    QLineEdit *portEdit() const { return m_pPortEdit; }
    QComboBox *passiveBox() const { return m_pPassiveBox; }
    QCheckBox *jobFoldersBox() const { return m_pJobFoldersBox; }
    QLineEdit *emailEdit() const { return m_pEmailEdit; }
    QPushButton *testButton() const { return m_pTestButton; }
    QPushButton *okButton() const { return m_pOkButton; }
    QPushButton *cancelButton() const { return m_pCancelButton; }
    ConnectionProbe *testClient() const { return m_pFtp; }

public slots:
    void completeStateChanged();
    void ftpCommandDone(bool error);
    void testButtonClicked();

private:
    QGroupBox *m_pServerGroup;
    QGroupBox *m_pUsageGroup;
    QLabel *m_pAddressLabel;
    QLineEdit *m_pAddressEdit;
    QLabel *m_pDisplayNameLabel;
    QLineEdit *m_pDisplayNameEdit;
    QLabel *m_pUserLabel;
    QLineEdit *m_pUserEdit;
    QLabel *m_pPasswordLabel;
    QLineEdit *m_pPasswordEdit;
    QLabel *m_pPortLabel;
    QLineEdit *m_pPortEdit;
    QLabel *m_pPassiveLabel;
    QComboBox *m_pPassiveBox;
    QPushButton *m_pTestButton;
    QLabel *m_pJobFoldersLabel;
    QCheckBox *m_pJobFoldersBox;
    QLabel *m_pEmailLabel;
    QLineEdit *m_pEmailEdit;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
    QPointer<ConnectionProbe> m_pFtp; // the latest test, owned by the dialog
};

// Edits one POP3 account and tests logging on to it.
class EmailAccountWizDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EmailAccountWizDialog(QWidget *parent);
    ~EmailAccountWizDialog() override;

    bool isComplite() const;
    MailResults getResults() const;
    void setResults(const MailResults &results);
    // Connects to the POP3 server ("name" or "name:port") and logs on;
    // blocking, any thread; `control` (may be null) lets another thread
    // cut it.
    static bool testConnect(const QString &server, const QString &user, const QString &password,
                            ProbeControl *control = nullptr);

    QLineEdit *serverEdit() const { return m_pServerEdit; }
    QLineEdit *displayNameEdit() const { return m_pDisplayNameEdit; }
    QLineEdit *userEdit() const { return m_pUserEdit; }
    QLineEdit *passwordEdit() const { return m_pPasswordEdit; }
    QPushButton *testButton() const { return m_pTestButton; }
    QPushButton *okButton() const { return m_pOkButton; }
    QPushButton *cancelButton() const { return m_pCancelButton; }
    ConnectionProbe *testClient() const { return m_pProbe; }

public slots:
    void completeStateChanged();
    void testButtonClicked();

private slots:
    void testDone(bool error);

private:
    QGroupBox *m_pGroup;
    QLabel *m_pServerLabel;
    QLineEdit *m_pServerEdit;
    QLabel *m_pDisplayNameLabel;
    QLineEdit *m_pDisplayNameEdit;
    QLabel *m_pUserLabel;
    QLineEdit *m_pUserEdit;
    QLabel *m_pPasswordLabel;
    QLineEdit *m_pPasswordEdit;
    QPushButton *m_pTestButton;
    QPushButton *m_pOkButton;
    QPushButton *m_pCancelButton;
    QPointer<ConnectionProbe> m_pProbe; // the running test, owned by the dialog
};

// The FTP servers the new flow downloads from.
class WizFtpReceivePage : public WizListPage
{
    Q_OBJECT
public:
    explicit WizFtpReceivePage(FlowWizard *wizard);

    void resetPage() override;
    void addInfoToFlow() override;
    QString getSummary() override;

    QVector<FtpResults> m_Results; // index = list row
    bool m_bVisited = false;

protected slots:
    void addButtonClicked() override;
    void editButtonClicked() override;
    void removeButtonClicked() override;
};

// The POP3 accounts the new flow receives mail from.
class WizMailReceivePage : public WizListPage
{
    Q_OBJECT
public:
    explicit WizMailReceivePage(FlowWizard *wizard);

    void resetPage() override;
    void addInfoToFlow() override;
    QString getSummary() override;

    QVector<MailResults> m_Results; // index = list row
    bool m_bVisited = false;

protected slots:
    void addButtonClicked() override;
    void editButtonClicked() override;
    void removeButtonClicked() override;
};

} // namespace Omvika
