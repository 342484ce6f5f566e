// Ticket texts that must be in their files before the save returns, but
// need no flush of their own (a ticket naming its job's next place before
// the job moves): the savers of several threads meet in one group of the
// writer thread, and each returns once its own text is in its file.
#include "core/jobs/ticketfile_p.h"
#include "tests/support/files.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace DVCore;

namespace {

QByteArray text(int owner, int round)
{
    return QByteArray("ticket ") + QByteArray::number(owner) + ' ' + QByteArray::number(round)
        + ' ' + QByteArray(600, 'x');
}

// A save that is to be in the file at return, as the hand-over's are.
bool saveInPlace(const QString &path, const QByteArray &bytes)
{
    QString failure;
    bool folderMissing = false;
    return TicketFile::write(path, bytes, false, true, failure, folderMissing);
}

// What the ticket's saves give its readers in this process now.
QByteArray seen(const QString &path)
{
    QByteArray bytes;
    return TicketFile::read(path, bytes) == TicketFile::ReadOutcome::Read ? bytes : QByteArray();
}

} // namespace

class tst_TicketGroups : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void savesOfSeveralThreadsGoTogether();
    void newFileIsWrittenDirectly();
    void saveMeanwhileIsWaitedFor_data();
    void saveMeanwhileIsWaitedFor();

private:
    QString ticketPath(int i) const
    {
        return m_dir->path() + QStringLiteral("/0/0A%1.ijt").arg(i, 3, 10, QLatin1Char('0'));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_TicketGroups::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/0")));
}

void tst_TicketGroups::cleanup()
{
    TicketFile::setBeforeSwaps({});
    TicketFile::writeWaiting();
    m_dir.reset();
}

void tst_TicketGroups::savesOfSeveralThreadsGoTogether()
{
    // Four threads save their own tickets over and over. Each save returns
    // with its text in the file (read past the queue, as a server started
    // after a kill would), and the writer takes the texts of several
    // threads through one group: its first group waits until the others'
    // texts wait too.
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    for (int i = 0; i < kThreads; ++i)
        QVERIFY(saveInPlace(ticketPath(i), text(i, 0)));
    TicketFile::writeWaiting(); // nothing of the set-up joins the groups
    std::atomic<int> groups{0};
    std::atomic<int> largest{0};
    std::atomic<bool> gathered{false};
    TicketFile::setBeforeSwaps([&](size_t texts) {
        if (groups.fetch_add(1) == 0) {
            // The first saves of the others are waiting once their readers
            // see them.
            QDeadlineTimer deadline(20000);
            bool all = false;
            while (!all && !deadline.hasExpired()) {
                all = true;
                for (int i = 0; i < kThreads; ++i)
                    all = all && seen(ticketPath(i)) != text(i, 0);
                if (!all)
                    QThread::msleep(1);
            }
            gathered.store(all);
        }
        int most = largest.load();
        while (int(texts) > most && !largest.compare_exchange_weak(most, int(texts))) {
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            for (int round = 1; round <= kRounds; ++round) {
                if (!saveInPlace(ticketPath(i), text(i, round))
                    || TestSupport::readFile(ticketPath(i)) != text(i, round))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        QVERIFY(thread->wait(120000));
    QCOMPARE(wrong.load(), 0);
    QVERIFY(gathered.load());
    QVERIFY2(largest.load() >= 2, qPrintable(QString::number(largest.load())));
    QVERIFY(groups.load() < kThreads * kRounds);
    for (int i = 0; i < kThreads; ++i)
        QCOMPARE(TestSupport::readFile(ticketPath(i)), text(i, kRounds));
    // The tickets, and no file of a group left once nothing waits.
    TicketFile::setBeforeSwaps({});
    TicketFile::writeWaiting();
    QCOMPARE(QDir(m_dir->path() + QStringLiteral("/0")).entryList(QDir::Files | QDir::Hidden).size(),
             kThreads);
}

void tst_TicketGroups::newFileIsWrittenDirectly()
{
    // A file that is not there yet has no place to swap into: the save
    // writes it at once, on the saver's thread, as before.
    std::atomic<int> groups{0};
    TicketFile::setBeforeSwaps([&](size_t) { ++groups; });
    QVERIFY(saveInPlace(ticketPath(7), text(7, 1)));
    QCOMPARE(TestSupport::readFile(ticketPath(7)), text(7, 1));
    QCOMPARE(groups.load(), 0);
}

void tst_TicketGroups::saveMeanwhileIsWaitedFor_data()
{
    QTest::addColumn<bool>("direct");
    QTest::newRow("a deferred save") << false;
    QTest::newRow("a direct durable save") << true;
}

void tst_TicketGroups::saveMeanwhileIsWaitedFor()
{
    // While the group that holds a waiting saver's text is on its way,
    // another thread saves the same ticket anew. The older text is never
    // swapped in over it; the saver returns once the newer text is in the
    // file (it is as late as its own, or later).
    QFETCH(bool, direct);
    const QString path = ticketPath(1);
    QVERIFY(saveInPlace(path, text(1, 0)));
    TicketFile::writeWaiting();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    TicketFile::setBeforeSwaps([&](size_t) {
        std::unique_lock<std::mutex> locker(mutex);
        if (held)
            return; // only the first group waits
        held = true;
        changed.notify_all();
        changed.wait_for(locker, std::chrono::seconds(20), [&] { return release; });
    });
    const auto letGo = qScopeGuard([&] {
        std::lock_guard<std::mutex> locker(mutex);
        release = true;
        changed.notify_all();
    });
    std::atomic<bool> saved{false};
    std::atomic<bool> returned{false};
    std::unique_ptr<QThread> saver(QThread::create([&] {
        saved.store(saveInPlace(path, text(1, 1)));
        returned.store(true);
    }));
    saver->start();
    {
        std::unique_lock<std::mutex> locker(mutex);
        QVERIFY(changed.wait_for(locker, std::chrono::seconds(20), [&] { return held; }));
    }
    // The group is written, not yet swapped in: the saver still waits.
    QVERIFY(!returned.load());
    if (direct) {
        QString failure;
        bool folderMissing = false;
        QVERIFY(TicketFile::write(path, text(1, 2), true, true, failure, folderMissing));
    } else {
        QVERIFY(TicketFile::writeLater(path, text(1, 2)));
    }
    {
        std::lock_guard<std::mutex> locker(mutex);
        release = true;
        changed.notify_all();
    }
    QVERIFY(saver->wait(20000));
    QVERIFY(saved.load());
    QCOMPARE(TestSupport::readFile(path), text(1, 2));
    QCOMPARE(seen(path), text(1, 2));
}

QTEST_MAIN(tst_TicketGroups)
#include "tst_ticketgroups.moc"
