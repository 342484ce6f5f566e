#include "server/service/listenstatus.h"
#include "core/environment/logging.h"
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <cstring>

namespace {

struct DownService
{
    QString service;
    QString text;
};

QMutex s_mutex; // guards s_down
QList<DownService> s_down;

} // namespace

void ListenStatus::failed(const QString &service, unsigned port, const QString &reason)
{
    const QString text = QStringLiteral("%1 on port %2: %3").arg(service).arg(port).arg(reason);
    {
        QMutexLocker locker(&s_mutex);
        s_down.removeIf([&service](const DownService &down) { return down.service == service; });
        s_down.append({service, text});
    }
    // Outside the lock: the log may take its time.
    const QString message = QStringLiteral("The %1 can't listen on port %2 (%3); the server runs "
                                           "without it")
                                .arg(service)
                                .arg(port)
                                .arg(reason);
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    log_error(message, QStringLiteral("ListenStatus::failed"));
}

void ListenStatus::listening(const QString &service)
{
    QMutexLocker locker(&s_mutex);
    s_down.removeIf([&service](const DownService &down) { return down.service == service; });
}

QStringList ListenStatus::down()
{
    QStringList texts;
    QMutexLocker locker(&s_mutex);
    for (const DownService &down : std::as_const(s_down))
        texts.append(down.text);
    return texts;
}

QString ListenStatus::reasonOf(int error)
{
    if (error == 0)
        return QStringLiteral("unknown error");
    return QString::fromLocal8Bit(std::strerror(error));
}
