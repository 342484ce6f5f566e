#pragma once
#include "plugins/dvInDesign/scriptsections.h"
#include <QObject>

// The "Photoshop" element: lets Adobe Photoshop open an image, optionally
// run one of the user's actions on it and save it in a chosen format. The
// frame (IAdobeConfigurator) runs the program this class composes. One job
// at a time; getData runs on the designer's threads.
class PhotoshopPlugin : public QObject, public AdobeScriptConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    PhotoshopPlugin();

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

    bool killPhotoshopProcess();
    // The extension of a file without one, from its Mac type and creator
    // through the type table; false (after an assertion) when none is found.
    static bool findExtension(const QString &path, QString &extension);

protected:
    AdobeScripts::Rules sectionRules() override;

private:
    QString m_appName;
};
