#pragma once
#include <csignal>
// A shop's own client of the client service as the tests write it: HTTP
// with basic authentication, SOAP envelopes and DIME messages made byte by
// byte and sent over a plain socket; and the server program it talks to,
// in a data root of its own, running the flow "Orders": a submit point
// into a checkpoint and on to an end folder.
#include "server/service/tests/dimerecord.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTest>
#include <memory>

namespace ClientWire {

// --- what a client writes ---------------------------------------------------------------------

inline QByteArray padded(QByteArray bytes)
{
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// One DIME record: version 1, `flags` (0x04 first, 0x02 last), the type as
// an absolute URI (SOAP envelope) or a media type, an id, no options.
inline QByteArray dimeRecord(quint8 flags, const QByteArray &type, const QByteArray &id, const QByteArray &data)
{
    // The head of a record without an id, its id put in after the 12 fixed
    // bytes (before the type) and its length into bytes 4 and 5.
    QByteArray record = dimeRecordHead(flags, type, quint32(data.size()));
    record[4] = char(id.size() >> 8);
    record[5] = char(id.size());
    return record.insert(12, padded(id)) + padded(data);
}

inline QByteArray envelope(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:mirabo=\"http://tempuri.org/mirabo.xsd\"><SOAP-ENV:Body>"
        + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The head of a POST of `length` bytes, logged in as `credentials`
// ("user:password").
inline QByteArray requestHead(quint16 port, const QByteArray &credentials, const QByteArray &contentType,
                              qsizetype length)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\nSOAPAction: \"\"\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nAuthorization: Basic "
        + credentials.toBase64() + "\r\n\r\n";
}

struct Answer
{
    int status = 0; // the HTTP status; 0 when none came
    QByteArray body;
    qint64 milliseconds = 0; // from the first byte sent to the end of the answer
};

// One request on a connection of its own, connected within `connectMs`:
// the answer once the server has closed the connection or has sent
// Content-Length bytes, or what came within `answerMs`. `headDelayMs`:
// how long the request follows the connect (a slow link).
inline Answer post(quint16 port, const QByteArray &credentials, const QByteArray &contentType,
                   const QByteArray &body, int connectMs, int answerMs, int headDelayMs = 0)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(connectMs))
        return {};
    if (headDelayMs > 0)
        QThread::msleep(static_cast<unsigned long>(headDelayMs));
    QElapsedTimer timer;
    timer.start();
    socket.write(requestHead(port, credentials, contentType, body.size()) + body);
    QByteArray received;
    while (timer.elapsed() < answerMs) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(200)
            && socket.state() != QAbstractSocket::ConnectedState)
            break;
        received += socket.readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        const QRegularExpressionMatch length =
            QRegularExpression(QStringLiteral("\r\nContent-Length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromLatin1(received.left(end)));
        if (end >= 0 && length.hasMatch() && received.size() - end - 4 >= length.captured(1).toLongLong())
            break;
    }
    received += socket.readAll();
    Answer answer;
    answer.milliseconds = timer.elapsed();
    const QRegularExpressionMatch status =
        QRegularExpression(QStringLiteral("^HTTP/1\\.[01] (\\d{3})")).match(QString::fromLatin1(received.left(20)));
    if (status.hasMatch())
        answer.status = status.captured(1).toInt();
    const qsizetype end = received.indexOf("\r\n\r\n");
    answer.body = end < 0 ? QByteArray() : received.mid(end + 4);
    return answer;
}

// The texts of every element `name` of an answer.
inline QStringList values(const QByteArray &body, const QString &name)
{
    QStringList found;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("<%1>([^<]*)</%1>").arg(name)).globalMatch(QString::fromUtf8(body));
    while (it.hasNext())
        found.append(it.next().captured(1));
    return found;
}

// --- what the server holds --------------------------------------------------------------------

// Every file below `path`, hidden ones included; `path` itself when it is
// a file.
inline QStringList filesBelow(const QString &path)
{
    if (QFileInfo(path).isFile())
        return {path};
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// The job items named `name` after their job prefix ("_<id>_<name>")
// directly in the folders.
inline QStringList jobItems(const QStringList &folders, const QString &name)
{
    QStringList found;
    const QRegularExpression pattern(QStringLiteral("^_[0-9A-Z]{5}_") + QRegularExpression::escape(name) + '$');
    for (const QString &folder : folders)
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            if (pattern.match(entry.fileName()).hasMatch())
                found.append(entry.absoluteFilePath());
    return found;
}

// --- the server program and its flow ----------------------------------------------------------

// The flow's ids as a client names them.
inline const QByteArray kFlow = "1";
inline const QByteArray kSubmitPoint = "2";
inline const QByteArray kCheckpoint = "3";

// How long the server program may take to start, stop or answer.
inline constexpr int kServerTimeout = 120000;

// An element of the flow from the defaults the designer makes it from (the
// file `defaults` below the folder `defaultsFolder`), with the fields
// given.
inline QDomElement flowObject(QDomDocument &document, const QString &defaultsFolder, const QString &defaults,
                              const QString &id, const QList<QPair<QString, QString>> &fields)
{
    QDomDocument source;
    QFile file(QDir(defaultsFolder).filePath(defaults));
    if (!file.open(QIODevice::ReadOnly) || !source.setContent(&file))
        return QDomElement();
    QDomElement object = document.importNode(source.documentElement(), true).toElement();
    object.setAttribute(QStringLiteral("Id"), id);
    QDomElement parent = object.firstChildElement(QStringLiteral("Fields"));
    for (const auto &[name, value] : fields) {
        QDomElement field = parent.firstChildElement(name);
        if (field.isNull())
            field = parent.appendChild(document.createElement(name)).toElement();
        while (field.hasChildNodes())
            field.removeChild(field.firstChild());
        field.appendChild(document.createTextNode(value));
        if (name == QLatin1String("Path"))
            field.setAttribute(QStringLiteral("Subtype"), QStringLiteral("choosefolder"));
    }
    return object;
}

// The server program (`program`, run in the foreground with `arguments`)
// in a data root of its own on free ports, with the flow "Orders" recorded
// as running: submit point "Orders in" -> checkpoint "Approve" (its jobs
// may be replaced) -> along "Print" (6) -> end folder "Printed" (4), and on
// request a second output.
// Used by the test's thread only.
class OrdersServer
{
public:
    OrdersServer(const QString &program, const QStringList &arguments)
        : m_program(program)
        , m_arguments(arguments)
    {
    }

    // Lays out below `root` the data root, the flow's folders, the ports and
    // the flow, made from the element defaults in `defaultsFolder`; what
    // failed, or nothing.
    QString setUp(const QString &root, const QString &defaultsFolder)
    {
        data = QDir(root).filePath(QStringLiteral("data"));
        submit = QDir(root).filePath(QStringLiteral("submit"));
        checkpoint = QDir(root).filePath(QStringLiteral("approve"));
        out = QDir(root).filePath(QStringLiteral("printed"));
        proofed = QDir(root).filePath(QStringLiteral("proofed"));
        for (const QString &folder : {submit, checkpoint, out, proofed})
            if (!QDir().mkpath(folder))
                return QStringLiteral("%1 could not be made").arg(folder);
        m_ports = TestSupport::giveServerFreePorts(data);
        if (!m_ports.isValid())
            return QStringLiteral("no free ports");
        port = m_ports.client;

        QDomDocument document;
        QDomElement flow = document.appendChild(document.createElement(QStringLiteral("Data"))).toElement();
        flow.setAttribute(QStringLiteral("Id"), QString::fromLatin1(kFlow));
        flow.setAttribute(QStringLiteral("State"), QStringLiteral("Ready"));
        QDomElement header = flow.appendChild(document.createElement(QStringLiteral("Header")))
                                 .appendChild(document.createElement(QStringLiteral("Fields")))
                                 .toElement();
        for (const auto &[key, value] : QList<QPair<QString, QString>>{{"Name", "Orders"},
                                                                      {"FlowFolder", "Orders"},
                                                                      {"TimeStamp", "01.01.2026 00:00:00.000"},
                                                                      {"LastObjId", secondOutput ? "12" : "6"}})
            header.appendChild(document.createElement(key)).appendChild(document.createTextNode(value));
        const QString submitPoint = QString::fromLatin1(kSubmitPoint);
        const QString checkpointId = QString::fromLatin1(kCheckpoint);
        QList<QDomElement> objects = {
            flowObject(document, defaultsFolder, "Communication/xml_SubmitPointDefaults.xml", submitPoint,
                       {{"Name", "Orders in"}, {"Path", submit}}),
            flowObject(document, defaultsFolder, "Communication/xml_CheckpointDefaults.xml", checkpointId,
                       {{"Name", "Approve"}, {"Path", checkpoint}, {"AllowReplacingJob", "Yes"}}),
            flowObject(document, defaultsFolder, "Basics/xml_FolderDefaults.xml", "4",
                       {{"Name", "Printed"}, {"Path", out}}),
            flowObject(document, defaultsFolder, "Basics/xml_ConnectionFilterDefaults.xml", "5",
                       {{"Sourceobject", submitPoint}, {"Destobject", checkpointId}}),
            flowObject(document, defaultsFolder, "Basics/xml_ConnectionMoveDefaults.xml", "6",
                       {{"Name", "Print"}, {"Sourceobject", checkpointId}, {"Destobject", "4"}}),
        };
        if (secondOutput)
            objects += {flowObject(document, defaultsFolder, "Basics/xml_FolderDefaults.xml", "11",
                                   {{"Name", "Proofed"}, {"Path", proofed}}),
                        flowObject(document, defaultsFolder, "Basics/xml_ConnectionMoveDefaults.xml", "12",
                                   {{"Name", "Proof"}, {"Sourceobject", checkpointId}, {"Destobject", "11"}})};
        for (const QDomElement &object : objects) {
            if (object.isNull())
                return QStringLiteral("an element's defaults are missing in ") + defaultsFolder;
            flow.appendChild(object);
        }
        if (!TestSupport::writeFile(appData() + QStringLiteral("/flows/Flow_1.xml"),
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + document.toByteArray(1))
            || !TestSupport::writeFile(data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf"),
                                       "[General]\nFlowsToReactivate=1\n"))
            return QStringLiteral("the flow could not be written");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOMVARD_DATA_ROOT"), data);
        environment.insert(QStringLiteral("LOMVARD_SYSTEMCTL"), QString());
        return QString();
    }

    // The server's own data folder in the data root.
    QString appData() const { return data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server"); }

    // True once the program has started (it may not answer yet).
    bool start()
    {
        // A port taken meanwhile by another program (while this one was
        // down): the server would run without that service. Fresh ones.
        if (!TestSupport::serverPortsStillFree(m_ports)) {
            m_ports = TestSupport::giveServerFreePorts(data);
            port = m_ports.client;
        }
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(m_program, m_arguments);
        return process->waitForStarted(kServerTimeout);
    }

    // Asks the running program to stop ("-t") and waits for its orderly
    // end; one that does not end is killed, and false. A program too busy
    // to answer the request within its few seconds (a sanitizer build at
    // work on a failing disk) is sent SIGTERM instead, which ends it in
    // order as well.
    bool stop()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return true;
        QProcess request;
        request.setProcessEnvironment(environment);
        request.start(m_program, {QStringLiteral("-t")});
        bool asked = request.waitForFinished(kServerTimeout) && request.exitCode() == 0;
        if (!asked && process->state() == QProcess::Running)
            asked = ::kill(pid_t(process->processId()), SIGTERM) == 0;
        if (!asked || !process->waitForFinished(kServerTimeout)) {
            process->kill();
            process->waitForFinished(kServerTimeout);
            return false;
        }
        return process->exitCode() == 0;
    }

    // True once the client service answers a CheckConnect sent as
    // `credentials` (any HTTP status), the program still running.
    bool answering(const QByteArray &credentials)
    {
        return QTest::qWaitFor([&] {
            return post(port, credentials, "text/xml", envelope("<mirabo:CheckConnect/>"), 30000, kServerTimeout)
                       .status
                != 0
                || process->state() != QProcess::Running;
        }, kServerTimeout) && process->state() == QProcess::Running;
    }

    // The first start lays out the user database; `sql` (statements for
    // sqlite3) goes into it once the program has stopped. The program is
    // left stopped. What failed, or nothing.
    QString addUsers(const QString &sql)
    {
        if (!start())
            return QStringLiteral("the server program did not start");
        QString users;
        const bool settled = QTest::qWaitFor([&] {
            QDirIterator it(data, {QStringLiteral("UserDatabase.db3")}, QDir::Files, QDirIterator::Subdirectories);
            users = it.hasNext() ? it.next() : QString();
            return !users.isEmpty() || process->state() != QProcess::Running;
        }, kServerTimeout);
        if (!settled || users.isEmpty())
            return QStringLiteral("the first start laid out no user database");
        if (!answering("carla:x"))
            return QStringLiteral("the client service did not answer");
        if (!stop())
            return QStringLiteral("the server program did not stop");
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {users, sql});
        if (!sqlite.waitForFinished(60000))
            return QStringLiteral("<sqlite3 did not end>");
        const QString output =
            QString::fromUtf8(sqlite.readAllStandardOutput() + sqlite.readAllStandardError()).trimmed();
        return sqlite.exitCode() == 0 || !output.isEmpty() ? output : QStringLiteral("<sqlite3 failed>");
    }

    QString data; // the data root
    QString submit; // the submit point's folder
    QString checkpoint; // the checkpoint's folder
    QString out; // the end folder
    // Set before setUp: the checkpoint has a second output, along "Proof"
    // (12) to the end folder "Proofed" (11); its "Allow multiple outputs"
    // stays as the defaults have it (No).
    bool secondOutput = false;
    QString proofed; // that end folder (made in every case)
    quint16 port = 0; // of the client service
    QProcessEnvironment environment;
    std::unique_ptr<QProcess> process; // the last one started

private:
    const QString m_program;
    TestSupport::ServerPorts m_ports;
    const QStringList m_arguments;
};

} // namespace ClientWire
