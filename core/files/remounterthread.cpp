#include "core/files/remounterthread.h"
#include "core/files/applefiles.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace DVCore {

namespace {

QMutex s_rootsMutex; // guards s_rootsBelow
QString s_rootsBelow; // clean, without a trailing "/"; empty: "/"

} // namespace

void RemounterThread::setMountRootsBelow(const QString &folder)
{
    const QString clean = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    QMutexLocker locker(&s_rootsMutex);
    s_rootsBelow = clean == QLatin1String("/") ? QString() : clean;
}

bool RemounterThread::isServerVolumePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    QString clean = QDir::cleanPath(path);
    QString below;
    {
        QMutexLocker locker(&s_rootsMutex);
        below = s_rootsBelow;
    }
    if (!below.isEmpty()) {
        if (!clean.startsWith(below + QLatin1Char('/')))
            return false;
        clean = clean.mid(below.size());
    }
    for (const char *root : {"/Volumes/", "/mnt/", "/media/", "/run/media/"}) {
        if (clean.startsWith(QLatin1String(root)))
            return true;
    }
    // "/run/user/<uid>/gvfs/<mount>/...": a share that GIO mounted.
    static const QRegularExpression gvfs(QStringLiteral("^/run/user/[0-9]+/gvfs/[^/]+"));
    return gvfs.match(clean).hasMatch();
}

RemounterThread::RemounterThread(ILogInterface *log, unsigned long interval)
    : TimerThread(interval)
    , m_log(log)
{
}

RemounterThread::~RemounterThread()
{
    stop();
}

bool RemounterThread::addPath(const QString &path)
{
    // A path that does not exist has no volume to look up (the platform's
    // look-up resolved the path first).
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    bool found = false;
    const QString url = AppleFiles::getVolumeUrlForPath(path, &found);
    if (!found || url.isEmpty())
        return false;
    QMutexLocker life(&m_lifeMutex);
    {
        QMutexLocker locker(&m_listMutex);
        m_list.append({path, url});
    }
    if (!isRunning())
        start(); // with the priority of the calling thread
    return true;
}

bool RemounterThread::removePath(const QString &path)
{
    QMutexLocker life(&m_lifeMutex);
    bool removed = false;
    bool empty = false;
    {
        QMutexLocker locker(&m_listMutex);
        for (int i = 0; i < m_list.size(); ++i) {
            if (m_list.at(i).path == path) {
                m_list.removeAt(i);
                removed = true;
                break;
            }
        }
        empty = m_list.isEmpty();
    }
    if (!removed)
        log_debug(QStringLiteral("Remounter list doesn't contains this path"),
                  QStringLiteral("RemounterThread::removePath"));
    // Outside the list mutex: the pass takes it, and stop() waits for the
    // pass to end.
    if (empty)
        stop();
    return removed;
}

QList<RemounterThread::PathUrlPair> RemounterThread::pathUrlPairs() const
{
    QMutexLocker locker(&m_listMutex);
    return m_list;
}

void RemounterThread::onTimer()
{
    // The pass, its texts included, is over before it is counted: a caller
    // waiting for the count finds nothing of the pass still in use.
    {
        QStringList urls;
        {
            QMutexLocker locker(&m_listMutex);
            for (const PathUrlPair &pair : std::as_const(m_list)) {
                if (!urls.contains(pair.url))
                    urls.append(pair.url);
            }
        }
        QStringList remounted;
        QStringList failed;
        if (AppleFiles::remountFromUrlList(urls, remounted, failed)) {
            for (const QString &url : std::as_const(remounted))
                log(SevInfo, QStringLiteral("The server volume '%1' was remounted"), url);
        } else if (failed.isEmpty()) {
            log(SevError, QStringLiteral("Can't get the list of mounted volumes"), QString());
        } else {
            log(SevError, QStringLiteral("The server volume '%1' wasn't remounted"), failed.first());
        }
    }
    m_passes.fetch_add(1);
}

void RemounterThread::log(Severity severity, const QString &operation, const QString &argument)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    (m_log ? m_log : Logging::instance())->log(message, false);
}

} // namespace DVCore
