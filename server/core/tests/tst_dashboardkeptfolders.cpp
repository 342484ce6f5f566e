// The dashboard's jobs in kept folders, in the server's own process: the
// visible items of a working folder that no element of the flow records
// are listed (a folder an element records, and hidden items, are not),
// within a bound per folder; and a dashboard asked for on one thread while
// another thread deletes the flow answers whole, with or without the flow.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using namespace DVCore;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A flow "Flow A" in folder "Flow A" whose one folder element records
// "automanaged/Wait".
QString flowXml(const QString &id, const QString &backing)
{
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>Flow A</Name><FlowFolder>Flow A</FlowFolder>"
                          "</Fields></Header><Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type>"
                          "<Name>Wait</Name><Path AutomanagedPath=\"%2/Flow A/automanaged/Wait\">#automanaged#</Path>"
                          "</Fields></Object></Data>")
        .arg(id, backing);
}

// The "Job" names of the dashboard's items with the kept folder's mark.
QStringList keptJobs(const QString &answer, bool *parsed = nullptr)
{
    QDomDocument document;
    const bool ok = bool(document.setContent(answer));
    if (parsed)
        *parsed = ok;
    QStringList jobs;
    const QDomNodeList items = document.documentElement().elementsByTagName(QStringLiteral("Job"));
    for (int i = 0; i < items.size(); ++i) {
        const QDomElement item = items.at(i).toElement();
        if (item.attribute(QStringLiteral("Kind")) == QLatin1String("KeptFolder"))
            jobs.append(item.attribute(QStringLiteral("Job")));
    }
    jobs.sort();
    return jobs;
}

} // namespace

class tst_DashboardKeptFolders : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void onlyUnclaimedFoldersCount();
    void dashboardWhileTheFlowGoes();

private:
    // Loads a server with the flow and its folders; `kept` jobs wait in
    // the folder "Gone" no element records.
    bool setUp(SarocServer &server, int kept);

    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_backing;
};

void tst_DashboardKeptFolders::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    m_backing = QDir::cleanPath(SarocServer::mServerSettings.getBaseFolder());
    QVERIFY(!m_backing.isEmpty());
}

void tst_DashboardKeptFolders::cleanup()
{
    m_root.reset();
}

bool tst_DashboardKeptFolders::setUp(SarocServer &server, int kept)
{
    const QString automanaged = m_backing + "/Flow A/automanaged";
    if (!QDir().mkpath(automanaged + "/Wait") || !QDir().mkpath(automanaged + "/Gone")
        || !QDir().mkpath(m_backing + "/Flow A/internal/Left")
        || !writeFile(automanaged + "/Wait/_0000A_claimed.pdf", "a")
        || !writeFile(automanaged + "/Gone/.hidden companion", "h")
        || !writeFile(m_backing + "/Flow A/internal/Left/_0000C_working.pdf", "c"))
        return false;
    for (int i = 0; i < kept; ++i) {
        if (!writeFile(automanaged + QStringLiteral("/Gone/_%1_kept.pdf").arg(i, 5, 10, QLatin1Char('0')), "k"))
            return false;
    }
    if (!writeFile(QDir(SarocServer::mServerSettings.getFlowsFolder()).filePath("Flow_1.xml"),
                   flowXml("1", m_backing).toUtf8()))
        return false;
    QStringList loaded;
    QStringList notLoaded;
    return server.loadAllFlows(loaded, notLoaded) && loaded == QStringList{"Flow A"};
}

void tst_DashboardKeptFolders::onlyUnclaimedFoldersCount()
{
    SarocServer server;
    QVERIFY(setUp(server, 2));
    const QStringList jobs = keptJobs(server.getDashboardData());
    QCOMPARE(jobs, QStringList({"_00000_kept.pdf", "_00001_kept.pdf", "_0000C_working.pdf"}));

    // A folder of many jobs is listed up to its bound.
    SarocServer crowded;
    QVERIFY(QDir(m_backing + "/Flow A").removeRecursively());
    QFile::remove(QDir(SarocServer::mServerSettings.getFlowsFolder()).filePath("Flow_1.xml"));
    QVERIFY(setUp(crowded, 150));
    QCOMPARE(keptJobs(crowded.getDashboardData()).size(), 100 + 1);
}

void tst_DashboardKeptFolders::dashboardWhileTheFlowGoes()
{
    SarocServer server;
    QVERIFY(setUp(server, 3));
    QCOMPARE(keptJobs(server.getDashboardData()).size(), 4);
    std::atomic<bool> removed{false};
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::atomic<int> broken{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        // Until well after the removal.
        int after = 0;
        while (after < 20) {
            const bool gone = done.load();
            bool parsed = false;
            const int count = int(keptJobs(server.getDashboardData(), &parsed).size());
            if (!parsed || (count != 0 && count != 4))
                ++broken;
            ++answers;
            if (gone)
                ++after;
        }
    }));
    std::unique_ptr<QThread> remover(QThread::create([&] {
        while (answers.load() < 5)
            QThread::yieldCurrentThread();
        removed.store(server.removeFlow("1"));
        done.store(true);
    }));
    reader->start();
    remover->start();
    QVERIFY(remover->wait(60000));
    QVERIFY(reader->wait(60000));
    QVERIFY(removed.load());
    QCOMPARE(broken.load(), 0);
    QCOMPARE(keptJobs(server.getDashboardData()), QStringList());
}

QTEST_MAIN(tst_DashboardKeptFolders)
#include "tst_dashboardkeptfolders.moc"
