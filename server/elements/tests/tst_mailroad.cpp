// Mail send inside the running server: jobs dropped into a folder go out
// as mails through aiosmtpd. A relay that puts messages off (greylisting:
// 451 to each message's first attempt) holds back only the message it
// answered; every other job's mail goes on at once, and each put-off one
// goes out at its own retry.
#include "server/elements/tests/roadserver.h"
#include "server/core/sarocserver.h"
#include "core/environment/apppaths.h"
#include "core/flow/flow.h"
#include "core/jobs/problemprocessmanager.h"
#include "mailtestsupport.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include "tests/support/timescale.h"
#include <QDir>
#include <QTest>
#include <memory>

using namespace DVCore;

namespace {

// A "minute" of the retry intervals in this test.
constexpr qint64 kMinute = 10000;

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString object(const QString &id, const QString &fields)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>%2</Fields></Object>")
        .arg(id, fields);
}

QString emailInfo(const QString &sendTo)
{
    return field(QStringLiteral("EmailInfo"),
                 QStringLiteral("<ValueDescription Type=\"emailinfo\"><Value SendTo=\"%1\" "
                                "UseHtml=\"No\"></Value></ValueDescription>")
                     .arg(sendTo.toHtmlEscaped()));
}

} // namespace

class tst_MailRoad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void greylistingHoldsBackNoOtherMail();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    std::unique_ptr<MailTest::Peer> m_smtp;
    QString m_in;
    QString m_spool;
};

void tst_MailRoad::init()
{
    m_root.reset(new TestSupport::TempRoot);
    AppPaths::setPluginsFolder(m_root->makeFolder("plugins"));
    m_spool = m_root->makeFolder("spool");
    m_in = m_root->makeFolder("flow/in");
    m_smtp = std::make_unique<MailTest::Peer>(QStringLiteral("smtpserver.py"),
                                              QStringList{m_spool, QStringLiteral("--greylist")});
    QVERIFY(m_smtp->port() != 0);
    CommonRetryThread::setMinuteLength(kMinute);
    const QString error = RoadServer::start(
        m_server, {{"MailSend/SMTPServerAddress", "127.0.0.1"},
                   {"MailSend/SMTPPort", QString::number(m_smtp->port())},
                   {"MailSend/SMTPAuth", "No"},
                   {"MailSend/ReplyEmailAddress", "server@example.com"},
                   {"MailSend/UserNameInEmails", "Lomvard"},
                   {"MailSecurity/SMTPSecurity", "None"},
                   {"ErrorHandling/RetryMailTransfers", "1"}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_MailRoad::cleanup()
{
    QVERIFY(RoadServer::stop(m_server));
    m_smtp.reset();
    CommonRetryThread::setMinuteLength(60000);
    AppPaths::setPluginsFolder(QString());
    m_root.reset();
}

void tst_MailRoad::greylistingHoldsBackNoOtherMail()
{
    TestSupport::LogCapture capture;
    QString xml = QStringLiteral("<Data Id=\"7\"><Header><Fields>") + field("Name", "Mailing")
        + field("FlowFolder", "Mailing") + QStringLiteral("</Fields></Header>");
    xml += object("1", field("Type", "Folder") + field("Name", "In") + field("Path", m_in));
    xml += object("2", field("Type", "MailSend") + field("Name", "Mailer") + field("Subject", "Proof")
                           + field("AttachFiles", "Yes") + emailInfo("desk@example.com"));
    xml += QStringLiteral("<Object Id=\"3\" Class=\"connection\"><Fields>") + field("Type", "Move")
        + field("Sourceobject", "1") + field("Destobject", "2") + field("Hold", "No")
        + QStringLiteral("</Fields></Object>");
    QVERIFY(m_server->addFlow(Flow::openFromString(xml + QStringLiteral("</Data>"))));
    m_server->startFlowById("7");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_server->getFlowState("7", true) == SarocServer::FlowRunning; }, 10000));

    constexpr int kJobs = 20;
    for (int i = 0; i < kJobs; ++i)
        TestSupport::writeFileOrFail(QDir(m_in).filePath(QStringLiteral("proof%1.pdf").arg(i, 2, 10, QLatin1Char('0'))),
                                     "%PDF-1.4 proof " + QByteArray::number(i));
    const auto sent = [&] {
        return QDir(m_spool).entryList({QStringLiteral("*.eml")}, QDir::Files).size();
    };
    // Each message waits one retry interval after its first attempt: every
    // one is out well within three intervals of the drop. A relay answer
    // that held the whole element sent one or two per interval.
    QVERIFY2(QTest::qWaitFor([&] { return sent() == kJobs; }, TestSupport::scaledMs(3 * kMinute + 15000)),
             qPrintable(QStringLiteral("%1 of %2 mails sent").arg(sent()).arg(kJobs)));
    QVERIFY(QTest::qWaitFor([&] { return QDir(m_in).isEmpty(); }, 30000));
    QVERIFY(ProblemProcessManager::instance()->getProblemObjects().isEmpty());
    QVERIFY(capture.contains(SevError, "Failed to send message; error message: %1",
                             "451 4.7.1 Greylisted, please try again later"));
}

QTEST_MAIN(tst_MailRoad)
#include "tst_mailroad.moc"
