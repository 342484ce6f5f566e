// XMP packet extraction from asset files: the PDF metadata stream, the XMP
// toolkit's file handlers, and a raw scan of the bytes.
#include "core/environment/logging.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/pdfxmpfile_p.h"
#include "core/metadata/xmppacketscanner_p.h"
#include "core/metadata/xmptoolkit_p.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace DVCore {

namespace {

const QString ExtractContext = QStringLiteral("MetadataManager::extractXMPPacket");

// Sets the image properties as simple properties of the object.
void setImageProperties(XmpPtr meta, const QList<ImageProperty> &properties)
{
    // Properties are set one by one, so one that the toolkit refuses is logged and the rest are
    // still written.
    for (const ImageProperty &property : properties) {
        // An XMP property is addressed by namespace and name together, so one without a namespace
        // has no place in the object and is left out.
        if (property.ns.isEmpty())
            continue;
        if (!XmpToolkit::setSimpleProperty(meta, property.ns, property.name, property.value))
            log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ExtractContext);
    }
}

} // namespace

// Decides by content, not by file extension: the first seven bytes must be exactly "%PDF-1.", so a
// header that starts later in the file does not count.
bool MetadataManager::isPDF(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // A folder, pipe or device is no PDF; a pipe is never opened (reading
    // it could wait for ever).
    if (!info.isFile() && !info.isDir())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_error(QStringLiteral("Can not open asset file: ") + path,
                  QStringLiteral("MetadataManager::isPDF"));
        return false;
    }
    const QByteArray head = file.read(7);
    // read() may return fewer bytes than asked for; a file shorter than seven bytes is no PDF.
    return head.size() == 7 && head == QByteArrayLiteral("%PDF-1.");
}

// Leaves `packet` untouched when the file is no PDF and clears it when the PDF can not be read.
// The caller takes an empty packet as "nothing from the PDF reader" and goes on to the toolkit, so
// a damaged PDF still gets a second chance.
void MetadataManager::extractXMPFromPDF(const QString &path, QByteArray &packet)
{
    if (!isPDF(path))
        return;
    PdfXmpFile pdf;
    QString problem;
    QByteArray bytes;
    if (!pdf.open(path, problem) || !pdf.readMetadata(bytes, problem)) {
        log_error(QStringLiteral("PDF error: ") + path + QStringLiteral(" (") + problem
                      + QLatin1Char(')'),
                  ExtractContext);
        packet.clear();
        return;
    }
    packet = bytes;
}

// Has two ways to deliver: with `intoMeta` and an object the toolkit fills `meta`, otherwise the
// raw packet goes to `packet`. The result is true only if `meta` was filled. After any problem the
// raw scan runs instead, its find lands in `packet` and the result is false, so the caller must
// look at `packet` as well.
bool MetadataManager::extractXMPGeneric(const QString &path, _Xmp *meta, QByteArray &packet,
                                        bool intoMeta)
{
    if (!XmpToolkit::ensureInitialised()) {
        log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ExtractContext);
        extractXMPusingScanner(path, packet);
        return false;
    }
    // When only the packet is wanted, the toolkit is told to open the file for its XMP alone.
    const int options = XMP_OPEN_READ | XMP_OPEN_STRICTLY | (intoMeta ? 0 : XMP_OPEN_ONLYXMP);
    XmpFilePtr file = xmp_files_new();
    QString problem;
    bool found = false;
    if (!file) {
        problem = XmpToolkit::lastError();
    } else if (!xmp_files_open(file, QFile::encodeName(path).constData(),
                               XmpOpenFileOptions(options))) {
        // The open can fail without an error code. The text made up here keeps `problem` from
        // being empty, as an empty one would skip the log entry and the raw scan below.
        const int code = XmpToolkit::lastErrorCode();
        problem = code ? XmpToolkit::errorText(code)
                       : QStringLiteral("the file can not be opened: ") + path;
    } else {
        if (intoMeta && meta) {
            found = xmp_files_get_xmp(file, meta);
        } else {
            XmpToolkit::XmpText raw;
            XmpPacketInfo info{};
            if (xmp_files_get_xmp_xmpstring(file, raw, &info))
                packet = raw.bytes();
        }
        // Nothing found with error code 0 just means that the file has no XMP; that is no problem
        // and starts no scan.
        if (!found && XmpToolkit::lastErrorCode() != 0)
            problem = XmpToolkit::lastError();
        // The first problem is the one reported; a failure to close does not replace it, but
        // counts as a problem if it is the only one.
        if (!xmp_files_close(file, XMP_CLOSE_NOOPTION) && problem.isEmpty())
            problem = XmpToolkit::lastError();
    }
    if (file)
        xmp_files_free(file);
    if (!problem.isEmpty()) {
        log_error(QStringLiteral("XMP SDK error: ") + problem, ExtractContext);
        extractXMPusingScanner(path, packet);
        return false;
    }
    return intoMeta && found;
}

// Writes to `packet` only when a packet with content is found. After a read error, an oversized
// packet or no hit the caller's bytes stay as they were.
void MetadataManager::extractXMPusingScanner(const QString &path, QByteArray &packet)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_error(QStringLiteral("Can not open asset file for XMP searching: ") + path,
                  ExtractContext);
        return;
    }
    QByteArray found;
    switch (XmpPacketScanner::findFirstPacket(file, found)) {
    case XmpPacketScanner::ScanResult::Found:
        if (!found.isEmpty())
            packet = found;
        break;
    case XmpPacketScanner::ScanResult::ReadError:
        log_error(QStringLiteral("Can not read all data from asset file: ") + path,
                  ExtractContext);
        break;
    case XmpPacketScanner::ScanResult::NotFound:
    case XmpPacketScanner::ScanResult::TooLarge:
        break;
    }
}

// Tries the PDF metadata first, then the toolkit with its fallback to the raw scan, and writes the
// result beside the name of the input in `outputFolder`. Returns the absolute path of the written
// file, or a null string if there is no XMP or a step failed. `problem` is filled only when a size
// or count limit is exceeded.
QString MetadataManager::extractXMPPacket(const QString &filePath, const QString &outputFolder,
                                          bool addImageData, QString *problem)
{
    const QFileInfo input(filePath);
    // Only plain files are read: a pipe or device could block for ever.
    if (!input.isFile())
        return QString();
    QByteArray packet;
    extractXMPFromPDF(filePath, packet);
    const bool fromPdf = !packet.isEmpty();

    // A file that could hold packets beyond the limit is scanned first, every
    // packet of it: the toolkit would parse any packet it finds whole, and a
    // raw scan of its own keeps every packet it meets.
    if (!fromPdf && input.size() > XmpPacketScanner::MaxPacketSize) {
        QFile file(filePath);
        qint64 count = 0;
        qint64 total = 0;
        if (file.open(QIODevice::ReadOnly)
            && XmpPacketScanner::checkEveryPacket(file, &count, &total)
                == XmpPacketScanner::ScanResult::TooLarge) {
            QString text;
            // The scan gives one answer for all three limits, so the totals tell which one was
            // hit: first the sum of sizes, then the number of packets, and otherwise a single
            // packet.
            if (total > XmpPacketScanner::MaxPacketSize)
                text = QStringLiteral("its XMP packets together are larger than %1 bytes, the "
                                      "limit of what is read")
                           .arg(XmpPacketScanner::MaxPacketSize);
            else if (count > XmpPacketScanner::MaxPacketCount)
                text = QStringLiteral("it holds more than %1 XMP packets, the limit of a file "
                                      "that is read")
                           .arg(XmpPacketScanner::MaxPacketCount);
            else
                text = QStringLiteral("its XMP packet is larger than %1 bytes, the limit of a "
                                      "packet that is read")
                           .arg(XmpPacketScanner::MaxPacketSize);
            log_error(QStringLiteral("XMP packet not read from '%1': %2").arg(filePath, text),
                      ExtractContext);
            if (problem)
                *problem = text;
            return QString();
        }
    }

    XmpPtr meta = nullptr;
    bool filled = false;
    if (!fromPdf) {
        // The result is not tested here: extractXMPGeneric asks again and falls back to the raw
        // scan if the toolkit can not start.
        XmpToolkit::ensureInitialised();
        meta = xmp_new_empty();
        filled = extractXMPGeneric(filePath, meta, packet, addImageData);
    }

    QList<ImageProperty> properties;
    if (addImageData && meta
        && readImageProperties(input.absoluteFilePath(), QString(), properties)) {
        // The toolkit did not fill `meta`, so it is still without the XMP of the file. The scanned
        // packet is parsed and takes its place, otherwise the serialised result would hold the
        // image properties alone.
        if (!filled && !packet.isEmpty()) {
            // The packet came from the raw scan.
            if (XmpPtr parsed = xmp_new(packet.constData(), size_t(packet.size()))) {
                // The old object is released only once the new one exists, so `meta` stays usable
                // if parsing fails.
                xmp_free(meta);
                meta = parsed;
            } else {
                log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(),
                          ExtractContext);
            }
        }
        setImageProperties(meta, properties);
        QByteArray serialised;
        if (XmpToolkit::serialize(meta, serialised))
            packet = serialised;
        else
            log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ExtractContext);
    }
    // Reached with an empty packet when the toolkit filled `meta` but no image properties could be
    // read: the XMP of the file is then written without them. `filled` implies that `meta` is not
    // null.
    if (packet.isEmpty() && filled && !XmpToolkit::serialize(meta, packet))
        log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ExtractContext);
    if (meta)
        xmp_free(meta);
    if (packet.isEmpty())
        return QString();

    // The suffix is added to the full name: "photo.tif" gives "photo.tif.xmp", so "photo.jpg" in
    // the same folder does not collide with it.
    const QString outputPath =
        QDir(outputFolder).filePath(input.fileName() + QStringLiteral(".xmp"));
    // Written under a temporary name that replaces an older file in one step.
    QSaveFile output(outputPath);
    // A short write counts as a failure. Without a successful commit the temporary file is dropped
    // and an older output stays as it was.
    if (!output.open(QIODevice::WriteOnly) || output.write(packet) != packet.size()
        || !output.commit()) {
        log_assert(QStringLiteral("Can not open XMP file for writing: ") + outputPath,
                   QStringLiteral("AlgorithmEmbeddedIn::extractXMPPacket"));
        return QString();
    }
    return QFileInfo(outputPath).absoluteFilePath();
}

} // namespace DVCore
