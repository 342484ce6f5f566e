/*
 * Answers the shared property editors' questions by forwarding them to the settings store, the
 * resources, the system helpers or the core. Calls that need the core test its instance pointer
 * first and give an empty list or null without it, so the editors can ask at any time. Value
 * editing splits two ways by editor id, between the scripting editors and the general ones.
 */
#include "scripter/shell/pescrappproxy.h"
#include "core/environment/langsupport.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlvalues.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/qsa/config.h"
#include "guilib/scriptinggui/editormanager.h"
#include "guilib/system/system.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include <QDialog>
#include <QDir>

namespace Scripter {

PEScrAppProxy::PEScrAppProxy() = default;

PEScrAppProxy::~PEScrAppProxy() = default;

QVariant PEScrAppProxy::getValue(const QString &key, const QVariant &defaultValue)
{
    return ScripterConfiguration::getValue(key, defaultValue);
}

void PEScrAppProxy::setValue(const QString &key, const QVariant &value)
{
    ScripterConfiguration::setValue(key, value);
}

QString PEScrAppProxy::getLanguageCode()
{
    return Tamsel::LangSupport::getCodeFromLanguage(Config::language());
}

QString PEScrAppProxy::getApplicationsPath()
{
    return ScripterResources::getApplicationsPath();
}

QString PEScrAppProxy::getMyDocumentsPath()
{
    return Tamsel::System::GetMyDocumentsPath();
}

QString PEScrAppProxy::getPropertySetsPath()
{
    return QString();
}

// Both arguments are outputs: flowId is overwritten before the core is checked, so it is set even
// when the result is empty, and jobs is added to without being cleared. For a folder /in labelled
// X that holds one accepted entry a.pdf, the result gains that entry and jobs gains /in/a.pdf with
// the value X.
QFileInfoList PEScrAppProxy::getAvailableJobs(QString &flowId, QMultiMap<QString, QString> &jobs)
{
    flowId = QStringLiteral("1");
    QFileInfoList result;
    if (!ScripterCore::m_Instance)
        return result;
    const QMap<QString, QString> folders = ScripterCore::m_Instance->getBackingFolders(flowId);
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QDir folder(it.key());
        // A configured folder may be missing on disk; it is skipped and the others are still
        // listed.
        if (!folder.exists())
            continue;
        // AllDirs brings in subfolders as well as files, so a job can be a folder. The entries
        // come unsorted.
        const QFileInfoList entries =
            folder.entryInfoList(QDir::Files | QDir::AllDirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            // An entry without a prefix is not offered as a job.
            if (DVCore::FileManager::getPrefix(entry.fileName()).isEmpty())
                continue;
            result.append(entry);
            jobs.insert(entry.absoluteFilePath(), it.value());
        }
    }
    return result;
}

QList<DVCore::JobDataset> PEScrAppProxy::getJobDatasets(QString &jobId)
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->getJobDatasets(jobId) : QList<DVCore::JobDataset>();
}

QStringList PEScrAppProxy::getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                           const QString &flowId, const QString &propertyTag,
                                           const QString &elementId, bool isCondition)
{
    if (!ScripterCore::m_Instance)
        return QStringList();
    // Two names change on the way: propertyTag fills propertyName and elementId fills
    // elementObjectId.
    VarInfo info;
    info.jobPrefix = jobPrefix;
    info.flowId = flowId;
    info.propertyName = propertyTag;
    info.elementObjectId = elementId;
    info.isCondition = isCondition;
    return ScripterCore::m_Instance->getVariableValue(variables, info);
}

void PEScrAppProxy::alignDialogToWindow(QDialog *dialog)
{
    // With no active window the dialog is left where it is.
    if (QWidget *window = mainAppWindow())
        ScripterCore::alignDialogToWindow(dialog, window);
}

void PEScrAppProxy::blockOperations() {}

QWidget *PEScrAppProxy::mainAppWindow()
{
    return ScripterCore::m_Instance ? ScripterCore::m_Instance->wsActiveWindow() : nullptr;
}

QString PEScrAppProxy::invokeEditor(const QString &editorId, const QString &value, const QString &title,
                                   const QString &hint, bool &cancelled, QMap<QString, QString> *relatedValues,
                                   const QString &type, const QString &subType, const QString &itemType,
                                   const QString &tag, const QString &reserved, const QString &name,
                                   IPropertyParent *owner, QWidget *parent)
{
    // These three ids go to the scripting editor manager, and any other id, an unknown one
    // included, falls through to the general editor. Both calls take the same arguments in the
    // same order, and cancelled is passed on by reference, so a new parameter has to be added to
    // both.
    if (editorId == DVCore::XMLValues::EDITOR_METADADTAFIELDSEDIT
        || editorId == DVCore::XMLValues::EDITOR_METADADTAFIELDSREAD || editorId == DVCore::XMLValues::EDITOR_SCRIPTEXP)
        return ScriptingGui::EditorManager::invokeEditor(editorId, value, title, hint, cancelled, relatedValues, type,
                                                         subType, itemType, tag, reserved, name, owner, parent);
    return GuiLib::GenericPropertyEditor::invokeEditor(editorId, value, title, hint, cancelled, relatedValues, type,
                                                       subType, itemType, tag, reserved, name, owner, parent);
}

} // namespace Scripter
