#pragma once
#include "guilib/property/ipeappproxy.h"

namespace Omvika {

// The designer's host of the property tree and its value editors: settings
// through ConfigurationManager, the designer's folders, the jobs lying in
// the backing folders of the flow being edited, the server's answers about
// job datasets and variable values (waited through the workspace core),
// the main window, and the editor families. The first one constructed is
// the registered host. GUI thread only.
class PEAppProxy : public IPEAppProxy
{
public:
    PEAppProxy() = default;
    static IPEAppProxy *instance() { return m_pInstance; }

    QVariant getValue(const QString &key, const QVariant &defaultValue) override;
    void setValue(const QString &key, const QVariant &value) override;
    QString getLanguageCode() override;
    QString getApplicationsPath() override;
    QString getMyDocumentsPath() override;
    QString getPropertySetsPath() override;
    QFileInfoList getAvailableJobs(QString &flowId, QMultiMap<QString, QString> &jobs) override;
    QList<DVCore::JobDataset> getJobDatasets(QString &jobId) override;
    QStringList getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                 const QString &flowId, const QString &propertyTag,
                                 const QString &elementId, bool isCondition) override;
    void alignDialogToWindow(QDialog *dialog) override;
    void blockOperations() override {}
    QWidget *mainAppWindow() override;
    QString invokeEditor(const QString &editorId, const QString &value, const QString &title,
                         const QString &hint, bool &cancelled, QMap<QString, QString> *relatedValues,
                         const QString &type, const QString &subType, const QString &itemType,
                         const QString &tag, const QString &reserved, const QString &name,
                         IPropertyParent *owner, QWidget *parent) override;

    // The jobs in `folders` (backing-folder path to element label): every
    // entry of an existing folder whose name starts with a unique name
    // prefix, with (absolute path, label) added to `jobs`.
    static QFileInfoList jobsInFolders(const QMultiMap<QString, QString> &folders,
                                       QMultiMap<QString, QString> &jobs);
};

} // namespace Omvika
