#include "server/elements/uncompress.h"
#include "core/environment/iloginterface.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/rarhelper.h"
#include "core/files/ziphelper.h"
#include "core/flow/xmlkey.h"
#include "core/transfer/mailparser.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace DVCore;

namespace {

// Files and folders of a folder, hidden and system entries included,
// without "." and "..", unsorted.
QStringList listEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

// A real folder: a link to one is an item, never entered.
bool isFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// True for a zip archive without entries: only the end record, at the
// start of the file. The zip library takes an end record at offset 0 for
// none and refuses such archives, which every zip tool writes.
bool isEmptyZip(const QString &path)
{
    QFile file(path);
    if (file.size() < 22 || file.size() > 22 + 0xFFFF || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray end = file.read(22);
    const auto u16 = [&end](int at) { return quint8(end.at(at)) | (quint8(end.at(at + 1)) << 8); };
    return end.size() == 22 && end.startsWith(QByteArray("PK\x05\x06", 4)) && u16(8) == 0
        && u16(10) == 0 && file.size() == 22 + u16(20);
}

// The cause a failed extraction reports in the job's own message.
QString failureCause(UnCompress::Kind kind, const QString &cause, const QStringList &rarErrors)
{
    if ((kind == UnCompress::Kind::Zip || kind == UnCompress::Kind::Mime) && !cause.isEmpty())
        return cause;
    if (kind == UnCompress::Kind::Rar && !rarErrors.isEmpty())
        return rarErrors.join(QStringLiteral("; "));
    if (kind == UnCompress::Kind::Mime)
        return QStringLiteral("the message can't be read");
    return QStringLiteral("internal library error");
}

} // namespace

UnCompress::UnCompress()
{
    m_ready = true;
}

UnCompress::~UnCompress() = default;

QString UnCompress::getName()
{
    return QStringLiteral("Uncompress");
}

QString UnCompress::getShortName()
{
    return QStringLiteral("Uncompress");
}

TaskCategory UnCompress::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

int UnCompress::getExecutionMode()
{
    return ExecutionConcurrent;
}

bool UnCompress::acquirePlugin()
{
    return true;
}

void UnCompress::releasePlugin()
{
}

UnCompress::Kind UnCompress::kindOf(const QString &path)
{
    // A job folder named "x.zip" holds files, not an archive's bytes.
    if (isFolder(path))
        return Kind::None;
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("zip"))
        return Kind::Zip;
    if (suffix == QLatin1String("rar"))
        return Kind::Rar;
    static const QStringList mime = {QStringLiteral("mim"), QStringLiteral("mme"),
                                     QStringLiteral("b64"), QStringLiteral("eml"),
                                     QStringLiteral("msg"), QStringLiteral("mjd")};
    if (mime.contains(suffix))
        return Kind::Mime;
    return Kind::None;
}

UnCompress::Product UnCompress::chooseProduct(const QString &extractionFolder,
                                              const QString &baseName,
                                              bool removeRedundantFolders)
{
    const QStringList top = listEntries(extractionFolder);
    if (top.size() != 1)
        return {extractionFolder, baseName};

    QString current = QDir(extractionFolder).absoluteFilePath(top.first());
    QString topFolder;
    // Each step goes one level down: the walk ends with the tree.
    while (isFolder(current)) {
        if (topFolder.isEmpty())
            topFolder = current;
        const QStringList inside = listEntries(current);
        if (inside.size() != 1)
            break;
        current = QDir(current).absoluteFilePath(inside.first());
    }

    if (removeRedundantFolders) {
        const QString parent = QFileInfo(current).absolutePath();
        const QString top = QFileInfo(extractionFolder).absoluteFilePath();
        if (!isFolder(current) && QDir::cleanPath(parent) != QDir::cleanPath(top))
            return {parent, QFileInfo(parent).fileName()};
        return {current, QFileInfo(current).fileName()};
    }
    if (!topFolder.isEmpty())
        return {topFolder, QFileInfo(topFolder).fileName()};
    return {current, QFileInfo(current).fileName()};
}

int UnCompress::executeJobImplCustomPart(const Flow *flow, const IJT *ticket, IJTAction action,
                                         ToolInfo *info, ILogInterface *log)
{
    Q_UNUSED(flow)
    Q_UNUSED(ticket)
    Q_UNUSED(action)
    if (log)
        log->log(SevProgress, QStringLiteral("Performing uncompress..."), false);

    const QString source = info->sourceFile;
    const QFileInfo sourceInfo(source);
    const Kind kind = kindOf(source);
    if (kind == Kind::None) {
        info->outputFiles.append(source);
        info->outputNames.append(sourceInfo.fileName());
        if (log)
            log->log(SevWarning, QStringLiteral("File or folder '%1' is not compressed"), source,
                     false);
        return 0;
    }

    const QString tempFolder = QFileInfo(info->tempFolder).absoluteFilePath();
    // Fitted: a job's name may already take all the bytes a name can have.
    const QString extraction = QDir(tempFolder).absoluteFilePath(
        FileHandler::fittedName(QStringLiteral("uncomprs") + sourceInfo.completeBaseName()));
    const FlowObject &element = info->toolObject;
    QString listType;
    bool listOk = false;
    QStringList passwords =
        element.getFieldAsValues(XMLKey::UNCOMPRESSPASSWORDS, listType, &listOk);
    const bool removeRedundant = element.hasField(XMLKey::REMOVEREDUNDANTFOLDERS)
        && element.getFieldAsBool(XMLKey::REMOVEREDUNDANTFOLDERS);

    // The folder is this job's own (named after its prefixed name); what an
    // earlier attempt left there must not become part of the product.
    bool extracted = FileHandler::remove(extraction, false) && QDir().mkdir(extraction);
    const QString jobPrefix = FileManager::getPrefix(sourceInfo.fileName());
    QStringList rarErrors;
    bool usePassword = false;
    QString password;
    ZipHelper::Report report;
    while (extracted) {
        rarErrors.clear();
        report = ZipHelper::Report();
        bool done = false;
        switch (kind) {
        case Kind::Zip:
            done = isEmptyZip(source)
                || ZipHelper::extractFiles(source, extraction, usePassword, password, false,
                                           &report);
            break;
        case Kind::Rar:
            done = RarHelper::extractFiles(source, extraction, password, &rarErrors,
                                           &report.renamed, &report.waitForRoom);
            break;
        case Kind::Mime:
            done = MimeHelper::extractFile(source, extraction, jobPrefix, tempFolder,
                                           &report.cause);
            break;
        case Kind::None:
            break;
        }
        // A disk that filled is no matter of the password: the job waits.
        if (done || passwords.isEmpty() || report.waitForRoom) {
            extracted = done;
            break;
        }
        // The next attempt starts from an empty folder: nothing of a failed
        // one is passed on.
        password = passwords.takeFirst();
        usePassword = true;
        extracted = FileHandler::cleanupFolder(extraction);
    }

    if (!extracted && report.waitForRoom) {
        // The archive is whole; only the temporary disk had no room for it
        // now (other extractions under way, or it filled meanwhile). Nothing
        // of the attempt is kept, and the job is tried again later rather
        // than parked as a bad archive.
        info->tempFiles.append(extraction);
        if (log) {
            LogMessage message;
            message.argument = failureCause(
                kind, report.diskCause.isEmpty() ? report.cause : report.diskCause, rarErrors);
            message.file = sourceInfo.fileName();
            message.folder = tempFolder;
            message.outfile = sourceInfo.fileName();
            message.outfolder = tempFolder;
            log->log(SevWarning,
                     QStringLiteral("Job '%4' waits for room in folder '%3' to be uncompressed: "
                                    "%1; it is tried again after the retry interval of "
                                    "unreachable folders"),
                     message, false);
        }
        return kCustomPartWaits;
    }

    Product product;
    if (extracted) {
        product = chooseProduct(extraction, sourceInfo.baseName(), removeRedundant);
        // Names from outside in the form Linux tools produce; a name that
        // does not carry this job's own prefix gets a fresh one, so that the
        // product's ticket never replaces the ticket of another job.
        product.name = product.name.normalized(QString::NormalizationForm_C);
        const QString prefix = FileManager::getPrefix(product.name);
        if (prefix.isEmpty() || prefix.compare(jobPrefix, Qt::CaseInsensitive) != 0)
            product.name = fileManager()->generateFileName(product.name, true, true);
        extracted = isSingleName(product.name);
    }
    if (extracted) {
        info->outputFiles.append(product.path);
        info->outputNames.append(product.name);
    }
    info->tempFiles.append(extraction);

    if (log) {
        for (const QString &cause : std::as_const(rarErrors))
            log->log(SevError, QStringLiteral("RAR archive can't be extracted: %1"), cause, false);
        if (extracted) {
            warnRenamed(log, report.renamed,
                        QStringLiteral("Name '%1' of the archive can't be kept as it is and was "
                                       "extracted as '%4'"));
            warnRenamed(log, report.guessed,
                        QStringLiteral("Name '%4' of the archive does not say its encoding and "
                                       "was read as %1"));
        }
        LogMessage message;
        message.outfile = product.name;
        message.outfolder =
            QFileInfo(product.path.isEmpty() ? extraction : product.path).absolutePath();
        if (extracted)
            log->log(SevInfo, QStringLiteral("File or folder was uncompressed"), message, false);
        else
            log->log(SevError,
                     QStringLiteral("Failed to uncompress file or folder: ")
                         + failureCause(kind, report.cause, rarErrors),
                     message, true);
    }
    return extracted ? 0 : 2;
}
