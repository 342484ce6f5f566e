#pragma once
#include "guilib/property/ipeappproxy.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <memory>

// The host of the GUI library tests: settings in a map, the applications,
// documents and property-set folders in temporary folders (the
// applications folder is $LOMVARD_APPLICATIONS_DIR when that is set), a real main
// window, and an editor dispatch that records its calls and answers what
// the test set up.
class FakeAppProxy : public IPEAppProxy
{
public:
    FakeAppProxy();
    ~FakeAppProxy() override;

    // One recorded invokeEditor call.
    struct EditorCall
    {
        QString editorId;
        QString value;
        QString title;
        QString hint;
        QString type;
        QString subType;
        QString tag;
        QMap<QString, QString> relatedValues;
        IPropertyParent *owner = nullptr;
        QString itemType;
        QString reserved;
        QString name;
        QWidget *parent = nullptr;
    };
    // One recorded setValue call.
    struct SettingWrite
    {
        QString key;
        QVariant value;
    };

    QMap<QString, QVariant> settings;
    QString languageCode = QStringLiteral("en");
    QString flowId;
    QMultiMap<QString, QString> jobs;
    QList<DVCore::JobDataset> datasets;
    QStringList variableValues;
    int blockCount = 0;
    // What the next invokeEditor answers.
    QString editorResult;
    bool editorCancels = false;
    QMap<QString, QString> editorRelatedValues;
    QList<EditorCall> editorCalls;
    // Every setValue call, in order.
    QList<SettingWrite> settingWrites;
    // Every dialog alignDialogToWindow was asked to place, in order.
    QList<QDialog *> alignedDialogs;

    QMainWindow &mainWindow() { return *m_mainWindow; }

    QVariant getValue(const QString &key, const QVariant &defaultValue) override;
    void setValue(const QString &key, const QVariant &value) override;
    QString getLanguageCode() override;
    QString getApplicationsPath() override;
    QString getMyDocumentsPath() override;
    QString getPropertySetsPath() override;
    QFileInfoList getAvailableJobs(QString &flowIdOut, QMultiMap<QString, QString> &jobsOut) override;
    QList<DVCore::JobDataset> getJobDatasets(QString &jobId) override;
    QStringList getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                 const QString &flowIdIn, const QString &propertyTag,
                                 const QString &elementId, bool isCondition) override;
    void alignDialogToWindow(QDialog *dialog) override;
    void blockOperations() override;
    QWidget *mainAppWindow() override;
    QString invokeEditor(const QString &editorId, const QString &value, const QString &title,
                         const QString &hint, bool &cancelled,
                         QMap<QString, QString> *relatedValues, const QString &type,
                         const QString &subType, const QString &itemType, const QString &tag,
                         const QString &reserved, const QString &name, IPropertyParent *owner,
                         QWidget *parent) override;

private:
    QTemporaryDir m_applications;
    QTemporaryDir m_documents;
    QTemporaryDir m_propertySets;
    std::unique_ptr<QMainWindow> m_mainWindow;
};
