#pragma once
#include "core/flow/flowobject.h"
#include "core/plugin/iadobeconfigurator.h"
#include <QString>

// The three script sections (Open, Command, Save as) of the configurators
// that drive InDesign, InDesign Server, Photoshop and Illustrator with one
// JavaScript program per job. Each section gives an argument block (the
// variables its script reads) and the text of its script file: a built-in
// one of the plug-in's script folder, or the user's ("Use script"). Called
// on the job's thread; no state.
namespace AdobeScripts {

enum class Section { Open, Command, SaveAs };

// What differs between the plug-ins.
struct Rules
{
    QString scriptDir;   // folder of the built-in scripts
    QString readError;   // logged when a script file can't be read; "%1" is its path
    bool evaluateSaveStrings = false; // Save as strings read for the job (InDesign family)
    bool photoshopAction = false;     // Command "Photoshop action" is served
};

// Fills `arguments` and `scriptText` for the section. False, after the
// error `rules.readError` (as the job's problem), when the script file can't
// be read; the outputs may then hold text nobody should use.
bool buildSection(Section section, DVCore::IAdobeConfigurator &configurator,
                  const DVCore::FlowObject &element, QString &arguments, QString &scriptText,
                  DVCore::ILogInterface *log, const DVCore::IJT *ticket, const Rules &rules);

// Reads a script file and decodes its text; false when it can't be read.
bool readScript(const QString &path, QString &text);
// readScript; on failure logs `message` with the path as the job's problem.
bool readScriptOrFail(const QString &path, QString &text, const QString &message,
                      DVCore::ILogInterface *log);

// The header variables common to all four plug-ins; every value is escaped
// for a JavaScript string. `extraLine` (may be empty) follows
// "$outfile = null;".
QString header(const QString &infile, const QString &outfolder, const QString &fileName,
               const QString &extension, const QString &extraLine);

// Makes the output folder of a job in `tempFolder`: the complete base name
// of `inputPath` followed by "temp" ("__" in front when the name carries no
// unique name prefix); an entry of that name is replaced. False after the
// error "Can't create folder '%1'" (as the job's problem).
bool makeOutputFolder(const QString &tempFolder, const QString &inputPath, QString &folder,
                      DVCore::ILogInterface *log);

// The action set and action names of a "set\action" value: split at the
// first backslash; a value without one names both.
void splitAction(const QString &value, QString &setName, QString &actionName);

// The application bundle ("<Name>.app") that holds an application's
// program; the program itself when no folder above it is a bundle.
QString applicationBundle(const QString &program);

} // namespace AdobeScripts

// The configurator base of the plug-ins that compose their program from the
// three sections: the section operations, filled by the plug-in's rules.
// Runs on the job's thread, one job at a time (the base's acquire).
class AdobeScriptConfigurator : public DVCore::IAdobeConfigurator
{
public:
    bool getOpenProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getCommandProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                              DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getSaveProperties(DVCore::FlowObject element, QString &arguments, QString &scriptText,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);

protected:
    // The plug-in's rules; their script folder is m_scriptDirPath.
    virtual AdobeScripts::Rules sectionRules() = 0;
    // The Open, Command and Save as texts of `info`, in this order; false as
    // soon as one fails.
    bool buildSections(DVCore::PluginInfo *info, DVCore::ILogInterface *log,
                       const DVCore::IJT *ticket);

    QString m_scriptDirPath; // folder of the built-in scripts, set at the start of every job

private:
    bool section(AdobeScripts::Section which, const DVCore::FlowObject &element,
                 QString &arguments, QString &scriptText, DVCore::ILogInterface *log,
                 const DVCore::IJT *ticket);
};
