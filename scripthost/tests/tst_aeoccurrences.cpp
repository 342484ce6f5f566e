// Occurrences ('SOcu') and file statistics ('SFSt') as AppleScripts reach
// them: the history entries handed out as new copies with new ids, their
// properties with day-first dates, and file statistics made by the
// application's make command for POSIX and HFS paths, with their
// properties and queries. Events go through the installed model.
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scripthost/objectmodel/asoccurrence.h"
#include "scripthost/tests/aerunfixture.h"
#include "scripthost/tests/aetestsupport.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The test tables keep descriptors in QVariant columns, so the type has to be known to Qt's
// meta-type system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(AEDesc)

using namespace AETest;
using namespace FlowTest;

namespace {

// Day 5 and month 3 could each be the other, so a swapped order shows as 03/05 instead of 05/03.
// Hour 14 tells a 24-hour clock from a 12-hour one, and 7 and 9 need their leading zeros.
const QDateTime kFifthOfMarch(QDate(2009, 3, 5), QTime(14, 7, 9));

enum : AEKeyword { kQuery = aeCode("FSQe"), kType = aeCode("Fext") };

// Builds the make event without looking at the data, so makeErrors can send a null descriptor or a
// record the same way as a good file name.
AEDesc makeFileStatistics(const AEDesc &data)
{
    AEDesc e = makeEvent("core", "crel");
    e.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("SFSt")));
    e.put(keyAEData, data);
    return e;
}

// Without a key, or with key 0, the event carries only its direct object. The dataset command is
// sent that way, and so are the rows that expect errAEDescNotFound for a parameter left out.
AEDesc fileCommand(const QString &id, const AEDesc &object, AEKeyword key = 0,
                   const QString &text = QString())
{
    AEDesc e = AEDesc::appleEvent(aeCode("MeSU"), codeOf(id));
    e.put(keyDirectObject, object);
    if (key)
        e.put(key, AEDesc::fromText(text));
    return e;
}

// Only the type varies between callers. The text fields all differ from one another, so a property
// that reads a neighbouring field gives a visibly wrong answer.
DVCore::OccurrenceFullInfo record(const QString &type)
{
    DVCore::OccurrenceFullInfo r;
    r.Type = type;
    r.Time = kFifthOfMarch;
    r.Module = QStringLiteral("Control");
    r.Flow = QStringLiteral("Test flow");
    r.Element = QStringLiteral("Script");
    r.Origin = QStringLiteral("/in/a.pdf");
    r.OutElement = QStringLiteral("Out A");
    r.ConnectionType = QStringLiteral("Traffic-data");
    r.SuccessLevel = 2;
    r.Operation = QStringLiteral("Could not open %11");
    r.Argument = QStringLiteral("a.pdf");
    return r;
}

} // namespace

// The host is started once for the program, but a run is started for each test function and each
// data row. everyOccurrenceHandedOutIsANewCopy counts on this: it expects ids that start at 0
// again.
class tst_AEOccurrences : public AETest::RunFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void handlerSlots();
    void occurrenceProperties_data();
    void occurrenceProperties();
    void everyOccurrenceHandedOutIsANewCopy();
    void occurrenceWithoutCopy();
    void fileProperties_data();
    void fileProperties();
    void datesAreDayFirst();
    void byteCountBeyond32Bits();
    void hfsPathKeepsItsName();
    void makeErrors_data();
    void makeErrors();
    void fileCommands_data();
    void fileCommands();
    void embeddedDataset();

private:
    // The specifier of file statistics made for the path text.
    AEDesc statisticsOf(const QString &path);

};

void tst_AEOccurrences::initTestCase()
{
    QVERIFY(startHost());
}

void tst_AEOccurrences::cleanupTestCase()
{
    stopHost();
}

void tst_AEOccurrences::init()
{
    QVERIFY(startRun());
}

void tst_AEOccurrences::cleanup()
{
    stopRun();
}

// Sends the make command and hands back the specifier from the reply. The checking macros return
// without a value and can't stand in this function, so a failed make only prints a warning and the
// caller's own comparison has to catch it.
AEDesc tst_AEOccurrences::statisticsOf(const QString &path)
{
    AEDesc specifier;
    if (send(makeFileStatistics(AEDesc::fromText(path)), &specifier) != noErr)
        qWarning("no file statistics for %s", qPrintable(path));
    return specifier;
}

// The slots of the handler tables are the rows of their events; a slot one
// row off would answer another command.
void tst_AEOccurrences::handlerSlots()
{
    const QStringList general{"cnte", "doex", "getd", "setd"};
    const QStringList filestat = general
        + QStringList{"CTyp", "CFFo", "eDfs", "ObSs", "ObSl", "ObSn", "ObSb", "ObSd"};
    const MOSLClassEntry *occurrence = nullptr;
    const MOSLClassEntry *statistics = nullptr;
    for (const MOSLClassEntry &row : kClassTable) {
        if (row.classCode == aeCode("SOcu"))
            occurrence = &row;
        if (row.classCode == aeCode("SFSt"))
            statistics = &row;
    }
    QVERIFY(occurrence && statistics);
    for (int row = 0; row < kEventTableRows; ++row) {
        // A row without an event id gets an empty text, which neither list contains, so such a row
        // must have no handler in either class.
        const QString id = kEventTable[row].eventID ? aeCodeText(kEventTable[row].eventID)
                                                    : QString();
        // Checked both ways: a listed command must have a handler and an unlisted one must have
        // none. A handler one row off leaves a gap in one row and fills another, and the earlier
        // of the two fails.
        QCOMPARE(occurrence->handlers[row] != nullptr, general.contains(id));
        QCOMPARE(statistics->handlers[row] != nullptr, filestat.contains(id));
    }
}

// The type column matters because some properties depend on it: from the same record, a Produced
// entry gives its origin and an empty basic message, a Failed entry the message and an empty
// origin.
void tst_AEOccurrences::occurrenceProperties_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("property");
    QTest::addColumn<AEDesc>("expected");
    const auto text = [](const char *t) { return AEDesc::fromText(QString::fromUtf8(t)); };
    QTest::newRow("flow") << "Produced" << "oFlo" << text("Test flow");
    QTest::newRow("time stamp, day first") << "Produced" << "oTsP" << text("05/03/2009 14:07:09");
    QTest::newRow("type") << "Produced" << "sCtp" << text("Produced");
    QTest::newRow("module") << "Produced" << "oMod" << text("Control");
    QTest::newRow("element") << "Produced" << "oEle" << text("Script");
    QTest::newRow("origin") << "Produced" << "oOri" << text("/in/a.pdf");
    QTest::newRow("output folder") << "Produced" << "oOuF" << text("Out A");
    QTest::newRow("connection type") << "Produced" << "oCnT" << text("Traffic-data");
    QTest::newRow("success level") << "Produced" << "oSuL" << AEDesc::fromLong(2);
    QTest::newRow("no message when produced") << "Produced" << "oBMe" << text("");
    QTest::newRow("basic message") << "Failed" << "oBMe" << text("Could not open %11");
    QTest::newRow("no origin when failed") << "Failed" << "oOri" << text("");
    QTest::newRow("best type") << "Failed" << "pbst" << AEDesc::fromType(typeType, aeCode("SOcu"));
}

void tst_AEOccurrences::occurrenceProperties()
{
    QFETCH(QString, type);
    QFETCH(QString, property);
    QFETCH(AEDesc, expected);
    // Makes a wendro current for as long as this object lives. With an empty list the make command
    // answers errAENoSuchObject, as makeErrors shows.
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // The original stays on the test's stack; what the specifier leads to is the copy that
    // createNewOccurrence makes of it.
    Occurrence8::Occurrence original(record(type), m_frame.get(), &m_log);
    AEDesc specifier;
    QCOMPARE(createNewOccurrence(&original, specifier), 0);
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(codeOf(property), specifier), result), 0);
    QCOMPARE(result, expected);

    QCOMPARE(getData(AEDesc::property(aeCode("oLoM"), specifier), result), 0);
    QCOMPARE(textOf(result), original.getLocalizedMessage());
    QCOMPARE(getData(AEDesc::property(aeCode("pnam"), specifier), result),
             int(errAENoSuchObject));
    QCOMPARE(getData(AEDesc::property(pAll, specifier), result), 0);
    QCOMPARE(int(result.items().size()), 11);
    // The property is one that the flow row reads without error, so the refusal is about writing
    // and not about an unknown property.
    AEDesc set = makeEvent("core", "setd", AEDesc::property(aeCode("oFlo"), specifier));
    set.put(keyAEData, AEDesc::fromText("Other"));
    QCOMPARE(send(set), int(errAENotModifiable));
}

// Asking twice for the same history entry gives two copies with two ids,
// each found again by its id.
void tst_AEOccurrences::everyOccurrenceHandedOutIsANewCopy()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    Occurrence8::Occurrence original(record("Produced"), m_frame.get(), &m_log);
    AEDesc first;
    AEDesc second;
    QCOMPARE(createNewOccurrence(&original, first), 0);
    QCOMPARE(createNewOccurrence(&original, second), 0);
    QCOMPARE(first, AEDesc::byUniqueID(aeCode("SOcu"), AEDesc::fromLong(0)));
    QCOMPARE(second, AEDesc::byUniqueID(aeCode("SOcu"), AEDesc::fromLong(1)));
    MOSLToken a;
    MOSLToken b;
    QCOMPARE(resolveToken(first, a), 0);
    QCOMPARE(resolveToken(second, b), 0);
    QVERIFY(a.tokenObject && b.tokenObject && a.tokenObject != b.tokenObject);
    // The original is a local of this test, while a specifier may be resolved at a later time, so
    // the token must lead to a copy.
    QVERIFY(a.tokenObject != &original);
    QCOMPARE(qobject_cast<ASOccurrence *>(b.tokenObject)->getUniqueId(), 1);
    QCOMPARE(qobject_cast<ASOccurrence *>(a.tokenObject)->getFlow(), original.getFlow());

    // An occurrence as container holds no occurrences, so the count is a proper answer of 0 and
    // not an error.
    AEDesc count = makeEvent("core", "cnte", first);
    count.put(keyAEObjectClass, AEDesc::fromType(typeType, aeCode("SOcu")));
    AEDesc result;
    QCOMPARE(send(count, &result), 0);
    QCOMPARE(result, AEDesc::fromLong(0));
}

void tst_AEOccurrences::occurrenceWithoutCopy()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // A value set beforehand shows that the call really clears its output: a null occurrence is
    // answered with success and a null specifier.
    AEDesc specifier = AEDesc::fromText("untouched");
    QCOMPARE(createNewOccurrence(nullptr, specifier), 0);
    QVERIFY(specifier.isNull());
    MOSLToken token;
    QCOMPARE(resolveToken(AEDesc::byUniqueID(aeCode("SOcu"), AEDesc::fromLong(0)), token),
             int(errAENoSuchObject));
    // Another occurrence than a copy made here has no specifier.
    Occurrence8::Occurrence original(record("Moved"), m_frame.get(), &m_log);
    // This token is built by hand around an occurrence that is not one of the copies, and the
    // getter is called straight from the class table, since there is no specifier that could lead
    // to it.
    InitObjectMOSLToken(token, aeCode("SOcu"), &original);
    for (const MOSLClassEntry &row : kClassTable) {
        if (row.classCode != aeCode("SOcu"))
            continue;
        QCOMPARE(row.getter(token, specifier), 0);
        QVERIFY(specifier.isNull());
        // The same token turned into a property token: the data of such an occurrence can be read
        // even though it has no specifier.
        token.tokenKind = kMOSLPropertyToken;
        token.tokenProperty = aeCode("oFlo");
        QCOMPARE(row.getter(token, specifier), 0);
        QCOMPARE(textOf(specifier), QStringLiteral("Test flow"));
        // Without an object there is nothing to read the property from, so the request that worked
        // above now has to give an error.
        InitObjectMOSLToken(token, aeCode("SOcu"), nullptr);
        token.tokenKind = kMOSLPropertyToken;
        token.tokenProperty = aeCode("oFlo");
        QCOMPARE(row.getter(token, specifier), int(errAENoSuchObject));
    }
}

// An empty name stands for a file that doesn't exist; the expected gone.txt comes from the path
// fileProperties builds for it.
void tst_AEOccurrences::fileProperties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<AEDesc>("expected");
    const auto text = [](const char *t) { return AEDesc::fromText(QString::fromUtf8(t)); };
    QTest::newRow("name") << "a.tar.gz" << "sNam" << text("a.tar.gz");
    // The name is split at its first dot, not its last: a.tar.gz gives a and tar.gz.
    QTest::newRow("name proper") << "a.tar.gz" << "jPrN" << text("a");
    QTest::newRow("extension after the first dot") << "a.tar.gz" << "jExt" << text("tar.gz");
    QTest::newRow("no extension") << "plain" << "jExt" << text("");
    QTest::newRow("is a file") << "a.txt" << "jFiE" << AEDesc::fromBool(true);
    // The 4 is the length of what file() writes when the test gives it no bytes.
    QTest::newRow("byte count") << "a.txt" << "jBCo" << AEDesc::fromLong(4);
    QTest::newRow("no known format") << "a.txt" << "sFFt" << text("");
    QTest::newRow("best type") << "a.txt" << "pbst" << AEDesc::fromType(typeType, aeCode("SFSt"));
    // Statistics can be made for a missing file: the properties then answer false, 0 or an empty
    // text, while the name still comes from the path.
    QTest::newRow("missing: no file") << "" << "jFiE" << AEDesc::fromBool(false);
    QTest::newRow("missing: no bytes") << "" << "jBCo" << AEDesc::fromLong(0);
    QTest::newRow("missing: no date") << "" << "fsMo" << text("");
    QTest::newRow("missing: no creation date") << "" << "fsCr" << text("");
    QTest::newRow("missing: its name") << "" << "sNam" << text("gone.txt");
}

void tst_AEOccurrences::fileProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(AEDesc, expected);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const QString path = name.isEmpty() ? m_files->filePath(QStringLiteral("gone.txt"))
                                        : file(name);
    const AEDesc specifier = statisticsOf(path);
    QCOMPARE(specifier, AEDesc::byName(aeCode("SFSt"), path));
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(codeOf(property), specifier), result), 0);
    QCOMPARE(result, expected);

    // The path comes back in the form ensureAppleScriptPath gives, even though the object was made
    // with a POSIX path.
    QCOMPARE(getData(AEDesc::property(aeCode("Path"), specifier), result), 0);
    QCOMPARE(textOf(result), ensureAppleScriptPath(path));
    // Type and creator as the script API finds them for the file.
    Metadata8::FileStatistics direct(nullptr, nullptr, path);
    // No fixed codes are expected here: a second object on the same path, made without going
    // through the object model, tells what the answers should be.
    QCOMPARE(getData(AEDesc::property(aeCode("jMaT"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromText(direct.getMacType()));
    QCOMPARE(getData(AEDesc::property(aeCode("jMaC"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromText(direct.getMacCreator()));
    // Though the object is found by name, pnam is an error for it; the file's name is read with
    // sNam.
    QCOMPARE(getData(AEDesc::property(aeCode("pnam"), specifier), result),
             int(errAENoSuchObject));
    QCOMPARE(getData(AEDesc::property(pAll, specifier), result), 0);
    QCOMPARE(int(result.items().size()), 11);
}

void tst_AEOccurrences::datesAreDayFirst()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const QString path = file(QStringLiteral("dated.txt"));
    {
        // Setting a file time needs an open file, and ReadWrite opens it without cutting its
        // content. The block closes the file before the statistics read the date.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(kFifthOfMarch, QFileDevice::FileModificationTime));
    }
    const AEDesc specifier = statisticsOf(path);
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("fsMo"), specifier), result), 0);
    QCOMPARE(textOf(result), QStringLiteral("05/03/2009 14:07:09"));
    // The creation time where the file system keeps one, else the last
    // modification (never the last status change, which is now).
    const QDateTime birth = QFileInfo(path).birthTime();
    QCOMPARE(getData(AEDesc::property(aeCode("fsCr"), specifier), result), 0);
    QCOMPARE(textOf(result), birth.isValid() ? birth.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                                             : QStringLiteral("05/03/2009 14:07:09"));
}

// A size beyond a signed 32-bit integer comes as a real, never cut.
void tst_AEOccurrences::byteCountBeyond32Bits()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const QString path = m_files->filePath(QStringLiteral("large.bin"));
    // This is 4294967301. Cut to 32 bits it would be 5, a believable size, so only the exact
    // comparison below shows the difference.
    const qint64 size = (qint64(1) << 32) + 5; // sparse where the file system allows
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (!f.resize(size))
            QSKIP("the file system takes no file of that size");
    }
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("jBCo"), statisticsOf(path)), result), 0);
    // A double holds whole numbers exactly up to 2 to the 53rd, so nothing is lost at this size.
    QCOMPARE(result, AEDesc::fromDouble(double(size)));
    // Removed at once: where the file isn't sparse it takes up more than 4 GiB.
    QFile::remove(path);
}

// An HFS path ("Volume:folder:file") reads the file at its POSIX path; the
// specifier keeps the text as the script gave it.
void tst_AEOccurrences::hfsPathKeepsItsName()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    // Five bytes, unlike the 4 that file() writes by itself, so the byte count below shows that
    // this very file was read.
    const QString path = file(QStringLiteral("a.tar.gz"), "12345");
    const QString hfs = ensureAppleScriptPath(path);
    // If the conversion gave the text back unchanged, the rest would only repeat the POSIX case.
    QVERIFY2(hfs != path && hfs.contains(QLatin1Char(':')), qPrintable(hfs));
    const AEDesc specifier = statisticsOf(hfs);
    QCOMPARE(specifier, AEDesc::byName(aeCode("SFSt"), hfs));
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("jBCo"), specifier), result), 0);
    QCOMPARE(result, AEDesc::fromLong(5));
    MOSLToken token;
    QCOMPARE(resolveToken(specifier, token), 0);
    auto *statistics = qobject_cast<ASFileStatistics *>(token.tokenObject);
    QVERIFY(statistics);
    // The object keeps both forms: the name a script looks it up by, and the POSIX path of the
    // file.
    QCOMPARE(statistics->name(), hfs);
    QCOMPARE(statistics->getPath(), QFileInfo(path).absoluteFilePath());

    // A second object of the same name takes the name over.
    QCOMPARE(statisticsOf(hfs), specifier);
    MOSLToken again;
    QCOMPARE(resolveToken(specifier, again), 0);
    // The two specifiers are equal, so only the resolved objects can show that the name now leads
    // to the newer one.
    QVERIFY(again.tokenObject && again.tokenObject != token.tokenObject);
}

void tst_AEOccurrences::makeErrors_data()
{
    QTest::addColumn<AEDesc>("data");
    QTest::addColumn<bool>("wendro");
    QTest::addColumn<int>("error");
    // Null and empty text both count as a missing parameter. A record is there but can't be read
    // as text, which is a different error.
    QTest::newRow("null") << AEDesc() << true << int(errAEParamMissed);
    QTest::newRow("empty text") << AEDesc::fromText(QString()) << true << int(errAEParamMissed);
    QTest::newRow("no text") << AEDesc::record() << true << int(errAECoercionFail);
    QTest::newRow("no current wendro") << AEDesc::fromText("/tmp") << false
                                       << int(errAENoSuchObject);
}

void tst_AEOccurrences::makeErrors()
{
    QFETCH(AEDesc, data);
    QFETCH(bool, wendro);
    QFETCH(int, error);
    AppleScriptRunObjects run(wendro ? QList<QObject *>{newWendro()} : QList<QObject *>{});
    // Set beforehand to show that a failed command still leaves a null descriptor as its reply.
    AEDesc result = AEDesc::fromText("untouched");
    QCOMPARE(send(makeFileStatistics(data), &result), error);
    QVERIFY(result.isNull());
}

// A key of 0 leaves the parameter out, which is an error. A query that is sent but not known is
// none: it gives 0, an empty text or an empty list, depending on the command.
void tst_AEOccurrences::fileCommands_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<AEDesc>("expected");
    const int query = int(kQuery);
    const int type = int(kType);
    QTest::newRow("format") << "CFFo" << type << "JPEG" << 0 << AEDesc::fromBool(true);
    QTest::newRow("other format") << "CFFo" << type << "PDF" << 0 << AEDesc::fromBool(false);
    QTest::newRow("type") << "CTyp" << type << "jpg" << 0 << AEDesc::fromBool(true);
    QTest::newRow("other type") << "CTyp" << type << "pdf" << 0 << AEDesc::fromBool(false);
    // The 8 is the width of the image drawn in fileCommands; its height is 6, so the two can't be
    // mixed up unseen.
    QTest::newRow("number") << "ObSn" << query << "PixelXDimension" << 0 << AEDesc::fromLong(8);
    // One query read as two kinds: the page count comes as the text 1 here and as true in the next
    // row.
    QTest::newRow("number as text") << "ObSs" << query << "numberofpages" << 0
                                    << AEDesc::fromText("1");
    QTest::newRow("boolean") << "ObSb" << query << "numberofpages" << 0
                             << AEDesc::fromBool(true);
    QTest::newRow("unknown number") << "ObSn" << query << "nothing" << 0 << AEDesc::fromLong(0);
    QTest::newRow("unknown text") << "ObSs" << query << "nothing" << 0
                                  << AEDesc::fromText(QString());
    QTest::newRow("unknown list") << "ObSl" << query << "colorants" << 0 << AEDesc::list();
    QTest::newRow("unknown date") << "ObSd" << query << "nothing" << 0
                                  << AEDesc::fromText(QString());
    QTest::newRow("no query") << "ObSs" << 0 << "" << int(errAEDescNotFound) << AEDesc();
    QTest::newRow("no type") << "CTyp" << 0 << "" << int(errAEDescNotFound) << AEDesc();
}

void tst_AEOccurrences::fileCommands()
{
    QFETCH(QString, id);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(AEDesc, expected);
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(10, 10, 200));
    const QString path = m_files->filePath(QStringLiteral("photo.jpg"));
    QVERIFY(image.save(path, "JPEG"));
    AEDesc result;
    QCOMPARE(send(fileCommand(id, statisticsOf(path), AEKeyword(key), text), &result), error);
    QCOMPARE(result, expected);
}

void tst_AEOccurrences::embeddedDataset()
{
    AppleScriptRunObjects run(QList<QObject *>{newWendro()});
    const QString path = file(QStringLiteral("a.txt"));
    AEDesc dataset;
    QCOMPARE(send(fileCommand("eDfs", statisticsOf(path)), &dataset), 0);
    QCOMPARE(dataset, AEDesc::byName(aeCode("mDat"), path));
    AEDesc result;
    QCOMPARE(getData(AEDesc::property(aeCode("mEmb"), dataset), result), 0);
    QCOMPARE(result, AEDesc::fromBool(true));
    QCOMPARE(getData(AEDesc::property(aeCode("mWri"), dataset), result), 0);
    QCOMPARE(result, AEDesc::fromBool(false));

    // A file that is not there has no dataset: a null descriptor.
    QCOMPARE(send(fileCommand("eDfs", statisticsOf(m_files->filePath(QStringLiteral("gone")))),
                  &dataset),
             0);
    // The variable still held the first dataset, so a null here shows that the second reply
    // replaced it.
    QVERIFY(dataset.isNull());
}

QTEST_GUILESS_MAIN(tst_AEOccurrences)
#include "tst_aeoccurrences.moc"
