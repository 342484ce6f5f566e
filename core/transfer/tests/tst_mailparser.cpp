/*
 * These tests write complete mails into a temporary folder, run the MIME parser over them and
 * compare body, attachment names, files and error text. Most go through two helpers: store writes
 * the mail, and parse hands it to MimeParser::parseMailFile and gathers the results in a Parsed.
 * Header and attribute handling is tested by direct calls, and extraction into a target folder
 * through MimeHelper::extractFile. The parser's limits and the Japanese switch are static settings
 * shared by the whole process, so a change to them has to be undone before the next test.
 */
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/transfer/mailparser.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <thread>

using namespace DVCore;

namespace {

// Mail texts are written with LF here and stored with CR LF.
QByteArray crlf(QByteArray text)
{
    // Expects bare LF: a CR LF already in the text would come out as CR CR LF.
    return text.replace("\n", "\r\n");
}

// A body in two alternatives, followed by four attachments that each give their name in another
// way: encoded words folded over two lines, only a name in Content-Type, an unquoted filename, and
// the filename* form with a charset. The first also has a name in Content-Type, which must lose
// against its filename.
const QByteArray kAlternativeMail = crlf(
    "From: a@example.com\n"
    "To: b@example.com\n"
    "Subject: test\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "preamble\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=\"utf-8\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Gr=C3=BC=C3=9Fe aus der Druckerei\n"
    "--alt\n"
    "Content-Type: text/html; charset=\"utf-8\"\n"
    "\n"
    "<p>html</p>\n"
    "--alt--\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"ignored.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment;\n"
    "\tfilename=\"=?utf-8?B?UmVjaG51bmcgw7w=?=\n"
    "\t=?utf-8?B?LnBkZg==?=\"\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"only-name.bin\"\n"
    "Content-Disposition: attachment\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC\n"
    "--outer\n"
    "Content-Type: text/plain; name=x.txt\n"
    "Content-Disposition: inline; filename=unquoted.txt; size=3\n"
    "\n"
    "abc\n"
    "--outer\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename*=utf-8''Pr%C3%BCfung.zip\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "UEsFBg==\n"
    "--outer--\n");

// Builds the mail from the inside out. Each round wraps the mail so far as a message/rfc822 part
// of a new multipart and adds one small text attachment, so the result has as many attachments as
// levels. For 3 levels the outermost boundary is b2 and the names are level0.txt to level2.txt.
// The round number keeps the boundaries apart.
QByteArray nestedMessages(int levels)
{
    QByteArray mail = "MIME-Version: 1.0\nContent-Type: text/plain\n\ninnermost\n";
    for (int i = 0; i < levels; ++i) {
        mail = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i)
               + "\"\n\n--b" + QByteArray::number(i)
               + "\nContent-Type: message/rfc822\n\n" + mail + "\n--b" + QByteArray::number(i)
               + "\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"level"
               + QByteArray::number(i) + ".txt\"\n\nx\n--b" + QByteArray::number(i) + "--\n";
    }
    // Converted once at the end, because doing it in each round would double the CR of the inner
    // mails.
    return crlf(mail);
}

// What one parse returned. files, names and bodies run in parallel, one entry per attachment; an
// entry in bodies is the text of the mail that directly holds the attachment, while body belongs
// to the outermost mail. error matters when ok is false.
struct Parsed
{
    bool ok = false;
    QStringList files, names, bodies;
    QString body, error;
};

} // namespace

class tst_MailParser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void contentAttributes_data();
    void contentAttributes();
    void mimeHeaderTest_data();
    void mimeHeaderTest();
    void plainTextMessage();
    void unreadablePlainTextMessage();
    void bodyAndAttachments();
    void nestedBodyBeyondSettingDeep();
    void attachedMailAddsItsAttachments();
    void bodyCharsets_data();
    void bodyCharsets();
    void japaneseRawName();
    void unsafeNames_data();
    void unsafeNames();
    void nestingIsBounded();
    void manyContainersAreRefused();
    void attachmentSizeIsBounded();
    void failedWriteIsNotCalledTooLarge();
    void extractFileNames();
    void parsesOnTwoThreads();

private:
    QString store(const QString &name, const QByteArray &content);
    Parsed parse(const QString &file, const QString &headers = {}, bool whole = true);

    // Created in init and deleted in cleanup, which also removes the folder with everything in it.
    QTemporaryDir *m_dir = nullptr;
    QString m_temp;
};

// The Japanese switch is set back both here and in cleanup, so a test that turns it on cannot
// affect another, even when it stops at a failed check.
void tst_MailParser::init()
{
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    m_dir = new QTemporaryDir;
    // The parser writes into a subfolder of its own, apart from the stored mails, so a test can
    // check that nothing was left there.
    m_temp = m_dir->filePath(QStringLiteral("parts"));
    QDir().mkpath(m_temp);
}

void tst_MailParser::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
}

// Writes the bytes unchanged and replaces an existing file. The name may include a subfolder if
// that exists already. Leaving the function closes the file, so the content is on disk before a
// test parses it. If the file can't be opened the path is still returned, and the test then fails
// at its own checks.
QString tst_MailParser::store(const QString &name, const QByteArray &content)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// Without headers the parser has to take them from the file itself. A test passes headers to
// decide beforehand whether the mail counts as MIME.
Parsed tst_MailParser::parse(const QString &file, const QString &headers, bool whole)
{
    Parsed p;
    p.ok = MimeParser::parseMailFile(headers, file, m_temp, p.files, p.names, p.bodies, p.body,
                                     p.error, whole);
    return p;
}

// The attribute is given with its equals sign and matched exactly, including case. An attribute
// that is not found gives an empty value.
void tst_MailParser::contentAttributes_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("attribute");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("quoted") << QByteArray("filename=\"a b.pdf\"; size=3") << QByteArray("filename=") << QByteArray("a b.pdf");
    QTest::newRow("unquoted ends at ;") << QByteArray("filename=a.pdf;size=3") << QByteArray("filename=") << QByteArray("a.pdf");
    QTest::newRow("unquoted ends at blank") << QByteArray("charset=utf-8 x") << QByteArray("charset=") << QByteArray("utf-8");
    // Unfolding drops the line break and the tab, which joins the two encoded words without a gap.
    // They are not decoded at this stage.
    QTest::newRow("folded quoted") << QByteArray("filename=\"=?utf-8?B?YQ==?=\r\n\t=?utf-8?B?Yg==?=\"") << QByteArray("filename=")
                                   << QByteArray("=?utf-8?B?YQ==?==?utf-8?B?Yg==?=");
    // Without a closing quote the value runs to the end of the text.
    QTest::newRow("no closing quote") << QByteArray("name=\"open") << QByteArray("name=") << QByteArray("open");
    QTest::newRow("absent") << QByteArray("charset=utf-8") << QByteArray("name=") << QByteArray();
    QTest::newRow("case matters") << QByteArray("FileName=x") << QByteArray("filename=") << QByteArray();
}

void tst_MailParser::contentAttributes()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, attribute);
    QFETCH(QByteArray, expected);
    QCOMPARE(MimeParser::parseContentAttr(value, attribute), expected);
}

void tst_MailParser::mimeHeaderTest_data()
{
    QTest::addColumn<QString>("headers");
    QTest::addColumn<bool>("mime");
    QTest::newRow("mime") << "From: a\r\nMIME-Version: 1.0\r\n" << true;
    QTest::newRow("any case") << "mime-version: 1.0\r\n" << true;
    // The header name has to begin a line; the same words inside a subject do not make a MIME
    // mail.
    QTest::newRow("none") << "From: a\r\nSubject: MIME-Version: 1.0\r\n" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_MailParser::mimeHeaderTest()
{
    QFETCH(QString, headers);
    QFETCH(bool, mime);
    QCOMPARE(MimeParser::isMimeMessage(headers), mime);
}

// The headers passed in have no MIME-Version, so the file is not split into parts.
void tst_MailParser::plainTextMessage()
{
    const QByteArray text = crlf("From: a@example.com\nSubject: plain\n\nCaf\xe9 au lait\n");
    const QString file = store(QStringLiteral("plain.eml"), text);
    const Parsed p = parse(file, QStringLiteral("From: a@example.com\r\nSubject: plain\r\n"));
    QVERIFY(p.ok);
    // The body is the whole file, header lines and CR LF included, read as Latin-1, where the
    // single byte e9 is a letter.
    QCOMPARE(p.body, Tamsel::Encode::fromLatin1(text));
    QVERIFY(p.files.isEmpty());
    QVERIFY(QDir(m_temp).isEmpty());
}

// The same missing file on two ways into the parser: with headers that are not MIME the exact
// error text is fixed, without headers there only has to be one.
void tst_MailParser::unreadablePlainTextMessage()
{
    const Parsed p = parse(m_dir->filePath(QStringLiteral("missing.eml")), QStringLiteral("From: a\r\n"));
    QVERIFY(!p.ok);
    QCOMPARE(p.error, QStringLiteral("Can't open the message file"));
    const Parsed q = parse(m_dir->filePath(QStringLiteral("missing.eml")));
    QVERIFY(!q.ok);
    QVERIFY(!q.error.isEmpty());
}

void tst_MailParser::bodyAndAttachments()
{
    const QString file = store(QStringLiteral("alt.eml"), kAlternativeMail);
    const Parsed p = parse(file);
    QVERIFY2(p.ok, qPrintable(p.error));
    // The plain text is chosen over the HTML alternative and decoded from quoted-printable. The
    // line break before the next boundary belongs to the boundary, so it is not part of the body.
    QCOMPARE(p.body, QStringLiteral("Gr\u00fc\u00dfe aus der Druckerei"));
    // Names come in the order of the parts. The space in the first one comes from inside its
    // encoded words; the fold between them adds none.
    QCOMPARE(p.names, (QStringList{QStringLiteral("Rechnung \u00fc.pdf"), QStringLiteral("only-name.bin"),
                                   QStringLiteral("unquoted.txt"), QStringLiteral("Pr\u00fcfung.zip")}));
    QCOMPARE(p.files.size(), 4);
    // All four attachments sit in the same mail, so each carries that mail's body.
    QCOMPARE(p.bodies, QStringList(4, p.body));
    QFile pdf(p.files.at(0));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(pdf.readAll(), QByteArray("%PDF-1.4\n"));
    QFile bin(p.files.at(1));
    QVERIFY(bin.open(QIODevice::ReadOnly));
    // The length is given because the first byte is zero, which would otherwise end the string at
    // once.
    QCOMPARE(bin.readAll(), QByteArray("\x00\x01\x02", 3));
    for (const QString &path : p.files)
        QVERIFY(path.startsWith(m_temp));

    // The body search alone finds the same body.
    QString body, error;
    // A counter passed by reference through the recursion. It must be back at its starting value
    // when the search returns, found or not.
    int depth = 0;
    QVERIFY(MimeParser::findBodyForPart(QString(), file, error, m_temp, body, depth, true));
    QCOMPARE(body, p.body);
    QCOMPARE(depth, 0);
}

// The text lies inside three multiparts, l0, l1 and l2. One search from the top gives up before it
// gets there, which is a plain false with an empty body. Parsing still finds the text, because at
// the part holding l1 a new search starts, and from there it is two multiparts down, as in
// kAlternativeMail.
void tst_MailParser::nestedBodyBeyondSettingDeep()
{
    const QByteArray mail = crlf(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"l0\"\n\n"
        "--l0\nContent-Type: multipart/mixed; boundary=\"l1\"\n\n"
        "--l1\nContent-Type: multipart/alternative; boundary=\"l2\"\n\n"
        "--l2\nContent-Type: text/plain\n\ntoo deep\n--l2--\n"
        "--l1--\n--l0--\n");
    const QString file = store(QStringLiteral("deep.eml"), mail);
    QString body, error;
    int depth = 0;
    QVERIFY(!MimeParser::findBodyForPart(QString(), file, error, m_temp, body, depth, true));
    QVERIFY(body.isEmpty());
    QCOMPARE(depth, 0);
    // The parse goes down part by part, and each level searches anew.
    const Parsed p = parse(file);
    QVERIFY(p.ok);
    QCOMPARE(p.body, QStringLiteral("too deep"));
}

// An attached mail is opened rather than saved: fwd.eml does not appear among the names, but the
// attachment inside it does.
void tst_MailParser::attachedMailAddsItsAttachments()
{
    const QByteArray mail = crlf(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"o\"\n\n"
        "--o\nContent-Type: text/plain; charset=us-ascii\n\nouter body\n"
        "--o\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=\"fwd.eml\"\n\n"
        "From: c@example.com\nSubject: inner\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"i\"\n\n"
        "--i\nContent-Type: text/plain\n\ninner body\n"
        "--i\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"inner.pdf\"\n\n%PDF\n"
        "--i--\n"
        "--o--\n");
    const Parsed p = parse(store(QStringLiteral("fwd.eml"), mail));
    QVERIFY2(p.ok, qPrintable(p.error));
    QCOMPARE(p.body, QStringLiteral("outer body"));
    QCOMPARE(p.names, QStringList{QStringLiteral("inner.pdf")});
    // The inner attachment is paired with the text of the mail it came in, not with the outer
    // body.
    QCOMPARE(p.bodies, QStringList{QStringLiteral("inner body")});
}

// Each row also fixes the log entry that tells how the charset was handled. Severities are stored
// as int and cast back for the comparison.
void tst_MailParser::bodyCharsets_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("message");
    QTest::newRow("ascii") << QByteArray("us-ascii") << QByteArray("plain") << "plain" << int(SevDebug)
                           << "The codec is ASCII or empty: us-ascii";
    QTest::newRow("latin-1") << QByteArray("iso-8859-1") << QByteArray("Caf\xe9") << QStringLiteral("Caf\u00e9")
                             << int(SevDebug) << "The codec has been found: iso-8859-1";
    QTest::newRow("utf-8") << QByteArray("UTF-8") << QByteArray("Caf\xc3\xa9") << QStringLiteral("Caf\u00e9")
                           << int(SevDebug) << "The codec has been found: UTF-8";
    // An unknown charset is logged at assert level but does not fail the parse. The text is then
    // read as Latin-1, so the byte e9 still gives the accented letter.
    QTest::newRow("unknown") << QByteArray("x-unknown") << QByteArray("Caf\xe9") << QStringLiteral("Caf\u00e9")
                             << int(SevAssert) << "The codec has NOT been found: x-unknown";
}

void tst_MailParser::bodyCharsets()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, content);
    QFETCH(QString, body);
    QFETCH(int, severity);
    QFETCH(QString, message);
    TestSupport::LogCapture capture;
    const QByteArray mail = crlf("MIME-Version: 1.0\nContent-Type: text/plain; charset=\"" + charset
                                 + "\"\nContent-Transfer-Encoding: 8bit\n\n" + content + "\n");
    const Parsed p = parse(store(QStringLiteral("cs.eml"), mail));
    QVERIFY(p.ok);
    // A single-part message's text runs to the end of the file.
    QCOMPARE(p.body, body + QStringLiteral("\r\n"));
    QVERIFY2(capture.contains(Severity(severity), message, QStringLiteral("MimeParser::findBodyForPart")),
             qPrintable(capture.dump()));
}

// The file name stands in the header as raw ISO-2022-JP bytes, with no encoded word to name the
// charset, so the parser depends on the Japanese switch to read it. The encoding uses no LF byte
// inside a character, so crlf leaves the text whole.
void tst_MailParser::japaneseRawName()
{
    EncodeEnvironment::setRunningInJapaneseEnvironment(true);
    const QByteArray raw = Tamsel::Encode::toEncoding("ISO-2022-JP", QStringLiteral("\u8cc7\u6599.pdf"));
    // Without the codec the name would be empty and the checks below would fail for the wrong
    // reason.
    QVERIFY(!raw.isEmpty());
    const QByteArray mail = crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"j\"\n\n"
                                 "--j\nContent-Type: text/plain; charset=\"ISO-2022-JP\"\n\n"
                                 + Tamsel::Encode::toEncoding("ISO-2022-JP", QStringLiteral("\u3053\u3093\u306b\u3061\u306f"))
                                 + "\n--j\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\""
                                 + raw + "\"\n\n%PDF\n--j--\n");
    const Parsed p = parse(store(QStringLiteral("jp.eml"), mail));
    QVERIFY2(p.ok, qPrintable(p.error));
    QCOMPARE(p.body, QStringLiteral("\u3053\u3093\u306b\u3061\u306f"));
    QCOMPARE(p.names, QStringList{QStringLiteral("\u8cc7\u6599.pdf")});
}

// The rule behind the rows is that only the last component of a path is kept, with slash and
// backslash both counting as separators.
void tst_MailParser::unsafeNames_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("safe");
    QTest::newRow("parent steps") << QByteArray("../../etc/passwd") << "passwd";
    // The source text puts two backslashes into the mail, the quoted form of one.
    QTest::newRow("windows path") << QByteArray("C:\\\\Users\\\\x\\\\evil.exe") << "evil.exe";
    QTest::newRow("absolute") << QByteArray("/tmp/x.pdf") << "x.pdf";
    // Nothing usable is left of this name, so a fixed one takes its place.
    QTest::newRow("dot dot") << QByteArray("..") << "attachment";
    // The separator shows up only after decoding, so the path has to be cut after that step and
    // not before.
    QTest::newRow("encoded slash") << QByteArray("=?utf-8?B?Li4vYS5wZGY=?=") << "a.pdf";
    QTest::newRow("control chars") << QByteArray("a=?utf-8?B?AQ==?=b.pdf") << "a_b.pdf";
}

void tst_MailParser::unsafeNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, safe);
    const QByteArray mail = crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"u\"\n\n"
                                 "--u\nContent-Type: text/plain\n\nbody\n"
                                 "--u\nContent-Type: application/octet-stream\n"
                                 "Content-Disposition: attachment; filename=\"" + raw + "\"\n\ndata\n--u--\n");
    const Parsed p = parse(store(QStringLiteral("unsafe.eml"), mail));
    QVERIFY2(p.ok, qPrintable(p.error));
    QCOMPARE(p.names, QStringList{safe});
    const QString dest = m_dir->filePath(QStringLiteral("dest"));
    QDir().mkpath(dest);
    QVERIFY(MimeHelper::extractFile(m_dir->filePath(QStringLiteral("unsafe.eml")), dest, QStringLiteral("p"),
                                    QString()));
    // Hidden files are listed as well, so a name beginning with a dot could not slip through, and
    // the list must hold exactly the one expected file.
    QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList{safe});
}

void tst_MailParser::nestingIsBounded()
{
    const Parsed shallow = parse(store(QStringLiteral("n3.eml"), nestedMessages(3)));
    QVERIFY2(shallow.ok, qPrintable(shallow.error));
    // One attachment per level, all of them reached within the normal limit.
    QCOMPARE(shallow.names.size(), 3);
    // The limit is shared by the whole process. It is put back right after the parse and before
    // the checks, since a failed QVERIFY leaves the function at once.
    const int saved = MimeParser::maxNestingDepth.load();
    MimeParser::maxNestingDepth.store(4);
    const Parsed deep = parse(store(QStringLiteral("n5.eml"), nestedMessages(5)));
    MimeParser::maxNestingDepth.store(saved);
    QVERIFY(!deep.ok);
    QVERIFY2(deep.error.contains(QStringLiteral("nested")), qPrintable(deep.error));
}

// Each of the 80 levels brings a multipart and an attached message, 160 nested parts in all, well
// over the 100 named in the error.
void tst_MailParser::manyContainersAreRefused()
{
    const Parsed p = parse(store(QStringLiteral("n80.eml"), nestedMessages(80)));
    QVERIFY(!p.ok);
    QCOMPARE(p.error, QStringLiteral("The message has more than 100 nested parts"));
}

namespace {

// A message holding one base64 attachment.
QByteArray oneAttachment(const QByteArray &name, const QByteArray &content)
{
    // toBase64 puts everything on one line, so 6000 bytes become a single line of 8000 characters.
    return crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"s\"\n\n"
                "--s\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"" + name + "\"\n\n" + content.toBase64()
                + "\n--s--\n");
}

} // namespace

void tst_MailParser::attachmentSizeIsBounded()
{
    const QString file = store(QStringLiteral("big.eml"), oneAttachment("big.bin", QByteArray(6000, 'z')));
    const qint64 saved = MimeParser::maxAttachmentBytes.load();
    // 1000 bytes against an attachment of 6000. As with the nesting limit, the old value returns
    // before the first check.
    MimeParser::maxAttachmentBytes.store(1000);
    const Parsed small = parse(file);
    MimeParser::maxAttachmentBytes.store(saved);
    QVERIFY(!small.ok);
    QVERIFY2(small.error.contains(QStringLiteral("larger than 1000 bytes")), qPrintable(small.error));
    // A refused attachment must not leave a partly written file behind.
    QVERIFY(QDir(m_temp).isEmpty());
    // The same mail passes under the normal limit, so the refusal above came from the size alone.
    const Parsed fits = parse(file);
    QVERIFY(fits.ok);
    QCOMPARE(QFileInfo(fits.files.value(0)).size(), qint64(6000));
}

void tst_MailParser::failedWriteIsNotCalledTooLarge()
{
    // The disk refuses the attachment's bytes (a file size limit stands in
    // for a full disk: the same failed write): the cause is the write, with
    // the system's reason, not a size the attachment does not have.
    const QString file = store(QStringLiteral("w.eml"), oneAttachment("w.bin", QByteArray(60000, 'w')));
    // Kept to restore later. The mail is stored before the limit changes, because its 80000 base64
    // characters would not fit under 4096 bytes either.
    struct rlimit before = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with EFBIG instead, which is the error the parser should report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Parsed parsed = parse(file);
    // Undone before the checks, since the limit applies to every file the process writes, a test
    // log included.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    QVERIFY(!parsed.ok);
    QVERIFY2(parsed.error.startsWith(QStringLiteral("Can't write ")), qPrintable(parsed.error));
    QVERIFY2(parsed.error.endsWith(QString::fromLocal8Bit(strerror(EFBIG))), qPrintable(parsed.error));
    QVERIFY2(!parsed.error.contains(QStringLiteral("larger than")), qPrintable(parsed.error));
    QVERIFY(QDir(m_temp).isEmpty());
}

// Extraction must never overwrite: a name already taken, by an earlier attachment or by a file
// that was there before, gets a number in front of its extension. The second Invoice.pdf becomes
// Invoice(1).pdf. README has no extension, so its numbered form ends in a bare dot.
void tst_MailParser::extractFileNames()
{
    const QByteArray mail = crlf("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"e\"\n\n"
                                 "--e\nContent-Type: text/plain\n\nbody\n"
                                 "--e\nContent-Disposition: attachment; filename=\"Invoice.pdf\"\n\none\n"
                                 "--e\nContent-Disposition: attachment; filename=\"Invoice.pdf\"\n\ntwo\n"
                                 "--e\nContent-Disposition: attachment; filename=\"README\"\n\nthree\n--e--\n");
    const QString file = store(QStringLiteral("e.eml"), mail);
    const QString dest = m_dir->filePath(QStringLiteral("dest"));
    QDir().mkpath(dest);
    store(QStringLiteral("dest/README"), "taken");
    const QString tempRoot = m_dir->filePath(QStringLiteral("tmproot"));
    QDir().mkpath(tempRoot);
    QVERIFY(MimeHelper::extractFile(file, dest, QStringLiteral("X1"), tempRoot));
    QStringList entries = QDir(dest).entryList(QDir::Files);
    // Plain string order puts the bracket before the dot, so Invoice(1).pdf comes first.
    entries.sort();
    QCOMPARE(entries, (QStringList{QStringLiteral("Invoice(1).pdf"), QStringLiteral("Invoice.pdf"),
                                   QStringLiteral("README"), QStringLiteral("README(1).")}));
    QFile second(QDir(dest).filePath(QStringLiteral("Invoice(1).pdf")));
    QVERIFY(second.open(QIODevice::ReadOnly));
    // The later attachment got the number, so the first one kept its name.
    QCOMPARE(second.readAll(), QByteArray("two"));
    // Working files must be gone from the given temporary folder afterwards, while the mail itself
    // stays.
    QVERIFY(QDir(tempRoot).isEmpty());
    QVERIFY(QFile::exists(file));
}

// Both threads read the same mail but write into folders of their own, so a failure points to
// state shared inside the parser and not to clashing files.
void tst_MailParser::parsesOnTwoThreads()
{
    const QString file = store(QStringLiteral("alt.eml"), kAlternativeMail);
    // Counted here and checked at the end, because QVERIFY in a worker would only return from the
    // lambda and is not meant for other threads.
    std::atomic<int> failures{0};
    auto work = [&](const QString &folder) {
        QDir().mkpath(folder);
        for (int i = 0; i < 30; ++i) {
            // New lists in each round, so the expected count of four names holds every time.
            QStringList files, names, bodies;
            QString body, error;
            if (!MimeParser::parseMailFile(QString(), file, folder, files, names, bodies, body, error, true)
                || names.size() != 4 || body != QStringLiteral("Gr\u00fc\u00dfe aus der Druckerei"))
                ++failures;
        }
    };
    std::thread one(work, m_dir->filePath(QStringLiteral("t1")));
    std::thread two(work, m_dir->filePath(QStringLiteral("t2")));
    // Both threads use locals of this function by reference, so they have to end before it returns
    // and before the count is read.
    one.join();
    two.join();
    QCOMPARE(failures.load(), 0);
}

// The class with Q_OBJECT is defined in a source file, so the generated moc code is included below
// it, where the full class is known.
QTEST_MAIN(tst_MailParser)
#include "tst_mailparser.moc"
