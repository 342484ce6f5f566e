#include "pdfenhancerplugin.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/toolprocess.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>

using namespace DVCore;

PDFEnhancerPlugin::PDFEnhancerPlugin()
{
    const QString program = AppleFiles::getApplicationPath(QStringLiteral("PDF Enhancer.app"),
                                                           QStringLiteral("com.apago.PDFEnhancer2"));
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
    const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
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
    QProcess process;
    const ToolProcess::Outcome outcome =
        ToolProcess::run(process, getApplicationPath(), arguments, timeout);
    if (outcome == ToolProcess::NotStarted)
        return fail(QStringLiteral("Failed to start PDFEnhancer"));
    if (outcome == ToolProcess::TimedOut)
        return fail(QStringLiteral("PDFEnhancer exceeded timeout and will be aborted"));

    // The tool's log goes along only when it wrote one: a listed file that
    // does not exist would fail the placement of the whole job.
    const bool toolLog = QFileInfo(logPath).isFile();
    if (QFileInfo(resultPath).isFile()) {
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

    output->resultLevel = LogFileError;
    output->dataFiles.append(jobPath);
    output->dataFileNames.append(name);
    const QByteArray standardOutput = process.readAllStandardOutput();
    const QByteArray standardError = process.readAllStandardError();
    if (toolLog) {
        // The tool's own log is delivered; its standard output never
        // replaces it.
        output->logFiles.append(logPath);
        output->logFileNames.append(logName);
        output->logFile = logPath;
    } else {
        output->logData = standardOutput;
    }
    if (log && !standardOutput.isEmpty())
        log->log(SevInfo, QStringLiteral("PDFEnhancer returned: %1"),
                 Tamsel::Encode::fromLocalText(standardOutput), true);
    if (log && !standardError.isEmpty())
        log->log(SevError, QStringLiteral("PDFEnhancer returned error: %1"),
                 Tamsel::Encode::fromLocalText(standardError), true);
    return JobFinished;
}
