// The changes a Job makes to its ticket, and the paths it hands out in the
// run's temporary folders.
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/userdbmanager.h"
#include <QDir>
#include <QFileInfo>

void Job::markModified()
{
    if (m_pEnvironment)
        m_pEnvironment->markModifiedJob(m_pTicket);
}

// --- Hierarchy ---------------------------------------------------------------------

void Job::setHierarchyPath(const QStringList &segments)
{
    markModified();
    QString path;
    for (const QString &segment : segments)
        path += QLatin1Char('/') + segment;
    if (m_pTicket->setLocationPath(path))
        debugMessage(1, QStringLiteral("Set hierarchy path to '%1'"),
                     {m_pTicket->getLocationPath()});
}

void Job::addBottomHierarchySegment(const QString &segment)
{
    markModified();
    QString path = m_pTicket->getLocationPath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    if (m_pTicket->setLocationPath(path + segment))
        debugMessage(1, QStringLiteral("Add bottom hierarchy segment '%1'"), {segment});
}

void Job::addTopHierarchySegment(const QString &segment)
{
    markModified();
    const QString path = QLatin1Char('/') + segment + m_pTicket->getLocationPath();
    if (m_pTicket->setLocationPath(path))
        debugMessage(1, QStringLiteral("Add top hierarchy segment '%1'"), {segment});
}

// --- E-mail, state, private data, user ---------------------------------------------

void Job::setEmailAddresses(const QStringList &addresses)
{
    markModified();
    if (m_pTicket->setEmailAddresses(addresses))
        debugMessage(1, QStringLiteral("Set e-mail addresses to '%1'"),
                     {addresses.join(QStringLiteral(", "))});
}

void Job::addEmailAddress(const QString &address)
{
    markModified();
    if (m_pTicket->addEmailAddress(address))
        debugMessage(1, QStringLiteral("Add e-mail address '%1'"), {address});
}

void Job::setEmailBody(const QString &body)
{
    markModified();
    if (m_pTicket->setEmailBody(body))
        debugMessage(1, QStringLiteral("Set e-mail body to '%1'"), {body});
}

void Job::appendEmailBody(const QString &paragraph)
{
    markModified();
    if (m_pTicket->appendEmailBody(paragraph))
        debugMessage(1, QStringLiteral("Append e-mail body '%1'"), {paragraph});
}

void Job::setJobState(const QString &state)
{
    markModified();
    if (m_pTicket->setJobState(state))
        debugMessage(1, QStringLiteral("Set job state to '%1'"), {state});
}

void Job::setPrivateData(const QString &tag, const QString &value)
{
    markModified();
    if (m_pTicket->setPrivateData(tag, value))
        debugMessage(1, QStringLiteral("Set private data: tag '%11', value '%12'"), {tag, value});
}

void Job::setUserName(const QString &userName)
{
    markModified();
    if (!DVCore::UserDBManager::existsUser(userName)) {
        logVariant(DVCore::SevWarning, QStringLiteral("User name does not exist in the user database"),
                   QVariant(QString()));
    }
    DVCore::IJFSubmitInfo info;
    m_pTicket->getSubmitInfo(info);
    info.userName = userName;
    if (m_pTicket->setSubmitInfo(info))
        debugMessage(1, QStringLiteral("Set user name to '%1'"), {userName});
}

// --- Datasets ----------------------------------------------------------------------

QObject *Job::createDataset(const QString &model)
{
    markModified();
    Dataset *dataset =
        Dataset::wrap(m_pTicket->createDataset(model), m_pEnvironment, getLogInterface());
    if (!dataset) {
        debugMessage(3, QStringLiteral("Can't create dataset with model '%1'"), {model});
        return nullptr;
    }
    debugMessage(1, QStringLiteral("Create dataset with model '%1'"), {model});
    return dataset;
}

void Job::setDataset(const QString &tag, QObject *value)
{
    markModified();
    const auto *dataset = qobject_cast<Dataset *>(value);
    if (!dataset)
        return;
    if (m_pTicket->setDataset(tag, dataset->metadata()))
        debugMessage(1, QStringLiteral("Set dataset with tag '%1'"), {tag});
}

// --- Queue order and family --------------------------------------------------------

void Job::refreshArrivalStamp()
{
    if (DVCore::CountManager *counters = DVCore::FileManager::instance()->countManager()) {
        m_pTicket->setArrivalStamp(counters->getNextArrivalStamp());
    } else {
        log_assert(QStringLiteral("No counter store to draw an arrival stamp from"),
                   QStringLiteral("Job::refreshArrivalStamp"));
    }
    markModified();
}

void Job::setPriority(int priority)
{
    m_pTicket->setPriority(priority);
    markModified();
}

void Job::startNewFamily()
{
    m_pTicket->disconnectFormFamily();
    markModified();
}

void Job::joinFamily(QObject *job)
{
    const auto *other = qobject_cast<JobBasic *>(job);
    if (!other || !other->ticket())
        return;
    m_pTicket->connectToFamily(other->ticket());
    markModified();
}

// --- Paths -------------------------------------------------------------------------

QString Job::createFolderWithName(const QString &parent, const QString &name)
{
    QDir folder(parent);
    if (!parent.isEmpty() && folder.exists() && folder.mkdir(name))
        return QFileInfo(folder.filePath(name)).absoluteFilePath();
    logVariant(DVCore::SevError, QStringLiteral("Can't create folder %11 in %12"),
               QStringList{name, parent});
    return QString();
}

QString Job::pathInTemporaryFolder(const QString &name, bool createFolder,
                                   const QString &debugText, bool debugWithFolder)
{
    QString folder;
    if (IFrameworkEntriesManager::Use manager{})
        folder = manager->getTempFolderForJob(m_pTicket, m_ElementId, m_pEnvironment);
    // Without a folder of its own the path would land under "/" or in the
    // working folder, outside anything the run removes.
    if (folder.isEmpty()) {
        logVariant(DVCore::SevError, QStringLiteral("Can't create temporary folder for path '%1'"),
                   name);
        return QString();
    }
    const QString path = folder + QLatin1Char('/') + name;
    debugMessage(1, debugText, {debugWithFolder ? folder : path});
    return createFolder ? createFolderWithName(folder, name) : path;
}

QString Job::createPathWithName(const QString &name)
{
    return createPathWithName(name, false);
}

QString Job::createPathWithName(const QString &name, bool createFolder)
{
    return pathInTemporaryFolder(name, createFolder, QStringLiteral("Create path with name '%1'"),
                                 false);
}

QString Job::createPathWithExtension(const QString &extension)
{
    return createPathWithExtension(extension, false);
}

QString Job::createPathWithExtension(const QString &extension, bool createFolder)
{
    QString suffix = extension;
    if (suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    const QString name = suffix.isEmpty() ? getName().remove(QLatin1Char('.'))
                                          : getNameProper() + QLatin1Char('.') + suffix;
    return pathInTemporaryFolder(name, createFolder,
                                 QStringLiteral("Create path with extension '%1'"), true);
}
