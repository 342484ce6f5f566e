// The files pane against the real server program: a job that the server
// stopped as circling in a loop shows in the problem jobs folder as any
// problem job, with its prefix and a valid ticket, and the pane's Retry
// sends it back into the flow, where it starts counting afresh (the loop
// is still there: the server stops it once more).
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanehost.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/panelinks/sarocpanelink.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/screenshots.h"
#include "tests/support/serverdata.h"
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Omvika::ConfigurationManager;
using Omvika::FilesPane;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_filespaneloopedjob", nullptr};
const int kLimit = 8;

using namespace FlowXml;
using ServerData::itemBelow;

// The pane's host: the problem jobs folder as the one backing folder,
// retries straight through the designer's connection.
class Host : public Omvika::FilesPaneHost
{
public:
    Host(SarocConnection *connection, const QMultiMap<QString, QString> &folders)
        : m_connection(connection)
        , m_folders(folders)
    {
        setInstance(this);
    }
    ~Host() override { setInstance(nullptr); }
    QMultiMap<QString, QString> getAllBackingPaths(const QString &) override { return m_folders; }
    bool retryJobs(const QStringList &jobPaths) override
    {
        retries.append(jobPaths);
        m_connection->retryJobs(jobPaths);
        return true;
    }
    QList<QStringList> retries;

private:
    SarocConnection *m_connection;
    QMultiMap<QString, QString> m_folders;
};

QString filter(int id, int from, int to, const QString &pattern)
{
    const QString mask = pattern.isEmpty()
        ? QString()
        : QStringLiteral("<IncludeMask Subtype=\"types\">")
            + QStringLiteral("<ValueDescription Type=\"types\"><Value patterns=\"%1\">%1</Value></ValueDescription>")
                  .arg(pattern)
                  .toHtmlEscaped()
            + QStringLiteral("</IncludeMask>");
    return connection(id, "Filter", from, to, mask);
}

} // namespace

class tst_FilesPaneLoopedJob : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void stoppedJobShowsAndRetries();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
};

void tst_FilesPaneLoopedJob::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("LOMVARD_TEST_ENTRY_LIMIT", QByteArray::number(kLimit));
    for (const char *name : {"A", "B", "C", "Out"})
        QVERIFY(QDir().mkpath(m_root.filePath(QLatin1String(name))));
    // A -> B -> C -> back to A for the PDF jobs, out of C for the text jobs.
    const QString objects = folder(1, "A", m_root.filePath("A")) + folder(2, "B", m_root.filePath("B"))
        + folder(3, "C", m_root.filePath("C")) + folder(4, "Out", m_root.filePath("Out"))
        + filter(5, 1, 2, QString()) + filter(6, 2, 3, QString()) + filter(7, 3, 1, "*.pdf")
        + filter(8, 3, 4, "*.txt");
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flowFile(1, "Loop", objects, 8))
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("The flow could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FilesPaneLoopedJob::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    qunsetenv("LOMVARD_TEST_ENTRY_LIMIT");
}

void tst_FilesPaneLoopedJob::stoppedJobShowsAndRetries()
{
    QVERIFY(TestSupport::writeFile(m_root.filePath("loop.pdf"), "%PDF-1.4 loop"));
    QVERIFY(QDir().rename(m_root.filePath("loop.pdf"), m_root.filePath("A/loop.pdf")));
    QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(m_appData + "/ProblemFiles", "loop.pdf").isEmpty(), kTimeout);
    const QString parked = itemBelow(m_appData + "/ProblemFiles", "loop.pdf");
    const QString prefix = ServerData::prefixOf(parked);
    QCOMPARE(prefix.size(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(ServerData::problemCause(m_appData, prefix).contains("stopped as a loop"), kTimeout);

    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
    QMultiMap<QString, QString> folders;
    folders.insert(QFileInfo(parked).path(), QStringLiteral("99-/-Problem jobs"));
    FakeWorkspaceCore workspace;
    FakePrompts prompts;
    Host host(&connection, folders);
    Omvika::SarocPaneLink paneLink(&connection);
    ConfigurationManager::m_PreferenceValues.insert(ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT,
                                                    m_appData);
    FilesPane pane(&paneLink);
    pane.setMenuRunner([](QMenu *, const QPoint &) {});
    pane.resize(900, 360);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.refreshHandler(QStringLiteral("1"), folders);

    auto index = [&](const QString &path, int column) {
        Omvika::FilesPaneItem *item = pane.model()->findItem(path, false);
        return item ? pane.jobProxy()->mapFromSource(pane.model()->createIndexFor(item, column)) : QModelIndex();
    };
    // Shown as any problem job: its prefix, its ticket valid (not red).
    QTRY_COMPARE_WITH_TIMEOUT(index(parked, 4).data().toString(), prefix, kTimeout);
    QCOMPARE(index(parked, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    TestSupport::saveScreenshot(&pane, QStringLiteral("files-pane-looped-job"));

    // Retry: the job leaves the problem jobs folder, counts afresh in the
    // loop and is stopped again after as many entries.
    const QModelIndex parkedIndex = index(parked, 0);
    QVERIFY(parkedIndex.isValid());
    pane.scrollTo(parkedIndex);
    pane.selectionModel()->select(parkedIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QContextMenuEvent over(QContextMenuEvent::Mouse, pane.visualRect(parkedIndex).center());
    QApplication::sendEvent(pane.viewport(), &over);
    QVERIFY(pane.action(FilesPane::RetryAction)->isVisible());
    pane.action(FilesPane::RetryAction)->trigger();
    QCOMPARE(host.retries, QList<QStringList>{{parked}});
    QVERIFY2(prompts.calls.isEmpty(), qPrintable(prompts.calls.value(0).text));
    // The loop is quick: the job's arrivals in A, which only its second
    // round adds, tell that it went round again.
    const QRegularExpression arrival(QStringLiteral("<Action [^>]*ObjectId=\"1\"[^>]*Type=\"Arrival\""));
    QTRY_VERIFY_WITH_TIMEOUT(ServerData::ticketText(m_appData, prefix).count(arrival) >= 2 * kLimit - 1
                                 && QFileInfo::exists(parked),
                             kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(ServerData::ticketText(m_appData, prefix).contains("stopped as a loop"), kTimeout);
    QVERIFY(ServerData::ticketText(m_appData, prefix).contains(QStringLiteral("<Entries>1=%1 ").arg(kLimit)));
    ConfigurationManager::m_PreferenceValues.remove(ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT);
}

QTEST_MAIN(tst_FilesPaneLoopedJob)
#include "tst_filespaneloopedjob.moc"
