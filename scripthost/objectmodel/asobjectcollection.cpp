/*
 * Keeps, for the run on the calling thread, the registries that let a script's specifier find an
 * object handed out earlier. An ASRunRegistries makes itself the thread's current one, and the
 * free functions go through it to make a registry on the first request and return the same one
 * later. The run's slot holds the registry and the registry holds the slot's address; either side
 * may end first, so the one that goes clears the link under the shared mutex.
 */
#include "scripthost/objectmodel/asobjectcollection.h"
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

namespace {

// Guards every owner slot and every registry's m_ownerSlot: a registry may
// be freed with its frame on another thread than the run's (a persistent
// element's objects) while the run's registries read or detach the slots.
// A leaf lock: nothing is called out while it is held.
QMutex gASSlotsMutex;

thread_local ASRunRegistries *tASCurrentRegistries = nullptr;

ASObjectCollection *asCollectionOfRun(ASRunRegistries::Kind kind,
                                      IFrameworkEnvironment *environment,
                                      DVCore::ILogInterface *log)
{
    ASRunRegistries *run = ASRunRegistries::current();
    return run ? run->collection(kind, environment, log) : nullptr;
}

} // namespace

ASObjectCollection::ASObjectCollection(IFrameworkEnvironment *environment,
                                       ASObjectCollection **ownerSlot,
                                       DVCore::ILogInterface *log)
    : FrameworkObject(environment, log), m_ownerSlot(ownerSlot)
{
    QMutexLocker locker(&gASSlotsMutex);
    if (m_ownerSlot)
        *m_ownerSlot = this;
}

ASObjectCollection::~ASObjectCollection()
{
    // The next request of the run makes a new, empty registry.
    QMutexLocker locker(&gASSlotsMutex);
    // The slot is cleared only while it still names this registry, so another registry in the same
    // slot is left alone.
    if (m_ownerSlot && *m_ownerSlot == this)
        *m_ownerSlot = nullptr;
    m_ownerSlot = nullptr;
}

int ASObjectCollection::enterWithUniqueId(FrameworkObject *object)
{
    // Entries stay when their objects go, so the count does not shrink and an old id is not given
    // out again. With the keys 0, 1 and 3 the count is 3, 3 is taken, and the result is 4.
    int id = int(m_objects.size());
    while (m_objects.contains(QString::number(id)))
        ++id;
    m_objects.insert(QString::number(id), QPointer<FrameworkObject>(object));
    return id;
}

void ASObjectCollection::insert(const QString &key, FrameworkObject *object)
{
    m_objects.insert(key, QPointer<FrameworkObject>(object));
}

FrameworkObject *ASObjectCollection::find(const QString &key) const
{
    // A missing key gives a null QPointer, so it reads the same as a deleted object; contains()
    // still answers true for the latter.
    return m_objects.value(key).data();
}

void ASObjectCollection::detachOwnerSlot()
{
    QMutexLocker locker(&gASSlotsMutex);
    m_ownerSlot = nullptr;
}

ASRunRegistries::ASRunRegistries() : m_previous(tASCurrentRegistries)
{
    tASCurrentRegistries = this;
}

ASRunRegistries::~ASRunRegistries()
{
    // Runs may nest on a thread, so they must end in the reverse order of their making.
    tASCurrentRegistries = m_previous;
    QVector<ASObjectCollection *> frameless;
    {
        QMutexLocker locker(&gASSlotsMutex);
        for (ASObjectCollection *&slot : m_slots) {
            if (!slot)
                continue;
            // A registry with a frame may outlive this run; with the address kept, its destructor
            // would touch m_slots after that array is gone.
            slot->m_ownerSlot = nullptr;
            if (!slot->getEnvironment())
                frameless.append(slot);
            slot = nullptr;
        }
    }
    // Deleted outside the locker's scope: each destructor takes the same mutex, which is not
    // recursive, and would block forever.
    qDeleteAll(frameless);
}

ASRunRegistries *ASRunRegistries::current()
{
    return tASCurrentRegistries;
}

ASObjectCollection *ASRunRegistries::collection(Kind kind, IFrameworkEnvironment *environment,
                                                DVCore::ILogInterface *log)
{
    if (kind < 0 || kind >= KindCount)
        return nullptr;
    // A registry already made keeps its own frame and log; those of later requests are not used.
    if (ASObjectCollection *made = existing(kind))
        return made;
    // The constructor joins the frame's collector (outside the slots'
    // mutex) and then writes the slot.
    return new ASObjectCollection(environment, &m_slots[kind], log);
}

ASObjectCollection *ASRunRegistries::existing(Kind kind) const
{
    if (kind < 0 || kind >= KindCount)
        return nullptr;
    QMutexLocker locker(&gASSlotsMutex);
    return m_slots[kind];
}

ASObjectCollection *getJobCollection(IFrameworkEnvironment *environment,
                                     DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::Jobs, environment, log);
}

ASObjectCollection *getOccurrCollection(IFrameworkEnvironment *environment,
                                        DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::Occurrences, environment, log);
}

ASObjectCollection *getMapCollection(IFrameworkEnvironment *environment,
                                     DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::Maps, environment, log);
}

ASObjectCollection *getDatasetCollection(IFrameworkEnvironment *environment,
                                         DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::Datasets, environment, log);
}

ASObjectCollection *getFilestatCollection(IFrameworkEnvironment *environment,
                                          DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::Filestats, environment, log);
}

ASObjectCollection *getJobNameCollection(IFrameworkEnvironment *environment,
                                         DVCore::ILogInterface *log)
{
    return asCollectionOfRun(ASRunRegistries::JobNames, environment, log);
}
