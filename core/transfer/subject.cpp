#include "core/transfer/subject.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/transfer/runnable.h"
#include "core/transfer/watchhooks.h"
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QWaitCondition>

namespace DVCore {

namespace {

// The subjects that exist, each with the number of re-sends delivering to
// it right now. A re-send from the file manager names a subject by pointer;
// this table makes sure the pointer still names a live subject and keeps it
// alive until the delivery ends.
QMutex s_liveMutex; // guards s_live
QWaitCondition s_liveCondition;
QHash<const Subject *, int> s_live;

} // namespace

Observer::~Observer() = default;
Runnable::~Runnable() = default;
int Runnable::getType() const
{
    return RunnableDefault;
}
ILeaveOriginalsList::~ILeaveOriginalsList() = default;
IProblemObjectRegistry::~IProblemObjectRegistry() = default;

Subject::Subject()
{
    QMutexLocker locker(&s_liveMutex);
    s_live.insert(this, 0);
}

Subject::~Subject()
{
    retireSubject();
    QMutexLocker locker(&m_Mutex);
    m_Observers.clear();
}

void Subject::retireSubject()
{
    {
        QMutexLocker locker(&s_liveMutex);
        while (s_live.value(this, 0) > 0)
            s_liveCondition.wait(&s_liveMutex);
        s_live.remove(this);
    }
    if (m_AskedFileManager.exchange(false))
        FileManager::instance()->forgetSubject(this);
}

void Subject::addObserver(Observer &observer)
{
    QMutexLocker locker(&m_Mutex);
    m_Observers.insert(&observer);
}

void Subject::removeObserver(Observer &observer)
{
    QMutexLocker locker(&m_Mutex);
    m_Observers.remove(&observer);
}

void Subject::removeObservers()
{
    QMutexLocker locker(&m_Mutex);
    m_Observers.clear();
}

int Subject::countObservers() const
{
    QMutexLocker locker(&m_Mutex);
    return int(m_Observers.size());
}

void Subject::notifyObservers()
{
    notifyObservers(EventPlain, nullptr);
}

void Subject::notifyObservers(int kind, void *argument)
{
    if (argument && (kind == EventItemAdded || kind == EventItemRemoved || kind == EventItemChanged)) {
        const QString path = QFileInfo(*static_cast<const QString *>(argument)).absoluteFilePath();
        m_AskedFileManager.store(true);
        if (FileManager::instance()->isBlocked(path, this, kind)) {
            log_debug(QStringLiteral("File is blocked. Suspend its handling: ") + path,
                      QStringLiteral("Subject::notifyObservers"));
            return;
        }
    }
    notifyObserversImpl(kind, argument);
}

void Subject::notifyObserversImpl(int kind, void *argument)
{
    QMutexLocker locker(&m_Mutex);
    // The set may not change during the delivery (the mutex is held), so
    // iterating it directly is safe.
    for (Observer *observer : std::as_const(m_Observers))
        observer->update(*this, kind, argument);
}

bool Subject::resendEvent(Subject *subject, int kind, const QString &path)
{
    {
        QMutexLocker locker(&s_liveMutex);
        auto it = s_live.find(subject);
        if (it == s_live.end())
            return false;
        ++it.value();
    }
    QString argument = path;
    subject->notifyObserversImpl(kind, &argument);
    {
        QMutexLocker locker(&s_liveMutex);
        auto it = s_live.find(subject);
        if (it != s_live.end())
            --it.value();
        s_liveCondition.wakeAll();
    }
    return true;
}

} // namespace DVCore
