#pragma once
#include "server/engine/flowelementadaptor.h"
#include <QList>
#include <QMap>
#include <QMutex>

class ITellanPlugin;

// The engine's element for a native plug-in that offers several
// implementations of one element kind: it is the adaptor of the first one
// and holds an adaptor for each further one, binds every acquired job to
// one free instance for the job's whole run and takes the instance back
// when the job is released (the last released is offered first). Names,
// catalogue, mode, group, application path and property queries are those
// of the first implementation.
//
// Threads: as FlowElementAdaptor. m_mutex guards the two collections and is
// a leaf towards callers: it is held while a free instance is offered the
// job (its pairs mutex and base mutex nest inside), never while a job runs
// or an abort waits.
class FlowElementMultiAdaptor : public FlowElementAdaptor
{
public:
    // The implementations stay the plug-in's (see ITellanPlugin).
    explicit FlowElementMultiAdaptor(ITellanPlugin *plugin);
    ~FlowElementMultiAdaptor() override;

    // The bound instances (in ticket order) and then the free ones.
    QList<FlowElementAdaptor *> getAdaptors();
    // Every instance's resource folder.
    void setResourceFolderPath(const QString &path) override;

    bool acquirePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    void releasePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    // The instance running the job of `filePath` (every bound instance for
    // an empty path or an unknown job); true when all of them aborted.
    bool abortWork(const QString &filePath) override;
    void finalize() override;
    // The job's bound instance runs it; 2 for a ticket that is not bound.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;
    void initState() override;
    DVCore::JobResult executeJobPersistent(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                           DVCore::ILogInterface *log) override;

    using FlowElementAdaptor::acquirePlugin;
    using FlowElementAdaptor::releasePlugin;

private:
    QMutex m_mutex; // guards m_busy and m_free
    QMap<const DVCore::IJT *, FlowElementAdaptor *> m_busy;
    // The job id of each bound ticket, read when it was bound (the job's
    // thread owns the ticket afterwards).
    QMap<const DVCore::IJT *, QString> m_busyJobIds;
    QList<FlowElementAdaptor *> m_free; // this first, then the further instances
    QList<FlowElementAdaptor *> m_further; // owned
};
