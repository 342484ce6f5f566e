/*
 * Runs the external radozi program on a job file and hands the job on with the XML report attached
 * to its ticket. A job step first checks the ticket, the flow, the folders and the input, then
 * builds the command line from the element's options, runs the tool and judges the result, all
 * before the job is moved. The report is written to the job's temporary folder. A failure after
 * the run removes it and leaves the job where it was, while success passes it to moveFile, which
 * turns it into a dataset as the job is placed.
 */
#include "radoziplugin.h"
#include "core/environment/apppaths.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadata.h"
#include "core/plugin/applicationlookup.h"
#include "core/plugin/placementmessage.h"
#include "core/plugin/toolprocess.h"
#include "core/plugin/toolverdict.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <memory>

using namespace DVCore;

namespace {

// The section options and the radozi section each one skips, in order.
struct SectionOption
{
    const char *field;
    const char *section;
};
// The order of the rows is the order of the names after "-skip": Pages and XMPPacket excluded give
// "pagedata,xmp", however the element lists them. The left column must match the element's field
// names, the right one the tool's own words.
const SectionOption kSections[] = {
    {"Pages", "pagedata"},      {"Fonts", "fonts"},     {"ColorSpaces", "colors"},
    {"Images", "images"},       {"OPIComments", "opi"}, {"Bookmarks", "outlines"},
    {"Annotations", "annots"},  {"Links", "links"},     {"Actions", "actions"},
    {"Names", "names"},         {"Forms", "forms"},     {"XMPPacket", "xmp"},
};

// The most of the tool's standard output a message carries.
constexpr qsizetype kMessageBytes = 4096;

} // namespace

RADOziPlugin::RADOziPlugin()
{
    // Where the README and docs/configurators.md say: the folder "radozi"
    // in the applications folder (LOMVARD_APPLICATIONS_DIR).
    ApplicationLookup::Places places;
    places.applicationsFolder = QStringLiteral("radozi");
    places.folderPrograms = QStringList{QStringLiteral("radozi"), QStringLiteral("radozi.app")};
    // Stored below without the mutex, since no other thread can know the object while it is being
    // constructed. An empty result leaves the element not ready until a path is set.
    const QString path = ApplicationLookup::find(places);
    m_applicationPath = path;
    m_ready = !path.isEmpty() && QFileInfo::exists(path);
}

QString RADOziPlugin::getName()
{
    return XMLValues::RADOZI;
}

QString RADOziPlugin::getShortName()
{
    return QStringLiteral("RADozi");
}

QString RADOziPlugin::getFullName()
{
    return QStringLiteral("Apago RADozi");
}

bool RADOziPlugin::isSettableAppPath()
{
    return true;
}

QString RADOziPlugin::getApplicationPath()
{
    // The returned copy is made while the lock is still held, so a caller never sees a path that
    // is half replaced.
    QMutexLocker locker(&m_pathMutex);
    return m_applicationPath;
}

void RADOziPlugin::setApplicationPath(const QString &path)
{
    // A file that can't be run (a data file chosen by mistake) leaves the
    // element not ready, and the log says why, rather than failing every
    // job at its start.
    const bool exists = ToolProcess::checkRunnable(getShortName(), path);
    // The file check above runs outside the lock, so a slow disk doesn't hold up a job reading the
    // path. The path is stored even when the check fails: getApplicationPath then still shows what
    // was set, and the element is not ready.
    QMutexLocker locker(&m_pathMutex);
    m_applicationPath = path;
    m_ready = exists;
}

QString RADOziPlugin::getElementsPaneSection()
{
    return QStringLiteral("Metadata");
}

QString RADOziPlugin::getElementsPanePosition()
{
    return QStringLiteral("0450000000");
}

TaskCategory RADOziPlugin::getTaskCategory()
{
    return TaskCategoryExternalProcesses;
}

QStringList RADOziPlugin::skipList(const FlowObject &element)
{
    QStringList skip;
    for (const SectionOption &option : kSections) {
        // The match is exact: a missing field, an empty one or "Include" all leave the section in.
        if (element.getFieldAsString(QLatin1String(option.field)) == QLatin1String("Exclude"))
            skip.append(QLatin1String(option.section));
    }
    return skip;
}

QStringList RADOziPlugin::arguments(const QStringList &skip, const QString &xmlPath,
                                    const QString &jobPath)
{
    QStringList arguments;
    // With nothing to skip the switch is left out as well, since it would otherwise stand without
    // a value. For opi and links the arguments are -skip, "opi,links", -o, the report and the job.
    if (!skip.isEmpty())
        arguments << QStringLiteral("-skip") << skip.join(QLatin1Char(','));
    arguments << QStringLiteral("-o") << xmlPath << jobPath;
    return arguments;
}

JobResult RADOziPlugin::executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log)
{
    // The way out for a failing job before the move: it logs the text, cleans up and gives the
    // result to return. It must not be called before initBeforeStart has run.
    const auto fail = [this, log](const QString &text, const QString &argument = QString()) {
        if (log)
            log->log(SevError, text, argument, true);
        cleanupBeforeExit();
        return JobFailed;
    };
    initBeforeStart();
    if (log)
        log->log(SevProgress, QStringLiteral("Initializing Apago RADozi..."), false);

    // A missing ticket becomes a null action and ends in the same error as a corrupt one.
    const IJTAction action = ticket ? ticket->getActiveAction() : IJTAction();
    if (action.isNull())
        return fail(QStringLiteral("Internal job ticket is corrupt"));
    const QString elementId = action.getProperty(XMLKey::OBJECTID);
    // A missing flow likewise gives a null element. Once this check is passed, flow is known to be
    // set and is used below without another test.
    const FlowObject element = flow ? flow->getFlowObject(elementId) : FlowObject();
    if (element.isNull())
        return fail(QStringLiteral("Flow definition is corrupt: missing configurator object"));
    const QList<FlowObject> connections = flow->getOutgoingConnections(elementId);
    if (connections.isEmpty())
        return fail(QStringLiteral("Configurator has no outgoing connections"));
    // Further connections are ignored: the job goes to the first one's folder.
    const FlowObject destination =
        flow->getFlowObject(connections.first().getFieldAsString(XMLKey::DESTOBJECT));
    if (destination.isNull())
        return fail(QStringLiteral("Flow definition is corrupt: missing output folder for configurator"));
    const QString destinationFolder = destination.getFolderPath(true);
    // Tested before the tool runs, so that a missing folder doesn't cost a full run whose result
    // could not be placed.
    if (destinationFolder.isEmpty() || !QFileInfo(destinationFolder).isDir())
        return fail(QStringLiteral("Backing folder %1 for outgoing connection does not exist"),
                    destinationFolder);
    const QString jobPath = action.getProperty(XMLKey::SOURCEFILENAME);
    if (jobPath.isEmpty() || !QFileInfo::exists(jobPath))
        return fail(QStringLiteral("Input file '%1' does not exist"), jobPath);
    const QString tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir())
        return fail(QStringLiteral("Temporary folder %1 does not exist"), tempFolder);

    // In milliseconds: a property of "1.5" gives 1500. A missing or unusable value gives 24 hours
    // and a warning in the log.
    const int timeout = ToolProcess::jobTimeout(action, log);
    const QFileInfo jobInfo(jobPath);
    // Only the last suffix is replaced: report.final.pdf gives report.final.xml.
    const QString xmlPath = QDir::toNativeSeparators(
        tempFolder + QLatin1Char('/') + jobInfo.completeBaseName() + QStringLiteral(".xml"));
    const QStringList toolArguments =
        arguments(skipList(element), xmlPath, QDir::toNativeSeparators(jobPath));
    if (log)
        log->log(SevProgress, QStringLiteral("Executing task..."), false);

    // Read once, so the run and its error message name the same program even if the path is
    // changed meanwhile.
    const QString program = getApplicationPath();
    QProcess process;
    ToolProcess::Streams streams;
    const ToolProcess::Outcome outcome =
        ToolProcess::run(process, program, toolArguments, timeout, streams);
    // The report of a failed run is no one's: it does not stay behind.
    const auto failKeepingNothing = [&](const QString &text, const QString &argument) {
        // The tool may have failed before it wrote anything, hence the test. A report that can't
        // be removed is only a warning; the job still fails with the original text.
        if (QFileInfo::exists(xmlPath) && !FileHandler::remove(xmlPath, true) && log)
            log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), xmlPath, false);
        return fail(text, argument);
    };
    if (outcome == ToolProcess::NotStarted)
        return failKeepingNothing(QStringLiteral("Failed to start RADozi: %1"),
                                  QStringLiteral("'%1': %2").arg(program, process.errorString()));
    if (outcome == ToolProcess::TimedOut)
        return failKeepingNothing(QStringLiteral("RADozi exceeded timeout and will be aborted"),
                                  QString());

    // Line breaks are deleted, not replaced by spaces, to get a message of one line. Only the end
    // is then kept: of 5000 remaining bytes the first 904 are dropped.
    QByteArray standardOutput = streams.standardOutput.bytes();
    standardOutput.replace('\n', QByteArray());
    standardOutput.replace('\r', QByteArray());
    QString outputText = Tamsel::Encode::fromLocalText(standardOutput.right(kMessageBytes));
    // Empty when the tool ended well; otherwise the words for how it ended.
    const QString failure =
        ToolVerdict::judge(ToolVerdict::of(process, &streams.standardError));
    const QString errorWords = streams.standardError.lastLines();
    // The tool's words are the message; without any, the way it ended.
    if (!failure.isEmpty() && outputText.isEmpty())
        outputText = failure;
    // Both streams go into the message: "bad page" on standard output and "stopped" on standard
    // error give "bad page; stopped".
    if (!errorWords.isEmpty())
        outputText += (outputText.isEmpty() ? QString() : QStringLiteral("; ")) + errorWords;
    // Comes before the verdict on the exit, so a tool that failed without writing a report is
    // logged as a missing result file, with its own words as the argument.
    if (!QFileInfo(xmlPath).isFile())
        return failKeepingNothing(QStringLiteral("Can't find result file '%1'"), outputText);
    if (!failure.isEmpty())
        return failKeepingNothing(QStringLiteral("RADozi returned error: %1"), outputText);
    // The tool ended well and the report exists; this last look at the file itself can still fail
    // the job.
    const QString fault = ToolVerdict::outputFault(xmlPath, ToolVerdict::Output::File);
    if (!fault.isEmpty())
        return failKeepingNothing(QStringLiteral("RADozi failed: %1"), fault);
    if (log)
        log->log(SevInfo, QStringLiteral("RADozi finished processing successfully"), false);

    // The job keeps its file name in the next folder. From here on moveFile is in charge of the
    // report file.
    return JobResult(moveFile(jobPath, QDir(destinationFolder).filePath(jobInfo.fileName()), ticket,
                              log, element.getFieldAsString(QStringLiteral("DatasetName")),
                              xmlPath, destination.getUniqueId()));
}

int RADOziPlugin::moveFile(const QString &from, const QString &to, const IJT *ticket,
                           ILogInterface *log, const QString &datasetName,
                           const QString &datasetFile, const QString &folderId)
{
    Placement placement;
    placement.logMove = false;
    // Works on the ticket of the job being placed. It captures the parameters by reference, so it
    // must not be kept beyond the placeFile call below.
    placement.prepare = [&](IJT *placed) {
        // The caller owns the returned dataset, and a null pointer means that none was made.
        std::unique_ptr<Metadata> dataset(
            placed->createDataset(datasetName, MetadataXML, datasetFile));
        // Both messages name the place the job came from, the path under which the log knows it so
        // far. The file needn't exist there for its path to be made absolute.
        const QString previous = QFileInfo(from).absoluteFilePath();
        if (dataset) {
            if (log)
                log->log(SevInfo, QStringLiteral("Metadata was attached to asset '%1'"), previous,
                         false);
            // Reached only once the dataset exists. A report that can't be deleted doesn't fail
            // the job.
            if (!FileHandler::remove(datasetFile, true) && log)
                log->log(SevWarning, QStringLiteral("Can't remove file '%1'"), datasetFile, false);
        } else if (log) {
            // The job has left its folder: it goes on without the report
            // rather than stay blocked and unknown to the next element.
            log->log(SevWarning, QStringLiteral("Failed to attach metadata to asset '%1'"),
                     previous, false);
        }
    };
    return placeFile(from, to, folderId, ticket, log, placement);
}
