/*
 * Tests LoginCache, which remembers successful password checks under 32-byte keys for a limited
 * time. The tests share one sequence: key() turns a LoginRecord and a password into a key,
 * generation() is read, and remember() keeps the key only if forgetAll() has not run since that
 * reading. contains() and size() then show what was kept. Caches are local to each test, and only
 * the last test shares one between two threads.
 */
#include "core/jobs/logincache.h"
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

const QString kPassword = QStringLiteral("Tr0ub4dor&3");

// The fields are user name, user id, group id and stored password, in that order. Each call builds
// a new record, so a test can change one field of its own copy, as fullCacheDropsExpiredThenOldest
// does with userId.
LoginRecord baseRecord()
{
    return LoginRecord{QStringLiteral("anna"), 7, 2,
                       QStringLiteral("pbkdf2-sha256$1000$c2FsdA==$aGFzaA==")};
}

// Waits until `key` is no longer found, at most five seconds.
bool waitForExpiry(LoginCache &cache, const QByteArray &key)
{
    const QDeadlineTimer deadline(5000);
    while (cache.contains(key) && !deadline.hasExpired())
        QThread::msleep(10);
    // Asked once more, because the loop may have ended at the deadline and the entry may have run
    // out since the last look.
    return !cache.contains(key);
}

} // namespace

class tst_LoginCache : public QObject
{
    Q_OBJECT
private slots:
    void keyFollowsEveryField_data();
    void keyFollowsEveryField();
    void keyIsStableAndPrivate();
    void keysHoldNoPassword();
    void rememberedUntilExpired();
    void lifetimeZeroRemembersNothing();
    void forgetAllDropsEntriesAndLateChecks();
    void fullCacheDropsExpiredThenOldest();
    void twoThreadsRememberWhileForgetting();
};

// Each row but the last changes one input of the key, so an input left out of the key makes its
// row fail. The border row moves the leading T of the password to the end of the stored hash:
// joined without a separator, both strings read the same as in the base, and the keys must still
// differ.
void tst_LoginCache::keyFollowsEveryField_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<int>("userId");
    QTest::addColumn<int>("groupId");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    const LoginRecord base = baseRecord();
    QTest::newRow("other user") << "anne" << base.userId << base.groupId << base.storedPassword
                                << kPassword;
    QTest::newRow("user name case") << "Anna" << base.userId << base.groupId
                                    << base.storedPassword << kPassword;
    QTest::newRow("row made again") << base.userName << 8 << base.groupId << base.storedPassword
                                    << kPassword;
    QTest::newRow("other group") << base.userName << base.userId << 3 << base.storedPassword
                                 << kPassword;
    QTest::newRow("new stored hash") << base.userName << base.userId << base.groupId
                                     << QString(base.storedPassword).replace('a', 'b')
                                     << kPassword;
    QTest::newRow("other password") << base.userName << base.userId << base.groupId
                                    << base.storedPassword << "Tr0ub4dor&4";
    QTest::newRow("empty password") << base.userName << base.userId << base.groupId
                                    << base.storedPassword << "";
    // A letter moved from one field into the next.
    QTest::newRow("border of hash and password")
        << base.userName << base.userId << base.groupId << base.storedPassword + "T"
        << kPassword.mid(1);
}

void tst_LoginCache::keyFollowsEveryField()
{
    QFETCH(QString, userName);
    QFETCH(int, userId);
    QFETCH(int, groupId);
    QFETCH(QString, stored);
    QFETCH(QString, password);
    LoginCache cache;
    const QByteArray base = cache.key(baseRecord(), kPassword);
    QCOMPARE(base.size(), 32);
    const QByteArray other = cache.key(LoginRecord{userName, userId, groupId, stored}, password);
    // The size must not depend on the input: the row with the empty password also has to give 32
    // bytes.
    QCOMPARE(other.size(), 32);
    QVERIFY(other != base);

    // A login remembered for the base record is not found for the other.
    cache.remember(base, cache.generation());
    QVERIFY(cache.contains(base));
    QVERIFY(!cache.contains(other));
}

void tst_LoginCache::keyIsStableAndPrivate()
{
    LoginCache first;
    LoginCache second;
    QCOMPARE(first.key(baseRecord(), kPassword), first.key(baseRecord(), kPassword));
    // Each cache draws a key of its own: the entries cannot be computed
    // outside it.
    QVERIFY(first.key(baseRecord(), kPassword) != second.key(baseRecord(), kPassword));
}

// Compares the cached keys with forms in which a password could be recognised: its UTF-8 and
// UTF-16 bytes, its plain SHA-256, and the SHA-256 of user name and password joined. Each key is
// held against the forms of all the passwords, not just its own.
void tst_LoginCache::keysHoldNoPassword()
{
    LoginCache cache;
    // The last password has letters outside ASCII: its 8 characters take 10 bytes in UTF-8 and 16
    // in UTF-16.
    const QList<QString> passwords{kPassword, QStringLiteral("xyzzy"), QStringLiteral("pässwörd")};
    for (const QString &password : passwords)
        cache.remember(cache.key(baseRecord(), password), cache.generation());
    const QList<QByteArray> keys = cache.keys();
    // One record with different passwords must give one entry per password, or the loops below
    // would compare fewer keys than intended.
    QCOMPARE(keys.size(), passwords.size());
    for (const QString &password : passwords) {
        const QByteArray utf8 = password.toUtf8();
        const QList<QByteArray> forms{
            utf8,
            QByteArray(reinterpret_cast<const char *>(password.utf16()),
                       password.size() * 2),
            QCryptographicHash::hash(utf8, QCryptographicHash::Sha256),
            QCryptographicHash::hash(baseRecord().userName.toUtf8() + utf8,
                                     QCryptographicHash::Sha256),
        };
        for (const QByteArray &key : keys) {
            for (const QByteArray &form : forms) {
                QVERIFY(key != form);
                QVERIFY(!key.contains(form));
                QVERIFY(!key.toHex().contains(form));
            }
        }
    }
}

void tst_LoginCache::rememberedUntilExpired()
{
    // 150 ms has to outlast the steps up to the first successful contains(), yet stay short enough
    // to wait for.
    LoginCache cache(150);
    const QByteArray key = cache.key(baseRecord(), kPassword);
    QVERIFY(!cache.contains(key));
    QVERIFY(!cache.contains(QByteArray()));
    cache.remember(key, cache.generation());
    QVERIFY(cache.contains(key));
    QCOMPARE(cache.size(), 1);
    QVERIFY(waitForExpiry(cache, key));
    // waitForExpiry() has only shown that contains() denies the key; size() must not count the
    // expired entry either.
    QCOMPARE(cache.size(), 0);
    // A check that succeeds again is remembered again, for a full lifetime.
    cache.remember(key, cache.generation());
    QVERIFY(cache.contains(key));
}

void tst_LoginCache::lifetimeZeroRemembersNothing()
{
    LoginCache cache;
    // Zero means that nothing is kept, not that entries live without end.
    cache.setLifetime(0);
    const QByteArray key = cache.key(baseRecord(), kPassword);
    cache.remember(key, cache.generation());
    QVERIFY(!cache.contains(key));
    QCOMPARE(cache.size(), 0);
}

void tst_LoginCache::forgetAllDropsEntriesAndLateChecks()
{
    LoginCache cache;
    const QByteArray first = cache.key(baseRecord(), kPassword);
    const QByteArray second = cache.key(baseRecord(), QStringLiteral("other"));
    cache.remember(first, cache.generation());
    // A check began, then the database was closed before it ended.
    const quint64 before = cache.generation();
    cache.forgetAll();
    QVERIFY(!cache.contains(first));
    cache.remember(second, before);
    QVERIFY(!cache.contains(second));
    QCOMPARE(cache.size(), 0);
    cache.remember(second, cache.generation());
    QVERIFY(cache.contains(second));
}

void tst_LoginCache::fullCacheDropsExpiredThenOldest()
{
    // There is room for 3 entries, and each keeps the lifetime that was set when it was
    // remembered. Entry 3 meets 0, 1 and 2 and takes the place of the expired 0. Entry 4 meets 1,
    // 2 and 3, all alive, and takes the place of 1.
    LoginCache cache(60000, 3);
    auto key = [&cache](int i) {
        LoginRecord record = baseRecord();
        record.userId = i;
        return cache.key(record, kPassword);
    };
    // Entry 0 runs out at once, the others in the order 1, 2, 3.
    cache.setLifetime(1);
    cache.remember(key(0), cache.generation());
    cache.setLifetime(20000);
    cache.remember(key(1), cache.generation());
    cache.setLifetime(30000);
    cache.remember(key(2), cache.generation());
    // Lets the 1 ms lifetime of entry 0 pass before entry 3 needs room.
    QThread::msleep(5);
    cache.setLifetime(40000);
    cache.remember(key(3), cache.generation()); // the expired one leaves
    QCOMPARE(cache.size(), 3);
    QVERIFY(cache.contains(key(1)) && cache.contains(key(2)) && cache.contains(key(3)));
    cache.remember(key(4), cache.generation()); // the oldest leaves
    QCOMPARE(cache.size(), 3);
    QVERIFY(!cache.contains(key(1)));
    QVERIFY(cache.contains(key(2)) && cache.contains(key(3)) && cache.contains(key(4)));
    // Remembering a known key again makes no room.
    cache.remember(key(4), cache.generation());
    QCOMPARE(cache.size(), 3);
    QVERIFY(cache.contains(key(2)));
}

// One thread checks and remembers logins while the other forgets them all
// again and again: the size stays bounded, a check taken before the last
// forgetting is never kept, and ThreadSanitizer sees every access locked.
void tst_LoginCache::twoThreadsRememberWhileForgetting()
{
    LoginCache cache(60000, 50);
    std::atomic<bool> stop{false};
    // Failures are only counted inside the threads and compared on the test thread once both have
    // ended.
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::unique_ptr<QThread> checker(QThread::create([&] {
        for (int i = 0; i < 2000; ++i) {
            LoginRecord record = baseRecord();
            // 80 different ids against room for 50 make the cache overflow whenever the forgetter
            // leaves it enough time.
            record.userId = i % 80;
            const QByteArray key = cache.key(record, kPassword);
            // Read before the lookup: a forgetAll() that runs between here and remember() then
            // makes this generation stale.
            const quint64 generation = cache.generation();
            cache.contains(key);
            cache.remember(key, generation);
            if (cache.size() > 50)
                ++wrong;
        }
        stop = true;
    }));
    std::unique_ptr<QThread> forgetter(QThread::create([&] {
        // The body runs at least once even if the checker has already finished, which the final
        // check of `rounds` relies on.
        do {
            // Read before forgetAll(), so remember() must refuse it. The checker never uses the
            // password "late", so this key could only be found because of the stale call.
            const quint64 stale = cache.generation();
            cache.forgetAll();
            const QByteArray key = cache.key(baseRecord(), QStringLiteral("late"));
            cache.remember(key, stale);
            if (cache.contains(key))
                ++wrong;
            ++rounds;
        } while (!stop);
    }));
    checker->start();
    forgetter->start();
    QVERIFY(checker->wait(60000));
    stop = true;
    QVERIFY(forgetter->wait(60000));
    QCOMPARE(wrong.load(), 0);
    QVERIFY(rounds.load() > 0);
}

QTEST_GUILESS_MAIN(tst_LoginCache)
#include "tst_logincache.moc"
