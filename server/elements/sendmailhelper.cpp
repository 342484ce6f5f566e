#include "server/elements/sendmailhelper.h"
#include "server/elements/mailrelay_p.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/transfer/mailsender.h"
#include <QFileInfo>

using namespace DVCore;

namespace CheckpointViaMailNS {

namespace {

const QString kCantCreateFolder = QStringLiteral("Can't create folder '%1'");
const QString kCantCopy = QStringLiteral("Can't copy file '%1' to file '%4' in folder '%3'");
const QString kCantRemoveCopy = QStringLiteral("Can't remove folder '%1'");
const QString kCantZip = QStringLiteral("Can't compress job folder '%1': internal library error");

} // namespace

SendmailHelper::SendmailHelper() = default;

SendmailHelper::~SendmailHelper()
{
    QMutexLocker locker(&m_lock);
    for (const QList<FileMailerManager *> &senders : std::as_const(m_senders))
        qDeleteAll(senders);
    m_senders.clear();
}

FileMailerManager *SendmailHelper::initMailSender(const QString &name, const QString &flowId,
                                                  ILogInterface *log)
{
    auto *sender = new FileMailerManager(name);
    sender->setLogInterface(log);
    QMutexLocker locker(&m_lock);
    m_senders[flowId].append(sender);
    return sender;
}

bool SendmailHelper::connect(FileMailerManager *sender)
{
    return MailRelay::connectToRelay(sender, SarocServer::mServerSettings);
}

bool SendmailHelper::send(FileMailerManager *sender, const QString &subject, const QString &recipients,
                          const QString &body, const QString &extraHeader,
                          const QStringList &attachmentPaths, const QStringList &attachmentNames)
{
    return sender->send(subject, recipients, body, extraHeader, attachmentPaths, attachmentNames);
}

void SendmailHelper::removeFileMailerManager(FileMailerManager *sender, const QString &flowId)
{
    {
        QMutexLocker locker(&m_lock);
        m_senders[flowId].removeAll(sender);
    }
    delete sender;
}

bool SendmailHelper::abortWork(const QString &name)
{
    QMutexLocker locker(&m_lock);
    for (const QList<FileMailerManager *> &senders : std::as_const(m_senders)) {
        for (FileMailerManager *sender : senders) {
            if (sender->name() == name) {
                sender->abort(); // an atomic flag and the transfer's wake: a leaf
                return true;
            }
        }
    }
    return false;
}

int SendmailHelper::senderCount() const
{
    QMutexLocker locker(&m_lock);
    int count = 0;
    for (const QList<FileMailerManager *> &senders : m_senders)
        count += int(senders.size());
    return count;
}

QString SendmailHelper::moveToTempAndRemoveNonASCIIChars(const QString &folder, const QString &source,
                                                         ILogInterface *log, QString &displayName)
{
    const QString fileName = QFileInfo(source).fileName();
    displayName = FileManager::fileNameWithoutPrefix(fileName);
    QString plain = displayName;
    for (QChar &c : plain) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7f || c == QLatin1Char('/'))
            c = QLatin1Char('_');
    }
    const QString holder = FileHandler::createTempFolderForFile(
        FileManager::getPrefix(fileName) + QStringLiteral("mailsendtemp"), folder);
    if (holder.isEmpty() || !QFileInfo(holder).isDir()) {
        if (log)
            log->log(SevError, kCantCreateFolder, holder.isEmpty() ? folder : holder, true);
        return QString();
    }
    const QString copyPath = QDir(holder).filePath(plain);
    if (FileHandler::copy(source, copyPath, nullptr))
        return QDir::toNativeSeparators(copyPath);
    if (log) {
        LogMessage message;
        message.argument = fileName;
        message.outfile = plain;
        message.outfolder = holder;
        log->log(SevError, kCantCopy, message, false);
    }
    return QString();
}

QString SendmailHelper::compressFolder(const QString &folder, const QString &source,
                                       ILogInterface *log, QString &displayName)
{
    const QString copy = moveToTempAndRemoveNonASCIIChars(folder, source, log, displayName);
    displayName += QStringLiteral(".zip");
    const QFileInfo copyInfo(copy);
    const QString zip = copy.isEmpty()
        ? QString()
        : QDir(copyInfo.absolutePath()).filePath(copyInfo.fileName() + QStringLiteral(".zip"));
    if (!copy.isEmpty() && ZipHelper::compressItem(copy, zip, false, QString(), -1)) {
        if (!FileHandler::remove(copy, true) && log)
            log->log(SevWarning, kCantRemoveCopy, copy, false);
        return QDir::toNativeSeparators(zip);
    }
    if (log)
        log->log(SevError, kCantZip, copy, true);
    return QString();
}

QString SendmailHelper::exploreDirectory(const QDir &folder, int &depth)
{
    ++depth;
    QString listing;
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        listing += QStringLiteral("   ").repeated(depth) + entry.fileName() + QLatin1Char('\n');
        // A link is listed, never entered (a link to a folder above would
        // never end), and the depth is bounded.
        if (entry.isDir() && !entry.isSymLink() && depth < maxListingDepth())
            listing += exploreDirectory(QDir(entry.absoluteFilePath()), depth);
    }
    --depth;
    return listing;
}

} // namespace CheckpointViaMailNS
