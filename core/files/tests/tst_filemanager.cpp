#include "core/files/filemanager.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobdbmanager.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

using namespace DVCore;
using TestSupport::writeFile;

namespace {

const QString kGenerate = QStringLiteral("FileManager::generateFileName");

// Stands for a watcher: the file manager only passes its address on.
Subject *fakeSubject(int n)
{
    // One byte per subject gives distinct, stable addresses that are never read through. There are
    // four, so n must lie in 0 to 3.
    static char s_subjects[4];
    return reinterpret_cast<Subject *>(&s_subjects[n]);
}

// Holds the thread that logs the first message beginning with a text inside
// the log call until release(): a point where that thread stands still.
class HoldingObserver : public LogObserver
{
public:
    // Registers itself last: the members already have their initial values when the body runs, so
    // a message logged by another thread at once meets a complete object.
    explicit HoldingObserver(const QString &text) : m_text(text) { LogManager::addObserver(this); }
    ~HoldingObserver() override
    {
        // Letting the held thread go comes first, so that a test left early by a failed check does
        // not keep that thread standing until its deadline.
        release();
        LogManager::removeObserver(this);
    }
    // Runs on the thread that logs. The wait gives up the mutex, which is what lets
    // waitUntilHeld() and release() get in while this call stands still.
    void logged(const QDateTime &, unsigned, const LogMessage &message) override
    {
        QMutexLocker locker(&m_mutex);
        // m_held is never reset, so one message is held at most; later ones with the same
        // beginning pass straight through.
        if (m_held || !message.operation.startsWith(m_text))
            return;
        m_held = true;
        m_changed.wakeAll();
        // Bounds the hold to 20 seconds if release() never comes. It is longer than the 10 second
        // waits of the tests, so a caller blocked by the held thread times out before the hold
        // ends by itself.
        QDeadlineTimer deadline(20000);
        while (!m_released && m_changed.wait(&m_mutex, deadline)) {
        }
        // Set as the last step, whether the wait ended by release or by deadline. A reader that
        // sees true knows the held thread is past the waiting point.
        m_returned = true;
    }
    // True once the held log call has returned to the code that logged.
    bool heldCallReturned() const { return m_returned; }
    // Returns false if no matching message came within 10 seconds. The flag is tested before
    // waiting, so a message held before this call is not missed.
    bool waitUntilHeld()
    {
        QMutexLocker locker(&m_mutex);
        QDeadlineTimer deadline(10000);
        while (!m_held && m_changed.wait(&m_mutex, deadline)) {
        }
        return m_held;
    }
    void release()
    {
        // Harmless to repeat: tests call it and the destructor calls it again. If it comes before
        // any match, a later match finds m_released set and does not wait.
        QMutexLocker locker(&m_mutex);
        m_released = true;
        m_changed.wakeAll();
    }

private:
    const QString m_text;
    QMutex m_mutex; // guards m_held, m_released
    // Serves both directions, "held" and "released", which is why wakeAll is used and each waiter
    // tests its own flag in a loop.
    QWaitCondition m_changed;
    bool m_held = false;
    bool m_released = false;
    // Atomic because heldCallReturned() reads it without taking m_mutex.
    std::atomic<bool> m_returned{false};
};

// Records what the file manager asks of the watch folders; an optional
// hook runs inside each call (to call the file manager back from there).
class RecordingRegistry : public IWatchFolderRegistry
{
public:
    struct Resent
    {
        Subject *subject;
        int kind;
        QString path;
    };
    void resendEvent(Subject *subject, int kind, const QString &path) override
    {
        {
            // The lock covers the append alone and is gone before the hook runs, so a hook may end
            // up in this registry again, or read its lists, without locking itself out.
            QMutexLocker locker(&m_mutex);
            m_resent.append({subject, kind, path});
        }
        if (hook)
            hook(path);
    }
    // Records the request to look at a path again, which carries no subject and no kind, unlike a
    // re-sent event.
    void forceUpdateForFile(const QString &path) override
    {
        {
            QMutexLocker locker(&m_mutex);
            m_updated.append(path);
        }
        if (hook)
            hook(path);
    }
    // Hands out a copy made under the lock, so the caller can walk through it while further calls
    // are recorded.
    QList<Resent> resent() const
    {
        QMutexLocker locker(&m_mutex);
        return m_resent;
    }
    QStringList updated() const
    {
        QMutexLocker locker(&m_mutex);
        return m_updated;
    }
    // Not guarded by the mutex: set it before the file manager can call in. When empty, calls are
    // just recorded.
    std::function<void(const QString &)> hook;

private:
    // Mutable so that the const getters can lock it.
    mutable QMutex m_mutex;
    QList<Resent> m_resent;
    QStringList m_updated;
};

} // namespace

// Qt Test runs the private slots in the order declared, with init() before and cleanup() after
// each data row, so rows share no state. A slot ending in _data supplies the rows for the slot
// with the same name without that ending.
class tst_FileManager : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void prefix_data();
    void prefix();
    void addPrefixToFileName();
    void fixupUnallowedSymbols_data();
    void fixupUnallowedSymbols();
    void getFileDirOrDriveName_data();
    void getFileDirOrDriveName();
    void checkPath();

    void generateFileName_data();
    void generateFileName();
    void generateFileNameWraps();
    void generateFileNameWithoutCounter();
    void generateFileNameUniqueAcrossThreads();
    void filePathWithoutPrefix_data();
    void filePathWithoutPrefix();

    void ignoredFiles();
    void ignoredFileForgottenByFileHandler();
    void heldJobs();

    void blockRecordsEvents_data();
    void blockRecordsEvents();
    void blockTwice();
    void unblock_data();
    void unblock();
    void unblockCallbackMayCallBack();
    void forgetSubject();
    void removeBlocked_data();
    void removeBlocked();

    void setAndGetFileIJT();
    void setFileIJTSaveFails();
    void newTicketNeverReplacesOne_data();
    void newTicketNeverReplacesOne();
    void setFileIJTRecordsSubmitter_data();
    void setFileIJTRecordsSubmitter();
    void getFileIJT_data();
    void getFileIJT();
    void getFileIJTByPrefix_data();
    void getFileIJTByPrefix();
    void fileIsAccessible_data();
    void fileIsAccessible();
    void fileIsMobile_data();
    void fileIsMobile();

    void ticketOpenHoldsNoOneUp();
    void setCountManagerWaitsForCallsInside();

private:
    // The other fixtures keep files below this folder, so it is created first and removed last.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Owned here; the file manager gets just the raw pointer and has to be detached before this
    // object is replaced or deleted.
    std::unique_ptr<CountManager> m_counter;
    std::shared_ptr<RecordingRegistry> m_registry;
    // Not owned: points to the singleton, which cleanup() destroys, so init() has to fetch it
    // anew.
    FileManager *fm = nullptr;

    QString path(const QString &relative) const { return m_root->filePath(relative); }
    // A counter store whose last handed-out prefix number is `last`.
    void setCounter(quint64 last);
};

void tst_FileManager::init()
{
    // Order matters: the root must exist before path() or makeFolder() can be used, and
    // setCounter() needs both the root and fm.
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    IJT::setDir(m_root->makeFolder(QStringLiteral("tickets")));
    fm = FileManager::instance();
    m_registry = std::make_shared<RecordingRegistry>();
    fm->setWatchFolderRegistry(m_registry);
    // With 0 as the last number handed out, the first prefix drawn in a test is 00001, which the
    // expected names rely on.
    setCounter(0);
}

void tst_FileManager::cleanup()
{
    // The ticket folder is a static setting that would outlive the test, so it is changed before
    // the folder it names disappears.
    IJT::setDir(QString());
    // The file manager goes before the counter store and the registry, because it still refers to
    // both until then.
    FileManager::finalize();
    fm = nullptr;
    m_counter.reset();
    m_registry.reset();
    m_root.reset();
}

// May be called again within a test to start from another number. The number is part of the
// settings file's name, so two starting points do not share a file.
void tst_FileManager::setCounter(quint64 last)
{
    const QString file = path(QStringLiteral("CountSettings-%1.xml").arg(last));
    QVERIFY(writeFile(file, "<Counters><LastFilePrefix>" + QByteArray::number(last)
                                + "</LastFilePrefix><LastFlowId>0</LastFlowId>"
                                  "<LastArrivalStamp>0</LastArrivalStamp><JobAssemblers/></Counters>"));
    // Detaches the old store first: the assignment on the next line deletes it, and the file
    // manager must not hold its address by then.
    fm->setCountManager(nullptr);
    m_counter = std::make_unique<CountManager>();
    // The same folder as the one given to IJT, so the store sees the tickets that tests save and
    // can skip prefixes still in use.
    m_counter->setTicketsFolder(m_root->makeFolder(QStringLiteral("tickets")));
    QVERIFY(m_counter->setFileName(file));
    fm->setCountManager(m_counter.get());
}

// A prefix is an underscore, five base 36 characters and an underscore at the very start, with at
// least one character after it. In "_0004Z_Brochure.pdf" it is 0004Z and "Brochure.pdf" remains. A
// name that breaks the pattern yields no prefix and comes back whole.
void tst_FileManager::prefix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("stripped");
    QTest::newRow("prefixed") << "_0004Z_Brochure.pdf" << "0004Z" << "Brochure.pdf";
    QTest::newRow("one character after") << "_0001A_x" << "0001A" << "x";
    QTest::newRow("lower case kept") << "_abcde_x" << "abcde" << "x";
    // Seven characters are the bare prefix; stripping it would leave an empty file name, so it
    // does not count as one.
    QTest::newRow("exactly seven") << "_0001A_" << "" << "_0001A_";
    // Zero is not a valid number even though its five characters are well formed.
    QTest::newRow("value zero") << "_00000_x" << "" << "_00000_x";
    QTest::newRow("not base 36") << "_0001-_x" << "" << "_0001-_x";
    QTest::newRow("prefix not at start") << "x_0001A_" << "" << "x_0001A_";
    QTest::newRow("dash for underscore") << "_0001A-x" << "" << "_0001A-x";
    // The fifth character is a letter in Unicode but not a base 36 digit, so a general "is it a
    // letter" test would wrongly accept it.
    QTest::newRow("non-latin letter") << QString::fromUtf8("_0001\u00c4_x") << "" << QString::fromUtf8("_0001\u00c4_x");
    QTest::newRow("empty") << "" << "" << "";
    // ZZZZZ is 36 to the power of 5 minus 1, that is 60466175, the highest value five characters
    // can hold.
    QTest::newRow("largest") << "_ZZZZZ_a" << "ZZZZZ" << "a";
    // These functions take a bare name. A full path begins with a slash, so its prefix is not
    // found; callers have to cut off the folder first.
    QTest::newRow("path is not a name") << "/jobs/_0001A_x" << "" << "/jobs/_0001A_x";
}

void tst_FileManager::prefix()
{
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    QFETCH(QString, stripped);
    QCOMPARE(FileManager::getPrefix(name), prefix);
    // The three functions must agree: a name can be stripped exactly when getPrefix finds
    // something.
    QCOMPARE(FileManager::canStripPrefix(name), !prefix.isEmpty());
    QCOMPARE(FileManager::fileNameWithoutPrefix(name), stripped);
    // Whatever getPrefix returns must also pass as a job id, lower case included.
    if (!prefix.isEmpty())
        QVERIFY(FileManager::isJobId(prefix));
}

// The prefix comes from the last part of the first path and goes in front of the last part of the
// second, whose folder stays as it is. If the first has none, the second path is returned
// unchanged and an assertion message is logged.
void tst_FileManager::addPrefixToFileName()
{
    TestSupport::LogCapture capture;
    QCOMPARE(FileManager::addPrefixToFileName("/in/_0A1B2_report.pdf", "/out/sub/result.pdf"),
             QString("/out/sub/_0A1B2_result.pdf"));
    QCOMPARE(capture.count(), 0);
    QCOMPARE(FileManager::addPrefixToFileName("/in/report.pdf", "/out/result.pdf"),
             QString("/out/result.pdf"));
    QVERIFY2(capture.contains(SevAssert, "Can't add prefix to file name: /in/report.pdf",
                              "FileManager::addPrefixToFileName"),
             qPrintable(capture.dump()));
}

// Disallowed characters are replaced one for one by an underscore, so the length stays the same
// except where composing accents shortens the name. Dots and bars are kept or replaced as the two
// flags say.
void tst_FileManager::fixupUnallowedSymbols_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowDots");
    QTest::addColumn<bool>("allowBars");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dots replaced, bars kept") << "a/b:c.d|e" << false << true << "a_b_c_d|e";
    QTest::newRow("both replaced") << "a/b:c.d|e" << false << false << "a_b_c_d_e";
    QTest::newRow("dots kept") << "report.v2.pdf" << true << false << "report.v2.pdf";
    // Eight characters in, eight underscores out. The flags have no say over these.
    QTest::newRow("every listed character") << "\\/:*?\"<>" << true << true << "________";
    QTest::newRow("nothing else changes") << "  a b  (c) [d] #1 " << true << true
                                          << "  a b  (c) [d] #1 ";
    // The zero character is appended separately because a C string literal would end at it. Tab,
    // zero and 0x7f each become an underscore.
    QTest::newRow("control characters") << QString("a\tb") + QChar(0) + "c\x7f" << true << true
                                        << "a_b_c_";
    // Replacing the first dot is enough: "_." is an ordinary name, whereas ".." would lead out of
    // the folder. With dots disallowed both are replaced.
    QTest::newRow("parent folder") << ".." << true << true << "_.";
    QTest::newRow("current folder") << "." << true << true << "_";
    QTest::newRow("parent folder, dots replaced") << ".." << false << true << "__";
    // An "e" followed by a combining accent becomes the single character, so both spellings of a
    // name end up equal.
    QTest::newRow("decomposed to composed") << QString::fromUtf8("cafe\u0301.pdf") << true << true
                                            << QString::fromUtf8("caf\u00e9.pdf");
    QTest::newRow("empty") << "" << false << false << "";
}

void tst_FileManager::fixupUnallowedSymbols()
{
    QFETCH(QString, name);
    QFETCH(bool, allowDots);
    QFETCH(bool, allowBars);
    QFETCH(QString, expected);
    QCOMPARE(FileManager::fixupUnallowedSymbols(name, allowDots, allowBars), expected);
}

// A closing slash is ignored, so a folder path yields the folder's name and not an empty string.
// The root has no name to give.
void tst_FileManager::getFileDirOrDriveName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file") << "/a/b/c.pdf" << "c.pdf";
    QTest::newRow("folder with slash") << "/a/b/Job/" << "Job";
    QTest::newRow("relative") << "Job" << "Job";
    QTest::newRow("root") << "/" << "";
}

void tst_FileManager::getFileDirOrDriveName()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileManager::getFileDirOrDriveName(path), expected);
}

// The result is absolute, without ".." steps and without a closing slash. The path tables rely on
// this form as their key, so different spellings of one path meet in one entry.
void tst_FileManager::checkPath()
{
    QCOMPARE(fm->checkPath("/a/b/../c/"), QString("/a/c"));
    QCOMPARE(fm->checkPath("x/y"), QDir::current().absoluteFilePath("x/y"));
    // No case folding: two spellings are two paths.
    QVERIFY(fm->checkPath("/A") != fm->checkPath("/a"));
}

// The counter starts at 0 in each row, hence 00001 in the expected names. When asked to strip, the
// old prefix is dropped before the new one is put in front; when there is none, the name is kept
// whole and a message is logged unless quiet is set.
void tst_FileManager::generateFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("logged");
    QTest::newRow("strip prefixed") << "_0001A_a.pdf" << true << false << "_00001_a.pdf" << "";
    QTest::newRow("strip plain") << "a.pdf" << true << false << "_00001_a.pdf"
                                 << "Can't strip prefix: a.pdf";
    QTest::newRow("strip plain quietly") << "a.pdf" << true << true << "_00001_a.pdf" << "";
    // Without stripping, the old prefix becomes part of the name: "_00001_" followed by
    // "_0001A_a.pdf", hence the double underscore.
    QTest::newRow("keep prefix") << "_0001A_a.pdf" << false << false << "_00001__0001A_a.pdf"
                                 << "";
    QTest::newRow("seven characters") << "_0001A_" << true << false << "_00001__0001A_"
                                      << "Can't strip prefix: _0001A_";
}

void tst_FileManager::generateFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, strip);
    QFETCH(bool, quiet);
    QFETCH(QString, expected);
    QFETCH(QString, logged);
    TestSupport::LogCapture capture;
    // A failed strip is logged but is no failure of the call: a usable name is returned all the
    // same.
    QCOMPARE(fm->generateFileName(name, strip, quiet), expected);
    if (logged.isEmpty())
        QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));
    else
        QVERIFY2(capture.contains(SevAssert, logged, kGenerate), qPrintable(capture.dump()));
    // The next name takes the next prefix.
    QCOMPARE(fm->generateFileName("b", false, false), QString("_00002_b"));
}

// 60466174 is ZZZZY in base 36, so the next draw gives ZZZZZ. After that the count starts over at
// 00001 and not at 00000, since zero is not a valid prefix.
void tst_FileManager::generateFileNameWraps()
{
    setCounter(60466174);
    QCOMPARE(fm->generateFileName("a.pdf", false, false), QString("_ZZZZZ_a.pdf"));
    QCOMPARE(fm->generateFileName("a.pdf", false, false), QString("_00001_a.pdf"));
}

// Drawing a prefix needs a counter store. Without one the result is an empty string, not the name
// without a prefix, so callers can tell that they got no unique name.
void tst_FileManager::generateFileNameWithoutCounter()
{
    fm->setCountManager(nullptr);
    TestSupport::LogCapture capture;
    QCOMPARE(fm->generateFileName("a.pdf", false, false), QString());
    QVERIFY2(capture.contains(SevAssert, "No counter store to draw a prefix from", kGenerate),
             qPrintable(capture.dump()));
}

void tst_FileManager::generateFileNameUniqueAcrossThreads()
{
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    QMutex mutex;
    QSet<QString> names;
    QList<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambdas refer to locals of this function, so all threads have to be joined before it
        // returns.
        threads.append(QThread::create([&] {
            for (int i = 0; i < kEach; ++i) {
                // Drawn before the test's own mutex is taken; otherwise that mutex would put the
                // calls in line and they would never overlap.
                const QString name = fm->generateFileName("a", false, true);
                QMutexLocker locker(&mutex);
                names.insert(name);
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // A QThread must not be destroyed while it runs, hence the wait before the delete.
        thread->wait();
        delete thread;
    }
    // The set drops duplicates, so 4 times 25 draws leave 100 entries only if no prefix was handed
    // out twice.
    QCOMPARE(names.size(), kThreads * kEach);
    QVERIFY(!names.contains(QString()));
}

// The path is cleaned on the way: "/jobs/x/../_0A1B2_a" becomes "/jobs/a". A name without a prefix
// is returned as it is, with a message unless quiet is set.
void tst_FileManager::filePathWithoutPrefix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("logged");
    QTest::newRow("prefixed") << "/jobs/_0A1B2_report.pdf" << false << "/jobs/report.pdf" << false;
    QTest::newRow("prefixed, unclean") << "/jobs/x/../_0A1B2_a" << false << "/jobs/a" << false;
    QTest::newRow("plain") << "/jobs/report.pdf" << false << "/jobs/report.pdf" << true;
    QTest::newRow("plain quietly") << "/jobs/report.pdf" << true << "/jobs/report.pdf" << false;
}

void tst_FileManager::filePathWithoutPrefix()
{
    QFETCH(QString, path);
    QFETCH(bool, quiet);
    QFETCH(QString, expected);
    QFETCH(bool, logged);
    TestSupport::LogCapture capture;
    QCOMPARE(fm->filePathWithoutPrefix(path, quiet), expected);
    QCOMPARE(capture.contains(SevAssert, "Can't strip prefix: " + path,
                              "FileManager::filePathWithoutPrefix"),
             logged);
    // Exactly one message or none, so a strip that works must stay silent altogether.
    QCOMPARE(capture.count(), logged ? 1 : 0);
}

// The second argument of isIgnoredFile says whether a hit uses up the entry. Asking with false
// leaves it in place however often it is asked; asking with true answers once and then forgets the
// path.
void tst_FileManager::ignoredFiles()
{
    const QString p = path("in/_0001A_a.pdf");
    QVERIFY(!fm->isIgnoredFile(p, false));
    fm->addIgnoredFile(path("in/x/../_0001A_a.pdf")); // the key is the clean absolute path
    QVERIFY(fm->isIgnoredFile(p, false));
    QVERIFY(fm->isIgnoredFile(p, false));
    QVERIFY(fm->isIgnoredFile(p, true));
    QVERIFY(!fm->isIgnoredFile(p, true));
    QVERIFY(!fm->isIgnoredFile(p, false));
}

// Ignore marks go by path, so one that outlived its file would also apply to a later file of the
// same name. Deleting through FileHandler therefore drops the mark, and only for the path deleted.
void tst_FileManager::ignoredFileForgottenByFileHandler()
{
    const QString removed = path("in/_0001A_a.pdf");
    // Never written to disk: a mark needs no existing file.
    const QString kept = path("in/_0001B_b.pdf");
    QVERIFY(writeFile(removed, "x"));
    fm->addIgnoredFile(removed);
    fm->addIgnoredFile(kept);
    QVERIFY(FileHandler::remove(removed, true));
    QVERIFY(!fm->isIgnoredFile(removed, false));
    QVERIFY(fm->isIgnoredFile(kept, false));
}

// Held ids are independent of files and tickets; none exist here for 0001A.
void tst_FileManager::heldJobs()
{
    QVERIFY(!fm->jobIsAcquiredByCheckpoint("0001A"));
    fm->acquireJobByCheckpoint("0001A");
    QVERIFY(fm->jobIsAcquiredByCheckpoint("0001A"));
    QVERIFY(!fm->jobIsAcquiredByCheckpoint("0001a")); // ids are used unchanged
    fm->releaseJobByCheckpoint("0001A");
    QVERIFY(!fm->jobIsAcquiredByCheckpoint("0001A"));
    fm->releaseJobByCheckpoint("0001A"); // absent: no effect
    QVERIFY(!fm->jobIsAcquiredByCheckpoint("0001A"));
}

void tst_FileManager::blockRecordsEvents_data()
{
    // Events (subject number * 10 + kind) arriving while blocked, the event
    // re-sent at unblock (-1 for none) and how many replacements are logged.
    QTest::addColumn<QList<int>>("events");
    // By the row names, kind 2 is added, 3 removed and 4 changed. One event at most is held per
    // path: a "changed" from the same subject does not displace an earlier event, anything else
    // does and is logged.
    QTest::addColumn<int>("resent");
    QTest::addColumn<int>("replacements");
    QTest::newRow("none") << QList<int>{} << -1 << 0;
    QTest::newRow("added") << QList<int>{2} << 2 << 0;
    QTest::newRow("added then changed keeps added") << QList<int>{2, 4} << 2 << 0;
    // 4 leaves the held 2 alone, then 3 takes its place: a single replacement, and 3 is re-sent.
    QTest::newRow("added, changed, removed") << QList<int>{2, 4, 3} << 3 << 1;
    QTest::newRow("changed first") << QList<int>{4, 4} << 4 << 0;
    // 12 is subject 1 with kind 2. The kind equals that of the held event, but another subject is
    // enough to replace it.
    QTest::newRow("other subject replaces") << QList<int>{2, 12} << 12 << 1;
    QTest::newRow("removed then added") << QList<int>{3, 2} << 2 << 1;
}

void tst_FileManager::blockRecordsEvents()
{
    QFETCH(QList<int>, events);
    QFETCH(int, resent);
    QFETCH(int, replacements);
    const QString p = path("hot/_0001A_a.pdf");
    // The file has to exist, because unblock reports nothing for a missing one.
    QVERIFY(writeFile(p, "x"));
    TestSupport::LogCapture capture;
    // isBlocked is a question and a record in one: for a blocked path it also keeps the event for
    // later. Here the path is still free, so nothing is kept, which the row without events
    // confirms.
    QVERIFY(!fm->isBlocked(p, fakeSubject(0), 2));
    fm->block(p);
    QVERIFY(fm->shouldSkip(p));
    for (int event : events)
        QVERIFY(fm->isBlocked(p, fakeSubject(event / 10), event % 10));
    QCOMPARE(capture.operations(SevDebug)
                 .filter("Blocked file already has an event: " + p)
                 .size(),
             replacements);
    fm->unblock(p);
    QVERIFY(!fm->shouldSkip(p));
    QVERIFY(!fm->isBlocked(p, fakeSubject(0), 2));
    // With nothing held, unblock cannot tell what happened to the file, so it asks the watch
    // folders to look at the path. With an event held, that event alone is sent, never both.
    if (resent == -1) {
        QCOMPARE(m_registry->resent().size(), 0);
        QCOMPARE(m_registry->updated(), QStringList{p});
        QVERIFY(!capture.contains("File is unblocked. File event is resend again: " + p));
    } else {
        QCOMPARE(m_registry->updated().size(), 0);
        QCOMPARE(m_registry->resent().size(), 1);
        const RecordingRegistry::Resent r = m_registry->resent().first();
        // Takes the number apart again: 12 gives subject 1 and kind 2.
        QCOMPARE(r.subject, fakeSubject(resent / 10));
        QCOMPARE(r.kind, resent % 10);
        QCOMPARE(r.path, p);
        QVERIFY(capture.contains(SevDebug, "File is unblocked. File event is resend again: " + p,
                                 "FileManager::unblock"));
    }
}

// Blocking does not count: after two calls a single unblock frees the path. The second call is
// spelt with "./" and still finds the first entry.
void tst_FileManager::blockTwice()
{
    const QString p = path("hot/_0001A_a.pdf");
    QVERIFY(writeFile(p, "x"));
    TestSupport::LogCapture capture;
    fm->block(p);
    QVERIFY(fm->isBlocked(p, fakeSubject(0), 2));
    fm->block(path("hot/./_0001A_a.pdf"));
    QVERIFY(capture.contains(SevDebug, "File is already blocked: " + p, "FileManager::block"));
    // The second block dropped the held event: unblock asks for a report.
    fm->unblock(p);
    QCOMPARE(m_registry->resent().size(), 0);
    QCOMPARE(m_registry->updated(), QStringList{p});
}

// The outcome follows from three questions. If the file is missing, nothing is told. If an event
// is held, it is re-sent. Otherwise an update is asked for, unless the item is said to have been
// placed under another name.
void tst_FileManager::unblock_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("withEvent");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("resent");
    QTest::addColumn<int>("updated");
    QTest::addColumn<bool>("notBlockedLogged");
    // Where the writer's item went, when not to the blocked path: "" (not
    // said), "same" (the blocked path, spelt otherwise) or a name beside it.
    QTest::addColumn<QString>("placedAt");
    // A path that was never blocked is logged, yet handled like a blocked one without an event: an
    // existing file still gets its update.
    QTest::newRow("never blocked, exists") << false << false << true << 0 << 1 << true << "";
    QTest::newRow("never blocked, missing") << false << false << false << 0 << 0 << true << "";
    QTest::newRow("event, missing") << true << true << false << 0 << 0 << false << "";
    QTest::newRow("no event, missing") << true << false << false << 0 << 0 << false << "";
    QTest::newRow("event, exists") << true << true << true << 1 << 0 << false << "";
    QTest::newRow("no event, exists, placed there") << true << false << true << 0 << 1 << false
                                                    << "same";
    // The item went under another name: an item at the blocked path is not
    // the writer's and is left to its watcher's scan.
    QTest::newRow("no event, exists, placed elsewhere")
        << true << false << true << 0 << 0 << false << "a.pdf";
    // What was heard of the path meanwhile is told all the same.
    QTest::newRow("event, exists, placed elsewhere")
        << true << true << true << 1 << 0 << false << "a.pdf";
    QTest::newRow("event, missing, placed elsewhere")
        << true << true << false << 0 << 0 << false << "a.pdf";
}

void tst_FileManager::unblock()
{
    QFETCH(bool, blocked);
    QFETCH(bool, withEvent);
    QFETCH(bool, fileExists);
    QFETCH(int, resent);
    QFETCH(int, updated);
    QFETCH(bool, notBlockedLogged);
    QFETCH(QString, placedAt);
    const QString p = path("hot/_0001A_a.pdf");
    if (fileExists)
        QVERIFY(writeFile(p, "x"));
    if (blocked)
        fm->block(p);
    // Must come after the block, since an event for a free path is not kept.
    if (withEvent)
        QVERIFY(fm->isBlocked(p, fakeSubject(1), 2));
    // Capturing starts after the preparation, so only messages of unblock itself are looked at.
    TestSupport::LogCapture capture;
    if (placedAt.isEmpty())
        fm->unblock(p);
    else
        fm->unblock(p, placedAt == "same" ? path("hot/./_0001A_a.pdf") : path("hot/" + placedAt));
    QCOMPARE(m_registry->resent().size(), resent);
    QCOMPARE(m_registry->updated().size(), updated);
    QCOMPARE(capture.contains(SevDebug, "Trying to unblock non-blocked file: " + p,
                              "FileManager::unblock"),
             notBlockedLogged);
    QVERIFY(!fm->shouldSkip(p));
}

void tst_FileManager::unblockCallbackMayCallBack()
{
    // Observers that get the re-sent event call the file manager again; no
    // lock of it may be held then.
    const QString p = path("hot/_0001A_a.pdf");
    QVERIFY(writeFile(p, "x"));
    bool calledBack = false;
    // Runs inside unblock, on the same thread. The entry must already be gone at this point, or
    // isBlocked would record an event on it instead of returning false.
    m_registry->hook = [&](const QString &resentPath) {
        calledBack = !fm->isBlocked(resentPath, fakeSubject(0), 2) && !fm->shouldSkip(resentPath)
            && !fm->isIgnoredFile(resentPath, true);
        fm->releaseJobByCheckpoint(FileManager::getPrefix(QFileInfo(resentPath).fileName()));
        // Puts a fresh block on the path while unblock is still running; unblock must not touch
        // the entry after its callback.
        fm->block(resentPath);
    };
    fm->block(p);
    QVERIFY(fm->isBlocked(p, fakeSubject(0), 2));
    fm->unblock(p);
    QVERIFY(calledBack);
    QVERIFY(fm->shouldSkip(p)); // the block made from inside the callback holds
}

// Forgetting a subject drops the events held from it but keeps the blocks. Otherwise unblock would
// pass on the address of a watcher that may no longer exist. Path a then counts as having no event
// and gets an update, while the event of subject 2 on path b is re-sent as usual.
void tst_FileManager::forgetSubject()
{
    const QString a = path("hot/_0001A_a.pdf");
    const QString b = path("hot/_0001B_b.pdf");
    QVERIFY(writeFile(a, "x"));
    QVERIFY(writeFile(b, "x"));
    fm->block(a);
    fm->block(b);
    QVERIFY(fm->isBlocked(a, fakeSubject(1), 2));
    QVERIFY(fm->isBlocked(b, fakeSubject(2), 2));
    fm->forgetSubject(fakeSubject(1));
    QVERIFY(fm->shouldSkip(a)); // still blocked
    fm->unblock(a);
    fm->unblock(b);
    QCOMPARE(m_registry->updated(), QStringList{a});
    QCOMPARE(m_registry->resent().size(), 1);
    QCOMPARE(m_registry->resent().first().subject, fakeSubject(2));
}

// Deletion is tied to the block: a path that is not blocked is logged and its file stays. A
// blocked path with nothing written is just freed, without a message.
void tst_FileManager::removeBlocked_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("written"); // "" nothing, "file", "folder"
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<bool>("gone");
    QTest::newRow("not blocked") << false << "file"
                                 << QStringList{"Trying to remove non-blocked file: "} << false;
    QTest::newRow("blocked, nothing written") << true << "" << QStringList{} << true;
    QTest::newRow("blocked file") << true << "file" << QStringList{"Blocked file is deleted: "}
                                  << true;
    QTest::newRow("blocked folder") << true << "folder"
                                    << QStringList{"Blocked file is deleted: "} << true;
}

void tst_FileManager::removeBlocked()
{
    QFETCH(bool, blocked);
    QFETCH(QString, written);
    QFETCH(QStringList, logged);
    QFETCH(bool, gone);
    const QString p = path("hot/_0001A_a");
    QDir().mkpath(path("hot"));
    if (written == "file") {
        QVERIFY(writeFile(p, "x"));
        // The companion file is named "._" plus the file's own name, hence the two underscores. It
        // has to go together with the file.
        QVERIFY(writeFile(path("hot/.__0001A_a"), "x"));
    } else if (written == "folder") {
        // Content inside the folder makes sure that the removal is recursive.
        QVERIFY(writeFile(p + "/inner.pdf", "x"));
    }
    if (blocked)
        fm->block(p);
    // The mark is set so that its disappearance can be checked; it should go when something was
    // really deleted.
    fm->addIgnoredFile(p);
    TestSupport::LogCapture capture;
    fm->removeBlocked(p);
    const QStringList debug = capture.operations(SevDebug);
    for (const QString &message : logged)
        QVERIFY2(debug.contains(message + p), qPrintable(capture.dump()));
    if (logged.isEmpty())
        QVERIFY2(capture.count() == 0, qPrintable(capture.dump()));
    QVERIFY(!fm->shouldSkip(p));
    QCOMPARE(!QFileInfo::exists(p), gone);
    if (gone && !written.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path("hot/.__0001A_a")));
        QVERIFY(!fm->isIgnoredFile(p, false)); // the deleted path is forgotten
    }
    // Unlike unblock, removal tells the watch folders nothing, so no watcher is sent after a file
    // that is gone.
    QVERIFY(m_registry->resent().isEmpty());
    QVERIFY(m_registry->updated().isEmpty());
}

// Linking stores the clean path in the ticket, sets its hidden mark to "No" and saves it. The
// ticket can then be found both by the job's path and by the id alone.
void tst_FileManager::setAndGetFileIJT()
{
    const QString job = path("hot/_0001A_report.pdf");
    QVERIFY(writeFile(job, "x"));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setHiddenMark("Yes");
    TestSupport::LogCapture capture;
    // The ticket object is changed by the call, not just written out, which the next two checks
    // look at.
    QVERIFY(fm->setFileIJT(path("hot/x/../_0001A_report.pdf"), ticket.get()));
    QCOMPARE(ticket->getActiveFileName(), job);
    QCOMPARE(ticket->getHiddenMark(), QString("No"));
    // The file is named after the id alone; the rest of the job's name plays no part.
    QVERIFY(QFileInfo::exists(path("tickets/0/0001A.ijt")));
    QVERIFY2(capture.operations(SevAssert).isEmpty(), qPrintable(capture.dump()));

    // The caller owns the ticket it gets and must delete it; null means that none was found.
    std::unique_ptr<IJT> read(fm->getFileIJT(job));
    QVERIFY(read);
    QCOMPARE(read->getActiveFileName(), job);
    QCOMPARE(read->getHiddenMark(), QString("No"));
    std::unique_ptr<IJT> byPrefix(fm->getFileIJTByPrefix("0001A"));
    QVERIFY(byPrefix);
    QCOMPARE(byPrefix->getActiveFileName(), job);
}

// Both ways of saving have to refuse an id that is taken, so the same steps run for each.
void tst_FileManager::newTicketNeverReplacesOne_data()
{
    QTest::addColumn<int>("durability");
    QTest::newRow("durable") << int(SaveDurability::Durable);
    QTest::newRow("deferred") << int(SaveDurability::Deferred);
}

void tst_FileManager::newTicketNeverReplacesOne()
{
    // A new job's first ticket goes where no ticket of its id is: a live
    // job's ticket stays as it is, and the id is told taken.
    QFETCH(int, durability);
    // Same id as the new job below but another folder and name: ticketExists goes by the id in the
    // name. The job files themselves are never created, as linking does not need them.
    const QString live = path("hot/_0001A_live.pdf");
    std::unique_ptr<IJT> liveTicket(IJT::createEmptyIJT());
    liveTicket->setFlowName(QStringLiteral("live"));
    QVERIFY(!FileManager::ticketExists(live));
    QVERIFY(fm->setFileIJT(live, liveTicket.get()));
    QVERIFY(FileManager::ticketExists(live));
    // Kept as raw bytes, so that even a rewrite with equal meaning but different text would show.
    const QByteArray liveBytes = TestSupport::readFile(path("tickets/0/0001A.ijt"));

    const QString job = path("in/_0001A_new.pdf");
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setFlowName(QStringLiteral("new"));
    TestSupport::LogCapture capture;
    // The placement New turns an existing ticket into a failed save. The first call above leaves
    // the placement out.
    QVERIFY(!fm->setFileIJT(job, ticket.get(), SaveDurability(durability),
                            FileManager::TicketPlacement::New));
    QVERIFY(FileManager::ticketExists(job));
    QCOMPARE(TestSupport::readFile(path("tickets/0/0001A.ijt")), liveBytes);
    QVERIFY2(capture.contains(SevAssert, "Can't save file IJT: " + job, "FileManager::setFileIJT"),
             qPrintable(capture.dump()));
    // Nothing of the refused save stays behind.
    QCOMPARE(QDir(path("tickets/0")).entryList(QDir::Files | QDir::Hidden),
             QStringList({"0001A.ijt"}));

    // A free id takes it.
    const QString free = path("in/_0001B_new.pdf");
    QVERIFY(!FileManager::ticketExists(free));
    QVERIFY(fm->setFileIJT(free, ticket.get(), SaveDurability(durability),
                           FileManager::TicketPlacement::New));
    std::unique_ptr<IJT> read(fm->getFileIJT(free));
    QVERIFY(read);
    QCOMPARE(read->getFlowName(), QStringLiteral("new"));
    // Read and write for the owner, read for the group, nothing for others. Qt reports the owner's
    // rights a second time as the rights of the current user, so both sets are listed.
    QCOMPARE(QFile::permissions(path("tickets/0/0001B.ijt")),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                 | QFile::ReadGroup);
    // A name without a prefix has no id and so cannot have a ticket.
    QVERIFY(!FileManager::ticketExists(path("in/new.pdf")));
}

void tst_FileManager::setFileIJTSaveFails()
{
    // The tickets folder lies below a plain file: nothing can be saved.
    QVERIFY(writeFile(path("blocker"), "x"));
    // No folder can be created below a plain file, whatever rights the user running the test has,
    // so this fails more reliably than a write-protected folder.
    IJT::setDir(path("blocker/tickets"));
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    const QString job = path("hot/_0001A_report.pdf");
    TestSupport::LogCapture capture;
    QVERIFY(!fm->setFileIJT(job, ticket.get()));
    QVERIFY2(capture.contains(SevAssert, "Can't save file IJT: " + job, "FileManager::setFileIJT"),
             qPrintable(capture.dump()));
    QCOMPARE(ticket->getActiveFileName(), job); // linked in memory
}

// A submitter is recorded only if three things come together: a user name in the ticket, an id in
// the file name, and a ticket that was really saved.
void tst_FileManager::setFileIJTRecordsSubmitter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("ticketWritable");
    QTest::newRow("submitted job") << "_0001A_a.pdf" << "anna" << true << true;
    QTest::newRow("no user") << "_0001A_a.pdf" << "" << false << true;
    QTest::newRow("no prefix") << "a.pdf" << "anna" << false << true;
    // A row without its ticket would be dropped by the next progress query.
    QTest::newRow("ticket not saved") << "_0001A_a.pdf" << "anna" << false << false;
}

void tst_FileManager::setFileIJTRecordsSubmitter()
{
    QFETCH(QString, name);
    QFETCH(QString, user);
    QFETCH(bool, recorded);
    QFETCH(bool, ticketWritable);
    if (!ticketWritable) {
        QVERIFY(writeFile(path("blocker"), "x"));
        IJT::setDir(path("blocker/tickets"));
    }
    JobDBManager *database = JobDBManager::instance();
    QCOMPARE(database->setDatabaseFiles(m_root->makeFolder("db")), 0);
    fm->setJobDBManager(database);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(path("in/a.pdf")); // the ticket records nothing itself
    IJFSubmitInfo info;
    info.userName = user;
    QVERIFY(ticket->setSubmitInfo(info));
    // The result is left unchecked because the row with the unwritable folder expects a refusal;
    // what counts here is what reached the database.
    fm->setFileIJT(path("hot/") + name, ticket.get());
    QList<JobDBInfo> jobs;
    database->getJobs(jobs);
    // The file manager lets go of the database before it is finalized. Both steps come ahead of
    // the checks, so a failing row does not leave the singleton to the next one; the jobs were
    // already fetched into a local list.
    fm->setJobDBManager(nullptr);
    JobDBManager::finalize();
    QCOMPARE(jobs.size(), recorded ? 1 : 0);
    if (recorded) {
        QCOMPARE(jobs.first().jobId, QString("0001A"));
        QCOMPARE(jobs.first().userName, user);
    }
}

// A name with an id but no ticket is logged; a name without an id gives null silently, since there
// is nothing to open. Ids differ by case, so 0001a does not find the ticket of 0001A.
void tst_FileManager::getFileIJT_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("logged");
    QTest::newRow("linked") << "_0001A_report.pdf" << true << false;
    QTest::newRow("other case, other ticket") << "_0001a_report.pdf" << false << true;
    QTest::newRow("no ticket") << "_0009Z_report.pdf" << false << true;
    QTest::newRow("no prefix") << "report.pdf" << false << false;
}

void tst_FileManager::getFileIJT()
{
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(bool, logged);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QVERIFY(fm->setFileIJT(path("hot/_0001A_report.pdf"), ticket.get()));
    TestSupport::LogCapture capture;
    std::unique_ptr<IJT> read(fm->getFileIJT(path("hot/") + name));
    QCOMPARE(bool(read), found);
    QCOMPARE(capture.contains(SevDebug, "IJT could not be opened: " + path("hot/") + name,
                              "FileManager::getFileIJT"),
             logged);
}

// An id that is not well formed is turned away without a message, before a file name is made from
// it.
void tst_FileManager::getFileIJTByPrefix_data()
{
    QTest::addColumn<QString>("jobId");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("logged");
    QTest::newRow("linked") << "0001A" << true << "";
    QTest::newRow("short id") << "123" << false << "";
    QTest::newRow("zero") << "00000" << false << "";
    // Exactly five characters, like "00/1A" below, so a check of the length alone would let both
    // through and lead the lookup into another folder.
    QTest::newRow("climbing") << "../.." << false << "";
    QTest::newRow("separator") << "00/1A" << false << "";
    QTest::newRow("no ticket") << "0009Z" << false << "IJT could not be opened: 0009Z.ijt";
}

void tst_FileManager::getFileIJTByPrefix()
{
    QFETCH(QString, jobId);
    QFETCH(bool, found);
    QFETCH(QString, logged);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    QVERIFY(fm->setFileIJT(path("hot/_0001A_report.pdf"), ticket.get()));
    TestSupport::LogCapture capture;
    std::unique_ptr<IJT> read(fm->getFileIJTByPrefix(jobId));
    QCOMPARE(bool(read), found);
    if (logged.isEmpty())
        QVERIFY2(capture.count() == 0, qPrintable(capture.dump()));
    else
        QVERIFY2(capture.contains(SevDebug, logged, "FileManager::getFileIJTByPrefix"),
                 qPrintable(capture.dump()));
}

// Accessible means that the ticket's active file carries a prefix and exists; a folder counts as
// well as a file.
void tst_FileManager::fileIsAccessible_data()
{
    QTest::addColumn<QString>("active"); // "" leaves the ticket without one
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("accessible");
    QTest::newRow("prefixed and present") << "hot/_0001A_a.pdf" << true << true;
    QTest::newRow("prefixed folder") << "hot/_0001A_Job" << true << true;
    QTest::newRow("missing") << "hot/_0001A_a.pdf" << false << false;
    QTest::newRow("no prefix") << "hot/a.pdf" << true << false;
    QTest::newRow("no active file") << "" << false << false;
}

void tst_FileManager::fileIsAccessible()
{
    QFETCH(QString, active);
    QFETCH(bool, create);
    QFETCH(bool, accessible);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    if (!active.isEmpty())
        ticket->setActiveFileName(path(active));
    // The name's ending decides whether the row gets a folder or a file.
    if (create && active.endsWith("Job"))
        QDir().mkpath(path(active));
    else if (create)
        QVERIFY(writeFile(path(active), "x"));
    QCOMPARE(FileManager::fileIsAccessible(ticket.get()), accessible);
    QVERIFY(!FileManager::fileIsAccessible(nullptr));
}

// A job can be moved if it lies in the folder of a suitable flow element. A plain Folder also
// needs a connection leading out of it, while a recycle bin and an archive do without one.
void tst_FileManager::fileIsMobile_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("jobFolder");
    QTest::addColumn<bool>("mobile");
    QTest::newRow("folder, connected") << "Folder" << true << "in" << true;
    QTest::newRow("folder, end of road") << "Folder" << false << "in" << false;
    QTest::newRow("recycle bin, end of road") << "RecycleBin" << false << "in" << true;
    QTest::newRow("archive, end of road") << "ArchiveHierarchy" << false << "in" << true;
    QTest::newRow("checkpoint, connected") << "Checkpoint" << true << "in" << true;
    QTest::newRow("not a folder element") << "Script" << true << "in" << false;
    QTest::newRow("other folder") << "Folder" << true << "elsewhere" << false;
}

void tst_FileManager::fileIsMobile()
{
    QFETCH(QString, type);
    QFETCH(bool, connected);
    QFETCH(QString, jobFolder);
    QFETCH(bool, mobile);
    const QString in = m_root->makeFolder("in");
    const QString job = m_root->makeFolder(jobFolder) + "/_0001A_a.pdf";
    QVERIFY(writeFile(job, "x"));
    // The path in the flow ends in a slash and the job's folder does not, yet they must match.
    // Passing both values to one arg() call keeps a percent sign in the path from being taken for
    // a placeholder.
    QString xml = QStringLiteral("<Data Id=\"7\"><Object Id=\"1\" Class=\"object\"><Fields>"
                                 "<Type>%1</Type><Path>%2/</Path></Fields></Object>")
                      .arg(type, in);
    // The connection starts at element 1. Its target, 3, is not defined in this flow: for this
    // question the outgoing end is enough.
    if (connected)
        xml += "<Object Id=\"2\" Class=\"connection\"><Fields><Type>Connection</Type>"
               "<Sourceobject>1</Sourceobject><Destobject>3</Destobject></Fields></Object>";
    xml += "</Data>";
    std::unique_ptr<Flow> flow(Flow::openFromString(xml));
    QVERIFY(flow);
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(job);
    QCOMPARE(FileManager::fileIsMobile(ticket.get(), flow.get()), mobile);
    QVERIFY(!FileManager::fileIsMobile(nullptr, flow.get()));
    QVERIFY(!FileManager::fileIsMobile(ticket.get(), nullptr));
}

void tst_FileManager::ticketOpenHoldsNoOneUp()
{
    // A ticket being opened on one thread (a damaged one: its open logs, and
    // the log holds the thread there) does not hold up other callers.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    const QString job = path("hot/_0001A_report.pdf");
    QVERIFY(fm->setFileIJT(job, ticket.get()));
    std::unique_ptr<IJT> otherTicket(IJT::createEmptyIJT());
    QVERIFY(fm->setFileIJT(path("hot/_0001B_other.pdf"), otherTicket.get()));
    // The subfolder that holds the ticket is not assumed here: the file name is computed and then
    // searched for below the tickets folder.
    const QString ticketFile = IJT::formatFileName(job, true);
    QVERIFY(!ticketFile.isEmpty());
    QDirIterator found(path("tickets"), {ticketFile}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(found.hasNext());
    // Overwrites the saved ticket with text that cannot be read as one, so that opening it leads
    // to the message the observer waits for.
    QVERIFY(writeFile(found.next(), "not a ticket"));

    HoldingObserver observer("The damaged IJT file was set aside as: ");
    QThread *reader = QThread::create([&] { std::unique_ptr<IJT> read(fm->getFileIJT(job)); });
    reader->start();
    // From here on the reader stands inside the opening of its ticket, so the calls below are
    // certain to overlap with it.
    QVERIFY(observer.waitUntilHeld());
    QString name;
    std::unique_ptr<IJT> read;
    // Tries two kinds of call at once: drawing a prefix and opening another job's ticket.
    QThread *other = QThread::create([&] {
        name = fm->generateFileName("x.pdf", false, true);
        read.reset(fm->getFileIJTByPrefix("0001B"));
    });
    other->start();
    // Ten seconds are less than the observer's hold of twenty, so a blocked thread shows up as
    // false here rather than being freed in time by the deadline.
    const bool passed = other->wait(10000);
    // Release and join come before the result is checked: a failing QVERIFY returns at once, and
    // the threads still use locals of this function.
    observer.release();
    QVERIFY(reader->wait(10000));
    QVERIFY(other->wait(10000));
    delete reader;
    delete other;
    QVERIFY(passed);
    QVERIFY(!name.isEmpty());
    QVERIFY(read);
}

void tst_FileManager::setCountManagerWaitsForCallsInside()
{
    // The counter store's owner may delete it once setCountManager returns:
    // a prefix being drawn from it on another thread is done by then, and
    // other callers are not held up meanwhile.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    // The counter starts at 0, so this ticket occupies the very first prefix that will be drawn.
    QVERIFY(fm->setFileIJT(path("hot/_00001_old.pdf"), ticket.get()));
    // The next prefix, 00001, still has a ticket: the store logs that it
    // skips it, and the log holds the drawing thread there.
    HoldingObserver observer("Job id is still in use by a ticket; skipped: ");
    QString drawn;
    QThread *drawer = QThread::create([&] { drawn = fm->generateFileName("x.pdf", false, true); });
    drawer->start();
    // The drawing thread now stands inside the counter store, which is the moment at which
    // replacing the store would be dangerous.
    QVERIFY(observer.waitUntilHeld());
    std::unique_ptr<IJT> read;
    // Opening a ticket must go through while the draw is held, so waiting for the store may not
    // block the whole file manager.
    QThread *reader = QThread::create([&] { read.reset(fm->getFileIJTByPrefix("00001")); });
    reader->start();
    const bool readerPassed = reader->wait(10000);
    // Starts as false and is written by the replacing thread, after setCountManager has come back.
    // It becomes true only if the held log call had ended by then.
    std::atomic<bool> storeCallEndedFirst{false};
    QThread *replacer = QThread::create([&] {
        fm->setCountManager(nullptr);
        storeCallEndedFirst = observer.heldCallReturned();
    });
    replacer->start();
    replacer->wait(200); // a replacement that does not wait returns meanwhile
    // Frees the drawing thread, which finishes with the old store; only then may the replacement
    // return. All threads are joined before the checks, as these can leave the function early.
    observer.release();
    QVERIFY(drawer->wait(10000));
    QVERIFY(replacer->wait(10000));
    QVERIFY(reader->wait(10000));
    delete drawer;
    delete replacer;
    delete reader;
    QVERIFY(readerPassed);
    QVERIFY(read);
    QVERIFY(storeCallEndedFirst);
    // 00001 was skipped because of its ticket, so 00002 is drawn. The draw succeeds although the
    // store was being taken away meanwhile.
    QCOMPARE(drawn, QString("_00002_x.pdf"));
}

// Runs with a core application, so no display is needed. The include after it brings in the
// generated meta-object code, which Q_OBJECT in a source file requires.
QTEST_GUILESS_MAIN(tst_FileManager)
#include "tst_filemanager.moc"
