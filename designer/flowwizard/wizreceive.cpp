#include "designer/flowwizard/wizreceive.h"
#include "core/environment/envmanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/transfer/ftpclient.h"
#include "core/transfer/transferlayer.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace Omvika {

namespace {

QLabel *tipLabel(const QString &text, QWidget *parent)
{
    return new QLabel(text, parent);
}

QLineEdit *tipEdit(const QString &tip, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setToolTip(tip);
    return edit;
}

QString productName()
{
    return DVCore::EnvManager::appName08(DVCore::ProductCustom);
}

} // namespace

void normaliseFtpAddress(const QString &address, QString *host, QString *directory)
{
    QString text = address;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive))
        text.remove(0, 6);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        *host = text;
        *directory = QStringLiteral("/");
    } else {
        *host = text.left(slash);
        *directory = text.mid(slash);
    }
}

// ---------------------------------------------------------------- FTP dialog

FTPServerWizDialog::FTPServerWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pServerGroup = new QGroupBox(tr("What FTP server do you want to check?"), this);
    m_pServerGroup->setContentsMargins(0, 9, 0, 0);
    m_pUsageGroup = new QGroupBox(tr("How is this FTP server used?"), this);
    m_pUsageGroup->setContentsMargins(0, 9, 0, 0);
    m_pAddressLabel = tipLabel(tr("FTP server and directory"), m_pServerGroup);
    m_pAddressEdit = tipEdit(
        tr("<b>FTP server address</b><br>Enter the name or IP address of the FTP server. If you "
           "want to check just a specific <br>directory on the FTP server, enter the directory "
           "name as well.")
            + tr("<br><br>Example: ") + QStringLiteral("ftp.example.com/incoming/jobs"),
        m_pServerGroup);
    m_pDisplayNameLabel = tipLabel(tr("Display server as"), m_pServerGroup);
    m_pDisplayNameEdit = tipEdit(
        tr("<b>User-friendly FTP server name</b><br>Enter a short descriptive name for this FTP "
           "server. This name will be used in the flow <br>created by the flow wizard as the name "
           "of FTP element."),
        m_pServerGroup);
    m_pUserLabel = tipLabel(tr("User name"), m_pServerGroup);
    m_pUserEdit = tipEdit(tr("<b>Login on the FTP server</b><br>Enter the user name for the FTP "
                             "server."),
                          m_pServerGroup);
    m_pPasswordLabel = tipLabel(tr("Password"), m_pServerGroup);
    m_pPasswordEdit = tipEdit(tr("<b>Login on the FTP server</b><br>Enter the password for the "
                                 "FTP server."),
                              m_pServerGroup);
    m_pPasswordEdit->setEchoMode(QLineEdit::Password);
    m_pPortLabel = tipLabel(tr("Port"), m_pServerGroup);
    m_pPortEdit = tipEdit(
        tr("<b>Advanced FTP settings</b><br>Most FTP servers use port 21. Unless you have "
           "received another port from your <br>system administrator, enter 21 in this field."),
        m_pServerGroup);
    m_pPortEdit->setValidator(new QIntValidator(1, 65535, m_pPortEdit));
    m_pPortEdit->setText(QStringLiteral("21"));
    m_pPortEdit->setMaximumWidth(37);
    m_pPassiveLabel = tipLabel(tr("Passive mode"), m_pServerGroup);
    m_pPassiveBox = new QComboBox(m_pServerGroup);
    m_pPassiveBox->setEditable(false);
    m_pPassiveBox->addItems({QStringLiteral("Yes"), QStringLiteral("No")});
    m_pPassiveBox->setCurrentIndex(0);
    m_pPassiveBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_pPassiveBox->setToolTip(
        tr("<b>Advanced FTP settings</b><br>Most FTP servers will work correctly using \"Passive "
           "mode\". Unless you have been told <br>otherwise by your system administrator, set "
           "this to \"Yes\"."));
    m_pTestButton = new QPushButton(tr("Test connection"), m_pServerGroup);
    m_pTestButton->setFixedWidth(m_pTestButton->sizeHint().width());
    m_pTestButton->setEnabled(false);
    m_pJobFoldersLabel = new QLabel(tr("Support job folders"), m_pUsageGroup);
    m_pJobFoldersBox =
        new QCheckBox(tr("This FTP server may contain job folders as well as regular files"),
                      m_pUsageGroup);
    m_pJobFoldersBox->setToolTip(
        tr("<b>Support job folders</b><br>If this check is off, individual files are downloaded "
           "from the FTP server regardless <br>of whether they are placed in subdirectories or "
           "not. If the check is on, folders placed <br>on the FTP server are treated as job "
           "folders (such as QuarkXPress or Adobe InDesign jobs) <br>and thus downloaded as a "
           "whole."));
    m_pEmailLabel = new QLabel(tr("Client email address"), m_pUsageGroup);
    m_pEmailEdit = tipEdit(
        tr("<b>Support notification</b><br>Enter an email address to be associated with all "
           "files downloaded from this FTP <br>server. This email address can be used later in "
           "the flow to send notification <br>emails about downloaded files."),
        m_pUsageGroup);
    m_pEmailEdit->setMaximumWidth(200);
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pOkButton->setEnabled(false);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout(m_pServerGroup);
    grid->setSpacing(12);
    grid->addLayout(WizLayout::labeled(m_pAddressLabel, m_pAddressEdit), 0, 0, 1, 2);
    grid->addLayout(WizLayout::labeled(m_pDisplayNameLabel, m_pDisplayNameEdit), 0, 2);
    grid->addLayout(WizLayout::labeled(m_pUserLabel, m_pUserEdit), 1, 0);
    grid->addLayout(WizLayout::labeled(m_pPasswordLabel, m_pPasswordEdit), 1, 1);
    auto *port = new QVBoxLayout;
    port->setContentsMargins(0, 0, 0, 0);
    port->addWidget(m_pPortLabel);
    port->addWidget(m_pPortEdit);
    auto *passive = new QVBoxLayout;
    passive->setContentsMargins(0, 0, 0, 0);
    passive->addWidget(m_pPassiveLabel);
    passive->addWidget(m_pPassiveBox);
    auto *advanced = new QHBoxLayout;
    advanced->setSpacing(0);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->addLayout(port);
    advanced->addSpacing(9);
    advanced->addLayout(passive);
    grid->addLayout(advanced, 2, 0);
    grid->addWidget(m_pTestButton, 2, 2, Qt::AlignBottom | Qt::AlignRight);

    auto *usage = new QVBoxLayout(m_pUsageGroup);
    usage->setSpacing(0);
    usage->addWidget(m_pJobFoldersLabel);
    usage->addWidget(m_pJobFoldersBox);
    usage->addSpacing(15);
    usage->addWidget(m_pEmailLabel);
    usage->addWidget(m_pEmailEdit);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pServerGroup);
    layout->addStretch();
    layout->addWidget(m_pUsageGroup);
    layout->addLayout(WizLayout::okCancelRow(m_pOkButton, m_pCancelButton));
    setWindowTitle(tr("Add FTP Server"));
    WizLayout::fixToSizeHint(this);

    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pAddressEdit, &QLineEdit::textChanged, this, &FTPServerWizDialog::completeStateChanged);
    connect(m_pPortEdit, &QLineEdit::textChanged, this, &FTPServerWizDialog::completeStateChanged);
    connect(m_pTestButton, &QPushButton::clicked, this, &FTPServerWizDialog::testButtonClicked);
}

// The running test (a child) is aborted and waited for by its destructor.
FTPServerWizDialog::~FTPServerWizDialog() = default;

bool FTPServerWizDialog::isComplite() const
{
    // The validator lets a number outside 1 to 65535 stand while it is
    // typed; such a port is never handed to the flow.
    return !m_pAddressEdit->text().isEmpty() && !m_pPortEdit->text().isEmpty()
           && m_pPortEdit->hasAcceptableInput();
}

void FTPServerWizDialog::completeStateChanged()
{
    const bool complete = isComplite();
    m_pOkButton->setEnabled(complete);
    m_pTestButton->setEnabled(complete && !(m_pFtp && m_pFtp->isRunning()));
}

FtpResults FTPServerWizDialog::getResults() const
{
    FtpResults results;
    results.address = m_pAddressEdit->text();
    results.displayName = m_pDisplayNameEdit->text();
    results.userName = m_pUserEdit->text();
    results.password = m_pPasswordEdit->text();
    results.port = m_pPortEdit->text().toInt(nullptr, 10);
    results.passive = m_pPassiveBox->currentIndex() == 0;
    results.jobFolders = m_pJobFoldersBox->isChecked();
    results.clientEmail = m_pEmailEdit->text();
    return results;
}

void FTPServerWizDialog::setResults(const FtpResults &results)
{
    m_pAddressEdit->setText(results.address);
    m_pDisplayNameEdit->setText(results.displayName);
    m_pUserEdit->setText(results.userName);
    m_pPasswordEdit->setText(results.password);
    m_pPortEdit->setText(QString::number(results.port));
    m_pPassiveBox->setCurrentIndex(results.passive ? 0 : 1);
    m_pJobFoldersBox->setChecked(results.jobFolders);
    m_pEmailEdit->setText(results.clientEmail);
}

void FTPServerWizDialog::testButtonClicked()
{
    if (m_pFtp && m_pFtp->isRunning())
        return;
    delete m_pFtp;
    QString host;
    QString directory;
    normaliseFtpAddress(m_pAddressEdit->text(), &host, &directory);
    const bool passive = m_pPassiveBox->currentIndex() == 0;
    const int port = m_pPortEdit->text().toInt(nullptr, 10);
    const QString user = m_pUserEdit->text();
    const QString password = m_pPasswordEdit->text();
    // Connect and log on, nothing more: no folder change, no transfer.
    m_pFtp = new ConnectionProbe(
        [host, port, passive, user, password](ProbeControl &control) {
            DVCore::FtpManager ftp;
            if (!control.arm([&ftp] { ftp.abort(); }))
                return false;
            ftp.setPassive(passive);
            ftp.setTimeouts(ConnectionProbe::connectTimeout(), ConnectionProbe::idleTimeout());
            const bool ok = port > 0 && port <= 65535 && ftp.connectToHost(host, quint16(port))
                            && ftp.login(user, password);
            control.disarm();
            return ok;
        },
        this);
    connect(m_pFtp, &ConnectionProbe::done, this, &FTPServerWizDialog::ftpCommandDone);
    m_pTestButton->setEnabled(false);
    setCursor(Qt::WaitCursor);
    m_pFtp->start();
}

void FTPServerWizDialog::ftpCommandDone(bool error)
{
    if (m_pFtp)
        m_pFtp->deleteLater();
    WizLayout::showTestResult(!error, m_pAddressEdit->text());
    m_pTestButton->setEnabled(isComplite());
    unsetCursor();
}

// ---------------------------------------------------------------- mail dialog

EmailAccountWizDialog::EmailAccountWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pGroup = new QGroupBox(tr("What email account do you want to check?"), this);
    m_pGroup->setContentsMargins(0, 9, 0, 0);
    m_pServerLabel = tipLabel(tr("Incoming mail server"), m_pGroup);
    m_pServerEdit = tipEdit(tr("<b>Incoming mail server</b><br>Enter the name or IP address of "
                               "the incoming email (POP3) server.")
                                + tr("<br><br>Example: ") + QStringLiteral("pop.example.com"),
                            m_pGroup);
    m_pDisplayNameLabel = tipLabel(tr("Display server as"), m_pGroup);
    m_pDisplayNameEdit = tipEdit(
        tr("<b>User-friendly mail account name</b><br>Enter a short descriptive name for this "
           "email account. This name will be used in the flow <br>created by the flow wizard as "
           "the name of the mail element."),
        m_pGroup);
    m_pUserLabel = tipLabel(tr("User name"), m_pGroup);
    m_pUserEdit = tipEdit(tr("<b>Login on the mail server</b><br>Fill in the user name for the "
                             "email server."),
                          m_pGroup);
    m_pPasswordLabel = tipLabel(tr("Password"), m_pGroup);
    m_pPasswordEdit = tipEdit(tr("<b>Login on the mail server</b><br>Fill in the password for "
                                 "the email server."),
                              m_pGroup);
    m_pPasswordEdit->setEchoMode(QLineEdit::Password);
    m_pTestButton = new QPushButton(tr("Test connection"), m_pGroup);
    m_pTestButton->setFixedWidth(m_pTestButton->sizeHint().width());
    m_pTestButton->setEnabled(false);
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pOkButton->setEnabled(false);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout(m_pGroup);
    grid->setSpacing(12);
    grid->addLayout(WizLayout::labeled(m_pServerLabel, m_pServerEdit), 0, 0, 1, 2);
    grid->addLayout(WizLayout::labeled(m_pDisplayNameLabel, m_pDisplayNameEdit), 0, 2);
    grid->addLayout(WizLayout::labeled(m_pUserLabel, m_pUserEdit), 1, 0);
    grid->addLayout(WizLayout::labeled(m_pPasswordLabel, m_pPasswordEdit), 1, 1);
    grid->addWidget(m_pTestButton, 1, 2, Qt::AlignBottom | Qt::AlignRight);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pGroup);
    layout->addLayout(WizLayout::okCancelRow(m_pOkButton, m_pCancelButton));
    setWindowTitle(tr("Add Email Account"));
    WizLayout::fixToSizeHint(this);

    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pServerEdit, &QLineEdit::textChanged, this,
            &EmailAccountWizDialog::completeStateChanged);
    connect(m_pUserEdit, &QLineEdit::textChanged, this, &EmailAccountWizDialog::completeStateChanged);
    connect(m_pTestButton, &QPushButton::clicked, this, &EmailAccountWizDialog::testButtonClicked);
}

EmailAccountWizDialog::~EmailAccountWizDialog() = default;

bool EmailAccountWizDialog::isComplite() const
{
    return !m_pServerEdit->text().isEmpty() && !m_pUserEdit->text().isEmpty();
}

void EmailAccountWizDialog::completeStateChanged()
{
    const bool complete = isComplite();
    m_pOkButton->setEnabled(complete);
    m_pTestButton->setEnabled(complete && !(m_pProbe && m_pProbe->isRunning()));
}

MailResults EmailAccountWizDialog::getResults() const
{
    return {m_pServerEdit->text(), m_pDisplayNameEdit->text(), m_pUserEdit->text(),
            m_pPasswordEdit->text()};
}

void EmailAccountWizDialog::setResults(const MailResults &results)
{
    m_pServerEdit->setText(results.server);
    m_pDisplayNameEdit->setText(results.displayName);
    m_pUserEdit->setText(results.userName);
    m_pPasswordEdit->setText(results.password);
}

bool EmailAccountWizDialog::testConnect(const QString &server, const QString &user,
                                        const QString &password, ProbeControl *control)
{
    QString host;
    quint16 port = 0;
    DVCore::splitHostAndPort(server, &host, &port);
    DVCore::TransferPop3 pop;
    if (!pop.setHost(host))
        return false;
    pop.setPort(port);
    pop.setCredentials(user, password);
    // As the server's mail receiver does by default: STLS when offered.
    pop.setSecurity(DVCore::TransferSecurity::ExplicitTry, true);
    pop.setTimeouts(ConnectionProbe::connectTimeout(), ConnectionProbe::idleTimeout());
    if (control && !control->arm([&pop] { pop.abort(); }))
        return false;
    QList<DVCore::Pop3MessageEntry> entries;
    const bool ok = pop.listMessages(&entries);
    if (control)
        control->disarm();
    pop.disconnect();
    return ok;
}

void EmailAccountWizDialog::testButtonClicked()
{
    if (m_pProbe && m_pProbe->isRunning())
        return;
    delete m_pProbe;
    const QString server = m_pServerEdit->text();
    const QString user = m_pUserEdit->text();
    const QString password = m_pPasswordEdit->text();
    m_pProbe = new ConnectionProbe(
        [server, user, password](ProbeControl &control) {
            return testConnect(server, user, password, &control);
        },
        this);
    connect(m_pProbe, &ConnectionProbe::done, this, &EmailAccountWizDialog::testDone);
    m_pTestButton->setEnabled(false);
    setCursor(Qt::WaitCursor);
    m_pProbe->start();
}

void EmailAccountWizDialog::testDone(bool error)
{
    if (m_pProbe)
        m_pProbe->deleteLater();
    WizLayout::showTestResult(!error, m_pServerEdit->text());
    unsetCursor();
    m_pTestButton->setEnabled(isComplite());
}

// ---------------------------------------------------------------- FTP page

WizFtpReceivePage::WizFtpReceivePage(FlowWizard *wizard)
    : WizListPage(wizard,
                  tr("<b>Receive files from FTP</b><br>%1 can download files from one or more FTP "
                     "servers for you. To use this feature, add one or more FTP servers using the "
                     "\"Add...\" button. If you do not want to use FTP, simply click \"Next >\" to "
                     "move to the next step.")
                      .arg(productName()),
                  tr("<b>FTP servers</b>"))
{
    layoutPage(6);
}

void WizFtpReceivePage::resetPage()
{
    m_bVisited = true;
}

namespace {
QString ftpText(const FtpResults &results, const QString &separator)
{
    return results.address + separator + results.userName;
}
QString mailText(const MailResults &results, const QString &separator)
{
    return results.server + separator + results.userName;
}
} // namespace

void WizFtpReceivePage::addButtonClicked()
{
    addThroughDialog<FTPServerWizDialog>(m_Results, ftpText);
}

void WizFtpReceivePage::editButtonClicked()
{
    editThroughDialog<FTPServerWizDialog>(m_Results, tr("Edit FTP Server: "), ftpText);
}

void WizFtpReceivePage::removeButtonClicked()
{
    removeCurrent(m_Results);
}

QString WizFtpReceivePage::getSummary()
{
    return listSummary(m_Results, tr("- You have not specified any FTP servers\n"),
                       tr("- You have specified %1 FTP server(s):\n"), ftpText);
}

void WizFtpReceivePage::addInfoToFlow()
{
    m_pWizard->m_FtpReceiverIds.clear();
    const QString type = QStringLiteral("FTPReceive");
    if (!m_bVisited) {
        // Finished before this page was shown: one receiver with defaults.
        const DVCore::FlowObject element = m_pWizard->addStackedElement(type, 75);
        if (!element.isNull())
            m_pWizard->m_FtpReceiverIds.append(element.getProperty(QStringLiteral("Id")));
        return;
    }
    for (const FtpResults &results : std::as_const(m_Results)) {
        QString host;
        QString directory;
        normaliseFtpAddress(results.address, &host, &directory);
        const DVCore::FlowObject element = m_pWizard->addStackedElement(type, 75);
        if (element.isNull())
            continue;
        DVCore::EmailInform email;
        email.body = tr("Notification: file received from ftp \"%1\".").arg(results.displayName);
        email.sendTo = results.clientEmail;
        email.subfolderName = tr("key1");
        email.useHtml = false;
        const std::pair<QString, QString> fields[] = {
            {QStringLiteral("Name"),
             results.displayName.isEmpty() ? tr("Receive from FTP") : results.displayName},
            {QStringLiteral("FTPServer"), host},
            {QStringLiteral("FTPPort"), QString::number(results.port)},
            {QStringLiteral("FTPPassive"), results.passive ? QStringLiteral("Yes") : QStringLiteral("No")},
            {QStringLiteral("FTPLogin"), results.userName},
            {QStringLiteral("FTPPassword"), results.password},
            {QStringLiteral("FTPDirectory"), directory},
            {QStringLiteral("SubfolderLevels"),
             results.jobFolders ? QStringLiteral("0") : QStringLiteral("99")},
            {QStringLiteral("AllowCleanup"), QStringLiteral("Yes")},
        };
        for (const auto &[name, value] : fields)
            FlowWizard::setField(element, name, value);
        FlowWizard::setField(element, QStringLiteral("EmailInfo"),
                             DVCore::XMLValueProcessor::generateXMLValue(
                                 QStringLiteral("mapeinfoedit"), QList<DVCore::EmailInform>{email}),
                             true);
        m_pWizard->m_FtpReceiverIds.append(element.getProperty(QStringLiteral("Id")));
    }
}

// ---------------------------------------------------------------- mail page

WizMailReceivePage::WizMailReceivePage(FlowWizard *wizard)
    : WizListPage(wizard,
                  tr("<b>Receive files through email</b><br>%1 can download files from one or "
                     "more email accounts for you. To use this feature, add one or more email "
                     "accounts using the \"Add...\" button. If you do not want to use email, "
                     "simply click \"Next >\" to move to the next step.")
                      .arg(productName()),
                  tr("<b>Email accounts</b>"))
{
    layoutPage(6);
}

void WizMailReceivePage::resetPage()
{
    m_bVisited = true;
}

void WizMailReceivePage::addButtonClicked()
{
    addThroughDialog<EmailAccountWizDialog>(m_Results, mailText);
}

void WizMailReceivePage::editButtonClicked()
{
    editThroughDialog<EmailAccountWizDialog>(m_Results, tr("Edit Email Account: "), mailText);
}

void WizMailReceivePage::removeButtonClicked()
{
    removeCurrent(m_Results);
}

QString WizMailReceivePage::getSummary()
{
    return listSummary(m_Results, tr("- You have not specified any email servers\n"),
                       tr("- You have specified %1 email server(s):\n"), mailText);
}

void WizMailReceivePage::addInfoToFlow()
{
    m_pWizard->m_MailReceiverIds.clear();
    const QString type = QStringLiteral("MailReceive");
    if (!m_bVisited) {
        // Finished before this page was shown: one receiver with defaults.
        const DVCore::FlowObject element = m_pWizard->addStackedElement(type, 75);
        if (!element.isNull())
            m_pWizard->m_MailReceiverIds.append(element.getProperty(QStringLiteral("Id")));
        return;
    }
    for (const MailResults &results : std::as_const(m_Results)) {
        const DVCore::FlowObject element = m_pWizard->addStackedElement(type, 75);
        if (element.isNull())
            continue;
        FlowWizard::setField(element, QStringLiteral("Name"),
                             results.displayName.isEmpty() ? tr("Receive from email")
                                                           : results.displayName);
        FlowWizard::setField(element, QStringLiteral("POP3Server"), results.server);
        FlowWizard::setField(element, QStringLiteral("POP3Accounts"),
                             DVCore::XMLValueProcessor::generateXMLValue(
                                 QStringLiteral("accountsdef"),
                                 QStringList{results.userName + QLatin1Char(';') + results.password}),
                             true);
        m_pWizard->m_MailReceiverIds.append(element.getProperty(QStringLiteral("Id")));
    }
}

} // namespace Omvika
