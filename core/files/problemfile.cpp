// Moving failed jobs into the problem jobs folder (part of FileHandler).
#include "core/environment/alertmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemjobmanager.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace DVCore {

namespace {

QMutex s_problemFolderMutex; // guards s_problemFolder
QString s_problemFolder;

const QString kContext = QStringLiteral("FileHandler::moveProblemFile");
const QString kAlertContext = QStringLiteral("Alert");

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// An error of the move, logged through the job's logger.
void logMoveError(ILogInterface *log, const QString &operation, const QString &argument,
                  const QString &outFolder, const QString &outFile, const QString &flowName)
{
    LogMessage message;
    message.severity = SevError;
    message.operation = operation;
    message.argument = argument;
    message.outfolder = outFolder;
    message.outfile = outFile;
    message.flow = flowName;
    log->log(message, false);
}

QString alertLine(const QString &line)
{
    return LocalizeManager::instance()->getLocalizedAdminAlert(line, kAlertContext);
}

// The alert about a failed job, beginning with `headline`.
void queueAlert(const QString &headline, const QString &jobPath, const QString &destination,
                const QString &problemMessage)
{
    AlertManager *alerts = AlertManager::instance();
    if (!alerts->acceptMessage())
        return;
    QString text = alertLine(headline);
    text += alertLine(QStringLiteral("Problem job: %1\n")).arg(jobPath);
    text += alertLine(QStringLiteral("Problem jobs folder: %1\n"))
                .arg(QFileInfo(destination).absoluteFilePath());
    if (!problemMessage.isEmpty()) {
        text += alertLine(QStringLiteral("Error message:\n"));
        text += alertLine(problemMessage);
    }
    alerts->addMessage(text);
}

} // namespace

void FileHandler::setProblemFolder(const QString &path)
{
    QMutexLocker locker(&s_problemFolderMutex);
    s_problemFolder = path;
}

QString FileHandler::problemFolder()
{
    QMutexLocker locker(&s_problemFolderMutex);
    return s_problemFolder;
}

bool FileHandler::moveProblemFile(const ProblemJobInfo *info, ILogInterface *log, const Flow *flow,
                                  IJT *ticket)
{
    const QString problemFolder = FileHandler::problemFolder();
    if (!info) {
        log_assert(QStringLiteral("Problem job info is empty"), kContext);
        return true;
    }
    // The job's logger may change its problem data while it logs: work on
    // a copy.
    const ProblemJobInfo problem = *info;
    const QString jobPath = problem.sourceFilePath;
    if (jobPath.isEmpty() || !itemExists(jobPath)) {
        log_debug(QStringLiteral("Problem file does not exist: ") + jobPath, kContext);
        return true;
    }
    if (!log)
        log = FileHandler::logInterface();
    if (!log)
        log = Logging::instance();

    const QFileInfo jobInfo(jobPath);
    const QString jobName = jobInfo.fileName();
    const QString jobFolder = jobInfo.absolutePath();
    const QString flowName = flow ? flow->getFlowName() : QString();
    const QString flowFolder = flow ? flow->getFolderName() : QString();

    if (problemFolder.isEmpty() || !QFileInfo(problemFolder).isDir()) {
        logMoveError(log, QStringLiteral("Problem jobs folder '%3' does not exist"), QString(),
                     problemFolder, jobName, flowName);
        return false;
    }

    QString destination = problemFolder;
    if (!flowFolder.isEmpty()) {
        // The flow's folder name becomes one safe name inside the folder.
        const QString subFolder = QDir(problemFolder).absoluteFilePath(
            FileManager::fixupUnallowedSymbols(flowFolder, true, true));
        int error = 0;
        if (!itemExists(subFolder) && ::mkdir(QFile::encodeName(subFolder).constData(), 0777) != 0)
            error = errno;
        // Another job may have made it at the same moment.
        if (QFileInfo(subFolder).isDir() && !QFileInfo(subFolder).isSymLink()) {
            destination = subFolder;
        } else {
            // Something else of its name is in the way: no folder there.
            if (error == 0 || error == EEXIST)
                error = ENOTDIR;
            logMoveError(log, QStringLiteral("Failed to create problem jobs folder '%3': %1"),
                         QString::fromLocal8Bit(std::strerror(error)), subFolder, jobName, flowName);
        }
    }

    QString target = QDir(destination).absoluteFilePath(jobName);
    FileManager *fileManager = FileManager::instance();
    const bool ownName = !FileManager::getPrefix(jobName).isEmpty();
    bool done;
    bool targetExisted = false;
    QString blocked; // the path blocked in the file manager, if any
    // The job's record goes into its ticket, on the disk, before the job
    // goes into the folder: a kill between the two leaves a job that its
    // element takes again, never a parked job without its record.
    bool recorded = false;
    FilePrivate::clearFailureCause();
    if (ownName) {
        if (ticket)
            recorded = ProblemJobManager::instance()->recordProblemJob(&problem, log, flow, ticket,
                                                                      target);
        // An item of the same prefixed name is an older copy of this very
        // job, which the move replaces. A move that fails leaves it in
        // place, so it must not be deleted then.
        targetExisted = itemExists(target);
        fileManager->block(target);
        blocked = target;
        done = FileHandler::rename(jobPath, target, true, nullptr);
    } else {
        // Without a unique prefix an item of the same name is another job:
        // it is never replaced. The job gets the first free name
        // ("report2.pdf", ...), and a name taken meanwhile is chosen again.
        const FilePrivate::NamePicker freeName =
            [&](const QString &folder, const QString &name, bool, QString *result,
                bool *mustBeNew) {
                if (name.startsWith(QLatin1String("._"))) {
                    // The job's companion, copied beside the name it got.
                    *result = name;
                    *mustBeNew = false;
                    return true;
                }
                const QString wanted = folder + QLatin1Char('/') + name;
                *result = itemExists(wanted) ? FileHandler::getVersionName(wanted) : name;
                *mustBeNew = true;
                const QString candidate = folder + QLatin1Char('/') + *result;
                if (candidate != blocked) {
                    // Nothing of this job stands at the name blocked before.
                    if (!blocked.isEmpty())
                        fileManager->unblock(blocked);
                    fileManager->block(candidate);
                    blocked = candidate;
                }
                return true;
            };
        QString finalPath;
        done = FilePrivate::renamePicked(jobPath, target, finalPath, freeName, true, nullptr);
        if (done)
            target = finalPath;
    }
    if (done) {
        LogMessage moved;
        moved.severity = SevError;
        if (!problem.reason.isEmpty()) {
            moved.operation = QStringLiteral(
                "Job '%4' was moved from folder '%3' to the problem jobs folder. Reason: %1");
            moved.argument = problem.reason;
        } else {
            moved.operation = QStringLiteral("Job '%4' was moved from folder '%3' to the problem "
                                             "jobs folder. Reason: see previous log message(s)");
        }
        moved.outfile = jobName;
        moved.outfolder = jobFolder;
        log->log(moved, false);
        ProblemJobManager::instance()->addProblemJob(&problem, log, flow, ticket, target, recorded);
        if (!blocked.isEmpty()) // empty: the job was in place already
            fileManager->unblock(blocked);
        queueAlert(QStringLiteral("Job was moved to problem jobs folder\n"), jobPath, destination,
                   problem.message);
        return true;
    }

    // The file layer's reason (a full disk, a folder that can't be
    // written); without one the item is taken to be held by another
    // program.
    const QString cause = FilePrivate::failureCause();
    if (recorded) {
        // The job stays where it is: its history does not say it failed
        // here. The record stays in the ticket until the job is parked.
        ticket->takeLastOccurence();
        ticket->save();
    }
    if (cause.isEmpty()) {
        logMoveError(log,
                     QStringLiteral("File or folder '%4' in folder '%3' is in use by external process"),
                     QString(), jobFolder, jobName, flowName);
    } else {
        logMoveError(log,
                     QStringLiteral("File or folder '%4' in folder '%3' can't be moved to the problem "
                                    "jobs folder: %1"),
                     cause, jobFolder, jobName, flowName);
    }
    // Whatever now lies at the target is kept when it is an older copy, when
    // the job itself is no longer at its place, or when the job has no
    // prefix (a failed move of it never leaves anything under the name it
    // chose: what lies there belongs to another job).
    // A move that stopped before it chose a name blocked nothing.
    if (!blocked.isEmpty()) {
        if (targetExisted || !itemExists(jobPath) || !ownName)
            fileManager->unblock(blocked);
        else
            fileManager->removeBlocked(blocked);
    }
    queueAlert(QStringLiteral("Job failed but can not be moved to problem jobs folder\n"), jobPath,
               destination, problem.message);
    return false;
}

} // namespace DVCore
