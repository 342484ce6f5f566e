/*
 * Runs the UserDBManager front against real SQLite files and checks its answers, its return codes
 * and what it leaves in the file. A test prepares a file with SqliteTool, opens its folder through
 * setDatabaseFiles, asks the front, and then reads the file back independently. Changes meant to
 * come from elsewhere go through a ClientUserDBManager, which has a connection of its own, so the
 * front can learn of them only from the file. The front is a process-wide singleton that cannot be
 * reopened once closed, so cleanup ends it before the next test asks for an instance. The last
 * tests run look-ups in threads while another thread writes or finalizes.
 */
#include "core/jobs/passwordhash.h"
#include "core/jobs/userdatabase.h"
#include "core/jobs/userdbmanager.h"
#include "core/jobs/tests/dbtestfixture.h"
#include "core/jobs/tests/sqlitetool.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <limits>

using namespace DVCore;

namespace {

// The operation name under which messages from opening a file are logged. The opening tests pass
// it to the capture, so the same text logged by other code would not satisfy them.
const QString kSetup = QStringLiteral("UserDBManagerThread::setDatabaseFiles");

// Users, groups and rights of the query tests:
//   Admin (all flags), G1 sees G2 and itself, G2 and G3 see nobody.
//   a, d in G1; b in G2; c in G3; "orphan" in a deleted group.
//   G1 may use the checkpoints c1, c3 (F1), c2 (F2) and the submit point
//   s1 (F1), and a deleted point; G3 may use s1.
const char *const kRights =
    "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
    "(1, 'Admin', 1, 1, 1), (2, 'G1', 0, 0, 0), (3, 'G2', 0, 0, 0), (4, 'G3', 0, 0, 0);"
    "insert into users (name, fullname, email, usersgroup) values "
    "('Administrator', 'Administrator', NULL, 1), ('a', 'Anna A', 'a@example.com', 2), "
    "('b', 'Bert B', '', 3), ('c', 'Cleo C', NULL, 4), ('d', NULL, NULL, 2), "
    "('orphan', 'Olaf O', 'o@example.com', 99);"
    "insert into cansee values (2, 3), (2, 2), (2, 77);"
    "insert into points (id, flowid, elementid, type, pointexists) values "
    "(10, 'F1', 'c1', 'Checkpoint', 1), (11, 'F2', 'c2', 'Checkpoint', 1), "
    "(12, 'F1', 's1', 'SubmitPoint', 1), (13, 'F1', 'c3', 'Checkpoint', 1);"
    "insert into permissions values (2, 10), (2, 11), (2, 12), (2, 13), (2, 99), (4, 12);";

// The group of an existing user, read through `editor`; null when none.
std::unique_ptr<MiraboGroup> groupOf(ClientUserDBManager &editor, const QString &user)
{
    // The user object is needed only for the call and is deleted on return. The group is a
    // separate object that the caller owns, and it is used after the user object is gone.
    const std::unique_ptr<MiraboUser> member(editor.getUser(user));
    return std::unique_ptr<MiraboGroup>(member ? member->getGroup() : nullptr);
}

// Compares only the start of the logged text, so a test does not depend on the details that follow
// the prefix.
bool containsPrefix(const TestSupport::LogCapture &capture, const QString &prefix)
{
    for (const QString &operation : capture.operations(SevAssert)) {
        if (operation.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

// Qt Test calls init and cleanup around each test function, and again around each data row, so no
// row sees the file or the front of another.
class tst_UserDBService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newFolder();
    void fileWithAllTables();
    void missingTableWithAdministrator();
    void unreadableFileIsSetAside();
    void unreadableFileBackupNameTaken();
    void folderThatCannotHoldTheFile();
    void emptyFolder();
    void createTableFails();

    void unknownUser();
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // so the two names must be kept in step.
    void fullNameAndEmail_data();
    void fullNameAndEmail();
    void checkPassword_data();
    void checkPassword();
    void administratorNeedsPasswordForNetwork();
    void jobUsers_data();
    void jobUsers();
    void points_data();
    void points();
    void rememberedLogin_data();
    void rememberedLogin();
    void rememberedLoginOnlyForItsPassword();
    void rememberedLoginAfterChange_data();
    void rememberedLoginAfterChange();
    void checkWhilePasswordChanges();
    void twoThreadsGetTheirOwnAnswers();
    void existsUserSeesChangesOfOtherPrograms();
    void pointsSeeChangesOfOtherPrograms();
    void existsUserFollowsTheOpenFile();
    void existsUserWhileAnotherProgramWrites();
    void requestsAfterCloseAnswerAtOnce();
    void finalizeWhileAsking();

private:
    QString folder() const { return m_Folders.folder(); }
    QString file() const { return m_Folders.file(); }
    // Makes the file with its tables and the rights rows, then opens it.
    void openWithRights();
    // Through an editor of its own, as the users pane does.
    bool setPassword(const QString &user, const QString &password) const;

    // The file name must be the one the front looks for in the folder it is given. The tests that
    // copy or look for the file elsewhere repeat the same literal.
    DBTest::Folders m_Folders{QStringLiteral("UserDatabase.db3")};
};

void tst_UserDBService::initTestCase()
{
    // Done once for the whole run; the folders of the single tests are made in init.
    m_Folders.makeRoot();
}

void tst_UserDBService::init()
{
    // When this check fails, Qt Test does not run the test function, so no test works on a folder
    // that was not made.
    QVERIFY(m_Folders.makeFolder());
}

void tst_UserDBService::cleanup()
{
    // The front is ended before the folder is removed, so it does not still hold the file while
    // that is deleted. Ending it is also what lets the next test open a file, because a front that
    // was closed answers setDatabaseFiles with 1.
    DBTest::endService<UserDBManager>();
    m_Folders.removeFolder();
}

void tst_UserDBService::openWithRights()
{
    // Schema and rows are written before opening. With the five tables present the front adds no
    // administrator of its own, so the ids stay exactly those listed in kRights.
    SqliteTool::createUserSchema(file());
    SqliteTool::run(file(), QLatin1String(kRights));
    // A failed comparison returns from this helper only; the calling test function goes on, but is
    // still reported as failed.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
}

// Returns false when the file cannot be opened, the user does not exist or the change is refused.
// The editor lives only for this call, so its connection is gone before the caller asks the front
// again.
bool tst_UserDBService::setPassword(const QString &user, const QString &password) const
{
    ClientUserDBManager editor;
    if (!editor.openDatabase(file()))
        return false;
    // Declared after the editor, so the record is destroyed first, while the connection it came
    // from still exists.
    std::unique_ptr<MiraboUser> record(editor.getUser(user));
    return record && record->setUserPassword(password);
}

// ----------------------------------------------------------------- opening

void tst_UserDBService::newFolder()
{
    TestSupport::LogCapture capture;
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
    QCOMPARE(capture.operations(SevAssert), QStringList());

    // In the order of userSchema(), because the loop below pairs names and statements by index.
    // The table list is compared separately, in alphabetical order.
    const QStringList names = {QStringLiteral("users"), QStringLiteral("groups"),
                               QStringLiteral("cansee"), QStringLiteral("points"),
                               QStringLiteral("permissions")};
    QCOMPARE(SqliteTool::tables(file()),
             (QStringList{"cansee", "groups", "permissions", "points", "users"}));
    // SQLite does not keep a create statement exactly as it was typed, so the schema text is first
    // brought to its stored form.
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(SqliteTool::createStatement(file(), names.at(i)),
                 SqliteTool::storedForm(SqliteTool::userSchema().at(i)));
    // A new file gets one group that may do everything, under id 1, which the user row below
    // refers to.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select id, name, allgroups, "
                                                    "allsubmitpoints, allcheckpoints from groups;")),
             QStringLiteral("1|Admin|1|1|1"));
    // The first administrator has a NULL password, so it can log in locally with an empty one but
    // not over the network until a password is set.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select id, name, fullname, email, "
                                                    "usersgroup, password from users;")),
             QStringLiteral("1|Administrator|Administrator|NULL|1|NULL"));
    // Password data is in this file, so only its owner may read and write it.
    QCOMPARE(TestSupport::mode(file()), 0600);

    QVERIFY(UserDBManager::instance()->existsUser(QStringLiteral("Administrator")));
    // Both outputs start with the opposite of the expected answer. A call that left them untouched
    // would fail the checks.
    bool all = false;
    QStringList list{QStringLiteral("stale")};
    UserDBManager::instance()->selectUserJobUsers(QStringLiteral("Administrator"), all, list);
    QVERIFY(all);
    QVERIFY(list.isEmpty());
}

// With no table missing, the file counts as already set up: nothing is inserted, even though it
// has neither a group nor a user.
void tst_UserDBService::fileWithAllTables()
{
    SqliteTool::createUserSchema(file());
    // Qt keeps one hexadecimal digit each for owner, current user, group and others; 6 is read
    // plus write, so everyone may write the file here.
    QFile::setPermissions(file(), QFileDevice::Permissions(0x6666));
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
    // Both counts are joined into one value, so a single query shows that users and groups stayed
    // empty.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select (select count(*) from users) || ',' "
                                                    "|| (select count(*) from groups);")),
             QStringLiteral("0,0"));
    // An older world-writable file is restricted to its owner.
    QCOMPARE(TestSupport::mode(file()), 0600);
}

void tst_UserDBService::missingTableWithAdministrator()
{
    // "Admin" exists, but not as the first group; the cansee table is missing.
    SqliteTool::createUserSchema(file(), {QStringLiteral("users"), QStringLiteral("groups"),
                                          QStringLiteral("points"),
                                          QStringLiteral("permissions")});
    // The rows make each step of the first setup visible: a first group without rights, an
    // administrator in the second group, and permissions for both groups.
    SqliteTool::run(file(), QStringLiteral(
        "insert into groups (id, name, allgroups, allsubmitpoints, allcheckpoints) values "
        "(1, 'Other', 0, 0, 0), (2, 'Admin', 1, 1, 1);"
        "insert into users (name, usersgroup) values ('Administrator', 2);"
        "insert into points (id, flowid, elementid, type, pointexists) values "
        "(10, 'F', 'c', 'Checkpoint', 1), (11, 'F', 's', 'SubmitPoint', 1);"
        "insert into permissions values (1, 10), (1, 11), (2, 10);"));
    TestSupport::LogCapture capture;
    // One missing table is enough to start the first setup on the whole file. Its inserts of the
    // Admin group and the Administrator user are refused because both exist, and opening still
    // succeeds with 0.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
    QCOMPARE(SqliteTool::createStatement(file(), QStringLiteral("cansee")),
             SqliteTool::storedForm(SqliteTool::userSchema().at(2)));
    // The group with id 1 is given the three flags whatever its name is, so "Other" goes from 0,
    // 0, 0 to 1, 1, 1. "Admin" had them already.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select name, allgroups, allsubmitpoints, "
                                                    "allcheckpoints from groups order by id;")),
             QStringLiteral("Other|1|1|1\nAdmin|1|1|1"));
    // The rows (1, 10) and (1, 11) are gone, since group 1 now has the flags for all points. The
    // row (2, 10) of the other group is kept.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select usersgroup || ':' || point from "
                                                    "permissions;")),
             QStringLiteral("2:10"));
    // The administrator was not added a second time.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select count(*) from users;")),
             QStringLiteral("1"));
    // The editor logged its refused inserts.
    QVERIFY2(containsPrefix(capture, QStringLiteral("Failed to add group into database: ")),
             qPrintable(capture.dump()));
    QVERIFY(containsPrefix(capture, QStringLiteral("Failed to add user into database: ")));
}

void tst_UserDBService::unreadableFileIsSetAside()
{
    // Long enough to be read as a file with content, but without the header of an SQLite database.
    // An empty file would not do, because SQLite accepts that as a new database.
    const QByteArray garbage(4096, 'x');
    QVERIFY(TestSupport::writeFile(file(), garbage));
    // 2 tells the caller that a usable database is open but that the old file was set aside,
    // unlike 0 for a plain success and 1 for a failure.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 2);
    // The old content is moved byte for byte, so it can still be examined or repaired.
    QCOMPARE(TestSupport::readFile(file() + QStringLiteral(".backup")), garbage);
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select name from users;")),
             QStringLiteral("Administrator"));
    QCOMPARE(TestSupport::mode(file()), 0600);
    QVERIFY(UserDBManager::instance()->existsUser(QStringLiteral("Administrator")));
}

void tst_UserDBService::unreadableFileBackupNameTaken()
{
    const QByteArray garbage(4096, 'x');
    QVERIFY(TestSupport::writeFile(file(), garbage));
    QVERIFY(TestSupport::writeFile(file() + QStringLiteral(".backup"), "older"));
    TestSupport::LogCapture capture;
    // An existing backup is not overwritten. Without a free name the unreadable file cannot be
    // moved away, so opening gives up with 1 instead of 2.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 1);
    QVERIFY2(capture.contains(SevAssert, QStringLiteral("Can't backup old database file"), kSetup),
             qPrintable(capture.dump()));
    // Nothing is lost: both files keep their content.
    QCOMPARE(TestSupport::readFile(file()), garbage);
    QCOMPARE(TestSupport::readFile(file() + QStringLiteral(".backup")), QByteArray("older"));
    // After a failed opening the front has no file, and it answers look-ups with "unknown" instead
    // of blocking.
    QVERIFY(!UserDBManager::instance()->existsUser(QStringLiteral("Administrator")));
}

void tst_UserDBService::folderThatCannotHoldTheFile()
{
    TestSupport::LogCapture capture;
    // Only the path is built; the folder is not created. SQLite can create a missing file but not
    // a missing folder, which gives the message expected below.
    const QString missing = m_Folders.filePath(QStringLiteral("missing"));
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(missing), 1);
    QVERIFY2(capture.contains(SevAssert,
                              QStringLiteral("Can't open database: unable to open database file"),
                              kSetup),
             qPrintable(capture.dump()));
    // The front must not create the folder itself, or a mistyped path would silently start an
    // empty user database.
    QVERIFY(!QDir(missing).exists());
    QVERIFY(!UserDBManager::instance()->existsUser(QStringLiteral("Administrator")));
}

void tst_UserDBService::emptyFolder()
{
    TestSupport::LogCapture capture;
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(QString()), 1);
    // With an empty folder name, the bare file name would resolve to the working directory. The
    // test makes sure that no database appears there.
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("UserDatabase.db3"))));
}

void tst_UserDBService::createTableFails()
{
    // A view of a table's name hides it from the table list and blocks its
    // creation.
    SqliteTool::run(file(), SqliteTool::userSchema().at(0)
                                + QStringLiteral("; create view groups as select 1 as id;"));
    TestSupport::LogCapture capture;
    // The users table is there, so groups is the first one to be created. Tables and views share
    // one set of names in SQLite, so the create statement fails, and with it the opening.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 1);
    QVERIFY2(capture.contains(SevAssert,
                              QStringLiteral("Failed to create table in database: view groups "
                                             "already exists"),
                              kSetup),
             qPrintable(capture.dump()));
    // The later tables are not made.
    QCOMPARE(SqliteTool::tables(file()), QStringList{"users"});
}

// ----------------------------------------------------------------- queries

void tst_UserDBService::unknownUser()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    const QString nobody = QStringLiteral("nobody");
    QVERIFY(!users->existsUser(nobody));
    QVERIFY(!users->existsUser(QStringLiteral("A"))); // letter case counts
    // An empty password on the local channel is accepted for accounts without a password. An
    // unknown name must not be mistaken for such an account.
    QVERIFY(!users->checkUserPassword(nobody, QString(), LoginChannel::Local));
    QVERIFY(!users->checkUserPassword(nobody, QStringLiteral("x")));
    // The outputs start with old content here and below, which shows that an unknown user clears
    // them and the caller never goes on with the data of an earlier request.
    QString fullName = QStringLiteral("stale");
    users->getUserFullName(nobody, fullName);
    QVERIFY(fullName.isEmpty());
    QStringList emails{QStringLiteral("stale")};
    users->getUserEmail(nobody, emails);
    QVERIFY(emails.isEmpty());
    bool all = true;
    QStringList list{QStringLiteral("stale")};
    users->selectUserJobUsers(nobody, all, list);
    QVERIFY(!all && list.isEmpty());
    // Set again before each call, because the call before has already turned it to false, the very
    // value the check expects.
    all = true;
    list = QStringList{QStringLiteral("stale")};
    users->selectUserCheckpoints(nobody, QStringLiteral("F1"), all, list);
    QVERIFY(!all && list.isEmpty());
    all = true;
    list = QStringList{QStringLiteral("stale")};
    users->selectUserSubmitPoints(nobody, QStringLiteral("F1"), all, list);
    QVERIFY(!all && list.isEmpty());
}

void tst_UserDBService::fullNameAndEmail_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QStringList>("emails");
    QTest::newRow("both") << "a" << "Anna A" << QStringList{"a@example.com"};
    // An existing user gives exactly one entry even without an address: '' and NULL both become
    // one empty string. Only an unknown user gives an empty list, so the list size tells the two
    // cases apart.
    QTest::newRow("empty e-mail") << "b" << "Bert B" << QStringList{""};
    QTest::newRow("NULL e-mail") << "c" << "Cleo C" << QStringList{""};
    QTest::newRow("NULL full name") << "d" << "" << QStringList{""};
    // Name and address do not depend on the group, so a user whose group 99 does not exist still
    // has both.
    QTest::newRow("group deleted") << "orphan" << "Olaf O" << QStringList{"o@example.com"};
    QTest::newRow("unknown") << "e" << "" << QStringList{};
}

void tst_UserDBService::fullNameAndEmail()
{
    QFETCH(QString, user);
    QFETCH(QString, fullName);
    QFETCH(QStringList, emails);
    openWithRights();
    // Rows that expect an empty name or list would pass by chance if the outputs started empty.
    QString readName = QStringLiteral("stale");
    UserDBManager::instance()->getUserFullName(user, readName);
    QCOMPARE(readName, fullName);
    QStringList readEmails{QStringLiteral("stale")};
    UserDBManager::instance()->getUserEmail(user, readEmails);
    QCOMPARE(readEmails, emails);
}

void tst_UserDBService::checkPassword_data()
{
    // Pasted into the insert statement as it stands, so text values carry their own SQL quotes,
    // and NULL can be told from ''.
    QTest::addColumn<QString>("stored"); // SQL value of users.password
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("match");
    QTest::addColumn<QString>("after"); // "hashed", "same"
    // Made once and shared by the three hash rows. The quotes turn it into an SQL text value.
    const QString hashed = QLatin1Char('\'') + PasswordHash::hash(QStringLiteral("Secret"), 1000)
        + QLatin1Char('\'');
    QTest::newRow("hash, right") << hashed << "Secret" << true << true << "same";
    QTest::newRow("hash, letter case") << hashed << "secret" << true << false << "same";
    QTest::newRow("hash, empty") << hashed << "" << true << false << "same";
    // A password stored as clear text is replaced by its hash at the first login that succeeds; a
    // refused login, as two rows further down, leaves it alone.
    QTest::newRow("clear, right") << "'Secret'" << "Secret" << true << true << "hashed";
    QTest::newRow("clear, right, local") << "'Secret'" << "Secret" << false << true << "hashed";
    QTest::newRow("clear, letter case") << "'Secret'" << "secret" << true << false << "same";
    // The doubled quote is SQL escaping, so the stored password is it's. The row shows that
    // neither reading nor rewriting the value trips over a quote.
    QTest::newRow("clear with quote") << "'it''s'" << "it's" << true << true << "hashed";
    // An account without a password is closed to the network even when the given password is empty
    // too. '' and NULL are treated alike, and the next rows show that both are open locally.
    QTest::newRow("empty, network") << "''" << "" << true << false << "same";
    QTest::newRow("NULL, network") << "NULL" << "" << true << false << "same";
    QTest::newRow("empty, local") << "''" << "" << false << true << "same";
    QTest::newRow("NULL, local") << "NULL" << "" << false << true << "same";
    // No password does not mean that any password will do: only the empty one matches.
    QTest::newRow("NULL, local, given") << "NULL" << "x" << false << false << "same";
}

void tst_UserDBService::checkPassword()
{
    QFETCH(QString, stored);
    QFETCH(QString, given);
    QFETCH(bool, network);
    QFETCH(bool, match);
    QFETCH(QString, after);
    SqliteTool::createUserSchema(file());
    SqliteTool::run(file(), QStringLiteral("insert into groups (id, name, allgroups, "
                                           "allsubmitpoints, allcheckpoints) values (1, 'G', 1, 1, 1);"
                                           "insert into users (name, usersgroup, password) "
                                           "values ('p', 1, %1);").arg(stored));
    // Read back through the same tool as the later value, so both are in the same text form, NULL
    // included.
    const QString before = SqliteTool::run(file(), QStringLiteral("select password from users;"));
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);

    const LoginChannel channel = network ? LoginChannel::Network : LoginChannel::Local;
    QCOMPARE(UserDBManager::instance()->checkUserPassword(QStringLiteral("p"), given, channel),
             match);
    const QString now = SqliteTool::run(file(), QStringLiteral("select password from users;"));
    // Covers both refused logins and logins that succeed without a reason to rewrite the password.
    if (after == QLatin1String("same")) {
        QCOMPARE(now, before);
    } else {
        QVERIFY2(PasswordHash::isHashed(now), qPrintable(now));
        // Checks the new hash against the given password directly, without going through the
        // front.
        QVERIFY(PasswordHash::verify(given, now));
        // The next login is checked against the hash.
        QVERIFY(UserDBManager::instance()->checkUserPassword(QStringLiteral("p"), given, channel));
        // The text of the hash must not work as a password, or anyone able to read the file could
        // log in with it.
        QVERIFY(!UserDBManager::instance()->checkUserPassword(QStringLiteral("p"), now, channel));
    }
}

void tst_UserDBService::administratorNeedsPasswordForNetwork()
{
    // A new folder, so the front creates the first administrator, who has no password yet.
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
    UserDBManager *users = UserDBManager::instance();
    const QString admin = QStringLiteral("Administrator");
    TestSupport::LogCapture capture;
    // No channel is given, so this is checked as a network login. The default is the stricter one:
    // a caller that forgets the argument cannot open an account without a password.
    QVERIFY(!users->checkUserPassword(admin, QString()));
    QVERIFY(capture.contains(SevDebug,
                             QStringLiteral("Network login refused for an account without a "
                                            "password: Administrator"),
                             QStringLiteral("UserDBManagerThread::checkUserPassword")));
    // The same account and the same empty password are accepted locally, so the refusal above came
    // from the channel alone.
    QVERIFY(users->checkUserPassword(admin, QString(), LoginChannel::Local));

    // The users pane sets a password through its own editor.
    {
        // The block ends this connection before the front is asked again. The list holds objects
        // the caller must delete, which happens while the editor still exists.
        ClientUserDBManager editor;
        QVERIFY(editor.openDatabase(file()));
        QList<MiraboUser *> all = editor.getUsers();
        QCOMPARE(all.size(), 1);
        QVERIFY(all.first()->setUserPassword(QStringLiteral("n3w")));
        qDeleteAll(all);
    }
    // The front was not reopened in between; it must notice the new password by itself.
    QVERIFY(users->checkUserPassword(admin, QStringLiteral("n3w")));
    // Once a password is set, the empty one stops working on the local channel as well.
    QVERIFY(!users->checkUserPassword(admin, QString(), LoginChannel::Local));
}

void tst_UserDBService::jobUsers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("users");
    // The flag stands for the whole answer: with all set the list stays empty, so callers must
    // test the flag before they read the list.
    QTest::newRow("all groups") << "Administrator" << true << QStringList{};
    // Anna is in group 2, whose cansee rows name 3, 2 and 77. Group 3 gives b, group 2 gives a and
    // d, and group 77 does not exist and gives nothing. The list is compared in that order.
    QTest::newRow("sees other group and itself") << "a" << false << QStringList{"b", "a", "d"};
    QTest::newRow("same group, same answer") << "d" << false << QStringList{"b", "a", "d"};
    // Being in a group does not let a user see that group: without a row in cansee, b does not
    // even see itself.
    QTest::newRow("sees nobody") << "b" << false << QStringList{};
    QTest::newRow("group deleted") << "orphan" << false << QStringList{};
}

void tst_UserDBService::jobUsers()
{
    QFETCH(QString, user);
    QFETCH(bool, all);
    QFETCH(QStringList, users);
    openWithRights();
    // Starts as the opposite of the expected flag, so the call has to write it in every row.
    bool readAll = !all;
    QStringList readUsers{QStringLiteral("stale")};
    UserDBManager::instance()->selectUserJobUsers(user, readAll, readUsers);
    QCOMPARE(readAll, all);
    QCOMPARE(readUsers, users);
}

void tst_UserDBService::points_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<bool>("checkpoints");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("elements");
    QTest::newRow("admin checkpoints") << "Administrator" << "F1" << true << true << QStringList{};
    // The flag of the group answers for any flow, even F9, which has no points at all.
    QTest::newRow("admin submit points") << "Administrator" << "F9" << false << true
                                         << QStringList{};
    // Group 2 holds the points 10, 11, 12, 13 and 99. In F1 the checkpoints among them are 10 and
    // 13, so c1 and c3; 11 belongs to F2, 12 is a submit point, and 99 has no row in points.
    QTest::newRow("checkpoints of F1") << "a" << "F1" << true << false
                                       << QStringList{"c1", "c3"};
    QTest::newRow("checkpoints of F2") << "a" << "F2" << true << false << QStringList{"c2"};
    // Flow ids are compared with letter case, as user names are; a different case gives an empty
    // list, not an error.
    QTest::newRow("flow id letter case") << "a" << "f1" << true << false << QStringList{};
    QTest::newRow("submit points of F1") << "a" << "F1" << false << false << QStringList{"s1"};
    QTest::newRow("submit points of F2") << "a" << "F2" << false << false << QStringList{};
    // Groups 2 and 4 both hold point 12, so one point can be granted to several groups.
    QTest::newRow("other group") << "c" << "F1" << false << false << QStringList{"s1"};
    QTest::newRow("other group, checkpoints") << "c" << "F1" << true << false << QStringList{};
    QTest::newRow("group deleted") << "orphan" << "F1" << true << false << QStringList{};
}

void tst_UserDBService::points()
{
    QFETCH(QString, user);
    QFETCH(QString, flow);
    QFETCH(bool, checkpoints);
    QFETCH(bool, all);
    QFETCH(QStringList, elements);
    openWithRights();
    bool readAll = !all;
    QStringList readElements{QStringLiteral("stale")};
    // Both kinds of points are stored in one table and differ only by type, so the rows ask for
    // each kind in the same flow to show that they are kept apart.
    if (checkpoints)
        UserDBManager::instance()->selectUserCheckpoints(user, flow, readAll, readElements);
    else
        UserDBManager::instance()->selectUserSubmitPoints(user, flow, readAll, readElements);
    QCOMPARE(readAll, all);
    QCOMPARE(readElements, elements);
}

void tst_UserDBService::rememberedLogin_data()
{
    QTest::addColumn<int>("lifetimeMs"); // -1: the default
    QTest::addColumn<int>("waitMs");      // after the first check
    QTest::addColumn<bool>("nextFull");   // the next check pays for the hash
    QTest::addColumn<bool>("thenRemembered");
    // With -1 the setter is not called and the front keeps its own lifetime, which must be long
    // enough for the two checks that follow.
    QTest::newRow("default") << -1 << 0 << false << true;
    // A lifetime of 0 turns remembering off, so both checks run a derivation.
    QTest::newRow("never") << 0 << 0 << true << false;
    // After 400 ms a login remembered for 150 ms has run out, so the next check derives again.
    // That check renews the entry, and the one right after it is free, provided it comes within
    // 150 ms.
    QTest::newRow("expired") << 150 << 400 << true << true;
}

// A client polling with the same credentials pays for the password hash
// once per lifetime: a full check runs a key derivation, a remembered one
// only a database look-up.
void tst_UserDBService::rememberedLogin()
{
    QFETCH(int, lifetimeMs);
    QFETCH(int, waitMs);
    QFETCH(bool, nextFull);
    QFETCH(bool, thenRemembered);
    openWithRights();
    const QString user = QStringLiteral("a");
    const QString password = QStringLiteral("Secret");
    // The prepared users have no password, and a network login needs one.
    QVERIFY(setPassword(user, password));
    UserDBManager *users = UserDBManager::instance();
    // Set before the first check, so that the login is remembered under this lifetime from the
    // start.
    if (lifetimeMs >= 0)
        users->setRememberedLoginLifetime(lifetimeMs);
    // This full check is what creates the remembered login; its own cost is not counted.
    QVERIFY(users->checkUserPassword(user, password));
    QThread::msleep(static_cast<unsigned long>(waitMs));
    // The derivations one more check runs; -1 when it fails.
    auto derivationsOfACheck = [&] {
        // The counter only grows, so the difference gives the cost of one check. A failed check
        // returns -1, so that a cheap refusal cannot pass for a remembered login.
        const quint64 before = PasswordHash::derivations();
        const bool ok = users->checkUserPassword(user, password);
        return ok ? qint64(PasswordHash::derivations() - before) : qint64(-1);
    };
    QCOMPARE(derivationsOfACheck(), nextFull ? 1 : 0);
    QCOMPARE(derivationsOfACheck(), thenRemembered ? 0 : 1);
}

// A remembered login opens nothing but itself.
void tst_UserDBService::rememberedLoginOnlyForItsPassword()
{
    openWithRights();
    // Two users get the same password, so an entry found by password alone would be noticed.
    QVERIFY(setPassword(QStringLiteral("a"), QStringLiteral("Secret")));
    QVERIFY(setPassword(QStringLiteral("d"), QStringLiteral("Secret")));
    UserDBManager *users = UserDBManager::instance();
    // The first check is a full one and the second can use the remembered login. The refusals
    // below are therefore tested while an entry for "a" exists.
    QVERIFY(users->checkUserPassword(QStringLiteral("a"), QStringLiteral("Secret")));
    QVERIFY(users->checkUserPassword(QStringLiteral("a"), QStringLiteral("Secret")));
    QVERIFY(!users->checkUserPassword(QStringLiteral("a"), QStringLiteral("secret")));
    QVERIFY(!users->checkUserPassword(QStringLiteral("a"), QStringLiteral("Secret ")));
    QVERIFY(!users->checkUserPassword(QStringLiteral("A"), QStringLiteral("Secret")));
    // This user has no password, and the one remembered for another user must not stand in for it.
    QVERIFY(!users->checkUserPassword(QStringLiteral("b"), QStringLiteral("Secret")));
    QVERIFY(!users->checkUserPassword(QStringLiteral("a"), QString()));
    QVERIFY(users->checkUserPassword(QStringLiteral("d"), QStringLiteral("Secret")));
    // The refused attempts in between have not locked the right password out.
    QVERIFY(users->checkUserPassword(QStringLiteral("a"), QStringLiteral("Secret")));
    // The local channel gives the same answers.
    QVERIFY(users->checkUserPassword(QStringLiteral("a"), QStringLiteral("Secret"),
                                     LoginChannel::Local));
    QVERIFY(!users->checkUserPassword(QStringLiteral("a"), QStringLiteral("x"),
                                      LoginChannel::Local));
}

void tst_UserDBService::rememberedLoginAfterChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("oldPassword"); // the remembered login still valid
    QTest::addColumn<bool>("newPassword"); // "N3w" valid afterwards
    QTest::newRow("password") << "password" << false << true;
    QTest::newRow("password removed") << "no password" << false << false;
    // Writing the same password again may change the stored value, but the old password has to
    // stay valid whether or not the entry survives.
    QTest::newRow("same password set again") << "same" << true << false;
    QTest::newRow("user removed") << "removed" << false << false;
    // A new user under the old name must not inherit the login remembered for the removed one.
    QTest::newRow("user made again") << "made again" << false << true;
    QTest::newRow("group") << "group" << true << false;
    QTest::newRow("other file opened") << "other file" << false << true;
    // A remembered login must not outlive the database it was checked against.
    QTest::newRow("database closed") << "closed" << false << false;
}

// A remembered login holds only while the user's record stays as it was
// checked; every change takes effect on the next check, whoever wrote it.
void tst_UserDBService::rememberedLoginAfterChange()
{
    QFETCH(QString, change);
    QFETCH(bool, oldPassword);
    QFETCH(bool, newPassword);
    openWithRights();
    const QString user = QStringLiteral("a");
    const QString old = QStringLiteral("Old");
    const QString next = QStringLiteral("N3w");
    QVERIFY(setPassword(user, old));
    UserDBManager *users = UserDBManager::instance();
    // Two checks, so that the login is remembered before the change and has been used from there
    // once.
    QVERIFY(users->checkUserPassword(user, old));
    QVERIFY(users->checkUserPassword(user, old));

    bool all = true;
    QStringList checkpoints;
    if (change == QLatin1String("password")) {
        QVERIFY(setPassword(user, next));
    } else if (change == QLatin1String("no password")) {
        // Removes the password. The checks below go over the network, where an account without a
        // password is refused, so both the old and the new one fail.
        QVERIFY(setPassword(user, QString()));
    } else if (change == QLatin1String("same")) {
        QVERIFY(setPassword(user, old));
    } else if (change == QLatin1String("removed") || change == QLatin1String("made again")) {
        ClientUserDBManager editor;
        QVERIFY(editor.openDatabase(file()));
        std::unique_ptr<MiraboUser> record(editor.getUser(user));
        QVERIFY(record);
        // Read before the user is removed, because creating the user again needs the group and the
        // record can no longer be asked for it.
        std::unique_ptr<MiraboGroup> group(record->getGroup());
        QVERIFY(editor.removeUser(record.get()));
        if (change == QLatin1String("made again")) {
            std::unique_ptr<MiraboUser> again(editor.createUser(user, group.get()));
            QVERIFY(again && again->setUserPassword(next));
        }
    } else if (change == QLatin1String("group")) {
        ClientUserDBManager editor;
        QVERIFY(editor.openDatabase(file()));
        std::unique_ptr<MiraboUser> record(editor.getUser(user));
        const QList<MiraboGroup *> groups = editor.getGroups(4); // G3
        QCOMPARE(groups.size(), 1);
        // Only the group changes, not the password, so the login stays valid while the rights
        // checked at the end must change.
        QVERIFY(record && record->setGroup(groups.first()));
        qDeleteAll(groups);
    } else if (change == QLatin1String("other file")) {
        // The same rows, but the user's password is another one.
        QVERIFY(setPassword(user, next));
        // The temporary folder exists only inside this branch. The checks are therefore made here,
        // and the database is closed before the folder is deleted with the file in it.
        QTemporaryDir other;
        QVERIFY(QFile::copy(file(), other.filePath(QStringLiteral("UserDatabase.db3"))));
        QCOMPARE(users->setDatabaseFiles(other.path()), 0);
        QCOMPARE(users->checkUserPassword(user, old), oldPassword);
        QCOMPARE(users->checkUserPassword(user, next), newPassword);
        users->closeDatabase();
        return;
    } else if (change == QLatin1String("closed")) {
        users->closeDatabase();
    } else {
        QFAIL("unknown change");
    }
    QCOMPARE(users->checkUserPassword(user, old), oldPassword);
    QCOMPARE(users->checkUserPassword(user, next), newPassword);
    // Twice: a refused check was not remembered either.
    QCOMPARE(users->checkUserPassword(user, old), oldPassword);
    if (change == QLatin1String("group")) {
        // The rights follow the new group at once.
        users->selectUserCheckpoints(user, QStringLiteral("F1"), all, checkpoints);
        // The flag was true before the call, so false was written by it. Group 4 holds only point
        // 12, the submit point s1, which gives no checkpoints and one submit point.
        QVERIFY(!all);
        QCOMPARE(checkpoints, QStringList());
        users->selectUserSubmitPoints(user, QStringLiteral("F1"), all, checkpoints);
        QCOMPARE(checkpoints, QStringList{QStringLiteral("s1")});
    }
}

// One thread logs in again and again while another changes the password
// through an editor of its own: once a change is written, no check that
// begins later accepts an earlier password.
void tst_UserDBService::checkWhilePasswordChanges()
{
    openWithRights();
    const QString user = QStringLiteral("a");
    auto password = [](int i) { return QStringLiteral("pw%1").arg(i); };
    // Stored before the threads start, so the first check already has a valid password to try.
    QVERIFY(setPassword(user, password(0)));
    UserDBManager *users = UserDBManager::instance();
    const int changes = 6;
    std::atomic<int> written{0}; // passwords 0 .. written are stored or were
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::atomic<int> accepted{0};
    QVERIFY(DBTest::runTogether(
        [&] {
            // Ends the loop even if the writer never finishes, so a hanging write cannot hang the
            // test.
            const QDeadlineTimer deadline(60000);
            while (!done && !deadline.hasExpired()) {
                // Read once, before the checks. If it is 3, then pw3 was already stored and pw2
                // must be refused. The writer may store pw4 in the meantime, so a refused pw3 is
                // no error and is simply not counted.
                const int now = written;
                if (users->checkUserPassword(user, password(now)))
                    ++accepted;
                // Before the first change there is no earlier password to try.
                if (now > 0 && users->checkUserPassword(user, password(now - 1)))
                    ++stale;
            }
        },
        [&] {
            for (int i = 1; i <= changes; ++i) {
                // Gives the other thread time to log in with the current password, so that a
                // remembered login is there to be outdated by the change.
                QThread::msleep(30);
                if (!setPassword(user, password(i)))
                    break;
                // Raised only after the password has been written. Raised earlier, it would make
                // the other thread count a password that is still valid as stale.
                written = i;
            }
            // Also reached when a change failed, so the other thread stops; the failure then shows
            // in the number of changes written.
            done = true;
        }));
    QCOMPARE(written.load(), changes);
    QCOMPARE(stale.load(), 0);
    // Without a single accepted login the stale count would prove nothing.
    QVERIFY(accepted.load() > 0);
    QVERIFY(users->checkUserPassword(user, password(changes)));
    for (int i = 0; i < changes; ++i)
        QVERIFY(!users->checkUserPassword(user, password(i)));
}

void tst_UserDBService::twoThreadsGetTheirOwnAnswers()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    QAtomicInt wrong;
    // The two threads ask about users whose name, flag and list all differ, so an answer handed to
    // the wrong thread shows up in the comparison.
    auto asker = [&](const QString &user, const QString &fullName, bool all,
                     const QStringList &jobUsers) {
        for (int i = 0; i < 150; ++i) {
            QString readName;
            users->getUserFullName(user, readName);
            bool readAll = !all;
            QStringList readUsers;
            users->selectUserJobUsers(user, readAll, readUsers);
            if (readName != fullName || readAll != all || readUsers != jobUsers
                || !users->existsUser(user))
                wrong.fetchAndAddRelaxed(1);
        }
    };
    QVERIFY(DBTest::runTogether(
        [&] { asker(QStringLiteral("a"), QStringLiteral("Anna A"), false, {"b", "a", "d"}); },
        [&] {
            asker(QStringLiteral("Administrator"), QStringLiteral("Administrator"), true, {});
        }));
    QCOMPARE(wrong.loadRelaxed(), 0);
}

void tst_UserDBService::requestsAfterCloseAnswerAtOnce()
{
    QCOMPARE(UserDBManager::instance()->setDatabaseFiles(folder()), 0);
    UserDBManager *users = UserDBManager::instance();
    QVERIFY(users->existsUser(QStringLiteral("Administrator")));
    users->closeDatabase();
    QVERIFY(!users->existsUser(QStringLiteral("Administrator")));
    // This login is valid while the file is open, so only the closing can be the reason for the
    // refusal.
    QVERIFY(!users->checkUserPassword(QStringLiteral("Administrator"), QString(),
                                      LoginChannel::Local));
    QString fullName = QStringLiteral("stale");
    users->getUserFullName(QStringLiteral("Administrator"), fullName);
    QVERIFY(fullName.isEmpty());
    bool all = true;
    QStringList list{QStringLiteral("stale")};
    users->selectUserJobUsers(QStringLiteral("Administrator"), all, list);
    QVERIFY(!all && list.isEmpty());
    // Closing is final for this front: even the same, intact folder is refused with 1. Opening
    // again takes a new instance.
    QCOMPARE(users->setDatabaseFiles(folder()), 1);
    // The file stays intact for the next start.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("select name from users;")),
             QStringLiteral("Administrator"));
}

// The users pane edits the file through a connection of its own: a user
// it adds or removes is known, or unknown, at the next look-up.
void tst_UserDBService::existsUserSeesChangesOfOtherPrograms()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    const QString name = QStringLiteral("newcomer");
    // Asked before the user exists, so that a remembered "unknown" would show up in the look-up
    // after the user was added.
    QVERIFY(!users->existsUser(name));
    // Stays open to the end of the test, so the front has to see the changes while the other
    // connection still exists.
    ClientUserDBManager editor;
    QVERIFY(editor.openDatabase(file()));
    const std::unique_ptr<MiraboGroup> group = groupOf(editor, QStringLiteral("a"));
    QVERIFY(group);
    std::unique_ptr<MiraboUser> added(editor.createUser(name, group.get()));
    QVERIFY(added);
    QVERIFY(users->existsUser(name));
    QVERIFY(editor.removeUser(added.get()));
    QVERIFY(!users->existsUser(name));
    QVERIFY(users->existsUser(QStringLiteral("a")));
}

// Rights the users pane grants, withdraws or widens through a connection of
// its own hold at the next look-up.
void tst_UserDBService::pointsSeeChangesOfOtherPrograms()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    // Folds flag and list into one value for comparison. "*" stands for all checkpoints and is the
    // name of no point in the rows.
    const auto checkpoints = [users](const QString &user) {
        bool all = false;
        QStringList ids;
        users->selectUserCheckpoints(user, QStringLiteral("F1"), all, ids);
        return all ? QStringList{QStringLiteral("*")} : ids;
    };
    QCOMPARE(checkpoints(QStringLiteral("c")), QStringList());
    ClientUserDBManager editor;
    QVERIFY(editor.openDatabase(file()));
    const std::unique_ptr<MiraboGroup> group = groupOf(editor, QStringLiteral("c"));
    QVERIFY(group);
    const QList<MiraboPoint *> points = editor.getPoints(13); // c3 in F1
    QCOMPARE(points.size(), 1);
    // Deletes the points on leaving the test, also when one of the checks below returns early.
    const auto freePoints = qScopeGuard([&points] { qDeleteAll(points); });
    QVERIFY(group->setPermissionPoint(points.first()));
    QCOMPARE(checkpoints(QStringLiteral("c")), QStringList{QStringLiteral("c3")});
    QVERIFY(group->setAllCheckpoints(true));
    QCOMPARE(checkpoints(QStringLiteral("c")), QStringList{QStringLiteral("*")});
    QVERIFY(group->setAllCheckpoints(false));
    // The answers go from none to c3, then to all, and back to none, not to c3: granting all
    // checkpoints drops the single grants, and withdrawing the flag does not bring them back.
    QCOMPARE(checkpoints(QStringLiteral("c")), QStringList());
    // The other users' rights stayed as they were.
    QCOMPARE(checkpoints(QStringLiteral("a")), (QStringList{"c1", "c3"}));
}

// Look-ups answer from the file the front has open: none after closing, the
// new one after a file in another folder was set.
void tst_UserDBService::existsUserFollowsTheOpenFile()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    QVERIFY(users->existsUser(QStringLiteral("a")));
    // Declared before the front opens a file in it. The closing at the end of the test comes
    // before the folder is removed.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    // A new file holds only the first administrator.
    QCOMPARE(users->setDatabaseFiles(other.path()), 0);
    QVERIFY(!users->existsUser(QStringLiteral("a")));
    QVERIFY(users->existsUser(QStringLiteral("Administrator")));
    users->closeDatabase();
    QVERIFY(!users->existsUser(QStringLiteral("Administrator")));
}

// Two threads look names up while a third adds and removes users through a
// connection of its own: the names present throughout are always found, the
// unknown one never, and the changing one each way at least once.
void tst_UserDBService::existsUserWhileAnotherProgramWrites()
{
    openWithRights();
    UserDBManager *users = UserDBManager::instance();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> seenBoth{0};
    auto asker = [&](const QString &present) {
        bool seenIn = false, seenOut = false;
        // Until the writer is done; bounded all the same.
        for (int i = 0; i < 5000000 && !stop.load(); ++i) {
            // A name that is present throughout and one that never exists are asked in each turn,
            // so an error in either direction during a write is counted.
            if (!users->existsUser(present) || users->existsUser(QStringLiteral("nobody")))
                wrong.fetch_add(1);
            (users->existsUser(QStringLiteral("coming")) ? seenIn : seenOut) = true;
        }
        if (seenIn && seenOut)
            seenBoth.fetch_add(1);
    };
    // Created here but started only after the editor and the group are ready. If a check in
    // between fails, the threads are deleted without ever having run.
    std::unique_ptr<QThread> first(QThread::create(asker, QStringLiteral("a")));
    std::unique_ptr<QThread> second(QThread::create(asker, QStringLiteral("Administrator")));
    ClientUserDBManager editor;
    QVERIFY(editor.openDatabase(file()));
    const std::unique_ptr<MiraboGroup> group = groupOf(editor, QStringLiteral("a"));
    QVERIFY(group);
    first->start();
    second->start();
    // A failed check below still ends both threads before they are deleted.
    const auto finish = qScopeGuard([&] {
        stop.store(true);
        first->wait();
        second->wait();
    });
    for (int round = 0; round < 100; ++round) {
        std::unique_ptr<MiraboUser> added(editor.createUser(QStringLiteral("coming"), group.get()));
        QVERIFY(added);
        // The pause leaves the askers time to meet the user, and the one after the removal time to
        // miss it.
        QThread::msleep(1);
        QVERIFY(editor.removeUser(added.get()));
        QThread::msleep(1);
    }
    stop.store(true);
    // Both threads must have ended before the counters are judged, because the second one is
    // raised only at the end of a thread.
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    QCOMPARE(wrong.load(), 0);
    // One thread that met both states is enough; demanding it of both would depend on scheduling.
    QVERIFY(seenBoth.load() > 0);
}

// A thread asks without pause while the front is finalized again and
// again: finalize waits for the request inside, and no request touches a
// deleted front (AddressSanitizer would report it).
void tst_UserDBService::finalizeWhileAsking()
{
    openWithRights();
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::atomic<int> wrong{0};
    QThread *asker = QThread::create([&] {
        while (!stop) {
            QString fullName;
            // The instance is fetched anew for each request. A pointer kept from an earlier turn
            // could belong to a front that has been finalized since.
            UserDBManager::instance()->getUserFullName(QStringLiteral("a"), fullName);
            // Answered by a front with the file, or refused / without file.
            if (!fullName.isEmpty() && fullName != QStringLiteral("Anna A"))
                ++wrong;
            ++asked;
        }
    });
    asker->start();
    for (int round = 0; round < 20; ++round) {
        // Gives the current front the file, so that at least some of the requests are answered
        // with real data.
        UserDBManager::instance()->setDatabaseFiles(folder());
        // Waiting for three more requests makes sure that the other thread is really asking when
        // finalize comes, not still starting or stuck behind the last round.
        const int before = asked;
        const QDeadlineTimer deadline(30000);
        while (asked < before + 3 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        UserDBManager::finalize();
    }
    stop = true;
    // The thread uses the local counters by reference, so it has to end before this function does,
    // and before it is deleted.
    QVERIFY(asker->wait(60000));
    delete asker;
    // Shows that requests kept being answered through the 20 rounds; a blocked thread would fall
    // short.
    QVERIFY(asked >= 20);
    QCOMPARE(wrong.load(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_UserDBService)
#include "tst_userdbservice.moc"
