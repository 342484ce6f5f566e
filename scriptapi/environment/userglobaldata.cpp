/*
 * Keeps the working copy of the data as a DOM tree in memory and writes the whole tree to disk
 * after each change. Construction goes through load, which either adopts the file's document or
 * builds an empty root and saves it. A writer changes the tree under the data mutex and raises the
 * generation; save then clones the tree and uses that number to skip a write that a newer one has
 * made needless. Scope locks live in a separate table that setGlobalData and getGlobalData do not
 * consult, so a lock binds just those callers that take it too.
 */
#include "scriptapi/environment/userglobaldata.h"
#include "core/environment/logging.h"
#include "core/files/damagedfile.h"
#include "core/files/filehandler.h"
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QObject>

namespace {

const QString kRoot = QStringLiteral("UserGlobalData");
const QString kScope = QStringLiteral("scope");
const QString kTag = QStringLiteral("tag");
const QString kValue = QStringLiteral("value");
const QString kLoadContext = QStringLiteral("UserGlobalData::UserGlobalData");

constexpr int kLockPollMs = 50;

} // namespace

UserGlobalData::UserGlobalData(const QString &path)
    : m_FilePath(path)
{
    load();
}

UserGlobalData::~UserGlobalData()
{
    QMutexLocker locker(&m_LocksMutex);
    for (ScopeLock *lock : std::as_const(m_Locks)) {
        // The owner may outlive the store; a connection left in place would then call
        // unlockGlobalData on a destroyed object.
        QObject::disconnect(lock->m_OwnerGone);
        delete lock;
    }
    m_Locks.clear();
}

void UserGlobalData::load()
{
    bool setAside = false; // an existing file that is not a store
    if (QFileInfo::exists(m_FilePath)) {
        QFile file(m_FilePath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            log_debug(QStringLiteral("Failed open file. File will be created anew: ") + m_FilePath,
                      kLoadContext);
            setAside = true;
        } else {
            QDomDocument document;
            QString error;
            const bool parsed = document.setContent(&file, true, &error);
            file.close();
            if (!parsed) {
                log_debug(QStringLiteral("Parse error. File will be created anew: ") + error,
                          kLoadContext);
                setAside = true;
            } else if (document.documentElement().tagName() == kRoot) {
                QMutexLocker locker(&m_DataMutex);
                m_Document = document;
                return;
            } else {
                setAside = true;
            }
        }
    }
    if (setAside) {
        // What the file held stays beside it; the store starts anew.
        const QString aside = DVCore::setAsideDamagedFile(m_FilePath, DVCore::AsideName::Stamped);
        if (!aside.isEmpty())
            log_debug(QStringLiteral("Global data file set aside as ") + aside, kLoadContext);
    }
    {
        QMutexLocker locker(&m_DataMutex);
        m_Document = QDomDocument();
        m_Document.appendChild(m_Document.createElement(kRoot));
        ++m_Generation;
    }
    save();
}

QDomElement UserGlobalData::findScope(const QString &scope) const
{
    // The first in document order wins, also in a file made by hand.
    const QDomNodeList all = m_Document.elementsByTagName(kScope);
    for (int i = 0; i < all.size(); ++i) {
        const QDomElement element = all.at(i).toElement();
        if (element.attribute(kValue) == scope)
            return element;
    }
    return QDomElement();
}

QDomElement UserGlobalData::findTag(const QDomElement &scope, const QString &tag)
{
    const QDomNodeList all = scope.elementsByTagName(kTag);
    for (int i = 0; i < all.size(); ++i) {
        const QDomElement element = all.at(i).toElement();
        if (element.attribute(kValue) == tag)
            return element;
    }
    return QDomElement();
}

bool UserGlobalData::setGlobalData(const QString &scope, const QString &tag,
                                   const QString &value)
{
    {
        QMutexLocker locker(&m_DataMutex);
        QDomElement scopeElement = findScope(scope);
        if (scopeElement.isNull()) {
            scopeElement = m_Document.createElement(kScope);
            scopeElement.setAttribute(kValue, scope);
            m_Document.documentElement().appendChild(scopeElement);
        }
        // The search stays inside this scope, so the same tag name in another scope is untouched.
        // The old element has to go because findTag answers with the first match: with two tags of
        // one name, the earlier value would still be the one read.
        QDomElement old = findTag(scopeElement, tag);
        if (!old.isNull())
            old.parentNode().removeChild(old);
        QDomElement tagElement = m_Document.createElement(kTag);
        tagElement.setAttribute(kValue, tag);
        scopeElement.appendChild(tagElement);
        tagElement.appendChild(m_Document.createTextNode(value));
        ++m_Generation;
    }
    return save();
}

QString UserGlobalData::getGlobalData(const QString &scope, const QString &tag) const
{
    QMutexLocker locker(&m_DataMutex);
    const QDomElement scopeElement = findScope(scope);
    if (scopeElement.isNull())
        return QString();
    const QDomElement tagElement = findTag(scopeElement, tag);
    if (tagElement.isNull() || tagElement.firstChild().isNull())
        return QString();
    return tagElement.firstChild().nodeValue();
}

bool UserGlobalData::save()
{
    QDomDocument snapshot;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_DataMutex);
        // The deep clone is needed because copies of a QDomDocument share their nodes: a plain
        // copy would still change under other writers once the mutex is released.
        snapshot = m_Document.cloneNode(true).toDocument();
        generation = m_Generation;
    }
    // Two callers may reach this mutex in the opposite order of their snapshots. If generation 6
    // is written first, the caller with 5 finds 5 <= 6 and reports success instead of putting
    // older content over the newer file.
    QMutexLocker locker(&m_SaveMutex);
    // A later snapshot, which holds this one's changes, is already written.
    if (generation <= m_SavedGeneration)
        return true;
    if (!DVCore::FileHandler::saveDomElement(snapshot, m_FilePath)) {
        log_assert(QStringLiteral("Failed save file: ") + m_FilePath,
                   QStringLiteral("UserGlobalData::save"));
        return false;
    }
    // Moves on after a successful write only. After a failure the number stays behind, so the next
    // save tries again even without a new change.
    m_SavedGeneration = generation;
    return true;
}

bool UserGlobalData::lockGlobalData(QObject *owner, const QString &scope,
                                    const std::function<bool()> &giveUp)
{
    if (!owner)
        return false;
    QMutexLocker locker(&m_LocksMutex);
    // The refusal covers the same scope as well: an owner asking again for what it holds would
    // otherwise wait for itself.
    for (const ScopeLock *lock : std::as_const(m_Locks)) {
        if (lock->owner() == owner)
            return false;
    }
    while (m_Locks.contains(scope)) {
        m_LockReleased.wait(&m_LocksMutex, kLockPollMs);
        if (giveUp && m_Locks.contains(scope)) {
            // The callback might call back into the store, so the mutex is dropped around it. The
            // table may change meanwhile, which is why the loop condition tests the scope again
            // before the lock is taken.
            locker.unlock();
            const bool stop = giveUp();
            locker.relock();
            if (stop)
                return false;
        }
    }
    auto *lock = new ScopeLock(owner);
    // Runs on the thread that destroys the owner, after its own destructor.
    lock->m_OwnerGone = QObject::connect(owner, &QObject::destroyed,
                                         [this](QObject *gone) { unlockGlobalData(gone); });
    m_Locks.insert(scope, lock);
    lock->lock();
    return true;
}

bool UserGlobalData::unlockGlobalData(QObject *owner)
{
    QMutexLocker locker(&m_LocksMutex);
    for (auto it = m_Locks.begin(); it != m_Locks.end(); ++it) {
        ScopeLock *lock = it.value();
        if (lock->owner() != owner)
            continue;
        if (lock->isLocked())
            lock->unlock();
        QObject::disconnect(lock->m_OwnerGone);
        delete lock;
        m_Locks.erase(it);
        // Waiters for different scopes share this one condition, so waking a single thread might
        // pick one that waits for another scope.
        m_LockReleased.wakeAll();
        return true;
    }
    return false;
}

bool UserGlobalData::isScopeLocked(const QString &scope) const
{
    QMutexLocker locker(&m_LocksMutex);
    return m_Locks.contains(scope);
}
