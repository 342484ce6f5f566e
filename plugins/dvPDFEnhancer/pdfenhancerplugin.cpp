#include "pdfenhancerplugin.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/applicationlookup.h"
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace DVCore;

PDFEnhancerPlugin::PDFEnhancerPlugin()
{
    ApplicationLookup::Places places;
    places.pathNames = QStringList{QStringLiteral("PDF Enhancer.app")};
    places.bundleId = QStringLiteral("com.apago.PDFEnhancer2");
    const QString program = ApplicationLookup::find(places);
    if (!program.isEmpty())
        m_applicationPath = toolBesideBundle(program);
    m_ready = !m_applicationPath.isEmpty() && QFileInfo(m_applicationPath).isFile();
}

QString PDFEnhancerPlugin::toolBesideBundle(const QString &program)
{
    // The bundle is the innermost ".app" folder around the program (the
    // program itself when it stands alone).
    QString bundle = QFileInfo(program).absoluteFilePath();
    for (QString path = bundle; !path.isEmpty() && path != QLatin1String("/");
         path = QFileInfo(path).absolutePath()) {
        if (path.endsWith(QLatin1String(".app"))) {
            bundle = path;
            break;
        }
    }
    if (!QFileInfo::exists(bundle))
        return QString();
    return QFileInfo(bundle).absolutePath() + QStringLiteral("/pdfe");
}

QString PDFEnhancerPlugin::getName()
{
    return XMLValues::PDFENHANCER;
}

QString PDFEnhancerPlugin::getShortName()
{
    return QStringLiteral("PDF Enhancer");
}

QString PDFEnhancerPlugin::getFullName()
{
    return QStringLiteral("Apago PDF Enhancer");
}

bool PDFEnhancerPlugin::isSettableAppPath()
{
    return true;
}

QString PDFEnhancerPlugin::getApplicationPath()
{
    QMutexLocker locker(&m_pathMutex);
    return m_applicationPath;
}

void PDFEnhancerPlugin::setApplicationPath(const QString &path)
{
    // A file that can't be run (a data file chosen by mistake) leaves the
    // element not ready, and the log says why, rather than failing every
    // job at its start.
    const bool exists = ToolProcess::checkRunnable(getShortName(), path);
    QMutexLocker locker(&m_pathMutex);
    m_applicationPath = path;
    m_ready = exists;
}

TaskCategory PDFEnhancerPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

bool PDFEnhancerPlugin::moveProblemJobOnLogError()
{
    return false;
}

JobResult PDFEnhancerPlugin::executeJobImplCustomPart(const Flow *, const IJT *ticket,
                                                      IJTAction action, CustomPartOutput *output,
                                                      ILogInterface *log)
{
    const auto fail = [this, log](const QString &text) {
        if (log)
            log->log(SevError, text, true);
        cleanupBeforeExit();
        return JobFailed;
    };
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Apago PDF Enhancer..."), false);
    const int timeout = ToolProcess::jobTimeout(action, log);

    const QString jobPath = output->inputFile;
    const QFileInfo jobInfo(jobPath);
    const QString name = jobInfo.fileName();
    const QString base = jobInfo.completeBaseName();
    const QString prefix = getName() + QLatin1Char('_');
    const QString resultPath =
        QDir::toNativeSeparators(output->tempFolder + QLatin1Char('/') + prefix + name);
    const QString logPath = QDir::toNativeSeparators(output->tempFolder + QLatin1Char('/') + prefix
                                                     + base + QStringLiteral(".log"));
    const QString logName = base + QStringLiteral(".log");

    const QString target = QDir::toNativeSeparators(
        output->element.getFieldAsString(QStringLiteral("Targets"), ticket, log));
    if (target.isEmpty())
        return fail(QStringLiteral("PDFEnhancer target not specified in properties"));

    const QStringList arguments{QStringLiteral("-o"),   resultPath, QStringLiteral("-f"), target,
                                QStringLiteral("-log"), logPath,    QDir::toNativeSeparators(jobPath)};
    if (log)
        log->log(SevProgress, QStringLiteral("Executing PDFEnhancer..."), false);
    const QString program = getApplicationPath();
    QProcess process;
    ToolProcess::Streams streams;
    const ToolProcess::Outcome outcome =
        ToolProcess::run(process, program, arguments, timeout, streams);
    // Whatever the tool left in the temporary folder goes when the job is
    // done, also when it is not delivered.
    output->removeFiles.append(resultPath);
    output->removeFiles.append(logPath);
    if (outcome == ToolProcess::NotStarted)
        return fail(QStringLiteral("Failed to start PDFEnhancer '%1': %2")
                        .arg(program, process.errorString()));
    if (outcome == ToolProcess::TimedOut)
        return fail(QStringLiteral("PDFEnhancer exceeded timeout and will be aborted"));

    // The tool's log goes along only when it wrote one: a listed file that
    // does not exist would fail the placement of the whole job.
    const bool toolLog = QFileInfo(logPath).isFile();
    // A tool that crashed or failed may have written part of its result:
    // only a whole run with a whole result is a success.
    const QString failure = ToolVerdict::judge(ToolVerdict::of(process, &streams.standardError),
                                               resultPath, ToolVerdict::Output::Pdf);
    if (failure.isEmpty()) {
        output->resultLevel = LogFileSuccess;
        output->dataFiles.append(resultPath);
        output->dataFileNames.append(name);
        if (toolLog) {
            output->logFiles.append(logPath);
            output->logFileNames.append(logName);
            output->logFile = logPath;
        }
        if (log)
            log->log(SevInfo,
                     QStringLiteral("PDFEnhancer finished processing successfully; result file '%1'"),
                     resultPath, false);
        return JobFinished;
    }

    // The job goes on whole, as an error.
    output->resultLevel = LogFileError;
    output->dataFiles.append(jobPath);
    output->dataFileNames.append(name);
    if (toolLog) {
        // The tool's own log is delivered; its standard output never
        // replaces it.
        output->logFiles.append(logPath);
        output->logFileNames.append(logName);
        output->logFile = logPath;
    } else {
        output->logData = streams.standardOutput.text();
    }
    if (log) {
        // One error with the cause, and the tool's last words (those on
        // standard error, else those on standard output).
        QString cause = failure;
        const QString words = !streams.standardError.isEmpty() ? streams.standardError.lastLines()
                                                               : streams.standardOutput.lastLines();
        if (!words.isEmpty())
            cause += QStringLiteral("; it said: ") + words;
        log->log(SevError, QStringLiteral("PDFEnhancer failed: %1"), cause, true);
    }
    return JobFinished;
}
