#include "core/environment/designersecret.h"
#include "core/environment/apppaths.h"
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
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

// Creates the file exclusively, owner-only, and writes the secret; false
// when the file exists or can't be written (a partial file is removed).
bool createExclusive(const QString &path, const QByteArray &secret)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ssize_t written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, secret.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == secret.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(name.constData());
    return ok;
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

QByteArray DesignerSecret::ensure()
{
    const QString path = filePath();
    if (path.isEmpty())
        return QByteArray();
    // Two attempts: a damaged file found on the first is removed, and a
    // racing process's new file is read on the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QByteArray stored = read();
        if (!stored.isEmpty())
            return stored;
        QByteArray raw(kSecretBytes, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()),
                                              kSecretBytes / 4);
        const QByteArray secret = raw.toHex();
        if (createExclusive(path, secret))
            return secret;
        if (QFile::exists(path) && read().isEmpty())
            QFile::remove(path);
    }
    return read();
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
