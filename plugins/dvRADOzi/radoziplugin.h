#pragma once
// The RADozi element: runs Apago's radozi on each PDF job, attaches the XML
// report it writes to the job's ticket as a dataset and moves the job on to
// the folder of its one outgoing connection.
//
// Threads: the job step runs on the job thread, one job at a time (the
// base's acquisition) and keeps its data in locals; the tool path is set
// from the designer-service threads while jobs may read it (m_pathMutex).
#include "core/plugin/idravonplugin.h"
#include <QMutex>
#include <QObject>
#include <QStringList>

class RADOziPlugin : public QObject, public DVCore::IDravonPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    RADOziPlugin();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    bool isSettableAppPath() override; // true
    QString getApplicationPath() override;
    // Stores the tool path; ready while a file exists there.
    void setApplicationPath(const QString &path) override;
    QString getElementsPaneSection() override; // "Metadata"
    QString getElementsPanePosition() override;
    DVCore::TaskCategory getTaskCategory() override;
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    using DVCore::IDravonPlugin::moveFile;
    // Moves the job into the next folder and attaches `datasetFile` to its
    // updated ticket as the XML dataset `datasetName`. 0, or JobFailed when
    // the move failed. A dataset that can't be made after the move is a
    // warning: the moved job still gets its ticket and is released.
    int moveFile(const QString &from, const QString &to, const DVCore::IJT *ticket,
                 DVCore::ILogInterface *log, const QString &datasetName,
                 const QString &datasetFile, const QString &folderId);

    // The "-skip" sections for the element's options, in option order.
    static QStringList skipList(const DVCore::FlowObject &element);
    // The tool's arguments for one job.
    static QStringList arguments(const QStringList &skip, const QString &xmlPath,
                                 const QString &jobPath);

private:
    QMutex m_pathMutex; // guards m_applicationPath
    QString m_applicationPath;
};
