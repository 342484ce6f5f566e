// The ticket vocabulary, the parameter tree and batch lists.
#include "proofing/tickets/mathlib.h"
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/ticketnode.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

struct Report
{
    std::string key;
    int type;
    double number; // PARAM_INT and PARAM_DOUBLE
    std::string text;
    int index;
};

bool record(void *context, const char *key, PARAM_TYPE type, const void *value, int index)
{
    Report r{key, type, 0, {}, index};
    if (type == PARAM_INT && value)
        r.number = *static_cast<const int *>(value);
    else if (type == PARAM_DOUBLE && value)
        r.number = *static_cast<const double *>(value);
    else if (type == PARAM_VECTOR_SIZE && value)
        r.number = *static_cast<const int *>(value);
    else if (type == PARAM_STRING && value)
        r.text = static_cast<const char *>(value);
    else if (type == PARAM_BINSTR && value)
        r.text.assign(static_cast<const BIN_STRING *>(value)->data, size_t(static_cast<const BIN_STRING *>(value)->length));
    static_cast<std::vector<Report> *>(context)->push_back(r);
    return true;
}

bool stopAtFirst(void *context, const char *, PARAM_TYPE, const void *, int)
{
    ++*static_cast<int *>(context);
    return false;
}

uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

} // namespace

class TestTicketParameters : public QObject
{
    Q_OBJECT
private slots:
    void integersAreDoubles_data();
    void integersAreDoubles();
    void nonFiniteBecomesTheOneNaN();
    void walkReportsWholeNumbersAsInt();
    void walkModes();
    void vectorSizeQueries();
    void appendBuildsVectors();
    void elementWrites();
    void refusedElementWriteChangesNothing();
    void deletions();
    void textAndBinaryReads();
    void keysAreWholeStrings();
    void batches();
    void walkStopStillSucceeds();
    void sizeCountsValuesOnly();
    void everyKindRoundTrips();
    void invalidTypes();
    void newMultiparIndexes();
    void listKeepsEntriesInOrder();
    void listSortIsStable();
    void listStoresNaNAndEmptyBytes();
    void filenameVectorEntries();
    void walkCollectedVectorIndexes();
    void partialModePrefixes();
    void partialModeRemoval();
    void partialTable();
    void batchResultHelpers();
    void exportedListFunctions();
};

void TestTicketParameters::integersAreDoubles_data()
{
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("asInt");
    QTest::newRow("2.5") << 2.5 << 3;
    QTest::newRow("-2.5") << -2.5 << -3;
    QTest::newRow("0.5") << 0.5 << 1;
    QTest::newRow("-0.5") << -0.5 << -1;
    QTest::newRow("3e10") << 3.0e10 << 2147483647;
    QTest::newRow("-3e10") << -3.0e10 << int(-2147483647 - 1);
}

void TestTicketParameters::integersAreDoubles()
{
    QFETCH(double, stored);
    QFETCH(int, asInt);
    clTICKETNODE tree;
    const int seven = 7;
    QVERIFY(tree.SetParameter("A", PARAM_INT, &seven, -1));
    double d = -1;
    QVERIFY(tree.GetParameter("A", PARAM_DOUBLE, &d, -1));
    QCOMPARE(d, 7.0);
    QVERIFY(tree.SetParameter("A", PARAM_DOUBLE, &stored, -1));
    int i = 0;
    QVERIFY(tree.GetParameter("A", PARAM_INT, &i, -1));
    QCOMPARE(i, asInt);
    int type = -1;
    QVERIFY(tree.GetParameter("A", PARAM_NONE, &type, -1));
    QCOMPARE(type, int(PARAM_DOUBLE));
}

void TestTicketParameters::nonFiniteBecomesTheOneNaN()
{
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::quiet_NaN()}) {
        clTICKETNODE tree;
        QVERIFY(tree.SetParameter("X", PARAM_DOUBLE, &v, -1));
        double d = 0;
        QVERIFY(tree.GetParameter("X", PARAM_DOUBLE, &d, -1));
        QCOMPARE(bitsOf(d), 0x7FF8000000000000ULL);
        int i = 0;
        QVERIFY(tree.GetParameter("X", PARAM_INT, &i, -1));
        QCOMPARE(i, int(-2147483647 - 1));
        std::vector<Report> reports;
        tree.WalkParameter(&record, &reports, "", WALK_ALL);
        QCOMPARE(reports.size(), size_t(1));
        QCOMPARE(reports[0].type, int(PARAM_DOUBLE));
    }
}

void TestTicketParameters::walkReportsWholeNumbersAsInt()
{
    clTICKETNODE tree;
    const double four = 4.0, quarter = 4.25, big = 3e9;
    tree.SetParameter("a", PARAM_DOUBLE, &four, -1);
    tree.SetParameter("b", PARAM_DOUBLE, &quarter, -1);
    tree.SetParameter("c", PARAM_DOUBLE, &big, -1);
    std::vector<Report> reports;
    QVERIFY(tree.WalkParameter(&record, &reports, nullptr, WALK_ALL));
    QCOMPARE(reports.size(), size_t(3));
    QCOMPARE(reports[0].type, int(PARAM_INT));
    QCOMPARE(reports[0].number, 4.0);
    QCOMPARE(reports[1].type, int(PARAM_DOUBLE));
    QCOMPARE(reports[1].number, 4.25);
    QCOMPARE(reports[2].type, int(PARAM_DOUBLE)); // beyond 32 bits
}

void TestTicketParameters::walkModes()
{
    clTICKETNODE tree;
    const int one = 1, two = 2;
    tree.SetParameter("v", PARAM_INT, &one, -2);
    tree.SetParameter("v", PARAM_INT, &two, -2);
    tree.SetParameter("s", PARAM_STRING, "x", -1);
    struct Case { int mode; std::vector<std::pair<int, int>> typeAndIndex; };
    const Case cases[] = {
        {0, {{0, -1}, {0, -1}}},
        {1, {{PARAM_STRING, -1}, {PARAM_VECTOR_SIZE, -1}}},
        {2, {{PARAM_STRING, -1}, {PARAM_VECTOR_SIZE, -1}}},
        {4, {{PARAM_STRING, -1}, {PARAM_DOUBLE, 0}, {PARAM_DOUBLE, 1}}}, // elements with types only
        {8000, {{PARAM_STRING, -1}, {PARAM_INT, 0}, {PARAM_INT, 1}}},
    };
    for (const Case &c : cases) {
        std::vector<Report> reports;
        tree.WalkParameter(&record, &reports, "", c.mode);
        QCOMPARE(reports.size(), c.typeAndIndex.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            QCOMPARE(reports[i].type, c.typeAndIndex[i].first);
            QCOMPARE(reports[i].index, c.typeAndIndex[i].second);
        }
        if (c.mode == 2)
            QCOMPARE(reports[1].number, 2.0);
    }
}

void TestTicketParameters::vectorSizeQueries()
{
    clTICKETNODE tree;
    int n = 99;
    QVERIFY(!tree.GetParameter("missing", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 0);
    tree.SetParameter("s", PARAM_STRING, "x", -1);
    QVERIFY(tree.GetParameter("s", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 1);
    const int v = 3;
    tree.SetParameter("e", PARAM_INT, &v, -2);
    tree.SetParameter("e", PARAM_INT, &v, -2);
    QVERIFY(tree.SetParameter("e", PARAM_NONE, nullptr, 0));
    QVERIFY(tree.SetParameter("e", PARAM_NONE, nullptr, 0));
    QVERIFY(tree.GetParameter("e", PARAM_VECTOR_SIZE, &n, -1));
    QCOMPARE(n, 0);
}

void TestTicketParameters::appendBuildsVectors()
{
    clTICKETNODE tree;
    for (int v : {1, 2, 3})
        QVERIFY(tree.SetParameter("A", PARAM_INT, &v, -2));
    unsigned long count = 0;
    QVERIFY(tree.GetV("A", count));
    QCOMPARE(count, 3UL);
    QVERIFY(!tree.SetParameter("A", PARAM_INT, nullptr, -2));
    tree.SetParameter("S", PARAM_STRING, "old", -1);
    QVERIFY(tree.SetParameter("S", PARAM_STRING, "new", -2));
    const char *t = nullptr;
    QVERIFY(tree.GetParameter("S", PARAM_STRING, &t, 0));
    QCOMPARE(QByteArray(t), QByteArray("old"));
    QVERIFY(tree.GetParameter("S", PARAM_STRING, &t, 1));
    QCOMPARE(QByteArray(t), QByteArray("new"));
}

void TestTicketParameters::elementWrites()
{
    clTICKETNODE tree;
    tree.SetParameter("S", PARAM_STRING, "old", -1);
    QVERIFY(tree.SetParameter("S", PARAM_STRING, "new", 1));
    int n = 0;
    tree.GetParameter("S", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 2);
    const char *t = nullptr;
    QVERIFY(tree.GetParameter("S", PARAM_STRING, &t, 0));
    QCOMPARE(QByteArray(t), QByteArray("old"));
    // A scalar answers as a one-element vector at index 0.
    tree.SetParameter("X", PARAM_STRING, "x", -1);
    QVERIFY(tree.GetParameter("X", PARAM_STRING, &t, 0));
    QVERIFY(!tree.GetParameter("X", PARAM_STRING, &t, 1));
    QVERIFY(!t);
    QVERIFY(!tree.GetParameter("X", PARAM_STRING, &t, -3));
}

void TestTicketParameters::refusedElementWriteChangesNothing()
{
    clTICKETNODE tree;
    for (int v : {1, 2, 3})
        tree.SetParameter("V", PARAM_INT, &v, -2);
    const int nine = 9;
    QVERIFY(!tree.SetParameter("V", PARAM_INT, &nine, 5));
    int n = 0;
    tree.GetParameter("V", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 3);
    // A refused element write leaves a scalar a scalar.
    tree.SetParameter("S", PARAM_INT, &nine, -1);
    QVERIFY(!tree.SetParameter("S", PARAM_INT, &nine, 2));
    QVERIFY(!tree.SetParameter("S", PARAM_INT, &nine, -3));
    int type = 0;
    QVERIFY(tree.GetParameter("S", PARAM_NONE, &type, -1));
    QCOMPARE(type, int(PARAM_DOUBLE));
    // And a missing key stays missing.
    QVERIFY(!tree.SetParameter("M", PARAM_INT, &nine, 1));
    QVERIFY(!tree.GetParameter("M", PARAM_NONE, nullptr, -1));
}

void TestTicketParameters::deletions()
{
    clTICKETNODE tree;
    const int v = 1;
    tree.SetParameter("S", PARAM_INT, &v, -1);
    QVERIFY(tree.SetParameter("S", PARAM_NONE, nullptr, 0));
    QVERIFY(!tree.GetParameter("S", PARAM_NONE, nullptr, -1));
    tree.SetParameter("V", PARAM_INT, &v, -2);
    tree.SetParameter("V", PARAM_INT, &v, 1);
    QVERIFY(tree.SetParameter("V", PARAM_NONE, nullptr, 0));
    QVERIFY(tree.SetParameter("V", PARAM_NONE, nullptr, 0));
    QVERIFY(tree.GetParameter("V", PARAM_NONE, nullptr, -1)); // an empty vector stays
    QVERIFY(!tree.SetParameter("V", PARAM_NONE, nullptr, 0));
    QVERIFY(tree.SetParameter("V", PARAM_STRING, nullptr, -1)); // null value deletes whatever the type
    QVERIFY(!tree.GetParameter("V", PARAM_NONE, nullptr, -1));
    QVERIFY(!tree.SetParameter("V", PARAM_NONE, nullptr, -1));
    tree.SetParameter("T", PARAM_INT, &v, -1);
    QVERIFY(tree.SetParameter("T", PARAM_TYPE(42), nullptr, -1)); // any type deletes
}

void TestTicketParameters::textAndBinaryReads()
{
    clTICKETNODE tree;
    tree.SetParameter("T", PARAM_STRING, "text", -1);
    BIN_STRING b{nullptr, 7};
    QVERIFY(tree.GetParameter("T", PARAM_BINSTR, &b, -1));
    QCOMPARE(QByteArray(b.data, b.length), QByteArray("text"));
    const BIN_STRING bin{"a\0b", 3};
    tree.SetParameter("B", PARAM_BINSTR, &bin, -1);
    const char *t = "junk";
    QVERIFY(!tree.GetParameter("B", PARAM_STRING, &t, -1));
    QVERIFY(!t);
    QVERIFY(tree.GetParameter("B", PARAM_BINSTR, &b, -1));
    QCOMPARE(QByteArray(b.data, b.length), QByteArray("a\0b", 3));
    double d = 5;
    QVERIFY(!tree.GetParameter("T", PARAM_DOUBLE, &d, -1));
    QCOMPARE(d, 0.0);
    const BIN_STRING empty{nullptr, 0};
    tree.SetParameter("E", PARAM_BINSTR, &empty, -1);
    QVERIFY(tree.GetParameter("E", PARAM_BINSTR, &b, -1));
    QCOMPARE(b.length, 0);
}

void TestTicketParameters::keysAreWholeStrings()
{
    clTICKETNODE tree;
    tree.SetParameter("Workflow/Name", PARAM_STRING, "n", -1);
    tree.SetParameter("Workflow", PARAM_STRING, "w", -1);
    QVERIFY(tree.SetParameter("Workflow", PARAM_NONE, nullptr, -1));
    QVERIFY(tree.GetParameter("Workflow/Name", PARAM_NONE, nullptr, -1));
    QVERIFY(!tree.GetParameter(nullptr, PARAM_NONE, nullptr, -1));
    QVERIFY(!tree.SetParameter(nullptr, PARAM_STRING, "x", -1));
}

void TestTicketParameters::batches()
{
    clTICKETNODE tree;
    const int v = 5;
    SETMULTIPAR set[] = {{"A", PARAM_INT, &v, -1, false}, {"", PARAM_INT, &v, -1, false},
                         {"C", PARAM_INT, &v, -1, false}, {nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(tree.SetMultiParameter(set));
    QVERIFY(set[0].result);
    QVERIFY(!tree.GetParameter("C", PARAM_NONE, nullptr, -1)); // stopped at the empty key
    QVERIFY(!tree.SetMultiParameter(nullptr));
    SETMULTIPAR none[] = {{nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(tree.SetMultiParameter(none));
    int a = 0, b = 0;
    GETMULTIPAR get[] = {{"A", PARAM_INT, &a, -1, false}, {"B", PARAM_INT, &b, -1, true},
                         {nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(tree.GetMultiParameter(get));
    QVERIFY(get[0].result);
    QCOMPARE(a, 5);
    QVERIFY(!get[1].result);
}

void TestTicketParameters::walkStopStillSucceeds()
{
    clTICKETNODE tree;
    tree.SetParameter("a", PARAM_STRING, "1", -1);
    tree.SetParameter("b", PARAM_STRING, "2", -1);
    int calls = 0;
    QVERIFY(tree.WalkParameter(&stopAtFirst, &calls, "", WALK_ALL));
    QCOMPARE(calls, 1);
    QVERIFY(!tree.WalkParameter(nullptr, &calls, "", WALK_ALL));
}

void TestTicketParameters::sizeCountsValuesOnly()
{
    clTICKETNODE tree;
    int x = 0;
    tree.SetParameter("p", PARAM_POINTER, &x, -1);
    QCOMPARE(tree.Size(), 0);
    QVERIFY(!tree.NonEmpty());
    QVERIFY(tree.GetParameter("p", PARAM_NONE, nullptr, -1));
    void *p = nullptr;
    QVERIFY(tree.GetParameter("p", PARAM_POINTER, &p, -1));
    QCOMPARE(p, static_cast<void *>(&x));
    int type = 9;
    QVERIFY(!tree.GetParameter("p", PARAM_NONE, &type, -1));
    QCOMPARE(type, 0);
    for (int v : {1, 2, 3})
        tree.SetParameter("v", PARAM_INT, &v, -2);
    tree.SetParameter("s", PARAM_STRING, "s", -1);
    QCOMPARE(tree.Size(), 4);
    QVERIFY(tree.NonEmpty());
}

void TestTicketParameters::everyKindRoundTrips()
{
    clTICKETNODE tree;
    const int i = -12;
    const double d = 12.5;
    const long long ll = -9000000000LL;
    const BIN_STRING bin{"\0 lead", 6};
    tree.SetParameter("i", PARAM_INT, &i, -1);
    tree.SetParameter("d", PARAM_DOUBLE, &d, -1);
    tree.SetParameter("l", PARAM_LONGLONG, &ll, -1);
    tree.SetParameter("s", PARAM_STRING, " lead", -1);
    tree.SetParameter("b", PARAM_BINSTR, &bin, -1);
    clTICKETNODE copy;
    copy.SetEntry("all", *tree.GetEntry("b"));
    int gi = 0;
    double gd = 0;
    long long gl = 0;
    const char *gs = nullptr;
    BIN_STRING gb{};
    QVERIFY(tree.GetParameter("i", PARAM_INT, &gi, -1) && gi == i);
    QVERIFY(tree.GetParameter("d", PARAM_DOUBLE, &gd, -1) && gd == d);
    QVERIFY(tree.GetParameter("l", PARAM_LONGLONG, &gl, -1) && gl == ll);
    QVERIFY(tree.GetParameter("s", PARAM_STRING, &gs, -1));
    QCOMPARE(QByteArray(gs), QByteArray(" lead"));
    QVERIFY(copy.GetParameter("all", PARAM_BINSTR, &gb, -1));
    QCOMPARE(QByteArray(gb.data, gb.length), QByteArray("\0 lead", 6));
    int type = 0;
    QVERIFY(tree.GetParameter("l", PARAM_NONE, &type, -1));
    QCOMPARE(type, int(PARAM_LONGLONG));
}

void TestTicketParameters::invalidTypes()
{
    clTICKETNODE tree;
    const int v = 1;
    QVERIFY(!tree.SetParameter("x", PARAM_VECTOR_SIZE, &v, -1));
    QVERIFY(!tree.SetParameter("x", PARAM_NONE, &v, -1));
    QVERIFY(!tree.SetParameter("x", PARAM_TYPE(8), &v, -1));
    QVERIFY(!tree.GetParameter("x", PARAM_NONE, nullptr, -1));
    tree.SetParameter("x", PARAM_INT, &v, -1);
    int out = 77;
    QVERIFY(!tree.GetParameter("x", PARAM_TYPE(8), &out, -1));
    QCOMPARE(out, 77); // nothing written
    QVERIFY(!tree.GetParameter("x", PARAM_VECTOR_SIZE, &out, 0));
    QCOMPARE(out, 77);
}

void TestTicketParameters::newMultiparIndexes()
{
    SETMULTIPAR *set = NewSetMultipar(3, "K", PARAM_INT);
    QCOMPARE(set[0].index, -1);
    QCOMPARE(set[1].index, 1);
    QCOMPARE(set[2].index, 2);
    QVERIFY(!set[3].key);
    QCOMPARE(set[3].index, 0);
    std::free(set);
    GETMULTIPAR *get = NewGetMultipar(3, "K", PARAM_INT);
    QCOMPARE(get[0].index, 0);
    QCOMPARE(get[2].index, 2);
    QVERIFY(!get[3].key);
    std::free(get);
}

void TestTicketParameters::listKeepsEntriesInOrder()
{
    SETMULTIPAR_LIST list(true);
    QVERIFY(!list.Table(false));
    const int one = 1, two = 2;
    list.xSetParameter("k", PARAM_INT, &one, -1);
    list.xSetParameter("k", PARAM_INT, &two, -1);
    SETMULTIPAR *t = list.Table(true);
    QCOMPARE(*static_cast<const int *>(t[0].value), 1);
    QCOMPARE(*static_cast<const int *>(t[1].value), 2);
    QCOMPARE(t[0].key, t[1].key); // one stored key
    QVERIFY(!t[2].key);
}

void TestTicketParameters::listSortIsStable()
{
    SETMULTIPAR_LIST list(true);
    list.xSetParameter("b", PARAM_STRING, "first", -1);
    list.xSetParameter("a", PARAM_STRING, "a", -1);
    list.xSetParameter("b", PARAM_STRING, "second", -1);
    SETMULTIPAR *sorted = list.Table(true);
    QCOMPARE(QByteArray(sorted[0].key), QByteArray("a"));
    QCOMPARE(QByteArray(static_cast<const char *>(sorted[1].value)), QByteArray("first"));
    QCOMPARE(QByteArray(static_cast<const char *>(sorted[2].value)), QByteArray("second"));
    QCOMPARE(list.Table(false), sorted); // the same sorted array
    list.xSetParameter("c", PARAM_STRING, "c", -1);
    SETMULTIPAR *plain = list.Table(false);
    QCOMPARE(QByteArray(plain[0].key), QByteArray("a"));
    QCOMPARE(QByteArray(plain[3].key), QByteArray("c"));
    QCOMPARE(list.Size(), 4);
}

void TestTicketParameters::listStoresNaNAndEmptyBytes()
{
    SETMULTIPAR_LIST list(true);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    list.xSetParameter("n", PARAM_DOUBLE, &nan, -1);
    list.xSetParameter("i", PARAM_DOUBLE, &inf, -1);
    list.xSetParameter("z", PARAM_DOUBLE, nullptr, -1);
    const BIN_STRING empty{"ignored", 0};
    list.xSetParameter("b", PARAM_BINSTR, &empty, -1);
    SETMULTIPAR *t = list.Table(false);
    QCOMPARE(t[0].value, static_cast<const void *>(&MathLib::NOT_A_DOUBLE_NUMBER));
    QCOMPARE(t[1].value, t[0].value);
    QVERIFY(!t[2].value);
    const auto *b = static_cast<const BIN_STRING *>(t[3].value);
    QVERIFY(!b->data);
    QCOMPARE(b->length, 0);
}

void TestTicketParameters::filenameVectorEntries()
{
    SETMULTIPAR_LIST list(true);
    list.SetFilenameVectorParameter("Input/Filename", {"a\\b", "c"});
    SETMULTIPAR *t = list.Table(false);
    QCOMPARE(int(t[0].type), int(PARAM_NONE));
    QVERIFY(!t[0].value);
    QCOMPARE(t[0].index, -1);
    QCOMPARE(QByteArray(static_cast<const char *>(t[1].value)), QByteArray("a/b"));
    QCOMPARE(t[1].index, -2);
    QCOMPARE(QByteArray(static_cast<const char *>(t[2].value)), QByteArray("c"));
    QVERIFY(!t[3].key);
    clTICKETNODE tree;
    for (int v : {1, 2, 3, 4})
        tree.SetParameter("Input/Filename", PARAM_INT, &v, -2);
    tree.SetMultiParameter(t);
    int n = 0;
    tree.GetParameter("Input/Filename", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 2);
}

void TestTicketParameters::walkCollectedVectorIndexes()
{
    clTICKETNODE source;
    for (int v : {7, 8, 9})
        source.SetParameter("V", PARAM_INT, &v, -2);
    SETMULTIPAR_LIST list(false);
    source.WalkParameter(&SETMULTIPAR_LIST::CollectAction, &list, "", WALK_ALL);
    SETMULTIPAR *t = list.Table(false);
    QCOMPARE(t[0].index, -1);
    QCOMPARE(t[1].index, 1);
    QCOMPARE(t[2].index, 2);
    QCOMPARE(*static_cast<const int *>(t[2].value), 9); // integers are kept by the list
    clTICKETNODE target;
    for (int v : {1, 2, 3, 4, 5})
        target.SetParameter("V", PARAM_INT, &v, -2);
    target.SetMultiParameter(t);
    int n = 0;
    target.GetParameter("V", PARAM_VECTOR_SIZE, &n, -1);
    QCOMPARE(n, 3);
}

void TestTicketParameters::partialModePrefixes()
{
    for (bool reversed : {false, true}) {
        const char *forward[] = {"Job/Identification/*", "Job/*", nullptr};
        const char *backward[] = {"Job/*", "Job/Identification/*", nullptr};
        PARTIAL_MODE mode(reversed ? backward : forward);
        QCOMPARE(mode.prefixes().size(), size_t(1));
        QCOMPARE(*mode.prefixes().begin(), std::string("Job/"));
        QVERIFY(mode.selects("Job/Identification/Status"));
        QVERIFY(mode.selects("Job/"));
        QVERIFY(!mode.selects("Job"));
        QVERIFY(!mode.selects("Workflow/Name"));
    }
    const char *all[] = {"*", nullptr};
    QVERIFY(PARTIAL_MODE(all).selects("anything"));
}

void TestTicketParameters::partialModeRemoval()
{
    const char *add[] = {"Job/*", "Workflow/Name", "Output/Prn/*", nullptr};
    PARTIAL_MODE mode(add);
    const char *remove[] = {"", "Job/Identification/*", "Workflow/Name", "Output/*", nullptr};
    mode.set(remove);
    QVERIFY(!mode.selects("Job/Identification/Status")); // the shorter stored prefix went too
    QVERIFY(!mode.selects("Workflow/Name"));
    QVERIFY(mode.selects("Output/Prn/x")); // a longer stored prefix stays
    const char *nullFirst[] = {nullptr};
    mode.set(nullFirst);
    QVERIFY(mode.selects("Output/Prn/x"));
    mode.set(nullptr);
    QVERIFY(mode.empty());
}

void TestTicketParameters::partialTable()
{
    PARTIAL_MODE empty;
    QVERIFY(!PARTIAL_TABLE(empty).table());
    const char *keys[] = {"Workflow/Name", "Job/*", nullptr};
    PARTIAL_MODE mode(keys);
    PARTIAL_TABLE table(mode);
    const char *const *t = table.table();
    QCOMPARE(QByteArray(t[0]), QByteArray("Job/*"));
    QCOMPARE(QByteArray(t[1]), QByteArray("Workflow/Name"));
    QVERIFY(!t[2]);
    PARTIAL_MODE again(t);
    QCOMPARE(again.exact(), mode.exact());
    QCOMPARE(again.prefixes().size(), mode.prefixes().size());
}

void TestTicketParameters::batchResultHelpers()
{
    SETMULTIPAR none[] = {{nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(AllMultiParameterOk(none));
    QVERIFY(!AnyMultiParameterOk(none));
    QVERIFY(!AllMultiParameterOk(static_cast<const SETMULTIPAR *>(nullptr)));
    QVERIFY(!AnyMultiParameterOk(static_cast<const GETMULTIPAR *>(nullptr)));
    SETMULTIPAR two[] = {{"a", PARAM_NONE, nullptr, 0, true}, {"b", PARAM_NONE, nullptr, 0, false},
                         {nullptr, PARAM_NONE, nullptr, 0, false}};
    QVERIFY(!AllMultiParameterOk(two));
    QVERIFY(AnyMultiParameterOk(two));
    SETMULTIPAR *dup = MultiParameterDup(two);
    QCOMPARE(dup[0].key, two[0].key);
    QVERIFY(!dup[2].key);
    dup[1].result = true;
    dup[0].result = false;
    MultiParameterResultCpy(two, dup);
    QVERIFY(!two[0].result);
    QVERIFY(two[1].result);
    std::free(dup);
    QVERIFY(!MultiParameterDup(nullptr));
}

void TestTicketParameters::exportedListFunctions()
{
    QCOMPARE(MultiParListSize(nullptr), 0);
    QVERIFY(!MultiParListTable(nullptr, true));
    QVERIFY(!MultiParListSetParameter(nullptr, "k", PARAM_STRING, "v", -1));
    void *list = MultiParListCreate();
    QVERIFY(list);
    QVERIFY(!MultiParListTable(list, false));
    QVERIFY(MultiParListSetParameter(list, "k", PARAM_STRING, "v", -1));
    QCOMPARE(MultiParListSize(list), 1);
    QVERIFY(MultiParListTable(list, true));
    MultiParListDestroy(&list);
    QVERIFY(!list);
    MultiParListDestroy(&list);
    MultiParListDestroy(nullptr);
}

QTEST_GUILESS_MAIN(TestTicketParameters)
#include "tst_ticketparameters.moc"
