// The address list reader the mail elements share: what a From field, an
// element's "SendTo" or the list a job was mailed to gives as addresses.
#include "server/elements/mailaddresses_p.h"
#include <QTest>

class tst_MailAddresses : public QObject
{
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void comparable();
};

// Each row gives a raw text and the exact list expected, in the order of the text.
void tst_MailAddresses::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("bare") << "approver@shop.test" << QStringList{"approver@shop.test"};
    QTest::newRow("display name") << "Anna Smith <approver@shop.test>" << QStringList{"approver@shop.test"};
    // A comma inside quotes must not split the entry, or "Smith" and "Anna" would become entries
    // of their own.
    QTest::newRow("quoted name with a comma")
        << "\"Smith, Anna\" <approver@shop.test>" << QStringList{"approver@shop.test"};
    // The bracketed address inside the quotes is part of the name; only the one after them counts.
    QTest::newRow("quoted name with a semicolon and brackets")
        << "\"Smith; Anna <boss@shop.test>\" <approver@shop.test>" << QStringList{"approver@shop.test"};
    QTest::newRow("comment") << "approver@shop.test (Anna Smith, Proofs)" << QStringList{"approver@shop.test"};
    QTest::newRow("comment in a display name")
        << "Anna (Proofs, Shop) Smith <approver@shop.test>" << QStringList{"approver@shop.test"};
    // =2C is an encoded comma. Decoding the word before splitting the list would cut this one
    // entry in two.
    QTest::newRow("encoded word")
        << "=?UTF-8?Q?M=C3=BCller=2C_Anna?= <anna@shop.test>" << QStringList{"anna@shop.test"};
    QTest::newRow("list by commas")
        << "\"Smith, Anna\" <a@shop.test>, b@shop.test,Carl <c@shop.test>"
        << QStringList{"a@shop.test", "b@shop.test", "c@shop.test"};
    QTest::newRow("list by semicolons") << "a@shop.test; b@shop.test;c@shop.test"
                                        << QStringList{"a@shop.test", "b@shop.test", "c@shop.test"};
    // Here the semicolon closes the group and also separates it from the next address, with no
    // comma between them.
    QTest::newRow("semicolon after a group") << "Proofs: a@shop.test; b@shop.test"
                                             << QStringList{"a@shop.test", "b@shop.test"};
    QTest::newRow("semicolon in a comment") << "a@shop.test (x; y); b@shop.test"
                                            << QStringList{"a@shop.test", "b@shop.test"};
    QTest::newRow("group") << "Proofs: a@shop.test, \"B, C\" <b@shop.test>;"
                           << QStringList{"a@shop.test", "b@shop.test"};
    // The same address with and without a display name counts once.
    QTest::newRow("twice") << "a@shop.test, A <a@shop.test>" << QStringList{"a@shop.test"};
    // addressesOf keeps the spelling it was given; comparableAddressesOf is the one that lowers
    // the case.
    QTest::newRow("case kept") << "Anna <Approver@Shop.Test>" << QStringList{"Approver@Shop.Test"};
    // Text without an address gives an empty list, and the words are not passed on as a recipient.
    QTest::newRow("no address") << "Anna Smith" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("blank") << "  " << QStringList();
}

void tst_MailAddresses::addresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QCOMPARE(MailAddresses::addressesOf(text), addresses);
}

void tst_MailAddresses::comparable()
{
    // The two entries differ only in case, so they become equal once lowered and a single address
    // remains.
    QCOMPARE(MailAddresses::comparableAddressesOf(QStringLiteral("\"Smith, Anna\" <Approver@Shop.Test>, approver@shop.test")),
             QStringList{"approver@shop.test"});
}

QTEST_GUILESS_MAIN(tst_MailAddresses)
#include "tst_mailaddresses.moc"
