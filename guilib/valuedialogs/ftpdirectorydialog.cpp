#include "guilib/valuedialogs/ftpdirectorydialog.h"

#include "guilib/ftp/ftpipworks.h"
#include "guilib/property/ipeappproxy.h"

#include "core/environment/encode.h"
#include "core/flow/xmlkey.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

// The resources of a static library are registered by name, outside any
// namespace.
static void initFtpDirectoryDialogResources()
{
    Q_INIT_RESOURCE(ftpdirectorydialog);
}

namespace GuiLib {

using DVCore::XMLKey;

namespace {

const QString kParent = QStringLiteral("..");
const QString kCdUpIcon = QStringLiteral(":/Images/Properties/img_CdUp_Small.png");
const QString kFolderIcon = QStringLiteral(":/Images/Ui/Browser/Win2K/img_Folder_Small");
const QString kFileIcon = QStringLiteral(":/Images/Ui/Browser/Win2K/img_File_Small");

QString relatedValue(const QMap<QString, QString> *values, const QString &key,
                     const QString &defaultValue)
{
    return values ? values->value(key, defaultValue) : defaultValue;
}

// A label above its field.
QVBoxLayout *labelled(const QString &label, QWidget *field)
{
    auto *column = new QVBoxLayout;
    column->addWidget(new QLabel(label));
    column->addWidget(field);
    return column;
}

// Sizes are shown in whole KB, rounded down, and never below 1 KB.
QString sizeText(qint64 bytes)
{
    return QString::number(bytes >= 1024 ? bytes / 1024 : 1) + QStringLiteral(" KB");
}

} // namespace

FTPDirectoryDialog::FTPDirectoryDialog(QWidget *parent, const QString &title,
                                       QMap<QString, QString> *relatedValues,
                                       const QString &currentValue)
    : QDialog(parent)
    , m_relatedValues(relatedValues)
{
    initFtpDirectoryDialogResources();
    buildWindow(title);

    if (m_serverEdit->text().isEmpty())
        return;
    // Walk from the log-on directory to the current value, one name at a
    // time, and select its last name when it is listed.
    m_pendingPath = currentValue.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!m_pendingPath.isEmpty())
        m_nameToSelect = m_pendingPath.takeLast();
    m_connectButton->setEnabled(false);
    startClient();
    m_navigating = true;
    appendLog(tr("Connecting to ") + m_serverEdit->text() + QStringLiteral("..."));
    queueConnection();
}

FTPDirectoryDialog::~FTPDirectoryDialog()
{
    // A dialog deleted without having been finished still lets its client go.
    releaseClient();
}

void FTPDirectoryDialog::buildWindow(const QString &title)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);

    m_serverEdit = new QLineEdit(relatedValue(m_relatedValues, XMLKey::FTPSERVER, QString()));
    m_serverEdit->setObjectName(QStringLiteral("serverEdit"));
    m_userEdit = new QLineEdit(relatedValue(m_relatedValues, XMLKey::FTPLOGIN, QString()));
    m_userEdit->setObjectName(QStringLiteral("userEdit"));
    m_passwordEdit =
        new QLineEdit(relatedValue(m_relatedValues, XMLKey::FTPPASSWORD, QString()));
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_portEdit = new QLineEdit(relatedValue(m_relatedValues, XMLKey::FTPPORT,
                                            QStringLiteral("21")));
    m_portEdit->setObjectName(QStringLiteral("portEdit"));
    m_portEdit->setValidator(new QIntValidator(m_portEdit));
    m_passiveCheck = new QCheckBox(tr("Passive Mode"));
    m_passiveCheck->setObjectName(QStringLiteral("passiveCheck"));
    m_passiveCheck->setChecked(relatedValue(m_relatedValues, XMLKey::FTPPASSIVE,
                                            QStringLiteral("Yes"))
                               == QLatin1String("Yes"));

    m_directoryList = new QListWidget;
    m_directoryList->setObjectName(QStringLiteral("directoryList"));
    m_fileList = new QTreeWidget;
    m_fileList->setObjectName(QStringLiteral("fileList"));
    m_fileList->setHeaderLabels({tr("File Name"), tr("Size"), tr("Modified")});
    m_fileList->setRootIsDecorated(false);
    m_log = new QTextEdit;
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    m_log->setAcceptRichText(true);

    m_connectButton = new QPushButton(tr("Connect"));
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_connectButton->setAutoDefault(false);
    m_okButton = new QPushButton(tr("Ok"));
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));

    connect(m_connectButton, &QPushButton::clicked, this,
            &FTPDirectoryDialog::connectOrDisconnect);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_okButton, &QPushButton::clicked, this, &FTPDirectoryDialog::okClickHandler);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_directoryList, &QListWidget::itemDoubleClicked, this,
            &FTPDirectoryDialog::listDoubleClicked);
    connect(this, &QDialog::finished, this, &FTPDirectoryDialog::performCleanup);

    auto *fields = new QHBoxLayout;
    fields->addLayout(labelled(tr("FTP Server"), m_serverEdit));
    fields->addLayout(labelled(tr("User name"), m_userEdit));
    fields->addLayout(labelled(tr("Password"), m_passwordEdit));
    auto *portRow = new QWidget;
    auto *portLayout = new QHBoxLayout(portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->addWidget(m_portEdit);
    portLayout->addWidget(m_passiveCheck);
    fields->addLayout(labelled(tr("Port"), portRow));

    auto *connectRow = new QHBoxLayout;
    connectRow->addWidget(m_connectButton);
    connectRow->addStretch();

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_directoryList);
    splitter->addWidget(m_fileList);
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // A few lines of log; the room left goes to the lists.
    m_log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_log->setMaximumHeight(m_log->fontMetrics().lineSpacing() * 6 + 2 * m_log->frameWidth());

    auto *separator = new QFrame;
    separator->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    separator->setFixedHeight(4);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(connectRow);
    layout->addWidget(new QLabel(tr("FTP directory")));
    layout->addWidget(splitter, 1);
    layout->addWidget(new QLabel(tr("FTP Log")));
    layout->addWidget(m_log);
    layout->addWidget(separator);
    layout->addLayout(buttons);

    resize(640, 480);
    setMinimumSize(640, 480);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    if (IPEAppProxy::m_pInstance)
        IPEAppProxy::m_pInstance->alignDialogToWindow(this);
}

void FTPDirectoryDialog::startClient()
{
    releaseClient();
    m_client = new FtpIPworks;
    connect(m_client, &FtpIPworks::commandFinished, this,
            &FTPDirectoryDialog::ftpCommandFinished);
    connect(m_client, &FtpIPworks::listInfo, this, &FTPDirectoryDialog::addToList);
}

void FTPDirectoryDialog::releaseClient()
{
    if (!m_client)
        return;
    // Ends that the old client still delivers belong to a session this
    // dialog no longer browses.
    m_client->disconnect(this);
    m_client->deleteLater();
    m_client = nullptr;
}

void FTPDirectoryDialog::queueConnection()
{
    m_client->setTransferMode(m_passiveCheck->isChecked());
    m_client->setTransferBinaryMode(
        relatedValue(m_relatedValues, XMLKey::FTPTRANSFERMODE, QStringLiteral("Yes"))
        == QLatin1String("Yes"));

    QString proxyHost;
    QString proxyType;
    QString proxyUserName;
    QString proxyPassword;
    int proxyPort = 0;
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance) {
        proxyHost = host->getValue(QStringLiteral("FtpProxy/ProxyHost"), QVariant()).toString();
        proxyType = host->getValue(QStringLiteral("FtpProxy/ProxyType"), QVariant()).toString();
        proxyUserName =
            host->getValue(QStringLiteral("FtpProxy/ProxyUserName"), QVariant()).toString();
        proxyPassword =
            host->getValue(QStringLiteral("FtpProxy/ProxyPassword"), QVariant()).toString();
        proxyPort = host->getValue(QStringLiteral("FtpProxy/ProxyPort"), QVariant()).toInt();
    }
    m_client->connectToHost(m_serverEdit->text(), quint16(m_portEdit->text().toInt()),
                            proxyHost, proxyType, proxyUserName, proxyPassword,
                            quint16(proxyPort));
}

void FTPDirectoryDialog::connectOrDisconnect()
{
    setCursor(Qt::WaitCursor);
    m_connectButton->setEnabled(false);
    m_directoryList->clear();
    m_fileList->clear();
    m_rawPath.clear();
    m_visiblePath.clear();
    appendLog(tr("Connecting to ") + m_serverEdit->text() + QStringLiteral("..."));
    startClient();
    queueConnection();
    m_client->list(QString());
}

void FTPDirectoryDialog::ftpCommandFinished(int commandId, bool error,
                                            const QString &errorString)
{
    if (!m_client)
        return;
    if (error) {
        appendLog(errorString);
        if (m_navigating) {
            m_navigating = false;
            m_pendingPath.clear();
            m_nameToSelect.clear();
            if (commandId == FtpCommandCd) {
                // The walk stops in the deepest directory it reached.
                if (!m_rawPath.isEmpty())
                    addCdUpEntry();
                m_client->list(QString());
                return;
            }
        }
        giveControlsBack();
        m_changeTarget.clear();
        return;
    }

    switch (commandId) {
    case FtpCommandConnect: {
        appendLog(tr("Connected to %1. ").arg(m_serverEdit->text()));
        if (!m_userEdit->text().isEmpty()) {
            m_client->login(m_userEdit->text(), m_passwordEdit->text());
        } else {
            const QString password = m_passwordEdit->text().isEmpty()
                                         ? QStringLiteral("anonymous")
                                         : m_passwordEdit->text();
            m_client->login(QStringLiteral("anonymous"), password);
        }
        break;
    }
    case FtpCommandLogin:
        appendLog(tr("Logged onto %1. ").arg(m_serverEdit->text()));
        if (m_navigating && !m_pendingPath.isEmpty()) {
            m_client->cd(m_pendingPath.first());
            break;
        }
        m_navigating = false;
        // What a listing before the log-on may have shown is not what this
        // session sees.
        m_directoryList->clear();
        m_fileList->clear();
        m_client->list(QString());
        break;
    case FtpCommandList:
        giveControlsBack();
        appendLog(tr("Changed current directory to %1. ").arg(getCurrentDirectoryVisible()));
        break;
    case FtpCommandCd:
        if (m_navigating) {
            const QString name = m_pendingPath.takeFirst();
            m_rawPath.append(name);
            m_visiblePath.append(displayName(name));
            if (m_pendingPath.isEmpty()) {
                m_navigating = false;
                if (!m_rawPath.isEmpty())
                    addCdUpEntry();
                m_client->list(QString());
            } else {
                m_client->cd(m_pendingPath.first());
            }
            break;
        }
        if (m_changeTarget == kParent) {
            if (!m_rawPath.isEmpty()) {
                m_rawPath.removeLast();
                m_visiblePath.removeLast();
            }
        } else {
            m_rawPath.append(m_changeTarget);
            m_visiblePath.append(displayName(m_changeTarget));
        }
        m_directoryList->clear();
        m_fileList->clear();
        if (!m_rawPath.isEmpty())
            addCdUpEntry();
        m_changeTarget.clear();
        m_client->list(QString());
        break;
    default:
        break;
    }
}

void FTPDirectoryDialog::addToList(const QUrlInfo &urlInfo)
{
    const QString name = displayName(urlInfo.name());
    if (urlInfo.isDir()) {
        auto *item = new QListWidgetItem(QIcon(kFolderIcon), name, m_directoryList);
        item->setData(Qt::UserRole, urlInfo.name());
        if (!m_nameToSelect.isEmpty() && m_nameToSelect == urlInfo.name()) {
            m_directoryList->setCurrentItem(item);
            item->setSelected(true);
            m_nameToSelect.clear();
        }
        return;
    }
    auto *row = new QTreeWidgetItem(m_fileList);
    row->setIcon(0, QIcon(kFileIcon));
    row->setText(0, name);
    row->setText(1, sizeText(urlInfo.size()));
    row->setText(2, urlInfo.lastModified().toString(QStringLiteral("dd MMM yyyy hh:mm")));
}

void FTPDirectoryDialog::listDoubleClicked(QListWidgetItem *item)
{
    // One change at a time: the end of a change is read against its target,
    // so a second double click before it would put a wrong name into the
    // path.
    if (!item || !m_client || !m_changeTarget.isEmpty())
        return;
    m_changeTarget = item->data(Qt::UserRole).toString();
    setCursor(Qt::WaitCursor);
    m_connectButton->setEnabled(false);
    m_client->cd(m_changeTarget);
}

void FTPDirectoryDialog::okClickHandler()
{
    if (!m_relatedValues)
        return;
    m_relatedValues->clear();
    m_relatedValues->insert(XMLKey::FTPSERVER, m_serverEdit->text());
    m_relatedValues->insert(XMLKey::FTPLOGIN, m_userEdit->text());
    m_relatedValues->insert(XMLKey::FTPPASSWORD, m_passwordEdit->text());
    m_relatedValues->insert(XMLKey::FTPPORT, m_portEdit->text());
    m_relatedValues->insert(XMLKey::FTPPASSIVE, m_passiveCheck->isChecked()
                                                    ? QStringLiteral("Yes")
                                                    : QStringLiteral("No"));
}

void FTPDirectoryDialog::performCleanup()
{
    releaseClient();
}

QString FTPDirectoryDialog::getCurrentDirectory() const
{
    const QList<QListWidgetItem *> selected = m_directoryList->selectedItems();
    QString name;
    if (selected.size() == 1)
        name = selected.first()->data(Qt::UserRole).toString();
    return joinedPath(m_rawPath, name);
}

QString FTPDirectoryDialog::getCurrentDirectoryVisible() const
{
    const QList<QListWidgetItem *> selected = m_directoryList->selectedItems();
    QString name;
    if (selected.size() == 1 && selected.first()->data(Qt::UserRole).toString() != kParent)
        name = selected.first()->text();
    return joinedPath(m_visiblePath, name);
}

QString FTPDirectoryDialog::joinedPath(const QStringList &names, const QString &selected) const
{
    QString path = QStringLiteral("/") + names.join(QLatin1Char('/'));
    if (!selected.isEmpty() && selected != kParent)
        path += QLatin1Char('/') + selected;
    if (path.startsWith(QLatin1String("//")))
        path.remove(0, 1);
    return path;
}

void FTPDirectoryDialog::addCdUpEntry()
{
    auto *item = new QListWidgetItem(QIcon(kCdUpIcon), kParent, m_directoryList);
    item->setData(Qt::UserRole, kParent);
}

void FTPDirectoryDialog::appendLog(const QString &text)
{
    // Server replies and remote names are shown as the text they are, never
    // read as markup.
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_log->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
}

void FTPDirectoryDialog::giveControlsBack()
{
    setCursor(Qt::ArrowCursor);
    m_connectButton->setEnabled(true);
}

QString FTPDirectoryDialog::displayName(const QString &reportedName)
{
    return Tamsel::Encode::fromLocalFilepath(Tamsel::Encode::toLatin1(reportedName));
}

} // namespace GuiLib
