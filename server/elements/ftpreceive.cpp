#include "server/elements/ftpreceive.h"
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/appledouble.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtaction.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/transfer/ftpclient.h"
#include "core/transfer/ftpwatchfolder.h"
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <memory>

using namespace DVCore;
using Tamsel::Encode;

namespace {

const QString kContext = QStringLiteral("FTPReceive::executeJobImpl");
const QString kAborted = QStringLiteral("FTP receive was aborted");
const QString kAll = QStringLiteral("<all>");

// The transfer types of the connection (binary is the default).
constexpr int kTransferAscii = 1;
constexpr int kTransferBinary = 2;

void trace(const QString &text, const QString &path)
{
    log_debug(text + path, kContext);
}

// Slashes only, none at either end.
QString normalised(const QString &path)
{
    return FileHandler::splitOffSlashesFromPath(path, true, true, true);
}

// The text after the last "/" (backslashes count as slashes).
QString lastComponent(const QString &path)
{
    QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// The text before the last "/"; empty without one.
QString withoutLastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

bool isSingleName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A field of the element, or the element type's default when a flow lacks
// the field altogether.
QString fieldOr(const FlowObject &element, const QString &name, const QString &fallback)
{
    return element.hasField(name) ? element.getFieldAsString(name) : fallback;
}

bool flagOr(const FlowObject &element, const QString &name, bool fallback)
{
    return element.hasField(name) ? element.getFieldAsBool(name) : fallback;
}

} // namespace

// One run of FTPReceive::executeJobImpl: everything of one job, on its job
// thread.
class FtpReceiveRun
{
public:
    FtpReceiveRun(FTPReceive &element, const Flow *flow, const IJT *ticket, ILogInterface *log)
        : m_element(element), m_flow(flow), m_ticket(ticket), m_log(log)
    {
    }
    JobResult run();

private:
    // The job's connection ended by an abort: a time-out records a failed
    // transfer (a flow stop does not); the job itself is over.
    JobResult aborted();
    // A set-up step failed (passive mode, proxy, connect, log-in).
    JobResult setUpFailed(const QString &operation, bool serverDown);
    void recordFailedTransfer();
    // Downloads the item into the work folder; false with `result` set
    // when the job ends here.
    bool download(QString &downloaded, JobResult &result);
    // Lists the item on the server again: true when its size (and, where
    // the listing gives it, its time) is what the watcher judged ready and,
    // for a file, what came.
    // What a new look at the item on the server finds: as it was judged
    // (and, with `downloaded`, as big as the download), changed, gone (or
    // no longer a file), or nothing known (the look failed).
    enum class RemoteCheck { Unchanged, Changed, Gone, Unknown };
    RemoteCheck checkRemote(const QString &downloaded);
    // Says that the item changed while it was downloaded and stays.
    void warnChanged();
    bool exploreDirForGet(const QString &remoteFolder, const QString &localParent,
                          QString &localPath, int depth, QString &error);
    // Moves the download into the download folder, to `at` (the target
    // itself, or for an original left on the server the hidden name its
    // job is staged under until it is recorded), and links an updated
    // ticket naming `target` to it; `linked` tells whether the ticket was
    // saved.
    bool place(const QString &downloaded, const QString &at, const QString &target, bool &linked);
    IJT *updatedTicket(const QString &activeFile) const;
    void attachEmailInfo(IJT *copy) const;
    // Keeps a download that could not be placed: into the problem jobs
    // folder with its ticket, or, when even that fails, in the work folder.
    // True when the download went to the problem jobs folder.
    bool keepDownload(const QString &downloaded, const QString &targetName,
                      FileAutoCleaner &cleaner);
    // Deletes the item on the server, or records it as an original left
    // there. An abort meanwhile ends the job as it is: the job is placed.
    // `staged` and `target`: where the job of an original left there lies
    // and the name it takes once the original is recorded.
    void finishRemoteItem(const QString &staged = QString(), const QString &target = QString());
    void recordOriginal(const QString &staged, const QString &target);
    // The record of originals taken, for an item left on the server.
    std::shared_ptr<LeaveOriginalsList> originalsList() const;
    // Gives a job staged under its hidden name its name without a record
    // (the job goes on as a job of its own); a failure is said.
    void nameStagedJob(const QString &staged, const QString &target);
    // Removes the ticket saved for `target`, a job that is not taken after
    // all, and gives its number back.
    void dropTicket(const QString &target);

    void message(Severity severity, const QString &operation, const QString &argument,
                 const QString &outFile = QString(), const QString &outFolder = QString(),
                 bool problem = false) const;

    FTPReceive &m_element;
    const Flow *const m_flow;
    const IJT *const m_ticket;
    ILogInterface *const m_log;

    IJTAction m_action;
    FtpManager *m_connection = nullptr;
    FtpWatchFolder *m_folder = nullptr;
    FlowObject m_object;
    QString m_flowId;
    QString m_elementId;
    QString m_path; // the remote item, relative to the login folder
    QString m_logPath;
    QString m_server;
    QString m_directory;
    QString m_prefix;
    QString m_originalPath;
    QString m_hierarchy;
    QString m_workFolder;
    bool m_attachHierarchy = false;
    bool m_isFolder = false;
    qint64 m_itemSize = 0;
    bool m_itemFound = false; // the watcher knows the item's size
};

void FtpReceiveRun::message(Severity severity, const QString &operation,
                            const QString &argument, const QString &outFile,
                            const QString &outFolder, bool problem) const
{
    if (!m_log)
        return;
    LogMessage record;
    record.outfile = outFile;
    record.outfolder = outFolder;
    m_log->log(severity, operation, argument, record, problem);
}

void FtpReceiveRun::recordFailedTransfer()
{
    ProblemTransferManager::instance()->addProblemObject(
        m_flowId, XMLValues::FTPRECEIVE, m_elementId, m_log ? m_log->getModule() : QString(),
        m_log ? m_log->getJob() : QString(), m_path,
        m_log ? m_log->getLastMessage() : nullptr);
}

JobResult FtpReceiveRun::aborted()
{
    if (m_connection->isTimedOut())
        recordFailedTransfer();
    message(SevInfo, kAborted, QString());
    return JobFinished;
}

JobResult FtpReceiveRun::setUpFailed(const QString &operation, bool serverDown)
{
    m_folder->setUnmarked(m_path);
    if (m_connection->isAborted())
        return aborted();
    if (serverDown)
        AlertManager::instance()->setServerDown(m_server, DownFtp);
    message(SevError, operation, m_connection->getLastError());
    recordFailedTransfer();
    return JobFailed;
}

JobResult FtpReceiveRun::run()
{
    message(SevProgress, QStringLiteral("Preparing for downloading file or folder from FTP..."),
            QString());
    if (!m_flow || !m_ticket) {
        log_assert(QStringLiteral("Missing flow or job ticket"), kContext);
        return JobFailed;
    }
    m_action = m_ticket->getActiveAction();
    if (m_action.isNull()) {
        log_assert(QStringLiteral("Missing ActiveAction"), kContext);
        return JobFailed;
    }
    m_path = m_action.getProperty(XMLKey::SOURCEFILENAME);
    m_logPath = FTPReceive::processStringForLog(m_path);
    trace(QStringLiteral("FTPReceive::executeJobImpl begin, Path: "), m_path);
    m_flowId = m_flow->getId();
    m_connection = m_element.m_Connections.add(m_flowId, m_path, m_log);
    const FtpJobConnectionGuard guard(m_element.m_Connections, m_connection, m_flowId);

    m_elementId = m_action.getProperty(XMLKey::OBJECTID);
    m_object = m_flow->getFlowObject(m_elementId);
    IFtpMailManager *manager = m_element.m_pFlowProcessor;
    if (manager && !m_object.isNull())
        m_folder = dynamic_cast<FtpWatchFolder *>(manager->getFtpWatchFolder(m_flowId, m_elementId));
    if (!m_folder) {
        message(SevError, QStringLiteral("Can't find FTP folder"), QString());
        return JobFailed;
    }

    m_server = m_object.getFieldAsString(QStringLiteral("FTPServer"));
    const QString user = m_object.getFieldAsString(QStringLiteral("FTPLogin"));
    const QString password = m_object.getFieldAsString(QStringLiteral("FTPPassword"));
    const QString portText = fieldOr(m_object, QStringLiteral("FTPPort"), QStringLiteral("21"));
    m_directory = fieldOr(m_object, QStringLiteral("FTPDirectory"), QStringLiteral("/"));
    const QString downloadFile = m_action.getProperty(QStringLiteral("DownloadFile"));
    m_prefix = FileManager::getPrefix(QFileInfo(downloadFile).fileName());
    m_originalPath = FTPReceive::getPathForSetOriginalPath(m_path, m_directory);
    const bool passive = flagOr(m_object, QStringLiteral("FTPPassive"), true);
    const bool binary = flagOr(m_object, QStringLiteral("FTPTransferMode"), true);
    m_attachHierarchy = flagOr(m_object, QStringLiteral("AttachHierarchyInfo"), false);
    if (m_attachHierarchy)
        m_hierarchy = FTPReceive::attachHierarchyInfo(m_object, m_originalPath);
    if (m_prefix.isEmpty()) {
        // The observer gives every download a prefix; without one the job
        // could not keep its ticket. The item is reported again.
        log_assert(QStringLiteral("Missing unique name prefix of the download: ") + downloadFile,
                   kContext);
        m_folder->setUnmarked(m_path);
        return JobFailed;
    }

    // The receiver's own connection settings: time-outs and TLS.
    const FtpWatchFolder::ConnectionSettings settings = m_folder->connectionSettings();
    m_connection->setTimeouts(settings.connectTimeout, settings.idleTimeout);
    m_connection->setSecurity(settings.security, settings.verifyPeer, settings.caFile);

    trace(QStringLiteral("FTPReceive::executeJobImpl setPassive BEGIN, Path: "), m_path);
    if (!m_connection->setPassive(passive))
        return setUpFailed(QStringLiteral("Can't set passive FTP mode; error message: %1"), false);
    trace(QStringLiteral("FTPReceive::executeJobImpl setPassive END, Path: "), m_path);

    trace(QStringLiteral("FTPReceive::executeJobImpl setTransferMode BEGIN, Path: "), m_path);
    m_connection->setTransferType(binary ? kTransferBinary : kTransferAscii);
    trace(QStringLiteral("FTPReceive::executeJobImpl setTransferMode END, Path: "), m_path);

    trace(QStringLiteral("FTPReceive::executeJobImpl setProxySettings BEGIN, Path: "), m_path);
    const SarocSettings &preferences = SarocServer::mServerSettings;
    if (!m_connection->setProxySettings(preferences.getProxyServerAddress(),
                                        preferences.getProxyType(),
                                        preferences.getProxyUserName(),
                                        preferences.getProxyPassword(),
                                        int(preferences.getProxyPort())))
        return setUpFailed(QStringLiteral("Can't set proxy FTP settings; error message: %1"), false);
    trace(QStringLiteral("FTPReceive::executeJobImpl setProxySettings END, Path: "), m_path);

    message(SevProgress, QStringLiteral("Connecting to FTP server %1..."), m_server);
    trace(QStringLiteral("FTPReceive::executeJobImpl connectToHost BEGIN, Path: "), m_path);
    if (!m_connection->connectToHost(m_server, portText.trimmed().toUShort()))
        return setUpFailed(QStringLiteral("Can't connect to the FTP server; error message: %1"),
                           true);
    trace(QStringLiteral("FTPReceive::executeJobImpl connectToHost END, Path: "), m_path);

    trace(QStringLiteral("FTPReceive::executeJobImpl login BEGIN, Path: "), m_path);
    if (!m_connection->login(user, password)) {
        // The log-on makes the connection: no reply of the server means
        // it could not be reached.
        if (!isFtpServerReply(m_connection->getLastError()))
            return setUpFailed(
                QStringLiteral("Can't connect to the FTP server; error message: %1"), true);
        return setUpFailed(QStringLiteral("Can't login to the FTP server; error message: %1"),
                           true);
    }
    trace(QStringLiteral("FTPReceive::executeJobImpl login END, Path: "), m_path);
    AlertManager::instance()->setServerUp(m_server, DownFtp);
    message(SevInfo, QStringLiteral("Connected to FTP server %1"), m_server);

    m_isFolder = m_folder->isDir(m_path);
    const QString tempServerFolder = m_action.getProperty(XMLKey::TEMPSERVERFOLDER);
    m_workFolder = FileHandler::createTempFolderForFile(QStringLiteral("ftpreceive"),
                                                        tempServerFolder);
    if (m_workFolder.isEmpty()) {
        m_folder->setUnmarked(m_path);
        message(SevError, QStringLiteral("Can't create temporary folder in '%1'"),
                tempServerFolder);
        recordFailedTransfer();
        return JobFailed;
    }
    // Whatever is left in the work folder goes with it on every way out.
    FileAutoCleaner cleaner(m_workFolder, nullptr);
    m_itemSize = m_folder->getItemSize(m_path, m_itemFound);

    QString downloaded;
    JobResult result = JobFinished;
    if (!download(downloaded, result))
        return result;
    // An upload that paused long enough to look settled may go on: what
    // came is no job, and the item stays on the server until it has
    // settled again and is taken whole. A look that failed tells nothing:
    // the transfer failed, not the item changed.
    const RemoteCheck check = checkRemote(downloaded);
    if (check != RemoteCheck::Unchanged) {
        m_folder->setUnmarked(m_path);
        if (m_connection->isAborted())
            return aborted();
        if (check == RemoteCheck::Unknown) {
            message(SevError,
                    QStringLiteral("Can't check file or folder '%4' on the FTP server after its "
                                   "download; error message: %1"),
                    m_connection->getLastError(), m_logPath);
            recordFailedTransfer();
            return JobFailed;
        }
        warnChanged();
        return JobFinished;
    }

    // The download is placed and linked to its ticket before anything is
    // done to the item on the server, so that no failure after this point
    // can lose it.
    const QString targetName = QLatin1Char('_') + m_prefix + QLatin1Char('_')
        + QFileInfo(downloaded).fileName();
    const QString downloadFolder = m_folder->downloadFolder();
    const QString target = QDir(downloadFolder).absoluteFilePath(targetName);
    // An original left on the server: its job stays hidden until the
    // original is recorded as taken (see recordOriginal).
    const bool staging = m_folder->leaveOriginals() && originalsList();
    const QString at = staging ? LeaveOriginalsList::stagedPathFor(target) : target;
    bool linked = false;
    if (!place(downloaded, at, target, linked)) {
        message(SevError, QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'"),
                QFileInfo(downloaded).fileName(), targetName, downloadFolder, true);
        // The download kept as a problem job is the item: it is finished on
        // the server so that the next poll does not make a second job of
        // it. A download that could not be kept leaves the item to be
        // received again.
        if (keepDownload(downloaded, targetName, cleaner))
            finishRemoteItem();
        else
            m_folder->setUnmarked(m_path);
        recordFailedTransfer();
        return JobFailed;
    }
    // A ticket that could not be saved leaves the item on the server: the
    // placed job then goes on as a job of its own.
    if (linked)
        finishRemoteItem(at, target);
    else if (at != target)
        nameStagedJob(at, target);
    return JobFinished;
}

bool FtpReceiveRun::download(QString &downloaded, JobResult &result)
{
    if (m_isFolder) {
        message(SevProgress, QStringLiteral("Started downloading folder '%1'..."), m_logPath);
        const QString listKey = FtpManager::addToListList(m_server, m_path);
        m_connection->setTransferSize(m_itemSize, false);
        QString error;
        const bool ok = exploreDirForGet(m_path, m_workFolder, downloaded, 0, error);
        FtpManager::removeFromListList(listKey);
        if (!ok) {
            m_folder->setUnmarked(m_path);
            if (m_connection->isAborted()) {
                result = aborted();
                return false;
            }
            const QString parent = withoutLastComponent(normalised(m_path));
            message(SevError, QStringLiteral("Can't download folder '%4'; error message: %1"),
                    error, FTPReceive::processStringForLog(lastComponent(m_path)),
                    FTPReceive::processStringForLog(parent));
            recordFailedTransfer();
            result = JobFailed;
            return false;
        }
        message(SevInfo, QStringLiteral("Finished downloading folder '%4'"), QString(),
                m_logPath);
        return true;
    }

    message(SevProgress, QStringLiteral("Started downloading file '%1'..."), m_logPath);
    m_connection->setTransferSize(m_itemSize, true);
    trace(QStringLiteral("FTPReceive::executeJobImpl get BEGIN, Path: "), m_path);
    bool ok = false;
    QString error;
    if (FTPReceive::localNameForRemote(lastComponent(m_path)).isEmpty()) {
        error = QStringLiteral("Invalid remote file name: %1").arg(m_logPath);
    } else {
        ok = m_connection->get(m_path, m_workFolder, downloaded, true);
        // What the library names must stay a single name in the work folder.
        if (ok && (!isSingleName(QFileInfo(downloaded).fileName())
                   || QFileInfo(QFileInfo(downloaded).absolutePath()).canonicalFilePath()
                       != QFileInfo(m_workFolder).canonicalFilePath())) {
            ok = false;
            error = QStringLiteral("Invalid remote file name: %1").arg(m_logPath);
        }
        if (!ok && error.isEmpty())
            error = m_connection->getLastError();
    }
    if (!ok) {
        m_folder->setUnmarked(m_path);
        if (m_connection->isAborted()) {
            result = aborted();
            return false;
        }
        // A file that grew while it came is cut by the transfer itself:
        // that is a change on the server, not a failed transfer.
        if (checkRemote(QString()) == RemoteCheck::Changed && !m_connection->isAborted()) {
            warnChanged();
            result = JobFinished;
            return false;
        }
        message(SevError, QStringLiteral("Can't download file '%4'; error message: %1"), error,
                m_logPath);
        recordFailedTransfer();
        result = JobFailed;
        return false;
    }
    trace(QStringLiteral("FTPReceive::executeJobImpl get END, Path: "), m_path);
    message(SevInfo, QStringLiteral("Finished downloading file '%4'"), QString(), m_logPath);
    return true;
}

void FtpReceiveRun::warnChanged()
{
    message(SevWarning,
            QStringLiteral("File or folder '%4' changed on the FTP server while it was "
                           "downloaded; it stays there and is taken again once it has settled"),
            QString(), m_logPath);
}

FtpReceiveRun::RemoteCheck FtpReceiveRun::checkRemote(const QString &downloaded)
{
    if (m_isFolder) {
        bool ok = false;
        const qint64 size = m_connection->calculateFtpDirSize(m_path, ok);
        if (!ok)
            return RemoteCheck::Unknown;
        return !m_itemFound || size == m_itemSize ? RemoteCheck::Unchanged : RemoteCheck::Changed;
    }
    const QString parent = withoutLastComponent(normalised(m_path));
    const QString name = lastComponent(m_path);
    QList<FtpItem> entries;
    if (!m_connection->listDir(parent, entries))
        return RemoteCheck::Unknown;
    const QDateTime judged = m_folder->getItemLastModified(m_path);
    for (const FtpItem &entry : std::as_const(entries)) {
        if (entry.isDir() || entry.name() != name)
            continue;
        const bool same = (!m_itemFound || entry.size() == m_itemSize)
            && (downloaded.isEmpty() || entry.size() == QFileInfo(downloaded).size())
            && (!judged.isValid() || !entry.lastModified().isValid()
                || FtpItem::sameListedTime(judged, entry.lastModified(), entry.timePrecision()));
        return same ? RemoteCheck::Unchanged : RemoteCheck::Changed;
    }
    return RemoteCheck::Gone;
}

bool FtpReceiveRun::exploreDirForGet(const QString &remoteFolder, const QString &localParent,
                                     QString &localPath, int depth, QString &error)
{
    if (depth > FtpManager::kMaxTreeDepth) {
        error = QStringLiteral("The folder tree is deeper than %1 levels")
                    .arg(FtpManager::kMaxTreeDepth);
        return false;
    }
    const QString remoteName = lastComponent(remoteFolder);
    const QString localName = FTPReceive::localNameForRemote(remoteName);
    if (localName.isEmpty()) {
        error = QStringLiteral("Invalid remote folder name: %1")
                    .arg(FTPReceive::processStringForLog(remoteFolder));
        return false;
    }
    const QString tempFolder =
        FileHandler::createTempFolderForFile(QStringLiteral("ftp_get"), localParent);
    if (tempFolder.isEmpty()) {
        error = QStringLiteral("Can't create temporary folder in '%1'").arg(localParent);
        return false;
    }
    localPath = QDir(localParent).absoluteFilePath(localName);

    QList<FtpItem> entries;
    if (!m_connection->listDir(remoteFolder, entries)) {
        error = m_connection->getLastError();
        return false;
    }
    for (const FtpItem &entry : std::as_const(entries)) {
        const QString child = remoteFolder + QLatin1Char('/') + entry.name();
        QString childPath;
        const bool ok = entry.isDir()
            ? exploreDirForGet(child, tempFolder, childPath, depth + 1, error)
            : m_connection->get(child, tempFolder, childPath, true);
        if (!ok) {
            if (error.isEmpty())
                error = m_connection->getLastError();
            return false;
        }
    }

    // The folder's own companion carries its Finder information.
    QString companion;
    const QString remoteCompanion =
        FtpManager::getParentDir(remoteFolder) + QStringLiteral("._") + remoteName;
    if (m_connection->get(remoteCompanion, localParent, companion, false))
        AppleDouble::joinAppleDouble(tempFolder, companion);
    if (m_connection->isAborted())
        return false;
    if (!FileHandler::rename(tempFolder, localPath, true)) {
        error = QStringLiteral("Can't move from %1 to %2").arg(tempFolder, localPath);
        return false;
    }
    return true;
}

IJT *FtpReceiveRun::updatedTicket(const QString &activeFile) const
{
    IJT *copy = m_ticket->createUpdated();
    copy->setActiveFileName(activeFile);
    copy->setState(IJTStateMoved);
    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPRODUCED, m_flow, m_element.getName(),
                                  &m_action);
    occurrence.Element = m_object.getFieldAsString(XMLKey::NAME);
    occurrence.ElementId = m_elementId;
    // Where the job came from: the receiver's address, which never holds
    // the password, with the item's path.
    QUrl origin(m_folder->getUrl());
    origin.setPassword(QString());
    origin.setPath(QLatin1Char('/') + normalised(m_path));
    occurrence.Origin = origin.toString(QUrl::RemovePassword);
    copy->addOccurrence(occurrence);
    if (m_attachHierarchy)
        copy->setLocationPath(m_hierarchy);
    attachEmailInfo(copy);
    copy->setOriginalPath(m_originalPath);
    return copy;
}

void FtpReceiveRun::attachEmailInfo(IJT *copy) const
{
    if (m_object.getFieldAsString(XMLKey::EMAILINFO).isEmpty())
        return;
    ILogInterface *serverLog = SarocServer::logInterface();
    QStringList names{kAll};
    names += FTPReceive::emailInfoFolderNames(m_directory, m_path, !m_isFolder);
    for (const QString &name : std::as_const(names)) {
        const QList<EmailInfo> infos = m_object.getEmailInfo(name, copy, serverLog);
        if (!infos.isEmpty())
            copy->addEmailInfo(infos);
    }
}

bool FtpReceiveRun::place(const QString &downloaded, const QString &at, const QString &target,
                          bool &linked)
{
    linked = false;
    const QString downloadFolder = QFileInfo(target).absolutePath();
    if (!isSingleName(QFileInfo(target).fileName()) || !QFileInfo(downloadFolder).isDir()
        || itemExists(target) || (at != target && itemExists(at)))
        return false;
    FileManager *files = m_element.fileManager();
    files->block(target);
    bool placed = FileHandler::rename(downloaded, at, true);
    if (!placed) {
        if (itemExists(downloaded)) {
            // The download is whole where it was: whatever the failed move
            // left at the free name is removed.
            if (at != target)
                FileHandler::remove(at, false);
            files->removeBlocked(target);
            return false;
        }
        placed = itemExists(at);
        if (!placed) {
            files->unblock(target);
            return false;
        }
    }
    std::unique_ptr<IJT> copy(updatedTicket(target));
    linked = files->setFileIJT(target, copy.get());
    files->unblock(target);
    return true;
}

bool FtpReceiveRun::keepDownload(const QString &downloaded, const QString &targetName,
                                 FileAutoCleaner &cleaner)
{
    QString keep = downloaded;
    const QString prefixed = QDir(m_workFolder).absoluteFilePath(targetName);
    if (FileHandler::rename(downloaded, prefixed, false))
        keep = prefixed;
    std::unique_ptr<IJT> copy(updatedTicket(keep));
    ProblemJobInfo info;
    if (m_log && m_log->getProblemJobInfo())
        info = *m_log->getProblemJobInfo();
    info.sourceFilePath = keep;
    if (info.flowId.isEmpty())
        info.flowId = m_flowId;
    if (info.elementId.isEmpty())
        info.elementId = m_elementId;
    FileHandler::moveProblemFile(&info, m_log, m_flow, copy.get());
    // When even the problem jobs folder could not take it, the work folder
    // stays with the download.
    if (itemExists(keep)) {
        cleaner.removeFromList(m_workFolder);
        return false;
    }
    return true;
}

void FtpReceiveRun::finishRemoteItem(const QString &staged, const QString &target)
{
    if (m_folder->leaveOriginals()) {
        recordOriginal(staged, target);
        return;
    }
    if (m_isFolder) {
        const QString key = FtpManager::addToCleanupList(m_server, m_path);
        const bool ok = FtpCleaner::exploreDirForCleanup(m_connection, m_path);
        FtpManager::removeFromCleanupList(key);
        if (ok) {
            message(SevInfo, QStringLiteral("Removed folder '%4' on FTP server"), QString(),
                    m_logPath);
            m_folder->setUnmarked(m_path);
        } else if (m_connection->isAborted()) {
            message(SevInfo, kAborted, QString());
        } else {
            message(SevWarning,
                    QStringLiteral("Can't remove folder '%4' on FTP server; error message: %1"),
                    m_connection->getLastError(), m_logPath);
        }
        return;
    }
    trace(QStringLiteral("FTPReceive::executeJobImpl del BEGIN, Path: "), m_path);
    if (m_connection->del(m_path, true)) {
        message(SevInfo, QStringLiteral("Removed file '%4' on FTP server"), QString(), m_logPath);
        m_folder->setUnmarked(m_path);
    } else if (m_connection->isAborted()) {
        message(SevInfo, kAborted, QString());
        return;
    } else {
        message(SevWarning, QStringLiteral("Can't remove file '%4' on FTP server; error message: %1"),
                m_connection->getLastError(), m_logPath);
    }
    trace(QStringLiteral("FTPReceive::executeJobImpl del END, Path: "), m_path);
}

void FtpReceiveRun::nameStagedJob(const QString &staged, const QString &target)
{
    if (!FileHandler::renameFE(staged, target))
        message(SevError, QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'"),
                QFileInfo(staged).fileName(), QFileInfo(target).fileName(),
                QFileInfo(target).absolutePath(), true);
}

void FtpReceiveRun::dropTicket(const QString &target)
{
    const QString name = IJT::formatFileName(target, true);
    const QString folder = name.isEmpty() ? QString() : IJT::getIJTSubdir(name);
    if (!folder.isEmpty()) {
        const QString ticket = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(ticket) && !FileHandler::remove(ticket, false))
            log_error(QStringLiteral("Can't remove the ticket of a job not taken: ") + ticket, kContext);
    }
    if (!FileManager::ticketExists(target))
        m_element.fileManager()->giveBackFileName(QFileInfo(target).fileName());
}

std::shared_ptr<LeaveOriginalsList> FtpReceiveRun::originalsList() const
{
    // A share of the list: a flow stop that lets go of it meanwhile does
    // not delete it under this record.
    return std::dynamic_pointer_cast<LeaveOriginalsList>(m_folder->leaveOriginalsList());
}

void FtpReceiveRun::recordOriginal(const QString &staged, const QString &target)
{
    const std::shared_ptr<LeaveOriginalsList> list = originalsList();
    // Recorded on the disk before the job takes its name, as a folder's
    // originals are: a run that ends before the record leaves no job, one
    // that ends after it has the job named at the next start. A record
    // that can't be written is said once and leaves no job; the original is
    // not taken again until it changes.
    const bool hidden = !staged.isEmpty() && staged != target;
    if (list && hidden) {
        if (list->takeStaged(m_path, m_folder->getItemLastModified(m_path), m_itemSize, staged, target)
            == LeaveOriginalsList::Taking::NotRecorded) {
            // Not taken (the list has said why): as for a folder's
            // original, no job, no ticket, and the number back.
            message(SevError, QStringLiteral("Can't record file or folder '%4' on the FTP server as "
                                             "taken; it is not taken until it changes"),
                    QString(), m_logPath);
            dropTicket(target);
        }
    } else if (list) {
        list->recordTaken(m_path, m_folder->getItemLastModified(m_path), m_itemSize);
    } else if (hidden) {
        // The list went with a flow stop meanwhile: nothing records the
        // original, and the job goes on as a job of its own.
        nameStagedJob(staged, target);
    }
    m_folder->setUnmarked(m_path);
}

// --- FTPReceive ------------------------------------------------------------------------------

FTPReceive::FTPReceive(FlowProcessor *processor) : m_pFlowProcessor(processor)
{
    m_ready = true;
}

FTPReceive::~FTPReceive() = default;

QString FTPReceive::getName()
{
    return XMLValues::FTPRECEIVE;
}

QString FTPReceive::getShortName()
{
    return QStringLiteral("FTP receive");
}

bool FTPReceive::acquirePlugin(const QString &flowId, const QString &elementId, const IJT *ticket)
{
    return acquireFtpServerSlot(m_pFlowProcessor, flowId, elementId, ticket,
                                QStringLiteral("FTPReceive::acquirePlugin"));
}

void FTPReceive::releasePlugin(const QString &flowId, const QString &elementId, const IJT *ticket)
{
    releaseFtpServerSlot(m_pFlowProcessor, flowId, elementId, ticket,
                         QStringLiteral("FTPReceive::releasePlugin"));
}

TaskCategory FTPReceive::getTaskCategory()
{
    return TaskCategoryFileTransfers;
}

void FTPReceive::stop(const QString &flowId)
{
    m_Connections.stop(flowId);
}

bool FTPReceive::abortWork(const QString &text)
{
    if (!m_Connections.abortJob(text, true))
        return false;
    log_debug(QStringLiteral("FTPReceive::abortWork timeout ") + text,
              QStringLiteral("FTPReceive::abortWork"));
    return true;
}

int FTPReceive::getExecutionMode()
{
    return ExecutionConcurrent;
}

JobResult FTPReceive::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    initBeforeStart();
    FtpReceiveRun run(*this, flow, ticket, log);
    const JobResult result = run.run();
    cleanupBeforeExit();
    return result;
}

QString FTPReceive::getPathForSetOriginalPath(const QString &path, const QString &directory)
{
    return normalised(path).mid(normalised(directory).size());
}

QString FTPReceive::attachHierarchyInfo(const FlowObject &element, const QString &originalPath)
{
    QString hierarchy;
    if (flagOr(element, QStringLiteral("IncludeFTPName"), false))
        hierarchy = FileManager::fixupUnallowedSymbols(element.getFieldAsString(XMLKey::NAME),
                                                       true, false);
    const int levels = element.getFieldAsInt(QStringLiteral("IncludeSubfolderLevels"));
    if (levels <= 0)
        return hierarchy;
    QString folder = withoutLastComponent(normalised(originalPath));
    const bool top = flagOr(element, QStringLiteral("SaveTopSubfolders"), true);
    if (!top)
        std::reverse(folder.begin(), folder.end());
    qsizetype found = -1;
    for (int i = 0; i < levels; ++i) {
        found = folder.indexOf(QLatin1Char('/'), found + 1);
        if (found < 0)
            break;
    }
    if (found > 0)
        folder = folder.left(found);
    if (!top)
        std::reverse(folder.begin(), folder.end());
    return hierarchy + QLatin1Char('/') + folder;
}

QStringList FTPReceive::emailInfoFolderNames(const QString &directory, const QString &path,
                                             bool isFile)
{
    const QString top = withoutLastComponent(normalised(directory));
    QString p = normalised(path);
    if (isFile)
        p = withoutLastComponent(p);
    QStringList names;
    while (!p.isEmpty() && p != top) {
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
            names.append(p);
            break;
        }
        names.append(p.mid(slash + 1));
        p = p.left(slash);
    }
    return names;
}

QString FTPReceive::processStringForLog(const QString &text)
{
    return Encode::fromUnknownFilepath(Encode::toLatin1(text));
}

QString FTPReceive::localNameForRemote(const QString &remoteName)
{
    if (remoteName.isEmpty() || remoteName == QLatin1String(".")
        || remoteName == QLatin1String(".."))
        return QString();
    const QString local =
        Encode::normalizeFilenameForLocal(Encode::fromUnknownFilepath(Encode::toLatin1(remoteName)));
    return isSingleName(local) ? local : QString();
}
