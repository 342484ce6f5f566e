// The designer service end to end: identity and secret, the listener on
// 127.0.0.1, the binding's wire form through the generated client stubs and
// raw requests (curl, plain sockets), and the operation bodies against a
// real server core with flows loaded from a temporary data root.
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/sarocgsoapthread.h"
#include "server/service/tests/dimerecord.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/designersecret.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/ivariableevaluator.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/problemjobmanager.h"
#include "core/metadata/metadatamanager.h"
#include "core/flow/xmlvalues.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <sstream>
#include "sarocserviceH.h"

// Each runtime context in this file is given this table (in Client, readElement and
// writerIsPureAscii) before it reads, writes or calls. It pairs prefixes with namespace URIs, and
// elements are matched by the URI. That is why requests may say "s:", "q:" or use a default
// namespace and still reach the same operation, as rows of rawFaults show.
extern struct Namespace sarocservice_namespaces[];

using namespace sarocservice;

namespace {

// 64 characters, the length DesignerSecret::ensure makes. initTestCase sets it as the
// installation's secret, and the tests that set another (designerNeedsSecret, managerLifecycle)
// must put it back, since ConnectionManager keeps it statically for the whole run.
// designerNeedsSecret needs it to contain an 'f', or its "wrong secret" row would send the right
// one.
const QByteArray kSecret = QByteArrayLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The smallest flow the tests load. flowOperations compares what the server returns with this text
// character by character, so a change of layout here must be one that the core gives back
// unchanged. Id and name go in without escaping and must hold no markup characters.
QString flowXml(const QString &id, const QString &name)
{
    return QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>%2</Name></Fields></Header></Data>")
        .arg(id, name);
}

// A client context of the designer's binding with the given user id and
// password (null: no basic authentication).
struct Client
{
    // Owned here and freed in the destructor. A Client must not be copied: two objects would then
    // free the same context.
    struct soap *soap;
    // Null and empty differ: with a null user id no credentials are set at all, while an empty one
    // would still be sent. The runtime is given pointers into these two arrays, not copies, so
    // they must stay unchanged as long as the context is used.
    QByteArray userId;
    QByteArray password;
    // A member because url() hands out a pointer into it, which is good as long as the Client
    // lives.
    std::string endpoint;
    Client(unsigned port, const QByteArray &user, const QByteArray &pass)
        : soap(soap_new())
        , userId(user)
        , password(pass)
        , endpoint("http://127.0.0.1:" + std::to_string(port))
    {
        soap_set_namespaces(soap, sarocservice_namespaces);
        // Positive values are seconds. A server that hangs thus fails one call after ten seconds
        // instead of blocking the whole run.
        soap->recv_timeout = soap->send_timeout = 10;
        if (!userId.isNull()) {
            soap->userid = userId.constData();
            soap->passwd = password.constData();
        }
    }
    ~Client()
    {
        // The order matters: first the class instances the runtime made, then its remaining
        // temporary data, and the context itself last, as the other two calls still need it.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
    const char *url() const { return endpoint.c_str(); }
    // The context for the next call: the runtime forgets the credentials
    // after each call.
    struct soap *s()
    {
        // The pointers are set again for each call, so a call made with the bare context instead
        // of s() could go out without credentials and be refused.
        if (!userId.isNull()) {
            soap->userid = userId.constData();
            soap->passwd = password.constData();
        }
        return soap;
    }
    QString faultString()
    {
        // The runtime returns the address of its fault text, and the text itself may be null when
        // no fault was set; both cases give an empty string here, so that callers can use
        // contains() without a check.
        const char **s = soap_faultstring(soap);
        return QString::fromUtf8(s && *s ? *s : "");
    }
};

// One raw HTTP exchange through curl; the whole answer with its headers.
QByteArray curl(const QStringList &arguments, const QByteArray &body = QByteArray(),
                int *exitCode = nullptr)
{
    QProcess process;
    // With -i the status line and headers come before the body in the output, which lets the tests
    // check for "HTTP/1.1 200" at the very start. The limit of 20 seconds lies below the 30
    // seconds waited further down, so curl normally ends by itself with what it has.
    QStringList args{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"),
                     QStringLiteral("20")};
    args += arguments;
    // A null body adds no data option, so curl sends a GET; the "get" row of rawFaults relies on
    // this. Any other body, even an empty one, makes a POST. The binary form is needed because
    // curl would otherwise strip line breaks, which would damage the DIME messages.
    if (!body.isNull())
        args += {QStringLiteral("--data-binary"), QStringLiteral("@-")};
    process.start(QStringLiteral("curl"), args);
    // Where curl isn't installed the answer is a null array, so the tests fail at their check of
    // the status line. The exit code is then left as it was.
    if (!process.waitForStarted(10000))
        return QByteArray();
    process.write(body);
    // curl reads the body from its standard input up to the end of the stream; without closing the
    // channel it would wait there until its time is up.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

// Puts a body into a SOAP 1.1 envelope without escaping it, so callers can send broken or odd XML
// on purpose. The prefix "s" is bound to the binding's namespace here, which makes
// "<s:GetFlowList/>" a whole request. Tests replace parts of this text (the envelope URI for SOAP
// 1.2, "<SOAP-ENV:Body>" for an added header), so its spelling matters to them.
QByteArray envelope11(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:s=\"urn:lomvard:sarocservice\"><SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds the bytes of a POST for the tests that write to a socket themselves, with the right
// secret. Basic authentication splits user and password at the first colon, so the semicolon in
// the user id is harmless. Content-Length counts exactly the body, so two requests can be written
// back to back and the second starts where the first ends.
QByteArray httpRequest(unsigned port, const QByteArray &body, bool keepAlive = false)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nContent-Type: text/xml; charset=utf-8\r\nAuthorization: Basic "
        + QByteArray("RootDesigner;Lomvard:" + kSecret).toBase64()
        + (keepAlive ? "\r\nConnection: keep-alive" : "") + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Reads from the socket until the peer closes it or the time is up.
QByteArray readUntilClosed(QTcpSocket &socket, int timeoutMs = 10000)
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of 100 ms and looks at the connection state between them, so the time limit
    // may be overrun by about one slice. When the time runs out the data so far is returned, just
    // as after a close; a caller that must know which it was has to check the socket's state, as
    // othersAttachmentsNeverStored does.
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // Bytes can still lie in the socket's buffer when the peer has closed, and the loop ends on
    // the state without looking at them again.
    data += socket.readAll();
    return data;
}

// Reads one XML element of the binding from a text (no envelope); the
// runtime's error code, 0 on success.
template <typename Record, typename Reader>
int readElement(const QByteArray &xml, Record &record, Reader reader)
{
    struct soap *soap = soap_new();
    soap_set_namespaces(soap, sarocservice_namespaces);
    // The context keeps only a pointer to this stream, so it must live until the reader has
    // returned.
    std::istringstream in(xml.toStdString());
    soap->is = &in;
    // The code is saved before the context is torn down. The values checked later lie in
    // std::wstring and std::vector members of the record, which own their memory and outlive the
    // context.
    const int error = reader(soap, &record);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return error;
}

// Attribute text for the start tag of a fragment read by readElement. All three prefixes are
// needed there: "s" for the request itself, "xsi" and "xsd" for rows that carry xsi:type or
// xsi:nil.
const char *kNs = "xmlns:s=\"urn:lomvard:sarocservice\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// The line of /proc/net/tcp of the socket listening on `port`: its local
// address as the kernel holds it ("0100007F" is 127.0.0.1).
QString listeningAddress(unsigned port)
{
    // The kernel's table of IPv4 sockets, available on Linux only. If it can't be opened the
    // answer is an empty string, the same as for a port without a listener.
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The table holds ports as four upper case hex digits: 8080 becomes "1F90". Padding matters,
    // since port 80 is listed as "0050".
    const QString portHex = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A line looks like "0: 0100007F:1F90 00000000:0000 0A ..."; simplified() removes the
        // padding between the columns so that the indexes hold. Field 1 is the local address with
        // its port, field 3 the state, where "0A" means listening. The size check passes over the
        // empty last line. A socket open to all addresses would show "00000000".
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() > 3 && fields.at(3) == QLatin1String("0A")
            && fields.at(1).endsWith(QLatin1Char(':') + portHex))
            return fields.at(1).section(QLatin1Char(':'), 0, 0);
    }
    return QString();
}

// The listener binds in its own thread, so its port is known only some time after start(). The
// wait ends early when the thread has ended, as it does when the port can't be had. Call it after
// start(), since a thread that isn't running yet ends the wait at once.
bool waitForPort(const SarocGSoapThread &thread)
{
    QElapsedTimer timer;
    timer.start();
    while (thread.boundPort() == 0 && thread.isRunning() && timer.elapsed() < 10000)
        QThread::msleep(10);
    // Asked again rather than derived from how the loop ended, because the port may be set between
    // the last check and the loop's end.
    return thread.boundPort() != 0;
}

// Shows what it was asked, so that a test sees which context reached it.
class EchoVariableEvaluator : public DVCore::IVariableEvaluator
{
public:
    // Registers itself, and initTestCase checks that it is the instance the core then finds. An
    // object of this class has to outlive the server.
    EchoVariableEvaluator() { registerInstance(this); }
    // Returns its arguments in a fixed order: text, property, flow id, element id, job id. A null
    // flow or ticket leaves its place empty. So "text:c1||3|1|0000G" tells that the expression c1
    // came without a property, for element 1 of flow 3 and with the ticket of job 0000G.
    QString evaluateText(const QString &text, const QString &property, const DVCore::Flow *flow,
                         const QString &elementId, const DVCore::IJT *ticket,
                         DVCore::ILogInterface *) override
    {
        return QStringLiteral("text:%1|%2|%3|%4|%5")
            .arg(text, property, flow ? flow->getId() : QString(), elementId,
                 ticket ? ticket->getJobId() : QString());
    }
    // No expected answer in this file is built from this overload, so an invalid value is enough.
    QVariant evaluate(const QString &, const DVCore::Flow *, const QString &, const DVCore::IJT *,
                      DVCore::ILogInterface *, const QString &) override
    {
        return QVariant();
    }
    // The other prefix shows that a text was taken as a condition: "cond:cond|P|1" is the text
    // "cond" with property P on element 1. Flow and job are left out here, so a wrong flow or
    // ticket would show only through evaluateText.
    QString evaluateCondition(const QString &text, const QString &property, const DVCore::Flow *,
                              const QString &elementId, const DVCore::IJT *,
                              DVCore::ILogInterface *) override
    {
        return QStringLiteral("cond:%1|%2|%3").arg(text, property, elementId);
    }
    QList<bool> evaluate(const QStringList &, const DVCore::Flow *, const QString &,
                         const DVCore::IJT *, DVCore::ILogInterface *, const QString &) override
    {
        return {};
    }
};

// Joins with commas, so an empty list and a list of one empty text look the same. Where the
// difference counts, the caller adds the size, as the row for an empty list in wiredOperations
// does.
QString texts(const std::vector<std::wstring> &list)
{
    QStringList out;
    for (const std::wstring &item : list)
        out.append(QString::fromStdWString(item));
    return out.join(QLatin1Char(','));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Shows path, prefix, ticket flag and the custom columns 1, 2 and 5, in this order. The fifth
// stands for the later ones: with the expressions c1 to c7 it must hold the result of c5. A file
// without a job gives its path followed by "||false|||".
QString jobText(const FilesPaneJobInfo &info)
{
    return QStringList{QString::fromStdWString(info.jobPath), QString::fromStdWString(info.jobPrefix),
                       yesNo(info.jobTicketIsValid), QString::fromStdWString(info.custom1),
                       QString::fromStdWString(info.custom2), QString::fromStdWString(info.custom5)}
        .join(QLatin1Char('|'));
}

} // namespace

// The test slots share one server core, one listener and one secret, set up once, and Qt Test runs
// them in the order they are declared here. A test that changes shared state must restore it:
// flows 1 and 2 loaded, kSecret set, no edit marks left. The expected ids in wiredOperations also
// need GetUniqueId not to have been called by an earlier test, and managerLifecycle comes last
// because it shuts down the network of the server's own manager.
class tst_DesignerService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void identity_data();
    void identity();
    void clientAddress_data();
    void clientAddress();
    void designerNeedsSecret_data();
    void designerNeedsSecret();
    void secretFile();
    void looseSecretModesAreTightened_data();
    void looseSecretModesAreTightened();

    void listensOnLoopbackOnly();
    void flowOperations();
    void editMarks();
    void retryAnswersWhetherQueued_data();
    void retryAnswersWhetherQueued();
    void refusedCallers_data();
    void refusedCallers();
    void serverStatusForOthers();
    void wiredOperations();
    void noOperationIsPending();

    void readerRules_data();
    void readerRules();
    void integerAndListReading();
    void writerIsPureAscii();

    void rawFaults_data();
    void rawFaults();
    void soap12Answer();
    void oneRequestPerConnection();
    void stalledConnectionHoldsNoOther();
    void othersAttachmentsNeverStored();
    void attachmentsLeaveNoFile();
    void portTakenEndsListener();
    void managerLifecycle();

private:
    // Declared first and therefore destroyed last, should cleanupTestCase stop early: the server
    // and the listener still use folders below it.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    std::unique_ptr<SarocGSoapThread> m_listener;
    // Chosen by the system when the listener starts; 0 until initTestCase has read it.
    unsigned m_port = 0;
    QString m_jobPath; // a job of flow "3" in its folder "In", prefix "0000G"
};

void tst_DesignerService::initTestCase()
{
    // Comes before the settings are loaded, because the folders they name are used from here on:
    // the flow files are written there and the server reads them.
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    for (const auto &[file, id, name] :
         {std::tuple<QString, QString, QString>{"Flow_1.xml", "1", "One"},
          {"Flow_2.xml", "2", "Two"}}) {
        // The file is closed at the end of each round, so its text is on disk before loadAllFlows
        // looks for it. Opening fails if the flows folder doesn't exist, since QFile makes no
        // folders.
        QFile out(QDir(SarocServer::mServerSettings.getFlowsFolder()).filePath(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(flowXml(id, name).toUtf8());
    }
    m_server.reset(new SarocServer);
    // What the core's queries read: tickets, datasets, the log database and
    // the counters (last flow id 0).
    const SarocSettings &settings = SarocServer::mServerSettings;
    // mkpath also succeeds for a folder that is there already, so it doesn't matter which of them
    // the server has made itself.
    for (const QString &folder : {settings.getTicketsFolder(), settings.getDatasetsFolder(),
                                  settings.getMainFolder(), settings.getLogsFolder(),
                                  settings.getProblemFilesFolder()})
        QVERIFY(QDir().mkpath(folder));
    DVCore::IJT::setDir(settings.getTicketsFolder());
    DVCore::MetadataManager::instance()->setDatasetsFolder(settings.getDatasetsFolder());
    DVCore::LogManager::instance()->setDatabaseFiles(settings.getLogsFolder());
    // Checked by itself first, so that a missing count manager is reported as a failed test and
    // not as a crash in the next statement.
    QVERIFY(DVCore::FileManager::instance()->countManager());
    QVERIFY(DVCore::FileManager::instance()->countManager()->setFileName(
        QDir(settings.getMainFolder()).filePath("CountSettings.xml")));
    // Static, because the registered object must stay valid for calls from the server until the
    // process ends, long after this method has returned.
    static EchoVariableEvaluator variables;
    QCOMPARE(DVCore::IVariableEvaluator::instance(), &variables);
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(m_server->loadAllFlows(loaded, notLoaded));
    QCOMPARE(m_server->listLoadedFlows(), QStringList({"1", "2"}));
    // The secret has to be set before the listener takes its first request; without one no caller
    // counts as the designer.
    ConnectionManager::setDesignerSecret(kSecret);
    // Refused callers are many here, all from 127.0.0.1: none is delayed.
    ConnectionManager::setLoginDelays(1000000, 1000, 60000);
    m_listener.reset(new SarocGSoapThread(nullptr));
    // Port 0 lets the system pick a free one, so that runs side by side, or a service already on
    // the machine, don't get in the way. Port, timeouts and attachment folder are set before
    // start(), as the thread works with them from then on.
    m_listener->setPort(0);
    m_listener->setTimeouts(1, 3, 10);
    m_listener->setAttachmentFolder(m_root->makeFolder(QStringLiteral("attachments")));
    m_listener->start();
    QVERIFY(waitForPort(*m_listener));
    m_port = m_listener->boundPort();
}

// Takes things down in the opposite order of their making. The thread has to be finished before
// its object goes, because Qt aborts the process when a running QThread is destroyed. The ticket
// folder is unset and the temporary root deleted once nothing works on them any more.
void tst_DesignerService::cleanupTestCase()
{
    m_listener->stopListening();
    QVERIFY(m_listener->wait(10000));
    m_listener->cleanup();
    m_listener.reset();
    m_server.reset();
    DVCore::IJT::setDir(QString());
    m_root.reset();
}

// --- identity -------------------------------------------------------------------------------

void tst_DesignerService::identity_data()
{
    QTest::addColumn<QByteArray>("userId"); // null: no user id
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("flavour");
    QTest::addColumn<bool>("validFlavour");
    // The rule behind the rows: exactly one semicolon splits the user id into name and flavour.
    // With none or with two, the whole text is the name and the flavour becomes "WendroClient",
    // which isn't valid for the designer. Case is kept in the flavour but ignored when it is
    // judged, so "LOMVARD" is valid.
    QTest::newRow("designer") << QByteArray("RootDesigner;Lomvard") << "RootDesigner" << "Lomvard" << true;
    QTest::newRow("capitals") << QByteArray("RootDesigner;LOMVARD") << "RootDesigner" << "LOMVARD" << true;
    QTest::newRow("no semicolon") << QByteArray("RootDesigner") << "RootDesigner" << "WendroClient" << false;
    QTest::newRow("two semicolons") << QByteArray("a;b;Lomvard") << "a;b;Lomvard" << "WendroClient" << false;
    QTest::newRow("empty user") << QByteArray(";Lomvard") << "" << "Lomvard" << true;
    // A semicolon with nothing behind it counts as a split: the flavour stays empty and isn't
    // replaced by the default. Without any user id it is empty as well.
    QTest::newRow("empty flavour") << QByteArray("RootDesigner;") << "RootDesigner" << "" << false;
    QTest::newRow("no user id") << QByteArray() << "" << "" << false;
    // The user id is read as UTF-8: the eight bytes before the semicolon become a name of six
    // characters.
    QTest::newRow("utf-8") << QByteArray("J\xc3\xa9r\xc3\xb4me;Lomvard") << QString::fromUtf8("J\xc3\xa9r\xc3\xb4me") << "Lomvard" << true;
}

void tst_DesignerService::identity()
{
    QFETCH(QByteArray, userId);
    QFETCH(QString, userName);
    QFETCH(QString, flavour);
    QFETCH(bool, validFlavour);
    // The address is a number with the first part in its highest byte: 0x7F000001 is 127.0.0.1. A
    // null pointer stands for a request without a user id.
    const ClientConnectionInfo info = ConnectionManager::makeConnectionInfo(
        userId.isNull() ? nullptr : userId.constData(), "pw", 0x7F000001);
    QCOMPARE(info.userName, userName);
    QCOMPARE(info.flavour, flavour);
    QCOMPARE(info.password, QStringLiteral("pw"));
    QCOMPARE(info.clientIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(ConnectionManager::isValidFlavor(info), validFlavour);
    // Without a context there is no caller; the method must cope with the null pointer and return
    // an empty record.
    QCOMPARE(ConnectionManager::getConnectionInfo(nullptr).clientIp, QString());
}

void tst_DesignerService::clientAddress_data()
{
    QTest::addColumn<quint32>("ip");
    QTest::addColumn<QString>("text");
    // Each byte is one part, the highest first: 0x0A000005 gives 10, 0, 0 and 5; 0xC0A80114 gives
    // 192, 168, 1 and 20. The broadcast row has the top bit set and would show negative or wrong
    // parts if the number were treated as signed.
    QTest::newRow("private") << quint32(0x0A000005) << "10.0.0.5";
    QTest::newRow("broadcast") << quint32(0xFFFFFFFF) << "255.255.255.255";
    QTest::newRow("lan") << quint32(0xC0A80114) << "192.168.1.20";
    QTest::newRow("zero") << quint32(0) << "0.0.0.0";
}

void tst_DesignerService::clientAddress()
{
    QFETCH(quint32, ip);
    QFETCH(QString, text);
    QCOMPARE(ConnectionManager::formatIPv4(ip), text);
}

void tst_DesignerService::designerNeedsSecret_data()
{
    QTest::addColumn<QByteArray>("userId");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("designer");
    QTest::newRow("secret") << QByteArray("x;Lomvard") << kSecret << true;
    QTest::newRow("secret, capitals") << QByteArray("x;lOmVaRd") << kSecret << true;
    // The changed and the cut secrets test different things. Replacing 'f' alters four characters
    // and keeps the length of 64; the next two rows have matching characters but 63 and 65 of
    // them. A comparison that stops at the shorter text would accept those two.
    QTest::newRow("wrong secret") << QByteArray("x;Lomvard") << QByteArray(kSecret).replace('f', 'e') << false;
    QTest::newRow("secret prefix") << QByteArray("x;Lomvard") << kSecret.left(63) << false;
    QTest::newRow("secret longer") << QByteArray("x;Lomvard") << kSecret + "0" << false;
    QTest::newRow("no password") << QByteArray("x;Lomvard") << QByteArray() << false;
    // The right secret isn't enough: the flavour must be the designer's as well.
    QTest::newRow("client flavour") << QByteArray("x;WendroClient") << kSecret << false;
}

void tst_DesignerService::designerNeedsSecret()
{
    QFETCH(QByteArray, userId);
    QFETCH(QByteArray, password);
    QFETCH(bool, designer);
    const ClientConnectionInfo info = ConnectionManager::makeConnectionInfo(
        userId.constData(), password.isNull() ? nullptr : password.constData(), 0);
    QCOMPARE(ConnectionManager::isDesigner(info), designer);
    // Without a secret of the installation no caller is the designer.
    ConnectionManager::setDesignerSecret(QByteArray());
    // This matters most for the row without a password: its empty password must not be taken as
    // equal to the empty secret.
    QVERIFY(!ConnectionManager::isDesigner(info));
    // The secret is shared with the running listener, whose later tests log in with kSecret.
    ConnectionManager::setDesignerSecret(kSecret);
}

void tst_DesignerService::secretFile()
{
    const QString path = DVCore::DesignerSecret::filePath();
    // Checked before the first deletion: the path must lie in the temporary root, or in a data
    // root that the environment variable names, so that a test run doesn't delete the secret of a
    // real installation.
    QVERIFY(path.startsWith(m_root->path()) || !qEnvironmentVariableIsEmpty("LOMVARD_DATA_ROOT"));
    QFile::remove(path);
    // A missing file isn't an error for read(): it returns an empty array. ensure() is the call
    // that makes the file.
    QVERIFY(DVCore::DesignerSecret::read().isEmpty());
    const QByteArray made = DVCore::DesignerSecret::ensure();
    QCOMPARE(made.size(), 64);
    // Looks just at the bits for group and others, none of which may be set. The owner's bits are
    // left out of the comparison.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther
                                         | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QCOMPARE(DVCore::DesignerSecret::ensure(), made);
    QCOMPARE(DVCore::DesignerSecret::read(), made);
    // A damaged file is replaced by a new secret.
    {
        // The block closes the file, so the five bytes are on disk before read() looks at them.
        // Content that isn't a secret of the proper form must read as empty, which in turn makes
        // ensure() write a new one.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("short");
    }
    QVERIFY(DVCore::DesignerSecret::read().isEmpty());
    const QByteArray again = DVCore::DesignerSecret::ensure();
    QCOMPARE(again.size(), 64);
    QVERIFY(again != made);
    QVERIFY(DVCore::DesignerSecret::matches(again, again));
    // Two first starts racing: both get the one secret that is stored.
    for (int round = 0; round < 20; ++round) {
        // Each round has to start without a file, or both threads would just read the stored
        // secret and there would be no race. Twenty rounds, since a collision depends on timing
        // and one round could miss it.
        QVERIFY(QFile::remove(path));
        QByteArray first;
        QByteArray second;
        // The threads write into locals of this round by reference, so both must be waited for
        // before the arrays are compared or go out of scope.
        std::unique_ptr<QThread> a(QThread::create([&first] { first = DVCore::DesignerSecret::ensure(); }));
        std::unique_ptr<QThread> b(QThread::create([&second] { second = DVCore::DesignerSecret::ensure(); }));
        a->start();
        b->start();
        QVERIFY(a->wait(10000));
        QVERIFY(b->wait(10000));
        QCOMPARE(first.size(), 64);
        // A thread that loses the race must return the stored secret and not the one it made
        // itself; otherwise its process would refuse a designer that reads the file.
        QCOMPARE(first, second);
        QCOMPARE(DVCore::DesignerSecret::read(), first);
    }
    // After the races no file with such a name may remain beside the secret, for instance one from
    // a thread that came second.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList({"DesignerSecret.*"}, QDir::Files), QStringList());
    // Two empty values don't match, so a missing secret can't be met by a missing password.
    QVERIFY(!DVCore::DesignerSecret::matches(QByteArray(), QByteArray()));
}

void tst_DesignerService::looseSecretModesAreTightened_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    // This row is the control: modes that are right already must stay as they are. The others
    // loosen the folder, the file or both, so neither may be tightened only as a side effect of
    // the other.
    QTest::newRow("owner-only") << 0700 << 0600;
    QTest::newRow("folder open to all") << 0755 << 0600;
    QTest::newRow("file readable by the group") << 0700 << 0640;
    QTest::newRow("both open to all") << 0777 << 0666;
}

void tst_DesignerService::looseSecretModesAreTightened()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    const QString path = DVCore::DesignerSecret::filePath();
    const QString folder = QFileInfo(path).path();
    // Makes the file when an earlier row or test hasn't left one, and gives the value that must
    // survive the change of modes.
    const QByteArray made = DVCore::DesignerSecret::ensure();
    QCOMPARE(made.size(), 64);
    // As a restored backup may bring them back.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    QString problem;
    // The loose modes are corrected in place and the same secret is returned. Making a new one
    // would lock out a designer that still holds the old one. The problem text stays empty because
    // the correction succeeded.
    QCOMPARE(DVCore::DesignerSecret::ensure(&problem), made);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The keyword is needed, as the type and the function called below share the name "stat".
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask removes the file type bits from the mode. On a failure the values are printed in
    // decimal: 0700 appears as 448 and 0600 as 384.
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

// --- served operations ------------------------------------------------------------------------

void tst_DesignerService::listensOnLoopbackOnly()
{
    QCOMPARE(listeningAddress(m_port), QStringLiteral("0100007F"));
}

void tst_DesignerService::flowOperations()
{
    // Calls that succeed in the protocol can still say "no such flow" in their result. The outputs
    // below are therefore filled with the opposite of the expected value first, so that a result
    // that was never written isn't mistaken for a right answer.
    Client client(m_port, "RootDesigner;Lomvard", kSecret);

    sarocservice__GetFlowListResponse list;
    QCOMPARE(soap_call_sarocservice__GetFlowList(client.s(), client.url(), nullptr, list), SOAP_OK);
    QCOMPARE(list.flowList, std::vector<std::wstring>({L"1", L"2"}));

    std::wstring xml;
    QCOMPARE(soap_call_sarocservice__GetFlowById(client.s(), client.url(), nullptr, L"2", xml), SOAP_OK);
    QCOMPARE(QString::fromStdWString(xml), flowXml("2", "Two"));
    // An unknown id is answered with an empty text and not with a fault. The old content must be
    // gone afterwards.
    xml = L"stale";
    QCOMPARE(soap_call_sarocservice__GetFlowById(client.s(), client.url(), nullptr, L"9", xml), SOAP_OK);
    QVERIFY(xml.empty());

    sarocservice__GetAllFlows07Response all;
    QCOMPARE(soap_call_sarocservice__GetAllFlows07(client.s(), client.url(), nullptr, all), SOAP_OK);
    QCOMPARE(all.flowList.size(), size_t(2));
    QCOMPARE(QString::fromStdWString(all.flowList.at(0)), flowXml("1", "One"));

    std::wstring status;
    QCOMPARE(soap_call_sarocservice__GetFlowStatus(client.s(), client.url(), nullptr, L"1", status), SOAP_OK);
    QCOMPARE(status, std::wstring(L"Ready"));
    {
        TestSupport::LogCapture capture;
        QCOMPARE(soap_call_sarocservice__GetFlowStatus(client.s(), client.url(), nullptr, L"x", status), SOAP_OK);
        QCOMPARE(status, std::wstring(L"Ready"));
    }

    bool result = false;
    // Starting or stopping a flow that isn't loaded is answered true, whereas removing one is
    // answered false: just the removal reports whether there was something to do.
    QCOMPARE(soap_call_sarocservice__StartFlow(client.s(), client.url(), nullptr, L"nosuch", result), SOAP_OK);
    QVERIFY(result);
    result = false;
    QCOMPARE(soap_call_sarocservice__StopFlow(client.s(), client.url(), nullptr, L"nosuch", result), SOAP_OK);
    QVERIFY(result);
    result = true;
    QCOMPARE(soap_call_sarocservice__RemoveFlow(client.s(), client.url(), nullptr, L"nosuch", result), SOAP_OK);
    QVERIFY(!result);

    // Exporting an unknown flow gives a document with an Abort element instead of a fault, so a
    // caller has to look into the result.
    std::wstring exported = L"stale";
    const std::wstring target = QDir(m_root->path()).filePath("export.zip").toStdWString();
    QCOMPARE(soap_call_sarocservice__ExportFlow(client.s(), client.url(), nullptr, L"nosuch", target, exported), SOAP_OK);
    QCOMPARE(exported, std::wstring(L"<Data><Abort/></Data>"));

    // An empty id names no job, nor do ids of jobs not in the problem jobs
    // folder: nothing can be retried (retryAnswersWhetherQueued).
    result = true;
    QCOMPARE(soap_call_sarocservice__RetryJob(client.s(), client.url(), nullptr, L"", result), SOAP_OK);
    QVERIFY(!result);
    result = true;
    QCOMPARE(soap_call_sarocservice__RetryJobs(client.s(), client.url(), nullptr, {L"abcde", L""}, result), SOAP_OK);
    QVERIFY(!result);
    result = true;
    QCOMPARE(soap_call_sarocservice__RetryJobs(client.s(), client.url(), nullptr, {L"bcdef", L"Job_bcdef"}, result), SOAP_OK);
    QVERIFY(!result);

    SubmitResult submitted;
    // The text ends inside its first tag. The call itself succeeds and the result document is
    // filled in, while the comparison that follows makes sure no flow was added.
    QCOMPARE(soap_call_sarocservice__SubmitFlow(client.s(), client.url(), nullptr, L"<Data", false, submitted), SOAP_OK);
    QVERIFY(!submitted.resultXml.empty());
    QCOMPARE(m_server->listLoadedFlows(), QStringList({"1", "2"}));
}

// What designers say of the edits they hold: each asker hears of the
// others only, a designer that synced is no more named, a mark without a
// flow or designer is refused, and a removed flow takes its marks along.
void tst_DesignerService::editMarks()
{
    Client client(m_port, "RootDesigner;Lomvard", kSecret);
    // True needs both a successful call and a true result, so a fault and a refusal look alike to
    // the checks below.
    const auto mark = [&](const wchar_t *flow, const wchar_t *designer, const wchar_t *name, bool edited) {
        bool result = false;
        const int code = soap_call_sarocservice__SetFlowEdited(client.s(), client.url(), nullptr, flow, designer,
                                                               name, edited, result);
        return code == SOAP_OK && result;
    };
    // Asks who else edits the flow; `designer` is the session that asks and is left out of the
    // answer. A failed call returns "<fault>", which equals none of the expected lists and so
    // can't pass for "nobody".
    const auto editors = [&](const wchar_t *flow, const wchar_t *designer) {
        sarocservice__GetFlowEditorsResponse response;
        if (soap_call_sarocservice__GetFlowEditors(client.s(), client.url(), nullptr, flow, designer, response)
            != SOAP_OK)
            return QStringList{QStringLiteral("<fault>")};
        QStringList names;
        for (const std::wstring &name : response.editors)
            names.append(QString::fromStdWString(name));
        return names;
    };
    QVERIFY(mark(L"1", L"session-a", L"Anna", true));
    QVERIFY(mark(L"1", L"session-b", L"Bert", true));
    QVERIFY(mark(L"1", L"session-b", L"Bert", true)); // said again: one mark
    QCOMPARE(editors(L"1", L"session-a"), QStringList{"Bert"});
    // A session without a mark of its own hears of both, by name. That Bert appears once shows
    // that the repeated mark didn't add a second entry.
    QCOMPARE(editors(L"1", L"session-c"), (QStringList{"Anna", "Bert"}));
    QCOMPARE(editors(L"2", L"session-c"), QStringList());
    QVERIFY(mark(L"1", L"session-b", L"Bert", false));
    QCOMPARE(editors(L"1", L"session-a"), QStringList());
    QVERIFY(!mark(L"", L"session-a", L"Anna", true));
    QVERIFY(!mark(L"2", L"", L"Anna", true));
    QCOMPARE(editors(L"2", L"session-c"), QStringList());
    // Marks of a flow the server removes go with it (one it does not hold
    // keeps them: nothing was removed).
    bool removed = true;
    QCOMPARE(soap_call_sarocservice__RemoveFlow(client.s(), client.url(), nullptr, L"nosuch", removed), SOAP_OK);
    QVERIFY(!removed);
    QVERIFY(mark(L"nosuch", L"session-a", L"Anna", true));
    QCOMPARE(soap_call_sarocservice__RemoveFlow(client.s(), client.url(), nullptr, L"nosuch", removed), SOAP_OK);
    QCOMPARE(editors(L"nosuch", L"session-c"), QStringList{"Anna"});
    // Takes back the two marks still set, on flow 1 and on the unknown flow, so that later tests
    // find none.
    QVERIFY(mark(L"1", L"session-a", L"Anna", false));
    QVERIFY(mark(L"nosuch", L"session-a", L"Anna", false));
}

void tst_DesignerService::retryAnswersWhetherQueued_data()
{
    // `id` below the test's root when it begins with "/"; the warning the
    // refusal logs (empty: none), its argument the id as sent.
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("warning");
    // The job "abcde" waits in the problem jobs folder, with its record.
    QTest::newRow("job id") << "abcde" << true << QString();
    // "abcde" and "Job_abcde" name the same job, the second in the form the dashboard uses. In a
    // path the job is found by the file name, which begins with "_abcde_".
    QTest::newRow("dashboard id") << "Job_abcde" << true << QString();
    QTest::newRow("file with a job prefix")
        << "/ProblemFiles/One/_abcde_order.pdf" << true << QString();
    QTest::newRow("job not in the problem jobs folder")
        << "Job_bcdef" << false << "Error while retrying job with ID '%1': failed to find job";
    // The path leads into the problem jobs folder, but "order.pdf" has no "_abcde_" part before
    // it, so no job can be derived. The logged reason differs from that for a job that can't be
    // found.
    QTest::newRow("upload parked without a job prefix")
        << "/ProblemFiles/One/order.pdf" << false
        << "Error while retrying job with ID '%1': job prefix is empty";
    // Contains a slash but doesn't begin with one, so the test sends it as it stands and the
    // server looks for a job of that name.
    QTest::newRow("not a job id") << "a/b" << false
                                  << "Error while retrying job with ID '%1': failed to find job";
    // This warning has no place for an id, so the test expects it to be logged without an
    // argument.
    QTest::newRow("empty") << "" << false << "Failed to retry job. Job id is empty";
}

// A retry that can't happen is answered false, its reason logged with the
// id it was asked for; the others are queued.
void tst_DesignerService::retryAnswersWhetherQueued()
{
    // Not constant in use: rows that begin with "/" are turned into real paths further down, since
    // the root's name isn't known while the rows are made.
    QFETCH(QString, id);
    QFETCH(bool, queued);
    QFETCH(QString, warning);
    // The problem job "abcde", parked from a folder of the test's root.
    const QString problems = SarocServer::mServerSettings.getProblemFilesFolder();
    DVCore::ProblemJobManager::instance()->setProblemJobFolderPath(problems);
    const QString parked = problems + "/One/_abcde_order.pdf";
    // Set up when the file isn't there, in the first row or after a retry has taken it away, so
    // each row finds the job parked whatever ran before it.
    if (!QFileInfo::exists(parked)) {
        QVERIFY(QDir().mkpath(problems + "/One") && QDir().mkpath(m_root->path() + "/back"));
        QVERIFY(QFile(parked).open(QIODevice::WriteOnly));
        std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
        // The ticket must know its file and its problem job details before it is saved; save() is
        // what makes them available to the server's own lookup. The "back" folder has to exist,
        // because the retry leads there.
        ticket->setActiveFileName(m_root->path() + "/back/_abcde_order.pdf");
        DVCore::ProblemJobDetails details;
        details.retryJobPath = m_root->path() + "/back/_abcde_order.pdf";
        details.pathInProblemJobFolder = parked;
        QVERIFY(ticket->setProblemJobDetails(details));
        QVERIFY(ticket->save());
    }
    // Two kinds of path: "/ProblemFiles/One/order.pdf" is put below the temporary root, while the
    // row for the parked job gets exactly the path of the file made above, from the folder in the
    // settings.
    if (id.startsWith('/') && !id.contains("/ProblemFiles/One/_abcde_"))
        id = m_root->path() + id;
    else if (id.startsWith('/'))
        id = parked;
    Client client(m_port, "RootDesigner;Lomvard", kSecret);
    TestSupport::LogCapture capture;
    // Starts as the opposite of what is expected, so the answer must really have been written.
    bool result = !queued;
    QCOMPARE(soap_call_sarocservice__RetryJob(client.s(), client.url(), nullptr, id.toStdWString(), result),
             SOAP_OK);
    QCOMPARE(result, queued);
    if (warning.isEmpty())
        return;
    // The message is compared as its template, with the id as its argument, so the log must show
    // the id as it was sent, including "Job_" or the path.
    QVERIFY2(capture.contains(DVCore::SevWarning, warning, warning.contains("%1") ? id : QString()),
             qPrintable(capture.dump()));
}

void tst_DesignerService::refusedCallers_data()
{
    QTest::addColumn<QByteArray>("userId"); // null: no basic authentication
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("client flavour") << QByteArray("RootDesigner;WendroClient") << kSecret;
    QTest::newRow("wrong secret") << QByteArray("RootDesigner;Lomvard") << QByteArray("guess");
    // An empty but present password differs from the last row: here credentials are sent, there
    // the request carries none.
    QTest::newRow("empty secret") << QByteArray("RootDesigner;Lomvard") << QByteArray("");
    QTest::newRow("no authentication") << QByteArray() << QByteArray();
}

void tst_DesignerService::refusedCallers()
{
    QFETCH(QByteArray, userId);
    QFETCH(QByteArray, password);
    // Starts before the first call, so the refusals that the listener's thread logs fall into it.
    TestSupport::LogCapture capture;
    Client client(m_port, userId, password);
    bool result = true;
    // A fault that blames the caller, not the server. RemoveFlow is used because its effect would
    // be visible: had the check come after the work, flow 2 would be missing from the list below.
    QCOMPARE(soap_call_sarocservice__RemoveFlow(client.s(), client.url(), nullptr, L"2", result), int(SOAP_CLI_FAULT));
    QVERIFY2(client.faultString().contains("The user name or password is not accepted"), qPrintable(client.faultString()));
    // The core was not called: the flow is still there.
    QCOMPARE(m_server->listLoadedFlows(), QStringList({"1", "2"}));
    sarocservice__GetFlowListResponse list;
    QCOMPARE(soap_call_sarocservice__GetFlowList(client.s(), client.url(), nullptr, list), int(SOAP_CLI_FAULT));
    QVERIFY(list.flowList.empty());
    // The listener logs the refusal and goes on with the next connection.
    QTRY_VERIFY(capture.contains(DVCore::SevAssert, QString(), QStringLiteral("SarocGSoapThread::run"))
                || capture.dump().contains("The user name or password is not accepted"));
    // In the row with the client's flavour the right secret was sent, so this shows that a refused
    // password doesn't end up in the log.
    QVERIFY(!capture.dump().contains(QString::fromLatin1(kSecret)));
    Client designer(m_port, "RootDesigner;Lomvard", kSecret);
    QCOMPARE(soap_call_sarocservice__GetFlowList(designer.s(), designer.url(), nullptr, list), SOAP_OK);
    QCOMPARE(list.flowList.size(), size_t(2));
}

void tst_DesignerService::serverStatusForOthers()
{
    std::wstring status;
    // The status is the one call here that answers a caller who isn't the designer instead of
    // refusing it. Even with the right secret another flavour learns no more than that this is the
    // wrong server for it.
    Client other(m_port, "RootDesigner;WendroClient", kSecret);
    QCOMPARE(soap_call_sarocservice__GetServerStatus(other.s(), other.url(), nullptr, status), SOAP_OK);
    QCOMPARE(QString::fromStdWString(status), DVCore::XMLValues::INCORRECTSERVER);
    // The designer's flavour with a wrong secret is told that the secret is
    // not accepted, not that another server holds the port.
    Client wrongSecret(m_port, "RootDesigner;Lomvard", "guess");
    QCOMPARE(soap_call_sarocservice__GetServerStatus(wrongSecret.s(), wrongSecret.url(), nullptr, status), SOAP_OK);
    QCOMPARE(QString::fromStdWString(status), QStringLiteral("The designer secret is not accepted by this server"));
    Client designer(m_port, "RootDesigner;Lomvard", kSecret);
    status = L"stale";
    QCOMPARE(soap_call_sarocservice__GetServerStatus(designer.s(), designer.url(), nullptr, status), SOAP_OK);
    // Compared with what the core says when asked directly, as the text itself depends on the
    // server's state.
    QCOMPARE(QString::fromStdWString(status), m_server->status());
}

void tst_DesignerService::wiredOperations()
{
    // A third flow with a folder and a connection, and a job in that folder;
    // removed again at the end so that the other tests see flows 1 and 2.
    const QString in = m_root->makeFolder(QStringLiteral("in"));
    const QString out = m_root->makeFolder(QStringLiteral("out"));
    // Writes one folder object of a flow. Its values go in unescaped, so the paths of the
    // temporary root must be free of markup characters.
    auto folder = [](const QString &id, const QString &name, const QString &path) {
        return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields><Type>Folder</Type>"
                              "<Name>%2</Name><Path>%3</Path></Fields></Object>")
            .arg(id, name, path);
    };
    // Folder 1 "In" leads through connection 4 to folder 2 "Out". The rows below use these ids:
    // the connection is put on hold as 4 in flow 3, and jobs in "In" are evaluated for element 1.
    const QString xml = QStringLiteral("<Data Id=\"3\"><Header><Fields><Name>Three</Name>"
                                       "<FlowFolder>Three</FlowFolder></Fields></Header>")
        + folder("1", "In", in) + folder("2", "Out", out)
        + QStringLiteral("<Object Id=\"4\" Class=\"connection\"><Fields><Type>Move</Type>"
                         "<Sourceobject>1</Sourceobject><Destobject>2</Destobject><Hold>No</Hold>"
                         "</Fields></Object></Data>");
    QVERIFY(m_server->addFlow(DVCore::Flow::openFromString(xml)));
    // Removes the flow when the test method is left in whatever way. The check macros return from
    // the method on a failure, so a plain call at the end would be skipped and the following tests
    // would see three flows.
    struct RemoveFlow
    {
        SarocServer *server;
        ~RemoveFlow() { server->removeFlow(QStringLiteral("3")); }
    } removeFlow{m_server.get()};
    // The name carries the job's prefix between underscores; "0000G" is how the server finds the
    // ticket saved below for this file.
    m_jobPath = in + QStringLiteral("/_0000G_a.pdf");
    QVERIFY(QFile(m_jobPath).open(QIODevice::WriteOnly));
    {
        std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
        ticket->setFlowInfo(QStringLiteral("3"), QStringLiteral("Three"));
        ticket->setActiveFileName(m_jobPath);
        QVERIFY(ticket->save());
    }
    // Lies in the same folder but has no prefix in its name, so it is listed as a file without a
    // valid ticket and with empty columns.
    const QString plainFile = m_root->writeFile(QStringLiteral("in/plain.pdf"), "x");

    // Log messages for the message view, from one second ago on.
    DVCore::LogManager::instance()->setLogMessaging(DVCore::LogImmediate);
    // A second of margin, so that a message logged right away can't fall before the limit. UTC,
    // because the text sent to the server later ends in "Z".
    const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        std::unique_ptr<DVCore::Logging> log(
            DVCore::LogManager::createLogInterface("Proofing", "Three", "In", "3", "1"));
        DVCore::LogMessage fields;
        // This field comes back as the job name of the record, as the expected "Checked
        // a.pdf|Three|a.pdf" shows (message, flow, job).
        fields.file = QStringLiteral("a.pdf");
        log->log(DVCore::SevInfo, QStringLiteral("Checked %1"), QStringLiteral("a.pdf"), fields, false);
    }
    QList<KessikLog> stored;
    // The message may reach the database a moment later, so the query is repeated until it finds
    // something. The list is emptied before each try, so a result always belongs to the latest
    // query.
    QTRY_VERIFY([&] {
        stored.clear();
        m_server->kessikGetLogInfo(since, stored);
        return !stored.isEmpty();
    }());

    // Taken once here and used twice: as the expected answer of GetServerSettings and as a
    // document that SubmitSettings must accept.
    const QString settingsXml = SarocServer::getServerSettings();
    QVERIFY(settingsXml.contains("<UserPreferences"));
    const std::wstring wireSince =
        since.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ")).toStdWString();
    std::vector<CustomColumn> columns;
    // One expression per custom column, in order; jobText shows the columns 1, 2 and 5 of them.
    for (const char *expression : {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}) {
        CustomColumn column;
        column.editorType = L"sltextwithvar";
        column.expression = QString::fromLatin1(expression).toStdWString();
        columns.push_back(column);
    }
    VariableInfo context;
    context.jobPrefix = L"0000G";
    context.flowId = L"3";
    context.propName = L"P";
    context.objectId = L"1";
    // The flag alone doesn't make every text a condition: in the expected answer "[Job.Name]" has
    // gone through evaluateText and just "cond" through evaluateCondition.
    context.isCondition = true;
    // Path, prefix and a valid ticket, then three echoes. "text:c1||3|1|0000G" means expression
    // c1, no property, flow 3, element 1 and the job's ticket: from the path alone the server has
    // found the flow, the folder and the job.
    const QString jobWire = m_jobPath + "|0000G|true|text:c1||3|1|0000G|text:c2||3|1|0000G|text:c5||3|1|0000G";
    const QString plainWire = plainFile + "||false|||";

    // Each call answers its result as text, or "fault <code>: <text>".
    using Call = std::function<int(Client &, QString &)>;
    // One call and its expected answer. `call` fills in the text and returns the runtime's code;
    // the loop below checks the code first, because the text means nothing after a fault.
    struct Case
    {
        const char *operation;
        Call call;
        QString expected;
    };
    const QString logs = SarocServer::mServerSettings.getLogsFolder();
    const QString main = SarocServer::mServerSettings.getMainFolder();
    // The expected values are computed while this table is built, before any row runs. The rows
    // run in order, and the two for GetUniqueId depend on it: the counter starts at 0 and 1, 2 and
    // 3 are loaded, so the first call gives 4 and the next 5.
    const Case cases[] = {
        {"GetUniqueId: the loaded ids 1, 2 and 3 are skipped", [](Client &c, QString &a) {
             std::wstring id = L"stale";
             const int r = soap_call_sarocservice__GetUniqueId(c.s(), c.url(), nullptr, id);
             a = QString::fromStdWString(id);
             return r;
         }, "4"},
        {"GetUniqueId: the counter moved on", [](Client &c, QString &a) {
             std::wstring id;
             const int r = soap_call_sarocservice__GetUniqueId(c.s(), c.url(), nullptr, id);
             a = QString::fromStdWString(id);
             return r;
         }, "5"},
        {"GetServerSettings", [](Client &c, QString &a) {
             std::wstring xml;
             const int r = soap_call_sarocservice__GetServerSettings(c.s(), c.url(), nullptr, xml);
             a = QString::fromStdWString(xml);
             return r;
         }, settingsXml},
        {"SubmitSettings: the stored document", [&settingsXml](Client &c, QString &a) {
             bool result = false;
             const int r = soap_call_sarocservice__SubmitSettings(c.s(), c.url(), nullptr, settingsXml.toStdWString(), result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"SubmitSettings: another document", [](Client &c, QString &a) {
             // Set to true in the rows that expect false, and the other way round, so that an
             // answer that wasn't written fails the row.
             bool result = true;
             const int r = soap_call_sarocservice__SubmitSettings(c.s(), c.url(), nullptr, L"<Other/>", result);
             a = yesNo(result);
             return r;
         }, "false"},
        {"GetDatabase", [](Client &c, QString &a) {
             std::wstring path;
             const int r = soap_call_sarocservice__GetDatabase(c.s(), c.url(), nullptr, path);
             // Both sides are made absolute in the same way before they are compared. The user
             // database in the next row is compared as received, so that answer has to be an
             // absolute path already.
             a = QFileInfo(QString::fromStdWString(path)).absoluteFilePath();
             return r;
         }, QFileInfo(logs + "/ServerLogs.db3").absoluteFilePath()},
        {"GetUserDatabase", [](Client &c, QString &a) {
             std::wstring path;
             const int r = soap_call_sarocservice__GetUserDatabase(c.s(), c.url(), nullptr, path);
             a = QString::fromStdWString(path);
             return r;
         }, QFileInfo(main + "/UserDatabase.db3").absoluteFilePath()},
        {"GetProgressInfo", [](Client &c, QString &a) {
             std::wstring xml;
             const int r = soap_call_sarocservice__GetProgressInfo(c.s(), c.url(), nullptr, xml);
             a = QString::fromStdWString(xml);
             return r;
         }, m_server->getProgressInfo()},
        {"ResetStatistics", [](Client &c, QString &a) {
             bool result = false;
             const int r = soap_call_sarocservice__ResetStatistics(c.s(), c.url(), nullptr, result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"GetDashboardData", [](Client &c, QString &a) {
             std::wstring xml;
             const int r = soap_call_sarocservice__GetDashboardData(c.s(), c.url(), nullptr, xml);
             // White space around the document isn't part of what is checked; a line break at its
             // end must not matter.
             a = QString::fromStdWString(xml).trimmed();
             return r;
         }, "<DashboardData/>"},
        {"RetryDashboardItems: empty list", [](Client &c, QString &a) {
             // With nothing to retry, nothing can fail, so the answer is true. The next two rows
             // show that one item that can't be retried makes it false.
             bool result = false;
             const int r = soap_call_sarocservice__RetryDashboardItems(c.s(), c.url(), nullptr, {}, result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"RetryDashboardItems: a job not in the problem jobs folder", [](Client &c, QString &a) {
             bool result = true;
             const int r = soap_call_sarocservice__RetryDashboardItems(c.s(), c.url(), nullptr, {L"Job_0000Q"}, result);
             a = yesNo(result);
             return r;
         }, "false"},
        {"RetryDashboardItems: a process nothing answers to", [](Client &c, QString &a) {
             bool result = true;
             const int r = soap_call_sarocservice__RetryDashboardItems(c.s(), c.url(), nullptr, {L"Job_0000Q", L"Process_nothing", L"Job_0000R"}, result);
             a = yesNo(result);
             return r;
         }, "false"},
        {"GetConnectionData: unknown type", [](Client &c, QString &a) {
             sarocservice__GetConnectionDataResponse response;
             // The list is filled beforehand to show that the answer replaces the old content. The
             // unknown type itself is reported through the log, which is checked after the loop.
             response.values = {L"stale"};
             const int r = soap_call_sarocservice__GetConnectionData(c.s(), c.url(), nullptr, L"NoSuchType", L"<Data/>", L"1", L"4", L"Prop", L"info", response);
             a = texts(response.values);
             return r;
         }, ""},
        {"GetPluginData: unknown type", [](Client &c, QString &a) {
             sarocservice__GetPluginDataResponse response;
             response.values = {L"stale"};
             const int r = soap_call_sarocservice__GetPluginData(c.s(), c.url(), nullptr, L"NoSuchType", L"<Data/>", L"1", L"Prop", L"info", response);
             a = texts(response.values);
             return r;
         }, ""},
        {"SetHoldProperty: hold the connection", [](Client &c, QString &a) {
             bool result = false;
             // Takes effect on connection 4 of flow 3, which lives only as long as this test, so
             // no other test finds a connection on hold.
             const int r = soap_call_sarocservice__SetHoldProperty(c.s(), c.url(), nullptr, L"<HoldReleaseDescription FlowId=\"3\" ConnectionId=\"4\" Hold=\"Yes\"/>", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"SetHoldProperty: another document", [](Client &c, QString &a) {
             bool result = true;
             const int r = soap_call_sarocservice__SetHoldProperty(c.s(), c.url(), nullptr, L"<Other/>", result);
             a = yesNo(result);
             return r;
         }, "false"},
        {"GetFlowElements: problems first", [](Client &c, QString &a) {
             sarocservice__GetFlowElementsResponse response;
             // Three entries are there before the call, and exactly three come back: the response
             // replaces a list and doesn't append to it.
             response.elements.resize(3);
             const int r = soap_call_sarocservice__GetFlowElements(c.s(), c.url(), nullptr, L"3", response);
             QStringList items;
             for (const FlowElement &e : response.elements)
                 items.append(QString::fromStdWString(e.elementName) + '>' + QString::number(e.elementInConnection));
             a = items.join(',');
             return r;
         }, "Problems>1,In>0,Out>1"},
        {"GetFlowElements: unknown flow", [](Client &c, QString &a) {
             sarocservice__GetFlowElementsResponse response;
             response.elements.resize(1);
             const int r = soap_call_sarocservice__GetFlowElements(c.s(), c.url(), nullptr, L"9", response);
             a = QString::number(response.elements.size());
             return r;
         }, "0"},
        {"IsPropertyValid: unreadable flow", [](Client &c, QString &a) {
             bool result = false;
             // A property can't be judged against a flow that can't be read, and the answer is
             // then "valid", so the editor isn't stopped by it. The row for connections behaves
             // the same.
             const int r = soap_call_sarocservice__IsPropertyValid(c.s(), c.url(), nullptr, L"<Data", L"1", L"Path", L"x", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"IsConnectionPropertyValid: unreadable flow", [](Client &c, QString &a) {
             bool result = false;
             const int r = soap_call_sarocservice__IsConnectionPropertyValid(c.s(), c.url(), nullptr, L"<Data", L"1", L"4", L"Hold", L"x", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"ScanFoldersNow: unknown flow", [](Client &c, QString &a) {
             bool result = false;
             // As with StartFlow, a scan of a flow that isn't loaded is answered true: the result
             // doesn't tell whether anything was scanned.
             const int r = soap_call_sarocservice__ScanFoldersNow(c.s(), c.url(), nullptr, L"nosuch", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"ScanNow: unknown flow", [](Client &c, QString &a) {
             bool result = false;
             const int r = soap_call_sarocservice__ScanNow(c.s(), c.url(), nullptr, L"nosuch", L"1", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"ClearLeaveOriginalsList: unknown flow", [](Client &c, QString &a) {
             bool result = false;
             const int r = soap_call_sarocservice__ClearLeaveOriginalsList(c.s(), c.url(), nullptr, L"nosuch", L"1", result);
             a = yesNo(result);
             return r;
         }, "true"},
        {"GetKessikLogs: since a second ago", [&wireSince](Client &c, QString &a) {
             sarocservice__GetKessikLogsResponse response;
             const int r = soap_call_sarocservice__GetKessikLogs(c.s(), c.url(), nullptr, wireSince, response);
             QStringList items;
             for (const KessikLoggedRecord &record : response.kessikLogs) {
                 // Other messages may fall into the same second, so the row keeps just the "info"
                 // records of flow "Three".
                 if (record.type == L"info" && record.flowName == L"Three")
                     items.append(QString::fromStdWString(record.message) + '|' + QString::fromStdWString(record.flowName) + '|' + QString::fromStdWString(record.jobName));
             }
             a = items.join(',');
             return r;
         }, "Checked a.pdf|Three|a.pdf"},
        {"GetKessikLogs: a time in another format", [](Client &c, QString &a) {
             sarocservice__GetKessikLogsResponse response;
             // A text that isn't a time isn't refused. It counts as no limit: the number of
             // records equals that of a query with an invalid QDateTime, asked of the core
             // directly.
             const int r = soap_call_sarocservice__GetKessikLogs(c.s(), c.url(), nullptr, L"yesterday", response);
             a = QString::number(response.kessikLogs.size());
             return r;
         }, [this] { QList<KessikLog> all; m_server->kessikGetLogInfo(QDateTime(), all); return QString::number(all.size()); }()},
        {"GetJobDatasets: the embedded dataset", [](Client &c, QString &a) {
             sarocservice__GetJobDatasetsResponse response;
             const int r = soap_call_sarocservice__GetJobDatasets(c.s(), c.url(), nullptr, L"0000G", response);
             QStringList items;
             // The expected "|Embedded" is a dataset with an empty name and the model "Embedded".
             for (const DatasetInfo &d : response.datasets)
                 items.append(QString::fromStdWString(d.name) + '|' + QString::fromStdWString(d.model));
             a = items.join(',');
             return r;
         }, "|Embedded"},
        {"GetJobDatasets: no ticket", [](Client &c, QString &a) {
             sarocservice__GetJobDatasetsResponse response;
             response.datasets.resize(1);
             const int r = soap_call_sarocservice__GetJobDatasets(c.s(), c.url(), nullptr, L"0000Z", response);
             a = QString::number(response.datasets.size());
             return r;
         }, "0"},
        {"GetJobInfo: a prepared job", [this, &columns](Client &c, QString &a) {
             FilesPaneJobInfo info;
             const int r = soap_call_sarocservice__GetJobInfo(c.s(), c.url(), nullptr, m_jobPath.toStdWString(), columns, info);
             a = jobText(info);
             return r;
         }, jobWire},
        {"GetJobsInfo: the job and a file without prefix", [this, &columns, &plainFile](Client &c, QString &a) {
             sarocservice__GetJobsInfoResponse response;
             // The answers come in the order of the paths sent, and the file without a ticket
             // takes its place in the list instead of being left out.
             const int r = soap_call_sarocservice__GetJobsInfo(c.s(), c.url(), nullptr, {m_jobPath.toStdWString(), plainFile.toStdWString()}, columns, response);
             QStringList items;
             for (const FilesPaneJobInfo &info : response.jobsInfo)
                 items.append(jobText(info));
             a = items.join(',');
             return r;
         }, jobWire + ',' + plainWire},
        {"GetVariableValue: texts and a condition", [&context](Client &c, QString &a) {
             sarocservice__GetVariableValueResponse response;
             const int r = soap_call_sarocservice__GetVariableValue(c.s(), c.url(), nullptr, {L"[Job.Name]", L"cond"}, context, response);
             a = texts(response.values);
             return r;
         }, "text:[Job.Name]|P|3|1|0000G,cond:cond|P|1"},
        {"GetVariableValue: an empty list", [&context](Client &c, QString &a) {
             sarocservice__GetVariableValueResponse response;
             response.values = {L"stale"};
             const int r = soap_call_sarocservice__GetVariableValue(c.s(), c.url(), nullptr, {}, context, response);
             // The size is added because the joined text alone couldn't tell an empty list from
             // one with an empty text in it.
             a = texts(response.values) + QString::number(response.values.size());
             return r;
         }, "0"},
        {"GetVariableValue: job without ticket", [&context](Client &c, QString &a) {
             // A copy, since the shared context is used by the rows before. No ticket exists for
             // "0000Z", and the whole answer is then empty: the text "x" isn't evaluated without
             // its job.
             VariableInfo other = context;
             other.jobPrefix = L"0000Z";
             sarocservice__GetVariableValueResponse response;
             const int r = soap_call_sarocservice__GetVariableValue(c.s(), c.url(), nullptr, {L"x"}, other, response);
             a = QString::number(response.values.size());
             return r;
         }, "0"},
    };

    // Made after the table, so the messages looked for below come from the calls in the loop and
    // not from the preparation.
    TestSupport::LogCapture capture;
    Client designer(m_port, "RootDesigner;Lomvard", kSecret);
    for (const Case &row : cases) {
        // A visible start value: a row that fails to set its answer is reported with this text and
        // doesn't pass as an empty one.
        QString answer = QStringLiteral("<not set>");
        const int code = row.call(designer, answer);
        QVERIFY2(code == SOAP_OK, qPrintable(QStringLiteral("%1: fault %2: %3")
                                                 .arg(row.operation).arg(code).arg(designer.faultString())));
        // The row's label is in each message, because the loop makes one test of all rows and
        // stops at the first that fails.
        QVERIFY2(answer == row.expected, qPrintable(QStringLiteral("%1: answered \"%2\", expected \"%3\"")
                                                        .arg(row.operation, answer, row.expected)));
    }
    // The refusals of the core reached its log.
    QVERIFY2(capture.contains(DVCore::SevAssert, QStringLiteral("The file is not valid. Can't set hold property")),
             qPrintable(capture.dump()));
    QVERIFY2(capture.dump().contains("Plugin is missing: NoSuchType"), qPrintable(capture.dump()));
    QVERIFY2(capture.contains(DVCore::SevAssert, QStringLiteral("IJT pointer is null")), qPrintable(capture.dump()));
}

void tst_DesignerService::noOperationIsPending()
{
    // Every operation with an empty request: the designer gets an answer,
    // never the placeholder fault; another flavour gets the refusal.
    const QStringList operations{
        "GetUniqueId", "SubmitSettings", "GetServerSettings", "GetDatabase", "GetUserDatabase",
        "GetProgressInfo", "ResetStatistics", "GetDashboardData", "RetryDashboardItems",
        "GetConnectionData", "GetPluginData", "SetHoldProperty", "GetFlowElements",
        "IsPropertyValid", "IsConnectionPropertyValid", "ScanFoldersNow", "ScanNow",
        "ClearLeaveOriginalsList", "GetKessikLogs", "GetJobDatasets", "GetJobsInfo", "GetJobInfo",
        "GetVariableValue", "SetFlowEdited", "GetFlowEditors"};
    // User id and password in the form curl expects, split at the first colon. kSecret contains
    // none.
    const QByteArray auth = "RootDesigner;Lomvard:" + kSecret;
    TestSupport::LogCapture capture;
    for (const QString &operation : operations) {
        // An element without children is a valid request: missing values are read as empty, false
        // or 0 (see readerRules), so each operation must cope with such input.
        const QByteArray body = envelope11("<s:" + operation.toLatin1() + "/>");
        const QByteArray answer = curl({"-u", QString::fromLatin1(auth), "-H", "Content-Type: text/xml",
                                        QStringLiteral("http://127.0.0.1:%1/").arg(m_port)}, body);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), qPrintable(operation + ": " + answer));
        // The answer's element is named after the operation. GetJobInfo is the exception: its
        // result is a record written directly as FilesPaneJobInfo.
        QVERIFY2(answer.contains("<sarocservice:" + operation.toLatin1() + "Response")
                     || (operation == "GetJobInfo" && answer.contains("<FilesPaneJobInfo")),
                 qPrintable(operation + ": " + answer));
        QVERIFY2(!answer.contains("Operation not available"), qPrintable(operation));
    }
    Client other(m_port, "RootDesigner;WendroClient", kSecret);
    bool result = false;
    QCOMPARE(soap_call_sarocservice__ScanNow(other.s(), other.url(), nullptr, L"1", L"2", result), int(SOAP_CLI_FAULT));
    QVERIFY(other.faultString().contains("The user name or password is not accepted"));
}

// --- the binding's readers and writers ------------------------------------------------------------

void tst_DesignerService::readerRules_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("flowXml");
    QTest::addColumn<bool>("validate");
    // The children of a SubmitFlow request and what must be read from them. The two values are
    // compared only when the expected code is 0, so those in the rows with an error are
    // placeholders.
    QTest::newRow("plain") << QByteArray("<flowXml>a</flowXml><validate>true</validate>") << 0 << "a" << true;
    // Order doesn't matter, and blanks around a boolean are dropped. An empty boolean element is
    // read as false.
    QTest::newRow("order") << QByteArray("<validate>1</validate><flowXml>a</flowXml>") << 0 << "a" << true;
    QTest::newRow("blanks") << QByteArray("<flowXml>a</flowXml><validate> true </validate>") << 0 << "a" << true;
    QTest::newRow("zero") << QByteArray("<flowXml>a</flowXml><validate>0</validate>") << 0 << "a" << false;
    QTest::newRow("empty bool") << QByteArray("<flowXml>a</flowXml><validate/>") << 0 << "a" << false;
    // An unknown element is passed over, and a missing one leaves its default, an empty text or
    // false.
    QTest::newRow("missing") << QByteArray("<other>x</other>") << 0 << "" << false;
    // Booleans are strict in their spelling: "true", "1" and "0" are taken, while "True", "yes"
    // and "2" end the request with a type error instead of being read as false.
    QTest::newRow("capital True") << QByteArray("<flowXml>a</flowXml><validate>True</validate>") << int(SOAP_TYPE) << "" << false;
    QTest::newRow("yes") << QByteArray("<flowXml>a</flowXml><validate>yes</validate>") << int(SOAP_TYPE) << "" << false;
    QTest::newRow("two") << QByteArray("<flowXml>a</flowXml><validate>2</validate>") << int(SOAP_TYPE) << "" << false;
    QTest::newRow("typed boolean") << QByteArray("<flowXml>a</flowXml><validate xsi:type=\"xsd:boolean\">1</validate>") << 0 << "a" << true;
    // The binding's type for texts is called xsd:wstring, so a client that marks a text with the
    // usual xsd:string is refused. Texts without a type are accepted, as the other rows show.
    QTest::newRow("text typed string") << QByteArray("<flowXml xsi:type=\"xsd:string\">a</flowXml>") << int(SOAP_TYPE) << "" << false;
    QTest::newRow("text typed wstring") << QByteArray("<flowXml xsi:type=\"xsd:wstring\">a</flowXml>") << 0 << "a" << false;
    // The second of two equal elements is ignored and doesn't overwrite the first.
    QTest::newRow("first wins") << QByteArray("<flowXml>a</flowXml><flowXml>b</flowXml>") << 0 << "a" << false;
    QTest::newRow("default namespace child") << QByteArray("<flowXml xmlns=\"\">a</flowXml>") << 0 << "a" << false;
    // Named, decimal and hexadecimal references and raw UTF-8 side by side: &#233; and the bytes
    // C3 A9 give the same letter, and &#x20AC; gives the euro sign. &nbsp; isn't one of XML's own
    // five names but is understood here as U+00A0.
    QTest::newRow("references") << QByteArray("<flowXml>&lt;&#233;&#x20AC;&amp;&nbsp;\xc3\xa9</flowXml>") << 0 << QString::fromUtf8("<\xc3\xa9\xe2\x82\xac&\xc2\xa0\xc3\xa9") << false;
    QTest::newRow("white space kept") << QByteArray("<flowXml> a\tb </flowXml>") << 0 << " a\tb " << false;
    // An element marked as nil reads as an empty text, the same as a missing one.
    QTest::newRow("nil") << QByteArray("<flowXml xsi:nil=\"true\"/>") << 0 << "" << false;
}

void tst_DesignerService::readerRules()
{
    QFETCH(QByteArray, children);
    QFETCH(int, error);
    QFETCH(QString, flowXml);
    QFETCH(bool, validate);
    struct sarocservice__SubmitFlow request;
    // The declarations go into the start tag of the request, so the fragment can be read without
    // an envelope around it.
    const QByteArray xml = "<s:SubmitFlow " + QByteArray(kNs) + ">" + children + "</s:SubmitFlow>";
    const int result = readElement(xml, request, [](struct soap *soap, struct sarocservice__SubmitFlow *r) {
        return soap_read_sarocservice__SubmitFlow(soap, r);
    });
    QCOMPARE(result, error);
    if (!error) {
        QCOMPARE(QString::fromStdWString(request.flowXml), flowXml);
        QCOMPARE(request.validate, validate);
    }
}

void tst_DesignerService::integerAndListReading()
{
    sarocservice__GetFlowElementsResponse response;
    // Three rules in one text: integers may be negative, a missing integer becomes 0, and an
    // unknown element between two list items doesn't end the list.
    const QByteArray xml = "<s:GetFlowElementsResponse " + QByteArray(kNs) + ">"
        "<elements><elementName>a</elementName><elementInConnection>-1</elementInConnection></elements>"
        "<other/>"
        "<elements><elementName>b</elementName></elements>"
        "</s:GetFlowElementsResponse>";
    QCOMPARE(readElement(xml, response, [](struct soap *soap, sarocservice__GetFlowElementsResponse *r) {
                 return soap_read_sarocservice__GetFlowElementsResponse(soap, r);
             }), 0);
    QCOMPARE(response.elements.size(), size_t(2));
    QCOMPARE(response.elements.at(0).elementInConnection, -1);
    QCOMPARE(response.elements.at(1).elementName, std::wstring(L"b"));
    QCOMPARE(response.elements.at(1).elementInConnection, 0);
    // 2147483648 is one more than the largest 32-bit signed integer. It must be refused as a type
    // error and not wrap around to a negative number.
    const QByteArray tooLarge = "<s:GetFlowElementsResponse " + QByteArray(kNs) + ">"
        "<elements><elementInConnection>2147483648</elementInConnection></elements>"
        "</s:GetFlowElementsResponse>";
    QCOMPARE(readElement(tooLarge, response, [](struct soap *soap, sarocservice__GetFlowElementsResponse *r) {
                 return soap_read_sarocservice__GetFlowElementsResponse(soap, r);
             }), int(SOAP_TYPE));

    struct sarocservice__RetryJobs retry;
    // An empty element is an item of its own: the result has three texts, "a", an empty one and
    // "c". Dropping it would shift the others.
    const QByteArray runs = "<s:RetryJobs " + QByteArray(kNs) + ">"
        "<jobsPath>a</jobsPath><x/><jobsPath/><jobsPath>c</jobsPath></s:RetryJobs>";
    QCOMPARE(readElement(runs, retry, [](struct soap *soap, struct sarocservice__RetryJobs *r) {
                 return soap_read_sarocservice__RetryJobs(soap, r);
             }), 0);
    QCOMPARE(retry.jobsPath, std::vector<std::wstring>({L"a", L"", L"c"}));
}

void tst_DesignerService::writerIsPureAscii()
{
    struct soap *soap = soap_new();
    soap_set_namespaces(soap, sarocservice_namespaces);
    std::ostringstream out;
    soap->os = &out;
    sarocservice__GetFlowByIdResponse response;
    // Characters that need care in XML: the three markup signs, a line break of CR and LF, a tab,
    // and two letters beyond ASCII. E9 hex is 233 and 20AC hex is 8364, which are the numbers
    // expected in the output below.
    response.flowXml = L"<&>\r\n\t\u00e9\u20ac";
    DatasetInfo dataset;
    // Here each byte is one character with the byte's own number: E9 becomes &#233; and FF becomes
    // &#255;. The bytes aren't valid UTF-8 and must not be treated as such.
    dataset.body = std::string("x\xe9\xff&", 4);
    KessikLoggedRecord record;
    record.recId = -7;
    QCOMPARE(soap_write_sarocservice__GetFlowByIdResponse(soap, &response), SOAP_OK);
    const std::string first = out.str();
    soap_end(soap);
    // A second stream for the two records; the first output has been copied already, and the two
    // texts are joined for the checks.
    std::ostringstream out2;
    soap->os = &out2;
    // soap_write_... opens and closes the output by itself, but soap_put writes just the element,
    // so the start and end of sending have to be called around it.
    QCOMPARE(soap_begin_send(soap), SOAP_OK);
    QCOMPARE(dataset.soap_put(soap, "DatasetInfo", ""), SOAP_OK);
    QCOMPARE(record.soap_put(soap, "KessikLoggedRecord", ""), SOAP_OK);
    QCOMPARE(soap_end_send(soap), SOAP_OK);
    const QByteArray text = QByteArray::fromStdString(first + out2.str());
    soap_end(soap);
    soap_free(soap);
    // CR and LF are written as references because an XML reader turns a raw CR LF into a single
    // LF; the value read back at the end would then differ. The tab may stay as it is.
    QVERIFY2(text.contains("<flowXml>&lt;&amp;&gt;&#xD;&#xA;\t&#233;&#8364;</flowXml>"), text.constData());
    QVERIFY2(text.contains("<body>x&#233;&#255;&amp;</body>"), text.constData());
    QVERIFY2(text.contains("<recId>-7</recId>"), text.constData());
    QVERIFY(!text.contains("xsi:type"));
    // With nothing above 7F in it, the text means the same in UTF-8, Latin-1 and ASCII, whatever
    // encoding a reader assumes.
    for (char c : text)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    // Read back, the same values result.
    sarocservice__GetFlowByIdResponse back;
    const int start = text.indexOf("<sarocservice:GetFlowByIdResponse");
    // 35 is the length of the closing tag searched for, so `end` points just behind it. A change
    // of the tag's name needs a change of this number.
    const int end = text.indexOf("</sarocservice:GetFlowByIdResponse>") + 35;
    QCOMPARE(readElement(text.mid(start, end - start), back, [](struct soap *s, sarocservice__GetFlowByIdResponse *r) {
                 return soap_read_sarocservice__GetFlowByIdResponse(s, r);
             }), 0);
    QCOMPARE(back.flowXml, response.flowXml);
}

// --- raw requests ---------------------------------------------------------------------------------

void tst_DesignerService::rawFaults_data()
{
    QTest::addColumn<QStringList>("curlArguments");
    QTest::addColumn<QByteArray>("body"); // null: no body
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("fault");
    const QByteArray auth = "RootDesigner;Lomvard:" + kSecret;
    const QStringList post{"-u", QString::fromLatin1(auth), "-H", "Content-Type: text/xml"};
    // Names are matched with their case and their namespace. The fault repeats the name as the
    // caller wrote it, prefix included.
    QTest::newRow("letter case") << post << envelope11("<s:getFlowById><id>1</id></s:getFlowById>")
                                 << QByteArray("500") << QByteArray("Method 's:getFlowById' not implemented: method name or namespace not recognized");
    QTest::newRow("other namespace") << post << envelope11("<o:GetFlowById xmlns:o=\"urn:other\"><id>1</id></o:GetFlowById>")
                                     << QByteArray("500") << QByteArray("not implemented: method name or namespace not recognized");
    // No body, so curl sends a GET.
    QTest::newRow("get") << QStringList{"-u", QString::fromLatin1(auth)} << QByteArray()
                         << QByteArray("405") << QByteArray("HTTP GET method not implemented");
    QTest::newRow("true in capitals") << post << envelope11("<s:SubmitFlow><flowXml>a</flowXml><validate>True</validate></s:SubmitFlow>")
                                      << QByteArray("500") << QByteArray("Validation constraint violation: invalid value in element 'validate'");
    QTest::newRow("typed xsd:string") << post << envelope11("<s:GetFlowById><id xsi:type=\"xsd:string\">1</id></s:GetFlowById>")
                                      << QByteArray("500") << QByteArray("Validation constraint violation: type mismatch xsd:string in element 'id'");
    QTest::newRow("refused") << QStringList{"-u", "RootDesigner;WendroClient:x", "-H", "Content-Type: text/xml"}
                             << envelope11("<s:GetFlowList/>") << QByteArray("500") << QByteArray("The user name or password is not accepted");
    // The header block isn't known to the service, and it is marked as one that has to be
    // understood. SOAP demands a fault then, although the operation itself would succeed.
    QTest::newRow("must understand") << post
        << QByteArray(envelope11("<s:GetFlowList/>")).replace("<SOAP-ENV:Body>", "<SOAP-ENV:Header><h:x xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\"/></SOAP-ENV:Header><SOAP-ENV:Body>")
        << QByteArray("500") << QByteArray("must be understood");
    // The last two rows aren't faults: they show that the prefix is free as long as the namespace
    // is right. For them the "fault" column holds a part of the good answer.
    QTest::newRow("default namespace") << post
        << envelope11("<GetFlowList xmlns=\"urn:lomvard:sarocservice\"/>") << QByteArray("200") << QByteArray("<flowList>1</flowList><flowList>2</flowList>");
    QTest::newRow("other prefix") << post
        << envelope11("<q:GetFlowById xmlns:q=\"urn:lomvard:sarocservice\"><id>1</id></q:GetFlowById>") << QByteArray("200") << QByteArray("<flowXml>&lt;Data Id=\"1\"&gt;");
}

void tst_DesignerService::rawFaults()
{
    QFETCH(QStringList, curlArguments);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, fault);
    TestSupport::LogCapture capture;
    const QByteArray answer = curl(curlArguments + QStringList{QStringLiteral("http://127.0.0.1:%1/").arg(m_port)}, body);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    QVERIFY2(answer.contains(fault), answer.constData());
    QVERIFY2(answer.contains("Connection: close"), answer.constData());
    // The body begins four characters after the start of the blank line's CR LF CR LF.
    const int bodyStart = answer.indexOf("\r\n\r\n") + 4;
    // "Content-Length: " has 16 characters; the number runs from there to the CR. The length
    // announced must equal the bytes received, for faults too, or a client would wait for more or
    // cut the answer.
    const int length = answer.mid(answer.indexOf("Content-Length: ") + 16).split('\r').first().toInt();
    QCOMPARE(answer.size() - bodyStart, length);
}

void tst_DesignerService::soap12Answer()
{
    const QByteArray auth = "RootDesigner;Lomvard:" + kSecret;
    QByteArray body = envelope11("<s:GetFlowList/>");
    // The version follows from the envelope's namespace, so replacing this URI makes a SOAP 1.2
    // request of the 1.1 text. The answer must use the same namespace and the content type of 1.2.
    body.replace("http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope");
    const QByteArray answer = curl({"-u", QString::fromLatin1(auth), "-H", "Content-Type: application/soap+xml",
                                    QStringLiteral("http://127.0.0.1:%1/").arg(m_port)}, body);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY2(answer.contains("Content-Type: application/soap+xml; charset=utf-8"), answer.constData());
    QVERIFY2(answer.contains("xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""), answer.constData());
    QVERIFY2(answer.contains("<flowList>1</flowList><flowList>2</flowList>"), answer.constData());

    QByteArray unknown = envelope11("<s:Nothing/>");
    unknown.replace("http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope");
    const QByteArray fault = curl({"-u", QString::fromLatin1(auth), "-H", "Content-Type: application/soap+xml",
                                   QStringLiteral("http://127.0.0.1:%1/").arg(m_port)}, unknown);
    // A fault in 1.2 has other element names than in 1.1, Code among them, so this shows that
    // faults follow the request's version as well.
    QVERIFY2(fault.contains("SOAP-ENV:Code"), fault.constData());
    QVERIFY2(fault.contains("Method 's:Nothing' not implemented"), fault.constData());
}

void tst_DesignerService::oneRequestPerConnection()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray request = httpRequest(m_port, envelope11("<s:GetFlowList/>"), true);
    // Both requests go out at once, and the first asks to keep the connection. The server still
    // answers just one and closes, which also ends readUntilClosed before its time is up.
    socket.write(request + request);
    QVERIFY(socket.waitForBytesWritten(5000));
    const QByteArray answer = readUntilClosed(socket);
    QCOMPARE(answer.count("HTTP/1.1 200 OK"), 1);
    QVERIFY2(answer.contains("Connection: close"), answer.constData());
}

void tst_DesignerService::stalledConnectionHoldsNoOther()
{
    // A's request comes a byte at a time after its first half; B's complete
    // request is answered meanwhile, and A's once it is whole.
    const QByteArray request = httpRequest(m_port, envelope11("<s:GetFlowList/>"));
    QTcpSocket a;
    a.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    QVERIFY(a.waitForConnected(5000));
    // The index of the next byte of A's request to be sent.
    qsizetype sentA = request.size() / 2;
    a.write(request.left(sentA));
    QVERIFY(a.waitForBytesWritten(5000));
    QTcpSocket b;
    b.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    QVERIFY(b.waitForConnected(5000));
    b.write(request);
    QVERIFY(b.waitForBytesWritten(5000));
    QByteArray answerB;
    // Each round gives A one more byte and B up to 200 ms to answer, in at most 40 rounds. The
    // last byte of A is held back by the limit of size - 1, so A can't be complete before B's
    // answer is in; a server that took one connection at a time would fail here.
    for (int i = 0; i < 40 && !answerB.contains("</SOAP-ENV:Envelope>") && sentA < request.size() - 1; ++i) {
        a.write(request.mid(sentA++, 1));
        a.waitForBytesWritten(1000);
        b.waitForReadyRead(200);
        answerB += b.readAll();
    }
    QVERIFY2(answerB.startsWith("HTTP/1.1 200"), answerB.constData());
    QVERIFY2(answerB.contains("<flowList>1</flowList>"), answerB.constData());
    // Sends what is left, at least one byte, which completes A's request. It must be answered in
    // spite of the slow start.
    a.write(request.mid(sentA));
    QVERIFY(a.waitForBytesWritten(5000));
    const QByteArray answerA = readUntilClosed(a);
    QVERIFY2(answerA.startsWith("HTTP/1.1 200"), answerA.constData());
}

void tst_DesignerService::attachmentsLeaveNoFile()
{
    // A DIME message with one attachment: the envelope record, then a
    // record of 5 bytes. No operation takes it; its file goes when the
    // request ends.
    const QByteArray envelope = envelope11("<s:GetFlowList/>");
    // Builds one DIME record: a head of 12 bytes, then id, type and data, each filled up with zero
    // bytes to a multiple of four. The flags are 0x04 for the first record of a message and 0x02
    // for the last.
    auto record = [](quint8 flags, const QByteArray &type, const QByteArray &id, const QByteArray &data) {
        QByteArray r;
        // The version fills the upper five bits, so version 1 is 0x08. The first record's byte
        // becomes 0x0C and the last one's 0x0A.
        r.append(char(0x08 | flags));                  // version 1, MB/ME flags
        r.append(char(type.startsWith("http") ? 0x20 : 0x10)); // type format: URI or media type
        r.append(char(0));
        r.append(char(0));                             // options length
        // Numbers are written with the high byte first: the id "att1" gives 00 04.
        r.append(char(id.size() >> 8)).append(char(id.size()));
        r.append(char(type.size() >> 8)).append(char(type.size()));
        // The length is that of the data without its filling: "hello" is announced as 5 bytes and
        // takes up 8.
        const quint32 n = quint32(data.size());
        r.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        auto padded = [](QByteArray b) { while (b.size() % 4) b.append('\0'); return b; };
        return r + padded(id) + padded(type) + padded(data);
    };
    const QByteArray dime = record(0x04, "http://schemas.xmlsoap.org/soap/envelope/", "", envelope)
        + record(0x02, "data/bin", "att1", "hello");
    const QByteArray auth = "RootDesigner;Lomvard:" + kSecret;
    const QByteArray answer = curl({"-u", QString::fromLatin1(auth), "-H", "Content-Type: application/dime",
                                    QStringLiteral("http://127.0.0.1:%1/").arg(m_port)}, dime);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY2(answer.contains("<flowList>1</flowList>"), answer.constData());
    // Looked at once the answer is complete. Hidden files are included, as a temporary file might
    // be one.
    QCOMPARE(QDir(m_root->filePath("attachments")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Nor may the attachment have been put into the working directory of the process.
    QVERIFY(QDir::current().entryList({"dime*"}, QDir::Files).isEmpty());
}

void tst_DesignerService::othersAttachmentsNeverStored()
{
    // A caller without the secret announces an attachment of 64 MiB and
    // sends 8 MiB of it: nothing of it reaches the attachment folder while
    // it arrives, and the request ends long before the rest.
    const QByteArray envelope = envelope11("<s:GetFlowList/>");
    QByteArray first = dimeRecordHead(0x04, "http://schemas.xmlsoap.org/soap/envelope/", quint32(envelope.size()))
        + envelope;
    // The next record must begin at a multiple of four, so the envelope's data is filled up. The
    // announced size, set in the head, doesn't count these bytes.
    while (first.size() % 4)
        first.append('\0');
    // 64 MiB, or 67108864 bytes: announced in the record's head and in Content-Length, but never
    // sent in full. The request therefore can't end by being complete; the server has to end it.
    const quint32 size = 64u << 20;
    const QByteArray start = first + dimeRecordHead(0x02, "data/bin", size);
    const QByteArray http = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/dime\r\n"
                            "Authorization: Basic "
        + QByteArray("RootDesigner;Lomvard:guess").toBase64() + "\r\nContent-Length: "
        + QByteArray::number(qint64(start.size()) + size) + "\r\n\r\n";
    const QDir attachments(m_root->filePath("attachments"));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    QVERIFY(socket.waitForConnected(5000));
    socket.write(http + start);
    const QByteArray chunk(1 << 20, 'x');
    // Stops early when the server closes the connection, which it may do at any point. The folder
    // is checked after each MiB, because a file that is made and deleted again would escape a
    // check at the end.
    for (int i = 0; i < 8 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(chunk);
        socket.waitForBytesWritten(2000);
        QCOMPARE(attachments.entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    // Gives the server time to take in what is still on its way before the folder is looked at
    // once more.
    QThread::msleep(200);
    QCOMPARE(attachments.entryList(QDir::Files | QDir::Hidden), QStringList());
    readUntilClosed(socket, 10000);
    // Tells a close by the server from a mere end of the waiting time, which readUntilClosed
    // doesn't report.
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(attachments.entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_DesignerService::portTakenEndsListener()
{
    // Holds the port until the end of the test, so the second listener can't bind to it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    TestSupport::LogCapture capture;
    SarocGSoapThread listener(nullptr);
    listener.setPort(taken.serverPort());
    listener.start();
    // The thread has to end by itself; nobody calls stopListening here. Its port stays 0, which is
    // what makes waitForPort return false for such a listener.
    QVERIFY(listener.wait(10000));
    QCOMPARE(listener.boundPort(), 0u);
    bool logged = false;
    // The runtime's fault text begins with "Error " or "SOAP 1." and contains " fault: "; the
    // exact reason depends on the system and isn't compared.
    for (const QString &text : capture.operations(DVCore::SevAssert))
        logged = logged || ((text.startsWith("Error ") || text.startsWith("SOAP 1.")) && text.contains(" fault: "));
    QVERIFY2(logged, qPrintable(capture.dump()));
    // The running service is unaffected.
    Client designer(m_port, "RootDesigner;Lomvard", kSecret);
    sarocservice__GetFlowListResponse list;
    QCOMPARE(soap_call_sarocservice__GetFlowList(designer.s(), designer.url(), nullptr, list), SOAP_OK);
}

void tst_DesignerService::managerLifecycle()
{
    // The server's own manager: the secret comes from the data root, the
    // designer reads it there.
    ConnectionManager *manager = m_server->connectionManager();
    QVERIFY(manager);
    QVERIFY(ConnectionManager::m_pSarocServer == m_server.get());
    manager->designerListener()->setPort(0);
    manager->designerListener()->setTimeouts(1, 3, 10);
    // Finds a free port for the client service by opening one and closing it again, so that the
    // service can bind to it. The designer service needs no such step, as it is given port 0 and
    // asked for the result.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 clientPort = probe.serverPort();
    probe.close();
    manager->clientListener()->setPort(clientPort);
    manager->clientListener()->setSecureCommunication(0);
    // With no file there, the secret read after the start must have been made by startListening().
    QFile::remove(DVCore::DesignerSecret::filePath());
    QVERIFY(manager->startListening());
    const QByteArray secret = DVCore::DesignerSecret::read();
    QCOMPARE(secret.size(), 64);
    QVERIFY(waitForPort(*manager->designerListener()));
    const unsigned port = manager->designerListener()->boundPort();
    Client designer(port, "RootDesigner;Lomvard", secret);
    sarocservice__GetFlowListResponse list;
    QCOMPARE(soap_call_sarocservice__GetFlowList(designer.s(), designer.url(), nullptr, list), SOAP_OK);
    QCOMPARE(list.flowList.size(), size_t(2));
    // kSecret was replaced when the manager started, so it is refused now, although the other
    // listener has accepted it in the tests before.
    Client stale(port, "RootDesigner;Lomvard", kSecret);
    QCOMPARE(soap_call_sarocservice__GetFlowList(stale.s(), stale.url(), nullptr, list), int(SOAP_CLI_FAULT));
    // The client service stops first; the designer service still answers.
    manager->stopListening();
    QVERIFY(manager->clientListener()->isFinished());
    QCOMPARE(soap_call_sarocservice__GetFlowList(designer.s(), designer.url(), nullptr, list), SOAP_OK);
    // The second stage: now the designer service ends too, and the same call fails because nothing
    // answers on the port. What error it gives isn't checked.
    manager->finalizeNetwork();
    QVERIFY(manager->designerListener()->isFinished());
    QVERIFY(soap_call_sarocservice__GetFlowList(designer.s(), designer.url(), nullptr, list) != SOAP_OK);
    // The manager has set its own secret for the whole process; the shared fixture goes back to
    // the one it was set up with.
    ConnectionManager::setDesignerSecret(kSecret);
}

// Makes the main function, which runs the slots of the class. The .moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_DesignerService)
#include "tst_designerservice.moc"
