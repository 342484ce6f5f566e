#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/job/jobbasic.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobhandover.h"
#include "core/metadata/metadata.h"
#include "core/plugin/jobdeadline.h"
#include <QDir>
#include <QFileInfo>
#include <QSet>

// The outputs of a call's jobs: recorded by the job objects while the call
// runs (addJobCopyTask), frozen when a job's ticket changes after a send
// (markModifiedJob), dropped when the job fails (cancelJob), and committed
// by the entries manager once the call has returned (copyGeneratedJobs).
// All of it runs on the thread of the call.

using DVCore::FileHandler;
using DVCore::FileManager;
using DVCore::IJT;

namespace {

const QString kAlreadyProcessed = QStringLiteral("AlreadyProcessed");
const QString kYes = QStringLiteral("Yes");

QString absolutePath(const QString &path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

// The job-id part of the file name of a path; empty without a prefix.
QString prefixOf(const QString &path)
{
    return FileManager::getPrefix(QFileInfo(path).fileName());
}

void logForJob(JobBasic *job, int level, const QString &message, const QString &outFile,
               const QString &outFolder, const QString &argument)
{
    if (job)
        job->log(level, message, outFile, outFolder, QVariant(argument));
}

} // namespace

void BaseFrameworkEnvironment::addJobCopyTask(JobBasic *job, const QString &source,
                                              const QString &destination,
                                              const QString &stripFolderId, bool attachLog,
                                              const QString &datasetName, bool newJob,
                                              DVCore::OccurrenceFullInfo &occurrence)
{
    IJT *ticket = job ? job->ticket() : nullptr;
    if (!ticket) {
        log_assert(QStringLiteral("Job ticket is not available"),
                   QStringLiteral("BaseFrameworkEnvironment::addJobCopyTask"));
        return;
    }
    CopyTask task;
    task.source = absolutePath(source);
    task.destination = absolutePath(destination);
    task.stripFolderId = stripFolderId;
    task.attachLog = attachLog;
    task.newJob = newJob;
    task.datasetName = datasetName;
    task.job = job;
    task.occurrence = occurrence;
    m_CopyTasks[ticket].append(task);
}

void BaseFrameworkEnvironment::cancelJob(DVCore::IJT *ticket)
{
    if (!ticket)
        return;
    // The failed job goes to the problem jobs folder or is retried: its
    // file, and what it was about to send, must still be there after the
    // call, whatever the sends marked for removal.
    QSet<QString> keep;
    const auto tasks = m_CopyTasks.constFind(ticket);
    if (tasks != m_CopyTasks.constEnd()) {
        for (const CopyTask &task : *tasks)
            keep.insert(task.source);
    }
    const QString activeFile = absolutePath(ticket->getActiveFileName());
    if (!activeFile.isEmpty())
        keep.insert(activeFile);
    m_RemovedFiles.removeIf([&keep](const QString &path) { return keep.contains(path); });
    // Frozen tickets of the dropped tasks stay in the set until the commit.
    m_CopyTasks.remove(ticket);
}

void BaseFrameworkEnvironment::markModifiedJob(DVCore::IJT *ticket)
{
    auto tasks = m_CopyTasks.find(ticket);
    if (!ticket || tasks == m_CopyTasks.end())
        return;
    for (CopyTask &task : *tasks) {
        if (task.frozen)
            continue;
        task.frozen = true;
        task.frozenContinuation = ticket->createUpdated();
        task.frozenNewJob = ticket->createChild();
        m_FrozenTickets.insert(task.frozenContinuation);
        m_FrozenTickets.insert(task.frozenNewJob);
    }
}

QList<CopyTask> BaseFrameworkEnvironment::getCopyTasks(DVCore::IJT *ticket) const
{
    return m_CopyTasks.value(ticket);
}

void BaseFrameworkEnvironment::prepareGeneratedJobsToRename()
{
    for (auto it = m_CopyTasks.begin(); it != m_CopyTasks.end(); ++it) {
        QList<CopyTask> &tasks = it.value();
        if (it.key()->getState() == DVCore::IJTStateFailed || tasks.isEmpty())
            continue;

        QList<bool> sameVolume;
        sameVolume.reserve(tasks.size());
        for (const CopyTask &task : std::as_const(tasks))
            sameVolume.append(FileHandler::checkSameVolume(task.source, task.destination));

        // Outputs to another volume first, same-volume outputs last.
        qsizetype low = 0;
        qsizetype high = tasks.size() - 1;
        while (true) {
            while (low < tasks.size() && !sameVolume.at(low))
                ++low;
            while (high >= 0 && sameVolume.at(high))
                --high;
            if (low >= high)
                break;
            tasks.swapItemsAt(low, high);
            sameVolume.swapItemsAt(low, high);
        }

        // The last task of each source may move it when the source goes
        // anyway and stays on its volume; it runs after the source's copies.
        QSet<QString> seen;
        for (qsizetype i = tasks.size() - 1; i >= 0; --i) {
            CopyTask &task = tasks[i];
            if (seen.contains(task.source))
                continue;
            seen.insert(task.source);
            if (sameVolume.at(i) && m_RemovedFiles.contains(task.source)
                && task.source != m_LogFile)
                task.move = true;
        }
    }
}

void BaseFrameworkEnvironment::copyGeneratedJobs()
{
    prepareGeneratedJobsToRename();

    // The outputs go out only when the end of the run is the call's: a run
    // the watchdog gave up at its time-out is parked by the watchdog, and
    // the claim keeps the watchdog from doing so once outputs go out. The
    // call's own job carries its run (the jobs the call made carry none and
    // answer yes), so this is decided before the first output is placed.
    for (auto it = m_CopyTasks.constBegin(); it != m_CopyTasks.constEnd() && !isAborting(); ++it) {
        if (!DVCore::JobDeadline::claimResultsOf(it.key()))
            setAborting();
    }
    if (isAborting()) {
        // Nothing is committed, so nothing that was to be output may be
        // removed after the call either.
        QSet<QString> keep;
        for (auto it = m_CopyTasks.constBegin(); it != m_CopyTasks.constEnd(); ++it) {
            const QString activeFile = absolutePath(it.key()->getActiveFileName());
            if (!activeFile.isEmpty())
                keep.insert(activeFile);
            for (const CopyTask &task : it.value())
                keep.insert(task.source);
        }
        m_RemovedFiles.removeIf([&keep](const QString &path) { return keep.contains(path); });
    } else {
        FileManager *files = FileManager::instance();
        for (auto it = m_CopyTasks.begin(); it != m_CopyTasks.end(); ++it) {
            IJT *ticket = it.key();
            if (ticket->getState() == DVCore::IJTStateFailed)
                continue; // failed after sending: none of its outputs go
            const QString activeFile = ticket->getActiveFileName();
            const QString jobPrefix = prefixOf(activeFile);
            QSet<QString> usedPrefixes;
            bool continued = false;
            bool failed = false;

            // Every output of the job goes out through the hand-over,
            // together or not at all; the job's own file goes with its last
            // step when the call removes it.
            QList<DVCore::HandOverOutput> outputs;
            QList<CopyTask *> sent;
            for (CopyTask &task : it.value()) {
                const bool continues = !task.newJob && !continued;
                const QFileInfo requested(task.destination);
                const QString folder = requested.absolutePath();
                const QString name = requested.fileName();
                QString destination;
                if (continues && !jobPrefix.isEmpty()) {
                    const QString ownPrefix = FileManager::getPrefix(name);
                    if (ownPrefix.isEmpty()) {
                        destination = QStringLiteral("_") + jobPrefix + QLatin1Char('_') + name;
                        usedPrefixes.insert(jobPrefix);
                    } else {
                        destination = name;
                        usedPrefixes.insert(ownPrefix);
                    }
                } else {
                    // Without a fresh prefix the output could take another
                    // job's name: it is not made.
                    destination = files->generateFileName(name, true, true);
                }
                if (destination.isEmpty()) {
                    failed = true;
                    logForJob(task.job, DVCore::SevError,
                              QStringLiteral("Job %11 could not be placed in folder %12"), name,
                              folder, conv(name) + QLatin1Char(',') + conv(QFileInfo(folder).fileName()));
                    continue;
                }
                IJT *outTicket = nullptr;
                if (continues) {
                    outTicket = task.frozen ? task.frozenContinuation->createUpdated()
                                            : ticket->createUpdated();
                    continued = true;
                } else {
                    outTicket = task.frozen ? task.frozenNewJob->createUpdated()
                                            : ticket->createChild();
                    outTicket->setChildJob(false);
                }
                if (task.attachLog)
                    delete outTicket->createDataset(task.datasetName, DVCore::MetadataOpaque,
                                                    m_LogFile);
                outTicket->setState(DVCore::IJTStateMoved);
                outTicket->addOccurrence(task.occurrence);
                DVCore::HandOverOutput output;
                output.item = task.source;
                output.folder = folder;
                output.name = destination;
                output.folderId = task.stripFolderId;
                output.copy = !task.move;
                output.ticket.reset(outTicket);
                outputs.append(output);
                sent.append(&task);
            }
            const QString jobFile = absolutePath(activeFile);
            const bool releases = !failed && !jobFile.isEmpty() && m_RemovedFiles.contains(jobFile);
            if (!failed && !outputs.isEmpty()) {
                const DVCore::HandOverResult handed = DVCore::JobHandOver::place(
                    outputs, ticket, jobFile,
                    releases ? DVCore::JobHandOver::Release::Remove
                             : DVCore::JobHandOver::Release::Keep,
                    nullptr);
                failed = !handed.ok;
                for (qsizetype i = 0; i < outputs.size(); ++i) {
                    const CopyTask &task = *sent.at(i);
                    const QFileInfo output(outputs.at(i).placed.isEmpty()
                                               ? QDir(outputs.at(i).folder).filePath(outputs.at(i).name)
                                               : outputs.at(i).placed);
                    const QString outFolderName = QFileInfo(output.absolutePath()).fileName();
                    const QString names = conv(output.fileName()) + QLatin1Char(',') + conv(outFolderName);
                    if (outputs.at(i).placed.isEmpty()) {
                        logForJob(task.job, DVCore::SevError,
                                  QStringLiteral("Job %11 could not be placed in folder %12: ")
                                      + handed.cause,
                                  output.fileName(), output.absolutePath(), names);
                        continue;
                    }
                    if (task.attachLog)
                        logForJob(task.job, DVCore::SevInfo,
                                  QStringLiteral("Attached log file to job as metadata dataset %1"),
                                  output.fileName(), output.absolutePath(), task.datasetName);
                    logForJob(task.job, DVCore::SevInfo,
                              QStringLiteral("Job %11 was placed in folder %12"), output.fileName(),
                              output.absolutePath(), names);
                }
                if (releases && handed.ok)
                    m_RemovedFiles.removeAll(jobFile);
            }

            if (failed) {
                ticket->setState(DVCore::IJTStateFailed);
                ProblemFile problem;
                problem.info.sourceFilePath = activeFile;
                problem.ticket = ticket;
                markProblemFile(problem);
                // The problem jobs folder takes the job's file; should that
                // fail, the file stays where it is rather than be removed.
                const QString keep = absolutePath(activeFile);
                m_RemovedFiles.removeAll(keep);
            } else if (!jobPrefix.isEmpty() && !usedPrefixes.contains(jobPrefix)) {
                // No output continued the job under its own name: it is done.
                DVCore::IJTAction action = ticket->getActiveAction();
                action.setProperty(kAlreadyProcessed, kYes);
                ticket->setHiddenMark(kYes);
                ticket->save();
            }
        }
    }

    // Committed (or dropped) once: a second call finds nothing to do.
    m_CopyTasks.clear();
    qDeleteAll(m_FrozenTickets);
    m_FrozenTickets.clear();
}
