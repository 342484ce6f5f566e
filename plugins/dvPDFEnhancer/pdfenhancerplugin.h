#pragma once
// The PDF Enhancer element: runs Apago's pdfe on each PDF job with the
// target file the operator chose, and hands the changed PDF and the tool's
// log to the configurator frame, which routes them by success or error.
//
// Threads: the job step runs on the job thread, one job at a time (the
// base's acquisition) and keeps its data in locals; the tool path is set
// from the designer-service threads while jobs may read it (m_pathMutex).
#include "core/plugin/iconfigurator.h"
#include <QMutex>
#include <QObject>

class PDFEnhancerPlugin : public QObject, public DVCore::IConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    PDFEnhancerPlugin();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    bool isSettableAppPath() override; // true
    QString getApplicationPath() override;
    // Stores the tool path; ready while a file exists there.
    void setApplicationPath(const QString &path) override;
    DVCore::TaskCategory getTaskCategory() override;
    bool moveProblemJobOnLogError() override; // false: errors travel the Error connections
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // "pdfe" beside the application bundle that holds `program`; empty when
    // the bundle does not exist.
    static QString toolBesideBundle(const QString &program);

private:
    QMutex m_pathMutex; // guards m_applicationPath
    QString m_applicationPath;
};
