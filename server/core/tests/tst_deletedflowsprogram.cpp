// The server program keeps the flows it deleted deleted: a designer's copy
// of a deleted flow, submitted after the server stopped and started again
// (or was killed right after it answered the deletion, or in the middle of
// it, between the record of the deletion and the removal of the flow's
// file), is refused, and neither the flow's file nor its folders come back.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "core/flow/flow.h"
#include "tests/support/files.h"
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_deletedflowsprogram", nullptr};
// The flow whose deletion the server program (built with the tests) ends
// itself with SIGKILL once the deletion is recorded.
const char *const kCutFlow = "Cut flow";

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString element(int id, const QString &type, const QString &name, const QString &more)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + field("Xpos", "0") + field("Ypos", "0") + "</Fields></Object>";
}

// A shop's input folder moving its jobs into a folder of the server's.
QString flowXml(const QString &id, const QString &name, const QString &input)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"" + id + "\"><Header><Fields>"
        + field("TimeStamp", QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss.zzz"))
        + field("FlowFolder", QString()) + field("LastObjId", "3") + field("Name", name) + "</Fields></Header>"
        + element(1, "Folder", "In", field("Path", input))
        + element(2, "Folder", "Wait", field("Path", "#automanaged#"))
        + "<Object Id=\"3\" Class=\"connection\"><Fields>" + field("Type", "Move") + field("Sourceobject", "1")
        + field("Destobject", "2") + field("Hold", "No") + "</Fields></Object></Data>\n";
}

} // namespace

class tst_DeletedFlowsProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void deletedFlowStaysDeleted_data();
    void deletedFlowStaysDeleted();

private:
    std::unique_ptr<SarocConnection> designer() const
    {
        return std::make_unique<SarocConnection>(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                                                 QString(), QStringLiteral("127.0.0.1"), m_server.designerPort());
    }
    // The flow files of the server that hold `name`.
    QStringList flowFilesNaming(const QString &name) const;
    // Submits the flow; its stored text on success, else empty with the
    // server's reasons in `result`.
    QString submit(SarocConnection &c, const QString &xml, QString *result = nullptr);

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
};

void tst_DeletedFlowsProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    qputenv("LOMVARD_TEST_KILL_DELETING_FLOW", kCutFlow);
    const QString error = m_server.start(kProgram, data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_DeletedFlowsProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QStringList tst_DeletedFlowsProgram::flowFilesNaming(const QString &name) const
{
    QStringList found;
    QDirIterator files(m_appData + "/flows", QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        if (TestSupport::readFile(file).contains(name.toUtf8()))
            found.append(file);
    }
    return found;
}

QString tst_DeletedFlowsProgram::submit(SarocConnection &c, const QString &xml, QString *result)
{
    QSignalSpy submitted(&c, &SarocConnection::flowSubmitted);
    QSignalSpy errors(&c, &SarocConnection::tcpError);
    c.submitFlow(xml, true);
    if (!QTest::qWaitFor([&] { return submitted.count() + errors.count() > 0; }, kTimeout) || errors.count() > 0
        || submitted.isEmpty())
        return QString();
    if (result)
        *result = submitted.at(0).at(1).toString();
    return submitted.at(0).at(2).toBool() ? submitted.at(0).at(0).toString() : QString();
}

void tst_DeletedFlowsProgram::deletedFlowStaysDeleted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("killed");
    QTest::newRow("stopped") << "Stopped flow" << false;
    QTest::newRow("killed right after the deletion") << "Killed flow" << true;
    // The server ends itself once the deletion is recorded, before the flow
    // file goes.
    QTest::newRow("killed between record and removal") << kCutFlow << true;
}

void tst_DeletedFlowsProgram::deletedFlowStaysDeleted()
{
    QFETCH(QString, name);
    QFETCH(bool, killed);
    const bool cut = name == QLatin1String(kCutFlow);
    const QString input = m_root.filePath(name + " input");
    QVERIFY(QDir().mkpath(input));

    auto c = designer();
    QSignalSpy ids(c.get(), &SarocConnection::uniqueIdArrived);
    c->getUniqueId();
    QTRY_COMPARE_WITH_TIMEOUT(ids.count(), 1, kTimeout);
    const QString id = ids.at(0).at(0).toString();
    QVERIFY(!id.isEmpty());
    // The designer's copy is the stored text it got back: it names the
    // server's version of the flow.
    const QString copy = submit(*c, flowXml(id, name, input));
    QVERIFY(!copy.isEmpty());
    std::unique_ptr<DVCore::Flow> held(DVCore::Flow::openFromString(copy));
    QVERIFY(held);
    const QString base = m_appData + "/backing/" + held->getFolderName();
    QVERIFY2(QFileInfo(base + "/automanaged/Wait").isDir(), qPrintable(base));
    const QStringList files = flowFilesNaming(name);
    QCOMPARE(files.size(), 1);

    QSignalSpy removed(c.get(), &SarocConnection::flowRemoved);
    c->removeFlow(id);
    if (cut) {
        // No answer: the program ended in the middle of the deletion, the
        // flow's file and folders still there.
        QVERIFY(m_server.waitForExit(kTimeout));
        QCOMPARE(flowFilesNaming(name), files);
        QVERIFY(QFileInfo(base).isDir());
        QVERIFY(TestSupport::readFile(m_appData + "/settings/DeletedFlows.xml").contains(id.toUtf8()));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, kTimeout);
        QCOMPARE(removed.at(0).at(1).toBool(), true);
    }
    if (cut) {
    } else if (killed) {
        // Nothing is given a chance to be written after the answer.
        QCOMPARE(::kill(pid_t(m_server.processId()), SIGKILL), 0);
    } else {
        QProcess stop;
        stop.setProcessEnvironment(m_server.environment());
        stop.start(kProgram, {QStringLiteral("-t")});
        QVERIFY(stop.waitForFinished(kTimeout));
        QCOMPARE(stop.exitCode(), 0);
    }
    QVERIFY(m_server.waitForExit(kTimeout));
    c.reset();
    if (!cut) {
        QVERIFY(!QFileInfo::exists(files.first()));
        QVERIFY(!QFileInfo::exists(base));
    }
    const QString restarted = m_server.restart();
    QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
    // The start finished the deletion and said so.
    QVERIFY(!QFileInfo::exists(files.first()));
    QVERIFY(!QFileInfo::exists(base));
    QCOMPARE(ServerProgram::loggedCount(m_appData, "%was being deleted when the server stopped%") > 0, cut);

    // A second designer still holds the copy and submits it.
    auto second = designer();
    QString result;
    QVERIFY(submit(*second, copy, &result).isEmpty());
    QVERIFY2(result.contains("deleted by another designer"), qPrintable(result));
    QVERIFY(!QFileInfo::exists(base));
    QVERIFY(flowFilesNaming(name).isEmpty());
    QStringList loaded;
    QVERIFY(second->flowIds(loaded));
    QVERIFY(!loaded.contains(id));
}

QTEST_MAIN(tst_DeletedFlowsProgram)
#include "tst_deletedflowsprogram.moc"
