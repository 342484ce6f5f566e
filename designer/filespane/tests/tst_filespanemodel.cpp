// The files pane's item tree and model over temporary backing folders:
// backing folders and placeholders from the selection map, job rows with
// their prefixes, the job information with its colours and icons, the
// custom headers, the sorting proxy, item lookup and the single-root proxy.
#include "designer/filespane/filespanemodel.h"
#include "core/files/filehandler.h"
#include "tests/support/files.h"
#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Omvika::FilesPaneItem;
using Omvika::FilesPaneModel;

namespace {

// Reads the names from the items behind the rows and keeps the model's row order, so the
// comparisons made with it check order as well as content. The single top row, index(0, 0), is the
// root; backing folders and placeholders are its children.
QStringList topNames(const FilesPaneModel &model)
{
    QStringList names;
    const QModelIndex root = model.index(0, 0);
    for (int row = 0; row < model.rowCount(root); ++row)
        names.append(model.indexData(model.index(row, 0, root))->name());
    return names;
}

// Goes through the display role, so a job appears without its prefix: "_0A1B2_report.pdf" comes
// back as "report.pdf". The result is sorted, so callers check which rows exist and not their
// order.
QStringList childNames(const FilesPaneModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    names.sort();
    return names;
}

// Builds a record as the server would report it for one job. jobPath ties the record to its row,
// `valid` decides the colour of the prefix, `custom` ends up in column 11 and the fixed "five" in
// column 15.
DVCore::MFilesPaneJobInfo info(const QString &path, bool valid, const QString &custom = QString())
{
    DVCore::MFilesPaneJobInfo record;
    record.jobPath = path;
    record.jobTicketIsValid = valid;
    record.waitingSince = QStringLiteral("2026-12-15 10:00:00");
    record.jobState = QStringLiteral("Ready");
    record.userName = QStringLiteral("ann");
    record.custom1 = custom;
    record.custom5 = QStringLiteral("five");
    return record;
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, apart from init() and
// the _data slots, which feed the test of the same name. No state passes from one test to the
// next, because init() replaces the folders each time.
class tst_FilesPaneModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void backingFoldersAndPlaceholders();
    void placeholdersFollowTheMap();
    void jobRowsAndPendingPaths();
    void jobInformationColoursAndIcons_data();
    void jobInformationColoursAndIcons();
    void removedJobsForgetTheirInformation();
    void newEntriesAreAnnouncedExactly();
    void headers();
    void sortingKeepsBackingFolders();
    void findItemComparesWholeComponents();
    void singleRootProxyShowsOneFolder();
    void sizeTexts_data();
    void sizeTexts();
    void folderViewSizeTexts();

private:
    QMultiMap<QString, QString> map(const QStringList &folders, int placeholders = 0) const;

    // Held by pointer because a QTemporaryDir can't be reassigned. Putting a new one here destroys
    // the previous one, which deletes its folder from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_in;
    QString m_out;
    QString m_inbox;
};

// Qt Test calls this before each test function and again for each data row, so a test may delete
// or add files freely. Many expected counts and names below depend on exactly this tree; an added
// file here changes them.
void tst_FilesPaneModel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_in = m_dir->filePath(QStringLiteral("in"));
    m_out = m_dir->filePath(QStringLiteral("out"));
    // "in" is also the beginning of the string "inbox". findItemComparesWholeComponents() needs
    // two sibling folders named like that.
    m_inbox = m_dir->filePath(QStringLiteral("inbox"));
    // A name of the form _XXXXX_name makes an entry a job. The 2048 bytes are checked again
    // through the size column.
    QVERIFY(TestSupport::writeFile(m_in + "/_0A1B2_report.pdf", QByteArray(2048, 'r')));
    QVERIFY(TestSupport::writeFile(m_in + "/plain.txt", "p"));
    QVERIFY(TestSupport::writeFile(m_in + "/.DS_Store", "h"));
    // A folder can be a job too. The page inside it has no prefix of its own, so it doesn't count
    // as another job.
    QVERIFY(TestSupport::writeFile(m_in + "/_0C3D4_jobfolder/page1.pdf", "1"));
    QVERIFY(TestSupport::writeFile(m_in + "/sub/deeper/x.txt", "x"));
    QVERIFY(TestSupport::writeFile(m_out + "/_0E5F6_done.pdf", "d"));
    QVERIFY(TestSupport::writeFile(m_inbox + "/_0G7H8_mail.eml", "m"));
}

// Builds a selection map as refreshData() takes it: the folder's path as key, "number-/-name" as
// value. Placeholders have no path and share the key EMPTYPATH, which is why this is a multimap.
// Numbers run on across both kinds: map({m_in, m_out}, 1) gives "1-/-Folder in", "2-/-Folder out"
// and "3-/-Missing 1".
QMultiMap<QString, QString> tst_FilesPaneModel::map(const QStringList &folders, int placeholders) const
{
    QMultiMap<QString, QString> result;
    int id = 1;
    for (const QString &folder : folders) {
        result.insert(folder, QStringLiteral("%1-/-Folder %2").arg(id).arg(QFileInfo(folder).fileName()));
        ++id;
    }
    for (int i = 0; i < placeholders; ++i)
        result.insert(QStringLiteral("EMPTYPATH"), QStringLiteral("%1-/-Missing %2").arg(id++).arg(i + 1));
    return result;
}

void tst_FilesPaneModel::backingFoldersAndPlaceholders()
{
    FilesPaneModel model(nullptr);
    // The tester listens to the model's signals and checks its indexes, parents and row counts
    // after each change. An insertion or removal that is announced wrongly fails the test even
    // where no comparison below looks at it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // A refresh has to work through single insertions and removals. A model reset would make an
    // attached view lose its expanded folders and its selection.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.refreshData(map({m_in, m_out}, 1));
    QCOMPARE(topNames(model), (QStringList{"Folder in", "Folder out", "Missing 1"}));
    QCOMPARE(inserted.count(), 3); // one row each, under the root
    QCOMPARE(reset.count(), 0);
    const QModelIndex root = model.index(0, 0);
    const QModelIndex in = model.index(0, 0, root);
    // The placeholder comes after the two real folders, in row 2. It has the kind of a backing
    // folder and is told apart by its empty path and its lack of children.
    FilesPaneItem *placeholder = model.indexData(model.index(2, 0, root));
    QCOMPARE(placeholder->kind(), int(Omvika::BackingFolderItem));
    QVERIFY(placeholder->path().isEmpty());
    QCOMPARE(model.rowCount(model.index(2, 0, root)), 0);
    QCOMPARE(model.indexData(in)->path(), m_in);
    QCOMPARE(model.indexData(in)->kind(), int(Omvika::BackingFolderItem));
    // ".DS_Store" is never a row; folders are listed one level ahead.
    QCOMPARE(childNames(model, in), (QStringList{"jobfolder", "plain.txt", "report.pdf", "sub"}));
    // getChild() takes the child's full path, not its bare name.
    FilesPaneItem *sub = model.indexData(in)->getChild(m_in + "/sub");
    QCOMPARE(sub->childCount(), 1);
    QCOMPARE(sub->childItem(0)->childCount(), 0); // "deeper" waits for its expansion

    // A later map without "out" removes its row; the name follows the map.
    inserted.clear();
    // map() numbers this placeholder 2, since only one folder precedes it, while the first map had
    // "3-/-Missing 1". The entry is therefore swapped for one with the old number, so that the
    // placeholder is the same as before. What remains is one removal ("out") and one change of
    // name, hence one removed row and no inserted one.
    QMultiMap<QString, QString> second = map({m_in}, 1);
    second.replace(m_in, QStringLiteral("1-/-Renamed"));
    second.remove(QStringLiteral("EMPTYPATH"));
    second.insert(QStringLiteral("EMPTYPATH"), QStringLiteral("3-/-Missing 1"));
    model.refreshData(second);
    QCOMPARE(topNames(model), (QStringList{"Renamed", "Missing 1"}));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(inserted.count(), 0);

    // An empty map removes nothing, renames nothing and re-lists.
    QVERIFY(TestSupport::writeFile(m_in + "/late.txt", "l"));
    // Only the removal spy is cleared. The insertion spy was just seen to be at 0, so the count of
    // 1 below is the row of late.txt alone.
    removed.clear();
    // An empty map means "same folders, look at the disk again", not "no folders". The later tests
    // use it as a plain refresh.
    model.refreshData({});
    QCOMPARE(topNames(model), (QStringList{"Renamed", "Missing 1"}));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QVERIFY(childNames(model, model.index(0, 0, root)).contains(QStringLiteral("late.txt")));
    QVERIFY(!model.isBusy());
}

void tst_FilesPaneModel::placeholdersFollowTheMap()
{
    FilesPaneModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.refreshData(map({}, 2));
    // QMultiMap returns equal keys with the latest insertion first, so "Missing 2" precedes
    // "Missing 1" in the map itself. The rows must nevertheless come out in the order of their
    // numbers.
    QCOMPARE(topNames(model), (QStringList{"Missing 1", "Missing 2"}));
    QMultiMap<QString, QString> one;
    // The number stays 2, as in the first map, so this is the surviving second placeholder and not
    // a new one.
    one.insert(QStringLiteral("EMPTYPATH"), QStringLiteral("2-/-Missing 2"));
    model.refreshData(one);
    QCOMPARE(topNames(model), QStringList{"Missing 2"});
    // Refreshing with the same map again must not add a second row for the same placeholder.
    model.refreshData(one);
    QCOMPARE(topNames(model), QStringList{"Missing 2"});
    // A missing backing folder path is skipped.
    model.refreshData(map({m_dir->filePath(QStringLiteral("gone"))}));
    QCOMPARE(topNames(model), QStringList{});
}

void tst_FilesPaneModel::jobRowsAndPendingPaths()
{
    FilesPaneModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.refreshData(map({m_in}));
    // The paths that still wait for information from the server. Both job entries are in it, the
    // file and the folder; plain.txt, "sub" and the page inside the job folder are not. Sorting
    // makes the comparison independent of the order of collection.
    QStringList pending = model.pendingJobPaths();
    pending.sort();
    QCOMPARE(pending, (QStringList{m_in + "/_0A1B2_report.pdf", m_in + "/_0C3D4_jobfolder"}));
    // With false as second argument, findItem() returns null for an unknown path instead of
    // falling back to the root, so the check below can notice a miss.
    FilesPaneItem *job = model.findItem(m_in + "/_0A1B2_report.pdf", false);
    QVERIFY(job);
    QCOMPARE(job->kind(), int(Omvika::JobFileItem));
    // This index is kept and read again after the job information has arrived. A plain QModelIndex
    // stays usable only while rows don't move, which the spy on insertions further down helps to
    // confirm.
    const QModelIndex row = model.createIndexFor(job, 0);
    QCOMPARE(row.data().toString(), QStringLiteral("report.pdf"));
    QCOMPARE(row.siblingAtColumn(4).data().toString(), QStringLiteral("0A1B2"));
    QCOMPARE(row.siblingAtColumn(1).data().toString(), DVCore::FileHandler::formatSize(2048));
    // The user role carries the raw number for sorting. Sorted as text, "1.95 KB" would come
    // before "10 bytes", although 2000 is more than 10.
    QCOMPARE(row.siblingAtColumn(1).data(Qt::UserRole).toLongLong(), 2048);
    // The time of the file in the form of the server's job times beside it,
    // sorted as a time.
    const QDateTime modified = QFileInfo(m_in + "/_0A1B2_report.pdf").lastModified();
    QCOMPARE(row.siblingAtColumn(3).data().toString(), modified.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
    QCOMPARE(row.siblingAtColumn(3).data(Qt::UserRole).toDateTime(), modified);
    // Until the server has answered, the prefix is black and the state column has no data. Red is
    // kept for a ticket that is known to be invalid, so a pending job doesn't look like a broken
    // one.
    QCOMPARE(row.siblingAtColumn(4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    QVERIFY(!row.siblingAtColumn(6).data().isValid());
    FilesPaneItem *folder = model.findItem(m_in + "/_0C3D4_jobfolder", false);
    QCOMPARE(folder->kind(), int(Omvika::JobFolderItem));
    QCOMPARE(model.createIndexFor(folder, 0).data(Qt::DecorationRole).value<QIcon>().isNull(), false);
    FilesPaneItem *plain = model.findItem(m_in + "/plain.txt", false);
    QCOMPARE(plain->kind(), int(Omvika::FileItem));
    QCOMPARE(model.createIndexFor(plain, 4).data().toString(), QString());
    QCOMPARE(model.createIndexFor(plain, 1).data().toString(), QStringLiteral("1 byte"));
    QCOMPARE(model.createIndexFor(plain, 1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("1 byte")); // no view: the full text
    const QModelIndex backing = model.index(0, 0, model.index(0, 0));
    QCOMPARE(backing.data(Qt::SizeHintRole).toSize(), QSize(1, 18));

    QSignalSpy unchanged(&model, &QAbstractItemModel::rowsInserted);
    // The list form takes each job it reports off the pending paths, which leaves the job folder.
    // The single form, updateJobInfo(), changes the row's data and nothing else.
    model.updateJobsInfo({info(m_in + "/_0A1B2_report.pdf", true)});
    QCOMPARE(model.pendingJobPaths(), QStringList{m_in + "/_0C3D4_jobfolder"});
    QVERIFY(model.jobInfoUpdated());
    QCOMPARE(row.siblingAtColumn(5).data().toString(), QStringLiteral("2026-12-15 10:00:00"));
    QCOMPARE(row.siblingAtColumn(6).data().toString(), QStringLiteral("Ready"));
    QCOMPARE(row.siblingAtColumn(10).data().toString(), QStringLiteral("ann"));
    QCOMPARE(row.siblingAtColumn(15).data().toString(), QStringLiteral("five"));
    QCOMPARE(row.siblingAtColumn(4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // A single record leaves the pending paths alone.
    model.updateJobInfo(info(m_in + "/_0C3D4_jobfolder", false));
    QCOMPARE(model.pendingJobPaths(), QStringList{m_in + "/_0C3D4_jobfolder"});
    // Job information fills columns of rows that already exist, so neither update may insert a
    // row.
    QCOMPARE(unchanged.count(), 0);
}

// Yes and true, no and false are recognised in any mix of upper and lower case. An empty icon name
// in a row means that no icon is expected.
void tst_FilesPaneModel::jobInformationColoursAndIcons_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("icon");
    QTest::newRow("YES") << "YES" << "img_ValueTrue.png";
    QTest::newRow("true") << "true" << "img_ValueTrue.png";
    QTest::newRow("TrUe") << "TrUe" << "img_ValueTrue.png";
    QTest::newRow("false") << "false" << "img_ValueFalse.png";
    QTest::newRow("No") << "No" << "img_ValueFalse.png";
    QTest::newRow("other") << "maybe" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_FilesPaneModel::jobInformationColoursAndIcons()
{
    QFETCH(QString, value);
    QFETCH(QString, icon);
    FilesPaneModel model(nullptr);
    model.refreshData(map({m_in}));
    const QString path = m_in + "/_0A1B2_report.pdf";
    // The index is made before the information arrives; its data is looked up at each call, so it
    // shows the new values without being fetched again.
    const QModelIndex row = model.createIndexFor(model.findItem(path, false), 0);
    model.updateJobsInfo({info(path, false, value)});
    // The ticket is invalid in each data row, so the prefix is red whatever the custom value says.
    QCOMPARE(row.siblingAtColumn(4).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0, 255));
    // The icon comes in addition to the text, which stays as the server wrote it: "TrUe" is not
    // normalised.
    QCOMPARE(row.siblingAtColumn(11).data().toString(), value);
    const QIcon shown = row.siblingAtColumn(11).data(Qt::DecorationRole).value<QIcon>();
    if (icon.isEmpty()) {
        QVERIFY(shown.isNull());
    } else {
        // QIcon can't be compared, so both icons are rendered at the same size and their pixels
        // compared. The null check comes first because a misspelt resource name would otherwise
        // give an empty image to compare with.
        const QImage expected = QIcon(":/Images/Ui/FilesPane/" + icon).pixmap(16, 16).toImage();
        QVERIFY(!expected.isNull());
        QCOMPARE(shown.pixmap(16, 16).toImage(), expected);
    }
    // Columns 5 to 10 never carry an icon.
    QVERIFY(row.siblingAtColumn(6).data(Qt::DecorationRole).isNull());
}

void tst_FilesPaneModel::removedJobsForgetTheirInformation()
{
    FilesPaneModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.refreshData(map({m_in}));
    const QString report = m_in + "/_0A1B2_report.pdf";
    const QString inner = m_in + "/_0C3D4_jobfolder";
    // Both jobs are reported through the list form, so nothing is pending when the files change on
    // disk.
    model.updateJobsInfo({info(report, true), info(inner, true)});
    QCOMPARE(model.jobInfoPaths().size(), 2);
    QVERIFY(QFile::remove(report));
    QVERIFY(QDir(inner).removeRecursively());
    QVERIFY(TestSupport::writeFile(m_in + "/_0ZZZZ_new.pdf", "n"));
    // This one refresh has to drop the information of the two deleted jobs, the file as well as
    // the folder, and to queue the new job.
    model.refreshData({});
    QVERIFY(model.jobInfoPaths().isEmpty());
    // Gone jobs are no longer asked for; the new one is.
    QCOMPARE(model.pendingJobPaths(), QStringList{m_in + "/_0ZZZZ_new.pdf"});
    model.clear();
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

void tst_FilesPaneModel::newEntriesAreAnnouncedExactly()
{
    // Zero padding gives f00.txt to f49.txt, so order by name equals order by number, and the g
    // files added later sort behind all of them.
    for (int i = 0; i < 50; ++i)
        QVERIFY(TestSupport::writeFile(m_out + QStringLiteral("/many/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "m"));
    FilesPaneModel model(nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.refreshData(map({m_out}));
    FilesPaneItem *many = model.findItem(m_out + "/many", false);
    QVERIFY(many);
    // "many" already has its 50 children although nothing was expanded, because the backing
    // folder's subfolders are listed one level ahead.
    QCOMPARE(many->childCount(), 50);
    QCOMPARE(model.rowCount(model.createIndexFor(many, 0)), 50);
    QVERIFY(TestSupport::writeFile(m_out + "/many/g1.txt", "g"));
    QVERIFY(TestSupport::writeFile(m_out + "/many/g2.txt", "g"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.refreshData({});
    // Each new file is announced by its own signal. Argument 1 of rowsInserted is the first new
    // row: the 50 old files fill rows 0 to 49, so g1.txt arrives at 50 and g2.txt at 51.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 50);
    QCOMPARE(inserted.at(1).at(1).toInt(), 51);
    // `many` is the pointer from before the refresh. Listing a folder again has to keep the items
    // of entries that still exist, or this pointer would dangle.
    QCOMPARE(model.rowCount(model.createIndexFor(many, 0)), 52);
}

void tst_FilesPaneModel::headers()
{
    FilesPaneModel model(nullptr);
    const QStringList ids = {"Name", "Size", "Type", "Modified", "Job prefix", "Waiting since",
                             "State", "Entered state", "Submit point", "Submitted", "User name",
                             "Custom 1", "Custom 2", "Custom 3", "Custom 4", "Custom 5"};
    QCOMPARE(model.columnCount(), 16);
    for (int section = 0; section < 16; ++section) {
        // The user role gives the fixed identifier of a column and the display role the name shown
        // to the user. They are equal until a custom column is renamed.
        QCOMPARE(model.headerData(section, Qt::Horizontal, Qt::UserRole).toString(), ids.at(section));
        QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), ids.at(section));
    }
    QVERIFY(!model.headerData(16, Qt::Horizontal).isValid());
    QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("The unique name prefix for job files and job folders; blank otherwise\n"
                            "This field is shown in red if there is no corresponding valid job ticket"));
    QCOMPARE(model.headerData(13, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("A user-configurable value calculated through variables or a script expression"));
    QSignalSpy changed(&model, &QAbstractItemModel::headerDataChanged);
    // The column is addressed by its identifier, not by its current title. "Custom 1" is section
    // 11, so "Custom 2" is section 12; its identifier stays put while the title changes.
    model.setCustomColumnName(QStringLiteral("Custom 2"), QStringLiteral("Approved"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.headerData(12, Qt::Horizontal).toString(), QStringLiteral("Approved"));
    QCOMPARE(model.headerData(12, Qt::Horizontal, Qt::UserRole).toString(), QStringLiteral("Custom 2"));
    // An empty name restores the default title.
    model.setCustomColumnName(QStringLiteral("Custom 2"), QString());
    QCOMPARE(model.headerData(12, Qt::Horizontal).toString(), QStringLiteral("Custom 2"));
}

void tst_FilesPaneModel::sortingKeepsBackingFolders()
{
    QVERIFY(TestSupport::writeFile(m_out + "/big.bin", QByteArray(5000, 'b')));
    QVERIFY(TestSupport::writeFile(m_out + "/small.bin", QByteArray(10, 's')));
    QVERIFY(QDir().mkpath(m_out + "/afolder"));
    FilesPaneModel model(nullptr);
    Omvika::FilesPaneProxyModel proxy;
    // Sorting must use the raw values of the user role, not the formatted texts.
    proxy.setSortRole(Qt::UserRole);
    // The rows arrive after the proxy has been connected, and dynamic sorting puts them in their
    // place as they come.
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Here the numbers run against the paths: "A in" has 2 and "B out" has 1. The map iterates by
    // key, and ".../in" sorts before ".../out", so "A in" is expected first.
    QMultiMap<QString, QString> folders;
    folders.insert(m_out, QStringLiteral("1-/-B out"));
    folders.insert(m_in, QStringLiteral("2-/-A in"));
    model.refreshData(folders);
    const QModelIndex root = proxy.index(0, 0);
    proxy.sort(1, Qt::AscendingOrder);
    // Map order: "in" was added first; sorting by size keeps it.
    QCOMPARE(model.indexData(proxy.mapToSource(proxy.index(0, 0, root)))->name(), QStringLiteral("A in"));
    // Descending order normally reverses the result of the comparison. Backing folders must stay
    // in place all the same, so the same row is expected as for ascending order.
    proxy.sort(1, Qt::DescendingOrder);
    QCOMPARE(model.indexData(proxy.mapToSource(proxy.index(0, 0, root)))->name(), QStringLiteral("A in"));
    QModelIndex out;
    // The folder is searched by its path instead of assuming its row. indexData() takes indexes of
    // the source model, so each proxy index has to be mapped back first.
    for (int row = 0; row < proxy.rowCount(root); ++row)
        if (model.indexData(proxy.mapToSource(proxy.index(row, 0, root)))->path() == m_out)
            out = proxy.index(row, 0, root);
    QStringList bySize;
    for (int row = 0; row < proxy.rowCount(out); ++row)
        bySize.append(proxy.index(row, 1, out).siblingAtColumn(0).data().toString());
    // Still in descending order: big.bin with 5000 bytes, small.bin with 10, the finished job with
    // 1 and the empty folder with 0.
    QCOMPARE(bySize.first(), QStringLiteral("big.bin"));
    QCOMPARE(bySize.at(1), QStringLiteral("small.bin"));
    QCOMPARE(bySize.last(), QStringLiteral("afolder")); // folders count as 0 bytes
}

void tst_FilesPaneModel::findItemComparesWholeComponents()
{
    FilesPaneModel model(nullptr);
    QMultiMap<QString, QString> folders;
    folders.insert(m_in, QStringLiteral("1-/-in"));
    folders.insert(m_inbox, QStringLiteral("2-/-inbox"));
    model.refreshData(folders);
    // A bare comparison of string beginnings would take this path for one inside ".../in" and miss
    // the item. Only a whole component may match.
    FilesPaneItem *mail = model.findItem(m_inbox + "/_0G7H8_mail.eml", false);
    QVERIFY(mail);
    QCOMPARE(mail->path(), m_inbox + "/_0G7H8_mail.eml");
    // Case is ignored in the search, but the item found reports its path as it is spelled on disk.
    QCOMPARE(model.findItem(m_in + "/SUB/deeper", false)->path(), m_in + "/sub/deeper");
    // With true, a path outside all backing folders yields the root; with false it yields null.
    QCOMPARE(model.findItem(QStringLiteral("/elsewhere/x"), true), model.root());
    QVERIFY(!model.findItem(QStringLiteral("/elsewhere/x"), false));
    // The fallback to the root doesn't apply here: the path lies below a backing folder, but
    // "deeper" has no children yet, so the answer is null even with true.
    QVERIFY(!model.findItem(m_in + "/sub/deeper/x.txt", true)); // not listed yet
    // hasChild() ignores case as well and looks at direct children only, so the subfolder of a
    // backing folder is not found from the root.
    QVERIFY(model.root()->hasChild(m_dir->path() + "/IN"));
    QVERIFY(!model.root()->hasChild(m_in + "/sub"));
}

void tst_FilesPaneModel::singleRootProxyShowsOneFolder()
{
    FilesPaneModel model(nullptr);
    model.dirModel()->setTopPath(m_dir->path()); // the tester walks every row
    Omvika::SingleRootProxyModel proxy;
    proxy.setSourceModel(model.dirModel());
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Omvika::DirModel *dir = model.dirModel();
    // The index of the common parent is kept across the changes of root path below. Filtering
    // hides its children and not the parent itself, so the index stays valid.
    const QModelIndex parent = proxy.mapFromSource(dir->index(m_dir->path()));
    QCOMPARE(proxy.rowCount(parent), 3);
    proxy.setRootPath(m_in);
    // Of the siblings "in", "out" and "inbox", only the one on the root path remains.
    QCOMPARE(proxy.rowCount(parent), 1);
    QCOMPARE(proxy.index(0, 0, parent).data().toString(), QStringLiteral("in"));
    // The job file, plain.txt, the job folder and "sub"; the hidden .DS_Store isn't counted.
    QCOMPARE(proxy.rowCount(proxy.index(0, 0, parent)), 4); // everything below stays
    // An empty root path lifts the restriction, and the siblings return.
    proxy.setRootPath(QString());
    QCOMPARE(proxy.rowCount(parent), 3);
    // The model gives no alignment for the size column and so leaves it to the view's default.
    QVERIFY(!model.dirModel()->data(dir->index(m_in + "/plain.txt", 1), Qt::TextAlignmentRole).isValid());
}

void tst_FilesPaneModel::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0 bytes";
    QTest::newRow("one") << qint64(1) << "1 byte";
    QTest::newRow("two") << qint64(2) << "2 bytes";
    // The unit changes at 2000 and not at 1024, so 1999 is still written in bytes. From there on
    // the divisor is 1024: 2000 / 1024 = 1.953, shown as "1.95 KB".
    QTest::newRow("most in bytes") << qint64(1999) << "1999 bytes";
    QTest::newRow("kilobytes") << qint64(2000) << "1.95 KB";
}

void tst_FilesPaneModel::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FilesPaneModel::sizeText(bytes), text);
}

void tst_FilesPaneModel::folderViewSizeTexts()
{
    // The folder view's model counts in words too.
    FilesPaneModel model(nullptr);
    Omvika::FilesPaneDirModel *dir = model.dirModel();
    dir->setTopPath(m_dir->path());
    QAbstractItemModelTester tester(dir, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(TestSupport::writeFile(m_in + "/two.txt", "ab"));
    const QModelIndex one = dir->index(m_in + "/plain.txt");
    QVERIFY(one.isValid());
    QCOMPARE(one.siblingAtColumn(1).data().toString(), QStringLiteral("1 byte"));
    // Lists the folder again, so that the lookup of two.txt doesn't depend on when the model first
    // read "in".
    dir->refresh(dir->index(m_in));
    QCOMPARE(dir->index(m_in + "/two.txt").siblingAtColumn(1).data().toString(),
             QStringLiteral("2 bytes"));
    // A folder shows no size text here, although the sorting of the pane counts it as 0 bytes.
    QCOMPARE(dir->index(m_in).siblingAtColumn(1).data().toString(), QString());
}

// Makes the application object, which the icons and pixmaps need, and runs the slots. The moc file
// has to be included after the class, because a Q_OBJECT class declared in a .cpp file has no
// header from which its meta-object code could be built.
QTEST_MAIN(tst_FilesPaneModel)
#include "tst_filespanemodel.moc"
