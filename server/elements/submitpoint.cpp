#include "server/elements/submitpoint.h"
#include "server/core/sarocserver.h"
#include "server/elements/remotefields_p.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/environment/logmessage.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/jobdbmanager.h"
#include "core/metadata/metadatamanager.h"
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <memory>

using namespace DVCore;

namespace {

const QString kPathEmpty =
    QStringLiteral("Submit point backing folder path is empty; reactivate the flow");
const QString kFolderMissing =
    QStringLiteral("Submit point backing folder '%1' does not exist; reactivate the flow");
const QString kCantRename = QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'");
const QString kBadJobName = QStringLiteral("Invalid job name '%1'");
const QString kCantSaveTicket = QStringLiteral("Can't save the job ticket of '%1'");
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

using RemoteFields::fieldIsYes;
using RemoteFields::fieldText;

} // namespace

SubmitPoint::SubmitPoint(FlowObject object, const QString &userName, const Flow *flow,
                         SarocServer *server)
    : m_pServer(server)
    , m_pFlow(flow)
    , m_object(object)
{
    if (fieldText(object, "Type") != QLatin1String("SubmitPoint")) {
        log_assert(QStringLiteral("Invalid object type"), QStringLiteral("SubmitPoint::SubmitPoint"));
        return;
    }
    m_name = fieldText(object, "Name");
    m_userName = userName;
    m_backingFolder = object.getFolderPath(false);
    m_attachHierarchyInfo = fieldIsYes(object, "AttachHierarchyInfo");
    m_includeSubmitName = fieldIsYes(object, "IncludeSubmitName");
    m_includeUserName = fieldIsYes(object, "IncludeUserName");
    m_userEmailInfo = fieldIsYes(object, "UserEmailInfo");
    m_metadata = fieldIsYes(object, "Metadata");
    m_metadataFields = fieldText(object, "MetadataFields");
    m_metadataFieldsLabel = object.getField(QStringLiteral("MetadataFields"), true)
                                .getProperty(QStringLiteral("LocalizedTagName"));
    m_datasetName = fieldText(object, "DatasetName");
}

SubmitPoint::~SubmitPoint() = default;

QString SubmitPoint::getElementId() const
{
    return m_object.getProperty(QStringLiteral("Id"));
}

void SubmitPoint::logError(const QString &text, const QString &argument, const QString &folder,
                           const QString &outputFolder, const QString &outputFile) const
{
    ILogInterface *log = SarocServer::logInterface();
    if (!log)
        return;
    LogMessage message;
    message.severity = SevError;
    message.module = log->getModule();
    message.operation = text;
    message.argument = argument;
    message.flow = m_pFlow ? m_pFlow->getFlowName() : QString();
    message.element = m_name;
    message.folder = folder;
    message.outfolder = outputFolder;
    message.outfile = outputFile;
    log->log(message, false);
}

bool SubmitPoint::isValid()
{
    if (m_backingFolder.isEmpty()) {
        logError(kPathEmpty, QString());
        return false;
    }
    if (!QFileInfo(m_backingFolder).isDir()) {
        logError(kFolderMissing, m_backingFolder, m_backingFolder);
        return false;
    }
    return true;
}

QString SubmitPoint::fireJob(const QString &filePath, const QString &jobName, const QString &userName,
                             QList<MetadataToFill> &metadata, const QString &jobOrigin)
{
    if (m_backingFolder.isEmpty()) {
        logError(kPathEmpty, QString());
        return QString();
    }
    // A client's name becomes one name inside the backing folder: separators
    // and control characters are written as "_", "." and ".." refused.
    const QString safeName = RemoteFields::safeJobName(jobName);
    if (safeName.isEmpty()) {
        logError(kBadJobName, jobName);
        return QString();
    }
    log_debug(QStringLiteral("File added to the submit point: ") + safeName,
              QStringLiteral("SubmitPoint::fireJob"));
    FileManager *files = FileManager::instance();
    std::unique_ptr<IJT> ticket(IJT::createIJT(QFileInfo(filePath).fileName(), files, m_pFlow));
    if (!ticket)
        return QString();

    IJFSubmitInfo submit;
    submit.file = safeName;
    submit.timeStamp = QDateTime::currentDateTime().toString(kTimeFormat);
    submit.object = m_name;
    submit.userName = userName;
    ticket->setSubmitInfo(submit);
    ticket->setState(IJTStateMoved);

    ILogInterface *serverLog = SarocServer::logInterface();
    OccurrenceFullInfo produced;
    produced.Type = QStringLiteral("Produced");
    produced.Time = QDateTime::currentDateTime();
    produced.Module = serverLog ? serverLog->getModule() : QString();
    produced.Flow = m_pFlow ? m_pFlow->getFlowName() : QString();
    produced.Element = m_name;
    produced.ElementId = getElementId();
    produced.Origin = jobOrigin;
    ticket->addOccurrence(produced);

    if (m_attachHierarchyInfo) {
        QString location;
        if (m_includeSubmitName)
            location = QLatin1Char('/') + m_name;
        if (m_includeUserName)
            location += QLatin1Char('/') + m_userName;
        ticket->setLocationPath(location);
    }
    if (m_userEmailInfo) {
        const EmailInfo user = SarocServer::getUserEmailInfo(m_userName).value(0);
        if (!user.sendTo.isEmpty())
            ticket->addEmailInfo({user});
    }
    const QList<EmailInfo> own = m_object.getEmailInfo(ticket.get(), serverLog);
    if (!own.isEmpty())
        ticket->addEmailInfo(own);

    const QString newName = files->generateFileName(safeName, false, true);
    const QString jobId = FileManager::getPrefix(newName);
    if (newName.isEmpty() || jobId.isEmpty()) {
        logError(kBadJobName, jobName);
        return QString();
    }
    ticket->setFamilyID(jobId);

    const QString backing = QDir(m_backingFolder).absolutePath();
    const QString target = QDir(backing).absoluteFilePath(newName);
    if (QFileInfo(target).absolutePath() != backing) {
        logError(kBadJobName, jobName);
        return QString();
    }
    files->setFileIJT(target, ticket.get());

    if (!metadata.isEmpty()) {
        std::unique_ptr<QDomDocument> document(MetadataManager::createMiraboMetadata(metadata));
        std::unique_ptr<Metadata> dataset(
            document ? ticket->createDataset(m_datasetName, MetadataXML, QString()) : nullptr);
        if (document && dataset)
            dataset->attachQDomDocument(document.get());
        else
            log_assert(QStringLiteral("Failed to attach dataset"),
                       QStringLiteral("SubmitPoint::fireJob"));
    }
    // Without its ticket the job would run as an anonymous file: its user,
    // submit information and metadata lost. The client is told and the
    // upload stays where it is.
    if (!ticket->save()) {
        logError(kCantSaveTicket, safeName);
        return QString();
    }
    ticket.reset();
    // The client's progress query drops a row whose ticket it cannot find:
    // the row is added only once the ticket is on disk.
    JobDBManager::addJob(jobId, userName);

    files->block(target);
    if (!FileHandler::rename(filePath, target, true, nullptr)) {
        const QFileInfo targetInfo(target);
        logError(kCantRename, QFileInfo(filePath).fileName(), QString(), targetInfo.absolutePath(),
                 targetInfo.fileName());
        files->removeBlocked(target);
        return QString();
    }
    files->unblock(target);
    const QFileInfo upload(filePath);
    if (upload.fileName() == jobName)
        FileHandler::removeFolder(upload.absolutePath());
    else
        FileHandler::remove(filePath, true);
    return jobId;
}

QList<MetadataToFill> SubmitPoint::getMetadataToFill()
{
    if (!m_metadata)
        return {};
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    return getMetadataToFill(m_pFlow, m_metadataFieldsLabel, getElementId(), m_metadataFields,
                             ticket.get(), SarocServer::logInterface());
}

QList<MetadataToFill> SubmitPoint::getMetadataToFill(const Flow *flow, const QString &propertyLabel,
                                                     const QString &elementId,
                                                     const QString &fieldsXml, IJT *ticket,
                                                     ILogInterface *log)
{
    return RemoteFields::fieldsToFill(flow, propertyLabel, elementId, fieldsXml, ticket, log,
                                      QStringLiteral("SubmitPoint::getMetadataToFill"));
}
