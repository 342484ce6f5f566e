// Ticket texts that must be in their files before the save returns, but
// need no flush of their own (a ticket naming its job's next place before
// the job moves): each saver puts its text in on its own thread, through a
// file kept from an earlier swap, waits for its own write only (not for the
// writer thread's groups nor other savers) and returns once it is in its
// file; a deferred text of the same file never comes over it.
#include "core/jobs/ticketfile_p.h"
#include "tests/support/files.h"
#include "tests/support/heldswaps.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace DVCore;

namespace {

QByteArray text(int owner, int round)
{
    return QByteArray("ticket ") + QByteArray::number(owner) + ' ' + QByteArray::number(round)
        + ' ' + QByteArray(600, 'x');
}

// The round of a text(), -1 for another text.
int roundIn(const QByteArray &bytes)
{
    const QList<QByteArray> words = bytes.split(' ');
    bool ok = false;
    const int round = words.size() > 2 ? words.at(2).toInt(&ok) : -1;
    return ok ? round : -1;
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
    void textBeforeItsCallerGoesOn_data();
    void textBeforeItsCallerGoesOn();
    void textsOfTwoThreadsGoInTogether();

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
    std::optional<TestSupport::HeldSwaps> hold;
    if (inGroup)
        hold.emplace();
    QVERIFY(TicketFile::writeLater(path, text(1, 1)));
    if (inGroup)
        QVERIFY(hold->waitHeld());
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
    QCOMPARE(hold && hold->isHeld(), inGroup);
    if (hold)
        hold->release();
    TicketFile::writeWaiting();
    QCOMPARE(TestSupport::readFile(path), text(1, 2));
    QCOMPARE(seen(path), text(1, 2));
}

void tst_TicketGroups::textBeforeItsCallerGoesOn_data()
{
    QTest::addColumn<QString>("meanwhile"); // what happens before the writer swaps it in
    QTest::addColumn<bool>("taken");        // writeThen takes the text
    QTest::addColumn<bool>("written");      // its caller is told it is in
    QTest::addColumn<int>("last");          // the round of the text the file ends with; -1: none
    QTest::newRow("the file is there") << "" << true << true << 1;
    QTest::newRow("no file") << "no file" << false << false << -1;
    QTest::newRow("the file goes before its swap") << "remove" << true << false << -1;
    QTest::newRow("an older deferred text waits") << "older waits" << true << true << 1;
    // Taken on the waiting text's look at the file: the swap finds it gone.
    QTest::newRow("an older deferred text waits, the file went since")
        << "older waits, file went" << true << false << -1;
    QTest::newRow("a newer deferred text comes meanwhile") << "newer comes" << true << true << 2;
    QTest::newRow("the caller saves again when told") << "save when told" << true << true << 3;
}

void tst_TicketGroups::textBeforeItsCallerGoesOn()
{
    // A text whose caller goes on once it is in its file, without waiting
    // for it: the writer puts it in, and tells the caller after, on its own
    // thread. A text that can't go in leaves the file as it was and is told
    // as not written; an older waiting text never comes over it, a newer
    // one does.
    QFETCH(QString, meanwhile);
    QFETCH(bool, taken);
    QFETCH(bool, written);
    QFETCH(int, last);
    const QString path = ticketPath(3);
    // Permissions of its own, which every new text of the file keeps.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    if (meanwhile != QLatin1String("no file")) {
        QVERIFY(saveInPlace(path, text(3, 0)));
        TicketFile::writeWaiting();
        QVERIFY(QFile::setPermissions(path, own));
    }
    if (meanwhile.startsWith(QLatin1String("older waits")))
        QVERIFY(TicketFile::writeLater(path, text(3, -5)));
    if (meanwhile == QLatin1String("older waits, file went"))
        QVERIFY(QFile::remove(path));
    TestSupport::HeldSwaps hold;
    std::atomic<int> told{0};
    std::atomic<bool> toldWritten{false};
    QByteArray inFileWhenTold;
    Qt::HANDLE tellingThread = nullptr;
    const bool wasTaken = TicketFile::writeThen(path, text(3, 1), [&](bool in) {
        inFileWhenTold = TestSupport::readFile(path);
        tellingThread = QThread::currentThreadId();
        toldWritten.store(in);
        if (meanwhile == QLatin1String("save when told"))
            saveInPlace(path, text(3, 3));
        ++told;
    });
    QCOMPARE(wasTaken, taken);
    if (taken) {
        QVERIFY(hold.waitHeld());
        // On the disk, not yet in the file: the caller went on all the same.
        QCOMPARE(TestSupport::readFile(path),
                 meanwhile == QLatin1String("older waits, file went") ? QByteArray() : text(3, 0));
        QCOMPARE(told.load(), 0);
        if (meanwhile == QLatin1String("remove"))
            QVERIFY(QFile::remove(path));
        if (meanwhile == QLatin1String("newer comes"))
            QVERIFY(TicketFile::writeLater(path, text(3, 2)));
        hold.release();
    }
    TicketFile::waitForThens();
    QCOMPARE(told.load(), taken ? 1 : 0);
    if (taken) {
        QCOMPARE(toldWritten.load(), written);
        QVERIFY(tellingThread != QThread::currentThreadId());
        QCOMPARE(inFileWhenTold, written ? text(3, 1) : QByteArray());
    }
    TicketFile::writeWaiting();
    QCOMPARE(TestSupport::readFile(path), last < 0 ? QByteArray() : text(3, last));
    QCOMPARE(QFileInfo::exists(path), last >= 0);
    if (last >= 0)
        QCOMPARE(QFile::permissions(path) & QFile::Permissions(0x7077), own); // owner, group, others
    // Nothing left beside the ticket once nothing waits.
    QCOMPARE(filesInFolder(), last >= 0 ? 1 : 0);
}

void tst_TicketGroups::textsOfTwoThreadsGoInTogether()
{
    // Two threads hand texts of their own tickets to the writer, each round
    // without waiting for the last. Every caller is told once, with its
    // text (or a later one) in the file, in the order its thread handed
    // them; the texts go
    // to the disk in groups (one wait for each), and waitForThens returns
    // only once every caller was told.
    constexpr int kThreads = 2;
    constexpr int kTickets = 12;
    constexpr int kRounds = 6;
    for (int owner = 0; owner < kThreads; ++owner)
        for (int i = 0; i < kTickets; ++i)
            QVERIFY(saveInPlace(ticketPath(owner * 100 + i), text(owner * 100 + i, 0)));
    TicketFile::writeWaiting();
    std::atomic<int> groups{0};
    std::atomic<int> grouped{0};
    TicketFile::setBeforeSwaps([&](size_t texts) {
        ++groups;
        grouped += int(texts);
    });
    std::mutex mutex;
    std::vector<std::vector<int>> toldOrder(kThreads);
    std::atomic<int> wrong{0};
    std::atomic<int> refused{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int owner = 0; owner < kThreads; ++owner) {
        threads.emplace_back(QThread::create([&, owner] {
            int handed = 0;
            for (int round = 1; round <= kRounds; ++round) {
                for (int i = 0; i < kTickets; ++i) {
                    const int ticket = owner * 100 + i;
                    const QString path = ticketPath(ticket);
                    const QByteArray bytes = text(ticket, round);
                    const int order = handed++;
                    const bool taken = TicketFile::writeThen(path, bytes, [&, owner, path, round,
                                                                           order](bool in) {
                        // Its text, or one of a later round: the writer
                        // goes on with the next texts while callers are
                        // told.
                        if (!in || roundIn(TestSupport::readFile(path)) < round)
                            ++wrong;
                        std::lock_guard<std::mutex> locker(mutex);
                        toldOrder[size_t(owner)].push_back(order);
                    });
                    if (!taken)
                        ++refused;
                }
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        QVERIFY(thread->wait(120000));
    TicketFile::waitForThens();
    QCOMPARE(refused.load(), 0);
    QCOMPARE(wrong.load(), 0);
    for (int owner = 0; owner < kThreads; ++owner) {
        std::vector<int> expected(size_t(kTickets * kRounds));
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = int(i);
        QCOMPARE(toldOrder[size_t(owner)], expected);
    }
    QCOMPARE(grouped.load(), kThreads * kTickets * kRounds);
    QVERIFY2(groups.load() < grouped.load(), qPrintable(QString::number(groups.load())));
    for (int owner = 0; owner < kThreads; ++owner)
        for (int i = 0; i < kTickets; ++i)
            QCOMPARE(TestSupport::readFile(ticketPath(owner * 100 + i)),
                     text(owner * 100 + i, kRounds));
    TicketFile::setBeforeSwaps({});
    TicketFile::writeWaiting();
    QCOMPARE(filesInFolder(), kThreads * kTickets);
}

QTEST_MAIN(tst_TicketGroups)
#include "tst_ticketgroups.moc"
