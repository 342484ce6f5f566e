#include "core/environment/clock.h"
#include <QTest>
#include <ctime>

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
