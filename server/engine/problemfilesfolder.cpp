#include "server/engine/problemfilesfolder.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/transfer/submithierarchy.h"
#include "core/transfer/watchfolder.h"
#include <QDir>
#include <QFileInfo>

using namespace DVCore;

namespace {

const QString kContext = QStringLiteral("ProblemFilesFolder::ProblemFilesFolder");

// Logs an error of the problem files element through the server's log.
void logFolderError(const QString &text, const Flow *flow, const QString &folder)
{
    LogMessage message;
    message.flow = flow ? flow->getFlowName() : QString();
    message.folder = folder;
    SarocServer::logInterface()->log(SevError, text, message, false);
}

// The flow's folder name must stay one folder directly below the problem
// jobs folder: an empty name would watch every flow's folder as jobs of
// this one, and ".." or a separator would leave the problem jobs folder.
bool isSingleFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

ProblemFilesFolder::ProblemFilesFolder(FlowObject element, Flow *flow, Observer &observer)
    : m_pFlow(flow), m_element(element)
{
    if (m_element.getFieldAsString(XMLKey::TYPE) != XMLValues::PROBLEMFILESFOLDER) {
        log_assert(QStringLiteral("Invalid object type"), kContext);
        return;
    }
    const unsigned scanSeconds = SarocServer::mServerSettings.getScanInputFoldersPeriod();
    const QString root = SarocServer::mServerSettings.getProblemFilesFolder();
    const bool rootExists = !root.isEmpty() && QFileInfo(root).isDir();

    if (m_element.getFieldAsString(XMLKey::PROBLEMFILESFOLDERSCOPE) == XMLValues::GLOBAL) {
        if (!rootExists) {
            logFolderError(QStringLiteral("Global problem jobs folder '%2' does not exist"), m_pFlow,
                           root);
            return;
        }
        auto *hierarchy = new SubmitHierarchy(root, m_element.getFieldAsString(XMLKey::NAME), 1,
                                              QString(), QString(), scanSeconds);
        hierarchy->attachHierarchyInfo(false, false, 0, false);
        hierarchy->allowCleanUp(false, 0);
        m_pWatcher = hierarchy;
    } else {
        if (!rootExists) {
            logFolderError(QStringLiteral("Global problem jobs folder does not exist"), m_pFlow,
                           QString());
            return;
        }
        const QString folderName = m_pFlow ? m_pFlow->getFolderName() : QString();
        if (!isSingleFolderName(folderName)) {
            log_assert(QStringLiteral("Flow folder name is not a single folder name: ") + folderName,
                       kContext);
            return;
        }
        const QString folder = QDir(root).absoluteFilePath(folderName);
        // The flow's first problem job would make it; made now, so that the
        // element watches it from the start and hands that job on too.
        if (!QFileInfo(folder).isDir() && !QDir(root).mkdir(folderName) && !QFileInfo(folder).isDir()) {
            logFolderError(QStringLiteral("Problem jobs folder '%2' for this flow can't be made"), m_pFlow,
                           folder);
            return;
        }
        m_pWatcher = new WatchFolder(folder, scanSeconds);
    }
    m_pWatcher->setFlow(m_pFlow, m_element.getProperty(XMLKey::ID_));
    m_pWatcher->addObserver(observer);
}

ProblemFilesFolder::~ProblemFilesFolder()
{
    delete m_pWatcher;
}

void ProblemFilesFolder::start()
{
    if (m_pWatcher)
        m_pWatcher->start();
}

void ProblemFilesFolder::stop()
{
    if (m_pWatcher)
        m_pWatcher->stop();
}

int ProblemFilesFolder::getType() const
{
    return RunnableProblemFilesFolder;
}

QString ProblemFilesFolder::getElementId() const
{
    return m_element.getProperty(XMLKey::ID_);
}
