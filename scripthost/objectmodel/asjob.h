#pragma once
#include "scripthost/quarro_export.h"
#include "scriptapi/job/job.h"

// A job the object model made itself (the application's make command): a
// copy of the job it wraps that takes a unique id of the run's job registry
// when it is made, so the unique-id specifier handed to the script finds it
// again. Like every script object it goes with its run frame's other
// objects. Used on the thread of its run.
class QUARRO_EXPORT ASJob : public Job
{
    Q_OBJECT
public:
    // Enters the copy in the job registry of the calling thread's run; the
    // id stays -1 outside a run.
    explicit ASJob(const Job &job);
    ~ASJob() override;

    int getUniqueId() const { return m_UniqueId; }

private:
    void initIndex();

    int m_UniqueId = -1;
};
