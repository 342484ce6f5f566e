#pragma once
#include "core/jobs/ijtaction.h"
#include "core/karnel_export.h"
#include "core/plugin/idravonplugin.h"
#include <QString>
#include <QStringList>
#include <atomic>

namespace DVCore {

// The base of the configurators that drive an Adobe application through its
// JavaScript (Photoshop, Illustrator, InDesign, InDesign Server). One job
// run: check flow and job, copy the job into the job's temporary folder, let
// the concrete configurator compose the JavaScript (its custom part), send
// it through AppleScript (AppleScriptHelper), read the produced files from
// the script's result and place them behind the first outgoing connection.
//
// The script's result is "ERROR: " + message, or entries separated by
// "/::/" (one pair of enclosing double quotes is dropped first): a job
// folder name to build (or empty), then the paths of the produced files.
//
// When placing an output fails, the job's source file, the produced files
// and the files the custom part named are kept and the job fails (it
// becomes a problem job).
//
// The base also holds the PDF preset lists of the Adobe applications and the
// exchange of presets with exported and imported flows.
//
// Threads: executeJobImpl runs on the job's thread, one job at a time
// unless a derived class overrides the acquire pair; abortWork comes from
// the watchdog's thread and stops a running script; the preset operations
// are called by the designer-service threads and the flow export and import
// at any time and keep no state.
class KARNEL_EXPORT IAdobeConfigurator : public IDravonPlugin
{
public:
    IAdobeConfigurator();
    ~IAdobeConfigurator() override;

    // A preset name offered by getJoboptionsList (brackets dropped, case
    // ignored); the second text is not used.
    bool hasProperty(const QString &value, const QString &other) override;
    // Copies the preset file "<name>.joboptions" into the export folder;
    // `exportedPath` is set to where it goes, `isFile` to false.
    bool exportProperty(QString &value, const QString &exportFolder, QString &exportedPath,
                        bool &isFile) override;
    // Installs a carried preset file into the settings folder (the shared
    // one for a bracketed name); an existing preset is never overwritten.
    bool importProperty(const QString &value, QString &carriedFile) override;
    JobResult executeJobImpl(const Flow *flow, const IJT *ticket, ILogInterface *log) override;
    // Stops the script that runs now (the runner is killed); true when one
    // was running.
    bool abortWork(const QString &thread) override;

    // Fills the script sections of `info` (and may set its cleanupPath and
    // replaceTarget); 0 lets the run go on, anything else fails the job.
    virtual int executeJobImplCustomPart(const Flow *flow, const IJT *ticket, IJTAction action,
                                         PluginInfo *info, ILogInterface *log) = 0;
    // The input extensions the application accepts, separated by commas.
    virtual QString getFormatsString() = 0;
    // The application's name as "tell application" addresses it.
    virtual QString getAppleAppName() = 0;
    // Called right after every script run.
    virtual void executionAfterRunScript();
    // "$arg1 = \"...\";\n" to "$arg5 = ...": the element's fields "Arg1" +
    // suffix to "Arg5" + suffix, read for the job and escaped.
    virtual QString getUseScriptArguments(const FlowObject &element, const QString &suffix,
                                          const IJT *ticket, ILogInterface *log);

    // Runs the JavaScript in the application: as a file ("do javascript
    // file"), or for the InDesign types embedded ("do script ... language
    // javascript"); the other applications are hidden afterwards.
    QString runScript(const QString &javaScript, bool &ok);
    // Runs the JavaScript file and returns the names it answered (split at
    // commas, empty ones dropped); empty on an error, which is logged.
    QStringList applicationDataLister(const QString &scriptPath, ILogInterface *log);

    // The text escaped for a JavaScript string literal (backslash, quotes,
    // line feed, carriage return, backspace, form feed, tabs).
    static QString processEscapeSequences(const QString &text);
    // The plug-ins folder (AppPaths::pluginsFolder) the configurators keep
    // their script files in.
    static QString getScriptDirPath();
    // Preset display name <-> file name tables; nothing fills them, so both
    // answer empty texts.
    static QString getFileName(const QString &displayName);
    static QString getDisplayName(const QString &fileName);

    // --- PDF presets ---------------------------------------------------------
    // Preset names are ".joboptions" file names without that text; a
    // read-only preset is shown as "[" + name + "]".

    // The settings folder: "Adobe/Adobe PDF/Settings" below the user's
    // (newLayout, not shared) or the machine's (newLayout, shared)
    // application-data folder, "Adobe PDF/Settings" below the machine's for
    // the old layout. Empty when it does not exist.
    static QString getJoboptionsDirPath(bool newLayout, bool shared);
    static QStringList getFullJoboptionsListFromPath(const QString &folder, bool brackets);
    static QStringList getFullJoboptionsList(bool brackets, bool newLayout);
    static QStringList getFullJobOptionsListFromSettingFolderWithBrackets(bool newLayout,
                                                                          bool brackets);
    // The presets offered to the user (built-in ones left out).
    static QStringList getJoboptionsList(bool brackets, bool newLayout);
    // The display name of a built-in preset in the language; empty when the
    // resource is damaged, the name itself when it has no text.
    static QString loadPDFPresetLocalizedName(const QString &name, const QString &language);
    // As loadPDFPresetLocalizedName, keeping the brackets of a read-only name.
    static QString getJoboptionRealname(const QString &name, const QString &language);
    // True for a preset name that is one plain file name once its brackets
    // and ".joboptions" are added: it can't leave the settings folder.
    static bool isSafePresetName(const QString &name);

protected:
    // The application keeps its presets under "Adobe" in both domains; set
    // by the concrete configurator from the application's version.
    std::atomic<bool> m_newPresetLayout{false};

private:
    std::atomic<bool> m_abortScript{false}; // raised by abortWork, read by the runner
    std::atomic<int> m_runningScripts{0};
};

} // namespace DVCore
