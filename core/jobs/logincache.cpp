/*
 * Answers repeated logins from a table that maps a keyed hash to the time it ends. A caller takes
 * generation(), reads the user record, builds key() and asks contains(); after a miss and a
 * successful password check it passes the key and that generation to remember(). An empty key, the
 * result of a failed random draw, passes through as a miss and is not stored. One mutex guards the
 * table, the lifetime and the generation.
 */
#include "core/jobs/logincache.h"
#include "core/environment/logging.h"
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <openssl/rand.h>

namespace DVCore {

namespace {

const int kSecretBytes = 32;

// Each field is preceded by its length, so that no two different records
// give the same text ("ab" + "c" against "a" + "bc").
void addField(QMessageAuthenticationCode &code, const QByteArray &field)
{
    // The length goes in as four bytes, highest first, so "ab" is fed as 0, 0, 0, 2, 'a', 'b'.
    const quint32 size = quint32(field.size());
    const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    code.addData(length, 4);
    code.addData(field);
}

} // namespace

LoginCache::LoginCache(int lifetimeMs, int capacity)
    : m_Capacity(qMax(1, capacity)), m_LifetimeMs(lifetimeMs)
{
    QByteArray secret(kSecretBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(secret.data()), kSecretBytes) == 1)
        m_Secret = secret;
    else
        log_assert(QStringLiteral("Failed to draw a random key; logins are not remembered"),
                   QStringLiteral("LoginCache::LoginCache"));
    m_Clock.start();
}

// Needs no lock, since the secret does not change after construction. The order of the fields is
// part of the key.
QByteArray LoginCache::key(const LoginRecord &record, const QString &password) const
{
    if (m_Secret.isEmpty())
        return QByteArray();
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, m_Secret);
    addField(code, record.userName.toUtf8());
    addField(code, QByteArray::number(record.userId));
    addField(code, QByteArray::number(record.groupId));
    addField(code, record.storedPassword.toUtf8());
    addField(code, password.toUtf8());
    return code.result();
}

bool LoginCache::contains(const QByteArray &key)
{
    if (key.isEmpty())
        return false;
    QMutexLocker locker(&m_Mutex);
    const auto found = m_Expiry.constFind(key);
    if (found == m_Expiry.constEnd())
        return false;
    // An entry ends exactly at its stored time, the same boundary dropExpired() uses.
    if (m_Clock.elapsed() < found.value())
        return true;
    m_Expiry.erase(found);
    return false;
}

quint64 LoginCache::generation() const
{
    QMutexLocker locker(&m_Mutex);
    return m_Generation;
}

void LoginCache::remember(const QByteArray &key, quint64 generation)
{
    if (key.isEmpty())
        return;
    QMutexLocker locker(&m_Mutex);
    // Compared under the mutex forgetAll() takes: a check begun at generation 4 is ignored once
    // forgetAll() has made it 5.
    if (generation != m_Generation || m_LifetimeMs <= 0)
        return;
    const qint64 now = m_Clock.elapsed();
    // A key already present is only renewed, so nothing has to leave for it.
    if (!m_Expiry.contains(key) && m_Expiry.size() >= m_Capacity) {
        dropExpired(now);
        if (m_Expiry.size() >= m_Capacity) {
            // The capacity is at least 1, so the table is not empty here and begin() can be read.
            auto oldest = m_Expiry.begin();
            for (auto it = m_Expiry.begin(); it != m_Expiry.end(); ++it) {
                if (it.value() < oldest.value())
                    oldest = it;
            }
            m_Expiry.erase(oldest);
        }
    }
    m_Expiry.insert(key, now + m_LifetimeMs);
}

void LoginCache::forgetAll()
{
    QMutexLocker locker(&m_Mutex);
    ++m_Generation;
    m_Expiry.clear();
}

void LoginCache::setLifetime(int ms)
{
    QMutexLocker locker(&m_Mutex);
    m_LifetimeMs = ms;
}

int LoginCache::size() const
{
    QMutexLocker locker(&m_Mutex);
    return int(m_Expiry.size());
}

QList<QByteArray> LoginCache::keys() const
{
    QMutexLocker locker(&m_Mutex);
    return m_Expiry.keys();
}

void LoginCache::dropExpired(qint64 now)
{
    for (auto it = m_Expiry.begin(); it != m_Expiry.end();) {
        if (it.value() <= now)
            it = m_Expiry.erase(it);
        else
            ++it;
    }
}

} // namespace DVCore
