#pragma once
#include "core/jobs/ijtrecords.h"

#include <QFileInfoList>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class IPropertyParent;
class QDialog;
class QWidget;

// The host application as the property editors and value dialogs see it:
// settings, folders, sample jobs, datasets, variable values, dialog
// placement and the dispatch of value editors. The designer and the script
// development application each construct one implementation at start-up;
// the first one constructed registers itself as `m_pInstance`, through
// which every caller reaches the host. GUI thread only.
class IPEAppProxy
{
public:
    virtual ~IPEAppProxy();

    // The registered host; none before start-up and after finalize().
    static IPEAppProxy *m_pInstance;
    // Deletes the registered host, if any; the program calls it once at
    // exit.
    static void finalize();

    // The application setting under `key`, or `defaultValue`. Editors use
    // keys that begin with "Editors/".
    virtual QVariant getValue(const QString &key, const QVariant &defaultValue) = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    // The user-interface language code of the preferences ("en" when unset).
    virtual QString getLanguageCode() = 0;
    virtual QString getApplicationsPath() = 0;
    virtual QString getMyDocumentsPath() = 0;
    // The server's "PropertySets" folder; empty when it cannot be located.
    virtual QString getPropertySetsPath() = 0;
    // The sample jobs of the flow being edited: `flowId` receives the
    // flow's id, `jobs` each job's absolute path mapped to the element
    // that holds it (a path may be held by several). Empty when no flow is
    // open.
    virtual QFileInfoList getAvailableJobs(QString &flowId, QMultiMap<QString, QString> &jobs) = 0;
    // The metadata datasets of a sample job.
    virtual QList<DVCore::JobDataset> getJobDatasets(QString &jobId) = 0;
    // The values of `variables` for a sample job, in their order.
    virtual QStringList getVariableValue(const QStringList &variables, const QString &jobPrefix,
                                         const QString &flowId, const QString &propertyTag,
                                         const QString &elementId, bool isCondition) = 0;
    // Moves `dialog` so that its centre is the main window's centre.
    virtual void alignDialogToWindow(QDialog *dialog) = 0;
    // Called before a file or folder dialog opens.
    virtual void blockOperations() = 0;
    virtual QWidget *mainAppWindow() = 0;
    // Runs the value editor `editorId` and gives the new value; `cancelled`
    // is set when the user cancelled (the value is then unchanged), and
    // `relatedValues` may be changed in place.
    virtual QString invokeEditor(const QString &editorId, const QString &value,
                                 const QString &title, const QString &hint, bool &cancelled,
                                 QMap<QString, QString> *relatedValues, const QString &type,
                                 const QString &subType, const QString &itemType,
                                 const QString &tag, const QString &reserved,
                                 const QString &name, IPropertyParent *owner,
                                 QWidget *parent) = 0;

protected:
    // Registers this object as the host when none is registered yet.
    IPEAppProxy();
    IPEAppProxy(const IPEAppProxy &) = delete;
    IPEAppProxy &operator=(const IPEAppProxy &) = delete;
};
