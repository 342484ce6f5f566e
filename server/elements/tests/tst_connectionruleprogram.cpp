// The connection rule in the server program, on flows stored as an earlier
// version wrote them and activated at its start:
//  - FTP receive "Inbox" straight into FTP send "Outbox" on one FTP site
//    activates, and a file put in the receive folder arrives in the send
//    folder;
//  - In -> Compress -> Z1 and Z2 is refused at activation, the message
//    naming the tool, and a file dropped into In is not taken in (rather
//    than reaching Z1 only);
//  - In -> Compress -> Z1 beside it activates and zips;
//  - every pair of the built-in element kinds, In -> S -> T -> Out with
//    the connections the rule draws: a flow the rule refuses is not
//    activated, and a job dropped into an activated one is never failed
//    for a kind the engine can't hand it to;
//  - A -> Uncompress -> O beside a "Problem jobs" element -> Q, first
//    activated on a new data root: the job that fails reaches Q;
//  - three folders in a loop are refused at activation, naming the loop.
#include "serverprogram.h"
#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "server/elements/tests/ftptestsupport.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_connectionruleprogram", nullptr};

using namespace FlowXml;

// The names of the items below `root`, without a job's prefix.
QStringList namesBelow(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString name = QFileInfo(it.next()).fileName();
        static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
        names.append(name.remove(prefix));
    }
    names.sort();
    return names;
}

// The element kinds the server ships.
const QStringList &builtInKinds()
{
    static const QStringList kinds{
        "Application", "ArchiveHierarchy", "Folder",       "JobDismantler", "ProblemFilesFolder",
        "SubmitHierarchy", "Checkpoint",   "CheckpointViaMail", "FTPReceive", "FTPSend",
        "MailReceive",  "MailSend",        "SubmitPoint",  "ExportMetadata", "JDFPickup",
        "OpaquePickup", "XMLPickup",       "XMPPickup",    "XSLTTransform", "Compress",
        "FileType",     "RecycleBin",      "ScriptElement", "Uncompress"};
    return kinds;
}

// The kinds that keep a job by design and so may never hand it on by
// themselves: a person routes it, it is archived or thrown away, it waits
// for the application or for the metadata it picks up.
bool keepsJobs(const QString &kind)
{
    static const QStringList kinds{"Checkpoint", "CheckpointViaMail", "ArchiveHierarchy", "RecycleBin",
                                   "Application", "JDFPickup",         "OpaquePickup",     "XMLPickup",
                                   "XMPPickup"};
    return kinds.contains(kind);
}

// The kinds after which a job may be in none of the folders the test
// looks at: those that take a job where it lies, once what they wait for is
// there (the application, the metadata they pick up), so that it waits with
// the element before them; and the recycle bin, which throws it away.
bool leavesNoTrace(const QString &kind)
{
    static const QStringList kinds{"Application", "JDFPickup", "OpaquePickup", "XMLPickup", "XMPPickup",
                                   "RecycleBin"};
    return kinds.contains(kind);
}

// One flow of the pair table: In -> S -> T -> Out, each connection of the
// type the rule gives it (the pair's own always, as the source declares
// when the rule refuses it; the other two only where the rule draws them).
struct PairFlow
{
    QString name;
    QString sourceKind;
    QString targetKind;
    QByteArray file;
    QString in;           // the input folder; empty when nothing feeds S
    QString targetFolder; // T's folder, where it holds jobs in one
    QString out;
    bool refused = false; // by the rule
};

PairFlow pairFlow(int id, const QString &sourceKind, const QString &targetKind, const QString &root)
{
    PairFlow made;
    made.sourceKind = sourceKind;
    made.targetKind = targetKind;
    made.name = QStringLiteral("P%1_%2_%3").arg(id).arg(sourceKind, targetKind);
    const QString base = root + QLatin1Char('/') + made.name;
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QString::number(id)));
    const auto place = [&](int objectId, const QString &kind, const QString &name, const QString &path) {
        const DVCore::FlowObject *defaults = DVCore::FlowObject::getStaticObject(kind);
        DVCore::FlowObject placed = flow->createFromXml(defaults ? defaults->toXmlString() : QString());
        placed.setProperty(QStringLiteral("Id"), QString::number(objectId));
        placed.getField(QStringLiteral("Name"), true).setValue(name);
        // A folder of its own for every element that holds jobs in one.
        DVCore::FlowObjectField folderPath = placed.getField(QStringLiteral("Path"), false);
        if (!folderPath.isNull() && QDir().mkpath(path))
            folderPath.setValue(path);
        return placed;
    };
    const DVCore::FlowObject in = place(1, "Folder", "In", base + "/in");
    const DVCore::FlowObject source = place(2, sourceKind, "S", base + "/s");
    const DVCore::FlowObject target = place(3, targetKind, "T", base + "/t");
    const DVCore::FlowObject out = place(4, "Folder", "Out", base + "/out");
    if (!target.getField(QStringLiteral("Path"), false).isNull())
        made.targetFolder = base + "/t";
    const auto join = [&](int objectId, const DVCore::FlowObject &from, const DVCore::FlowObject &to,
                          bool always) {
        QStringList outgoing;
        for (const DVCore::FlowObject &c : flow->getOutgoingConnections(from.getProperty("Id")))
            outgoing.append(DVCore::ConnectionRule::fieldOf(c, "Type"));
        QString type = DVCore::ConnectionRule::connectionType(from, to, outgoing);
        if (type.isEmpty() && !always)
            return false;
        if (type.isEmpty())
            type = DVCore::ConnectionRule::fieldOf(from, "ConnectionType");
        flow->createFromXml(FlowXml::connection(objectId, type.isEmpty() ? QStringLiteral("Move") : type,
                                                from.getProperty("Id").toInt(), to.getProperty("Id").toInt()));
        return true;
    };
    join(6, source, target, true);
    if (join(5, in, source, false))
        made.in = base + "/in";
    if (join(7, target, out, false))
        made.out = base + "/out";
    made.refused = !DVCore::ConnectionRule::problems(*flow).isEmpty();
    QString objects;
    for (const DVCore::FlowObject &object : flow->getFlowObjects())
        objects += object.toXmlString();
    made.file = FlowXml::flowFile(id, made.name, objects, 7);
    return made;
}

// The log records of flow `flowName` of the server below `appData` with
// an operation like `pattern` and, unless empty, of type `type`.
int flowLogged(const QString &appData, const QString &flowName, const QString &pattern,
               const QString &type = QString())
{
    return ServerProgram::loggedCount(appData, pattern, flowName, type);
}

int itemsIn(const QString &folder)
{
    return folder.isEmpty() ? 0 : int(namesBelow(folder).size());
}

} // namespace

class tst_ConnectionRuleProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void receiverRelaysToSender();
    void toolWithTwoOutputsIsRefused();
    void problemJobsHandedOnInANewFlow();
    void loopOfFoldersIsRefused();
    void everyPairDeliversOrIsRefused();

private:
    QString shop(const QString &name) const { return m_root.filePath(name); }
    // How many log lines of the server have an operation like `pattern`.
    int logged(const QString &pattern) const;

    QTemporaryDir m_root;
    ServerProgram m_server;
    std::unique_ptr<FtpTest::Server> m_ftp;
    QString m_appData;
    QList<PairFlow> m_pairs;
};

void tst_ConnectionRuleProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    for (const char *name : {"In", "Z1", "Z2", "In2", "Z3", "A", "O", "Q", "L1", "L2", "L3"})
        QVERIFY(QDir().mkpath(shop(name)));
    m_ftp = std::make_unique<FtpTest::Server>();
    QVERIFY(m_ftp->port() != 0);
    QVERIFY(QDir().mkpath(m_ftp->path("in")) && QDir().mkpath(m_ftp->path("out")));

    const QString site = field("FTPServer", FtpTest::kHost) + field("FTPPort", QString::number(m_ftp->port()))
        + field("FTPLogin", FtpTest::kUser) + field("FTPPassword", FtpTest::kPassword)
        + field("FTPPassive", "Yes") + field("FTPTransferMode", "Yes");
    const QString relay = element(1, "FTPReceive", "Inbox",
                                  site + field("FTPDirectory", "/in") + field("CheckTime", "1")
                                      + field("SubfolderLevels", "0") + field("LeaveOriginals", "No"))
        + element(2, "FTPSend", "Outbox",
                  site + field("FTPDirectory", "/out") + field("StripUnikName", "Yes")
                      + field("DuplicateLogic", "Overwrite"))
        + connection(3, "Filter", 1, 2);
    const QString twice = folder(1, "In", shop("In")) + element(2, "Compress", "Zip", field("CompressLevel", "Yes"))
        + folder(3, "Z1", shop("Z1")) + folder(4, "Z2", shop("Z2")) + move(5, 1, 2) + move(6, 2, 3)
        + move(7, 2, 4);
    const QString once = folder(1, "In2", shop("In2")) + element(2, "Compress", "Zip once", field("CompressLevel", "Yes"))
        + folder(3, "Z3", shop("Z3")) + move(4, 1, 2) + move(5, 2, 3);
    // A job that fails in the tool goes to the flow's problem jobs, from
    // where the element hands it on.
    const QString problems = folder(1, "A", shop("A")) + element(2, "Uncompress", "Unpack", QString())
        + folder(3, "O", shop("O")) + element(4, "ProblemFilesFolder", "Problem jobs",
                                              field("ProblemFilesFolderScope", "This flow only"))
        + folder(5, "Q", shop("Q")) + move(6, 1, 2) + move(7, 2, 3) + connection(8, "Filter", 4, 5);
    const QString loop = folder(1, "L1", shop("L1")) + folder(2, "L2", shop("L2")) + folder(3, "L3", shop("L3"))
        + connection(4, "Filter", 1, 2) + connection(5, "Filter", 2, 3) + connection(6, "Filter", 3, 1);
    QStringList reactivated{"1", "2", "3", "4", "5"};
    int id = 100;
    for (const QString &sourceKind : builtInKinds()) {
        for (const QString &targetKind : builtInKinds()) {
            m_pairs.append(pairFlow(id, sourceKind, targetKind, m_root.filePath("pairs")));
            reactivated.append(QString::number(id++));
        }
    }
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flowFile(1, "Relay", relay, 3))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_2.xml", flowFile(2, "Zip twice", twice, 7))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_3.xml", flowFile(3, "Zip once", once, 5))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_4.xml", flowFile(4, "Problems relay", problems, 8))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_5.xml", flowFile(5, "Loop", loop, 6))
            || !TestSupport::writeFile(records, "[General]\nFlowsToReactivate=\"" + reactivated.join(';').toUtf8()
                                           + "\"\n"))
            return QStringLiteral("The flows could not be written");
        for (const PairFlow &pair : std::as_const(m_pairs)) {
            const QString name = QStringLiteral("/flows/Flow_%1.xml").arg(pair.name.mid(1).section('_', 0, 0));
            if (!TestSupport::writeFile(m_appData + name, pair.file))
                return QStringLiteral("The flow %1 could not be written").arg(pair.name);
        }
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConnectionRuleProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_ftp.reset();
}

int tst_ConnectionRuleProgram::logged(const QString &pattern) const
{
    return ServerProgram::loggedCount(m_appData, pattern);
}

void tst_ConnectionRuleProgram::receiverRelaysToSender()
{
    QVERIFY(m_ftp->put("in/order.pdf", "%PDF-1.4 order\n"));
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(m_ftp->path("out/order.pdf")) == "%PDF-1.4 order\n",
                             kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_ftp->path("in/order.pdf")), kTimeout);
    QCOMPARE(logged("Flow '%1' can't be activated: The connection from 'Inbox'%"), 0);
}

void tst_ConnectionRuleProgram::toolWithTwoOutputsIsRefused()
{
    QTRY_COMPARE_WITH_TIMEOUT(
        logged("Flow '%1' can't be activated: 'Zip' hands each job to one outgoing connection only, and has 2"),
        1, kTimeout);
    // A job for each: the one-output flow beside it zips its job, while
    // the refused flow, watching its folder no more than the other's is
    // watched, has taken nothing in.
    QVERIFY(TestSupport::writeFile(shop("In/a.txt"), "a"));
    QVERIFY(TestSupport::writeFile(shop("In2/once.txt"), "once"));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(shop("Z3")), QStringList{"once.txt.zip"}, kTimeout);
    QVERIFY(QFileInfo::exists(shop("In/a.txt")));
    QVERIFY(namesBelow(shop("Z1")).isEmpty());
    QVERIFY(namesBelow(shop("Z2")).isEmpty());
}

void tst_ConnectionRuleProgram::problemJobsHandedOnInANewFlow()
{
    QTRY_COMPARE_WITH_TIMEOUT(flowLogged(m_appData, "Problems relay", "Flow '%1' was activated"), 1, kTimeout);
    QVERIFY(TestSupport::writeFile(shop("A/broken.zip"), "not an archive"));
    QTRY_COMPARE_WITH_TIMEOUT(namesBelow(shop("Q")), QStringList{"broken.zip"}, kTimeout);
    QVERIFY(namesBelow(shop("O")).isEmpty());
}

void tst_ConnectionRuleProgram::loopOfFoldersIsRefused()
{
    QTRY_VERIFY_WITH_TIMEOUT(
        flowLogged(m_appData, "Loop", "%The connection from 'L3' to 'L1' closes a loop of folders%") >= 1,
        kTimeout);
    QCOMPARE(flowLogged(m_appData, "Loop", "Flow '%1' was activated"), 0);
}

// Every pair of the built-in kinds as the designer would draw it: what the
// rule refuses is not activated; what is activated takes a job in and
// hands it on, waits with it, or fails it for the element's own settings,
// never for want of a step that takes jobs into its target.
void tst_ConnectionRuleProgram::everyPairDeliversOrIsRefused()
{
    const auto settled = [this](const PairFlow &pair) {
        return flowLogged(m_appData, pair.name, "Flow '%1' was activated") > 0
            || flowLogged(m_appData, pair.name, "%not automatically reactivated%") > 0
            || flowLogged(m_appData, pair.name, "Flow '%1' can't be activated%") > 0;
    };
    QList<PairFlow> fed;
    int refused = 0;
    for (const PairFlow &pair : std::as_const(m_pairs)) {
        QTRY_VERIFY2_WITH_TIMEOUT(settled(pair), qPrintable(pair.name), kTimeout);
        const bool activated = flowLogged(m_appData, pair.name, "Flow '%1' was activated") > 0;
        QVERIFY2(!(pair.refused && activated),
                 qPrintable(pair.sourceKind + " -> " + pair.targetKind + ": refused by the rule, activated"));
        refused += pair.refused ? 1 : 0;
        if (activated && !pair.in.isEmpty()) {
            QVERIFY(TestSupport::writeFile(pair.in + "/job.txt", "job"));
            fed.append(pair);
        }
    }
    QVERIFY(refused > 0);
    QVERIFY(!fed.isEmpty());
    // Each job reaches Out, T's folder or the flow's problem jobs, unless
    // S keeps it or T leaves no trace of it; one that failed is told in the
    // log before it is parked.
    for (const PairFlow &pair : std::as_const(fed)) {
        if (keepsJobs(pair.sourceKind))
            continue;
        const QString parked = m_appData + "/ProblemFiles/" + pair.name;
        const auto arrived = [&] {
            return itemsIn(pair.in) == 0
                && (itemsIn(pair.out) > 0 || itemsIn(pair.targetFolder) > 0 || itemsIn(parked) > 0
                    || leavesNoTrace(pair.targetKind));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(arrived(), qPrintable(pair.name), kTimeout);
        if (itemsIn(parked) == 0)
            continue;
        QTRY_VERIFY2_WITH_TIMEOUT(flowLogged(m_appData, pair.name, "%", "error") > 0, qPrintable(pair.name),
                                  kTimeout);
        QVERIFY2(flowLogged(m_appData, pair.name, "Can't process job: encountered unknown tool%") == 0,
                 qPrintable(pair.sourceKind + " -> " + pair.targetKind + ": drawn, activated, every job fails"));
    }
}

QTEST_GUILESS_MAIN(tst_ConnectionRuleProgram)
#include "tst_connectionruleprogram.moc"
