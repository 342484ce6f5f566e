#pragma once
#include "scriptapi/vespid_export.h"
#include <QIcon>
#include <QString>
#include <QStringList>

class Connection;
class Environment;
class Job;
class Wendro;

// One flow element implementation of a native plug-in (ITellanPlugin): it
// answers the entry points a script package answers (FrameworkConstants),
// receiving the same script objects, which belong to the call's frame. The
// server wraps each implementation in its element adaptor and calls it on
// the thread of the call; property checks and library requests come only
// for names isEntryPointPresent answers true for. The slot order is part of
// the plug-in contract: keep it.
class VESPID_EXPORT FlowElementInterface
{
public:
    virtual ~FlowElementInterface();

    virtual void jobArrived(Wendro *element, Job *job) = 0;
    virtual void timerFired(Wendro *element) = 0;
    virtual QIcon getFlowElementIcon() = 0;
    // The element's script declaration (XML).
    virtual QString getFlowElementDeclaration() = 0;
    virtual void abort(Environment *environment) = 0;
    virtual bool isEntryPointPresent(const QString &name) = 0;
    virtual QStringList getLibraryForProperty(Wendro *element, const QString &tag) = 0;
    virtual bool isPropertyValid(Wendro *element, const QString &tag, const QString &value) = 0;
    // `setUp`: the automatic search while the element is set up.
    virtual QString findApplicationPath(Environment *environment, bool setUp) = 0;
    // Persistent elements: before the first job; false refuses to start.
    virtual bool initializeProcessing(Environment *environment) = 0;
    virtual void finalizeProcessing(Environment *environment) = 0;
    virtual void cleanupAfterAbort(Environment *environment) = 0;
    virtual QStringList getLibraryForConnectionProperty(Wendro *element, Connection *connection,
                                                        const QString &tag) = 0;
    virtual bool isConnectionPropertyValid(Wendro *element, Connection *connection,
                                           const QString &tag, const QString &value) = 0;
    // With several implementations in one plug-in: whether another may
    // start while this one is busy.
    virtual bool isMultipleAllowed() = 0;
};

// The default implementation: every entry point does nothing, no optional
// entry point is present, every property value is accepted, and the icon
// and declaration come from the resources getFlowElementIconFile and
// getDeclarationName name (a plug-in keeps them under a resource root of
// its own and overrides both).
class VESPID_EXPORT FlowElementBase : public FlowElementInterface
{
public:
    FlowElementBase();
    ~FlowElementBase() override;

    void jobArrived(Wendro *element, Job *job) override;
    void timerFired(Wendro *element) override;
    QIcon getFlowElementIcon() override;
    // The text of getDeclarationName(): empty (with an assertion) when the
    // resource does not exist, null (with an assertion) when it can't be
    // opened.
    QString getFlowElementDeclaration() override;
    void abort(Environment *environment) override;
    bool isEntryPointPresent(const QString &name) override;
    QStringList getLibraryForProperty(Wendro *element, const QString &tag) override;
    bool isPropertyValid(Wendro *element, const QString &tag, const QString &value) override;
    QString findApplicationPath(Environment *environment, bool setUp) override;
    bool initializeProcessing(Environment *environment) override;
    void finalizeProcessing(Environment *environment) override;
    void cleanupAfterAbort(Environment *environment) override;
    QStringList getLibraryForConnectionProperty(Wendro *element, Connection *connection,
                                                const QString &tag) override;
    bool isConnectionPropertyValid(Wendro *element, Connection *connection,
                                   const QString &tag, const QString &value) override;
    bool isMultipleAllowed() override;

    virtual QString getFlowElementIconFile(); // ":/images/elementColorIcon.png"
    virtual QString getDeclarationName();     // ":/xml/elementDeclaration.xml"
};

// The base of elements the server keeps running on an execution thread of
// their own across jobs; the server tells a persistent implementation by
// this base.
class VESPID_EXPORT FlowElementPersistent : public virtual FlowElementBase
{
public:
    FlowElementPersistent();
    ~FlowElementPersistent() override;

    bool initializeProcessing(Environment *environment) override;
    void finalizeProcessing(Environment *environment) override;
    void cleanupAfterAbort(Environment *environment) override;
};
