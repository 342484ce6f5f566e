// The designer's directory model: lookup by path, filters, folders-first
// order ignoring case, lazy child counts, the one-column option, and a
// refresh that announces exactly the rows that came and went.
#include "designer/filesystem/dirmodel.h"
#include "designer/filesystem/macfileiconprovider.h"
#include "core/files/filehandler.h"
#include "tests/support/files.h"
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Omvika::DirModel;

namespace {

// Reads column 0 in row order, so comparing the result checks the order of the rows as well as
// their names.
QStringList names(const DirModel &model, const QModelIndex &parent)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(parent); ++row)
        result.append(model.index(row, 0, parent).data().toString());
    return result;
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every case starts from the
// same fresh tree and may change it freely.
class tst_DirModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void topLevelIsTheFileSystemRoot();
    void listsWithFiltersAndOrder_data();
    void listsWithFiltersAndOrder();
    void indexByPath_data();
    void indexByPath();
    void lazyChildCount();
    void columns();
    void refreshAnnouncesExactRows();
    void refreshOfTheWholeTree();
    void refreshOfOneFolderAlone();

private:
    // Assigning a new one in init() deletes the previous folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

// Makes four folders and three visible files at the top, plus ".hidden". Row numbers in the tests
// below count on this set, so a new entry here shifts them.
void tst_DirModel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path();
    // Five bytes long; columns() compares the size text with that of 5.
    QVERIFY(TestSupport::writeFile(m_root + "/_0A1B2_job.pdf", "12345"));
    QVERIFY(TestSupport::writeFile(m_root + "/beta.txt", "b"));
    QVERIFY(TestSupport::writeFile(m_root + "/Alpha.txt", "a"));
    QVERIFY(TestSupport::writeFile(m_root + "/.hidden", "h"));
    QVERIFY(TestSupport::writeFile(m_root + "/zeta/inner.txt", "z"));
    QVERIFY(TestSupport::writeFile(m_root + "/Ant/deep/leaf.txt", "l"));
    QVERIFY(QDir().mkpath(m_root + "/_ZZZZ9_jobfolder"));
    QVERIFY(QDir().mkpath(m_root + "/empty"));
}

void tst_DirModel::topLevelIsTheFileSystemRoot()
{
    DirModel model;
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex top = model.index(0, 0);
    QCOMPARE(top.data().toString(), QStringLiteral("/"));
    QCOMPARE(model.filePath(top), QStringLiteral("/"));
    QCOMPARE(model.index(QStringLiteral("/")), top);
    QVERIFY(!model.parent(top).isValid());
    QVERIFY(!model.index(1, 0).isValid());
    // Another top path: the tree ends there.
    model.setTopPath(m_root);
    QCOMPARE(model.index(0, 0).data().toString(), m_root);
    // Row 3 because the folders come first: "_ZZZZ9_jobfolder" 0, "Ant" 1, "empty" 2, "zeta" 3.
    QCOMPARE(model.index(m_root + "/zeta"), model.index(3, 0, model.index(0, 0)));
    QVERIFY(!model.index(QStringLiteral("/")).isValid());
    // Shares the top path's leading text but is not below it, so a plain prefix comparison would
    // fail here.
    QVERIFY(!model.index(m_root + "x").isValid());
}

void tst_DirModel::listsWithFiltersAndOrder_data()
{
    QTest::addColumn<int>("filters");
    QTest::addColumn<int>("sort");
    QTest::addColumn<QStringList>("expected");
    // Has no QDir::Hidden, so ".hidden" is expected only in the last row of data.
    const int plain = int(QDir::AllDirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    // Ignoring case, "_" (0x5F) sorts before "a" (0x61), which puts the underscore names first in
    // each group.
    QTest::newRow("files pane")
        << plain << int(QDir::DirsFirst | QDir::IgnoreCase)
        << QStringList{"_ZZZZ9_jobfolder", "Ant", "empty", "zeta", "_0A1B2_job.pdf", "Alpha.txt",
                       "beta.txt"};
    QTest::newRow("folders only")
        << int(QDir::AllDirs | QDir::NoDotAndDotDot) << int(QDir::DirsFirst | QDir::IgnoreCase)
        << QStringList{"_ZZZZ9_jobfolder", "Ant", "empty", "zeta"};
    // With case, "A" (0x41) comes before "_" (0x5F) and "_" before "e" (0x65), so "Ant" and
    // "Alpha.txt" move ahead of the underscore names.
    QTest::newRow("case matters") << plain << int(QDir::DirsFirst)
                                  << QStringList{"Ant", "_ZZZZ9_jobfolder", "empty", "zeta",
                                                 "Alpha.txt", "_0A1B2_job.pdf", "beta.txt"};
    QTest::newRow("hidden too")
        << (plain | int(QDir::Hidden)) << int(QDir::DirsFirst | QDir::IgnoreCase)
        << QStringList{"_ZZZZ9_jobfolder", "Ant", "empty", "zeta", ".hidden", "_0A1B2_job.pdf",
                       "Alpha.txt", "beta.txt"};
}

void tst_DirModel::listsWithFiltersAndOrder()
{
    QFETCH(int, filters);
    QFETCH(int, sort);
    QFETCH(QStringList, expected);
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::Filters(filters));
    model.setSorting(QDir::SortFlags(sort));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex folder = model.index(m_root);
    // An invalid index would make names() list the top level instead of the folder, so this is
    // checked first.
    QVERIFY(folder.isValid());
    QCOMPARE(names(model, folder), expected);
}

void tst_DirModel::indexByPath_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("found");
    QTest::newRow("file") << "_0A1B2_job.pdf" << true;
    QTest::newRow("deep") << "Ant/deep/leaf.txt" << true;
    // Cleans to "Ant/deep"; the model must find it and report the clean path.
    QTest::newRow("unclean") << "Ant/./deep/../deep" << true;
    QTest::newRow("missing") << "nothing" << false;
    // The file exists, but the filter set in the test leaves hidden entries out.
    QTest::newRow("hidden") << ".hidden" << false;
    QTest::newRow("file below a file") << "beta.txt/x" << false;
}

void tst_DirModel::indexByPath()
{
    QFETCH(QString, relative);
    QFETCH(bool, found);
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    const QModelIndex index = model.index(m_root + "/" + relative);
    QCOMPARE(index.isValid(), found);
    if (found) {
        const QString expected = QDir::cleanPath(m_root + "/" + relative);
        QCOMPARE(model.filePath(index), expected);
        QCOMPARE(model.fileName(index), QFileInfo(expected).fileName());
        QCOMPARE(model.data(index, DirModel::FilePathRole).toString(), expected);
        // Round trip: the parent's path must lead back to the parent's own index.
        QCOMPARE(model.index(model.filePath(model.parent(index))), model.parent(index));
    }
    QVERIFY(!model.index(QString()).isValid());
}

// Without the option hasChildren() gives the true answer; with it, a folder not yet listed claims
// to have children until rowCount() lists it.
void tst_DirModel::lazyChildCount()
{
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    const QModelIndex empty = model.index(m_root + "/empty");
    QVERIFY(!model.hasChildren(empty));
    model.setLazyChildCount(true);
    // "zeta" holds only a file, so under this filter it has no rows, and the first claim of
    // children turns out wrong once it is listed.
    const QModelIndex empty2 = model.index(m_root + "/zeta"); // folders only: none inside
    QVERIFY(model.hasChildren(empty2));
    QCOMPARE(model.rowCount(empty2), 0);
    QVERIFY(!model.hasChildren(empty2)); // listed now
    QVERIFY(model.hasChildren(model.index(m_root + "/Ant")));
}

void tst_DirModel::columns()
{
    DirModel model;
    model.setTopPath(m_root);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Date Modified"));
    const QModelIndex file = model.index(m_root + "/_0A1B2_job.pdf");
    QCOMPARE(file.siblingAtColumn(1).data().toString(), DVCore::FileHandler::formatSize(5));
    QCOMPARE(model.data(file.siblingAtColumn(1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
             Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(file.siblingAtColumn(3).data().toDateTime(),
             QFileInfo(m_root + "/_0A1B2_job.pdf").lastModified());
    // A folder shows no size.
    QCOMPARE(model.index(m_root + "/zeta").siblingAtColumn(1).data().toString(), QString());
    Omvika::MacFileIconProvider icons;
    model.setIconProvider(&icons);
    QCOMPARE(file.siblingAtColumn(2).data().toString(), icons.type(QFileInfo(m_root + "/_0A1B2_job.pdf")));
    model.setSingleColumn(true);
    QCOMPARE(model.columnCount(), 1);
    // Made after the switch, so the tester sees a model with one column throughout.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(!model.index(0, 1).isValid());
}

// Changes the disk behind a listed model and checks that refresh() reports the differences row by
// row, without a reset, so that persistent indexes survive.
void tst_DirModel::refreshAnnouncesExactRows()
{
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex folder = model.index(m_root);
    QCOMPARE(model.rowCount(folder), 7);
    const QPersistentModelIndex beta = model.index(m_root + "/beta.txt");
    // Four folders take rows 0 to 3, then "_0A1B2_job.pdf" 4, "Alpha.txt" 5 and "beta.txt" 6.
    QCOMPARE(beta.row(), 6);
    // The spies come after the first listing, so they count only what refresh() announces.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    QVERIFY(QFile::remove(m_root + "/Alpha.txt"));
    QVERIFY(TestSupport::writeFile(m_root + "/alps.txt", "x"));
    QVERIFY(QDir().mkpath(m_root + "/Bin"));
    model.refresh(folder);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(removed.count(), 1);
    // Argument 1 of the signal is the first row. "Alpha.txt" leaves from its old row 5; had "Bin"
    // gone in first, it would have been at 6.
    QCOMPARE(removed.at(0).at(1).toInt(), 5);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2); // "Bin" after "Ant"
    QCOMPARE(inserted.at(1).at(1).toInt(), 6); // "alps.txt" before "beta.txt"
    QCOMPARE(names(model, folder),
             (QStringList{"_ZZZZ9_jobfolder", "Ant", "Bin", "empty", "zeta", "_0A1B2_job.pdf",
                          "alps.txt", "beta.txt"}));
    QVERIFY(beta.isValid());
    // From 6, one removal above it and two insertions above it: 6 - 1 + 2 = 7.
    QCOMPARE(beta.row(), 7);

    // A file turned into a folder of the same name is another row.
    QVERIFY(QFile::remove(m_root + "/beta.txt"));
    QVERIFY(QDir().mkpath(m_root + "/beta.txt"));
    // Starts the counts again from zero for the second refresh.
    inserted.clear();
    removed.clear();
    model.refresh(folder);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(inserted.count(), 1);
    // The name is unchanged, but the old row was removed, and a persistent index does not pass to
    // the row that replaces it.
    QVERIFY(!beta.isValid());
    QVERIFY(model.isDir(model.index(m_root + "/beta.txt")));
}

void tst_DirModel::refreshOfTheWholeTree()
{
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex deep = model.index(m_root + "/Ant/deep");
    // Lists the folder now, so the refresh has known rows to compare with the disk.
    QCOMPARE(names(model, deep), QStringList{"leaf.txt"});
    QVERIFY(TestSupport::writeFile(m_root + "/Ant/deep/_00001_new.pdf", "n"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Without an index the refresh starts at the top and must reach a folder two levels below it.
    model.refresh();
    QCOMPARE(inserted.count(), 1);
    // Argument 0 is the parent, which shows that the row arrived in "deep" and nowhere else.
    QCOMPARE(inserted.at(0).at(0).value<QModelIndex>(), deep);
    QCOMPARE(names(model, deep), (QStringList{"_00001_new.pdf", "leaf.txt"}));
}

void tst_DirModel::refreshOfOneFolderAlone()
{
    DirModel model;
    model.setTopPath(m_root);
    model.setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex ant = model.index(m_root + "/Ant");
    const QModelIndex deep = model.index(m_root + "/Ant/deep");
    QCOMPARE(names(model, deep), QStringList{"leaf.txt"});
    // One change in "Ant" itself and one in the folder below it, so the two kinds of refresh give
    // different results.
    QVERIFY(QDir().mkpath(m_root + "/Ant/new"));
    QVERIFY(TestSupport::writeFile(m_root + "/Ant/deep/_00001_new.pdf", "n"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The folder's own rows, not those of the folders listed below it.
    model.refresh(ant, false);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(0).value<QModelIndex>(), ant);
    QCOMPARE(names(model, ant), (QStringList{"deep", "new"}));
    // The new file is on disk already, but reading the rows again does not list the folder again.
    QCOMPARE(names(model, deep), QStringList{"leaf.txt"});
    // The second argument left out means the folders below are refreshed too, and now the file
    // shows up.
    model.refresh(ant);
    QCOMPARE(names(model, deep), (QStringList{"_00001_new.pdf", "leaf.txt"}));
}

QTEST_MAIN(tst_DirModel)
#include "tst_dirmodel.moc"
