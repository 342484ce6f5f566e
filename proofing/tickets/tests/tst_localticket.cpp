// The local ticket API: the key maps and watched keys against their source
// text, ticket creation, deletion, counting and listing, records read from
// and written to tickets (local and client containers), the key list, the
// notification registration and the two policy functions.
#include "fakecontainer.h"
#include "proofing/tickets/localticket.h"
#include "proofing/tickets/mticketclient.h"
#include "proofing/tickets/mticketlocal.h"
#include "proofing/tickets/recordkeys.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

typedef ContainerHolder Holder;


// Finds the compiled table for a record name read from the text. An unknown name gives null and a
// count of 0, which the caller reports as a failed check.
const RecordKeys::KEYROW *tableOf(const QString &record, int &count)
{
    if (record == "TPrinterConfigParameter") {
        count = RecordKeys::kPrinterConfigKeysCount;
        return RecordKeys::kPrinterConfigKeys;
    }
    if (record == "TUserParameter") {
        count = RecordKeys::kUserKeysCount;
        return RecordKeys::kUserKeys;
    }
    if (record == "TWorkflowParameter") {
        count = RecordKeys::kWorkflowKeysCount;
        return RecordKeys::kWorkflowKeys;
    }
    if (record == "TJobParameter") {
        count = RecordKeys::kJobKeysCount;
        return RecordKeys::kJobKeys;
    }
    count = 0;
    return nullptr;
}

// The records are plain bytes, so the value is copied out: reading through an int pointer would
// need an aligned position.
int intAt(const unsigned char *bytes, int position)
{
    int v;
    std::memcpy(&v, bytes + position, sizeof v);
    return v;
}

void putInt(unsigned char *bytes, int position, int v)
{
    std::memcpy(bytes + position, &v, sizeof v);
}

// Fills every writable field with a value of its own, reads nothing.
void fillWritable(unsigned char *bytes, const RecordKeys::KEYROW *rows)
{
    // A table ends at the row with a null key.
    for (; rows->key; ++rows) {
        if (!rows->writable)
            continue;
        unsigned char *at = bytes + rows->position;
        if (rows->value == PARAM_INT) {
            // The value follows from the position, so a field read from the wrong place is
            // noticed. The added 1 keeps it from being 0, which a field that was never filled
            // would also show.
            putInt(bytes, rows->position, rows->position + 1);
        } else if (rows->value == PARAM_DOUBLE) {
            // The fraction would be lost if the value went through an integer on its way. A
            // quarter is exact in binary, so the comparison can be exact as well.
            const double d = rows->position + 0.25;
            std::memcpy(at, &d, sizeof d);
        } else {
            // Position 24, for example, gets T24. The copy includes the NUL, and the field must
            // have room for it.
            const std::string text = "T" + std::to_string(rows->position);
            std::memcpy(at, text.c_str(), text.size() + 1);
        }
    }
}

// Every writable field of one record equals that of another.
bool sameWritable(const unsigned char *a, const unsigned char *b, const RecordKeys::KEYROW *rows, QString &which)
{
    for (; rows->key; ++rows) {
        if (!rows->writable)
            continue;
        const unsigned char *x = a + rows->position;
        const unsigned char *y = b + rows->position;
        // Texts are compared up to their NUL, since the bytes behind it need not match. Numbers
        // are compared byte by byte, 4 for an integer and 8 for a double.
        const bool same = rows->value == PARAM_STRING
            ? std::strcmp(reinterpret_cast<const char *>(x), reinterpret_cast<const char *>(y)) == 0
            : std::memcmp(x, y, rows->value == PARAM_INT ? 4 : 8) == 0;
        if (!same) {
            // Names the first differing key for the failure message.
            which = rows->key;
            return false;
        }
    }
    return true;
}

} // namespace

// Tests that use tickets make their own container, so ids and notifications start fresh in each of
// them.
class TestLocalTicket : public QObject
{
    Q_OBJECT
private slots:
    void tablesMatchTheirText();
    void generatedFileInStep();
    void createTickets();
    void deleteTickets();
    void countAndListIds();
    void nestedJobsLeftOut();
    void keyLists();
    void workflowCounts();
    void jobListsIntoCallerArrays();
    void recordsRoundTrip_data();
    void recordsRoundTrip();
    void jobWriteSendsOnlyWritableFields();
    void sharedPositionSendsBothKeys();
    void longTextsBounded();
    void unopenedTickets();
    void setNotificationWatchesKeys();
    void throughClientContainer();
    void defaultEnabled_data();
    void defaultEnabled();
    void accessible();
};

// Reads the key maps from the text they were written in and holds them against the compiled
// tables, row by row and in the same order. A row added, dropped or moved on one side only makes
// it fail.
void TestLocalTicket::tablesMatchTheirText()
{
    const QString path = QFINDTESTDATA("../tools/recordkeys.md");
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    const QRegularExpression head("^Key map of `(\\w+)`");
    // Takes position, key, type, optional room and the writable mark. For a text field at 16 with
    // room 128, captures 1, 3 and 4 are 16, text and 128.
    const QRegularExpression row("^\\| (\\d+) \\| \"([^\"]+)\" \\| (int32|double|text)(?:, room (\\d+))? \\| (yes|no) \\|$");
    const QRegularExpression watched("^- type (\\d+): (.*)$");
    QString record;
    QMap<QString, int> rowsSeen;
    QMap<int, QStringList> watchedText;
    for (const QString &line : lines) {
        const auto h = head.match(line);
        if (h.hasMatch()) {
            // A heading starts a new record, and the rows that follow are numbered from 0 for it.
            record = h.captured(1);
            rowsSeen[record] = 0;
            continue;
        }
        // The key maps end here. With the name cleared, no later table row is taken for a part of
        // the last record.
        if (line.startsWith("Watched-key lists"))
            record.clear();
        const auto r = row.match(line);
        if (!record.isEmpty() && r.hasMatch()) {
            int count = 0;
            const RecordKeys::KEYROW *rows = tableOf(record, count);
            QVERIFY(rows);
            const int i = rowsSeen[record]++;
            // Must come before rows[i] is used, because a text with more rows than the table would
            // read past its end.
            QVERIFY2(i < count, qPrintable(record));
            QCOMPARE(QString(rows[i].key), r.captured(2));
            QCOMPARE(rows[i].position, r.captured(1).toInt());
            const int value = r.captured(3) == "int32" ? PARAM_INT : r.captured(3) == "double" ? PARAM_DOUBLE : PARAM_STRING;
            QCOMPARE(int(rows[i].value), value);
            // Fields without a room in the text give an empty capture, which converts to 0, the
            // value the table has for them.
            QCOMPARE(rows[i].room, r.captured(4).toInt());
            QCOMPARE(rows[i].writable, r.captured(5) == "yes");
        }
        const auto w = watched.match(line);
        if (w.hasMatch()) {
            QStringList keys;
            auto it = QRegularExpression("\"([^\"]+)\"").globalMatch(w.captured(2));
            while (it.hasNext())
                keys << it.next().captured(1);
            watchedText[w.captured(1).toInt()] = keys;
        }
    }
    // Without these totals a heading or row that no longer fits its pattern would be skipped, and
    // the loop would pass having compared nothing.
    QCOMPARE(rowsSeen["TPrinterConfigParameter"], 39);
    QCOMPARE(rowsSeen["TUserParameter"], 9);
    QCOMPARE(rowsSeen["TWorkflowParameter"], 130);
    QCOMPARE(rowsSeen["TJobParameter"], 120);
    QCOMPARE(RecordKeys::kPrinterConfigKeysCount, 39);
    QCOMPARE(RecordKeys::kUserKeysCount, 9);
    QCOMPARE(RecordKeys::kWorkflowKeysCount, 130);
    QCOMPARE(RecordKeys::kJobKeysCount, 120);
    // The count leaves out the closing row, which sits right behind the 120 real ones.
    QVERIFY(!RecordKeys::kJobKeys[120].key);

    int total = 0;
    int lists = 0;
    // The outer list ends at a negative ticket type, and each key list inside it at a null
    // pointer.
    for (const RecordKeys::WATCHED *w = RecordKeys::kWatched; w->ticketType >= 0; ++w, ++lists) {
        QStringList compiled;
        for (const char *const *k = w->keys; *k; ++k) {
            // Strictly rising order also rules out a key listed twice.
            if (!compiled.isEmpty())
                QVERIFY(std::strcmp(compiled.last().toUtf8().constData(), *k) < 0); // byte order, no repeats
            compiled << *k;
        }
        QCOMPARE(compiled.size(), w->count);
        // A type that the text lacks gives an empty list here and so fails for any compiled list
        // with keys.
        QCOMPARE(compiled, watchedText.value(w->ticketType));
        total += w->count;
    }
    QCOMPARE(lists, 9);
    QCOMPARE(watchedText.size(), 9);
    // A key watched for several types counts once for each of them.
    QCOMPARE(total, 87);
    QCOMPARE(RecordKeys::kWatchedTotal, 87);
}

// Runs the generator so that the generated tables and their source cannot drift apart unnoticed. A
// missing script is a failure, a missing Python just skips the test.
void TestLocalTicket::generatedFileInStep()
{
    // The generator in its check mode, when a Python is at hand.
    const QString script = QFINDTESTDATA("../tools/genrecordkeys.py");
    QVERIFY(!script.isEmpty());
    if (!QFile::exists("/usr/bin/python3"))
        QSKIP("no python3");
    // The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "/usr/bin/python3 '" + script.toStdString() + "' --check";
    QCOMPARE(std::system(command.c_str()), 0);
}

// The id goes in as a wish and comes out as the id in use. Zero or less lets the container pick
// the next one, so after 41 come 42 and 43, while a positive id is taken as it is.
void TestLocalTicket::createTickets()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 41));
    int id = 0;
    QCOMPARE(localTicketCreateTicket(h.a, 3, id), 0);
    QCOMPARE(id, 42);
    QVERIFY(h.exists(3, 42));
    id = -5;
    QCOMPARE(localTicketCreateTicket(h.a, 3, id), 0);
    QCOMPARE(id, 43);
    id = 7;
    QCOMPARE(localTicketCreateTicket(h.a, 3, id), 0);
    QCOMPARE(id, 7);
    QVERIFY(h.exists(3, 7));
    // Creating a ticket that exists succeeds and adds a hold to it, so it now has two.
    QCOMPARE(localTicketCreateTicket(h.a, 3, id), 0);
    QCOMPARE(h.retain(3, 7), 2);
    id = 0;
    // On failure the id is set to -1, so the caller does not go on with an old number.
    QCOMPARE(localTicketCreateTicket(h.a, 50, id), -2016);
    QCOMPARE(id, -1);
    id = 9;
    QCOMPARE(localTicketCreateTicket(nullptr, 3, id), -2016);

    // A copy of the function table with one entry emptied. The handle is still that of the real
    // container, so the effect can be checked there.
    MTICKET_ACCESS noSlot = *h.a;
    noSlot.CreateTicket = nullptr;
    id = 8;
    QCOMPARE(localTicketCreateTicket(&noSlot, 3, id), -2016);
    QVERIFY(!h.exists(3, 8));
    id = 0;
    QCOMPARE(localTicketCreateTicket(&noSlot, 3, id), 0); // id 0: the container picks one
}

// A delete gives back one hold and returns 0 when that was the last. The same -2019 stands for a
// ticket that was not there and for one that is still held.
void TestLocalTicket::deleteTickets()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 4));
    int id = 4;
    QCOMPARE(localTicketDeleteTicket(h.a, 3, id), 0);
    QVERIFY(!h.exists(3, 4));
    QCOMPARE(localTicketDeleteTicket(h.a, 3, id), -2019);
    // Two creates make two holds, and the single delete below leaves one of them.
    QVERIFY(h.create(3, 4));
    QVERIFY(h.create(3, 4));
    QCOMPARE(localTicketDeleteTicket(h.a, 3, id), -2019); // a hold is left
    QCOMPARE(localTicketDeleteTicket(nullptr, 3, id), -2019);
}

// Ids come back in rising order, whatever the order of creation. Type -3 takes the tickets of
// every type together, here three of type 3 and one of type 2.
void TestLocalTicket::countAndListIds()
{
    Holder h(memoryContainer());
    for (int id : {9, 3, 5})
        QVERIFY(h.create(3, id));
    QVERIFY(h.create(2, 1));
    QCOMPARE(localTicketGetCount(h.a, 3), 3);
    QCOMPARE(localTicketGetCount(h.a, -3), 4);
    QCOMPARE(localTicketGetCount(h.a, 4), 0);
    QCOMPARE(localTicketGetCount(nullptr, 3), 0);
    int ids[4] = {-1, -1, -1, -1};
    // On entry count is the room in the array, on return the number of ids written. With room for
    // 2 out of 3 the call still succeeds and leaves the third element alone.
    int count = 2;
    QCOMPARE(localTicketGetIds(h.a, 3, &count, ids), 0);
    QCOMPARE(count, 2);
    QCOMPARE(ids[0], 3);
    QCOMPARE(ids[1], 5);
    QCOMPARE(ids[2], -1);
    count = 4;
    QCOMPARE(localTicketGetIds(h.a, -3, &count, ids), 0);
    QCOMPARE(count, 4);
    // The ids of both types are merged into one sorted list and not grouped by type.
    QCOMPARE((std::vector<int>(ids, ids + 4)), (std::vector<int>{1, 3, 5, 9}));
    count = 0;
    QCOMPARE(localTicketGetIds(h.a, 3, &count, ids), 0);
    QCOMPARE(count, 0);
    count = 6;
    // No ticket of the type is an error of its own, and then count keeps the 6 it came with.
    QCOMPARE(localTicketGetIds(h.a, 4, &count, ids), -2100);
    QCOMPARE(count, 6);
}

// A job with a parent is left out of counts and lists unless it carries the child mark. Both
// functions must follow the same rule, since a caller sizes its array by the count.
void TestLocalTicket::nestedJobsLeftOut()
{
    Holder h(memoryContainer());
    for (int id : {1, 2, 3, 4})
        QVERIFY(h.create(3, id));
    QVERIFY(h.setInt(3, 2, "General/ParentID", 12)); // nested, no child mark: left out
    QVERIFY(h.setInt(3, 3, "General/ParentID", 12));
    QVERIFY(h.setInt(3, 3, "Nesting/Child", 1));      // counted
    QVERIFY(h.setInt(3, 4, "General/ParentID", -1));  // not nested
    // A mark of 0 does not matter for a job without a parent: ticket 1 is still listed.
    QVERIFY(h.setInt(3, 1, "Nesting/Child", 0));
    QCOMPARE(localTicketGetCount(h.a, 3), 3);
    int ids[4] = {};
    int count = 4;
    QCOMPARE(localTicketGetIds(h.a, 3, &count, ids), 0);
    QCOMPARE((std::vector<int>(ids, ids + count)), (std::vector<int>{1, 3, 4}));
    // Ticket 3 has a parent and now no mark, so 1 and 4 remain.
    QVERIFY(h.setInt(3, 3, "Nesting/Child", 0));
    QCOMPARE(localTicketGetCount(h.a, 3), 2);
    // Works whether or not setting a value brings the ticket into being: if it fails, create()
    // makes the ticket and the next line sets the parent.
    QVERIFY(h.setInt(2, 5, "General/ParentID", 12) || h.create(2, 5));
    QVERIFY(h.setInt(2, 5, "General/ParentID", 12));
    QCOMPARE(localTicketGetCount(h.a, 2), 1); // the rule is for jobs only
}

// The return value counts the closing null pointer, so one watched key gives 2. The array belongs
// to the caller, who may pass it in again for the next call and frees it at the end.
void TestLocalTicket::keyLists()
{
    // Has to start as null, because the function reuses the array it finds here.
    const char **list = nullptr;
    QCOMPARE(localTicketGetKeyList(nullptr, 8, &list), 2);
    QVERIFY(list);
    QCOMPARE(QString(list[0]), QString("Workflow/Name"));
    QVERIFY(!list[1]);
    // Type -1 asks for the lists of all types in a row: 87 keys and the closing null.
    QCOMPARE(localTicketGetKeyList(nullptr, -1, &list), 88); // grows the same array
    QVERIFY(!list[87]);
    QCOMPARE(QString(list[0]), QString("System/AvailableHDMemory"));
    QCOMPARE(QString(list[86]), QString("CMM/PresetName"));
    int general = 0;
    for (int i = 0; i < 87; ++i)
        general += QString(list[i]) == "General/Position";
    QCOMPARE(general, 3); // listed once per type
    // A type without watched keys still gets an array, holding the null alone.
    QCOMPARE(localTicketGetKeyList(nullptr, 5, &list), 1);
    QVERIFY(!list[0]);
    QCOMPARE(localTicketGetKeyList(nullptr, 3, &list), 44);
    QCOMPARE(QString(list[0]), QString("ColorAdjustment/Changed"));
    // Frees the array but not the strings it points to.
    std::free(list);
    // With nowhere to put the array the call returns 0, which no filled list can, as the closing
    // null already makes 1.
    QCOMPARE(localTicketGetKeyList(nullptr, 3, nullptr), 0);
}

// Two fields of the record hold the number of connected users and printers, counted from the lists
// in the ticket. That is done for type 2, while type 8 gets 0 even with the same content.
void TestLocalTicket::workflowCounts()
{
    Holder h(memoryContainer());
    for (int type : {2, 8}) {
        QVERIFY(h.create(type, 1));
        QVERIFY(h.setText(type, 1, "Workflow/Name", "Proof"));
        // Index -2 appends to the list kept under the key, so three calls give three entries.
        for (int i = 0; i < 3; ++i)
            QVERIFY(h.setInt(type, 1, "Workflow/ConnectedUser/ID", i, -2));
        QVERIFY(h.setInt(type, 1, "Workflow/ConnectedPrinter/ID", 7, -2));
        QVERIFY(h.setInt(type, 1, "Workflow/ConnectedPrinter/ID", 8, -2));
    }
    auto rec = std::make_unique<TWorkflowParameter>();
    // The pattern shows which bytes the call writes: a field becomes a value or 0, and a gap keeps
    // 0x55.
    std::memset(rec.get(), 0x55, sizeof *rec);
    QCOMPARE(localTicketGetWorkflowInfo(h.a, 2, 1, rec.get()), 0);
    QCOMPARE(intAt(rec->bytes, 4), 3);
    QCOMPARE(intAt(rec->bytes, 12), 2);
    QCOMPARE(intAt(rec->bytes, 16), 0); // read as one value (index -1): a list is not one
    QCOMPARE(QString(reinterpret_cast<const char *>(rec->bytes + 44)), QString("Proof"));
    QCOMPARE(intAt(rec->bytes, 24), 0);  // missing: 0
    QCOMPARE(rec->bytes[8], 0x55);       // not a field: untouched
    // The record still holds 3 and 2 from the call before, so the zeros below must really have
    // been written.
    QCOMPARE(localTicketGetWorkflowInfo(h.a, 8, 1, rec.get()), 0);
    QCOMPARE(intAt(rec->bytes, 4), 0);
    QCOMPARE(intAt(rec->bytes, 12), 0);
    QCOMPARE(QString(reinterpret_cast<const char *>(rec->bytes + 44)), QString("Proof"));
}

// The two counts in the record work both ways. Going in, they are the sizes of the caller's
// arrays, and coming out, the numbers stored in the ticket.
void TestLocalTicket::jobListsIntoCallerArrays()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    for (const char *c : {"Cyan", "Magenta", "Yellow", "Black"})
        QVERIFY(h.setText(3, 1, "Input/Colors", c, -2));
    QVERIFY(h.setInt(3, 1, "Input/ColorCount", 4));
    for (const char *f : {"a.pdf", "b.pdf"})
        QVERIFY(h.setText(3, 1, "Input/Subfile/FileName", f, -2));
    QVERIFY(h.setInt(3, 1, "Input/FileCount", 2));
    QVERIFY(h.setInt(3, 1, "Job/Identification/Status", 6));

    auto rec = std::make_unique<TJobParameter>();
    std::memset(rec.get(), 0, sizeof *rec);
    // One entry more than the capacity given below, so that writing too far would show as a lost
    // x.
    TJobColorEntry colors[3];
    TJobFileEntry files[3];
    std::memset(colors, 'x', sizeof colors);
    std::memset(files, 'y', sizeof files);
    rec->colors = colors;
    rec->files = files;
    // Room for 2 of the 4 colours. The function has to take this number before it overwrites the
    // field.
    putInt(rec->bytes, 608, 2);
    putInt(rec->bytes, 616, 3);
    QCOMPARE(localTicketGetJobInfo(h.a, 1, rec.get()), 0);
    QCOMPARE(QString(colors[0].bytes), QString("Cyan"));
    QCOMPARE(QString(colors[1].bytes), QString("Magenta"));
    QCOMPARE(colors[2].bytes[0], 'x');
    // 4 is more than was copied. A caller who uses the record again must therefore set the
    // capacities anew, as the calls below do.
    QCOMPARE(intAt(rec->bytes, 608), 4); // now the ticket's own value
    QCOMPARE(intAt(rec->bytes, 616), 2);
    QCOMPARE(files[0].bytes[0], 'y'); // the first 4 bytes of an entry are not touched
    QCOMPARE(QString(files[0].bytes + 4), QString("a.pdf"));
    QCOMPARE(QString(files[1].bytes + 4), QString("b.pdf"));
    // There was room for 3 files but the ticket has 2, so the last entry stays as it was.
    QCOMPARE(files[2].bytes[4], 'y');
    QCOMPARE(intAt(rec->bytes, 10352), 6);
    QCOMPARE(intAt(rec->bytes, 612), 0);

    // Both capacities 0: nothing copied; null arrays: nothing copied.
    std::memset(colors, 'x', sizeof colors);
    putInt(rec->bytes, 608, 0);
    putInt(rec->bytes, 616, 0);
    QCOMPARE(localTicketGetJobInfo(h.a, 1, rec.get()), 0);
    QCOMPARE(colors[0].bytes[0], 'x');
    // A null array is skipped even when its capacity says 2.
    rec->colors = nullptr;
    rec->files = nullptr;
    putInt(rec->bytes, 608, 2);
    putInt(rec->bytes, 616, 2);
    QCOMPARE(localTicketGetJobInfo(h.a, 1, rec.get()), 0);
}

void TestLocalTicket::recordsRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("printer") << 7;
    QTest::newRow("user") << 1;
    QTest::newRow("workflow") << 2;
    QTest::newRow("workflow 8") << 8;
    QTest::newRow("job") << 3;
}

// Writes a record with a known value in each writable field, reads it back and compares those
// fields. A position, type or room that differs between writing and reading fails here with the
// key's name.
void TestLocalTicket::recordsRoundTrip()
{
    QFETCH(int, type);
    Holder h(memoryContainer());
    QVERIFY(h.create(type, 5));
    // Types 2 and 8 share the workflow map, which is why they fall to the last branch.
    const RecordKeys::KEYROW *rows = type == 7 ? RecordKeys::kPrinterConfigKeys
        : type == 1                             ? RecordKeys::kUserKeys
        : type == 3                             ? RecordKeys::kJobKeys
                                                : RecordKeys::kWorkflowKeys;
    const size_t size = type == 7 ? sizeof(TPrinterConfigParameter)
        : type == 1               ? sizeof(TUserParameter)
        : type == 3               ? sizeof(TJobParameter)
                                  : sizeof(TWorkflowParameter);
    // Byte buffers serve the four record types alike. Starting from zero makes a field that was
    // not read stand out, and leaves the array pointers of the job record null.
    std::vector<unsigned char> out(size, 0), in(size, 0);
    fillWritable(out.data(), rows);
    QCOMPARE(localTicketSetParameter(h.a, type, 5, out.data()), 0);
    int result = -1;
    switch (type) {
    case 7:
        result = localTicketGetPrinterConfigInfo(h.a, 5, reinterpret_cast<TPrinterConfigParameter *>(in.data()));
        break;
    case 1:
        result = localTicketGetUserInfo(h.a, 5, reinterpret_cast<TUserParameter *>(in.data()));
        break;
    case 3:
        result = localTicketGetJobInfo(h.a, 5, reinterpret_cast<TJobParameter *>(in.data()));
        break;
    default:
        result = localTicketGetWorkflowInfo(h.a, type, 5, reinterpret_cast<TWorkflowParameter *>(in.data()));
        break;
    }
    QCOMPARE(result, 0);
    QString which;
    QVERIFY2(sameWritable(out.data(), in.data(), rows, which), qPrintable(which));
}

// Writing a job sends its writable fields as one batch and leaves the others out, even where the
// record holds a value for them.
void TestLocalTicket::jobWriteSendsOnlyWritableFields()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(h.a->SetNotification(h.a->handle, handle, &r.table, true, nullptr));
    // Drops what registering may have reported, so that the batch counted below comes from the
    // write.
    r.reset();
    auto rec = std::make_unique<TJobParameter>();
    std::memset(rec.get(), 0, sizeof *rec);
    putInt(rec->bytes, 10352, 9); // the status field
    QCOMPARE(localTicketSetParameter(h.a, 3, 1, rec.get()), 0);
    QCOMPARE(r.batches.size(), size_t(1)); // one change, one notice
    int writable = 0;
    // Adds up the writable marks. With the number equal here and each key sent checked below,
    // nothing foreign can be in the batch.
    for (const RecordKeys::KEYROW *row = RecordKeys::kJobKeys; row->key; ++row)
        writable += row->writable;
    QCOMPARE(int(r.batches[0].size()), writable);
    // The 9 was in the record, but the status is read-only in the map and must not reach the
    // ticket.
    QVERIFY(!h.has(3, 1, "Job/Identification/Status"));
    QVERIFY(!h.has(3, 1, "Input/ColorCount"));
    QVERIFY(h.has(3, 1, "CMM/Active"));
    QVERIFY(h.has(3, 1, "Workflow/RemoteOutFolder"));
    for (const std::string &k : r.batches[0]) {
        bool found = false;
        for (const RecordKeys::KEYROW *row = RecordKeys::kJobKeys; row->key; ++row)
            found |= k == row->key && row->writable;
        QVERIFY2(found, k.c_str());
    }
    // Another type without a map writes nothing.
    QCOMPARE(localTicketSetParameter(h.a, 6, 1, rec.get()), 0);
}

// Two keys share position 724. Writing gives both the same number, while reading has one place for
// two values and keeps the last one read.
void TestLocalTicket::sharedPositionSendsBothKeys()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(2, 1));
    auto rec = std::make_unique<TWorkflowParameter>();
    std::memset(rec.get(), 0, sizeof *rec);
    putInt(rec->bytes, 724, 3);
    QCOMPARE(localTicketSetParameter(h.a, 2, 1, rec.get()), 0);
    int a = 0, b = 0;
    QVERIFY(h.a->GetParameter(h.a->handle, 2, 1, "Workflow/Onebit/ColorInFile", PARAM_INT, &a, -1));
    QVERIFY(h.a->GetParameter(h.a->handle, 2, 1, "Workflow/Onebit/Detection", PARAM_INT, &b, -1));
    QCOMPARE(a, 3);
    QCOMPARE(b, 3);
    // Reading: the later key in byte order wins.
    QVERIFY(h.setInt(2, 1, "Workflow/Onebit/ColorInFile", 1));
    QVERIFY(h.setInt(2, 1, "Workflow/Onebit/Detection", 2));
    QCOMPARE(localTicketGetWorkflowInfo(h.a, 2, 1, rec.get()), 0);
    QCOMPARE(intAt(rec->bytes, 724), 2);
}

// A text longer than its field is cut so that the NUL still fits, and the neighbour is not
// touched. In the other direction a field without a NUL is read to the end of its room and no
// further.
void TestLocalTicket::longTextsBounded()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(7, 1));
    QVERIFY(h.create(3, 1));
    const std::string longName(600, 'n');
    QVERIFY(h.setText(7, 1, "Output/Prn/Printer/ModelName", longName.c_str())); // room 128 at 16
    QVERIFY(h.setText(7, 1, "Output/Prn/Info/Manufacturer/PrnName", "Next"));
    auto rec = std::make_unique<TPrinterConfigParameter>();
    std::memset(rec.get(), 0x7A, sizeof *rec);
    QCOMPARE(localTicketGetPrinterConfigInfo(h.a, 1, rec.get()), 0);
    // Room 128 leaves 127 characters and the NUL. The field runs from 16 to 143, so the next one
    // at 144 must still read Next.
    QCOMPARE(std::strlen(reinterpret_cast<const char *>(rec->bytes + 16)), size_t(127));
    QCOMPARE(QString(reinterpret_cast<const char *>(rec->bytes + 144)), QString("Next"));

    // Caller entries: a colour name fits 428 bytes, a file name 260.
    const std::string longColour(1000, 'c');
    QVERIFY(h.setText(3, 1, "Input/Colors", longColour.c_str(), -2));
    QVERIFY(h.setText(3, 1, "Input/Subfile/FileName", longName.c_str(), -2));
    auto job = std::make_unique<TJobParameter>();
    std::memset(job.get(), 0, sizeof *job);
    TJobColorEntry colors[2];
    TJobFileEntry files[2];
    std::memset(colors, 'x', sizeof colors);
    std::memset(files, 'y', sizeof files);
    job->colors = colors;
    job->files = files;
    putInt(job->bytes, 608, 1);
    putInt(job->bytes, 616, 1);
    QCOMPARE(localTicketGetJobInfo(h.a, 1, job.get()), 0);
    // 428 bytes less the NUL.
    QCOMPARE(std::strlen(colors[0].bytes), size_t(427));
    QCOMPARE(colors[1].bytes[0], 'x');
    // The name starts 4 bytes into the entry and has 260 bytes there, NUL included.
    QCOMPARE(std::strlen(files[0].bytes + 4), size_t(259));
    QCOMPARE(files[1].bytes[0], 'y');

    // Writing a field without its NUL sends no more than its room.
    auto user = std::make_unique<TUserParameter>();
    // Fills the record with letters, so no text field has an end of its own.
    std::memset(user.get(), 'u', sizeof *user);
    QVERIFY(h.create(1, 1));
    QCOMPARE(localTicketSetParameter(h.a, 1, 1, user.get()), 0);
    const char *name = nullptr;
    QVERIFY(h.a->GetParameter(h.a->handle, 1, 1, "User/Name", PARAM_STRING, &name, -1));
    // The full room of 128 is sent, one character more than reading would put back into the field.
    QCOMPARE(std::strlen(name), size_t(128));
    QVERIFY(h.a->GetParameter(h.a->handle, 1, 1, "User/Password", PARAM_STRING, &name, -1));
    // The password begins at 416 and its room reaches to the end of the record, so the bound here
    // is the record's own size.
    QCOMPARE(std::strlen(name), sizeof(TUserParameter) - 416);
}

// Reading from a ticket that does not exist gives -2008 and leaves the record as it was. A null
// container or a null record has the same result.
void TestLocalTicket::unopenedTickets()
{
    Holder h(memoryContainer());
    auto rec = std::make_unique<TPrinterConfigParameter>();
    std::memset(rec.get(), 0x11, sizeof *rec);
    QCOMPARE(localTicketGetPrinterConfigInfo(h.a, 4, rec.get()), -2008);
    QCOMPARE(rec->bytes[8], 0x11);
    TUserParameter user;
    QCOMPARE(localTicketGetUserInfo(h.a, 4, &user), -2008);
    TWorkflowParameter wf;
    QCOMPARE(localTicketGetWorkflowInfo(h.a, 2, 4, &wf), -2008);
    auto job = std::make_unique<TJobParameter>();
    QCOMPARE(localTicketGetJobInfo(h.a, 4, job.get()), -2008);
    QCOMPARE(localTicketGetJobInfo(nullptr, 4, job.get()), -2008);
    QCOMPARE(localTicketGetUserInfo(h.a, 4, nullptr), -2008);
    // Writing returns 0 here too, so this value does not tell whether a ticket took the fields.
    QCOMPARE(localTicketSetParameter(h.a, 3, 4, job.get()), 0);
    QCOMPARE(localTicketSetParameter(nullptr, 3, 4, job.get()), 0);
}

// Registers for the watched keys instead of for everything. Whether a key is reported depends on
// the key and on the ticket type having a list at all.
void TestLocalTicket::setNotificationWatchesKeys()
{
    Holder h(memoryContainer());
    QVERIFY(h.create(3, 1));
    QVERIFY(h.create(5, 1));
    Recorder r;
    int handle = TICKET_ALL;
    QVERIFY(localTicketSetNotification(h.a, handle, &r.table));
    // The handle goes in as a request and comes back as the number given to this registration.
    QCOMPARE(handle, 0);
    r.reset();
    QVERIFY(h.setInt(3, 1, "Job/PrintTime", 4));
    QVERIFY(h.setInt(3, 1, "Job/Other", 4));
    QVERIFY(h.setInt(5, 1, "Job/PrintTime", 4)); // type 5 has no list
    QVERIFY(h.setText(3, 1, "Workflow/Name", "W")); // watched for types 2 and 8: one table for all
    // Job/Other is on no list and type 5 has none, so two of the four changes arrive.
    QCOMPARE(r.singleKeys, (std::vector<std::string>{"Job/PrintTime", "Workflow/Name"}));
    QVERIFY(h.create(8, 1));
    // New tickets are reported as well, besides changes of keys.
    QVERIFY(!r.operations.empty());
    handle = TICKET_ALL;
    QVERIFY(!localTicketSetNotification(h.a, handle, nullptr));
    QVERIFY(!localTicketSetNotification(nullptr, handle, &r.table));
    MTICKET_ACCESS noSlot = *h.a;
    // The registration goes through this entry, so without it the call can do nothing but return
    // false.
    noSlot.SetNotification2 = nullptr;
    QVERIFY(!localTicketSetNotification(&noSlot, handle, &r.table));
}

// Runs the same functions on a client container connected to a second one. The tickets live in the
// second, so results are checked there through s and not just through the client.
void TestLocalTicket::throughClientContainer()
{
    Holder s(memoryContainer());
    Holder c(MTICKET::CreateC());
    // An empty list of ticket types: it holds the closing -1 and nothing else.
    const int none[] = {-1};
    QVERIFY(c.a->Connect2(c.a->handle, s.a->GetNotificationInterface(s.a->handle), none, nullptr));
    int id = 0;
    QCOMPARE(localTicketCreateTicket(c.a, 1, id), 0);
    // In an empty container the first id picked is 0, so 0 is a valid ticket and not a sign of
    // failure.
    QCOMPARE(id, 0);
    QVERIFY(s.exists(1, 0));
    auto user = std::make_unique<TUserParameter>();
    std::memset(user.get(), 0, sizeof *user);
    putInt(user->bytes, 8, 77);
    std::strcpy(reinterpret_cast<char *>(user->bytes + 24), "anna");
    QCOMPARE(localTicketSetParameter(c.a, 1, 0, user.get()), 0);
    int v = 0;
    QVERIFY(s.a->GetParameter(s.a->handle, 1, 0, "User/ID", PARAM_INT, &v, -1));
    QCOMPARE(v, 77);
    auto back = std::make_unique<TUserParameter>();
    QCOMPARE(localTicketGetUserInfo(c.a, 0, back.get()), 0);
    QCOMPARE(intAt(back->bytes, 8), 77);
    QCOMPARE(QString(reinterpret_cast<const char *>(back->bytes + 24)), QString("anna"));
    QCOMPARE(localTicketGetCount(c.a, 1), 1);
    QCOMPARE(localTicketDeleteTicket(c.a, 1, id), 0);
    QVERIFY(!s.exists(1, 0));
    QCOMPARE(localTicketGetCount(c.a, 1), 0);
}

// The expected lists include their closing -1. For the same kind, level 16 and level 4 can give
// different lists, as the first two rows show.
void TestLocalTicket::defaultEnabled_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<int>>("types");
    QTest::newRow("admin tool") << 0x05071103 << 16 << QList<int>{-3, 3, 4, 5, 9, 10, 12, -1};
    QTest::newRow("admin tool, user") << 0x05071103 << 4 << QList<int>{0, 2, 6, 7, 11, 13, 14, 15, 16, -1};
    QTest::newRow("all") << 0x01CE88D0 << 0 << QList<int>{-3, -1};
    QTest::newRow("120D1316 admin") << 0x120D1316 << 16 << QList<int>{-3, 3, 4, 9, -1};
    QTest::newRow("42645072 user") << 0x42645072 << 1 << QList<int>{0, 2, 6, 7, 11, 13, 14, 15, 16, -1};
    QTest::newRow("191B0119") << 0x191B0119 << 1 << QList<int>{-3, 3, 4, 9, -1};
    QTest::newRow("0B4DDCD9") << 0x0B4DDCD9 << 16 << QList<int>{0, 6, 7, 17, -1};
    QTest::newRow("1A22F5B1") << 0x1A22F5B1 << 0 << QList<int>{0, 2, 6, 7, -1};
    QTest::newRow("1B031219") << 0x1B031219 << 0 << QList<int>{0, 6, 7, 11, -1};
    QTest::newRow("1C054032") << 0x1C054032 << 0 << QList<int>{0, 2, 7, -1};
    QTest::newRow("1F17181B") << 0x1F17181B << 0 << QList<int>{0, 1, 2, 6, 7, -1};
    // A kind that is not known gets an empty list, not a null pointer, so a caller can walk it
    // without a test.
    QTest::newRow("unknown") << 0x12345678 << 16 << QList<int>{-1};
}

void TestLocalTicket::defaultEnabled()
{
    QFETCH(int, kind);
    QFETCH(int, level);
    QFETCH(QList<int>, types);
    const int *list = GetDefaultEnabled(kind, level);
    QList<int> got;
    // The list carries no length, so the loop runs to the -1 and takes it along: the comparison
    // then covers the end as well.
    for (int i = 0;; ++i) {
        got << list[i];
        if (list[i] == -1)
            break;
    }
    QCOMPARE(got, types);
}

// The first argument is compared with the second: equal values give access at level 0, different
// ones at level 16.
void TestLocalTicket::accessible()
{
    // 0xFFFFFF is refused even at level 16, so this has to be decided before the level is looked
    // at.
    QVERIFY(!TicketIsAccessible(0xFFFFFF, 5, 16));
    // -1 is open to everyone, with no need for a match or a level.
    QVERIFY(TicketIsAccessible(-1, 5, 0));
    QVERIFY(TicketIsAccessible(5, 5, 0));
    QVERIFY(!TicketIsAccessible(6, 5, 0));
    QVERIFY(TicketIsAccessible(6, 5, 16));
    QVERIFY(TicketIsAccessible(0, 5, 16));
}

// Starts the tests without an application object. A test that needs an event loop would need a
// different main macro here.
QTEST_APPLESS_MAIN(TestLocalTicket)
#include "tst_localticket.moc"
