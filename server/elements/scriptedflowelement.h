#pragma once
#include "scripthost/scriptcodeandlang.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <memory>

class IFrameworkEnvironment;
namespace DVCore {
class ScriptPackageDeclaration;
}

// The element interface of one opened script package (".sscript"): it
// holds the package's declaration, program and icon, answers which entry
// points exist and hands every entry point to the process's entries
// manager, which runs the script function in the interpreter of the
// program's language (AppleScript programs go to the AppleScript component,
// which can't run them here and says so in the log).
//
// Threads: an element of the modes "Serialized" and "Concurrent" may run
// entry points on several threads at once; each call gets its own script
// objects and nothing of the element changes after construction.
class ScriptedFlowElement : public virtual FlowElementBase
{
public:
    // Why openPackage refused a package.
    enum PackageOpenStatus : int {
        PackageOpened = 0,
        PackageNoSupportedLanguage = 2, // neither JavaScript nor AppleScript (also: unreadable)
        PackageNoEntryPoint = 3,        // neither "jobArrived" nor "timerFired"
    };

    // Takes ownership of `declaration` (may be null).
    ScriptedFlowElement(DVCore::ScriptPackageDeclaration *declaration,
                        const ScriptCodeAndLangStruct &program, const QIcon &icon);
    ~ScriptedFlowElement() override;
    ScriptedFlowElement(const ScriptedFlowElement &) = delete;
    ScriptedFlowElement &operator=(const ScriptedFlowElement &) = delete;

    // Opens the package below `tempFolder` and returns the element (the
    // persistent kind for a package whose execution mode is "Persistent");
    // the caller owns it. Null with `status` when the package is refused;
    // `fullName` is the declaration's full name in either case.
    static ScriptedFlowElement *openPackage(const QString &packagePath, const QString &tempFolder,
                                            PackageOpenStatus &status, QString &fullName);

    // The declaration's full name; empty without declaration.
    QString getFullName() const;
    const ScriptCodeAndLangStruct &program() const { return m_program; }
    // The package's icon as an image (null without icon): what a caller
    // without a GUI application can render.
    QImage iconImage() const { return m_iconImage; }

    // How long abort waits once it ended processes of the run (5000 ms;
    // tests shorten it). Process-wide.
    static void setAbortGraceMs(int milliseconds);
    static int abortGraceMs();

    void jobArrived(Wendro *element, Job *job) override;
    void timerFired(Wendro *element) override;
    QIcon getFlowElementIcon() override;
    QString getFlowElementDeclaration() override;
    // Ends the external processes of the given run; no script function runs.
    void abort(Environment *environment) override;
    // Ignores case.
    bool isEntryPointPresent(const QString &name) override;
    QStringList getLibraryForProperty(Wendro *element, const QString &tag) override;
    // False when the package has no "isPropertyValid" entry point.
    bool isPropertyValid(Wendro *element, const QString &tag, const QString &value) override;
    QString findApplicationPath(Environment *environment, bool setUp) override;
    void cleanupAfterAbort(Environment *environment) override;
    QStringList getLibraryForConnectionProperty(Wendro *element, Connection *connection,
                                                const QString &tag) override;
    // False when the package has no "isConnectionPropertyValid" entry point.
    bool isConnectionPropertyValid(Wendro *element, Connection *connection, const QString &tag,
                                   const QString &value) override;

protected:
    DVCore::ScriptPackageDeclaration *m_pDeclaration; // owned, may be null
    QIcon m_icon;
    QImage m_iconImage;
    ScriptCodeAndLangStruct m_program;
};

// A package declared "Persistent": its interpreter and the value of its
// script variable `persistent` live from one entry point to the next. All
// its entry points run on its persistent thread, one at a time, which is
// what makes its single state safe.
class ScriptedFlowElementPersistent : public ScriptedFlowElement, public FlowElementPersistent
{
public:
    ScriptedFlowElementPersistent(DVCore::ScriptPackageDeclaration *declaration,
                                  const ScriptCodeAndLangStruct &program, const QIcon &icon);
    ~ScriptedFlowElementPersistent() override;

    void jobArrived(Wendro *element, Job *job) override;
    void timerFired(Wendro *element) override;
    // True without an "initializeProcessing" entry point.
    bool initializeProcessing(Environment *environment) override;
    void finalizeProcessing(Environment *environment) override;
    void cleanupAfterAbort(Environment *environment) override;

    // The script object the script keeps in `persistent` between runs;
    // null when it keeps none (or it was released with a run).
    QObject *keptObject() const { return m_kept.data(); }

private:
    // Before a call: the kept object joins the run's frame, so the run
    // frees it unless the script still keeps it afterwards.
    void lendKeptObject(IFrameworkEnvironment *frame);
    // After a call: the object the script now keeps leaves the run's frame
    // (belongs to no frame) and is remembered; with `spare` false it stays
    // with the run and goes with it.
    void keepPersistentObject(bool spare);

    ScriptPersistentState m_state;
    // The object kept in `persistent`. A QPointer: the state's value holds a
    // raw pointer that a run may have freed (finalizeProcessing and
    // cleanupAfterAbort release it), so it is touched only while this one
    // says the object lives.
    QPointer<QObject> m_kept;
};
