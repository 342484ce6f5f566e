// A job that circles in a loop of folders that a filter could end, but
// does not for this job, run by the server program with a low limit of
// entries into one element: the job is stopped at the element it entered
// that often and parked in the problem jobs with its record, and one error
// says so. A job the filter lets out of the loop goes its way untouched. A
// retry once the flow is mended starts the counts afresh and brings the job
// to the end folder. The counts are in the ticket: a server killed while
// the job circles carries on counting after its start, and the job is
// stopped once, neither lost nor doubled.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/types.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_circlingjobprogram", nullptr};
const char kLimitVariable[] = "LOMVARD_TEST_ENTRY_LIMIT";
// The limit the table runs with, and the one of the killed server (high
// enough that the kill comes while the job circles).
const int kLimit = 12;
const int kKilledLimit = 150;

using namespace FlowXml;
using ServerData::itemBelow;

// A file mask of `field` ("IncludeMask", "ExcludeMask") holding the
// pattern; nothing for an empty pattern (the connection takes all jobs).
QString mask(const QString &name, const QString &pattern)
{
    if (pattern.isEmpty())
        return QString();
    return QStringLiteral("<%1 Subtype=\"types\">").arg(name)
        + QStringLiteral("<ValueDescription Type=\"types\"><Value patterns=\"%1\">%1</Value></ValueDescription>")
              .arg(pattern)
              .toHtmlEscaped()
        + QStringLiteral("</%1>").arg(name);
}

QString filter(int id, int from, int to, const QString &include, const QString &exclude = QString())
{
    return connection(id, "Filter", from, to, mask("IncludeMask", include) + mask("ExcludeMask", exclude));
}

// The shape of a loop: A -> B (-> C) -> back to A through a filter, and
// out of the last element to "Out" for the text jobs.
struct Loop
{
    int elements = 3;          // 2 or 3
    bool automanaged = false;  // B is an auto-managed folder
    QString backInclude;       // of the connection back to A
    QString backExclude;
};

// The flow's elements below `dir`: A (1), B (2), C (3), Out (4); with
// `mended` the connection back to A takes no job and the one to Out all.
QString loopFlow(const QString &dir, const Loop &loop, bool mended)
{
    const int last = loop.elements == 3 ? 3 : 2;
    QString objects = folder(1, "A", dir + "/A")
        + folder(2, "B", loop.automanaged ? QStringLiteral("#automanaged#") : dir + "/B")
        + folder(4, "Out", dir + "/Out") + filter(5, 1, 2, QString());
    if (loop.elements == 3)
        objects += folder(3, "C", dir + "/C") + filter(6, 2, 3, QString());
    if (mended)
        objects += filter(7, last, 1, "*.none") + filter(8, last, 4, QString());
    else
        objects += filter(7, last, 1, loop.backInclude, loop.backExclude) + filter(8, last, 4, "*.txt");
    return objects;
}

// How many items named `name` (with a job's prefix or without) lie below
// `root`.
int itemsBelow(const QString &root, const QString &name)
{
    int count = 0;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    const QRegularExpression prefixed(QStringLiteral("^_[0-9A-Za-z]{5}_") + QRegularExpression::escape(name) + "$");
    while (it.hasNext()) {
        const QString file = QFileInfo(it.next()).fileName();
        if (file == name || prefixed.match(file).hasMatch())
            ++count;
    }
    return count;
}

// The count of entries into the element `id` the ticket text records; 0
// without one.
int entriesOf(const QString &ticket, const QString &id)
{
    const QString field = QRegularExpression(QStringLiteral("<Entries>([^<]*)</Entries>")).match(ticket).captured(1);
    for (const QString &pair : field.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (pair.section(QLatin1Char('='), 0, 0) == id)
            return pair.section(QLatin1Char('='), 1).toInt();
    }
    return 0;
}

// How often the ticket text records the job's arrival in the element `id`.
int arrivalsIn(const QString &ticket, const QString &id)
{
    int count = 0;
    const QRegularExpression action(QStringLiteral("<Action [^>]*>"));
    for (auto it = action.globalMatch(ticket); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (tag.contains(QStringLiteral(" ObjectId=\"%1\"").arg(id)) && tag.contains(QStringLiteral(" Type=\"Arrival\"")))
            ++count;
    }
    return count;
}

// How many records of the server's log below `appData` have an operation
// or an argument like `pattern` (SQL "like"), and, unless empty, the type
// `type` ("error", ...); -1 when the log can't be read.
int loggedRows(const QString &appData, const QString &pattern, const QString &type = QString())
{
    int count = -1;
    const QString name = QStringLiteral("circling-log");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(appData + QStringLiteral("/logs/ServerLogs.db3"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("select count(*) from logmessages where (operation like :pattern or "
                                         "argument like :pattern)")
                          + (type.isEmpty() ? QString() : QStringLiteral(" and type = :type")));
            query.bindValue(QStringLiteral(":pattern"), pattern);
            if (!type.isEmpty())
                query.bindValue(QStringLiteral(":type"), type);
            if (query.exec() && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

} // namespace

Q_DECLARE_METATYPE(Loop)

class tst_CirclingJobProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void stoppedAndRetried_data();
    void stoppedAndRetried();
    void countCarriesOverAKill();

private:
    // Starts the server on the data root `dir`/data with the flow of
    // `objects`; empty on success, else the reason.
    QString start(const QString &dir, const QString &objects);
    static QString appData(const QString &dir)
    {
        return dir + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server");
    }

    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_CirclingJobProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
}

// A test that failed leaves no server running for the next.
void tst_CirclingJobProgram::cleanup()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
    qunsetenv(kLimitVariable);
}

QString tst_CirclingJobProgram::start(const QString &dir, const QString &objects)
{
    const QString app = appData(dir);
    return m_server.start(kProgram, dir + "/data", kArguments, [&] {
        // Recorded as running: the server activates the flow at its start.
        if (!TestSupport::writeFile(app + "/flows/Flow_1.xml", flowFile(1, "Loop", objects, 8))
            || !TestSupport::writeFile(dir + "/data/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
}

void tst_CirclingJobProgram::stoppedAndRetried_data()
{
    QTest::addColumn<Loop>("loop");
    QTest::newRow("three folders, a filter the job matches") << Loop{3, false, "*.pdf", QString()};
    QTest::newRow("two folders, a filter the job matches") << Loop{2, false, "*.pdf", QString()};
    QTest::newRow("through an auto-managed folder") << Loop{3, true, "*.pdf", QString()};
    QTest::newRow("three folders, a filter that spares the job") << Loop{3, false, QString(), "*.txt"};
}

void tst_CirclingJobProgram::stoppedAndRetried()
{
    QFETCH(Loop, loop);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "-");
    const QString dir = m_root.filePath(tag);
    for (const char *name : {"A", "B", "C", "Out"})
        QVERIFY(QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(name)));
    qputenv(kLimitVariable, QByteArray::number(kLimit));
    QString error = start(dir, loopFlow(dir, loop, false));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString app = appData(dir);

    QVERIFY(TestSupport::writeFile(dir + "/made/loop.pdf", "%PDF-1.4 loop"));
    QVERIFY(TestSupport::writeFile(dir + "/made/out.txt", "out"));
    QVERIFY(QDir().rename(dir + "/made/loop.pdf", dir + "/A/loop.pdf"));
    QVERIFY(QDir().rename(dir + "/made/out.txt", dir + "/A/out.txt"));

    // The text job leaves the loop; the other is stopped at A, the element
    // it entered first, in its limit-th entry.
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(dir + "/Out", "out.txt").isEmpty(), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(app + "/ProblemFiles", "loop.pdf").isEmpty(), kTimeout);
    const QString parked = itemBelow(app + "/ProblemFiles", "loop.pdf");
    QCOMPARE(TestSupport::readFile(parked), QByteArray("%PDF-1.4 loop"));
    const QString prefix = ServerData::prefixOf(parked);
    QTRY_VERIFY2_WITH_TIMEOUT(ServerData::problemCause(app, prefix)
                                  .contains(QStringLiteral("entered element 'A' %1 times").arg(kLimit)),
                              qPrintable(ServerData::problemCause(app, prefix)), kTimeout);
    const QString ticket = ServerData::ticketText(app, prefix);
    QCOMPARE(entriesOf(ticket, "1"), kLimit);
    QVERIFY(entriesOf(ticket, "2") < kLimit);
    // Nothing of it is left in the flow's folders; the text job arrived once
    // and was never parked.
    QCOMPARE(itemsBelow(dir, "loop.pdf"), 1);
    QCOMPARE(itemsBelow(app, "loop.pdf"), 1);
    QCOMPARE(itemsBelow(dir, "out.txt"), 1);
    QCOMPARE(TestSupport::readFile(itemBelow(dir + "/Out", "out.txt")), QByteArray("out"));
    QVERIFY(itemBelow(app + "/ProblemFiles", "out.txt").isEmpty());
    // Stopped for good: it stays parked.
    QTest::qWait(1500);
    QCOMPARE(itemsBelow(app + "/ProblemFiles", "loop.pdf"), 1);

    // The flow is mended (the way back takes no job) and the operator
    // retries: the job goes through to Out.
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(loggedRows(app, "%entered element 'A' " + QString::number(kLimit) + " times: it was stopped as a loop%",
                        "error"),
             1);
    QCOMPARE(loggedRows(app, "%stopped as a loop%"), 1);
    error = start(dir, loopFlow(dir, loop, true));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                             QStringLiteral("127.0.0.1"), m_server.designerPort());
    designer.retryJob(parked);
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(dir + "/Out", "loop.pdf").isEmpty(), kTimeout);
    QCOMPARE(TestSupport::readFile(itemBelow(dir + "/Out", "loop.pdf")), QByteArray("%PDF-1.4 loop"));
    QCOMPARE(itemsBelow(app, "loop.pdf"), 0);
    QCOMPARE(itemsBelow(dir, "loop.pdf"), 1);
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(loggedRows(app, "%stopped as a loop%"), 1);
}

// The server is killed while the job circles and started again: the job
// is stopped at the limit its ticket counts towards across the kill (its
// arrivals in A are about the limit, not the limit more than before the
// kill), once, and it is the only copy of the job.
void tst_CirclingJobProgram::countCarriesOverAKill()
{
    const QString dir = m_root.filePath("killed");
    for (const char *name : {"A", "B", "C", "Out"})
        QVERIFY(QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(name)));
    qputenv(kLimitVariable, QByteArray::number(kKilledLimit));
    const Loop loop{3, false, "*.pdf", QString()};
    QString error = start(dir, loopFlow(dir, loop, false));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString app = appData(dir);
    QVERIFY(TestSupport::writeFile(dir + "/made/loop.pdf", "%PDF-1.4 loop"));
    QVERIFY(QDir().rename(dir + "/made/loop.pdf", dir + "/A/loop.pdf"));

    // The ticket on the disk has counted some entries.
    QString prefix;
    const int before = 10;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QString job = itemBelow(dir, "loop.pdf");
            if (!job.isEmpty())
                prefix = ServerData::prefixOf(job);
            return !prefix.isEmpty() && entriesOf(ServerData::ticketText(app, prefix), "1") >= before;
        },
        kTimeout));
    QCOMPARE(::kill(pid_t(m_server.processId()), SIGKILL), 0);
    QVERIFY(m_server.waitForExit(30000));
    const int counted = entriesOf(ServerData::ticketText(app, prefix), "1");
    QVERIFY2(counted >= before && counted < kKilledLimit, qPrintable(QString::number(counted)));

    error = m_server.restart();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(app + "/ProblemFiles", "loop.pdf").isEmpty(), kTimeout);
    const QString parked = itemBelow(app + "/ProblemFiles", "loop.pdf");
    QCOMPARE(ServerData::prefixOf(parked), prefix);
    QCOMPARE(TestSupport::readFile(parked), QByteArray("%PDF-1.4 loop"));
    QTRY_VERIFY_WITH_TIMEOUT(ServerData::problemCause(app, prefix).contains("stopped as a loop"), kTimeout);
    // A save the kill cut off may have one entry counted twice or not at
    // all: the element that reached the limit first is the one named.
    const QString ticket = ServerData::ticketText(app, prefix);
    const QString entries = QRegularExpression("<Entries>[^<]*</Entries>").match(ticket).captured(0);
    QString stoppedAt;
    for (const QString id : {"1", "2", "3"}) {
        const int count = entriesOf(ticket, id);
        QVERIFY2(count >= kKilledLimit - 2 && count <= kKilledLimit, qPrintable(entries));
        if (count == kKilledLimit) {
            QVERIFY2(stoppedAt.isEmpty(), qPrintable(entries));
            stoppedAt = id;
        }
    }
    QVERIFY2(!stoppedAt.isEmpty(), qPrintable(entries));
    const QString name = QString(QLatin1Char(char('A' + stoppedAt.toInt() - 1)));
    QVERIFY2(ServerData::problemCause(app, prefix)
                 .contains(QStringLiteral("entered element '%1' %2 times").arg(name).arg(kKilledLimit)),
             qPrintable(ServerData::problemCause(app, prefix) + " " + entries));
    // Counted on across the kill: its arrivals there are about the limit,
    // not the limit more than before the kill.
    const int arrivals = arrivalsIn(ticket, stoppedAt);
    QVERIFY2(arrivals >= kKilledLimit - 2 && arrivals <= kKilledLimit + 2, qPrintable(QString::number(arrivals)));
    QTest::qWait(1500);
    for (const char *name : {"A", "B", "C", "Out"})
        QCOMPARE(itemsBelow(dir + QLatin1Char('/') + QLatin1String(name), "loop.pdf"), 0);
    QCOMPARE(itemsBelow(dir, "loop.pdf"), 1);
    error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(loggedRows(app, "%stopped as a loop%"), 1);
}

QTEST_GUILESS_MAIN(tst_CirclingJobProgram)
#include "tst_circlingjobprogram.moc"
