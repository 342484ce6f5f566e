// The server program with script packages whose suffix is in another case,
// as the script development application saves them: "Mac/Mac.SSCRIPT" is
// loaded (its element is in the catalogue the server answers the
// designer), and "Loose.SSCRIPT" put straight into the folder is named in
// the log.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include "tests/support/loggedrows.h"
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
// The list ends with nullptr, so the array carries its own end and no count is passed along with
// it.
const char *const kArguments[] = {"tst_scriptedpluginsprogram", nullptr};
} // namespace

// The server is started once for the whole class: initTestCase builds both packages and launches
// it, the test reads its catalogue and its log, and cleanupTestCase stops it.
class tst_ScriptedPluginsProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void packageSuffixInAnyCase();

private:
    // Declared before m_server, so it is destroyed after it: the folder holding the server's data
    // outlives the server object.
    QTemporaryDir m_root;
    ServerProgram m_server;
};

void tst_ScriptedPluginsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString scripted = m_root.filePath(QStringLiteral("scripted"));
    ScriptPackages::Package mac;
    mac.name = QStringLiteral("Tester~Mac");
    mac.programs.insert(QStringLiteral("JavaScript"), QStringLiteral("function jobArrived(s, job) { }"));
    QVERIFY(QDir().mkpath(scripted + QStringLiteral("/Mac")));
    QVERIFY(!ScriptPackages::build(scripted + QStringLiteral("/Mac"), QStringLiteral("Mac.SSCRIPT"), mac).isEmpty());
    // A copy with the same program, so apart from their names the two packages differ only in
    // where they lie: one in a subfolder, one directly in the scripted folder.
    ScriptPackages::Package loose = mac;
    loose.name = QStringLiteral("Tester~Loose");
    QVERIFY(!ScriptPackages::build(scripted, QStringLiteral("Loose.SSCRIPT"), loose).isEmpty());
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("plugins"))));
    // Both variables must be set before the start below, since a child process gets its
    // environment at launch.
    qputenv("LOMVARD_PLUGINS_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("plugins"))));
    qputenv("LOMVARD_SCRIPTED_PLUGINS_DIR", QFile::encodeName(scripted));
    const QString error = m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ScriptedPluginsProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ScriptedPluginsProgram::packageSuffixInAnyCase()
{
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
    // Both spies are attached before the request goes out, so neither an answer nor an error can
    // be missed.
    QSignalSpy arrived(&connection, &SarocConnection::uiXmlArrived);
    QSignalSpy errors(&connection, &SarocConnection::tcpError);
    connection.getUIXml();
    // Waiting for the sum ends on whichever signal comes first: a refused connection gives 0 + 1
    // and fails at the next check instead of using up the whole time-out.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count() + errors.count(), 1, kTimeout);
    QCOMPARE(errors.count(), 0);
    const QString catalogue = arrived.at(0).at(0).toString();
    QVERIFY2(catalogue.contains(QStringLiteral("Tester~Mac")), qPrintable(catalogue.left(2000)));
    // The catalogue is searched for the name given inside the package, not for its file name.
    QVERIFY(!catalogue.contains(QStringLiteral("Tester~Loose")));

    const QString database = m_root.filePath(QStringLiteral("data"))
        + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/logs/ServerLogs.db3");
    QStringList warned;
    // The row may reach the database later than the catalogue answer, so it is polled for; on a
    // time-out the logged errors are printed instead.
    QVERIFY2(QTest::qWaitFor([&] {
        warned = TestSupport::loggedRows(database, QStringLiteral("warning"),
                                         QStringLiteral("Script package '%1' lies directly in the scripted plugins folder%"));
        return !warned.isEmpty();
    }, kTimeout), qPrintable(TestSupport::loggedRows(database, QStringLiteral("error"), QStringLiteral("%")).join(QLatin1Char('\n'))));
    // The search pattern holds the unfilled '%1', so the file name is checked on the returned row.
    QVERIFY2(warned.first().contains(QStringLiteral("Loose.SSCRIPT")), qPrintable(warned.join('\n')));
    QCOMPARE(TestSupport::loggedRows(database, QStringLiteral("error"), QStringLiteral("Scripted plugin '%1' can't be loaded%")),
             QStringList());
}

QTEST_MAIN(tst_ScriptedPluginsProgram)
#include "tst_scriptedpluginsprogram.moc"
