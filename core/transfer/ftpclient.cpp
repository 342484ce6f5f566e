/*
 * Drives one FTP connection, m_Ftp, through folder listings, transfers and tree walks, and keeps
 * the process-wide bookkeeping that lets several connections share a site. A caller sets host,
 * proxy, security and credentials, logs in, then works with paths; a failed step goes through
 * fail(), which leaves its text in m_LastError, while a step refused because of an abort returns
 * false and leaves that text alone. listDir() is the base of the tree work: dirSize() and
 * FtpCleaner call it for each folder and recurse into the entries it returns. The static lists
 * keep listings and cleanups of the same folder apart, and FtpServersAcquisition counts the
 * connections held per server.
 */
#include "core/transfer/ftpclient.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/appledouble.h"
#include "core/files/filehandler.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>
#include <functional>

using Tamsel::Encode;

namespace DVCore {

namespace {

QString slashes(const QString &path)
{
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The part after the last "/".
QString fileNameOf(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; a path ending in "/"
    // gives an empty name.
    const QString p = slashes(path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// A remote name holding a control character (a tab, U+0001-U+001F,
// U+007F), which no transfer's address can hold: the library refuses such
// a path ("path contains control characters").
bool holdsControl(const QString &name)
{
    for (QChar ch : name) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Splits a remote path at its first component holding a control character
// (see holdsControl): the folder before it, which an address can hold, and
// the rest, which only a command of the control connection carries. False
// when no component holds one.
bool splitAtControl(const QString &path, QString *folder, QString *rest)
{
    // For "/in/a<tab>b/c" the parts are "", "in", "a<tab>b" and "c": the third is the first hit,
    // so folder becomes "/in" and rest "a<tab>b/c".
    const QStringList parts = slashes(path).split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!holdsControl(parts.at(i)))
            continue;
        *folder = parts.mid(0, i).join(QLatin1Char('/'));
        // For "/a<tab>b" only the empty first part lies before the hit, and joining it loses the
        // leading slash. Without this the root would turn into an empty, relative folder.
        if (folder->isEmpty() && path.startsWith(QLatin1Char('/')))
            *folder = QStringLiteral("/");
        *rest = parts.mid(i).join(QLatin1Char('/'));
        return true;
    }
    return false;
}

// An FTP command ends at its line end, so a path with CR or LF would be cut there. These two are
// control characters as well, which is why callers test the rest that splitAtControl() returns.
bool holdsLineBreak(const QString &path)
{
    return path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'));
}

// A listing comes in text mode, its line ends made line feeds: a name that
// holds a line break (CR or LF) goes on in the next line, which is no
// entry of its own. Such a line is taken as the name's rest after a line
// feed, so that the entry is known by a name holding a line break (and
// refused as such) rather than by its first part, which names nothing.
class ListingContinuation
{
public:
    explicit ListingContinuation(const std::function<void(const FtpDirListEvent &)> &take)
        : m_take(take)
    {
    }
    // Holds each entry back until the next line shows that its name is complete, so delivery runs
    // one entry behind the listing.
    void entry(const FtpDirListEvent &event)
    {
        end();
        m_pending = event;
        m_hasPending = true;
    }
    // With "a" pending, the line "b.txt" makes the name "a", line feed, "b.txt". With nothing
    // pending the line is dropped: this covers text before the first entry and the further lines
    // of an entry that was passed over.
    void continues(const QByteArray &line)
    {
        if (m_hasPending && m_pending.fileName.size() + line.size() < kLongestName)
            m_pending.fileName += '\n' + line;
    }
    // Must also be called once after the last line, or the last entry of the listing is lost.
    // Calling it again does nothing, as the pending mark is cleared.
    void end()
    {
        if (m_hasPending)
            m_take(m_pending);
        m_hasPending = false;
    }

private:
    // Bounds how far a name can grow when a site sends many lines that are no entries; lines
    // beyond it are dropped and the entry is still delivered.
    static constexpr qsizetype kLongestName = 4096;
    // A copy, not a reference: listDir() passes a lambda, and the std::function made from it is a
    // temporary that is gone after the constructor call.
    const std::function<void(const FtpDirListEvent &)> m_take;
    FtpDirListEvent m_pending;
    bool m_hasPending = false;
};

// True for a line of a machine listing ("facts; name"), one the reader
// takes or passes over (the folder itself, "._" names).
bool looksLikeFacts(const QByteArray &line)
{
    // In "type=file;size=5; a.txt" the separator is found at 16 and the part before it holds "=".
    // Semicolons between facts have no space after them, so they do not match.
    const qsizetype space = line.indexOf("; ");
    return space > 0 && line.left(space).contains('=');
}

const QString kLineBreak =
    QStringLiteral("The remote name holds a line break, which no FTP command can carry: %1");

// The log must not be null; both callers test m_pLog first.
void logProgress(ILogInterface *log, Severity severity, const QString &operation,
                 const QString &argument)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    log->log(message, false);
}

} // namespace

// Shared by all FtpManager objects of the process: one mutex guards both lists, and one condition
// signals a removal from either.
QMutex FtpManager::mListAndCleanupListsAccess;
QWaitCondition FtpManager::mListsChanged;
QStringList FtpManager::mListList;
QStringList FtpManager::mCleanupList;

FtpManager::FtpManager(const QString &name, QObject *parent)
    : QObject(parent)
    , m_Name(name)
{
    // Runs during transfers, from within m_Ftp. Capturing this is fine because m_Ftp is a member
    // and does not outlive the object.
    m_Ftp.setProgressFunction([this](qint64 bytes) { onTransfer(bytes); });
}

FtpManager::~FtpManager()
{
    m_Ftp.logoff();
}

// Returns false so that callers can write "return fail(...)". m_LastResult is -1 after a failure
// and 0 after a step that succeeded.
bool FtpManager::fail(const QString &text)
{
    m_LastResult = -1;
    m_LastError = text;
    return false;
}

bool FtpManager::failFromTransfer()
{
    return fail(m_Ftp.lastError());
}

bool FtpManager::connectToHost(const QString &host, quint16 port)
{
    // The characters ":[]" are left unencoded so that IPv6 addresses pass: "[::1]" stays as it is,
    // while "my host" would become "my%20host" and is refused.
    if (isAborted())
        return false;
    // A host name needs no percent-encoding; one that would get it is no
    // host name.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(host.trimmed(), ":[]"));
    if (encoded != host.trimmed() || !m_Ftp.setHost(host))
        return fail(QStringLiteral("Invalid FTP host name: %1").arg(host));
    m_Ftp.setPort(port);
    m_LastResult = 0;
    return true;
}

bool FtpManager::setProxySettings(const QString &host, const QString &type, const QString &user,
                                  const QString &password, int port)
{
    if (isAborted())
        return false;
    // A type that matches none of the three names, an empty one included, means a direct
    // connection.
    TransferProxy proxy = TransferProxy::NoProxy;
    if (type == QLatin1String("Tunneling proxy"))
        proxy = TransferProxy::TunnelingProxy;
    else if (type == QLatin1String("SOCKS4 proxy"))
        proxy = TransferProxy::Socks4Proxy;
    else if (type == QLatin1String("SOCKS5 proxy"))
        proxy = TransferProxy::Socks5Proxy;
    m_Ftp.setProxy(proxy, host, port, user, password);
    return true;
}

bool FtpManager::setPassive(bool passive)
{
    if (isAborted())
        return false;
    m_Ftp.setPassive(passive);
    return true;
}

bool FtpManager::setSecurity(TransferSecurity security, bool verifyPeer, const QString &caFile)
{
    if (isAborted())
        return false;
    m_Ftp.setSecurity(security, verifyPeer, caFile);
    return true;
}

void FtpManager::setTimeouts(int connectSeconds, int idleSeconds)
{
    m_Ftp.setTimeouts(connectSeconds, idleSeconds);
}

bool FtpManager::login(const QString &user, const QString &password)
{
    if (isAborted())
        return false;
    m_Ftp.setCredentials(user, password);
    // Each connection has a transfer handle of its own and the library's
    // global set-up runs once on its own, so log-ons share nothing: one
    // server that hangs holds up only the connection that waits for it.
    const bool ok = m_Ftp.logon();
    // Cleared whether or not the log-on succeeded, since a folder remembered from an earlier
    // session says nothing about the new one.
    m_ListingFolder.clear();
    if (!ok)
        return failFromTransfer();
    m_LastResult = 0;
    return !isAborted();
}

int FtpManager::state()
{
    if (isAborted() || !m_Ftp.isLoggedOn())
        return Unconnected;
    // Being logged on as far as m_Ftp knows does not prove that the server still answers, so a
    // harmless command is sent. The call therefore costs a round trip, and a refusal of SYST
    // counts as unconnected too.
    if (!m_Ftp.command("SYST")) {
        failFromTransfer();
        return Unconnected;
    }
    return LoggedIn;
}

void FtpManager::logoff()
{
    m_Ftp.logoff();
}

void FtpManager::abort()
{
    // The flag is set before the transfer is broken off, so that the method which then returns
    // from m_Ftp finds isAborted() true and does not go on with its next step.
    m_Aborted.store(true);
    m_Ftp.abort();
}

bool FtpManager::cd(const QString &path)
{
    if (isAborted())
        return false;
    // An empty path sends nothing to the server; it only forgets the folder.
    if (path.isEmpty()) {
        m_ListingFolder.clear();
        return true;
    }
    if (!m_Ftp.changeDir(path))
        return failFromTransfer();
    m_ListingFolder = path;
    return true;
}

// Fills entries only when the whole listing succeeded; on failure or abort before that the list is
// empty. The listInfo signals go out while lines arrive, so a receiver may already have seen
// entries of a listing that fails later.
bool FtpManager::listDir(const QString &path, QList<FtpItem> &entries)
{
    entries.clear();
    if (isAborted())
        return false;
    const QString saved = m_Ftp.currentDir();
    const QString folder = FileHandler::splitOffSlashesFromPath(slashes(path), true, false, false);
    // Set before the first line arrives, because take() builds each FtpItem with it, and tree
    // walks rely on the items' absolute paths.
    m_ListingFolder = folder;
    QList<FtpItem> collected;
    // Taken once, so that all entries of a listing are dated against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const auto take = [&](const FtpDirListEvent &accepted) {
        collected.append(FtpItem(accepted, m_ListingFolder));
        if (!isAborted())
            emit listInfo(FtpItem::makeUrlInfo(accepted, now));
    };
    // A folder whose path holds a control character is named only in the
    // listing's command, after the folder above it.
    QString urlFolder = folder;
    QByteArray argument;
    QString head;
    QString rest;
    if (splitAtControl(folder, &head, &rest)) {
        if (holdsLineBreak(rest))
            return fail(kLineBreak.arg(Encode::fromUnknownFilepath(Encode::toLatin1(folder))));
        urlFolder = head;
        // For "/in/a<tab>b" the address names "/in" and the command becomes "MLSD a<tab>b". For
        // ordinary folders the argument stays empty and the address names the folder itself.
        argument = ' ' + Encode::toLatin1(rest);
    }
    bool ok = false;
    bool listed = false;
    // The machine listing where the site has one: its times are exact (UTC,
    // to the second) however old an item is, where a LIST line gives a
    // year instead of the time once it is six months old.
    if (m_MachineListing) {
        ListingContinuation continued(take);
        ok = m_Ftp.list(
            urlFolder,
            [&](const QByteArray &line) {
                // Three cases: a parsed line starts a new entry; a line without facts continues
                // the pending name; a line with facts that was not accepted closes the pending
                // entry, so that what follows is not added to the wrong name.
                FtpDirListEvent event;
                if (parseFtpMachineLine(line, &event))
                    continued.entry(event);
                else if (!looksLikeFacts(line))
                    continued.continues(line);
                else
                    continued.end();
            },
            "MLSD" + argument);
        // Delivers the last entry, which is still held back, before collected is used.
        continued.end();
        listed = ok;
        // A site that does not know the command ("500", "502") is listed
        // with LIST from now on; any other failure is the listing's own.
        if (!ok && !isAborted()
            && (m_Ftp.lastReply().startsWith("500") || m_Ftp.lastReply().startsWith("502"))) {
            // Kept in the object, so later listings go straight to LIST instead of asking for MLSD
            // and being refused each time.
            m_MachineListing = false;
            collected.clear();
        } else {
            // Also set when the listing failed or was aborted: this keeps LIST from running, and
            // ok still carries the failure to the check below.
            listed = true;
        }
    }
    if (!listed) {
        ListingContinuation continued(take);
        const auto onLine = [&](const QByteArray &line) {
            FtpDirListEvent event;
            FtpDirListEvent accepted;
            if (!parseFtpListLine(line, &event))
                continued.continues(line);
            else if (FtpItem::acceptListEvent(event, &accepted))
                continued.entry(accepted);
            else
                continued.end();
        };
        ok = argument.isEmpty() ? m_Ftp.list(folder, onLine) : m_Ftp.list(urlFolder, onLine, "LIST" + argument);
        continued.end();
    }
    // Done on failure as well, so that a listing does not change the folder that later relative
    // paths start from.
    m_Ftp.restoreDir(saved);
    if (!ok)
        return failFromTransfer();
    entries = collected;
    m_LastResult = 0;
    return !isAborted();
}

// Adds up file sizes depth first: files of 100 and 50 bytes and a subfolder holding 25 give 175.
// One folder that can't be listed fails the whole sum, with ok false and 0 returned, so 0 means an
// empty tree only when ok is true.
qint64 FtpManager::dirSize(const QString &path, bool &ok, int depth, QString *lineBreak)
{
    ok = false;
    // The starting folder has depth 0. The limit ends the recursion on a tree that never ends,
    // such as one where a link leads back to a folder above.
    if (depth > kMaxTreeDepth) {
        fail(QStringLiteral("The folder tree is deeper than %1 levels").arg(kMaxTreeDepth));
        return 0;
    }
    QList<FtpItem> entries;
    if (!listDir(path, entries))
        return 0;
    qint64 total = 0;
    for (const FtpItem &entry : entries) {
        if (isAborted())
            return 0;
        // Keeps the first such path only. It is noted before the descent, because listing a folder
        // with such a name fails, and the caller can then still tell which item was the cause.
        if (lineBreak && lineBreak->isEmpty() && holdsLineBreak(entry.name()))
            *lineBreak = entry.getAbsolutePath();
        if (!entry.isDir()) {
            total += entry.size();
            continue;
        }
        bool subOk = false;
        const qint64 sub = dirSize(entry.getAbsolutePath(), subOk, depth + 1, lineBreak);
        if (!subOk)
            return 0;
        total += sub;
    }
    if (isAborted())
        return 0;
    ok = true;
    return total;
}

qint64 FtpManager::calculateFtpDirSize(const QString &path, bool &ok, QString *lineBreak)
{
    return dirSize(path, ok, 0, lineBreak);
}

bool FtpManager::isDirExists(const QString &path)
{
    if (isAborted())
        return false;
    // When nothing but slashes was given there is no folder to look for, and the server is not
    // asked.
    if (FileHandler::splitOffSlashesFromPath(slashes(path), true, true, false).isEmpty())
        return true;
    const QString saved = m_Ftp.currentDir();
    // The test is to change into the folder and go back. False may therefore also mean a lost
    // connection or a missing right; m_LastError holds the server's or the library's text.
    const bool ok = m_Ftp.changeDir(path);
    m_Ftp.restoreDir(saved);
    if (!ok)
        failFromTransfer();
    return ok && !isAborted();
}

bool FtpManager::isFileExists(const QString &path, bool &error)
{
    // True until the path has passed the checks, so the early returns report "unknown" rather than
    // "not there".
    error = true;
    if (isAborted())
        return false;
    if (path.isEmpty() || Encode::toLatin1(path).contains('\n')
        || Encode::toLatin1(path).contains('\r'))
        return fail(QStringLiteral("Invalid FTP path"));
    error = false;
    // A folder path names no file.
    if (FileHandler::splitOffSlashesFromPath(slashes(path), true, true, false).isEmpty())
        return false;
    qint64 size = 0;
    if (m_Ftp.fileSize(path, &size))
        return true;
    failFromTransfer();
    // Only a refusal of the server says the file is not there.
    error = isAborted() || !m_Ftp.lastReply().startsWith('5');
    return false;
}

// Downloads under a temporary name in localFolder and renames at the end, so that a partial file
// does not appear under the final name. localPath is set before the rename and counts only when
// the result is true.
bool FtpManager::get(const QString &remotePath, const QString &localFolder, QString &localPath,
                     bool appleDouble)
{
    if (isAborted())
        return false;
    const QString remoteName = fileNameOf(remotePath);
    const QString localName = Encode::normalizeFilenameForLocal(
        Encode::fromUnknownFilepath(Encode::toLatin1(remoteName)));
    if (localName.isEmpty())
        return fail(QStringLiteral("Invalid remote file name: %1").arg(remotePath));
    const QString tempPath =
        FileHandler::getTempFilePath(QStringLiteral("ftp_get"), localFolder);
    // A name the address can't hold is named on the control connection
    // only; the item stays as it is on the site.
    QString folder;
    QString rest;
    const bool named = splitAtControl(remotePath, &folder, &rest);
    if (named && holdsLineBreak(rest))
        return fail(kLineBreak.arg(Encode::fromUnknownFilepath(Encode::toLatin1(remotePath))));
    const auto fetch = [&] {
        return named ? m_Ftp.downloadNamed(folder, rest, tempPath) : m_Ftp.download(remotePath, tempPath);
    };
    bool ok = fetch();
    // A download may report success and yet leave no file; it is then tried once more, not in a
    // loop.
    if (ok && !QFileInfo::exists(tempPath))
        ok = fetch();
    if (isAborted() || !ok) {
        const QString error = m_Ftp.lastError();
        FileHandler::remove(tempPath, false);
        return fail(error);
    }
    // Read before the companion is fetched, which is a transfer of its own and adds its own bytes
    // to m_BytesDone.
    const qint64 bytes = m_Ftp.lastTransferBytes();
    localPath = QDir(localFolder).absoluteFilePath(localName);
    if (!FileHandler::rename(tempPath, localPath, true)) {
        FileHandler::remove(tempPath, false);
        return fail(QStringLiteral("Can't move from %1 to %2").arg(tempPath, localPath));
    }
    m_BytesDone += bytes;
    // The companion of "/in/a.txt" is "/in/._a.txt". It is fetched with appleDouble false, which
    // stops the recursion after one step. Many files have none, so its failure is no error:
    // m_LastError is put back here and m_LastResult is set to 0 below.
    if (appleDouble) {
        const QString companion =
            getParentDir(remotePath) + QStringLiteral("._") + remoteName;
        const QString lastError = m_LastError;
        QString companionPath;
        if (get(companion, localFolder, companionPath, false))
            AppleDouble::joinAppleDouble(localPath, companionPath);
        m_LastError = lastError;
    }
    m_LastResult = 0;
    return true;
}

// Uploads a copy made in tempFolder, which is removed whatever the result. remoteNameUsed is set
// before the upload, so it names the target even when the upload fails, but it is left untouched
// when the copy can't be made.
bool FtpManager::put(const QString &localPath, const QString &remoteFolder,
                     const QString &remoteName, QString &remoteNameUsed,
                     const QString &tempFolder)
{
    if (isAborted())
        return false;
    const QString tempPath = FileHandler::getTempFilePath(QStringLiteral("ftp_put"), tempFolder);
    if (!FileHandler::copy(localPath, tempPath))
        return fail(QStringLiteral("Can't copy from %1 to %2").arg(localPath, tempPath));
    // The class name is needed: the parameter remoteName hides the method of the same name.
    const QString name = FtpManager::remoteName(remoteName);
    remoteNameUsed = remoteFolder.isEmpty() ? name : remoteFolder + QLatin1Char('/') + name;
    const bool ok = m_Ftp.upload(tempPath, remoteNameUsed);
    const QString error = m_Ftp.lastError();
    FileHandler::remove(tempPath, true);
    if (isAborted())
        return false;
    if (!ok)
        return fail(error);
    m_BytesDone += QFileInfo(localPath).size();
    m_LastResult = 0;
    return true;
}

QString FtpManager::remoteName(const QString &name)
{
    return Encode::fromLatin1(Encode::toUnknownFilepath(Encode::normalizeFilenameForAny(name)));
}

bool FtpManager::del(const QString &path, bool appleDouble)
{
    if (isAborted())
        return false;
    if (!m_Ftp.deleteFile(path))
        return failFromTransfer();
    // getParentDir() keeps the final slash, so "/in/a.txt" leads to "/in/._a.txt". The result is
    // ignored, as the companion may not exist.
    if (appleDouble) {
        const QString lastError = m_LastError;
        m_Ftp.deleteFile(getParentDir(path) + QStringLiteral("._") + fileNameOf(path));
        m_LastError = lastError;
    }
    m_LastResult = 0;
    return !isAborted();
}

bool FtpManager::rename(const QString &from, const QString &to)
{
    if (isAborted())
        return false;
    if (!m_Ftp.renameItem(from, to))
        return failFromTransfer();
    m_LastResult = 0;
    return !isAborted();
}

// Removes the folder itself and then its "._" companion next to it, whose absence is no error. The
// contents are not touched here; FtpCleaner deletes them first.
bool FtpManager::delDir(const QString &path)
{
    if (isAborted())
        return false;
    if (!m_Ftp.removeDir(path))
        return failFromTransfer();
    const QString lastError = m_LastError;
    QString folder = slashes(path);
    // With a trailing slash fileNameOf() would return an empty name, and the companion's path
    // would end in a bare "._".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    m_Ftp.deleteFile(getParentDir(folder) + QStringLiteral("._") + fileNameOf(folder));
    m_LastError = lastError;
    m_LastResult = 0;
    return !isAborted();
}

// An existing folder is left alone without cleanup (both flags false). With cleanup its whole tree
// is deleted, the folder included, and it is made anew, so both flags end up true. cleaned stays
// true when making the folder fails afterwards: the old contents are gone by then. Either pointer
// may be null.
bool FtpManager::checkAndMakeDir(const QString &path, bool cleanup, bool *cleaned,
                                 bool *created)
{
    if (cleaned)
        *cleaned = false;
    if (created)
        *created = false;
    if (isAborted())
        return false;
    if (isDirExists(path)) {
        if (!cleanup)
            return true;
        if (!FtpCleaner::exploreDirForCleanup(this, path))
            return false;
        if (cleaned)
            *cleaned = true;
    }
    if (isAborted())
        return false;
    if (!m_Ftp.makeDir(path))
        return failFromTransfer();
    if (created)
        *created = true;
    m_LastResult = 0;
    return !isAborted();
}

// The result ends in "/" so that a name can be appended directly: "/in/a.txt" gives "/in/". A bare
// name gives an empty string.
QString FtpManager::getParentDir(const QString &path)
{
    const QString p = FileHandler::splitOffSlashesFromPath(slashes(path), false, true, false);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : p.left(slash + 1);
}

void FtpManager::setTransferSize(qint64 size, bool countFromZero)
{
    m_CountFromZero = countFromZero;
    if (!m_pLog)
        return;
    // One hundredth of the size: 1000 bytes give a step of 10. Below 100 bytes the division gives
    // 0, and no advance is too small to report.
    m_ProgressStep = size / 100;
    logProgress(m_pLog, SevStart, QStringLiteral("Starting FTP transfer operation..."),
                QString::number(size));
}

void FtpManager::onTransfer(qint64 bytes)
{
    if (!m_pLog)
        return;
    // bytes counts the current file only. For a group of files m_BytesDone adds the finished ones:
    // 500 done and 30 now give 530.
    const qint64 position = m_CountFromZero ? bytes : bytes + m_BytesDone;
    if (position - m_LastReported < m_ProgressStep)
        return;
    logProgress(m_pLog, SevProgress, QStringLiteral("%n bytes transferred"),
                QString::number(position));
    m_LastReported = position;
}

// Brings different spellings of a folder to one key, so that the lists recognise it whether it was
// written with "\" or "/".
QString FtpManager::folderKey(const QString &server, const QString &path)
{
    return server + FileHandler::splitOffSlashesFromPath(slashes(path), true, true, false);
}

// Waits while the folder is being cleaned up, then registers a listing. Listings do not exclude
// each other: two of the same folder put the key in the list twice, and each must be ended with
// removeFromListList() and the key returned here.
QString FtpManager::addToListList(const QString &server, const QString &path)
{
    const QString key = folderKey(server, path);
    QMutexLocker locker(&mListAndCleanupListsAccess);
    while (mCleanupList.contains(key)) {
        // The mutex is released for the log call, so that logging does not hold up other threads.
        // A removal in that gap would wake nobody, hence the second test before the wait; the 400
        // ms limit bounds each wait.
        locker.unlock();
        log_debug(QStringLiteral("Waiting in addToListList"),
                  QStringLiteral("FtpManager::addToListList"));
        locker.relock();
        if (mCleanupList.contains(key))
            mListsChanged.wait(&mListAndCleanupListsAccess, 400);
    }
    mListList.append(key);
    return key;
}

// Waits until nobody lists or cleans the folder. A thread that still has its own listing of the
// folder registered would wait for itself, so it must remove that first. The returned key goes to
// removeFromCleanupList().
QString FtpManager::addToCleanupList(const QString &server, const QString &path)
{
    const QString key = folderKey(server, path);
    QMutexLocker locker(&mListAndCleanupListsAccess);
    while (mCleanupList.contains(key) || mListList.contains(key)) {
        locker.unlock();
        log_debug(QStringLiteral("Waiting in addToCleanupList"),
                  QStringLiteral("FtpManager::addToCleanupList"));
        locker.relock();
        if (mCleanupList.contains(key) || mListList.contains(key))
            mListsChanged.wait(&mListAndCleanupListsAccess, 400);
    }
    mCleanupList.append(key);
    return key;
}

void FtpManager::removeFromListList(const QString &key)
{
    QMutexLocker locker(&mListAndCleanupListsAccess);
    // Takes out one occurrence, so other listings of the same folder stay registered. All waiters
    // are woken, because they share one condition but may wait for different folders; each tests
    // its own key again.
    if (mListList.removeOne(key))
        mListsChanged.wakeAll();
}

void FtpManager::removeFromCleanupList(const QString &key)
{
    QMutexLocker locker(&mListAndCleanupListsAccess);
    if (mCleanupList.removeOne(key))
        mListsChanged.wakeAll();
}

// ---- FtpCleaner ----------------------------------------------------------

bool FtpCleaner::exploreDirForCleanup(FtpManager *client, const QString &path)
{
    return cleanup(client, path, 0);
}

// Deletes the contents first and the folder last. It stops at the first failure, which leaves the
// tree partly emptied.
bool FtpCleaner::cleanup(FtpManager *client, const QString &path, int level)
{
    if (level > FtpManager::kMaxTreeDepth)
        return false;
    QList<FtpItem> entries;
    if (!client->listDir(path, entries) || client->isAborted())
        return false;
    for (const FtpItem &entry : entries) {
        const QString child = path + QLatin1Char('/') + entry.name();
        // Listings pass over "._" names, so companions are not among the entries; del() with true
        // removes them along with their files.
        const bool ok = entry.isDir() ? cleanup(client, child, level + 1)
                                      : client->del(child, true);
        if (!ok)
            return false;
    }
    if (client->isAborted())
        return false;
    return client->delDir(path);
}

// Removes empty folders below a start folder, deepest first, and keeps those near the top. depth
// is shared by the whole recursion: raised on entry and lowered on a successful return. After a
// false it is not lowered, as the failure ends the entire walk.
bool FtpCleaner::exploreDirForEmptySubfoldersCleanup(FtpManager *client, const QString &path,
                                                     int &depth, int levels)
{
    ++depth;
    if (client->isAborted() || depth > FtpManager::kMaxTreeDepth)
        return false;
    QList<FtpItem> entries;
    if (!client->listDir(path, entries))
        return false;
    if (!entries.isEmpty()) {
        for (const FtpItem &entry : entries) {
            if (entry.isDir()
                && !exploreDirForEmptySubfoldersCleanup(client, entry.getAbsolutePath(), depth,
                                                        levels))
                return false;
        }
        // Listed again because the calls above may have removed subfolders, which can leave this
        // one empty now.
        if (!client->listDir(path, entries))
            return false;
        if (!entries.isEmpty()) {
            --depth;
            return !client->isAborted();
        }
    }
    // With depth passed in as 0 the start folder has depth 1. For levels 0 it is kept (1 > 1 is
    // false) and empty folders below it go (2 > 1); for levels 1 the first level below is kept
    // too.
    if (depth > levels + 1 && !client->delDir(path))
        return false;
    --depth;
    return !client->isAborted();
}

// ---- FtpServersAcquisition -----------------------------------------------

FtpServersAcquisition *FtpServersAcquisition::instance()
{
    static FtpServersAcquisition acquisition;
    return &acquisition;
}

// Lowering the limit takes no connection away; acquire() refuses new ones until enough are
// released.
void FtpServersAcquisition::setMaxConnections(int maximum)
{
    QMutexLocker locker(&m_Mutex);
    m_Max = maximum;
}

// Does not wait: false means the server is at its limit and the caller has to try again later.
// With a limit of 2 the first two calls succeed and the third fails until a release(). Each
// success needs one release().
bool FtpServersAcquisition::acquire(const QString &server)
{
    QMutexLocker locker(&m_Mutex);
    auto it = m_Counts.find(server);
    if (it == m_Counts.end()) {
        m_Counts.insert(server, 1);
        return true;
    }
    if (it.value() < m_Max) {
        ++it.value();
        return true;
    }
    return false;
}

void FtpServersAcquisition::release(const QString &server)
{
    {
        QMutexLocker locker(&m_Mutex);
        auto it = m_Counts.find(server);
        if (it != m_Counts.end()) {
            // The entry stays in the map at 0, and the next acquire() counts up from there. The
            // message below is thus reached only for a server that was never acquired, and is
            // logged after the inner block has released the mutex.
            --it.value();
            return;
        }
    }
    log_assert(QStringLiteral("Trying to release the server which was not acquired: ") + server,
               QStringLiteral("FtpServersAcquisition::release"));
}

} // namespace DVCore
