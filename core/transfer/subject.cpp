#include "core/transfer/subject.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/files/pathnames.h"
#include "core/transfer/runnable.h"
#include "core/transfer/watchhooks.h"
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QThread>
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
QString Runnable::getElementId() const
{
    return QString();
}
ILeaveOriginalsList::~ILeaveOriginalsList() = default;
IProblemObjectRegistry::~IProblemObjectRegistry() = default;

// One notification being delivered: the thread that delivers it and the
// observer whose update() it is inside (null between two calls).
struct Subject::Delivery
{
    Qt::HANDLE thread = QThread::currentThreadId();
    Observer *current = nullptr;
};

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
    // A delivery on another thread still touches this subject between its
    // calls; it ends at once now that the set is empty.
    while (deliveringElsewhere(nullptr))
        m_CallEnded.wait(&m_Mutex);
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

bool Subject::deliveringElsewhere(const Observer *observer) const
{
    const Qt::HANDLE self = QThread::currentThreadId();
    for (const Delivery *delivery : m_Deliveries) {
        if (delivery->thread != self && (!observer || delivery->current == observer))
            return true;
    }
    return false;
}

void Subject::addObserver(Observer &observer)
{
    QMutexLocker locker(&m_Mutex);
    if (!m_Observers.contains(&observer))
        m_Observers.append(&observer);
}

void Subject::removeObserver(Observer &observer)
{
    QMutexLocker locker(&m_Mutex);
    m_Observers.removeAll(&observer);
    // A call on this thread (the observer removing itself) is not waited for.
    while (deliveringElsewhere(&observer))
        m_CallEnded.wait(&m_Mutex);
}

void Subject::removeObservers()
{
    QMutexLocker locker(&m_Mutex);
    m_Observers.clear();
    while (deliveringElsewhere(nullptr))
        m_CallEnded.wait(&m_Mutex);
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
        const QString path = PathNames::cleanAbsolute(*static_cast<const QString *>(argument));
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
    Delivery delivery;
    QList<Observer *> observers;
    {
        QMutexLocker locker(&m_Mutex);
        observers = m_Observers; // a snapshot; each call is checked against the set
        m_Deliveries.append(&delivery);
    }
    // Ends the delivery's record however the loop is left.
    struct Finish
    {
        Subject *subject;
        Delivery *delivery;
        ~Finish()
        {
            QMutexLocker locker(&subject->m_Mutex);
            subject->m_Deliveries.removeOne(delivery);
            subject->m_CallEnded.wakeAll();
        }
    } finish{this, &delivery};

    for (Observer *observer : std::as_const(observers)) {
        {
            QMutexLocker locker(&m_Mutex);
            if (delivery.current) {
                delivery.current = nullptr;
                m_CallEnded.wakeAll();
            }
            // Removed meanwhile: removeObserver() has returned or is waiting
            // for another call, and this one must not begin.
            if (!m_Observers.contains(observer))
                continue;
            delivery.current = observer;
        }
        observer->update(*this, kind, argument);
    }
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
