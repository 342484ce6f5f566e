/*
 * Checks two process-wide caches with Qt Test: IJTCache, which finds a document by ticket path,
 * and ProgressInfoManager, which finds a progress record by job id. Both outlive a single test, so
 * init clears what earlier tests left before the next one starts. Documents put in the first cache
 * belong to the test object and are deleted only after their entries are gone. The threaded tests
 * check only what holds however the threads interleave.
 */
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtcache.h"
#include "core/jobs/progressinfomanager.h"
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

// Serves as a cache key: pathOf(5) gives "/tickets/5.ijt", and the cache tests create no such
// file.
QString pathOf(int i)
{
    return QStringLiteral("/tickets/%1.ijt").arg(i);
}

// Sets fields to values that differ from a default item's (fileExists 1 against 0, a file name
// against an empty one), so a test can tell a kept record from a reset one.
ProgressCacheItem record(const QString &flowId, const QString &file)
{
    ProgressCacheItem item;
    item.valid = true;
    item.flowId = flowId;
    item.activeFileName = file;
    item.fileExists = 1;
    item.submitInfo.userName = QStringLiteral("ann");
    return item;
}

} // namespace

class tst_TicketCache : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function and cleanup after it, even when the test
    // failed.
    void init();
    void cleanup();

    void cacheKeepsFirstDocument();
    void cacheEvictsLeastRecentlyUsed();
    void cacheRemove();
    void ticketDestructionForgetsPath();
    void cacheFromThreads();

    void progressDefaults();
    void progressInsertReplaces();
    void progressInvalidate();
    void progressInvalidateForFlow();
    void progressRemove();
    void progressFromThreads();
    void progressFinalizeWhileUsed();

private:
    // Owns the documents that tests hand to the cache as plain pointers; one document may be
    // cached under many paths but is listed here once.
    QList<QDomDocument *> m_docs;
};

void tst_TicketCache::init()
{
    // Covers paths 0 to 1001, the highest number a test stores; a test using a higher one must
    // raise this bound here and in cleanup.
    for (int i = 0; i < 1002; ++i)
        IJTCache::instance()->remove(pathOf(i));
    // Drops the progress records too, so that tests can reuse ids such as 0A1B2 and still expect
    // them to be absent at first.
    ProgressInfoManager::finalize();
}

void tst_TicketCache::cleanup()
{
    // The entries go before the documents, otherwise the cache would be left with pointers to
    // deleted documents.
    for (int i = 0; i < 1002; ++i)
        IJTCache::instance()->remove(pathOf(i));
    qDeleteAll(m_docs);
    m_docs.clear();
}

void tst_TicketCache::cacheKeepsFirstDocument()
{
    IJTCache *cache = IJTCache::instance();
    QCOMPARE(cache, IJTCache::instance());
    QCOMPARE(cache->capacity(), 1000);
    m_docs << new QDomDocument << new QDomDocument;
    // A path that is not cached gives a null pointer.
    QVERIFY(!cache->getIJT(pathOf(1)));
    cache->setIJT(pathOf(1), m_docs.at(0));
    // A second document for a cached path is not taken: the first stays, and the count remains 1.
    cache->setIJT(pathOf(1), m_docs.at(1));
    QCOMPARE(cache->getIJT(pathOf(1)), m_docs.at(0));
    QCOMPARE(cache->count(), 1);
}

void tst_TicketCache::cacheEvictsLeastRecentlyUsed()
{
    IJTCache *cache = IJTCache::instance();
    auto *doc = new QDomDocument;
    m_docs << doc;
    // Fills the cache exactly to its capacity, so the next new path must push one out. Sharing one
    // document is enough, as only the presence of a path matters.
    for (int i = 0; i < 1000; ++i)
        cache->setIJT(pathOf(i), doc);
    QCOMPARE(cache->count(), 1000);
    // Reading the oldest one makes it the most recent: path 1 is evicted.
    QCOMPARE(cache->getIJT(pathOf(0)), doc);
    cache->setIJT(pathOf(1000), doc);
    QCOMPARE(cache->count(), 1000);
    QVERIFY(cache->getIJT(pathOf(0)));
    QVERIFY(!cache->getIJT(pathOf(1)));
    QVERIFY(cache->getIJT(pathOf(1000)));
    // Storing a cached path again only refreshes it.
    cache->setIJT(pathOf(2), doc);
    // Path 1 is already out, 0 and 1000 were just read and 2 was just stored again, so path 3 is
    // now the least recently used and makes room.
    cache->setIJT(pathOf(1001), doc);
    QVERIFY(cache->getIJT(pathOf(2)));
    QVERIFY(!cache->getIJT(pathOf(3)));
}

void tst_TicketCache::cacheRemove()
{
    IJTCache *cache = IJTCache::instance();
    m_docs << new QDomDocument;
    cache->setIJT(pathOf(5), m_docs.first());
    // Removing a path that is not cached leaves the other entries alone.
    cache->remove(pathOf(6));
    QCOMPARE(cache->count(), 1);
    cache->remove(pathOf(5));
    QCOMPARE(cache->count(), 0);
    QVERIFY(!cache->getIJT(pathOf(5)));
}

void tst_TicketCache::ticketDestructionForgetsPath()
{
    TicketTest::Environment env;
    std::unique_ptr<IJT> ticket(TicketTest::newTicket("0A1B2"));
    QVERIFY(ticket->save());
    std::unique_ptr<IJT> opened(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(opened);
    auto *doc = new QDomDocument;
    m_docs << doc;
    // Stored under the path the opened ticket reports and looked up by the environment's path, so
    // both must spell the same key.
    IJTCache::instance()->setIJT(opened->getFilePath(), doc);
    QVERIFY(IJTCache::instance()->getIJT(env.ticketPath("0A1B2")));
    // Destroying this one ticket object drops the entry, although the first object for the same
    // ticket still exists.
    opened.reset();
    QVERIFY(!IJTCache::instance()->getIJT(env.ticketPath("0A1B2")));
}

void tst_TicketCache::cacheFromThreads()
{
    auto *doc = new QDomDocument;
    m_docs << doc;
    QList<QThread *> workers;
    for (int t = 0; t < 4; ++t) {
        workers.append(QThread::create([t, doc] {
            for (int i = 0; i < 500; ++i) {
                // The ranges overlap: thread 0 stores paths 0 to 499, while thread 2 stores 1000
                // and 1001, then wraps round to 0 to 497. Together the threads use 1002 paths, two
                // more than fit.
                const QString path = pathOf((t * 500 + i) % 1002);
                IJTCache::instance()->setIJT(path, doc);
                // The result is not checked, since another thread may have removed or evicted the
                // path.
                IJTCache::instance()->getIJT(pathOf(i % 1002));
                if (i % 7 == 0)
                    IJTCache::instance()->remove(path);
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    QVERIFY(IJTCache::instance()->count() <= 1000);
}

void tst_TicketCache::progressDefaults()
{
    ProgressInfoManager *manager = ProgressInfoManager::instance();
    QCOMPARE(manager, ProgressInfoManager::instance());
    // An unknown id gives a default item, and asking for it does not add it, as the last check
    // shows.
    const ProgressCacheItem item = manager->getItem("0A1B2");
    QVERIFY(!item.valid);
    QVERIFY(!item.hidden);
    QVERIFY(item.activeFileName.isEmpty());
    QVERIFY(item.submitTime.isNull());
    QVERIFY(item.jobStateTime.isNull());
    QVERIFY(item.holdConnection.isNull());
    QVERIFY(item.checkpoint.isNull());
    QCOMPARE(item.fileExists, 0);
    QCOMPARE(item.mobile, 0);
    QVERIFY(!manager->containsItem("0A1B2"));
}

void tst_TicketCache::progressInsertReplaces()
{
    ProgressInfoManager *manager = ProgressInfoManager::instance();
    manager->insertItem("0A1B2", record("F", "/a"));
    ProgressCacheItem other;
    other.valid = true;
    other.checkpoint = "Approve";
    // The new record replaces the old one whole; fields it leaves unset do not keep their earlier
    // values.
    manager->insertItem("0A1B2", other);
    const ProgressCacheItem read = manager->getItem("0A1B2");
    QCOMPARE(read.checkpoint, QStringLiteral("Approve"));
    QCOMPARE(read.activeFileName, QString());
    QCOMPARE(read.submitInfo.userName, QString());
}

void tst_TicketCache::progressInvalidate()
{
    ProgressInfoManager *manager = ProgressInfoManager::instance();
    // Invalidating an unknown id must not create an entry for it.
    manager->invalidateItem("0A1B2");
    QVERIFY(!manager->containsItem("0A1B2"));
    manager->insertItem("0A1B2", record("F", "/a"));
    manager->insertItem("0A1B3", record("F", "/b"));
    manager->insertItem("0A1B4", record("F", "/c"));
    manager->invalidateItem("0A1B2");
    // Invalid is not the same as absent: the record stays readable with its old fields, and only
    // its valid flag is cleared.
    QVERIFY(manager->containsItem("0A1B2"));
    QVERIFY(!manager->getItem("0A1B2").valid);
    QCOMPARE(manager->getItem("0A1B2").activeFileName, QStringLiteral("/a"));
    manager->invalidateItems(QStringList({"0A1B3", "ZZZZZ"}));
    QVERIFY(!manager->getItem("0A1B3").valid);
    QVERIFY(manager->getItem("0A1B4").valid);
    QVERIFY(!manager->containsItem("ZZZZZ"));
    manager->invalidateItems();
    QVERIFY(!manager->getItem("0A1B4").valid);
}

void tst_TicketCache::progressInvalidateForFlow()
{
    ProgressInfoManager *manager = ProgressInfoManager::instance();
    manager->insertItem("0A1B2", record("F", "/a"));
    manager->insertItem("0A1B3", record("G", "/b"));
    // Flow ids are matched by case, so invalidating "F" leaves this record valid.
    manager->insertItem("0A1B4", record("f", "/c"));
    manager->invalidateItemsForFlow("F");
    const ProgressCacheItem item = manager->getItem("0A1B2");
    QVERIFY(!item.valid);
    QCOMPARE(item.activeFileName, QStringLiteral("/a"));
    QCOMPARE(item.fileExists, 1);
    QCOMPARE(item.submitInfo.userName, QStringLiteral("ann"));
    QVERIFY(manager->getItem("0A1B3").valid);
    QVERIFY(manager->getItem("0A1B4").valid);
}

void tst_TicketCache::progressRemove()
{
    ProgressInfoManager *manager = ProgressInfoManager::instance();
    for (const QString &id : QStringList({"0A1B2", "0A1B3", "0A1B4", "0A1B5"}))
        manager->insertItem(id, record("F", id));
    manager->removeItem("0A1B2");
    QVERIFY(!manager->containsItem("0A1B2"));
    manager->removeItems(QStringList({"0A1B3", "0A1B4"}));
    QVERIFY(!manager->containsItem("0A1B3"));
    QVERIFY(manager->containsItem("0A1B5"));
    manager->removeItems();
    QVERIFY(!manager->containsItem("0A1B5"));
    ProgressInfoManager::finalize();
    // Asks for the instance again instead of using the earlier pointer, because finalize came in
    // between.
    QVERIFY(!ProgressInfoManager::instance()->containsItem("0A1B5"));
}

void tst_TicketCache::progressFromThreads()
{
    QList<QThread *> workers;
    for (int t = 0; t < 4; ++t) {
        workers.append(QThread::create([t] {
            ProgressInfoManager *manager = ProgressInfoManager::instance();
            for (int i = 0; i < 500; ++i) {
                // Each thread has 50 ids of its own: thread 2 at i = 57 uses "20007".
                const QString id = QStringLiteral("%1%2").arg(t).arg(i % 50, 4, 10, QLatin1Char('0'));
                manager->insertItem(id, record(QString::number(t), id));
                // Aims at the next thread's flow, so records are invalidated while their own
                // thread is rewriting them; thread 3 reaches round to flow "0".
                manager->invalidateItemsForFlow(QString::number((t + 1) % 4));
                manager->getItem(id);
                if (i % 5 == 0)
                    manager->removeItem(id);
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    // Removal hits only ids whose i is a multiple of 5. This one comes from i = 1, 51, 101 and so
    // on, so it is never removed, and invalidation keeps it in the cache.
    QVERIFY(ProgressInfoManager::instance()->containsItem("00001"));
}

// A thread reads and writes records without pause while the cache is
// finalized again and again: finalize waits for the call inside, and no
// call touches a deleted cache (AddressSanitizer would report it).
void tst_TicketCache::progressFinalizeWhileUsed()
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
    QThread *user = QThread::create([&] {
        for (int i = 0; !stop; ++i) {
            const QString jobId = QStringLiteral("J%1").arg(i % 50);
            // Fetches the instance for every call, since finalize may run between any two of them.
            ProgressInfoManager::instance()->insertItem(jobId, record(QStringLiteral("F"), jobId));
            const ProgressCacheItem item = ProgressInfoManager::instance()->getItem(jobId);
            // Found, or gone with a finalized cache; never another job's.
            if (item.valid && item.activeFileName != jobId)
                ++wrong;
            ProgressInfoManager::instance()->invalidateItemsForFlow(QStringLiteral("F"));
            ++calls;
        }
    });
    user->start();
    for (int round = 0; round < 100; ++round) {
        // Waits for three more passes, so the cache is in use again before the next finalize: with
        // 40 passes done, it goes on at 43. The deadline keeps a stuck worker from hanging the
        // loop.
        const int before = calls;
        const QDeadlineTimer deadline(30000);
        while (calls < before + 3 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        ProgressInfoManager::finalize();
    }
    // The worker's loop ends only on this flag, and it uses local variables of this function, so
    // it must finish before they go.
    stop = true;
    QVERIFY(user->wait(60000));
    delete user;
    QCOMPARE(wrong.load(), 0);
    QVERIFY(calls >= 100);
}

QTEST_GUILESS_MAIN(tst_TicketCache)
#include "tst_ticketcache.moc"
