#include "core/metadata/metadatamanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include "core/metadata/libxmlmetadata.h"
#include "core/metadata/opaquemetadata.h"
#include "core/metadata/xmpmetadata.h"
#include "core/metadata/streamcopy_p.h"
#include "core/metadata/xmptoolkit_p.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DVCore {

namespace {

const QString FolderMissing = QStringLiteral("Datasets folder does not exists: ");

// A base name or suffix must not lead out of the datasets folder.
bool isSafeNamePart(const QString &part)
{
    return !part.contains(QLatin1Char('/')) && !part.contains(QChar(0));
}

QString extensionFor(MetadataType type, const QString &suffix)
{
    switch (type) {
    case MetadataXML:
        return QStringLiteral("xml");
    case MetadataJDF:
        return QStringLiteral("jdf");
    case MetadataXMP:
        return QStringLiteral("xmp");
    case MetadataOpaque:
        return suffix.isEmpty() ? QStringLiteral("opaque") : suffix;
    default:
        return QStringLiteral("dat");
    }
}

bool isTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isKnownType(MetadataType type)
{
    return type == MetadataXML || type == MetadataJDF || type == MetadataXMP
        || type == MetadataOpaque;
}

} // namespace

using Use = InstanceUse<MetadataManager>;

MetadataManager::MetadataManager()
{
    XmpToolkit::ensureInitialised();
}

MetadataManager::~MetadataManager() = default;

SingletonSlot<MetadataManager> &MetadataManager::slot()
{
    // Never destroyed: a call during the process's exit finds a closed gate.
    static auto *const s_slot = new SingletonSlot<MetadataManager>([] { return new MetadataManager; });
    return *s_slot;
}

MetadataManager *MetadataManager::instance()
{
    return slot().instance();
}

void MetadataManager::finalize()
{
    slot().finalize();
}

void MetadataManager::setDatasetsFolder(const QString &folder)
{
    const Use use(slot(), this);
    if (!use)
        return;
    QMutexLocker locker(&m_FolderMutex);
    m_DatasetsFolder = folder;
}

QString MetadataManager::datasetsFolder() const
{
    const Use use(slot(), this);
    return use ? currentFolder() : QString();
}

QString MetadataManager::currentFolder() const
{
    QMutexLocker locker(&m_FolderMutex);
    if (!m_DatasetsFolder.isEmpty())
        return m_DatasetsFolder;
    return QDir(AppPaths::dataRoot()).filePath(QStringLiteral("datasets"));
}

QString MetadataManager::nextFreeName(const QString &folder, const QString &name,
                                      MetadataType type, const QString &suffix,
                                      QString &problem)
{
    if (!QFileInfo(folder).isDir()) {
        problem = FolderMissing + folder;
        return QString();
    }
    if (!isSafeNamePart(name) || !isSafeNamePart(suffix)) {
        problem = QStringLiteral("Invalid dataset file name: ") + name;
        return QString();
    }
    const QString extension = QLatin1Char('.') + extensionFor(type, suffix);
    const QDir dir(folder);
    for (int counter = 0;; ++counter) {
        const QString number = counter < 1000
            ? QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'))
            : QString::number(counter);
        const QString candidate = name + number + extension;
        if (!isTaken(dir.filePath(candidate)))
            return candidate;
    }
}

QString MetadataManager::getDatasetFileName(const QString &name, MetadataType type,
                                            bool absolute, const QString &suffix)
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    const QString folder = currentFolder();
    QString problem;
    const QString file = nextFreeName(folder, name, type, suffix, problem);
    if (file.isNull()) {
        log_assert(problem, QStringLiteral("MetadataManager::getDatasetFileName"));
        return QString();
    }
    return absolute ? QDir(folder).absoluteFilePath(file) : file;
}

Metadata *MetadataManager::newDataset(MetadataType type, const QString &path)
{
    switch (type) {
    case MetadataXML:
        return new XMLMetadata(path);
    case MetadataJDF:
        return new JDFMetadata(path);
    case MetadataXMP:
        return new XMPMetadata(path);
    case MetadataOpaque:
        return new OpaqueMetadata(path);
    default:
        return nullptr;
    }
}

Metadata *MetadataManager::createDataset(const QString &name, MetadataType type,
                                         const QString &sourcePath)
{
    const Use use(slot(), this);
    if (!use || !isKnownType(type))
        return nullptr;
    const QString suffix = sourcePath.isEmpty() ? QString() : QFileInfo(sourcePath).suffix();
    const QString folder = currentFolder();
    QString namingProblem; // logged as getDatasetFileName does
    QString failure;
    QString path;
    {
        QMutexLocker locker(&m_Mutex);
        // The name is taken by creating the file exclusively; should someone
        // else take it first, the next number is tried.
        for (int attempt = 0; attempt < 100 && path.isEmpty(); ++attempt) {
            const QString file = nextFreeName(folder, name, type, suffix, namingProblem);
            if (file.isNull())
                break;
            const QString candidate = QDir(folder).absoluteFilePath(file);
            QFile created(candidate);
            if (!created.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
                if (isTaken(candidate))
                    continue;
                failure = QStringLiteral("Can't create dataset file: ") + candidate;
                break;
            }
            if (!sourcePath.isEmpty() && !MetadataFiles::copyContent(sourcePath, created)) {
                created.close();
                QFile::remove(candidate);
                failure = QStringLiteral("Can't copy dataset source file: ") + sourcePath;
                break;
            }
            path = candidate;
        }
    }
    if (!namingProblem.isEmpty())
        log_assert(namingProblem, QStringLiteral("MetadataManager::getDatasetFileName"));
    if (path.isEmpty()) {
        if (!failure.isEmpty())
            log_error(failure, QStringLiteral("MetadataManager::createDataset"));
        return nullptr;
    }
    return newDataset(type, path);
}

Metadata *MetadataManager::openDataset(const QString &fileName, MetadataType type)
{
    const Use use(slot(), this);
    if (!use)
        return nullptr;
    const QString context = QStringLiteral("MetadataManager::openDataset");
    if (fileName.isEmpty()) {
        log_assert(QStringLiteral("Empty dataset file name"), context);
        return nullptr;
    }
    const QString folder = currentFolder();
    QString problem;
    Metadata *dataset = nullptr;
    {
        QMutexLocker locker(&m_Mutex);
        const QString path = QDir(folder).absoluteFilePath(fileName);
        if (!QFileInfo(folder).isDir()) {
            problem = FolderMissing + folder;
        } else if (!isSafeNamePart(fileName)) {
            problem = QStringLiteral("Invalid dataset file name: ") + fileName;
        } else if (!QFileInfo(path).isFile()) {
            problem = QStringLiteral("Dataset file does not exist: ") + path;
        } else {
            dataset = newDataset(type, QString());
            if (dataset && !dataset->loadFromFile(path)) {
                delete dataset;
                dataset = nullptr;
            }
        }
    }
    if (!problem.isEmpty())
        log_assert(problem, context);
    return dataset;
}

void MetadataManager::removeDatasetsExcept(const QList<QString> &keep)
{
    const Use use(slot(), this);
    if (!use)
        return;
    const QString context = QStringLiteral("MetadataManager::removeDatasetsExcept");
    const QString folder = currentFolder();
    QStringList files;
    {
        QMutexLocker locker(&m_Mutex);
        if (QFileInfo(folder).isDir())
            files = QDir(folder).entryList(QDir::Files, QDir::NoSort);
    }
    if (!QFileInfo(folder).isDir()) {
        log_assert(FolderMissing + folder, context);
        return;
    }
    // The files go with no lock held: the removal reaches the watch folders,
    // the problem jobs and the log.
    const QDir dir(folder);
    for (const QString &file : std::as_const(files)) {
        if (keep.contains(file))
            continue;
        log_debug(QStringLiteral("Deleting unreferenced dataset"), context);
        // Also forgotten by the watch folders, the ignored files and the
        // problem jobs; the file handler logs a failure.
        FileHandler::remove(dir.filePath(file), true);
    }
}

EmbeddedXMPMetadata *MetadataManager::openEmbeddedDataset(const QString &path, bool writable)
{
    // Needs nothing of the manager; never null, as promised.
    return new EmbeddedXMPMetadata(path, writable);
}

double MetadataManager::convertRationalToDouble(const QString &text, bool &success)
{
    success = false;
    const int slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return text.toDouble(&success);
    bool numeratorOk = false;
    bool denominatorOk = false;
    const double numerator = text.left(slash).toDouble(&numeratorOk);
    const double denominator = text.mid(slash + 1).toDouble(&denominatorOk);
    if (!numeratorOk || !denominatorOk)
        return 0.0;
    success = true;
    return numerator / denominator;
}

} // namespace DVCore
