#pragma once
#include "scriptapi/vespid_export.h"
#include <atomic>

// The process-wide object through which the script host library makes
// itself known when it is loaded: its subclass registers its one instance
// in its constructor (replacing an earlier one) and the server ends it with
// finalize() at shut-down, when no call uses it any more.
class VESPID_EXPORT EnvironmentManager
{
public:
    EnvironmentManager();
    // A registered instance that goes unregisters itself.
    virtual ~EnvironmentManager();
    EnvironmentManager(const EnvironmentManager &) = delete;
    EnvironmentManager &operator=(const EnvironmentManager &) = delete;

    // The registered instance; null when there is none.
    static EnvironmentManager *instance();
    // Deletes the registered instance, if any, and clears the pointer.
    static void finalize();

protected:
    // Makes `manager` the registered instance (a subclass's constructor
    // calls it with this).
    static void registerInstance(EnvironmentManager *manager);

private:
    static std::atomic<EnvironmentManager *> m_pInstance;
};
