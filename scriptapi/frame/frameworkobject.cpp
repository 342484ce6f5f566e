/*
 * Keeps a script object's entry in its frame's collector in step with m_pEnvironment: the
 * two-argument constructor and setEnvironment() add it, setEnvironment() and the destructor take
 * it out. The destructor still goes through the frame pointer, so a frame has to outlive its
 * objects or be detached from them first. Log messages go through getLogInterface(), which falls
 * back from the object's own logger to shared ones.
 */
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "core/environment/logging.h"
#include <QJSEngine>

namespace {

IGarbageCollector *collectorOf(IFrameworkEnvironment *frame)
{
    return frame ? frame->getGarbageCollector() : nullptr;
}

} // namespace

FrameworkObject::FrameworkObject()
{
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

FrameworkObject::FrameworkObject(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : m_pEnvironment(frame)
    , m_pLogInterface(log)
{
    // A script engine that receives the object must never delete it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    if (IGarbageCollector *collector = collectorOf(m_pEnvironment))
        collector->addObject(this);
}

FrameworkObject::~FrameworkObject()
{
    if (IGarbageCollector *collector = collectorOf(m_pEnvironment))
        collector->releaseObject(this);
}

void FrameworkObject::setEnvironment(IFrameworkEnvironment *frame)
{
    if (frame == m_pEnvironment)
        return;
    // This must run while m_pEnvironment still holds the old frame; after the assignment its
    // collector could no longer be reached.
    if (IGarbageCollector *old = collectorOf(m_pEnvironment))
        old->releaseObject(this);
    m_pEnvironment = frame;
    if (IGarbageCollector *collector = collectorOf(m_pEnvironment))
        collector->addObject(this);
}

DVCore::ILogInterface *FrameworkObject::getLogInterface() const
{
    if (m_pLogInterface)
        return m_pLogInterface;
    // Looked up on each call and not stored, so a manager that registers later is picked up.
    if (IFrameworkEntriesManager::Use manager{}) {
        if (DVCore::ILogInterface *log = manager->logInterface())
            return log;
    }
    return DVCore::Logging::instance();
}

void FrameworkObject::setLogInterface(DVCore::ILogInterface *log)
{
    m_pLogInterface = log;
}

DVCore::LogMessage FrameworkObject::sendLogMessage(const DVCore::LogMessage &message,
                                                   bool problem) const
{
    DVCore::ILogInterface *log = getLogInterface();
    log->log(message, problem);
    const DVCore::LogMessage *last = log->getLastMessage();
    return last ? *last : message;
}
