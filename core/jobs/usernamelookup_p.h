#pragma once
#include <QMutex>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

namespace DVCore {

// Whether a user name is in the users table, and which points of a flow
// the user's group may use, read on the asking thread through a read-only
// connection of its own, so that a look-up costs one select and no
// hand-over to the database thread. Every look-up reads the file as it is
// then, so a change by the database thread or by another program (the
// users pane edits the file directly) is seen at once.
// Any thread may call it (m_mutex, a leaf: nothing else is locked or
// called while it is held).
class UserNameLookup
{
public:
    UserNameLookup() = default;
    ~UserNameLookup();
    UserNameLookup(const UserNameLookup &) = delete;
    UserNameLookup &operator=(const UserNameLookup &) = delete;

    // Opens `path`, an existing database with its users table, in place of
    // any file open before. False (and closed) when it cannot be read.
    bool open(const QString &path);
    void close();

    // The answers of exists(). Unknown: the look-up could not be made
    // (nothing open, or the read failed); the caller asks the database
    // thread instead.
    enum class Answer { Exists, Missing, Unknown };
    Answer exists(const QString &userName);

    // The rights of the user's group on the points of one kind in flow
    // `flowId`: `all` when it may use every one, else the element ids it
    // may use, in the order the rights were given. A user or group that is
    // not there may use none. False (and both unchanged) when the look-up
    // could not be made, as Unknown above.
    bool points(const QString &userName, const QString &flowId, bool checkpoints, bool &all,
                QStringList &elementIds);

private:
    void closeLocked(); // m_mutex held

    QMutex m_mutex; // guards m_db and the statements
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_points = nullptr;
};

} // namespace DVCore
