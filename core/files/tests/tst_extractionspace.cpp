// The account of what extractions under way still will write: reserved,
// given back as written and when a reservation ends, two threads racing
// for the last room of one disk, and a zip extraction that meets another's
// reservation, and a RAR extraction that does.
#include "core/files/ziphelper.h"
#include "core/files/rarhelper.h"
#include "rarfixture.h"
#include "tests/support/files.h"
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <optional>
#include <thread>

class tst_ExtractionSpace : public QObject
{
    Q_OBJECT
private slots:
    void reservedAndGivenBack();
    void twoThreadsRaceForTheLastRoom();
    void threadsWritingLeaveNothingReserved();
    void zipExtractionWaitsForAnothersReserve();
    void rarExtractionWaitsForAnothersReserve();

private:
    // The room an extraction would have on the disk of `folder` now.
    // Runs of a test that the disk's other users can spoil.
    static constexpr int kAttempts = 5;
    // Empties `destination` and has a new `other` extraction hold all of
    // its room but `left` bytes.
    static bool holdAllBut(const QString &destination, qint64 left,
                           std::optional<ExtractionSpace::Reservation> &other)
    {
        if (!QDir(destination).removeRecursively() || !QDir().mkpath(destination))
            return false;
        other.reset();
        other.emplace();
        return ExtractionSpace::reserve(destination, roomOf(destination) - left, &*other)
            == ExtractionSpace::Fit::Fits;
    }
    static qint64 roomOf(const QString &folder)
    {
        qint64 usable = -1;
        ExtractionSpace::Reservation none;
        ExtractionSpace::reserve(folder, 0, &none, &usable);
        return usable;
    }
    QTemporaryDir m_dir;
};

void tst_ExtractionSpace::reservedAndGivenBack()
{
    QVERIFY(m_dir.isValid());
    const QString folder = m_dir.path();
    const qint64 room = roomOf(folder);
    QVERIFY2(room > 4096, qPrintable(QString::number(room)));
    QCOMPARE(ExtractionSpace::reservedOn(folder), qint64(0));
    {
        ExtractionSpace::Reservation reservation;
        const qint64 bytes = room / 2;
        QCOMPARE(ExtractionSpace::reserve(folder, bytes, &reservation), ExtractionSpace::Fit::Fits);
        QCOMPARE(ExtractionSpace::reservedOn(folder), bytes);
        QCOMPARE(reservation.left(), bytes);
        reservation.written(1000);
        QCOMPARE(ExtractionSpace::reservedOn(folder), bytes - 1000);
        // More written than reserved gives back no more than is left.
        reservation.written(bytes);
        QCOMPARE(reservation.left(), qint64(0));
        QCOMPARE(ExtractionSpace::reservedOn(folder), qint64(0));

        QCOMPARE(ExtractionSpace::reserve(folder, bytes, &reservation), ExtractionSpace::Fit::Fits);
        // Another disk's folder does not see it; a missing one has no disk.
        QCOMPARE(ExtractionSpace::reservedOn(QStringLiteral("/proc")), qint64(0));
        ExtractionSpace::Reservation other;
        QCOMPARE(ExtractionSpace::reserve(folder + "/missing", 1, &other),
                 ExtractionSpace::Fit::Unknown);
        // Beyond what the disk could ever hold: never fits.
        QCOMPARE(ExtractionSpace::reserve(folder, qint64(1) << 62, &other), ExtractionSpace::Fit::TooLarge);
        QCOMPARE(other.left(), qint64(0));
    } // the reservation ends here: its rest is given back
    QCOMPARE(ExtractionSpace::reservedOn(folder), qint64(0));
}

void tst_ExtractionSpace::twoThreadsRaceForTheLastRoom()
{
    // Each of two threads asks for six tenths of the room at the same
    // moment: one gets it, the other is told to wait for it, every round.
    const QString folder = m_dir.path();
    for (int round = 0; round < 200; ++round) {
        const qint64 bytes = roomOf(folder) / 10 * 6;
        QVERIFY(bytes > 0);
        ExtractionSpace::Reservation reservations[2];
        ExtractionSpace::Fit fits[2] = {ExtractionSpace::Fit::Unknown, ExtractionSpace::Fit::Unknown};
        std::atomic<int> ready{0};
        const auto run = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            fits[i] = ExtractionSpace::reserve(folder, bytes, &reservations[i]);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        const int fitting = int(fits[0] == ExtractionSpace::Fit::Fits) + int(fits[1] == ExtractionSpace::Fit::Fits);
        QCOMPARE(fitting, 1);
        const int waiting = int(fits[0] == ExtractionSpace::Fit::WaitsForRoom)
            + int(fits[1] == ExtractionSpace::Fit::WaitsForRoom);
        QCOMPARE(waiting, 1);
        QCOMPARE(ExtractionSpace::reservedOn(folder), bytes);
        reservations[0].release();
        reservations[1].release();
        QCOMPARE(ExtractionSpace::reservedOn(folder), qint64(0));
    }
}

void tst_ExtractionSpace::threadsWritingLeaveNothingReserved()
{
    // Threads reserve, give back in pieces and end their reservations at
    // once; what the account holds is each moment's sum, and nothing at
    // the end.
    const QString folder = m_dir.path();
    const qint64 piece = qMax<qint64>(1, roomOf(folder) / 64);
    std::atomic<int> fitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                ExtractionSpace::Reservation reservation;
                if (ExtractionSpace::reserve(folder, piece * (1 + (i + t) % 4), &reservation)
                    != ExtractionSpace::Fit::Fits)
                    continue;
                fitted.fetch_add(1);
                reservation.written(piece / 2);
                if (i % 2)
                    reservation.written(piece);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY(fitted.load() > 0);
    QCOMPARE(ExtractionSpace::reservedOn(folder), qint64(0));
}

void tst_ExtractionSpace::zipExtractionWaitsForAnothersReserve()
{
    const QString source = m_dir.filePath("job");
    QVERIFY(QDir().mkpath(source));
    QByteArray bytes(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(QRandomGenerator::global()->generate());
    QVERIFY(TestSupport::writeFile(source + "/data.bin", bytes));
    const QString archive = m_dir.filePath("job.zip");
    QVERIFY(ZipHelper::compressItem(source, archive, false, QString(), 0));

    // Another extraction holds all but half the archive's bytes of the room.
    // (Other programs freeing room on the same disk meanwhile, the suite's
    // other tests, say, can let the extraction fit: the run is made again
    // then, a few times at most.)
    const QString destination = m_dir.filePath("out");
    std::optional<ExtractionSpace::Reservation> other;
    ZipHelper::Report report;
    bool refused = false;
    for (int attempt = 0; attempt < kAttempts && !refused; ++attempt) {
        QVERIFY(holdAllBut(destination, bytes.size() / 2, other));
        report = ZipHelper::Report();
        refused = !ZipHelper::extractFiles(archive, destination, false, QString(), false, &report);
    }
    QVERIFY(refused);
    QVERIFY(report.waitForRoom);
    QVERIFY2(report.diskCause.contains("other extractions under way"), qPrintable(report.diskCause));
    QCOMPARE(report.cause, report.diskCause);
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());

    // Once the other is done, it passes, and leaves nothing reserved.
    other.reset();
    report = ZipHelper::Report();
    QVERIFY2(ZipHelper::extractFiles(archive, destination, false, QString(), false, &report),
             qPrintable(report.cause));
    QVERIFY(!report.waitForRoom);
    QCOMPARE(TestSupport::readFile(destination + "/job/data.bin"), bytes);
    QCOMPARE(ExtractionSpace::reservedOn(destination), qint64(0));
}

void tst_ExtractionSpace::rarExtractionWaitsForAnothersReserve()
{
    const QByteArray bytes(1 << 20, 'r');
    RarFixture::Archive content;
    content.entries = {{"data.bin", bytes}};
    const QString archive = m_dir.filePath("job.rar");
    QVERIFY(RarFixture::writeArchive(archive, RarFixture::rar5(content)));
    const QString destination = m_dir.filePath("rar out");

    // As for a zip archive, made again when others freed room meanwhile.
    std::optional<ExtractionSpace::Reservation> other;
    QStringList errors;
    bool waitForRoom = false;
    bool refused = false;
    for (int attempt = 0; attempt < kAttempts && !refused; ++attempt) {
        QVERIFY(holdAllBut(destination, bytes.size() / 2, other));
        errors.clear();
        waitForRoom = false;
        refused = !RarHelper::extractFiles(archive, destination, QString(), &errors, nullptr,
                                           &waitForRoom);
    }
    QVERIFY(refused);
    QVERIFY(waitForRoom);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("other extractions under way"), qPrintable(errors.first()));
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());

    other.reset();
    errors.clear();
    QVERIFY2(RarHelper::extractFiles(archive, destination, QString(), &errors, nullptr, &waitForRoom),
             qPrintable(errors.join("; ")));
    QVERIFY(!waitForRoom);
    QCOMPARE(TestSupport::readFile(destination + "/data.bin"), bytes);
    QCOMPARE(ExtractionSpace::reservedOn(destination), qint64(0));
}

QTEST_MAIN(tst_ExtractionSpace)
#include "tst_extractionspace.moc"
