/*
 * Zips one job into an archive in the job's temp folder and hands that archive on as the product.
 * The work is done in executeJobImplCustomPart: the paths and the element's settings come in
 * through ToolInfo, and the product goes back through its two output lists. It clears an old
 * archive, compresses, fills the lists, logs what the zip report holds and answers with a code.
 * Nothing of a job is kept in the object, so concurrent runs don't meet here.
 */
#include "server/elements/compress.h"
#include "core/environment/iloginterface.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/xmlkey.h"
#include <QDir>
#include <QFileInfo>

using namespace DVCore;

Compress::Compress()
{
    m_ready = true;
}

Compress::~Compress() = default;

QString Compress::getName()
{
    return QStringLiteral("Compress");
}

QString Compress::getShortName()
{
    return QStringLiteral("Compress");
}

TaskCategory Compress::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

int Compress::getExecutionMode()
{
    return ExecutionConcurrent;
}

bool Compress::acquirePlugin()
{
    return true;
}

void Compress::releasePlugin()
{
}

int Compress::executeJobImplCustomPart(const Flow *flow, const IJT *ticket, IJTAction action,
                                       ToolInfo *info, ILogInterface *log)
{
    Q_UNUSED(flow)
    Q_UNUSED(ticket)
    Q_UNUSED(action)
    if (log)
        log->log(SevProgress, QStringLiteral("Preparing job '%1'"), info->sourceFile, false);

    // With a job "_0A1B2_a.pdf" the archive is "Compress__0A1B2_a.pdf.zip", its outgoing name
    // "_0A1B2_a.pdf.zip" and its top-level entry "a.pdf", as long as the names fit.
    const QString jobName = QFileInfo(info->sourceFile).fileName();
    // Both names fitted: a job's name may already take all the bytes a name
    // can have (the unique name prefix in front is kept).
    const QString archive = QDir::toNativeSeparators(QDir(info->tempFolder).absoluteFilePath(
        FileHandler::fittedName(getName() + QLatin1Char('_') + jobName + QStringLiteral(".zip"))));
    const FlowObject &element = info->toolObject;
    const bool usePassword = element.getFieldAsBool(XMLKey::USECOMPRESSPASSWORD);
    const QString password = element.getFieldAsString(XMLKey::COMPRESSPASSWORD);
    // -1 selects the library's default level, 0 stores the data uncompressed.
    const int level = element.getFieldAsBool(XMLKey::COMPRESSLEVEL) ? -1 : 0;

    // The zip library appends to an archive that exists: one left by an
    // earlier attempt of this job would add its entries again.
    ZipHelper::Report report;
    bool compressed = FileHandler::remove(archive, false);
    // Runs only when the removal reported success; otherwise the job counts as not compressed and
    // the report stays as it was constructed.
    compressed = compressed
        && ZipHelper::compressItem(info->sourceFile, archive, usePassword, password, level,
                                   FileManager::fileNameWithoutPrefix(jobName), &report);
    // The two lists are filled in step, path and outgoing name at the same index, even after a
    // failure: the return code alone tells whether the archive is good.
    info->outputFiles.append(archive);
    info->outputNames.append(FileHandler::fittedName(jobName + QStringLiteral(".zip")));

    if (log) {
        LogMessage message;
        message.outfile = QFileInfo(archive).fileName();
        message.outfolder = QFileInfo(info->tempFolder).fileName();
        warnRenamed(log, report.renamed,
                    QStringLiteral("Name '%1' can't be kept as it is in the archive and was stored "
                                   "as '%4'"));
        for (const QString &clash : std::as_const(report.clashes))
            log->log(SevWarning,
                     QStringLiteral("Files of the job would have one name in the archive: %1"),
                     clash, false);
        if (compressed)
            log->log(SevInfo, QStringLiteral("Job was compressed"), message, false);
        else
            log->log(SevError,
                     QStringLiteral("Job can't be compressed: ")
                         + (report.cause.isEmpty() ? QStringLiteral("internal library error")
                                                   : report.cause),
                     message, true);
    }
    return compressed ? 0 : 2;
}
