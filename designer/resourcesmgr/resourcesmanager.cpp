/*
 * Answers lookups about flow-element kinds from process-wide static maps first and, for documents
 * and icons, from a constant table of Qt resource names second. A document or icon request
 * lower-cases the type, tries the map, then scans the table and loads the named file anew, so
 * built-in content is not cached here. The maps are shared state that other code also writes
 * directly, which makes the case of the keys a contract: some getters fold it and others compare
 * it exactly. The image operations work on a pixmap handed in and leave the maps alone.
 */
#include "designer/resourcesmgr/resourcesmanager.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <iterator>

// The catalogue's resources live in this static library; Qt's macro must be
// used outside any namespace.
static void initResources()
{
    // A linker may drop the resource object of a static library when nothing refers to it; this
    // reference keeps it in and registers its files. Repeating the call is harmless, so lookups
    // make it just before they open a ":/" path.
    Q_INIT_RESOURCE(resourcesmgr);
}

namespace Omvika {

// All these tables start empty. Until they are filled, documents and icons come from the built-in
// rows, availability is true and the other facts are false or empty.
QMap<QString, QPixmap> ResourcesManager::m_DynamicPixmaps;
QMap<QString, QPixmap> ResourcesManager::m_DynamicGrayPixmaps;
QMap<QString, QString> ResourcesManager::m_DynamicXMLs;
QMap<QString, QString> ResourcesManager::m_DynamicInjects;
QMap<QString, bool> ResourcesManager::m_DynamicAvailabilities;
QMap<QString, QString> ResourcesManager::m_ElementDescriptions;
QStringList ResourcesManager::m_UserManagedConfigurators;
QMap<QString, QString> ResourcesManager::m_UserManagedPaths;
QStringList ResourcesManager::m_ReqAIConfigurators;
QMap<QString, bool> ResourcesManager::m_SettableConfigurators;
QMap<QString, bool> ResourcesManager::m_ProcessingConfigurators;

namespace {

// Has to equal the context in the QT_TRANSLATE_NOOP entries below: translate() finds a text by
// context and source together, and a mismatch would quietly give the untranslated name.
const char *const kContext = "Omvika::ResourcesManager";

// One built-in kind: its type name, group folder and file names (null where
// the kind has no entry of that sort).
struct BuiltInKind {
    // Compared after lower-casing, so the spelling here does not bind callers.
    const char *type;
    // The directory below :/Resources/Flow/ that holds the files of the row.
    const char *group;
    const char *defaults;
    const char *injected;
    // Null for the rows of "Filter", "Move", "NoOp" and "TrafficLight", which therefore show the
    // undefined icon.
    const char *icon;
};

// Kinds whose documents and icons come only from the server's catalogue
// ("JobAssembler", "FileBalancer", "PriorityQueue", "Rename") keep their
// rows so that the paths stay documented; their resources are absent.
const BuiltInKind kBuiltIn[] = {
    {"Folder", "Basics", "xml_FolderDefaults.xml", nullptr, "img_Folder_Large.png"},
    {"ProblemFilesFolder", "Basics", "xml_ProblemJobsFolderDefaults.xml",
     "xml_ProblemJobsFolderInjected.xml", "img_ProblemJobsFolder_Large.png"},
    {"connection", "Basics", nullptr, nullptr, "img_Connection_Large.png"},
    {"Filter", "Basics", "xml_ConnectionFilterDefaults.xml", nullptr, nullptr},
    {"Move", "Basics", "xml_ConnectionMoveDefaults.xml", nullptr, nullptr},
    {"NoOp", "Basics", "xml_ConnectionNoOpDefaults.xml", nullptr, nullptr},
    {"TrafficLight", "Basics", "xml_ConnectionTrafficLightDefaults.xml", nullptr, nullptr},
    {"SubmitHierarchy", "Basics", "xml_SubmitHierarchyDefaults.xml",
     "xml_SubmitHierarchyInjected.xml", "img_SubmitHierarchy_Large.png"},
    {"ArchiveHierarchy", "Basics", "xml_ArchiveHierarchyDefaults.xml", nullptr,
     "img_ArchiveHierarchy_Large.png"},
    {"JobAssembler", "Basics", "xml_JobAssemblerDefaults_LMV.xml", "xml_JobAssemblerInjected.xml",
     "img_JobAssembler_Large.png"},
    {"JobDismantler", "Basics", "xml_JobDismantlerDefaults.xml", "xml_JobDismantlerInjected.xml",
     "img_JobDismantler_Large.png"},
    {"Application", "Basics", "xml_ApplicationDefaults.xml", nullptr, "img_Application_Large.png"},
    {"Compress", "Tools", "xml_CompressDefaults.xml", "xml_CompressInjected.xml",
     "img_Compress_Large.png"},
    {"Uncompress", "Tools", "xml_UncompressDefaults.xml", "xml_UncompressInjected.xml",
     "img_Uncompress_Large.png"},
    {"FileBalancer", "Tools", "xml_FileBalancerDefaults.xml", "xml_FileBalancerInjected.xml",
     "img_FileBalancer_Large.png"},
    {"RecycleBin", "Tools", "xml_RecycleBinDefaults.xml", nullptr, "img_RecycleBin_Large.png"},
    {"Rename", "Tools", "xml_RenameDefaults.xml", "xml_RenameInjected.xml", "img_Renamer_Large.png"},
    {"ScriptElement", "Tools", "xml_ScriptElementDefaults.xml", nullptr,
     "img_ScriptElement_Large.png"},
    {"FileType", "Tools", "xml_FileTypeDefaults.xml", "xml_FileTypeInjected.xml",
     "img_FileType_Large.png"},
    {"PriorityQueue", "Tools", "xml_PriorityQueueDefaults.xml", "xml_PriorityQueueInjected.xml",
     "img_PriorityQueue_Large.png"},
    {"ExportMetadata", "Metadata", "xml_ExportMetadataDefaults.xml",
     "xml_ExportMetadataInjected.xml", "img_ExportMetadata_Large.png"},
    {"XSLTTransform", "Metadata", "xml_XSLTTransformDefaults.xml", "xml_XSLTTransformInjected.xml",
     "img_XSLTTransform_Large.png"},
    {"XMLPickup", "Metadata", "xml_XMLPickupDefaults.xml", "xml_XMLPickupInjected.xml",
     "img_XMLPickup_Large.png"},
    {"XMPPickup", "Metadata", "xml_XMPPickupDefaults.xml", "xml_XMPPickupInjected.xml",
     "img_XMPPickup_Large.png"},
    {"JDFPickup", "Metadata", "xml_JDFPickupDefaults.xml", "xml_JDFPickupInjected.xml",
     "img_JDFPickup_Large.png"},
    {"OpaquePickup", "Metadata", "xml_OpaquePickupDefaults.xml", "xml_OpaquePickupInjected.xml",
     "img_OpaquePickup_Large.png"},
    {"CheckpointViaMail", "Communication", "xml_CheckpointMailDefaults.xml", nullptr,
     "img_CheckpointMail_Large.png"},
    {"Checkpoint", "Communication", "xml_CheckpointDefaults.xml", nullptr,
     "img_Checkpoint_Large.png"},
    {"FTPReceive", "Communication", "xml_FTPReceiveDefaults.xml", "xml_FTPReceiveInjected.xml",
     "img_FTPReceive_Large.png"},
    {"FTPSend", "Communication", "xml_FTPSendDefaults.xml", "xml_FTPSendInjected.xml",
     "img_FTPSend_Large.png"},
    {"MailReceive", "Communication", "xml_MailReceiveDefaults.xml", "xml_MailReceiveInjected.xml",
     "img_MailReceive_Large.png"},
    {"MailSend", "Communication", "xml_MailSendDefaults.xml", "xml_MailSendInjected.xml",
     "img_MailSend_Large.png"},
    {"SubmitPoint", "Communication", "xml_SubmitPointDefaults.xml", nullptr,
     "img_SubmitPoint_Large.png"},
};

// The position of a name is its marker number and so selects its image; reordering entries would
// pair names with the wrong pictures. The texts are only marked for extraction here, because
// static data is set up before a translator can be installed.
const char *const kMarkerNames[] = {
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Priority 1"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Priority 2"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Priority 3"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Priority 4"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "25% complete"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "50% complete"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "75% complete"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "100% complete"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Up arrow"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Down arrow"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Left arrow"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Right arrow"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Red flag"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Green flag"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Blue flag"),
    QT_TRANSLATE_NOOP("Omvika::ResourcesManager", "Black flag"),
};

// The first built-in row whose type name matches, ignoring case; null when
// none does.
const BuiltInKind *findBuiltIn(const QString &type)
{
    // Both sides are folded, so "FTPSEND" finds the row "FTPSend" as "ftpsend".
    const QString lower = type.toLower();
    for (const BuiltInKind &kind : kBuiltIn) {
        if (QString::fromLatin1(kind.type).toLower() == lower)
            return &kind;
    }
    return nullptr;
}

// For example, "Tools" and "xml_CompressDefaults.xml" give
// ":/Resources/Flow/Tools/xml_CompressDefaults.xml".
QString flowResource(const char *group, const char *file)
{
    return QStringLiteral(":/Resources/Flow/%1/%2").arg(QLatin1String(group), QLatin1String(file));
}

// The weights add up to 32 and the shift divides by 32, so the result stays within 0 to 255 and
// white remains 255. The division truncates: pure red gives 11 * 255 = 2805, and 2805 >> 5 = 87.
// The alpha of the pixel is ignored, so callers put it back themselves.
int grayOf(QRgb pixel)
{
    return (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
}

// A newly made QPixmap has undefined content; without the transparent fill, whatever was in memory
// would show through the layers painted later.
QPixmap transparentCanvas(const QPixmap &like)
{
    QPixmap canvas(like.width(), like.height());
    canvas.fill(QColor(0, 0, 0, 0));
    return canvas;
}

} // namespace

// Common path of the two public getters; `injected` selects both the server map and the file
// column. An unknown kind, a row without such a file, a resource that does not open and XML that
// does not parse all end in an empty string, so callers cannot tell these cases apart.
QString ResourcesManager::builtInDocument(const QString &type, bool injected)
{
    const QMap<QString, QString> &server = injected ? m_DynamicInjects : m_DynamicXMLs;
    const QString lower = type.toLower();
    const auto found = server.constFind(lower);
    // Presence counts, not content: an empty text stored for a kind still hides the built-in
    // document. The text is returned as stored, without being parsed or indented again.
    if (found != server.constEnd())
        return found.value();

    const BuiltInKind *kind = findBuiltIn(type);
    // One null covers two cases: no row at all, and a row without this sort of document, such as
    // "Folder" with `injected` set. After the check below, `kind` is known to be non-null.
    const char *file = kind ? (injected ? kind->injected : kind->defaults) : nullptr;
    if (!file)
        return QString();
    initResources();
    QFile resource(flowResource(kind->group, file));
    if (!resource.open(QIODevice::ReadOnly))
        return QString();
    QDomDocument document;
    if (!document.setContent(&resource))
        return QString();
    // Writing the parsed tree out again gives callers the same layout however the resource file
    // itself is indented.
    return document.toString(1);
}

QString ResourcesManager::getElementDefaultsXML(const QString &type)
{
    return builtInDocument(type, false);
}

QString ResourcesManager::getElementInjectsXML(const QString &type)
{
    return builtInDocument(type, true);
}

// To be called before a refill, since entries of kinds that have left the server's catalogue would
// otherwise live on. A new server-fed table needs its own line here for the same reason.
void ResourcesManager::clearDynamicTables()
{
    m_DynamicPixmaps.clear();
    m_DynamicGrayPixmaps.clear();
    m_DynamicXMLs.clear();
    m_DynamicInjects.clear();
    m_DynamicAvailabilities.clear();
    m_UserManagedConfigurators.clear();
    m_UserManagedPaths.clear();
    m_ReqAIConfigurators.clear();
    m_SettableConfigurators.clear();
    m_ProcessingConfigurators.clear();
}

// The order of the tests is the rule: unavailability first, then the wanted colour or gray server
// icon, then the built-in row, then the undefined icon. Each server step applies only if its own
// map holds the kind.
QPixmap ResourcesManager::getElementPixmap(const QString &type, bool gray)
{
    const QString lower = type.toLower();
    const auto grayIcon = m_DynamicGrayPixmaps.constFind(lower);
    const bool hasGray = grayIcon != m_DynamicGrayPixmaps.constEnd();
    // Comes before the colour lookup because it overrides `gray` being false. An unavailable kind
    // without a gray icon goes on to the steps below.
    if (!getElementAvailability(type) && hasGray)
        return grayIcon.value();
    const auto colourIcon = m_DynamicPixmaps.constFind(lower);
    if (colourIcon != m_DynamicPixmaps.constEnd() && !gray)
        return colourIcon.value();
    // `hasGray` also guards the iterator, which must not be read when it is the end of the map.
    if (hasGray && gray)
        return grayIcon.value();

    initResources();
    const BuiltInKind *kind = findBuiltIn(type);
    // Only the file name is tested, not whether the file exists. "Move" has no name and gets the
    // undefined icon, while a name whose file is absent gives a null pixmap.
    if (kind && kind->icon)
        return QPixmap(flowResource(kind->group, kind->icon));
    return QPixmap(QStringLiteral(":/Resources/Flow/Undefined/img_Undefined_Large.png"));
}

bool ResourcesManager::getElementAvailability(const QString &type)
{
    // The default of true makes a kind that was never recorded, built-in ones included, count as
    // available.
    return m_DynamicAvailabilities.value(type.toLower(), true);
}

void ResourcesManager::addDynamicAvailability(const QString &type, bool available)
{
    // Folds the key as the getter does, so "Photoshop" stored here is found as "photoshop". A
    // second call for the same kind replaces the earlier value.
    m_DynamicAvailabilities.insert(type.toLower(), available);
}

QString ResourcesManager::getElementDescription(const QString &elementId)
{
    // The id is matched with its case; an unknown one gives an empty string.
    return m_ElementDescriptions.value(elementId);
}

bool ResourcesManager::isUserManagedConfigurator(const QString &elementId)
{
    return m_UserManagedConfigurators.contains(elementId);
}

void ResourcesManager::addUserManagedConfigurator(const QString &elementId)
{
    // Keeps each id once, so the list behaves as a set in order of insertion. Ids that differ in
    // case are separate entries.
    if (!m_UserManagedConfigurators.contains(elementId))
        m_UserManagedConfigurators.append(elementId);
}

QString ResourcesManager::getUserManagedPath(const QString &elementId)
{
    // An unknown id and a stored empty path look the same to the caller.
    return m_UserManagedPaths.value(elementId);
}

void ResourcesManager::addReqAIConfigurator(const QString &elementId)
{
    if (!m_ReqAIConfigurators.contains(elementId))
        m_ReqAIConfigurators.append(elementId);
}

bool ResourcesManager::isSettableConfigurator(const QString &lowerElementId)
{
    // value() with a default leaves the map unchanged, whereas operator[] would insert an entry
    // for each id asked about.
    return m_SettableConfigurators.value(lowerElementId, false);
}

bool ResourcesManager::isProcessingConfigurator(const QString &lowerElementId)
{
    return m_ProcessingConfigurators.value(lowerElementId, false);
}

QPixmap ResourcesManager::pixmapToGrayscale(const QPixmap &pixmap)
{
    // ARGB32 holds one unpremultiplied 32-bit value per pixel, which lets the loop walk a line as
    // QRgb and weigh colours that are not yet scaled by alpha.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int gray = grayOf(line[x]);
            line[x] = qRgba(gray, gray, gray, qAlpha(line[x]));
        }
    }
    QPixmap result = transparentCanvas(pixmap);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, image);
    return result;
}

// Builds two layers from the same source and blends them under a tint on a clear canvas. The
// divisors are used in integer divisions, so zero is not permitted.
QPixmap ResourcesManager::desaturatePixmap(const QPixmap &pixmap, const int &alphaDivisor,
                                           const QColor &color, const int &colorAlphaDivisor)
{
    QImage grayLayer = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // The copy has to be taken before the loop, which overwrites the gray layer in place.
    QImage colourLayer = grayLayer.copy();
    for (int y = 0; y < grayLayer.height(); ++y) {
        auto *grayLine = reinterpret_cast<QRgb *>(grayLayer.scanLine(y));
        auto *colourLine = reinterpret_cast<QRgb *>(colourLayer.scanLine(y));
        for (int x = 0; x < grayLayer.width(); ++x) {
            // Read once up front, because the same slot is overwritten before the colour layer is
            // computed from it.
            const QRgb pixel = grayLine[x];
            const int alpha = qAlpha(pixel);
            const int gray = grayOf(pixel);
            // An opaque pixel gets alpha 255 >> 1 = 127 here and, with a divisor of 4, 255 / 4 =
            // 63 in the colour layer.
            grayLine[x] = qRgba(gray, gray, gray, alpha >> 1);
            colourLine[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), alpha / alphaDivisor);
        }
    }
    QPixmap tint(pixmap.width(), pixmap.height());
    // The tint fills the whole rectangle, so pixels that were transparent in the source are
    // coloured as well.
    tint.fill(QColor(color.red(), color.green(), color.blue(), color.alpha() / colorAlphaDivisor));

    QPixmap result = transparentCanvas(pixmap);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(0, 0, grayLayer);
    painter.drawImage(0, 0, colourLayer);
    painter.drawPixmap(0, 0, tint);
    return result;
}

void ResourcesManager::addProgressOverlay(QPixmap *pixmap)
{
    // A null pixmap has no surface for QPainter to open, so there is nothing to paint.
    if (!pixmap || pixmap->isNull())
        return;
    initResources();
    const QPixmap mark(QStringLiteral(":/Images/Elements/img_ElementSearching_Small.png"));
    QPainter painter(pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The offset is the difference in size: a 16-pixel mark on a 32-pixel icon starts at (16, 16).
    // On an icon smaller than the mark it turns negative and the mark's left and top edges are cut
    // off.
    painter.drawPixmap(pixmap->width() - mark.width(), pixmap->height() - mark.height(), mark);
}

// Translates at every call, so a language installed later shows up the next time the names are
// asked for.
QStringList ResourcesManager::getFlowMarkerNames()
{
    QStringList names;
    names.reserve(int(std::size(kMarkerNames)));
    for (const char *name : kMarkerNames)
        names.append(QCoreApplication::translate(kContext, name));
    return names;
}

QString ResourcesManager::flowMarkerImagePath(int marker)
{
    // Decimal, padded with zeros to two digits: 0 gives "00" and 15 gives "15". The number is not
    // checked against the count of names.
    return QStringLiteral(":/Images/Ui/Markers/img_Marker_%1.png")
        .arg(marker, 2, 10, QLatin1Char('0'));
}

} // namespace Omvika
