/*
 * Runs a real server process for a test and ends it again. A start points the data root and
 * EnvManager at the test's directory, stores two ports, runs the optional hook and launches; a
 * restart keeps that environment and reads the port anew. Both go through launch(), which polls
 * the status over a designer connection until the server runs. Stopping asks through a second
 * process of the same program, and it ends the environment even when the server has already gone.
 */
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "tests/support/serverports.h"
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

using Omvika::ConfigurationManager;

namespace {
const QString kRunning = QStringLiteral("Server is Running");
} // namespace

QString ServerProgram::start(const QString &program, const QString &dataRoot, const char *const *arguments,
                             const std::function<QString()> &beforeLaunch)
{
    m_program = program;
    DVCore::AppPaths::setDataRoot(dataRoot);
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), arguments);
    // Copied once and kept: launch() and the "-t" process in stop() both get this copy, so they
    // work in the same data root. A later change to the test process's own environment does not
    // reach them.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), dataRoot);

    // Has to come before launch(), because the server takes its ports from the store when it
    // starts.
    const QString ports = storeFreePorts();
    if (!ports.isEmpty())
        return ports;
    m_port = ConfigurationManager::getValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT).toInt();
    if (beforeLaunch) {
        const QString error = beforeLaunch();
        if (!error.isEmpty())
            return error;
    }

    return launch();
}

QString ServerProgram::storeFreePorts()
{
    // Two ports kept for this test process: a port the system picked and
    // let go of may be handed to a test beside it before the server binds.
    const TestSupport::ServerPorts ports = TestSupport::freeServerPorts();
    if (!ports.isValid())
        return QStringLiteral("No free ports on 127.0.0.1");
    ConfigurationManager::setValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT, ports.designer);
    ConfigurationManager::setValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
                                   ports.client);
    // Reads the value back because setValue() is not checked. A port that was not stored would
    // otherwise show up late, as a launch that polls the wrong port until its time is up.
    if (ConfigurationManager::getValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT).toInt()
        != ports.designer)
        return QStringLiteral("The designer port was not stored");
    return QString();
}

QString ServerProgram::restart()
{
    // QProcess does not start a second time while its process runs, so launch() would go on to
    // poll the old one.
    if (m_server.state() != QProcess::NotRunning)
        return QStringLiteral("The server program still runs");
    m_port = ConfigurationManager::getValue(ConfigurationManager::PREF_COMMUNICATION_OMVIKAPORT).toInt();
    return launch();
}

QString ServerProgram::launch()
{
    m_server.setProcessEnvironment(m_environment);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Append keeps the output of an earlier run when a restart writes to the same file.
    m_server.setStandardOutputFile(m_outputFile.isEmpty() ? QProcess::nullDevice() : m_outputFile,
                                   QIODevice::Append);
    // A test that dies (a sanitizer's report ends it at once) takes its
    // server with it: an orphan would hold the test's output open.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_server.start(m_program, QStringList{QStringLiteral("-e")} + m_options);
    if (!m_server.waitForStarted(kTimeout))
        return QStringLiteral("The server program did not start");

    // The secret the server makes at its start is read by the connection
    // before each call until it has one.
    SarocConnection probe(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                          QStringLiteral("127.0.0.1"), m_port);
    QString status;
    QElapsedTimer timer;
    timer.start();
    // Three ways out: the server reports running, 120 seconds have passed, or the process has
    // ended. The last one makes a server that exits early fail at once instead of after the full
    // time.
    while (status != kRunning && timer.elapsed() < kTimeout && m_server.state() == QProcess::Running) {
        status = probe.getServerStatus();
        if (status != kRunning)
            QThread::msleep(200);
    }
    return status == kRunning ? QString() : QStringLiteral("The server reports \"%1\"").arg(status);
}

QString ServerProgram::stop()
{
    QString error;
    if (m_server.state() != QProcess::NotRunning) {
        QProcess request;
        request.setProcessEnvironment(m_environment);
        request.start(m_program, {QStringLiteral("-t")});
        const bool asked = request.waitForFinished(kTimeout) && request.exitCode() == 0;
        // A request that failed, or exited with a code other than 0, goes straight to the kill
        // without waiting for the server.
        if (!asked || !m_server.waitForFinished(kTimeout)) {
            m_server.kill();
            m_server.waitForFinished(kTimeout);
            error = QStringLiteral("The server did not stop on request");
        }
    }
    DVCore::EnvManager::finalize();
    DVCore::AppPaths::setDataRoot(QString());
    return error;
}

int ServerProgram::loggedCount(const QString &appData, const QString &pattern, const QString &flow,
                               const QString &type)
{
    // Stays -1 unless the query ran and gave a row, so a database that can't be read differs from
    // a count of 0.
    int count = -1;
    const QString name = QStringLiteral("ServerProgram-log");
    {
        // The inner block destroys the query and the handle before removeDatabase(), which warns
        // about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(appData + QStringLiteral("/logs/ServerLogs.db3"));
        if (db.open()) {
            QSqlQuery query(db);
            // The flow and type conditions are added only when given, and the binds below repeat
            // the same tests: a placeholder and its value must come and go together.
            query.prepare(QStringLiteral("select count(*) from logmessages where operation like :pattern")
                          + (flow.isEmpty() ? QString() : QStringLiteral(" and flow = :flow"))
                          + (type.isEmpty() ? QString() : QStringLiteral(" and type = :type")));
            query.bindValue(QStringLiteral(":pattern"), pattern);
            if (!flow.isEmpty())
                query.bindValue(QStringLiteral(":flow"), flow);
            if (!type.isEmpty())
                query.bindValue(QStringLiteral(":type"), type);
            if (query.exec() && query.next())
                count = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}
