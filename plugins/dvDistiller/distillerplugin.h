#pragma once
#include "core/plugin/iconfigurator.h"
#include "core/plugin/jobaborts.h"
#include <QMutex>
#include <QObject>
#include <QSet>

// The "Distiller" element: turns each job file (PostScript or EPS) into a
// PDF by sending Adobe Acrobat Distiller one "Distill" command that names
// the job file, the PDF to write and an Adobe PDF settings file. It also
// keeps the list of installed PDF settings for the designer and carries
// settings files with exported and imported flows.
//
// One job at a time (the base's acquire); per-job data lives in the job's
// own locals. The settings list is read by the designer's threads and the
// flow export and import while jobs run: m_mutex guards it (a leaf, never
// held across a call-out).
class DistillerPlugin : public QObject, public DVCore::IConfigurator
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    DistillerPlugin();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    // "JobOption": the settings names, sorted without regard to case.
    QStringList getData(const QString &tag, DVCore::ILogInterface *log,
                        const QString &context) override;
    DVCore::TaskCategory getTaskCategory() override;
    // Stops the script of the job of `source` (the watchdog gives it up):
    // nothing of it is placed afterwards.
    bool abortWork(const QString &source) override;
    bool hasProperty(const QString &value, const QString &tag) override;
    bool exportProperty(QString &value, const QString &folder, QString &exportedPath,
                        bool &isFile) override;
    bool importProperty(const QString &value, QString &file) override;
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // The settings names of the folders in use.
    QStringList getDistillerFullJobOptionsList(bool markReadOnly);
    // Refreshes the settings list; true.
    bool loadDistillerJobOptions();
    // The settings file of that file name; empty when no folder holds it.
    QString getDistillerJobOptionPath(const QString &name);
    // The AppleScript that distills `source` into `pdf` with `settings`;
    // empty when a path holds a line break, which no AppleScript string can
    // carry safely.
    QString distillScript(const QString &source, const QString &pdf, const QString &settings) const;

private:
    QStringList jobOptions() const; // a snapshot

    mutable QMutex m_mutex; // guards m_jobOptions
    QSet<QString> m_jobOptions;
    bool m_isAcrobatDistiller = false; // the newer settings-folder layout
    QString m_applicationName;         // the bundle's file name
    DVCore::JobAborts m_aborts;        // the job running now
};

// Whether `first` sorts before `second` in lower case.
bool caseInsensitiveLessThan(const QString &first, const QString &second);
