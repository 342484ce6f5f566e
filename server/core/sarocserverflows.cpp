#include "server/core/sarocserver.h"
#include "server/flowcheck/flowexportmanager.h"
#include "server/flowcheck/flowvalidator.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/lifeshare.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/damagedfile.h"
#include "core/files/filehandler.h"
#include "core/files/pathnames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <csignal>
#include <memory>

using namespace DVCore;

namespace {

const QString kRunningAbort = QStringLiteral("Flow is running; stop the flow before submitting");
const QString kInternalAbort = QStringLiteral("Failed to add flow; internal server error");
const QString kStaleAbort = QStringLiteral(
    "Flow was changed by another designer since it was loaded; reload the flow before submitting");
const QString kDeletedAbort = QStringLiteral(
    "Flow was deleted by another designer since it was loaded; it is not stored again");
const QString kLockedRemoval =
    QStringLiteral("Flow '%1' is locked; it can't be deleted before it is unlocked");
// The header field that numbers the stored versions of a flow.
const QString kRevision = QStringLiteral("Revision");

// The file of the deleted flows' ids in the main folder, its root and
// items, and the bounds a file read back is held to.
const QString kDeletedFlowsFile = QStringLiteral("DeletedFlows.xml");
const QString kDeletedFlowsRoot = QStringLiteral("DeletedFlows");
const QString kDeletedFlowTag = QStringLiteral("Flow");
const QString kDeletedFlowId = QStringLiteral("Id");
// On a deletion begun and not yet finished: the flow's file and folder.
const QString kDeletedFlowFile = QStringLiteral("UnfinishedFile");
const QString kDeletedFlowFolder = QStringLiteral("UnfinishedFolder");
constexpr qint64 kDeletedFlowsFileMost = 8 * 1024 * 1024;
constexpr qsizetype kFlowIdMost = 256;

// A flow file without the field (written by hand or by an older server)
// is version 0.
QString revisionOf(const Flow &flow)
{
    const FlowObjectField field = flow.getHeader().getField(kRevision, false);
    return field.isNull() || field.getValue().isEmpty() ? QStringLiteral("0") : field.getValue();
}

bool namesRevision(const Flow &flow)
{
    return !flow.getHeader().getField(kRevision, false).isNull();
}

// A submission that names the version it was made from is taken only when
// that is still the stored one; one that names none (a caller that keeps
// no versions) is taken as before.
bool isStale(const Flow &stored, const Flow &submitted)
{
    return namesRevision(submitted) && revisionOf(stored) != revisionOf(submitted);
}

void setRevision(Flow &flow, const QString &revision)
{
    FlowObject header = flow.getHeader();
    if (header.isNull())
        return;
    if (!header.hasField(kRevision))
        header.createField(kRevision);
    header.getField(kRevision).setValue(revision);
}

QString nextRevision(const QString &revision)
{
    bool ok = false;
    const qulonglong number = revision.toULongLong(&ok);
    return QString::number(ok ? number + 1 : 1);
}

bool isLocked(const Flow &flow)
{
    const FlowObjectField field = flow.getHeader().getField(XMLKey::LOCKED, false);
    return !field.isNull() && field.getValue().compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
}

// A flow's folder name becomes a path below the backing and problem roots:
// it must be one plain name, never a way out of them.
bool isSingleFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

void logWithFolder(Severity severity, const QString &operation, const QString &argument,
                   const QString &folder)
{
    LogMessage message;
    message.severity = severity;
    message.operation = operation;
    message.argument = argument;
    message.folder = folder;
    SarocServer::logInterface()->log(message, false);
}

// Removes `root`/`name` when it lies inside `root` after links are
// resolved; true when it is gone (or was never there).
bool removeConfined(const QString &root, const QString &name, bool *refused = nullptr)
{
    const QString path = QDir(root).filePath(name);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    if (!PathNames::isInside(path, root)) {
        log_assert(QStringLiteral("Flow folder lies outside its root; not removed: ") + path,
                   QStringLiteral("SarocServer::removeFlow"));
        if (refused)
            *refused = true;
        return false;
    }
    return FileHandler::removeFolder(path);
}

// The jobs a folder holds: its entries but the hidden ones (a job's
// companions and working files start with a dot).
int jobsIn(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The jobs waiting in a flow's base folder: those of each of its
// auto-managed and hidden working folders.
int waitingJobsBelow(const QString &flowBase)
{
    int jobs = 0;
    for (const QString &pass : {QStringLiteral("automanaged"), QStringLiteral("internal")}) {
        const QDir root(QDir(flowBase).filePath(pass));
        for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            jobs += jobsIn(root.filePath(folder));
    }
    return jobs;
}

} // namespace

// --- Deleted flows ---------------------------------------------------------------------

void SarocServer::loadDeletedFlows()
{
    const QString context = QStringLiteral("SarocServer::loadDeletedFlows");
    const QString mainFolder = mServerSettings.getMainFolder();
    if (mainFolder.isEmpty())
        return;
    const QString path = QDir(mainFolder).filePath(kDeletedFlowsFile);
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // Not damaged: it stays for the next start. The list starts empty.
        logInterface()->log(SevError,
                            QStringLiteral("The list of deleted flows '%1' can't be read; copies of "
                                           "flows deleted before this start are not refused"),
                            path, false);
        log_debug(file.errorString(), context);
        return;
    }
    const qint64 size = file.size();
    const QByteArray bytes = size > kDeletedFlowsFileMost ? QByteArray() : file.read(kDeletedFlowsFileMost + 1);
    file.close();
    QDomDocument document;
    const bool parsed = size <= kDeletedFlowsFileMost && bytes.size() <= kDeletedFlowsFileMost
        && bool(document.setContent(bytes))
        && document.documentElement().tagName() == kDeletedFlowsRoot;
    if (!parsed) {
        // A file too large to be read is judged by its size alone.
        const bool read = size <= kDeletedFlowsFileMost && bytes.size() <= kDeletedFlowsFileMost;
        const QString aside = setAsideDamagedFile(path, AsideName::Stamped, read ? &bytes : nullptr);
        logInterface()->log(SevError,
                            QStringLiteral("The list of deleted flows '%1' is damaged or too large; copies "
                                           "of flows deleted before this start are not refused"),
                            path, false);
        if (!aside.isEmpty())
            logInterface()->log(SevWarning, QStringLiteral("The damaged list of deleted flows was set aside as '%1'"),
                                aside, false);
        return;
    }
    QStringList ids;
    QSet<QString> seen;
    QHash<QString, QPair<QString, QString>> unfinished;
    for (QDomElement item = document.documentElement().firstChildElement(kDeletedFlowTag); !item.isNull();
         item = item.nextSiblingElement(kDeletedFlowTag)) {
        const QString id = item.attribute(kDeletedFlowId);
        if (id.isEmpty() || id.size() > kFlowIdMost || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
        if (item.hasAttribute(kDeletedFlowFile))
            unfinished.insert(id, {item.attribute(kDeletedFlowFile), item.attribute(kDeletedFlowFolder)});
    }
    if (ids.size() > kMostDeletedFlows)
        ids = ids.mid(ids.size() - kMostDeletedFlows);
    log_debug(QStringLiteral("Deleted flows known: ") + QString::number(ids.size()), context);
    QMutexLocker locker(&m_deletedFlowsMutex);
    m_deletedFlowIds = ids;
    m_unfinishedDeletions = unfinished;
}

void SarocServer::finishCutDeletions()
{
    QHash<QString, QPair<QString, QString>> unfinished;
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        unfinished = m_unfinishedDeletions;
    }
    if (unfinished.isEmpty())
        return;
    const QDir flows(mServerSettings.getFlowsFolder());
    for (auto it = unfinished.cbegin(); it != unfinished.cend(); ++it) {
        const QString &fileName = it->first;
        // The record is the decision; the flow's name is read from its file
        // while there is one.
        QString flowName = fileName;
        if (!fileName.isEmpty() && QFileInfo(fileName).fileName() == fileName) {
            std::unique_ptr<Flow> flow(Flow::open(flows.filePath(fileName)));
            if (flow && flow->getId() == it.key())
                flowName = flow->getFlowName();
        }
        logInterface()->log(flowMessage(SevWarning,
                                        QStringLiteral("Flow '%1' was being deleted when the server "
                                                       "stopped; its deletion is finished now"),
                                        flowName, flowName),
                            false);
        if (!removeDeletedFlowFiles(fileName, it->second, flowName))
            continue; // logged; the next start tries again
        {
            QMutexLocker locker(&m_deletedFlowsMutex);
            m_unfinishedDeletions.remove(it.key());
        }
        recordDeletedFlow(it.key(), true);
    }
}

bool SarocServer::wasDeleted(const QString &flowId) const
{
    QMutexLocker locker(&m_deletedFlowsMutex);
    return m_deletedFlowIds.contains(flowId);
}

bool SarocServer::recordDeletedFlow(const QString &flowId, bool deleted)
{
    QStringList before;
    QStringList after;
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        before = m_deletedFlowIds;
        after = before;
        after.removeAll(flowId);
        if (deleted)
            after.append(flowId);
        // The oldest go first: a designer's copy of a flow deleted that long
        // ago is no longer told apart from an import.
        if (after.size() > kMostDeletedFlows)
            after = after.mid(after.size() - kMostDeletedFlows);
        m_deletedFlowIds = after;
    }
    const QString mainFolder = mServerSettings.getMainFolder();
    if (mainFolder.isEmpty())
        return true; // a server without a main folder keeps the list in memory
    QDomDocument document;
    QDomElement root = document.createElement(kDeletedFlowsRoot);
    document.appendChild(root);
    QHash<QString, QPair<QString, QString>> unfinished;
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        unfinished = m_unfinishedDeletions;
    }
    for (const QString &id : std::as_const(after)) {
        QDomElement item = document.createElement(kDeletedFlowTag);
        item.setAttribute(kDeletedFlowId, id);
        const auto names = unfinished.constFind(id);
        if (names != unfinished.cend()) {
            item.setAttribute(kDeletedFlowFile, names->first);
            item.setAttribute(kDeletedFlowFolder, names->second);
        }
        root.appendChild(item);
    }
    // Through a temporary file, flushed, and one rename; the folder is
    // flushed last so that the new name is on the disk too.
    const QString path = QDir(mainFolder).filePath(kDeletedFlowsFile);
    QString cause;
    if (FileHandler::saveDomElement(document, path) && FileHandler::syncFolder(mainFolder, &cause))
        return true;
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        m_deletedFlowIds = before;
    }
    logInterface()->log(SevError,
                        QStringLiteral("The list of deleted flows '%1' can't be written"), path, false);
    if (!cause.isEmpty())
        log_debug(cause, QStringLiteral("SarocServer::recordDeletedFlow"));
    return false;
}

// --- Loading and look-ups ---------------------------------------------------------------

bool SarocServer::loadAllFlows(QStringList &loaded, QStringList &notLoaded)
{
    loadDeletedFlows();
    // A deletion a kill cut is finished before the flows are read, so the
    // deleted flow never comes back.
    finishCutDeletions();
    const QDir dir(mServerSettings.getFlowsFolder());
    const QString folder = dir.absolutePath();
    if (mServerSettings.getFlowsFolder().isEmpty() || !dir.exists()) {
        logInterface()->log(SevError, QStringLiteral("Flow folder '%1' does not exist"), folder, false);
        return false;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        Flow *flow = nullptr;
        if (file.fileName().endsWith(QLatin1String(".xml"), Qt::CaseSensitive))
            flow = Flow::open(file.absoluteFilePath());
        if (!flow) {
            logWithFolder(SevWarning, QStringLiteral("Flow file '%1' from folder '%2' can't be opened"),
                          file.fileName(), folder);
            continue;
        }
        const QString name = flow->getFlowName();
        if (addFlow(flow)) {
            loaded.append(name);
        } else {
            notLoaded.append(name);
            delete flow;
        }
    }
    return true;
}

bool SarocServer::addFlow(Flow *flow)
{
    if (!flow)
        return false;
    const QString id = flow->getId();
    {
        QMutexLocker locker(&m_flowsMutex);
        if (!m_flows.contains(id)) {
            m_flows.insert(id, FlowEntity{flow, FlowReady});
            return true;
        }
    }
    log_assert(QStringLiteral("Flow with such Id aready exists in flow database: ") + id,
               QStringLiteral("SarocServer::addFlow"));
    return false;
}

Flow *SarocServer::getFlowById(const QString &id)
{
    return getFlowById(id, true);
}

Flow *SarocServer::getFlowById(const QString &id, bool lock)
{
    if (!lock)
        return m_flows.value(id).flow;
    QMutexLocker locker(&m_flowsMutex);
    return m_flows.value(id).flow;
}

Flow *SarocServer::getFlowByName(const QString &name, bool lock)
{
    QMutexLocker locker(lock ? &m_flowsMutex : nullptr);
    for (const FlowEntity &entity : std::as_const(m_flows)) {
        if (entity.flow && entity.flow->getFlowName() == name)
            return entity.flow;
    }
    return nullptr;
}

QString SarocServer::flowIdOwningFolder(const QString &folderName, const QString &exceptFlowId)
{
    if (folderName.isEmpty())
        return QString();
    QMutexLocker locker(&m_flowsMutex);
    for (auto it = m_flows.cbegin(); it != m_flows.cend(); ++it) {
        if (it.key() != exceptFlowId && it->flow && it->flow->getFolderName() == folderName)
            return it.key();
    }
    return QString();
}

QString SarocServer::getFlowName(const QString &id)
{
    QMutexLocker locker(&m_flowsMutex);
    const Flow *flow = m_flows.value(id).flow;
    return flow ? flow->getFlowName() : QString();
}

QList<Flow *> SarocServer::getFlows()
{
    QList<Flow *> flows;
    QMutexLocker locker(&m_flowsMutex);
    for (const FlowEntity &entity : std::as_const(m_flows))
        flows.append(entity.flow);
    return flows;
}

QStringList SarocServer::listLoadedFlows()
{
    QMutexLocker locker(&m_flowsMutex);
    return m_flows.keys();
}

QString SarocServer::getFlowByIdAsXML(const QString &id)
{
    QString fileName;
    {
        QMutexLocker locker(&m_flowsMutex);
        const Flow *flow = m_flows.value(id).flow;
        if (!flow)
            return QString();
        fileName = flow->getFileName();
    }
    // The file is read after the lock: it is the stored text the designer
    // asks for, not the document in memory.
    if (fileName.isEmpty())
        return QString();
    QFile file(QDir(mServerSettings.getFlowsFolder()).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

SarocServer::FlowState SarocServer::getFlowState(const QString &id, bool lock)
{
    {
        QMutexLocker locker(lock ? &m_flowsMutex : nullptr);
        const auto it = m_flows.constFind(id);
        if (it != m_flows.constEnd())
            return it->state;
    }
    log_assert(QStringLiteral("Can't find a flow with such Id: ") + id,
               QStringLiteral("SarocServer::getFlowState"));
    return FlowReady;
}

void SarocServer::setFlowState(const QString &id, FlowState state, bool lock)
{
    {
        QMutexLocker locker(lock ? &m_flowsMutex : nullptr);
        const auto it = m_flows.find(id);
        if (it != m_flows.end()) {
            it->state = state;
            if (it->flow)
                it->flow->setFlowState(flowStateText(state));
            return;
        }
    }
    log_assert(QStringLiteral("Can't find a flow with such Id: ") + id,
               QStringLiteral("SarocServer::setFlowState"));
}

bool SarocServer::isRunning(const QString &id)
{
    const FlowState state = getFlowState(id, false);
    return state == FlowStarting || state == FlowRunning || state == FlowStopping;
}

// --- Submission -----------------------------------------------------------------------------

void SarocServer::addSubmitResult(const QString &message, const QString &flowId,
                                  const QString &objectId, const QString &fieldName)
{
    QMutexLocker locker(&m_submitResultsMutex);
    m_submitResults.append(SubmitResRecord{message, flowId, objectId, fieldName});
}

void SarocServer::addSubmitResult(const QList<SubmitResRecord> &records)
{
    QMutexLocker locker(&m_submitResultsMutex);
    m_submitResults.append(records);
}

QString SarocServer::getSubmitResult() const
{
    QList<SubmitResRecord> records;
    {
        QMutexLocker locker(&m_submitResultsMutex);
        records = m_submitResults;
    }
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Data"));
    document.appendChild(root);
    for (const SubmitResRecord &record : std::as_const(records)) {
        QDomElement element = document.createElement(
            record.objectId == XMLKey::ABORT ? XMLKey::ABORT : QStringLiteral("SubmitResult"));
        element.setAttribute(QStringLiteral("Success"), QStringLiteral("false"));
        element.setAttribute(QStringLiteral("Message"), record.message);
        element.setAttribute(QStringLiteral("FlowId"), record.flowId);
        element.setAttribute(QStringLiteral("ObjectId"), record.objectId);
        element.setAttribute(QStringLiteral("FieldName"), record.fieldName);
        root.appendChild(element);
    }
    return document.toString(4);
}

bool SarocServer::submitFlow(const QString &flowXml, QString &outFlowXml, QString &outResultXml,
                             bool validate, bool assignFolders)
{
    QMutexLocker client(&m_clientLock);
    {
        QMutexLocker locker(&m_submitResultsMutex);
        m_submitResults.clear();
    }
    const auto abort = [&](const QString &message) {
        addSubmitResult(message, QString(), XMLKey::ABORT, QString());
        outResultXml = getSubmitResult();
        return false;
    };

    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow) {
        outFlowXml = flowXml;
        return abort(QStringLiteral("Invalid flow syntax"));
    }
    if (validate && !FlowValidator::validateUniqueIds(flow.get())) {
        const QString text =
            QStringLiteral("Flow definition is corrupt: several flow objects have the same internal ID");
        outFlowXml = flowXml;
        addSubmitResult(text, QString(), QString(), QString());
        outResultXml = getSubmitResult();
        logInterface()->log(flowMessage(SevError, text, QString(), flow->getFlowName()), false);
        return false;
    }
    // The validator's records are read on this thread, right after the call
    // that filled them.
    const auto refused = [&](const QString &operation) {
        outFlowXml = flow->toXmlString();
        const QList<SubmitResRecord> records = FlowValidator::getErrList();
        addSubmitResult(records);
        outResultXml = getSubmitResult();
        logValidatorRecords(records, operation, *flow);
        return false;
    };
    const QString id = flow->getId();

    // Whether the server takes the submission is settled before any folder
    // is made, renamed or moved: a refused submission leaves every flow's
    // folders as they are. A loaded flow is claimed at once, so that it is
    // not activated while its folders and file change.
    Flow *existing = nullptr;
    QString refusal;
    QString storedRevision;
    {
        QMutexLocker locker(&m_flowsMutex);
        existing = getFlowById(id, false);
        // A designer's copy names the version it was made from; an import
        // names none and may bring a deleted flow back on purpose.
        if (!existing && wasDeleted(id) && namesRevision(*flow)) {
            refusal = kDeletedAbort;
        } else if (existing) {
            storedRevision = revisionOf(*existing);
            if (isStale(*existing, *flow))
                refusal = kStaleAbort;
            else if (getFlowState(id, false) != FlowReady || m_flowsBeingReplaced.contains(id))
                refusal = kRunningAbort;
            else
                m_flowsBeingReplaced.insert(id);
        }
    }
    if (!refusal.isEmpty()) {
        outFlowXml = flowXml;
        if (refusal == kStaleAbort || refusal == kDeletedAbort)
            logInterface()->log(flowMessage(SevWarning, QStringLiteral("Flow '%1' was not stored: ") + refusal,
                                            flow->getFlowName(), flow->getFlowName()),
                                false);
        return abort(refusal);
    }
    const auto release = qScopeGuard([&] {
        if (!existing)
            return;
        QMutexLocker locker(&m_flowsMutex);
        m_flowsBeingReplaced.remove(id);
    });
    // The rules that need no folder come first: a flow they refuse leaves
    // the disk as it was.
    if (validate && !FlowValidator::validateFlowRules(flow.get()))
        return refused(QStringLiteral("Flow validation error: %1"));

    // The folders a first submission makes for a flow the server does not
    // hold yet go again when the flow is refused: a refused flow leaves
    // nothing behind, and its name stays free for the next try.
    const QString priorFolder = flow->getFolderName();
    const bool known = existing != nullptr;
    const auto removeMadeFolders = [&] {
        const QString made = flow->getFolderName();
        if (known || !priorFolder.isEmpty() || made.isEmpty() || !isSingleFolderName(made))
            return;
        // The base folder was new (a first submission is refused when one of
        // that name exists); the problem jobs folder may be older, and goes
        // only when it is empty.
        const QString base = mServerSettings.getBaseFolder();
        if (!base.isEmpty())
            removeConfined(base, made);
        const QString problems = mServerSettings.getProblemFilesFolder();
        if (!problems.isEmpty())
            QDir(problems).rmdir(made);
    };
    if (assignFolders && !FlowValidator::setFlowBaseFolder(flow.get()))
        return refused(QStringLiteral("Flow validation error: %1"));
    if (validate) {
        if (!FlowValidator::validateFlow(flow.get())) {
            const bool result = refused(QStringLiteral("Flow validation error: %1"));
            if (assignFolders)
                removeMadeFolders();
            return result;
        }
        logInterface()->log(flowMessage(SevInfo, QStringLiteral("Flow '%1' was successfully validated"),
                                        flow->getFlowName(), flow->getFlowName()),
                            false);
    }

    // Every stored version gets a revision of its own; a designer submits
    // the revision it last had from the server.
    setRevision(*flow, nextRevision(storedRevision));
    outFlowXml = flow->toXmlString();
    const QDir flows(mServerSettings.getFlowsFolder());

    if (existing) {
        const QString path = flows.filePath(existing->getFileName());
        // A file that could not be written must not look stored: the flow
        // in memory would otherwise be re-read from the old file.
        if (existing->getFileName().isEmpty() || !flow->save(path, false))
            return abort(kInternalAbort);
        // The loaded flow changes in place: client operations using it end
        // first (none starts while the client lock is held).
        waitForFlowUses(id);
        existing->updateFromFile(path);
    } else {
        int n = 1;
        while (QFileInfo::exists(flows.filePath(QStringLiteral("Flow_%1.xml").arg(n))))
            ++n;
        const QString path = flows.filePath(QStringLiteral("Flow_%1.xml").arg(n));
        if (!flow->save(path, false))
            return abort(kInternalAbort);
        if (!addFlow(Flow::open(path)))
            return abort(kInternalAbort); // the file stays
    }
    outResultXml = QString();
    return true;
}

// --- Removal ----------------------------------------------------------------------------------

bool SarocServer::removeFlow(QString id)
{
    const QString context = QStringLiteral("SarocServer::removeFlow");
    QMutexLocker client(&m_clientLock);
    // A client operation still using the flow ends first; none starts
    // while the client lock is held.
    waitForFlowUses(id);
    QString folderName;
    QString fileName;
    QString flowName;
    {
        QMutexLocker locker(&m_flowsMutex);
        const auto it = m_flows.constFind(id);
        if (it == m_flows.cend() || it->state != FlowReady)
            return false;
        if (it->flow) {
            flowName = it->flow->getFlowName();
            // A locked flow goes only once its lock was opened (with its
            // password, where it has one) and the flow submitted again.
            if (isLocked(*it->flow)) {
                locker.unlock();
                logInterface()->log(flowMessage(SevWarning, kLockedRemoval, flowName, flowName), false);
                return false;
            }
            folderName = it->flow->getFolderName();
            fileName = it->flow->getFileName();
        }
    }
    // The deletion is on the disk before anything of the flow goes, with
    // what is to go: a copy of it is refused after any restart, a start
    // that finds it unfinished finishes it, and a deletion that could not
    // be recorded leaves the flow as it was.
    {
        QMutexLocker locker(&m_deletedFlowsMutex);
        m_unfinishedDeletions.insert(id, {fileName, folderName});
    }
    const auto forgetUnfinished = [&] {
        QMutexLocker locker(&m_deletedFlowsMutex);
        m_unfinishedDeletions.remove(id);
    };
    if (!recordDeletedFlow(id, true)) {
        forgetUnfinished();
        logInterface()->log(flowMessage(SevError,
                                        QStringLiteral("Flow '%1' was not deleted: its deletion can't be "
                                                       "recorded"),
                                        flowName, flowName),
                            false);
        return false;
    }
    {
        QMutexLocker locker(&m_flowsMutex);
        const auto it = m_flows.find(id);
        // Started meanwhile (activation takes no client lock): it stays.
        if (it == m_flows.end() || it->state != FlowReady) {
            locker.unlock();
            forgetUnfinished();
            recordDeletedFlow(id, false);
            return false;
        }
        // An abandoned element timer may still use the flow: it goes with
        // the timer's share then.
        LifeShare::retire(it->flow);
        m_flows.erase(it);
    }
    // The entry is gone; the files are removed without the flows lock (the
    // client lock keeps submissions out meanwhile).
#ifdef LOMVARD_TEST_HOOKS
    // Tests of the server program end it here, at the worst moment.
    if (!flowName.isEmpty() && qEnvironmentVariable("LOMVARD_TEST_KILL_DELETING_FLOW") == flowName)
        ::raise(SIGKILL);
#endif
    // A flow file that stays keeps the deletion unfinished: the next start
    // tries again.
    if (removeDeletedFlowFiles(fileName, folderName, flowName)) {
        forgetUnfinished();
        recordDeletedFlow(id, true);
    }
    return true;
}

bool SarocServer::removeDeletedFlowFiles(const QString &fileName, const QString &folderName,
                                         const QString &flowName)
{
    const QString context = QStringLiteral("SarocServer::removeFlow");
    const QDir flows(mServerSettings.getFlowsFolder());
    if (fileName.isEmpty() || QFileInfo(fileName).fileName() != fileName)
        return true;
    const QString flowFile = flows.filePath(fileName);
    if ((QFileInfo::exists(flowFile) || QFileInfo(flowFile).isSymLink())
        && !FileHandler::remove(flowFile, true))
        return false;
    removeFlowFolders(folderName, flowName);
    return true;
}

void SarocServer::removeFlowFolders(const QString &folderName, const QString &flowName)
{
    const QString context = QStringLiteral("SarocServer::removeFlow");

    const QString base = mServerSettings.getBaseFolder();
    const QString problems = mServerSettings.getProblemFilesFolder();
    if (base.isEmpty() || !QFileInfo(base).isDir()) {
        log_assert(QStringLiteral("Base folder doesn't exist"), context);
        return;
    }
    if (!folderName.isEmpty() && !isSingleFolderName(folderName)) {
        log_assert(QStringLiteral("Flow folder name is not a single folder name; not removed: ")
                       + folderName,
                   context);
        return;
    }
    if (folderName.isEmpty() || !QDir(base).exists(folderName)) {
        log_debug(QStringLiteral("Flow base folder doesn't exist"), context);
        return;
    }
    // What goes with the flow is said: the jobs still waiting in its
    // folders and its problem jobs are removed with them.
    const QString flowBase = QDir(base).filePath(folderName);
    const QString flowProblems = problems.isEmpty() ? QString() : QDir(problems).filePath(folderName);
    const int waiting = waitingJobsBelow(flowBase);
    const int problemJobs = flowProblems.isEmpty() ? 0 : jobsIn(flowProblems);
    LogMessage removal = flowMessage(
        waiting + problemJobs > 0 ? SevWarning : SevInfo,
        QStringLiteral("Flow '%1' was deleted; jobs removed with it: waiting in '%3': %2, problem jobs "
                       "in '%5': %4"),
        flowName, flowName);
    removal.operation = removal.operation.arg(QStringLiteral("%1"), QString::number(waiting), flowBase,
                                              QString::number(problemJobs), flowProblems);
    logInterface()->log(removal, false);
    bool refused = false;
    if (!removeConfined(base, folderName, &refused) && !refused) {
        log_debug(QStringLiteral("Failed to remove flow base folder"), context);
        QFile marker(QDir(base).filePath(folderName + QStringLiteral("/this_folder_is_marked_for_deletion.txt")));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            marker.write("This folder is marked for deletion by Wendro. You may manually delete it "
                         "otherwise Wendro will remove it as soon as it is unlocked");
            marker.close();
        }
    }
    if (!problems.isEmpty())
        removeConfined(problems, folderName);
}

bool SarocServer::submitFlowName(const QString &flowXml, QString &outFlowXml, QString &outResultXml)
{
    {
        QMutexLocker locker(&m_submitResultsMutex);
        m_submitResults.clear();
    }
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow) {
        outFlowXml = flowXml;
        addSubmitResult(QStringLiteral("Invalid flow syntax"), QString(), XMLKey::ABORT, QString());
        outResultXml = getSubmitResult();
        return false;
    }
    // The folders of a flow that runs, or that another designer changed
    // since this copy was loaded, are not touched.
    QString refusal;
    {
        QMutexLocker locker(&m_flowsMutex);
        if (wasDeleted(flow->getId()) && namesRevision(*flow) && !getFlowById(flow->getId(), false)) {
            refusal = kDeletedAbort;
        } else if (Flow *existing = getFlowById(flow->getId(), false)) {
            if (isStale(*existing, *flow))
                refusal = kStaleAbort;
            else if (getFlowState(flow->getId(), false) != FlowReady
                     || m_flowsBeingReplaced.contains(flow->getId()))
                refusal = kRunningAbort;
        }
    }
    if (!refusal.isEmpty()) {
        outFlowXml = flowXml;
        addSubmitResult(refusal, QString(), XMLKey::ABORT, QString());
        outResultXml = getSubmitResult();
        return false;
    }
    bool renamed = FlowValidator::setFlowBaseFolder(flow.get());
    QList<SubmitResRecord> records = FlowValidator::getErrList();
    if (renamed) {
        renamed = FlowValidator::setAutomanagedFolders(flow.get(), false);
        records = FlowValidator::getErrList();
    }
    outFlowXml = flow->toXmlString();
    if (renamed) {
        outResultXml = QString();
        return true;
    }
    addSubmitResult(records);
    outResultXml = getSubmitResult();
    logValidatorRecords(records, QStringLiteral("Error while renaming flow: %1"), *flow);
    return false;
}

void SarocServer::logValidatorRecords(const QList<SubmitResRecord> &records, const QString &operation,
                                      const Flow &flow)
{
    for (const SubmitResRecord &record : records) {
        LogMessage message = flowMessage(SevError, operation, record.message, flow.getFlowName());
        if (!record.objectId.isEmpty())
            message.element = flow.getFlowObject(record.objectId).getFieldAsString(XMLKey::NAME);
        logInterface()->log(message, false);
    }
}

// --- Export and import ---------------------------------------------------------------------

bool SarocServer::exportFlow(const QString &flowId, const QString &path, QString &message)
{
    Q_UNUSED(message)
    std::unique_ptr<Flow> copy;
    {
        QMutexLocker locker(&m_flowsMutex);
        Flow *flow = getFlowById(flowId, false);
        if (!flow)
            return false;
        copy.reset(flow->clone());
    }
    if (!FlowExportManager::exportFlow(*copy, path, this))
        return false;
    log_debug(QStringLiteral("Flow was exported to file: ") + path,
              QStringLiteral("SarocServer::exportFlow"));
    return true;
}

bool SarocServer::importFlow(const QString &path, QString &flowXml, QString &resultXml)
{
    if (!FlowExportManager::importFlow(path, this, flowXml, resultXml))
        return false;
    log_debug(QStringLiteral("Flow was imported from file: ") + path,
              QStringLiteral("SarocServer::importFlow"));
    return true;
}
