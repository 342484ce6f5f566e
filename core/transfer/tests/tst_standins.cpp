// The stand-ins of a watcher that leaves its originals in place, on a real
// folder: the places and list keys of their paths, the one rule for a free
// UTF-8 name, taking them up again in the next run, and removing what is
// left over or no original's any more.
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/transfer/standins.h"
#include "core/transfer/watchfolder.h"
#include "core/transfer/watchhooks.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DVCore;
using TestSupport::rawEntries;

namespace {

bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

// The folder open for the calls that take its descriptor; closed at the end.
class OpenFolder
{
public:
    explicit OpenFolder(const QByteArray &path)
        : m_fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~OpenFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

class tst_StandIns : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void placeAndKey_data();
    void placeAndKey();
    void placeOfOneInTheDataRoot();
    void offeredUnderAFreeNameOnce();
    void takenUpAgainAndLeftoversGo();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_folder;
    QByteArray m_bytes;
};

void tst_StandIns::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_folder = m_tmp->path() + QStringLiteral("/W");
    QVERIFY(QDir().mkpath(m_folder));
    m_bytes = QFile::encodeName(m_folder);
}

void tst_StandIns::cleanup()
{
    // Names that are not UTF-8 are more than QTemporaryDir can remove.
    if (m_tmp)
        TestSupport::removeRawTree(QFile::encodeName(m_tmp->path()));
    m_tmp.reset();
}

void tst_StandIns::placeAndKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain item") << "/w/a.pdf" << "/w/a.pdf" << "/w/a.pdf";
    QTest::newRow("in the shared hidden folder")
        << "/w/.~#~utf8/caf.pdf" << "/w/caf.pdf" << "/w/.~#~utf8/caf.pdf";
    QTest::newRow("in a watcher's own hidden folder")
        << "/w/.~#~utf8-0123456789/caf.pdf" << "/w/caf.pdf" << "/w/.~#~utf8/caf.pdf";
    QTest::newRow("below a stand-in folder")
        << "/w/.~#~utf8-0123456789/cust/ord/f.pdf" << "/w/cust/ord/f.pdf"
        << "/w/.~#~utf8/cust/ord/f.pdf";
    QTest::newRow("relative") << ".~#~utf8-ab/x.pdf" << "x.pdf" << ".~#~utf8/x.pdf";
    QTest::newRow("a name like it is no hidden folder of stand-ins")
        << "/w/.~#~utf8x/a.pdf" << "/w/.~#~utf8x/a.pdf" << "/w/.~#~utf8x/a.pdf";
    QTest::newRow("the hidden folder itself") << "/w/.~#~utf8-ab" << "/w/.~#~utf8-ab" << "/w/.~#~utf8-ab";
}

void tst_StandIns::placeAndKey()
{
    QFETCH(QString, path);
    QFETCH(QString, place);
    QFETCH(QString, key);
    QCOMPARE(StandIns::originalPlace(path), place);
    QCOMPARE(WatchFolderMirror::originalPlace(path), place);
    QCOMPARE(StandIns::listKey(path), key);
    QCOMPARE(leaveOriginalsKey(path), key);
}

// A stand-in in the data root, made for a folder the server may not write,
// is known by the place of its original in that folder, also below a level
// stand-in; a path of the data root's stand-ins for a folder no watcher
// came to stays as it is.
void tst_StandIns::placeOfOneInTheDataRoot()
{
    const QString outside = StandIns::outsideFolderFor(m_bytes);
    if (outside.isEmpty())
        QSKIP("no data root");
    QCOMPARE(StandIns::originalPlace(outside + QStringLiteral("/.~#~utf8-0123456789/caf.pdf")),
             m_folder + QStringLiteral("/caf.pdf"));
    QCOMPARE(StandIns::originalPlace(outside + QStringLiteral("/.~#~utf8-0123456789/lvl/job/f.pdf")),
             m_folder + QStringLiteral("/lvl/job/f.pdf"));
    const QString unknown = QFileInfo(outside).absolutePath() + QStringLiteral("/0000000000000000");
    QCOMPARE(StandIns::originalPlace(unknown + QStringLiteral("/.~#~utf8-ab/x.pdf")), unknown + QStringLiteral("/x.pdf"));
}

// A stand-in takes the name a rename would give its original, but none an
// item of the folder has; it holds the original's bytes (a hard link), is
// offered once while the original stays as it is, and the original keeps
// its name.
void tst_StandIns::offeredUnderAFreeNameOnce()
{
    const QByteArray raw("caf\xe9.pdf");
    QVERIFY(writeRaw(m_bytes + '/' + raw, "Latin-1"));
    const QString utf8Name = FileHandler::utf8NameFor(raw);
    QVERIFY(!utf8Name.isEmpty());
    QVERIFY(TestSupport::writeFile(m_folder + QLatin1Char('/') + utf8Name, "other"));

    WatchFolder watcher(m_folder, 60);
    StandIns standIns(&watcher);
    QCOMPARE(standIns.folderName(), QString::fromLatin1(StandIns::kSharedFolder));
    const OpenFolder folder(m_bytes);
    QVERIFY(folder.fd() >= 0);
    StandIns::Look look;
    QVERIFY(StandIns::lookAt(folder.fd(), raw, m_bytes + '/' + raw, look));
    TestSupport::LogCapture capture;
    const QString standIn = standIns.offer(folder.fd(), m_folder, m_bytes, raw, look, LogMessage());
    QVERIFY(!standIn.isEmpty());
    QCOMPARE(QFileInfo(standIn).path(), m_folder + QStringLiteral("/.~#~utf8"));
    QVERIFY(QFileInfo(standIn).fileName() != utf8Name);
    QCOMPARE(FileHandler::firstFreeName(utf8Name, 1,
                                        [&](const QString &candidate) {
                                            return candidate == utf8Name ? EEXIST : 0;
                                        }),
             QFileInfo(standIn).fileName());
    QCOMPARE(TestSupport::readFile(standIn), QByteArray("Latin-1"));
    struct stat st;
    QCOMPARE(::stat((m_bytes + '/' + raw).constData(), &st), 0);
    QCOMPARE(qint64(st.st_nlink), qint64(2));
    QCOMPARE(capture.operations(SevWarning).size(), 1);
    QCOMPARE(standIns.items(), QStringList{standIn});

    // Offered as it is: not again.
    QCOMPARE(standIns.offer(folder.fd(), m_folder, m_bytes, raw, look, LogMessage()), QString());
    QCOMPARE(capture.operations(SevWarning).size(), 1);
    QList<QByteArray> visible{raw, QFile::encodeName(utf8Name)};
    std::sort(visible.begin(), visible.end());
    QCOMPARE(rawEntries(m_bytes), visible);

    // Its original not met by a listing: the stand-in and its hidden folder
    // go, the original stays.
    standIns.meet(m_bytes + '/' + raw, 1);
    standIns.dropUnmet(1);
    QVERIFY(TestSupport::exists(standIn));
    standIns.dropUnmet(2);
    QVERIFY(!TestSupport::exists(standIn));
    QVERIFY(!TestSupport::exists(QFileInfo(standIn).path()));
    QCOMPARE(standIns.items(), QStringList());
    QCOMPARE(TestSupport::readRaw(m_bytes + '/' + raw), QByteArray("Latin-1"));
}

// The next run takes up the stand-in that still holds its original as it
// is; what else its hidden folders hold (a stand-in of an original that is
// gone) goes, and so does a stand-in of an original that changed.
void tst_StandIns::takenUpAgainAndLeftoversGo()
{
    const QByteArray kept("kept\xe9.pdf");
    const QByteArray changed("changed\xe9.pdf");
    QVERIFY(writeRaw(m_bytes + '/' + kept, "kept"));
    QVERIFY(writeRaw(m_bytes + '/' + changed, "old"));
    WatchFolder watcher(m_folder, 60);
    const OpenFolder folder(m_bytes);
    QString keptStandIn;
    QString changedStandIn;
    {
        StandIns first(&watcher);
        for (const QByteArray &name : {kept, changed}) {
            StandIns::Look look;
            QVERIFY(StandIns::lookAt(folder.fd(), name, m_bytes + '/' + name, look));
            const QString made = first.offer(folder.fd(), m_folder, m_bytes, name, look, LogMessage());
            QVERIFY(!made.isEmpty());
            (name == kept ? keptStandIn : changedStandIn) = made;
        }
    }
    const QString hidden = QFileInfo(keptStandIn).path();
    QVERIFY(TestSupport::writeFile(hidden + QStringLiteral("/gone.pdf"), "gone"));
    // The changed original is another file now.
    QCOMPARE(::unlink((m_bytes + '/' + changed).constData()), 0);
    QVERIFY(writeRaw(m_bytes + '/' + changed, "new content"));

    StandIns next(&watcher);
    for (const QByteArray &name : {kept, changed}) {
        next.meet(m_bytes + '/' + name, 1);
        next.adopt(folder.fd(), m_folder, m_bytes, name);
    }
    next.dropLeftovers(m_bytes);
    QCOMPARE(next.items(), QStringList{keptStandIn});
    QCOMPARE(TestSupport::readFile(keptStandIn), QByteArray("kept"));
    QVERIFY(!TestSupport::exists(hidden + QStringLiteral("/gone.pdf")));
    QVERIFY(!TestSupport::exists(changedStandIn));
    QCOMPARE(TestSupport::readRaw(m_bytes + '/' + changed), QByteArray("new content"));
}

QTEST_GUILESS_MAIN(tst_StandIns)
#include "tst_standins.moc"
