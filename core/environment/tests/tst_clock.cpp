/*
 * Compares the clock's times, stamps and texts with what QDateTime gives for the same instants, in
 * zones chosen through the TZ variable. Tests that replace the time source clear it again with an
 * empty function, because the source would otherwise stay in force for later tests. Tests that
 * depend on the zone hold a ZoneGuard while they run. The table-driven text checks gather their
 * mismatches and report them together, so one run shows all formats or instants that differ.
 */
#include "core/environment/clock.h"
#include "tests/support/zoneguard.h"
#include <QTest>
#include <atomic>
#include <thread>
#include <QThread>
#include <QTimeZone>
#include <memory>

using namespace DVCore;

namespace {

// The local offsets of instants across a year, winter and summer.
QList<int> localOffsets()
{
    QList<int> offsets;
    // The 15th exists in every month, so addMonths() never has to shift the day. For Europe/Berlin
    // the list is 3600 for January to March, 7200 for April to October and 3600 for the last two
    // months.
    const QDateTime start(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
    for (int month = 0; month < 12; ++month)
        offsets << start.addMonths(month).toLocalTime().offsetFromUtc();
    return offsets;
}

} // namespace

class tst_Clock : public QObject
{
    Q_OBJECT

private slots:
    void sourceOverridesSystemClock();
    void stampIsTheLocalTimeOfItsMoment_data();
    void stampIsTheLocalTimeOfItsMoment();
    void stampFollowsTheSource();
    void localTextAcrossOffsetChanges_data();
    void localTextAcrossOffsetChanges();
    void nowTextIsNowsText();
    void textIsToString_data();
    void textIsToString();
    void textOnTwoThreads();
    void keepSystemTimeZone_data();
    void keepSystemTimeZone();
};

void tst_Clock::sourceOverridesSystemClock()
{
    const QDateTime fixed(QDate(2026, 3, 1), QTime(8, 30));
    Clock::setSource([fixed] { return fixed; });
    QCOMPARE(Clock::now(), fixed);
    QCOMPARE(Clock::today(), fixed.date());
    Clock::setSource({});
    // With the source cleared the real time is back. The two readings happen one after the other,
    // so they are allowed to differ by a few seconds.
    QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())) < 5);
}

void tst_Clock::stampIsTheLocalTimeOfItsMoment_data()
{
    QTest::addColumn<QByteArray>("zone"); // TZ while the test runs
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("east, with summer time") << QByteArray("Europe/Berlin");
    QTest::newRow("half an hour east") << QByteArray("Asia/Kolkata");
    QTest::newRow("half an hour west") << QByteArray("America/St_Johns");
    // The leading colon is the form of TZ that names a zone file for the C library instead of
    // describing a zone.
    QTest::newRow("the system's zone file") << QByteArray(":/etc/localtime");
}

// A stamp is read without the time zone; made local later (on another
// thread), it is what now() gave at its moment: same zone, same offset.
void tst_Clock::stampIsTheLocalTimeOfItsMoment()
{
    QFETCH(QByteArray, zone);
    const TestSupport::ZoneGuard zoneSet(zone);
    // The clock moves on between calls, so equality cannot be asked for. The stamp is taken
    // between two readings and must lie between them.
    const QDateTime before = Clock::now();
    const ClockStamp stamp = Clock::stamp();
    const QDateTime after = Clock::now();
    QDateTime made;
    std::unique_ptr<QThread> other(QThread::create([&] { made = stamp.toDateTime(); }));
    other->start();
    // `made` is written by the other thread; reading it is allowed once wait() has returned true.
    QVERIFY(other->wait(10000));
    // Comparing two QDateTime values compares their instants alone, so 12:00 UTC equals 13:00 at
    // +01:00. The kind of time, the offset and the abbreviation therefore need checks of their
    // own.
    QCOMPARE(made.timeSpec(), before.timeSpec());
    QCOMPARE(made.offsetFromUtc(), before.offsetFromUtc());
    QCOMPARE(made.timeZoneAbbreviation(), before.timeZoneAbbreviation());
    QVERIFY(before <= made && made <= after);
    QCOMPARE(made, QDateTime::fromMSecsSinceEpoch(made.toMSecsSinceEpoch()));
    QCOMPARE(made.toString("dd.MM.yyyy hh:mm:ss.zzz t"),
             QDateTime::fromMSecsSinceEpoch(made.toMSecsSinceEpoch()).toString("dd.MM.yyyy hh:mm:ss.zzz t"));
    // The wall clock of the stamp: the same instant, date and time of day.
    QDateTime wall;
    // reset() deletes the first thread, which has finished by now because its wait() succeeded.
    other.reset(QThread::create([&] { wall = stamp.toWallClock(); }));
    other->start();
    QVERIFY(other->wait(10000));
    QCOMPARE(wall, made);
    QCOMPARE(wall.offsetFromUtc(), made.offsetFromUtc());
    // Date and time of day are compared apart from the instant, since equal instants can still
    // show different wall clocks.
    QCOMPARE(wall.date(), made.date());
    QCOMPARE(wall.time(), made.time());
    QCOMPARE(wall.toString("dd.MM.yyyy hh:mm:ss.zzz"), made.toString("dd.MM.yyyy hh:mm:ss.zzz"));
}

void tst_Clock::stampFollowsTheSource()
{
    // A test clock's time comes back as it was given, zone and all.
    const QDateTime fixed(QDate(2026, 3, 29), QTime(1, 59, 59, 999), QTimeZone("Europe/Berlin"));
    Clock::setSource([fixed] { return fixed; });
    const QDateTime made = Clock::stamp().toDateTime();
    // Cleared before the comparisons: a failing QCOMPARE leaves the function at once, and the
    // fixed time would stay in force for the tests that follow.
    Clock::setSource({});
    QCOMPARE(made, fixed);
    QCOMPARE(made.timeSpec(), fixed.timeSpec());
    // Equal instants would not show a lost zone, so the zone is compared too.
    QCOMPARE(made.timeZone(), fixed.timeZone());
    Clock::setSource([fixed] { return fixed; });
    const QDateTime wall = Clock::stamp().toWallClock();
    Clock::setSource({});
    QCOMPARE(wall, fixed);
    QCOMPARE(wall.timeZone(), fixed.timeZone());
    QVERIFY(qAbs(Clock::stamp().toDateTime().secsTo(QDateTime::currentDateTime())) < 5);
}

void tst_Clock::localTextAcrossOffsetChanges_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("change"); // an instant the zone's offset changes at
    // At 01:00 UTC the clocks in Berlin go from 02:00 to 03:00, so no local time between the two
    // exists on that day.
    QTest::newRow("summer time begins") << QByteArray("Europe/Berlin")
                                        << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
    // Here they go from 03:00 back to 02:00: the same local hour comes twice, first at offset 7200
    // and then at 3600.
    QTest::newRow("summer time ends") << QByteArray("Europe/Berlin")
                                      << QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
    // 05:30 UTC is 02:00 at the winter offset of -03:30, and becomes 03:00 at -02:30.
    QTest::newRow("half an hour west, summer time begins")
        << QByteArray("America/St_Johns") << QDateTime(QDate(2026, 3, 8), QTime(5, 30), Qt::UTC);
    // A control row: the offset stays at +05:30 across all steps.
    QTest::newRow("no change in half an hour east")
        << QByteArray("Asia/Kolkata") << QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
}

// The local time's text of instants around a change of the zone's offset,
// asked one after the other on one thread (the offset is kept from one
// second to the next): each is the text of the local time itself.
void tst_Clock::localTextAcrossOffsetChanges()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, change);
    const TestSupport::ZoneGuard zoneSet(zone);
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
    const qint64 at = change.toMSecsSinceEpoch();
    QStringList wrong;
    // The steps from -1000 to -1 lie in the last second before the change, those from 0 to 999 in
    // the first second after it. In Berlin's spring row -1 gives 01:59:59.999 and 0 gives
    // 03:00:00.000. The last three go back to the change and cross it in both directions, so an
    // offset kept from an earlier instant must not be used on the wrong side.
    for (const qint64 step : {-3600000LL, -1001LL, -1000LL, -999LL, -1LL, 0LL, 1LL, 999LL, 1000LL,
                              1001LL, 5000LL, 3600000LL, 0LL, -1LL, 1LL}) {
        const qint64 msecs = at + step;
        const QString expected = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).toString(format);
        const QString made = Clock::localText(msecs, format);
        if (made != expected)
            wrong << QStringLiteral("%1: %2, not %3").arg(step).arg(made, expected);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void tst_Clock::textIsToString_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("time");
    const QByteArray berlin("Europe/Berlin");
    QTest::newRow("local, winter") << berlin << QDateTime(QDate(2026, 1, 5), QTime(7, 8, 9, 10));
    QTest::newRow("local, first second of summer time")
        << berlin << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toLocalTime();
    QTest::newRow("local, the hour told twice")
        << berlin << QDateTime(QDate(2026, 10, 25), QTime(0, 59, 59, 999), Qt::UTC).toLocalTime();
    QTest::newRow("local, half an hour off UTC")
        << QByteArray("Asia/Kolkata") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
    // The UTC rows run in Berlin's zone on purpose: a text made from local time by mistake would
    // be an hour or two off.
    QTest::newRow("UTC, leap day") << berlin << QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    // 2100 is no leap year, so the day after this one is 1 March.
    QTest::newRow("UTC, end of a century year")
        << berlin << QDateTime(QDate(2100, 2, 28), QTime(23, 59, 59, 999), Qt::UTC);
    // This instant is -999 ms from the epoch. Dividing that towards zero would give second 0 of
    // 1970 instead of the last second of 1969.
    QTest::newRow("UTC, before 1970")
        << berlin << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 1), Qt::UTC);
    QTest::newRow("UTC, year 1") << berlin << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("UTC, year 9999")
        << berlin << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // The year has five digits here, one more than "yyyy" pads to.
    QTest::newRow("UTC, year 10000") << berlin << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("UTC, before year 1") << berlin << QDateTime(QDate(-5, 6, 7), QTime(8, 9), Qt::UTC);
    // 5400 seconds are an offset of +01:30 that belongs to no named zone.
    QTest::newRow("fixed offset")
        << berlin << QDateTime(QDate(2026, 5, 6), QTime(7, 8), Qt::OffsetFromUTC, 5400);
    QTest::newRow("invalid") << berlin << QDateTime();
}

// Each format, those written directly and those left to the general
// formatter, gives the text QDateTime gives.
void tst_Clock::textIsToString()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, time);
    const TestSupport::ZoneGuard zoneSet(zone);
    // Besides padded numbers the list has unpadded fields, quoted text, day and month names, a
    // zone, a letter outside ASCII and the empty format. "AP" affects a field written before it:
    // 15 hours become 03, so a format cannot be judged by its first fields alone.
    const QStringList formats = {
        QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("hh:mm"), QStringLiteral("yyyyMMdd_hhmmsszzz"), QString(),
        QStringLiteral("d.M.yy h:m:s"), QStringLiteral("dd.MM.yyyy hh:mm:ss AP"),
        QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"), QStringLiteral("'at' hh:mm"),
        QStringLiteral("ddd dd MMM yyyy"), QStringLiteral("hh:mm:ss.z"), QStringLiteral("yyyyy"),
        QStringLiteral("hh:mm t"), QStringLiteral("\u00e9 hh")};
    QStringList wrong;
    for (int round = 0; round < 2; ++round) { // the second with the formats known
        for (const QString &format : formats) {
            const QString expected = time.toString(format);
            const QString made = Clock::text(time, format);
            if (made != expected)
                wrong << QStringLiteral("\"%1\": %2, not %3").arg(format, made, expected);
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

// Each thread keeps the formats it used: two threads asking for different
// formats at once each get the texts of their own.
void tst_Clock::textOnTwoThreads()
{
    // TZ belongs to the whole process, so it is set before the second thread starts and kept until
    // that thread has been joined.
    const TestSupport::ZoneGuard zoneSet("Europe/Berlin");
    const QDateTime start(QDate(2026, 3, 28), QTime(12, 0), Qt::UTC);
    std::atomic<int> wrong{0};
    const auto work = [&](const QStringList &formats) {
        for (int i = 0; i < 2000; ++i) {
            // 2000 steps of 97 seconds run from 28 March 12:00 UTC to 30 March 17:51:43 UTC,
            // across the start of summer time on the 29th. Minute and second change from step to
            // step.
            const QDateTime time = start.addSecs(qint64(i) * 97).toLocalTime();
            // The format changes at each step, in turns of five on one thread and four on the
            // other, so both keep switching between the formats they have used.
            const QString &format = formats.at(i % formats.size());
            if (Clock::text(time, format) != time.toString(format))
                ++wrong;
        }
    };
    const QStringList first = {QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"), QStringLiteral("hh:mm"),
                               QStringLiteral("yyyyMMdd"), QStringLiteral("ss.zzz"),
                               QStringLiteral("dd.MM.")};
    const QStringList second = {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("hh:mm t"),
                                QStringLiteral("mm:ss"), QStringLiteral("d.M.yy")};
    // The threads only count their mismatches, in an atomic because both may add to it; the
    // comparison is made on the main thread after the join.
    std::thread other([&] { work(second); });
    work(first);
    other.join();
    QCOMPARE(wrong.load(), 0);
}

void tst_Clock::nowTextIsNowsText()
{
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    // The two readings may fall on both sides of a second: a few tries.
    bool same = false;
    for (int attempt = 0; attempt < 5 && !same; ++attempt) {
        const QString before = Clock::now().toString(format);
        const QString made = Clock::nowText(format);
        const QString after = Clock::now().toString(format);
        // If the second turns between the readings, the text equals one of its neighbours: with
        // 10:00:00 before and 10:00:01 after, either is right. An attempt can miss only when more
        // than one second passes, and is then repeated.
        same = made == before || made == after;
    }
    QVERIFY(same);
    // A test clock's time, as it was given.
    const QDateTime fixed(QDate(2026, 3, 29), QTime(2, 30, 0, 5), QTimeZone("America/St_Johns"));
    Clock::setSource([fixed] { return fixed; });
    const QString given = Clock::nowText(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    Clock::setSource({});
    // The text shows the 02:30 of the given zone, whatever zone the process runs in, and pads the
    // 5 milliseconds to 005.
    QCOMPARE(given, QStringLiteral("29.03.2026 02:30:00.005"));
}

void tst_Clock::keepSystemTimeZone_data()
{
    QTest::addColumn<QByteArray>("before"); // null: unset
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("unset: the system's zone file") << QByteArray() << QByteArray(":/etc/localtime");
    QTest::newRow("set: left alone") << QByteArray("Europe/Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("set to UTC: left alone") << QByteArray("UTC") << QByteArray("UTC");
}

// The zone in use stays the one the process had: only how the library finds
// it changes.
void tst_Clock::keepSystemTimeZone()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const TestSupport::ZoneGuard zoneSet(before);
    // Taken before the call that may change TZ. Samples from a whole year also tell apart two
    // zones that agree in winter but differ in summer time.
    const QList<int> offsets = localOffsets();
    Clock::keepSystemTimeZone();
    // The variable's text may change, as in the first row, while the offsets compared next must
    // not.
    QCOMPARE(qgetenv("TZ"), after);
    QCOMPARE(localOffsets(), offsets);
}

QTEST_GUILESS_MAIN(tst_Clock)
#include "tst_clock.moc"
