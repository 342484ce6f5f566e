#pragma once
#include "guilib/property/ipeappproxy.h"

namespace Scripter {

// The host of the shared property editors and value dialogs in the script
// development application: settings from the application's own store,
// sample jobs from the emulation flow of the active package window,
// datasets and variable values from the core, and the value editors'
// dispatch. Made once by the core; it registers itself as the host when
// none is registered. GUI thread only.
class PEScrAppProxy : public IPEAppProxy
{
public:
    PEScrAppProxy();
    ~PEScrAppProxy() override;

    static IPEAppProxy *instance() { return m_pInstance; }

    QVariant getValue(const QString &key, const QVariant &defaultValue) override;
    void setValue(const QString &key, const QVariant &value) override;
    QString getLanguageCode() override;
    QString getApplicationsPath() override;
    QString getMyDocumentsPath() override;
    QString getPropertySetsPath() override; // none: empty
    // The prefixed files of the emulation flow's folders, each labelled
    // "1-/-Script Element"; `flowId` becomes "1".
    QFileInfoList getAvailableJobs(QString &flowId, QMultiMap<QString, QString> &jobs) override;
    QList<DVCore::JobDataset> getJobDatasets(QString &jobId) override;
    QStringList getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                 const QString &flowId, const QString &propertyTag,
                                 const QString &elementId, bool isCondition) override;
    void alignDialogToWindow(QDialog *dialog) override;
    void blockOperations() override; // nothing to block
    QWidget *mainAppWindow() override;
    QString invokeEditor(const QString &editorId, const QString &value, const QString &title,
                         const QString &hint, bool &cancelled, QMap<QString, QString> *relatedValues,
                         const QString &type, const QString &subType, const QString &itemType,
                         const QString &tag, const QString &reserved, const QString &name,
                         IPropertyParent *owner, QWidget *parent) override;
};

} // namespace Scripter
