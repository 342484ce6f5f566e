// The flow processor's set-up of an active flow: which folders are watched,
// at which period, end folders that strip the prefix, leave-originals lists,
// time windows, look-ups and the life cycle of a record.
#include "server/core/sarocserver.h"
#include "server/engine/flowprocessor.h"
#include "server/elements/checkpointviamail.h"
#include "server/elements/checkpointviamailthread.h"
#include "server/settings/sarocsettings.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/remounterthread.h"
#include "core/flow/flow.h"
#include "core/jobs/leaveoriginals.h"
#include "core/transfer/gafolders.h"
#include "core/transfer/runnable.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/timewindow.h"
#include "core/transfer/watchfolder.h"
#include "tests/support/logcapture.h"
#include "tests/support/loghold.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;

namespace {

// Values are escaped, so a path or name holding an ampersand or angle bracket still gives
// well-formed XML. The tag name goes in as it is. Both are filled in by one arg() call, so a
// percent sign in a value is not taken for a placeholder.
QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

struct Element
{
    QString id;
    QString type;
    QMap<QString, QString> fields;
};

// Type is written first from its own member, then the other fields in key order, since QMap
// iterates sorted. The id is not escaped, so it must be plain text such as "1".
QString object(const Element &element)
{
    QString fields = field(QStringLiteral("Type"), element.type);
    for (auto it = element.fields.cbegin(); it != element.fields.cend(); ++it)
        fields += field(it.key(), it.value());
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>%2</Fields></Object>")
        .arg(element.id, fields);
}

// The id is filled into the opening literal before the rest is appended, so percent signs in later
// fields are never replaced. The connection points from one element's id to another's, and that
// direction decides which folder counts as input, intermediate or end.
QString connection(const QString &id, const QString &from, const QString &to)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field(QStringLiteral("Type"), QStringLiteral("Move"))
        + field(QStringLiteral("Sourceobject"), from) + field(QStringLiteral("Destobject"), to)
        + field(QStringLiteral("Hold"), QStringLiteral("No")) + QStringLiteral("</Fields></Object>");
}

// Parses a complete flow from generated XML. Name and flow folder are both "Flow " plus the id,
// which other tests rely on: flow 2 is logged as "Flow 2", and flow 9 uses the problem files
// subfolder "Flow 9". The caller owns the result.
Flow *makeFlow(const QString &id, const QList<Element> &elements,
               const QList<QPair<QString, QString>> &connections)
{
    QString xml = QStringLiteral("<Data Id=\"%1\"><Header><Fields>").arg(id)
        + field(QStringLiteral("Name"), QStringLiteral("Flow ") + id)
        + field(QStringLiteral("FlowFolder"), QStringLiteral("Flow ") + id)
        + QStringLiteral("</Fields></Header>");
    for (const Element &element : elements)
        xml += object(element);
    // Connections are numbered from 100 to stay clear of the element ids, which run from 1 to 7 at
    // most in these tests.
    int next = 100;
    for (const auto &pair : connections)
        xml += connection(QString::number(next++), pair.first, pair.second);
    return Flow::openFromString(xml + QStringLiteral("</Data>"));
}

// The extra fields arrive by value, so the caller's map stays unchanged. Path and Name are
// inserted last and replace entries of the same key in it.
Element folder(const QString &id, const QString &path, QMap<QString, QString> more = {})
{
    more.insert(QStringLiteral("Path"), path);
    more.insert(QStringLiteral("Name"), QStringLiteral("Folder ") + id);
    return Element{id, QStringLiteral("Folder"), more};
}

} // namespace

// Qt Test runs the private slots in the order declared here and feeds each slot that has a _data
// partner once per row. The helpers below are not slots, so they are not run as tests.
class tst_FlowProcessor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lifeCycle();
    void scanPeriods_data();
    void scanPeriods();
    void endFolderStripsPrefix_data();
    void endFolderStripsPrefix();
    void missingFolderIsLeftOut();
    void applicationFolders();
    void leaveOriginalsListFollowsTheFolder();
    void dayOfMonthWindow_data();
    void dayOfMonthWindow();
    void lookUps();
    void firstProblemFilesFolderOnly();
    void checkpointViaMailRunsWhileActive();
    void watchdogRunsWhileAFlowActivates();
    void foldersOnSharesGoToTheRemounter();

private:
    // An unknown or removed flow gives an empty list, the same as an active flow without
    // runnables. A test that expects emptiness must therefore also check that the activation
    // succeeded.
    static QList<Runnable *> runnables(FlowProcessor &processor, const QString &flowId)
    {
        ActiveFlow *record = processor.findRecord(flowId);
        return record ? record->runnables : QList<Runnable *>();
    }
    // Runnables of other kinds fail the cast and are skipped. Comparing QFileInfo objects matches
    // the location on disk rather than the spelling, so a different way of writing the same
    // existing folder still matches. The first match wins.
    static WatchFolder *watcherOf(FlowProcessor &processor, const QString &flowId,
                                  const QString &path)
    {
        for (Runnable *runnable : runnables(processor, flowId)) {
            auto *watcher = dynamic_cast<WatchFolder *>(runnable);
            if (watcher && QFileInfo(watcher->path()) == QFileInfo(path))
                return watcher;
        }
        return nullptr;
    }

    // Replaced before each test function and each data row, so folders made for one row cannot
    // influence the next.
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

// The two periods differ from each other and from the 30 used in the scan tests, so an interval of
// 7000, 3000 or 30000 ms shows which setting it came from. A failure here makes Qt Test skip the
// test function itself.
void tst_FlowProcessor::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ScanInputFolderEverySeconds"), QStringLiteral("7")));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ScanIntermFolderEverySeconds"), QStringLiteral("3")));
}

// Runs after the test function has returned, even a failed one. Its local processor and flow are
// gone by then, so the folders outlive the watchers on them.
void tst_FlowProcessor::cleanup()
{
    m_root.reset();
}

void tst_FlowProcessor::lifeCycle()
{
    TestSupport::LogCapture capture;
    const QString in = m_root->makeFolder("in");
    const QString out = m_root->makeFolder("out");
    // Declared before the processor and thus destroyed after it, because the processor is only
    // given a raw pointer to the flow.
    std::unique_ptr<Flow> flow(makeFlow("12", {folder("1", in), folder("2", out)}, {{"1", "2"}}));
    QVERIFY(flow);
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    QCOMPARE(processor.getActiveFlowIds(), QStringList({"12"}));
    WatchFolder *watcher = watcherOf(processor, "12", in);
    QVERIFY(watcher);
    QCOMPARE(WatchFolderManager::instance()->getWatchFolderForFolder(in), watcher);

    // A second activation changes nothing.
    QVERIFY(!processor.process(flow.get()));
    QVERIFY(capture.contains(SevError, "Flow is already active"));
    // The same pointer as before shows that the refused activation did not rebuild the running
    // watcher.
    QCOMPARE(watcherOf(processor, "12", in), watcher);

    // Stopped but not removed: still active, not activated again.
    QVERIFY(processor.stop("12"));
    // stop() takes the watcher out of the shared manager but keeps the flow's record. Only
    // remove() drops the record, which is why the id is still listed and process() still refuses.
    QVERIFY(!WatchFolderManager::instance()->getWatchFolderForFolder(in));
    QCOMPARE(processor.getActiveFlowIds(), QStringList({"12"}));
    QVERIFY(!processor.process(flow.get()));

    processor.remove("12");
    QVERIFY(processor.getActiveFlowIds().isEmpty());
    // Drops the earlier "Flow is already active" error, as the comparison below expects an exact
    // list: one entry from stop() and one from remove().
    capture.clear();
    QVERIFY(!processor.stop("12"));
    processor.remove("12");
    QCOMPARE(capture.operations(SevError), QStringList({"Flow is not active", "Flow is not active"}));
    // Once the record is removed, the same Flow object can be activated again.
    QVERIFY(processor.process(flow.get()));
}

void tst_FlowProcessor::watchdogRunsWhileAFlowActivates()
{
    const QString in = m_root->makeFolder("in");
    const QString out = m_root->makeFolder("out");
    const QString missing = m_root->filePath("gone");
    std::unique_ptr<Flow> running(makeFlow("30", {folder("1", in), folder("2", out)}, {{"1", "2"}}));
    const QString middle = m_root->makeFolder("middle");
    // The missing folder comes first, so the activation pauses before it reaches "middle". A
    // watcher on "middle" at the end then proves that set-up went on after the pause.
    std::unique_ptr<Flow> slow(makeFlow(
        "31", {folder("1", missing), folder("2", middle), folder("3", out)}, {{"1", "2"}, {"2", "3"}}));
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(running.get()));

    // The activation of flow 31 stops in the middle: at the warning about
    // its missing folder.
    auto hold = std::make_unique<TestSupport::LogHold>(QStringLiteral("Folder '%1' does not exist"),
                                                       missing);
    // Written by the activation thread while the test thread reads it, hence atomic.
    std::atomic<bool> activated{false};
    std::thread activation([&] { activated.store(processor.process(slow.get())); });
    QVERIFY(hold->waitInside());

    // Meanwhile the watchdog's pass over the running flow ends without
    // waiting for it. (The hold keeps the server's logger busy: the other
    // thread logs nothing here.)
    QSemaphore done;
    // A plain list is enough here: the other thread fills it and it is read only after that thread
    // has been joined.
    QStringList idsMeanwhile;
    std::thread others([&] {
        processor.abortHangedRunnables();
        idsMeanwhile = processor.getActiveFlowIds();
        done.release();
    });
    // Waits at most 20 seconds, so a watchdog that blocks shows up as a failed check and not as a
    // test that hangs.
    const bool endedWhileActivating = done.tryAcquire(1, 20000);
    // Must be read before the hold is released. Afterwards the activation may finish at any moment
    // and the value would prove nothing.
    const bool activationStillInside = !activated.load();
    // The release has to come before the joins, since the activation thread sits inside its log
    // call until then and join() would never return.
    hold->release();
    activation.join();
    others.join();
    hold.reset();

    // The checks wait until both threads are joined: a failing QVERIFY returns from the function,
    // and destroying a std::thread that is still joinable ends the program.
    QVERIFY2(endedWhileActivating, "the watchdog waited for another flow's activation");
    QVERIFY(activationStillInside);
    // Flow 31 is already listed although its set-up was held halfway, so the record is entered
    // before the activation is complete.
    QCOMPARE(idsMeanwhile, QStringList({"30", "31"}));
    QVERIFY(activated.load());
    QVERIFY(!processor.process(slow.get()));
    QVERIFY(processor.stop("30"));
    // The activation finished its work after the wait.
    QVERIFY(watcherOf(processor, "31", middle));
    QVERIFY(processor.stop("31"));
    processor.remove("31");
    processor.remove("30");
    QVERIFY(processor.getActiveFlowIds().isEmpty());
}

void tst_FlowProcessor::foldersOnSharesGoToTheRemounter()
{
    // Shares mounted below the test's root stand for "/mnt", "/media",
    // "/run/media" and gvfs; every folder is on a network volume of the
    // mount table, so only the mount root rule tells them apart.
    const QString root = m_root->filePath(QString());
    struct Share
    {
        QString path;   // of the watched folder, below the root
        QString point;  // the volume's mount point, below the root
        bool remounted; // handed to the remounter
    };
    // The last two rows begin with the same letters as "mnt" and "media" but are other folders.
    // They fail if the rule compares text prefixes without regard to the end of a path component.
    const QList<Share> shares{
        {"mnt/share/hot", "mnt/share", true},
        {"media/u/disk/hot", "media/u/disk", true},
        {"run/media/u/disk/hot", "run/media/u/disk", true},
        {"run/user/1000/gvfs/smb-share:server=nas,share=jobs/hot",
         "run/user/1000/gvfs/smb-share:server=nas,share=jobs", true},
        {"home/x/hot", "home/x", false},
        {"mnt2/x/hot", "mnt2/x", false},
        {"mediax/hot", "mediax", false},
    };
    // The lines follow the layout of Linux's mountinfo. This one is the local root volume, and the
    // loop below adds one network volume per share.
    QStringList table{QStringLiteral("20 1 0:20 / / rw,relatime shared:20 - ext4 /dev/sda1 rw")};
    QList<Element> elements;
    QList<QPair<QString, QString>> connections;
    QStringList expected;
    for (int i = 0; i < shares.size(); ++i) {
        const QString point = m_root->makeFolder(shares.at(i).point);
        const QString path = m_root->makeFolder(shares.at(i).path);
        // The first arg() fills every %1 and the second the mount point. For the first share this
        // gives "30 1 0:30 / <root>/mnt/share rw,relatime shared:30 - cifs //nas/v30 rw", where
        // <root> is the test's root; the seventh gets 36.
        table << QStringLiteral("%1 1 0:%1 / %2 rw,relatime shared:%1 - cifs //nas/v%1 rw")
                     .arg(30 + i)
                     .arg(point);
        elements << folder(QString::number(i + 1), path);
        // Chains the folders 1 to 2, 2 to 3 and so on up to 7. Each of the first six therefore has
        // an outgoing connection, among them all four that should be remounted.
        if (i > 0)
            connections << qMakePair(QString::number(i), QString::number(i + 1));
        // Collected in flow order, because the later comparison of the two lists depends on order.
        if (shares.at(i).remounted)
            expected << path;
    }
    const QString tablePath = m_root->filePath("mountinfo");
    QFile tableFile(tablePath);
    QVERIFY(tableFile.open(QIODevice::WriteOnly));
    tableFile.write(table.join('\n').toUtf8() + '\n');
    // Closed before the path is handed over, so that the whole table is on disk when it is read.
    tableFile.close();
    AppleFiles::setMountTable(tablePath);
    // Reports success without mounting anything, so the test needs no real share.
    AppleFiles::setMounter([](const QString &) { return true; });
    RemounterThread::setMountRootsBelow(root);
    // These overrides are static and would leak into later tests. The guard resets them on an
    // early return too, and as it is declared before the remounter and the processor, it runs
    // after both are destroyed.
    const auto restore = qScopeGuard([] {
        RemounterThread::setMountRootsBelow(QString());
        AppleFiles::setMounter(AppleFiles::Mounter());
        AppleFiles::setMountTable(QString());
    });

    std::unique_ptr<Flow> flow(makeFlow("40", elements, connections));
    QVERIFY(flow);
    // Declared before the processor, which keeps a pointer to it, so that it is destroyed later.
    // The test never starts it itself: it is found running after the activation, and stopped once
    // its list is empty.
    RemounterThread remounter(nullptr, 3600000);
    FlowProcessor processor(nullptr);
    processor.setRemounter(&remounter);
    QVERIFY(processor.process(flow.get()));
    QStringList listed;
    for (const RemounterThread::PathUrlPair &pair : remounter.pathUrlPairs())
        listed << pair.path;
    QCOMPARE(listed, expected);
    QVERIFY(remounter.isRunning());
    // The flow's stop takes them off again.
    QVERIFY(processor.stop("40"));
    QVERIFY(remounter.pathUrlPairs().isEmpty());
    QVERIFY(!remounter.isRunning());
    processor.remove("40");
}

// The expected 7 is the server-wide input period set in init(). "Default", an empty text and zero
// all fall back to it, while 30 is taken as given.
void tst_FlowProcessor::scanPeriods_data()
{
    QTest::addColumn<QString>("scanEvery");
    QTest::addColumn<int>("inputSeconds");
    QTest::newRow("default") << "Default" << 7;
    QTest::newRow("empty") << "" << 7;
    QTest::newRow("zero") << "0" << 7;
    QTest::newRow("thirty") << "30" << 30;
}

void tst_FlowProcessor::scanPeriods()
{
    QFETCH(QString, scanEvery);
    QFETCH(int, inputSeconds);
    const QString in = m_root->makeFolder("in");
    const QString middle = m_root->makeFolder("middle");
    const QString out = m_root->makeFolder("out");
    std::unique_ptr<Flow> flow(makeFlow(
        "1",
        {folder("1", in, {{"ScanEvery", scanEvery}}), folder("2", middle, {{"ScanEvery", "30"}}),
         folder("3", out)},
        {{"1", "2"}, {"2", "3"}}));
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    QVERIFY(watcherOf(processor, "1", in));
    // The field is in seconds and the watcher's interval in milliseconds, so "30" becomes 30000.
    QCOMPARE(watcherOf(processor, "1", in)->scanInterval(), inputSeconds * 1000);
    // An intermediate folder ignores its own period.
    QCOMPARE(watcherOf(processor, "1", middle)->scanInterval(), 3000);
    // The end folder is not watched.
    QVERIFY(!watcherOf(processor, "1", out));
    processor.stop("1");
    processor.remove("1");
}

// The expected number is the stored rule's enum value. An unknown rule text ends up as 0, the
// overwriting one, and does not make the activation fail.
void tst_FlowProcessor::endFolderStripsPrefix_data()
{
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("logic");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("expected");
    QTest::newRow("version number") << "Yes" << "Add version number" << true << 2;
    QTest::newRow("keep") << "Yes" << "Keep unique name" << true << 1;
    QTest::newRow("fail") << "Yes" << "Fail" << true << 3;
    QTest::newRow("unknown rule overwrites") << "Yes" << "Whatever" << true << 0;
    // Nothing is registered in this row, so its 0 is never compared.
    QTest::newRow("not stripping") << "No" << "Fail" << false << 0;
}

void tst_FlowProcessor::endFolderStripsPrefix()
{
    QFETCH(QString, strip);
    QFETCH(QString, logic);
    QFETCH(bool, registered);
    QFETCH(int, expected);
    const QString in = m_root->makeFolder("in");
    const QString out = m_root->makeFolder("out");
    std::unique_ptr<Flow> flow(makeFlow(
        "5", {folder("1", in), folder("2", out, {{"StripUnikName", strip}, {"DuplicateLogic", logic}})},
        {{"1", "2"}}));
    // The registry is static and survives from row to row. Its key is the flow id, an underscore
    // and the element id, here "5_2"; a leftover entry would spoil the row that expects none.
    FileHandler::removeStripFolders("5_2");
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    QCOMPARE(FileHandler::isStripFolder("5_2"), registered);
    if (registered)
        QCOMPARE(int(FileHandler::getStripFolderInfo("5_2").stripNameLogic), expected);
    SarocServer::removeStripFolders(flow.get());
    QVERIFY(!FileHandler::isStripFolder("5_2"));
    processor.stop("5");
    processor.remove("5");
}

void tst_FlowProcessor::missingFolderIsLeftOut()
{
    TestSupport::LogCapture capture;
    const QString missing = m_root->filePath("gone");
    const QString out = m_root->makeFolder("out");
    // filePath() only builds the path, so neither this folder nor "gone" exists on disk.
    const QString submit = m_root->filePath("no-submit-point");
    std::unique_ptr<Flow> flow(makeFlow(
        "2",
        {folder("1", missing), folder("2", out),
         Element{"3", "SubmitPoint", {{"Path", submit}, {"Name", "Point"}}}},
        {{"1", "2"}, {"3", "2"}}));
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get())); // activation itself succeeds
    // Nothing is left to run: the missing input folder and submit point are skipped, and folder 2
    // is an end folder, which is not watched.
    QVERIFY(runnables(processor, "2").isEmpty());
    QVERIFY(capture.contains(SevWarning, "Folder '%1' does not exist", missing));
    QVERIFY(capture.contains(SevWarning, "Folder '%1' does not exist", submit));
    QCOMPARE(capture.find("Folder '%1' does not exist").flow, QStringLiteral("Flow 2"));
    processor.stop("2");
    processor.remove("2");
}

void tst_FlowProcessor::applicationFolders()
{
    // in -> hot -> Application -> output -> end: the hot folder belongs to
    // the application, its output folder is scanned at the input period.
    const QString in = m_root->makeFolder("in");
    const QString hot = m_root->makeFolder("hot");
    const QString output = m_root->makeFolder("output");
    const QString end = m_root->makeFolder("end");
    std::unique_ptr<Flow> flow(makeFlow(
        "3",
        {folder("1", in), folder("2", hot),
         Element{"3", "Application", {{"Name", "App"}, {"Cleanup", "No"}, {"DetectOut", "1"}, {"After", "5"}}},
         folder("4", output), folder("5", end)},
        {{"1", "2"}, {"2", "3"}, {"3", "4"}, {"4", "5"}}));
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    QVERIFY(!watcherOf(processor, "3", hot));
    int hotFolders = 0;
    // Counted by type, because watcherOf() finds only WatchFolder objects and the check above has
    // just shown that there is none for this folder.
    for (Runnable *runnable : runnables(processor, "3"))
        hotFolders += runnable->getType() == RunnableInputHotFolder ? 1 : 0;
    QCOMPARE(hotFolders, 1);
    auto *outputWatcher = dynamic_cast<GAOutputFolder *>(watcherOf(processor, "3", output));
    QVERIFY(outputWatcher);
    // Folder 4 has a connection coming in, yet it gets the input period of 7 seconds and not the
    // intermediate one of 3, since its files come from the application.
    QCOMPARE(outputWatcher->scanInterval(), 7000);
    processor.stop("3");
    processor.remove("3");
}

void tst_FlowProcessor::leaveOriginalsListFollowsTheFolder()
{
    const QString in = m_root->makeFolder("in");
    const QString injected = m_root->makeFolder("injected");
    const QString out = m_root->makeFolder("out");
    const QString list = m_root->filePath("listId1.xml");
    {
        // A list made for another folder, holding one original.
        std::unique_ptr<LeaveOriginalsList> old(LeaveOriginalsList::create(list, m_root->filePath("elsewhere")));
        QVERIFY(old);
        QVERIFY(old->addFile(m_root->filePath("elsewhere/a.pdf"), QDateTime::currentDateTime(), 3));
    }
    const QMap<QString, QString> fields{{"LeaveOriginals", "Yes"},
                                        {"LeaveOriginalsListPath", list},
                                        {"InjectedPath", injected}};
    std::unique_ptr<Flow> flow(makeFlow("4", {folder("1", in, fields), folder("2", out)}, {{"1", "2"}}));
    {
        FlowProcessor processor(nullptr);
        QVERIFY(processor.process(flow.get()));
        QVERIFY(watcherOf(processor, "4", injected)); // copies arrive here
        WatchFolder *watcher = watcherOf(processor, "4", in);
        QVERIFY(watcher && watcher->leaveOriginals());
        // The list named another backing folder, so its entry for a.pdf must not carry over: it
        // starts empty for the new folder.
        QVERIFY(watcher->leaveOriginalsList()->getStoredFilesPath().isEmpty());
        processor.stop("4");
        processor.remove("4");
    }
    // Read again from disk after the processor is gone, to show that the new backing folder was
    // saved and not just held in memory.
    std::unique_ptr<LeaveOriginalsList> reopened(LeaveOriginalsList::open(list));
    QVERIFY(reopened);
    QCOMPARE(reopened->getBackingFolderPath(), in);

    // Turned off: the list file goes at the next activation.
    std::unique_ptr<Flow> off(makeFlow(
        "6", {folder("1", in, {{"LeaveOriginals", "No"}, {"LeaveOriginalsListPath", list}}), folder("2", out)},
        {{"1", "2"}}));
    // Lets go of the list before the next activation deletes its file.
    reopened.reset();
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(off.get()));
    QVERIFY(!QFileInfo::exists(list));
    processor.stop("6");
    processor.remove("6");
}

// The rows sit on both sides of each limit: 1 and 31 are accepted, 0 and 32 are reported.
void tst_FlowProcessor::dayOfMonthWindow_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<bool>("asserted");
    QTest::newRow("0") << "0" << true;
    QTest::newRow("32") << "32" << true;
    QTest::newRow("31") << "31" << false;
    QTest::newRow("1") << "1" << false;
}

void tst_FlowProcessor::dayOfMonthWindow()
{
    QFETCH(QString, day);
    QFETCH(bool, asserted);
    TestSupport::LogCapture capture;
    FlowProcessor processor(nullptr);
    std::unique_ptr<Flow> flow(makeFlow(
        "7", {folder("1", m_root->path(), {{"DayOfMonthWindow", "Yes"}, {"Day", day}, {"RelativeTo", "Start of month"}})},
        {}));
    // Called directly, without activating the flow. The caller owns the returned window, and
    // deleting a null pointer would do no harm.
    delete processor.createTimeWindow(flow->getFlowObject("1"));
    QCOMPARE(capture.contains(SevAssert, "Day-of-month window is invalid"), asserted);
}

void tst_FlowProcessor::lookUps()
{
    TestSupport::LogCapture capture;
    FlowProcessor processor(nullptr);
    QVERIFY(!processor.getFtpWatchFolder("99", "1"));
    QVERIFY(capture.contains(SevAssert, "There is no flow with specified id"));
    const QString in = m_root->makeFolder("in");
    const QString out = m_root->makeFolder("out");
    std::unique_ptr<Flow> flow(makeFlow("8", {folder("1", in), folder("2", out)}, {{"1", "2"}}));
    QVERIFY(processor.process(flow.get()));
    // Without this the assert from the unknown flow above would still be found, and the check
    // after the next look-up would fail.
    capture.clear();
    QVERIFY(!processor.getFtpWatchFolder("8", "1")); // not an FTP receiver
    QVERIFY(!capture.contains(SevAssert, "There is no flow with specified id"));
    processor.stop("8");
    processor.remove("8");
}

void tst_FlowProcessor::firstProblemFilesFolderOnly()
{
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    // The subfolder bears the flow's folder name, "Flow 9", and has to exist before the activation
    // that watches it.
    QVERIFY(QDir().mkpath(problems + "/Flow 9"));
    const QString out = m_root->makeFolder("out");
    const QMap<QString, QString> scope{{"ProblemFilesFolderScope", "This flow only"}, {"Name", "Problems"}};
    // Element 1 has no outgoing connection, while 2 and 3 both lead to the end folder. The one
    // expected to run is 2, the first that is connected.
    std::unique_ptr<Flow> flow(makeFlow(
        "9",
        {Element{"1", "ProblemFilesFolder", scope}, Element{"2", "ProblemFilesFolder", scope},
         Element{"3", "ProblemFilesFolder", scope}, folder("4", out)},
        {{"2", "4"}, {"3", "4"}}));
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    QList<Runnable *> running;
    for (Runnable *runnable : runnables(processor, "9")) {
        if (runnable->getType() == RunnableProblemFilesFolder)
            running << runnable;
    }
    // Checked before first() is called, which must not be used on an empty list.
    QCOMPARE(running.size(), 1);
    QCOMPARE(running.first()->getElementId(), QStringLiteral("2"));
    QVERIFY(WatchFolderManager::instance()->getWatchFolderForFolder(problems + "/Flow 9"));
    processor.stop("9");
    QVERIFY(!WatchFolderManager::instance()->getWatchFolderForFolder(problems + "/Flow 9"));
    processor.remove("9");
}

void tst_FlowProcessor::checkpointViaMailRunsWhileActive()
{
    TestSupport::LogCapture capture;
    const QString out = m_root->makeFolder("out");
    const QString check = m_root->makeFolder("check");
    std::unique_ptr<Flow> flow(makeFlow(
        "9",
        {Element{"1", "CheckpointViaMail", {{"Name", "Ask"}, {"CheckTime", "5"}}},
         Element{"3", "Checkpoint", {{"Name", "Check"}, {"Path", check}}}, folder("2", out)},
        {{"1", "2"}, {"3", "2"}}));
    QVERIFY(flow);
    FlowProcessor processor(nullptr);
    QVERIFY(processor.process(flow.get()));
    CheckpointViaMailNS::CheckpointViaMail *replies = processor.getCheckpointViaMail("9", "1");
    QVERIFY(replies);
    // The cast gives both sides the same type, which QCOMPARE requires; the ul suffixes below
    // serve the same purpose.
    QCOMPARE(replies->getType(), int(RunnableCheckpointViaMail));
    QVERIFY(replies->mailThread()->isRunning());
    // CheckTime is in minutes: 5 becomes 300000 ms.
    QCOMPARE(replies->mailThread()->interval(), 5ul * 60000ul);
    // An element of another type gives null, even though it exists in the active flow.
    QVERIFY(!processor.getCheckpointViaMail("9", "3"));
    QVERIFY(processor.stop("9"));
    // Has to stand between stop() and remove(): the stop ends the thread, but the object is still
    // reachable through the record that remove() drops.
    QVERIFY(replies->mailThread()->isFinished());
    processor.remove("9");
    QCOMPARE(capture.operations(SevError), QStringList());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_FlowProcessor)
#include "tst_flowprocessor.moc"
