// The connection rule in the server program, on flows stored as an earlier
// version wrote them and activated at its start:
//  - FTP receive "Inbox" straight into FTP send "Outbox" on one FTP site
//    activates, and a file put in the receive folder arrives in the send
//    folder;
//  - In -> Compress -> Z1 and Z2 is refused at activation, the message
//    naming the tool, and a file dropped into In is not taken in (rather
//    than reaching Z1 only);
//  - In -> Compress -> Z1 beside it activates and zips.
#include "serverprogram.h"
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

} // namespace

class tst_ConnectionRuleProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void receiverRelaysToSender();
    void toolWithTwoOutputsIsRefused();

private:
    QString shop(const QString &name) const { return m_root.filePath(name); }
    // How many log lines of the server have an operation like `pattern`.
    int logged(const QString &pattern) const;

    QTemporaryDir m_root;
    ServerProgram m_server;
    std::unique_ptr<FtpTest::Server> m_ftp;
    QString m_appData;
};

void tst_ConnectionRuleProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    for (const char *name : {"In", "Z1", "Z2", "In2", "Z3"})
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
    const QString records = data + "/settings/user/Tamsel Software/Lomvard Server.conf";
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        if (!TestSupport::writeFile(m_appData + "/flows/Flow_1.xml", flowFile(1, "Relay", relay, 3))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_2.xml", flowFile(2, "Zip twice", twice, 7))
            || !TestSupport::writeFile(m_appData + "/flows/Flow_3.xml", flowFile(3, "Zip once", once, 5))
            || !TestSupport::writeFile(records, "[General]\nFlowsToReactivate=\"1;2;3\"\n"))
            return QStringLiteral("The flows could not be written");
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

QTEST_GUILESS_MAIN(tst_ConnectionRuleProgram)
#include "tst_connectionruleprogram.moc"
