// Datasets ('mDat'), namespace maps ('mMap') and map entries ('mEnt') as
// AppleScripts reach them: the dataset commands by dataset kind with their
// neutral values, location paths with default and own maps, writing
// embedded XMP, and entries that read and change their map. Events go
// through the installed model against datasets over files made in the test.
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/objectmodel/asmap.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scripthost/tests/aerunfixture.h"
#include "scripthost/tests/aetestsupport.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include "core/files/applefiles.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Drives dataset, map and map entry classes through the Apple events a script would send, and
// compares reply descriptors and error codes. A helper writes a small input file, wraps it as a
// Dataset and turns it into a specifier, which becomes the direct object of each command. Maps,
// entries and datasets are looked up in the run that an AppleScriptRunObjects on the stack makes
// current, so it has to exist before events go out. Where no specifier can produce a case, the
// callbacks of a class row are called directly with a hand-built token. The metatype declaration
// lets AEDesc serve as a test data column.
Q_DECLARE_METATYPE(AEDesc)

using namespace AETest;
using namespace FlowTest;

namespace {

// The elements sit in a default namespace, so an unprefixed XPath name does not match them; paths
// need a prefix bound to urn:orders. There are exactly four elements (order, customer, copies,
// rush), which the test with two runs counts, so adding one here changes its expected number.
const QByteArray kXml = "<?xml version=\"1.0\"?>\n"
                        "<order xmlns=\"urn:orders\" xmlns:c=\"urn:customer\">\n"
                        "  <c:customer>Acme</c:customer><copies>250</copies><rush>true</rush>\n"
                        "</order>\n";

// Proof is spelled in capitals on purpose of the boolean row: it has to read as true all the same.
// Amount has a fraction so that a number cut to an integer would show.
const QByteArray kJdf = "<?xml version=\"1.0\"?>\n"
                        "<JDF xmlns=\"http://www.CIP4.org/JDFSchema_1_1\" ID=\"n1\" JobID=\"J42\">\n"
                        "  <ResourcePool>\n"
                        "    <Component ID=\"c2\" Amount=\"12.5\"/>\n"
                        "    <Flags Proof=\"TRUE\"/>\n"
                        "  </ResourcePool>\n"
                        "</JDF>\n";

// The three escaped bytes are the UTF-8 byte order mark that an XMP packet header carries. Each
// kind of XMP node occurs once: simple values, an ordered array of two creators and a title with
// three languages, where x-default comes first so that a language lookup falling back to it can be
// told from a real match.
const QByteArray kXmp =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:my=\"urn:my\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
    "<dc:format>application/pdf</dc:format>"
    "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Flyer</rdf:li>"
    "<rdf:li xml:lang=\"de\">Handzettel</rdf:li><rdf:li xml:lang=\"fr\">Prospectus</rdf:li>"
    "</rdf:Alt></dc:title>"
    "<my:count>42</my:count><my:proof>True</my:proof>"
    "<xmp:CreateDate>2009-03-05T14:30:00Z</xmp:CreateDate>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// The fixed underlying type lets the enumerators be passed as event keywords without a cast.
enum : AEKeyword {
    kPath = aeCode("mXPh"),
    kMap = aeCode("mPMp"),
    kValue = aeCode("mVal"),
    kPrecision = aeCode("mPre"),
    kGeneric = aeCode("mGLa"),
    kSpecific = aeCode("mSLa")
};

// These are the commands that can't run without a location path. CrDM and FiWr take none, so they
// are left out here and added by hand where the full set of dataset commands is needed.
const QStringList kPathCommands{"EvSt", "EvNu", "EvBo", "PuSt", "PuNu", "PuBo", "PuDa", "PuLT",
                                "HaLf", "HaSt", "HaAr", "HaTa", "CoAI", "PsSt", "PsNu", "PsBo",
                                "PsDa", "PsLT", "CStu", "CUOa", "COar", "CAar", "RPro"};

// Starting point for nested with() calls.
AEDesc params()
{
    return AEDesc::record();
}

// Takes the record by value and returns the changed copy, so calls can be nested and a const
// record can be extended for one command and used again without the addition.
AEDesc with(AEDesc record, AEKeyword key, const AEDesc &value)
{
    record.put(key, value);
    return record;
}

// A dataset command on the dataset; `extra` holds further parameters.
AEDesc command(const QString &id, const AEDesc &dataset, const AEDesc &extra = AEDesc())
{
    AEDesc e = AEDesc::appleEvent(aeCode("MeSU"), codeOf(id));
    e.put(keyDirectObject, dataset);
    // The items of the record become parameters of the event itself, beside the direct object,
    // under the keys they already have.
    for (const AEKeyedDesc &item : extra.items())
        e.put(item.key, item.desc);
    return e;
}

// Without `extra` the event carries the path alone, which is how the tests send a push that has no
// value.
AEDesc atPath(const QString &path, AEDesc extra = AEDesc::record())
{
    extra.put(kPath, AEDesc::fromText(path));
    return extra;
}

// Builds the specifier only. Nothing is looked up until an event uses it, so the key may name an
// entry that the map doesn't have yet.
AEDesc entryOf(const AEDesc &map, const QString &key)
{
    return AEDesc::byName(aeCode("mEnt"), key, map);
}

// The class row of the class (its callbacks are reached through it).
const MOSLClassEntry &classRow(const char (&code)[5])
{
    // The reference returned is to the row in the table itself, so it stays valid after the call.
    // The array parameter of five chars accepts a four-letter literal with its terminator and
    // rejects other lengths when compiling.
    for (const MOSLClassEntry &row : kClassTable)
        if (row.classCode == aeCode(code))
            return row;
    // Ends the process, so no return is needed after it. A misspelled class code stops the whole
    // test program instead of failing one check.
    qFatal("no class %s", code);
}

// Only builds the event; the caller sends it and checks the answer.
AEDesc setData(const AEDesc &specifier, const AEDesc &value)
{
    AEDesc e = makeEvent("core", "setd", specifier);
    e.put(keyAEData, value);
    return e;
}

} // namespace

// Qt Test runs the private slots in the order declared, and calls init() and cleanup() around
// every data row, not just around every function. The host is therefore started once for the
// program, while each row gets a run of its own.
class tst_AEDatasets : public AETest::RunFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void handlerSlots();
    void commandsByKind_data();
    void commandsByKind();
    void locationPathIsRequired_data();
    void locationPathIsRequired();
    void commandsWithoutDataset_data();
    void commandsWithoutDataset();
    void properties_data();
    void properties();
    void specifierNamesThePath();
    void ownMap();
    void mapReferenceErrors_data();
    void mapReferenceErrors();
    void defaultMapIsFreshForEveryCommand();
    void entries();
    void settingAnEntryChangesTheMapOnly();
    void makeMap();
    void noCurrentWendro();
    void embeddedWritesAndFinishes();
    void pushWithoutValue_data();
    void pushWithoutValue();
    void failedFinishIsNoSuccess();
    void overlappingRunsKeepTheirOwn();

private:
    QString jpeg(const QString &name);
    // The name of the file depends on the kind alone, so two calls with one kind in the same test
    // give two datasets of the same path. The tests hold the plain pointer and don't delete it.
    Dataset *dataset(const QString &kind);
    // The dataset's specifier, as the job commands hand it out.
    AEDesc specifierOf(Dataset *dataset);

};

void tst_AEDatasets::initTestCase()
{
    // If the host doesn't start, Qt Test skips all test functions.
    QVERIFY(startHost());
}

void tst_AEDatasets::cleanupTestCase()
{
    stopHost();
}

void tst_AEDatasets::init()
{
    // A failure here skips the body of the test about to run.
    QVERIFY(startRun());
}

void tst_AEDatasets::cleanup()
{
    stopRun();
}

QString tst_AEDatasets::jpeg(const QString &name)
{
    // A real image is needed because the embedded XMP is written back into this file and read from
    // it again.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 10));
    const QString path = m_files->filePath(name);
    // QVERIFY can't be used in a function that returns a value, since it leaves with a plain
    // return; so a failed write is fatal here.
    if (!image.save(path, "JPEG"))
        qFatal("can't write %s", qPrintable(path));
    return path;
}

Dataset *tst_AEDatasets::dataset(const QString &kind)
{
    DVCore::Metadata *metadata = nullptr;
    // The last branch takes any name not listed above it. Its second argument opens the metadata
    // for writing, which makes the embedded dataset the one kind here that accepts pushes; the
    // reader in the write test passes false instead.
    if (kind == QLatin1String("xml"))
        metadata = new DVCore::XMLMetadata(file(QStringLiteral("a.xml"), kXml));
    else if (kind == QLatin1String("jdf"))
        metadata = new DVCore::JDFMetadata(file(QStringLiteral("a.jdf"), kJdf));
    else if (kind == QLatin1String("xmp"))
        metadata = new DVCore::XMPMetadata(file(QStringLiteral("a.xmp"), kXmp));
    else if (kind == QLatin1String("opaque"))
        metadata = new DVCore::OpaqueMetadata(file(QStringLiteral("a.bin"), "bytes"));
    else
        metadata = new DVCore::EmbeddedXMPMetadata(jpeg(QStringLiteral("a.jpg")), true);
    return Dataset::wrap(metadata, m_frame.get(), &m_log);
}

AEDesc tst_AEDatasets::specifierOf(Dataset *dataset)
{
    AEDesc specifier;
    // Building the specifier also makes the dataset known to the current run under its path, so
    // this has an effect beyond its result. A failure only warns, and the send that follows then
    // fails its own check.
    if (createNewDataset(dataset, specifier) != noErr)
        qWarning("no dataset specifier");
    return specifier;
}

// The slots of the handler tables are the rows of their events; a slot one
// row off would answer another command.
void tst_AEDatasets::handlerSlots()
{
    // The list has to be complete in both directions: a handler missing from the class table and a
    // handler that isn't listed here both fail the comparison.
    QStringList dataset{"cnte", "doex", "getd", "setd", "CrDM", "FiWr"};
    dataset += kPathCommands;
    const QStringList general{"cnte", "doex", "getd", "setd"};
    for (int row = 0; row < kEventTableRows; ++row) {
        // A row of the event table without an event id gives an empty string, which is in neither
        // list, so its slot has to be null for all three classes.
        const QString id = kEventTable[row].eventID ? aeCodeText(kEventTable[row].eventID)
                                                    : QString();
        QCOMPARE(classRow("mDat").handlers[row] != nullptr, dataset.contains(id));
        QCOMPARE(classRow("mMap").handlers[row] != nullptr, general.contains(id));
        QCOMPARE(classRow("mEnt").handlers[row] != nullptr, general.contains(id));
    }
}

void tst_AEDatasets::commandsByKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("id");
    QTest::addColumn<AEDesc>("extra");
    QTest::addColumn<AEDesc>("expected");
    // The neutral answer for text is an empty text descriptor, not a null one. A null descriptor
    // is expected from RPro alone, which has no result to give.
    const AEDesc none = AEDesc::fromText(QString());
    const AEDesc no = AEDesc::fromBool(false);
    const AEDesc yes = AEDesc::fromBool(true);
    const AEDesc zero = AEDesc::fromDouble(0);
    // The root element has no prefix in the file but lies in a namespace, so the path names it
    // through the prefix that the default map binds to the document's default namespace.
    const QString order = QStringLiteral("/default_wendro_ns:order/");

    QTest::newRow("xml evaluate string")
        << "xml" << "EvSt" << atPath(order + "c:customer") << AEDesc::fromText("Acme");
    QTest::newRow("xml evaluate number")
        << "xml" << "EvNu" << atPath(order + "default_wendro_ns:copies")
        << AEDesc::fromDouble(250);
    // The file has one copies element, so the comparison inside the expression is 1 = 1.
    QTest::newRow("xml evaluate boolean")
        << "xml" << "EvBo" << atPath("count(" + order + "default_wendro_ns:copies) = 1") << yes;
    QTest::newRow("jdf evaluate string")
        << "jdf" << "EvSt" << atPath("/jdf:JDF/@JobID") << AEDesc::fromText("J42");
    // The property exists in the file, as the pull row for the same path shows. The empty answer
    // comes from the kind of dataset, which doesn't evaluate expressions, and not from a missing
    // value.
    QTest::newRow("xmp evaluate string") << "xmp" << "EvSt" << atPath("dc:format") << none;
    QTest::newRow("xmp evaluate number") << "xmp" << "EvNu" << atPath("my:count") << zero;
    // An evaluator would answer true for this expression, so false proves that the neutral value
    // was given.
    QTest::newRow("opaque evaluate boolean") << "opaque" << "EvBo" << atPath("true()") << no;

    QTest::newRow("jdf pull string")
        << "jdf" << "PuSt" << atPath("/jdf:JDF/@JobID") << AEDesc::fromText("J42");
    QTest::newRow("jdf pull number")
        << "jdf" << "PuNu" << atPath("//jdf:Component[@ID='c2']/@Amount")
        << AEDesc::fromDouble(12.5);
    QTest::newRow("jdf pull boolean") << "jdf" << "PuBo" << atPath("//jdf:Flags/@Proof") << yes;
    // A path that matches nothing is no error: the send succeeds and the text is empty.
    QTest::newRow("jdf pull missing string") << "jdf" << "PuSt" << atPath("/jdf:JDF/@None")
                                             << none;
    QTest::newRow("xmp pull string")
        << "xmp" << "PuSt" << atPath("dc:format") << AEDesc::fromText("application/pdf");
    QTest::newRow("xmp pull number") << "xmp" << "PuNu" << atPath("my:count")
                                     << AEDesc::fromDouble(42);
    QTest::newRow("xmp pull boolean") << "xmp" << "PuBo" << atPath("my:proof") << yes;
    // The expected text goes through the same QVariant conversion of a UTC date as Qt offers it,
    // so the row checks the moment, 14:30 UTC, without spelling out Qt's text format.
    QTest::newRow("xmp pull date")
        << "xmp" << "PuDa" << atPath("xmp:CreateDate")
        << AEDesc::fromText(QVariant(QDateTime(QDate(2009, 3, 5), QTime(14, 30), Qt::UTC))
                                .toString());
    QTest::newRow("xml pull string") << "xml" << "PuSt" << atPath(order + "c:customer") << none;
    // Evaluated, the path would give 1, so the expected 0 shows that plain XML doesn't take part
    // in pulls.
    QTest::newRow("xml pull number") << "xml" << "PuNu" << atPath("1") << zero;
    // With de as both languages the second title is chosen. Flyer would mean that the lookup fell
    // back to x-default.
    QTest::newRow("xmp localized text")
        << "xmp" << "PuLT"
        << atPath("dc:title", with(with(params(), kGeneric, AEDesc::fromText("de")), kSpecific,
                                   AEDesc::fromText("de")))
        << AEDesc::fromText("Handzettel");
    QTest::newRow("jdf localized text") << "jdf" << "PuLT" << atPath("/jdf:JDF/@JobID") << none;

    QTest::newRow("xmp has leaf") << "xmp" << "HaLf" << atPath("dc:format") << yes;
    QTest::newRow("xml has leaf") << "xml" << "HaLf" << atPath(order + "c:customer") << no;
    // The creators are an rdf:Seq, so the same path answers no as a struct and yes as an array in
    // the next row.
    QTest::newRow("xmp has struct") << "xmp" << "HaSt" << atPath("dc:creator") << no;
    QTest::newRow("xmp has array") << "xmp" << "HaAr" << atPath("dc:creator") << yes;
    QTest::newRow("xmp has alt text") << "xmp" << "HaTa" << atPath("dc:title") << yes;
    // Two items, Ann and Bob.
    QTest::newRow("xmp count items") << "xmp" << "CoAI" << atPath("dc:creator")
                                     << AEDesc::fromLong(2);
    // Kinds without arrays answer 0 even for a node that exists and has children.
    QTest::newRow("jdf count items") << "jdf" << "CoAI" << atPath("/jdf:JDF") << AEDesc::fromLong(0);

    const AEDesc text = with(params(), kValue, AEDesc::fromText("x"));
    // XMP from a file of its own can be read but not written. Writes to it are refused with a
    // false result and not with an error, so a script has to look at the answer.
    QTest::newRow("plain xmp push string") << "xmp" << "PsSt" << atPath("my:new", text) << no;
    QTest::newRow("xml push string") << "xml" << "PsSt" << atPath("my:new", text) << no;
    QTest::newRow("plain xmp push number") << "xmp" << "PsNu" << atPath("my:count") << no;
    QTest::newRow("plain xmp struct") << "xmp" << "CStu" << atPath("my:s") << no;
    QTest::newRow("jdf alternate array") << "jdf" << "CAar" << atPath("my:a") << no;
    // The property exists, yet the reply is empty and the event succeeds: RPro doesn't tell
    // whether it removed anything.
    QTest::newRow("plain xmp remove property") << "xmp" << "RPro" << atPath("dc:format")
                                               << AEDesc();
}

void tst_AEDatasets::commandsByKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, id);
    QFETCH(AEDesc, extra);
    QFETCH(AEDesc, expected);
    // Makes the new wendro current until the end of the function. It has to come before
    // specifierOf(), which registers the dataset with the current run.
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Dataset *subject = dataset(kind);
    QVERIFY(subject);
    AEDesc result;
    // Every row expects success, the ones with neutral values too: a command that a kind doesn't
    // support is no script error.
    QCOMPARE(send(command(id, specifierOf(subject), extra), &result), 0);
    QCOMPARE(result, expected);
}

void tst_AEDatasets::locationPathIsRequired_data()
{
    QTest::addColumn<QString>("id");
    for (const QString &id : kPathCommands)
        QTest::newRow(qPrintable(id)) << id;
}

void tst_AEDatasets::locationPathIsRequired()
{
    QFETCH(QString, id);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // The embedded dataset takes both reads and writes, and a value is passed along, so neither
    // the kind nor a missing value can be the cause of the error. The path is required even by
    // commands that would give a neutral answer for other kinds.
    QCOMPARE(send(command(id, specifierOf(dataset("embedded")),
                          with(params(), kValue, AEDesc::fromText("x")))),
             int(errAEDescNotFound));
}

void tst_AEDatasets::commandsWithoutDataset_data()
{
    // Two commands that take no location path and two that do, one reading and one writing.
    QTest::addColumn<QString>("id");
    QTest::newRow("create map") << "CrDM";
    QTest::newRow("finish writing") << "FiWr";
    QTest::newRow("evaluate") << "EvSt";
    QTest::newRow("push") << "PsSt";
}

// A dataset token may come without its dataset (a job that has none under
// the name asked for).
void tst_AEDatasets::commandsWithoutDataset()
{
    QFETCH(QString, id);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // The index of the event's row is also the index of its slot in the handlers of every class.
    const int row = MOSLInstalledObjectModel()->eventRow(aeCode("MeSU"), codeOf(id));
    QVERIFY(row >= 0);
    MOSLToken token;
    // An object token of the dataset class whose object is null.
    InitObjectMOSLToken(token, aeCode("mDat"), nullptr);
    AEDesc reply;
    // The direct object stays null because the token stands for it when a handler is called this
    // way. The path is given so that the error can't come from a missing parameter.
    QCOMPARE(classRow("mDat").handlers[row](token, command(id, AEDesc(), atPath("a")), reply),
             int(errAENoSuchObject));

    AEDesc specifier;
    // No dataset is a valid input here: the call succeeds and leaves the specifier null, unlike
    // the handlers, which report an error.
    QCOMPARE(createNewDataset(nullptr, specifier), 0);
    QVERIFY(specifier.isNull());
    // The same token now stands for a property of the missing dataset. Kind and property code
    // belong together: the getter needs both to know what is asked.
    token.tokenKind = kMOSLPropertyToken;
    token.tokenProperty = aeCode("mDMl");
    QCOMPARE(classRow("mDat").getter(token, reply), int(errAENoSuchObject));
}

void tst_AEDatasets::properties_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("embedded");
    QTest::newRow("xml") << "xml" << "XML" << false;
    QTest::newRow("jdf") << "jdf" << "JDF" << false;
    QTest::newRow("xmp") << "xmp" << "XMP" << false;
    QTest::newRow("opaque") << "opaque" << "Opaque" << false;
    // The model is the same as for a plain XMP file; only the embedded flag tells the two apart.
    QTest::newRow("embedded") << "embedded" << "XMP" << true;
}

void tst_AEDatasets::properties()
{
    QFETCH(QString, kind);
    QFETCH(QString, model);
    QFETCH(bool, embedded);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Dataset *subject = dataset(kind);
    const AEDesc specifier = specifierOf(subject);
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("Path"), specifier), result), 0);
    // Scripts get the path in HFS form, with colons, while the specifier names the dataset by the
    // path that getPath() returns.
    QCOMPARE(textOf(result), DVCore::AppleFiles::posixPath2HFSPath(subject->getPath()));
    QVERIFY(textOf(result).contains(QLatin1Char(':')));
    QCOMPARE(getData(AEDesc::property(aeCode("mDMl"), specifier), result), 0);
    QCOMPARE(textOf(result), model);
    QCOMPARE(getData(AEDesc::property(aeCode("mDVd"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromBool(true));
    QCOMPARE(getData(AEDesc::property(aeCode("mEmb"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromBool(embedded));
    // The embedded dataset is the one opened for writing, so one column serves for both flags.
    QCOMPARE(getData(AEDesc::property(aeCode("mWri"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromBool(embedded));
    QCOMPARE(getData(AEDesc::property(pBestType, specifier), result), 0);
    QCOMPARE(result, AEDesc::fromType(typeType, aeCode("mDat")));
    // The dataset is found by name, yet it has no name property to read.
    QCOMPARE(getData(AEDesc::property(aeCode("pnam"), specifier), result),
             int(errAENoSuchObject));
    QCOMPARE(getData(AEDesc::property(pAll, specifier), result), 0);
    // As many items as the properties read above up to mWri; the class and the name aren't
    // counted.
    QCOMPARE(int(result.items().size()), 5);
    // Properties can't be set on any kind, including the embedded dataset whose metadata is
    // writable.
    QCOMPARE(send(setData(AEDesc::property(aeCode("mDMl"), specifier), AEDesc::fromText("JDF"))),
             int(errAENotModifiable));

    // A dataset has no map entries inside it, so counting them is an error and not 0.
    AEDesc count = makeEvent("core", "cnte", specifier);
    count.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mEnt")));
    QCOMPARE(send(count), int(errAENoSuchObject));
}

// The application finds a dataset by its path from the moment its
// specifier was built; a later dataset of the same path takes it over.
void tst_AEDatasets::specifierNamesThePath()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Dataset *first = dataset("xml");
    const AEDesc byPath = AEDesc::byName(aeCode("mDat"), first->getPath());
    MOSLToken token;
    // The Dataset exists already, but nothing has registered it with the run.
    QCOMPARE(resolveToken(byPath, token), int(errAENoSuchObject));
    // Registers the first dataset as a side effect, so the same specifier that failed above
    // resolves now.
    QCOMPARE(specifierOf(first), byPath);
    QCOMPARE(resolveToken(byPath, token), 0);
    QCOMPARE(token.tokenObject, static_cast<QObject *>(first));

    Dataset *second = dataset("xml"); // the same file again
    QCOMPARE(specifierOf(second), byPath);
    QCOMPARE(resolveToken(byPath, token), 0);
    // One specifier, another object: a path held by a script always leads to the dataset
    // registered last.
    QCOMPARE(token.tokenObject, static_cast<QObject *>(second));
}

void tst_AEDatasets::ownMap()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const AEDesc subject = specifierOf(dataset("xml"));
    AEDesc map;
    // A map made this way starts empty, without the default prefixes.
    AEDesc make = makeEvent("core", "crel");
    make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mMap")));
    QCOMPARE(send(make, &map), 0);
    // The map has no entry o yet. Setting the value of a missing entry adds it.
    QCOMPARE(send(setData(AEDesc::property(aeCode("eVal"), entryOf(map, "o")),
                          AEDesc::fromText("urn:orders"))),
             0);
    AEDesc result;
    QCOMPARE(send(command("EvSt", subject,
                          atPath("/o:order/o:copies", with(params(), kMap, map))),
                  &result),
             0);
    QCOMPARE(textOf(result), QStringLiteral("250"));
    // The own map replaces the default prefixes.
    QCOMPARE(send(command("EvSt", subject,
                          atPath("/default_wendro_ns:order/o:copies", with(params(), kMap, map))),
                  &result),
             0);
    // Only o is bound in this map, so the default prefix is unknown. The event still succeeds and
    // gives empty text, which looks the same to a script as a path without a match.
    QCOMPARE(textOf(result), QString());
}

void tst_AEDatasets::mapReferenceErrors_data()
{
    QTest::addColumn<AEDesc>("reference");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("value");
    // No map has been made in this row, so no id is taken.
    QTest::newRow("unknown map id")
        << AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(7)) << int(errAENoSuchObject)
        << false;
    QTest::newRow("no specifier") << AEDesc::fromText("map") << int(errAEWrongDataType) << false;
    // The specifier resolves, but to an object of another class. That is no error: the command
    // succeeds with an empty reply, and does not fall back to the default map.
    QTest::newRow("an object that is no map")
        << AEDesc::byName(aeCode("gWnd"), QStringLiteral("global wendro")) << 0 << false;
    // A null reference stands for a map that the test makes itself. The data function can't supply
    // one, since a map belongs to a run and none exists there yet.
    QTest::newRow("made map") << AEDesc() << 0 << true;
}

void tst_AEDatasets::mapReferenceErrors()
{
    QFETCH(AEDesc, reference);
    QFETCH(int, error);
    QFETCH(bool, value);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    if (reference.isNull()) {
        AEDesc make = makeEvent("core", "crel");
        make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mMap")));
        QCOMPARE(send(make, &reference), 0);
    }
    // Starts with a value so that a reply left as it was would be noticed; the rows without a
    // value expect null.
    AEDesc result = AEDesc::fromText("untouched");
    QCOMPARE(send(command("EvBo", specifierOf(dataset("xml")),
                          atPath("true()", with(params(), kMap, reference))),
                  &result),
             error);
    // The expression uses no prefix, so even the empty map made here is enough for a result.
    QCOMPARE(!result.isNull(), value);
}

// Every command without a map gets a new default map: a map made from the
// defaults and changed by the script does not change what they use.
void tst_AEDatasets::defaultMapIsFreshForEveryCommand()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const AEDesc subject = specifierOf(dataset("xml"));
    const AEDesc customer = atPath("/default_wendro_ns:order/c:customer");
    AEDesc result;
    QCOMPARE(send(command("EvSt", subject, customer), &result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Acme"));

    AEDesc map;
    // Unlike a map made by crel, this one is filled with the default prefixes of the dataset.
    QCOMPARE(send(command("CrDM", subject), &map), 0);
    // Binds the prefix to a namespace that the document doesn't use, so the same path finds
    // nothing through this map.
    QCOMPARE(send(setData(AEDesc::property(aeCode("eVal"), entryOf(map, "default_wendro_ns")),
                          AEDesc::fromText("urn:other"))),
             0);
    // with() extends a copy, so `customer` itself stays without a map for the sends below.
    QCOMPARE(send(command("EvSt", subject, with(customer, kMap, map)), &result), 0);
    QCOMPARE(textOf(result), QString());
    QCOMPARE(send(command("EvSt", subject, customer), &result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Acme"));
    // Sent twice in a row, so that a map left over from one command to the next would show as
    // well.
    QCOMPARE(send(command("EvSt", subject, customer), &result), 0);
    QCOMPARE(textOf(result), QStringLiteral("Acme"));
}

void tst_AEDatasets::entries()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc map;
    QCOMPARE(send(command("CrDM", specifierOf(dataset("xml"))), &map), 0);
    // Ids count from 0 within a run, whichever command makes the map.
    QCOMPARE(map, AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(0)));
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(pBestType, map), result), 0);
    QCOMPARE(result, AEDesc::fromType(typeType, aeCode("mMap")));

    const AEDesc entry = entryOf(map, "c");
    QCOMPARE(getData(AEDesc::property(aeCode("eVal"), entry), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("urn:customer"));
    QCOMPARE(getData(AEDesc::property(aeCode("eTag"), entry), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("c"));
    QCOMPARE(getData(AEDesc::property(pBestType, entry), result), 0);
    QCOMPARE(result, AEDesc::fromType(typeType, aeCode("mEnt")));
    // Asked for as an object, the entry answers with a display name built from its tag and without
    // its map as container. This differs from the specifier that led to it.
    QCOMPARE(getData(entry, result), 0);
    QCOMPARE(result, AEDesc::byName(aeCode("mEnt"), QStringLiteral("map entry c")));
    // A missing entry still resolves and reads as empty text, which is what allows a script to add
    // an entry by setting its value.
    QCOMPARE(getData(AEDesc::property(aeCode("eVal"), entryOf(map, "none")), result), 0);
    QCOMPARE(textOf(result), QString());
    QCOMPARE(getData(AEDesc::property(aeCode("pnam"), entry), result), int(errAENoSuchObject));
    // The tag is the key under which the map holds the entry, so it is read-only; only the value
    // can be set.
    QCOMPARE(send(setData(AEDesc::property(aeCode("eTag"), entry), AEDesc::fromText("d"))),
             int(errAENotModifiable));

    // Map entries are reached by name only; other classes pass the name by.
    AEDesc count = makeEvent("core", "cnte", map);
    count.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mEnt")));
    QCOMPARE(send(count), int(errAENoSuchObject));
    MOSLToken token;
    // Asking a map for another class by name gives success with a null object, not an error. A
    // caller has to test the object as well as the code.
    QCOMPARE(resolveToken(AEDesc::byName(aeCode("sPar"), "c", map), token), 0);
    QVERIFY(!token.tokenObject);

    // An entry without its map names itself by its tag.
    Entry loose(QStringLiteral("k"), QStringLiteral("v"), nullptr);
    // An entry built by hand with a null map, a state the specifiers above don't lead to.
    InitObjectMOSLToken(token, aeCode("mEnt"), &loose);
    QCOMPARE(classRow("mEnt").getter(token, result), 0);
    QCOMPARE(result, AEDesc::byName(aeCode("mEnt"), QStringLiteral("k")));
    token.tokenKind = kMOSLPropertyToken;
    token.tokenProperty = aeCode("eVal");
    // The setter writes to the map and not to the entry. Without a map it still answers success,
    // and the entry keeps its value.
    QCOMPARE(classRow("mEnt").setter(token, AEDesc::fromText("w")), 0);
    QCOMPARE(loose.value(), QStringLiteral("v"));
}

// Setting an entry's value changes the map: a new access finds the new
// value, while the entry object read before keeps the old one.
void tst_AEDatasets::settingAnEntryChangesTheMapOnly()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc map;
    QCOMPARE(send(command("CrDM", specifierOf(dataset("xml"))), &map), 0);
    const AEDesc entry = entryOf(map, "c");
    MOSLToken token;
    // The token is kept and used twice below. Its object is an entry read from the map at this
    // moment, holding its own copy of the tag and value.
    QCOMPARE(resolveToken(AEDesc::property(aeCode("eVal"), entry), token), 0);
    QVERIFY(qobject_cast<Entry *>(token.tokenObject));

    QCOMPARE(classRow("mEnt").setter(token, AEDesc::fromText("urn:new")), 0);
    AEDesc result;
    // The held token still gives urn:customer, while the getData() after it resolves the specifier
    // anew and so reads the changed map.
    QCOMPARE(classRow("mEnt").getter(token, result), 0);
    QCOMPARE(textOf(result), QStringLiteral("urn:customer"));
    QCOMPARE(getData(AEDesc::property(aeCode("eVal"), entry), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("urn:new"));

    // A record can't be turned into text. The coercion fails before the map is touched, so the
    // value set before is still there.
    QCOMPARE(send(setData(AEDesc::property(aeCode("eVal"), entry), AEDesc::record())),
             int(errAECoercionFail));
    QCOMPARE(getData(AEDesc::property(aeCode("eVal"), entry), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("urn:new"));
}

void tst_AEDatasets::makeMap()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    AEDesc make = makeEvent("core", "crel");
    make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mMap")));
    make.put(aeCode("prdt"), AEDesc::record()); // not used
    for (int id = 0; id < 2; ++id) {
        AEDesc map;
        QCOMPARE(send(make, &map), 0);
        // The first map gets id 0 and the second id 1, and each is found again by its id.
        QCOMPARE(map, AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(id)));
        MOSLToken token;
        QCOMPARE(resolveToken(map, token), 0);
        auto *made = qobject_cast<ASMap *>(token.tokenObject);
        QVERIFY(made);
        QCOMPARE(made->getUniqueId(), id);
        // The prefix c is present in a map made by CrDM from the XML dataset; its absence shows
        // that crel adds no defaults.
        QVERIFY(!made->contains(QStringLiteral("c")));
    }
}

void tst_AEDatasets::noCurrentWendro()
{
    Dataset *subject = dataset("xml");
    // A run with no objects, so there is no wendro that could own a new map.
    AppleScriptRunObjects run(QList<QObject *>{});
    AEDesc make = makeEvent("core", "crel");
    make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mMap")));
    AEDesc reply;
    QCOMPARE(send(make, &reply), int(errAENoSuchObject));
    QVERIFY(reply.isNull());
    // Built directly, since the event that makes a map has just been refused. It lets the
    // accessors be called with a container that does exist, so the missing wendro is the cause of
    // the error.
    ASMap map(m_frame.get(), &m_log);
    MOSLToken container;
    InitObjectMOSLToken(container, aeCode("mMap"), &map);
    MOSLToken out;
    QCOMPARE(classRow("mMap").accessByName(container, aeCode("mEnt"), AEDesc::fromText("c"), out),
             int(errAENoSuchObject));
    QCOMPARE(classRow("mDat").accessByName(container, aeCode("mDat"), AEDesc::fromText("c"), out),
             int(errAENoSuchObject));
    // The specifier is made all the same; the application finds nothing
    // without a current wendro.
    const AEDesc specifier = specifierOf(subject);
    QCOMPARE(resolveToken(specifier, out), int(errAENoSuchObject));
}

void tst_AEDatasets::embeddedWritesAndFinishes()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Dataset *subject = dataset("embedded");
    // Kept for reading the file back once the dataset has finished writing.
    const QString asset = subject->getPath();
    const AEDesc spec = specifierOf(subject);
    const AEDesc yes = AEDesc::fromBool(true);
    struct Step
    {
        const char *id;
        AEDesc extra;
    };
    // Every command that writes, apart from removal, each on a property of its own so that no step
    // overwrites another. 3.14159 with precision 2 has to be stored as 3.14.
    const Step steps[] = {
        {"PsSt", atPath("dc:format", with(params(), kValue, AEDesc::fromText("image/jpeg")))},
        {"PsNu", atPath("xmp:Rating", with(with(params(), kValue, AEDesc::fromDouble(3.14159)),
                                             kPrecision, AEDesc::fromShort(2)))},
        {"PsBo", atPath("xmp:Flagged", with(params(), kValue, AEDesc::fromBool(true)))},
        {"PsDa", atPath("xmp:CreateDate",
                        with(params(), kValue, AEDesc::fromText("2009-03-05T14:07:09Z")))},
        {"PsLT", atPath("dc:title", with(with(with(params(), kValue, AEDesc::fromText("Affiche")),
                                              kGeneric, AEDesc::fromText("fr")),
                                         kSpecific, AEDesc::fromText("fr-FR")))},
        {"CStu", atPath("xmp:Box")},
        {"CUOa", atPath("dc:subject")},
        {"COar", atPath("dc:creator")},
        {"CAar", atPath("dc:rights")},
    };
    for (const Step &step : steps) {
        AEDesc result;
        QCOMPARE(send(command(step.id, spec, step.extra), &result), 0);
        // The message names the command, as the loop alone wouldn't tell which step failed.
        QVERIFY2(result == yes, step.id);
    }
    AEDesc result;
    QCOMPARE(send(command("PuSt", spec, atPath("dc:format")), &result), 0);
    QCOMPARE(textOf(result), QStringLiteral("image/jpeg"));
    QCOMPARE(send(command("PuSt", spec, atPath("xmp:Rating")), &result), 0);
    // Read as text, so the check sees the stored digits and proves that rounding happened when
    // writing and not when reading.
    QCOMPARE(textOf(result), QStringLiteral("3.14"));
    QCOMPARE(send(command("PuBo", spec, atPath("xmp:Flagged")), &result), 0);
    QCOMPARE(result, yes);
    QCOMPARE(send(command("PuLT", spec,
                          atPath("dc:title", with(with(params(), kGeneric, AEDesc::fromText("fr")),
                                                  kSpecific, AEDesc::fromText("fr-FR")))),
                  &result),
             0);
    QCOMPARE(textOf(result), QStringLiteral("Affiche"));
    QCOMPARE(send(command("HaSt", spec, atPath("xmp:Box")), &result), 0);
    QCOMPARE(result, yes);
    QCOMPARE(send(command("HaAr", spec, atPath("dc:rights")), &result), 0);
    QCOMPARE(result, yes);
    QCOMPARE(send(command("RPro", spec, atPath("dc:format")), &result), 0);
    // The empty reply says nothing about success, so the next command checks that the leaf is
    // gone.
    QVERIFY(result.isNull());
    QCOMPARE(send(command("HaLf", spec, atPath("dc:format")), &result), 0);
    QCOMPARE(result, AEDesc::fromBool(false));

    // Until now the changes were seen only through the open dataset. This writes them into the
    // JPEG and ends its writable state.
    QCOMPARE(send(command("FiWr", spec)), 0);
    QCOMPARE(getData(AEDesc::property(aeCode("mWri"), spec), result), 0);
    QCOMPARE(result, AEDesc::fromBool(false));
    // A second, read-only object over the same file, so the value can only come from what was
    // written to disk.
    DatasetEmbeddedXMP reader(new DVCore::EmbeddedXMPMetadata(asset, false), nullptr, nullptr);
    QCOMPARE(reader.getString(QStringLiteral("xmp:Rating")).toString(), QStringLiteral("3.14"));

    // Written back, the dataset is read-only: writes answer false.
    QCOMPARE(send(command("PsSt", spec, atPath("dc:format")), &result), 0);
    // On a writable dataset the same push without a value answers true, so false here is due to
    // the finished state.
    QCOMPARE(result, AEDesc::fromBool(false));
    // Finishing again has nothing left to do and is no error.
    QCOMPARE(send(command("FiWr", spec)), 0);
}

void tst_AEDatasets::pushWithoutValue_data()
{
    QTest::addColumn<QString>("push");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pull");
    QTest::addColumn<AEDesc>("pushed");
    QTest::addColumn<AEDesc>("read");
    // A missing value counts as the neutral value of its type and is pushed as such: empty text, 0
    // or false.
    QTest::newRow("string") << "PsSt" << "dc:format" << "PuSt" << AEDesc::fromBool(true)
                            << AEDesc::fromText(QString());
    QTest::newRow("number") << "PsNu" << "xmp:Rating" << "PuNu" << AEDesc::fromBool(true)
                            << AEDesc::fromDouble(0);
    QTest::newRow("boolean") << "PsBo" << "xmp:Flagged" << "PuBo" << AEDesc::fromBool(true)
                             << AEDesc::fromBool(false);
    // Dates are the exception: there is no neutral date, so the push is refused with false and the
    // pull finds nothing.
    QTest::newRow("date") << "PsDa" << "xmp:CreateDate" << "PuDa" << AEDesc::fromBool(false)
                          << AEDesc::fromText(QString());
}

void tst_AEDatasets::pushWithoutValue()
{
    QFETCH(QString, push);
    QFETCH(QString, path);
    QFETCH(QString, pull);
    QFETCH(AEDesc, pushed);
    QFETCH(AEDesc, read);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const AEDesc spec = specifierOf(dataset("embedded"));
    AEDesc result;
    // The parameters hold the path alone. The missing value is no error, unlike a missing path.
    QCOMPARE(send(command(push, spec, atPath(path)), &result), 0);
    QCOMPARE(result, pushed);
    QCOMPARE(send(command(pull, spec, atPath(path)), &result), 0);
    QCOMPARE(result, read);
}

// A write back that fails is not answered as success.
void tst_AEDatasets::failedFinishIsNoSuccess()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Dataset *subject = dataset("embedded");
    const AEDesc spec = specifierOf(subject);
    AEDesc result;
    // Puts a change into the metadata, so that finishing has something to write.
    QCOMPARE(send(command("PsSt", spec,
                          atPath("dc:format", with(params(), kValue, AEDesc::fromText("x")))),
                  &result),
             0);
    QCOMPARE(result, AEDesc::fromBool(true));
    // The asset becomes a folder: nothing can be written over it.
    const QString asset = subject->getPath();
    QVERIFY(QFile::remove(asset));
    // A folder under the asset's name blocks writing whatever the file permissions are, so the
    // test works for any user.
    QVERIFY(QDir().mkdir(asset));
    QCOMPARE(send(command("FiWr", spec)), int(errAEEventFailed));
}

// Two runs at once, each with a dataset over the same file and a map of
// its own: each finds its own dataset under the shared path and its own map
// under the same id.
void tst_AEDatasets::overlappingRunsKeepTheirOwn()
{
    // Both datasets read this one file, so their specifiers are equal and the path can't tell the
    // runs apart.
    const QString path = file(QStringLiteral("shared.xml"), kXml);
    std::unique_ptr<BaseFrameworkEnvironment> frames[2];
    Wendro *wendros[2];
    Dataset *datasets[2];
    for (int i = 0; i < 2; ++i) {
        // Each run gets its own frame, wendro and dataset; the flow, the log and the file are what
        // they share.
        frames[i] = std::make_unique<BaseFrameworkEnvironment>(
            nullptr, nullptr, QString(), QString(), GlobalUserPreferences(), RunModeRegular);
        wendros[i] = new Wendro(m_fixture->flow.get(), QStringLiteral("2"), frames[i].get(),
                                nullptr, &m_log);
        datasets[i] = Dataset::wrap(new DVCore::XMLMetadata(path), frames[i].get(), &m_log);
    }
    // Two semaphores form a barrier: each thread reports through `inside` and waits on `go` until
    // both have their run set up. Without it one run could end before the other began, and nothing
    // would overlap.
    QSemaphore inside;
    QSemaphore go;
    // The QTest checks leave only the function they stand in, so inside the threads errors are
    // counted and the main thread checks the sum.
    std::atomic<int> mismatches{0};
    auto runOn = [&](int i) {
        // Created in the thread that sends the events, and alive until its last round is over.
        AppleScriptRunObjects run(QList<QObject *>{wendros[i]});
        const AEDesc byPath = specifierOf(datasets[i]);
        AEDesc make = makeEvent("core", "crel");
        make.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("mMap")));
        AEDesc map;
        MOSLToken mine;
        // Both maps must have id 0. If the ids differed, the lookups below couldn't mix the maps
        // up and would prove nothing.
        if (send(make, &map) != noErr || resolveToken(map, mine) != noErr
            || map != AEDesc::byUniqueID(aeCode("mMap"), AEDesc::fromLong(0)))
            ++mismatches;
        // Released even after a mismatch, so the main thread isn't left waiting for a failed
        // setup.
        inside.release();
        go.acquire(); // both runs are set up now
        for (int round = 0; round < 200; ++round) {
            MOSLToken token;
            if (resolveToken(byPath, token) != noErr || token.tokenObject != datasets[i])
                ++mismatches;
            // Compared with the object found before the barrier, since the other run has a map
            // under an equal specifier.
            if (resolveToken(map, token) != noErr || token.tokenObject != mine.tokenObject)
                ++mismatches;
            AEDesc result;
            // The shared file has four elements. Without a map parameter the command also makes a
            // default map in each round.
            if (send(command("EvNu", byPath, atPath("count(//*)")), &result) != noErr
                || result != AEDesc::fromDouble(4))
                ++mismatches;
        }
    };
    // The lambda refers to the locals of this function, so they have to outlive both threads; the
    // waits below see to that.
    std::unique_ptr<QThread> one(QThread::create(runOn, 0));
    std::unique_ptr<QThread> two(QThread::create(runOn, 1));
    one->start();
    two->start();
    // Takes both reports at once. The time limit turns a thread that hangs in its setup into a
    // failure.
    QVERIFY(inside.tryAcquire(2, 30000));
    go.release(2);
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    // Read after both threads have ended, so the count is final.
    QCOMPARE(mismatches.load(), 0);
}

// Runs without a GUI application, which QImage doesn't need. The moc output is included below
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_AEDatasets)
#include "tst_aedatasets.moc"
