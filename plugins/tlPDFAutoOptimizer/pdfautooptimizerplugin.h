#pragma once
// The "pdfAutoOptimizer" element: optimises each job's PDF file with callas
// pdfAutoOptimizer inside Adobe Acrobat and moves the result along the first
// outgoing connection. It also answers the designer's lists of optimizer
// settings and colour spaces.
//
// One object serves every element. Jobs and list requests take the
// process-wide named lock "AcrobatLock", shared with the Acrobat element,
// so the per-job members are written by one job at a time; a list request
// made while a job holds the lock answers an empty list. abortWork may come
// from any thread.
#include "aoexception.h"
#include "../dvAcrobat/acrobatplatform.h"
#include "core/plugin/idravonplugin.h"
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <atomic>

namespace DVCore {
class FileAutoCleaner;
}

class PDFAutoOptimizerPlugin : public QObject, public AcrobatShared::LockedPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)

public:
    static const QString ACROBAT_LOCK;      // "AcrobatLock"
    static const QString OPTIMIZER_SETTING; // "OptimizerSetting"
    static const QString COLOR_SPACE;       // "ColorSpace"

    // Ready when Acrobat with the pdfAutoOptimizer plug-in is installed.
    PDFAutoOptimizerPlugin();

    QString getName() override;      // "pdfAutoOptimizer"
    QString getShortName() override; // "pdfAutoOptimizer"
    QString getFullName() override;  // "callas pdfAutoOptimizer"
    QStringList getData(const QString &tag, DVCore::ILogInterface *log,
                        const QString &argument) override;
    DVCore::TaskCategory getTaskCategory() override;
    bool abortWork(const QString &reason) override;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // "Standard" and the ".optimize" settings stored for the installed
    // Acrobat; empty when their folder is missing.
    QStringList getPDFAOSettings();
    // One list of pdfAutoOptimizer, asked through Acrobat; throws.
    QStringList getLibrary(const QString &method, DVCore::ILogInterface *log);
    // The program of the current job.
    QString combineOptimizationScript();
    // The Mac OS X minor version programs are run for (5: installed-script
    // mode). For tests and set-ups without one.
    Q_INVOKABLE void setMacVersion(int minor);

private:
    void initOptimization(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                          DVCore::ILogInterface *log);
    void makeWorkingCopyOfSource();
    void prepareToOptimization();
    QString getTargetPath(const DVCore::Flow *flow, const QString &fileName, QString &targetId,
                          DVCore::OccurrenceFullInfo &occurrence);

    std::atomic<bool> m_aborted{false}; // raised by abortWork from any thread
    // The members below belong to the job that holds "AcrobatLock".
    DVCore::ILogInterface *m_pLog = nullptr;
    DVCore::FileAutoCleaner *m_pCleaner = nullptr;
    QString m_elementId;
    QDir m_tempDir;
    QString m_colorSpace;
    QString m_optimizerSetting;
    QString m_optimizationMethod;
    QFileInfo m_sourceFile;
    QFileInfo m_workingCopy;
    QFileInfo m_outputFile;
    QFileInfo m_resultFile;
};
