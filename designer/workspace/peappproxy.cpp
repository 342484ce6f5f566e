#include "designer/workspace/peappproxy.h"
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/environment/settingsstores.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijtrecords.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/scriptinggui/editormanager.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include <QDir>

namespace Omvika {

QVariant PEAppProxy::getValue(const QString &key, const QVariant &defaultValue)
{
    return ConfigurationManager::getValue(key, defaultValue);
}

void PEAppProxy::setValue(const QString &key, const QVariant &value)
{
    ConfigurationManager::setValue(key, value);
}

QString PEAppProxy::getLanguageCode()
{
    return Tamsel::LangSupport::getCodeFromLanguage(
        ConfigurationManager::getValue(ConfigurationManager::PREF_UI_LANGUAGE, QStringLiteral("en")).toString());
}

QString PEAppProxy::getApplicationsPath()
{
    return FileSystemManager::getApplicationsPath();
}

QString PEAppProxy::getMyDocumentsPath()
{
    return FileSystemManager::getMyDocumentsPath();
}

QString PEAppProxy::getPropertySetsPath()
{
    auto store = DVCore::SettingsStores::open(QSettings::SystemScope,
                                              DVCore::EnvManager::company(DVCore::CompanyCustomInternal),
                                              DVCore::EnvManager::appServerName(DVCore::ProductCustomInternal));
    const QString settingsFolder = store->value(QStringLiteral("SettingsFolder")).toString();
    if (settingsFolder.isEmpty())
        return QString();
    QDir above(settingsFolder);
    if (!above.cdUp() || !above.exists())
        return QString();
    return above.absoluteFilePath(QStringLiteral("PropertySets"));
}

QFileInfoList PEAppProxy::jobsInFolders(const QMultiMap<QString, QString> &folders,
                                        QMultiMap<QString, QString> &jobs)
{
    QFileInfoList result;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QDir folder(it.key());
        if (!folder.exists())
            continue;
        const QFileInfoList entries =
            folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (DVCore::FileManager::getPrefix(entry.fileName()).isEmpty())
                continue;
            result.append(entry);
            jobs.insert(entry.absoluteFilePath(), it.value());
        }
    }
    return result;
}

QFileInfoList PEAppProxy::getAvailableJobs(QString &flowId, QMultiMap<QString, QString> &jobs)
{
    WorkspaceCore *core = WorkspaceCore::m_Instance;
    FlowView *view = core && core->flowManagerObject() ? core->flowManagerObject()->activeFlow() : nullptr;
    if (!view)
        return {};
    flowId = view->flowId();
    return jobsInFolders(view->allBackingFolders(), jobs);
}

QList<DVCore::JobDataset> PEAppProxy::getJobDatasets(QString &jobId)
{
    return WorkspaceCore::getJobDatasets(jobId);
}

QStringList PEAppProxy::getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                         const QString &flowId, const QString &propertyTag,
                                         const QString &elementId, bool isCondition)
{
    return WorkspaceCore::getVariableValue(variables, jobPrefix, flowId, propertyTag, elementId, isCondition);
}

void PEAppProxy::alignDialogToWindow(QDialog *dialog)
{
    if (WorkspaceCore::m_Instance && WorkspaceCore::m_Instance->mainWindowObject())
        WorkspaceCore::m_Instance->mainWindowObject()->alignDialogToWindow(dialog);
}

QWidget *PEAppProxy::mainAppWindow()
{
    return WorkspaceCore::m_Instance ? WorkspaceCore::m_Instance->mainWindowObject() : nullptr;
}

QString PEAppProxy::invokeEditor(const QString &editorId, const QString &value, const QString &title,
                                 const QString &hint, bool &cancelled, QMap<QString, QString> *relatedValues,
                                 const QString &type, const QString &subType, const QString &itemType,
                                 const QString &tag, const QString &reserved, const QString &name,
                                 IPropertyParent *owner, QWidget *parent)
{
    PropertiesExplorerBlocker blocker;
    if (editorId == DVCore::XMLValues::EDITOR_METADADTAFIELDSEDIT
        || editorId == DVCore::XMLValues::EDITOR_METADADTAFIELDSREAD
        || editorId == DVCore::XMLValues::EDITOR_SCRIPTEXP)
        return ScriptingGui::EditorManager::invokeEditor(editorId, value, title, hint, cancelled, relatedValues,
                                                         type, subType, itemType, tag, reserved, name, owner,
                                                         parent);
    return GuiLib::GenericPropertyEditor::invokeEditor(editorId, value, title, hint, cancelled, relatedValues,
                                                       type, subType, itemType, tag, reserved, name, owner,
                                                       parent);
}

} // namespace Omvika
