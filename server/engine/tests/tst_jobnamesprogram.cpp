// The names of jobs, run by the server program: every name a disk holds
// arrives once under that name through a flow and its restart, and a
// shop's file named like one of the server's prefixes is a job of its own.
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_jobnamesprogram", nullptr};

using namespace FlowXml;

// The names in `folder` (files and folders, hidden ones left out), sorted.
QStringList namesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The paths below `root` of the files whose names hold `part`.
QStringList filesNamed(const QString &root, const QString &part)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(part))
            found.append(path);
    }
    return found;
}

// The tickets below the data folder `appData` by the name of their job's
// original, with their bytes.
QMap<QString, QByteArray> ticketsByOriginal(const QString &appData)
{
    QMap<QString, QByteArray> tickets;
    static const QRegularExpression original(QStringLiteral("<OriginalFileName>([^<]*)</OriginalFileName>"));
    for (const QString &path : filesNamed(appData, QStringLiteral(".ijt"))) {
        // The hidden files beside the tickets (a write under way, an old
        // text the ticket writer keeps for its next write) are no tickets.
        if (!path.endsWith(QLatin1String(".ijt")) || QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            continue;
        const QByteArray bytes = TestSupport::readFile(path);
        const QRegularExpressionMatch match = original.match(QString::fromUtf8(bytes));
        if (match.hasMatch())
            tickets.insert(match.captured(1), bytes);
    }
    return tickets;
}

// Waits, bounded, until `folder` holds the names `expected`; false with
// what it holds in `said` otherwise.
bool waitForNames(const QString &folder, QStringList expected, QByteArray *said)
{
    expected.sort();
    if (QTest::qWaitFor([&] { return namesIn(folder) == expected; }, kTimeout))
        return true;
    *said = ("holds: " + namesIn(folder).join(QLatin1Char('|')) + " wanted: "
             + expected.join(QLatin1Char('|')))
                .toUtf8()
                .toPercentEncoding("|:_ ");
    return false;
}

} // namespace

class tst_JobNamesProgram : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void namesXmlCantHoldArriveOnce_data();
    void namesXmlCantHoldArriveOnce();
    void namesLikePrefixesAreJobsOfTheirOwn_data();
    void namesLikePrefixesAreJobsOfTheirOwn();
    void namesWithSpacesAtTheirEndsArrive();

private:
    // Starts the server on the data root `data` with the one flow: the input
    // (a folder, or a hierarchy entering one level that takes its originals
    // or leaves them) over `in`, a folder `mid`, the end folder `out` that
    // strips the prefix. Empty on success, else the reason.
    QString startServer(const QString &data, const QString &in, const QString &mid,
                        const QString &out, const QString &input);
    static QString appData(const QString &data)
    {
        return data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    }

    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_JobNamesProgram::cleanup()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
}

QString tst_JobNamesProgram::startServer(const QString &data, const QString &in, const QString &mid,
                                         const QString &out, const QString &input)
{
    const QString inputElement = input == QLatin1String("folder")
        ? folder(1, QStringLiteral("In"), in)
        : element(1, QStringLiteral("SubmitHierarchy"), QStringLiteral("In"),
                  field(QStringLiteral("Path"), in)
                      + field(QStringLiteral("LeaveOriginals"),
                              input == QLatin1String("hierarchy leaving originals") ? "Yes" : "No")
                      + field(QStringLiteral("ScanEvery"), QStringLiteral("Default"))
                      + field(QStringLiteral("SubfolderLevels"), QStringLiteral("1")));
    const QString objects = inputElement + folder(2, QStringLiteral("Mid"), mid)
        + folder(3, QStringLiteral("Out"), out,
                 field(QStringLiteral("StripUnikName"), QStringLiteral("Yes"))
                     + field(QStringLiteral("DuplicateLogic"), QStringLiteral("Add version number")))
        + move(4, 1, 2) + move(5, 2, 3);
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"},
                                             {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    if (settings.isEmpty())
        return QStringLiteral("A preference is missing");
    const QString root = appData(data);
    return m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(root + "/flows/Flow_1.xml", flowFile(1, "Names", objects, 5))
            || !TestSupport::writeFile(root + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (root + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The data root could not be written");
        return QString();
    });
}

void tst_JobNamesProgram::namesXmlCantHoldArriveOnce_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("level");
    QTest::newRow("folder") << "folder" << QString();
    QTest::newRow("hierarchy level of such a name") << "hierarchy" << QStringLiteral("lvl\x01");
}

// soh\x01.pdf and esc\x1b.pdf through In, Mid and Out (which strips the
// prefix), and a restart: each arrives once under its own name, and no
// ticket is set aside as damaged.
void tst_JobNamesProgram::namesXmlCantHoldArriveOnce()
{
    QFETCH(QString, input);
    QFETCH(QString, level);
    QVERIFY(m_root.isValid());
    const QString base = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                         + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = base + QStringLiteral("/data");
    const QString in = base + QStringLiteral("/In");
    const QString mid = base + QStringLiteral("/Mid");
    const QString out = base + QStringLiteral("/Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(mid) && QDir().mkpath(out));
    const QString drop = level.isEmpty() ? in : in + QLatin1Char('/') + level;
    QVERIFY(QDir().mkpath(drop));
    const QStringList names{QStringLiteral("soh\x01.pdf"), QStringLiteral("esc\x1b.pdf")};
    for (const QString &name : names)
        QVERIFY(TestSupport::writeFile(drop + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));

    const QString error = startServer(data, in, mid, out, input);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QByteArray said;
    QVERIFY2(waitForNames(out, names, &said), said.constData());
    for (const QString &name : names)
        QCOMPARE(TestSupport::readFile(out + QLatin1Char('/') + name), "%PDF-1.4 " + name.toUtf8());

    // After a restart the delivered jobs stay delivered: a file dropped
    // then is the only one to arrive.
    QCOMPARE(m_server.stop(), QString());
    const QString restarted = m_server.start(kProgram, data, kArguments);
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY(TestSupport::writeFile(drop + "/later.pdf", "%PDF-1.4 later"));
    QVERIFY2(waitForNames(out, names + QStringList{QStringLiteral("later.pdf")}, &said), said.constData());
    QCOMPARE(m_server.stop(), QString());
    QCOMPARE(namesIn(out), (QStringList{QStringLiteral("esc\x1b.pdf"), QStringLiteral("later.pdf"),
                                        QStringLiteral("soh\x01.pdf")}));
    QCOMPARE(filesNamed(appData(data), QStringLiteral(".damaged")), QStringList());
    QCOMPARE(namesIn(mid), QStringList());
}

void tst_JobNamesProgram::namesLikePrefixesAreJobsOfTheirOwn_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("folder") << "folder";
    QTest::newRow("hierarchy leaving originals") << "hierarchy leaving originals";
}

// first.pdf and second.pdf delivered (Out strips their prefixes), then a
// shop's files named with those prefixes dropped: they are jobs of their
// own and arrive under the names they have, and the delivered jobs'
// tickets stay as they were.
void tst_JobNamesProgram::namesLikePrefixesAreJobsOfTheirOwn()
{
    QFETCH(QString, input);
    QVERIFY(m_root.isValid());
    const QString base = m_root.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                         + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()));
    const QString data = base + QStringLiteral("/data");
    const QString in = base + QStringLiteral("/In");
    const QString mid = base + QStringLiteral("/Mid");
    const QString out = base + QStringLiteral("/Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(mid) && QDir().mkpath(out));
    const QString drop = input == QLatin1String("folder") ? in : in + QStringLiteral("/shop");
    QVERIFY(QDir().mkpath(drop));
    const QStringList first{QStringLiteral("first.pdf"), QStringLiteral("second.pdf")};
    for (const QString &name : first)
        QVERIFY(TestSupport::writeFile(drop + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));
    const QString error = startServer(data, in, mid, out, input);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QByteArray said;
    QVERIFY2(waitForNames(out, first, &said), said.constData());

    QMap<QString, QByteArray> tickets;
    QVERIFY(QTest::qWaitFor([&] {
        tickets = ticketsByOriginal(appData(data));
        return tickets.size() == 2 && tickets.value(first.at(0)).contains("StrippedFileName")
            && tickets.value(first.at(1)).contains("StrippedFileName");
    }, kTimeout));
    static const QRegularExpression id(QStringLiteral("<ActiveFileName[^>]*>[^<]*/_([0-9A-Za-z]{5})_"));
    QStringList later;
    for (const QString &name : first) {
        const QRegularExpressionMatch match = id.match(QString::fromUtf8(tickets.value(name)));
        QVERIFY2(match.hasMatch(), tickets.value(name).constData());
        later.append(QStringLiteral("_%1_order-%2").arg(match.captured(1), name));
    }
    for (const QString &name : later)
        QVERIFY(TestSupport::writeFile(drop + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));
    QVERIFY2(waitForNames(out, first + later, &said), said.constData());
    for (const QString &name : first + later)
        QCOMPARE(TestSupport::readFile(out + QLatin1Char('/') + name), "%PDF-1.4 " + name.toUtf8());
    QCOMPARE(m_server.stop(), QString());
    const QMap<QString, QByteArray> after = ticketsByOriginal(appData(data));
    for (const QString &name : first)
        QCOMPARE(after.value(name), tickets.value(name));
}

// Names of spaces only, or beginning or ending with spaces, are taken in
// once each and arrive under those names.
void tst_JobNamesProgram::namesWithSpacesAtTheirEndsArrive()
{
    QVERIFY(m_root.isValid());
    const QString base = m_root.filePath(QStringLiteral("spaces"));
    const QString data = base + QStringLiteral("/data");
    const QString in = base + QStringLiteral("/In");
    const QString mid = base + QStringLiteral("/Mid");
    const QString out = base + QStringLiteral("/Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(mid) && QDir().mkpath(out));
    const QStringList names{QStringLiteral("   "), QStringLiteral(" lead.pdf"), QStringLiteral("trail.pdf ")};
    for (const QString &name : names)
        QVERIFY(TestSupport::writeFile(in + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));
    const QString error = startServer(data, in, mid, out, QStringLiteral("folder"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QByteArray said;
    QVERIFY2(waitForNames(out, names, &said), said.constData());
    QCOMPARE(m_server.stop(), QString());
    for (const QString &name : names)
        QCOMPARE(TestSupport::readFile(out + QLatin1Char('/') + name), "%PDF-1.4 " + name.toUtf8());
    QCOMPARE(ServerProgram::loggedCount(appData(data), QStringLiteral("%can't be taken in%")), 0);
}

QTEST_GUILESS_MAIN(tst_JobNamesProgram)
#include "tst_jobnamesprogram.moc"
