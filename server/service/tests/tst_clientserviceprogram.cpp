// The server program itself serves the client service: started in a
// temporary data root whose preferences then name free ports, with a user
// added to its user database, it answers the binding's generated client on
// 127.0.0.1, then stops on request.
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include "miraboH.h"

extern struct Namespace mirabo_namespaces[];

using namespace mirabo;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = 120000;

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0) ? probe.serverPort() : 0;
}

// Sets the preference's value in the stored settings file.
bool setPreference(QDomDocument &document, const QString &key, const QString &value)
{
    const QDomNodeList prefs = document.elementsByTagName(QStringLiteral("UserPreference"));
    for (int i = 0; i < prefs.count(); ++i) {
        QDomElement pref = prefs.at(i).toElement();
        if (pref.attribute(QStringLiteral("QSettingsKey")) != key)
            continue;
        while (pref.hasChildNodes())
            pref.removeChild(pref.firstChild());
        pref.appendChild(document.createTextNode(value));
        return true;
    }
    return false;
}

QString sqlite(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, sql});
    if (!process.waitForFinished(20000))
        return QStringLiteral("<sqlite3 did not end>");
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

QString findFile(const QString &folder, const QString &name)
{
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool start(QProcess &server, const QProcessEnvironment &environment)
{
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(kProgram, {QStringLiteral("-e")});
    return server.waitForStarted(kTimeout);
}

// Asks the running server to stop and waits for its orderly end.
bool stop(QProcess &server, const QProcessEnvironment &environment)
{
    QProcess request;
    request.setProcessEnvironment(environment);
    request.start(kProgram, {QStringLiteral("-t")});
    if (!request.waitForFinished(kTimeout) || request.exitCode() != 0) {
        server.kill();
        server.waitForFinished(kTimeout);
        return false;
    }
    return server.waitForFinished(kTimeout) && server.exitCode() == 0;
}

struct Client
{
    struct soap *soap = soap_new();
    QByteArray user;
    QByteArray password;
    std::string endpoint;
    Client(quint16 port, const QByteArray &u, const QByteArray &p)
        : user(u)
        , password(p)
        , endpoint("http://127.0.0.1:" + std::to_string(port))
    {
        soap_set_namespaces(soap, mirabo_namespaces);
        soap->recv_timeout = soap->send_timeout = 20;
        soap->connect_timeout = 5;
    }
    ~Client()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    struct soap *s()
    {
        soap_destroy(soap);
        soap_end(soap);
        soap->userid = user.constData();
        soap->passwd = password.constData();
        return soap;
    }
    const char *url() const { return endpoint.c_str(); }
};

// Runs a program and gives its standard output.
QString output(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, QString *errors = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(kTimeout))
        process.kill();
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// "-v" of the running server once it reports "Server is Running"; empty
// when it never does.
QString runningVersion(const QProcess &server, const QProcessEnvironment &environment)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kTimeout && server.state() == QProcess::Running) {
        const QString version = output(kProgram, {QStringLiteral("-v")}, environment);
        if (version.contains(QStringLiteral("Status: Server is Running")))
            return version;
        QThread::msleep(100);
    }
    return QString();
}

} // namespace

class tst_ClientServiceProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void servesTheClientService();
    void takenPortIsReported_data();
    void takenPortIsReported();
    void shippedWsdlWorksInZeep();

private:
    // Writes the two ports into the stored preferences.
    bool setPorts(quint16 clientPort, quint16 designerPort);
    // Starts the server on two free ports; true once the client service
    // answers.
    bool startOnFreePorts(QProcess &server, quint16 &clientPort, quint16 &designerPort);

    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    QString m_settingsFile;
};

void tst_ClientServiceProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), m_root.filePath(QStringLiteral("data")));

    // A first run lays out the data root: the preferences file and the user
    // database, wherever the program's customization puts them.
    QString users;
    {
        QProcess first;
        QVERIFY(start(first, m_environment));
        QElapsedTimer timer;
        timer.start();
        while ((m_settingsFile.isEmpty() || users.isEmpty()) && timer.elapsed() < kTimeout
               && first.state() == QProcess::Running) {
            QThread::msleep(100);
            m_settingsFile = findFile(m_root.path(), QStringLiteral("settingsNew.xml"));
            users = findFile(m_root.path(), QStringLiteral("UserDatabase.db3"));
        }
        QVERIFY(!m_settingsFile.isEmpty() && !users.isEmpty());
        QVERIFY(stop(first, m_environment));
    }
    // A user whose group may use everything.
    QCOMPARE(sqlite(users, QStringLiteral(
                               "insert into groups (id, name, allgroups, allsubmitpoints, "
                               "allcheckpoints) values (7, 'Clients', 1, 1, 1);"
                               "insert into users (name, fullname, email, usersgroup, password) "
                               "values ('carla', 'Carla C', NULL, 7, 'carla-pw');")),
             QString());
}

bool tst_ClientServiceProgram::startOnFreePorts(QProcess &server, quint16 &clientPort,
                                                quint16 &designerPort)
{
    clientPort = freePort();
    designerPort = freePort();
    if (!clientPort || !designerPort || clientPort == designerPort
        || !setPorts(clientPort, designerPort) || !start(server, m_environment))
        return false;
    Client carla(clientPort, "carla", "carla-pw");
    int connected = 0;
    QElapsedTimer timer;
    timer.start();
    while (soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected) != SOAP_OK
           && timer.elapsed() < kTimeout && server.state() == QProcess::Running)
        QThread::msleep(100);
    return connected == 1;
}

bool tst_ClientServiceProgram::setPorts(quint16 clientPort, quint16 designerPort)
{
    QFile file(m_settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(file.readAll()))
        return false;
    file.close();
    if (!setPreference(document, QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
                       QString::number(clientPort))
        || !setPreference(document,
                          QStringLiteral("InternalCommunication/PortForListeningToOmvika"),
                          QString::number(designerPort)))
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(document.toByteArray(1));
    return true;
}

void tst_ClientServiceProgram::servesTheClientService()
{
    const QProcessEnvironment environment = m_environment;
    QProcess server;
    quint16 clientPort = 0;
    quint16 designerPort = 0;
    QVERIFY(startOnFreePorts(server, clientPort, designerPort));
    Client carla(clientPort, "carla", "carla-pw");
    int connected = 0;

    std::vector<Status> status;
    QCOMPARE(soap_call_mirabo__GetStatus(carla.s(), carla.url(), nullptr, status), SOAP_OK);
    QCOMPARE(status.size(), size_t(1));
    QCOMPARE(QString::fromStdWString(status.at(0).mStatus), QStringLiteral("Connected"));
    std::vector<std::wstring> flows{L"x"};
    QCOMPARE(soap_call_mirabo__GetFlowList(carla.s(), carla.url(), nullptr, flows), SOAP_OK);
    QVERIFY(flows.empty());
    std::wstring name;
    QCOMPARE(soap_call_mirabo__GetFlowName(carla.s(), carla.url(), nullptr, L"F1", name), SOAP_OK);
    QCOMPARE(QString::fromStdWString(name), QStringLiteral("<invalid flow>"));

    Client wrong(clientPort, "carla", "not-hers");
    QCOMPARE(soap_call_mirabo__GetStatus(wrong.s(), wrong.url(), nullptr, status), SOAP_OK);
    QCOMPARE(QString::fromStdWString(status.at(0).mStatus), QStringLiteral("Wrong user or password"));
    int checked = 0;
    QCOMPARE(soap_call_mirabo__CheckUserNameAndPass(wrong.s(), wrong.url(), nullptr, checked),
             int(SOAP_CLI_FAULT));

    QVERIFY(stop(server, environment));
    // The client service has stopped with the server.
    QVERIFY(soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected) != SOAP_OK);
}

void tst_ClientServiceProgram::takenPortIsReported_data()
{
    QTest::addColumn<QString>("service");
    QTest::newRow("client service") << "client service";
    QTest::newRow("designer service") << "designer service";
}

void tst_ClientServiceProgram::takenPortIsReported()
{
    QFETCH(QString, service);
    // Another program holds the service's port on 127.0.0.1 (which both
    // services' addresses include).
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 other = freePort();
    QVERIFY(other && other != holder.serverPort());
    const bool client = service == QLatin1String("client service");
    QVERIFY(setPorts(client ? holder.serverPort() : other, client ? other : holder.serverPort()));

    QProcess server;
    server.setProcessEnvironment(m_environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(kProgram, {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted(kTimeout));
    const QString version = runningVersion(server, m_environment);
    const QString down = QStringLiteral("%1 on port %2: Address already in use")
                             .arg(service)
                             .arg(holder.serverPort());
    // The listener may still be binding when the server says it runs.
    QString shown = version;
    QElapsedTimer timer;
    timer.start();
    while (!shown.contains(down) && timer.elapsed() < kTimeout
           && server.state() == QProcess::Running) {
        QThread::msleep(100);
        shown = output(kProgram, {QStringLiteral("-v")}, m_environment);
    }
    QVERIFY2(shown.contains(QStringLiteral("Services down: ") + down), qPrintable(shown));
    // Only that service is down: the other one listens.
    QVERIFY2(!shown.contains(client ? QStringLiteral("designer service")
                                    : QStringLiteral("client service")),
             qPrintable(shown));
    QVERIFY(stop(server, m_environment));
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("The %1 can't listen on port %2 (Address already in "
                                            "use); the server runs without it")
                                 .arg(service)
                                 .arg(holder.serverPort())),
             qPrintable(errors));
}

void tst_ClientServiceProgram::shippedWsdlWorksInZeep()
{
    QProcess server;
    quint16 clientPort = 0;
    quint16 designerPort = 0;
    QVERIFY(startOnFreePorts(server, clientPort, designerPort));
    QVERIFY(!runningVersion(server, m_environment).isEmpty());

    // One call list per service, through the WSDL the build ships, loaded
    // unedited (zeepclient.py fails on any warning zeep gives about it).
    const auto zeep = [&](const QString &wsdl, quint16 port, const QString &user,
                          const QString &password, const QByteArray &calls) {
        const QString callsPath = m_root.filePath(QStringLiteral("calls.json"));
        QFile file(callsPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QJsonArray();
        file.write(calls);
        file.close();
        QString errors;
        const QString answer = output(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(ZEEP_CLIENT), QStringLiteral(LOMVARD_WSDL_DIR "/") + wsdl,
             QStringLiteral("http://127.0.0.1:%1").arg(port), user, password, callsPath},
            m_environment, &errors);
        if (!errors.isEmpty())
            qWarning().noquote() << errors;
        return QJsonDocument::fromJson(answer.toUtf8()).array();
    };
    const QJsonArray client = zeep(QStringLiteral("mirabo.wsdl"), clientPort,
                                   QStringLiteral("carla"), QStringLiteral("carla-pw"),
                                   R"([["GetStatus", {}], ["GetFlowList", {}]])");
    QCOMPARE(client.size(), 2);
    QCOMPARE(client.at(0)[QStringLiteral("result")].toArray().at(0)[QStringLiteral("mStatus")]
                 .toString(),
             QStringLiteral("Connected"));
    QVERIFY(!client.at(1).toObject().contains(QStringLiteral("fault")));

    QFile secretFile(findFile(m_root.path(), QStringLiteral("DesignerSecret")));
    QVERIFY(secretFile.open(QIODevice::ReadOnly));
    const QString secret = QString::fromLatin1(secretFile.readAll().trimmed());
    const QJsonArray designer = zeep(QStringLiteral("sarocservice.wsdl"), designerPort,
                                     QStringLiteral("RootDesigner;Lomvard"), secret,
                                     R"([["GetServerStatus", {}], ["GetUniqueId", {}]])");
    QCOMPARE(designer.size(), 2);
    QCOMPARE(designer.at(0)[QStringLiteral("result")].toString(),
             QStringLiteral("Server is Running"));
    QVERIFY2(!designer.at(1)[QStringLiteral("result")].toString().isEmpty(),
             QJsonDocument(designer).toJson().constData());
    QVERIFY(stop(server, m_environment));
}

QTEST_MAIN(tst_ClientServiceProgram)
#include "tst_clientserviceprogram.moc"
