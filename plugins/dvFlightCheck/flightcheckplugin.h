#pragma once
// The FlightCheck element: preflights each job with Markzware FlightCheck
// Professional (5 or 6), driven through command files and the helper applet
// "FlightCheckHelper.app", and routes the job and FlightCheck's reports by
// the verdict of its result file.
//
// Threads: the job step runs on the job thread, one job at a time (the
// base's acquisition); abortWork comes from the engine's watchdog thread
// and only raises m_aborted and wakes the step's pause. getData runs on the
// designer-service threads and keeps no state.
#include "core/plugin/iconfigurator.h"
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>

namespace DVCore {
class IFileFilter;
}

class FlightCheckPlugin : public QObject, public DVCore::IConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    FlightCheckPlugin();
    ~FlightCheckPlugin() override;

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    bool isSettableAppPath() override;
    QStringList getData(const QString &tag, DVCore::ILogInterface *log,
                        const QString &elementXml) override;
    DVCore::TaskCategory getTaskCategory() override;
    // Kills every running FlightCheck, raises the aborted flag and wakes the
    // waiting step; true.
    bool abortWork(const QString &reason) override;
    bool libraryRequiresAdditionalInfo() override;
    bool moveProblemJobOnLogError() override; // false: errors travel the Error connections
    void initBeforeStart() override;
    void cleanupBeforeExit() override;
    bool removeJobOnSuccess() override;
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // --- Files FlightCheck reads and writes (no state) --------------------

    // True when the path survives the round trip through Mac Roman and
    // names an existing item.
    static bool acceptName(const QString &path);
    // The text of "conf.cfg": one "key=value" line each, ended by "\n".
    static QString getConfigString(const QString &mainFile, const QString &groundControlsFile,
                                   const QString &groundControlsSet, const QString &reportType,
                                   const QString &finishedFile);
    // The verdict of a result file (LogFileRes in `status`); false only when
    // a non-empty result file can't be opened ("Can't open result file '%1'").
    static bool parseResFile(const QString &resultPath, int &status, DVCore::ILogInterface *log);
    // Writes the XML summary of a result file to `xmlPath`.
    static bool generateXmlFromResFile(const QString &resultPath, const QString &jobName,
                                       const QString &groundControlsFile,
                                       const QString &groundControlsSet, const QString &xmlPath,
                                       DVCore::ILogInterface *log);
    // The 41 section headings of the result file, in list order.
    static QStringList sectionHeadings();

    // --- Ground controls sets ---------------------------------------------

    // The set names of an exported ground controls file; `log` may be null.
    static QStringList parseGroundControlFile(const QString &path, DVCore::ILogInterface *log);
    // The set names in FlightCheck's installed settings file.
    QStringList parseDefaultGroundControlFile(DVCore::ILogInterface *log);
    // FlightCheck's installed settings file for the found version.
    QString installedSettingsPath() const;
    // The folder the installed settings file is looked for in; empty
    // restores the native settings location. Tests point it elsewhere.
    static void setInstalledSettingsFolder(const QString &folder);

    // --- Application, helper applet and waits ------------------------------

    int version() const { return m_version; }
    // Kills one process for each FlightCheck name pattern; true when one of
    // the kills answered true.
    static bool killFlightCheckProcess();
    static bool isFlightCheckRunning();
    // Copies the helper applet into the private temporary folder (when
    // missing, or always with `force`); the copy's HFS path, or empty.
    QString checkHelperProcess(bool force);
    bool startHelperProcess(const QString &commandFilePath);
    // The shell text that starts the applet with the command file.
    static QString helperShellText(const QString &application, const QString &commandFileHfs);
    // The folder the helper applet is copied from (the server program's
    // folder unless set; empty restores it).
    static void setHelperSourceFolder(const QString &folder);
    // The pause between two looks at FlightCheck (500 ms unless set).
    static void setPollInterval(int milliseconds);

    QString findMainFileInFolder(const QString &folder, const DVCore::FlowObject &flowObject,
                                 DVCore::ILogInterface *log, bool &found);
    static QString findFileByFilter(const QString &folder, int levels,
                                    const DVCore::IFileFilter *filter);
    // The name a copy gets: long names are cut to 24 characters.
    static QString shortenedName(const QString &name);

private:
    bool pause(); // one poll pause; true when aborted

    int m_version = 0;
    std::atomic<bool> m_aborted{false};
    QMutex m_pauseMutex;          // only for the pause; guards nothing else
    QWaitCondition m_pauseWakeup; // woken by abortWork
};
