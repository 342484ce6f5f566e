#pragma once
#include "scriptapi/vespid_export.h"
#include <QDomDocument>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <functional>

class QObject;

// The lock of one scope of the scripts' global data, held by one owner (a
// script object). Kept in UserGlobalData's lock table, under its locks
// mutex; waiters wait on the table, not on the lock.
class VESPID_EXPORT ScopeLock
{
public:
    explicit ScopeLock(QObject *owner) : m_pOwner(owner) {}
    void lock() { m_Locked = true; }
    void unlock() { m_Locked = false; }
    bool isLocked() const { return m_Locked; }
    QObject *owner() const { return m_pOwner; }

private:
    friend class UserGlobalData;
    bool m_Locked = false;
    QObject *m_pOwner; // not owned
    // Releases the lock when the owner is destroyed without unlocking.
    QMetaObject::Connection m_OwnerGone;
};

// The scripts' global data of the process: texts under a scope and a tag
// that outlive one call and are shared by all script elements, kept in one
// XML file ("UserGlobalData.xml": root "UserGlobalData", "scope" and "tag"
// elements named by their "value" attribute, the value as the tag's text)
// that is rewritten after every change. A script may lock a scope to make a
// read-modify-write of several calls atomic against other owners; an owner
// holds at most one scope lock, and a lock whose owner is destroyed is
// released.
//
// Any thread may call it. The data mutex guards the document, the locks
// mutex the lock table; they are never held together, and neither is held
// while the file is written. The save mutex orders the writes: it is held
// around the file handler's save alone (above the file handler's own
// locks) and nothing else is taken under it.
class VESPID_EXPORT UserGlobalData
{
public:
    // Loads the store from `path`; a missing, unreadable, unparsable or
    // foreign file gives an empty store, saved at once (an existing file is
    // first set aside beside itself, never lost).
    explicit UserGlobalData(const QString &path);
    // Releases the locks still held.
    virtual ~UserGlobalData();
    UserGlobalData(const UserGlobalData &) = delete;
    UserGlobalData &operator=(const UserGlobalData &) = delete;

    // Stores the value (the tag becomes the last of its scope) and saves;
    // false when the save failed (the value stays in memory and goes with
    // the next successful save).
    bool setGlobalData(const QString &scope, const QString &tag, const QString &value);
    // The value; empty when the scope or tag does not exist.
    QString getGlobalData(const QString &scope, const QString &tag) const;
    // Locks the scope for the owner, waiting while another owner holds it.
    // False at once when the owner already holds a scope lock; false also
    // when `giveUp` (asked about every 50 ms while waiting, never under a
    // lock) answers true.
    bool lockGlobalData(QObject *owner, const QString &scope,
                        const std::function<bool()> &giveUp = nullptr);
    // Releases the owner's scope lock; false when it holds none.
    bool unlockGlobalData(QObject *owner);
    // True when some owner holds the scope's lock.
    bool isScopeLocked(const QString &scope) const;
    // Writes the document to the file through a temporary file beside it.
    bool save();
    QString filePath() const { return m_FilePath; }

private:
    void load();
    QDomElement findScope(const QString &scope) const;               // m_DataMutex held
    static QDomElement findTag(const QDomElement &scope, const QString &tag);

    QDomDocument m_Document;          // guarded by m_DataMutex
    mutable QMutex m_DataMutex;       // guards m_Document, m_Generation
    mutable QMutex m_LocksMutex;      // guards m_Locks
    QWaitCondition m_LockReleased;    // with m_LocksMutex
    const QString m_FilePath;
    QMap<QString, ScopeLock *> m_Locks; // owned
    quint64 m_Generation = 1;         // counts the changes of the document
    QMutex m_SaveMutex;               // orders the writes; guards m_SavedGeneration
    quint64 m_SavedGeneration = 0;    // the generation last written
};
