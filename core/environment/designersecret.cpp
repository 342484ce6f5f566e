#include "core/environment/designersecret.h"
#include "core/environment/apppaths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DVCore {
namespace {

constexpr int kSecretBytes = 32; // stored as 64 hexadecimal digits

bool wellFormed(const QByteArray &secret)
{
    if (secret.size() != kSecretBytes * 2)
        return false;
    for (char c : secret) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Writes the secret to a unique file beside `path` (owner-only, synced);
// the path of that file, empty on failure.
QByteArray writeUnique(const QString &path, const QByteArray &secret)
{
    QByteArray name = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return QByteArray();
    ::fchmod(fd, 0600);
    ssize_t written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, secret.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == secret.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return QByteArray();
    }
    return name;
}

// Puts a complete secret file at `path`: only when none is there
// (`replace` false), else in place of a damaged one. Readers never see a
// partial file.
bool install(const QString &path, const QByteArray &secret, bool replace)
{
    const QByteArray temporary = writeUnique(path, secret);
    if (temporary.isEmpty())
        return false;
    const QByteArray target = QFile::encodeName(path);
    const bool ok = replace ? ::rename(temporary.constData(), target.constData()) == 0
                            : ::link(temporary.constData(), target.constData()) == 0;
    ::unlink(temporary.constData());
    return ok;
}

// Takes every group and other permission off `path` (not following a
// symbolic link's target for the check, but chmod follows it: the settings
// folder may be a link). True when nothing is left that others may use, or
// when there is nothing at `path`; else `problem` says why.
bool makeOwnerOnly(const QString &path, QString *problem)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if ((info.st_mode & 077) == 0)
        return true;
    if (::chmod(name.constData(), info.st_mode & 0700) == 0)
        return true;
    const int error = errno;
    if (problem)
        *problem = QStringLiteral("%1 is open to other users (mode %2) and can't be made "
                                  "owner-only: %3")
                       .arg(path, QString::number(info.st_mode & 0777, 8),
                            QString::fromLocal8Bit(::strerror(error)));
    return false;
}

} // namespace

QString DesignerSecret::filePath()
{
    const QString folder = AppPaths::settingsFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("DesignerSecret"));
}

QByteArray DesignerSecret::read()
{
    const QString path = filePath();
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray secret = file.read(kSecretBytes * 2 + 1).trimmed();
    return wellFormed(secret) ? secret : QByteArray();
}

QByteArray DesignerSecret::ensure(QString *problem)
{
    const QString path = filePath();
    if (path.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("there is no settings folder");
        return QByteArray();
    }
    // Both may have come back from a copy with looser modes: a secret that
    // others can read is no secret, so none is handed out then.
    if (!makeOwnerOnly(QFileInfo(path).path(), problem) || !makeOwnerOnly(path, problem))
        return QByteArray();
    const QByteArray stored = read();
    if (!stored.isEmpty())
        return stored;
    QByteArray raw(kSecretBytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()),
                                          kSecretBytes / 4);
    const QByteArray secret = raw.toHex();
    // Created only where none is: of several racing callers the first wins
    // and all read its secret. Files appear whole, so one that is there and
    // not a secret is damaged, and is replaced.
    if (install(path, secret, false))
        return read();
    const QByteArray winner = read();
    if (!winner.isEmpty())
        return winner;
    install(path, secret, true);
    const QByteArray installed = read();
    if (installed.isEmpty() && problem)
        *problem = QStringLiteral("%1 can't be written").arg(path);
    return installed;
}

bool DesignerSecret::matches(const QByteArray &expected, const QByteArray &given)
{
    if (expected.isEmpty())
        return false;
    unsigned char diff = expected.size() == given.size() ? 0 : 1;
    for (int i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given.at(i) : '\0';
        diff |= static_cast<unsigned char>(expected.at(i) ^ g);
    }
    return diff == 0;
}

} // namespace DVCore
