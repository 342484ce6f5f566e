/*
 * Checks the table that maps a module, an operation and a type to a message template, and the
 * lookup that reads it. Two tests walk the raw rows and check their order, their uniqueness and
 * the types present for a key. The other tests ask for single texts the way a log record does, by
 * filling in the three fields and calling the LocalizeManager singleton. A combination without a
 * row is expected to give an empty string, so the rows for unknown input matter as much as those
 * with a text. The tests share no state and can run in any order.
 */
#include "core/environment/compatibilitytexts_p.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logrecord.h"
#include <QSet>
#include <QtTest>

using DVCore::CompatibilityText;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot with the same name, so such a pair has to be renamed together.
class tst_CompatibilityTexts : public QObject
{
    Q_OBJECT

private slots:
    void tableShape();
    void typesPerKey();
    void message_data();
    void message();
    void anyModuleKeys_data();
    void anyModuleKeys();

private:
    // Sets just the three fields that form the key and leaves the rest of the record at its
    // defaults. It sits outside the slots section, so Qt Test does not try to run it as a test.
    static QString lookUp(const QString &module, const QString &operation, const QString &type)
    {
        LogRecord record;
        record.module = module;
        record.operation = operation;
        record.type = type;
        return DVCore::LocalizeManager::instance()->getCompatibilityMessage(record);
    }
};

// 114 operation keys: 17 tested with any module and 97 under 25 module keys,
// each row unique.
void tst_CompatibilityTexts::tableShape()
{
    int count = 0;
    // The number of rows comes back through count, and the pointer leads to the first row. The
    // rows are only read here and not freed.
    const CompatibilityText *rows = DVCore::compatibilityTexts(count);
    // With no rows the loop below would check nothing, and the failure would show up later as a
    // wrong set size.
    QVERIFY(count > 0);

    QSet<QString> anyKeys;
    QSet<QString> moduleKeys;
    // Counts pairs of module and operation, not rows: the four rows of "Distiller|Distill" add a
    // single entry.
    QSet<QString> moduleOperationKeys;
    QSet<QString> rowsSeen;
    QStringList moduleOrder;
    bool moduleRowsStarted = false;
    for (int i = 0; i < count; ++i) {
        const CompatibilityText &row = rows[i];
        // The module is left out on purpose, because a null module marks a row that applies to any
        // module. The other three pointers are turned into strings below and must not be null.
        QVERIFY(row.operation && row.type && row.text);
        const QString type = QString::fromUtf8(row.type);
        // The comparison is case-sensitive, so "Info" would fail here. The operation is passed as
        // the failure message to help find the row.
        QVERIFY2(type == "info" || type == "warning" || type == "error" || type == "progress",
                 row.operation);
        const QString module = row.module ? QString::fromUtf8(row.module) : QString();
        // A row for any module gets a key that begins with the bar, such as "|Copy|info", while a
        // module row gives "Control|Start flow|info".
        const QString rowKey = module + '|' + row.operation + '|' + type;
        QVERIFY2(!rowsSeen.contains(rowKey), qPrintable(rowKey));
        rowsSeen.insert(rowKey);
        if (!row.module) {
            // The flag is never reset, so one row with a null module after the first module row is
            // enough to fail.
            QVERIFY2(!moduleRowsStarted, "keys for any module come first");
            anyKeys.insert(row.operation);
        } else {
            moduleRowsStarted = true;
            moduleKeys.insert(module);
            moduleOperationKeys.insert(module + '|' + row.operation);
            // A new group begins when the module differs from the last one noted. If that module
            // is already in the list, its rows were split: with Move, Email, Move the third group
            // finds "Move" noted earlier and fails.
            if (moduleOrder.isEmpty() || moduleOrder.last() != module) {
                QVERIFY2(!moduleOrder.contains(module), qPrintable(module + " rows are together"));
                moduleOrder.append(module);
            }
        }
        // simplified() trims both ends and turns each run of white space into one blank. Equality
        // therefore shows that the template has no outer blanks, double blanks, tabs or line
        // breaks.
        QCOMPARE(QString::fromUtf8(row.text), QString::fromUtf8(row.text).simplified());
    }
    // The sets drop repeats, so these numbers count keys however many type rows a key has. Adding
    // or removing a key means changing the count here, and the sum with it.
    QCOMPARE(anyKeys.size(), 17);
    QCOMPARE(moduleOperationKeys.size(), 97);
    QCOMPARE(anyKeys.size() + moduleOperationKeys.size(), 114);
    QCOMPARE(moduleKeys.size(), 25);
    // Modules in the order of their first row. A new module needs an entry at the right place here
    // as well as a new count above.
    const QStringList expectedOrder = {
        "Control", "ScripterControl", "Move", "Email", "FTP", "Script", "Printer",
        "Metadata", "Compress", "XSLT transform", "Automator", "Acrobat", "Distiller",
        "Illustrator", "InDesign", "pdfColorConvert", "pdfCorrect", "PDF Enhancer",
        "pdfInspektor", "Photoshop", "PDFCreator", "VIDOvirivUrevuve", "RADozi",
        "FlightCheck", "Pallox Server"};
    QCOMPARE(moduleOrder, expectedOrder);
}

// Every module key has info, warning and error, except the three exceptions;
// templates under "Email" and "FTP" carry the direction prefix.
void tst_CompatibilityTexts::typesPerKey()
{
    int count = 0;
    const CompatibilityText *rows = DVCore::compatibilityTexts(count);
    // The list keeps the types in row order, so the comparisons below check the order of the rows
    // within a key and not just which types exist.
    QMap<QString, QStringList> types;
    for (int i = 0; i < count; ++i) {
        // Rows for any module do not follow the rule of three types: "Terminate" has a text for
        // errors alone. They are covered by anyModuleKeys instead.
        if (!rows[i].module)
            continue;
        const QString module = rows[i].module;
        const QString operation = rows[i].operation;
        const QString text = rows[i].text;
        types[module + '|' + operation].append(rows[i].type);
        // The prefix of the operation decides the first word of the template. Keys without a
        // direction, such as "Compress" under "Email", pass through unchecked.
        if (module == "Email" && operation.startsWith("Receive:"))
            QVERIFY2(text.startsWith("Receiving: "), rows[i].text);
        if (module == "Email" && operation.startsWith("Send:"))
            QVERIFY2(text.startsWith("Sending: "), rows[i].text);
        // The same operation prefixes call for other words here: "Receive:Connect" gives
        // "Receiving: " under "Email" but "Downloading: " under "FTP".
        if (module == "FTP" && operation.startsWith("Receive:"))
            QVERIFY2(text.startsWith("Downloading: "), rows[i].text);
        if (module == "FTP" && operation.startsWith("Send:"))
            QVERIFY2(text.startsWith("Uploading: "), rows[i].text);
    }
    const QStringList three = {"info", "warning", "error"};
    // The exceptions are compared with their exact lists, so giving "Control|CleanUp" a warning
    // row fails here until the exception is changed as well.
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        if (it.key() == "Control|Process flow")
            QCOMPARE(it.value(), QStringList{"error"});
        else if (it.key() == "Control|CleanUp")
            QCOMPARE(it.value(), QStringList{"info"});
        else if (it.key() == "Distiller|Distill")
            QCOMPARE(it.value(), (QStringList{"info", "warning", "error", "progress"}));
        else
            QVERIFY2(it.value() == three, qPrintable(it.key()));
    }
}

void tst_CompatibilityTexts::message_data()
{
    // The values in a row must follow the order and the types of these columns. The expected texts
    // keep their %1, because the lookup returns the template without filling it in.
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");

    // Rows of the module keys whose wording is fixed.
    QTest::newRow("Control Start flow info") << "Control" << "Start flow" << "info" << "Flow was started";
    QTest::newRow("Control Start flow warning") << "Control" << "Start flow" << "warning" << "Warning while starting flow: %1";
    QTest::newRow("Control Start flow error") << "Control" << "Start flow" << "error" << "Flow can't be started: %1";
    QTest::newRow("Control Process flow error") << "Control" << "Process flow" << "error" << "Error while processing flow: %1";
    QTest::newRow("Control CleanUp info") << "Control" << "CleanUp" << "info" << "Performing server clean up: %1";
    QTest::newRow("Control AcceptClient info") << "Control" << "AcceptClient" << "info" << "WendroClient accepted";
    QTest::newRow("Control AcceptClient warning") << "Control" << "AcceptClient" << "warning" << "Warning accepting WendroClient: %1";
    QTest::newRow("Control AcceptClient error") << "Control" << "AcceptClient" << "error" << "Error accepting WendroClient: %1";
    QTest::newRow("ScripterControl run up info") << "ScripterControl" << "Script run up" << "info" << "%1";
    QTest::newRow("ScripterControl run up warning") << "ScripterControl" << "Script run up" << "warning" << "Warning: %1";
    QTest::newRow("ScripterControl run up error") << "ScripterControl" << "Script run up" << "error" << "Error: %1";
    QTest::newRow("Move ArrivalRemove info") << "Move" << "ArrivalRemove" << "info" << "File or folder was removed since no suitable connection found";
    QTest::newRow("Move ArrivalRemove warning") << "Move" << "ArrivalRemove" << "warning" << "Warning while removing file or folder: %1";
    QTest::newRow("Move ArrivalRemove error") << "Move" << "ArrivalRemove" << "error" << "File or folder can't be removed";
    QTest::newRow("Email Receive:Connect info") << "Email" << "Receive:Connect" << "info" << "Receiving: connected to host";
    QTest::newRow("Email Receive:Connect warning") << "Email" << "Receive:Connect" << "warning" << "Receiving: warning while connecting to host: %1";
    QTest::newRow("Email Receive:Connect error") << "Email" << "Receive:Connect" << "error" << "Receiving: can't connect to host: %1";
    QTest::newRow("Email Compress info") << "Email" << "Compress" << "info" << "Job folder compressed";
    QTest::newRow("Email Compress warning") << "Email" << "Compress" << "warning" << "Warning while compressed job folder: %1";
    QTest::newRow("Email Compress error") << "Email" << "Compress" << "error" << "Can't compress job folder: %1";
    QTest::newRow("FTP Receive:Login info") << "FTP" << "Receive:Login" << "info" << "Downloading: logged in";
    QTest::newRow("FTP Receive:Login warning") << "FTP" << "Receive:Login" << "warning" << "Downloading: warning while logging in: %1";
    QTest::newRow("FTP Receive:Login error") << "FTP" << "Receive:Login" << "error" << "Downloading: can't log in: %1";
    QTest::newRow("FTP Receive:Clean up info") << "FTP" << "Receive:Clean up" << "info" << "Downloading: cleaned up";
    QTest::newRow("FTP Receive:Clean up warning") << "FTP" << "Receive:Clean up" << "warning" << "Downloading: warning while clean up: %1";
    QTest::newRow("FTP Receive:Clean up error") << "FTP" << "Receive:Clean up" << "error" << "Downloading: can't cleaned up: %1";
    QTest::newRow("Metadata FindDataset info") << "Metadata" << "MDPickup::FindDataset" << "info" << "Metadata was found";
    QTest::newRow("Metadata FindDataset warning") << "Metadata" << "MDPickup::FindDataset" << "warning" << "Warning while searching for metadata: %1";
    QTest::newRow("Metadata FindDataset error") << "Metadata" << "MDPickup::FindDataset" << "error" << "Metadata can not be found";
    QTest::newRow("Compress Compress info") << "Compress" << "Compress" << "info" << "File or folder was compressed";
    QTest::newRow("Compress Compress warning") << "Compress" << "Compress" << "warning" << "Warning while preparing file or folder: %1";
    QTest::newRow("Compress Compress error") << "Compress" << "Compress" << "error" << "File or folder can't be compressed: %1";
    QTest::newRow("Distiller Distill info") << "Distiller" << "Distill" << "info" << "File was distilled";
    QTest::newRow("Distiller Distill warning") << "Distiller" << "Distill" << "warning" << "Warning while distilling file: %1";
    QTest::newRow("Distiller Distill error") << "Distiller" << "Distill" << "error" << "File can't be distilled: %1";
    QTest::newRow("Distiller Distill progress") << "Distiller" << "Distill" << "progress" << "%1";
    QTest::newRow("Photoshop Minimize info") << "Photoshop" << "Minimize" << "info" << "Photoshop has been minimized";
    QTest::newRow("Photoshop Minimize warning") << "Photoshop" << "Minimize" << "warning" << "Warning while minimizing Photoshop";
    QTest::newRow("Photoshop Minimize error") << "Photoshop" << "Minimize" << "error" << "Can't minimize Photoshop";
    QTest::newRow("Pallox info") << "Pallox Server" << "Pallox:Process file" << "info" << "Processing pdf file: %1";
    QTest::newRow("Pallox warning") << "Pallox Server" << "Pallox:Process file" << "warning" << "Warning while processing file: %1";
    QTest::newRow("Pallox error") << "Pallox Server" << "Pallox:Process file" << "error" << "Error while processing file: %1";
    QTest::newRow("PDF Enhancer Start error") << "PDF Enhancer" << "Start" << "error" << "Can't start PDF Enhancer: %1";

    // Lookup rules.
    QTest::newRow("any-module key under Control") << "Control" << "Copy" << "info" << "File or folder was copied to destination folder";
    // A record without a module still reaches the rows for any module.
    QTest::newRow("any-module key, empty module") << "" << "Rename" << "error" << "File or folder can't be renamed";
    QTest::newRow("any-module key, Name module") << "Name" << "Rename" << "info" << "File or folder was renamed";
    QTest::newRow("any-module key, Client module") << "Client" << "Open" << "warning" << "Warning while opening file: %1";
    // The operation "Compress" also exists under the module "Compress", where the warning reads
    // "Warning while preparing file or folder: %1". The module of the record has to pick between
    // the two.
    QTest::newRow("module key wins") << "Email" << "Compress" << "warning" << "Warning while compressed job folder: %1";
    // An operation that is known but has no row for the type gives an empty text. It does not fall
    // back to the text of another type.
    QTest::newRow("Terminate warning") << "Control" << "Terminate" << "warning" << "";
    QTest::newRow("Terminate error") << "Control" << "Terminate" << "error" << "Configurator was terminated: %1";
    // The operation may hold a finished sentence instead of a key. It matches no row, so the
    // result is empty.
    QTest::newRow("sentence") << "Control" << "Flow 'A' was started" << "info" << "";
    // "Start flow" belongs to "Control", so neither another module nor an empty one may reach it.
    QTest::newRow("Start flow, other module") << "FTP" << "Start flow" << "info" << "";
    QTest::newRow("Start flow, no module") << "" << "Start flow" << "info" << "";
    // This row and the next two change the case of one field at a time, which shows that all three
    // fields are compared exactly.
    QTest::newRow("module case") << "control" << "Start flow" << "info" << "";
    QTest::newRow("operation case") << "Control" << "start flow" << "info" << "";
    QTest::newRow("type case") << "Control" << "Start flow" << "Info" << "";
    QTest::newRow("start type") << "Control" << "Start flow" << "start" << "";
    QTest::newRow("end type") << "Control" << "Copy" << "end" << "";
    QTest::newRow("debug type") << "Control" << "Copy" << "debug" << "";
    QTest::newRow("assert type") << "Control" << "Copy" << "assert" << "";
    // "Distill" has a progress row, but that does not extend to other operations of the same
    // module.
    QTest::newRow("progress without row") << "Distiller" << "Initialize" << "progress" << "";
    QTest::newRow("CleanUp warning") << "Control" << "CleanUp" << "warning" << "";
    QTest::newRow("Process flow info") << "Control" << "Process flow" << "info" << "";
    QTest::newRow("key of another module") << "Control" << "Receive:Login" << "error" << "";
    QTest::newRow("Email key under FTP differs") << "FTP" << "Receive:Connect" << "info" << "Downloading: connected to host";
    QTest::newRow("shared key under Script") << "Script" << "Execute script" << "error" << "Script can't be executed: %1";
    QTest::newRow("RADozi metadata") << "RADozi" << "MDPickup::AttachDataset" << "info" << "Metadata dataset was attached";
    // The operation is not trimmed before it is compared.
    QTest::newRow("trailing blank in key") << "Control" << "Start flow " << "info" << "";
    // The module here is "Control", the character 0x1F and "Start flow", with "info" as the
    // operation. Joined with that same character, these two fields read just like the key Control,
    // Start flow, info, so a lookup that relied on joined text alone could mistake one for the
    // other.
    QTest::newRow("separator in fields") << QString("Control") + QChar(0x1F) + "Start flow" << "info" << "error" << "";
    QTest::newRow("empty record") << "" << "" << "" << "";
}

// Asks by both routes, through a log record and through the direct function, and expects the same
// text. A rule added to just one of them shows up as a difference.
void tst_CompatibilityTexts::message()
{
    QFETCH(QString, module);
    QFETCH(QString, operation);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QCOMPARE(lookUp(module, operation, type), expected);
    QCOMPARE(DVCore::compatibilityMessage(module, operation, type), expected);
}

// All templates of the keys tested with any module, under a module that has
// no keys of its own.
void tst_CompatibilityTexts::anyModuleKeys_data()
{
    // One column per type, so a single row covers a whole operation. The texts are compared
    // character by character, which means that a new wording in the table has to be copied here.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("error");

    QTest::newRow("Remove") << "Remove" << "File or folder was removed" << "Warning while removing file or folder: %1" << "File or folder can't be removed";
    QTest::newRow("Copy") << "Copy" << "File or folder was copied to destination folder" << "Warning while copying file or folder: %1" << "File or folder can't be copied to destination folder";
    QTest::newRow("Move") << "Move" << "File or folder was renamed or moved to destination folder" << "Warning while renaming or moving file or folder: %1" << "File or folder can't be renamed or moved to destination folder";
    QTest::newRow("Rename") << "Rename" << "File or folder was renamed" << "Warning while renaming file or folder: %1" << "File or folder can't be renamed";
    QTest::newRow("Initialization") << "Initialization" << "Initialized" << "Warning while initialized: %1" << "Can't initialize: %1";
    QTest::newRow("Import") << "Import" << "Importing flow: %1" << "Warning while importing flow: %1" << "Error while importing flow: %1";
    QTest::newRow("Export") << "Export" << "Exporting flow: %1" << "Warning while exporting flow: %1" << "Error while exporting flow: %1";
    QTest::newRow("Open") << "Open" << "File was opened" << "Warning while opening file: %1" << "File can't be opened: %1";
    QTest::newRow("AbobeFolderCreate") << "AbobeFolderCreate" << "Folder was created" << "Warning while creating folder: %1" << "Folder can't be created: %1";
    // The two empty strings stand for types that have no text.
    QTest::newRow("Terminate") << "Terminate" << "" << "" << "Configurator was terminated: %1";
    QTest::newRow("MoveProblemFile") << "MoveProblemFile" << "Problem happened while processing job: %1. Job was moved to the folder for problem files" << "Warning while moving problem job: %1" << "Problem job can't be moved to the folder for problem files: %1";
    QTest::newRow("StartUp") << "StartUp" << "Server was started" << "Warning starting server: %1" << "Server can't be started: %1";
    QTest::newRow("Checkpoint") << "Checkpoint" << "Checkpoint operation completed" << "Warning for checkpoint: %1" << "Checkpoint error: %1";
    QTest::newRow("RetryJob") << "RetryJob" << "Job was sent for retry attempt" << "Warning when retrying job: %1" << "Error when retying job: %1";
    QTest::newRow("SubmitPoint") << "SubmitPoint" << "Submit point operation completed" << "Warning for submit point: %1" << "Submit point error: %1";
    QTest::newRow("JobAssembler") << "JobAssembler" << "Job assemble operation completed" << "Warning for job assemble: %1" << "Job assemble error: %1";
    QTest::newRow("JobDismantler") << "JobDismantler" << "Job dismantle operation completed" << "Warning for job dismantle: %1" << "Job dismantle error: %1";
}

void tst_CompatibilityTexts::anyModuleKeys()
{
    QFETCH(QString, operation);
    QFETCH(QString, info);
    QFETCH(QString, warning);
    QFETCH(QString, error);
    // The three modules are none at all, one that has keys of its own and one the table does not
    // know. All of them must lead to the same texts.
    for (const QString &module : {QString(), QString("Control"), QString("My plug-in")}) {
        QCOMPARE(lookUp(module, operation, "info"), info);
        QCOMPARE(lookUp(module, operation, "warning"), warning);
        QCOMPARE(lookUp(module, operation, "error"), error);
        // None of these operations has a progress text. A null and an empty QString compare equal,
        // so QString() fits either result.
        QCOMPARE(lookUp(module, operation, "progress"), QString());
    }
}

// Creates a QCoreApplication, so the test needs no display. The moc file is included below because
// the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_CompatibilityTexts)
#include "tst_compatibilitytexts.moc"
