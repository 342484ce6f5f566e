/*
 * Keeps users, groups, flow points and their permissions in an SQLite file and hands them out as
 * records that write themselves back. openDatabase comes first; the queries then find the
 * connection by the manager's own name for it. The create and get calls allocate new records,
 * which the caller deletes and which hold a plain pointer to the manager, so it has to outlive
 * their use. A setter changes the record's field and calls submit(), which has the manager update
 * the row. Rights live in two link tables: cansee joins a parent group to a child group,
 * permissions joins a group to a point.
 */
#include "core/jobs/userdatabase.h"
#include "core/environment/logging.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/passwordhash.h"
#include "core/jobs/sqlitefile_p.h"
#include <QAtomicInt>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <initializer_list>

namespace DVCore {

namespace {

// Shared by the managers of the whole process, so that no two of them take the same connection
// name; atomic because managers may be made on different threads.
QAtomicInt s_ConnectionSerial;

// One named value for runStatement. The name goes without its colon: {"id", 7} fills the
// placeholder :id.
struct Binding
{
    const char *name;
    QVariant value;
};

// A text bound as SQL NULL.
QVariant nullText()
{
    // Typed but without a value, which Qt's SQL drivers bind as NULL; an ordinary empty text would
    // be stored as an empty string instead.
    return QVariant(QMetaType::fromType<QString>());
}

// The text the type column holds. getPoints turns it back and must know the same two words; a type
// added here alone would make it drop the rows as invalid.
QString typeText(PointType type)
{
    return type == PointCheckpoint ? XMLValues::CHECKPOINT : XMLValues::SUBMITPOINT;
}

// userFromRow reads these columns by position, 0 (id) to 5 (password), so the order here and the
// indexes there change together. Callers append their condition with a leading space.
const QString kSelectUsers =
    QStringLiteral("select id, name, fullname, email, usersgroup, password from users");

// The context the log shows, such as ClientUserDBManager::createUser for "createUser".
QString contextOf(const char *operation)
{
    return QStringLiteral("ClientUserDBManager::") + QLatin1String(operation);
}

// Prepares `statement`, binds every value by name and runs it. A failure is
// logged as `failure` followed by SQLite's text, under the operation's
// context.
bool runStatement(QSqlQuery &query, const QString &statement,
                  std::initializer_list<Binding> bindings, const QString &failure,
                  const char *operation)
{
    // The values are bound, not pasted into the SQL, so a name holding a quote needs no escaping.
    // After success a select stands before its first row: the caller has to call next() before it
    // reads a value.
    bool ok = query.prepare(statement);
    if (ok) {
        for (const Binding &binding : bindings)
            query.bindValue(QLatin1Char(':') + QLatin1String(binding.name), binding.value);
        ok = query.exec();
    }
    // One place for both failures: lastError() is that of prepare() when it failed, since nothing
    // ran after it, and else that of exec().
    if (!ok)
        log_assert(failure + query.lastError().databaseText(), contextOf(operation));
    return ok;
}

} // namespace

// ---------------------------------------------------------------- records

MiraboUser::~MiraboUser() = default;

// False without a manager, as there is no database to write to then. The update covers the whole
// row, not just the field a setter changed.
bool MiraboUser::submit()
{
    return m_pManager ? m_pManager->submitUser(this) : false;
}

// The field changes before the row does, so after a false the record already shows the new name
// while the database may hold the old one. The other setters that end in submit() work in the same
// order.
bool MiraboUser::setUserName(const QString &name)
{
    m_Name = name;
    return submit();
}

bool MiraboUser::setUserFullName(const QString &fullName)
{
    m_FullName = fullName;
    return submit();
}

bool MiraboUser::setUserEmail(const QString &email)
{
    m_Email = email;
    return submit();
}

// What is kept is the result of PasswordHash::hash, not the password itself. An empty password is
// not hashed: it clears the stored text. An empty hash means that hashing failed, and the method
// then returns before the field or the row is touched.
bool MiraboUser::setUserPassword(const QString &password)
{
    if (password.isEmpty()) {
        m_Password = QString();
    } else {
        const QString stored = PasswordHash::hash(password);
        if (stored.isEmpty())
            return false; // logged by PasswordHash; the old password stays
        m_Password = stored;
    }
    return submit();
}

// Takes over the id alone; the record keeps no pointer to `group`, which the caller may delete
// afterwards.
bool MiraboUser::setGroup(MiraboGroup *group)
{
    if (!group)
        return false;
    m_GroupId = group->getId();
    return submit();
}

// Asks the database afresh, so two calls give two separate objects, each for the caller to delete.
// Null without a manager or when no group has the id.
MiraboGroup *MiraboUser::getGroup() const
{
    if (!m_pManager)
        return nullptr;
    QList<MiraboGroup *> groups = m_pManager->getGroups(m_GroupId);
    // takeFirst() takes the returned group out of the list, so that qDeleteAll frees just the
    // others and not the one handed to the caller.
    MiraboGroup *group = groups.isEmpty() ? nullptr : groups.takeFirst();
    qDeleteAll(groups);
    return group;
}

MiraboGroup::~MiraboGroup() = default;

bool MiraboGroup::submit()
{
    return m_pManager ? m_pManager->submitGroup(this) : false;
}

bool MiraboGroup::setGroupName(const QString &name)
{
    m_Name = name;
    return submit();
}

// Deletes the group's single cansee rows whichever way the flag is set, so calls of
// setPermissionGroup belong after this one. With rows (3,4) and (3,5), setAllGroups(false) on
// group 3 removes both and stores allgroups = 0; groups 4 and 5 have to be granted again if they
// are still wanted.
bool MiraboGroup::setAllGroups(bool all)
{
    m_AllGroups = all ? 1 : 0;
    clearAllGroups();
    return submit();
}

// Like setAllGroups, but for the permission rows of submit points; those of checkpoints stay.
bool MiraboGroup::setAllSubmitPoints(bool all)
{
    m_AllSubmitPoints = all ? 1 : 0;
    clearAllPoints(PointSubmitPoint);
    return submit();
}

// The counterpart of setAllSubmitPoints: the rows of checkpoints go, those of submit points stay.
bool MiraboGroup::setAllCheckpoints(bool all)
{
    m_AllCheckpoints = all ? 1 : 0;
    clearAllPoints(PointCheckpoint);
    return submit();
}

// Writes its link row at once, with no submit() needed, and leaves the allgroups flag as it is.
// `this` is the parent, the group that sees; `group` is the child, the one seen.
bool MiraboGroup::setPermissionGroup(MiraboGroup *group)
{
    return m_pManager ? m_pManager->submitPermission(this, group) : false;
}

bool MiraboGroup::unsetPermissionGroup(MiraboGroup *group)
{
    return m_pManager ? m_pManager->unsetPermission(this, group) : false;
}

// The type of the argument picks the submitPermission overload: a point goes to the permissions
// table, a group to cansee.
bool MiraboGroup::setPermissionPoint(MiraboPoint *point)
{
    return m_pManager ? m_pManager->submitPermission(this, point) : false;
}

bool MiraboGroup::unsetPermissionPoint(MiraboPoint *point)
{
    return m_pManager ? m_pManager->unsetPermission(this, point) : false;
}

// Reads the child ids first and then runs one query per id. An id that no group has any more adds
// nothing, so the list can be shorter than that of the ids. The caller deletes the groups.
QList<MiraboGroup *> MiraboGroup::getPermissionGroups() const
{
    QList<MiraboGroup *> result;
    if (!m_pManager)
        return result;
    for (int childId : m_pManager->getCanSee(m_Id))
        result.append(m_pManager->getGroups(childId));
    return result;
}

// Both kinds of point come back mixed, as the permissions table doesn't tell them apart;
// clearAllPoints sorts them by getType(). The caller deletes the points.
QList<MiraboPoint *> MiraboGroup::getPermissionPoints() const
{
    QList<MiraboPoint *> result;
    if (!m_pManager)
        return result;
    for (int pointId : m_pManager->getPermissions(m_Id))
        result.append(m_pManager->getPoints(pointId));
    return result;
}

// Without a manager getPermissionGroups gives an empty list, so the loop needs no check of
// m_pManager. The groups deleted here are the copies just fetched; their rows in the groups table
// stay.
bool MiraboGroup::clearAllGroups()
{
    const QList<MiraboGroup *> groups = getPermissionGroups();
    for (MiraboGroup *group : groups) {
        m_pManager->unsetPermission(this, group);
        delete group;
    }
    return true;
}

// The type is known from the point's record and not from the permission row, hence the detour over
// getPermissionPoints. Points of the other type keep their permission, but their copies are freed
// as well.
bool MiraboGroup::clearAllPoints(PointType type)
{
    const QList<MiraboPoint *> points = getPermissionPoints();
    for (MiraboPoint *point : points) {
        if (point->getType() == type)
            m_pManager->unsetPermission(this, point);
        delete point;
    }
    return true;
}

// A point as a flow offers it to updatePoints: not stored yet, hence the id -1. It is matched with
// the stored points by flow id, element id and type, never by this id.
MiraboPoint::MiraboPoint(const QString &flowId, const QString &elementId, PointType type)
    : m_Id(-1)
    , m_FlowId(flowId)
    , m_ElementId(elementId)
    , m_Type(type)
    , m_Exists(1)
{
}

MiraboPoint::~MiraboPoint() = default;

// ----------------------------------------------------------------- editor

ClientUserDBManager::ClientUserDBManager()
    : m_ConnectionName(QStringLiteral("ClientUserDBConnection_%1")
                           .arg(s_ConnectionSerial.fetchAndAddRelaxed(1) + 1))
{
}

// The name is also registered after an open that failed, so this tests for the registration and
// not for an open database.
ClientUserDBManager::~ClientUserDBManager()
{
    if (QSqlDatabase::contains(m_ConnectionName))
        closeDatabase();
}

// May be called again to change to another file: the old connection is closed first, since
// addDatabase would otherwise replace one that is still in use. Qt ties a connection to the thread
// that adds it, so the manager is then used on that thread.
bool ClientUserDBManager::openDatabase(const QString &file)
{
    if (QSqlDatabase::contains(m_ConnectionName))
        closeDatabase();
    // Done before SQLite opens the file, which would otherwise create a missing one itself, with
    // the default access rights. The result is kept to know whether the file is this call's own.
    const bool created = SqliteFile::createOwnerOnly(file);
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_ConnectionName);
        db.setDatabaseName(file);
        opened = db.open();
        if (opened) {
            QSqlQuery pragma(db);
            if (!pragma.exec(QStringLiteral("PRAGMA legacy_file_format=ON")))
                log_assert(QStringLiteral("Failed to apply 'PRAGMA legacy_file_format=ON': ")
                               + pragma.lastError().databaseText(),
                           contextOf("openDatabase"));
        }
    }
    // Takes back just a file this call created. One that was there before stays, even if it could
    // not be opened.
    if (!opened && created)
        QFile::remove(file);
    return opened;
}

// The order matters: removeDatabase wants no query or QSqlDatabase copy of the connection left. So
// the kept statement of getUser goes first, and the inner block ends the life of `db` before the
// name is removed.
void ClientUserDBManager::closeDatabase()
{
    m_pUserByName.reset();
    {
        // The false keeps database() from opening a closed connection merely to have it closed
        // again.
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_ConnectionName);
}

// Inserts the row, then reads it back by name to learn the id SQLite gave it. The name is unique
// in the table, so a name already taken makes the insert fail, which is logged and gives null. The
// new user has no password, full name or email yet.
MiraboUser *ClientUserDBManager::createUser(const QString &name, MiraboGroup *group)
{
    if (!group)
        return nullptr;
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName);
    QSqlQuery insert(db);
    if (!runStatement(insert,
                      QStringLiteral("insert into users (name, fullname, email, usersgroup, "
                                     "password) values (:name, :fullname, :email, "
                                     ":usersgroup, :password)"),
                      {{"name", name},
                       {"fullname", nullText()},
                       {"email", nullText()},
                       {"usersgroup", group->getId()},
                       {"password", nullText()}},
                      QStringLiteral("Failed to add user into database: "), "createUser"))
        return nullptr;
    QSqlQuery select(db);
    // The column order is that of kSelectUsers; the indexes below rely on it.
    if (!runStatement(select,
                      QStringLiteral("select id, name, fullname, email, usersgroup, password "
                                     "from users where name = :name"),
                      {{"name", name}}, QStringLiteral("Failed to find user in database: "),
                      "createUser")
        || !select.next())
        return nullptr;
    auto *user = new MiraboUser;
    user->m_Id = select.value(0).toInt();
    user->m_Name = select.value(1).toString();
    user->m_FullName = select.value(2).toString();
    user->m_Email = select.value(3).toString();
    user->m_GroupId = select.value(4).toInt();
    user->m_Password = select.value(5).toString();
    user->m_pManager = this;
    return user;
}

// A new group starts with all three flags at 1 and no link rows; setAllGroups(false) and its two
// siblings take the flags back. The row is read back by name for its id, as in createUser.
MiraboGroup *ClientUserDBManager::createGroup(const QString &name)
{
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName);
    QSqlQuery insert(db);
    if (!runStatement(insert,
                      QStringLiteral("insert into groups (name, allgroups, allsubmitpoints, "
                                     "allcheckpoints) values (:name, :allgroups, "
                                     ":allsubmitpoints, :allcheckpoints)"),
                      {{"name", name},
                       {"allgroups", 1},
                       {"allsubmitpoints", 1},
                       {"allcheckpoints", 1}},
                      QStringLiteral("Failed to add group into database: "), "createGroup"))
        return nullptr;
    QSqlQuery select(db);
    if (!runStatement(select,
                      QStringLiteral("select id, name, allgroups, allsubmitpoints, "
                                     "allcheckpoints from groups where name = :name"),
                      {{"name", name}}, QStringLiteral("Failed to find group in database: "),
                      "createGroup")
        || !select.next())
        return nullptr;
    auto *group = new MiraboGroup;
    group->m_Id = select.value(0).toInt();
    group->m_Name = select.value(1).toString();
    group->m_AllGroups = select.value(2).toInt();
    group->m_AllSubmitPoints = select.value(3).toInt();
    group->m_AllCheckpoints = select.value(4).toInt();
    group->m_pManager = this;
    return group;
}

// Deletes the row only: the record stays the caller's to delete. True means that the statement
// ran, also when no row had the id.
bool ClientUserDBManager::removeUser(MiraboUser *user)
{
    if (!user)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query, QStringLiteral("delete from users where id = :id"),
                        {{"id", user->getId()}},
                        QStringLiteral("Failed to remove user from database: "), "removeUser");
}

// Three deletes in turn: the group, its cansee rows, its permissions. The first one that fails
// ends the call with false, and those after it don't run. The record itself stays with the caller.
bool ClientUserDBManager::removeGroup(MiraboGroup *group)
{
    if (!group)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName);
    const QString failure = QStringLiteral("Failed to remove group from database: ");
    const int id = group->getId();
    {
        QSqlQuery query(db);
        if (!runStatement(query, QStringLiteral("delete from groups where id = :id"),
                          {{"id", id}}, failure, "removeGroup"))
            return false;
    }
    {
        // The group can stand on either side of a link. Removing group 3 takes (3,4), where it
        // sees another, and also (1,3), where another sees it.
        QSqlQuery query(db);
        if (!runStatement(query,
                          QStringLiteral("delete from cansee where parent = :parent or "
                                         "child = :child"),
                          {{"parent", id}, {"child", id}}, failure, "removeGroup"))
            return false;
    }
    QSqlQuery query(db);
    return runStatement(query,
                        QStringLiteral("delete from permissions where usersgroup = :usersgroup"),
                        {{"usersgroup", id}}, failure, "removeGroup");
}

// Writes all columns from the record, not just the changed one. With two records of the same user,
// the one submitted last puts its own older values back over what the other had saved.
bool ClientUserDBManager::submitUser(MiraboUser *user)
{
    if (!user)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("update users set name = :name, fullname = :fullname, "
                                       "email = :email, usersgroup = :usersgroup, password = "
                                       ":password where id = :id"),
                        {{"name", user->getName()},
                         {"fullname", user->getFullName()},
                         {"email", user->getEmail()},
                         {"usersgroup", user->getGroupId()},
                         {"password", user->getPassword()},
                         {"id", user->getId()}},
                        QStringLiteral("Failed to update user in database: "), "submitUser");
}

// The flags are stored as the integers 0 and 1 the record holds. The link tables are not touched
// here; the group's setters clear them before they call submit().
bool ClientUserDBManager::submitGroup(MiraboGroup *group)
{
    if (!group)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("update groups set name = :name, allgroups = :allgroups, "
                                       "allsubmitpoints = :allsubmitpoints, allcheckpoints = "
                                       ":allcheckpoints where id = :id"),
                        {{"name", group->getName()},
                         {"allgroups", group->getAllGroups()},
                         {"allsubmitpoints", group->getAllSubmitPoints()},
                         {"allcheckpoints", group->getAllCheckpoints()},
                         {"id", group->getId()}},
                        QStringLiteral("Failed to update group in database: "), "submitGroup");
}

// The order of the arguments carries the meaning: (3, 4) lets group 3 see group 4, not the
// reverse. A null on either side gives false before a statement runs.
bool ClientUserDBManager::submitPermission(MiraboGroup *parent, MiraboGroup *child)
{
    if (!parent || !child)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("insert into cansee (parent, child) values (:parent, "
                                       ":child)"),
                        {{"parent", parent->getId()}, {"child", child->getId()}},
                        QStringLiteral("Failed to add cansee into database: "),
                        "submitPermission");
}

bool ClientUserDBManager::submitPermission(MiraboGroup *group, MiraboPoint *point)
{
    if (!group || !point)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("insert into permissions (usersgroup, point) values "
                                       "(:usersgroup, :point)"),
                        {{"usersgroup", group->getId()}, {"point", point->getId()}},
                        QStringLiteral("Failed to add permission into database: "),
                        "submitPermission");
}

// Removes one direction only: the row (3,4) goes, a row (4,3) stays. A link that isn't there is no
// failure, as a delete that matches no row still succeeds.
bool ClientUserDBManager::unsetPermission(MiraboGroup *parent, MiraboGroup *child)
{
    if (!parent || !child)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("delete from cansee where parent = :parent and child "
                                       "= :child"),
                        {{"parent", parent->getId()}, {"child", child->getId()}},
                        QStringLiteral("Failed to remove cansee from database: "),
                        "unsetPermission");
}

bool ClientUserDBManager::unsetPermission(MiraboGroup *group, MiraboPoint *point)
{
    if (!group || !point)
        return false;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    return runStatement(query,
                        QStringLiteral("delete from permissions where usersgroup = :usersgroup "
                                       "and point = :point"),
                        {{"usersgroup", group->getId()}, {"point", point->getId()}},
                        QStringLiteral("Failed to remove permission from database: "),
                        "unsetPermission");
}

// The id -1 stands for all users. An empty list can mean no match or a failed query; only the log
// tells them apart.
QList<MiraboUser *> ClientUserDBManager::getUsers(int userId) const
{
    QList<MiraboUser *> result;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    const bool ok = userId == -1
        ? runStatement(query, kSelectUsers, {}, QStringLiteral("Failed to select users from database: "),
                       "getUsers")
        : runStatement(query, kSelectUsers + QStringLiteral(" where id = :userId"),
                       {{"userId", userId}}, QStringLiteral("Failed to select users from database: "),
                       "getUsers");
    if (!ok)
        return result;
    while (query.next())
        result.append(userFromRow(query));
    return result;
}

MiraboUser *ClientUserDBManager::getUser(const QString &name) const
{
    // The unique constraint on the name gives this look-up an index.
    const QString failure = QStringLiteral("Failed to select users from database: ");
    // Prepared on the first call and used again by later ones, so that SQLite parses the statement
    // once per connection. It is stored only after prepare() succeeded; after a failure the next
    // call tries again.
    if (!m_pUserByName) {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_ConnectionName));
        if (!query->prepare(kSelectUsers + QStringLiteral(" where name = :name"))) {
            log_assert(failure + query->lastError().databaseText(), contextOf("getUser"));
            return nullptr;
        }
        m_pUserByName = std::move(query);
    }
    QSqlQuery &query = *m_pUserByName;
    // Replaces the name bound by the call before.
    query.bindValue(QStringLiteral(":name"), name);
    MiraboUser *user = nullptr;
    if (!query.exec())
        log_assert(failure + query.lastError().databaseText(), contextOf("getUser"));
    else if (query.next())
        user = userFromRow(query);
    // Ends the statement, and its read of the file, until the next call.
    query.finish();
    return user;
}

// The query must stand on a row of kSelectUsers' columns; getUser therefore calls it before
// finish(). The const_cast is there because the look-ups are const while the record writes through
// the manager later.
MiraboUser *ClientUserDBManager::userFromRow(const QSqlQuery &query) const
{
    auto *user = new MiraboUser;
    user->m_Id = query.value(0).toInt();
    user->m_Name = query.value(1).toString();
    user->m_FullName = query.value(2).toString();
    user->m_Email = query.value(3).toString();
    user->m_GroupId = query.value(4).toInt();
    user->m_Password = query.value(5).toString();
    user->m_pManager = const_cast<ClientUserDBManager *>(this);
    return user;
}

// As in getUsers, -1 selects all groups, and a failed query gives an empty list.
// MiraboUser::getGroup and getPermissionGroups pass a single id here.
QList<MiraboGroup *> ClientUserDBManager::getGroups(int groupId) const
{
    QList<MiraboGroup *> result;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    const QString all = QStringLiteral(
        "select id, name, allgroups, allsubmitpoints, allcheckpoints from groups");
    const bool ok = groupId == -1
        ? runStatement(query, all, {}, QStringLiteral("Failed to select groups from database: "),
                       "getGroups")
        : runStatement(query, all + QStringLiteral(" where id = :groupId"),
                       {{"groupId", groupId}},
                       QStringLiteral("Failed to select groups from database: "), "getGroups");
    if (!ok)
        return result;
    while (query.next()) {
        auto *group = new MiraboGroup;
        group->m_Id = query.value(0).toInt();
        group->m_Name = query.value(1).toString();
        group->m_AllGroups = query.value(2).toInt();
        group->m_AllSubmitPoints = query.value(3).toInt();
        group->m_AllCheckpoints = query.value(4).toInt();
        group->m_pManager = const_cast<ClientUserDBManager *>(this);
        result.append(group);
    }
    return result;
}

// Takes -1 for all points, as getUsers does for users. updatePoints compares against this full
// list.
QList<MiraboPoint *> ClientUserDBManager::getPoints(int pointId) const
{
    QList<MiraboPoint *> result;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    const QString all =
        QStringLiteral("select id, flowid, elementid, type, pointexists from points");
    const bool ok = pointId == -1
        ? runStatement(query, all, {}, QStringLiteral("Failed to select points from database: "),
                       "getPoints")
        : runStatement(query, all + QStringLiteral(" where id = :pointId"),
                       {{"pointId", pointId}},
                       QStringLiteral("Failed to select points from database: "), "getPoints");
    if (!ok)
        return result;
    while (query.next()) {
        // The type is checked before the record is allocated, so a row with an unknown word is
        // logged and skipped with nothing to free. Such a row is missing from the list but stays
        // in the table.
        const QString type = query.value(3).toString();
        PointType pointType = PointSubmitPoint;
        if (type == XMLValues::SUBMITPOINT) {
            pointType = PointSubmitPoint;
        } else if (type == XMLValues::CHECKPOINT) {
            pointType = PointCheckpoint;
        } else {
            log_assert(QStringLiteral("Invalid point: ") + type, contextOf("getPoints"));
            continue;
        }
        auto *point = new MiraboPoint;
        point->m_Id = query.value(0).toInt();
        point->m_FlowId = query.value(1).toString();
        point->m_ElementId = query.value(2).toString();
        point->m_Type = pointType;
        point->m_Exists = query.value(4).toInt();
        point->m_pManager = const_cast<ClientUserDBManager *>(this);
        result.append(point);
    }
    return result;
}

// Gives the point ids alone; getPermissionPoints turns them into records. The id is column 1 of
// the select, since column 0 repeats the group asked for.
QList<int> ClientUserDBManager::getPermissions(int groupId) const
{
    QList<int> result;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    if (!runStatement(query,
                      QStringLiteral("select usersgroup, point from permissions where "
                                     "usersgroup = :groupId"),
                      {{"groupId", groupId}},
                      QStringLiteral("Failed to select permissions from database: "),
                      "getPermissions"))
        return result;
    while (query.next())
        result.append(query.value(1).toInt());
    return result;
}

// Only the rows with the group as parent count: with (3,4) and (1,3) in the table, group 3 gives 4
// and not 1.
QList<int> ClientUserDBManager::getCanSee(int groupId) const
{
    QList<int> result;
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName));
    if (!runStatement(query,
                      QStringLiteral("select parent, child from cansee where parent = :groupId"),
                      {{"groupId", groupId}},
                      QStringLiteral("Failed to select cansee from database: "), "getCanSee"))
        return result;
    while (query.next())
        result.append(query.value(1).toInt());
    return result;
}

// Brings the points table in line with the offered list. With A and B stored and B and C offered,
// B is left alone, A is deleted with its permissions and C is inserted. A point in both lists
// keeps its row and id, and so the permissions that refer to it. The offered records stay the
// caller's and don't learn their new ids.
void ClientUserDBManager::updatePoints(QList<MiraboPoint *> &points)
{
    QList<MiraboPoint *> stored = getPoints();
    QList<MiraboPoint *> added;
    for (MiraboPoint *offered : points) {
        if (!offered)
            continue;
        bool found = false;
        for (int i = 0; i < stored.size(); ++i) {
            MiraboPoint *candidate = stored.at(i);
            if (candidate->getFlowId() == offered->getFlowId()
                && candidate->getElementId() == offered->getElementId()
                && candidate->getType() == offered->getType()) {
                // Takes the match out of the list, so that what is left after the loop is exactly
                // the stored points no longer offered. The break must follow, as `candidate` is
                // gone now and the indexes have shifted. An entry offered twice finds no partner
                // the second time and counts as new.
                delete stored.takeAt(i);
                found = true;
                break;
            }
        }
        if (!found)
            added.append(offered);
    }

    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName);
    const QString deleteFailure = QStringLiteral("Failed to delete points from database: ");
    // The ids come from the records, so each is freed only after both deletes. A failed delete is
    // logged and the loop goes on with the next point.
    for (MiraboPoint *gone : std::as_const(stored)) {
        {
            QSqlQuery query(db);
            runStatement(query, QStringLiteral("delete from points where id = :id"),
                         {{"id", gone->getId()}}, deleteFailure, "updatePoints");
        }
        QSqlQuery query(db);
        runStatement(query, QStringLiteral("delete from permissions where point = :point"),
                     {{"point", gone->getId()}}, deleteFailure, "updatePoints");
        delete gone;
    }

    // The flow id, element id and type must be written just as the comparison above reads them
    // back; otherwise the next update would take the point for a new one and delete this row along
    // with its permissions.
    for (MiraboPoint *point : std::as_const(added)) {
        QSqlQuery query(db);
        runStatement(query,
                     QStringLiteral("insert into points (flowid, elementid, type, pointexists) "
                                    "values (:flowid, :elementid, :type, :pointexists)"),
                     {{"flowid", point->getFlowId()},
                      {"elementid", point->getElementId()},
                      {"type", typeText(point->getType())},
                      {"pointexists", 1}},
                     QStringLiteral("Failed to add point into database: "), "updatePoints");
    }
}

} // namespace DVCore
