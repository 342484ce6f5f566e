#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

namespace DVCore {

class MimeDecoder;

// Takes a received mail file apart: its text body, read with its character
// set, and every attachment, decoded into a file of the temporary folder
// with its decoded name. Attachment names are reduced to safe single names
// (no folders, no "." or ".."); nesting and attachment sizes are bounded.
// All functions are static and reentrant; any thread may call them.
class KARNEL_EXPORT MimeParser
{
public:
    MimeParser() = delete;

    // How many levels of nested multipart parts the body search descends.
    static std::atomic<int> settingDeep; // 1
    // How many multipart and message levels a parse goes down; a deeper
    // message fails.
    static std::atomic<int> maxNestingDepth; // 16
    // The largest attachment (decoded bytes) a parse writes; a larger one
    // fails the parse. Text bodies have the same limit.
    static std::atomic<qint64> maxAttachmentBytes; // 2 GiB

    // With `wholeMessage` the file holds a complete message (its headers
    // first); `headers`, when not empty, are the headers a mailbox reported
    // for it. Without `wholeMessage`, `headers` are the headers of the
    // entity whose body the file holds. The three lists grow by one element
    // per attachment (decoded file, name, body found at its level); `body`
    // is set when still empty. False with `error` when the message can't be
    // decoded or is damaged (MimeDecoder::damage: cut off before a closing
    // boundary, broken base64; `damaged` is then set); no attachment is
    // written then.
    static bool parseMailFile(const QString &headers, const QString &mailFile,
                              const QString &tempFolder, QStringList &attachmentFiles,
                              QStringList &attachmentNames, QStringList &bodies, QString &body,
                              QString &error, bool wholeMessage, bool *damaged = nullptr);
    // True when a text body was found and stored in `body`.
    static bool findBodyForPart(const QString &headers, const QString &mailFile, QString &error,
                                const QString &tempFolder, QString &body, int &depth,
                                bool wholeMessage);
    // The first text/html part of a complete message in `mailFile` (not an
    // attachment), read with its character set; false when there is none.
    static bool findHtmlBody(const QString &mailFile, QString &html, QString &error);
    // The value of `attribute` (with its "=") in a header value; empty bytes
    // when absent.
    static QByteArray parseContentAttr(const QByteArray &value, const QByteArray &attribute);
    // True when a header line begins with "MIME-Version:" (any case).
    static bool isMimeMessage(const QString &headers);
    // A decoded attachment name made a safe single file name.
    static QString safeAttachmentName(const QString &name);

private:
    friend class MimeHelper;
    enum class Opened { Failed, PlainText, Mime };
    static Opened open(const QString &headers, const QString &mailFile, bool wholeMessage,
                       MimeDecoder &decoder, QString &plainText, QString &error);
    static bool findBody(MimeDecoder &decoder, QString &body, int &depth);
    static bool findBodyOf(MimeDecoder &decoder, const char *subtype, QString &body, int &depth);
    static bool parseLevel(MimeDecoder &decoder, const QString &tempFolder,
                           QStringList &attachmentFiles, QStringList &attachmentNames,
                           QStringList &bodies, QString &body, QString &error, int level);
};

// Unpacks the attachments of a mail file into a folder.
class KARNEL_EXPORT MimeHelper
{
public:
    MimeHelper() = delete;
    // True when every attachment was moved into `destinationFolder` under
    // its name ("Invoice(1).pdf" and so on when the name is taken). On
    // failure `cause`, when given, says why in the operator's words.
    static bool extractFile(const QString &mailFile, const QString &destinationFolder,
                            const QString &prefix, const QString &tempRoot,
                            QString *cause = nullptr);
    // The first name not taken in the folder: the name, else base name +
    // "(" + n + ")." + suffix.
    static QString freeName(const QString &folder, const QString &name);
};

} // namespace DVCore
