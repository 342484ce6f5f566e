// The server program itself serves the client service: started in a
// temporary data root whose preferences then name free ports, with a user
// added to its user database, it answers the binding's generated client on
// 127.0.0.1, then stops on request.
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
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

} // namespace

class tst_ClientServiceProgram : public QObject
{
    Q_OBJECT
private slots:
    void servesTheClientService();
};

void tst_ClientServiceProgram::servesTheClientService()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), root.filePath(QStringLiteral("data")));

    // A first run lays out the data root: the preferences file and the user
    // database, wherever the program's customization puts them.
    QString settingsFile;
    QString users;
    {
        QProcess first;
        QVERIFY(start(first, environment));
        QElapsedTimer timer;
        timer.start();
        while ((settingsFile.isEmpty() || users.isEmpty()) && timer.elapsed() < kTimeout
               && first.state() == QProcess::Running) {
            QThread::msleep(100);
            settingsFile = findFile(root.path(), QStringLiteral("settingsNew.xml"));
            users = findFile(root.path(), QStringLiteral("UserDatabase.db3"));
        }
        QVERIFY(!settingsFile.isEmpty() && !users.isEmpty());
        QVERIFY(stop(first, environment));
    }

    // Free ports for both services, and a user whose group may use
    // everything.
    QFile file(settingsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(file.readAll()));
    file.close();
    const quint16 clientPort = freePort();
    const quint16 designerPort = freePort();
    QVERIFY(clientPort && designerPort && clientPort != designerPort);
    QVERIFY(setPreference(document, QStringLiteral("InternalCommunication/PortForListeningToMirabo"),
                          QString::number(clientPort)));
    QVERIFY(setPreference(document, QStringLiteral("InternalCommunication/PortForListeningToOmvika"),
                          QString::number(designerPort)));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document.toByteArray(1));
    file.close();
    QCOMPARE(sqlite(users, QStringLiteral(
                               "insert into groups (id, name, allgroups, allsubmitpoints, "
                               "allcheckpoints) values (7, 'Clients', 1, 1, 1);"
                               "insert into users (name, fullname, email, usersgroup, password) "
                               "values ('carla', 'Carla C', NULL, 7, 'carla-pw');")),
             QString());

    QProcess server;
    QVERIFY(start(server, environment));
    Client carla(clientPort, "carla", "carla-pw");
    int connected = 0;
    QElapsedTimer timer;
    timer.start();
    while (soap_call_mirabo__CheckConnect(carla.s(), carla.url(), nullptr, connected) != SOAP_OK
           && timer.elapsed() < kTimeout && server.state() == QProcess::Running)
        QThread::msleep(100);
    QCOMPARE(connected, 1);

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

QTEST_MAIN(tst_ClientServiceProgram)
#include "tst_clientserviceprogram.moc"
