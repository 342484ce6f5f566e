#pragma once
#include "scripthost/quarro_export.h"
#include "scriptapi/frame/frameworkobject.h"
#include <QMap>
#include <QPointer>
#include <QString>

class IFrameworkEnvironment;
namespace DVCore {
class ILogInterface;
}

// One registry of the object model: the objects it handed out to a script
// under a unique id or a name, so that the specifier the script sends back
// finds the object again. It does not own the objects; an entry whose
// object is gone reads as missing. A registry belongs to one run (see
// AppleScriptRunObjects): it is made on the first request during the run,
// joins the run frame it was requested with, and is released with that
// frame's other objects or, when it has no frame, when the run ends. Used
// on the thread of its run only.
class QUARRO_EXPORT ASObjectCollection : public FrameworkObject
{
    Q_OBJECT
public:
    // Writes itself into `ownerSlot`, which it clears again when it goes.
    ASObjectCollection(IFrameworkEnvironment *environment, ASObjectCollection **ownerSlot,
                       DVCore::ILogInterface *log);
    ~ASObjectCollection() override;

    // Gives the object the smallest free id from the number of entries up
    // and enters it under the id's decimal text; returns the id.
    int enterWithUniqueId(FrameworkObject *object);
    // Enters (or replaces) the object under the key.
    void insert(const QString &key, FrameworkObject *object);
    // The object of the key; null when there is none or it is gone.
    FrameworkObject *find(const QString &key) const;
    bool contains(const QString &key) const { return m_objects.contains(key); }
    int count() const { return int(m_objects.size()); }

    // The run that made the registry has ended: it no longer writes its
    // slot. Called by the run's registries.
    void detachOwnerSlot();

private:
    friend class ASRunRegistries;
    QMap<QString, QPointer<FrameworkObject>> m_objects;
    ASObjectCollection **m_ownerSlot; // guarded by the slots' mutex (see the .cpp)
};

// The registries of the run on the calling thread, made on the first
// request with the frame and log interface given; null outside a run.
QUARRO_EXPORT ASObjectCollection *getJobCollection(IFrameworkEnvironment *environment,
                                                   DVCore::ILogInterface *log);
QUARRO_EXPORT ASObjectCollection *getOccurrCollection(IFrameworkEnvironment *environment,
                                                      DVCore::ILogInterface *log);
QUARRO_EXPORT ASObjectCollection *getMapCollection(IFrameworkEnvironment *environment,
                                                   DVCore::ILogInterface *log);
QUARRO_EXPORT ASObjectCollection *getDatasetCollection(IFrameworkEnvironment *environment,
                                                       DVCore::ILogInterface *log);
QUARRO_EXPORT ASObjectCollection *getFilestatCollection(IFrameworkEnvironment *environment,
                                                        DVCore::ILogInterface *log);
// The jobs handed out to the script by name (the file name their
// specifier names them by), so that such a specifier finds its job again.
QUARRO_EXPORT ASObjectCollection *getJobNameCollection(IFrameworkEnvironment *environment,
                                                       DVCore::ILogInterface *log);

// The registries of one run. AppleScriptRunObjects makes one per run on
// the run's thread: it is the thread's current one from construction, and
// the previous one returns when it is destroyed (on the same thread).
class QUARRO_EXPORT ASRunRegistries
{
public:
    enum Kind { Jobs, Occurrences, Maps, Datasets, Filestats, JobNames, KindCount };

    ASRunRegistries();
    // Detaches the run's registries; those without a frame are freed here,
    // the others go with their frame.
    ~ASRunRegistries();
    ASRunRegistries(const ASRunRegistries &) = delete;
    ASRunRegistries &operator=(const ASRunRegistries &) = delete;

    // The registries of the calling thread's run; null outside a run.
    static ASRunRegistries *current();
    // The registry of the kind, made on the first request.
    ASObjectCollection *collection(Kind kind, IFrameworkEnvironment *environment,
                                   DVCore::ILogInterface *log);
    // The registry of the kind when one was made; never makes one.
    ASObjectCollection *existing(Kind kind) const;

private:
    ASRunRegistries *m_previous;
    ASObjectCollection *m_slots[KindCount] = {};
};
