#include "core/transfer/ftpwatchfolder.h"
#include "core/environment/alertmanager.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/transfer/ftpclient.h"
#include "core/transfer/runnable.h"
#include "core/transfer/watchhooks.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <climits>

using Tamsel::Encode;

namespace DVCore {

namespace {

// A failure the server answered carries its reply code ("530 Login
// incorrect."); one without a reply means the server was never reached.
bool isServerReply(const QString &error)
{
    return error.size() >= 3 && error.at(0).isDigit() && error.at(1).isDigit()
           && error.at(2).isDigit();
}

bool containsPath(const QStringList &paths, const QString &path)
{
    return paths.contains(path, Qt::CaseInsensitive);
}

} // namespace

// ---------------------------------------------------------------------------
// FtpFolderItem

FtpFolderItem::FtpFolderItem(const FtpItem &entry)
{
    m_IsDir = entry.isDir();
    m_IsFile = !m_IsDir;
    m_Size = entry.size();
    m_Modified = entry.lastModified();
    m_RecordedModified = m_Modified;
    m_Name = entry.name();
    m_Path = entry.getAbsolutePath();
    m_LastRunLength = -1;
}

void FtpFolderItem::setModified(const QDateTime &modified)
{
    m_Modified = modified;
    m_RecordedModified = modified;
}

FolderItem *FtpFolderItem::clone() const
{
    return new FtpFolderItem(*this);
}

// ---------------------------------------------------------------------------
// FtpFolderMirror

void FtpFolderMirror::keepKnownTime(FtpFolderItem &item, const FtpItem &entry) const
{
    // An original left on the server whose listing gives its time less
    // exactly than when it was taken (a year instead of the time of day
    // once it is six months old): the time recorded of it stands while it
    // is the listed one at the listing's precision, so that it is not
    // taken for changed. A time recorded from a LIST line (to the minute)
    // stands likewise against the exact time of a machine listing of the
    // same minute.
    if (!m_pFtpFolder->leaveOriginals())
        return;
    const std::shared_ptr<ILeaveOriginalsList> list = m_pFtpFolder->leaveOriginalsList();
    LeaveOriginalInfo info;
    if (!list)
        return;
    if (!list->hasFile(entry.getAbsolutePath(), info)) {
        // Perhaps taken by a run of an earlier release that ended before
        // its list was written: its job's ticket tells.
        if (const auto full = std::dynamic_pointer_cast<LeaveOriginalsList>(list))
            full->takeUpNamed(entry.getAbsolutePath(), entry.lastModified(), entry.size());
        return;
    }
    if (info.size != entry.size() || !info.modified.isValid())
        return;
    FtpItem::Precision precision = entry.timePrecision();
    if (precision == FtpItem::Precision::Second) {
        if (info.modified.time().second() != 0 || info.modified.time().msec() != 0)
            return;
        precision = FtpItem::Precision::Minute;
    }
    if (FtpItem::sameListedTime(info.modified, entry.lastModified(), precision))
        item.setModified(info.modified);
}

FtpFolderMirror::FtpFolderMirror(FtpWatchFolder *folder, ILogInterface *log)
    : BasicFolderMirror(folder)
    , m_pFtpFolder(folder)
    // Made at once rather than on first use, so that an abort() from another
    // thread always finds the one client there is.
    , m_pFtpManager(std::make_unique<FtpManager>())
    , m_pLog(log)
{
}

FtpFolderMirror::~FtpFolderMirror() = default;

void FtpFolderMirror::abort()
{
    m_pFtpManager->abort();
}

bool FtpFolderMirror::isAborted() const
{
    return m_pFtpManager->isAborted();
}

void FtpFolderMirror::logThrough(Severity severity, const QString &operation,
                                 const QString &argument, const QString &folder)
{
    if (!m_pLog)
        return;
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    message.folder = folder;
    m_pLog->log(message, false);
}

void FtpFolderMirror::reportFailure(const QString &text)
{
    FtpManager *client = m_pFtpManager.get();
    // The client's texts never hold the password (the transfer layer keeps
    // it out of its errors).
    logThrough(SevError, text, client->getLastError());
    client->logoff();
    Flow *flow = m_pFtpFolder->flow();
    if (!flow)
        return;
    ProblemTransferManager::instance()->addProblemObject(
        flow->getId(), XMLValues::FTPRECEIVE, m_pFtpFolder->elementId(),
        m_pLog ? m_pLog->getModule() : QString(), m_pLog ? m_pLog->getJob() : QString(), QString(),
        m_pLog ? m_pLog->getLastMessage() : nullptr);
}

bool FtpFolderMirror::setConnection()
{
    FtpManager *client = m_pFtpManager.get();
    if (client->isAborted())
        return false;
    if (client->state() == FtpManager::LoggedIn)
        return !client->isAborted();

    const FtpWatchFolder::ConnectionSettings settings = m_pFtpFolder->connectionSettings();
    const QString host = m_pFtpFolder->host();
    const auto failed = [&](const QString &text, bool serverDown) {
        if (client->isAborted())
            return false;
        if (serverDown)
            AlertManager::instance()->setServerDown(host, DownFtp);
        reportFailure(text);
        return false;
    };
    if (!client->setProxySettings(settings.proxyHost, settings.proxyType, settings.proxyUser,
                                  settings.proxyPassword, settings.proxyPort))
        return failed(QStringLiteral("Can't set FTP proxy settings. Error: %1"), false);
    if (!client->setPassive(m_pFtpFolder->passive()))
        return failed(QStringLiteral("Can't set FTP passive mode. Error: %1"), false);
    client->setTimeouts(settings.connectTimeout, settings.idleTimeout);
    client->setSecurity(settings.security, settings.verifyPeer, settings.caFile);
    if (!client->connectToHost(host, quint16(qBound(0, m_pFtpFolder->port(), 65535))))
        return failed(QStringLiteral("Can't connect to FTP host. Error: %1"), true);
    // The connection is made by the log-on: a failure without an answer of
    // the server is one of connecting.
    if (!client->login(m_pFtpFolder->user(), m_pFtpFolder->password())) {
        if (!isServerReply(client->getLastError()))
            return failed(QStringLiteral("Can't connect to FTP host. Error: %1"), true);
        return failed(QStringLiteral("Can't login to FTP host. Error: %1"), true);
    }
    AlertManager::instance()->setServerUp(host, DownFtp);
    return !client->isAborted();
}

void FtpFolderMirror::prepareScan()
{
    m_Poll = Poll();
    m_Poll.valid = true;
    if (!setConnection()) {
        if (!isAborted())
            log_debug(QStringLiteral("Can't connect to the FTP site"),
                      QStringLiteral("FtpFolderMirror::findAddedFiles"));
        return;
    }
    logThrough(SevInfo, QStringLiteral("Checking folder '%1' on FTP server '%2'"),
               m_pFtpFolder->path(), m_pFtpFolder->host());
    m_Poll.ok = findAddedFilesRecursive(m_pFtpFolder->path(), 0, m_Poll.items);
    m_pFtpManager->logoff();
    // A refused item that went is said again when it comes back.
    if (m_Poll.ok) {
        for (auto it = m_Refused.begin(); it != m_Refused.end();)
            it = m_Poll.refused.contains(it.key()) ? std::next(it) : m_Refused.erase(it);
    }
}

bool FtpFolderMirror::findAddedFilesRecursive(const QString &path, int level,
                                              QVector<FtpFolderItem> &items)
{
    const QString context = QStringLiteral("FtpFolderMirror::findAddedFilesRecursive");
    log_debug(QStringLiteral("FtpFolderMirror::findAddedFiles JUST BEGIN, Path:") + path
                  + QStringLiteral(", Items number: ") + QString::number(getNumberOfItems()),
              context);
    FtpManager *client = m_pFtpManager.get();
    const QString host = m_pFtpFolder->host();
    const SubfolderRules &rules = m_pFtpFolder->rules();

    // The filters judge the remote folder by a local view of its path.
    const QFileInfo folderInfo(Encode::fromLocalFilepath(Encode::toLatin1(path)));
    const bool skipped = rules.skips(folderInfo, level);
    // The watched folder itself is never removed: the next poll would fail.
    const bool cleanupCandidate = !m_pFtpFolder->leaveOriginals()
                                  && m_pFtpFolder->cleanupAllowed()
                                  && m_pFtpFolder->startingLevel() < level && level > 0;

    QList<FtpItem> entries;
    if (!skipped || cleanupCandidate) {
        const QString key = FtpManager::addToListList(host, path);
        const bool listed = client->listDir(path, entries);
        FtpManager::removeFromListList(key);
        if (!listed) {
            if (!client->isAborted())
                reportFailure(QStringLiteral("Can't get file list from FTP server. Error: %1"));
            return false;
        }
        QString listedPaths;
        for (const FtpItem &entry : std::as_const(entries))
            listedPaths += entry.getAbsolutePath() + QLatin1Char(';');
        log_debug(QStringLiteral("FtpFolderMirror::findAddedFiles, Path:") + path
                      + QStringLiteral(", litsDir returned items number: ")
                      + QString::number(entries.size()),
                  context);
        log_debug(QStringLiteral("FtpFolderMirror::findAddedFiles, Path:") + path
                      + QStringLiteral(", litsDir returned items: ") + listedPaths,
                  context);
    } else {
        log_debug(QStringLiteral("FtpFolderMirror::findAddedFiles, Path:") + path
                      + QStringLiteral(", skip directory: ") + path,
                  QStringLiteral("FtpFolderMirror::findAddedFiles"));
    }

    if (!skipped) {
        for (FtpItem entry : std::as_const(entries)) {
            if (client->isAborted())
                return false;
            if (entry.name() == QLatin1String(".") || entry.name() == QLatin1String(".."))
                continue;
            if (refusedForLineBreak(entry))
                continue;
            const QString entryPath = entry.getAbsolutePath();
            if (entry.isDir() && rules.entersSubfolders(level)) {
                if (!findAddedFilesRecursive(entryPath, level + 1, items))
                    return false;
                continue;
            }
            if (entry.isDir()) {
                // A job folder: reported with the total size below it.
                const QString key = FtpManager::addToListList(host, entryPath);
                bool ok = false;
                QString lineBreak;
                const qint64 size = client->calculateFtpDirSize(entryPath, ok, &lineBreak);
                FtpManager::removeFromListList(key);
                if (!ok) {
                    if (!client->isAborted())
                        reportFailure(
                            QStringLiteral("Can't get directory size from FTP server. Error: %1"));
                    return false;
                }
                entry.setSize(size);
                // A job folder holding such a name can't be received whole.
                if (!lineBreak.isEmpty() && refusedForLineBreak(entry, lineBreak))
                    continue;
            }
            FtpFolderItem item(entry);
            keepKnownTime(item, entry);
            items.append(item);
        }
    }

    if (cleanupCandidate && entries.isEmpty() && !client->isAborted()) {
        if (client->delDir(path))
            logThrough(SevInfo, QStringLiteral("Removed empty folder '%1' on FTP server"), path);
        else if (!client->isAborted())
            logThrough(SevWarning,
                       QStringLiteral("Can't remove empty folders on FTP server; error message: %1"),
                       client->getLastError());
    }
    return true;
}

bool FtpFolderMirror::refusedForLineBreak(const FtpItem &entry, const QString &below)
{
    const QString name = entry.name();
    if (below.isEmpty() && !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r')))
        return false;
    const QString path = entry.getAbsolutePath();
    m_Poll.refused.insert(path);
    const QPair<qint64, QDateTime> look(entry.size(), entry.lastModified());
    const auto said = m_Refused.constFind(path);
    if (said != m_Refused.cend() && *said == look)
        return true;
    m_Refused.insert(path, look);
    const QString folder = path.left(path.size() - name.size());
    if (below.isEmpty())
        logThrough(SevError,
                   QStringLiteral("The remote name holds a line break, which no FTP command can carry; "
                                  "'%1' stays on the FTP server and is not received"),
                   FileHandler::escapedName(Encode::toLatin1(name)), folder);
    else
        logThrough(SevError,
                   QStringLiteral("A remote name in the job folder holds a line break, which no FTP "
                                  "command can carry; the job folder stays on the FTP server and is "
                                  "not received: '%1'"),
                   FileHandler::escapedName(Encode::toLatin1(below)), folder);
    return true;
}

bool FtpFolderMirror::findAddedFiles(QVector<FolderItem *> &added, QVector<FolderItem *> &changed)
{
    Poll poll;
    std::swap(poll, m_Poll);
    // Without a poll of its own (the network is never asked under the
    // snapshot's locks) a comparison has nothing to compare.
    if (!poll.valid || !poll.ok)
        return false;
    QStringList entered;
    for (FtpFolderItem &item : poll.items) {
        FolderItem *entry = findWatchFolderItem(&item);
        if (!entry) {
            QMutexLocker locker(&m_MirrorMutex);
            addWatchFolderItem(&item, added);
            entered.append(item.m_Path);
            entry = findWatchFolderItem(&item);
        }
        if (entry)
            updateWatchFolderItem(entry, &item, added, changed);
    }
    dropVanishedPending(poll.items);
    if (!entered.isEmpty()) {
        deferCall([entered] {
            for (const QString &path : entered)
                log_debug(QStringLiteral("FtpFolderMirror::findAddedFiles: adding WatchFolderItem: ")
                              + path,
                          QStringLiteral("FtpFolderMirror::findAddedFiles"));
        });
    }
    return true;
}

void FtpFolderMirror::dropVanishedPending(const QVector<FtpFolderItem> &listed)
{
    if (m_PendingNewItems.isEmpty())
        return;
    QSet<QString> present;
    for (const FtpFolderItem &item : listed)
        present.insert(item.m_Path.toLower());
    const qsizetype before = m_PendingNewItems.size();
    m_PendingNewItems.removeIf(
        [&present](const QString &path) { return !present.contains(path.toLower()); });
    // An item that went before it was ready no longer holds the short interval.
    if (m_PendingNewItems.size() != before && m_PendingNewItems.isEmpty())
        m_pFolder->setScanInterval(m_pFtpFolder->checkInterval());
}

int FtpFolderMirror::shortInterval() const
{
    const qint64 ms = qint64(BasicWatchFolder::getCheckSizeThenMovePeriod()) * 5000;
    const int shortened = int(qBound<qint64>(1000, ms, qint64(INT_MAX)));
    // Waiting items make the polls come sooner, never later.
    const int normal = m_pFtpFolder->checkInterval();
    return normal > 0 ? std::min(shortened, normal) : shortened;
}

bool FtpFolderMirror::isWatchFolderItemReady(FolderItem *item)
{
    if (item->m_Size != item->m_LastRunLength) {
        if (item->m_LastRunLength == -1 && !containsPath(m_PendingNewItems, item->m_Path)) {
            m_PendingNewItems.append(item->m_Path);
            m_pFolder->setScanInterval(shortInterval());
        }
        return false;
    }
    m_PendingNewItems.removeIf([item](const QString &path) {
        return path.compare(item->m_Path, Qt::CaseInsensitive) == 0;
    });
    if (m_PendingNewItems.isEmpty())
        m_pFolder->setScanInterval(m_pFtpFolder->checkInterval());
    return true;
}

QDateTime FtpFolderMirror::getItemLastModified(const QString &path)
{
    QMutexLocker locker(&m_pFolder->folderMutex());
    const FolderItem *entry = m_Items.value(path, nullptr);
    return entry ? entry->m_Modified : QDateTime();
}

bool FtpFolderMirror::isDir(const QString &path)
{
    QMutexLocker locker(&m_pFolder->folderMutex());
    const FolderItem *entry = m_Items.value(path, nullptr);
    return entry && entry->m_IsDir;
}

qint64 FtpFolderMirror::getItemSize(const QString &path, bool &found)
{
    QMutexLocker locker(&m_pFolder->folderMutex());
    const FolderItem *entry = m_Items.value(path, nullptr);
    found = entry != nullptr;
    return entry ? entry->m_Size : 0;
}

// ---------------------------------------------------------------------------
// FtpWatchFolder

FtpWatchFolder::FtpWatchFolder(ILogInterface *log, const QString &user, const QString &password,
                               const QString &host, const QString &remoteFolder,
                               const QString &processOnlyRange, const QString &skipRange,
                               int port, int subfolderLevels, bool passive, bool transferModeFlag,
                               int checkInterval)
    : BasicWatchFolder(remoteFolder)
    , m_Host(host)
    , m_Port(port)
    , m_User(user)
    , m_Password(password)
    , m_Passive(passive)
    , m_TransferModeFlag(transferModeFlag)
    , m_CheckInterval(checkInterval)
    , m_pRules(std::make_unique<SubfolderRules>(subfolderLevels, processOnlyRange, skipRange))
{
    setScanInterval(checkInterval);
    setMirror(new FtpFolderMirror(this, log));
}

FtpWatchFolder::~FtpWatchFolder()
{
    // A poll in progress ends at once; the scan thread reads the rules.
    ftpMirror()->abort();
    endThread();
}

FtpFolderMirror *FtpWatchFolder::ftpMirror() const
{
    return static_cast<FtpFolderMirror *>(mirror());
}

void FtpWatchFolder::start()
{
    if (!m_FiltersMade && m_pFlow && !m_ElementId.isEmpty()) {
        m_FiltersMade = true;
        const FlowObject element = m_pFlow->getFlowObject(m_ElementId);
        m_pRules->makeFilters(element, m_pFlow);
        const QString context = QStringLiteral("FtpWatchFolder::start");
        if (!m_pRules->hasSkipFilter())
            log_assert(QStringLiteral("Skip folders filter is not valid"), context);
        if (!m_pRules->hasProcessOnlyFilter())
            log_assert(QStringLiteral("Process only folders filter is not valid"), context);
    }
    // An aborted connection is never used again.
    if (ftpMirror()->isAborted())
        return;
    BasicWatchFolder::start();
}

void FtpWatchFolder::abort()
{
    ftpMirror()->abort();
    stop();
}

bool FtpWatchFolder::setDownloadFolder(const QString &path)
{
    {
        QMutexLocker locker(&m_SettingsMutex);
        m_DownloadFolder = path;
    }
    return QFileInfo(path).isDir();
}

QString FtpWatchFolder::downloadFolder() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_DownloadFolder;
}

void FtpWatchFolder::setProxySettingsInfo(const QString &host, const QString &type,
                                          const QString &user, const QString &password, int port)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Connection.proxyHost = host;
    m_Connection.proxyType = type;
    m_Connection.proxyUser = user;
    m_Connection.proxyPassword = password;
    m_Connection.proxyPort = port;
}

void FtpWatchFolder::setTimeouts(int connectSeconds, int idleSeconds)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Connection.connectTimeout = connectSeconds;
    m_Connection.idleTimeout = idleSeconds;
}

void FtpWatchFolder::setSecurity(TransferSecurity security, bool verifyPeer, const QString &caFile)
{
    QMutexLocker locker(&m_SettingsMutex);
    m_Connection.security = security;
    m_Connection.verifyPeer = verifyPeer;
    m_Connection.caFile = caFile;
}

FtpWatchFolder::ConnectionSettings FtpWatchFolder::connectionSettings() const
{
    QMutexLocker locker(&m_SettingsMutex);
    return m_Connection;
}

void FtpWatchFolder::allowCleanUp(bool allow, int startingLevel)
{
    m_AllowCleanup = allow;
    m_StartingLevel = startingLevel;
}

namespace {

QUrl ftpUrl(const QString &host, int port, const QString &user)
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(host);
    url.setPort(port);
    url.setUserName(user);
    return url;
}

} // namespace

QString FtpWatchFolder::getUrl() const
{
    return ftpUrl(m_Host, m_Port, m_User).toString();
}

QString FtpWatchFolder::getLoginUrl() const
{
    QUrl url = ftpUrl(m_Host, m_Port, m_User);
    url.setPassword(m_Password);
    return url.toString();
}

QDateTime FtpWatchFolder::getItemLastModified(const QString &path)
{
    QMutexLocker locker(&m_UpdateMutex);
    return ftpMirror()->getItemLastModified(path);
}

bool FtpWatchFolder::isDir(const QString &path)
{
    QMutexLocker locker(&m_UpdateMutex);
    return ftpMirror()->isDir(path);
}

qint64 FtpWatchFolder::getItemSize(const QString &path, bool &found)
{
    QMutexLocker locker(&m_UpdateMutex);
    return ftpMirror()->getItemSize(path, found);
}

void FtpWatchFolder::setUnmarked(const QString &path)
{
    log_debug(QStringLiteral("FtpWatchFolder::downloadAgain: ") + path,
              QStringLiteral("FtpWatchFolder::downloadAgain"));
    ftpMirror()->markForRemoval(path);
}

QStringList FtpWatchFolder::pendingNewItems()
{
    QMutexLocker locker(&m_UpdateMutex);
    return ftpMirror()->pendingNewItems();
}

int FtpWatchFolder::getType() const
{
    return RunnableFtpWatcher;
}

} // namespace DVCore
