#include "core/environment/clock.h"
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <ctime>
#include <memory>

using namespace DVCore;

namespace {

// The local offsets of instants across a year, winter and summer.
QList<int> localOffsets()
{
    QList<int> offsets;
    const QDateTime start(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC);
    for (int month = 0; month < 12; ++month)
        offsets << start.addMonths(month).toLocalTime().offsetFromUtc();
    return offsets;
}

void setTz(const QByteArray &value)
{
    if (value.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", value);
    ::tzset();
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
    QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())) < 5);
}

void tst_Clock::stampIsTheLocalTimeOfItsMoment_data()
{
    QTest::addColumn<QByteArray>("zone"); // TZ while the test runs
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("east, with summer time") << QByteArray("Europe/Berlin");
    QTest::newRow("half an hour east") << QByteArray("Asia/Kolkata");
    QTest::newRow("half an hour west") << QByteArray("America/St_Johns");
    QTest::newRow("the system's zone file") << QByteArray(":/etc/localtime");
}

// A stamp is read without the time zone; made local later (on another
// thread), it is what now() gave at its moment: same zone, same offset.
void tst_Clock::stampIsTheLocalTimeOfItsMoment()
{
    QFETCH(QByteArray, zone);
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray old = qgetenv("TZ");
    setTz(zone);
    const QDateTime before = Clock::now();
    const ClockStamp stamp = Clock::stamp();
    const QDateTime after = Clock::now();
    QDateTime made;
    std::unique_ptr<QThread> other(QThread::create([&] { made = stamp.toDateTime(); }));
    other->start();
    QVERIFY(other->wait(10000));
    QCOMPARE(made.timeSpec(), before.timeSpec());
    QCOMPARE(made.offsetFromUtc(), before.offsetFromUtc());
    QCOMPARE(made.timeZoneAbbreviation(), before.timeZoneAbbreviation());
    QVERIFY(before <= made && made <= after);
    QCOMPARE(made, QDateTime::fromMSecsSinceEpoch(made.toMSecsSinceEpoch()));
    QCOMPARE(made.toString("dd.MM.yyyy hh:mm:ss.zzz t"),
             QDateTime::fromMSecsSinceEpoch(made.toMSecsSinceEpoch()).toString("dd.MM.yyyy hh:mm:ss.zzz t"));
    setTz(wasSet ? old : QByteArray());
}

void tst_Clock::stampFollowsTheSource()
{
    // A test clock's time comes back as it was given, zone and all.
    const QDateTime fixed(QDate(2026, 3, 29), QTime(1, 59, 59, 999), QTimeZone("Europe/Berlin"));
    Clock::setSource([fixed] { return fixed; });
    const QDateTime made = Clock::stamp().toDateTime();
    Clock::setSource({});
    QCOMPARE(made, fixed);
    QCOMPARE(made.timeSpec(), fixed.timeSpec());
    QCOMPARE(made.timeZone(), fixed.timeZone());
    QVERIFY(qAbs(Clock::stamp().toDateTime().secsTo(QDateTime::currentDateTime())) < 5);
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
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray old = qgetenv("TZ");
    setTz(before);
    const QList<int> offsets = localOffsets();
    Clock::keepSystemTimeZone();
    QCOMPARE(qgetenv("TZ"), after);
    QCOMPARE(localOffsets(), offsets);
    setTz(wasSet ? old : QByteArray());
}

QTEST_GUILESS_MAIN(tst_Clock)
#include "tst_clock.moc"
