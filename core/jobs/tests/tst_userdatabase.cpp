/*
 * Tests the user database editor, the records it hands out and the password hashing, against a
 * real SQLite file. Before a test function or data row runs, init() builds a new folder, an empty
 * schema and an opened editor, and cleanup() takes them down again. Tests act through the editor
 * or a record's setters, then mostly read the file back with SqliteTool::run, so they check what
 * was stored and not just the fields in memory. Failure paths are checked through return values
 * and through the messages a LogCapture collects while it is in scope. Records come back as raw
 * pointers that the test must free, by unique_ptr or by Owned.
 */
#include "core/jobs/passwordhash.h"
#include "core/jobs/userdatabase.h"
#include "core/jobs/tests/dbtestfixture.h"
#include "core/jobs/tests/sqlitetool.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace DVCore;

namespace {

const QString kEditor = QStringLiteral("ClientUserDBManager::");

// Deletes every record of a list on scope exit.
template<typename T>
struct Owned
{
    // Filled by brace initialisation straight from an editor call. The list has one owner: two
    // Owned objects holding the same pointers would delete them twice.
    QList<T *> items;
    ~Owned() { qDeleteAll(items); }
};

} // namespace

// QtTest runs the private slots in the order of declaration. initTestCase, init and cleanup are
// special names, and a slot ending in _data supplies the rows for the test of the same name, which
// then runs once per row with its own init() and cleanup().
class tst_UserDatabase : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passwordHashForm();
    void passwordVerify_data();
    void passwordVerify();
    void passwordMalformedIsLogged();

    void openMissingFileIsOwnerOnly();
    void openInMissingFolderFails();
    void twoEditorsKeepTheirOwnFiles();
    void closedEditorFailsAndLogs();

    void createUser();
    void createUserNullGroup();
    void createTwiceFails_data();
    void createTwiceFails();
    void namesAreBoundNotPasted_data();
    void namesAreBoundNotPasted();
    void settersWriteAtOnce();
    void writeWaitsForAnotherWritersLock();
    void setGroupNull();
    void setUserPasswordStoresHash();
    void submitUserTakenNameFails();
    void removeUser();
    void removeGroupRemovesItsRights();
    void allFlagSettersClearTheirKind_data();
    void allFlagSettersClearTheirKind();
    void grantTwiceWithdrawOnce();
    void readersSkipMissingRows();
    void invalidPointTypeIsLoggedAndSkipped();
    void updatePoints_data();
    void updatePoints();
    void pointRecords();
    void getUserByExactName_data();
    void getUserByExactName();
    void getUserFollowsOtherWritersAndFiles();

private:
    // Declared before m_Editor, so that members destroyed in reverse order drop the editor first.
    DBTest::Folders m_Folders{QStringLiteral("UserDatabase.db3")};
    // Path of the current test's database, set by init(). The editor and SqliteTool::run both work
    // on this one file.
    QString m_File;
    // Opened on m_File by init() and replaced for the next test, so no connection or cached
    // statement carries over.
    std::unique_ptr<ClientUserDBManager> m_Editor;
};

void tst_UserDatabase::initTestCase()
{
    m_Folders.makeRoot();
}

// The order matters: the folder must exist before the file, and the schema before the editor,
// since openDatabase makes no tables. If a QVERIFY fails here, QtTest does not run the test
// function itself.
void tst_UserDatabase::init()
{
    QVERIFY(m_Folders.makeFolder());
    m_File = m_Folders.file();
    SqliteTool::createUserSchema(m_File);
    m_Editor = std::make_unique<ClientUserDBManager>();
    QVERIFY(m_Editor->openDatabase(m_File));
}

// The editor goes before the folder, so that it is not still holding the file when the folder is
// removed.
void tst_UserDatabase::cleanup()
{
    m_Editor.reset();
    m_Folders.removeFolder();
}

// ------------------------------------------------------------- passwords

void tst_UserDatabase::passwordHashForm()
{
    // The same text and count are hashed twice, so the salt is all that can make the two results
    // differ.
    const QString first = PasswordHash::hash(QStringLiteral("secret"), 1000);
    const QString second = PasswordHash::hash(QStringLiteral("secret"), 1000);
    // The stored form is scheme, count, salt and hash joined by '$'. Base64 has no '$' in its
    // alphabet, so the split cannot cut through the salt or the hash.
    const QStringList parts = first.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0), QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts.at(1), QStringLiteral("1000"));
    // Sizes are compared after decoding, because base64 text is longer than the bytes it stands
    // for.
    QCOMPARE(QByteArray::fromBase64(parts.at(2).toLatin1()).size(), PasswordHash::SaltBytes);
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()).size(), PasswordHash::HashBytes);
    QVERIFY(!first.contains(QStringLiteral("secret")));
    QVERIFY2(first != second, "each hash has its own salt");
    QVERIFY(PasswordHash::isHashed(first));
    // A count of zero is refused with an empty string, so a caller can tell failure from a usable
    // hash.
    QVERIFY(PasswordHash::hash(QStringLiteral("x"), 0).isEmpty());
    // The default form carries the default count.
    QVERIFY(PasswordHash::hash(QStringLiteral("x")).startsWith(
        QStringLiteral("pbkdf2-sha256$%1$").arg(PasswordHash::DefaultIterations)));
}

// "match" is the expected result of verify, "inClear" the expected value of its out parameter. The
// flag is expected true in just one case, when a non-empty stored text that is not a hash equals
// the given one; a wrong guess against clear text leaves it false.
void tst_UserDatabase::passwordVerify_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("match");
    QTest::addColumn<bool>("inClear");
    // Hashed once with one salt, so the four hash rows differ in the given text alone. The
    // non-ASCII letter makes the text encoding part of the check.
    const QString hashed = PasswordHash::hash(QStringLiteral("Geheim ü"), 1000);
    QTest::newRow("hash, right") << hashed << "Geheim ü" << true << false;
    QTest::newRow("hash, letter case") << hashed << "geheim ü" << false << false;
    QTest::newRow("hash, empty") << hashed << "" << false << false;
    QTest::newRow("hash, prefix") << hashed << "Geheim" << false << false;
    QTest::newRow("clear, right") << "Geheim ü" << "Geheim ü" << true << true;
    QTest::newRow("clear, wrong") << "Geheim ü" << "Geheim u" << false << false;
    // The given text starts with the whole stored one, so a comparison that stopped at the shorter
    // length would wrongly match.
    QTest::newRow("clear, longer") << "Geheim" << "Geheim ü" << false << false;
    // An empty stored password matches an empty given one, yet does not count as stored in clear.
    QTest::newRow("empty, empty") << "" << "" << true << false;
    QTest::newRow("empty, given") << "" << "x" << false << false;
}

void tst_UserDatabase::passwordVerify()
{
    QFETCH(QString, stored);
    QFETCH(QString, given);
    QFETCH(bool, match);
    QFETCH(bool, inClear);
    // Starts as the opposite of the expected value, so verify has to write it. Where false is
    // expected it starts true, and an untouched flag fails the comparison below.
    bool storedInClear = !inClear;
    QCOMPARE(PasswordHash::verify(given, stored, &storedInClear), match);
    QCOMPARE(storedInClear, inClear);
}

void tst_UserDatabase::passwordMalformedIsLogged()
{
    // Supplies a valid salt and hash, so that the entries below can be wrong in one chosen place
    // while the rest stays well formed.
    const QString good = PasswordHash::hash(QStringLiteral("pw"), 1000);
    const QStringList parts = good.split(QLatin1Char('$'));
    // In order: nothing after the scheme, no hash part, a count that is too low, a count that is
    // not a number, a count that is too high, a salt outside the base64 alphabet, and a hash that
    // is too short, as AAAA decodes to 3 bytes.
    const QStringList malformed = {
        QStringLiteral("pbkdf2-sha256$"),
        QStringLiteral("pbkdf2-sha256$1000$%1").arg(parts.at(2)),
        QStringLiteral("pbkdf2-sha256$10$%1$%2").arg(parts.at(2), parts.at(3)),
        QStringLiteral("pbkdf2-sha256$abc$%1$%2").arg(parts.at(2), parts.at(3)),
        QStringLiteral("pbkdf2-sha256$999999999$%1$%2").arg(parts.at(2), parts.at(3)),
        QStringLiteral("pbkdf2-sha256$1000$!!$%1").arg(parts.at(3)),
        QStringLiteral("pbkdf2-sha256$1000$%1$AAAA").arg(parts.at(2)),
    };
    // The capture lives inside the loop, so an entry must log its own message and cannot pass on
    // the one left by the entry before.
    for (const QString &stored : malformed) {
        TestSupport::LogCapture capture;
        bool inClear = true;
        // Not even the stored text itself matches: it is never a clear password.
        QVERIFY2(!PasswordHash::verify(stored, stored, &inClear), qPrintable(stored));
        // inClear started true, so verify must have reset it. A malformed hash is still treated as
        // a hash and does not fall back to a clear text comparison.
        QVERIFY(!inClear);
        QVERIFY2(capture.contains(SevAssert, QStringLiteral("Malformed stored password hash"),
                                  QStringLiteral("PasswordHash::verify")),
                 qPrintable(capture.dump()));
    }
}

// ---------------------------------------------------------------- opening

void tst_UserDatabase::openMissingFileIsOwnerOnly()
{
    // A path beside m_File that nothing has created yet, so openDatabase has to make the file
    // itself.
    const QString file = m_Folders.filePath(QStringLiteral("new.db3"));
    ClientUserDBManager editor;
    QVERIFY(editor.openDatabase(file));
    QVERIFY(QFile::exists(file));
    // Octal 0600 gives the owner read and write access and leaves group and others with none.
    QCOMPARE(TestSupport::mode(file), 0600);
    // The editor makes no tables.
    QVERIFY(editor.getUsers().isEmpty());
}

void tst_UserDatabase::openInMissingFolderFails()
{
    TestSupport::LogCapture capture;
    ClientUserDBManager editor;
    const QString file = m_Folders.filePath(QStringLiteral("missing/UserDatabase.db3"));
    QVERIFY(!editor.openDatabase(file));
    QVERIFY(!QFile::exists(file));
    // The failed open is reported by the return value alone: no entry of severity SevAssert is
    // expected.
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

// Two editors are open at once in one process. Qt keeps its database connections in one table by
// name, and adding a second under a name in use replaces the first, so the connection names must
// differ.
void tst_UserDatabase::twoEditorsKeepTheirOwnFiles()
{
    const QString other = m_Folders.filePath(QStringLiteral("other.db3"));
    SqliteTool::createUserSchema(other);
    ClientUserDBManager second;
    QVERIFY(second.openDatabase(other));
    QVERIFY(second.connectionName() != m_Editor->connectionName());

    std::unique_ptr<MiraboGroup> mine(m_Editor->createGroup(QStringLiteral("Mine")));
    std::unique_ptr<MiraboGroup> theirs(second.createGroup(QStringLiteral("Theirs")));
    QVERIFY(mine && theirs);
    // Both files are read back, since a shared connection would put both groups into one of them.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from groups;")),
             QStringLiteral("Mine"));
    QCOMPARE(SqliteTool::run(other, QStringLiteral("select name from groups;")),
             QStringLiteral("Theirs"));
}

void tst_UserDatabase::closedEditorFailsAndLogs()
{
    // Made while the editor is open. The record outlives the closing, and its setter below has to
    // fail cleanly through the closed editor.
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    QVERIFY(group);
    m_Editor->closeDatabase();
    // Begins after the setup and the closing, so the log holds the entries of the three calls
    // below and nothing else.
    TestSupport::LogCapture capture;
    QVERIFY(m_Editor->getUsers().isEmpty());
    QVERIFY(!m_Editor->createUser(QStringLiteral("X"), group.get()));
    QVERIFY(!group->setGroupName(QStringLiteral("H")));
    // Just the beginnings are given, because the driver's own error text follows them. Their order
    // is that of the three calls above.
    const QStringList expected = {
        QStringLiteral("Failed to select users from database: "),
        QStringLiteral("Failed to add user into database: "),
        QStringLiteral("Failed to update group in database: "),
    };
    const QStringList logged = capture.operations(SevAssert);
    // The sizes are compared first, so that logged.at(i) in the loop cannot run past the end.
    QCOMPARE(logged.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(logged.at(i).startsWith(expected.at(i)), qPrintable(capture.dump()));
    // The refused rename must not have reached the file, where the group is still G.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from groups;")),
             QStringLiteral("G"));
}

// ------------------------------------------------------------ users, groups

void tst_UserDatabase::createUser()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("Staff")));
    QVERIFY(group);
    // Stored rows have ids above zero, which keeps them apart from the -1 that a point record
    // carries before it is stored.
    QVERIFY(group->getId() > 0);
    QCOMPARE(group->getName(), QStringLiteral("Staff"));
    // A new group starts with all three "all" flags set, as the getters and the row read back
    // below both show.
    QCOMPARE(group->getAllGroups(), 1);
    QCOMPARE(group->getAllSubmitPoints(), 1);
    QCOMPARE(group->getAllCheckpoints(), 1);
    QCOMPARE(group->getManager(), m_Editor.get());

    std::unique_ptr<MiraboUser> user(m_Editor->createUser(QStringLiteral("X"), group.get()));
    QVERIFY(user);
    QVERIFY(user->getId() > 0);
    QCOMPARE(user->getName(), QStringLiteral("X"));
    QCOMPARE(user->getGroupId(), group->getId());
    QVERIFY(user->getFullName().isEmpty());
    QVERIFY(user->getEmail().isEmpty());
    QVERIFY(user->getPassword().isEmpty());
    QCOMPARE(user->getManager(), m_Editor.get());
    // SqliteTool::run joins columns with '|' and shows a null as the word NULL. Full name, email
    // and password are thus stored as null, while the getters above turn them into empty strings.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select id, name, fullname, email, "
                                                    "usersgroup, password from users;")),
             QStringLiteral("%1|X|NULL|NULL|%2|NULL").arg(user->getId()).arg(group->getId()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name, allgroups, allsubmitpoints, "
                                                    "allcheckpoints from groups;")),
             QStringLiteral("Staff|1|1|1"));
}

void tst_UserDatabase::createUserNullGroup()
{
    TestSupport::LogCapture capture;
    // A null group is refused with a null result: no row is written, and nothing is logged at
    // SevAssert.
    QVERIFY(!m_Editor->createUser(QStringLiteral("X"), nullptr));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from users;")),
             QStringLiteral("0"));
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

// The messages end in SQLite's own text for a broken UNIQUE constraint, so the expected strings
// depend on the table and column names of the schema.
void tst_UserDatabase::createTwiceFails_data()
{
    QTest::addColumn<bool>("user");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("context");
    QTest::newRow("user") << true
                          << "Failed to add user into database: UNIQUE constraint failed: "
                             "users.name"
                          << "ClientUserDBManager::createUser";
    QTest::newRow("group") << false
                           << "Failed to add group into database: UNIQUE constraint failed: "
                              "groups.name"
                           << "ClientUserDBManager::createGroup";
}

void tst_UserDatabase::createTwiceFails()
{
    QFETCH(bool, user);
    QFETCH(QString, message);
    QFETCH(QString, context);
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    QVERIFY(group);
    // Created for the group row too, so that both rows end with one user and one group and share
    // the final check.
    std::unique_ptr<MiraboUser> first(m_Editor->createUser(QStringLiteral("X"), group.get()));
    QVERIFY(first);

    TestSupport::LogCapture capture;
    if (user) {
        QVERIFY(!m_Editor->createUser(QStringLiteral("X"), group.get()));
    } else {
        QVERIFY(!m_Editor->createGroup(QStringLiteral("G")));
    }
    QVERIFY2(capture.contains(SevAssert, message, context), qPrintable(capture.dump()));
    // Joins both counts into one text. "1,1" means that the second attempt added nothing to either
    // table.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select (select count(*) from users) || "
                                                    "',' || (select count(*) from groups);")),
             QStringLiteral("1,1"));
}

void tst_UserDatabase::namesAreBoundNotPasted_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("quote") << "O'Brien";
    // Pasted into the SQL text, this name would end the string and run a delete. Bound as a value
    // it is stored like any other name.
    QTest::newRow("injection") << "x'); delete from users; --";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("non-latin") << "Łukasz 東京";
}

void tst_UserDatabase::namesAreBoundNotPasted()
{
    QFETCH(QString, name);
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(name));
    QVERIFY(group);
    QCOMPARE(group->getName(), name);
    // A second user with a harmless name. It would be lost if the name under test ran as SQL, and
    // being created first it puts that name at index 1 of the list.
    std::unique_ptr<MiraboUser> plain(m_Editor->createUser(QStringLiteral("plain"), group.get()));
    std::unique_ptr<MiraboUser> user(m_Editor->createUser(name, group.get()));
    QVERIFY(plain && user);
    QCOMPARE(user->getName(), name);
    Owned<MiraboUser> users{m_Editor->getUsers()};
    QCOMPARE(users.items.size(), 2);
    QCOMPARE(users.items.at(1)->getName(), name);
    // The same name now goes through the lookup, and below through an update, so insert, select
    // and update are all covered.
    std::unique_ptr<MiraboUser> found(m_Editor->getUser(name));
    QVERIFY(found);
    QCOMPARE(found->getId(), user->getId());
    QVERIFY(user->setUserFullName(name));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select fullname from users where id = %1;")
                                         .arg(user->getId())),
             name);
}

// No separate submit call follows the setters. The file is read outside the editor straight
// afterwards, so a setter that changed just the field in memory would be noticed.
void tst_UserDatabase::settersWriteAtOnce()
{
    std::unique_ptr<MiraboGroup> first(m_Editor->createGroup(QStringLiteral("First")));
    std::unique_ptr<MiraboGroup> second(m_Editor->createGroup(QStringLiteral("Second")));
    std::unique_ptr<MiraboUser> user(m_Editor->createUser(QStringLiteral("u"), first.get()));
    QVERIFY(first && second && user);

    QVERIFY(user->setUserFullName(QStringLiteral("Full Name")));
    QVERIFY(user->setUserEmail(QStringLiteral("u@example.com")));
    // The user row refers to its group by id, which is why the check below expects the id of the
    // second group in usersgroup.
    QVERIFY(user->setGroup(second.get()));
    QVERIFY(user->setUserName(QStringLiteral("renamed")));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name, fullname, email, usersgroup "
                                                    "from users;")),
             QStringLiteral("renamed|Full Name|u@example.com|%1").arg(second->getId()));
    // getGroup hands out a new record, which the caller must free. It compares equal to the record
    // made at creation, although they are two objects.
    std::unique_ptr<MiraboGroup> read(user->getGroup());
    QVERIFY(read);
    QCOMPARE(read->getName(), QStringLiteral("Second"));
    QVERIFY(*read == *second);

    QVERIFY(second->setGroupName(QStringLiteral("Renamed group")));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from groups where id = %1;")
                                         .arg(second->getId())),
             QStringLiteral("Renamed group"));
}

void tst_UserDatabase::writeWaitsForAnotherWritersLock()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> user(m_Editor->createUser(QStringLiteral("u"), group.get()));
    QVERIFY(group && user);
    // Another writer (the server), on a thread and connection of its own,
    // holds the file's exclusive lock for a moment: the editor's write waits
    // for it (the SQLite driver's busy timeout) instead of failing.
    std::promise<bool> locked;
    // Carries the moment when the lock is held, and whether it was gained, to this thread. Without
    // it the editor could write before the other thread has locked anything, and the test would
    // pass without any waiting.
    std::future<bool> lockHeld = locked.get_future();
    std::atomic<bool> committed{false};
    const QString file = m_File;
    // The references to locked and committed stay valid because the thread is joined before this
    // function returns. No QVERIFY may stand between here and the join: a failing one returns at
    // once, and destroying a std::thread that is still joinable ends the program.
    std::thread other([&locked, &committed, file] {
        const QString name = QStringLiteral("other-writer");
        {
            // A Qt database connection may be used just in the thread that created it, so this one
            // is made, used and removed inside the lambda.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            QSqlQuery query(db);
            const bool held = db.open() && query.exec(QStringLiteral("begin exclusive"));
            // Set on failure as well, so that lockHeld.get() cannot block for good when the open
            // or the begin fails.
            locked.set_value(held);
            if (held) {
                // The lock is held for 300 ms, far below the 5000 ms that Qt's SQLite driver waits
                // by default, so the waiting write has ample time to succeed.
                QThread::msleep(300);
                committed = query.exec(QStringLiteral("commit"));
            }
            db.close();
        }
        // Stands outside the inner block because db and query must be destroyed first; otherwise
        // Qt warns that the connection is still in use.
        QSqlDatabase::removeDatabase(name);
    });
    // Blocks until the other thread reports. The write on the next line then meets the exclusive
    // lock and returns after the commit has released it.
    const bool held = lockHeld.get();
    const bool written = user->setUserFullName(QStringLiteral("After the lock"));
    other.join();
    // Checked after the join, from the cause to the effect: the lock was gained, the other writer
    // committed, and the editor's write went through.
    QVERIFY(held);
    QVERIFY(committed);
    QVERIFY(written);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select fullname from users;")),
             QStringLiteral("After the lock"));
}

void tst_UserDatabase::setGroupNull()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> user(m_Editor->createUser(QStringLiteral("u"), group.get()));
    QVERIFY(group && user);
    // A null group is refused before anything changes. The field and the row both keep the old id,
    // so the record and the file still agree.
    QVERIFY(!user->setGroup(nullptr));
    QCOMPARE(user->getGroupId(), group->getId());
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select usersgroup from users;")),
             QString::number(group->getId()));
}

void tst_UserDatabase::setUserPasswordStoresHash()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> user(m_Editor->createUser(QStringLiteral("u"), group.get()));
    QVERIFY(group && user);
    QVERIFY(user->setUserPassword(QStringLiteral("s3cret")));
    // Read from the file and not from the record, to prove that the clear text is not what gets
    // stored.
    const QString stored = SqliteTool::run(m_File, QStringLiteral("select password from users;"));
    QVERIFY2(stored.startsWith(QStringLiteral("pbkdf2-sha256$")), qPrintable(stored));
    QVERIFY(!stored.contains(QStringLiteral("s3cret")));
    // After the call the record holds the hash too, so getPassword does not give back the text
    // that was set.
    QCOMPARE(user->getPassword(), stored);
    QVERIFY(PasswordHash::verify(QStringLiteral("s3cret"), stored));
    QVERIFY(!PasswordHash::verify(QStringLiteral("S3cret"), stored));

    // A null string removes the password: the column becomes null instead of holding the hash of
    // an empty text.
    QVERIFY(user->setUserPassword(QString()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select password from users;")),
             QStringLiteral("NULL"));
}

void tst_UserDatabase::submitUserTakenNameFails()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> a(m_Editor->createUser(QStringLiteral("a"), group.get()));
    std::unique_ptr<MiraboUser> b(m_Editor->createUser(QStringLiteral("b"), group.get()));
    QVERIFY(group && a && b);
    TestSupport::LogCapture capture;
    // The new name breaks the UNIQUE constraint when submitUser, which setUserName goes through,
    // runs its update.
    QVERIFY(!b->setUserName(QStringLiteral("a")));
    QCOMPARE(b->getName(), QStringLiteral("a")); // the field keeps the new text
    QVERIFY2(capture.contains(SevAssert,
                              QStringLiteral("Failed to update user in database: UNIQUE "
                                             "constraint failed: users.name"),
                              QStringLiteral("ClientUserDBManager::submitUser")),
             qPrintable(capture.dump()));
    // The file still has a and b, while the record b now says "a". After a failed setter the
    // record and its row differ, so a caller that goes on must not rely on the field.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from users order by id;")),
             QStringLiteral("a\nb"));
}

void tst_UserDatabase::removeUser()
{
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> a(m_Editor->createUser(QStringLiteral("a"), group.get()));
    std::unique_ptr<MiraboUser> b(m_Editor->createUser(QStringLiteral("b"), group.get()));
    QVERIFY(!m_Editor->removeUser(nullptr));
    // Deletes the row, not the record: a still belongs to its unique_ptr. The group of the removed
    // user stays as well, as the count below shows.
    QVERIFY(m_Editor->removeUser(a.get()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from users;")),
             QStringLiteral("b"));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from groups;")),
             QStringLiteral("1"));
}

void tst_UserDatabase::removeGroupRemovesItsRights()
{
    // Written by SQL to fix the ids. In cansee, group 1 stands as parent, as child and as both,
    // next to two pairs that do not involve it.
    SqliteTool::run(m_File, QStringLiteral(
        "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
        "(1, 'A', 0, 0, 0), (2, 'B', 0, 0, 0), (3, 'C', 0, 0, 0);"
        "insert into users (name, usersgroup) values ('ua', 1), ('ub', 2);"
        "insert into cansee values (1, 2), (2, 1), (1, 1), (3, 3), (2, 3);"
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(7, 'F', 'e', 'Checkpoint', 1);"
        "insert into permissions values (1, 7), (2, 7);"));
    Owned<MiraboGroup> groups{m_Editor->getGroups(1)};
    QCOMPARE(groups.items.size(), 1);
    QVERIFY(!m_Editor->removeGroup(nullptr));
    QVERIFY(m_Editor->removeGroup(groups.items.first()));

    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select name from groups order by id;")),
             QStringLiteral("B\nC"));
    // Of the five pairs, (1,2), (2,1) and (1,1) name group 1 on either side and are gone, which
    // leaves (2,3) and (3,3).
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select parent || '>' || child from cansee "
                                                    "order by parent, child;")),
             QStringLiteral("2>3\n3>3"));
    // Point 7 was granted to both groups. Just the row of group 1 goes, so the right of group 2 to
    // the same point survives.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select usersgroup || ':' || point from "
                                                    "permissions;")),
             QStringLiteral("2:7"));
    // Its users stay, without a group.
    Owned<MiraboUser> users{m_Editor->getUsers()};
    QCOMPARE(users.items.size(), 2);
    QCOMPARE(users.items.at(0)->getName(), QStringLiteral("ua"));
    // getGroup gives null for a user whose group is gone, so callers have to check the result
    // before using it.
    QVERIFY(!users.items.at(0)->getGroup());
}

void tst_UserDatabase::allFlagSettersClearTheirKind_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QString>("flags");       // allgroups|allsubmitpoints|allcheckpoints
    QTest::addColumn<QString>("permissions"); // point ids left, in order
    QTest::addColumn<QString>("cansee");      // children left
    // Group 1 starts with the points 10 and 11, both checkpoints, the submit point 12, and the
    // child 2. The checkpoint setter deletes 10 and 11, so 12 is left. The rows for false expect
    // the same clearing as those for true: setting a flag drops the single grants of its kind
    // either way.
    QTest::newRow("checkpoints off") << "checkpoints" << false << "0|0|0" << "12" << "2";
    QTest::newRow("checkpoints on") << "checkpoints" << true << "0|0|1" << "12" << "2";
    QTest::newRow("submit points off") << "submitpoints" << false << "0|0|0" << "10\n11" << "2";
    QTest::newRow("submit points on") << "submitpoints" << true << "0|1|0" << "10\n11" << "2";
    // The groups setter empties the list of children and leaves all three points alone.
    QTest::newRow("groups off") << "groups" << false << "0|0|0" << "10\n11\n12" << "";
    QTest::newRow("groups on") << "groups" << true << "1|0|0" << "10\n11\n12" << "";
}

void tst_UserDatabase::allFlagSettersClearTheirKind()
{
    QFETCH(QString, setter);
    QFETCH(bool, value);
    QFETCH(QString, flags);
    QFETCH(QString, permissions);
    QFETCH(QString, cansee);
    // Group 2 gets a point and a child of its own, so that a delete lacking the group in its
    // condition would show in the last two checks.
    SqliteTool::run(m_File, QStringLiteral(
        "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
        "(1, 'G', 0, 0, 0), (2, 'H', 0, 0, 0);"
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(10, 'F', 'c1', 'Checkpoint', 1), (11, 'F', 'c2', 'Checkpoint', 1), "
        "(12, 'F', 's1', 'SubmitPoint', 1);"
        "insert into permissions values (1, 10), (1, 11), (1, 12), (2, 10);"
        "insert into cansee values (1, 2), (2, 1);"));
    Owned<MiraboGroup> groups{m_Editor->getGroups(1)};
    QCOMPARE(groups.items.size(), 1);
    MiraboGroup *group = groups.items.first();
    bool ok = false;
    if (setter == QLatin1String("checkpoints"))
        ok = group->setAllCheckpoints(value);
    else if (setter == QLatin1String("submitpoints"))
        ok = group->setAllSubmitPoints(value);
    else
        ok = group->setAllGroups(value);
    QVERIFY(ok);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select allgroups, allsubmitpoints, "
                                                    "allcheckpoints from groups where id = 1;")),
             flags);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select point from permissions where "
                                                    "usersgroup = 1 order by point;")),
             permissions);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select child from cansee where parent = 1;")),
             cansee);
    // Other groups keep their rights.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from permissions where "
                                                    "usersgroup = 2;")),
             QStringLiteral("1"));
    // The pair (2,1), where group 1 is the child, must survive. The setter clears what group 1 may
    // see, not who may see group 1, unlike removeGroup, which drops both.
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from cansee where parent = 2;")),
             QStringLiteral("1"));
}

void tst_UserDatabase::grantTwiceWithdrawOnce()
{
    std::unique_ptr<MiraboGroup> a(m_Editor->createGroup(QStringLiteral("A")));
    std::unique_ptr<MiraboGroup> b(m_Editor->createGroup(QStringLiteral("B")));
    QVERIFY(a && b);
    QVERIFY(!a->setPermissionGroup(nullptr));
    QVERIFY(a->setPermissionGroup(b.get()));
    // Granting again succeeds and adds a second row, so the count is 2 and not 1.
    QVERIFY(a->setPermissionGroup(b.get()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from cansee;")),
             QStringLiteral("2"));
    // The reader does not merge duplicates either: B comes back twice, as two records that both
    // need freeing.
    Owned<MiraboGroup> seen{a->getPermissionGroups()};
    QCOMPARE(seen.items.size(), 2);
    QVERIFY(*seen.items.at(0) == *b);
    // One withdrawal deletes all matching rows, taking the count from 2 to 0, so callers need not
    // count how often they granted.
    QVERIFY(a->unsetPermissionGroup(b.get()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from cansee;")),
             QStringLiteral("0"));

    // The point is inserted by SQL with id 5, which getPoints(5) then picks out. The same grant
    // and withdraw steps follow for points.
    SqliteTool::run(m_File, QStringLiteral("insert into points (id, flowid, elementid, type, "
                                           "pointexists) values (5, 'F', 'e', 'SubmitPoint', 1);"));
    Owned<MiraboPoint> points{m_Editor->getPoints(5)};
    QCOMPARE(points.items.size(), 1);
    QVERIFY(a->setPermissionPoint(points.items.first()));
    QVERIFY(a->setPermissionPoint(points.items.first()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from permissions;")),
             QStringLiteral("2"));
    QVERIFY(a->unsetPermissionPoint(points.items.first()));
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select count(*) from permissions;")),
             QStringLiteral("0"));
}

void tst_UserDatabase::readersSkipMissingRows()
{
    // Group 99 and point 98 do not exist, so one row in cansee and one in permissions lead
    // nowhere.
    SqliteTool::run(m_File, QStringLiteral(
        "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
        "(1, 'G', 0, 0, 0), (2, 'H', 0, 0, 0);"
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(10, 'F', 'c1', 'Checkpoint', 1);"
        "insert into cansee values (1, 99), (1, 2), (1, 1);"
        "insert into permissions values (1, 98), (1, 10);"));
    Owned<MiraboGroup> groups{m_Editor->getGroups(1)};
    QCOMPARE(groups.items.size(), 1);
    // The id readers return what the table holds, the missing ids included, in the order the rows
    // were inserted and not sorted.
    QCOMPARE(m_Editor->getCanSee(1), (QList<int>{99, 2, 1}));
    QCOMPARE(m_Editor->getPermissions(1), (QList<int>{98, 10}));
    // The record readers look the ids up and leave out what they do not find: {99, 2, 1} gives H
    // and G, still in that order and without a null entry for 99.
    Owned<MiraboGroup> seen{groups.items.first()->getPermissionGroups()};
    QCOMPARE(seen.items.size(), 2);
    QCOMPARE(seen.items.at(0)->getName(), QStringLiteral("H"));
    QCOMPARE(seen.items.at(1)->getName(), QStringLiteral("G"));
    Owned<MiraboPoint> points{groups.items.first()->getPermissionPoints()};
    QCOMPARE(points.items.size(), 1);
    QCOMPARE(points.items.first()->getElementId(), QStringLiteral("c1"));
    QCOMPARE(points.items.first()->getType(), PointCheckpoint);
    QCOMPARE(points.items.first()->getExists(), 1);
}

void tst_UserDatabase::invalidPointTypeIsLoggedAndSkipped()
{
    // Rows 1 and 3 have types that are not accepted. The lower case "checkpoint" shows that the
    // type is compared with regard to letter case.
    SqliteTool::run(m_File, QStringLiteral(
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(1, 'F', 'a', 'Foo', 1), (2, 'F', 'b', 'SubmitPoint', 1), (3, 'F', 'c', 'checkpoint', 1);"));
    TestSupport::LogCapture capture;
    Owned<MiraboPoint> points{m_Editor->getPoints()};
    // Two of the three rows are dropped, and the bad ones do not stop the reading: row 2 stands
    // between them and still comes through.
    QCOMPARE(points.items.size(), 1);
    QCOMPARE(points.items.first()->getId(), 2);
    QVERIFY(capture.contains(SevAssert, QStringLiteral("Invalid point: Foo"),
                             QStringLiteral("ClientUserDBManager::getPoints")));
    QVERIFY(capture.contains(SevAssert, QStringLiteral("Invalid point: checkpoint"),
                             QStringLiteral("ClientUserDBManager::getPoints")));
    // Never deleted by a comparison with the flows' points.
    QList<MiraboPoint *> none;
    // An empty list removes the stored points that can be read, here row 2. Rows 1 and 3 stay,
    // because their types keep them out of what the list is compared with.
    m_Editor->updatePoints(none);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select id from points order by id;")),
             QStringLiteral("1\n3"));
}

void tst_UserDatabase::updatePoints_data()
{
    // Stored points have ids 1..3, each with a permissions row of group 1:
    // (F1, e1, SubmitPoint), (F1, e2, Checkpoint), (F2, e1, Checkpoint).
    QTest::addColumn<QStringList>("offered"); // "flow/element/type"
    QTest::addColumn<QString>("points");      // rows after, by id
    QTest::addColumn<QString>("permissions"); // point ids left
    // Points that are offered again keep their row and id, and with it their permissions. The new
    // point gets id 4 and starts without any permission.
    QTest::newRow("same plus one new")
        << QStringList{"F1/e1/SubmitPoint", "F1/e2/Checkpoint", "F2/e1/Checkpoint",
                       "F3/e9/Checkpoint"}
        << "1|F1|e1|SubmitPoint|1\n2|F1|e2|Checkpoint|1\n3|F2|e1|Checkpoint|1\n"
           "4|F3|e9|Checkpoint|1"
        << "1\n2\n3";
    // An empty offer is taken literally: all three points go, and their permissions with them.
    QTest::newRow("empty list") << QStringList{} << "" << "";
    // E2 is another element than e2, so row 2 is deleted together with its permission, and the
    // point comes in anew as row 4 without one.
    QTest::newRow("element id letter case")
        << QStringList{"F1/e1/SubmitPoint", "F1/E2/Checkpoint", "F2/e1/Checkpoint"}
        << "1|F1|e1|SubmitPoint|1\n3|F2|e1|Checkpoint|1\n4|F1|E2|Checkpoint|1" << "1\n3";
    // The type belongs to what identifies a point. Changing e1 of F1 from submit point to
    // checkpoint replaces row 1 by row 4, and the old permission is lost.
    QTest::newRow("type changed")
        << QStringList{"F1/e1/Checkpoint", "F1/e2/Checkpoint", "F2/e1/Checkpoint"}
        << "2|F1|e2|Checkpoint|1\n3|F2|e1|Checkpoint|1\n4|F1|e1|Checkpoint|1" << "2\n3";
    // The offer lists F2 before F1, yet both rows keep their ids, so the position in the list
    // plays no part. Just F1/e2, which is not offered, disappears.
    QTest::newRow("one gone, order kept")
        << QStringList{"F2/e1/Checkpoint", "F1/e1/SubmitPoint"}
        << "1|F1|e1|SubmitPoint|1\n3|F2|e1|Checkpoint|1" << "1\n3";
}

void tst_UserDatabase::updatePoints()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, points);
    QFETCH(QString, permissions);
    SqliteTool::run(m_File, QStringLiteral(
        "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
        "(1, 'G', 0, 0, 0);"
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(1, 'F1', 'e1', 'SubmitPoint', 1), (2, 'F1', 'e2', 'Checkpoint', 1), "
        "(3, 'F2', 'e1', 'Checkpoint', 1);"
        "insert into permissions values (1, 1), (1, 2), (1, 3);"));
    // The test owns the offered records and frees them at the end, so updatePoints must neither
    // delete nor keep them.
    Owned<MiraboPoint> list;
    for (const QString &text : offered) {
        const QStringList parts = text.split(QLatin1Char('/'));
        // Any type text other than "Checkpoint" becomes a submit point here, so a misspelt type in
        // a data row would not be noticed at this place.
        list.items.append(new MiraboPoint(parts.at(0), parts.at(1),
                                          parts.at(2) == QLatin1String("Checkpoint")
                                              ? PointCheckpoint
                                              : PointSubmitPoint));
    }
    TestSupport::LogCapture capture;
    m_Editor->updatePoints(list.items);
    // The caller's list comes back unchanged in length, and its records keep the id -1. Ids given
    // to new rows are not written back, so a caller who needs them has to read the points again.
    QCOMPARE(list.items.size(), offered.size());
    for (MiraboPoint *point : std::as_const(list.items))
        QCOMPARE(point->getId(), -1);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select id, flowid, elementid, type, "
                                                    "pointexists from points order by id;")),
             points);
    QCOMPARE(SqliteTool::run(m_File, QStringLiteral("select point from permissions order by "
                                                    "point;")),
             permissions);
    // Adding and removing points is normal work and must log nothing at SevAssert.
    QCOMPARE(capture.operations(SevAssert), QStringList());
}

void tst_UserDatabase::pointRecords()
{
    // A record built by hand belongs to no editor: its manager is null and its id is -1, while it
    // already counts as existing.
    const MiraboPoint point(QStringLiteral("F"), QStringLiteral("e"), PointCheckpoint);
    QCOMPARE(point.getId(), -1);
    QCOMPARE(point.getExists(), 1);
    QCOMPARE(point.getManager(), nullptr);
    QCOMPARE(point.getFlowId(), QStringLiteral("F"));
    QCOMPARE(point.getElementId(), QStringLiteral("e"));
    QCOMPARE(point.getType(), PointCheckpoint);
    // Equality compares ids only.
    const MiraboPoint other(QStringLiteral("G"), QStringLiteral("x"), PointSubmitPoint);
    // Flow, element and type all differ here, but both ids are -1, so the two are equal. Comparing
    // points therefore tells them apart just when they have been stored.
    QVERIFY(point == other);
}

// The rows that must not be found are near misses: a look-up that ignored letter case, trimmed
// blanks or used LIKE patterns would wrongly return a user for one of them.
void tst_UserDatabase::getUserByExactName_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << "Anna" << true;
    QTest::newRow("other case") << "anna" << false;
    QTest::newRow("trailing blank") << "Anna " << false;
    QTest::newRow("wildcard") << "A%" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_UserDatabase::getUserByExactName()
{
    QFETCH(QString, asked);
    QFETCH(bool, found);
    std::unique_ptr<MiraboGroup> group(m_Editor->createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> anna(m_Editor->createUser(QStringLiteral("Anna"), group.get()));
    // A second name that begins with the first, so a look-up by prefix could pick the wrong user.
    std::unique_ptr<MiraboUser> other(m_Editor->createUser(QStringLiteral("Annabel"), group.get()));
    QVERIFY(anna && other);
    std::unique_ptr<MiraboUser> user(m_Editor->getUser(asked));
    // Null stands for "not found". The explicit bool is needed because unique_ptr does not convert
    // to one implicitly in a comparison.
    QCOMPARE(bool(user), found);
    if (found) {
        QCOMPARE(user->getId(), anna->getId());
        QCOMPARE(user->getName(), QStringLiteral("Anna"));
    }
}

void tst_UserDatabase::getUserFollowsOtherWritersAndFiles()
{
    // The look-up's statement is kept from call to call: it sees what another
    // connection wrote since, keeps no hold on the file that would stop that
    // writer, and follows the editor to another file.
    ClientUserDBManager writer;
    // A second connection to the same file, which plays the part of another program writing to it.
    QVERIFY(writer.openDatabase(m_File));
    // Asks before Anna exists, so the statement has already run once with an empty result. The
    // later look-up must run it again and not repeat that answer.
    QVERIFY(!m_Editor->getUser(QStringLiteral("Anna")));
    std::unique_ptr<MiraboGroup> group(writer.createGroup(QStringLiteral("G")));
    std::unique_ptr<MiraboUser> anna(writer.createUser(QStringLiteral("Anna"), group.get()));
    QVERIFY(group && anna);
    std::unique_ptr<MiraboUser> found(m_Editor->getUser(QStringLiteral("Anna")));
    QVERIFY(found);
    QCOMPARE(found->getId(), anna->getId());
    // Comes right after a look-up that found a row. If the kept statement were left unfinished,
    // its read lock could hold up this write.
    QVERIFY(anna->setUserName(QStringLiteral("Anne")));
    // The temporary unique_ptr frees the record in case the look-up does return one.
    QVERIFY(!std::unique_ptr<MiraboUser>(m_Editor->getUser(QStringLiteral("Anna"))));
    found.reset(m_Editor->getUser(QStringLiteral("Anne")));
    QVERIFY(found);
    // The record was read by m_Editor and is removed through writer, so a record may be passed to
    // another editor on the same file.
    QVERIFY(writer.removeUser(found.get()));
    QVERIFY(!std::unique_ptr<MiraboUser>(m_Editor->getUser(QStringLiteral("Anne"))));

    const QString other = m_Folders.filePath(QStringLiteral("other.db3"));
    SqliteTool::createUserSchema(other);
    {
        // Lives in its own block, so this editor is gone before m_Editor opens the file it filled.
        ClientUserDBManager otherWriter;
        QVERIFY(otherWriter.openDatabase(other));
        std::unique_ptr<MiraboGroup> otherGroup(otherWriter.createGroup(QStringLiteral("H")));
        // Just the stored row is wanted, so the record is freed at once. Deleting a null result
        // would do no harm.
        delete otherWriter.createUser(QStringLiteral("Otto"), otherGroup.get());
    }
    // Opens another file on an editor that is already open, without closing it first. The look-up
    // must then search the new file, where Otto is.
    QVERIFY(m_Editor->openDatabase(other));
    QVERIFY(std::unique_ptr<MiraboUser>(m_Editor->getUser(QStringLiteral("Otto"))));
    m_Editor->closeDatabase();
    TestSupport::LogCapture capture;
    // After closing, the kept statement must not answer from the old file: the result is null, and
    // exactly one failure is logged.
    QVERIFY(!m_Editor->getUser(QStringLiteral("Otto")));
    const QStringList logged = capture.operations(SevAssert);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.at(0).startsWith(QStringLiteral("Failed to select users from database: ")),
             qPrintable(capture.dump()));
}

// Makes a main function with a QCoreApplication, so the tests run without a display. The include
// after it brings in the meta-object code from moc, which is needed because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_UserDatabase)
#include "tst_userdatabase.moc"
