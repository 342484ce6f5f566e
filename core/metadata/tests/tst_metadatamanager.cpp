/*
 * Checks how MetadataManager names, creates, opens and removes dataset files, and how it behaves
 * while it is being finalized. The manager is a shared instance, so before each test it is pointed
 * at a new temporary folder and afterwards back at its default. Most tests put files into that
 * folder, call the manager and compare the returned dataset, the folder's content and the captured
 * log messages. The tests at the end destroy the instance, partly from several threads, and must
 * give the folder to the new one themselves.
 */
#include "core/files/filehandler.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QSemaphore>
#include <atomic>
#include <memory>
#include <thread>

using namespace DVCore;
using TestSupport::dataFile;
using TestSupport::readFile;
using TestSupport::writeFile;

class tst_MetadataManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultFolder();
    void naming_data();
    void naming();
    void namingCountsPast999();
    void absoluteName();
    void namingWithoutFolder();
    void namesStayInTheFolder_data();
    void namesStayInTheFolder();
    void createEmpty();
    void createFromSource();
    void createKinds_data();
    void createKinds();
    void createFromUnreadableSource();
    void createUnknownKindLeavesNothing();
    void createNeverCollides();
    void concurrentCreatesGetDistinctNames();
    void open();
    void openErrors();
    void removeDatasetsExcept();
    void removeWithoutFolder();
    void rational_data();
    void rational();
    void finalizeAndRecreate();
    void finalizeWaitsForCallerInside();
    void staleManagerRefusesEveryCall();
    void finalizeWhileTwoThreadsCall();

private:
    // Lives from init() to cleanup(), so each test, and each row of a table, starts with an empty
    // folder.
    QTemporaryDir *m_dir = nullptr;
    QString folder() const { return m_dir->path(); }
};

void tst_MetadataManager::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    MetadataManager::instance()->setDatasetsFolder(m_dir->path());
}

void tst_MetadataManager::cleanup()
{
    // The empty name puts the manager back on its default folder before the temporary one goes.
    // Deleting m_dir also removes the folder with the files the test left in it.
    MetadataManager::instance()->setDatasetsFolder(QString());
    delete m_dir;
    m_dir = nullptr;
}

// With an empty name set, the folder is "datasets" below the root that TempRoot provides. It has
// to exist before a name is asked for, because a missing folder gives a null name.
void tst_MetadataManager::defaultFolder()
{
    TestSupport::TempRoot root;
    MetadataManager *manager = MetadataManager::instance();
    manager->setDatasetsFolder(QString());
    QCOMPARE(manager->datasetsFolder(), QDir(root.path()).filePath(QStringLiteral("datasets")));
    root.makeFolder(QStringLiteral("datasets"));
    QCOMPARE(manager->getDatasetFileName(QStringLiteral("0A1B2"), MetadataXML, false),
             QStringLiteral("0A1B2000.xml"));
    // Ends the use of the default folder while the root still exists.
    manager->setDatasetsFolder(folder());
    QCOMPARE(manager->datasetsFolder(), folder());
}

// A name is the job's text, a number of at least three digits and an extension given by the kind:
// 0 gives xml, 1 jdf, 2 xmp, and 3 the caller's suffix. The table holds kinds as int, which also
// lets it pass values outside the enum.
void tst_MetadataManager::naming_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << QStringList() << 0 << QString() << "0A1B2000.xml";
    QTest::newRow("second") << QStringList{"0A1B2000.xml"} << 0 << QString() << "0A1B2001.xml";
    QStringList ten;
    // Fills 000 to 009, so the next name must carry into the second digit: 010.
    for (int i = 0; i < 10; ++i)
        ten << QStringLiteral("0A1B200%1.xml").arg(i);
    QTest::newRow("after 009") << ten << 0 << QString() << "0A1B2010.xml";
    // The lowest free number is taken, not the highest plus one: with just 001 present the answer
    // is 000.
    QTest::newRow("gap is reused") << QStringList{"0A1B2001.xml"} << 0 << QString()
                                   << "0A1B2000.xml";
    // Numbers are counted for each extension, so an xml file with number 000 does not use up the
    // number for jdf.
    QTest::newRow("per extension") << QStringList{"0A1B2000.xml"} << 1 << QString()
                                   << "0A1B2000.jdf";
    QTest::newRow("other job") << QStringList{"0A1B3000.xml"} << 0 << QString()
                               << "0A1B2000.xml";
    QTest::newRow("xmp") << QStringList() << 2 << QString() << "0A1B2000.xmp";
    QTest::newRow("opaque with suffix") << QStringList{"0A1B2000.pdf"} << 3 << "pdf"
                                        << "0A1B2001.pdf";
    QTest::newRow("opaque without suffix") << QStringList() << 3 << QString()
                                           << "0A1B2000.opaque";
    // The suffix matters for opaque datasets alone; an xml dataset ignores "pdf".
    QTest::newRow("suffix only for opaque") << QStringList() << 0 << "pdf" << "0A1B2000.xml";
    // Naming accepts a kind it does not know and uses "dat", whereas createDataset() refuses one.
    QTest::newRow("unknown kind") << QStringList() << 9 << QString() << "0A1B2000.dat";
}

void tst_MetadataManager::naming()
{
    QFETCH(QStringList, present);
    QFETCH(int, type);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    // Empty files suffice, since a name is taken by the file's existence and not by its content.
    for (const QString &name : present)
        QVERIFY(writeFile(QDir(folder()).filePath(name), QByteArray()));
    QCOMPARE(MetadataManager::instance()->getDatasetFileName(QStringLiteral("0A1B2"),
                                                             MetadataType(type), false, suffix),
             expected);
}

void tst_MetadataManager::namingCountsPast999()
{
    // Pads to three digits, so 7 gives J007.xml and the loop fills J000 to J999. Three digits are
    // a minimum width and no limit: the next name is J1000.xml.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(writeFile(QDir(folder()).filePath(QStringLiteral("J%1.xml").arg(i, 3, 10, QLatin1Char('0'))),
                          QByteArray()));
    QCOMPARE(MetadataManager::instance()->getDatasetFileName(QStringLiteral("J"), MetadataXML,
                                                             false),
             QStringLiteral("J1000.xml"));
}

void tst_MetadataManager::absoluteName()
{
    // The last argument chooses between the bare name and the full path inside the datasets
    // folder.
    QCOMPARE(MetadataManager::instance()->getDatasetFileName(QStringLiteral("0A1B2"), MetadataJDF,
                                                             true),
             QDir(folder()).absoluteFilePath(QStringLiteral("0A1B2000.jdf")));
}

// A missing folder is reported and never made: the name is null, createDataset() returns null, and
// the folder still does not exist afterwards.
void tst_MetadataManager::namingWithoutFolder()
{
    TestSupport::LogCapture log;
    const QString missing = QDir(folder()).filePath(QStringLiteral("gone"));
    MetadataManager::instance()->setDatasetsFolder(missing);
    QVERIFY(MetadataManager::instance()
                ->getDatasetFileName(QStringLiteral("0A1B2"), MetadataXML, false)
                .isNull());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Datasets folder does not exists: ") + missing,
                         QStringLiteral("MetadataManager::getDatasetFileName")));
    QVERIFY(!MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"), MetadataXML));
    QVERIFY(!QFileInfo::exists(missing));
}

// The first part of a dataset name comes from the caller, so it could point out of the folder.
// Both a climbing and an absolute name must be refused.
void tst_MetadataManager::namesStayInTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent in name") << "../escape";
    QTest::newRow("absolute name") << "/tmp/escape";
}

void tst_MetadataManager::namesStayInTheFolder()
{
    QFETCH(QString, name);
    TestSupport::LogCapture log;
    MetadataManager *manager = MetadataManager::instance();
    QVERIFY(manager->getDatasetFileName(name, MetadataXML, true).isNull());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Invalid dataset file name: ") + name,
                         QStringLiteral("MetadataManager::getDatasetFileName")));
    QVERIFY(!manager->createDataset(name, MetadataXML));
    // The suffix can lead out as well: J000.x/../../y steps back into the folder and then up to
    // its parent, ending at y beside it.
    QVERIFY(manager->getDatasetFileName(QStringLiteral("J"), MetadataOpaque, true,
                                        QStringLiteral("x/../../y"))
                .isNull());
    // This path leads out and back into the same folder, yet it is refused: openDataset() does not
    // accept a detour, even one that ends inside.
    QVERIFY(!manager->openDataset(QStringLiteral("../") + QFileInfo(folder()).fileName()
                                      + QStringLiteral("/x.xml"),
                                  MetadataXML));
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("Invalid dataset file name: ../")
                             + QFileInfo(folder()).fileName() + QStringLiteral("/x.xml"),
                         QStringLiteral("MetadataManager::openDataset")));
    // None of the refused calls may leave a file behind.
    QVERIFY(QDir(folder()).entryList(QDir::Files).isEmpty());
}

void tst_MetadataManager::createEmpty()
{
    // createDataset() hands the dataset over to the caller, who deletes it; a null pointer means
    // failure.
    std::unique_ptr<Metadata> dataset(
        MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"), MetadataXML));
    QVERIFY(dataset);
    QCOMPARE(dataset->getType(), MetadataXML);
    const QString path = QDir(folder()).absoluteFilePath(QStringLiteral("0A1B2000.xml"));
    QCOMPARE(dataset->getPath(), path);
    QCOMPARE(dataset->getDatasetName(), QStringLiteral("0A1B2000.xml"));
    QVERIFY(QFileInfo::exists(path));
    // Without a source the file is made at once but stays empty, which reserves its name on disk.
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(!dataset->hasValidData()); // an empty file is no XML yet
}

void tst_MetadataManager::createFromSource()
{
    std::unique_ptr<Metadata> first(MetadataManager::instance()->createDataset(
        QStringLiteral("0A1B2"), MetadataJDF, dataFile(QStringLiteral("job.jdf"))));
    QVERIFY(first);
    // The same job and source again: the first file still holds 000, so the copy gets 001 and does
    // not overwrite it.
    std::unique_ptr<Metadata> second(MetadataManager::instance()->createDataset(
        QStringLiteral("0A1B2"), MetadataJDF, dataFile(QStringLiteral("job.jdf"))));
    QVERIFY(second);
    QCOMPARE(first->getDatasetName(), QStringLiteral("0A1B2000.jdf"));
    QCOMPARE(second->getDatasetName(), QStringLiteral("0A1B2001.jdf"));
    QCOMPARE(readFile(second->getPath()), readFile(dataFile(QStringLiteral("job.jdf"))));
    auto *jdf = dynamic_cast<JDFMetadata *>(second.get());
    QVERIFY(jdf);
    // The jdf prefix resolves without any set-up by the test.
    QCOMPARE(jdf->getString(QStringLiteral("/jdf:JDF/@JobID")).toString(), QStringLiteral("J42"));
}

// For opaque datasets the extension is what follows the last dot of the source name, so
// report.final.pdf gives pdf. Without a dot or without a source it becomes "opaque".
void tst_MetadataManager::createKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("name");
    QTest::newRow("xml") << 0 << "dataset_ns.xml" << "J0001000.xml";
    QTest::newRow("xmp") << 2 << "packet.xmp" << "J0001000.xmp";
    QTest::newRow("opaque pdf") << 3 << "report.final.pdf" << "J0001000.pdf";
    QTest::newRow("opaque without dot") << 3 << "README" << "J0001000.opaque";
    QTest::newRow("opaque without source") << 3 << "" << "J0001000.opaque";
}

void tst_MetadataManager::createKinds()
{
    QFETCH(int, type);
    QFETCH(QString, source);
    QFETCH(QString, name);
    QTemporaryDir sources;
    QString sourcePath;
    if (!source.isEmpty()) {
        // Takes the source from the test data if it is there, otherwise writes a small file of
        // that name into a second temporary folder. That folder is apart from the datasets folder,
        // so the source cannot take a dataset name.
        sourcePath = QFile::exists(dataFile(source)) ? dataFile(source)
                                                      : sources.filePath(source);
        if (!QFile::exists(sourcePath))
            QVERIFY(writeFile(sourcePath, "content"));
    }
    std::unique_ptr<Metadata> dataset(MetadataManager::instance()->createDataset(
        QStringLiteral("J0001"), MetadataType(type), sourcePath));
    QVERIFY(dataset);
    QCOMPARE(int(dataset->getType()), type);
    QCOMPARE(dataset->getDatasetName(), name);
    // Valid data is demanded just for rows with a source; without one the dataset's file is empty.
    QVERIFY(dataset->hasValidData() || sourcePath.isEmpty());
    // The kind must also choose the class of the returned object, not merely the value that
    // getType() reports.
    if (type == MetadataOpaque)
        QVERIFY(dynamic_cast<OpaqueMetadata *>(dataset.get()));
    if (type == MetadataXMP)
        QVERIFY(dynamic_cast<XMPMetadata *>(dataset.get()));
}

void tst_MetadataManager::createFromUnreadableSource()
{
    TestSupport::LogCapture log;
    const QString missing = dataFile(QStringLiteral("missing.xml"));
    QVERIFY(!MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"), MetadataXML,
                                                        missing));
    // A failed copy must not leave an empty file, which would use up the name 0A1B2000.xml.
    QVERIFY(QDir(folder()).entryList(QDir::Files).isEmpty());
    QVERIFY(log.contains(SevError, QStringLiteral("Can't copy dataset source file: ") + missing,
                         QStringLiteral("MetadataManager::createDataset")));
    // A folder is no source file either.
    QVERIFY(!MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"), MetadataOpaque,
                                                        QStringLiteral(TEST_DATA_DIR)));
    QVERIFY(QDir(folder()).entryList(QDir::Files).isEmpty());
}

void tst_MetadataManager::createUnknownKindLeavesNothing()
{
    // getDatasetFileName() would still offer a name ending in "dat" for an unknown kind, so the
    // refusal has to come from createDataset() and has to leave the folder empty.
    QVERIFY(!MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"),
                                                        MetadataType(7)));
    QVERIFY(QDir(folder()).entryList(QDir::Files).isEmpty());
}

void tst_MetadataManager::createNeverCollides()
{
    // A dangling link holds a name as well as a file does.
    QVERIFY(QFile::link(QDir(folder()).filePath(QStringLiteral("nowhere")),
                        QDir(folder()).filePath(QStringLiteral("0A1B2000.xml"))));
    // QFile::exists() is false for a dangling link, so a plain existence test would choose 000 and
    // then write through the link, making the file "nowhere". The manager must move on to 001 and
    // leave the link's target alone.
    std::unique_ptr<Metadata> dataset(
        MetadataManager::instance()->createDataset(QStringLiteral("0A1B2"), MetadataXML));
    QVERIFY(dataset);
    QCOMPARE(dataset->getDatasetName(), QStringLiteral("0A1B2001.xml"));
    QVERIFY(!QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("nowhere"))));
}

// Four threads create 25 datasets each for one job. If finding a free name and taking it were not
// one step, two threads could get the same number.
void tst_MetadataManager::concurrentCreatesGetDistinctNames()
{
    const int threads = 4;
    const int perThread = 25;
    QList<QThread *> workers;
    // Guards the names list, which the workers fill together.
    QMutex mutex;
    QStringList names;
    for (int t = 0; t < threads; ++t) {
        // The lambda refers to locals of this function, so the workers must have ended before it
        // returns.
        workers.append(QThread::create([&] {
            for (int i = 0; i < perThread; ++i) {
                std::unique_ptr<Metadata> dataset(MetadataManager::instance()->createDataset(
                    QStringLiteral("0A1B2"), MetadataXML, dataFile(QStringLiteral("catalog.xml"))));
                // A failed creation is just not recorded here; it shows up below as a count under
                // 100.
                if (dataset) {
                    QMutexLocker locker(&mutex);
                    names.append(dataset->getDatasetName());
                }
            }
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        // The wait is limited to a minute, and a thread is deleted after it has ended.
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    // The three counts catch different errors: failed creations, names handed out twice, and a
    // number of files on disk that does not match.
    QCOMPARE(names.size(), threads * perThread);
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), threads * perThread);
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), threads * perThread);
}

void tst_MetadataManager::open()
{
    // openDataset() takes the bare file name and looks it up in the datasets folder; the dataset
    // then reports the full path.
    QVERIFY(QFile::copy(dataFile(QStringLiteral("job.jdf")),
                        QDir(folder()).filePath(QStringLiteral("0A1B2000.jdf"))));
    std::unique_ptr<Metadata> dataset(
        MetadataManager::instance()->openDataset(QStringLiteral("0A1B2000.jdf"), MetadataJDF));
    QVERIFY(dataset);
    QCOMPARE(dataset->getType(), MetadataJDF);
    QCOMPARE(dataset->getPath(), QDir(folder()).absoluteFilePath(QStringLiteral("0A1B2000.jdf")));
    QVERIFY(dataset->hasValidData());

    QVERIFY(writeFile(QDir(folder()).filePath(QStringLiteral("0A1B2000.xml")), "<broken"));
    std::unique_ptr<Metadata> corrupt(
        MetadataManager::instance()->openDataset(QStringLiteral("0A1B2000.xml"), MetadataXML));
    QVERIFY(corrupt); // opening reads nothing: callers test the data
    QVERIFY(!corrupt->hasValidData());
    // The file exists this time, so the refusal is due to the unknown kind.
    QVERIFY(!MetadataManager::instance()->openDataset(QStringLiteral("0A1B2000.xml"),
                                                      MetadataType(8)));
}

// Goes through three refusals, each with its own message: an empty name, a missing file and a
// missing folder.
void tst_MetadataManager::openErrors()
{
    TestSupport::LogCapture log;
    MetadataManager *manager = MetadataManager::instance();
    QVERIFY(!manager->openDataset(QString(), MetadataXML));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Empty dataset file name"),
                         QStringLiteral("MetadataManager::openDataset")));

    QVERIFY(!manager->openDataset(QStringLiteral("0A1B2000.xml"), MetadataXML));
    QVERIFY(log.contains(SevAssert,
                         QStringLiteral("Dataset file does not exist: ")
                             + QDir(folder()).absoluteFilePath(QStringLiteral("0A1B2000.xml")),
                         QStringLiteral("MetadataManager::openDataset")));

    // The file is missing here too, but the message names the folder, so the folder is tested
    // first.
    const QString missing = QDir(folder()).filePath(QStringLiteral("gone"));
    manager->setDatasetsFolder(missing);
    QVERIFY(!manager->openDataset(QStringLiteral("0A1B2000.xml"), MetadataXML));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Datasets folder does not exists: ") + missing,
                         QStringLiteral("MetadataManager::openDataset")));
}

void tst_MetadataManager::removeDatasetsExcept()
{
    const QDir dir(folder());
    // The set covers a file to delete, one to keep, one whose name is kept in another case, and a
    // hidden one.
    for (const char *name : {"0A1B2000.xml", "0A1B2001.xml", "0A1B3000.jdf", ".hidden"})
        QVERIFY(writeFile(dir.filePath(QLatin1String(name)), QByteArray()));
    QVERIFY(dir.mkdir(QStringLiteral("sub")));
    TestSupport::LogCapture log;
    // Names are compared with their case, so "0a1b3000.jdf" does not protect 0A1B3000.jdf. Two
    // files go: that one and 0A1B2000.xml. The hidden file and the subfolder stay.
    MetadataManager::instance()->removeDatasetsExcept({QStringLiteral("0A1B2001.xml"),
                                                       QStringLiteral("0a1b3000.jdf")});
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral(".hidden"), QStringLiteral("0A1B2001.xml")}));
    QVERIFY(dir.exists(QStringLiteral("sub")));
    QCOMPARE(log.operations(SevDebug).count(QStringLiteral("Deleting unreferenced dataset")), 2);
    QVERIFY(log.contains(SevDebug, QStringLiteral("Deleting unreferenced dataset"),
                         QStringLiteral("MetadataManager::removeDatasetsExcept")));

    // An empty list keeps nothing, so the remaining visible file goes as well.
    MetadataManager::instance()->removeDatasetsExcept({});
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".hidden")});
}

// With the folder missing, the removal reports it and returns.
void tst_MetadataManager::removeWithoutFolder()
{
    TestSupport::LogCapture log;
    const QString missing = QDir(folder()).filePath(QStringLiteral("gone"));
    MetadataManager::instance()->setDatasetsFolder(missing);
    MetadataManager::instance()->removeDatasetsExcept({});
    QVERIFY(log.contains(SevAssert, QStringLiteral("Datasets folder does not exists: ") + missing,
                         QStringLiteral("MetadataManager::removeDatasetsExcept")));
}

// Failed rows expect the value 0 together with a false flag, since 0 alone could be a real result.
void tst_MetadataManager::rational_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("300/1") << "300/1" << 300.0 << true;
    QTest::newRow("1/3") << "1/3" << 1.0 / 3.0 << true;
    QTest::newRow("72") << "72" << 72.0 << true;
    QTest::newRow("-2.5") << "-2.5" << -2.5 << true;
    QTest::newRow("5/x") << "5/x" << 0.0 << false;
    QTest::newRow("abc") << "abc" << 0.0 << false;
    // The text is split at the first slash, leaving "2/1" as the divisor, which is no number.
    QTest::newRow("first slash") << "6/2/1" << 0.0 << false;
}

void tst_MetadataManager::rational()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected flag, so a function that forgot to set it would fail
    // in both directions.
    bool success = !ok;
    QCOMPARE(MetadataManager::convertRationalToDouble(text, success), value);
    QCOMPARE(success, ok);

    // A zero divisor counts as success and gives infinity, so a caller that needs a finite number
    // must test for that apart from the flag.
    bool zero = false;
    QVERIFY(qIsInf(MetadataManager::convertRationalToDouble(QStringLiteral("1/0"), zero)));
    QVERIFY(zero);
}

void tst_MetadataManager::finalizeAndRecreate()
{
    // The second call finds no instance and must do nothing. instance() then makes a new manager,
    // which needs the folder again because init() gave it to the old one.
    MetadataManager::finalize();
    MetadataManager::finalize();
    MetadataManager *manager = MetadataManager::instance();
    QVERIFY(manager);
    manager->setDatasetsFolder(folder());
    std::unique_ptr<Metadata> dataset(manager->createDataset(QStringLiteral("0A1B2"), MetadataXMP,
                                                             dataFile(QStringLiteral("packet.xmp"))));
    QVERIFY(dataset);
    QVERIFY(dataset->hasValidData());
}

void tst_MetadataManager::finalizeWaitsForCallerInside()
{
    MetadataManager *manager = MetadataManager::instance();
    writeFile(QDir(folder()).filePath(QStringLiteral("gone000.xml")), "<a/>");
    // The removal tells the path listeners; this one holds the caller there.
    QSemaphore inside;
    // Two semaphores set the order: "inside" tells the test that the removal has reached the
    // listener, and "release" lets it go on.
    QSemaphore release;
    const int listener = FileHandler::addPathListener(
        [&](const QString &path, FileHandler::PathEvent) {
            if (path.endsWith(QLatin1String("gone000.xml"))) {
                inside.release();
                release.acquire();
            }
        });
    // The removal runs in a thread of its own, because the listener blocks the thread that deletes
    // the file.
    std::thread caller([manager] { manager->removeDatasetsExcept({}); });
    QVERIFY(inside.tryAcquire(1, 30000));

    std::atomic<bool> finalized{false};
    // Also a thread of its own: finalize() is expected to block until the removal is released,
    // which happens further down in this function.
    std::thread finalizer([&finalized] {
        MetadataManager::finalize();
        finalized.store(true);
    });
    // Once finalize() has begun a new call through the pointer is refused;
    // finalize() itself still waits for the caller inside.
    for (int i = 0; i < 3000 && !finalized.load() && !manager->datasetsFolder().isNull(); ++i)
        QThread::msleep(10);
    // Must be read before the release; afterwards finalize() may end at any moment and the flag
    // would prove nothing. The loop above waits at most 3000 times 10 ms, so 30 seconds.
    const bool finalizedWithCallerInside = finalized.load();
    // Has to come before the joins: the caller waits for this release and the finalizer waits for
    // the caller, so joining first would hang.
    release.release();
    caller.join();
    finalizer.join();
    // The listener refers to the semaphores in this function, so it must be gone before they are.
    FileHandler::removePathListener(listener);
    // Tested after the joins, because a failing check returns at once and destroying a thread that
    // was not joined ends the program.
    QVERIFY2(!finalizedWithCallerInside, "the manager went while a call was inside it");
    // The held removal was still carried out in full after finalize() had begun.
    QVERIFY(!QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("gone000.xml"))));
    MetadataManager::instance()->setDatasetsFolder(folder());
}

// A pointer kept across finalize() must stay harmless to call: look-ups and creations give null,
// the other calls do nothing.
void tst_MetadataManager::staleManagerRefusesEveryCall()
{
    MetadataManager *stale = MetadataManager::instance();
    MetadataManager::finalize();
    writeFile(QDir(folder()).filePath(QStringLiteral("kept000.xml")), "<a/>");
    TestSupport::LogCapture capture;
    QVERIFY(stale->datasetsFolder().isNull());
    QVERIFY(stale->getDatasetFileName(QStringLiteral("A"), MetadataXML, true).isNull());
    QVERIFY(!stale->createDataset(QStringLiteral("A"), MetadataXML));
    QVERIFY(!stale->openDataset(QStringLiteral("kept000.xml"), MetadataXML));
    // If obeyed, this empty keep list would delete kept000.xml; the file's presence below shows
    // that the call was refused.
    stale->removeDatasetsExcept({});
    stale->setDatasetsFolder(QStringLiteral("/nowhere"));
    QVERIFY(QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("kept000.xml"))));
    // A new instance answers again; the stale pointer, should the new one
    // live elsewhere, still does not.
    MetadataManager *fresh = MetadataManager::instance();
    fresh->setDatasetsFolder(folder());
    QCOMPARE(fresh->datasetsFolder(), folder());
    if (fresh != stale)
        QVERIFY(stale->datasetsFolder().isNull());
}

// Two threads keep fetching and using the manager while this thread finalizes it again and again,
// so calls meet the instance before, during and after its end.
void tst_MetadataManager::finalizeWhileTwoThreadsCall()
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
    // Read once here, so the workers need not reach into the test object.
    const QString datasets = folder();
    TestSupport::LogCapture capture; // the refused look-ups' assertions
    auto work = [&] {
        while (!stop.load()) {
            MetadataManager *manager = MetadataManager::instance();
            manager->setDatasetsFolder(datasets);
            // Another thread may finalize the manager after any of these lines, so a null name is
            // a valid refusal. No file is ever made, so the one other right answer is T000.xml.
            const QString name = manager->getDatasetFileName(QStringLiteral("T"), MetadataXML, false);
            // Counted and compared later in the test's own thread, since a failing check in here
            // would merely leave the lambda.
            if (!name.isNull() && name != QLatin1String("T000.xml"))
                ++wrong;
            ++calls;
        }
    };
    std::thread first(work);
    std::thread second(work);
    // Until the other thread has called often, finalizes in between.
    for (int round = 0; round < 1000000 && (round < 200 || calls.load() < 200); ++round) {
        // Runs at least 200 rounds and goes on until the workers have made 200 calls, with a cap
        // on the rounds. Asking for the instance straight away gives the next finalize() something
        // to destroy.
        MetadataManager::finalize();
        MetadataManager::instance();
    }
    stop.store(true);
    first.join();
    second.join();
    // Without any calls, a count of zero wrong names would prove nothing.
    QVERIFY(calls.load() > 0);
    QCOMPARE(wrong.load(), 0);
    // The last round may have left a new instance that was never told the folder.
    MetadataManager::instance()->setDatasetsFolder(folder());
}

QTEST_GUILESS_MAIN(tst_MetadataManager)
#include "tst_metadatamanager.moc"
