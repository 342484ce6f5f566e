/*
 * Answers script questions about one file: the plain ones (name, size, dates) ask the file system
 * anew through freshInfo(), the statistics run through query(). There a typed getter's key is
 * looked up in KeysMap, checked against the detected format and the requested type, and passed to
 * pdfValue(), xmpValue() or imageValue(). Apart from lists, what comes back is turned into text
 * and converted to the requested type. The detected format, the image readers and the dataset stay
 * in members that belong to the current path, so changing the path means resetting them all. A key
 * that can't be answered gives an invalid QVariant.
 */
#include "scriptapi/files/filestatistics.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/fileextensionmanager.h"
#include "core/flow/variablemanager.h"
#include "core/flow/variabletypes.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/imagedataextractor.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/pdfpagedata.h"
#include <QRegularExpression>

namespace Metadata8 {

namespace {

const QString FormatPDF = QStringLiteral("PDF");
const QString FormatJPEG = QStringLiteral("JPEG");
const QString FormatPNG = QStringLiteral("PNG");
const QString FormatTIFF = QStringLiteral("TIFF");

// A value as the text the conversion to the requested type reads; lists
// are joined with ",".
QString valueText(const QVariant &value)
{
    // QVariant::toString() gives an empty text for a list of several entries, so lists are joined
    // here: {"Cyan", "Spot1"} becomes "Cyan,Spot1".
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

QVariant listOrJoined(const QStringList &list, bool asList)
{
    // Without asList the entries become one text, so page labels {"i", "ii", "1"} give "i,ii,1".
    // An entry that holds a comma can't be told from two entries afterwards.
    if (asList)
        return list;
    return list.join(QLatin1Char(','));
}

QString securityMethodName(const QString &handler)
{
    // The order decides the name: no handler at all, then the exact name "Standard", then
    // "LiveCycle" anywhere in the name. Any other non-empty handler counts as "Certificate".
    if (handler.isEmpty())
        return QStringLiteral("None");
    if (handler.compare(QLatin1String("Standard"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Password");
    if (handler.contains(QLatin1String("LiveCycle"), Qt::CaseInsensitive))
        return QStringLiteral("LiveCycle");
    return QStringLiteral("Certificate");
}

QStringList withoutSubsetTags(const QStringList &fonts)
{
    // Removes the part up to a "+" at the start of a name: "ABCDEF+Serif" becomes "Serif". The
    // match is greedy, so "A+B+Serif" also gives "Serif", and a name without "+" stays as it is.
    static const QRegularExpression subsetTag(QStringLiteral("^\\S+\\+"));
    QStringList names;
    names.reserve(fonts.size());
    // The loop takes a copy of each name because remove() edits in place. Duplicates are kept:
    // "ABCDEF+Serif" and "GHIJKL+Serif" give "Serif" twice.
    for (QString font : fonts)
        names.append(font.remove(subsetTag));
    return names;
}

} // namespace

// ------------------------------------------------------------ KeysMap

KeysMap::KeysMap()
{
    // Keys have to be written in lower case here, because query() lower-cases the name before the
    // lookup. The format names must equal those getFileFormat() returns, since they are compared
    // with case.
    const QStringList images = {FormatJPEG, FormatPNG, FormatTIFF};
    auto add = [this](const char *key, int type, const QStringList &formats,
                      const char *xmpPath = "") {
        insert(QString::fromLatin1(key), StatKey{QString::fromLatin1(xmpPath), type, formats});
    };
    // An XMP path sends the key to xmpValue() for the image formats. The keys added without one
    // are answered by imageValue() or, for a PDF, by pdfValue().
    add("samplesperpixel", StatKey::Rational, images, "tiff:SamplesPerPixel");
    add("pixelxdimension", StatKey::Rational, images, "exif:PixelXDimension");
    add("pixelydimension", StatKey::Rational, images, "exif:PixelYDimension");
    add("colormode", StatKey::Rational, images, "photoshop:ColorMode");
    add("colorspace", StatKey::Rational, images, "exif:ColorSpace");
    add("iccprofile", StatKey::Text, images, "photoshop:ICCProfile");
    add("colorintent", StatKey::Rational, {FormatPNG});
    add("numberofpages", StatKey::Rational, {FormatJPEG, FormatPNG, FormatTIFF, FormatPDF});
    add("cellwidth", StatKey::Rational, {FormatTIFF});
    add("celllength", StatKey::Rational, {FormatTIFF});
    add("tilewidth", StatKey::Rational, {FormatTIFF});
    add("tilelength", StatKey::Rational, {FormatTIFF});
    add("colorants", StatKey::List, {FormatTIFF, FormatPDF});
    add("version", StatKey::Text, {FormatPDF});
    add("pagewidth", StatKey::Rational, {FormatPDF});
    add("pageheight", StatKey::Rational, {FormatPDF});
    add("pagelabels", StatKey::List, {FormatPDF});
    add("fonts", StatKey::List, {FormatPDF});
    add("securitymethod", StatKey::Text, {FormatPDF});
}

const KeysMap &KeysMap::instance()
{
    // The language makes the first initialisation of a local static safe between threads, so no
    // lock is needed.
    static const KeysMap keys;
    return keys;
}

bool KeysMap::CanBeConverted(int keyType, int requestedType)
{
    // Lists are folded into Text on both sides before the comparison. A List key such as "fonts"
    // may therefore be read as Text, Boolean, Rational or Date, and a Rational key may be asked
    // for as a list.
    const int key = keyType == StatKey::List ? int(StatKey::Text) : keyType;
    const int requested = requestedType == StatKey::List ? int(StatKey::Text) : requestedType;
    switch (key) {
    case StatKey::Text:
        return requested == StatKey::Text || requested == StatKey::Boolean
            || requested == StatKey::Rational || requested == StatKey::Date;
    // Numbers and booleans can stand for each other and for text, but not for a date:
    // getDate("pagewidth") is refused here.
    case StatKey::Rational:
    case StatKey::Boolean:
        return requested == StatKey::Rational || requested == StatKey::Text
            || requested == StatKey::Boolean;
    case StatKey::Date:
        return requested == StatKey::Date || requested == StatKey::Text;
    case StatKey::Integer:
        return requested == StatKey::Integer;
    default:
        return false;
    }
}

// ------------------------------------------------------------ FileStatistics

FileStatistics::FileStatistics(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                               const QString &path)
    : FrameworkObject(frame, log)
    , m_path(path)
{
    setObjectName(QStringLiteral("FileStatistics"));
}

FileStatistics::FileStatistics(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FileStatistics(frame, log, QString())
{
}

FileStatistics::FileStatistics(const FileStatistics &other)
    : FileStatistics(other.m_pEnvironment, other.m_pLogInterface,
                     other.m_path.isEmpty() ? QString() : other.getPath())
{
}

FileStatistics &FileStatistics::operator=(const FileStatistics &other)
{
    // Without this check an assignment to itself would throw away the dataset and all findings.
    if (this == &other)
        return *this;
    m_path = other.m_path.isEmpty() ? QString() : other.getPath();
    m_dataset = nullptr; // the old one stays with its owner
    m_datasetMade = false;
    // The findings must go with the old path: a leftover format would send queries for the new
    // file to the wrong reader. The frame and the log interface are left as they were.
    m_format.clear();
    m_png.reset();
    m_pngRead = false;
    m_tiff.reset();
    m_tiffRead = false;
    return *this;
}

FileStatistics::~FileStatistics() = default;

QFileInfo FileStatistics::freshInfo() const
{
    // With caching off, each question to the returned object goes to the file system, so a file
    // that changed between two script calls is seen as it is now.
    QFileInfo info(m_path);
    info.setCaching(false);
    return info;
}

QString FileStatistics::getPath() const
{
    // For an empty path the result is empty but not null.
    return m_path.isEmpty() ? QString(QLatin1String("")) : freshInfo().absoluteFilePath();
}

QString FileStatistics::getName() const
{
    return freshInfo().fileName();
}

QString FileStatistics::getNameProper() const
{
    // For "scan.tar.gz" this gives "scan" and getExtension() gives "tar.gz". For ".profile" the
    // name proper is empty and the extension is "profile".
    return freshInfo().baseName();
}

QString FileStatistics::getExtension() const
{
    return freshInfo().completeSuffix();
}

QString FileStatistics::getMacType() const
{
    QString type;
    QString creator;
    // One lookup delivers type and creator together; this method and getMacCreator() each do it
    // and keep their half.
    if (!DVCore::FileExtensionManager::getFileInfo(getPath(), type, creator))
        return QString();
    return type;
}

QString FileStatistics::getMacCreator() const
{
    QString type;
    QString creator;
    if (!DVCore::FileExtensionManager::getFileInfo(getPath(), type, creator))
        return QString();
    return creator;
}

bool FileStatistics::isType(const QString &extension) const
{
    return DVCore::FileExtensionManager::isType(getPath(), extension);
}

bool FileStatistics::isFile() const
{
    return freshInfo().isFile();
}

qint64 FileStatistics::getByteCount() const
{
    const QFileInfo info = freshInfo();
    // Zero does not prove an empty file: a missing file, a folder and a file that can't be read
    // give it too.
    return info.isFile() && info.isReadable() ? info.size() : 0;
}

QDateTime FileStatistics::getCreated() const
{
    const QFileInfo info = freshInfo();
    if (!info.exists())
        return QDateTime();
    // Where the file system keeps no creation time, the last status change
    // (what Qt 5 answered on Unix).
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

QDateTime FileStatistics::getModified() const
{
    const QFileInfo info = freshInfo();
    return info.exists() ? info.lastModified() : QDateTime();
}

QObject *FileStatistics::getEmbeddedDataset()
{
    // Scripts get the very object that xmpValue() reads from.
    return embeddedDataset();
}

DatasetEmbeddedXMP *FileStatistics::embeddedDataset()
{
    // The flag, not the pointer, tells whether a dataset was made. If its owner has deleted the
    // dataset, the QPointer is null and null is returned; no second dataset is made until an
    // assignment resets the flag.
    if (m_datasetMade)
        return m_dataset;
    // The flag is still false here, so a file that appears later gets its dataset on the next
    // call.
    if (m_path.isEmpty() || !freshInfo().exists())
        return nullptr;
    m_datasetMade = true;
    auto *metadata = new DVCore::EmbeddedXMPMetadata(getPath(), false);
    auto *dataset = new DatasetEmbeddedXMP(metadata, m_pEnvironment, m_pLogInterface);
    // A call's collector frees it; without one this object does.
    if (!m_pEnvironment || !m_pEnvironment->getGarbageCollector())
        dataset->setParent(this);
    m_dataset = dataset;
    return dataset;
}

QString FileStatistics::getFileFormat()
{
    // An empty result is not kept as an answer: a file of unknown format is examined again by the
    // next call.
    if (!m_format.isEmpty())
        return m_format;
    if (m_path.isEmpty())
        return QString(QLatin1String(""));
    const QString path = getPath();
    // The PDF test comes first; detectFileFormat() is asked just for files that fail it.
    if (DVCore::MetadataManager::isPDF(path))
        m_format = FormatPDF;
    else
        m_format = DVCore::EmbeddedXMPMetadata::detectFileFormat(path);
    return m_format;
}

bool FileStatistics::isFileFormat(const QString &format)
{
    // One leading dot is dropped, so ".pdf" and "PDF" both match a PDF. An empty name matches a
    // file whose format was not detected, as both texts are then empty.
    const QString name = format.startsWith(QLatin1Char('.')) ? format.mid(1) : format;
    return name.compare(getFileFormat(), Qt::CaseInsensitive) == 0;
}

QVariant FileStatistics::getString(const QString &query)
{
    // The parameter hides the method of the same name, so the call needs this->.
    return this->query(query, StatKey::Text);
}

QVariant FileStatistics::getStringList(const QString &query)
{
    return this->query(query, StatKey::List);
}

QVariant FileStatistics::getNumber(const QString &query)
{
    return this->query(query, StatKey::Rational);
}

QVariant FileStatistics::getBoolean(const QString &query)
{
    return this->query(query, StatKey::Boolean);
}

QVariant FileStatistics::getDate(const QString &query)
{
    return this->query(query, StatKey::Date);
}

QVariant FileStatistics::query(const QString &name, int requested)
{
    const QString key = name.toLower();
    const KeysMap &keys = KeysMap::instance();
    const auto found = keys.constFind(key);
    // An unknown key ends here, before the file is touched.
    if (found == keys.constEnd())
        return QVariant();
    const QString format = getFileFormat();
    // For example, getNumber("PageWidth") on a TIFF file stops here, because "pagewidth" lists PDF
    // as its sole format.
    if (format.isEmpty() || !found->formats.contains(format)
        || !KeysMap::CanBeConverted(found->type, requested))
        return QVariant();
    const bool asList = requested == StatKey::List;
    QVariant value;
    // PDF has to be tested first: "numberofpages" and "colorants" exist for PDF and images alike,
    // have no XMP path and would otherwise reach imageValue().
    if (format == FormatPDF)
        value = pdfValue(key, asList);
    else if (!found->xmpPath.isEmpty())
        value = xmpValue(found->xmpPath, asList);
    else
        value = imageValue(key, format);
    if (!value.isValid() || value.isNull())
        return QVariant();
    // A list request gets the reader's value as it is, without the conversion through text below.
    if (asList)
        return value;
    // Between numbers and booleans the value is changed before it becomes text. A page count of 3
    // asked for as Boolean is 3 != 0, so the converter receives "true" and not "3".
    if (found->type == StatKey::Rational && requested == StatKey::Boolean)
        value = value.toDouble() != 0;
    else if (found->type == StatKey::Boolean && requested == StatKey::Rational)
        value = value.toBool() ? 1 : 0;
    // The cast needs StatKey::Type to use the same numbers as VariableType. List never gets this
    // far, as it has returned above.
    return DVCore::VariableManager::convertToJSType(valueText(value),
                                                    VariableType(requested), true);
}

QVariant FileStatistics::pdfValue(const QString &key, bool asList)
{
    // Asks the reader for just the part the key needs. Keys not named here, such as "version" or
    // "pagewidth", are served by Basic.
    int parts = DVCore::PDFPageData::Basic;
    if (key == QLatin1String("pagelabels"))
        parts = DVCore::PDFPageData::PageLabels;
    else if (key == QLatin1String("fonts"))
        parts = DVCore::PDFPageData::Fonts;
    else if (key == QLatin1String("colorants"))
        parts = DVCore::PDFPageData::Colorants;
    const QFileInfo info = freshInfo();
    DVCore::PDFPageData pdf;
    // The file is read again for each query, so a damaged PDF logs this warning once per query.
    // The script sees an undefined statistic, not an error.
    if (!pdf.read(info.absoluteFilePath(), parts)) {
        DVCore::LogMessage message;
        message.severity = DVCore::SevWarning;
        message.operation = QStringLiteral("FileStatistics warning: %1");
        message.argument = pdf.errorString();
        message.outfolder = info.absolutePath();
        message.outfile = info.fileName();
        getLogInterface()->log(message, false);
        return QVariant();
    }
    if (key == QLatin1String("version"))
        return pdf.version();
    if (key == QLatin1String("numberofpages"))
        return pdf.pageCount();
    // A PDF without a page size gives no value rather than a width of 0.
    if (key == QLatin1String("pagewidth"))
        return pdf.hasPageSize() ? QVariant(pdf.pageWidth()) : QVariant();
    if (key == QLatin1String("pageheight"))
        return pdf.hasPageSize() ? QVariant(pdf.pageHeight()) : QVariant();
    if (key == QLatin1String("pagelabels"))
        return listOrJoined(pdf.pageLabels(), asList);
    if (key == QLatin1String("fonts"))
        return listOrJoined(withoutSubsetTags(pdf.fonts()), asList);
    if (key == QLatin1String("colorants"))
        return listOrJoined(pdf.colorants(), asList);
    if (key == QLatin1String("securitymethod"))
        return securityMethodName(pdf.securityMethod());
    return QVariant();
}

QVariant FileStatistics::xmpValue(const QString &path, bool asList)
{
    DatasetEmbeddedXMP *dataset = embeddedDataset();
    // The dataset may be null, when the file is missing or the dataset was freed, and its metadata
    // is held by a more general type. Either way a null xmp ends the query without a value.
    auto *xmp = dataset ? dynamic_cast<DVCore::EmbeddedXMPMetadata *>(dataset->metadata())
                        : nullptr;
    if (!xmp)
        return QVariant();
    if (!asList)
        return xmp->getString(path);
    // A property that is not an array is given as a list of one text.
    if (!xmp->hasArray(path))
        return QStringList{xmp->getString(path).toString()};
    QStringList items;
    const int count = xmp->getArrayItemCount(path);
    // XMP counts array items from 1, so an array of three is read as path[1] to path[3]. Empty
    // items are left out, which can make the list shorter than the count.
    for (int i = 1; i <= count; ++i) {
        const QString item = xmp->getString(path + QStringLiteral("[%1]").arg(i)).toString();
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

QVariant FileStatistics::imageValue(const QString &key, const QString &format)
{
    const QString path = getPath();
    // JPEG and PNG files count as one page without being opened.
    if (format == FormatJPEG)
        return key == QLatin1String("numberofpages") ? QVariant(1) : QVariant();
    if (format == FormatPNG) {
        if (key == QLatin1String("numberofpages"))
            return 1;
        if (key != QLatin1String("colorintent"))
            return QVariant();
        // The reader is made once and m_pngRead keeps the outcome. A failed open is not tried
        // again until an assignment resets both.
        if (!m_png) {
            m_png = std::make_unique<DVCore::PNGDataPlugin>();
            QMap<QString, QVariant> unused;
            m_pngRead = m_png->open(path, unused, false);
        }
        return m_pngRead ? QVariant(m_png->m_renderingIntent) : QVariant();
    }
    if (format == FormatTIFF) {
        // One open serves all the TIFF keys below; as with PNG, a failure is remembered too.
        if (!m_tiff) {
            m_tiff = std::make_unique<DVCore::TIFFDataPlugin>();
            QMap<QString, QVariant> unused;
            m_tiffRead = m_tiff->open(path, unused, false);
        }
        if (!m_tiffRead)
            return QVariant();
        if (key == QLatin1String("numberofpages"))
            return m_tiff->m_pageCount;
        if (key == QLatin1String("cellwidth"))
            return m_tiff->m_cellWidth;
        if (key == QLatin1String("celllength"))
            return m_tiff->m_cellLength;
        if (key == QLatin1String("tilewidth"))
            return m_tiff->m_tileWidth;
        if (key == QLatin1String("tilelength"))
            return m_tiff->m_tileLength;
        // Handed over without regard to the requested type; where text is wanted, valueText()
        // joins a list.
        if (key == QLatin1String("colorants"))
            return m_tiff->m_inkNames;
    }
    return QVariant();
}

} // namespace Metadata8
