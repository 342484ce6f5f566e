#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/progressinfomanager.h"
#include "core/jobs/ticketfile_p.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <memory>
#include <sys/mount.h>
#include <vector>

using namespace DVCore;
using TicketTest::Environment;
using TicketTest::newTicket;

namespace {

const QString kMissingMaster = QStringLiteral("Missing master section in IJT");

QStringList damagedCopies(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
}

} // namespace

class tst_IJT : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void skeleton();
    void failedSaveGivesTheReason_data();
    void failedSaveGivesTheReason();
    void failedLaterSaveGivesTheReason_data();
    void failedLaterSaveGivesTheReason();
    void openHolding_data();
    void openHolding();
    void setState_data();
    void setState();
    void missingMaster();
    void activeFileNameTwice();
    void numberCaches_data();
    void numberCaches();
    void setDataDropsCaches();
    void formatFileName_data();
    void formatFileName();
    void fileNameAndSubfolder();
    void ticketPathFollowsItsJobAndFolder();
    void missingTicketsFolder();
    void newSubfolderReachesTheDisk();
    void saveWithoutPrefix();
    void saveNoOverwrite();
    void saveAndReopenKeepsEverything();
    void namesXmlCantHoldComeBackAsTheyWere_data();
    void namesXmlCantHoldComeBackAsTheyWere();
    void ticketOfPlainNamesIsWrittenAsBefore();
    void textXmlCantHoldIsFoundAnywhere_data();
    void textXmlCantHoldIsFoundAnywhere();
    void saveInvalidatesProgress();
    void savedFileIsNotWorldReadable();
    void saveDurability_data();
    void saveDurability();
    void readersSeeWholeTicketsWhileSaving();
    void deferredSaveReachesItsFile();
    void deferredSavesKeepTheirOrder_data();
    void deferredSavesKeepTheirOrder();
    void removedTicketStaysRemoved();
    void interruptedWritesGo();
    void readersNeverGoBackWhileDeferredSavesAreWritten();
    void keptFilesNeverShowAnotherTicket();
    void keptFileIsNeverRewrittenUnderAReader();
    void keptFileWithAnotherNameIsLeftAlone();
    void textsWrittenTogetherYieldToNewerSaves();
    void writerWakesAfterDrainsTookItsTexts();
    void keptFileTakesTextsOfAnyLength_data();
    void keptFileTakesTextsOfAnyLength();
    void newTicketsOfOneNameFromTwoThreads_data();
    void newTicketsOfOneNameFromTwoThreads();
    void handedOnSaveReachesItsFile();
    void handedOnTextSavedAgainWaitsAsAnySave();
    void deferredSavesOfTwoThreadsReachTheirFiles();
    void saveRemakesRemovedSubfolder();
    void replacingSavesLeaveNoDescriptorOpen();
    void changeFileKeepsSavesMadeMeanwhile_data();
    void changeFileKeepsSavesMadeMeanwhile();
    void openBadFileSetsItAside_data();
    void openBadFileSetsItAside();
    void openMissingFile();
    void stateOfFollowsEverySave_data();
    void stateOfFollowsEverySave();
    void stateOfWhileAnotherThreadSaves();
    void openUnreadableKeepsFile();
    void openRejectsBadNames_data();
    void openRejectsBadNames();
    void deferredOpen();
    void unloadedTicketIsNotSaved();
    void locationPath_data();
    void locationPath();
    void jobStateAndStamps();
    void activeActionFollowsValues_data();
    void activeActionFollowsValues();
    void masterTextReplaced_data();
    void masterTextReplaced();
    void updatePath_data();
    void updatePath();
    void cloneIsIndependent();
    void cloneReadsItsOwnDocument();
    void copyAndAssign();
    void itemSeen_data();
    void itemSeen();
    void placed_data();
    void placed();
    void createIJT();
    void createIJTWithoutCounters();

private:
    std::unique_ptr<Environment> m_env;
};

void tst_IJT::init()
{
    m_env = std::make_unique<Environment>();
}

void tst_IJT::cleanup()
{
    m_env.reset();
}

void tst_IJT::openHolding_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<bool>("opened");
    const QString mark = QStringLiteral("{time=01.02.2024 03:04:05.678;activeactionid=2;flowobjectid=5}");
    QTest::newRow("holds the mark") << mark << mark << true;
    QTest::newRow("holds another mark")
        << QStringLiteral("{time=01.02.2024 03:04:05.679;activeactionid=2;flowobjectid=5}") << mark
        << false;
    QTest::newRow("mark reset") << QStringLiteral("Yes") << mark << false;
    QTest::newRow("non-ASCII value") << QStringLiteral("{Grüße}") << QStringLiteral("{Grüße}")
                                     << true;
}

// A ticket is opened only when its stored text holds the wanted value, and
// then exactly as open() gives it.
void tst_IJT::openHolding()
{
    QFETCH(QString, stored);
    QFETCH(QString, wanted);
    QFETCH(bool, opened);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setHiddenMark(stored);
    QVERIFY(ticket->save());
    std::unique_ptr<IJT> found(IJT::openHolding("0A1B2.ijt", false, wanted));
    QCOMPARE(bool(found), opened);
    if (found) {
        QCOMPARE(found->getFilePath(), m_env->ticketPath("0A1B2"));
        QCOMPARE(found->getHiddenMark(), stored);
    }
    QVERIFY(!IJT::openHolding("0A1B3.ijt", false, wanted)); // no such ticket
}

void tst_IJT::skeleton()
{
    TestSupport::LogCapture log;
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QCOMPARE(TicketTest::sectionNames(*ticket),
             QStringList({"Master", "Metadata", "ActionList", "AuditPool", "Datasets",
                          "OccurrenceList"}));
    QCOMPARE(ticket->getDocument()->getDocumentElement().localName(), QStringLiteral("IJT"));
    QCOMPARE(ticket->getDocument()->getDocumentElement().attribute("IJTState"),
             QStringLiteral("Unknown"));
    QCOMPARE(ticket->getState(), IJTStateUnknown);
    QVERIFY2(log.contains(SevAssert, QStringLiteral("Unknown IJT state: Unknown"),
                          QStringLiteral("IJT::getState")),
             qPrintable(log.dump()));
}

void tst_IJT::failedSaveGivesTheReason_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("new file") << false;
    QTest::newRow("replacing") << true;
}

// A save that can't write says so with the system's reason; nothing is
// left behind.
void tst_IJT::failedSaveGivesTheReason()
{
    QFETCH(bool, overwrite);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(TestSupport::writeFile(root.filePath("blocker"), "a file, not a folder"));
    const QString target = root.filePath("blocker/0000A.ijt");
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    TestSupport::LogCapture log;
    QVERIFY(!ticket->save(target, true, overwrite, SaveDurability::Durable));
    QVERIFY2(log.contains(SevAssert, QStringLiteral("Failed save file: ") + target + ". Not a directory",
                          QStringLiteral("IJT::save")),
             qPrintable(log.dump()));
    QCOMPARE(TestSupport::readFile(root.filePath("blocker")), QByteArray("a file, not a folder"));
}

void tst_IJT::failedLaterSaveGivesTheReason_data()
{
    QTest::addColumn<bool>("drained");
    QTest::newRow("writer thread") << false;
    QTest::newRow("drained") << true;
}

// A save written later, in a folder that can no longer be written: the
// failure names the system's reason, and the old text stays.
void tst_IJT::failedLaterSaveGivesTheReason()
{
    QFETCH(bool, drained);
    if (!ScripterTests::inPrivateMounts())
        QSKIP("no private mounts here");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath("tickets");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/0000B.ijt";
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setFlowName(QStringLiteral("old text"));
    QVERIFY(ticket->save(target, true, true, SaveDurability::Durable));
    QVERIFY(ScripterTests::makeReadOnly(folder));
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    TestSupport::LogCapture log;
    ticket->setFlowName(QStringLiteral("new text"));
    QVERIFY(ticket->save(target, true, true, SaveDurability::Deferred));
    const QString failure = QStringLiteral("Failed save file: ") + target + ". Read-only file system";
    if (drained)
        IJT::writeDeferredSaves();
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(SevError, failure, QStringLiteral("IJT::save")), qPrintable(log.dump()),
                              10000);
    IJT::writeDeferredSaves();
    QVERIFY(TestSupport::readFile(target).contains("old text"));
}

void tst_IJT::setState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("moved") << 1 << "Moved";
    QTest::newRow("copied") << 2 << "Copied";
    QTest::newRow("processing") << 3 << "Processing";
    QTest::newRow("failed") << 4 << "Failed";
    QTest::newRow("zero") << 0 << "Unknown";
    QTest::newRow("seven") << 7 << "Unknown";
}

void tst_IJT::setState()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setState(IJTState(state));
    QCOMPARE(ticket->getDocument()->getDocumentElement().attribute("IJTState"), text);
    QCOMPARE(int(ticket->getState()), text == QLatin1String("Unknown") ? 5 : state);
}

void tst_IJT::missingMaster()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    SElement root = ticket->getDocument()->getDocumentElement();
    root.removeChild(root.firstChildElement("Master"));
    const QByteArray before = TicketTest::serialise(*ticket, m_env->root.path());

    TestSupport::LogCapture log;
    QCOMPARE(ticket->getActiveFileName(), QString());
    QCOMPARE(ticket->getPriority(), 0);
    QCOMPARE(ticket->getArrivalStamp(), quint64(0));
    QVERIFY(!ticket->getJobStateTime().isValid());
    QCOMPARE(ticket->getOriginalPath(), QString());
    QCOMPARE(log.operations(SevAssert).count(kMissingMaster), 5);
    QVERIFY(log.contains(SevAssert, kMissingMaster, QStringLiteral("IJT::getActiveFileName")));
    QVERIFY(log.contains(SevAssert, kMissingMaster, QStringLiteral("IJT::getJobStateTime")));

    log.clear();
    ticket->setActiveFileName("/x/_00001_a");
    ticket->setPriority(4);
    QVERIFY(!ticket->setLocationPath("/a"));
    QVERIFY(!ticket->setJobState("Proof"));
    ticket->setFamilyID("00001");
    QCOMPARE(TicketTest::serialise(*ticket, m_env->root.path()), before);
    QCOMPARE(log.operations(SevAssert).count(kMissingMaster), 5);
    QVERIFY(log.contains(SevAssert, kMissingMaster, QStringLiteral("IJT::setFamilyID")));
    // The priority was not cached either.
    QCOMPARE(ticket->getPriority(), 0);

    // Root attributes do not need the master section.
    ticket->setFlowInfo("12", "Proofs");
    QCOMPARE(ticket->getFlowId(), QStringLiteral("12"));
    QCOMPARE(ticket->getFlowName(), QStringLiteral("Proofs"));
}

void tst_IJT::activeFileNameTwice()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 30, 0, 125)));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName("/hot/_0A1B2_one.pdf");
    clock.advanceMs(1000);
    ticket->setActiveFileName("/hot/_0A1B2_two.pdf");
    const SNode master = ticket->getDocument()->getDocumentElement().firstChildElement("Master");
    QCOMPARE(master.childNodes("ActiveFileName").size(), 1);
    QCOMPARE(ticket->getActiveFileName(), QStringLiteral("/hot/_0A1B2_two.pdf"));
    QCOMPARE(ticket->getActiveFileNameTime(), QStringLiteral("05.03.2024 09:30:01.125"));
}

void tst_IJT::numberCaches_data()
{
    QTest::addColumn<QString>("priorityText");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("stampText");
    QTest::addColumn<quint64>("stamp");
    QTest::newRow("numbers") << "-3" << -3 << "18446744073709551615"
                             << quint64(18446744073709551615ULL);
    QTest::newRow("letters") << "high" << 0 << "x12" << quint64(0);
    QTest::newRow("empty") << "" << 0 << "" << quint64(0);
    QTest::newRow("too big") << "99999999999" << 0 << "-1" << quint64(0);
}

void tst_IJT::numberCaches()
{
    QFETCH(QString, priorityText);
    QFETCH(int, priority);
    QFETCH(QString, stampText);
    QFETCH(quint64, stamp);
    const QByteArray xml = QStringLiteral("<IJT IJTState=\"Moved\"><Master><ActiveFileName>"
                                          "/hot/_0A1B2_a.pdf</ActiveFileName><JobPriority>%1"
                                          "</JobPriority><ArrivalStamp>%2</ArrivalStamp></Master>"
                                          "</IJT>")
                               .arg(priorityText, stampText)
                               .toUtf8();
    const QString path = m_env->root.writeFile("t.ijt", xml);
    std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
    QVERIFY(ticket);
    QCOMPARE(ticket->getPriority(), priority);
    QCOMPARE(ticket->getArrivalStamp(), stamp);

    // A set value is cached and survives a save and a reopen.
    ticket->setPriority(-3);
    ticket->setArrivalStamp(77);
    QCOMPARE(ticket->getPriority(), -3);
    QVERIFY(ticket->save());
    std::unique_ptr<IJT> again(IJT::open(IJT::formatFileName("_0A1B2_a.pdf", false), false, false));
    QVERIFY(again);
    QCOMPARE(again->getPriority(), -3);
    QCOMPARE(again->getArrivalStamp(), quint64(77));
}

void tst_IJT::setDataDropsCaches()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setPriority(1);
    QCOMPARE(ticket->getPriority(), 1);
    SNode field = ticket->getDocument()
                      ->getDocumentElement()
                      .firstChildElement("Master")
                      .firstChildElement("JobPriority");
    field.firstChild().setData("9");
    QCOMPARE(ticket->getPriority(), 1); // cached
    int marker = 0;
    ticket->setData(&marker);
    QCOMPARE(ticket->getData(), static_cast<void *>(&marker));
    QCOMPARE(ticket->getPriority(), 9);
}

void tst_IJT::formatFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isPath");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain") << "_0A1B2_report.pdf" << false << "0A1B2.ijt";
    QTest::newRow("path") << "/hot/_0A1B2_report.pdf" << true << "0A1B2.ijt";
    QTest::newRow("path not as path") << "/hot/_0A1B2_report.pdf" << false << "";
    QTest::newRow("no underscore") << "0A1B2_report.pdf" << false << "";
    QTest::newRow("zero prefix") << "_00000_report.pdf" << false << "";
    QTest::newRow("seventh not underscore") << "_0A1B2xreport.pdf" << false << "";
    QTest::newRow("seven characters") << "_0A1B2_" << false << "";
    QTest::newRow("not base 36") << "_0A-B2_report.pdf" << false << "";
}

void tst_IJT::formatFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, isPath);
    QFETCH(QString, result);
    QCOMPARE(IJT::formatFileName(name, isPath), result);
    if (isPath) {
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        ticket->setActiveFileName(name);
        QCOMPARE(ticket->getFileName(false), result);
        QCOMPARE(ticket->getJobId(), result.left(5));
    }
}

void tst_IJT::fileNameAndSubfolder()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(!QFileInfo::exists(m_env->tickets + "/1"));
    QCOMPARE(ticket->getFileName(false), QStringLiteral("0A1B2.ijt"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0A1B2"));
    QVERIFY(QFileInfo(m_env->tickets + "/1").isDir());
    QCOMPARE(ticket->getJobId(), QStringLiteral("0A1B2"));
    QVERIFY(ticket->save());
    QVERIFY(QFileInfo::exists(m_env->ticketPath("0A1B2")));
}

// The path made once for the ticket is made again when its job's name or
// the tickets folder changes, by any road.
void tst_IJT::ticketPathFollowsItsJobAndFolder()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0A1B2"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0A1B2"));

    ticket->setActiveFileName(QStringLiteral("/hot/_0C2D3_report.pdf"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0C2D3"));

    // Edited in the document itself.
    SNode field = ticket->getDocument()
                      ->getDocumentElement()
                      .firstChildElement(QStringLiteral("Master"))
                      .firstChildElement(QStringLiteral("ActiveFileName"));
    QVERIFY(!field.isNull());
    field.setData(QStringLiteral("/hot/_0E3F4_report.pdf"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0E3F4"));

    // Another tickets folder, and back.
    const QString other = m_env->root.makeFolder(QStringLiteral("other-tickets"));
    IJT::setDir(other);
    QCOMPARE(ticket->getFileName(true), other + QStringLiteral("/3/0E3F4.ijt"));
    IJT::setDir(m_env->tickets);
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0E3F4"));

    // No prefix, no path; one again, the path again.
    TestSupport::LogCapture log;
    ticket->setActiveFileName(QStringLiteral("/hot/report.pdf"));
    QCOMPARE(ticket->getFileName(true), QString());
    ticket->setActiveFileName(QStringLiteral("/hot/_0E3F4_report.pdf"));
    QCOMPARE(ticket->getFileName(true), m_env->ticketPath("0E3F4"));
}

void tst_IJT::missingTicketsFolder()
{
    IJT::setDir(m_env->root.filePath("no-tickets"));
    TestSupport::LogCapture log;
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(!ticket->save());
    QVERIFY2(log.contains(SevAssert, QStringLiteral("Can't create tickets subfolder"),
                          QStringLiteral("IJT::getIJTSubdir")),
             qPrintable(log.dump()));
    QVERIFY(!QFileInfo::exists(m_env->root.filePath("no-tickets")));
}

// A tickets sub-folder made for a ticket has its name in the tickets
// folder: that folder is flushed before the sub-folder is used, since a
// flush of the tickets in the sub-folder (one by one, as a commit of a few
// new tickets does) would not put the sub-folder's own name on the disk.
void tst_IJT::newSubfolderReachesTheDisk()
{
    static QMutex mutex;
    static QStringList synced;
    {
        QMutexLocker locker(&mutex);
        synced.clear();
    }
    FileHandler::setFolderSyncWatcher([](const QString &folder) {
        QMutexLocker locker(&mutex);
        synced << QDir::cleanPath(folder);
    });
    const auto reset = qScopeGuard([] { FileHandler::setFolderSyncWatcher(nullptr); });
    const auto syncedNow = [] {
        QMutexLocker locker(&mutex);
        return synced;
    };
    const QString tickets = QDir::cleanPath(m_env->tickets);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(!QFileInfo::exists(m_env->tickets + "/1"));
    QVERIFY(ticket->save(ticket->getFileName(true), true, false, SaveDurability::Deferred));
    QVERIFY(QFileInfo(m_env->tickets + "/1").isDir());
    QCOMPARE(syncedNow(), QStringList{tickets});
    FileHandler::DiskCommit commit(m_env->tickets);
    QVERIFY(commit.commit({ticket->getFileName(true)}));
    // Another ticket of the same sub-folder: the folder is known by now.
    std::unique_ptr<IJT> second(newTicket("0A1C3"));
    QVERIFY(second->save());
    QCOMPARE(syncedNow().count(tickets), 1);
    // A sub-folder that exists already, made by an earlier run: flushed too
    // before the first ticket goes into it.
    QVERIFY(QDir().mkpath(m_env->tickets + "/2"));
    std::unique_ptr<IJT> third(newTicket("0A2B2"));
    QVERIFY(third->save());
    QCOMPARE(syncedNow().count(tickets), 2);
}

void tst_IJT::saveWithoutPrefix()
{
    TestSupport::LogCapture log;
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName("/hot/report.pdf");
    QCOMPARE(ticket->getJobId(), QString());
    QVERIFY(!ticket->save());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Empty IJT file name"),
                         QStringLiteral("IJT::save")));
}

void tst_IJT::saveNoOverwrite()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QByteArray first = TestSupport::readFile(m_env->ticketPath("0A1B2"));
    ticket->setFlowName("Changed");
    TestSupport::LogCapture log;
    QVERIFY(!ticket->save("0A1B2.ijt", false, false));
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("IJT with such name already exists: ")
                             + m_env->ticketPath("0A1B2"),
                         QStringLiteral("IJT::save")));
    QCOMPARE(TestSupport::readFile(m_env->ticketPath("0A1B2")), first);
    QVERIFY(ticket->save());
    QVERIFY(TestSupport::readFile(m_env->ticketPath("0A1B2")).contains("Changed"));
}

void tst_IJT::namesXmlCantHoldComeBackAsTheyWere_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("start of heading") << QStringLiteral("soh\x01.pdf");
    QTest::newRow("escape") << QStringLiteral("esc\x1b.pdf");
    QTest::newRow("every control character")
        << QStringLiteral("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                          "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f.pdf");
    QTest::newRow("non-characters") << (QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF) + ".pdf");
    QTest::newRow("backslashes beside one") << QStringLiteral("a\\x01\\\\b\x02\\.pdf");
    QTest::newRow("tab, line feed and return") << QStringLiteral("t\tl\nr\r.pdf");
    QTest::newRow("only spaces") << QStringLiteral("   ");
}

// A name a disk holds but XML can't is written escaped and read back as it
// was, in the master fields and in the actions' properties alike.
void tst_IJT::namesXmlCantHoldComeBackAsTheyWere()
{
    QFETCH(QString, name);
    std::unique_ptr<IJT> ticket(newTicket("0A1B3"));
    const QString path = "/hot/lvl" + name + "/_0A1B3_" + name;
    ticket->setOriginalFileName(name);
    ticket->setOriginalPath("/in/" + name);
    ticket->setActiveFileName(path);
    ticket->setStrippedFileName("/out/" + name);
    ticket->addAction("1", "2", path, "Folder", "Normal").setProperty("Note", name);
    ticket->setActiveActionId("1");
    QVERIFY(ticket->save(SaveDurability::Durable));

    std::unique_ptr<IJT> reopened(IJT::open("0A1B3.ijt", false, false));
    QVERIFY(reopened);
    QCOMPARE(reopened->getOriginalFileName(), name);
    QCOMPARE(reopened->getOriginalPath(), "/in/" + name);
    QCOMPARE(reopened->getActiveFileName(), path);
    QCOMPARE(reopened->getStrippedFileName(), "/out/" + name);
    QCOMPARE(reopened->getActiveAction().getProperty(XMLKey::SOURCEFILENAME), path);
    QCOMPARE(reopened->getActiveAction().getProperty("Note"), name);
    // Saved again unchanged, the file stays the same.
    const QByteArray first = TestSupport::readFile(m_env->ticketPath("0A1B3"));
    QVERIFY(reopened->save(SaveDurability::Durable));
    QCOMPARE(TestSupport::readFile(m_env->ticketPath("0A1B3")), first);
}

// Tickets without such characters are the files they always were, and a
// file of an older server holding what looks like an escape reads as it is.
void tst_IJT::ticketOfPlainNamesIsWrittenAsBefore()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B4"));
    ticket->setOriginalFileName(QStringLiteral("a\\x01b\\\\.pdf"));
    QVERIFY(ticket->save(SaveDurability::Durable));
    const QByteArray bytes = TestSupport::readFile(m_env->ticketPath("0A1B4"));
    QVERIFY2(bytes.contains("<OriginalFileName>a\\x01b\\\\.pdf</OriginalFileName>"), bytes.constData());
    QVERIFY(!bytes.contains("EscapedText"));
    std::unique_ptr<IJT> reopened(IJT::open("0A1B4.ijt", false, false));
    QVERIFY(reopened);
    QCOMPARE(reopened->getOriginalFileName(), QStringLiteral("a\\x01b\\\\.pdf"));
}

void tst_IJT::textXmlCantHoldIsFoundAnywhere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("written"); // empty: the text stays as it is
    QTest::newRow("start of heading") << QByteArray("\x01") << QByteArray("\\x01");
    QTest::newRow("unit separator") << QByteArray("\x1f") << QByteArray("\\x1F");
    QTest::newRow("U+FFFE") << QByteArray("\xEF\xBF\xBE") << QByteArray("\\uFFFE");
    QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << QByteArray("\\uFFFF");
    QTest::newRow("tab, line feed, return") << QByteArray("\t\n\r") << QByteArray();
    QTest::newRow("line feed, then a control") << QByteArray("\n\x02") << QByteArray("\n\\x02");
    QTest::newRow("tab, then U+FFFF") << QByteArray("\t\xEF\xBF\xBF") << QByteArray("\t\\uFFFF");
    QTest::newRow("space and delete") << QByteArray(" \x7f") << QByteArray();
    QTest::newRow("other characters of 0xEF") << QByteArray("\xEF\xBB\xBF\xEF\xBF\xBD") << QByteArray();
    QTest::newRow("bytes above 0xEF") << QByteArray("\xF0\x9F\x98\x80\xFF") << QByteArray();
}

// Wherever the bytes stand against the eight- and sixteen-byte blocks the
// text is passed over in (its start, its end, across a block's end), they are
// found, and a text without them is written as it is.
void tst_IJT::textXmlCantHoldIsFoundAnywhere()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, written);
    const QByteArray head("<Ticket>");
    const QByteArray tail("</Ticket>");
    for (int before = 0; before <= 40; ++before) {
        for (int after : {0, 1, 7, 8, 9}) {
            const QByteArray body = QByteArray(before, 'a') + bytes + QByteArray(after, 'b');
            const QByteArray xml = head + body + tail;
            const QByteArray text = TicketFile::fileText(xml);
            const QByteArray where = QByteArray::number(before) + "/" + QByteArray::number(after);
            if (written.isEmpty()) {
                QVERIFY2(text == xml, where.constData());
                continue;
            }
            QVERIFY2(text.contains(QByteArray(before, 'a') + written + QByteArray(after, 'b')),
                     (where + ": " + text).constData());
            QVERIFY2(text.startsWith(QByteArray("<Ticket ") + TicketFile::kEscapedMark),
                     where.constData());
        }
    }
    // Not a document (no root element): left for the parser to refuse.
    QCOMPARE(TicketFile::fileText(bytes), bytes);
}

void tst_IJT::saveAndReopenKeepsEverything()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)));
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setState(IJTStateProcessing);
    ticket->setFlowInfo("7", "Proofs");
    ticket->setHiddenMark("No");
    ticket->setCheckTime("01.01.2024 00:00:00.000");
    ticket->setCopiedForConnection("12");
    ticket->setOriginalFileName("report.pdf");
    ticket->setOriginalPath("/in/report.pdf");
    ticket->setLocationPath("a/b");
    ticket->setPriority(2);
    ticket->setArrivalStamp(44);
    ticket->setOutputFileCount(3);
    ticket->setCheckpointLock("lock");
    ticket->setJobState("Proof");
    ticket->setTimeStamp("T1", "Approved");
    ticket->setCheckpointEnterTime();
    ticket->setFamilyID("0A1B2");
    ticket->addAction("1", "2", "/hot/_0A1B2_report.pdf", "Folder", "Normal");
    ticket->addAction("2", "5", "/hot/_0A1B2_report.pdf", "Script", "High")
        .setProperty("Hold", "Yes");
    ticket->addAction("5", "9", "/out/_0A1B2_report.pdf", "Folder", "Low");
    ticket->setActiveActionId("2");
    OccurrenceFullInfo moved;
    moved.Type = "Moved";
    moved.Module = "Move";
    moved.OutElement = "Out";
    moved.ConnectionType = "Move";
    ticket->addOccurrence(moved);
    OccurrenceFullInfo failed;
    failed.Type = "Failed";
    failed.Operation = "Can't";
    failed.User = "ann";
    ticket->addOccurrence(failed);
    ticket->addEmailInfo({EmailInfo{"a@x; b@x", "Hello", "Yes"}});
    IJFSubmitInfo submit{"/in/report.pdf", "02.01.2024 03:04:05.006", "3", ""};
    QVERIFY(ticket->setSubmitInfo(submit));
    std::unique_ptr<Metadata> dataset(ticket->createDataset("Job", MetadataXML));
    QVERIFY(dataset);
    QVERIFY(ticket->setPrivateData("key", "value")); // saves the ticket

    std::unique_ptr<IJT> reopened(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(reopened);
    QCOMPARE(reopened->getFilePath(), m_env->ticketPath("0A1B2"));
    QCOMPARE(reopened->getState(), IJTStateProcessing);
    QCOMPARE(reopened->getFlowId(), QStringLiteral("7"));
    QCOMPARE(reopened->getFlowName(), QStringLiteral("Proofs"));
    QCOMPARE(reopened->getHiddenMark(), QStringLiteral("No"));
    QCOMPARE(reopened->getCheckTime(), QStringLiteral("01.01.2024 00:00:00.000"));
    QCOMPARE(reopened->getCopiedForConnection(), QStringLiteral("12"));
    QCOMPARE(reopened->getActiveFileName(), QStringLiteral("/hot/_0A1B2_report.pdf"));
    QCOMPARE(reopened->getActiveFileNameTime(), QStringLiteral("02.01.2024 03:04:05.006"));
    QCOMPARE(reopened->getOriginalFileName(), QStringLiteral("report.pdf"));
    QCOMPARE(reopened->getOriginalPath(), QStringLiteral("/in/report.pdf"));
    QCOMPARE(reopened->getLocationPath(), QStringLiteral("/a/b"));
    QCOMPARE(reopened->getPriority(), 2);
    QCOMPARE(reopened->getArrivalStamp(), quint64(44));
    QCOMPARE(reopened->getOutputFileCount(), 3);
    QCOMPARE(reopened->getCheckpointLock(), QStringLiteral("lock"));
    QCOMPARE(reopened->getJobState(), QStringLiteral("Proof"));
    QCOMPARE(reopened->getJobStateTime(), clock.now());
    QString stampName;
    QCOMPARE(reopened->getTimeStamp(stampName), QStringLiteral("T1"));
    QCOMPARE(stampName, QStringLiteral("Approved"));
    QCOMPARE(reopened->getCheckpointEnterTime(), QStringLiteral("02.01.2024 03:04:05.006"));
    QCOMPARE(reopened->getFamilyID(), QStringLiteral("0A1B2"));

    const QList<IJTAction> actions = reopened->getActionList();
    QCOMPARE(actions.size(), 3);
    QStringList ids;
    QStringList objects;
    for (const IJTAction &action : actions) {
        ids << action.getProperty("Id");
        objects << action.getProperty("ObjectId");
    }
    QCOMPARE(ids, QStringList({"1", "2", "3"}));
    QCOMPARE(objects, QStringList({"2", "5", "9"}));
    QCOMPARE(reopened->getActiveElementId(), QStringLiteral("5"));
    QCOMPARE(reopened->getActiveAction().getProperty("Hold"), QStringLiteral("Yes"));
    QCOMPARE(reopened->getActiveActionThreadPriority(), QThread::HighPriority);

    const QList<OccurrenceFullInfo> history = reopened->getOccurenceList();
    QCOMPARE(history.size(), 2);
    QCOMPARE(history.at(0).Type, QStringLiteral("Moved"));
    QCOMPARE(history.at(0).OutElement, QStringLiteral("Out"));
    QCOMPARE(history.at(0).Time, clock.now());
    QCOMPARE(history.at(1).Operation, QStringLiteral("Can't"));
    QCOMPARE(history.at(1).User, QStringLiteral("ann"));

    const QList<Email> emails = reopened->getEmailList();
    QCOMPARE(emails.size(), 1);
    QCOMPARE(emails.first().addresses, QStringList({"a@x", "b@x"}));
    QCOMPARE(emails.first().body, QStringLiteral("Hello"));
    QVERIFY(emails.first().useHtml);

    IJFSubmitInfo read;
    QVERIFY(reopened->getSubmitInfo(read));
    QCOMPARE(read.file, submit.file);
    QCOMPARE(read.timeStamp, submit.timeStamp);
    QCOMPARE(read.object, submit.object);

    QCOMPARE(reopened->getAllDatasetTags(), QStringList({"Job"}));
    QCOMPARE(reopened->getDatasetsReferencedFileNames(), QStringList({"0A1B2000.xml"}));
    QCOMPARE(reopened->getPrivateData("key"), QStringLiteral("value"));
    QCOMPARE(reopened->getAllPrivateTags(), QStringList({"key"}));
}

void tst_IJT::saveInvalidatesProgress()
{
    ProgressCacheItem item;
    item.valid = true;
    ProgressInfoManager::instance()->insertItem("0A1B2", item);
    ProgressInfoManager::instance()->insertItem("0A1B3", item);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    QVERIFY(!ProgressInfoManager::instance()->getItem("0A1B2").valid);
    QVERIFY(ProgressInfoManager::instance()->getItem("0A1B3").valid);
    ProgressInfoManager::finalize();
}

void tst_IJT::savedFileIsNotWorldReadable()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QFile::Permissions perms = QFile::permissions(m_env->ticketPath("0A1B2"));
    QVERIFY(!(perms & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup)));
    QVERIFY(perms & QFile::ReadOwner);
}

void tst_IJT::saveDurability_data()
{
    QTest::addColumn<int>("durability");
    QTest::newRow("durable") << int(SaveDurability::Durable);
    QTest::newRow("deferred") << int(SaveDurability::Deferred);
    QTest::newRow("handed on") << int(SaveDurability::HandedOn);
}

void tst_IJT::saveDurability()
{
    // Both ways write the same text in one step: a new file gets 0640, a
    // replaced one keeps its permissions, no hidden file stays behind, and
    // a file of the name is never replaced without `overwrite`.
    QFETCH(int, durability);
    const auto how = SaveDurability(durability);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setFlowName("First");
    QVERIFY(ticket->save(how));
    const QString path = m_env->ticketPath("0A1B2");
    QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                           | QFile::WriteUser | QFile::ReadGroup);
    const QByteArray first = TestSupport::readFile(path);
    QCOMPARE(first, ticket->getDocument()->saveToBytes());
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                            | QFile::WriteUser));
    ticket->setFlowName("Second");
    QVERIFY(ticket->save(how));
    // A deferred save is seen at once in this process and is in the file
    // once the waiting saves are written.
    std::unique_ptr<IJT> seen(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(seen);
    QCOMPARE(seen->getFlowName(), QStringLiteral("Second"));
    IJT::writeDeferredSaves();
    QVERIFY(TestSupport::readFile(path).contains("Second"));
    QCOMPARE(QFile::permissions(path),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    TestSupport::LogCapture log;
    ticket->setFlowName("Third");
    QVERIFY(!ticket->save("0A1B2.ijt", false, false, how));
    QVERIFY(log.contains(SevAssert, QStringLiteral("IJT with such name already exists: ") + path,
                         QStringLiteral("IJT::save")));
    QVERIFY(TestSupport::readFile(path).contains("Second"));
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"0A1B2.ijt"}));
    std::unique_ptr<IJT> reopened(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(reopened);
    QCOMPARE(reopened->getFlowName(), QStringLiteral("Second"));
}

void tst_IJT::readersSeeWholeTicketsWhileSaving()
{
    // Loads take no lock: while one thread saves a ticket over and over
    // (long and short texts, both ways), another opens it over and over and
    // always finds a whole ticket, never a damaged one set aside.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QString longName = QString(4000, QLatin1Char('x'));
    std::atomic<bool> done{false};
    std::atomic<int> whole{0};
    std::atomic<int> broken{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!done.load()) {
            std::unique_ptr<IJT> seen(IJT::open("0A1B2.ijt", false, false));
            const QString name = seen ? seen->getFlowName() : QStringLiteral("none");
            if (name == QLatin1String("short") || name == longName || name.isEmpty())
                ++whole;
            else
                ++broken;
        }
    }));
    reader->start();
    for (int i = 0; i < 400; ++i) {
        ticket->setFlowName(i % 2 ? longName : QStringLiteral("short"));
        QVERIFY(ticket->save(i % 3 ? SaveDurability::Deferred : SaveDurability::Durable));
    }
    done.store(true);
    QVERIFY(reader->wait(60000));
    QCOMPARE(broken.load(), 0);
    QVERIFY(whole.load() > 0);
    QVERIFY(damagedCopies(QFileInfo(m_env->ticketPath("0A1B2")).path()).isEmpty());
}

void tst_IJT::deferredSaveReachesItsFile()
{
    // Without anyone asking, the writer thread puts the last of several
    // quick saves in the file, keeping the file's permissions. It keeps the
    // old text's file for its next write in that folder, no more than one,
    // and that goes too once the waiting saves are written.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QString path = m_env->ticketPath("0A1B2");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                            | QFile::WriteUser));
    for (int i = 0; i < 20; ++i) {
        ticket->setFlowName(QStringLiteral("round %1").arg(i));
        QVERIFY(ticket->save(SaveDurability::Deferred));
    }
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(path).contains("round 19"), 10000);
    QCOMPARE(QFile::permissions(path),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QDir folder(QFileInfo(path).path());
    QVERIFY(folder.entryList(QDir::Files | QDir::Hidden).size() <= 2);
    IJT::writeDeferredSaves();
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList({"0A1B2.ijt"}));
    QVERIFY(TestSupport::readFile(path).contains("round 19"));
}

void tst_IJT::keptFilesNeverShowAnotherTicket()
{
    // Two tickets of one folder are saved over and over on two threads,
    // each waiting save written through the file the other's last write
    // left behind, while a third thread opens both over and over: each
    // always shows its own text, whole, never the other's; each file keeps
    // its own permissions; the files of the folder stay few.
    std::unique_ptr<IJT> first(newTicket("0A1B2"));
    std::unique_ptr<IJT> second(newTicket("0A1B3"));
    first->setFlowName(QStringLiteral("first 0"));
    second->setFlowName(QStringLiteral("second 0"));
    QVERIFY(first->save());
    QVERIFY(second->save());
    const QString firstPath = m_env->ticketPath("0A1B2");
    const QString secondPath = m_env->ticketPath("0A1B3");
    QCOMPARE(QFileInfo(firstPath).path(), QFileInfo(secondPath).path());
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser;
    const QFile::Permissions group = owner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(firstPath, owner));
    QCOMPARE(QFile::permissions(secondPath), group);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::atomic<int> mostFiles{0};
    const QDir folder(QFileInfo(firstPath).path());
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!done.load()) {
            for (const char *id : {"0A1B2", "0A1B3"}) {
                const QString name = QStringLiteral("%1.ijt").arg(QLatin1String(id));
                std::unique_ptr<IJT> seen(IJT::open(name, false, false));
                const QString expected = id[4] == '2' ? QStringLiteral("first ")
                                                      : QStringLiteral("second ");
                if (!seen || !seen->getFlowName().startsWith(expected))
                    ++wrong;
                ++reads;
            }
            mostFiles.store(std::max(mostFiles.load(),
                                     int(folder.entryList(QDir::Files | QDir::Hidden).size())));
        }
    }));
    const auto saveMany = [](IJT *ticket, const QString &name) {
        for (int i = 1; i <= 400; ++i) {
            ticket->setFlowName(name + QString::number(i));
            if (!ticket->save(SaveDurability::Deferred))
                return false;
            if (i % 40 == 0)
                QThread::msleep(60); // the writer thread swaps meanwhile
        }
        return true;
    };
    std::atomic<bool> secondSaved{false};
    std::unique_ptr<QThread> other(QThread::create(
        [&] { secondSaved.store(saveMany(second.get(), QStringLiteral("second "))); }));
    reader->start();
    other->start();
    QVERIFY(saveMany(first.get(), QStringLiteral("first ")));
    QVERIFY(other->wait(60000));
    QVERIFY(secondSaved.load());
    // The writer thread puts the last waiting texts on the disk in its own
    // time (a loaded machine takes longer); the reader goes on meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(firstPath).contains("first 400")
                                 && TestSupport::readFile(secondPath).contains("second 400"),
                             30000);
    done.store(true);
    QVERIFY(reader->wait(60000));
    QVERIFY(reads.load() > 0);
    QCOMPARE(wrong.load(), 0);
    // Both tickets, and at most the two files kept for the folder.
    QVERIFY2(mostFiles.load() <= 4, qPrintable(QString::number(mostFiles.load())));
    QVERIFY(TestSupport::readFile(firstPath).contains("first 400"));
    QVERIFY(TestSupport::readFile(secondPath).contains("second 400"));
    QCOMPARE(QFile::permissions(firstPath), owner);
    QCOMPARE(QFile::permissions(secondPath), group);
    IJT::writeDeferredSaves();
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"0A1B2.ijt", "0A1B3.ijt"}));
}

void tst_IJT::keptFileIsNeverRewrittenUnderAReader()
{
    // The hot path of the kept files: one thread lets two texts of one
    // folder wait and writes them at once, over and over, so that the
    // second swap writes into the file the first just took away; another
    // reads the first file over and over, pausing between its open and its
    // read. A read never finds the other file's text.
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    const QString first = folder + QStringLiteral("/0A1B2.ijt");
    const QString second = folder + QStringLiteral("/0A1B3.ijt");
    const auto text = [](char mark, int round) {
        return QByteArray::number(round).rightJustified(12, '0') + QByteArray(1000, mark);
    };
    QString failure;
    bool folderMissing = false;
    QVERIFY(TicketFile::write(first, text('a', 0), false, true, failure, folderMissing));
    QVERIFY(TicketFile::write(second, text('b', 0), false, true, failure, folderMissing));
    TicketFile::setReadPause(std::chrono::milliseconds(20));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        QByteArray bytes;
        while (!done.load()) {
            if (TicketFile::read(first, bytes) != TicketFile::ReadOutcome::Read
                || bytes.size() != 1012 || bytes.count('a') != 1000)
                ++wrong;
            ++reads;
        }
    }));
    reader->start();
    bool waited = true;
    constexpr int kRounds = 30;
    for (int round = 1; round <= kRounds && waited; ++round) {
        waited = TicketFile::writeLater(first, text('a', round))
            && TicketFile::writeLater(second, text('b', round));
        TicketFile::writeWaiting();
        QThread::msleep(5);
    }
    done.store(true);
    QVERIFY(reader->wait(60000));
    TicketFile::setReadPause(std::chrono::milliseconds(0));
    QVERIFY(waited);
    QVERIFY(reads.load() > 0);
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(TestSupport::readFile(first), text('a', kRounds));
    QCOMPARE(TestSupport::readFile(second), text('b', kRounds));
}

void tst_IJT::textsWrittenTogetherYieldToNewerSaves()
{
    // The writer thread writes the texts that are due together, and swaps
    // them in only after all are on the disk. A direct save, or a newer
    // waiting one, that comes in between is never undone by the older text.
    TicketFile::writeWaiting(); // nothing of earlier tests joins the groups
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    const auto path = [&](int i) { return folder + QStringLiteral("/0C%1.ijt").arg(i, 3, 10, QLatin1Char('0')); };
    const auto text = [](const char *what, int i) { return QByteArray(what) + ' ' + QByteArray::number(i); };
    constexpr int kTexts = 8;
    QString failure;
    bool folderMissing = false;
    QVERIFY(TicketFile::write(path(kTexts), "first", false, true, failure, folderMissing));
    for (int i = 0; i < kTexts; ++i)
        QVERIFY(TicketFile::write(path(i), text("initial", i), false, true, failure, folderMissing));

    // Each group the writer takes waits here until the test lets it go on.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<size_t> groups;
    int released = 0;
    TicketFile::setBeforeSwaps([&](size_t texts) {
        std::unique_lock<std::mutex> locker(mutex);
        groups.push_back(texts);
        changed.notify_all();
        changed.wait_for(locker, std::chrono::seconds(20),
                         [&] { return released >= int(groups.size()); });
    });
    const auto waitForGroup = [&](size_t count) {
        std::unique_lock<std::mutex> locker(mutex);
        return changed.wait_for(locker, std::chrono::seconds(20),
                                [&] { return groups.size() >= count; });
    };
    const auto release = [&] {
        std::lock_guard<std::mutex> locker(mutex);
        ++released;
        changed.notify_all();
    };
    // However the test ends: every group goes on at once, nothing waits,
    // and the writer is let go of.
    const auto letGo = [&] {
        {
            std::lock_guard<std::mutex> locker(mutex);
            released = 1000;
            changed.notify_all();
        }
        TicketFile::writeWaiting();
        TicketFile::setBeforeSwaps({});
    };
    const auto letGoAtTheEnd = qScopeGuard(letGo);

    // A first text holds the writer, so that the next ones are all due
    // when it goes on, and go together.
    QVERIFY(TicketFile::writeLater(path(kTexts), "second"));
    QVERIFY(waitForGroup(1));
    for (int i = 0; i < kTexts; ++i)
        QVERIFY(TicketFile::writeLater(path(i), text("deferred", i)));
    QThread::msleep(200); // past the time a waiting text waits
    release();
    QVERIFY(waitForGroup(2));
    {
        std::lock_guard<std::mutex> locker(mutex);
        QCOMPARE(groups.at(1), size_t(kTexts));
    }
    // Their texts are on the disk, not yet in place: the newer saves now.
    // The group's last text is among those overtaken: the drain below
    // returns only once the writer thread is done with it too.
    for (int i = 1; i < kTexts; i += 2)
        QVERIFY(TicketFile::write(path(i), text("direct", i), true, true, failure, folderMissing));
    QVERIFY(TicketFile::writeLater(path(0), text("newer", 0)));
    QVERIFY(TicketFile::writeLater(path(2), text("newer", 2)));
    letGo();

    QCOMPARE(TestSupport::readFile(path(kTexts)), QByteArray("second"));
    const QList<QByteArray> expected{text("newer", 0),    text("direct", 1), text("newer", 2),
                                     text("direct", 3),   text("deferred", 4), text("direct", 5),
                                     text("deferred", 6), text("direct", 7)};
    for (int i = 0; i < kTexts; ++i)
        QCOMPARE(TestSupport::readFile(path(i)), expected.at(i));
    // The files the group wrote and did not swap in are gone with the rest
    // of those kept.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), kTexts + 1);
}

void tst_IJT::keptFileWithAnotherNameIsLeftAlone()
{
    // A ticket file that also has a name elsewhere (a copy of the tickets
    // folder made with hard links) keeps its text there: once a swap takes
    // it away, the next swap of the folder writes a file of its own.
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    const QString first = folder + QStringLiteral("/0A1B2.ijt");
    const QString second = folder + QStringLiteral("/0A1B3.ijt");
    const QString linked = m_env->root.filePath(QStringLiteral("backup-0A1B2.ijt"));
    QString failure;
    bool folderMissing = false;
    QVERIFY(TicketFile::write(first, "first 0", false, true, failure, folderMissing));
    QVERIFY(TicketFile::write(second, "second 0", false, true, failure, folderMissing));
    QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(linked).constData()),
             0);
    QVERIFY(TicketFile::writeLater(first, "first 1"));
    QVERIFY(TicketFile::writeLater(second, "second 1"));
    TicketFile::writeWaiting();
    QCOMPARE(TestSupport::readFile(first), QByteArray("first 1"));
    QCOMPARE(TestSupport::readFile(second), QByteArray("second 1"));
    QCOMPARE(TestSupport::readFile(linked), QByteArray("first 0"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"0A1B2.ijt", "0A1B3.ijt"}));
}

void tst_IJT::writerWakesAfterDrainsTookItsTexts()
{
    // Texts that a drain on this thread writes before the woken writer
    // thread gets to them leave that thread waiting for work again: a text
    // saved after the drains is still written by it, without a drain.
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/0A1B2.ijt");
    QString failure;
    bool folderMissing = false;
    QVERIFY(TicketFile::write(path, "round 0", false, true, failure, folderMissing));
    for (int round = 1; round <= 300; ++round) {
        QVERIFY(TicketFile::writeLater(path, "round " + QByteArray::number(round)));
        TicketFile::writeWaiting();
        if (round % 50 == 0)
            QThread::msleep(60); // the writer thread may sleep until a due text
    }
    QVERIFY(TicketFile::writeLater(path, "last"));
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::readFile(path), QByteArray("last"), 10000);
}

void tst_IJT::keptFileTakesTextsOfAnyLength_data()
{
    QTest::addColumn<int>("keptLength");
    QTest::addColumn<int>("newLength");
    // Within one block, across blocks, and growing.
    QTest::newRow("shorter") << 900 << 20;
    QTest::newRow("much shorter") << 9000 << 20;
    QTest::newRow("one block less") << 9000 << 5000;
    QTest::newRow("longer") << 20 << 9000;
    QTest::newRow("same length") << 700 << 700;
}

void tst_IJT::keptFileTakesTextsOfAnyLength()
{
    // The second swap of a folder writes its text into the file the first
    // took away, whatever the two texts' lengths: the file then holds
    // exactly the new text, nothing of the old one after it, and keeps the
    // permissions of the ticket it now is.
    QFETCH(int, keptLength);
    QFETCH(int, newLength);
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    const QString first = folder + QStringLiteral("/0A1B2.ijt");
    const QString second = folder + QStringLiteral("/0A1B3.ijt");
    QString failure;
    bool folderMissing = false;
    const QByteArray kept = "first 0 " + QByteArray(keptLength, 'k');
    const QByteArray fresh = "second 1 " + QByteArray(newLength, 'n');
    QVERIFY(TicketFile::write(first, kept, false, true, failure, folderMissing));
    QVERIFY(TicketFile::write(second, "second 0", false, true, failure, folderMissing));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser;
    QVERIFY(QFile::setPermissions(first, owner));
    const QFile::Permissions secondMode = QFile::permissions(second);
    QVERIFY(secondMode != owner);
    QVERIFY(TicketFile::writeLater(first, "first 1"));
    QVERIFY(TicketFile::writeLater(second, fresh));
    TicketFile::writeWaiting();
    QCOMPARE(TestSupport::readFile(first), QByteArray("first 1"));
    QCOMPARE(TestSupport::readFile(second), fresh);
    QCOMPARE(QFileInfo(second).size(), qint64(fresh.size()));
    QCOMPARE(QFile::permissions(first), owner);
    QCOMPARE(QFile::permissions(second), secondMode);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"0A1B2.ijt", "0A1B3.ijt"}));
}

void tst_IJT::newTicketsOfOneNameFromTwoThreads_data()
{
    // The two ways a new ticket, made without a name, gets its name.
    QTest::addColumn<bool>("fromDescriptor");
    QTest::newRow("named from its descriptor") << true;
    QTest::newRow("named through /proc") << false;
}

void tst_IJT::newTicketsOfOneNameFromTwoThreads()
{
    // Two threads make the same new tickets at once: for each name exactly
    // one of them succeeds, the other is told the name is taken, and the
    // file holds the winner's whole text. No hidden file is left.
    QFETCH(bool, fromDescriptor);
    TicketFile::setNameFromDescriptor(fromDescriptor);
    auto restore = qScopeGuard([] { TicketFile::setNameFromDescriptor(true); });
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir().mkpath(folder));
    constexpr int kNames = 200;
    const auto name = [&](int i) {
        return folder + QStringLiteral("/0A1%1.ijt").arg(i, 2, 36, QLatin1Char('0')).toUpper();
    };
    const auto text = [](int side, int i) {
        return QByteArray::number(side) + ':' + QByteArray::number(i) + QByteArray(3000, 'x');
    };
    std::atomic<bool> go{false};
    bool won[2][kNames] = {};
    int refused[2] = {0, 0};
    const auto make = [&](int side) {
        while (!go.load()) {
        }
        for (int i = 0; i < kNames; ++i) {
            QString failure;
            bool folderMissing = false;
            won[side][i] = TicketFile::write(name(i), text(side, i), false, false, failure,
                                             folderMissing);
            if (!won[side][i] && failure.startsWith(QStringLiteral("IJT with such name")))
                ++refused[side];
        }
    };
    std::unique_ptr<QThread> other(QThread::create([&] { make(1); }));
    other->start();
    go.store(true);
    make(0);
    QVERIFY(other->wait(60000));
    for (int i = 0; i < kNames; ++i) {
        QVERIFY2(won[0][i] != won[1][i], qPrintable(name(i)));
        QCOMPARE(TestSupport::readFile(name(i)), text(won[0][i] ? 0 : 1, i));
    }
    QCOMPARE(refused[0] + refused[1], kNames);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), kNames);
    if (fromDescriptor && !TicketFile::namesFromDescriptor())
        QSKIP("This kernel names a file without a name only through /proc: the other row's road");
}

void tst_IJT::handedOnSaveReachesItsFile()
{
    // A ticket handed on waits longer than other deferred saves; one saved
    // after it is not held up behind it, and both reach their files.
    std::unique_ptr<IJT> handed(newTicket("0A1B2"));
    std::unique_ptr<IJT> other(newTicket("0A1B3"));
    QVERIFY(handed->save());
    QVERIFY(other->save());
    handed->setFlowName(QStringLiteral("handed on"));
    QVERIFY(handed->save(SaveDurability::HandedOn));
    other->setFlowName(QStringLiteral("deferred"));
    QVERIFY(other->save(SaveDurability::Deferred));
    std::unique_ptr<IJT> seen(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(seen);
    QCOMPARE(seen->getFlowName(), QStringLiteral("handed on"));
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(m_env->ticketPath("0A1B3")).contains("deferred"),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        TestSupport::readFile(m_env->ticketPath("0A1B2")).contains("handed on"), 10000);
}

void tst_IJT::handedOnTextSavedAgainWaitsAsAnySave()
{
    // The job's next step saves a handed-on ticket again: from then on its
    // text waits as any deferred save, not the handed-on time (a big drop
    // would otherwise keep every job's last text waiting until the queue is
    // full). Handed on again, it keeps the longer wait.
    const int before = IJT::handedOnSavesWaiting();
    std::vector<std::unique_ptr<IJT>> tickets;
    for (int i = 0; i < 3; ++i) {
        tickets.emplace_back(newTicket(QStringLiteral("0C00%1").arg(i)));
        QVERIFY(tickets.back()->save());
        tickets.back()->setFlowName(QStringLiteral("handed on"));
        QVERIFY(tickets.back()->save(SaveDurability::HandedOn));
    }
    QCOMPARE(IJT::handedOnSavesWaiting(), before + 3);
    tickets[0]->setFlowName(QStringLiteral("handed on again"));
    QVERIFY(tickets[0]->save(SaveDurability::HandedOn));
    QCOMPARE(IJT::handedOnSavesWaiting(), before + 3);
    for (const auto &ticket : tickets) {
        ticket->setFlowName(QStringLiteral("moved"));
        QVERIFY(ticket->save(SaveDurability::Deferred));
    }
    QCOMPARE(IJT::handedOnSavesWaiting(), before);
    std::unique_ptr<IJT> seen(IJT::open("0C000.ijt", false, false));
    QVERIFY(seen);
    QCOMPARE(seen->getFlowName(), QStringLiteral("moved"));
    IJT::writeDeferredSaves();
    for (int i = 0; i < 3; ++i)
        QVERIFY(TestSupport::readFile(m_env->ticketPath(QStringLiteral("0C00%1").arg(i))).contains("moved"));
}

void tst_IJT::deferredSavesOfTwoThreadsReachTheirFiles()
{
    // Two threads save their own tickets in bursts, one handing them on
    // (the longer wait), the other deferring them, with pauses that let the
    // writer thread fall idle, sleep until a text is due, or write while
    // texts come in: every file ends up with the last text saved to it.
    const int perThread = 12;
    const int rounds = 6;
    QStringList ids;
    std::vector<std::unique_ptr<IJT>> tickets;
    for (int i = 0; i < 2 * perThread; ++i) {
        ids << QStringLiteral("0B%1").arg(i, 3, 10, QLatin1Char('0'));
        tickets.emplace_back(newTicket(ids.last()));
        QVERIFY(tickets.back()->save());
    }
    std::atomic<int> failed{0};
    const auto saver = [&](int first, SaveDurability durability) {
        return QThread::create([&, first, durability] {
            for (int round = 0; round < rounds; ++round) {
                for (int i = first; i < first + perThread; ++i) {
                    tickets[size_t(i)]->setFlowName(QStringLiteral("round %1").arg(round));
                    if (!tickets[size_t(i)]->save(durability))
                        ++failed;
                }
                QThread::msleep(round % 2 ? 80 : 5);
            }
        });
    };
    std::unique_ptr<QThread> handing(saver(0, SaveDurability::HandedOn));
    std::unique_ptr<QThread> deferring(saver(perThread, SaveDurability::Deferred));
    handing->start();
    deferring->start();
    QVERIFY(handing->wait(60000));
    QVERIFY(deferring->wait(60000));
    QCOMPARE(failed.load(), 0);
    const QByteArray last = QStringLiteral("round %1").arg(rounds - 1).toUtf8();
    for (const QString &id : std::as_const(ids))
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(m_env->ticketPath(id)).contains(last), 20000);
    // Nothing waits now: a text saved to the idle writer is written too.
    tickets.front()->setFlowName(QStringLiteral("after a pause"));
    QVERIFY(tickets.front()->save(SaveDurability::Deferred));
    QTRY_VERIFY_WITH_TIMEOUT(
        TestSupport::readFile(m_env->ticketPath(ids.first())).contains("after a pause"), 20000);
}

void tst_IJT::changeFileKeepsSavesMadeMeanwhile_data()
{
    QTest::addColumn<int>("durability");
    QTest::newRow("durable save") << int(SaveDurability::Durable);
    QTest::newRow("deferred save") << int(SaveDurability::Deferred);
}

void tst_IJT::changeFileKeepsSavesMadeMeanwhile()
{
    // The job's owner saves its ticket while another writer's change is
    // under way: the change is made again on the owner's text, which is
    // never undone.
    QFETCH(int, durability);
    std::unique_ptr<IJT> owner(newTicket("0A1B2"));
    QVERIFY(owner->save());
    const QString path = m_env->ticketPath("0A1B2");
    int calls = 0;
    const IJT::FileChange outcome = IJT::changeFile(path, [&](IJT &current) {
        if (++calls == 1) {
            owner->setFlowName("saved meanwhile");
            if (!owner->save(SaveDurability(durability)))
                return false;
        }
        current.setCheckTime("01.02.2026 10:00:00.000");
        return true;
    });
    QCOMPARE(outcome, IJT::FileChange::Changed);
    QCOMPARE(calls, 2);
    std::unique_ptr<IJT> stored(IJT::open(path, true, false));
    QVERIFY(stored);
    QCOMPARE(stored->getFlowName(), QStringLiteral("saved meanwhile"));
    QCOMPARE(stored->getCheckTime(), QStringLiteral("01.02.2026 10:00:00.000"));
    // The waiting text, if any, was taken in: nothing older is written later.
    IJT::writeDeferredSaves();
    stored.reset(IJT::open(path, true, false));
    QCOMPARE(stored->getCheckTime(), QStringLiteral("01.02.2026 10:00:00.000"));

    // Nothing to change, no ticket: the file is left as it is.
    QCOMPARE(IJT::changeFile(path, [](IJT &) { return false; }), IJT::FileChange::Unchanged);
    QCOMPARE(IJT::changeFile(m_env->ticketPath("0A1B3"), [](IJT &) { return true; }),
             IJT::FileChange::Gone);
}

void tst_IJT::deferredSavesKeepTheirOrder_data()
{
    QTest::addColumn<QList<int>>("durabilities");
    QTest::newRow("deferred, then durable")
        << QList<int>{int(SaveDurability::Deferred), int(SaveDurability::Durable)};
    QTest::newRow("durable, then deferred")
        << QList<int>{int(SaveDurability::Durable), int(SaveDurability::Deferred)};
    QTest::newRow("deferred, durable, deferred")
        << QList<int>{int(SaveDurability::Deferred), int(SaveDurability::Durable),
                      int(SaveDurability::Deferred)};
    QTest::newRow("handed on, then deferred")
        << QList<int>{int(SaveDurability::HandedOn), int(SaveDurability::Deferred)};
    QTest::newRow("deferred, then handed on")
        << QList<int>{int(SaveDurability::Deferred), int(SaveDurability::HandedOn)};
    QTest::newRow("handed on, durable, handed on")
        << QList<int>{int(SaveDurability::HandedOn), int(SaveDurability::Durable),
                      int(SaveDurability::HandedOn)};
}

void tst_IJT::deferredSavesKeepTheirOrder()
{
    // Whatever way each save takes, the file ends with the last one: a
    // waiting deferred text never lands over a newer durable save.
    QFETCH(QList<int>, durabilities);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    for (int i = 0; i < durabilities.size(); ++i) {
        ticket->setFlowName(QStringLiteral("save %1").arg(i));
        QVERIFY(ticket->save(SaveDurability(durabilities.at(i))));
    }
    const QString last = QStringLiteral("save %1").arg(durabilities.size() - 1);
    std::unique_ptr<IJT> seen(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(seen);
    QCOMPARE(seen->getFlowName(), last);
    IJT::writeDeferredSaves();
    QVERIFY(TestSupport::readFile(m_env->ticketPath("0A1B2")).contains(last.toUtf8()));
}

void tst_IJT::removedTicketStaysRemoved()
{
    // A ticket file removed while a save of it waits is gone for readers at
    // once, and neither the waiting save nor one made after the removal
    // brings it back.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    ticket->setFlowName(QStringLiteral("waiting"));
    QVERIFY(ticket->save(SaveDurability::Deferred));
    const QString path = m_env->ticketPath("0A1B2");
    QVERIFY(QFile::remove(path));
    TestSupport::LogCapture log;
    QVERIFY(!IJT::open("0A1B2.ijt", false, false));
    ticket->setFlowName(QStringLiteral("after"));
    QVERIFY(ticket->save(SaveDurability::Deferred));
    QVERIFY(!IJT::open("0A1B2.ijt", false, false));
    IJT::writeDeferredSaves();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY2(log.operations(SevAssert).isEmpty(), qPrintable(log.dump()));
}

void tst_IJT::interruptedWritesGo()
{
    // A crash can cut a save short after its hidden file was made: the new
    // text (empty, or whole but not yet named) or the old text it swapped
    // out stays behind under a hidden name. Those go; the tickets, a save
    // still waiting, other hidden files and what a planted link points at
    // stay.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QString path = m_env->ticketPath("0A1B2");
    const QString sub = QFileInfo(path).path();
    const QByteArray older = TestSupport::readFile(path);
    const QString outside = m_env->root.writeFile("outside.txt", "keep");
    const QStringList leftovers{sub + "/.~#~0f1e2d3c4b5a6978_0A1B2.ijt", sub + "/.~#~8a9b_0A1B2.ijt",
                                sub + "/.~#~_del_0A1B3.ijt", m_env->tickets + "/.~#~77_link",
                                m_env->tickets + "/.~#~_del_aside"};
    QVERIFY(TestSupport::writeFile(leftovers[0], QByteArray()));
    QVERIFY(TestSupport::writeFile(leftovers[1], older));
    QVERIFY(TestSupport::writeFile(leftovers[2], older));
    QVERIFY(QFile::link(outside, leftovers[3]));
    QVERIFY(TestSupport::writeFile(leftovers[4] + "/inner.ijt", older));
    QVERIFY(TestSupport::writeFile(sub + "/.other", "not ours"));
    ticket->setFlowName(QStringLiteral("waiting"));
    QVERIFY(ticket->save(SaveDurability::Deferred));

    QCOMPARE(IJT::removeInterruptedWrites(), int(leftovers.size()));
    for (const QString &leftover : leftovers)
        QVERIFY2(!QFileInfo(leftover).exists() && !QFileInfo(leftover).isSymLink(), qPrintable(leftover));
    QCOMPARE(TestSupport::readFile(outside), QByteArray("keep"));
    QCOMPARE(QDir(sub).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({".other", "0A1B2.ijt"}));
    std::unique_ptr<IJT> reread(IJT::open(path, true, false));
    QVERIFY(reread);
    QCOMPARE(reread->getFlowName(), QStringLiteral("waiting"));
    // Nothing is left to remove the second time.
    QCOMPARE(IJT::removeInterruptedWrites(), 0);
}

void tst_IJT::readersNeverGoBackWhileDeferredSavesAreWritten()
{
    // One thread saves a ticket over and over (mostly deferred, now and then
    // durable) while another opens it over and over: what the reader finds
    // never goes back to an older save, also while the writer thread puts
    // waiting texts in place; at the end the file holds the last save.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setFlowName(QStringLiteral("0"));
    QVERIFY(ticket->save());
    constexpr int kSaves = 600;
    std::atomic<bool> done{false};
    std::atomic<int> wentBack{0};
    std::atomic<int> unreadable{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        int newest = 0;
        while (!done.load()) {
            std::unique_ptr<IJT> seen(IJT::open("0A1B2.ijt", false, false));
            bool ok = false;
            const int value = seen ? seen->getFlowName().toInt(&ok) : -1;
            if (!ok)
                ++unreadable;
            else if (value < newest)
                ++wentBack;
            else
                newest = value;
        }
    }));
    reader->start();
    for (int i = 1; i <= kSaves; ++i) {
        ticket->setFlowName(QString::number(i));
        QVERIFY(ticket->save(i % 50 ? SaveDurability::Deferred : SaveDurability::Durable));
        if (i % 100 == 0)
            QThread::msleep(60); // the writer thread catches up meanwhile
    }
    done.store(true);
    QVERIFY(reader->wait(60000));
    QCOMPARE(wentBack.load(), 0);
    QCOMPARE(unreadable.load(), 0);
    IJT::writeDeferredSaves();
    QVERIFY(TestSupport::readFile(m_env->ticketPath("0A1B2")).contains(QByteArray::number(kSaves)));
}

namespace {

int openDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    return int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

void tst_IJT::replacingSavesLeaveNoDescriptorOpen()
{
    // A replaced ticket is closed on another thread: two threads replacing
    // their tickets many times leave, once that thread caught up, no more
    // descriptors open than before, and every save is whole.
    std::unique_ptr<IJT> first(newTicket("0A1B2"));
    std::unique_ptr<IJT> second(newTicket("0A1B3"));
    QVERIFY(first->save());
    QVERIFY(second->save());
    const int before = openDescriptors();
    std::atomic<int> failed{0};
    const auto saveMany = [&failed](IJT *ticket) {
        for (int i = 0; i < 300; ++i) {
            ticket->setFlowName(QStringLiteral("round %1").arg(i));
            if (!ticket->save(SaveDurability::Deferred))
                ++failed;
        }
    };
    std::unique_ptr<QThread> other(QThread::create([&] { saveMany(second.get()); }));
    other->start();
    saveMany(first.get());
    QVERIFY(other->wait(60000));
    QCOMPARE(failed.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= before, 10000);
    std::unique_ptr<IJT> reopened(IJT::open("0A1B3.ijt", false, false));
    QVERIFY(reopened);
    QCOMPARE(reopened->getFlowName(), QStringLiteral("round 299"));
}

void tst_IJT::saveRemakesRemovedSubfolder()
{
    // The sub-folder is looked at once; one removed afterwards is made again
    // by the next save, which then succeeds.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->save());
    const QString folder = QFileInfo(m_env->ticketPath("0A1B2")).path();
    QVERIFY(QDir(folder).removeRecursively());
    TestSupport::LogCapture log;
    QVERIFY(ticket->save(SaveDurability::Deferred));
    QVERIFY(QFileInfo::exists(m_env->ticketPath("0A1B2")));
    QVERIFY2(log.operations(SevAssert).isEmpty(), qPrintable(log.dump()));
    // A ticket saved by an absolute path elsewhere makes no sub-folder.
    const QString elsewhere = m_env->root.filePath("gone/0A1B2.ijt");
    QVERIFY(!ticket->save(elsewhere, true, true));
    QVERIFY(!QFileInfo::exists(m_env->root.filePath("gone")));
}

void tst_IJT::openBadFileSetsItAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("not xml") << QByteArray("<IJT><Master>") << "Parse error: ";
    QTest::newRow("empty") << QByteArray() << "Parse error: ";
    QTest::newRow("other root") << QByteArray("<Data Id=\"1\"/>")
                                << "The file is not a IJT file: %1";
    QTest::newRow("root in other case") << QByteArray("<ijt/>")
                                        << "The file is not a IJT file: %1";
}

void tst_IJT::openBadFileSetsItAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = m_env->ticketPath("0A1B2");
    QVERIFY(TestSupport::writeFile(path, content));

    TestSupport::LogCapture log;
    QVERIFY(!IJT::open("0A1B2.ijt", false, false));
    QVERIFY2(log.contains(SevAssert, message.arg(path), QStringLiteral("IJT::load")),
             qPrintable(log.dump()));
    // Set aside, never deleted.
    QVERIFY(!QFileInfo::exists(path));
    const QStringList aside = damagedCopies(QFileInfo(path).path());
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TestSupport::readFile(QFileInfo(path).path() + "/" + aside.first()), content);
    QVERIFY(log.contains(SevError, QStringLiteral("The damaged IJT file was set aside as: ")
                                       + QFileInfo(path).path() + "/" + aside.first()));
}

void tst_IJT::stateOfFollowsEverySave_data()
{
    saveDurability_data();
}

void tst_IJT::stateOfFollowsEverySave()
{
    // The state read last is kept, but every save shows at once: quick
    // saves of texts of one length (the file's size and times may stay the
    // same, and its inode come back), waiting texts put in place by the
    // writer thread, and a removed file.
    QFETCH(int, durability);
    const auto how = SaveDurability(durability);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setState(IJTStateFailed);
    QVERIFY(ticket->save());
    IJTState state = IJTStateUnknown;
    QVERIFY(IJT::stateOf(QStringLiteral("0A1B2.ijt"), false, state));
    QCOMPARE(state, IJTStateFailed);
    for (int round = 0; round < 200; ++round) {
        const IJTState saved = round % 2 ? IJTStateFailed : IJTStateCopied; // both six letters
        ticket->setState(saved);
        QVERIFY(ticket->save(how));
        QVERIFY(IJT::stateOf(QStringLiteral("0A1B2.ijt"), false, state));
        QCOMPARE(state, saved);
        // The same through the look-up of many: a missing ticket and a bad
        // name beside it are not found, the others are.
        QList<IJTState> states;
        const QList<bool> found = IJT::statesOf({QStringLiteral("0A1B3.ijt"), QStringLiteral("0A1B2.ijt"),
                                                 QStringLiteral("bad.ijt"), QStringLiteral("0A1B2.ijt")},
                                                states);
        QCOMPARE(found, QList<bool>({false, true, false, true}));
        QCOMPARE(states.at(1), saved);
        QCOMPARE(states.at(3), saved);
        if (round % 20 == 19) {
            IJT::writeDeferredSaves();
            QVERIFY(IJT::stateOf(m_env->ticketPath("0A1B2"), true, state));
            QCOMPARE(state, saved);
        }
    }
    IJT::writeDeferredSaves();
    QVERIFY(QFile::remove(m_env->ticketPath("0A1B2")));
    QVERIFY(!IJT::stateOf(QStringLiteral("0A1B2.ijt"), false, state));
    QVERIFY(!IJT::stateOf(QStringLiteral("bad.ijt"), false, state));
    QList<IJTState> states;
    QCOMPARE(IJT::statesOf({QStringLiteral("0A1B2.ijt")}, states), QList<bool>{false});
}

void tst_IJT::stateOfWhileAnotherThreadSaves()
{
    // One thread reads the state over and over, keeping what it read (one
    // ticket, and many at once in turn), while another saves the ticket
    // over and over (mostly deferred): the saving thread always reads the
    // state it saved last, and the reader always finds a ticket.
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setState(IJTStateFailed);
    QVERIFY(ticket->save());
    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        IJTState state = IJTStateUnknown;
        QList<IJTState> states;
        for (int round = 0; !done.load(); ++round) {
            if (round % 2 == 0 && !IJT::stateOf(QStringLiteral("0A1B2.ijt"), false, state))
                ++missed;
            if (round % 2 == 1
                && IJT::statesOf({QStringLiteral("0A1B2.ijt"), QStringLiteral("0A1B2.ijt")}, states)
                    != QList<bool>({true, true}))
                ++missed;
        }
    }));
    reader->start();
    int stale = 0;
    for (int i = 1; i <= 1000; ++i) {
        const IJTState saved = i % 2 ? IJTStateCopied : IJTStateFailed;
        ticket->setState(saved);
        QVERIFY(ticket->save(i % 50 ? SaveDurability::Deferred : SaveDurability::Durable));
        IJTState state = IJTStateUnknown;
        if (!IJT::stateOf(QStringLiteral("0A1B2.ijt"), false, state) || state != saved)
            ++stale;
        QList<IJTState> states;
        if (IJT::statesOf({QStringLiteral("0A1B2.ijt")}, states) != QList<bool>{true}
            || states.first() != saved)
            ++stale;
    }
    done.store(true);
    QVERIFY(reader->wait(60000));
    QCOMPARE(stale, 0);
    QCOMPARE(missed.load(), 0);
}

void tst_IJT::openMissingFile()
{
    TestSupport::LogCapture log;
    QVERIFY(!IJT::open("0A1B2.ijt", false, false));
    QVERIFY(log.contains(SevDebug,
                         QStringLiteral("IJT file does not exist: ") + m_env->ticketPath("0A1B2"),
                         QStringLiteral("IJT::load")));
    QVERIFY(damagedCopies(m_env->tickets + "/1").isEmpty());
}

void tst_IJT::openUnreadableKeepsFile()
{
    // A path that can't be read as a file (here a folder in its place) is a
    // failure that may pass: nothing is removed or renamed.
    const QString path = m_env->ticketPath("0A1B2");
    QVERIFY(QDir().mkpath(path));
    TestSupport::LogCapture log;
    QVERIFY(!IJT::open(path, true, false));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed open file: ") + path,
                         QStringLiteral("IJT::load")));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(damagedCopies(m_env->tickets + "/1").isEmpty());
}

void tst_IJT::openRejectsBadNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../../x.ijt";
    QTest::newRow("slash") << "0A/B2.ijt";
    QTest::newRow("zero") << "00000.ijt";
    QTest::newRow("no suffix") << "0A1B2";
    QTest::newRow("other suffix") << "0A1B2.xml";
    QTest::newRow("empty") << "";
}

void tst_IJT::openRejectsBadNames()
{
    QFETCH(QString, name);
    // A file that a traversing name would reach stays untouched.
    m_env->root.writeFile("x.ijt", "<IJT/>");
    TestSupport::LogCapture log;
    QVERIFY(!IJT::open(name, false, false));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Invalid IJT file name: ") + name,
                         QStringLiteral("IJT::getIJTSubdir")));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    if (!name.isEmpty())
        QVERIFY(!ticket->save(name, false, true));
    QCOMPARE(TestSupport::readFile(m_env->root.filePath("x.ijt")), QByteArray("<IJT/>"));
    QCOMPARE(QDir(m_env->tickets).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void tst_IJT::deferredOpen()
{
    std::unique_ptr<IJT> source(newTicket("0A1B2"));
    source->setFlowName("Proofs");
    source->setOriginalFileName("report.pdf");
    QVERIFY(source->save());

    std::unique_ptr<IJT> ticket(IJT::open("0A1B2.ijt", false, true));
    QVERIFY(ticket);
    QVERIFY(!ticket->isLoaded());
    TestSupport::LogCapture log;
    QCOMPARE(ticket->getOriginalFileName(), QString());
    QVERIFY(log.contains(SevAssert, kMissingMaster, QStringLiteral("IJT::getOriginalFileName")));
    ticket->checkIsLoaded();
    QVERIFY(ticket->isLoaded());
    QCOMPARE(ticket->getOriginalFileName(), QStringLiteral("report.pdf"));
    QCOMPARE(ticket->getFlowName(), QStringLiteral("Proofs"));
}

void tst_IJT::unloadedTicketIsNotSaved()
{
    std::unique_ptr<IJT> source(newTicket("0A1B2"));
    source->setFlowName("Proofs");
    QVERIFY(source->save());
    const QByteArray content = TestSupport::readFile(m_env->ticketPath("0A1B2"));

    std::unique_ptr<IJT> deferred(IJT::open("0A1B2.ijt", false, true));
    TestSupport::LogCapture log;
    QVERIFY(!deferred->save(m_env->ticketPath("0A1B2"), true, true));
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("IJT is not loaded; not saved: ") + m_env->ticketPath("0A1B2"),
                         QStringLiteral("IJT::save")));
    source->unload();
    QVERIFY(!source->isLoaded());
    QCOMPARE(source->getFlowName(), QString());
    QVERIFY(!source->save(m_env->ticketPath("0A1B2"), true, true));
    QCOMPARE(TestSupport::readFile(m_env->ticketPath("0A1B2")), content);
}

void tst_IJT::locationPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("stored");
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("plain") << "a/b" << "/a/b";
    QTest::newRow("slashes") << "//a///b/" << "/a/b";
    QTest::newRow("blanks") << " a / b " << "/a/b";
    QTest::newRow("blank part") << "a/ /b" << "/a//b";
}

void tst_IJT::locationPath()
{
    QFETCH(QString, path);
    QFETCH(QString, stored);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QVERIFY(ticket->setLocationPath(path));
    QCOMPARE(ticket->getLocationPath(), stored);
}

void tst_IJT::jobStateAndStamps()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 6, 7), QTime(8, 9, 10, 11)));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QVERIFY(!ticket->getJobStateTime().isValid());
    QVERIFY(ticket->setJobState("Waiting"));
    const SNode state = ticket->getDocument()
                            ->getDocumentElement()
                            .firstChildElement("Master")
                            .firstChildElement("JobState");
    QCOMPARE(state.attribute("TimeStamp"), QStringLiteral("2024-06-07T08:09:10.011Z"));
    QCOMPARE(ticket->getJobStateTime(), clock.now());
    ticket->setCheckpointEnterTime();
    QCOMPARE(ticket->getCheckpointEnterTime(), QStringLiteral("07.06.2024 08:09:10.011"));
    QString name = "old";
    QCOMPARE(ticket->getTimeStamp(name), QString());
    QCOMPARE(name, QString());
}

void tst_IJT::activeActionFollowsValues_data()
{
    // Three actions to elements "a", "b" and "c" (ids 1, 2, 3); the active
    // one is read, then one value changes (the tree keeps its shape), then
    // the active one is read again: the element it goes to, "" for none.
    QTest::addColumn<QString>("activeFirst");
    QTest::addColumn<QString>("change"); // "active=<id>" or "<element>.Id=<id>"
    QTest::addColumn<QString>("expected");
    QTest::newRow("another active id") << "2" << "active=1" << "a";
    QTest::newRow("no active id") << "2" << "active=" << "";
    QTest::newRow("active id set") << "" << "active=3" << "c";
    QTest::newRow("active action's id changed") << "2" << "b.Id=7" << "";
    QTest::newRow("a later action takes the id") << "1" << "c.Id=1" << "c";
    QTest::newRow("an earlier action takes the id") << "3" << "a.Id=3" << "c";
    QTest::newRow("another action's id changed") << "2" << "c.Id=9" << "b";
    QTest::newRow("unknown id") << "2" << "active=8" << "";
}

void tst_IJT::activeActionFollowsValues()
{
    QFETCH(QString, activeFirst);
    QFETCH(QString, change);
    QFETCH(QString, expected);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QHash<QString, IJTAction> actions;
    for (const QString &element : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        actions.insert(element, ticket->addAction("in", element, "/hot/_0A1B2_x.pdf", "Folder",
                                                  "Normal"));
    QCOMPARE(actions.value("c").getProperty("Id"), QStringLiteral("3"));
    ticket->setActiveActionId(activeFirst);
    const auto activeElement = [&] {
        const IJTAction action = std::as_const(*ticket).getActiveAction();
        return action.isNull() ? QString() : action.getProperty("ObjectId");
    };
    activeElement(); // read, and kept
    if (change.startsWith("active="))
        ticket->setActiveActionId(change.mid(7));
    else
        actions.value(change.left(1)).setProperty("Id", change.mid(5));
    QCOMPARE(activeElement(), expected);
    QCOMPARE(activeElement(), expected);
}

void tst_IJT::masterTextReplaced_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("plain") << "/in/a.pdf" << "/out/b.pdf";
    QTest::newRow("markup characters") << "/in/a.pdf" << "/in/<a> & \"b\" 'c'.pdf";
    QTest::newRow("from markup characters") << "a & b < c" << "plain";
    QTest::newRow("to empty") << "/in/a.pdf" << "";
    QTest::newRow("from empty") << "" << "/in/a.pdf";
    QTest::newRow("from blank") << "   " << "/in/a.pdf";
    QTest::newRow("to blank") << "/in/a.pdf" << "  ";
    QTest::newRow("lines") << "one" << "two\nthree";
    QTest::newRow("beyond ASCII") << "/in/a.pdf" << QString::fromUtf8("/in/\xc3\xa9t\xc3\xa9.pdf");
}

void tst_IJT::masterTextReplaced()
{
    // A field's text set twice reads and saves as if set once to the second.
    QFETCH(QString, first);
    QFETCH(QString, second);
    std::unique_ptr<IJT> twice(IJT::createEmptyIJT());
    twice->setOriginalPath(first);
    twice->setOriginalPath(second);
    std::unique_ptr<IJT> once(IJT::createEmptyIJT());
    once->setOriginalPath(second);
    QCOMPARE(twice->getOriginalPath(), once->getOriginalPath());
    const QByteArray text = twice->getDocument()->saveToBytes();
    QCOMPARE(text, once->getDocument()->saveToBytes());
    std::unique_ptr<IJT> loaded(IJT::createEmptyIJT());
    QVERIFY(loaded->getDocument()->setContent(text, false));
    QCOMPARE(loaded->getOriginalPath(), once->getOriginalPath());
}

void tst_IJT::updatePath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the folder itself") << "/data/A" << "/data/A" << "/data/B" << "/data/B";
    QTest::newRow("below it") << "/data/A/_0A1B2_a.pdf" << "/data/A" << "/data/B"
                              << "/data/B/_0A1B2_a.pdf";
    QTest::newRow("sibling with a longer name") << "/data/AB/x" << "/data/A" << "/data/B"
                                                << "/data/AB/x";
    QTest::newRow("other case") << "/Data/a/x" << "/data/A" << "/data/B" << "/Data/a/x";
    QTest::newRow("inside another path") << "/x/data/A/y" << "/data/A" << "/data/B"
                                         << "/x/data/A/y";
    QTest::newRow("after a space") << "Flow in /data/A" << "/data/A" << "/srv" << "Flow in /srv";
    QTest::newRow("after a quote") << "open '/data/A/x'" << "/data/A" << "/srv"
                                   << "open '/srv/x'";
    QTest::newRow("several") << "/data/A/x /data/AB /data/A" << "/data/A" << "/n"
                             << "/n/x /data/AB /n";
    // A name may hold spaces: "/data/A B" is another folder.
    QTest::newRow("name with a space") << "/data/A B/x" << "/data/A" << "/n" << "/data/A B/x";
    QTest::newRow("trailing separator") << "/data/A/x" << "/data/A/" << "/srv/" << "/srv/x";
    QTest::newRow("root changes nothing") << "/data/A" << "/" << "/srv" << "/data/A";
    QTest::newRow("empty changes nothing") << "/data/A" << "" << "/srv" << "/data/A";
}

void tst_IJT::updatePath()
{
    QFETCH(QString, text);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expected);
    // Texts and attribute values of the ticket.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(text);
    ticket->setOriginalPath(text);
    ticket->setFlowName(text);
    ticket->addAction("1", "2", text, "Folder", "Normal");
    ticket->updatePath(from, to);
    QCOMPARE(ticket->getActiveFileName(), expected);
    QCOMPARE(ticket->getOriginalPath(), expected);
    QCOMPARE(ticket->getFlowName(), expected);
    QCOMPARE(ticket->getActionList().first().getProperty("SourceFileName"), expected);

    // The Qt DOM form used by flows.
    QDomDocument doc;
    QDomElement root = doc.createElement("Data");
    root.setAttribute("Path", text);
    doc.appendChild(root);
    QDomElement child = doc.createElement("A");
    child.appendChild(doc.createTextNode(text));
    root.appendChild(child);
    QDomNode node = doc.documentElement();
    IJT::updatePathRecursively(node, from, to);
    QCOMPARE(doc.documentElement().attribute("Path"), expected);
    QCOMPARE(doc.documentElement().firstChildElement("A").text(), expected);
}

void tst_IJT::cloneIsIndependent()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setFlowName("Proofs");
    int marker = 0;
    ticket->setData(&marker);
    std::unique_ptr<IJT> copy(ticket->clone());
    QCOMPARE(copy->getData(), static_cast<void *>(&marker));
    QCOMPARE(copy->getFlowName(), QStringLiteral("Proofs"));
    QCOMPARE(copy->getFilePath(), QString());
    copy->setFlowName("Changed");
    copy->setActiveFileName("/x/_0A1B3_b");
    QCOMPARE(ticket->getFlowName(), QStringLiteral("Proofs"));
    QCOMPARE(ticket->getJobId(), QStringLiteral("0A1B2"));
    std::unique_ptr<IJT> updated(ticket->createUpdated());
    QCOMPARE(updated->getJobId(), QStringLiteral("0A1B2"));
}

void tst_IJT::cloneReadsItsOwnDocument()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B4"));
    ticket->setFamilyID("0A1B4");
    ticket->setPriority(3);
    QCOMPARE(ticket->queueKeys().priority, 3);
    // Changed in the document only: the original still keeps 3 until its
    // holder takes the change up, the copy reads what its document says.
    SNode master = ticket->getDocument()->getDocumentElement().firstChildElement("Master");
    SNode priority = master.firstChildElement("JobPriority");
    priority.setData("8");
    QCOMPARE(ticket->queueKeys().priority, 3);
    {
        std::unique_ptr<IJT> copy(ticket->clone());
        QCOMPARE(copy->queueKeys().priority, 8);
        QCOMPARE(copy->queueKeys().flowId, ticket->getFlowId());
        // Registered with the family as one more live ticket of the job.
        QCOMPARE(JobFamiliesHandler::getFamilyMembers(QStringLiteral("0A1B4")),
                 QSet<QString>({QStringLiteral("0A1B4")}));
        copy->setActiveFileName("/x/_0A1B5_b");
        copy->setFamilyID("0A1B4");
        QCOMPARE(JobFamiliesHandler::getFamilyMembers(QStringLiteral("0A1B4")),
                 QSet<QString>({QStringLiteral("0A1B4"), QStringLiteral("0A1B5")}));
    }
    // The copy's registration went with it.
    QCOMPARE(JobFamiliesHandler::getFamilyMembers(QStringLiteral("0A1B4")),
             QSet<QString>({QStringLiteral("0A1B4")}));
}

void tst_IJT::copyAndAssign()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->setPriority(6);
    int marker = 0;
    ticket->setData(&marker);
    IJT copy(*ticket);
    QCOMPARE(copy.getPriority(), 6);
    QVERIFY(!copy.getData());
    QCOMPARE(copy.getJobId(), QStringLiteral("0A1B2"));
    copy.setFlowName("Copy");
    QCOMPARE(ticket->getFlowName(), QString());

    IJT assigned;
    assigned = *ticket;
    QCOMPARE(assigned.getData(), static_cast<void *>(&marker));
    QCOMPARE(assigned.getPriority(), 6);
    assigned.setFlowName("Assigned");
    QCOMPARE(ticket->getFlowName(), QString());
}

void tst_IJT::itemSeen_data()
{
    // What happens to the ticket after the look of "/in/_0A1B2_a" was set
    // (as a folder when `folder`), and the path asked for then.
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("known");
    QTest::newRow("a file, at its path") << "" << "/in/_0A1B2_a" << false << true;
    QTest::newRow("a folder, at its path") << "" << "/in/_0A1B2_a" << true << true;
    QTest::newRow("another path") << "" << "/in/_0A1B2_b" << false << false;
    QTest::newRow("the path in another form") << "" << "/in//_0A1B2_a" << false << false;
    QTest::newRow("no path") << "" << "" << false << false;
    QTest::newRow("saved") << "save" << "/in/_0A1B2_a" << true << true;
    QTest::newRow("loaded from its file") << "load" << "/in/_0A1B2_a" << true << false;
    QTest::newRow("assigned another ticket") << "assign" << "/in/_0A1B2_a" << true << false;
    QTest::newRow("a copy") << "copy" << "/in/_0A1B2_a" << true << false;
    QTest::newRow("a clone") << "clone" << "/in/_0A1B2_a" << true << false;
}

// What is done with `ticket` after a note on it was set, for the tests of
// such notes: "save", the job named at "/in/_0A1B2_a" ("same place"), at
// "/out/_0A1B2_a" ("elsewhere"), there and back ("elsewhere and back"),
// "load" (saved and read again), "assign" (another
// ticket assigned to it), "copy", "clone" (the ticket that asks is the new
// one, held by `other`), or nothing. Returns the ticket that asks then.
static const IJT *afterNote(const QString &after, std::unique_ptr<IJT> &ticket,
                            std::unique_ptr<IJT> &other, const QString &path)
{
    if (after == QLatin1String("save")) {
        if (!ticket->save())
            return nullptr;
    } else if (after == QLatin1String("same place")) {
        ticket->setActiveFileName(QStringLiteral("/in/_0A1B2_a"));
    } else if (after == QLatin1String("elsewhere")) {
        ticket->setActiveFileName(QStringLiteral("/out/_0A1B2_a"));
    } else if (after == QLatin1String("elsewhere and back")) {
        ticket->setActiveFileName(QStringLiteral("/out/_0A1B2_a"));
        ticket->setActiveFileName(QStringLiteral("/in/_0A1B2_a"));
    } else if (after == QLatin1String("load")) {
        if (!ticket->save() || !ticket->load(path))
            return nullptr;
    } else if (after == QLatin1String("assign")) {
        other.reset(newTicket("0A1B3"));
        *ticket = *other;
    } else if (after == QLatin1String("copy")) {
        other = std::make_unique<IJT>(*ticket);
        return other.get();
    } else if (after == QLatin1String("clone")) {
        other.reset(ticket->clone());
        return other.get();
    }
    return ticket.get();
}

// The look at a job's item that the intake took is kept with the ticket
// object only, for one step: a ticket read or made anew looks itself, and
// so does the step after the one that took the look.
void tst_IJT::itemSeen()
{
    QFETCH(QString, after);
    QFETCH(QString, asked);
    QFETCH(bool, folder);
    QFETCH(bool, known);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    bool found = !folder;
    QVERIFY(!ticket->takeItemSeen(QStringLiteral("/in/_0A1B2_a"), found));
    ticket->setItemSeen(QStringLiteral("/in/_0A1B2_a"), folder);
    std::unique_ptr<IJT> other;
    const IJT *asking = afterNote(after, ticket, other, m_env->ticketPath("0A1B2"));
    QVERIFY(asking);
    found = !folder;
    QCOMPARE(asking->takeItemSeen(asked, found), known);
    // Unknown leaves the caller's value as it was.
    QCOMPARE(found, known ? folder : !folder);
    // The look serves once.
    found = !folder;
    QVERIFY(!asking->takeItemSeen(asked, found));
    QCOMPARE(found, !folder);
}

void tst_IJT::placed_data()
{
    // What happens to the ticket after the note that "/in/_0A1B2_a" was
    // placed (with or without a companion) was set, the path asked for
    // then, and how old the note may be (in ms; a note is older than 0 once
    // a moment has passed).
    QTest::addColumn<bool>("companion");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("within");
    QTest::addColumn<bool>("known");
    QTest::newRow("at its path") << false << "" << "/in/_0A1B2_a" << 10000 << true;
    QTest::newRow("at its path, with a companion") << true << "" << "/in/_0A1B2_a" << 10000 << true;
    QTest::newRow("another path") << false << "" << "/in/_0A1B2_b" << 10000 << false;
    QTest::newRow("the path in another form") << false << "" << "/in//_0A1B2_a" << 10000 << false;
    QTest::newRow("no path") << false << "" << "" << 10000 << false;
    QTest::newRow("older than asked for") << false << "" << "/in/_0A1B2_a" << 0 << false;
    QTest::newRow("saved") << false << "save" << "/in/_0A1B2_a" << 10000 << true;
    QTest::newRow("named at the same place") << false << "same place" << "/in/_0A1B2_a" << 10000 << true;
    QTest::newRow("named elsewhere") << false << "elsewhere" << "/in/_0A1B2_a" << 10000 << false;
    QTest::newRow("named elsewhere and back")
        << false << "elsewhere and back" << "/in/_0A1B2_a" << 10000 << false;
    QTest::newRow("loaded from its file") << false << "load" << "/in/_0A1B2_a" << 10000 << false;
    QTest::newRow("assigned another ticket") << false << "assign" << "/in/_0A1B2_a" << 10000 << false;
    QTest::newRow("a copy") << false << "copy" << "/in/_0A1B2_a" << 10000 << false;
    QTest::newRow("a clone") << false << "clone" << "/in/_0A1B2_a" << 10000 << false;
}

// The intake's look at a job's item it renamed, and its word on the item's
// companion, are kept with the ticket object only, for one move, only for a
// while and only while the ticket names no other place of the job: a move
// of a ticket read or made anew, a later move, one after a long wait, or
// one of a job that went elsewhere meanwhile looks at the item, and for a
// companion, itself.
void tst_IJT::placed()
{
    QFETCH(bool, companion);
    QFETCH(QString, after);
    QFETCH(QString, asked);
    QFETCH(int, within);
    QFETCH(bool, known);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    const std::chrono::milliseconds bound(within);
    struct stat look{};
    bool without = false;
    QVERIFY(!ticket->takePlaced(QStringLiteral("/in/_0A1B2_a"), bound, look, without));
    struct stat renamed{};
    renamed.st_dev = 8;
    renamed.st_ino = 4711;
    renamed.st_mode = S_IFREG | 0644;
    ticket->setPlaced(QStringLiteral("/in/_0A1B2_a"), renamed, !companion);
    std::unique_ptr<IJT> other;
    const IJT *asking = afterNote(after, ticket, other, m_env->ticketPath("0A1B2"));
    QVERIFY(asking);
    if (within == 0)
        QThread::msleep(2);
    QCOMPARE(asking->takePlaced(asked, bound, look, without), known);
    if (known) {
        QCOMPARE(look.st_dev, renamed.st_dev);
        QCOMPARE(look.st_ino, renamed.st_ino);
        QCOMPARE(look.st_mode, renamed.st_mode);
        QCOMPARE(without, !companion);
    }
    // The note serves once.
    QVERIFY(!asking->takePlaced(asked, bound, look, without));
}

void tst_IJT::createIJT()
{
    std::unique_ptr<Flow> flow(Flow::openFromString(
        "<Data Id=\"7\"><Header><Fields><Name>Proofs</Name></Fields></Header>"
        "</Data>"));
    QVERIFY(flow);
    QCOMPARE(flow->getFlowName(), QStringLiteral("Proofs"));
    std::unique_ptr<IJT> first(IJT::createIJT("report.pdf", FileManager::instance(), flow.get()));
    std::unique_ptr<IJT> second(IJT::createIJT("b.pdf", FileManager::instance(), nullptr));
    QCOMPARE(first->getOriginalFileName(), QStringLiteral("report.pdf"));
    QCOMPARE(first->getFlowId(), QStringLiteral("7"));
    QCOMPARE(first->getFlowName(), QStringLiteral("Proofs"));
    QCOMPARE(first->getArrivalStamp(), quint64(1));
    QCOMPARE(second->getArrivalStamp(), quint64(2));
    QCOMPARE(first->getPriority(), 0);
    QCOMPARE(first->getFamilyID(), QString());
    const SNode master = first->getDocument()->getDocumentElement().firstChildElement("Master");
    QVERIFY(!master.firstChildElement("FamilyID").isNull());
    QCOMPARE(second->getFlowId(), QString());
}

void tst_IJT::createIJTWithoutCounters()
{
    FileManager::instance()->setCountManager(nullptr);
    TestSupport::LogCapture log;
    std::unique_ptr<IJT> ticket(IJT::createIJT("a.pdf", FileManager::instance(), nullptr));
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("No counter store to draw an arrival stamp from"),
                         QStringLiteral("IJT::createIJT")));
    const SNode master = ticket->getDocument()->getDocumentElement().firstChildElement("Master");
    QVERIFY(master.firstChildElement("ArrivalStamp").isNull());
    std::unique_ptr<IJT> plain(IJT::createIJT("a.pdf", nullptr, nullptr));
    QCOMPARE(plain->getOriginalFileName(), QStringLiteral("a.pdf"));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the read-only folders are the test's own.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_IJT test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ijt.moc"
