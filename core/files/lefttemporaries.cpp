#include "core/files/lefttemporaries.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/jobs/jobhandover.h"
#include <QFile>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace DVCore {
namespace LeftTemporaries {

namespace {

// Taken when this library is loaded, at the process's start: everything the
// process writes, or whose times it sets, has a status change time after it.
const qint64 s_startNs = [] {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}();

} // namespace

bool isTemporaryName(const char *name)
{
    if (std::strncmp(name, ".~ho~", 5) == 0)
        return name[5] != '\0';
    if (std::strncmp(name, ".~#~", 4) != 0)
        return false;
    if (std::strncmp(name + 4, "_del_", 5) == 0)
        return name[9] != '\0';
    for (int i = 4; i < 20; ++i) {
        const char k = name[i];
        if (!((k >= '0' && k <= '9') || (k >= 'a' && k <= 'f')))
            return false;
    }
    return name[20] == '_';
}

qint64 processStartNs()
{
    return s_startNs;
}

bool isLeftOver(const QByteArray &path, const char *name)
{
    if (!isTemporaryName(name))
        return false;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0
        || qint64(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec >= s_startNs)
        return false;
    // An output staged by a hand-over stays while a committed record names
    // it: the start finishes that hand-over when it finds its input.
    return std::strncmp(name, ".~ho~", 5) != 0 || JobHandOver::isStagedLeftOver(QFile::decodeName(path));
}

QStringList removeIn(const QString &folder, const QString &context)
{
    const QByteArray folderBytes = QFile::encodeName(folder);
    QStringList removed;
    DIR *dir = ::opendir(folderBytes.constData());
    if (!dir)
        return removed;
    std::vector<QByteArray> left;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray path = folderBytes + '/' + entry->d_name;
        if (isLeftOver(path, entry->d_name))
            left.push_back(path);
    }
    ::closedir(dir);
    for (const QByteArray &path : left) {
        const QString name = QFile::decodeName(path);
        if (!FileHandler::remove(name, false))
            continue;
        removed << name;
        log_debug(QStringLiteral("Removed what an interrupted copy or removal left: ") + name, context);
    }
    return removed;
}

} // namespace LeftTemporaries
} // namespace DVCore
