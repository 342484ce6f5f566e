/*
 * Decodes a mail file into a text body and a set of attachment files, and can place those
 * attachments in a folder. The parse and the body searches begin in open(), which either reads the
 * file as plain text or loads it into a MimeDecoder. From there parseLevel() walks the parts
 * recursively, looks for a text body at each level and saves the attachments it meets, adding to
 * the same lists throughout. The limits are shared atomics, loaded again at each use, so a change
 * takes effect even during a running parse. MimeHelper::extractFile runs the parse on a temporary
 * copy and then moves the results out.
 */
#include "core/transfer/mailparser.h"
#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/transfer/transfermime.h"
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QTextCodec>

using Tamsel::Encode;

namespace DVCore {

// With 1 the search looks at the parts of the message and at those of a multipart directly among
// them, but no deeper.
std::atomic<int> MimeParser::settingDeep{1};
// The message itself is level 0, so with 16 a part at level 16 is still parsed and one at level 17
// fails the whole parse.
std::atomic<int> MimeParser::maxNestingDepth{16};
// The cast makes the product 64-bit: 2147483648 is one more than a 32-bit int can hold.
std::atomic<qint64> MimeParser::maxAttachmentBytes{qint64(2) * 1024 * 1024 * 1024};

namespace {

const QString kBodyContext = QStringLiteral("MimeParser::findBodyForPart");

// Only the text is lowered, so `what` must be given in lower case or it can't match.
bool containsInsensitive(const QByteArray &text, const char *what)
{
    return text.toLower().contains(what);
}

// Turns the bytes of a body into text by trying the cases in order: no charset or an ASCII one
// such as "us-ascii", then ISO-2022-JP in a Japanese environment, then a charset Qt has a codec
// for. An unknown charset is logged and read as Latin-1, so a body with a strange label is still
// delivered instead of failing the message.
QString decodeBodyText(const QByteArray &content, const QByteArray &charset)
{
    const QString name = QString::fromLatin1(charset);
    if (charset.isEmpty() || containsInsensitive(charset, "ascii")) {
        log_debug(QStringLiteral("The codec is ASCII or empty: ") + name, kBodyContext);
        return Encode::fromLatin1(content);
    }
    // This must come before the general codec lookup, so that the conversion is used here without
    // asking Qt whether it has such a codec.
    if (charset.compare("iso-2022-jp", Qt::CaseInsensitive) == 0
        && EncodeEnvironment::runningInJapaneseEnvironment()) {
        log_debug(QStringLiteral("Using local 'ISO-2022-JP' codec for decoding"), kBodyContext);
        return Encode::fromEncoding("ISO-2022-JP", content);
    }
    if (QTextCodec::codecForName(charset)) {
        log_debug(QStringLiteral("The codec has been found: ") + name, kBodyContext);
        return Encode::fromEncoding(charset, content);
    }
    log_assert(QStringLiteral("The codec has NOT been found: ") + name, kBodyContext);
    return Encode::fromLatin1(content);
}

} // namespace

// Matches at the start of a line only, so the words inside another header's value don't count.
// Lines are taken to end with CRLF, and empty headers give false.
bool MimeParser::isMimeMessage(const QString &headers)
{
    const QStringList lines = headers.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("MIME-Version:"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Finds the first place where `attribute` stands, matching case, and returns what follows it. With
// "charset=", the value `charset="utf-8"; format=flowed` gives utf-8, and so does the unquoted
// form, which ends at a space, tab or semicolon.
QByteArray MimeParser::parseContentAttr(const QByteArray &value, const QByteArray &attribute)
{
    if (attribute.isEmpty() || !value.contains(attribute))
        return QByteArray();
    QByteArray text = value;
    // Undoes header folding so that a value broken over two lines reads as one. For CR LF TAB the
    // second step takes the LF and TAB and the third the CR; a fold made with a space keeps that
    // space.
    text.replace("\r\t", "").replace("\n\t", "").replace("\r", "").replace("\n", "");
    const qsizetype at = text.indexOf(attribute);
    if (at < 0)
        return QByteArray();
    const QByteArray rest = text.mid(at + attribute.size());
    if (rest.startsWith('"')) {
        const qsizetype close = rest.indexOf('"', 1);
        // A quoted value may hold spaces and semicolons. When the closing quote is missing,
        // everything after the opening one is returned.
        return close < 0 ? rest.mid(1) : rest.mid(1, close - 1);
    }
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != ';')
        ++end;
    return rest.left(end);
}

namespace {

// "attachment" with the suffix of the part's type ("attachment.pdf"), for
// an attachment that names no file.
QString standInName(const QByteArray &contentType)
{
    // The type is trimmed and lowered before the lookup. One the MIME database doesn't know gives
    // plain "attachment" without a suffix.
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromLatin1(contentType.trimmed().toLower()));
    const QString suffix = type.isValid() ? type.preferredSuffix() : QString();
    return suffix.isEmpty() ? QStringLiteral("attachment") : QStringLiteral("attachment.") + suffix;
}

} // namespace

// Backslashes become slashes first, so that folders written either way are cut off: both
// "C:\docs\a.pdf" and "docs/a.pdf" become "a.pdf". A name that ends in a slash leaves nothing and
// becomes "attachment".
QString MimeParser::safeAttachmentName(const QString &name)
{
    QString single = name;
    single.replace(QLatin1Char('\\'), QLatin1Char('/'));
    single = single.mid(single.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    single = Encode::normalizeFilenameForLocal(single);
    if (single.isEmpty() || single == QLatin1String("_") || single == QLatin1String("_."))
        single = QStringLiteral("attachment");
    // Keep the name within what a file system takes, suffix first.
    while (Encode::toLocalFilepath(single).size() > 255) {
        const qsizetype dot = single.lastIndexOf(QLatin1Char('.'));
        // A suffix of up to 16 characters, dot included, is kept by removing the character before
        // the dot. A longer one, or a name whose only dot comes first, loses its last character
        // instead.
        const qsizetype cut = (dot > 0 && single.size() - dot <= 16) ? dot - 1 : single.size() - 1;
        single.remove(cut, 1);
    }
    return single;
}

// Chooses how the file is read. Only a complete message whose reported headers are present and
// lack MIME-Version is plain text; empty headers prove nothing, so such a file goes to the
// decoder. `plainText` is set for PlainText alone, and `error` for Failed.
MimeParser::Opened MimeParser::open(const QString &headers, const QString &mailFile,
                                    bool wholeMessage, MimeDecoder &decoder,
                                    QString &plainText, QString &error)
{
    if (wholeMessage && !headers.isEmpty() && !isMimeMessage(headers)) {
        // The size is checked before reading because the whole file is loaded into memory.
        if (QFileInfo(mailFile).size() > maxAttachmentBytes.load()) {
            error = QStringLiteral("The message is larger than %1 bytes")
                        .arg(maxAttachmentBytes.load());
            return Opened::Failed;
        }
        bool ok = false;
        const QByteArray content = FileHandler::readFile(mailFile, &ok);
        if (!ok) {
            error = QStringLiteral("Can't open the message file");
            return Opened::Failed;
        }
        plainText = Encode::fromLatin1(content);
        return Opened::PlainText;
    }
    // A complete message carries its own headers.
    const QByteArray given = wholeMessage ? QByteArray() : Encode::toLatin1(headers);
    if (!decoder.decode(given, mailFile)) {
        error = decoder.lastError();
        return Opened::Failed;
    }
    return Opened::Mime;
}

bool MimeParser::findBody(MimeDecoder &decoder, QString &body, int &depth)
{
    return findBodyOf(decoder, "plain", body, depth);
}

// Searches the parts in order and, on meeting a multipart, goes into it before looking at the next
// part, so the first match in reading order wins. A text part with a file name is an attachment
// and is passed over. Carried messages are not searched, only multiparts. `depth` is raised around
// each descent and restored after it, so it has its old value on return.
bool MimeParser::findBodyOf(MimeDecoder &decoder, const char *subtype, QString &body, int &depth)
{
    for (int i = 0; i < decoder.partCount(); ++i) {
        const MimePartInfo info = decoder.part(i);
        const QByteArray type = info.contentType.toLower();
        if (type.contains("text/") && type.contains(subtype) && info.fileName.isEmpty()) {
            QByteArray content;
            // A matching part that can't be read or is over the limit ends the search of this
            // level; a later match beside it is not tried.
            if (!decoder.partContent(i, maxAttachmentBytes.load(), &content))
                return false;
            // The body ends at the first zero byte; whatever follows it is dropped.
            const qsizetype zero = content.indexOf('\0');
            if (zero >= 0)
                content.truncate(zero);
            body = decodeBodyText(content, parseContentAttr(info.contentTypeAttributes,
                                                            "charset="));
            return true;
        }
        if (type.contains("text/"))
            continue;
        if (type.contains("multipart/") && depth < settingDeep.load()) {
            const std::unique_ptr<MimeDecoder> sub = decoder.open(i);
            if (!sub)
                continue;
            ++depth;
            const bool found = findBodyOf(*sub, subtype, body, depth);
            --depth;
            if (found)
                return true;
        }
    }
    return false;
}

// Unlike parseMailFile, this doesn't ask the decoder about damage, and a message without a text
// part gives false with no error text from the search. `depth` counts as levels already used:
// starting at settingDeep keeps the search out of nested multiparts.
bool MimeParser::findBodyForPart(const QString &headers, const QString &mailFile,
                                 QString &error, const QString &, QString &body, int &depth,
                                 bool wholeMessage)
{
    MimeDecoder decoder;
    QString plainText;
    switch (open(headers, mailFile, wholeMessage, decoder, plainText, error)) {
    case Opened::Failed:
        return false;
    case Opened::PlainText:
        body = plainText;
        return true;
    case Opened::Mime:
        break;
    }
    return findBody(decoder, body, depth);
}

bool MimeParser::findHtmlBody(const QString &mailFile, QString &html, QString &error)
{
    MimeDecoder decoder;
    QString plainText;
    // With empty headers open() can't answer PlainText, so anything but Mime is a failure.
    if (open(QString(), mailFile, true, decoder, plainText, error) != Opened::Mime)
        return false;
    // Down to the depth of a multipart/alternative inside a multipart/mixed.
    int depth = qMax(0, settingDeep.load() - 2);
    return findBodyOf(decoder, "html", html, depth);
}

// Handles one level and calls itself for each nested one. On failure the files and list entries
// from parts already saved stay, so the caller must not take filled lists for success.
bool MimeParser::parseLevel(MimeDecoder &decoder, const QString &tempFolder,
                            QStringList &attachmentFiles, QStringList &attachmentNames,
                            QStringList &bodies, QString &body, QString &error, int level)
{
    QString found;
    int depth = 0;
    // findBody stands first in the condition because `found` is needed for `bodies` even when an
    // outer level has already set `body`.
    if (findBody(decoder, found, depth) && body.isEmpty())
        body = found;
    const bool japanese = EncodeEnvironment::runningInJapaneseEnvironment();
    for (int i = 0; i < decoder.partCount(); ++i) {
        const MimePartInfo info = decoder.part(i);
        const QByteArray type = info.contentType.toLower();
        if (type.contains("multipart/") || type.contains("message/")) {
            const std::unique_ptr<MimeDecoder> sub = decoder.open(i);
            // A container that can't be opened is not lost: it goes on to the checks below and may
            // be saved as an ordinary attachment.
            if (sub) {
                if (level + 1 > maxNestingDepth.load()) {
                    error = QStringLiteral("The message is nested more than %1 levels deep")
                                .arg(maxNestingDepth.load());
                    return false;
                }
                const QString subHeaders = Encode::fromLatin1(sub->headers());
                if (info.isMessage && !isMimeMessage(subHeaders)) {
                    // A carried message that is plain text has no attachments.
                    continue;
                }
                if (!parseLevel(*sub, tempFolder, attachmentFiles, attachmentNames, bodies, body,
                                error, level + 1))
                    return false;
                continue;
            }
        }
        // Parts with neither disposition, such as the usual text body, are not attachments.
        if (info.disposition.compare("attachment", Qt::CaseInsensitive) != 0
            && info.disposition.compare("inline", Qt::CaseInsensitive) != 0)
            continue;
        // The name in the disposition goes before the one in the content type.
        QByteArray raw = parseContentAttr(info.dispositionAttributes, "filename=");
        if (raw.isEmpty())
            raw = parseContentAttr(info.contentTypeAttributes, "name=");
        QString name;
        if (!raw.isEmpty()) {
            // Encoded words are marked by "=?". In a Japanese environment a name without that mark
            // is taken as raw ISO-2022-JP bytes.
            name = (raw.contains("=?") || !japanese) ? Encode::encodedWordDecode(raw, false)
                                                     : Encode::fromEncoding("ISO-2022-JP", raw);
        } else {
            // Names written the RFC 2231 way ("filename*=utf-8''...").
            name = info.fileName;
        }
        // A part meant as an attachment without a name of its own is
        // taken under a stand-in name; an inline part without one is text.
        if (name.isEmpty() && info.disposition.compare("attachment", Qt::CaseInsensitive) != 0)
            continue;
        if (name.isEmpty())
            name = standInName(info.contentType);
        QString file;
        if (!decoder.savePart(i, tempFolder, maxAttachmentBytes.load(), &file)) {
            error = decoder.lastError();
            return false;
        }
        // The three lists grow together and only after the save has worked, so the same index
        // means the same attachment in each. `found` may be empty.
        attachmentFiles.append(file);
        attachmentNames.append(safeAttachmentName(name));
        bodies.append(found);
    }
    return true;
}

bool MimeParser::parseMailFile(const QString &headers, const QString &mailFile,
                               const QString &tempFolder, QStringList &attachmentFiles,
                               QStringList &attachmentNames, QStringList &bodies, QString &body,
                               QString &error, bool wholeMessage, bool *damaged)
{
    if (damaged)
        *damaged = false;
    MimeDecoder decoder;
    QString plainText;
    switch (open(headers, mailFile, wholeMessage, decoder, plainText, error)) {
    case Opened::Failed:
        return false;
    case Opened::PlainText:
        if (body.isEmpty())
            body = plainText;
        return true;
    case Opened::Mime:
        break;
    }
    // A message cut off or badly encoded would give parts that look whole.
    if (!decoder.damage().isEmpty()) {
        error = decoder.damage();
        if (damaged)
            *damaged = true;
        return false;
    }
    return parseLevel(decoder, tempFolder, attachmentFiles, attachmentNames, bodies, body, error,
                      0);
}

// Counts up from 1 and puts the number before the last dot: when "report.tar.gz" is taken,
// "report.tar(1).gz" is tried next. An empty result means that all 99999 numbered names are taken.
QString MimeHelper::freeName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name)))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1);
    for (int counter = 1; counter < 100000; ++counter) {
        const QString candidate = base + QLatin1Char('(') + QString::number(counter)
                                  + QStringLiteral(").") + suffix;
        if (!QFileInfo::exists(dir.filePath(candidate)))
            return candidate;
    }
    return QString();
}

// Works in two temporary folders, one for a copy of the message and one for the decoded parts, so
// nothing reaches the destination until the whole message has been parsed. If a move fails after
// that, the attachments moved before it stay there.
bool MimeHelper::extractFile(const QString &mailFile, const QString &destinationFolder,
                             const QString &prefix, const QString &tempRoot, QString *cause)
{
    const auto fail = [cause](const QString &why) {
        if (cause)
            *cause = why;
        return false;
    };
    const QString first =
        FileHandler::createTempFolderForFile(prefix + QLatin1Char('m'), tempRoot);
    if (first.isEmpty())
        return fail(QStringLiteral("no temporary folder can be made in '%1'").arg(tempRoot));
    // Each folder is given to the cleaner as soon as it exists, before any later step can return.
    FileAutoCleaner cleaner(first, nullptr);
    const QString copy = FileHandler::getTempFilePath(prefix + QStringLiteral("mf"), first);
    if (!FileHandler::copy(mailFile, copy))
        return fail(QStringLiteral("the message can't be copied to '%1'").arg(first));
    const QString second =
        FileHandler::createTempFolderForFile(prefix + QStringLiteral("m2"), tempRoot);
    if (second.isEmpty())
        return fail(QStringLiteral("no temporary folder can be made in '%1'").arg(tempRoot));
    cleaner.add(second);

    QStringList files, names, bodies;
    QString body, error;
    if (!MimeParser::parseMailFile(QString(), copy, second, files, names, bodies, body, error,
                                   true)) {
        log_error(QStringLiteral("Can't decode the mail file %1: %2").arg(mailFile, error),
                  QStringLiteral("MimeHelper::extractFile"));
        return fail(QStringLiteral("the message can't be read: %1").arg(error));
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        // The name is chosen just before each move, so that two attachments called "scan.pdf"
        // become "scan.pdf" and "scan(1).pdf".
        const QString name = freeName(destinationFolder, names.at(i));
        if (name.isEmpty()
            || !FileHandler::renameFE(files.at(i), QDir(destinationFolder).filePath(name)))
            return fail(QStringLiteral("the attachment '%1' can't be placed in '%2'")
                            .arg(names.at(i), destinationFolder));
    }
    return true;
}

} // namespace DVCore
