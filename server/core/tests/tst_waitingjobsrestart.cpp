// Jobs waiting in auto-managed folders across restarts of the real server
// program: a job in a checkpoint, in a submit point before a held
// connection and in a folder before a held connection is in the same
// folder after each of three restarts in a row (SIGTERM, kill -9 or "-t",
// then a start), for flows as a shop's admin writes them, as the designer
// makes them, imported from a ".sflow" package and imported from the
// sample packages; and the flow file then holds the folders' paths.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/prctl.h>
#include <memory>

using namespace DVCore;

namespace {

// Start-up and shutdown of a sanitizer build take their time.
const int kTimeout = 120000;
const char *const kArguments[] = {"tst_waitingjobsrestart", nullptr};

// One element or connection of the test flow.
struct Part
{
    QString id;
    QString kind; // element type, or "Move" / "Filter" for a connection
    QString name;
    QString path;                // "#automanaged#" or a folder; elements only
    QString source, destination; // connections only
    bool hold = false;
};

// In (the shop's folder) -> checkpoint "Approve" -> Out (the shop's folder);
// In -> "Wait" -> held -> Out; submit point "Submit" -> held -> "Approve".
QList<Part> approvalFlow(const QString &in, const QString &out)
{
    return {
        {"1", "Folder", "In", in, {}, {}, false},
        {"2", "Checkpoint", "Approve", "#automanaged#", {}, {}, false},
        {"3", "Folder", "Out", out, {}, {}, false},
        {"4", "SubmitPoint", "Submit", "#automanaged#", {}, {}, false},
        {"5", "Folder", "Wait", "#automanaged#", {}, {}, false},
        {"6", "Move", "", {}, "1", "2", false},
        {"7", "Move", "", {}, "1", "5", false},
        {"8", "Move", "", {}, "5", "3", true},
        {"9", "Filter", "", {}, "4", "2", true},
        {"10", "Move", "", {}, "2", "3", false},
    };
}

bool isConnection(const Part &part)
{
    return part.kind == "Move" || part.kind == "Filter";
}

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

// The flow as an admin or a script writes it into the flows folder: the
// fields it needs, every folder path "#automanaged#" without a recorded
// folder.
QByteArray handWritten(const QString &id, const QString &name, const QList<Part> &parts)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"%1\" State=\"Ready\">"
                                 "<Header><Fields>")
                      .arg(id)
        + field("Name", name) + field("FlowFolder", name) + field("LastObjId", "10")
        + QStringLiteral("</Fields></Header>");
    for (const Part &part : parts) {
        if (isConnection(part)) {
            xml += QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(part.id)
                + field("Type", part.kind) + field("Sourceobject", part.source)
                + field("Destobject", part.destination) + field("Hold", part.hold ? "Yes" : "No")
                + QStringLiteral("</Fields></Object>");
        } else {
            xml += QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(part.id)
                + field("Type", part.kind) + field("Name", part.name) + field("Path", part.path)
                + QStringLiteral("</Fields></Object>");
        }
    }
    return (xml + QStringLiteral("</Data>\n")).toUtf8();
}

QString defaultsFile(const QString &kind)
{
    const QString flow = QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/");
    if (kind == "Checkpoint" || kind == "SubmitPoint")
        return flow + "Communication/xml_" + kind + "Defaults.xml";
    if (isConnection(Part{{}, kind, {}, {}, {}, {}, false}))
        return flow + "Basics/xml_Connection" + kind + "Defaults.xml";
    return flow + "Basics/xml_" + kind + "Defaults.xml";
}

void setText(QDomElement fields, const QString &name, const QString &value)
{
    QDomElement element = fields.firstChildElement(name);
    if (element.isNull())
        element = fields.appendChild(fields.ownerDocument().createElement(name)).toElement();
    while (element.hasChildNodes())
        element.removeChild(element.firstChild());
    element.appendChild(fields.ownerDocument().createTextNode(value));
}

// The flow as the designer makes it: every element and connection from the
// element defaults with the values set on top, a folder path as the
// designer leaves it after a paste (an empty "AutomanagedPath"), or, for a
// package, the paths of the server the flow was exported from. The header
// carries the folder name the server gave it (none for a package).
QByteArray designerMade(const QString &id, const QString &name, const QList<Part> &parts,
                        const QString &exportedFrom)
{
    QDomDocument document;
    QDomElement data = document.createElement("Data");
    data.setAttribute("Id", id);
    data.setAttribute("State", "Ready");
    document.appendChild(data);
    QDomElement header = document.createElement("Header");
    data.appendChild(header);
    QDomElement headerFields = document.createElement("Fields");
    header.appendChild(headerFields);
    setText(headerFields, "Type", "Flow");
    setText(headerFields, "Name", name);
    setText(headerFields, "Running", "No");
    setText(headerFields, "Description", "Jobs wait for approval");
    setText(headerFields, "TimeStamp", "28.12.2026 10:00:00.000");
    setText(headerFields, "LastObjId", "10");
    if (exportedFrom.isEmpty())
        setText(headerFields, "FlowFolder", name);
    for (const Part &part : parts) {
        QDomDocument defaults;
        QFile file(defaultsFile(part.kind));
        if (!file.open(QIODevice::ReadOnly) || !defaults.setContent(&file))
            return QByteArray();
        QDomElement object = document.importNode(defaults.documentElement(), true).toElement();
        object.setAttribute("Id", part.id);
        QDomElement fields = object.firstChildElement("Fields");
        if (isConnection(part)) {
            setText(fields, "Sourceobject", part.source);
            setText(fields, "Destobject", part.destination);
            setText(fields, "Hold", part.hold ? "Yes" : "No");
        } else {
            setText(fields, "Name", part.name);
            setText(fields, "Path", part.path);
            QDomElement path = fields.firstChildElement("Path");
            if (part.path == "#automanaged#")
                path.setAttribute("AutomanagedPath",
                                  exportedFrom.isEmpty() ? QString()
                                                         : exportedFrom + "/automanaged/" + part.name);
            else
                path.removeAttribute("Subtype");
        }
        data.appendChild(object);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + document.toByteArray(4);
}

// A ".sflow" package holding the flow and the manifest an export writes.
bool writePackage(const QString &package, const QByteArray &flowXml)
{
    const QString folder = QFileInfo(package).absolutePath();
    if (!TestSupport::writeFile(folder + "/flow.xml", flowXml)
        || !TestSupport::writeFile(folder + "/manifest.xml",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>"
                                   "<ProductInfo>Lomvard Version 8</ProductInfo>"
                                   "<ExportFormatVersion>1.0</ExportFormatVersion>"
                                   "<FlowFile>flow.xml</FlowFile><WendroFlavour>Lomvard</WendroFlavour>"
                                   "</Manifest>\n"))
        return false;
    QProcess zip;
    zip.start("python3", {"-c",
                          "import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                          "    z.write(sys.argv[2], 'flow.xml')\n"
                          "    z.write(sys.argv[3], 'manifest.xml')\n",
                          package, folder + "/flow.xml", folder + "/manifest.xml"});
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

} // namespace

// One flow of the test: where it came from, its folders and its jobs.
struct Origin
{
    QString label;
    QString file;           // the flow file in the flows folder
    QString automanaged;    // its auto-managed root
    QString in;             // the shop's input folder; empty for the sample
    QStringList waiting;    // below the root: the folders that hold a waiting job
    QStringList folders;    // below the root: all its folders
    QMap<QString, QString> jobs; // folder -> the job waiting there
};

class tst_WaitingJobsRestart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void jobsStayInTheirFolders_data();
    void jobsStayInTheirFolders();
    void failedStoreKeepsTheOldFile();

private:
    QString appData() const { return m_data + "/systemdata/Tamsel Software/Lomvard Server"; }
    QString flowsFolder() const { return appData() + "/flows"; }
    // The data root with short scan periods and the flows `ids` recorded
    // as running, so every start reactivates them.
    bool prepareDataRoot(const QStringList &ids);
    // Imports the package with the server's own import (the server objects
    // of this process over the same data root, with the flows stored so
    // far), which stores the flow in the flows folder as a designer's
    // import does; the stored file.
    QString importPackage(const QString &package);
    // The flows of the four origins, stored in the flows folder.
    bool makeFlows(const QString &folder);
    // Starts the server program; with `fullFlows` its flows folder is a
    // full file system of its own (a small tmpfs in a private mount
    // namespace, holding the flow files of the folder and a filler).
    bool startServer(bool fullFlows = false);
    // A file as the running server sees it (through its mount namespace).
    QByteArray readAsServer(const QString &path) const;
    QStringList entriesAsServer(const QString &folder) const;
    // Ends the running server the way named ("sigterm", "kill", "terminate").
    bool endServer(const QString &how);
    int activationsLogged();

    QString m_data;
    QList<Origin> m_origins;
    std::unique_ptr<QProcess> m_server;
};

void tst_WaitingJobsRestart::initTestCase()
{
    // The server objects of this process (the import) name their folders
    // as the server program does.
    EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"), kArguments);
}

void tst_WaitingJobsRestart::cleanupTestCase()
{
    EnvManager::finalize();
}

bool tst_WaitingJobsRestart::prepareDataRoot(const QStringList &ids)
{
    QByteArray preferences = TestSupport::readFile(LOMVARD_PREFERENCES);
    for (const char *key : {"Processing/ScanInputFolderEverySeconds", "Processing/ScanIntermFolderEverySeconds"}) {
        const QByteArray marker = QByteArray("QSettingsKey=\"") + key + "\"";
        const int at = preferences.indexOf(marker);
        if (at < 0)
            return false;
        const int start = preferences.indexOf('>', at) + 1;
        const int end = preferences.indexOf('<', start);
        preferences.replace(start, end - start, "1");
    }
    return TestSupport::writeFile(appData() + "/settings/settingsNew.xml", preferences)
        && TestSupport::writeFile(m_data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                  "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8() + "\n")
        && TestSupport::writeFile(m_data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                  // Quoted: a ";" would start a comment.
                                  "[General]\nFlowsToReactivate=\"" + ids.join(';').toUtf8() + "\"\n")
        && TestSupport::giveServerFreePorts(m_data).isValid();
}

QString tst_WaitingJobsRestart::importPackage(const QString &package)
{
    AppPaths::setDataRoot(m_data);
    const auto restore = qScopeGuard([] { AppPaths::setDataRoot(QString()); });
    SarocServer::loadSettings();
    for (const QString &folder : {SarocServer::mServerSettings.getBaseFolder(),
                                  SarocServer::mServerSettings.getProblemFilesFolder(),
                                  SarocServer::mServerSettings.getFlowsFolder(),
                                  SarocServer::mServerSettings.getTempFolder()}) {
        if (!QDir().mkpath(folder))
            return QString();
    }
    const QStringList before = QDir(flowsFolder()).entryList({"*.xml"}, QDir::Files);
    SarocServer server;
    // The import keeps only the elements the server implements, and gives
    // a flow whose id is taken a new one.
    server.loadAllTools();
    QStringList loaded;
    QStringList notLoaded;
    if (!server.loadAllFlows(loaded, notLoaded))
        return QString();
    QString flowXml;
    QString resultXml;
    if (!server.importFlow(package, flowXml, resultXml)) {
        qWarning().noquote() << "import refused:" << resultXml;
        return QString();
    }
    QStringList added = QDir(flowsFolder()).entryList({"*.xml"}, QDir::Files);
    for (const QString &file : before)
        added.removeAll(file);
    return added.size() == 1 ? flowsFolder() + "/" + added.first() : QString();
}

bool tst_WaitingJobsRestart::makeFlows(const QString &folder)
{
    m_origins.clear();
    const QString backing = appData() + "/backing/";
    const auto approval = [&](const QString &label, const QString &name) {
        Origin origin;
        origin.label = label;
        origin.automanaged = backing + name + "/automanaged";
        origin.in = folder + "/" + name + "/In";
        origin.waiting = origin.folders = QStringList{"Approve", "Submit", "Wait"};
        QDir().mkpath(origin.in);
        QDir().mkpath(folder + "/" + name + "/Out");
        return origin;
    };
    const auto outOf = [&](const Origin &origin) { return QFileInfo(origin.in).absolutePath() + "/Out"; };

    // A sample as the wizard imports it, its output connection held.
    Origin sample;
    sample.label = "sample flow";
    sample.file = importPackage(QStringLiteral(LOMVARD_SAMPLE_FLOWS "/Hot folder.sflow"));
    std::unique_ptr<Flow> flow(sample.file.isEmpty() ? nullptr : Flow::open(sample.file));
    if (!flow || flow->getOutgoingConnections("1").size() != 1)
        return false;
    flow->getOutgoingConnections("1").first().getField("Hold").setValue("Yes");
    if (!flow->save(sample.file, false))
        return false;
    sample.automanaged = backing + flow->getFolderName() + "/automanaged";
    sample.waiting = QStringList{"Drop files here"};
    sample.folders = QStringList{"Drop files here", "Output"};
    m_origins << sample;

    // A package exported from another server.
    Origin package = approval("imported package", "Approval from a package");
    const QString packageFile = folder + "/package/Approval.sflow";
    if (!writePackage(packageFile, designerMade("1", "Approval from a package",
                                                approvalFlow(package.in, outOf(package)),
                                                "/elsewhere/backing/Approval from a package")))
        return false;
    package.file = importPackage(packageFile);
    m_origins << package;

    // Written into the flows folder by an admin or a script, and as the
    // designer makes a flow.
    Origin hand = approval("written by hand", "Approval by hand");
    hand.file = flowsFolder() + "/Flow_11.xml";
    if (!TestSupport::writeFile(hand.file, handWritten("11", "Approval by hand",
                                                       approvalFlow(hand.in, outOf(hand)))))
        return false;
    m_origins << hand;
    Origin designer = approval("made in the designer", "Approval from the designer");
    designer.file = flowsFolder() + "/Flow_12.xml";
    const QByteArray designerXml = designerMade("12", "Approval from the designer",
                                                approvalFlow(designer.in, outOf(designer)), QString());
    if (designerXml.isEmpty() || !TestSupport::writeFile(designer.file, designerXml))
        return false;
    m_origins << designer;

    QStringList ids;
    for (const Origin &origin : std::as_const(m_origins)) {
        std::unique_ptr<Flow> stored(origin.file.isEmpty() ? nullptr : Flow::open(origin.file));
        if (!stored)
            return false;
        ids << stored->getId();
    }
    ids.removeDuplicates();
    return ids.size() == m_origins.size() && prepareDataRoot(ids);
}

bool tst_WaitingJobsRestart::startServer(bool fullFlows)
{
    m_server.reset(new QProcess);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOMVARD_DATA_ROOT", m_data);
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // A test that dies takes its server with it.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (!fullFlows) {
        m_server->start(QStringLiteral(LOMVARD_SERVICE), {QStringLiteral("-e")});
        return m_server->waitForStarted(kTimeout);
    }
    // The shell and then the server take the process of unshare (exec).
    environment.insert("FLOWS", flowsFolder());
    environment.insert("SAVED", m_data + "/../saved flows");
    environment.insert("SERVER", QStringLiteral(LOMVARD_SERVICE));
    m_server->setProcessEnvironment(environment);
    m_server->start("unshare", {"-m", "sh", "-c",
                                "mount -t tmpfs -o size=64k tmpfs \"$FLOWS\" && cp \"$SAVED\"/* \"$FLOWS\"/ "
                                "&& { dd if=/dev/zero of=\"$FLOWS/filler\" bs=1k 2>/dev/null; true; } "
                                "&& exec \"$SERVER\" -e"});
    return m_server->waitForStarted(kTimeout);
}

QByteArray tst_WaitingJobsRestart::readAsServer(const QString &path) const
{
    return TestSupport::readFile(QStringLiteral("/proc/%1/root%2").arg(m_server->processId()).arg(path));
}

QStringList tst_WaitingJobsRestart::entriesAsServer(const QString &folder) const
{
    return TestSupport::entries(QStringLiteral("/proc/%1/root%2").arg(m_server->processId()).arg(folder));
}

bool tst_WaitingJobsRestart::endServer(const QString &how)
{
    if (how == "kill") {
        ::kill(pid_t(m_server->processId()), SIGKILL);
        return m_server->waitForFinished(kTimeout);
    }
    if (how == "sigterm") {
        m_server->terminate();
    } else {
        QProcess stop;
        stop.setProcessEnvironment(m_server->processEnvironment());
        stop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stop.setStandardOutputFile(QProcess::nullDevice());
        stop.start(QStringLiteral(LOMVARD_SERVICE), {QStringLiteral("-t")});
        if (!stop.waitForFinished(kTimeout) || stop.exitCode() != 0)
            return false;
    }
    return m_server->waitForFinished(kTimeout) && m_server->exitStatus() == QProcess::NormalExit
        && m_server->exitCode() == 0;
}

int tst_WaitingJobsRestart::activationsLogged()
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "activations");
        db.setDatabaseName(appData() + "/logs/ServerLogs.db3");
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec("select count(*) from logmessages where operation = 'Flow ''%1'' was activated'")
                && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("activations");
    return count;
}

void tst_WaitingJobsRestart::jobsStayInTheirFolders_data()
{
    // Each run holds a flow of each origin: written by hand, made in the
    // designer, imported from a package and imported from a sample.
    QTest::addColumn<QString>("restart");
    QTest::newRow("SIGTERM and start") << "sigterm";
    QTest::newRow("kill -9 and start") << "kill";
    QTest::newRow("-t and start") << "terminate";
}

void tst_WaitingJobsRestart::jobsStayInTheirFolders()
{
    QFETCH(QString, restart);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    m_data = root.filePath("data");
    const auto stopServer = qScopeGuard([this] {
        if (m_server && m_server->state() != QProcess::NotRunning) {
            m_server->kill();
            m_server->waitForFinished(kTimeout);
        }
        m_server.reset();
    });
    QVERIFY(makeFlows(root.filePath("shop")));
    // As such flows come: no folder recorded yet.
    for (const Origin &origin : std::as_const(m_origins))
        QVERIFY2(!TestSupport::readFile(origin.file).contains("AutomanagedPath=\"/"), qPrintable(origin.label));
    const int flows = int(m_origins.size());

    // The first start makes the folders; the jobs come and wait.
    QVERIFY(startServer());
    QVERIFY(QTest::qWaitFor([&] { return activationsLogged() >= flows; }, kTimeout));
    for (const Origin &origin : std::as_const(m_origins)) {
        for (const QString &folder : origin.waiting)
            QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(origin.automanaged + "/" + folder).isDir(); }, kTimeout),
                     qPrintable(origin.label + ": " + folder));
        if (origin.in.isEmpty()) {
            QVERIFY(TestSupport::writeFile(origin.automanaged + "/Drop files here/held.pdf", "%PDF held"));
        } else {
            QVERIFY(TestSupport::writeFile(origin.in + "/approve me.pdf", "%PDF approve"));
            QVERIFY(TestSupport::writeFile(origin.automanaged + "/Submit/submitted.pdf", "%PDF submitted"));
        }
    }
    const QRegularExpression prefixed(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    for (Origin &origin : m_origins) {
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         for (const QString &folder : std::as_const(origin.waiting)) {
                             const QStringList items = TestSupport::entries(origin.automanaged + "/" + folder);
                             if (items.size() != 1 || !prefixed.match(items.first()).hasMatch())
                                 return false;
                             origin.jobs[folder] = items.first();
                         }
                         return origin.in.isEmpty() || TestSupport::entries(origin.in).isEmpty();
                     },
                     kTimeout),
                 qPrintable(origin.label + ": " + TestSupport::tree(origin.automanaged).join(", ")));
    }

    // Three restarts in a row: each job is where it waited, nothing beside.
    for (int round = 1; round <= 3; ++round) {
        const int activations = activationsLogged();
        QVERIFY2(endServer(restart), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(startServer());
        QVERIFY2(QTest::qWaitFor([&] { return activationsLogged() >= activations + flows; }, kTimeout),
                 qPrintable(QStringLiteral("round %1: the flows were not activated again").arg(round)));
        for (const Origin &origin : std::as_const(m_origins)) {
            const QString where = QStringLiteral("round %1, %2: %3")
                                      .arg(round)
                                      .arg(origin.label, TestSupport::tree(origin.automanaged).join(", "));
            QVERIFY2(TestSupport::entries(origin.automanaged) == origin.folders, qPrintable(where));
            for (auto it = origin.jobs.cbegin(); it != origin.jobs.cend(); ++it)
                QVERIFY2(QFileInfo::exists(origin.automanaged + "/" + it.key() + "/" + it.value()), qPrintable(where));
        }
    }
    QVERIFY(endServer("sigterm"));

    // Each flow file holds the paths of its folders.
    for (const Origin &origin : std::as_const(m_origins)) {
        std::unique_ptr<Flow> flow(Flow::open(origin.file));
        QVERIFY2(flow, qPrintable(origin.label));
        QStringList recorded;
        for (const FlowObject &element : flow->getFlowObjects()) {
            const FlowObjectField path = element.getField("Path", false);
            if (!path.isNull() && path.getValue() == "#automanaged#")
                recorded << path.getProperty("AutomanagedPath");
        }
        recorded.sort();
        QStringList expected;
        for (const QString &folder : origin.folders)
            expected << origin.automanaged + "/" + folder;
        QVERIFY2(recorded == expected, qPrintable(origin.label + ": " + recorded.join(", ")));
    }
}

// The flow file can't be written at the reactivation (its file system is
// full): the old file stays as it was, the log names it, and the jobs
// waiting in the flow's folders are still there at the next start.
void tst_WaitingJobsRestart::failedStoreKeepsTheOldFile()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    m_data = root.filePath("data");
    const auto stopServer = qScopeGuard([this] {
        if (m_server && m_server->state() != QProcess::NotRunning) {
            m_server->kill();
            m_server->waitForFinished(kTimeout);
        }
        m_server.reset();
    });
    const QString in = root.filePath("shop/In");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(root.filePath("shop/Out")));
    const QByteArray flowXml = handWritten("11", "Approval by hand", approvalFlow(in, root.filePath("shop/Out")));
    const QString file = flowsFolder() + "/Flow_11.xml";
    QVERIFY(TestSupport::writeFile(file, flowXml));
    QVERIFY(TestSupport::writeFile(root.filePath("saved flows/Flow_11.xml"), flowXml));
    QVERIFY(prepareDataRoot({"11"}));
    const QString automanaged = appData() + "/backing/Approval by hand/automanaged";
    const QString message = QStringLiteral(
        "Flow file '%1' can't be stored with the paths of the flow's folders; the old file is kept");
    const auto storeFailures = [&] {
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "failures");
            db.setDatabaseName(appData() + "/logs/ServerLogs.db3");
            db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
            if (db.open()) {
                QSqlQuery query(db);
                query.prepare("select count(*) from logmessages where type = 'error' and operation = :operation "
                              "and argument = :argument and flow = 'Approval by hand'");
                query.bindValue(":operation", message);
                query.bindValue(":argument", file);
                if (query.exec() && query.next())
                    count = query.value(0).toInt();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase("failures");
        return count;
    };

    QString job;
    for (int run = 1; run <= 2; ++run) {
        const int activations = qMax(0, activationsLogged());
        const int failures = qMax(0, storeFailures());
        QVERIFY(startServer(true));
        QVERIFY2(QTest::qWaitFor([&] { return activationsLogged() > activations; }, kTimeout),
                 qPrintable(QStringLiteral("run %1: the flow was not activated").arg(run)));
        QVERIFY2(QTest::qWaitFor([&] { return storeFailures() > failures; }, kTimeout),
                 qPrintable(QStringLiteral("run %1: no message of the failed store").arg(run)));
        // The server's view of its flows folder: the old file, nothing
        // half-written beside it.
        QCOMPARE(readAsServer(file), flowXml);
        QCOMPARE(entriesAsServer(flowsFolder()), QStringList({"Flow_11.xml", "filler"}));
        if (run == 1) {
            QVERIFY(TestSupport::writeFile(in + "/approve me.pdf", "%PDF approve"));
            QVERIFY(QTest::qWaitFor([&] { return TestSupport::entries(automanaged + "/Approve").size() == 1; },
                                    kTimeout));
            job = automanaged + "/Approve/" + TestSupport::entries(automanaged + "/Approve").first();
        } else {
            QVERIFY2(QFileInfo::exists(job), qPrintable(TestSupport::tree(automanaged).join(", ")));
            QCOMPARE(TestSupport::entries(automanaged), QStringList({"Approve", "Submit", "Wait"}));
        }
        QVERIFY(endServer("sigterm"));
    }
}

QTEST_GUILESS_MAIN(tst_WaitingJobsRestart)
#include "tst_waitingjobsrestart.moc"
