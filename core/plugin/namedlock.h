#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QSet>
#include <QString>

namespace DVCore {

// A process-wide set of taken names. Configurators that drive one shared
// application take the application's name ("AcrobatLock") before they
// accept a job, so that one job at a time drives it. Names are compared
// exactly. Any thread may call it; a caller never waits for a name.
class KARNEL_EXPORT NamedLock
{
public:
    // The singleton, made on first use (thread-safe) and kept until the
    // process ends.
    static NamedLock *instance();

    // True when the name was free and is now taken; false when it is taken.
    bool acquire(const QString &name);
    // Frees a taken name; a name that is not taken is asserted ("Trying to
    // release the name which was not acquired: " + name) and nothing changes.
    void release(const QString &name);
    // Whether the name is taken now (a snapshot).
    bool isAcquired(const QString &name) const;

    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

private:
    NamedLock() = default;

    mutable QMutex m_mutex; // guards m_names; held only for the look-up
    QSet<QString> m_names;
};

} // namespace DVCore
