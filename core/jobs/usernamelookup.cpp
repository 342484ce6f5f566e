#include "core/jobs/usernamelookup_p.h"
#include "core/flow/xmlvalues.h"
#include <QFile>
#include <sqlite3.h>

namespace DVCore {

namespace {

// How long a look-up waits for a writer's lock on the file before it gives
// the question to the database thread.
constexpr int kBusyWaitMs = 2000;

// The user's group flags, with a row per right the group holds (in the
// order the rights were given) and the point's element id when the point
// is of the kind and flow asked for (null otherwise). One statement, so
// that the answer comes from one state of the file.
const char *const kSelectPoints =
    "select g.allsubmitpoints, g.allcheckpoints, p.elementid from users u "
    "join groups g on g.id = u.usersgroup "
    "left join permissions m on m.usersgroup = g.id "
    "left join points p on p.id = m.point and p.type = ?2 and p.flowid = ?3 "
    "where u.name = ?1 order by m.rowid";

// Binds UTF-8 text the statement reads before the bytes go.
bool bindText(sqlite3_stmt *statement, int index, const QByteArray &text)
{
    return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_STATIC)
        == SQLITE_OK;
}

// Ends a read of the file until the next look-up, so that no writer waits
// for this connection.
void finish(sqlite3_stmt *statement)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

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
            != SQLITE_OK
        || sqlite3_prepare_v2(m_db, kSelectPoints, -1, &m_points, nullptr) != SQLITE_OK) {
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
    sqlite3_finalize(m_points);
    m_points = nullptr;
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
    if (bindText(m_select, 1, name)) {
        const int step = sqlite3_step(m_select);
        if (step == SQLITE_ROW)
            answer = Answer::Exists;
        else if (step == SQLITE_DONE)
            answer = Answer::Missing;
    }
    finish(m_select);
    return answer;
}

bool UserNameLookup::points(const QString &userName, const QString &flowId, bool checkpoints,
                            bool &all, QStringList &elementIds)
{
    const QByteArray name = userName.toUtf8();
    const QByteArray flow = flowId.toUtf8();
    const QByteArray type = (checkpoints ? XMLValues::CHECKPOINT : XMLValues::SUBMITPOINT).toUtf8();
    QMutexLocker locker(&m_mutex);
    if (!m_points || !bindText(m_points, 1, name) || !bindText(m_points, 2, type)
        || !bindText(m_points, 3, flow)) {
        if (m_points)
            finish(m_points);
        return false;
    }
    bool allRead = false;
    QStringList read;
    int step = SQLITE_ROW;
    for (bool first = true; (step = sqlite3_step(m_points)) == SQLITE_ROW; first = false) {
        if (first) {
            allRead = sqlite3_column_int(m_points, checkpoints ? 1 : 0) != 0;
            if (allRead)
                break;
        }
        if (sqlite3_column_type(m_points, 2) != SQLITE_NULL)
            read.append(QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(m_points, 2)),
                sqlite3_column_bytes(m_points, 2)));
    }
    finish(m_points);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return false;
    all = allRead;
    elementIds = allRead ? QStringList() : read;
    return true;
}

} // namespace DVCore
