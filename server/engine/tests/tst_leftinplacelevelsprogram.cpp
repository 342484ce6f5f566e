// A submit hierarchy whose folders have names that are not UTF-8, run by
// the server program: such a folder is a level like any other. Its files
// arrive as jobs of their own under UTF-8 names, whether the hierarchy
// takes its originals or leaves them in place; left in place, the
// originals keep their names and bytes and are taken once, also after a
// restart.
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_leftinplacelevelsprogram", nullptr};

using namespace FlowXml;

bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

// The names of the jobs in `root` (files and folders), without a job's
// prefix, sorted; a name that arrived twice is there twice.
QStringList namesBelow(const QString &root)
{
    QStringList names;
    static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    for (QString name : QDir(root).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        names.append(name.remove(prefix));
    names.sort();
    return names;
}

// The bytes of the paths of the visible items below `root`, relative to it.
QList<QByteArray> visibleTree(const QByteArray &root)
{
    QList<QByteArray> visible;
    for (const QByteArray &path : TestSupport::rawTree(root)) {
        if (!path.startsWith('.') && !path.contains("/."))
            visible.append(path);
    }
    return visible;
}

// Waits, bounded, until the names of the files below `out` are `expected`;
// false with the names and the tree below `in` in `said` otherwise.
bool waitForNames(const QString &out, const QStringList &expected, const QString &in, QByteArray *said)
{
    if (QTest::qWaitFor([&] { return namesBelow(out) == expected; }, kTimeout))
        return true;
    *said = (namesBelow(out).join(QLatin1Char(',')) + QStringLiteral(" | input: ")
             + TestSupport::tree(in).join(QLatin1Char(',')))
                .toUtf8();
    return false;
}

} // namespace

class tst_LeftInPlaceLevelsProgram : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void folderNotUtf8IsALevel_data();
    void folderNotUtf8IsALevel();

private:
    // Starts the server on the data root `data` with the one flow: the
    // hierarchy "Shops" over `in`, entering two levels, into the folder
    // `out`. Empty on success, else the reason.
    QString startServer(const QString &data, const QString &in, const QString &out,
                        bool leaveOriginals);

    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_LeftInPlaceLevelsProgram::cleanup()
{
    if (!m_server.waitForExit(0))
        m_server.stop();
    // Names that are not UTF-8 are more than QTemporaryDir can remove.
    const QByteArray root = QFile::encodeName(m_root.path());
    for (const QByteArray &entry : TestSupport::rawEntries(root))
        TestSupport::removeRawTree(root + '/' + entry);
}

QString tst_LeftInPlaceLevelsProgram::startServer(const QString &data, const QString &in,
                                                  const QString &out, bool leaveOriginals)
{
    const QString appData = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server");
    const QString objects =
        element(1, QStringLiteral("SubmitHierarchy"), QStringLiteral("Shops"),
                field(QStringLiteral("Path"), in)
                    + field(QStringLiteral("LeaveOriginals"), leaveOriginals ? "Yes" : "No")
                    + field(QStringLiteral("ScanEvery"), QStringLiteral("Default"))
                    + field(QStringLiteral("SubfolderLevels"), QStringLiteral("2")))
        + folder(2, QStringLiteral("Out"), out) + move(3, 1, 2);
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"},
                                             {"Processing/ProcessFileOnlyAfterSeconds", "1"}});
    if (settings.isEmpty())
        return QStringLiteral("A preference is missing");
    return m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(appData + "/flows/Flow_1.xml", flowFile(1, "Shops", objects, 3))
            || !TestSupport::writeFile(appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The data root could not be written");
        return QString();
    });
}

void tst_LeftInPlaceLevelsProgram::folderNotUtf8IsALevel_data()
{
    QTest::addColumn<bool>("leaveOriginals");
    QTest::newRow("originals taken") << false;
    QTest::newRow("originals left in place") << true;
}

// cust\xe9/ord\xe8/file\xe0.pdf and cust\xe9/top\xe9.pdf below a hierarchy
// that enters two levels: two file jobs, named in UTF-8, and a file that
// comes later into the folder a third; nothing arrives twice.
void tst_LeftInPlaceLevelsProgram::folderNotUtf8IsALevel()
{
    QFETCH(bool, leaveOriginals);
    QVERIFY(m_root.isValid());
    const QString base = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QString data = base + QStringLiteral("/data");
    const QString in = base + QStringLiteral("/Shops");
    const QString out = base + QStringLiteral("/Out");
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    const QByteArray customer = QFile::encodeName(in) + "/cust\xe9";
    QCOMPARE(::mkdir(customer.constData(), 0755), 0);
    QCOMPARE(::mkdir((customer + "/ord\xe8").constData(), 0755), 0);
    QVERIFY(writeRaw(customer + "/ord\xe8/file\xe0.pdf", "%PDF-1.4 order\n"));
    QVERIFY(writeRaw(customer + "/top\xe9.pdf", "%PDF-1.4 top\n"));
    const QList<QByteArray> originals = visibleTree(QFile::encodeName(in));

    const QString error = startServer(data, in, out, leaveOriginals);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString order = QString::fromUtf8("file\xc3\xa0.pdf");
    const QString top = QString::fromUtf8("top\xc3\xa9.pdf");
    QStringList expected{order, top};
    QByteArray said;
    QVERIFY2(waitForNames(out, expected, in, &said), said.constData());
    for (const QFileInfo &found : QDir(out).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString job = found.filePath();
        QCOMPARE(TestSupport::readFile(job),
                 job.endsWith(order) ? QByteArray("%PDF-1.4 order\n") : QByteArray("%PDF-1.4 top\n"));
    }

    // A later file in the folder is a job of its own, and the first ones
    // are not taken again meanwhile. (Taken, the originals' folders have
    // their UTF-8 names by now.)
    const QByteArray place = leaveOriginals ? customer : QFile::encodeName(in) + "/cust\xc3\xa9";
    QVERIFY(writeRaw(place + "/later.pdf", "%PDF-1.4 later\n"));
    expected = QStringList{order, QStringLiteral("later.pdf"), top};
    QVERIFY2(waitForNames(out, expected, in, &said), said.constData());
    if (!leaveOriginals) {
        const QList<QByteArray> renamed{"cust\xc3\xa9", "cust\xc3\xa9/ord\xc3\xa8"};
        QVERIFY(QTest::qWaitFor([&] { return visibleTree(QFile::encodeName(in)) == renamed; }, kTimeout));
        return;
    }
    QList<QByteArray> kept = originals;
    kept.append("cust\xe9/later.pdf");
    std::sort(kept.begin(), kept.end());
    QCOMPARE(visibleTree(QFile::encodeName(in)), kept);
    QCOMPARE(TestSupport::readRaw(customer + "/top\xe9.pdf"), QByteArray("%PDF-1.4 top\n"));

    // Nor after a restart (on the flow as the server keeps it): a file
    // dropped then is the only new job.
    QCOMPARE(m_server.stop(), QString());
    const QString restarted = m_server.start(kProgram, data, kArguments);
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY(writeRaw(QFile::encodeName(in) + "/again.pdf", "%PDF-1.4 again\n"));
    expected = QStringList{QStringLiteral("again.pdf"), order, QStringLiteral("later.pdf"), top};
    QVERIFY2(waitForNames(out, expected, in, &said), said.constData());
    kept.append("again.pdf");
    std::sort(kept.begin(), kept.end());
    QCOMPARE(visibleTree(QFile::encodeName(in)), kept);
    QCOMPARE(TestSupport::readRaw(customer + "/ord\xe8/file\xe0.pdf"), QByteArray("%PDF-1.4 order\n"));
    QCOMPARE(m_server.stop(), QString());
}

QTEST_GUILESS_MAIN(tst_LeftInPlaceLevelsProgram)
#include "tst_leftinplacelevelsprogram.moc"
