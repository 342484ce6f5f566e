#pragma once
#include "core/jobs/ijtrecords.h"
#include "platform/instance/importsequence.h"
#include <QFileIconProvider>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <memory>

class QDialog;
class QWidget;

namespace DVCore {
class CountManager;
class Flow;
class ILogInterface;
class LogManager;
class PcExchange;
} // namespace DVCore

namespace Scripter {

class CoreActions;
class EntryPointsRunner;
class PackageProcessor;
class PreferencesDialog;
class ScripterEntriesManager;
class ScripterWindow;

// The context of a variable evaluation for a test job.
struct VarInfo
{
    QString jobPrefix;
    QString flowId;
    QString propertyName;
    QString elementObjectId;
    bool isCondition = false;
};

// The one application object of the script development application: it
// sets up the application-data folders ("logs" with the log database,
// "temp", emptied at every start, "settings" with the counters,
// "ProblemFiles"), the logging and the evaluators, owns the package
// processor, the test runner and the shared actions, and offers what
// windows and panes share (the active window, the Window menu, log
// messages, preferences, the value editors' look-ups, the hand-over of
// packages from later starts). GUI thread; sendLogMessage from any thread.
class ScripterCore : public QObject
{
    Q_OBJECT
public:
    ScripterCore();
    ~ScripterCore() override;

    static ScripterCore *m_Instance;
    static DVCore::ILogInterface *m_pLogInterface;
    static DVCore::ILogInterface *logInterface();
    // The application-data folder (made when missing): the user data
    // folder of the data root, the company's folder and the product's; on
    // its first creation the data folder of earlier versions is copied in.
    static QString getApplicationDataPath();

    QString logsFolder() const { return m_logsFolder; }
    QString tempFolder() const { return m_tempFolder; }
    QString settingsFolder() const { return m_settingsFolder; }
    QString problemFilesFolder() const { return m_problemFilesFolder; }
    // Where work that a signal could not save where it belongs is kept
    // ("Recovery"; made when first needed).
    QString recoveryFolder() const { return m_recoveryFolder; }
    // The fixture folder of the last prepared test folder.
    QString testFolder() const { return m_testFolder; }
    void setTestFolder(const QString &folder) { m_testFolder = folder; }
    // The log database path of the log manager; empty when it did not open.
    QString logDatabasePath() const;

    PackageProcessor *packageProcessor() const { return m_pProcessor; }
    EntryPointsRunner *entryPointsRunner() const { return m_pRunner; }
    ScripterEntriesManager *entriesManager() const { return m_pEntries; }
    CoreActions *coreActions() const { return m_pActions; }
    DVCore::CountManager *countManager() const { return m_pCountManager; }
    PreferencesDialog *preferencesDialog() const { return m_pPreferences; }
    QFileIconProvider *fileIconProvider() const { return m_pIconProvider.get(); }
    ImportSequence &importSequence() { return m_import; }

    ScripterWindow *wsActiveWindow() const;
    static void alignDialogToWindow(QDialog *dialog, QWidget *window);
    void editPreferences(ScripterWindow *window);

    QList<DVCore::JobDataset> getJobDatasets(const QString &prefix) const;
    QStringList getVariableValue(const QStringList &variables, const VarInfo &info) const;
    QMap<QString, QString> getBackingFolders(QString &flowId) const;
    // The emulation flow of the runner's current window, else a new empty
    // flow "1" (the caller owns a new one: `owned` says which).
    DVCore::Flow *currentEmulationFlow(bool &owned) const;

public slots:
    void sendLogMessage(int type, const QString &message, const QString &flow = QString(),
                        const QString &element = QString(), const QString &file = QString(),
                        const QString &argument = QString()) const;
    void setActiveWindow(QWidget *window);
    void updateWindowMenu();
    void savePreferences();
    void processMessage(const QString &message);
    void performImporting();

signals:
    void preferensesChanged();

private:
    void initServices();

    PreferencesDialog *m_pPreferences = nullptr;
    EntryPointsRunner *m_pRunner;
    ScripterEntriesManager *m_pEntries = nullptr;
    PackageProcessor *m_pProcessor;
    CoreActions *m_pActions = nullptr;
    DVCore::LogManager *m_pLogManager = nullptr;
    DVCore::CountManager *m_pCountManager = nullptr;
    QString m_logsFolder;
    QString m_tempFolder;
    QString m_settingsFolder;
    QString m_problemFilesFolder;
    QString m_recoveryFolder;
    QString m_testFolder;
    QString m_logDatabase;
    ImportSequence m_import;
    std::unique_ptr<QFileIconProvider> m_pIconProvider;
    std::shared_ptr<const DVCore::PcExchange> m_pcExchange; // null without the table
};

} // namespace Scripter
