#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

namespace DVCore {

// The user record a password was checked against. A login is remembered for
// this record only: a new password, another group, a removed or renamed user
// (a new row) all make a different record.
struct LoginRecord {
    QString userName;
    int userId = 0;
    int groupId = 0;
    QString storedPassword; // the stored hashed form
};

// Logins checked a moment ago, so that a client calling many times a minute
// does not pay for the password hash on every call. An entry is a keyed hash
// (HMAC-SHA256 under a random key drawn by this object, never shown) of the
// user's name, the given password and the record it matched; neither the
// password nor a plain hash of it is kept. An entry is found only for the
// same record, so a change to the user's row, by this process or by another
// editor of the file, forgets it at once. Only successful checks are
// remembered, each for a fixed time from its check. Any thread may call it.
class KARNEL_EXPORT LoginCache
{
public:
    static constexpr int DefaultLifetimeMs = 60000;
    static constexpr int DefaultCapacity = 1000;

    explicit LoginCache(int lifetimeMs = DefaultLifetimeMs, int capacity = DefaultCapacity);
    LoginCache(const LoginCache &) = delete;
    LoginCache &operator=(const LoginCache &) = delete;

    // The entry key of `password` checked against `record`; empty when no
    // random key could be drawn (then nothing is ever remembered).
    QByteArray key(const LoginRecord &record, const QString &password) const;
    // True while `key` is remembered and its time has not run out.
    bool contains(const QByteArray &key);
    // Taken before reading the record a check uses: remember() ignores a
    // check that began before the last forgetAll().
    quint64 generation() const;
    // Remembers a successful check for the lifetime. When the cache is full,
    // expired entries leave first, then the oldest.
    void remember(const QByteArray &key, quint64 generation);
    // Forgets every entry (the database was closed or another file opened).
    void forgetAll();

    // Applies to entries remembered from now on; tests shorten it.
    void setLifetime(int ms);
    int size() const;
    // The stored keys, for tests that check what is kept.
    QList<QByteArray> keys() const;

private:
    void dropExpired(qint64 now); // m_Mutex held

    QByteArray m_Secret; // set once in the constructor; empty when none drawn
    const int m_Capacity;
    QElapsedTimer m_Clock; // monotonic, started in the constructor

    mutable QMutex m_Mutex; // guards the members below
    int m_LifetimeMs;
    quint64 m_Generation = 0;
    QHash<QByteArray, qint64> m_Expiry; // key -> end of its time on m_Clock (ms)
};

} // namespace DVCore
