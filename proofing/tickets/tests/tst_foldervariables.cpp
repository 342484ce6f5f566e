// Folder variables: loading from the system ticket, encoding, decoding,
// run-time variables, the batch rewriter and the exported functions.
#include "fakecontainer.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/sticket.h"

#include <QTest>

#include <memory>
#include <thread>

namespace {

// Owns the system ticket for the life of a test and lends it to the fake container. Tests declare
// it before the table they build from it, so the table is destroyed first and the ticket second.
struct System
{
    FakeContainer container;
    const STICKET_ACCESS *ticket = STICKET::Create(nullptr);
    // The container has to know the ticket before table() runs, because the table loads its
    // folders and flags through container.access.
    System() { container.systemTicket = ticket; }
    ~System() { STICKET::Destroy(ticket); }
    // Tests call this before table(). A table works from what it loaded, so a value set afterwards
    // would need a Load() to show up in it.
    void set(const char *key, const char *value) { ticket->SetParameter(ticket->handle, key, PARAM_STRING, value, -1); }
    // An integer parameter is handed over by address, here that of the local argument.
    void enable(int flags) { ticket->SetParameter(ticket->handle, "System/UseFolderVariables", PARAM_INT, &flags, -1); }
    // Every call builds a new table, which the caller owns.
    std::unique_ptr<clFOLDER_VARIABLES> table() { return std::unique_ptr<clFOLDER_VARIABLES>(CreateFolderVariables(&container.access)); }
};

// Receiver for the exported functions, where user is the std::string to fill. It copies the text,
// so the test can compare it after the call has returned, and it replaces what an earlier call
// left there.
bool receive(void *user, const char *text)
{
    *static_cast<std::string *>(user) = text;
    return true;
}

} // namespace

// Tests that need a table build their own System, so no folder or flag carries over from one test
// to the next.
class TestFolderVariables : public QObject
{
    Q_OBJECT
private slots:
    void enableFlags_data();
    void enableFlags();
    void encodeAtFolderBoundary();
    void longestFolderWins();
    void loadCleansFolders();
    void folderThroughEarlierVariable();
    void selfReferenceDoesNotHang();
    void decodeSeparators();
    void decodeLeavesUnknownNames();
    void relativeEncoding();
    void runTimeVariables();
    void batchRewriter();
    void exportedFunctions();
    void withoutContainer();
    void twoThreadsShareATable();
};

void TestFolderVariables::enableFlags_data()
{
    QTest::addColumn<int>("flags"); // -1: parameter missing
    QTest::addColumn<bool>("encodes");
    QTest::addColumn<bool>("decodes");
    // Bit value 1 switches decoding on and bit value 2 encoding, so 3 gives both.
    QTest::newRow("decode only") << 1 << false << true;
    QTest::newRow("encode only") << 2 << true << false;
    QTest::newRow("both") << 3 << true << true;
    // 4 has neither of the two low bits set, so it counts as off although it is not zero.
    QTest::newRow("upper bits ignored") << 4 << false << false;
    QTest::newRow("off") << 0 << false << false;
    QTest::newRow("missing") << -1 << false << false;
}

// The two directions are switched separately, and IsEnabled() is true as soon as one of them is
// on. A direction that is off returns its text unchanged.
void TestFolderVariables::enableFlags()
{
    QFETCH(int, flags);
    QFETCH(bool, encodes);
    QFETCH(bool, decodes);
    System system;
    system.set("System/Folders/Temp", "/var/tmp/rip");
    // For -1 the key is never written, which keeps a missing parameter apart from a stored 0.
    if (flags >= 0)
        system.enable(flags);
    auto table = system.table();
    QCOMPARE(table->IsEnabled(), encodes || decodes);
    QCOMPARE(table->Encode(std::string("/var/tmp/rip/a")), encodes ? std::string("$(TEMP)/a") : std::string("/var/tmp/rip/a"));
    QCOMPARE(table->Decode("$(TEMP)/a", false), decodes ? std::string("/var/tmp/rip/a") : std::string("$(TEMP)/a"));
}

// A folder matches only as a whole: after it the path must end or go on with a separator.
void TestFolderVariables::encodeAtFolderBoundary()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/var/tmp/rip");
    auto table = system.table();
    QCOMPARE(table->Encode(std::string("/var/tmp/rip/a/b")), std::string("$(TEMP)/a/b"));
    QCOMPARE(table->Encode(std::string("/var/tmp/rip")), std::string("$(TEMP)"));
    // The first 12 characters equal the folder, but the next one is x and not a separator, so this
    // is a different folder.
    QCOMPARE(table->Encode(std::string("/var/tmp/ripx/a")), std::string("/var/tmp/ripx/a"));
    // Backslashes count as slashes for the match, and the encoded result has forward slashes
    // throughout.
    QCOMPARE(table->Encode(std::string("\\var\\tmp\\rip\\a")), std::string("$(TEMP)/a"));
    QCOMPARE(table->Encode(std::string("C:\\other\\x")), std::string("C:\\other\\x")); // no match: as given
}

// The first path lies in both folders. /data/jobs with 10 characters beats /data with 5, otherwise
// the result would be $(TEMP)/jobs/1.
void TestFolderVariables::longestFolderWins()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/data");
    system.set("System/Folders/Job", "/data/jobs");
    auto table = system.table();
    QCOMPARE(table->Encode(std::string("/data/jobs/1")), std::string("$(JOB)/1"));
    QCOMPARE(table->Encode(std::string("/data/other")), std::string("$(TEMP)/other"));
}

// Loading turns backslashes into slashes and drops the separator at the end. Encoding relies on
// this form when it compares a path with the folders.
void TestFolderVariables::loadCleansFolders()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "C:\\Rip\\Temp\\");
    system.set("System/Folders/Preview", "");
    auto table = system.table();
    // The stored folders can be looked at through the implementation class only, hence the cast.
    auto *imp = static_cast<clFOLDER_VARIABLES_IMP *>(table.get());
    QCOMPARE(imp->FindVariable("TEMP")->folder, std::string("C:/Rip/Temp"));
    QVERIFY(!imp->FindVariable("PREVIEW")); // empty values are skipped
    QCOMPARE(imp->Mappings().size(), size_t(1));
}

// A loaded value is itself decoded with the variables loaded before it. INSTALL gives TEMP the
// folder /opt/rip/tmp, and that finished folder then gives PRINT /opt/rip/tmp/print, so the
// loading order matters.
void TestFolderVariables::folderThroughEarlierVariable()
{
    System system;
    system.enable(3);
    system.set("System/InstallFolder", "/opt/rip");
    system.set("System/Folders/Temp", "$(INSTALL)/tmp");
    system.set("System/Folders/Print", "$(TEMP)/print"); // two steps
    auto table = system.table();
    auto *imp = static_cast<clFOLDER_VARIABLES_IMP *>(table.get());
    QCOMPARE(imp->FindVariable("TEMP")->folder, std::string("/opt/rip/tmp"));
    QCOMPARE(imp->FindVariable("PRINT")->folder, std::string("/opt/rip/tmp/print"));
}

// A value is not expanded again and again until no variable is left, as $(INSTALL)/self would then
// grow without end. A name that cannot be resolved stays in the folder text.
void TestFolderVariables::selfReferenceDoesNotHang()
{
    System system;
    system.enable(3);
    system.set("System/InstallFolder", "$(INSTALL)/self");  // itself: not loaded yet
    system.set("System/Folders/Temp", "$(INSTALL)/tmp");     // through a folder that keeps its variable
    system.set("System/Folders/Print", "$(NOWHERE)/print"); // unknown
    auto table = system.table();
    auto *imp = static_cast<clFOLDER_VARIABLES_IMP *>(table.get());
    QCOMPARE(imp->FindVariable("INSTALL")->folder, std::string("$(INSTALL)/self"));
    // Checks just that the text stays short. Repeated expansion of INSTALL would add another /self
    // each time and soon pass 100 characters.
    QVERIFY(imp->FindVariable("TEMP")->folder.size() < 100);
    QCOMPARE(imp->FindVariable("PRINT")->folder, std::string("$(NOWHERE)/print"));
    System off; // decoding off: the value stays as given
    // 2 is encoding without decoding, and loading obeys the same flag as Decode().
    off.enable(2);
    off.set("System/Folders/Temp", "$(INSTALL)/tmp");
    auto table2 = off.table();
    QCOMPARE(static_cast<clFOLDER_VARIABLES_IMP *>(table2.get())->FindVariable("TEMP")->folder, std::string("$(INSTALL)/tmp"));
}

// The second argument picks the separator of the whole result: true for backslashes, false for
// slashes. It applies to the folder put in as well as to the rest of the path.
void TestFolderVariables::decodeSeparators()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    QCOMPARE(table->Decode("$(TEMP)/x", true), std::string("\\t\\x"));
    QCOMPARE(table->Decode("$(TEMP)\\x", false), std::string("/t/x"));
    QCOMPARE(table->Decode("$(TEMP)", false), std::string("/t"));
    // There is no variable here, yet the separators are still converted.
    QCOMPARE(table->Decode("a\\b/c", false), std::string("a/b/c"));
    QCOMPARE(table->Decode("a/b", true), std::string("a\\b"));
    QCOMPARE(table->Decode("plain", true), std::string("plain"));
    QCOMPARE(table->Decode("x/$(TEMP)", false), std::string("x/$(TEMP)")); // only at the start
}

// A text that starts like a variable but cannot be resolved comes back exactly as given, even its
// separators. This differs from a plain path such as a\b, which is converted.
void TestFolderVariables::decodeLeavesUnknownNames()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    QCOMPARE(table->Decode("$(OTHER)\\x", false), std::string("$(OTHER)\\x"));
    QCOMPARE(table->Decode("$(TEMP\\x", false), std::string("$(TEMP\\x"));
    QCOMPARE(table->Decode("$()\\x", false), std::string("$()\\x"));
    QCOMPARE(table->Decode("$(temp)/x", false), std::string("$(temp)/x")); // case-sensitive
}

// This form of Encode() gets the settings key of a folder and a path below it. It puts the key's
// variable in front and does not need the folder itself in the path.
void TestFolderVariables::relativeEncoding()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Preview", "/p");
    auto table = system.table();
    QCOMPARE(table->Encode("System/Folders/Preview", "a\\b"), std::string("$(PREVIEW)/a/b"));
    // The slash at the start is not doubled, and an empty path, as in the next check, gets no
    // slash after the variable.
    QCOMPARE(table->Encode("System/Folders/Preview", "/a"), std::string("$(PREVIEW)/a"));
    QCOMPARE(table->Encode("System/Folders/Preview", ""), std::string("$(PREVIEW)"));
    // The key is a known one but no folder was set for it, so the path returns untouched,
    // backslash included.
    QCOMPARE(table->Encode("System/Folders/Temp", "a\\b"), std::string("a\\b"));
    QCOMPARE(table->Encode(static_cast<const char *>(nullptr), "a"), std::string("a"));
    // EncodeV() takes the variable name directly and does not ask whether the table has it: ANY
    // was never set.
    QCOMPARE(table->EncodeV("ANY", "x"), std::string("$(ANY)/x"));
}

// Variables set by the owner live in the table until the next Load(), which rebuilds it from the
// ticket.
void TestFolderVariables::runTimeVariables()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    table->SetFolderVariable("MINE", "/m");
    QCOMPARE(table->Decode("$(MINE)/x", false), std::string("/m/x"));
    // The lookup knows the built-in names, not what was added to a table.
    QVERIFY(!GetFolderKey("MINE"));
    // Setting a name again replaces its folder. The text is not cleaned as it is on loading, so
    // the backslash at the end survives and shows up as a slash after decoding.
    table->SetFolderVariable("MINE", "/n\\"); // stored exactly as passed
    QCOMPARE(table->Decode("$(MINE)", false), std::string("/n/"));
    // A null folder removes the variable, even one that came from the ticket. A null name, further
    // down, is ignored.
    table->SetFolderVariable("TEMP", nullptr);
    QCOMPARE(table->Decode("$(TEMP)/x", false), std::string("$(TEMP)/x"));
    table->SetFolderVariable(nullptr, "/x");
    // TEMP comes back from the ticket, while MINE is gone because the ticket does not hold it.
    table->Load();
    QCOMPARE(table->Decode("$(TEMP)/x", false), std::string("/t/x"));
    QCOMPARE(table->Decode("$(MINE)/x", false), std::string("$(MINE)/x"));
}

// The rewriter copies a batch only when a string in it changes, and otherwise hands out the
// caller's array. ResultCpy() brings the result flags back from the copy, so it has to run after
// the batch was used.
void TestFolderVariables::batchRewriter()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    const int v = 1;
    // A batch ends at the entry with a null key.
    SETMULTIPAR plain[] = {{"n", PARAM_INT, &v, -1, false}, {"s", PARAM_STRING, "", -1, false},
                           {nullptr, PARAM_NONE, nullptr, 0, false}};
    {
        std::unique_ptr<clSETMULTIPAR_FOLDER_VARIABLES> rw(table->New_clSETMULTIPAR_FOLDER_VARIABLES(table.get(), plain, true));
        QCOMPARE(rw->BatchToUse(), plain);
        // With no copy made, source and target are the same array, and the call must cope with
        // that.
        rw->ResultCpy();
    }
    SETMULTIPAR batch[] = {{"a", PARAM_STRING, "/t/file", -1, false}, {"b", PARAM_STRING, "/elsewhere", -1, false},
                           {"c", PARAM_INT, &v, -1, false}, {nullptr, PARAM_NONE, nullptr, 0, false}};
    clSETMULTIPAR_FOLDER_VARIABLES encode(table.get(), batch, true);
    SETMULTIPAR *use = encode.BatchToUse();
    QVERIFY(use != batch);
    QCOMPARE(QByteArray(static_cast<const char *>(use[0].value)), QByteArray("$(TEMP)/file"));
    QCOMPARE(use[1].value, batch[1].value); // unchanged values are shared
    // The caller's own entry keeps its text: the encoded one is in the copy alone.
    QCOMPARE(QByteArray(static_cast<const char *>(batch[0].value)), QByteArray("/t/file"));
    // Stands in for a ticket that accepted the first and third parameter. The second stays false,
    // which shows that the flags are copied entry by entry.
    use[0].result = true;
    use[2].result = true;
    encode.ResultCpy();
    QVERIFY(batch[0].result && !batch[1].result && batch[2].result);
    // The last constructor argument chooses the direction: true encodes, false decodes.
    SETMULTIPAR back[] = {{"a", PARAM_STRING, "$(TEMP)/f", -1, false}, {nullptr, PARAM_NONE, nullptr, 0, false}};
    clSETMULTIPAR_FOLDER_VARIABLES decode(table.get(), back, false);
    QCOMPARE(QByteArray(static_cast<const char *>(decode.BatchToUse()[0].value)), QByteArray("/t/f"));
    // Without a table the batch passes through as it is, and a null batch stays null.
    clSETMULTIPAR_FOLDER_VARIABLES none(nullptr, back, true);
    QCOMPARE(none.BatchToUse(), back);
    clSETMULTIPAR_FOLDER_VARIABLES empty(table.get(), nullptr, true);
    QVERIFY(!empty.BatchToUse());
}

// The lookups go both ways between settings key and variable name. The name need not be the last
// part of the key, as LABCORRECTION for .../LAB shows.
void TestFolderVariables::exportedFunctions()
{
    QCOMPARE(QByteArray(GetFolderKey("SPT")), QByteArray("System/Folders/SPT"));
    QCOMPARE(QByteArray(GetFolderVariable("System/Linearisation/LAB")), QByteArray("LABCORRECTION"));
    QCOMPARE(QByteArray(GetFolderKey("INSTALL")), QByteArray("System/InstallFolder"));
    QVERIFY(!GetFolderKey("NOPE"));
    QVERIFY(!GetFolderKey(nullptr));
    QVERIFY(!GetFolderVariable("System/Nope"));
    QVERIFY(!GetFolderVariable(nullptr));
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    std::string out;
    // The result arrives through the callback and not as a return value, which tells success only.
    QVERIFY(EncodeFolderFull(table.get(), &receive, &out, "/t/a"));
    QCOMPARE(out, std::string("$(TEMP)/a"));
    QVERIFY(EncodeFolderRelative(table.get(), &receive, &out, "System/Folders/Temp", "b"));
    QCOMPARE(out, std::string("$(TEMP)/b"));
    QVERIFY(DecodeFolder(table.get(), &receive, &out, "$(TEMP)/c", true));
    QCOMPARE(out, std::string("\\t\\c"));
    // A missing table, receiver or text is refused with false.
    QVERIFY(!EncodeFolderFull(nullptr, &receive, &out, "/t"));
    QVERIFY(!EncodeFolderFull(table.get(), nullptr, &out, "/t"));
    QVERIFY(!EncodeFolderRelative(table.get(), &receive, &out, "k", nullptr));
    QVERIFY(!DecodeFolder(table.get(), &receive, &out, nullptr, false));
}

// A table without a container starts with both directions on and no variables, so its owner can
// fill it by hand.
void TestFolderVariables::withoutContainer()
{
    std::unique_ptr<clFOLDER_VARIABLES> table(CreateFolderVariables(nullptr));
    QVERIFY(table->IsEnabled());
    QCOMPARE(table->Encode(std::string("/a/b")), std::string("/a/b"));
    QCOMPARE(table->Decode("$(X)/b", false), std::string("$(X)/b"));
    QCOMPARE(table->Decode("a\\b", false), std::string("a/b"));
    table->SetFolderVariable("X", "/x");
    QCOMPARE(table->Decode("$(X)/b", false), std::string("/x/b"));
    QCOMPARE(table->Encode(std::string("/x/c")), std::string("$(X)/c"));
    table->Load(); // nothing to load from: the owner's variables go, the flags stay on
    QVERIFY(table->IsEnabled());
    QCOMPARE(table->Decode("$(X)/b", false), std::string("$(X)/b"));
    // Unlike a null container, this one can be asked for the flags but has none to give, so the
    // table is off.
    FakeContainer noSystem; // a container without a system ticket
    std::unique_ptr<clFOLDER_VARIABLES> empty(CreateFolderVariables(&noSystem.access));
    QVERIFY(!empty->IsEnabled());
}

// One thread reads while another changes and reloads the same table. The reader must find either a
// complete table or one without the variable, never something between the two.
void TestFolderVariables::twoThreadsShareATable()
{
    System system;
    system.enable(3);
    system.set("System/Folders/Temp", "/t");
    auto table = system.table();
    // Carries a failure out of the reader thread, so that the check itself runs on the test's own
    // thread.
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const std::string d = table->Decode("$(TEMP)/x", false);
            // Both answers are allowed, as a reload may be seen between clearing and filling.
            if (d != "/t/x" && d != "$(TEMP)/x")
                wrong = true;
            // The result is not looked at: the call is there to run encoding against the reloads
            // too.
            table->Encode(std::string("/t/y"));
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Odd passes add the variable and even ones remove it, so both kinds of change meet the
        // reader.
        table->SetFolderVariable("MINE", i % 2 ? "/m" : nullptr);
        table->Load();
    }
    // The reader uses the table and the flag by reference, so it must have ended before the flag
    // is judged and the table goes.
    reader.join();
    QVERIFY(!wrong);
}

QTEST_GUILESS_MAIN(TestFolderVariables)
#include "tst_foldervariables.moc"
