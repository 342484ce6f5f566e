/*
 * Drives ImportSequence with the messages of a hand-over: a start message, package paths and an
 * end message go in through take(), whose true result tells the caller to run importQueued(). That
 * call passes the queued paths to the callback given at construction, which here records them in a
 * list. The filter isPackage() looks at the disk, so init() lays out real files for every case.
 * The last case calls back into the sequence from inside the callback, as a nested event loop
 * would.
 */
#include "platform/instance/importsequence.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The suffix compare is case-sensitive and isFile() is false for folders and missing paths, so
// "upper.SSCRIPT" and "folder.sscript" both fail.
bool isPackage(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.suffix() == QLatin1String("sscript");
}

// Opening for writing creates the empty file; the QFile closes it when it goes out of scope.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class tst_ImportSequence : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void separatorIsTenCharacters();
    void pathListKeepsPackagesOnly();
    void countsMustAgree();
    void startUpOnlyQueues();
    void nestedMessagesFollowTheBatch_data();
    void nestedMessagesFollowTheBatch();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_a;
    QString m_b;
    QString m_text;
};

// Qt Test runs this before every case and data row. Assigning m_dir deletes the folder of the
// previous one.
void tst_ImportSequence::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_a = m_dir->filePath("a.sscript");
    m_b = m_dir->filePath("b.sscript");
    m_text = m_dir->filePath("notes.txt");
    QVERIFY(touch(m_a));
    QVERIFY(touch(m_b));
    QVERIFY(touch(m_text));
    // Two decoys: a file whose suffix differs in case only, and a folder with the right suffix.
    QVERIFY(touch(m_dir->filePath("upper.SSCRIPT")));
    QVERIFY(QDir().mkdir(m_dir->filePath("folder.sscript")));
}

void tst_ImportSequence::separatorIsTenCharacters()
{
    QCOMPARE(ImportSequence::kSeparator.size(), 10);
    QCOMPARE(ImportSequence::joinArguments({"/bin/WendroScripter", "/x.sscript"}),
             QStringLiteral("/bin/WendroScripter|/:\\::/:\\|/x.sscript"));
}

void tst_ImportSequence::pathListKeepsPackagesOnly()
{
    QStringList opened;
    ImportSequence sequence(isPackage, [&](const QString &path) { opened << path; });
    QVERIFY(!sequence.take(ImportSequence::kStartMessage, false));
    // Seven entries in one message: the program's own path, an empty entry, a text file, both
    // decoys and a missing file are dropped, which leaves m_a.
    const QString list = QStringList{"/usr/bin/WendroScripter", m_a, QString(), m_text,
                                     m_dir->filePath("upper.SSCRIPT"),
                                     m_dir->filePath("folder.sscript"), m_dir->filePath("gone.sscript")}
                             .join(ImportSequence::kSeparator);
    QVERIFY(!sequence.take(list, false));
    QCOMPARE(sequence.queue(), QStringList{m_a});
    QVERIFY(sequence.take(ImportSequence::kEndMessage, false));
    sequence.importQueued();
    QCOMPARE(opened, QStringList{m_a});
    // The import resets both counters, so the next sequence starts from zero.
    QCOMPARE(sequence.starts(), 0);
    QCOMPARE(sequence.ends(), 0);
    QVERIFY(sequence.queue().isEmpty());
}

void tst_ImportSequence::countsMustAgree()
{
    // The empty callback is fine here because importQueued() is not called.
    ImportSequence sequence(isPackage, {});
    QVERIFY(!sequence.take(ImportSequence::kStartMessage, false));
    QVERIFY(!sequence.take(ImportSequence::kStartMessage, false));
    QVERIFY(!sequence.take(m_a, false));
    // Two starts against one end: still open. The second end makes it two against two, and take()
    // returns true.
    QVERIFY(!sequence.take(ImportSequence::kEndMessage, false));
    QVERIFY(!sequence.readyToImport());
    QVERIFY(sequence.take(ImportSequence::kEndMessage, false));
    QVERIFY(sequence.readyToImport());
    // "ctrl" style and empty messages change nothing.
    QVERIFY(!sequence.take(QString(), false));
}

void tst_ImportSequence::startUpOnlyQueues()
{
    QStringList opened;
    ImportSequence sequence(isPackage, [&](const QString &path) { opened << path; });
    QVERIFY(!sequence.take(ImportSequence::kStartMessage, true));
    QVERIFY(!sequence.take(m_a, true));
    // With the start-up flag set, take() returns false even for the end that completes the
    // sequence, so the caller does not import yet; readyToImport() tells it later.
    QVERIFY(!sequence.take(ImportSequence::kEndMessage, true));
    QVERIFY(opened.isEmpty());
    // The end of the start-up finds a complete sequence waiting.
    QVERIFY(sequence.readyToImport());
    sequence.importQueued();
    QCOMPARE(opened, QStringList{m_a});
}

void tst_ImportSequence::nestedMessagesFollowTheBatch_data()
{
    QTest::addColumn<bool>("completeDuringOpen");
    QTest::newRow("complete sequence arrives while opening") << true;
    QTest::newRow("open sequence arrives while opening") << false;
}

void tst_ImportSequence::nestedMessagesFollowTheBatch()
{
    QFETCH(bool, completeDuringOpen);
    QStringList opened;
    // The callback reaches the sequence through this pointer, which is set before the first import
    // runs.
    ImportSequence *self = nullptr;
    ImportSequence sequence(isPackage, [&](const QString &path) {
        opened << path;
        if (path != m_a)
            return;
        // A password question of the first package is open: another
        // sequence arrives, and a nested import request is ignored.
        QVERIFY(!self->take(ImportSequence::kStartMessage, false));
        self->take(m_b, false);
        if (completeDuringOpen)
            QVERIFY(self->take(ImportSequence::kEndMessage, false));
        // The outer import is still running, so this returns without opening m_b and the list
        // keeps its one entry.
        self->importQueued();
        QCOMPARE(opened.size(), 1);
    });
    self = &sequence;
    sequence.take(ImportSequence::kStartMessage, false);
    sequence.take(m_a, false);
    QVERIFY(sequence.take(ImportSequence::kEndMessage, false));
    sequence.importQueued();
    if (completeDuringOpen) {
        // The outer import picks up m_b after m_a's callback returns, with no further call from
        // outside.
        QCOMPARE(opened, (QStringList{m_a, m_b}));
        QVERIFY(sequence.queue().isEmpty());
    } else {
        QCOMPARE(opened, QStringList{m_a});
        // One start without its end: m_b stays queued until the end message below completes the
        // sequence.
        QCOMPARE(sequence.queue(), QStringList{m_b});
        QVERIFY(sequence.take(ImportSequence::kEndMessage, false));
        sequence.importQueued();
        QCOMPARE(opened, (QStringList{m_a, m_b}));
    }
    QVERIFY(!sequence.importing());
}

QTEST_GUILESS_MAIN(tst_ImportSequence)
#include "tst_importsequence.moc"
