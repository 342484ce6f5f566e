/*
 * Loads the XMP packet of one asset into memory, lets callers edit it by path, and writes it back
 * into the asset when the object is finished or destroyed. A PDF is read and written through
 * PdfXmpFile; everything else, and a PDF that could not be read that way, goes through the XMP
 * toolkit's file handlers. The setters pack their values for modifyXMPPath, which changes the
 * packet in memory, marks it changed and stamps the modification dates. finishWriting then builds
 * a complete new file beside the asset and renames it into place. The XMP object, the open PDF and
 * the flags are guarded by m_Lock, which methods holding it take again through the methods they
 * call, so it has to be recursive.
 */
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler_p.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/pdfxmpfile_p.h"
#include "core/metadata/xmlsupport_p.h"
#include "core/metadata/streamcopy_p.h"
#include "core/metadata/xmptoolkit_p.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace DVCore::XmlSupport;

namespace DVCore {

namespace {

const QString LoadContext = QStringLiteral("EmbeddedXMPMetadata::loadXMP");
const QString WriteContext = QStringLiteral("EmbeddedXMPMetadata::finishWriting");
const QString ModifyContext = QStringLiteral("EmbeddedXMPMetadata::modifyXMPPath");

void warnAboutEditPath(const char *text, const QString &path)
{
    Logging::instance()->log(SevWarning, QString::fromLatin1(text), path, false);
}

// Names only the three image formats; any other code gives an empty string. loadXMPusingSDK hands
// the result to the image property reader, while detectFileFormat comes here only for codes its
// own list does not have.
QString formatName(quint32 format)
{
    switch (format) {
    case XMP_FT_JPEG:
        return QStringLiteral("JPEG");
    case XMP_FT_TIFF:
        return QStringLiteral("TIFF");
    case XMP_FT_PNG:
        return QStringLiteral("PNG");
    default:
        return QString(QLatin1String(""));
    }
}

// The option bits that create an empty struct or array of the kind. The
// array bit goes with every array form: the toolkit takes an empty value
// only together with it.
uint32_t compositeForm(XMPModifyType kind)
{
    // The alternate array is the default branch, so a kind that is no struct or array would get
    // its bits too. Callers pass only the four composite kinds.
    switch (kind) {
    case XMPModifyStruct:
        return XMP_PROP_VALUE_IS_STRUCT;
    case XMPModifyUnorderedArray:
        return XMP_PROP_VALUE_IS_ARRAY;
    case XMPModifyOrderedArray:
        return XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED;
    default:
        return XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED | XMP_PROP_ARRAY_IS_ALT;
    }
}

// The sign comes from the seconds and the digits from the absolute value, so a negative offset is
// not spoiled by division. For example -12600 gives 210 minutes, hence "-03:30" with ':' as
// separator. Seconds short of a full minute are dropped.
QString zoneText(int offsetSeconds, QChar separator)
{
    const int minutes = qAbs(offsetSeconds) / 60;
    return QStringLiteral("%1%2%3%4")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Works for a folder as well as a file, since a descriptor opened for reading is enough for fsync;
// replaceAsset uses it for both.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool copyBytes(const QString &from, const QString &to)
{
    QFile target(to);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && MetadataFiles::copyContent(from, target);
}

// Replaces the asset by a new file that `fill` writes: made beside it under
// a random name of its own (exclusive create), synced, given the asset's
// permission bits, then renamed over the asset. Any failure leaves the asset
// untouched and removes the new file.
bool replaceAsset(const QString &assetPath,
                  const std::function<bool(const QString &tempPath, QString &problem)> &fill,
                  QString &problem)
{
    // The link is resolved before anything is created, so that the temporary file lies beside the
    // real file and the rename does not replace the link itself. A link that leads nowhere has an
    // empty canonical path and ends below as a missing asset.
    const QFileInfo asset(assetPath);
    // A link keeps pointing at the file it names; that file is replaced.
    const QString target = asset.isSymLink() ? asset.canonicalFilePath() : asset.absoluteFilePath();
    // Taken before any writing, because the permission bits are put on the new file later, when
    // the asset's own file is about to give up its name.
    struct stat status;
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &status) != 0) {
        problem = QStringLiteral("Can't find the asset file ") + assetPath + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QFileInfo targetInfo(target);
    // The format is recognised by the name's suffix as well: the new file's
    // name ends in the asset's. It has the file handler's temporary name, so
    // that one a kill left is removed as a copy cut short is.
    int fd = -1;
    // The temporary file must be in the asset's own folder: rename works only within one file
    // system, and there it swaps the name in one step, so a reader finds either the old file or
    // the whole new one. The descriptor is closed at once because `fill` opens the file by its
    // path.
    const QByteArray made =
        FilePrivate::makeHiddenTemp(targetInfo.absolutePath(), targetInfo.fileName(), fd);
    if (made.isEmpty()) {
        problem = QStringLiteral("Can't create a temporary file beside ") + target + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    const QString tempPath = QFile::decodeName(made);
    // Removed on every road but the rename over the asset.
    bool placed = false;
    const auto removeTemp = qScopeGuard([&] {
        if (!placed)
            ::unlink(made.constData());
    });
    if (!fill(tempPath, problem))
        return false;
    // The content has to reach the disk before the rename. Otherwise a crash shortly afterwards
    // could leave the asset's name on a file whose data was never stored.
    if (!syncFile(tempPath)) {
        problem = QStringLiteral("Can't write ") + tempPath;
        return false;
    }
    ::chmod(QFile::encodeName(tempPath).constData(), status.st_mode & 07777);
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(target).constData())
        != 0) {
        problem = QStringLiteral("Can't replace ") + target + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // From here the temporary name no longer exists, so the guard must not unlink it.
    placed = true;
    // Syncing the folder makes the rename itself durable. Its result is not used, since the asset
    // has already been replaced by then.
    syncFile(targetInfo.absolutePath());
    return true;
}

// Writes the packet into a copy of the asset through the toolkit's file
// handler.
bool putWithToolkit(const QString &assetPath, const QString &tempPath, const QByteArray &packet,
                    QString &problem)
{
    // The toolkit edits a file in place, so it is given the copy; if it fails halfway, only the
    // temporary file is damaged and replaceAsset removes it.
    if (!copyBytes(assetPath, tempPath)) {
        problem = QStringLiteral("Can't copy ") + assetPath;
        return false;
    }
    XmpFilePtr file = xmp_files_new();
    bool ok = false;
    if (file) {
        // Opening a file for update never overlaps AppleScript runs.
        DualMutexLocker dual(false);
        ok = xmp_files_open(file, QFile::encodeName(tempPath).constData(),
                            XmpOpenFileOptions(XMP_OPEN_FORUPDATE | XMP_OPEN_STRICTLY));
    }
    // Skipped when the open failed, so that lastError below still describes the first failure.
    ok = ok && xmp_files_put_xmp_cstr(file, packet.constData(), size_t(packet.size()));
    if (!ok)
        problem = QStringLiteral("XMP error: ") + XmpToolkit::lastError();
    if (file) {
        // Closing counts as part of the write, because the toolkit may bring the file up to date
        // only then. A failed close therefore fails the whole operation, but its message is taken
        // only when no earlier problem is recorded.
        if (!xmp_files_close(file, XMP_CLOSE_NOOPTION) && ok) {
            ok = false;
            problem = QStringLiteral("XMP error: ") + XmpToolkit::lastError();
        }
        xmp_files_free(file);
    }
    return ok;
}

} // namespace

// `writable` is a wish: loading lowers it to false when the asset can't take a packet. The toolkit
// must be initialised before loadXMP calls it.
EmbeddedXMPMetadata::EmbeddedXMPMetadata(const QString &assetPath, bool writable)
    : m_AssetPath(assetPath)
    , m_Writable(writable)
{
    XmpToolkit::ensureInitialised();
    loadXMP();
}

// Pending edits are written here at the latest. A destructor can't report the outcome, so a caller
// who needs it calls finishWriting first.
EmbeddedXMPMetadata::~EmbeddedXMPMetadata()
{
    unloadXMP();
}

// Refused for any path, as the content comes only from the asset named in the constructor;
// attachQDomDocument refuses for the same reason.
bool EmbeddedXMPMetadata::loadFromFile(const QString &)
{
    return false;
}

bool EmbeddedXMPMetadata::attachQDomDocument(QDomDocument *)
{
    return false;
}

QString EmbeddedXMPMetadata::getPath() const
{
    return m_AssetPath;
}

// The answer can change during the object's life: finishWriting turns it to false for good.
bool EmbeddedXMPMetadata::isWritable()
{
    QMutexLocker locker(&m_Lock);
    return m_Writable;
}

bool EmbeddedXMPMetadata::isValid()
{
    QMutexLocker locker(&m_Lock);
    // Stays true after finishWriting, so the properties can still be read; it becomes false once
    // unloadXMP has freed the XMP object.
    return !m_AssetPath.isEmpty() && m_Xmp;
}

// Hands out a copy that the caller has to free with xmp_free. Changes made to the copy do not
// reach the asset.
_Xmp *EmbeddedXMPMetadata::getXMPObject()
{
    QMutexLocker locker(&m_Lock);
    return m_Xmp ? xmp_copy(m_Xmp) : nullptr;
}

QString EmbeddedXMPMetadata::detectFileFormat(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !XmpToolkit::ensureInitialised())
        return QString(QLatin1String(""));
    // A path read from the file system is used byte for byte.
    const XmpFileType type = xmp_files_check_file_format(QFile::encodeName(path).constData());
    quint32 format = 0;
    static_assert(sizeof type == sizeof format, "four-letter code");
    std::memcpy(&format, &type, sizeof format);
    // An unknown format counts as an error only when the toolkit has set an error code. Without
    // one the code runs on to formatName, which answers with the same empty string but logs
    // nothing.
    if (format == XMP_FT_UNKNOWN && XmpToolkit::lastErrorCode() != 0) {
        log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
        return QString(QLatin1String(""));
    }
    switch (format) {
    case XMP_FT_PS: return QStringLiteral("PS");
    case XMP_FT_EPS: return QStringLiteral("EPS");
    case XMP_FT_MOV: return QStringLiteral("MOV");
    case XMP_FT_AVI: return QStringLiteral("AVI");
    case XMP_FT_WAV: return QStringLiteral("WAV");
    case XMP_FT_MP3: return QStringLiteral("MP3");
    case XMP_FT_PHOTOSHOP: return QStringLiteral("PSD");
    case XMP_FT_ILLUSTRATOR: return QStringLiteral("AI");
    case XMP_FT_INDESIGN: return QStringLiteral("INDD");
    default: return formatName(format);
    }
}

// ------------------------------------------------------------ loading

void EmbeddedXMPMetadata::loadXMP()
{
    QMutexLocker locker(&m_Lock);
    m_Xmp = nullptr;
    m_Pdf.reset();
    const QFileInfo info(m_AssetPath);
    // For a missing asset m_Xmp stays null, so isValid is false and every edit is refused. That
    // differs from the folder case below, which is valid but empty and read-only.
    if (m_AssetPath.isEmpty() || !info.exists())
        return;
    // A folder holds no XMP of its own; nor does a pipe or device, which is
    // never opened (reading it could wait for ever).
    if (!info.isFile()) {
        m_Writable = false;
        m_Xmp = xmp_new_empty();
        return;
    }
    // A PDF that PdfXmpFile can't open or read is not given up: the call answers false and the
    // toolkit gets its try, with m_IsPDF left unset so that a later write goes the toolkit's way
    // too.
    if (loadXMPfromPDF())
        return;
    const QString format = loadXMPusingSDK();
    updateWithExtractedData(info.absoluteFilePath(), format);
}

bool EmbeddedXMPMetadata::loadXMPfromPDF()
{
    if (!MetadataManager::isPDF(m_AssetPath))
        return false;
    auto pdf = std::make_unique<PdfXmpFile>();
    QString problem;
    QByteArray bytes;
    if (!pdf->open(m_AssetPath, problem) || !pdf->readMetadata(bytes, problem)) {
        log_assert(QStringLiteral("PDF error: ") + m_AssetPath + QStringLiteral(" (") + problem
                       + QLatin1Char(')'),
                   LoadContext);
        return false;
    }
    XmpPtr xmp = nullptr;
    // No bytes means the PDF has no packet, which is no error and is not logged. Both that case
    // and a packet the toolkit can't parse continue with an empty XMP object.
    if (!bytes.isEmpty()) {
        xmp = xmp_new(bytes.constData(), size_t(bytes.size()));
        if (!xmp)
            log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
    }
    m_Xmp = xmp ? xmp : xmp_new_empty();
    m_IsPDF = true;
    // The open document is kept only for writing, where finishWriting puts the packet into it. For
    // a read-only object it is closed on return.
    if (m_Writable)
        m_Pdf = std::move(pdf);
    return true;
}

QString EmbeddedXMPMetadata::loadXMPusingSDK()
{
    XmpFilePtr file = xmp_files_new();
    bool opened = false;
    // The toolkit answers bit sets and four-letter codes in enumeration
    // types; they are read as plain numbers.
    quint32 format = XMP_FT_UNKNOWN;
    quint32 handlerFlags = 0;
    {
        // The asset is only read here; a write opens a copy of it later.
        std::optional<DualMutexLocker> dual;
        // The lock is taken only when the object is meant to be written, and it ends with this
        // block, before the packet is read.
        if (m_Writable)
            dual.emplace(false);
        if (file
            && xmp_files_open(file, QFile::encodeName(m_AssetPath).constData(),
                              XmpOpenFileOptions(XMP_OPEN_READ | XMP_OPEN_STRICTLY))) {
            XmpOpenFileOptions openOptions;
            XmpFileType formatCode;
            XmpFileFormatOptions handlerBits;
            opened = xmp_files_get_file_info(file, nullptr, &openOptions, &formatCode, &handlerBits);
            if (opened) {
                static_assert(sizeof formatCode == sizeof format, "four-letter code");
                static_assert(sizeof handlerBits == sizeof handlerFlags, "bit set");
                std::memcpy(&format, &formatCode, sizeof format);
                std::memcpy(&handlerFlags, &handlerBits, sizeof handlerFlags);
            }
        }
        if (!opened && XmpToolkit::lastErrorCode() != 0)
            log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
    }
    // Created before the result of the open is looked at, so that a file the toolkit can't open
    // still leaves a valid, empty and read-only object.
    m_Xmp = xmp_new_empty();
    if (!opened) {
        m_Writable = false;
        if (file)
            xmp_files_free(file);
        return QString();
    }
    // A false answer without an error code means the file simply has no packet. With an error the
    // object is exchanged for a fresh one, so that nothing half read is kept.
    if (!xmp_files_get_xmp(file, m_Xmp) && XmpToolkit::lastErrorCode() != 0) {
        log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
        xmp_free(m_Xmp);
        m_Xmp = xmp_new_empty();
    }
    if (m_Writable) {
        // Writable when the handler can put a packet into the file: inject
        // one, or expand the one the file holds.
        bool writable = (handlerFlags & XMP_FMT_CAN_INJECT_XMP) != 0;
        // Injecting works with or without a packet in the file, so only the other handlers need
        // this look. With a handler that can expand but not inject, a file holding a packet stays
        // writable and one without becomes read-only.
        if (!writable) {
            XmpToolkit::XmpText raw;
            XmpPacketInfo packetInfo{};
            const bool hasPacket = xmp_files_get_xmp_xmpstring(file, raw, &packetInfo);
            if (!hasPacket && XmpToolkit::lastErrorCode() != 0)
                log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(),
                           QStringLiteral("EmbeddedXMPMetadata::checkIfWritable"));
            else
                writable = hasPacket && (handlerFlags & XMP_FMT_CAN_EXPAND) != 0;
        }
        m_Writable = writable;
    }
    if (!xmp_files_close(file, XMP_CLOSE_NOOPTION))
        log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
    xmp_files_free(file);
    return formatName(format);
}

void EmbeddedXMPMetadata::updateWithExtractedData(const QString &absolutePath,
                                                  const QString &formatName)
{
    // The extracted values go into the XMP in memory without setting m_Changed. On their own they
    // never cause a write, but they are part of the packet once an edit makes one due.
    QList<ImageProperty> properties;
    if (!MetadataManager::readImageProperties(absolutePath, formatName, properties))
        return;
    if (!m_Xmp) {
        m_Writable = false;
        m_Xmp = xmp_new_empty();
    }
    for (const ImageProperty &property : properties) {
        if (property.ns.isEmpty())
            continue;
        if (!XmpToolkit::setSimpleProperty(m_Xmp, property.ns, property.name, property.value))
            log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), LoadContext);
    }
}

// The caller owns the map. The namespaces are found by serialising the XMP and parsing the text
// again with libxml2, then walking the tree from its root. If either step fails, the map is
// returned empty, without the entries fillNSMap would add.
PrefixMap *EmbeddedXMPMetadata::createDefaultMapPrivate()
{
    QMutexLocker locker(&m_Lock);
    auto *map = new PrefixMap;
    if (isValid()) {
        QByteArray packet;
        xmlDoc *doc = nullptr;
        if (XmpToolkit::serialize(m_Xmp, packet))
            doc = readMemory(packet, SafeNoBlanksOptions);
        if (!doc) {
            log_assert(QStringLiteral("Failed parse xml file: ") + m_AssetPath,
                       QStringLiteral("EmbeddedXMPMetadata::createDefaultMap"));
            return map;
        }
        collectNamespaces(xmlDocGetRootElement(doc), map);
        xmlFreeDoc(doc);
    }
    fillNSMap(map);
    return map;
}

// ------------------------------------------------------------ editing

bool EmbeddedXMPMetadata::setString(const QString &path, PrefixMap *map, const QString &text)
{
    // Like the setters below it, this one only packs its values into a list. modifyXMPPath reads
    // them by position and checks their number, so the order here and there must agree: value then
    // decimals for a number, and value, generic language, specific language for a localized text.
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyString, map, {text}).toBool();
}

bool EmbeddedXMPMetadata::setNumber(const QString &path, PrefixMap *map, double value,
                                    int decimals)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyNumber, map, {value, decimals}).toBool();
}

bool EmbeddedXMPMetadata::setBoolean(const QString &path, PrefixMap *map, bool value)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyBoolean, map, {value}).toBool();
}

bool EmbeddedXMPMetadata::setDate(const QString &path, PrefixMap *map, const QDateTime &value)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyDate, map, {value}).toBool();
}

bool EmbeddedXMPMetadata::setLocalizedText(const QString &path, PrefixMap *map,
                                           const QString &value, const QString &genericLanguage,
                                           const QString &specificLanguage)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyLocalizedText, map,
                         {value, genericLanguage, specificLanguage})
        .toBool();
}

bool EmbeddedXMPMetadata::setStruct(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyStruct, map, {}).toBool();
}

bool EmbeddedXMPMetadata::setUnorderedArray(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyUnorderedArray, map, {}).toBool();
}

bool EmbeddedXMPMetadata::setOrderedArray(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyOrderedArray, map, {}).toBool();
}

bool EmbeddedXMPMetadata::setAlternateArray(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    return modifyXMPPath(path, XMPModifyAlternateArray, map, {}).toBool();
}

void EmbeddedXMPMetadata::removeProperty(const QString &path, PrefixMap *map)
{
    QMutexLocker locker(&m_Lock);
    modifyXMPPath(path, XMPModifyDelete, map, {});
}

QVariant EmbeddedXMPMetadata::modifyXMPPath(const QString &path, XMPModifyType kind,
                                            PrefixMap *map, const QList<QVariant> &arguments)
{
    QMutexLocker locker(&m_Lock);
    bool result = false;
    // Every refusal returns a QVariant holding false, which the setters turn into their bool.
    // After finishWriting m_Writable is false, so edits made then end here.
    if (path.isEmpty() || !isValid() || !m_Writable)
        return result;
    if (!validateXMPLocationPath(path, false)) {
        warnAboutEditPath("Invalid syntax of xmp path '%1'", path);
        return result;
    }
    QString rewritten;
    // The toolkit wants the namespace URI and the path apart. The prefix is looked up through the
    // map, and `rewritten` receives the path that goes with the URI found; an empty result means
    // the prefix is unknown.
    const QByteArray schema = getSchemaNS(path, map, rewritten);
    if (schema.isEmpty()) {
        warnAboutEditPath("Namespace prefix for xmp path '%1' can not be resolved", path);
        return result;
    }
    const QByteArray name = rewritten.toUtf8();
    XmpPtr xmp = m_Xmp;
    auto setText = [&](const QByteArray &text, uint32_t options) {
        return xmp_set_property(xmp, schema.constData(), name.constData(), text.constData(),
                                options);
    };
    // Separates a value that was never handed to the toolkit, such as an invalid date, from one
    // the toolkit turned down. Only the second has a toolkit error to log.
    bool attempted = false; // a set or create was tried
    bool done = false;
    switch (kind) {
    case XMPModifyString:
        if (arguments.size() == 1 && fillLowerIndexesOfArray(schema, rewritten, kind, xmp)) {
            attempted = true;
            done = setText(arguments.at(0).toString().toUtf8(), 0);
        }
        break;
    case XMPModifyNumber:
        if (fillLowerIndexesOfArray(schema, rewritten, kind, xmp) && arguments.size() == 2) {
            const int decimals = arguments.at(1).toInt();
            // A negative count is refused. Otherwise the number is written in fixed notation with
            // a dot whatever the locale: 3.14159 with 2 decimals becomes "3.14", and 2 becomes
            // "2.00".
            if (decimals >= 0) {
                attempted = true;
                done = setText(QString::number(arguments.at(0).toDouble(), 'f', decimals).toUtf8(),
                               0);
            }
        }
        break;
    case XMPModifyBoolean:
        if (fillLowerIndexesOfArray(schema, rewritten, kind, xmp) && arguments.size() == 1) {
            attempted = true;
            done = xmp_set_property_bool(xmp, schema.constData(), name.constData(),
                                         arguments.at(0).toBool(), 0);
        }
        break;
    case XMPModifyDate:
        if (fillLowerIndexesOfArray(schema, rewritten, kind, xmp) && arguments.size() == 1) {
            const QDateTime value = arguments.at(0).toDateTime();
            if (value.isValid()) {
                attempted = true;
                // An offset of 0 stores the date in UTC: 14:30 at +02:00 is written as 12:30:00Z.
                // The automatic stamps, in contrast, carry the local offset.
                done = setText(xmpDateText(value, 0), 0);
            }
        }
        break;
    case XMPModifyLocalizedText:
        if (arguments.size() == 3) {
            attempted = true;
            done = xmp_set_localized_text(xmp, schema.constData(), name.constData(),
                                          arguments.at(1).toString().toUtf8().constData(),
                                          arguments.at(2).toString().toUtf8().constData(),
                                          arguments.at(0).toString().toUtf8().constData(), 0);
        }
        break;
    case XMPModifyStruct:
    case XMPModifyUnorderedArray:
    case XMPModifyOrderedArray:
    case XMPModifyAlternateArray:
        if (fillLowerIndexesOfArray(schema, rewritten, kind, xmp)) {
            attempted = true;
            done = setText(QByteArray(""), compositeForm(kind));
        }
        break;
    case XMPModifyDelete:
        // Deleting a property that is not there counts as done, as long as the toolkit reports no
        // error.
        if (xmp_delete_property(xmp, schema.constData(), name.constData())
            || XmpToolkit::lastErrorCode() == 0)
            result = true;
        else
            log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ModifyContext);
        break;
    default:
        break;
    }
    if (attempted) {
        if (!done)
            log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ModifyContext);
        else
            result = xmp_has_property(xmp, schema.constData(), name.constData());
    }
    if (result) {
        m_Changed = true;
        // A date the script set itself is its own; no later stamp replaces it.
        const QByteArray key = schema + '|' + name;
        if (kind == XMPModifyDelete)
            m_ScriptDates.remove(key);
        else
            m_ScriptDates.insert(key);
        stampModification(map, xmp);
    }
    return result;
}

bool EmbeddedXMPMetadata::fillLowerIndexesOfArray(const QByteArray &schemaNS, const QString &path,
                                                  XMPModifyType kind, _Xmp *xmp)
{
    if (!xmp)
        return true;
    QString copy = path;
    copy.remove(QStringLiteral("/*"));
    QStringList parts = copy.split(QLatin1Char('/'));
    static const QRegularExpression indexed(
        QStringLiteral("^\\s*(\\w*:?\\w+)\\s*(?:\\/\\*)?\\s*\\[\\s*(\\d+)\\s*\\]\\s*$"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = indexed.match(parts.constLast());
    if (!match.hasMatch())
        return true;
    bool numberOk = false;
    const qint64 wanted = match.captured(2).toLongLong(&numberOk);
    parts.removeLast();
    QString arrayPath = parts.join(QLatin1Char('/'));
    if (!arrayPath.isEmpty())
        arrayPath += QLatin1Char('/');
    arrayPath += match.captured(1);
    const QByteArray array = arrayPath.toUtf8();
    XmpToolkit::XmpText value;
    uint32_t bits = 0;
    if (!xmp_get_property(xmp, schemaNS.constData(), array.constData(), value, &bits))
        return false; // an item is written only into an existing array
    // The digits did not fit into 64 bits, so there is no index to fill up to.
    if (!numberOk)
        return false;
    const int count = countArrayItems(xmp, schemaNS, array);
    // The toolkit can add an item only directly behind the last one, so the gap is filled first.
    // With 2 items and "dc:creator[5]" wanted, items 3 and 4 are made here and the caller then
    // sets 5. When item 3 is wanted, or one that already exists, the loop does not run.
    for (qint64 i = qint64(count) + 1; i < wanted; ++i) {
        const QByteArray item = array + '[' + QByteArray::number(i) + ']';
        bool set = false;
        // Placeholders have the form of the value to come: empty text, "0", false, the start of
        // the Unix epoch, or an empty struct or array.
        switch (kind) {
        case XMPModifyString:
            set = xmp_set_property(xmp, schemaNS.constData(), item.constData(), "", 0);
            break;
        case XMPModifyNumber:
            set = xmp_set_property(xmp, schemaNS.constData(), item.constData(), "0", 0);
            break;
        case XMPModifyBoolean:
            set = xmp_set_property_bool(xmp, schemaNS.constData(), item.constData(), false, 0);
            break;
        case XMPModifyDate:
            set = xmp_set_property(xmp, schemaNS.constData(), item.constData(),
                                   xmpDateText(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), 0)
                                       .constData(),
                                   0);
            break;
        case XMPModifyStruct:
        case XMPModifyUnorderedArray:
        case XMPModifyOrderedArray:
        case XMPModifyAlternateArray:
            set = xmp_set_property(xmp, schemaNS.constData(), item.constData(), "",
                                   compositeForm(kind));
            break;
        default:
            return false; // no placeholder for this kind
        }
        // Stops at the first placeholder that did not take, since the following index would then
        // lie beyond the end of the array. Placeholders already made stay in the XMP.
        if (!set || !xmp_has_property(xmp, schemaNS.constData(), item.constData()))
            return false;
    }
    return true;
}

void EmbeddedXMPMetadata::stampModification(PrefixMap *map, _Xmp *xmp)
{
    // Read once, so that both properties get the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray stamp = xmpDateText(now, now.offsetFromUtc());
    for (const QString &property :
         {QStringLiteral("xmp:MetadataDate"), QStringLiteral("xmp:ModifyDate")}) {
        QString rewritten;
        const QByteArray schema = getSchemaNS(property, map, rewritten);
        // Both properties use the prefix "xmp"; if it can't be resolved for one, it can't be for
        // the other either.
        if (schema.isEmpty())
            return;
        const QByteArray name = rewritten.toUtf8();
        if (m_ScriptDates.contains(schema + '|' + name))
            continue;
        if (!xmp_set_property(xmp, schema.constData(), rewritten.toUtf8().constData(),
                              stamp.constData(), 0))
            log_error(QStringLiteral("XMP SDK error: ") + XmpToolkit::lastError(), ModifyContext);
    }
}

// ------------------------------------------------------------ writing back

QList<EmbeddedXMPMetadata::InfoEntry> EmbeddedXMPMetadata::infoEntriesFromXmp()
{
    QMutexLocker locker(&m_Lock);
    QList<InfoEntry> entries;
    // Only a PDF has an Info dictionary, so for other assets the list is empty. A property missing
    // from the XMP gives no entry, and syncXMPWithInfoDict then leaves the dictionary's own value
    // alone.
    if (!m_IsPDF)
        return entries;
    std::unique_ptr<PrefixMap> map(createDefaultMapPrivate());
    PrefixMap *m = map.get();
    auto text = [&](const char *key, const QString &value) {
        entries.append({key, value.toUtf8(), false});
    };
    auto date = [&](const char *key, const QDateTime &value) {
        entries.append({key, pdfDateText(value), true});
    };
    const QString title = QStringLiteral("dc:title");
    const QString creator = QStringLiteral("dc:creator");
    const QString description = QStringLiteral("dc:description");
    const QString subject = QStringLiteral("dc:subject");
    const QString creatorTool = QStringLiteral("xmp:CreatorTool");
    const QString producer = QStringLiteral("pdf:Producer");
    const QString createDate = QStringLiteral("xmp:CreateDate");
    const QString dateCreated = QStringLiteral("photoshop:DateCreated");
    const QString modifyDate = QStringLiteral("xmp:ModifyDate");
    const QString none;
    const QString xDefault = QStringLiteral("x-default");

    if (hasAltTextArray(title, m))
        text("Title", getLocalizedText(title, m, none, xDefault).toString());
    // Arrays become one text: the creators "A" and "B" give "A, B", while the keywords are joined
    // with "; ".
    if (hasArray(creator, m))
        text("Author", getConcatArray(creator, QStringLiteral(", ")));
    if (hasAltTextArray(description, m))
        text("Subject", getLocalizedText(description, m, none, xDefault).toString());
    if (hasArray(subject, m))
        text("Keywords", getConcatArray(subject, QStringLiteral("; ")));
    if (hasLeaf(creatorTool, m))
        text("Creator", getString(creatorTool, m).toString());
    if (hasLeaf(producer, m))
        text("Producer", getString(producer, m).toString());
    if (hasLeaf(createDate, m) || hasLeaf(dateCreated, m)) {
        // photoshop:DateCreated goes first; xmp:CreateDate is used when the former is missing or
        // holds no valid date. If neither is valid, no entry is made.
        QDateTime created = getDate(dateCreated, m).toDateTime();
        if (!created.isValid())
            created = getDate(createDate, m).toDateTime();
        if (created.isValid())
            date("CreationDate", created);
    }
    if (hasLeaf(modifyDate, m)) {
        const QDateTime modified = getDate(modifyDate, m).toDateTime();
        if (modified.isValid())
            date("ModDate", modified);
    }
    return entries;
}

bool EmbeddedXMPMetadata::infoDiffers(PdfXmpFile *document, const QList<InfoEntry> &entries)
{
    for (const InfoEntry &entry : entries) {
        bool equal = false;
        QString problem;
        // An entry that can't be compared counts as different, so the dictionary is written again
        // rather than left in doubt. An empty list differs in nothing.
        if (!document->infoEntryEquals(entry.key, entry.value, entry.date, equal, problem)) {
            log_assert(QStringLiteral("PDF error: ") + problem, WriteContext);
            return true;
        }
        if (!equal)
            return true;
    }
    return false;
}

void EmbeddedXMPMetadata::syncXMPWithInfoDict(PdfXmpFile *document, const QList<InfoEntry> &entries)
{
    if (!document)
        return;
    // This changes only the document in memory; the file comes into being later through writeTo.
    // An entry that fails is logged and the others are still set.
    for (const InfoEntry &entry : entries) {
        QString problem;
        const bool ok = entry.date
            ? document->setInfoDate(entry.key, entry.value, problem)
            : document->setInfoText(entry.key, QString::fromUtf8(entry.value), problem);
        if (!ok)
            log_assert(QStringLiteral("PDF error: ") + problem, WriteContext);
    }
}

bool EmbeddedXMPMetadata::finishWriting()
{
    std::unique_ptr<PdfXmpFile> pdf;
    QByteArray packet;
    bool isPdf = false;
    {
        // Everything the write needs is moved or copied into local variables under the lock, so
        // that the slow file work below can run without it.
        QMutexLocker locker(&m_Lock);
        isPdf = m_IsPDF;
        const bool writable = m_Writable && m_Xmp;
        // A PDF's Info dictionary follows its XMP also when nothing was
        // edited; the file is rewritten only when they differ.
        const QList<InfoEntry> entries = writable && isPdf ? infoEntriesFromXmp() : QList<InfoEntry>();
        // Compared only when nothing was edited, because an edit makes the write due anyway. When
        // only the dictionary differs, the packet stays empty and setMetadata is not called, so
        // the PDF keeps its present packet.
        const bool infoStale = writable && isPdf && !m_Changed && m_Pdf && infoDiffers(m_Pdf.get(), entries);
        const bool due = writable && (m_Changed || infoStale);
        bool ready = due;
        if (due && m_Changed && !XmpToolkit::serialize(m_Xmp, packet)) {
            // Nothing is written rather than an empty packet.
            log_assert(QStringLiteral("XMP error: ") + XmpToolkit::lastError(), WriteContext);
            ready = false;
        }
        if (ready && isPdf) {
            pdf = std::move(m_Pdf);
            QString problem;
            if (!pdf || (m_Changed && !pdf->setMetadata(packet, problem))) {
                log_assert(QStringLiteral("PDF error: ") + problem, WriteContext);
                ready = false;
            } else {
                syncXMPWithInfoDict(pdf.get(), entries);
            }
        }
        // Cleared whether or not the write succeeds. The packet is thus written at most once: a
        // second call finds nothing due and returns true, and later edits are refused.
        m_Pdf.reset();
        m_Writable = false;
        m_Changed = false;
        // Nothing due counts as success. False means that a write was due but the packet or the
        // PDF could not be prepared.
        if (!ready)
            return !due;
    }

    // The file is written without the dataset's lock.
    QString problem;
    bool ok = false;
    if (isPdf) {
        ok = replaceAsset(
            m_AssetPath,
            [&](const QString &tempPath, QString &failure) {
                return pdf->writeTo(tempPath, failure);
            },
            problem);
        if (!ok)
            problem = QStringLiteral("PDF error: ") + problem;
    } else {
        ok = replaceAsset(
            m_AssetPath,
            [&](const QString &tempPath, QString &failure) {
                return putWithToolkit(m_AssetPath, tempPath, packet, failure);
            },
            problem);
    }
    // The source document stays open until the new file has been written from it and put in place.
    pdf.reset();
    if (!ok)
        log_assert(problem, WriteContext);
    return ok;
}

void EmbeddedXMPMetadata::unloadXMP()
{
    // Must come before the lock is taken: m_Lock would otherwise stay held by this thread during
    // the whole file write. It must also come before the XMP object is freed, since the packet is
    // made from it.
    finishWriting();
    QMutexLocker locker(&m_Lock);
    if (m_Xmp)
        xmp_free(m_Xmp);
    m_Xmp = nullptr;
    m_Writable = false;
}

// ------------------------------------------------------------ dates

QByteArray EmbeddedXMPMetadata::pdfDateText(const QDateTime &value)
{
    // The offset is the one valid locally at the given moment, not now, so a summer date keeps its
    // summer offset when written in winter.
    const QDateTime local = value.toLocalTime();
    return pdfDateText(value, local.offsetFromUtc());
}

QByteArray EmbeddedXMPMetadata::pdfDateText(const QDateTime &value, int offsetSeconds)
{
    const QDateTime local = value.toOffsetFromUtc(offsetSeconds);
    QString text = QStringLiteral("D:") + local.toString(QStringLiteral("yyyyMMddHHmmss"));
    // An offset of less than a minute either way is written as UTC. Others follow the PDF form:
    // 09:05:07 at 19800 seconds ends in "090507+05'30'".
    if (offsetSeconds / 60 == 0)
        text += QStringLiteral("Z00'00'");
    else
        text += zoneText(offsetSeconds, QLatin1Char('\'')) + QLatin1Char('\'');
    return text.toLatin1();
}

QByteArray EmbeddedXMPMetadata::xmpDateText(const QDateTime &value, int offsetSeconds)
{
    // The value is moved to the wanted offset first, so the digits and the zone name the same
    // instant. At 19800 seconds the text ends in "T09:05:07+05:30", at 0 in "Z"; milliseconds are
    // dropped.
    const QDateTime local = value.toOffsetFromUtc(offsetSeconds);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    text += offsetSeconds / 60 == 0 ? QStringLiteral("Z") : zoneText(offsetSeconds, QLatin1Char(':'));
    return text.toLatin1();
}

} // namespace DVCore
