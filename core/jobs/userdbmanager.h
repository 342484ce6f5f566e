#pragma once
#include "core/karnel_export.h"
#include <QMutex>
#include <QString>
#include <QStringList>

namespace DVCore {

class DBService;
class LoginCache;
class UserNameLookup;
template<typename Front>
class DBServiceInstance;

// Where a password check comes from. A network login (the client service)
// is refused for an account without a password; a local check compares an
// empty password with an empty stored one.
enum class LoginChannel {
    Network,
    Local,
};

// The server's front of the user database "UserDatabase.db3". Any thread may
// ask; every request is answered by the one database thread, which alone
// uses the SQLite connections, while the asking thread waits for its own
// answer. Requests run one after the other.
//
// The operations are static and work on the live front, held for the call
// (so `instance()->existsUser(...)` is safe while another thread
// finalizes): finalize() waits for them, and while it runs or no front
// exists they answer as after closeDatabase.
class KARNEL_EXPORT UserDBManager
{
public:
    // Creates the front and starts its thread on the first call.
    static UserDBManager *instance();
    // Waits until no other thread is inside the front, then deletes it
    // (ending its thread cooperatively); the next instance() makes a new
    // one. An operation on the old instance meanwhile answers as after
    // closeDatabase.
    static void finalize();

    virtual ~UserDBManager();
    UserDBManager(const UserDBManager &) = delete;
    UserDBManager &operator=(const UserDBManager &) = delete;

    // Opens or creates "UserDatabase.db3" in `folder` (owner-only), with its
    // tables and, in a new file, the group "Admin" and its user
    // "Administrator". 0 opened; 1 failed (the server must not start; also
    // for an empty folder); 2 opened after the unreadable old file was set
    // aside as "UserDatabase.db3.backup".
    static int setDatabaseFiles(const QString &folder);
    // Closes the file and ends the thread; later requests answer at once as
    // for an unknown user.
    static void closeDatabase();

    // Read on the asking thread through a read-only connection of the
    // front's own (one indexed select, no wait for the database thread);
    // the file as it is now, with changes made by any program.
    static bool existsUser(const QString &userName);
    // True when the user exists and the password matches the stored hash.
    // A password stored in clear by an older version is accepted and stored
    // hashed from then on. Through the network an account without a
    // password never logs in. A successful network check is remembered
    // (LoginCache) for a minute, while the user's record stays as it was.
    static bool checkUserPassword(const QString &userName, const QString &password,
                                  LoginChannel channel = LoginChannel::Network);
    // How long a successful network check is remembered, in ms, from the
    // next check on (0: never); tests shorten it.
    static void setRememberedLoginLifetime(int ms);
    // Cleared, then the user's full name when the user exists.
    static void getUserFullName(const QString &userName, QString &fullName);
    // Replaced by [the user's e-mail] or by an empty list for an unknown user.
    static void getUserEmail(const QString &userName, QStringList &emails);
    // allUsers: the user sees every user's jobs (then userNames is empty);
    // else userNames lists the users whose jobs it sees.
    static void selectUserJobUsers(const QString &userName, bool &allUsers, QStringList &userNames);
    // The same for the checkpoints / submit points (element ids) of a flow.
    static void selectUserCheckpoints(const QString &userName, const QString &flowId,
                                      bool &allCheckpoints, QStringList &elementIds);
    static void selectUserSubmitPoints(const QString &userName, const QString &flowId,
                                       bool &allSubmitPoints, QStringList &elementIds);

private:
    friend class DBServiceInstance<UserDBManager>;
    UserDBManager();
    bool checkPassword(const QString &userName, const QString &password, LoginChannel channel);

    DBService *const m_pService; // owned
    LoginCache *const m_pLogins; // owned; any thread
    UserNameLookup *const m_pNames; // owned; any thread
    // Held while the file is set or closed, so that m_pNames reads the
    // file the service has open. Taken before the service's and
    // m_pNames's own mutexes.
    QMutex m_FilesMutex;
};

} // namespace DVCore
