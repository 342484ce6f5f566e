#pragma once

class QObject;
namespace DVCore {
class ILogInterface;
}

// Keeps the objects and loggers of one script call and frees them when the
// call ends (see BaseGarbageCollector).
class IGarbageCollector
{
public:
    virtual ~IGarbageCollector() = default;
    // Takes ownership; an object added twice is freed once.
    virtual void addObject(QObject *object) = 0;
    virtual void addLogInterface(DVCore::ILogInterface *log) = 0;
    // Forgets every occurrence of the object without freeing it: a dying
    // object calls releaseObject, a persistent element skipObject for what
    // it keeps beyond the call (a script object then also leaves its
    // frame, so that its later end does not reach the frame's collector).
    virtual void releaseObject(QObject *object) = 0;
    virtual void skipObject(QObject *object) = 0;
    // Frees every object, then every logger, on the calling thread.
    virtual void releaseAll() = 0;
    // Detaches every object of the calling thread from its frame and
    // deletes it through the thread's event loop (an object whose thread has
    // gone: through the calling thread's too). Objects of another thread and
    // the loggers stay until releaseAll (the frame's end).
    virtual void releaseAllLater() = 0;
};
