#pragma once
#include "core/plugin/idravonplugin.h"
#include <QByteArray>
#include <QString>
#include <functional>

// The end of one of the server's brief steps (a move) that needs its job's
// ticket text in the ticket file first and nothing more of its job thread:
// the thread hands that end on and takes its next job. The ticket writer
// puts the text in together with the texts of other steps, waiting for the
// disk once for them all, and its thread of ends makes the end (see
// TicketFile::writeThen). The job thread no longer waits for the disk per
// job, and the step's order of writes stays as it was: the text in its
// file, then what the end changes.
class DeferredEnd
{
public:
    // The rest of the step, on the writer's thread of ends: `written` says
    // whether the text is in its file (when not, the rest writes it
    // itself). Its answer is the step's result.
    using Rest = std::function<DVCore::JobResult(bool written)>;

    // The deferral the step running on the calling thread may use; null
    // where it may not (outside a job thread's brief step).
    static DeferredEnd *current();

    // Leaves the end of the step to `rest`, run once `text` is in the
    // ticket file `ticketPath` (or could not be put in). The step then
    // returns at once, with any result: the job's is `rest`'s. False when
    // the step must end now (the watchdog took the job over): the caller
    // makes the rest itself.
    virtual bool defer(const QString &ticketPath, const QByteArray &text, Rest rest) = 0;

protected:
    ~DeferredEnd() = default;

    // Makes `deferral` the calling thread's current one while it lives.
    class Scope
    {
    public:
        explicit Scope(DeferredEnd *deferral);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        DeferredEnd *const m_previous;
    };
};
