/*
 * Checks the static functions of MetadataManager that pull addresses out of text and build XML
 * from a mail or from a list of form fields. The tests hand in small inputs and compare the
 * resulting lists or documents exactly, so element order, trimming and left-out elements all
 * count. Two helpers support this: one builds an input field, the other flattens an element's
 * children into lines that are easy to compare. The tests share no state and touch no dataset
 * files.
 */
#include "core/metadata/metadatamanager.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// The children of the root as "name=text" lines, in order.
QStringList childTexts(const QDomElement &parent)
{
    // An element without text gives "name=", and a null parent gives an empty list. text() joins
    // the text of nested elements, so a choice field's items A and B would read "items=AB";
    // clientFields() therefore compares the whole XML instead.
    QStringList lines;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        lines << e.tagName() + QLatin1Char('=') + e.text();
    return lines;
}

MetadataToFill field(const QString &label, const QString &type, const QString &value,
                     const QString &format = QString(), bool required = false)
{
    MetadataToFill f;
    f.label = label;
    // The description and rememberLastValue have no place in the output. The exact comparison in
    // clientFields() would fail if either were written.
    f.description = QStringLiteral("not written");
    f.dataType = type;
    f.dataFormat = format;
    f.required = required;
    f.rememberLastValue = true;
    f.value = value;
    return f;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class tst_MetadataDocuments : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void emptyEmail();
    void fullEmail();
    void emailEdges_data();
    void emailEdges();
    void clientFields();
    void clientFieldValues_data();
    void clientFieldValues();
    void clientFieldInvalidType();
};

void tst_MetadataDocuments::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("display name") << "John Doe <john.doe@example.com>"
                                  << QStringList{"john.doe@example.com"};
    QTest::newRow("three with semicolons") << "a1@xy.org; bb@yz.com;cc.d@z.co.uk"
                                           << QStringList{"a1@xy.org", "bb@yz.com", "cc.d@z.co.uk"};
    // The name before the dot needs two characters: x.org is refused here while xy.org passes in
    // the row above. The local part and the top level have the same minimum, as the rows further
    // down show.
    QTest::newRow("single-character domain") << "a1@x.org" << QStringList();
    QTest::newRow("quoted") << "\"Shop\" <orders@print-shop.de>, other@host.net"
                            << QStringList{"orders@print-shop.de", "other@host.net"};
    QTest::newRow("none") << "undisclosed recipients" << QStringList();
    QTest::newRow("single-letter local part") << "a@example.com" << QStringList();
    QTest::newRow("single-letter top level") << "ab@example.c" << QStringList();
    // Qt reads these narrow literals as UTF-8, so the file must stay saved in that encoding.
    QTest::newRow("non-ASCII letters") << "jürgen@bücher.de" << QStringList{"jürgen@bücher.de"};
}

void tst_MetadataDocuments::addresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(MetadataManager::extractEmailAddresses(text), expected);
}

void tst_MetadataDocuments::emptyEmail()
{
    // The caller owns the returned document, so each test puts it into a unique_ptr.
    std::unique_ptr<QDomDocument> doc(MetadataManager::createEmailMetadata(EmailData()));
    // An indent of -1 makes toString() add no line breaks or spaces, which allows an exact
    // comparison.
    QCOMPARE(doc->toString(-1), QStringLiteral("<email/>"));
}

void tst_MetadataDocuments::fullEmail()
{
    EmailData mail;
    // Message id and subject lose their outer blanks, but the id keeps its angle brackets and the
    // body below keeps its blanks and line end.
    mail.messageId = QStringLiteral("  <id-1@host>  ");
    mail.subject = QStringLiteral(" Job 42 ");
    mail.date = QStringLiteral("Thu, 5 Mar 2009 14:30:00 +0200");
    mail.from = QStringLiteral("Ann Smith <ann@shop.com>");
    // Two addresses on purpose: the sender element takes the first one, whereas "to" lists both,
    // joined by a comma even though the input has a semicolon.
    mail.sender = QStringLiteral("robot <bot@mailer.net>, second@mailer.net");
    mail.replyTo = QStringLiteral("reply@shop.com");
    mail.to = QStringLiteral("in@print.com; copy@print.com");
    mail.cc = QStringLiteral("boss@print.com");
    mail.body = QStringLiteral("  Please print.\n");
    std::unique_ptr<QDomDocument> doc(MetadataManager::createEmailMetadata(mail));
    QCOMPARE(childTexts(doc->documentElement()),
             (QStringList{"message-id=<id-1@host>", "subject=Job 42",
                          "date=Thu, 5 Mar 2009 14:30:00 +0200", "from=ann@shop.com",
                          "sender=bot@mailer.net", "reply-to=reply@shop.com",
                          "to=in@print.com, copy@print.com", "cc=boss@print.com",
                          "body=  Please print.\n"}));
    QVERIFY(!doc->toString().startsWith(QStringLiteral("<?xml")));
}

void tst_MetadataDocuments::emailEdges_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("expected");
    // From and sender differ when no address is found: a from text such as "nobody" still gives an
    // empty element, while the sender "postmaster" below gives none.
    QTest::newRow("from without address") << "nobody" << "" << ""
                                          << QStringList{"from="};
    QTest::newRow("sender from the from text") << "a1@xx.org, b2@yy.org" << "  " << ""
                                               << QStringList{"from=a1@xx.org, b2@yy.org",
                                                              "sender=a1@xx.org"};
    QTest::newRow("sender without address") << "" << "postmaster" << "" << QStringList();
    // A body of nothing but white space still counts as content, unlike a blank sender.
    QTest::newRow("blank body kept") << "" << "" << " \n\t "
                                     << QStringList{"body= \n\t "};
}

void tst_MetadataDocuments::emailEdges()
{
    QFETCH(QString, from);
    QFETCH(QString, sender);
    QFETCH(QString, body);
    QFETCH(QStringList, expected);
    EmailData mail;
    mail.from = from;
    mail.sender = sender;
    mail.body = body;
    std::unique_ptr<QDomDocument> doc(MetadataManager::createEmailMetadata(mail));
    QCOMPARE(childTexts(doc->documentElement()), expected);
}

void tst_MetadataDocuments::clientFields()
{
    TestSupport::LogCapture log;
    // One field for each accepted type. Label, value and format carry outer blanks that must go,
    // "Yes" must become true, and the doubled line break in the enum must survive as an empty item
    // between A and B.
    const QList<MetadataToFill> fields{
        field(QStringLiteral(" Customer "), QStringLiteral("string"), QStringLiteral(" ACME "),
              QStringLiteral(" [A-Z]+ "), true),
        field(QStringLiteral("Rush"), QStringLiteral("bool"), QStringLiteral("Yes")),
        field(QStringLiteral("Paper"), QStringLiteral("enum:A\n\nB"), QStringLiteral(" B ")),
    };
    std::unique_ptr<QDomDocument> doc(MetadataManager::createMiraboMetadata(fields));
    // The required element belongs to the string field alone; boolean and choice fields go without
    // it.
    QCOMPARE(doc->toString(-1),
             QStringLiteral("<field-list>"
                            "<field><tag>Customer</tag><type>string</type><format>[A-Z]+</format>"
                            "<required>true</required><value>ACME</value></field>"
                            "<field><tag>Rush</tag><type>boolean</type><value>true</value></field>"
                            "<field><tag>Paper</tag><type>choice</type>"
                            "<items><item>A</item><item></item><item>B</item></items>"
                            "<value>B</value></field>"
                            "</field-list>"));
    // The capture was set up before the call, so an empty log shows that valid fields raise no
    // message.
    QVERIFY(log.operations().isEmpty());
}

void tst_MetadataDocuments::clientFieldValues_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("expected");
    // The words for true are matched with their case after trimming: "Yes" in clientFields() and "
    // true " here give true, "yes" and "TRUE" give false.
    QTest::newRow("bool yes lower case") << "bool" << "yes" << ""
                                         << QStringList{"tag=F", "type=boolean", "value=false"};
    QTest::newRow("bool true with spaces") << "bool" << " true " << ""
                                           << QStringList{"tag=F", "type=boolean", "value=true"};
    QTest::newRow("bool TRUE") << "bool" << "TRUE" << ""
                               << QStringList{"tag=F", "type=boolean", "value=false"};
    // A blank format counts as none and leaves its element out, but required is written even when
    // false.
    QTest::newRow("string without format")
        << " string " << "v" << "  "
        << QStringList{"tag=F", "type=string", "required=false", "value=v"};
}

void tst_MetadataDocuments::clientFieldValues()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, format);
    QFETCH(QStringList, expected);
    std::unique_ptr<QDomDocument> doc(MetadataManager::createMiraboMetadata(
        {field(QStringLiteral("F"), type, value, format)}));
    QCOMPARE(childTexts(doc->documentElement().firstChildElement(QStringLiteral("field"))),
             expected);
}

void tst_MetadataDocuments::clientFieldInvalidType()
{
    TestSupport::LogCapture log;
    std::unique_ptr<QDomDocument> doc(MetadataManager::createMiraboMetadata(
        {field(QStringLiteral("L"), QStringLiteral(" stringlist "), QStringLiteral("a")),
         field(QStringLiteral("N"), QStringLiteral("string"), QStringLiteral("n"))}));
    const QDomElement first = doc->documentElement().firstChildElement(QStringLiteral("field"));
    // A type that is not accepted stops the field after its tag and type, so required and value
    // are absent.
    QCOMPARE(childTexts(first), (QStringList{"tag=L", "type=stringlist"}));
    QVERIFY(log.contains(DVCore::SevAssert, QStringLiteral("Invalid data type: stringlist"),
                         QStringLiteral("MetadataManager::createMiraboMetadata")));
    // The bad field does not end the list: the next one still gets its tag, type, required and
    // value.
    QCOMPARE(childTexts(first.nextSiblingElement(QStringLiteral("field"))).size(), 4);
}

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_MetadataDocuments)
#include "tst_metadatadocuments.moc"
