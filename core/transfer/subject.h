#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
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
    // Called on the delivering thread with no lock of the subject held: it
    // may add, remove (itself too), count and notify observers of the same
    // subject. A subject may call one observer from two threads at once (a
    // scan and a re-sent event), so an observer guards its own state.
    // `argument` (a QString* for kinds 2 to 4) is valid only during the call.
    virtual void update(Subject &subject, int kind, void *argument) = 0;
};

// A source of notifications. Item events (kinds 2 to 4) for a path the file
// manager holds blocked are held back and re-sent by it when the block ends.
// Any thread may call any operation.
//
// Observers are called from a copy of the set taken under m_Mutex, with the
// mutex released, so an observer may take any lock (the problem managers'
// among them) without an order against this subject. m_Mutex is a leaf: it
// is never held while anything else is called or locked. An observer that
// is removed is not called once removeObserver() has returned: a delivery
// checks membership under the mutex before each call, and removal waits for
// a call in progress on another thread.
class KARNEL_EXPORT Subject
{
public:
    Subject();
    // Empties the set (observers are not deleted) and tells the file manager
    // to forget events held back for this subject.
    virtual ~Subject();
    Subject(const Subject &) = delete;
    Subject &operator=(const Subject &) = delete;

    virtual void addObserver(Observer &observer); // adding twice has no effect
    // Returns once no other thread is inside the observer's update() for
    // this subject; from then on it is not called. Don't call it while
    // holding a lock the observer takes in update().
    virtual void removeObserver(Observer &observer);
    // removeObserver() for every observer.
    virtual void removeObservers();
    int countObservers() const;
    virtual void notifyObservers(); // kind 0, null argument
    // Delivers to every observer unless the argument names a blocked path
    // (kinds 2 to 4); then logs "File is blocked. Suspend its handling: "
    // + the absolute path and delivers nothing.
    virtual void notifyObservers(int kind, void *argument);
    // Delivers without asking the file manager, in the order the observers
    // were added.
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
    struct Delivery;
    // True while a delivery on another thread than the caller's is inside
    // update() of `observer` (any observer when null). m_Mutex held.
    bool deliveringElsewhere(const Observer *observer) const;

    mutable QMutex m_Mutex; // guards m_Observers, m_Deliveries; a leaf
    QList<Observer *> m_Observers;  // in the order they were added
    QList<Delivery *> m_Deliveries; // the deliveries in progress
    QWaitCondition m_CallEnded;     // a delivery left an update() or ended
    // Set once this subject asked the file manager about a blocked path.
    std::atomic<bool> m_AskedFileManager{false};
};

} // namespace DVCore
