#pragma once
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/vespid_export.h"
#include <QList>
#include <QMutex>

// The collector of a run frame. The call's thread adds and releases; an
// object may die on another thread (a persistent element's objects) and
// release itself from there, so every change of the lists is made under the
// mutex. The release loops free one entry at a time with the mutex
// released, so the destructors' releaseObject calls take it freely.
class VESPID_EXPORT BaseGarbageCollector : public IGarbageCollector
{
public:
    BaseGarbageCollector() = default;
    ~BaseGarbageCollector() override; // frees what is still held (releaseAll)
    BaseGarbageCollector(const BaseGarbageCollector &) = delete;
    BaseGarbageCollector &operator=(const BaseGarbageCollector &) = delete;

    void addObject(QObject *object) override;
    void addLogInterface(DVCore::ILogInterface *log) override;
    void releaseObject(QObject *object) override;
    void skipObject(QObject *object) override;
    void releaseAll() override;
    void releaseAllLater() override;

    // True while the object is held (tests and checks).
    bool holds(const QObject *object) const;
    int objectCount() const;

private:
    QObject *takeFirstObject();              // null when none is left
    // The first object of the calling thread or of none; null when none is
    // left.
    QObject *takeFirstObjectOfThisThread();
    DVCore::ILogInterface *takeFirstLog();   // null when none is left

    mutable QMutex m_mutex; // guards m_objects and m_logs; a leaf lock
    QList<QObject *> m_objects;             // owned
    QList<DVCore::ILogInterface *> m_logs;  // owned
};
