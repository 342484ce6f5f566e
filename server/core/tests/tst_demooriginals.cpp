// The demo's input set to leave its originals in place, in the real server
// program: an original whose names are not UTF-8 (its own, or names below
// it, hidden ones too) keeps its names and bytes while its job arrives
// under mended names, once, also where no hard link leads from it into the
// input folder (a part of it on a mount of its own), and what a run killed
// in the middle of such a job's copy left is cleared at the next start.
#include "demonames.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace DemoRunSupport;
using namespace DemoNamesSupport;

namespace {

// Bind mounts made by a test (the paths' bytes, whatever they are), undone
// when it ends: before its temporary folder goes, which a mount point
// would keep.
class RawMounts
{
public:
    RawMounts() = default;
    ~RawMounts()
    {
        for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it)
            ::umount2(it->constData(), MNT_DETACH);
    }
    RawMounts(const RawMounts &) = delete;
    RawMounts &operator=(const RawMounts &) = delete;
    // `source` seen at `target` too (a file onto a file, a folder onto a
    // folder): another mount, so that no hard link leads from one to the
    // other.
    bool bind(const QByteArray &source, const QByteArray &target)
    {
        if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_targets.push_back(target);
        return true;
    }

private:
    std::vector<QByteArray> m_targets;
};

// The content a test gives the file at the relative path.
QByteArray contentOf(const QByteArray &relative)
{
    return "bytes of '" + relative + "' \xe9\n";
}

// The number of names the file at the path has.
qint64 linkCount(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? qint64(st.st_nlink) : -1;
}

} // namespace

class tst_DemoOriginals : public QObject
{
    Q_OBJECT
private slots:
    void originalLeftInPlaceKeepsItsName();
    void leftInPlaceOriginalArrivesWhole_data();
    void leftInPlaceOriginalArrivesWhole();
    void treeLeftByACopyGoesAtStart();
};

// The demo's input set to leave its originals in place: an original whose
// name is not UTF-8 keeps its name and bytes, and its job arrives under the
// UTF-8 name, once.
void tst_DemoOriginals::originalLeftInPlaceKeepsItsName()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "originals demo");
    QVERIFY(!demo.isEmpty());

    DemoRun run(demo);
    const QString watching = startWatching(run, demo);
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QString input = demo + QStringLiteral("/Input");
    const QByteArray original = QFile::encodeName(input) + "/caf\xe9 kept.txt";
    QVERIFY(writeRaw(original, "kept \xe9\n"));
    const QString text = demo + QStringLiteral("/Output/Text");
    const QByteArray mended("caf\xc3\xa9 kept.txt");
    QVERIFY2(waitForEntries(text, {mended, QByteArray("first.txt")}), qPrintable(where(demo)));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/caf\u00e9 kept.txt")), QByteArray("kept \xe9\n"));
    // A job folder with such a name below: its copy arrives under the
    // mended name, the original keeps its own.
    const QByteArray aside = QFile::encodeName(demo + QStringLiteral("/bis"));
    QCOMPARE(::mkdir(aside.constData(), 0755), 0);
    QCOMPARE(::mkdir((aside + "/sub").constData(), 0755), 0);
    QVERIFY(writeRaw(aside + "/top.txt", "top text\n"));
    QVERIFY(writeRaw(aside + "/sub/caf\xe9.txt", "Latin-1 \xe9\n"));
    QVERIFY(QDir().rename(QFile::decodeName(aside), input + QStringLiteral("/bis")));
    QVERIFY2(waitForEntries(text, {QByteArray("bis"), mended, QByteArray("first.txt")}),
             qPrintable(where(demo)));
    QVERIFY2(waitForEntries(text + QStringLiteral("/bis/sub"), {QByteArray("caf\xc3\xa9.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/bis/sub/caf\u00e9.txt")),
             QByteArray("Latin-1 \xe9\n"));
    QCOMPARE(rawEntries(input + QStringLiteral("/bis/sub")), QList<QByteArray>{"caf\xe9.txt"});
    // A later file goes through; the originals are not taken again meanwhile.
    QVERIFY(writeRaw(QFile::encodeName(input) + "/later.txt", "later"));
    QVERIFY2(waitForEntries(text, {QByteArray("bis"), mended, QByteArray("first.txt"), QByteArray("later.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(rawEntries(input), (QList<QByteArray>{"bis", "caf\xe9 kept.txt", "first.txt", "later.txt"}));
    FILE *kept = std::fopen(original.constData(), "rb");
    QVERIFY(kept);
    char bytes[32] = {};
    const size_t n = std::fread(bytes, 1, sizeof bytes, kept);
    std::fclose(kept);
    QCOMPARE(QByteArray(bytes, int(n)), QByteArray("kept \xe9\n"));

    // Nor after a restart.
    QCOMPARE(run.stop(), QString());
    DemoRun again(demo);
    const QString restarted = again.start();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    QVERIFY(writeRaw(QFile::encodeName(input) + "/again.txt", "again"));
    QVERIFY2(waitForEntries(text, {QByteArray("again.txt"), QByteArray("bis"), mended,
                                   QByteArray("first.txt"), QByteArray("later.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(rawEntries(input),
             (QList<QByteArray>{"again.txt", "bis", "caf\xe9 kept.txt", "first.txt", "later.txt"}));
}

void tst_DemoOriginals::leftInPlaceOriginalArrivesWhole_data()
{
    QTest::addColumn<QByteArray>("name");            // the original in the input
    QTest::addColumn<QList<QByteArray>>("files");    // its files; "" the original itself
    QTest::addColumn<QByteArray>("mounted");         // a part on a mount of its own: "" itself
    QTest::addColumn<QByteArray>("arrived");         // the job's name in the end folder
    QTest::addColumn<QList<QByteArray>>("expected"); // the job's tree, for a folder
    QTest::newRow("hidden names below")
        << QByteArray("bis") << QList<QByteArray>{"top.txt", ".caf\xe9 hidden.txt", ".hid\xe9/inner.txt"}
        << QByteArray() << QByteArray("bis")
        << QList<QByteArray>{".caf\xc3\xa9 hidden.txt", ".hid\xc3\xa9", ".hid\xc3\xa9/inner.txt", "top.txt"};
    QTest::newRow("file on another mount")
        << QByteArray("caf\xe9 mounted.txt") << QList<QByteArray>{""} << QByteArray("")
        << QByteArray("caf\xc3\xa9 mounted.txt") << QList<QByteArray>();
    QTest::newRow("job folder on another mount")
        << QByteArray("m\xe9lange") << QList<QByteArray>{"a.txt", "sub/b\xe9.txt"} << QByteArray("")
        << QByteArray("m\xc3\xa9lange") << QList<QByteArray>{"a.txt", "sub", "sub/b\xc3\xa9.txt"};
    QTest::newRow("folder below on another mount")
        << QByteArray("bis") << QList<QByteArray>{"top.txt", "sub/caf\xe9.txt"} << QByteArray("sub")
        << QByteArray("bis") << QList<QByteArray>{"sub", "sub/caf\xc3\xa9.txt", "top.txt"};
}

// An original left in place whose names are not all UTF-8 (its own, or
// names below it, hidden ones too) arrives whole under mended names, also
// where no hard link leads from it into the input folder (a part of it on
// a mount of its own): the job is then made from a copy. The original
// keeps its names and bytes, and nothing of the job's way stays behind.
void tst_DemoOriginals::leftInPlaceOriginalArrivesWhole()
{
    QFETCH(QByteArray, name);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QByteArray, mounted);
    QFETCH(QByteArray, arrived);
    QFETCH(QList<QByteArray>, expected);
    if (!mounted.isNull() && !ScripterTests::inPrivateMounts())
        QSKIP("needs a mount namespace of its own (root)");
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "whole originals demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    const QByteArray original = input + '/' + name;
    const QByteArray elsewhere = QFile::encodeName(demo + QStringLiteral("/elsewhere"));
    QCOMPARE(::mkdir(elsewhere.constData(), 0755), 0);
    // The original, in place before the server starts; the mounted part's
    // files are made elsewhere and seen through the mount.
    const bool isFolder = files != QList<QByteArray>{""};
    if (isFolder)
        QCOMPARE(::mkdir(original.constData(), 0755), 0);
    // Where the file at the relative path is written.
    const auto holder = [&](const QByteArray &relative) -> QByteArray {
        if (relative.isEmpty())
            return mounted.isNull() ? original : elsewhere + "/file";
        if (mounted.isNull())
            return original + '/' + relative;
        if (mounted.isEmpty())
            return elsewhere + '/' + relative;
        if (relative.startsWith(mounted + '/'))
            return elsewhere + relative.mid(mounted.size());
        return original + '/' + relative;
    };
    for (const QByteArray &file : std::as_const(files)) {
        const QByteArray path = holder(file);
        // Its folders, by their bytes.
        for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
            QVERIFY(::mkdir(path.left(slash).constData(), 0755) == 0 || errno == EEXIST);
        QVERIFY(writeRaw(path, contentOf(file)));
    }
    RawMounts mounts;
    if (!mounted.isNull()) {
        const QByteArray target = mounted.isEmpty() ? original : original + '/' + mounted;
        const QByteArray source = isFolder ? elsewhere : elsewhere + "/file";
        if (isFolder)
            QVERIFY(::mkdir(target.constData(), 0755) == 0 || errno == EEXIST);
        else
            QVERIFY(writeRaw(target, ""));
        QVERIFY(mounts.bind(source, target));
    }
    const QList<QByteArray> originalTree = TestSupport::rawTree(original);

    DemoRun run(demo);
    const QString watching = startWatching(run, demo, {arrived});
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QString text = demo + QStringLiteral("/Output/Text");
    const QByteArray job = QFile::encodeName(text) + '/' + arrived;
    if (isFolder) {
        QElapsedTimer timer;
        timer.start();
        while (TestSupport::rawTree(job) != expected && timer.elapsed() < kRunTimeout)
            QThread::msleep(100);
        QCOMPARE(TestSupport::rawTree(job), expected);
        // Every file's bytes, under its mended name.
        for (const QByteArray &file : std::as_const(files)) {
            const QString mended = QString::fromUtf8(arrived) + QLatin1Char('/')
                + QString::fromLatin1(file); // each byte of these names is Latin-1
            QCOMPARE(TestSupport::readFile(text + QLatin1Char('/') + mended), contentOf(file));
        }
    } else {
        QCOMPARE(readRaw(job), contentOf(""));
    }
    // The original as it was, names and bytes; its job was taken once.
    QCOMPARE(TestSupport::rawTree(original), originalTree);
    for (const QByteArray &file : std::as_const(files))
        QCOMPARE(readRaw(file.isEmpty() ? original : original + '/' + file), contentOf(file));
    QVERIFY(writeRaw(input + "/later.txt", "later"));
    QList<QByteArray> all{arrived, QByteArray("first.txt"), QByteArray("later.txt")};
    std::sort(all.begin(), all.end());
    QVERIFY2(waitForEntries(text, all), qPrintable(where(demo)));
    for (const QByteArray &entry : TestSupport::rawTree(input))
        QVERIFY2(!entry.startsWith(".~#~text"), entry.constData());
    const QByteArray log = serverLog(demo);
    QVERIFY2(log.contains("File name is not valid UTF-8; the original keeps its name"), log.right(4000).constData());
    QVERIFY2(!log.contains("File name is not valid UTF-8; renamed from"), log.right(4000).constData());
    QVERIFY2(!log.contains("can't be taken in"), log.right(4000).constData());
}

// A run killed while it copied a job from its tree of mended names left the
// tree's hidden folder in the input: the next start removes it (and only
// such a folder: a shop's item of a similar name stays), the original is
// left whole, and its job arrives once.
void tst_DemoOriginals::treeLeftByACopyGoesAtStart()
{
    TestSupport::TempRoot root;
    const RawCleanup cleanup(root.path());
    const QString demo = makeOriginalsDemo(root, "left tree demo");
    QVERIFY(!demo.isEmpty());
    const QByteArray input = QFile::encodeName(demo + QStringLiteral("/Input"));
    const QByteArray original = input + "/bis";
    QCOMPARE(::mkdir(original.constData(), 0755), 0);
    QCOMPARE(::mkdir((original + "/sub").constData(), 0755), 0);
    QVERIFY(writeRaw(original + "/top.txt", "top text\n"));
    QVERIFY(writeRaw(original + "/sub/caf\xe9.txt", "Latin-1 \xe9\n"));
    // The tree as the killed run left it: links to the original's files,
    // the names below mended, the copy begun.
    const QByteArray left = input + "/.~#~textQx7Lm2";
    QCOMPARE(::mkdir(left.constData(), 0700), 0);
    QCOMPARE(::mkdir((left + "/bis").constData(), 0755), 0);
    QCOMPARE(::mkdir((left + "/bis/sub").constData(), 0755), 0);
    QCOMPARE(::link((original + "/top.txt").constData(), (left + "/bis/top.txt").constData()), 0);
    QCOMPARE(::link((original + "/sub/caf\xe9.txt").constData(), (left + "/bis/sub/caf\xc3\xa9.txt").constData()), 0);
    // A shop's own hidden items whose names begin the same.
    const QByteArray shops = input + "/.~#~textnotes";
    QCOMPARE(::mkdir(shops.constData(), 0755), 0);
    QVERIFY(writeRaw(shops + "/note.txt", "the shop's"));
    QVERIFY(writeRaw(input + "/.~#~textAB12cd", "the shop's file"));
    QCOMPARE(linkCount(original + "/top.txt"), qint64(2));

    DemoRun run(demo);
    const QString watching = startWatching(run, demo, {QByteArray("bis")});
    QVERIFY2(watching.isEmpty(), qPrintable(watching));
    const QString text = demo + QStringLiteral("/Output/Text");
    QVERIFY2(waitForEntries(text + QStringLiteral("/bis/sub"), {QByteArray("caf\xc3\xa9.txt")}),
             qPrintable(where(demo)));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/bis/top.txt")), QByteArray("top text\n"));
    QCOMPARE(TestSupport::readFile(text + QStringLiteral("/bis/sub/caf\u00e9.txt")), QByteArray("Latin-1 \xe9\n"));
    QVERIFY(writeRaw(input + "/later.txt", "later"));
    QVERIFY2(waitForEntries(text, {QByteArray("bis"), QByteArray("first.txt"), QByteArray("later.txt")}),
             qPrintable(where(demo)));
    // The left tree is gone, the shop's items and the original stay as they were.
    QVERIFY(!TestSupport::exists(QFile::decodeName(left)));
    QCOMPARE(TestSupport::readFile(QFile::decodeName(shops + "/note.txt")), QByteArray("the shop's"));
    QCOMPARE(TestSupport::readFile(QFile::decodeName(input + "/.~#~textAB12cd")), QByteArray("the shop's file"));
    QCOMPARE(TestSupport::rawTree(original),
             (QList<QByteArray>{"sub", "sub/caf\xe9.txt", "top.txt"}));
    QCOMPARE(readRaw(original + "/top.txt"), QByteArray("top text\n"));
    QCOMPARE(readRaw(original + "/sub/caf\xe9.txt"), QByteArray("Latin-1 \xe9\n"));
    QCOMPARE(linkCount(original + "/top.txt"), qint64(1));
    QCOMPARE(linkCount(original + "/sub/caf\xe9.txt"), qint64(1));
}

int main(int argc, char **argv)
{
    // Before any thread starts: the server program is to see the test's
    // mounts.
    ScripterTests::enterPrivateMounts();
    QCoreApplication application(argc, argv);
    tst_DemoOriginals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demooriginals.moc"
