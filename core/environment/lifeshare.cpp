#include "core/environment/lifeshare.h"
#include <QHash>
#include <QMutex>

namespace DVCore {

namespace {

struct ShareEntry
{
    int shares = 0;
    std::function<void()> destroy; // set once the owner retired the object
};

QMutex s_shareMutex; // a leaf; guards shareEntries()

// Never destroyed: a static object's destructor may still give a share back.
QHash<const void *, ShareEntry> &shareEntries()
{
    static auto *const s_entries = new QHash<const void *, ShareEntry>;
    return *s_entries;
}

void give(const void *key)
{
    std::function<void()> destroy;
    {
        QMutexLocker locker(&s_shareMutex);
        QHash<const void *, ShareEntry> &entries = shareEntries();
        auto it = entries.find(key);
        if (it == entries.end())
            return;
        if (--it->shares > 0)
            return;
        destroy = std::move(it->destroy);
        entries.erase(it);
    }
    // Outside the lock: a destructor may take shares of other objects.
    if (destroy)
        destroy();
}

} // namespace

std::shared_ptr<void> LifeShare::take(const void *key)
{
    {
        QMutexLocker locker(&s_shareMutex);
        ++shareEntries()[key].shares;
    }
    return std::shared_ptr<void>(const_cast<void *>(key), [key](void *) { give(key); });
}

void LifeShare::retire(const void *key, std::function<void()> destroy)
{
    {
        QMutexLocker locker(&s_shareMutex);
        QHash<const void *, ShareEntry> &entries = shareEntries();
        auto it = entries.find(key);
        if (it != entries.end() && it->shares > 0) {
            it->destroy = std::move(destroy);
            return;
        }
        if (it != entries.end())
            entries.erase(it);
    }
    destroy();
}

int LifeShare::count(const void *key)
{
    QMutexLocker locker(&s_shareMutex);
    return shareEntries().value(key).shares;
}

} // namespace DVCore
