#include "core/jobs/usernamelookup_p.h"
#include <QFile>
#include <sqlite3.h>

namespace DVCore {

namespace {

// How long a look-up waits for a writer's lock on the file before it gives
// the question to the database thread.
constexpr int kBusyWaitMs = 2000;

} // namespace

UserNameLookup::~UserNameLookup()
{
    close();
}

bool UserNameLookup::open(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
    const QByteArray file = QFile::encodeName(path);
    // Read-write without create: a missing file is not made here, and a
    // journal left by a killed writer can be rolled back; query_only keeps
    // this connection from ever writing a row.
    if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
            != SQLITE_OK
        || sqlite3_busy_timeout(m_db, kBusyWaitMs) != SQLITE_OK
        || sqlite3_exec(m_db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(m_db, "select 1 from users where name = ?1", -1, &m_select, nullptr)
            != SQLITE_OK) {
        closeLocked();
        return false;
    }
    return true;
}

void UserNameLookup::close()
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
}

void UserNameLookup::closeLocked()
{
    sqlite3_finalize(m_select);
    m_select = nullptr;
    sqlite3_close(m_db); // null is fine; every statement is finalized
    m_db = nullptr;
}

UserNameLookup::Answer UserNameLookup::exists(const QString &userName)
{
    const QByteArray name = userName.toUtf8();
    QMutexLocker locker(&m_mutex);
    if (!m_select)
        return Answer::Unknown;
    Answer answer = Answer::Unknown;
    if (sqlite3_bind_text(m_select, 1, name.constData(), int(name.size()), SQLITE_STATIC)
        == SQLITE_OK) {
        const int step = sqlite3_step(m_select);
        if (step == SQLITE_ROW)
            answer = Answer::Exists;
        else if (step == SQLITE_DONE)
            answer = Answer::Missing;
    }
    // Ends the read of the file until the next look-up, so that no writer
    // waits for this connection.
    sqlite3_reset(m_select);
    sqlite3_clear_bindings(m_select);
    return answer;
}

} // namespace DVCore
