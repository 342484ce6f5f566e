#include "scriptapi/frame/basegarbagecollector.h"
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/iloginterface.h"
#include <QMutexLocker>
#include <QObject>
#include <QThread>

BaseGarbageCollector::~BaseGarbageCollector()
{
    releaseAll();
}

void BaseGarbageCollector::addObject(QObject *object)
{
    if (!object)
        return;
    QMutexLocker locker(&m_mutex);
    m_objects.append(object);
}

void BaseGarbageCollector::addLogInterface(DVCore::ILogInterface *log)
{
    if (!log)
        return;
    QMutexLocker locker(&m_mutex);
    m_logs.append(log);
}

void BaseGarbageCollector::releaseObject(QObject *object)
{
    QMutexLocker locker(&m_mutex);
    m_objects.removeAll(object);
}

void BaseGarbageCollector::skipObject(QObject *object)
{
    {
        QMutexLocker locker(&m_mutex);
        m_objects.removeAll(object);
    }
    // Kept beyond the call, it leaves the frame too: its destructor must
    // not reach this collector, which goes with the frame (the element may
    // keep the object long after). No lock is held: leaving the frame
    // calls releaseObject.
    auto *frameworkObject = qobject_cast<FrameworkObject *>(object);
    IFrameworkEnvironment *frame = frameworkObject ? frameworkObject->getEnvironment() : nullptr;
    if (frame && frame->getGarbageCollector() == this)
        frameworkObject->setEnvironment(nullptr);
}

bool BaseGarbageCollector::holds(const QObject *object) const
{
    QMutexLocker locker(&m_mutex);
    return m_objects.contains(const_cast<QObject *>(object));
}

int BaseGarbageCollector::objectCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_objects.size());
}

QObject *BaseGarbageCollector::takeFirstObject()
{
    QMutexLocker locker(&m_mutex);
    if (m_objects.isEmpty())
        return nullptr;
    QObject *first = m_objects.constFirst();
    m_objects.removeAll(first);
    return first;
}

DVCore::ILogInterface *BaseGarbageCollector::takeFirstLog()
{
    QMutexLocker locker(&m_mutex);
    if (m_logs.isEmpty())
        return nullptr;
    DVCore::ILogInterface *first = m_logs.constFirst();
    m_logs.removeAll(first);
    return first;
}

void BaseGarbageCollector::releaseAll()
{
    // A destructor may add or release objects of this collector; each round
    // takes the list as it is then.
    while (QObject *object = takeFirstObject())
        delete object;
    while (DVCore::ILogInterface *log = takeFirstLog())
        delete log;
}

void BaseGarbageCollector::releaseAllLater()
{
    while (QObject *object = takeFirstObjectOfThisThread()) {
        // Without its frame the object's destructor no longer reaches this
        // collector, which may be gone by the time the event loop runs it.
        if (auto *frameworkObject = qobject_cast<FrameworkObject *>(object))
            frameworkObject->setEnvironment(nullptr);
        // An object whose thread has ended and gone (an aborted element's
        // execution thread) has no event loop left to delete it: it is
        // deleted through this thread's loop instead.
        if (!object->thread())
            object->moveToThread(QThread::currentThread());
        object->deleteLater();
    }
}

QObject *BaseGarbageCollector::takeFirstObjectOfThisThread()
{
    // An object of another thread stays with the frame, which frees it when
    // it goes: that thread may be an abandoned element thread that is
    // ending, whose loop would never run a deferred delete posted now.
    const QThread *here = QThread::currentThread();
    QMutexLocker locker(&m_mutex);
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        QObject *object = m_objects.at(i);
        const QThread *owner = object->thread();
        if (!owner || owner == here) {
            m_objects.removeAll(object);
            return object;
        }
    }
    return nullptr;
}
