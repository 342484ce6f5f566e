#pragma once
// Shared by the benchmarks that run the server program: free ports for its
// listeners, and what /proc tells of the running server (memory, open
// descriptors, CPU time).
#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Bench {

// Two free ports on loopback, for the designer and the client service; both
// probes are held until both are known, so that they differ.
inline bool freePorts(quint16 &designer, quint16 &client)
{
    QTcpServer first;
    QTcpServer second;
    if (!first.listen(QHostAddress::LocalHost, 0) || !second.listen(QHostAddress::LocalHost, 0))
        return false;
    designer = first.serverPort();
    client = second.serverPort();
    return true;
}

// A line of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; -1 when unread.
inline qint64 statusBytes(qint64 pid, const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The descriptors the process holds open now; -1 when unread.
inline int openDescriptors(qint64 pid)
{
    const QByteArray path = QStringLiteral("/proc/%1/fd").arg(pid).toUtf8();
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

// What the process's open descriptors point at, by folder (a socket, a
// pipe or the like by its kind), most first: "/tmp/x/in 812, socket 3".
inline QString descriptorTargets(qint64 pid, int most = 5)
{
    const QByteArray folder = QStringLiteral("/proc/%1/fd").arg(pid).toUtf8();
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return QString();
    QHash<QString, int> counts;
    char target[4096];
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        QString text = QString::fromUtf8(target, int(length));
        if (text.startsWith(QLatin1Char('/')))
            text = text.left(text.lastIndexOf(QLatin1Char('/')));
        else
            text = text.section(QLatin1Char(':'), 0, 0);
        ++counts[text];
    }
    ::closedir(dir);
    QList<QPair<int, QString>> sorted;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (qsizetype i = 0; i < std::min<qsizetype>(most, sorted.size()); ++i)
        parts << QStringLiteral("%1 %2").arg(sorted.at(i).second).arg(sorted.at(i).first);
    return parts.join(QStringLiteral(", "));
}

// The process's user + system CPU time in seconds; -1 when unread.
inline double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // Fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Waits up to `waitMs` for the inotify descriptor `notify` and reads what
// came: `arrival` gets each name. True when the kernel's queue overflowed
// (names were lost: the folders must be read instead).
inline bool readArrivals(int notify, int waitMs, const std::function<void(const QString &)> &arrival)
{
    pollfd ready{notify, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0)
        return false;
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = ::read(notify, buffer, sizeof buffer);
    bool overflow = false;
    for (ssize_t at = 0; at < got;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW)
            overflow = true;
        else if (event->len > 0)
            arrival(QString::fromUtf8(event->name));
        at += ssize_t(sizeof(inotify_event)) + event->len;
    }
    return overflow;
}

} // namespace Bench
