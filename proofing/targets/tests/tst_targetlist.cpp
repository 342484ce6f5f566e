// The target lists of the proofing tools, read as both tools read them.
#include "proofing/targets/targetlist.h"

#include <QStringList>
#include <QTest>

namespace {
QStringList strings(const std::vector<std::string> &words)
{
    QStringList out;
    for (const std::string &word : words)
        out << QString::fromStdString(word);
    return out;
}
} // namespace

class TestTargetList : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void boundedList();
};

void TestTargetList::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("invalid");
    QTest::newRow("not set") << QByteArray() << true << false << QStringList() << QStringList();
    QTest::newRow("empty") << QByteArray("") << false << false << QStringList() << QStringList();
    QTest::newRow("separators only") << QByteArray(" ,; \t") << false << false << QStringList() << QStringList();
    QTest::newRow("one") << QByteArray("127.0.0.1") << false << true << QStringList{"127.0.0.1"} << QStringList();
    QTest::newRow("every separator") << QByteArray("10.0.0.1,10.0.0.2;10.0.0.3 10.0.0.4\t10.0.0.5") << false << true
                                     << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}
                                     << QStringList();
    QTest::newRow("twice") << QByteArray("10.0.0.1, 10.0.0.1") << false << true << QStringList{"10.0.0.1"}
                           << QStringList();
    QTest::newRow("a name") << QByteArray("foo") << false << true << QStringList() << QStringList{"foo"};
    QTest::newRow("a name among addresses") << QByteArray("127.0.0.1, server.example") << false << true
                                            << QStringList{"127.0.0.1"} << QStringList{"server.example"};
    QTest::newRow("an address out of range") << QByteArray("10.0.0.256") << false << true << QStringList()
                                             << QStringList{"10.0.0.256"};
    QTest::newRow("an IPv6 address") << QByteArray("::1") << false << true << QStringList() << QStringList{"::1"};
}

void TestTargetList::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, isNull);
    QFETCH(bool, given);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, invalid);
    const ProofTargets::TargetList list = ProofTargets::parseTargetList(isNull ? nullptr : text.constData());
    QCOMPARE(list.given, given);
    QCOMPARE(strings(list.addresses), addresses);
    QCOMPARE(strings(list.invalid), invalid);
    QVERIFY(list.leftOut.empty());
    QVERIFY(!list.cut);
}

void TestTargetList::boundedList()
{
    // More addresses than are asked: the rest are named, none lost unsaid.
    QByteArray text;
    const int total = int(ProofTargets::kMaxTargets) + 5;
    for (int i = 0; i < total; ++i)
        text += "10." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250) + ".1 ";
    const ProofTargets::TargetList list = ProofTargets::parseTargetList(text.constData());
    QCOMPARE(list.addresses.size(), ProofTargets::kMaxTargets);
    QCOMPARE(strings(list.leftOut),
             (QStringList{"10.4.24.1", "10.4.25.1", "10.4.26.1", "10.4.27.1", "10.4.28.1"}));
    // A list past its length bound is read as far as the bound.
    const QByteArray huge(int(ProofTargets::kMaxListBytes) + 100, ' ');
    QVERIFY(ProofTargets::parseTargetList(("10.0.0.1 " + huge + "10.0.0.2").constData()).cut);
}

QTEST_MAIN(TestTargetList)
#include "tst_targetlist.moc"
