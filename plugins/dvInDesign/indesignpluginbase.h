#pragma once
#include "plugins/dvInDesign/scriptsections.h"
#include <QObject>
#include <QStringList>

// The common base of the InDesign and InDesign Server configurators: opens
// an InDesign document, or the document of a job folder ("package") with its
// fonts and linked graphics, runs a command on it and saves it. Before a job
// folder runs, its fonts are copied into the job font folder "Tamsel" of the
// application's "Fonts" folder; they are removed after every script run, so
// the application uses them for that job only.
//
// One job at a time (the base's acquire); getData runs on the designer's
// threads and reads nothing a job writes.
class InDesignPluginBase : public QObject, public AdobeScriptConfigurator
{
    Q_OBJECT
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    InDesignPluginBase();
    ~InDesignPluginBase() override;

    bool abortWork(const QString &thread) override;
    DVCore::TaskCategory getTaskCategory() override;
    QString getAppleAppName() override;
    // The folder of the built-in scripts.
    virtual QString getInDesignScriptsFolder() = 0;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;
    int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                 DVCore::IJTAction action, DVCore::PluginInfo *info,
                                 DVCore::ILogInterface *log) override;
    // Kills the application's process; false only when a kill failed.
    virtual bool killInDesignProcess() = 0;
    QStringList getData(const QString &key, DVCore::ILogInterface *log,
                        const QString &argument) override;
    QString getFormatsString() override; // "indd,"
    // Empties the job font folder, lets the application update its fonts
    // and hides it.
    void executionAfterRunScript() override;

    // The application's "Fonts" folder (beside its bundle); empty when the
    // application or the folder is missing.
    QString getFontFolder();
    // The font files below `folder`, breadth first (links to folders are
    // not followed).
    static QStringList findFontsInPackage(const QString &folder);
    // Copies the fonts into "<fontFolder>/Tamsel"; false after logging the
    // cause.
    static bool populateFontFolder(const QString &fontFolder, const QStringList &files,
                                   DVCore::ILogInterface *log);
    // Removes the files of the job font folder; the folder stays.
    void cleanupFontFolder();
    // The name of the InDesign document at the top of a job folder; empty
    // when there is none.
    static QString findInddFileFromJobFolder(const QString &folder);


    // The lines added to the Open script for a job folder and on request.
    static const QString kRelinkScript;
    static const QString kFontCheckScript;
    static const QString kImageCheckScript;

protected:
    // Set by the derived constructor from the bundle identifier: the name
    // (empty when the application is not installed), and the ready and
    // version flags.
    void identifyApplication(const QString &bundleId, const QString &olderVersionPrefix);

    QString m_appName;
    QString m_bundleId;

    AdobeScripts::Rules sectionRules() override;
};
