#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <memory>

class QSqlQuery;

namespace DVCore {

class ClientUserDBManager;
class MiraboGroup;
class MiraboPoint;

// Kind of a point in the rights system; stored in points.type as
// "SubmitPoint" (0) or "Checkpoint" (1).
enum PointType {
    PointSubmitPoint = 0,
    PointCheckpoint = 1,
};

// One row of the users table. Made by a ClientUserDBManager, owned by the
// caller, and only valid while that editor lives; every setter writes the
// row at once. Equal when the ids are equal.
class KARNEL_EXPORT MiraboUser
{
public:
    MiraboUser() = default;
    virtual ~MiraboUser();

    bool operator==(const MiraboUser &other) const { return m_Id == other.m_Id; }

    // Writes every field of the record to its row.
    bool submit();
    // Each stores the field and then submits; the field keeps the new value
    // even when the write fails.
    bool setUserName(const QString &name);
    bool setUserFullName(const QString &fullName);
    bool setUserEmail(const QString &email);
    // Stores the salted hash of `password` (PasswordHash); an empty text
    // stores "no password". The clear password is never kept.
    bool setUserPassword(const QString &password);
    // False for a null group (nothing changes); else moves the user into it.
    bool setGroup(MiraboGroup *group);
    // The user's group as a new record (caller deletes), null when the group
    // row does not exist.
    MiraboGroup *getGroup() const;

    int getId() const { return m_Id; }
    QString getName() const { return m_Name; }
    QString getFullName() const { return m_FullName; }
    QString getEmail() const { return m_Email; }
    int getGroupId() const { return m_GroupId; }
    // The stored form: a PasswordHash text, a clear text from an older file
    // (replaced at the next successful login), or empty for none.
    QString getPassword() const { return m_Password; }
    ClientUserDBManager *getManager() const { return m_pManager; }

private:
    friend class ClientUserDBManager;

    int m_Id = 0;
    QString m_Name;
    QString m_FullName;
    QString m_Email;
    int m_GroupId = 0;
    QString m_Password;
    ClientUserDBManager *m_pManager = nullptr; // not owned
};

// One row of the groups table; the flags hold the column values as read
// (non-zero counts as set), the setters store 0 or 1. Same ownership rules as
// MiraboUser.
class KARNEL_EXPORT MiraboGroup
{
public:
    MiraboGroup() = default;
    virtual ~MiraboGroup();

    bool operator==(const MiraboGroup &other) const { return m_Id == other.m_Id; }

    bool submit();
    bool setGroupName(const QString &name);
    // Each sets its flag, withdraws the group's single rights of that kind
    // (whatever the new value) and submits.
    bool setAllGroups(bool all);
    bool setAllSubmitPoints(bool all);
    bool setAllCheckpoints(bool all);

    // Grant or withdraw: the users of this group may see the jobs of the
    // users of `group` / may use `point`.
    bool setPermissionGroup(MiraboGroup *group);
    bool unsetPermissionGroup(MiraboGroup *group);
    bool setPermissionPoint(MiraboPoint *point);
    bool unsetPermissionPoint(MiraboPoint *point);

    // New records (caller deletes) of the groups this group sees and of the
    // points it may use, in row order; rows naming missing groups or points
    // are skipped.
    QList<MiraboGroup *> getPermissionGroups() const;
    QList<MiraboPoint *> getPermissionPoints() const;

    // Withdraw every single right to groups / to points of one type.
    bool clearAllGroups();
    bool clearAllPoints(PointType type);

    int getId() const { return m_Id; }
    QString getName() const { return m_Name; }
    int getAllGroups() const { return m_AllGroups; }
    int getAllSubmitPoints() const { return m_AllSubmitPoints; }
    int getAllCheckpoints() const { return m_AllCheckpoints; }
    ClientUserDBManager *getManager() const { return m_pManager; }

private:
    friend class ClientUserDBManager;

    int m_Id = 0;
    QString m_Name;
    int m_AllGroups = 0;
    int m_AllSubmitPoints = 0;
    int m_AllCheckpoints = 0;
    ClientUserDBManager *m_pManager = nullptr; // not owned
};

// One row of the points table, or a point that a flow offers (made with the
// constructor with arguments: id -1, no manager).
class KARNEL_EXPORT MiraboPoint
{
public:
    MiraboPoint() = default;
    MiraboPoint(const QString &flowId, const QString &elementId, PointType type);
    virtual ~MiraboPoint();

    bool operator==(const MiraboPoint &other) const { return m_Id == other.m_Id; }

    int getId() const { return m_Id; }
    QString getFlowId() const { return m_FlowId; }
    QString getElementId() const { return m_ElementId; }
    PointType getType() const { return m_Type; }
    int getExists() const { return m_Exists; }
    ClientUserDBManager *getManager() const { return m_pManager; }

private:
    friend class ClientUserDBManager;

    int m_Id = -1;
    QString m_FlowId;
    QString m_ElementId;
    PointType m_Type = PointSubmitPoint;
    int m_Exists = 0;
    ClientUserDBManager *m_pManager = nullptr; // not owned
};

// Reads and writes single rows of a user database file ("UserDatabase.db3";
// the file must already hold its tables). Every statement binds its values.
// No locking: one editor is used by the thread that opened it, and each
// editor has a connection of its own. Failures are logged and answered as
// false, null or an empty list; nothing throws.
class KARNEL_EXPORT ClientUserDBManager
{
public:
    ClientUserDBManager();
    virtual ~ClientUserDBManager(); // closes the connection when still open
    ClientUserDBManager(const ClientUserDBManager &) = delete;
    ClientUserDBManager &operator=(const ClientUserDBManager &) = delete;

    // False when the file cannot be opened (nothing logged). A missing file
    // is created owner-only.
    bool openDatabase(const QString &file);
    void closeDatabase();

    // New records (caller deletes) or null.
    MiraboUser *createUser(const QString &name, MiraboGroup *group);
    MiraboGroup *createGroup(const QString &name); // all three flags set

    bool removeUser(MiraboUser *user);
    // Also deletes the group's cansee rows (both sides) and permissions
    // rows; its users stay, without a group.
    bool removeGroup(MiraboGroup *group);
    bool submitUser(MiraboUser *user);
    bool submitGroup(MiraboGroup *group);
    bool submitPermission(MiraboGroup *parent, MiraboGroup *child);
    bool submitPermission(MiraboGroup *group, MiraboPoint *point);
    bool unsetPermission(MiraboGroup *parent, MiraboGroup *child);
    bool unsetPermission(MiraboGroup *group, MiraboPoint *point);

    // -1: all rows, else the row of that id; new records in row order.
    QList<MiraboUser *> getUsers(int userId) const;
    QList<MiraboUser *> getUsers() const { return getUsers(-1); }
    // The user of that exact name (a new record), or nullptr.
    MiraboUser *getUser(const QString &name) const;
    QList<MiraboGroup *> getGroups(int groupId) const;
    QList<MiraboGroup *> getGroups() const { return getGroups(-1); }
    // Rows whose type is neither "SubmitPoint" nor "Checkpoint" are logged
    // ("Invalid point: ") and left out.
    QList<MiraboPoint *> getPoints(int pointId) const;
    QList<MiraboPoint *> getPoints() const { return getPoints(-1); }
    QList<int> getPermissions(int groupId) const; // point ids
    QList<int> getCanSee(int groupId) const;      // child group ids

    // Brings the points table in line with the points the flows offer now
    // (the list stays the caller's): a stored point that matches one of the
    // list exactly (flow id, element id, type) keeps its id and rights,
    // stored points no flow offers lose their row and rights, new ones are
    // inserted.
    void updatePoints(QList<MiraboPoint *> &points);

    // Name of this editor's SQL connection ("ClientUserDBConnection_<n>").
    QString connectionName() const { return m_ConnectionName; }

private:
    MiraboUser *userFromRow(const QSqlQuery &query) const;

    const QString m_ConnectionName;
    // getUser()'s statement, prepared once per opened connection (log-ins
    // and user checks ask for it often); gone before the connection closes.
    mutable std::unique_ptr<QSqlQuery> m_pUserByName;
};

} // namespace DVCore
