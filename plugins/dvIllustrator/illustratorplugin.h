#pragma once
#include "plugins/dvInDesign/scriptsections.h"
#include <QObject>

// The "Illustrator" element: lets Adobe Illustrator open a file, optionally
// run a user script on it and save it as an Illustrator document, PDF, EPS
// or SVG. The
// frame (IAdobeConfigurator) runs the program this class composes. One job
// at a time; getData runs on the designer's threads.
class IllustratorPlugin : public QObject, public AdobeScriptConfigurator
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

protected:
    AdobeScripts::Rules sectionRules() override;

private:
    QString m_appName;
};
