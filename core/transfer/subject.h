#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QSet>
#include <QString>
#include <atomic>

namespace DVCore {

class Subject;

// What a watcher tells its observers. The server's folder observers rely on
// these numbers.
enum SubjectEvent {
    EventPlain = 0,      // notifyObservers() without arguments; null argument
    EventStopped = 1,    // the watcher has stopped; null argument
    EventItemAdded = 2,  // argument: QString* with the item's full path
    EventItemRemoved = 3,
    EventItemChanged = 4,
};

// Receives the notifications of the subjects it was added to.
class KARNEL_EXPORT Observer
{
public:
    virtual ~Observer();
    // Called on the delivering thread with the subject's observer mutex
    // held: it must not add, remove, count or notify observers of the same
    // subject. `argument` (a QString* for kinds 2 to 4) is valid only during
    // the call.
    virtual void update(Subject &subject, int kind, void *argument) = 0;
};

// A source of notifications. Item events (kinds 2 to 4) for a path the file
// manager holds blocked are held back and re-sent by it when the block ends.
// Any thread may call any operation.
class KARNEL_EXPORT Subject
{
public:
    Subject();
    // Empties the set (observers are not deleted) and tells the file manager
    // to forget events held back for this subject.
    virtual ~Subject();
    Subject(const Subject &) = delete;
    Subject &operator=(const Subject &) = delete;

    virtual void addObserver(Observer &observer);    // adding twice has no effect
    virtual void removeObserver(Observer &observer); // waits for a delivery in progress
    virtual void removeObservers();
    int countObservers() const;
    virtual void notifyObservers(); // kind 0, null argument
    // Delivers to every observer unless the argument names a blocked path
    // (kinds 2 to 4); then logs "File is blocked. Suspend its handling: "
    // + the absolute path and delivers nothing.
    virtual void notifyObservers(int kind, void *argument);
    // Delivers without asking the file manager.
    virtual void notifyObserversImpl(int kind, void *argument);

    // Re-sends a held-back event to `subject` when it still exists; false
    // when it is gone. The subject is kept alive until delivery ends.
    static bool resendEvent(Subject *subject, int kind, const QString &path);

protected:
    // Makes the subject unreachable for re-sent events and waits for a
    // re-send in progress; the destructor of a subclass calls it first, so
    // that no event reaches a half-destroyed watcher. Safe to call twice.
    void retireSubject();

private:
    QSet<Observer *> m_Observers; // guarded by m_Mutex
    // Held for the whole delivery of a notification.
    mutable QMutex m_Mutex;
    // Set once this subject asked the file manager about a blocked path.
    std::atomic<bool> m_AskedFileManager{false};
};

} // namespace DVCore
