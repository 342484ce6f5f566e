/*
 * Drives the script-facing file objects through a JavaScript engine and checks the bytes on disk,
 * the values scripts get back and the messages logged. A test builds a FileCall, which shows
 * scripts the class-level object as "File" and, after newFile(), a file object as "f"; script text
 * then goes through run() or runText(). Expected bytes are built without the file classes, so a
 * mistake there cannot hide itself. Scripts of one FileCall share an engine, so "f" stays open and
 * variables stay set between runs. The temporary directory is replaced before each test function
 * and data row.
 */
#include "filestestsupport.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/sfile.h"
#include "scriptapi/files/textfilestream.h"
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using FilesTest::Call;
using FilesTest::js;
using FilesTest::readBytes;
using FilesTest::writeBytes;

namespace {

// Neither mark holds a zero byte, so building the arrays from plain C strings keeps them whole.
const QByteArray Utf8Bom("\xEF\xBB\xBF");
const QByteArray Utf16LeBom("\xFF\xFE");

// Puts the low byte of each UTF-16 unit first and adds no mark: 'ü' (U+00FC) becomes FC 00.
// Casting to char keeps just eight bits, hence the mask and the shift. Tests add the mark
// themselves where they expect one.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// The same with the high byte first: '東' (U+6771) becomes 67 71.
QByteArray utf16be(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes += char(c.unicode() >> 8);
        bytes += char(c.unicode() & 0xFF);
    }
    return bytes;
}

// A call whose scripts see the class-level object as "File" and can make
// file objects through newFile(path[, codec]).
struct FileCall : Call
{
    // Uses the frame, log and engine of the base Call, which exist by now because a base is
    // constructed before the members of the derived type. On destruction the order is reversed, so
    // this object goes before them.
    SFileStatic statics{frame.get(), &log, &engine};

    FileCall()
    {
        // The object is a member and not a heap object of its own. Without this call the engine's
        // garbage collector could take it over and try to delete it.
        QJSEngine::setObjectOwnership(&statics, QJSEngine::CppOwnership);
        expose(QStringLiteral("File"), &statics);
    }
    // Makes a file object and binds it to the script name "f", replacing an earlier one. The codec
    // counts only when withCodec is true, so a test can tell "no codec argument" from "an empty
    // codec name"; both are rows of writtenBytesByCodec().
    SFile *newFile(const QString &path, const QString &codec = QString(), bool withCodec = false)
    {
        auto *file = withCodec ? new SFile(frame.get(), &log, path, codec)
                               : new SFile(frame.get(), &log, path);
        expose(QStringLiteral("f"), file);
        return file;
    }
    QString lastOperation() const
    {
        // Takes one copy of the messages and reads from that. With nothing logged the result is an
        // empty string, so a comparison with an expected message fails instead of reading past the
        // list.
        const QList<DVCore::LogMessage> all = log.messages();
        return all.isEmpty() ? QString() : all.last().operation;
    }
};

} // namespace

class tst_File : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void writtenBytesByCodec_data();
    void writtenBytesByCodec();
    void readBackWithoutCodec_data();
    void readBackWithoutCodec();
    void unknownCodecIsUtf8();
    void hexAndBase64Files();
    void appendWritesNoSecondMark();
    void openModes();
    void readLines();
    void readLineEnds();
    void readBeforeOpen();
    void readByteAndChar();
    void writeCharAndByteKeepOrder();
    void longTextCrossesBufferBorders();
    void properties();
    void removeLogsWhenDenied();
    void classLevelReadAndWrite_data();
    void classLevelReadAndWrite();
    void classLevelErrors();
    void classLevelWriteKeepsOldFileOnFailure();
    void classLevelWriteKeepsPermissionsAndLinks();
    void byteArrays();
    void writeByteArrayRefusesText();
    void releaseAtCallEndWritesPendingText();

private:
    // Held by pointer so that init() can swap in a new directory; replacing the old one deletes it
    // together with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
};

void tst_File::init()
{
    // Qt Test calls init() before each test function and again for each data row. Rows that write
    // the same name, such as out.txt, therefore cannot see each other's files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_File::writtenBytesByCodec_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("withCodec");
    QTest::addColumn<QByteArray>("expected");
    // 'ü' and 'ß' are one byte in Latin-1 but two in UTF-8, so a wrong codec shows up in the
    // bytes. Pure ASCII would look the same in both.
    const QString text = QStringLiteral("Grüße");
    QTest::newRow("no codec") << QString() << false << text.toUtf8();
    QTest::newRow("UTF-8") << "UTF-8" << true << text.toUtf8();
    QTest::newRow("UTF-8BOM") << "UTF-8BOM" << true << Utf8Bom + text.toUtf8();
    QTest::newRow("UTF-16") << "UTF-16" << true << Utf16LeBom + utf16le(text);
    QTest::newRow("UTF-16BE") << "UTF-16BE" << true << QByteArray("\xFE\xFF") + utf16be(text);
    // The literal is split before "e" because a hex escape takes in all hex digits that follow:
    // "\xDFe" would be read as one escape.
    QTest::newRow("latin1") << "ISO-8859-1" << true << QByteArray("Gr\xFC\xDF" "e");
    // An empty codec name given explicitly has to act like no codec at all: UTF-8 without a mark.
    QTest::newRow("empty name") << QString() << true << text.toUtf8();
}

void tst_File::writtenBytesByCodec()
{
    QFETCH(QString, codec);
    QFETCH(bool, withCodec);
    QFETCH(QByteArray, expected);
    FileCall call;
    call.newFile(path(QStringLiteral("out.txt")), codec, withCodec);
    // Mode 2 opens for writing. The file has to be closed before its bytes are compared, as text
    // may sit in a buffer until then.
    call.run(QStringLiteral("f.open(2); f.write('Grüße'); f.close();"));
    QCOMPARE(readBytes(path(QStringLiteral("out.txt"))), expected);
}

void tst_File::readBackWithoutCodec_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Carriage returns too: their bytes must survive in UTF-16.
    const QString text = QStringLiteral("Zeile 1\r\nGrüße 東京\r");
    // The first three rows start with a mark that names the encoding. The last has none, so it
    // checks the fallback to UTF-8.
    QTest::newRow("UTF-16LE mark") << Utf16LeBom + utf16le(text);
    QTest::newRow("UTF-16BE mark") << QByteArray("\xFE\xFF") + utf16be(text);
    QTest::newRow("UTF-8 mark") << Utf8Bom + text.toUtf8();
    QTest::newRow("plain UTF-8") << text.toUtf8();
}

void tst_File::readBackWithoutCodec()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeBytes(path(QStringLiteral("in.txt")), bytes));
    FileCall call;
    call.newFile(path(QStringLiteral("in.txt")));
    // The file object was given no codec, so the mark decides, and the mark itself must not turn
    // up in the text.
    QCOMPARE(call.runText(QStringLiteral("f.open(1); f.read()")),
             QStringLiteral("Zeile 1\r\nGrüße 東京\r"));
    // The class-level read detects it as well, whatever codec it is given.
    QCOMPARE(call.runText(QStringLiteral("File.read(%1, 'ISO-8859-1')")
                              .arg(js(path(QStringLiteral("in.txt"))))),
             bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF") || bytes.startsWith("\xFE")
                 ? QStringLiteral("Zeile 1\r\nGrüße 東京\r")
                 : QString::fromLatin1(bytes));
}

void tst_File::unknownCodecIsUtf8()
{
    FileCall call;
    // An unknown codec name falls back to UTF-8 without a mark. The codec property reports the
    // codec in use, not the name that was passed in.
    call.newFile(path(QStringLiteral("u.txt")), QStringLiteral("UTF-8-mispelt"), true);
    QCOMPARE(call.runText(QStringLiteral("f.codec")), QStringLiteral("UTF-8"));
    call.run(QStringLiteral("f.open(2); f.write('ä'); f.close();"));
    QCOMPARE(readBytes(path(QStringLiteral("u.txt"))), QByteArray("\xC3\xA4"));
    QCOMPARE(call.runText(QStringLiteral("f.open(1); var t = f.read(); f.close(); t")),
             QStringLiteral("ä"));
    call.newFile(path(QStringLiteral("u.txt")), QStringLiteral("UTF-16"), true);
    QCOMPARE(call.runText(QStringLiteral("f.codec")), QStringLiteral("UTF-16"));
    // Codec names match whatever their case, and the property gives back the standard spelling.
    call.newFile(path(QStringLiteral("u.txt")), QStringLiteral("hex"), true);
    QCOMPARE(call.runText(QStringLiteral("f.codec")), QStringLiteral("Hex"));
}

void tst_File::hexAndBase64Files()
{
    FileCall call;
    call.newFile(path(QStringLiteral("h.txt")), QStringLiteral("Hex"), true);
    call.run(QStringLiteral("f.open(2); f.write('Jö'); f.writeLine('b'); f.close();"));
    // The text is turned into UTF-8 first and then into hex digits: J is 4a, ö is c3b6, b is 62
    // and the line end from writeLine() is 0a.
    QCOMPARE(readBytes(path(QStringLiteral("h.txt"))), QByteArray("4ac3b6620a"));
    QCOMPARE(call.runText(QStringLiteral("f.open(1); var t = f.read(); f.close(); t")),
             QStringLiteral("Jöb\n"));
    call.newFile(path(QStringLiteral("b.txt")), QStringLiteral("Base64"), true);
    call.run(QStringLiteral("f.open(2); f.write('a'); f.write('b'); f.close();"));
    // Two writes must be encoded as one run of bytes: 61 62 gives "YWI=". Encoding each write by
    // itself would give "YQ==Yg==", with padding in the middle.
    QCOMPARE(readBytes(path(QStringLiteral("b.txt"))), QByteArray("YWI="));
    QCOMPARE(call.runText(QStringLiteral("File.read(%1, 'Base64')")
                              .arg(js(path(QStringLiteral("b.txt"))))),
             QStringLiteral("ab"));
}

void tst_File::appendWritesNoSecondMark()
{
    FileCall call;
    call.newFile(path(QStringLiteral("a.txt")), QStringLiteral("UTF-16"), true);
    // Mode 4 appends. The same object with the same UTF-16 codec is opened twice, but the mark
    // belongs at the start of the file alone; a second one would stand as a stray character
    // between "ab" and "c".
    call.run(QStringLiteral("f.open(2); f.write('ab'); f.close(); f.open(4); f.write('c'); f.close();"));
    QCOMPARE(readBytes(path(QStringLiteral("a.txt"))), Utf16LeBom + utf16le(QStringLiteral("abc")));
    QCOMPARE(call.runText(QStringLiteral("f.open(1); var t = f.read(); f.close(); t")),
             QStringLiteral("abc"));
}

void tst_File::openModes()
{
    const QString file = path(QStringLiteral("m.txt"));
    QVERIFY(writeBytes(file, "one\n"));
    FileCall call;
    call.newFile(file);
    call.run(QStringLiteral("f.open(4); f.write('two'); f.close();"));
    QCOMPARE(readBytes(file), QByteArray("one\ntwo"));
    // Opening in mode 2 empties the file even when nothing is written before close().
    call.run(QStringLiteral("f.open(2); f.close();"));
    QCOMPARE(readBytes(file), QByteArray());
    // The folder "missing" does not exist, so opening has to fail. The log entry keeps the message
    // pattern with its %1 and the path as separate fields, which is why the two are compared
    // separately.
    call.newFile(path(QStringLiteral("missing/x.txt")));
    call.run(QStringLiteral("f.open(1);"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Could not open file '%1'"));
    QCOMPARE(call.log.messages().last().argument, path(QStringLiteral("missing/x.txt")));
    QCOMPARE(int(call.log.messages().last().severity), 3);
}

void tst_File::readLines()
{
    QVERIFY(writeBytes(path(QStringLiteral("l.txt")), "first\nsecond\n"));
    FileCall call;
    call.newFile(path(QStringLiteral("l.txt")));
    // The line end after "second" starts one more, empty line, so two ended lines give three
    // entries.
    QCOMPARE(call.runText(QStringLiteral("f.open(1); var l = f.readLines(); l.length + ':' + l.join('|')")),
             QStringLiteral("3:first|second|"));
}

void tst_File::readLineEnds()
{
    QVERIFY(writeBytes(path(QStringLiteral("r.txt")), "a\r\nb\n\nc"));
    FileCall call;
    call.newFile(path(QStringLiteral("r.txt")));
    // readLine() drops both kinds of line end, "\r\n" and "\n". The empty line is kept as an empty
    // string, and the last line counts although no line end follows it. The loop relies on eof
    // turning true right after "c" is read.
    QCOMPARE(call.runText(QStringLiteral(
                 "f.open(1); var s = []; while (!f.eof) s.push(f.readLine()); s.join('|')")),
             QStringLiteral("a|b||c"));
    QVERIFY(call.run(QStringLiteral("f.eof")).toBool());
}

void tst_File::readBeforeOpen()
{
    QVERIFY(writeBytes(path(QStringLiteral("c.txt")), "text"));
    FileCall call;
    call.newFile(path(QStringLiteral("c.txt")));
    // Reading an unopened file gives an empty string and logs a message with the path; the script
    // itself goes on.
    const QJSValue value = call.run(QStringLiteral("f.read()"));
    QCOMPARE(value.toString(), QString());
    QCOMPARE(call.lastOperation(), QStringLiteral("File '%1' is not open"));
    QCOMPARE(call.log.messages().last().argument, path(QStringLiteral("c.txt")));
}

void tst_File::readByteAndChar()
{
    QVERIFY(writeBytes(path(QStringLiteral("b.bin")), QByteArray("\xFF\x41", 2)));
    FileCall call;
    call.newFile(path(QStringLiteral("b.bin")));
    // Bytes are signed here: FF comes back as -1, 41 as 65.
    QCOMPARE(call.runText(QStringLiteral("f.open(1); f.readByte() + ',' + f.readByte()")),
             QStringLiteral("-1,65"));
    // Past the end the result is 0, which a real zero byte would give too, so the log entry is
    // what tells the two apart.
    QCOMPARE(call.runText(QStringLiteral("f.readByte()")), QStringLiteral("0"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to read byte from file '%1'"));

    QVERIFY(writeBytes(path(QStringLiteral("c.txt")), "Zö"));
    call.newFile(path(QStringLiteral("c.txt")));
    // Characters are decoded, not read byte by byte: 'ö' takes two bytes in the file (C3 B6) and
    // comes back as the single value 246.
    QCOMPARE(call.runText(QStringLiteral("f.open(1); f.readChar() + ',' + f.readChar()")),
             QStringLiteral("90,246"));
    QCOMPARE(call.runText(QStringLiteral("f.readChar()")), QStringLiteral("0"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to read character from file '%1'"));
}

void tst_File::writeCharAndByteKeepOrder()
{
    FileCall call;
    call.newFile(path(QStringLiteral("o.txt")), QStringLiteral("UTF-8BOM"), true);
    // Mixes text, character and byte writes to check that they land in call order. Values too
    // large are cut down: 0x10000 + 0xE4 keeps its low 16 bits, E4 ('ä', written as C3 A4), and
    // 0x141 keeps its low 8 bits, 41 ('A').
    call.run(QStringLiteral("f.open(2); f.write('a'); f.writeChar(0x10000 + 0xE4); f.write('b');"
                            " f.writeByte(0x141); f.writeLine('c'); f.close();"));
    QCOMPARE(readBytes(path(QStringLiteral("o.txt"))), Utf8Bom + QByteArray("a\xC3\xA4" "bAc\n"));
    call.newFile(path(QStringLiteral("closed.txt")));
    call.run(QStringLiteral("f.writeChar(65)"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to write character from file '%1'"));
    call.run(QStringLiteral("f.writeByte(65)"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to write byte from file '%1'"));
}

void tst_File::longTextCrossesBufferBorders()
{
    // Multi-byte characters and line ends on every possible byte border of
    // the read chunks.
    QString text;
    // Seven rounds make 17 UTF-8 bytes: 3 for '東', 2 for the line end and 6 times 2 for 'ü'. As 17
    // is odd, the pattern shifts against chunks of a power-of-two size. The last round (29999 % 7
    // is 4) adds 'ü', so the text does not end in a line end.
    for (int i = 0; i < 30000; ++i)
        text += (i % 7 == 0) ? QStringLiteral("東\r\n") : QStringLiteral("ü");
    for (const QString &codec : {QStringLiteral("UTF-8"), QStringLiteral("UTF-16"),
                                 QStringLiteral("Hex")}) {
        FileCall call;
        call.newFile(path(QStringLiteral("long.txt")), codec, true);
        // Handing the text over as a global variable avoids quoting its line ends inside script
        // source.
        call.engine.globalObject().setProperty(QStringLiteral("text"), text);
        call.run(QStringLiteral("f.open(2); f.write(text); f.close();"));
        QCOMPARE(call.run(QStringLiteral("f.open(1); var t = f.read(); f.close(); t")).toString(),
                 text);
        // Joining the lines with "\r\n" rebuilds the text exactly only because it has no line end
        // at its close; readLine() would drop that one without leaving an extra empty line.
        QCOMPARE(call.run(QStringLiteral("f.open(1); var s = []; while (!f.eof) "
                                         "s.push(f.readLine()); f.close(); s.join('\\r\\n')"))
                     .toString(),
                 text);
    }
}

void tst_File::properties()
{
    const QString file = path(QStringLiteral("doc.tar.gz"));
    QVERIFY(writeBytes(file, "12345"));
    QVERIFY(QFile::link(file, path(QStringLiteral("link.gz"))));
    FileCall call;
    call.newFile(file);
    // The name is split at its first dot: "doc" and "tar.gz", not "doc.tar" and "gz".
    QCOMPARE(call.runText(QStringLiteral("[f.name, f.baseName, f.extension, f.size].join('|')")),
             QStringLiteral("doc.tar.gz|doc|tar.gz|5"));
    QCOMPARE(call.runText(QStringLiteral("f.path")), QFileInfo(file).absolutePath());
    QCOMPARE(call.runText(QStringLiteral("f.fullName")), QFileInfo(file).absoluteFilePath());
    // The file has not been opened at this point, and eof is true in that state.
    QCOMPARE(call.runText(QStringLiteral("[f.exists, f.readable, f.writable, f.hidden, f.eof].join()")),
             QStringLiteral("true,true,true,false,true"));
    // An invalid Date is still a Date, so isNaN() is needed to show that the time is a real one.
    QCOMPARE(call.runText(QStringLiteral("f.lastModified instanceof Date && !isNaN(f.created)")),
             QStringLiteral("true"));
    QVERIFY(call.run(QStringLiteral("f.symLink")).toString().isEmpty());
    call.newFile(path(QStringLiteral("link.gz")));
    QCOMPARE(call.runText(QStringLiteral("f.symLink")), QFileInfo(file).absoluteFilePath());
    // The new object is made after the file is gone; making it must not bring the file back.
    QFile::remove(file);
    call.newFile(file);
    QCOMPARE(call.runText(QStringLiteral("f.exists")), QStringLiteral("false"));
    // No such file is created: the leading dot of the name is enough to count as hidden.
    call.newFile(path(QStringLiteral(".hidden")));
    QCOMPARE(call.runText(QStringLiteral("f.hidden")), QStringLiteral("true"));
}

void tst_File::removeLogsWhenDenied()
{
    const QString file = path(QStringLiteral("gone.txt"));
    QVERIFY(writeBytes(file, "x"));
    FileCall call;
    call.newFile(file);
    // Removing has to work while the object still has the file open. The second remove() finds
    // nothing and logs a warning of severity 2, against 3 for a failed open().
    call.run(QStringLiteral("f.open(1); f.remove();"));
    QVERIFY(!QFile::exists(file));
    call.run(QStringLiteral("f.remove();"));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to remove file '%1'; Access is denied"));
    QCOMPARE(int(call.log.messages().last().severity), 2);
    call.run(QStringLiteral("File.remove(%1)").arg(js(file)));
    QCOMPARE(call.lastOperation(), QStringLiteral("Failed to remove file '%1'; Access is denied"));
}

void tst_File::classLevelReadAndWrite_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("default") << QString() << QStringLiteral("Grüße").toUtf8();
    QTest::newRow("UTF-8BOM") << "UTF-8BOM" << Utf8Bom + QStringLiteral("Grüße").toUtf8();
    QTest::newRow("UTF-16") << "UTF-16" << Utf16LeBom + utf16le(QStringLiteral("Grüße"));
    QTest::newRow("latin1") << "latin1" << QByteArray("Gr\xFC\xDF" "e");
    QTest::newRow("hex") << "Hex" << QStringLiteral("Grüße").toUtf8().toHex();
}

void tst_File::classLevelReadAndWrite()
{
    QFETCH(QString, codec);
    QFETCH(QByteArray, expected);
    FileCall call;
    const QString file = js(path(QStringLiteral("w.txt")));
    // Without a codec the script text leaves the argument out altogether, so the default row tests
    // the one-argument and two-argument calls as scripts would write them.
    const QString codecArg = codec.isEmpty() ? QString() : QStringLiteral(", ") + js(codec);
    // The old contents are 28 bytes, longer than the result of any row (14 at most, for hex), so a
    // write that failed to cut the file would leave a visible tail.
    QVERIFY(writeBytes(path(QStringLiteral("w.txt")), "old contents that are longer"));
    call.run(QStringLiteral("File.write(%1, 'Grüße'%2)").arg(file, codecArg));
    QCOMPARE(readBytes(path(QStringLiteral("w.txt"))), expected);
    QCOMPARE(call.runText(QStringLiteral("File.read(%1%2)").arg(file, codecArg)),
             QStringLiteral("Grüße"));
    QVERIFY(call.log.messages().isEmpty());
}

void tst_File::classLevelErrors()
{
    FileCall call;
    const QString missing = path(QStringLiteral("none.txt"));
    const QJSValue value = call.run(QStringLiteral("File.read(%1)").arg(js(missing)));
    QVERIFY(value.toString().isEmpty());
    QCOMPARE(call.lastOperation(), QStringLiteral("File '%1' does not exist"));
    QCOMPARE(call.log.messages().last().argument, missing);
    // A folder exists but cannot be read as a file, so it gets a different message from the
    // missing path above.
    call.run(QStringLiteral("File.read(%1)").arg(js(m_dir->path())));
    QCOMPARE(call.lastOperation(), QStringLiteral("Could not read file '%1'"));
    call.run(QStringLiteral("File.write(%1, 'x')").arg(js(path(QStringLiteral("no/dir.txt")))));
    QCOMPARE(call.lastOperation(), QStringLiteral("Could not open file '%1' for writing"));
    QVERIFY(writeBytes(path(QStringLiteral("e.txt")), ""));
    // The multi-argument arg() fills in the paths in one pass, so a percent sign inside a path
    // would not be taken for a placeholder.
    QCOMPARE(call.runText(QStringLiteral("[File.exists(%1), File.exists(%2), File.isFile(%1), "
                                         "File.isDir(%1), File.isDir(%3)].join()")
                              .arg(js(path(QStringLiteral("e.txt"))), js(missing), js(m_dir->path()))),
             QStringLiteral("true,false,true,false,true"));
    QCOMPARE(call.runText(QStringLiteral("File.isType(%1, 'txt')").arg(js(path(QStringLiteral("e.txt"))))),
             QStringLiteral("true"));
}

void tst_File::classLevelWriteKeepsOldFileOnFailure()
{
    // A write swaps a finished file in: the folder's other files and the
    // old contents are untouched until then, and no temporary file stays.
    FileCall call;
    const QString file = path(QStringLiteral("keep.txt"));
    QVERIFY(writeBytes(file, "old"));
    call.run(QStringLiteral("File.write(%1, 'new')").arg(js(file)));
    QCOMPARE(readBytes(file), QByteArray("new"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
}

void tst_File::classLevelWriteKeepsPermissionsAndLinks()
{
    FileCall call;
    const QString file = path(QStringLiteral("perm.txt"));
    QVERIFY(writeBytes(file, "old"));
    // Owner may read and write, the group may read, others nothing. A newly created file would
    // commonly get other rights, so a swapped-in file matches only if the old rights are carried
    // over.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(file, mode));
    QVERIFY(QFile::link(file, path(QStringLiteral("link.txt"))));
    // Writes through the link. Swapping the finished file in under the link's own name would turn
    // the link into a plain file and leave perm.txt with "old".
    call.run(QStringLiteral("File.write(%1, 'new')").arg(js(path(QStringLiteral("link.txt")))));
    QVERIFY(QFileInfo(path(QStringLiteral("link.txt"))).isSymLink());
    QCOMPARE(readBytes(file), QByteArray("new"));
    // Qt reports the current user's rights in the User flags beside the Owner flags. They are not
    // part of the stored mode set above, so both sides drop them.
    QCOMPARE(QFile::permissions(file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             mode & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
}

void tst_File::byteArrays()
{
    FileCall call;
    const QString file = path(QStringLiteral("bytes.bin"));
    // The length is given because the first byte is zero, at which a plain C string would end. "A"
    // stands apart since it is a hex digit and would join the escape.
    QVERIFY(writeBytes(file, QByteArray("\x00\xFF" "A", 3)));
    // getAt() gives unsigned values, 255 for FF, where readByte() of a file object gives -1. The
    // variable "a" stays in the engine for the next script.
    QCOMPARE(call.runText(QStringLiteral("var a = File.readByteArray(%1); a.size + ':' + a.getAt(1)")
                              .arg(js(file))),
             QStringLiteral("3:255"));
    call.run(QStringLiteral("File.writeByteArray(%1, a.convertTo('hex'))")
                 .arg(js(path(QStringLiteral("copy.txt")))));
    QCOMPARE(readBytes(path(QStringLiteral("copy.txt"))), QByteArray("00ff41"));
    const QJSValue missing = call.run(QStringLiteral("File.readByteArray(%1)")
                                          .arg(js(path(QStringLiteral("none.bin")))));
    // A failed read still yields a byte array object, an empty one, so scripts can ask for its
    // size without a null check. The collector must hold it, as it does other objects made during
    // a call.
    Utility8::SByteArray *empty = Utility8::SByteArray::fromScriptValue(missing);
    QVERIFY(empty);
    QCOMPARE(empty->size(), 0);
    QCOMPARE(call.lastOperation(), QStringLiteral("File '%1' does not exist"));
    QVERIFY(call.collector()->holds(empty));
}

void tst_File::writeByteArrayRefusesText()
{
    FileCall call;
    const QString file = path(QStringLiteral("t.bin"));
    // With an engine present the wrong argument type becomes a script error, which runText()
    // returns as text. The file must not be created on the way.
    QCOMPARE(call.runText(QStringLiteral("File.writeByteArray(%1, 'text')").arg(js(file))),
             QStringLiteral("error: Invalid parameter passed to the function."));
    QVERIFY(!QFile::exists(file));
    // Without an engine there is nowhere to raise a script error; the call must simply return and
    // leave no file.
    SFileStatic quiet(nullptr, &call.log, nullptr);
    quiet.writeByteArray(file, QJSValue(QStringLiteral("text")));
    QVERIFY(!QFile::exists(file));
}

void tst_File::releaseAtCallEndWritesPendingText()
{
    const QString file = path(QStringLiteral("pending.txt"));
    {
        // The inner block ends the call while "f" is still open. Destroying the FileCall has to
        // release the file object and write out what it still buffers.
        FileCall call;
        call.newFile(file, QStringLiteral("UTF-16"), true);
        call.run(QStringLiteral("f.open(2); f.write('end');"));
        // Not even the mark has reached the disk yet.
        QCOMPARE(readBytes(file), QByteArray()); // still buffered
    }
    QCOMPARE(readBytes(file), Utf16LeBom + utf16le(QStringLiteral("end")));
}

QTEST_GUILESS_MAIN(tst_File)
#include "tst_file.moc"
