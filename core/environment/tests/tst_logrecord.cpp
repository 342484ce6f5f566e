/*
 * Checks the log record, which holds one log message as text fields and moves them between a
 * LogMessage and the attributes of a DOM element. The cases cover filling it from a message, the
 * fixed text form of its time, saving and restoring, and copying. Saving and restoring treat empty
 * fields differently: saving skips them, restoring clears whatever the element lacks. The id
 * belongs to the record in memory only and is never expected among the attributes.
 */
#include "core/environment/logrecord.h"
#include <QDomDocument>
#include <QTest>

using DVCore::LogMessage;
using DVCore::Severity;

class tst_LogRecord : public QObject
{
    Q_OBJECT
private slots:
    void fromMessage();
    void timeForm_data();
    void timeForm();
    void saveWritesOnlyFilledFields();
    void saveKeepsOtherAttributes();
    void restoreLeavesIdAndClearsAbsent();
    void roundTrip_data();
    void roundTrip();
    void copyTakesEveryField();
};

namespace {

// Fills every text field, with quotes, angle brackets, a comma, a percent marker and a non-ASCII
// letter among them, so that a loss in escaping or encoding shows up in the round trip.
LogMessage fullMessage(Severity severity)
{
    LogMessage m;
    m.severity = severity;
    m.module = QStringLiteral("FTP");
    m.operation = QStringLiteral("Can't remove file '%1'");
    m.argument = QStringLiteral("/tmp/a,b.pdf");
    m.ticket = QStringLiteral("_0001A_");
    m.flow = QStringLiteral("Flow \"one\"");
    m.element = QStringLiteral("Element <1>");
    m.user = QStringLiteral("jürgen");
    m.folder = QStringLiteral("/in");
    m.outfolder = QStringLiteral("/out");
    m.file = QStringLiteral("a.pdf");
    m.outfile = QStringLiteral("b.pdf");
    return m;
}

QDomElement newElement(QDomDocument &document)
{
    // An element that is only created isn't part of the tree; it has to be appended before
    // document.toString() can contain it.
    QDomElement element = document.createElement(QStringLiteral("message"));
    document.appendChild(element);
    return element;
}

} // namespace

void tst_LogRecord::fromMessage()
{
    LogMessage m;
    m.severity = DVCore::SevDebug;
    m.module = QStringLiteral("Control");
    m.operation = QStringLiteral("Hello");
    LogRecord record;
    // Set beforehand to show that filling the record from a message resets the id to -1.
    record.id = 17;
    // Each part of the time is below its full width, so the expected text also proves the zero
    // padding: 5 becomes 05 and 42 becomes 042.
    record.assignLogMessage(m, QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7, 42)));
    QCOMPARE(record.id, -1);
    QCOMPARE(record.time, QStringLiteral("2026-03-01T09:05:07.042Z"));
    QCOMPARE(record.type, QStringLiteral("debug"));
    QCOMPARE(record.module, QStringLiteral("Control"));
    QCOMPARE(record.operation, QStringLiteral("Hello"));
    QVERIFY(record.argument.isEmpty());
}

void tst_LogRecord::timeForm_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("afternoon") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))
                               << "2026-12-31T23:59:59.999Z";
    QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 2), QTime(0, 0)) << "2026-01-02T00:00:00.000Z";
    // Wall-clock time of the value, never converted to UTC.
    QTest::newRow("utc value") << QDateTime(QDate(2026, 6, 1), QTime(14, 3, 4, 5), Qt::UTC)
                               << "2026-06-01T14:03:04.005Z";
    // The years 1000 and 9999 are the two ends of the four-digit range that has the fixed form.
    QTest::newRow("first of the millennium") << QDateTime(QDate(1000, 1, 1), QTime(0, 0))
                                             << "1000-01-01T00:00:00.000Z";
    QTest::newRow("last four-digit year") << QDateTime(QDate(9999, 12, 31), QTime(1, 2, 3, 4))
                                          << "9999-12-31T01:02:03.004Z";
    // Outside four-digit years, and without a value, the text is Qt's.
    const QString form = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");
    // Years 999 and 12345 lie on either side of that range. Their expected text is computed with
    // QDateTime::toString rather than spelled out.
    const QDateTime early(QDate(999, 5, 6), QTime(7, 8, 9, 10));
    QTest::newRow("three-digit year") << early << early.toString(form);
    const QDateTime late(QDate(12345, 1, 1), QTime(0, 0));
    QTest::newRow("five-digit year") << late << late.toString(form);
    QTest::newRow("invalid") << QDateTime() << QDateTime().toString(form);
}

void tst_LogRecord::timeForm()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(LogRecord::formatTime(time), text);
}

void tst_LogRecord::saveWritesOnlyFilledFields()
{
    LogRecord record;
    record.time = QStringLiteral("2026-03-01T09:05:07.042Z");
    record.type = QStringLiteral("info");
    record.module = QStringLiteral("Control");
    record.operation = QStringLiteral("Start logging");
    // The id is filled in too, yet only time, type, module and operation may appear, which makes
    // the count below 4.
    record.id = 5;
    QDomDocument document;
    QDomElement element = newElement(document);
    record.saveToDomElement(element);

    const QDomNamedNodeMap attributes = element.attributes();
    QCOMPARE(attributes.count(), 4);
    QCOMPARE(element.attribute(QStringLiteral("time")), record.time);
    QCOMPARE(element.attribute(QStringLiteral("type")), record.type);
    QCOMPARE(element.attribute(QStringLiteral("module")), record.module);
    QCOMPARE(element.attribute(QStringLiteral("operation")), record.operation);
    QVERIFY(!element.hasAttribute(QStringLiteral("id")));

    LogRecord back;
    back.restoreFromDomElement(element);
    QCOMPARE(back.time, record.time);
    QCOMPARE(back.type, record.type);
    QCOMPARE(back.module, record.module);
    QCOMPARE(back.operation, record.operation);
    // Fields 0 to 3 are the four filled above, so the check of empty ones starts at 4. A change in
    // the field order would make this loop meet a filled field.
    for (int i = 4; i < LogRecord::fieldCount; ++i)
        QVERIFY2(back.field(i).isEmpty(), qPrintable(LogRecord::fieldName(i)));
}

void tst_LogRecord::saveKeepsOtherAttributes()
{
    QDomDocument document;
    QDomElement element = newElement(document);
    // Not a field of the record, so saving has to leave it alone.
    element.setAttribute(QStringLiteral("localized-type"), QStringLiteral("Info"));
    element.setAttribute(QStringLiteral("file"), QStringLiteral("old.pdf"));
    LogRecord record;
    record.type = QStringLiteral("info");
    record.saveToDomElement(element);
    QCOMPARE(element.attribute(QStringLiteral("localized-type")), QStringLiteral("Info"));
    // An empty field writes nothing, so the old attribute stays.
    QCOMPARE(element.attribute(QStringLiteral("file")), QStringLiteral("old.pdf"));
    QCOMPARE(element.attribute(QStringLiteral("type")), QStringLiteral("info"));
}

void tst_LogRecord::restoreLeavesIdAndClearsAbsent()
{
    QDomDocument document;
    QDomElement element = newElement(document);
    // The only attribute present: outfile is taken over, while the stale module is emptied because
    // the element has none. The id isn't stored in the element and keeps its 42.
    element.setAttribute(QStringLiteral("outfile"), QStringLiteral("x.pdf"));
    LogRecord record;
    record.id = 42;
    record.module = QStringLiteral("stale");
    record.restoreFromDomElement(element);
    QCOMPARE(record.id, 42);
    QVERIFY(record.module.isEmpty());
    QCOMPARE(record.outfile, QStringLiteral("x.pdf"));
}

void tst_LogRecord::roundTrip_data()
{
    // The columns are the severity going in, the severity expected back and the type name stored
    // in between.
    QTest::addColumn<int>("severity");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("type");
    QTest::newRow("info") << 1 << 1 << "info";
    QTest::newRow("warning") << 2 << 2 << "warning";
    QTest::newRow("error") << 3 << 3 << "error";
    QTest::newRow("start") << 4 << 4 << "start";
    QTest::newRow("progress") << 5 << 5 << "progress";
    QTest::newRow("end") << 6 << 6 << "end";
    QTest::newRow("debug") << -1 << -1 << "debug";
    QTest::newRow("assert") << -2 << -2 << "assert";
    // Severities 7 and 0 have no type name of their own. They are stored as info and therefore
    // come back as 1, so this conversion can't be reversed.
    QTest::newRow("no name") << 7 << 1 << "info";
    QTest::newRow("empty message") << 0 << 1 << "info";
}

void tst_LogRecord::roundTrip()
{
    QFETCH(int, severity);
    QFETCH(int, expected);
    QFETCH(QString, type);
    // The table holds plain numbers, which lets it include a value such as 7 that has no type
    // name.
    const LogMessage original = fullMessage(Severity(severity));
    LogRecord record;
    record.assignLogMessage(original, QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    QCOMPARE(record.type, type);

    QDomDocument document;
    QDomElement element = newElement(document);
    record.saveToDomElement(element);
    // Through text as well, as the ticket and the export store it.
    QDomDocument reread;
    // Parsing the serialized text exercises the escaping of quotes and angle brackets, which
    // passing the element on directly would skip.
    QVERIFY(reread.setContent(document.toString()));
    QDomElement readElement = reread.documentElement();
    LogRecord back;
    back.restoreFromDomElement(readElement);
    // The time is handed over apart from the message, so it is compared here on the records and
    // not in the message comparison below.
    QCOMPARE(back.time, record.time);

    LogMessage message;
    back.assignToLogMessage(message);
    // Only the severity may differ from what went in; every other field has to survive unchanged.
    LogMessage wanted = original;
    wanted.severity = Severity(expected);
    QCOMPARE(message, wanted);
}

void tst_LogRecord::copyTakesEveryField()
{
    LogRecord record;
    record.assignLogMessage(fullMessage(DVCore::SevError), QDateTime(QDate(2026, 3, 1), QTime(9, 0)));
    // Set after assignLogMessage, which would otherwise reset it to -1.
    record.id = 9;
    LogRecord copy(record);
    QVERIFY(copy == record);
    LogRecord assigned;
    assigned = record;
    QVERIFY(assigned == record);
    // These two direct checks hold even if operator== were to pass over a field.
    QCOMPARE(assigned.id, 9);
    QCOMPARE(assigned.user, QStringLiteral("jürgen"));
}

QTEST_GUILESS_MAIN(tst_LogRecord)
#include "tst_logrecord.moc"
