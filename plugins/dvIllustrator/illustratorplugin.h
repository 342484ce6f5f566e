#pragma once
#include "core/plugin/iadobeconfigurator.h"
#include <QObject>

// The "Illustrator" element: lets Adobe Illustrator open a file, optionally
// run a user script on it and save it as an Illustrator document, PDF, EPS
// or SVG. The
// frame (IAdobeConfigurator) runs the program this class composes. One job
// at a time; getData runs on the designer's threads.
class IllustratorPlugin : public QObject, public DVCore::IAdobeConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    IllustratorPlugin();

    bool abortWork(const QString &thread) override;
    DVCore::TaskCategory getTaskCategory() override;
    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;
    int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                 DVCore::IJTAction action, DVCore::PluginInfo *info,
                                 DVCore::ILogInterface *log) override;
    QStringList getData(const QString &key, DVCore::ILogInterface *log,
                        const QString &argument) override;
    QString getFormatsString() override;
    QString getAppleAppName() override;

    bool killIllustratorProcess();

    bool getOpenProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getCommandProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                              DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getSaveProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);

private:
    bool section(int which, const DVCore::FlowObject &element, QString &arguments,
                 QString &scriptText, DVCore::ILogInterface *log, const DVCore::IJT *ticket);

    QString m_appName;
    QString m_scriptDirPath; // set at the start of every job
};
