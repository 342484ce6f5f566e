// Ticket texts that must be in their files before the save returns, but
// need no flush of their own (a ticket naming its job's next place before
// the job moves): each saver puts its text in on its own thread, through a
// file kept from an earlier swap, waits for its own write only (not for the
// writer thread's groups nor other savers) and returns once it is in its
// file; a deferred text of the same file never comes over it.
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
    void savesOfSeveralThreadsEachFindTheirText();
    void newFileIsWrittenDirectly();
    void olderDeferredTextNeverComesOver_data();
    void olderDeferredTextNeverComesOver();

private:
    QString ticketPath(int i) const
    {
        return m_dir->path() + QStringLiteral("/0/0A%1.ijt").arg(i, 3, 10, QLatin1Char('0'));
    }
    int filesInFolder() const
    {
        return int(QDir(m_dir->path() + QStringLiteral("/0"))
                       .entryList(QDir::Files | QDir::Hidden | QDir::System)
                       .size());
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

void tst_TicketGroups::savesOfSeveralThreadsEachFindTheirText()
{
    // Four threads save their own tickets over and over. Each save returns
    // with its text in the file (read past the queue, as a server started
    // after a kill would); none of them goes through the writer thread, and
    // the saves make no file each: the folder holds the tickets and a
    // bounded number of kept files however many saves there were.
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    for (int i = 0; i < kThreads; ++i)
        QVERIFY(saveInPlace(ticketPath(i), text(i, 0)));
    TicketFile::writeWaiting();
    std::atomic<int> groups{0};
    TicketFile::setBeforeSwaps([&](size_t) { ++groups; });
    std::atomic<int> wrong{0};
    std::atomic<int> mostFiles{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            for (int round = 1; round <= kRounds; ++round) {
                if (!saveInPlace(ticketPath(i), text(i, round))
                    || TestSupport::readFile(ticketPath(i)) != text(i, round))
                    ++wrong;
                if (i == 0) {
                    const int files = filesInFolder();
                    int most = mostFiles.load();
                    while (files > most && !mostFiles.compare_exchange_weak(most, files)) {
                    }
                }
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        QVERIFY(thread->wait(120000));
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(groups.load(), 0);
    QVERIFY2(mostFiles.load() <= kThreads + 2 * kThreads + 17,
             qPrintable(QString::number(mostFiles.load())));
    for (int i = 0; i < kThreads; ++i) {
        QCOMPARE(TestSupport::readFile(ticketPath(i)), text(i, kRounds));
        QCOMPARE(seen(ticketPath(i)), text(i, kRounds));
    }
    // The tickets, and no other file once nothing waits.
    TicketFile::setBeforeSwaps({});
    TicketFile::writeWaiting();
    QCOMPARE(filesInFolder(), kThreads);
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

void tst_TicketGroups::olderDeferredTextNeverComesOver_data()
{
    QTest::addColumn<bool>("inGroup");
    QTest::newRow("a deferred text waiting") << false;
    QTest::newRow("a deferred text the writer holds, written, not yet swapped in") << true;
}

void tst_TicketGroups::olderDeferredTextNeverComesOver()
{
    // A deferred save of the ticket waits (or is on its way in the writer
    // thread's group) when another thread saves it in place. That save
    // does not wait for the writer thread, returns with its text in the
    // file, and the older text is never swapped in over it.
    QFETCH(bool, inGroup);
    const QString path = ticketPath(1);
    QVERIFY(saveInPlace(path, text(1, 0)));
    TicketFile::writeWaiting();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    if (inGroup) {
        TicketFile::setBeforeSwaps([&](size_t) {
            std::unique_lock<std::mutex> locker(mutex);
            if (held)
                return; // only the first group waits
            held = true;
            changed.notify_all();
            changed.wait_for(locker, std::chrono::seconds(20), [&] { return release; });
        });
    }
    const auto letGo = qScopeGuard([&] {
        std::lock_guard<std::mutex> locker(mutex);
        release = true;
        changed.notify_all();
    });
    QVERIFY(TicketFile::writeLater(path, text(1, 1)));
    if (inGroup) {
        std::unique_lock<std::mutex> locker(mutex);
        QVERIFY(changed.wait_for(locker, std::chrono::seconds(20), [&] { return held; }));
    }
    std::atomic<bool> saved{false};
    std::atomic<bool> returned{false};
    std::unique_ptr<QThread> saver(QThread::create([&] {
        saved.store(saveInPlace(path, text(1, 2)));
        returned.store(true);
    }));
    saver->start();
    // While the writer thread still holds its group, the saver is back.
    QVERIFY(saver->wait(20000));
    QVERIFY(returned.load());
    QVERIFY(saved.load());
    QCOMPARE(TestSupport::readFile(path), text(1, 2));
    QCOMPARE(seen(path), text(1, 2));
    {
        std::lock_guard<std::mutex> locker(mutex);
        QCOMPARE(held, inGroup);
        release = true;
        changed.notify_all();
    }
    TicketFile::writeWaiting();
    QCOMPARE(TestSupport::readFile(path), text(1, 2));
    QCOMPARE(seen(path), text(1, 2));
    TicketFile::setBeforeSwaps({});
}

QTEST_MAIN(tst_TicketGroups)
#include "tst_ticketgroups.moc"
