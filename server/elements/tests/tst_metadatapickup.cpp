/*
 * Runs the four metadata pickup tools against jobs on disk and checks what they leave behind:
 * files, tickets, datasets, waiting lists and log messages. A test calls setUp() to build a flow,
 * a file manager and a tool, then job() to put files with tickets into the input folder, then
 * run() to execute the tool on one of them. That order matters, because job() needs the flow and
 * the tool's name, and run() finds the ticket by the path that job() returned. Results are read
 * back from the output folder through placedTicket() and datasetText(), not from the objects the
 * tool worked on. The tests are grouped by pickup mode, after a first group for failures that
 * arise whatever the mode.
 */
#include "server/elements/metadatapickup.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadatamanager.h"
#include "server/elements/pickupalgorithms.h"
#include "server/elements/pickupfilemanager.h"
#include "server/elements/tests/pickuptestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QTest>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace DVCore;
using PickupTest::Environment;
using PickupTest::listValue;
using PickupTest::scriptValue;
using TestSupport::LogCapture;
using Fields = QList<QPair<QString, QString>>;

namespace {

// These four texts are the values of the MetadataPickupMode field and choose the algorithm. They
// have to match the tool's own spelling exactly: a text it doesn't know ends in the "Can not find
// appropriate algorithm" assertion that frameFailures() provokes.
const QString kAlongside = QStringLiteral("Metadata alongside asset");
const QString kInJobFolder = QStringLiteral("Metadata in job folder asset");
const QString kRefersTo = QStringLiteral("Metadata refers to asset");
const QString kEmbeddedIn = QStringLiteral("Metadata embedded in asset");
// The function an assertion is expected to come from when the job fails outside an algorithm.
// Assertions raised inside one carry that algorithm's name instead, such as
// AlgorithmAlongside::applyAlgorithm.
const QString kFrame = QStringLiteral("MetadataPickupTool::executeJobImpl");
const QString kAttached = QStringLiteral("Metadata was attached to asset '%1'");
const QString kAttachFailed = QStringLiteral("Failed to attach metadata to asset '%1'");
// Messages are looked up by their text with the placeholders still in it. The values that belong
// to them are compared separately, as the argument, outfile and outfolder of the captured message.
const QString kRenamed = QStringLiteral("File '%1' was renamed to '%4' in folder '%3'");
const QString kAssetOutside = QStringLiteral("Asset '%1' is not inside the folder of its metadata");

// Script expressions of the tests: "dataset:NAME:TAG" is the text of the
// first TAG element of the job's dataset NAME; anything else is itself.
class DatasetEvaluator : public IScriptExpressionEvaluator
{
public:
    // Construction alone makes this object the process-wide evaluator, so it has to outlive every
    // test that runs a tool.
    DatasetEvaluator() { registerInstance(this); }
    // With a dataset Xml holding <order><asset>photo.jpg</asset></order>, "dataset:Xml:asset"
    // gives "photo.jpg", while a plain "photo.jpg" comes back unchanged. Whatever can't be
    // resolved gives an empty string, not an invalid QVariant.
    QVariant evaluate(const QString &expression, const Flow *, const QString &, const IJT *ticket,
                      const QString &, ILogInterface *) override
    {
        if (!expression.startsWith(QLatin1String("dataset:")))
            return expression;
        const QStringList parts = expression.split(QLatin1Char(':'));
        // Exactly three parts are accepted, so neither "dataset:Xml" nor a tag containing a colon
        // resolves.
        if (!ticket || parts.size() != 3)
            return QString();
        // The ticket arrives const, but the lookup is made through a non-const pointer. The
        // returned dataset object belongs to the caller and is deleted when this function returns.
        const std::unique_ptr<Metadata> dataset(const_cast<IJT *>(ticket)->getDataset(parts.at(1)));
        if (!dataset)
            return QString();
        QDomDocument document;
        document.setContent(dataset->getDatasetAsString());
        // Only direct children of the root element are searched. A missing child gives a null
        // element, whose text is empty, so an absent tag and an empty tag look the same to the
        // tool.
        return document.documentElement().firstChildElement(parts.at(2)).text();
    }
};

// Builds a one-page PDF whose catalog points to the given XMP as its metadata stream. Objects are
// numbered by their position in the list plus one, so the order of the insertions has to agree
// with the references written in them: "4 0 R" in the catalog is the fourth entry.
QByteArray makePdf(const QByteArray &xmp)
{
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>";
    objects << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // Length counts only the bytes of the packet. The line break before "endstream" is not part of
    // the stream data.
    objects << "<< /Type /Metadata /Subtype /XML /Length " + QByteArray::number(xmp.size())
                   + " >>\nstream\n" + xmp + "\nendstream";
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's "N 0
        // obj" line. The two header lines take 9 and 6 bytes, which puts object 1 at offset 15.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The table also counts the free entry 0, so four objects give "0 5". The same count goes into
    // Size in the trailer.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Cross-reference entries have a fixed width of 20 bytes including the space before the line
    // break, because readers compute an entry's position. Offset 15 is written as "0000000015
    // 00000 n ".
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// One complete XMP packet. embeddedPdf() finds it inside a PDF by its "application/pdf" value, and
// refersToOnXmpPickup() uses it as a metadata file of its own.
const QByteArray kPacket = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                           "<rdf:Description rdf:about=\"\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                           "<dc:format>application/pdf</dc:format>"
                           "</rdf:Description></rdf:RDF></x:xmpmeta>"
                           "<?xpacket end=\"w\"?>";

// Any name other than the first three gives an OpaquePickup, so a mistyped type doesn't fail here.
// constants() compares getName() with the requested type and would notice.
std::unique_ptr<MetadataPickupTool> makeTool(const QString &type, FlowProcessor *processor)
{
    if (type == QLatin1String("XMLPickup"))
        return std::make_unique<XMLPickup>(processor);
    if (type == QLatin1String("JDFPickup"))
        return std::make_unique<JDFPickup>(processor);
    if (type == QLatin1String("XMPPickup"))
        return std::make_unique<XMPPickup>(processor);
    return std::make_unique<OpaquePickup>(processor);
}


} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around each test function and, where
// there is a matching _data function, around each of its rows. No row therefore sees the files,
// tickets or waiting entries of the row before it.
class tst_MetadataPickup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constants_data();
    void constants();
    void frameFailures_data();
    void frameFailures();

    void alongsidePairs_data();
    void alongsidePairs();
    void alongsideAssetFileName();
    void alongsideFailures_data();
    void alongsideFailures();
    void alongsideAttachFailureKeepsPartnerWaiting();

    void embeddedPdf();
    void embeddedWithoutPacket();
    void embeddedOnlyForXmp_data();
    void embeddedOnlyForXmp();
    void embeddedFolder();

    void refersTo_data();
    void refersTo();
    void refersToOnXmpPickup();
    void refersToStaysInJobFolder_data();
    void refersToStaysInJobFolder();
    void refersToFailures_data();
    void refersToFailures();
    void refersToMetadataNotRemovable_data();
    void refersToMetadataNotRemovable();

    void inJobFolderSearch_data();
    void inJobFolderSearch();
    void inJobFolderFirstInListingWins();
    void inJobFolderSkipsLinksAndSpecialFiles();
    void inJobFolderFailures_data();
    void inJobFolderFailures();

private:
    // Builds flow, tool and (for "alongside") a manager for element 2.
    void setUp(const QString &type, const Fields &fields, int timeout = 0);
    QString job(const QString &folder, const QString &name, const QByteArray &content);
    JobResult run(const QString &path);
    // The ticket of the item in the output folder named like `path`.
    std::unique_ptr<IJT> placedTicket(const QString &name);
    QString datasetText(IJT *ticket, const QString &name);

    // Members are destroyed in the reverse of their declaration, which is the order cleanup() uses
    // too: the tool before the manager and the processor, then the flow, and the environment with
    // its folders last. Keep the two in step when adding a member.
    std::unique_ptr<Environment> m_env;
    std::unique_ptr<Flow> m_flow;
    std::unique_ptr<PickupTest::StandInProcessor> m_processor;
    // setUp() builds this for each mode and registers it with the processor as a raw pointer. Only
    // the alongside tests look at its waiting counts.
    std::unique_ptr<PickupFileManager> m_manager;
    std::unique_ptr<MetadataPickupTool> m_tool;
    // Inserting a second ticket under the same path would replace the pointer without deleting the
    // first, so each job needs a path of its own.
    QMap<QString, IJT *> m_tickets; // owned, by job path
};

void tst_MetadataPickup::initTestCase()
{
    // A function-local static lives until the process ends, which the registration made in its
    // constructor relies on.
    static DatasetEvaluator evaluator; // registered for the whole process
    QCOMPARE(IScriptExpressionEvaluator::instance(), &evaluator);
}

void tst_MetadataPickup::init()
{
    // Only the parts that don't depend on the element type are built here. The flow, the manager
    // and the tool wait for setUp(), which knows the type and the fields.
    m_env = std::make_unique<Environment>();
    m_processor = std::make_unique<PickupTest::StandInProcessor>();
}

void tst_MetadataPickup::cleanup()
{
    // The map holds plain pointers, so the tickets have to be deleted by hand. Qt Test runs this
    // after a failed check as well, which is why tests can return early without freeing anything.
    qDeleteAll(m_tickets);
    m_tickets.clear();
    m_tool.reset();
    m_manager.reset();
    m_processor.reset();
    m_flow.reset();
    m_env.reset();
}

void tst_MetadataPickup::setUp(const QString &type, const Fields &fields, int timeout)
{
    m_flow = m_env->makeFlow(type, fields);
    QVERIFY(m_flow);
    // The element under test has id 2 in flow F1. The manager and its registration with the
    // processor have to name the same element, or the tool fails with "Can not find pickup file
    // manager".
    m_manager = std::make_unique<PickupFileManager>(QStringLiteral("2"), m_flow.get(), timeout);
    m_processor->add(QStringLiteral("F1"), QStringLiteral("2"), m_manager.get());
    m_tool = makeTool(type, m_processor.get());
}

// Puts a file with the given content into the folder and keeps its ticket for run(). Empty content
// makes the job a folder, which the folder tests rely on. The name on disk carries a job prefix,
// so "photo.jpg" is not the final file name and callers take it from the returned path.
QString tst_MetadataPickup::job(const QString &folder, const QString &name,
                                const QByteArray &content)
{
    std::unique_ptr<IJT> ticket;
    const QString path = m_env->makeJob(m_flow.get(), folder, name, content, ticket,
                                        m_tool ? m_tool->getName() : QStringLiteral("XMLPickup"));
    // The map takes over ownership here, and cleanup() gives it up again.
    m_tickets.insert(path, ticket.release());
    return path;
}

// Executes the tool on a job made by job(). The ticket comes from the map and not from disk, so a
// test can alter it first, as the "unknown element" case does. The log is created for the same
// ticket, which ties the captured messages to this job.
JobResult tst_MetadataPickup::run(const QString &path)
{
    IJT *ticket = m_tickets.value(path);
    std::unique_ptr<Logging> log(
        LogManager::createLogInterface(m_tool->getShortName(), ticket, m_flow.get()));
    // The tool is initialised for this ticket before every execution, so one tool can handle
    // several jobs in turn, as the alongside tests need.
    m_tool->initJobExecution(ticket);
    return m_tool->executeJob(m_flow.get(), ticket, log.get());
}

// Reads the ticket stored for a file in the output folder. It shows what the tool wrote to disk,
// independent of the ticket object in m_tickets. The caller owns the result and has to check it
// for null.
std::unique_ptr<IJT> tst_MetadataPickup::placedTicket(const QString &name)
{
    return std::unique_ptr<IJT>(
        FileManager::instance()->getFileIJT(m_env->out + QLatin1Char('/') + name, false));
}

QString tst_MetadataPickup::datasetText(IJT *ticket, const QString &name)
{
    // The dataset file as written (the dataset objects give it re-indented).
    const std::unique_ptr<Metadata> dataset(ticket->getDataset(name));
    // The marker keeps a missing dataset apart from one whose file is empty.
    return dataset ? QString::fromUtf8(TestSupport::readFile(dataset->getPath()))
                   : QStringLiteral("<none>");
}

// --- Frame ---------------------------------------------------------------------

void tst_MetadataPickup::constants_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<int>("kind");
    // The kind is carried as an int, and constants() casts the tool's value in the same way, so
    // the enumeration needs no registration as a test data type.
    QTest::newRow("XML") << "XMLPickup" << "XML pickup" << int(MetadataXML);
    QTest::newRow("JDF") << "JDFPickup" << "JDF pickup" << int(MetadataJDF);
    QTest::newRow("XMP") << "XMPPickup" << "XMP pickup" << int(MetadataXMP);
    QTest::newRow("Opaque") << "OpaquePickup" << "Opaque pickup" << int(MetadataOpaque);
}

void tst_MetadataPickup::constants()
{
    QFETCH(QString, type);
    QFETCH(QString, shortName);
    QFETCH(int, kind);
    // None of the queried values depend on a flow or a job, so the tool is built without a
    // processor.
    const std::unique_ptr<MetadataPickupTool> tool = makeTool(type, nullptr);
    QCOMPARE(tool->getName(), type);
    QCOMPARE(tool->getShortName(), shortName);
    QCOMPARE(int(tool->getMetadataType()), kind);
    QVERIFY(tool->isReadyForUse());
    QCOMPARE(tool->getExecutionMode(), int(ExecutionSerialized));
    QCOMPARE(tool->getTaskCategory(), TaskCategoryDefault);
    QCOMPARE(tool->getExecutionGroup(), QStringLiteral("com.tamsel.builtin.") + type);
}

void tst_MetadataPickup::frameFailures_data()
{
    // The word names a branch in frameFailures(). A word without a branch would leave the job
    // intact, and the test would then fail because the job succeeds.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("assertion"); // "%path" and "%out" are replaced
    QTest::newRow("two outgoing connections")
        << "second connection" << "Metadata tool should have only one outgoing connection";
    QTest::newRow("no outgoing connection")
        << "no connection" << "Metadata tool should have only one outgoing connection";
    QTest::newRow("output folder not in the flow")
        << "unknown destination" << "Missing metadata tool output folder in the flow";
    QTest::newRow("output folder missing on disk")
        << "no output folder" << "Folder for outgoing connection does not exist: %out";
    QTest::newRow("unknown pickup mode") << "unknown mode" << "Can not find appropriate algorithm";
    QTest::newRow("element not in the flow")
        << "unknown element" << "Missing metadata tool object in the flow";
    QTest::newRow("job missing") << "no job" << "Input file does not exists: %path";
}

void tst_MetadataPickup::frameFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, assertion);
    // The mode is a field of the flow element, so this fault has to be chosen before setUp(). The
    // other faults are applied once the flow and the job exist, so that the injected one is the
    // only thing wrong.
    const QString mode = fault == QLatin1String("unknown mode") ? QStringLiteral("Metadata somewhere")
                                                                : kEmbeddedIn;
    setUp(QStringLiteral("XMPPickup"),
          {{"MetadataPickupMode", mode}, {"MetadataDatasetName", "Xmp"}});
    const QString path = job(m_env->in, QStringLiteral("a.pdf"), makePdf(kPacket));
    if (fault == QLatin1String("second connection")) {
        // A second connection leaves element 2, next to connection 5, which the flow already has.
        // Exactly one is accepted: none and two give the same assertion.
        QVERIFY(!m_flow->createFromXml(QStringLiteral(
                            "<Object Id=\"6\" Class=\"connection\"><Fields><Type>Move</Type>"
                            "<Sourceobject>2</Sourceobject><Destobject>3</Destobject></Fields>"
                            "</Object>"))
                     .isNull());
    } else if (fault == QLatin1String("no connection")) {
        QVERIFY(m_flow->removeOutgoingConnections(QStringLiteral("2")));
    } else if (fault == QLatin1String("unknown destination")) {
        // Connection 5 now points to an object 9 that the flow doesn't contain. The connection
        // count is still right, so the tool gets as far as looking up the destination.
        m_flow->getFlowObject(QStringLiteral("5"))
            .getField(QStringLiteral("Destobject"))
            .setValue(QStringLiteral("9"), false);
    } else if (fault == QLatin1String("no output folder")) {
        // The flow still names the folder and only the directory is gone, which separates this
        // case from the unknown destination.
        QVERIFY(QDir(m_env->out).removeRecursively());
    } else if (fault == QLatin1String("unknown element")) {
        // The active action of the ticket tells the tool which element it is working for, so an id
        // the flow doesn't have makes that lookup fail.
        m_tickets.value(path)->getActiveAction().setProperty(QStringLiteral("ObjectId"),
                                                             QStringLiteral("42"));
    } else if (fault == QLatin1String("no job")) {
        QVERIFY(QFile::remove(path));
    }
    // The rows can only hold placeholders, because the folders and the job's prefixed name exist
    // only once the test is running.
    assertion.replace(QLatin1String("%path"), path).replace(QLatin1String("%out"), m_env->out);

    LogCapture capture;
    QCOMPARE(run(path), JobFailed);
    QVERIFY2(capture.contains(SevAssert, assertion, kFrame), qPrintable(capture.dump()));
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
}

// --- Alongside -----------------------------------------------------------------

void tst_MetadataPickup::alongsidePairs_data()
{
    QTest::addColumn<QString>("metadataName");
    QTest::addColumn<QString>("assetName");
    QTest::addColumn<bool>("metadataFirst");
    // Two naming rules make a pair. Either the base names agree without regard to case, as in
    // Photo.XML and photo.jpg, or the metadata is named after the asset's full name, as in
    // photo.jpg.xml. Each pair is tried in both orders, since either file may have to wait for the
    // other.
    QTest::newRow("photo.xml, then photo.jpg") << "photo.xml" << "photo.jpg" << true;
    QTest::newRow("photo.jpg, then photo.xml") << "photo.xml" << "photo.jpg" << false;
    QTest::newRow("Photo.XML, then photo.jpg") << "Photo.XML" << "photo.jpg" << true;
    QTest::newRow("photo.jpg, then Photo.XML") << "Photo.XML" << "photo.jpg" << false;
    QTest::newRow("photo.jpg.xml, then photo.jpg") << "photo.jpg.xml" << "photo.jpg" << true;
    QTest::newRow("photo.jpg, then photo.jpg.xml") << "photo.jpg.xml" << "photo.jpg" << false;
}

void tst_MetadataPickup::alongsidePairs()
{
    QFETCH(QString, metadataName);
    QFETCH(QString, assetName);
    QFETCH(bool, metadataFirst);
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kAlongside},
           {"MetadataDatasetName", "Xml"},
           {"MetadataFileTypes", listValue("patterns", {"*.xml"})}});
    const QByteArray metadataContent = "<order><id>17</id></order>";
    const QString metadata = job(m_env->in, metadataName, metadataContent);
    const QString asset = job(m_env->in, assetName, "image");
    // Both files are in the folder from the start, but the tool learns of each only when its job
    // is run. The order of the runs alone decides which file waits.
    const QString first = metadataFirst ? metadata : asset;
    const QString second = metadataFirst ? asset : metadata;

    LogCapture capture;
    // Finished here means parked: the file stays in the input folder and the manager counts it as
    // waiting for its partner.
    QCOMPARE(run(first), JobFinished);
    QVERIFY(QFileInfo::exists(first));
    QCOMPARE(m_manager->waitingMetadata(), metadataFirst ? 1 : 0);
    QCOMPARE(m_manager->waitingAssets(), metadataFirst ? 0 : 1);
    {
        // The block frees this copy of the ticket before the second run works on the same job.
        std::unique_ptr<IJT> parked(FileManager::instance()->getFileIJT(first, false));
        QVERIFY(parked);
        QCOMPARE(parked->getState(), IJTStateCopied);
        // Only a waiting metadata file records the pickup's work.
        QCOMPARE(parked->getOccurenceList(QStringLiteral("Processed")).size(),
                 metadataFirst ? 1 : 0);
    }
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());

    // The second run completes the pair from either side. The asset is placed in the output
    // folder, and the metadata file disappears from disk because its content now lives in the
    // asset's dataset.
    QCOMPARE(run(second), JobFinished);
    const QString placedName = QFileInfo(asset).fileName();
    QCOMPARE(TestSupport::entries(m_env->out), QStringList(placedName));
    QCOMPARE(TestSupport::readFile(m_env->out + QLatin1Char('/') + placedName), QByteArray("image"));
    QVERIFY(!QFileInfo::exists(asset));
    QVERIFY(!QFileInfo::exists(metadata));
    QCOMPARE(m_manager->waitingAssets() + m_manager->waitingMetadata(), 0);
    std::unique_ptr<IJT> placed = placedTicket(placedName);
    QVERIFY(placed);
    QCOMPARE(placed->getState(), IJTStateMoved);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")), QString::fromUtf8(metadataContent));
    const QList<OccurrenceFullInfo> processed = placed->getOccurenceList(QStringLiteral("Processed"));
    // There is one entry whichever file came first. A waiting metadata file had recorded one on
    // its own ticket, and that must not add up to two on the asset.
    QCOMPARE(processed.size(), 1);
    QCOMPARE(processed.first().Module, QStringLiteral("XMLPickup"));
    QCOMPARE(processed.first().OutElement, QStringLiteral("Out"));
    QCOMPARE(processed.first().ConnectionType, QStringLiteral("Move"));
    // This message names the asset by its full path, whereas the rename message below carries the
    // bare file name.
    QVERIFY(capture.contains(SevInfo, kAttached, asset));
    const LogMessage renamed = capture.find(kRenamed);
    QCOMPARE(renamed.argument, placedName);
    QCOMPARE(renamed.outfile, placedName);
    QCOMPARE(renamed.outfolder, m_env->out);
}

void tst_MetadataPickup::alongsideAssetFileName()
{
    // The metadata is called order-17.xml, so its own name matches neither asset. The expression
    // supplies "Photo.JPG" instead, which has to match photo.jpg despite the difference in case.
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kAlongside},
           {"MetadataDatasetName", "Order"},
           {"MetadataFileTypes", listValue("patterns", {"*.xml"})},
           {"AssetFileName:scriptexp", scriptValue("Photo.JPG")}});
    const QString asset = job(m_env->in, QStringLiteral("photo.jpg"), "image");
    const QString other = job(m_env->in, QStringLiteral("other.jpg"), "other");
    const QString metadata = job(m_env->in, QStringLiteral("order-17.xml"), "<order/>");
    // The unrelated asset is parked first. Taking simply the oldest waiting asset would pick this
    // one, so the test shows that the name decides.
    QCOMPARE(run(other), JobFinished);
    QCOMPARE(run(asset), JobFinished);
    QCOMPARE(run(metadata), JobFinished);
    std::unique_ptr<IJT> placed = placedTicket(QFileInfo(asset).fileName());
    QVERIFY(placed);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Order")), QStringLiteral("<order/>"));
    QVERIFY(QFileInfo::exists(other));
    // Two assets were waiting and one was taken, which leaves other.jpg.
    QCOMPARE(m_manager->waitingAssets(), 1);
}

void tst_MetadataPickup::alongsideFailures_data()
{
    QTest::addColumn<QString>("fileTypes"); // "-": no field
    QTest::addColumn<bool>("withManager");
    QTest::addColumn<QString>("assertion");
    QTest::newRow("no manager") << listValue("patterns", {"*.xml"}) << false
                                << "Can not find pickup file manager: ";
    // A missing field takes the element type's default ("*.xml"), so only
    // an empty one fails.
    QTest::newRow("empty file types") << "" << true << "Metadata file types should not be empty: ";
    // The field has to hold an encoded list as listValue() makes it. A bare pattern is not empty,
    // so it passes the first check and fails when the filter is built.
    QTest::newRow("file types not a list") << "*.xml" << true
                                           << "Can not create metadata files filter: ";
}

void tst_MetadataPickup::alongsideFailures()
{
    QFETCH(QString, fileTypes);
    QFETCH(bool, withManager);
    QFETCH(QString, assertion);
    Fields fields{{"MetadataPickupMode", kAlongside}, {"MetadataDatasetName", "Xml"}};
    if (fileTypes != QLatin1String("-"))
        fields.append({"MetadataFileTypes", fileTypes});
    setUp(QStringLiteral("XMLPickup"), fields);
    // Only the registration is dropped. m_manager itself stays alive, so the waiting counts can
    // still be read at the end.
    if (!withManager)
        m_processor->managers.clear();
    const QString path = job(m_env->in, QStringLiteral("photo.xml"), "<a/>");
    LogCapture capture;
    QCOMPARE(run(path), JobFailed);
    // The assertion text ends with the path of the job, which is why the rows stop at a colon and
    // a space.
    QVERIFY2(capture.contains(SevAssert, assertion + path,
                              QStringLiteral("AlgorithmAlongside::applyAlgorithm")),
             qPrintable(capture.dump()));
    QCOMPARE(m_manager->waitingAssets() + m_manager->waitingMetadata(), 0);
}

// A pairing that fails leaves the waiting partner waiting (for another
// partner or its time-out) instead of forgetting it in its folder.
void tst_MetadataPickup::alongsideAttachFailureKeepsPartnerWaiting()
{
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kAlongside},
           {"MetadataDatasetName", "Xml"},
           {"MetadataFileTypes", listValue("patterns", {"*.xml"})}});
    const QString metadata = job(m_env->in, QStringLiteral("photo.xml"), "<a/>");
    const QString asset = job(m_env->in, QStringLiteral("photo.jpg"), "image");
    QCOMPARE(run(metadata), JobFinished);

    // Datasets now belong in a folder that doesn't exist, so the partner is found but its metadata
    // can't be attached.
    MetadataManager::instance()->setDatasetsFolder(m_env->env.root.filePath("missing"));
    LogCapture capture;
    QCOMPARE(run(asset), JobFailed);
    // The manager is shared by the whole process. Without this the retry below would fail for the
    // same reason as the first attempt.
    MetadataManager::instance()->setDatasetsFolder(m_env->env.datasets);
    QVERIFY(capture.contains(SevError, kAttachFailed, asset));
    QVERIFY(QFileInfo::exists(asset));
    QVERIFY(QFileInfo::exists(metadata));
    // The count alone isn't enough, as the entry must also still be usable. The second photo.jpg
    // proves that by pairing with the same metadata file.
    QCOMPARE(m_manager->waitingMetadata(), 1);

    // The same name can be used again because this job gets a path of its own. The first asset is
    // still in the folder.
    const QString next = job(m_env->in, QStringLiteral("photo.jpg"), "second");
    QCOMPARE(run(next), JobFinished);
    std::unique_ptr<IJT> placed = placedTicket(QFileInfo(next).fileName());
    QVERIFY(placed);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")), QStringLiteral("<a/>"));
    QVERIFY(!QFileInfo::exists(metadata));
}

// --- Embedded ------------------------------------------------------------------

void tst_MetadataPickup::embeddedPdf()
{
    setUp(QStringLiteral("XMPPickup"),
          {{"MetadataPickupMode", kEmbeddedIn}, {"MetadataDatasetName", "Xmp"}});
    const QString path = job(m_env->in, QStringLiteral("report.pdf"), makePdf(kPacket));
    LogCapture capture;
    QCOMPARE(run(path), JobFinished);
    const QString name = QFileInfo(path).fileName();
    QCOMPARE(TestSupport::entries(m_env->out), QStringList(name));
    std::unique_ptr<IJT> placed = placedTicket(name);
    QVERIFY(placed);
    // The check looks for one value from the packet and doesn't require the dataset to equal the
    // packet byte for byte.
    QVERIFY2(datasetText(placed.get(), QStringLiteral("Xmp")).contains(QLatin1String("application/pdf")),
             qPrintable(datasetText(placed.get(), QStringLiteral("Xmp"))));
    QVERIFY(capture.contains(SevInfo, kAttached, path));
    QVERIFY(capture.operations(SevError).isEmpty());
    // The extracted packet leaves nothing behind.
    QCOMPARE(TestSupport::tree(m_env->temp), QStringList());
}

void tst_MetadataPickup::embeddedWithoutPacket()
{
    setUp(QStringLiteral("XMPPickup"), {{"MetadataPickupMode", kEmbeddedIn},
                                        {"MetadataDatasetName", "Xmp"},
                                        {"SynchronizeExifFields", "No"}});
    const QString path = job(m_env->in, QStringLiteral("notes.txt"), "plain text");
    LogCapture capture;
    // A file without a packet is not a failed job. It moves on to the output folder with an error
    // in the log, no dataset and the usual single Processed entry.
    QCOMPARE(run(path), JobFinished);
    const QString name = QFileInfo(path).fileName();
    QVERIFY(capture.contains(SevError, QStringLiteral("Failed to extract metadata from file '%1'"),
                             name));
    std::unique_ptr<IJT> placed = placedTicket(name);
    QVERIFY(placed);
    QCOMPARE(placed->getAllDatasetTags(), QStringList());
    QCOMPARE(placed->getOccurenceList(QStringLiteral("Processed")).size(), 1);
    QCOMPARE(TestSupport::tree(m_env->temp), QStringList());
}

void tst_MetadataPickup::embeddedOnlyForXmp_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("XML") << "XMLPickup";
    QTest::newRow("JDF") << "JDFPickup";
    QTest::newRow("Opaque") << "OpaquePickup";
}

void tst_MetadataPickup::embeddedOnlyForXmp()
{
    QFETCH(QString, type);
    setUp(type, {{"MetadataPickupMode", kEmbeddedIn}, {"MetadataDatasetName", "D"}});
    // This is the same PDF that embeddedPdf() handles successfully, so the failure comes from the
    // element type and not from the file.
    const QString path = job(m_env->in, QStringLiteral("report.pdf"), makePdf(kPacket));
    LogCapture capture;
    // The job fails before anything is placed: the file stays where it was and the output folder
    // stays empty.
    QCOMPARE(run(path), JobFailed);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
    // No message of the job.
    for (const LogMessage &message : capture.messages())
        QVERIFY2(message.severity == SevProgress || message.severity == SevAssert,
                 qPrintable(capture.dump()));
}

void tst_MetadataPickup::embeddedFolder()
{
    setUp(QStringLiteral("XMPPickup"),
          {{"MetadataPickupMode", kEmbeddedIn}, {"MetadataDatasetName", "Xmp"}});
    // Empty content makes this job a folder, and embedded metadata can only be read from a single
    // file.
    const QString path = job(m_env->in, QStringLiteral("Folder"), QByteArray());
    LogCapture capture;
    QCOMPARE(run(path), JobFailed);
    QVERIFY(capture.contains(SevError, QStringLiteral("Asset '%1' should be a single file"),
                             QFileInfo(path).fileName()));
    QVERIFY(QFileInfo(path).isDir());
}

// --- Refers to -----------------------------------------------------------------

void tst_MetadataPickup::refersTo_data()
{
    QTest::addColumn<bool>("moveAsset");
    QTest::newRow("asset copied") << false;
    QTest::newRow("asset moved") << true;
}

void tst_MetadataPickup::refersTo()
{
    QFETCH(bool, moveAsset);
    // The asset path is read from the metadata itself. The tool has to attach the metadata file as
    // dataset Xml before it evaluates the expression, or the evaluator finds no dataset and gives
    // an empty path.
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kRefersTo},
           {"MetadataDatasetName", "Xml"},
           {"MetadataAssetPath:scriptexp", scriptValue("dataset:Xml:asset")},
           {"MetadataDeleteAsset", moveAsset ? "Yes" : "No"}});
    const QString asset = m_env->in + QStringLiteral("/photo.jpg");
    // The asset is written as a plain file and not through job(), so it has neither a ticket nor a
    // prefix. In this mode only the metadata file is a job.
    QVERIFY(TestSupport::writeFile(asset, "image"));
    const QByteArray content = "<order><asset>photo.jpg</asset></order>";
    const QString metadata = job(m_env->in, QStringLiteral("order.xml"), content);
    const QString prefix = FileManager::getPrefix(QFileInfo(metadata).fileName());

    LogCapture capture;
    QCOMPARE(run(metadata), JobFinished);
    // The placed asset takes over the prefix of the metadata job, so with prefix P photo.jpg
    // becomes _P_photo.jpg.
    const QString placedName = QLatin1Char('_') + prefix + QStringLiteral("_photo.jpg");
    QCOMPARE(TestSupport::entries(m_env->out), QStringList(placedName));
    QCOMPARE(TestSupport::readFile(m_env->out + QLatin1Char('/') + placedName), QByteArray("image"));
    // The field decides only whether the original asset survives. The metadata file is used up in
    // both rows.
    QCOMPARE(QFileInfo::exists(asset), !moveAsset);
    QVERIFY(!QFileInfo::exists(metadata));
    std::unique_ptr<IJT> placed = placedTicket(placedName);
    QVERIFY(placed);
    QCOMPARE(placed->getState(), IJTStateMoved);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")), QString::fromUtf8(content));
    QCOMPARE(placed->getOccurenceList(QStringLiteral("Processed")).size(), 1);
    QVERIFY(capture.contains(SevInfo, QStringLiteral("Metadata '%1' was attached to the asset"),
                             metadata));
    const LogMessage renamed = capture.find(kRenamed);
    QCOMPARE(renamed.argument, QStringLiteral("photo.jpg"));
    QCOMPARE(renamed.outfile, placedName);
}

// The mode is not tied to the element type.
void tst_MetadataPickup::refersToOnXmpPickup()
{
    // The path is a fixed text here and not a script expression, so the content of the metadata
    // plays no part in finding the asset.
    setUp(QStringLiteral("XMPPickup"),
          {{"MetadataPickupMode", kRefersTo},
           {"MetadataDatasetName", "Xmp"},
           {"MetadataAssetPath", "photo.jpg"}});
    QVERIFY(TestSupport::writeFile(m_env->in + QStringLiteral("/photo.jpg"), "image"));
    const QString metadata = job(m_env->in, QStringLiteral("photo.xmp"), kPacket);
    QCOMPARE(run(metadata), JobFinished);
    const QString placedName = QLatin1Char('_')
        + FileManager::getPrefix(QFileInfo(metadata).fileName()) + QStringLiteral("_photo.jpg");
    std::unique_ptr<IJT> placed = placedTicket(placedName);
    QVERIFY(placed);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xmp")), QString::fromUtf8(kPacket));
}

void tst_MetadataPickup::refersToStaysInJobFolder_data()
{
    QTest::addColumn<QString>("assetText"); // "%in" and "%root" are replaced
    QTest::addColumn<bool>("allowed");
    QTest::newRow("name") << "photo.jpg" << true;
    QTest::newRow("sub-folder") << "sub/photo.jpg" << true;
    // What counts is where the path ends up, not whether it contains "..". This one returns to the
    // job folder and is fine, while "sub/../../secret.jpg" goes down one level and up two and is
    // refused.
    QTest::newRow("dot") << "./sub/../photo.jpg" << true;
    QTest::newRow("absolute inside") << "%in/sub/photo.jpg" << true;
    // Links are judged by their target, so inner-link.jpg passes and outer-link.jpg doesn't,
    // although both lie in the job folder.
    QTest::newRow("link inside to inside") << "inner-link.jpg" << true;
    QTest::newRow("parent") << "../secret.jpg" << false;
    QTest::newRow("parent through a sub-folder") << "sub/../../secret.jpg" << false;
    QTest::newRow("absolute outside") << "%root/secret.jpg" << false;
    QTest::newRow("absolute outside through the folder") << "%in/../secret.jpg" << false;
    QTest::newRow("link to outside") << "outer-link.jpg" << false;
    // The folder doesn't count as being inside itself. If it did, moving the asset would move the
    // whole input folder away.
    QTest::newRow("folder itself") << "." << false;
    QTest::newRow("folder itself, absolute") << "%in" << false;
    QTest::newRow("parent folder") << ".." << false;
}

// The asset path comes from the metadata: it never reaches a file outside
// the metadata job's folder.
void tst_MetadataPickup::refersToStaysInJobFolder()
{
    QFETCH(QString, assetText);
    QFETCH(bool, allowed);
    // Moving is switched on because it makes a wrong answer visible: an accepted outside path
    // would remove secret.jpg from its place and not merely copy it.
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kRefersTo},
           {"MetadataDatasetName", "Xml"},
           {"MetadataAssetPath:scriptexp", scriptValue("dataset:Xml:asset")},
           {"MetadataDeleteAsset", "Yes"}});
    const QString root = m_env->env.root.path();
    const QString secret = root + QStringLiteral("/secret.jpg");
    QVERIFY(TestSupport::writeFile(secret, "secret"));
    QVERIFY(TestSupport::writeFile(m_env->in + QStringLiteral("/photo.jpg"), "image"));
    QVERIFY(TestSupport::writeFile(m_env->in + QStringLiteral("/sub/photo.jpg"), "image"));
    QVERIFY(QFile::link(secret, m_env->in + QStringLiteral("/outer-link.jpg")));
    QVERIFY(QFile::link(m_env->in + QStringLiteral("/photo.jpg"),
                        m_env->in + QStringLiteral("/inner-link.jpg")));
    assetText.replace(QLatin1String("%in"), m_env->in).replace(QLatin1String("%root"), root);
    // The text goes into an XML element, so characters such as & in a folder name have to be
    // escaped, or the evaluator could not read the path back.
    const QString metadata =
        job(m_env->in, QStringLiteral("order.xml"),
            "<order><asset>" + assetText.toHtmlEscaped().toUtf8() + "</asset></order>");

    LogCapture capture;
    QCOMPARE(run(metadata), allowed ? JobFinished : JobFailed);
    QCOMPARE(TestSupport::readFile(secret), QByteArray("secret"));
    QCOMPARE(TestSupport::entries(m_env->out).size(), allowed ? 1 : 0);
    // The metadata file is used up only together with a placed asset. A refused path leaves it in
    // the folder.
    QCOMPARE(QFileInfo::exists(metadata), !allowed);
    // This matters for the rows that name the folder itself, where a wrong move would take it
    // away.
    QVERIFY(QFileInfo(m_env->in).isDir());
    if (allowed) {
        const QString placed = m_env->out + QLatin1Char('/') + TestSupport::entries(m_env->out).first();
        // Each target inside the folder holds the same content, and the outside file holds
        // something else, so one comparison covers all allowed rows.
        QCOMPARE(TestSupport::readFile(placed), QByteArray("image"));
    } else {
        // The error shows the path as the metadata gave it, not the resolved one.
        QVERIFY2(capture.contains(SevError, kAssetOutside, assetText), qPrintable(capture.dump()));
    }
}

void tst_MetadataPickup::refersToFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("argument"); // "%job" is the job's path
    QTest::newRow("asset missing") << "missing asset" << "Failed to find asset '%1'" << "nothere.jpg";
    // The asset element is there but empty, so the expression gives an empty path. It has to be
    // reported as a missing asset and must not resolve to the job folder.
    QTest::newRow("no asset path") << "empty path" << "Failed to find asset '%1'" << "";
    QTest::newRow("job is a folder") << "folder" << "Metadata '%1' should be a single file" << "%job";
    QTest::newRow("dataset can't be made")
        << "no datasets" << "Failed to attach metadata '%1'" << "%job";
}

void tst_MetadataPickup::refersToFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, argument);
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kRefersTo},
           {"MetadataDatasetName", "Xml"},
           {"MetadataAssetPath:scriptexp", scriptValue("dataset:Xml:asset")}});
    const QString assetName = fault == QLatin1String("empty path") ? QString()
                                                                   : QStringLiteral("nothere.jpg");
    const QString path = fault == QLatin1String("folder")
        ? job(m_env->in, QStringLiteral("order"), QByteArray())
        : job(m_env->in, QStringLiteral("order.xml"),
              "<order><asset>" + assetName.toUtf8() + "</asset></order>");
    if (fault == QLatin1String("no datasets"))
        MetadataManager::instance()->setDatasetsFolder(m_env->env.root.filePath("missing"));
    argument.replace(QLatin1String("%job"), path);
    LogCapture capture;
    // The result is kept so that the datasets folder can be put back before the first check. A
    // failing QCOMPARE returns at once and would skip the restore.
    const JobResult result = run(path);
    MetadataManager::instance()->setDatasetsFolder(m_env->env.datasets);
    QCOMPARE(result, JobFailed);
    QVERIFY2(capture.contains(SevError, message, argument), qPrintable(capture.dump()));
    // Whatever the fault, the metadata job stays in place and nothing reaches the output folder.
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
}

void tst_MetadataPickup::refersToMetadataNotRemovable_data()
{
    QTest::addColumn<bool>("moveAsset");
    QTest::newRow("copied asset is deleted") << false;
    QTest::newRow("moved asset goes back") << true;
}

// The metadata job can't be removed after its asset was placed: the job
// fails and the placed asset is withdrawn without losing the asset.
void tst_MetadataPickup::refersToMetadataNotRemovable()
{
    QFETCH(bool, moveAsset);
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kRefersTo},
           {"MetadataDatasetName", "Xml"},
           {"MetadataAssetPath", "sub/photo.jpg"},
           {"MetadataDeleteAsset", moveAsset ? "Yes" : "No"}});
    // The asset sits in a sub-folder on purpose. Deleting or moving a file needs write permission
    // on the folder that holds it, so locking the input folder alone blocks the removal of
    // order.xml while the asset can still be moved out of sub and back.
    const QString asset = m_env->in + QStringLiteral("/sub/photo.jpg");
    QVERIFY(TestSupport::writeFile(asset, "image"));
    const QString metadata = job(m_env->in, QStringLiteral("order.xml"), "<order/>");
    TestSupport::openUp(m_env->env.root.path());
    // The value grants read and execute to everyone and write to nobody, so entries can be listed
    // and opened but not removed.
    QVERIFY(QFile::setPermissions(m_env->in, QFileDevice::Permissions(0x5555)));

    LogCapture capture;
    JobResult result;
    {
        // The superuser isn't held back by folder permissions, so the run happens without those
        // rights. The block limits this to the run itself.
        TestSupport::Unprivileged unprivileged;
        result = run(metadata);
    }
    // The owner gets write permission back before any check can return early, because the
    // environment has to be able to delete its folders afterwards.
    QVERIFY(QFile::setPermissions(m_env->in, QFileDevice::Permissions(0x7755)));
    QCOMPARE(result, JobFailed);
    QVERIFY2(capture.contains(SevInfo, QStringLiteral("Can't remove file '%1'"), metadata),
             qPrintable(capture.dump()));
    QVERIFY(QFileInfo::exists(metadata));
    // The asset has to be intact in both rows, for different reasons: a copied one never left its
    // place, and a moved one must have been brought back from the output folder.
    QCOMPARE(TestSupport::readFile(asset), QByteArray("image"));
    QCOMPARE(TestSupport::entries(m_env->out), QStringList());
}

// --- In job folder ---------------------------------------------------------------

void tst_MetadataPickup::inJobFolderSearch_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("found"); // relative; empty: none
    // Depth counts the job folder itself as level 1, so sub/job.xml lies on level 2 and is found
    // with depth 2 but not with depth 1.
    QTest::newRow("top level") << QStringList{"job.xml", "page.pdf"} << 1 << "job.xml";
    QTest::newRow("one level down, depth 1") << QStringList{"sub/job.xml"} << 1 << "";
    QTest::newRow("one level down, depth 2") << QStringList{"sub/job.xml"} << 2 << "sub/job.xml";
    // The search goes level by level. A search that descended into folder "a" first would return
    // a/deep.xml, but top.xml wins because it is on level 1.
    QTest::newRow("level 1 before level 2")
        << QStringList{"a/deep.xml", "top.xml", "z/deeper.xml"} << 2 << "top.xml";
    QTest::newRow("level 2 before level 3")
        << QStringList{"a/b/deep.xml", "c/mid.xml"} << 3 << "c/mid.xml";
    QTest::newRow("hidden file") << QStringList{".job.xml"} << 3 << "";
    QTest::newRow("hidden folder") << QStringList{".hidden/job.xml"} << 3 << "";
    // A negative depth finds nothing, yet the job still finishes with an error in the log. Depth 0
    // is different: it fails the job with an assertion, as inJobFolderFailures() shows.
    QTest::newRow("negative depth") << QStringList{"job.xml"} << -1 << "";
    QTest::newRow("nothing matches") << QStringList{"job.txt"} << 1 << "";
}

void tst_MetadataPickup::inJobFolderSearch()
{
    QFETCH(QStringList, files);
    QFETCH(int, depth);
    QFETCH(QString, found);
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kInJobFolder},
           {"MetadataDatasetName", "Xml"},
           {"MetadataFileFilters", listValue("patterns", {"*.xml"})},
           {"MetadataSearchDepth", QString::number(depth)}});
    const QString path = job(m_env->in, QStringLiteral("Job"), QByteArray());
    // Each file contains its own relative path, so the dataset text tells which one was picked.
    // The comparison uses the raw file text, so it doesn't matter that "<sub/job.xml/>" is not
    // well-formed XML.
    for (const QString &file : qAsConst(files))
        QVERIFY(TestSupport::writeFile(path + QLatin1Char('/') + file, "<" + file.toUtf8() + "/>"));

    LogCapture capture;
    // The job is placed whether or not metadata was found. A missing file costs only the dataset
    // and adds an error to the log.
    QCOMPARE(run(path), JobFinished);
    const QString name = QFileInfo(path).fileName();
    QCOMPARE(TestSupport::entries(m_env->out), QStringList(name));
    std::unique_ptr<IJT> placed = placedTicket(name);
    QVERIFY(placed);
    const bool none = found.isEmpty();
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")),
             none ? QStringLiteral("<none>") : "<" + found + "/>");
    // Comparing the two flags checks both directions: the error has to appear when nothing is
    // found and must be absent otherwise.
    QCOMPARE(capture.contains(SevError, QStringLiteral("Failed to find metadata file in folder '%1'"),
                              name),
             none);
    // This mode logs its own rename text without quotes around the placeholders, so kRenamed would
    // not match it.
    QVERIFY(capture.contains(SevInfo, QStringLiteral("File %1 was renamed to file %4 in folder %3"),
                             name));
    // The metadata file stays inside the placed job folder.
    for (const QString &file : qAsConst(files))
        QVERIFY(QFileInfo::exists(m_env->out + QLatin1Char('/') + name + QLatin1Char('/') + file));
}

void tst_MetadataPickup::inJobFolderFirstInListingWins()
{
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kInJobFolder},
           {"MetadataDatasetName", "Xml"},
           {"MetadataFileFilters", listValue("patterns", {"*.xml"})},
           {"MetadataSearchDepth", "1"}});
    const QString path = job(m_env->in, QStringLiteral("Job"), QByteArray());
    for (const QString &file : {QStringLiteral("b.xml"), QStringLiteral("a.xml"), QStringLiteral("c.xml")})
        QVERIFY(TestSupport::writeFile(path + QLatin1Char('/') + file, "<" + file.toUtf8() + "/>"));
    // The file system decides the order of an unsorted listing, so the expected name can't be
    // written into the test. It has to be read before the run, because the folder has moved to the
    // output afterwards.
    const QString first = QDir(path).entryList(QDir::Files, QDir::Unsorted).first();
    QCOMPARE(run(path), JobFinished);
    std::unique_ptr<IJT> placed = placedTicket(QFileInfo(path).fileName());
    QVERIFY(placed);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")), "<" + first + "/>");
}

// Links are neither followed nor read, and only plain files are metadata:
// a link in a job folder can't bring a file from elsewhere into a dataset.
void tst_MetadataPickup::inJobFolderSkipsLinksAndSpecialFiles()
{
    // Depth 3 puts everything within reach: linked-folder/secret.xml would be on level 2 if links
    // to folders were followed. Whatever is passed over is passed over for its kind, not for its
    // depth.
    setUp(QStringLiteral("XMLPickup"),
          {{"MetadataPickupMode", kInJobFolder},
           {"MetadataDatasetName", "Xml"},
           {"MetadataFileFilters", listValue("patterns", {"*.xml"})},
           {"MetadataSearchDepth", "3"}});
    const QString outside = m_env->env.root.makeFolder(QStringLiteral("outside"));
    QVERIFY(TestSupport::writeFile(outside + QStringLiteral("/secret.xml"), "<secret/>"));
    const QString path = job(m_env->in, QStringLiteral("Job"), QByteArray());
    QVERIFY(QFile::link(outside + QStringLiteral("/secret.xml"), path + QStringLiteral("/link.xml")));
    QVERIFY(QFile::link(outside, path + QStringLiteral("/linked-folder")));
    // Opening a pipe that has no writer blocks, so a tool that tried to read this entry would hang
    // instead of picking the wrong file.
    QCOMPARE(::mkfifo(QFile::encodeName(path + QStringLiteral("/fifo.xml")).constData(), 0600), 0);
    // The only acceptable file is placed one level below the link and the pipe. Both match the
    // pattern and would be met first, so reaching real.xml proves that they were skipped.
    QVERIFY(TestSupport::writeFile(path + QStringLiteral("/sub/real.xml"), "<real/>"));

    QCOMPARE(run(path), JobFinished);
    std::unique_ptr<IJT> placed = placedTicket(QFileInfo(path).fileName());
    QVERIFY(placed);
    QCOMPARE(datasetText(placed.get(), QStringLiteral("Xml")), QStringLiteral("<real/>"));
}

void tst_MetadataPickup::inJobFolderFailures_data()
{
    QTest::addColumn<QString>("filters"); // "-": no field
    // The depth is a text here, unlike in inJobFolderSearch_data(), so that a row can hold
    // something that isn't a number.
    QTest::addColumn<QString>("depth");
    QTest::addColumn<bool>("folderJob");
    QTest::addColumn<QString>("assertion"); // empty: the error of a file job
    const QString patterns = listValue("patterns", {"*.xml"});
    // A file as job is reported as an ordinary error with the job's path. The remaining rows
    // describe faulty settings of the element and end in an assertion.
    QTest::newRow("job is a file") << patterns << "1" << false << "";
    QTest::newRow("filters not a list") << "*.xml" << "1" << true
                                        << "Can not create metadata files filter: ";
    QTest::newRow("depth 0") << patterns << "0" << true << "Invalid search depth: ";
    QTest::newRow("depth not a number") << patterns << "deep" << true << "Invalid search depth: ";
}

void tst_MetadataPickup::inJobFolderFailures()
{
    QFETCH(QString, filters);
    QFETCH(QString, depth);
    QFETCH(bool, folderJob);
    QFETCH(QString, assertion);
    Fields fields{{"MetadataPickupMode", kInJobFolder},
                  {"MetadataDatasetName", "Xml"},
                  {"MetadataSearchDepth", depth}};
    if (filters != QLatin1String("-"))
        fields.append({"MetadataFileFilters", filters});
    setUp(QStringLiteral("XMLPickup"), fields);
    // The folder job stays empty. The settings are rejected in any case, so there is no need for a
    // file to find.
    const QString path = folderJob ? job(m_env->in, QStringLiteral("Job"), QByteArray())
                                   : job(m_env->in, QStringLiteral("job.xml"), "<a/>");
    LogCapture capture;
    QCOMPARE(run(path), JobFailed);
    if (assertion.isEmpty())
        QVERIFY(capture.contains(SevError, QStringLiteral("Asset '%1' should be a job folder"), path));
    else
        QVERIFY2(capture.contains(SevAssert, assertion + path,
                                  QStringLiteral("AlgorithmInJobFolder::applyAlgorithm")),
                 qPrintable(capture.dump()));
    // A failed job folder stays in the input folder, in contrast to a search that merely finds
    // nothing.
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(TestSupport::entries(m_env->out).isEmpty());
}

// Supplies main(). The .moc file has to be included after it because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(tst_MetadataPickup)
#include "tst_metadatapickup.moc"
