// The ticket's counts of a job's entries into elements: they count per
// element, travel with the saved ticket and its copies, read as zero in a
// ticket without them, stay bounded however many elements a job passes,
// and are forgotten on request.
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/jobs/ijt.h"
#include <QTest>
#include <memory>

using namespace DVCore;
using TicketTest::Environment;
using TicketTest::newTicket;

// The tests take their own job ids, AAAAA to AAAAF, and each runs between init() and cleanup(), so
// no test finds a ticket file that another one saved.
class tst_IJTEntries : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void countsPerElement_data();
    void countsPerElement();
    void oldTicketReadsZero();
    void savedAndCopied();
    void boundedKeepingTheMostEntered();
    void damagedFieldReadsAsFarAsItGoes();
    void clearForgetsAll();

private:
    // Has to exist before a test creates or opens a ticket: its constructor sets the process-wide
    // ticket folder and the counter store, and its destructor takes them away again. cleanup()
    // resets it, so that nothing of one test's set-up reaches the next.
    std::unique_ptr<Environment> m_env;
};

void tst_IJTEntries::init()
{
    m_env = std::make_unique<Environment>();
}

void tst_IJTEntries::cleanup()
{
    m_env.reset();
}

void tst_IJTEntries::countsPerElement_data()
{
    QTest::addColumn<QStringList>("entered");
    QTest::addColumn<QString>("element");
    QTest::addColumn<int>("count");
    QTest::newRow("none") << QStringList() << "1" << 0;
    QTest::newRow("once") << QStringList{"1"} << "1" << 1;
    // The element is entered first, fourth and seventh, which makes 3; the entries of "2" and "3"
    // in between do not break its count.
    QTest::newRow("a loop of three") << QStringList{"1", "2", "3", "1", "2", "3", "1"} << "1" << 3;
    QTest::newRow("another element") << QStringList{"1", "2", "1"} << "2" << 1;
    QTest::newRow("not entered") << QStringList{"1", "2"} << "7" << 0;
    // The id holds the characters that separate (space) and join (=) the pairs of the saved field.
    // Two entries of it count 2, and the entry of "a", which is only its beginning, is not added
    // to them.
    QTest::newRow("ids with spaces and signs") << QStringList{"a b=c%", "a b=c%", "a"} << "a b=c%" << 2;
}

void tst_IJTEntries::countsPerElement()
{
    QFETCH(QStringList, entered);
    QFETCH(QString, element);
    QFETCH(int, count);
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAA")));
    for (const QString &id : entered)
        ticket->countEntry(id);
    QCOMPARE(ticket->getEntryCount(element), count);
}

void tst_IJTEntries::oldTicketReadsZero()
{
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAB")));
    QVERIFY(ticket->save());
    const QByteArray stored = TestSupport::readFile(m_env->ticketPath(QStringLiteral("AAAAB")));
    // A ticket that counted nothing writes no section at all, so the file just saved can play the
    // ticket without counts.
    QVERIFY(!stored.contains("Entries"));
    std::unique_ptr<IJT> loaded(IJT::open(m_env->ticketPath(QStringLiteral("AAAAB")), true, false));
    QVERIFY(loaded);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("1")), 0);
    // False says that there was nothing to forget; clearForgetsAll() shows the true case.
    QVERIFY(!loaded->clearEntryCounts());
    // countEntry() returns the count including this entry, so the first one gives 1.
    QCOMPARE(loaded->countEntry(QStringLiteral("1")), 1);
}

void tst_IJTEntries::savedAndCopied()
{
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAC")));
    for (int i = 0; i < 5; ++i)
        ticket->countEntry(QStringLiteral("4"));
    ticket->countEntry(QStringLiteral("9"));
    QVERIFY(ticket->save());
    std::unique_ptr<IJT> loaded(IJT::open(m_env->ticketPath(QStringLiteral("AAAAC")), true, false));
    QVERIFY(loaded);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("4")), 5);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("9")), 1);
    std::unique_ptr<IJT> child(loaded->createChild());
    QCOMPARE(child->getEntryCount(QStringLiteral("4")), 5);
    std::unique_ptr<IJT> updated(loaded->createUpdated());
    // The copy starts from the 5 it took over and goes to 6, while the next check still finds 5 in
    // the source: the two must not share their counts.
    QCOMPARE(updated->countEntry(QStringLiteral("4")), 6);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("4")), 5);
}

// A job that passes many elements once and circles through one keeps the
// circled one; the field never holds more than the bound.
void tst_IJTEntries::boundedKeepingTheMostEntered()
{
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAD")));
    // With a bound of N this enters 3N different roads and one loop, 3N + 1 ids in all, so the
    // bound is passed early and entries have to give way again and again. The loop is entered in
    // every pass and must lose none of its 3N entries on the way.
    for (int pass = 0; pass < 3 * IJT::kMaxEntryCounts; ++pass) {
        ticket->countEntry(QStringLiteral("loop"));
        ticket->countEntry(QStringLiteral("road%1").arg(pass));
    }
    QCOMPARE(ticket->getEntryCount(QStringLiteral("loop")), 3 * IJT::kMaxEntryCounts);
    QVERIFY(ticket->save());
    const QByteArray stored = TestSupport::readFile(m_env->ticketPath(QStringLiteral("AAAAD")));
    const qsizetype start = stored.indexOf("<Entries>");
    QVERIFY(start >= 0);
    const QByteArray field = stored.mid(start, stored.indexOf("</Entries>") - start);
    // Each kept pair has one equals sign and these ids contain none, so counting the signs counts
    // the pairs. The cut begins at the opening tag and stops before the closing one.
    QCOMPARE(field.count('='), qsizetype(IJT::kMaxEntryCounts));
    QVERIFY(field.size() < 1024);
    // The last element passed is kept; an early one made room.
    QCOMPARE(ticket->getEntryCount(QStringLiteral("road%1").arg(3 * IJT::kMaxEntryCounts - 1)), 1);
    // An element that made room reads as zero, just like one that was never entered.
    QCOMPARE(ticket->getEntryCount(QStringLiteral("road0")), 0);
}

void tst_IJTEntries::damagedFieldReadsAsFarAsItGoes()
{
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAE")));
    ticket->countEntry(QStringLiteral("1"));
    QVERIFY(ticket->save());
    const QString path = m_env->ticketPath(QStringLiteral("AAAAE"));
    QByteArray stored = TestSupport::readFile(path);
    // Checked first because replace() does nothing when the text is not found, and the test would
    // then go on with an undamaged file.
    QVERIFY(stored.contains("<Entries>1=1</Entries>"));
    // One sound pair, 4=7, stands among a value that is no number, a stray space, a negative count
    // and a number beyond the range of int. The sound one must be read although damaged ones come
    // before it.
    stored.replace("<Entries>1=1</Entries>", "<Entries>1=x 2 =3 3=-4 4=7 5=99999999999999</Entries>");
    QVERIFY(TestSupport::writeFile(path, stored));
    std::unique_ptr<IJT> loaded(IJT::open(path, true, false));
    QVERIFY(loaded);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("1")), 0);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("3")), 0);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("4")), 7);
    QCOMPARE(loaded->getEntryCount(QStringLiteral("5")), 0);
    // Counting goes on from the value read, 7 to 8.
    QCOMPARE(loaded->countEntry(QStringLiteral("4")), 8);
}

void tst_IJTEntries::clearForgetsAll()
{
    std::unique_ptr<IJT> ticket(newTicket(QStringLiteral("AAAAF")));
    ticket->countEntry(QStringLiteral("1"));
    ticket->countEntry(QStringLiteral("2"));
    QVERIFY(ticket->clearEntryCounts());
    QCOMPARE(ticket->getEntryCount(QStringLiteral("1")), 0);
    QVERIFY(!ticket->clearEntryCounts());
    QVERIFY(ticket->save());
    // Cleared counts leave no empty section behind; the file looks like that of a ticket that
    // never counted.
    QVERIFY(!TestSupport::readFile(m_env->ticketPath(QStringLiteral("AAAAF"))).contains("Entries"));
    QCOMPARE(ticket->countEntry(QStringLiteral("1")), 1);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_IJTEntries)
#include "tst_ijtentries.moc"
