#pragma once
// The "Acrobat" element: processes each job, one PDF file or a job folder
// of PDF files, with Adobe Acrobat Professional 7, 8 or 9. A job's program
// is the header, the open, command and save stages chosen by the element's
// properties and the epilogue, run in Acrobat through AppleScript ("do
// script", or on Mac OS X 10.5 an installed JavaScript file and a hidden
// menu item whose results come back as an XFDF file).
//
// One object serves every Acrobat element. The process-wide named lock
// "AcrobatLock", shared with the pdfAutoOptimizer element, lets one job at
// a time between acquirePlugin and releasePlugin, so the per-job members
// are written by that job only. abortWork may come from any thread;
// getData and needsOutgoingConnection touch no member.
#include "acrobatplatform.h"
#include "core/plugin/idravonplugin.h"
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

namespace DVCore {
class FileAutoCleaner;
}

class AcrobatPlugin : public QObject, public AcrobatShared::LockedPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)
    // What discovery found, for diagnostics: the preferences name of the
    // found version (empty when not ready) and the bundle's file name.
    Q_PROPERTY(QString prefsName READ prefsName CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)

public:
    static const QString ACROBAT_LOCK; // "AcrobatLock"

    // Finds Acrobat by its bundle identifier; ready for short versions
    // beginning with 7, 8 or 9.
    AcrobatPlugin();
    ~AcrobatPlugin() override;

    QString getName() override;      // "Acrobat"
    QString getShortName() override; // "Acrobat Professional"
    QString getFullName() override;  // "Adobe Acrobat Professional"
    // "Printer": the installed printers; nothing for other keys.
    QStringList getData(const QString &key, DVCore::ILogInterface *log,
                        const QString &argument) override;
    DVCore::TaskCategory getTaskCategory() override; // external processes
    // Kills Acrobat and marks the running job aborted: it fails even when
    // Acrobat delivered its outputs.
    bool abortWork(const QString &reason) override;
    // True unless "SaveAs" is exactly "None".
    bool needsOutgoingConnection(const DVCore::FlowObject &element) override;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // Kills the first process whose name matches "*Acrobat*" (case
    // ignored); false only when one matched and could not be killed.
    bool killAcrobatProcess();
    // The Mac OS X minor version programs are run for (5: installed-script
    // mode; any other: do-script mode). For tests and set-ups without one.
    Q_INVOKABLE void setMacVersion(int minor);

    QString appPath() const { return m_appPath; }
    QString appName() const { return m_appName; }
    QString prefsName() const { return m_prefsName; }

    // --- Script generation ----------------------------------------------------
    // Each stage gives its variable block and its script text; false (the
    // cause logged) when the script can't be read.
    bool getOpenProperties(DVCore::FlowObject element, QString &variables, QString &script,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getCommandProperties(DVCore::FlowObject element, QString &variables, QString &script,
                              DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    bool getSaveProperties(DVCore::FlowObject element, QString &variables, QString &script,
                           DVCore::ILogInterface *log, const DVCore::IJT *ticket);
    // The installation's plug-ins folder.
    static QString getScriptDirPath();
    // "$arg1 = \"...\";\n" ... "$arg5 = ...": the arguments of a user script,
    // evaluated for the job and escaped.
    QString getUseScriptArguments(const DVCore::FlowObject &element, const QString &suffix,
                                  const DVCore::IJT *ticket, DVCore::ILogInterface *log);
    // The folder of the built-in scripts of the current job.
    void setScriptDirPath(const QString &path) { m_scriptDirPath = path; }

    // --- Merge order and result files -----------------------------------------
    static void getFileNameNumbers(const QString &fileName, QList<quint64> &numbers);
    // The PDF files of a job folder in merge order, each a quoted, escaped
    // path in the folder.
    static QStringList sortingForMerge(QStringList names, const QString &folder);
    // The output folder name, the output files (by number) and the error
    // text of an XFDF result file; false when it can't be read or holds no
    // field with a value.
    static bool parseXFDF(const QString &path, QString &folderName, QStringList &files,
                          QString &error);

    // --- JavaScript preferences ---------------------------------------------
    // Turns on "EnableJS" and "EnableMenuItems" where they are off, killing
    // Acrobat first when it changes them. Always true.
    bool enableJavaScriptInAcrobat();

    // --- Output placement -------------------------------------------------------
    bool getOutputFolderPath(QString &folderPath, QString &destinationId, const DVCore::Flow *flow,
                             const QString &elementId, DVCore::ILogInterface *log,
                             DVCore::OccurrenceFullInfo &occurrence);

    // The text for the inside of an AppleScript string: backslash and double
    // quote escaped with a backslash, or with the yen sign in a Japanese
    // environment.
    static QString escapeForAppleScript(const QString &text, bool japanese);

private:
    bool getStageProperties(const QString &group, const QString &suffix,
                            const DVCore::FlowObject &element, QString &variables,
                            QString &script, DVCore::ILogInterface *log,
                            const DVCore::IJT *ticket);
    DVCore::JobResult placeOutputs(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                   DVCore::ILogInterface *log, const DVCore::FlowObject &element,
                                   const QString &inputPath, const QString &copyPath,
                                   const QString &workingFolder, QStringList results,
                                   DVCore::FileAutoCleaner &cleaner);

    QString m_scriptDirPath; // written by the job holding the lock
    QString m_appPath;
    std::atomic<bool> m_aborted{false}; // raised by abortWork from any thread
    QString m_appName;
    QString m_prefsName;
};
