#pragma once
#include "core/plugin/iadobeconfigurator.h"
#include <QObject>

// The "Photoshop" element: lets Adobe Photoshop open an image, optionally
// run one of the user's actions on it and save it in a chosen format. The
// frame (IAdobeConfigurator) runs the program this class composes. One job
// at a time; getData runs on the designer's threads.
class PhotoshopPlugin : public QObject, public DVCore::IAdobeConfigurator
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

    bool getOpenProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getCommandProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                              DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getSaveProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);

private:
    bool section(int which, const DVCore::FlowObject &element, QString &arguments,
                 QString &scriptText, DVCore::ILogInterface *log, const DVCore::IJT *ticket);

    QString m_scriptDirPath; // set at the start of every job
    QString m_appName;
};
