#pragma once
#include "plugins/dvPalloxServer/palloxhelperhandler.h"
#include "scriptapi/plugin/flowelementinterface.h"

#include <QString>
#include <QStringList>
#include <atomic>

// One instance of the preflight element: it keeps its own preflight helper
// program running between jobs (Pallox8Helper, else Pallox4Helper, else
// Pallox3Helper from the helpers' folder) and drives it through its helper
// client. The server calls the entry points on the instance's execution
// thread, one job at a time, and abort from another thread.
class PalloxServerElement : public FlowElementPersistent
{
public:
    PalloxServerElement();
    ~PalloxServerElement() override;

    void jobArrived(Wendro *s, Job *job) override;
    void abort(Environment *environment) override;
    bool isEntryPointPresent(const QString &name) override;
    // The helper's list for a library property ("PDFprofile", "ActionList",
    // the ICC profiles); none for another tag. A list the helper could not
    // make, and one without entries, is one note saying why (libraryNote),
    // naming where the helper looked for the preflight library when it found
    // none; what a failed list had listed so far is offered as it is.
    QStringList getLibraryForProperty(Wendro *s, const QString &tag) override;
    bool isPropertyValid(Wendro *s, const QString &tag, const QString &value) override;
    QString findApplicationPath(Environment *environment, bool setUp) override;
    bool initializeProcessing(Environment *environment) override;
    void finalizeProcessing(Environment *environment) override;
    void cleanupAfterAbort(Environment *environment) override;
    bool isMultipleAllowed() override;
    QString getFlowElementIconFile() override;
    QString getDeclarationName() override;

    // Makes sure the instance's helper runs; true when it does.
    bool startPalloxHelper(Environment *env);
    // Report the last helper exchange's error (logged, or the job failed)
    // and kill the helper.
    void logHandlerError(Environment *env);
    void logHandlerError(Job *job);

    // The folder holding the helper programs: $LOMVARD_PALLOX_HELPERS_DIR,
    // else the server program's folder.
    static QString helperFolder();
    // The declaration resource's text.
    static QString declarationText();

    bool usesPallox3Helper() const { return m_usesPallox3Helper; }
    bool usesPallox4Helper() const { return m_usesPallox4Helper; }
    PalloxHelperHandler &helper() { return m_helper; }

    // The element's property keys.
    static const QString PDFPROFILE;
    static const QString ACTIONLIST;
    static const QString TRELVICPDF;
    static const QString ALLOWROLLBACK;
    static const QString SETPERSONALINFO;
    static const QString USERNAME;
    static const QString COMPANYNAME;
    static const QString EMAILADDRESS;
    static const QString COLORMANAGEMENT;
    static const QString GRAYSOURCE;
    static const QString GRAYTARGET;
    static const QString RGBSOURCE;
    static const QString RGBTARGET;
    static const QString CMYKSOURCE;
    static const QString CMYKTARGET;
    static const QString LABSOURCE;
    static const QString LABTARGET;
    static const QString OUTINTOVERRIDESSOURCE;
    static const QString OUTINTOVERRIDESTARGET;
    static const QString CMMENGINE;
    static const QString RENDERINGINTENT;
    static const QString COLORMANAGEMENTOTHER;
    static const QString GRAYSOURCEOTHER;
    static const QString GRAYTARGETOTHER;
    static const QString RGBSOURCEOTHER;
    static const QString RGBTARGETOTHER;
    static const QString CMYKSOURCEOTHER;
    static const QString CMYKTARGETOTHER;
    static const QString LABSOURCEOTHER;
    static const QString LABTARGETOTHER;
    static const QString OUTINTOVERRIDESSOURCEOTHER;
    static const QString OUTINTOVERRIDESTARGETOTHER;
    static const QString CMMENGINEOTHER;
    static const QString RENDERINGINTENTOTHER;
    static const QString EXTRAFONTFOLDER;
    static const QString OPTIMIZATION;
    static const QString REPORTTYPE;
    static const QString HYPERLINKSPREFIX;
    static const QString ADDITIONALXMLREPORT;
    static const QString REPORTLANGUAGE;
    static const QString MEASUREMENTUNITS;

private:
    // The parameter requests of a job; false after a failed one.
    bool sendParameters(Wendro *s, Job *job);
    QString property(Wendro *s, const QString &key, Job *job) const;
    bool emptyAndStatic(Wendro *s, const QString &key) const;

    PalloxHelperHandler m_helper;
    // Written by startPalloxHelper on the execution thread; m_multipleAllowed
    // is also read by the thread that hands out instances.
    std::atomic<bool> m_usesPallox3Helper{false};
    std::atomic<bool> m_usesPallox4Helper{false};
    std::atomic<bool> m_multipleAllowed{true};
    // What the helpers that ran but refused to start said (their library
    // missing, for one), as one text naming every place they looked in;
    // empty when none did. Execution thread only.
    QString m_startRefusal;
};
