// The frame of the object model: its event and class tables, installation,
// the default handler, the current objects of a run (one set per thread),
// descriptor-to-text conversions and the path conversions.
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include "core/environment/encode.h"
#include "core/files/applefiles.h"
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

// Checks the installed object model through its tables and its free functions, much of it against
// state shared by the whole process. The first test needs a process in which nothing is installed;
// the second installs the model from two threads, and no test takes it away again, so the order of
// the slots matters. The table tests pin row numbers, because each class's handler array is
// indexed by event row. The run tests open AppleScriptRunObjects scopes and watch the
// current-object pointers change and return. The path tests point the conversions at a small mount
// table of their own and clear it afterwards.
Q_DECLARE_METATYPE(AEDesc)

using namespace FlowTest;

// Qt Test calls the private slots in the order they are declared, except those ending in _data,
// which it calls to fill the rows of their namesake. A new test that installs the model must
// therefore stand below the first slot.
class tst_AEFrame : public QObject
{
    Q_OBJECT

private slots:
    void sendingBeforeInstallationIsNotHandled();
    void installationIsOnceAndIdempotent();
    void eventTableRows_data();
    void eventTableRows();
    void eventTableKinds();
    void classTable();
    void objectsOutsideARunAreMissing_data();
    void objectsOutsideARunAreMissing();
    void descToText_data();
    void descToText();
    void descToTextFailureLeavesTextUnchanged();
    void copiesEndInZero();
    void specifierByName();
    void runObjectsFollowTheArguments();
    void twoThreadsEachSeeTheirOwnRunObjects();
    void ensurePosixPath_data();
    void ensurePosixPath();
    void ensureAppleScriptPath_data();
    void ensureAppleScriptPath();

private:
    void useTestMountTable(QTemporaryDir &dir);
};

void tst_AEFrame::sendingBeforeInstallationIsNotHandled()
{
    QVERIFY(!MOSLInstalledObjectModel());
    AEDesc reply;
    QCOMPARE(AESendToObjectModel(AEDesc::appleEvent(aeCode("core"), aeCode("getd")), reply),
             int(errAEEventNotHandled));
}

// Lets two threads install at the same moment, keeps the model pointer each of them sees
// afterwards, and compares both with the one the main thread sees. Equal pointers mean that both
// ended up with one model, and that a thread whose call has returned can already use it.
void tst_AEFrame::installationIsOnceAndIdempotent()
{
    // The server's service and another start-up path may race to install.
    QSemaphore start;
    std::atomic<const MOSLObjectModel *> seen[2] = {{nullptr}, {nullptr}};
    std::atomic<int> errors{0};
    auto install = [&](int i) {
        // Holds the thread until both have been started; otherwise the first could finish
        // installing before the second begins, and nothing would race.
        start.acquire();
        if (InitApplescriptSupport() != noErr)
            ++errors;
        seen[i] = MOSLInstalledObjectModel();
    };
    std::unique_ptr<QThread> one(QThread::create(install, 0));
    std::unique_ptr<QThread> two(QThread::create(install, 1));
    one->start();
    two->start();
    start.release(2);
    QVERIFY(one->wait(30000));
    QVERIFY(two->wait(30000));
    QCOMPARE(errors.load(), 0);
    const MOSLObjectModel *model = MOSLInstalledObjectModel();
    QVERIFY(model);
    QCOMPARE(seen[0].load(), model);
    QCOMPARE(seen[1].load(), model);
    QCOMPARE(InitApplescriptSupport(), 0);
    QCOMPARE(MOSLInstalledObjectModel(), model);
    QCOMPARE(model->eventRowCount(), kEventTableRows);

    // Events no class takes answer "not handled" with a null result.
    for (quint32 id : {aeCode("oapp"), aeCode("rapp")}) {
        AEDesc reply;
        QCOMPARE(AESendToObjectModel(AEDesc::appleEvent(aeCode("aevt"), id), reply),
                 int(errAEEventNotHandled));
        QVERIFY(!reply.find(keyDirectObject));
    }
    AEDesc reply;
    QCOMPARE(AESendToObjectModel(AEDesc::appleEvent(aeCode("XXXX"), aeCode("yyyy")), reply),
             int(errAEEventNotHandled));
    // The error travels twice: as the return value and as a long under keyErrorNumber in the
    // reply, here -1708 both times.
    QCOMPARE(*reply.find(keyErrorNumber), AEDesc::fromLong(-1708));

    AEDesc result = AEDesc::fromLong(1);
    QCOMPARE(DefaultAppleEventHandler(AEDesc(), AEDesc(), 0, result), -1708);
    QCOMPARE(result.type(), DescType(typeNull));
    QVERIFY(result.data().isEmpty());
}

// Samples rows by position. Routing 0 takes an optional direct object, 1 goes to the direct
// object's class and 2 to the application; the exists event has 3 for itself. Result 0 means no
// answer and 1 an answer, while count and exists carry 2 and 3. Inserting a row moves the ones
// below it, here and in the handler arrays.
void tst_AEFrame::eventTableRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("eventClass");
    QTest::addColumn<QString>("eventID");
    QTest::addColumn<int>("routing");
    QTest::addColumn<int>("result");

    QTest::newRow("count") << 0 << "core" << "cnte" << 0 << 2;
    QTest::newRow("exists") << 1 << "core" << "doex" << 3 << 3;
    QTest::newRow("open application") << 2 << "aevt" << "oapp" << 2 << 0;
    QTest::newRow("get data") << 4 << "core" << "getd" << 1 << 1;
    QTest::newRow("set data") << 5 << "core" << "setd" << 1 << 0;
    QTest::newRow("close") << 6 << "core" << "clos" << 1 << 0;
    QTest::newRow("make") << 7 << "core" << "crel" << 2 << 1;
    QTest::newRow("log") << 8 << "FlSU" << "Slog" << 0 << 0;
    QTest::newRow("property value") << 9 << "FlSU" << "gePV" << 1 << 1;
    QTest::newRow("global read") << 11 << "FlSU" << "GlRd" << 2 << 1;
    QTest::newRow("global unlock") << 13 << "FlSU" << "GlUL" << 2 << 0;
    QTest::newRow("metadata, other") << 23 << "MeSU" << "CrDM" << 1 << 1;
    QTest::newRow("copy") << 63 << "FlSU" << "eCpy" << 2 << 0;
    QTest::newRow("file write") << 50 << "MeSU" << "FiWr" << 1 << 0;
    // Row 87 is the last real event: 88 events fill rows 0 to 87, and the closing row of zeros
    // makes kEventTableRows 89.
    QTest::newRow("last") << 87 << "FlSU" << "eDsS" << 2 << 1;
}

void tst_AEFrame::eventTableRows()
{
    QFETCH(int, row);
    QFETCH(QString, eventClass);
    QFETCH(QString, eventID);
    QFETCH(int, routing);
    QFETCH(int, result);
    const MOSLEventEntry &e = kEventTable[row];
    QCOMPARE(aeCodeText(e.eventClass), eventClass);
    QCOMPARE(aeCodeText(e.eventID), eventID);
    QCOMPARE(int(e.routing), routing);
    QCOMPARE(int(e.result), result);
}

void tst_AEFrame::eventTableKinds()
{
    const MOSLEventEntry &last = kEventTable[kEventTableRows - 1];
    QVERIFY(!last.eventClass && !last.eventID && !last.routing && !last.result);
    QSet<QString> seen;
    QMap<QPair<int, int>, int> kinds;
    for (int i = 0; i < kEventTableRows - 1; ++i) {
        const MOSLEventEntry &e = kEventTable[i];
        QVERIFY(e.eventClass && e.eventID);
        // The two codes joined make the key, for example "coregetd". A repeated pair would not
        // grow the set, and its size would fall short of the number of events.
        seen.insert(aeCodeText(e.eventClass) + aeCodeText(e.eventID));
        kinds[qMakePair(int(e.routing), int(e.result))]++;
    }
    QCOMPARE(seen.size(), kEventTableRows - 1);
    // The counts add up to the 88 events: 1 + 1 + 1 + 7 + 13 + 18 + 47. Adding or changing an
    // event means adjusting the count of its pair here.
    QCOMPARE(kinds.value(qMakePair(0, 2)), 1);
    QCOMPARE(kinds.value(qMakePair(0, 0)), 1);
    QCOMPARE(kinds.value(qMakePair(3, 3)), 1);
    QCOMPARE(kinds.value(qMakePair(2, 0)), 7);
    QCOMPARE(kinds.value(qMakePair(2, 1)), 13);
    QCOMPARE(kinds.value(qMakePair(1, 0)), 18);
    QCOMPARE(kinds.value(qMakePair(1, 1)), 47);
    // value() does not insert a missing pair, so seven entries mean that no row has any other
    // combination.
    QCOMPARE(kinds.size(), 7);
}

void tst_AEFrame::classTable()
{
    // The order is the row order of the class table, and the checks further down use these
    // positions: 3 is sCon, 7 is sPar, 14 is SFSt.
    const QStringList codes{"capp", "SEnv", "Wndr", "sCon", "iCon", "oCon", "sJob", "sPar",
                            "sPrp", "cPrp", "mDat", "mMap", "mEnt", "SOcu", "SFSt"};
    QCOMPARE(kClassTableRows, codes.size());
    for (int i = 0; i < kClassTableRows; ++i) {
        const MOSLClassEntry &c = kClassTable[i];
        QCOMPARE(aeCodeText(c.classCode), codes.at(i));
        QVERIFY(c.properties && c.handlers && c.getter);
        QCOMPARE(c.properties[0].code, quint32(pAll));
        QCOMPARE(c.properties[0].modifiable, 1u);
        // Handlers are found by event row, so each general handler has to sit in the slot of its
        // own event.
        QVERIFY(c.handlers[kEventRowCount] == &MOSLGeneralCount);
        QVERIFY(c.handlers[kEventRowExists] == &MOSLGeneralExists);
        QVERIFY(c.handlers[kEventRowGetData] == &MOSLGeneralGetData);
        QVERIFY(c.handlers[kEventRowSetData] == &MOSLGeneralSetData);
        const bool generalID = codes.at(i) != "capp" && codes.at(i) != "SFSt";
        QCOMPARE(c.accessByUniqueID == MOSLGeneralAccessByUniqueID, generalID);
    }
    // The connection kinds share the connection's tables; the connection
    // properties share the pair's.
    QCOMPARE(kClassTable[4].properties, kClassTable[3].properties);
    QCOMPARE(kClassTable[5].handlers, kClassTable[3].handlers);
    QCOMPARE(kClassTable[9].properties, kClassTable[7].properties);
    // File statistics are read-only and have no elements.
    const MOSLClassEntry &stats = kClassTable[14];
    QVERIFY(!stats.counter && !stats.accessByIndex && !stats.accessByName && !stats.setter);

    // The wendro has the environment's properties, the element properties
    // the pair's.
    auto inherits = [](int row) {
        // Walks one class's list to its last entry. An inheriting list ends in kMOSLInherits, and
        // that entry's modifiable field holds the code of the base class, not a flag; a list
        // without a base ends in kMOSLEndOfTable and gives an empty string. Both markers must stop
        // the walk, or it would run off the array.
        const MOSLPropertyEntry *p = kClassTable[row].properties;
        while (p->code != kMOSLEndOfTable && p->code != kMOSLInherits)
            ++p;
        return p->code == kMOSLInherits ? aeCodeText(p->modifiable) : QString();
    };
    QCOMPARE(inherits(2), QStringLiteral("SEnv"));
    QCOMPARE(inherits(8), QStringLiteral("sPar"));
    QCOMPARE(inherits(6), QString());
}

void tst_AEFrame::objectsOutsideARunAreMissing_data()
{
    QTest::addColumn<AEDesc>("direct");
    QTest::newRow("a property of the application") << AEDesc::property(aeCode("pnam"));
    QTest::newRow("the global wendro") << AEDesc::byName(aeCode("gWnd"), "global wendro");
    QTest::newRow("a job by index") << AEDesc::byIndex(aeCode("sJob"), 1);
}

// Outside a run the classes answer as for a missing object, never crash.
void tst_AEFrame::objectsOutsideARunAreMissing()
{
    QFETCH(AEDesc, direct);
    // Repeated here so that the test also works when it is run by itself; with the model in place
    // the call changes nothing.
    QCOMPARE(InitApplescriptSupport(), 0);
    AEDesc e = AEDesc::appleEvent(aeCode("core"), aeCode("getd"));
    e.put(keyDirectObject, direct);
    AEDesc reply;
    // Not errAEEventNotHandled: the event finds its way into the model, and it is the object that
    // is missing.
    QCOMPARE(AESendToObjectModel(e, reply), int(errAENoSuchObject));
}

void tst_AEFrame::descToText_data()
{
    QTest::addColumn<AEDesc>("desc");
    QTest::addColumn<QString>("text");
    const QString cafe = QStringLiteral("Caf\u00e9 \u00fc");
    // In Mac Roman the two accented letters are the single bytes 8E and 9F, which are not valid
    // UTF-8 here, so this 'TEXT' can be told apart from the one in the next row.
    QTest::newRow("TEXT in Mac Roman") << AEDesc(typeChar, Tamsel::Encode::toMacRoman(cafe))
                                       << cafe;
    QTest::newRow("TEXT in UTF-8") << AEDesc(typeChar, cafe.toUtf8()) << cafe;
    // The explicit length of 5 keeps the bytes behind the zero in the descriptor; the conversion
    // has to stop at the zero by itself.
    QTest::newRow("TEXT up to its zero") << AEDesc(typeChar, QByteArray("ab\0cd", 5)) << "ab";
    QTest::newRow("utxt") << AEDesc::fromText(cafe) << cafe;
    QTest::newRow("utxt odd byte dropped")
        << AEDesc(typeUnicodeText, AEDesc::fromText("xy").data() + QByteArray(1, 'z')) << "xy";
    QTest::newRow("utxt empty") << AEDesc(typeUnicodeText, QByteArray()) << "";
    QTest::newRow("utf8") << AEDesc::fromUtf8(cafe) << cafe;
    QTest::newRow("long") << AEDesc::fromLong(-3) << "-3";
    QTest::newRow("bool") << AEDesc::fromBool(false) << "false";
}

void tst_AEFrame::descToText()
{
    QFETCH(AEDesc, desc);
    QFETCH(QString, text);
    QString out = QStringLiteral("old");
    QCOMPARE(AEDescToQString(desc, out), 0);
    QCOMPARE(out, text);

    AEDesc back;
    QCOMPARE(AEDescFromQString(back, out), 0);
    QCOMPARE(back.type(), DescType(typeUnicodeText));
    // Two bytes for each UTF-16 unit and no closing zero: "Café ü" has 6 units and gives 12 bytes.
    QCOMPARE(back.data().size(), out.size() * 2);
}

void tst_AEFrame::descToTextFailureLeavesTextUnchanged()
{
    QString out = QStringLiteral("old");
    QCOMPARE(AEDescToQString(AEDesc(), out), int(errAECoercionFail));
    QCOMPARE(AEDescToQString(AEDesc::record(), out), int(errAECoercionFail));
    QCOMPARE(out, QStringLiteral("old"));
}

void tst_AEFrame::copiesEndInZero()
{
    QByteArray bytes;
    QCOMPARE(AEDescToUTF8CharPtr(AEDesc::fromUtf8("\u00e9"), bytes), 0);
    QCOMPARE(bytes, QByteArray("\xc3\xa9\0", 3));
    QVector<ushort> units;
    QCOMPARE(AEDescToUTF16CharPtr(AEDesc::fromText("ab"), units), 0);
    QCOMPARE(units, QVector<ushort>({ushort('a'), ushort('b'), 0}));
    QCOMPARE(AEDescToUTF8CharPtr(AEDesc::list(), bytes), int(errAEWrongDataType));

    AEDesc d;
    QCOMPARE(AEDescFromLong(d, 7), 0);
    QCOMPARE(d, AEDesc::fromLong(7));
    // The descriptor holds 32 bits. Where the C++ long is wider, a value such as 1 << 40 must be
    // refused and not cut off; where it is not, there is nothing to test.
    if (sizeof(long) > 4)
        QCOMPARE(AEDescFromLong(d, long(1) << 40), int(errAECoercionFail));
}

void tst_AEFrame::specifierByName()
{
    AEDesc specifier;
    QCOMPARE(CreateObjSpecifierFormNameUTF16(aeCode("gEnv"), AEDesc(), "global environment", specifier),
             0);
    QCOMPARE(specifier.type(), DescType(typeObjectSpecifier));
    QCOMPARE(*specifier.find(keyAEDesiredClass), AEDesc::fromType(typeType, aeCode("gEnv")));
    QVERIFY(specifier.find(keyAEContainer)->isNull());
    QCOMPARE(*specifier.find(keyAEKeyForm), AEDesc::fromType(typeEnumerated, formName));
    QCOMPARE(*specifier.find(keyAEKeyData), AEDesc::fromText("global environment"));
}

void tst_AEFrame::runObjectsFollowTheArguments()
{
    FlowFixture fixture;
    RecordingLog log;
    auto frame = newFrame();
    // The frame's collector frees these.
    auto *environment = new Environment(frame.get(), &log);
    auto *wendro = new Wendro(fixture.flow.get(), "2", frame.get(), nullptr, &log);
    const QString path = fixture.makeJob(fixture.in, "a.pdf", "2");
    auto *job = new Job(fixture.ticketOf(path), frame.get(), &log, true);

    QVERIFY(!gEnvironmentObject && !gJobObject && !gWendroObject);
    {
        AppleScriptRunObjects run(QList<QObject *>{job, wendro});
        QCOMPARE(gJobObject, job);
        QCOMPARE(gWendroObject, wendro);
        // A Wendro is also an Environment, so the one object fills two of the pointers. The cast
        // gives both sides of the comparison the same type.
        QCOMPARE(gEnvironmentObject, static_cast<Environment *>(wendro));
        {
            // An inner run sees only its own objects; the outer ones return.
            AppleScriptRunObjects inner(QList<QObject *>{environment});
            QCOMPARE(gEnvironmentObject, environment);
            // The outer job and wendro are hidden, not inherited: pointers with no matching
            // argument become null.
            QVERIFY(!gJobObject && !gWendroObject);
        }
        QCOMPARE(gJobObject, job);
        QCOMPARE(gWendroObject, wendro);
    }
    QVERIFY(!gEnvironmentObject && !gJobObject && !gWendroObject);
    {
        QObject plain; // neither job nor environment: ignored
        AppleScriptRunObjects run(QList<QObject *>{nullptr, environment, &plain});
        QCOMPARE(gEnvironmentObject, environment);
        QVERIFY(!gJobObject && !gWendroObject);
    }
    QVERIFY(!gEnvironmentObject);
}

// Two runs on two threads at once: while both are inside their runs, each
// thread sees its own job and wendro, never the other's.
void tst_AEFrame::twoThreadsEachSeeTheirOwnRunObjects()
{
    FlowFixture fixture;
    RecordingLog log;
    auto frame = newFrame();
    Wendro *wendros[2];
    Job *jobs[2];
    for (int i = 0; i < 2; ++i) {
        wendros[i] = new Wendro(fixture.flow.get(), "2", frame.get(), nullptr, &log);
        const QString path = fixture.makeJob(fixture.in, QStringLiteral("j%1.pdf").arg(i), "2");
        jobs[i] = new Job(fixture.ticketOf(path), frame.get(), &log, true);
    }

    QSemaphore inside;
    QSemaphore go;
    std::atomic<int> mismatches{0};
    auto run = [&](int i) {
        // Opened inside the worker because the current objects belong to the thread that opens the
        // scope.
        AppleScriptRunObjects objects(QList<QObject *>{jobs[i], wendros[i]});
        inside.release();
        go.acquire(); // both runs are set up now
        for (int round = 0; round < 20000; ++round) {
            if (gJobObject != jobs[i] || gWendroObject != wendros[i]
                || gEnvironmentObject != static_cast<Environment *>(wendros[i]))
                ++mismatches;
            // Gives way 20 times over the 20000 rounds, so that the two threads are more likely to
            // interleave.
            if (round % 1000 == 0)
                QThread::yieldCurrentThread();
        }
    };
    std::unique_ptr<QThread> one(QThread::create(run, 0));
    std::unique_ptr<QThread> two(QThread::create(run, 1));
    one->start();
    two->start();
    QVERIFY(inside.tryAcquire(2, 30000));
    QVERIFY(!gJobObject && !gWendroObject); // nor does the main thread see them
    go.release(2);
    QVERIFY(one->wait(60000));
    QVERIFY(two->wait(60000));
    QCOMPARE(mismatches.load(), 0);
}

// Makes the path conversions independent of the machine: one line in the form of Linux's mountinfo
// mounts the root, and the root volume gets a fixed name. The file lives in the caller's folder,
// so the caller must reset the table before that folder goes away.
void tst_AEFrame::useTestMountTable(QTemporaryDir &dir)
{
    QFile table(dir.filePath("mountinfo"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
    table.close();
    DVCore::AppleFiles::setMountTable(table.fileName());
    DVCore::AppleFiles::setRootVolumeName("Test Disk");
}

void tst_AEFrame::ensurePosixPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "<dir>" stands for the test folder
    QTest::newRow("empty") << "" << "";
    QTest::newRow("existing POSIX path") << "<dir>/real file.pdf" << "<dir>/real file.pdf";
    QTest::newRow("HFS path") << "Test Disk:work:in:a.pdf" << "/work/in/a.pdf";
    QTest::newRow("HFS folder") << "Test Disk:work:" << "/work";
    // The two separators change places: a slash is legal inside an HFS name and turns into a colon
    // in the POSIX name.
    QTest::newRow("slash in an HFS name") << "Test Disk:a/b.pdf" << "/a:b.pdf";
    QTest::newRow("unknown volume stays") << "Other Disk:a.pdf" << "Other Disk:a.pdf";
    QTest::newRow("missing POSIX path stays") << "/no/such/file.pdf" << "/no/such/file.pdf";
}

void tst_AEFrame::ensurePosixPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTestMountTable(dir);
    QFile real(dir.filePath("real file.pdf"));
    QVERIFY(real.open(QIODevice::WriteOnly));
    real.close();
    path.replace("<dir>", dir.path());
    expected.replace("<dir>", dir.path());
    // The :: picks the free function; without it the name would mean this test slot, which takes
    // no argument.
    QCOMPARE(::ensurePosixPath(path), expected);
    // Drops the table before the temporary folder with its file is deleted, so later tests do not
    // depend on a file that is gone.
    DVCore::AppleFiles::setMountTable(QString());
}

void tst_AEFrame::ensureAppleScriptPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << "/work/in/a.pdf" << "Test Disk:work:in:a.pdf";
    QTest::newRow("colon in a name") << "/a:b.pdf" << "Test Disk:a/b.pdf";
    QTest::newRow("relative stays") << "in/a.pdf" << "in/a.pdf";
    QTest::newRow("empty stays") << "" << "";
}

void tst_AEFrame::ensureAppleScriptPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTestMountTable(dir);
    QCOMPARE(::ensureAppleScriptPath(path), expected);
    DVCore::AppleFiles::setMountTable(QString());
}

QTEST_MAIN(tst_AEFrame)
#include "tst_aeframe.moc"
