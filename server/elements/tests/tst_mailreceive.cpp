// The mail receiver against the test POP3 server: jobs and their tickets
// and "Email" datasets, safe job names, leave-originals, failures that keep
// the message on the server and never log the password, a hung retrieval
// cut by the watchdog from another thread, stop and wake of its thread.
#include "server/elements/mailreceive.h"
#include "server/elements/mailreceivetimerthread.h"
#include "server/elements/popmanager.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/alertmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/leaveoriginals.h"
#include "core/jobs/problemprocesstransfers.h"
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/metadata/metadata.h"
#include "core/plugin/idravonplugin.h"
#include "core/transfer/timewindow.h"
#include "mailtestsupport.h"
#include "tests/support/fakeclock.h"
#include "tests/support/files.h"
#include "tests/support/killedchild.h"
#include "tests/support/logcapture.h"
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QDirIterator>
#include <QProcess>
#include <QFileInfo>
#include <QSemaphore>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <unistd.h>

using namespace DVCore;

namespace {

const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Pop-Secret-81");
const QString kContext = QStringLiteral("MailReceive::onTimer");

QString accounts(const QStringList &entries)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"pop3accounts\">");
    for (const QString &entry : entries)
        xml += QStringLiteral("<Value>%1</Value>").arg(entry.toHtmlEscaped());
    return xml + QStringLiteral("</ValueDescription>");
}

// "SubfolderName|SendTo" entries of an "EmailInfo" value.
QString emailInfo(const QList<QPair<QString, QString>> &entries)
{
    QString xml = QStringLiteral("<ValueDescription Type=\"emailinfo\">");
    for (const auto &e : entries)
        xml += QStringLiteral("<Value SubfolderName=\"%1\" SendTo=\"%2\" UseHtml=\"No\"></Value>")
                   .arg(e.first.toHtmlEscaped(), e.second.toHtmlEscaped());
    return xml + QStringLiteral("</ValueDescription>");
}

using Fields = QList<QPair<QString, QString>>;

// The option that makes this program the child of killedPassMakesNoJobTwice:
// one pass of a receiver in the given data root, then it waits to be
// killed. It prints "flush N" after the N-th time the pass put jobs on the
// disk, waits there when N is the number it was given, and prints "done"
// after the pass.
const char kReceiveOption[] = "--receive-until-killed";

QString flowXml(const QString &type)
{
    return QStringLiteral("<Data Id=\"F7\" State=\"Running\"><Header><Fields><Name>Orders</Name>"
                          "<FlowFolder>Orders</FlowFolder></Fields></Header>"
                          "<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type>"
                          "<Name>Inbox</Name></Fields></Object></Data>")
        .arg(type);
}

Fields receiverFields(const QString &address, const QString &root)
{
    return {{"POP3Server", address},
            {"POP3Accounts", accounts({kUser + QLatin1Char(';') + kPassword})},
            {"InjectMessageAsFile", "No"},
            {"LeaveOriginalsListPath", root + QStringLiteral("/internal/listId1.xml")}};
}

void pause(int seconds)
{
    for (int i = 0; i < seconds * 10; ++i)
        QThread::msleep(100);
}

int receiveUntilKilled(const QString &root, const QString &address, int waitAt)
{
    if (!SarocServer::mServerSettings.loadUnrebootSetting(
            QStringLiteral("Processing/ConcurrentFileTransfers"), QStringLiteral("2")))
        return 2;
    IJT::setDir(root + QStringLiteral("/tickets"));
    MetadataManager::instance()->setDatasetsFolder(root + QStringLiteral("/datasets"));
    CountManager counters;
    counters.setTicketsFolder(root + QStringLiteral("/tickets"));
    if (!counters.setFileName(root + QStringLiteral("/settings/CountSettings.xml")))
        return 2;
    FileManager::instance()->setCountManager(&counters);
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml(QStringLiteral("MailReceive"))));
    FlowObject element = flow->getFlowObject(QStringLiteral("1"));
    for (const auto &field : receiverFields(address, root))
        element.createField(field.first).setValue(field.second, false);
    MailReceive receiver(element, flow.get(), nullptr);
    receiver.setDownloadFolder(root + QStringLiteral("/download"));
    const auto print = [](const QByteArray &line) {
        return ::write(STDOUT_FILENO, line.constData(), size_t(line.size())) == line.size();
    };
    int calls = 0;
    MailReceive::setFlushFunction([&](const QStringList &paths, QString *failed) {
        const bool ok = FileHandler::flushToDisk(paths, failed);
        print("flush " + QByteArray::number(++calls) + '\n');
        if (calls == waitAt)
            pause(280);
        return ok;
    });
    receiver.onTimer();
    print("done\n");
    pause(280);
    return 0;
}

} // namespace

class tst_MailReceive : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void checkTime_data();
    void checkTime();
    void otherTypeNeverRuns();
    void jobsOfAMessage_data();
    void jobsOfAMessage();
    void ticketAndDataset();
    void attachmentNamesStayInside();
    void safeJobName_data();
    void safeJobName();
    void locationAndExtraEmailInfo();
    void realAddress_data();
    void realAddress();
    void leaveOriginals();
    void stopWaitsForTheOriginalsRecord();
    void failedPlacementKeepsMessage();
    void unsavedOriginalsRecordKeepsJobsOut();
    void longKeyStagedWhereFound();
    void longKeyStagingRecovered_data();
    void longKeyStagingRecovered();
    void jobsOnDiskBeforeDelete();
    void cutRetrievalMakesNoJob();
    void damagedMessageParkedWhole_data();
    void damagedMessageParkedWhole();
    void killedPassMakesNoJobTwice_data();
    void killedPassMakesNoJobTwice();
    void accountProblems_data();
    void accountProblems();
    void badLoginKeepsPasswordOut();
    void hungRetrievalCutByWatchdog();
    void stopDuringRetrieval();
    void stoppedPassLeavesNoDuplicateJobs();
    void rememberedDeletionsSurviveRestart_data();
    void rememberedDeletionsSurviveRestart();
    void rememberedListUnreadable_data();
    void rememberedListUnreadable();
    void rememberedListPruned();
    void wakeStartsPassAtOnce();
    void pauseAfterPass_data();
    void pauseAfterPass();
    void closedTimeWindowSkipsPass();
    void noFreeTransferSlotSkipsPass();

private:
    MailReceive *makeReceiver(const Fields &fields, const QString &type = QStringLiteral("MailReceive"));
    void startServer(bool stall = false, const QStringList &options = {});
    // A receiver leaving the originals (the list at `listPath`) of a running
    // server whose mailbox holds message "m1" with attachment "a.pdf".
    MailReceive *keepingReceiver(const QString &listPath);
    // The message ids saved in the list file; "<none>" when it can't be read.
    static QStringList savedOriginals(const QString &listPath)
    {
        std::unique_ptr<LeaveOriginalsList> saved(LeaveOriginalsList::open(listPath));
        return saved ? saved->getStoredFilesPath() : QStringList{QStringLiteral("<none>")};
    }
    // The element's working data lies in "internal", as the flow's
    // validation sets it.
    Fields serverFields(const QString &mode = QStringLiteral("No")) const
    {
        return {{"POP3Server", m_server->address()},
                {"POP3Accounts", accounts({kUser + QLatin1Char(';') + kPassword})},
                {"InjectMessageAsFile", mode},
                {"LeaveOriginalsListPath", m_env->root.filePath(QStringLiteral("internal/listId1.xml"))}};
    }
    // The element's file of messages received but not yet deleted.
    QString rememberedPath() const
    {
        return m_env->root.filePath(QStringLiteral("internal/listId1.deletions.json"));
    }
    // Its entries as "account/id", sorted; "unreadable" when it is no list.
    QStringList remembered() const
    {
        QFile file(rememberedPath());
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("unreadable")};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.object().value(QStringLiteral("messages")).isArray())
            return {QStringLiteral("unreadable")};
        QStringList entries;
        for (const QJsonValue &value : document.object().value(QStringLiteral("messages")).toArray())
            entries << value.toArray().at(0).toString() + QLatin1Char('/') + value.toArray().at(1).toString();
        entries.sort();
        return entries;
    }
    QStringList jobs() const { return QDir(m_download).entryList(QDir::Files, QDir::Name); }
    QStringList jobNames() const
    {
        QStringList names;
        for (const QString &job : jobs())
            names << FileManager::fileNameWithoutPrefix(job);
        names.sort();
        return names;
    }
    std::unique_ptr<IJT> ticketOf(const QString &job) const
    {
        return std::unique_ptr<IJT>(FileManager::instance()->getFileIJT(QDir(m_download).filePath(job)));
    }
    // The tickets in the tickets folder.
    int ticketCount() const
    {
        int tickets = 0;
        QDirIterator it(m_env->tickets, {QStringLiteral("*.ijt")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++tickets;
        }
        return tickets;
    }
    int problemTransfers() const
    {
        int count = 0;
        for (const auto &map : ProblemTransferManager::instance()->getProblemObjects())
            count += map.size();
        return count;
    }

    std::unique_ptr<TicketTest::Environment> m_env;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    QString m_download;
    QString m_mailbox;
    std::unique_ptr<MailTest::Peer> m_server;
    std::vector<std::unique_ptr<Flow>> m_flows;
    std::vector<std::unique_ptr<MailReceive>> m_receivers;
};

void tst_MailReceive::init()
{
    m_env = std::make_unique<TicketTest::Environment>();
    m_download = m_env->root.makeFolder(QStringLiteral("download"));
    m_mailbox = m_env->root.makeFolder(QStringLiteral("mailbox"));
    m_env->root.makeFolder(QStringLiteral("internal"));
    AlertManager::instance()->setAcceptMessage(false);
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("ErrorHandling/AbortFileTransfersAfter"), QStringLiteral("120")));
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(
        QStringLiteral("Processing/ConcurrentFileTransfers"), QStringLiteral("2")));
    FileHandler::setWaitFunction([](int) {});
    m_log = std::make_unique<TestSupport::LogCapture>();
}

void tst_MailReceive::cleanup()
{
    m_receivers.clear();
    m_flows.clear();
    m_server.reset();
    m_log.reset();
    ProblemTransferManager::finalize();
    AlertManager::finalize();
    FileHandler::setWaitFunction({});
    MailReceive::setFlushFunction({});
    m_env.reset();
    // Every pass gave its transfer slot back.
    QCOMPARE(SarocServer::getFreeTaskSlots(DVCore::TaskCategoryFileTransfers),
             SarocServer::getTaskCategoryLimit(DVCore::TaskCategoryFileTransfers));
}

void tst_MailReceive::startServer(bool stall, const QStringList &options)
{
    QStringList arguments{m_mailbox, kUser, kPassword};
    if (stall)
        arguments << QStringLiteral("--stall-retr");
    arguments += options;
    m_server = std::make_unique<MailTest::Peer>(QStringLiteral("pop3server.py"), arguments);
    QVERIFY(m_server->port() != 0);
}

MailReceive *tst_MailReceive::keepingReceiver(const QString &listPath)
{
    if (!MailTest::writeMessage(m_mailbox, "m1",
                                MailTest::multipartMessage("Keep", "x", {{"a.pdf", "1"}})))
        return nullptr;
    startServer();
    if (!m_server || m_server->port() == 0)
        return nullptr;
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->setLeaveOriginals(true, LeaveOriginalsList::create(listPath, QStringLiteral("unnecessary")));
    return receiver;
}

MailReceive *tst_MailReceive::makeReceiver(const Fields &fields, const QString &type)
{
    std::unique_ptr<Flow> flow(Flow::openFromString(
        QStringLiteral("<Data Id=\"F7\" State=\"Running\"><Header><Fields><Name>Orders</Name>"
                       "<FlowFolder>Orders</FlowFolder></Fields></Header>"
                       "<Object Id=\"1\" Class=\"object\"><Fields><Type>%1</Type>"
                       "<Name>Inbox</Name></Fields></Object></Data>")
            .arg(type)));
    FlowObject element = flow->getFlowObject(QStringLiteral("1"));
    for (const auto &field : fields)
        element.createField(field.first).setValue(field.second, false);
    m_receivers.push_back(std::make_unique<MailReceive>(element, flow.get(), nullptr));
    m_flows.push_back(std::move(flow));
    m_receivers.back()->setDownloadFolder(m_download);
    return m_receivers.back().get();
}

void tst_MailReceive::checkTime_data()
{
    QTest::addColumn<QString>("checkTime");
    QTest::addColumn<qulonglong>("interval");
    QTest::newRow("10 minutes") << "10" << qulonglong(600000);
    QTest::newRow("0: at once") << "0" << qulonglong(0);
    QTest::newRow("5") << "5" << qulonglong(300000);
    QTest::newRow("missing: the default 10") << QString() << qulonglong(600000);
}

void tst_MailReceive::checkTime()
{
    QFETCH(QString, checkTime);
    QFETCH(qulonglong, interval);
    Fields fields;
    if (!checkTime.isNull())
        fields << qMakePair(QStringLiteral("CheckTime"), checkTime);
    MailReceive *receiver = makeReceiver(fields);
    QVERIFY(receiver->timerThread());
    QCOMPARE(qulonglong(receiver->timerThread()->interval()), interval);
    QCOMPARE(receiver->getType(), int(RunnableMailReceiver));
    QCOMPARE(receiver->getType(), 1);
    QCOMPARE(receiver->getElementId(), QStringLiteral("1"));
}

void tst_MailReceive::otherTypeNeverRuns()
{
    MailReceive *receiver = makeReceiver({}, QStringLiteral("FTPReceive"));
    QVERIFY(!receiver->timerThread());
    receiver->start();
    receiver->onTimer();
    receiver->wake();
    receiver->stop();
    QVERIFY(!m_log->contains(QStringLiteral("Mail receive was started")));
}

void tst_MailReceive::jobsOfAMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("stays"); // the message makes no job and stays on the server
    const QByteArray two = MailTest::multipartMessage(
        "Order 77", "Please print.", {{"a.pdf", "%PDF-1.4 a"}, {"b.txt", "bee"}});
    const QByteArray none = MailTest::textMessage("Hello", "Just text.");
    QTest::newRow("two attachments, always") << two << "Always"
                                             << QStringList{"Order 77.txt", "a.pdf", "b.txt"} << false;
    QTest::newRow("two attachments, if none") << two << "If no attachments"
                                              << QStringList{"a.pdf", "b.txt"} << false;
    QTest::newRow("two attachments, no") << two << "No" << QStringList{"a.pdf", "b.txt"} << false;
    QTest::newRow("text only, if none") << none << "If no attachments" << QStringList{"Hello.txt"} << false;
    QTest::newRow("text only, no") << none << "No" << QStringList{} << true;
    QTest::newRow("empty subject") << MailTest::textMessage("", "x") << "Always"
                                   << QStringList{"No subject.txt"} << false;
}

void tst_MailReceive::jobsOfAMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, mode);
    QFETCH(QStringList, names);
    QFETCH(bool, stays);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", message));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields(mode));
    receiver->onTimer();
    const QString noAttachment = QStringLiteral(
        "Message '%11' from '%12' has no attachment and stays on the mail server; \"Inject message "
        "as file\" set to \"If no attachments\" or \"Always\" takes its text in as a job");
    if (stays) {
        // The order text is not dropped: it stays where the shop has it,
        // said once, also after the next pass.
        receiver->onTimer();
        QCOMPARE(jobNames(), QStringList());
        QCOMPARE(m_log->operations(SevWarning).count(noAttachment), 1);
        QVERIFY2(m_log->find(noAttachment).argument.contains(QStringLiteral("Hello")),
                 qPrintable(m_log->find(noAttachment).argument));
        QCOMPARE(MailTest::mailboxNames(m_mailbox).size(), 1);
        QCOMPARE(problemTransfers(), 0);
        return;
    }
    QVERIFY(!m_log->contains(noAttachment));
    QVERIFY2(!m_log->contains(SevError, "Failed to receive message; error message: %1"),
             qPrintable(m_log->dump()));
    QCOMPARE(jobNames(), names);
    for (const QString &job : jobs()) {
        QVERIFY(!FileManager::getPrefix(job).isEmpty());
        std::unique_ptr<IJT> ticket = ticketOf(job);
        QVERIFY(ticket);
        std::unique_ptr<Metadata> email(ticket->getDataset(QStringLiteral("Email")));
        QVERIFY2(email, qPrintable(job));
        QCOMPARE(email->getModel(), QStringLiteral("XML"));
    }
    // Every job placed: the message is deleted (on the session's QUIT).
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    QVERIFY(m_log->contains(SevEnd, "Mail receive was finished"));
    QCOMPARE(problemTransfers(), 0);
    QVERIFY(!receiver->isWorking());
}

void tst_MailReceive::ticketAndDataset()
{
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1",
        MailTest::multipartMessage("Order 77", "Please print.", {{"a.pdf", "%PDF-1.4 a"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields(QStringLiteral("Always")));
    receiver->onTimer();
    QCOMPARE(jobs().size(), 2);
    for (const QString &job : jobs()) {
        const QString prefix = FileManager::getPrefix(job);
        std::unique_ptr<IJT> ticket = ticketOf(job);
        QVERIFY(ticket);
        QCOMPARE(ticket->getState(), IJTStateMoved);
        QCOMPARE(ticket->getOriginalFileName(), FileManager::fileNameWithoutPrefix(job));
        QCOMPARE(ticket->getFamilyID(), prefix);
        QCOMPARE(ticket->getFlowId(), QStringLiteral("F7"));
        const QList<OccurrenceFullInfo> produced = ticket->getOccurenceList(QStringLiteral("Produced"));
        QCOMPARE(produced.size(), 1);
        QCOMPARE(produced.first().Origin, QStringLiteral("Ann Example <ann@example.com>"));
        QCOMPARE(produced.first().Element, QStringLiteral("Inbox"));
        QCOMPARE(produced.first().ElementId, QStringLiteral("1"));
        const QList<Email> emails = ticket->getEmailList();
        QCOMPARE(emails.size(), 1);
        QCOMPARE(emails.first().addresses, QStringList{"ann@example.com"});
        std::unique_ptr<Metadata> email(ticket->getDataset(QStringLiteral("Email")));
        QVERIFY(email);
        const QString xml = email->getDatasetAsString();
        QVERIFY2(xml.contains(QStringLiteral("<subject>Order 77</subject>")), qPrintable(xml));
        QVERIFY(xml.contains(QStringLiteral("<message-id>m1</message-id>")));
        QVERIFY(xml.contains(QStringLiteral("<from>ann@example.com</from>")));
        QVERIFY(xml.contains(QStringLiteral("<sender>agent@example.com</sender>")));
        QVERIFY(xml.contains(QStringLiteral("<reply-to>orders@example.com</reply-to>")));
        QVERIFY(xml.contains(QStringLiteral("<cc>boss@example.com</cc>")));
        QVERIFY(xml.contains(QStringLiteral("Please print.")));
        if (job.endsWith(QLatin1String("Order 77.txt"))) {
            const QByteArray text = TestSupport::readFile(QDir(m_download).filePath(job));
            QVERIFY(text.startsWith("\xEF\xBB\xBF"));
            QVERIFY(text.contains("Please print."));
        } else {
            QCOMPARE(TestSupport::readFile(QDir(m_download).filePath(job)), QByteArray("%PDF-1.4 a"));
        }
    }
}

void tst_MailReceive::attachmentNamesStayInside()
{
    const QByteArray longName = QByteArray(300, 'n') + ".pdf";
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1",
        MailTest::multipartMessage("Names", "x",
                                   {{"../../evil.pdf", "1"}, {"..", "2"}, {".", "3"},
                                    {"a/b.pdf", "5"}, {longName, "6"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    QVERIFY2(jobs().size() == 5, qPrintable(jobNames().join(QLatin1Char('|'))));
    for (const QString &job : jobs()) {
        const QString name = FileManager::fileNameWithoutPrefix(job);
        QVERIFY(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."));
        QVERIFY(!name.contains(QLatin1Char('/')));
        QVERIFY(job.toLocal8Bit().size() <= 255);
    }
    QVERIFY(jobNames().contains(QStringLiteral("evil.pdf")));
    QVERIFY(jobNames().contains(QStringLiteral("b.pdf")));
    QCOMPARE(jobNames().count(QStringLiteral("attachment")), 2);
    // Nothing landed beside or above the download folder.
    QCOMPARE(QDir(m_env->root.path()).entryList(QDir::Files), QStringList());
    QVERIFY(!QFileInfo::exists(QDir(m_env->root.path()).filePath("../evil.pdf")));
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
}

void tst_MailReceive::safeJobName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "Order 77.pdf" << "Order 77.pdf";
    QTest::newRow("empty") << "" << "attachment";
    QTest::newRow("dot") << "." << "attachment";
    QTest::newRow("dot dot") << ".." << "attachment";
    QTest::newRow("parent path") << "../../etc/passwd" << "passwd";
    QTest::newRow("backslashes") << "..\\x\\y.pdf" << "y.pdf";
    QTest::newRow("subject with slash") << "Proof 1/2.txt" << "2.txt";
    QTest::newRow("control characters") << QString("a\r\nb.pdf") << "a__b.pdf";
}

void tst_MailReceive::safeJobName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(MailReceive::safeJobName(name), safe);
    // Long names keep their suffix and leave room for the unique prefix.
    const QString longName = MailReceive::safeJobName(QString(400, QChar(0x00e9)) + ".pdf");
    QVERIFY(longName.endsWith(QLatin1String(".pdf")));
    QVERIFY(longName.toUtf8().size() <= 248);
}

void tst_MailReceive::locationAndExtraEmailInfo()
{
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1", MailTest::multipartMessage("Proof: 1/2", "x", {{"a.pdf", "1"}})));
    startServer();
    Fields fields = serverFields();
    fields << qMakePair(QStringLiteral("AttachHierarchyInfo"), QStringLiteral("Yes"))
           << qMakePair(QStringLiteral("BaseOn"), QStringLiteral("Message subject"))
           << qMakePair(QStringLiteral("ExtraEmailInfo"), QStringLiteral("Yes"))
           << qMakePair(QStringLiteral("BaseKeyOn"), QStringLiteral("Sender's email address"))
           << qMakePair(QStringLiteral("EmailInfo"),
                        emailInfo({{"example.com", "domain@x.org"},
                                   {"ann", "user@x.org"},
                                   {"other", "never@x.org"},
                                   {"ann@example.com", "whole@x.org"},
                                   {"<all>", "all@x.org"}}));
    MailReceive *receiver = makeReceiver(fields);
    receiver->onTimer();
    QCOMPARE(jobs().size(), 1);
    std::unique_ptr<IJT> ticket = ticketOf(jobs().first());
    QVERIFY(ticket);
    QCOMPARE(ticket->getLocationPath(), QStringLiteral("/Proof_ 1_2"));
    QStringList addresses;
    for (const Email &email : ticket->getEmailList())
        addresses << email.addresses.join(QLatin1Char(','));
    QCOMPARE(addresses, (QStringList{"ann@example.com", "all@x.org", "whole@x.org", "user@x.org",
                                     "domain@x.org"}));
}

void tst_MailReceive::realAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("display name") << "Ann Example <ann@example.com>" << "ann@example.com";
    QTest::newRow("bare") << "ann@example.com" << "ann@example.com";
    QTest::newRow("only <") << "Ann <ann@example.com" << "Ann <ann@example.com";
    QTest::newRow("first pair") << "<a@x.org> <b@y.org>" << "a@x.org";
    QTest::newRow("empty") << "" << "";
}

void tst_MailReceive::realAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(MailReceive::getRealAddress(text), address);
}

void tst_MailReceive::leaveOriginals()
{
    const QString listPath = m_env->root.filePath(QStringLiteral("listId1.xml"));
    MailReceive *receiver = keepingReceiver(listPath);
    QVERIFY(receiver);
    receiver->onTimer();
    QCOMPARE(jobs().size(), 1);
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    // Saved at once: a restart does not fetch the message again.
    QCOMPARE(savedOriginals(listPath), QStringList{"m1"});
    receiver->onTimer();
    QCOMPARE(jobs().size(), 1);
    bool skipped = false;
    for (const QString &text : m_log->operations(SevDebug))
        skipped = skipped || text.startsWith(QStringLiteral("The letter 1 of 1 has already been received, continue"));
    QVERIFY2(skipped, qPrintable(m_log->dump()));

    // Gone from the server: the next complete pass forgets it.
    QVERIFY(QFile::remove(QDir(m_mailbox).filePath("m1")));
    receiver->onTimer();
    QCOMPARE(savedOriginals(listPath), QStringList());
}

void tst_MailReceive::stopWaitsForTheOriginalsRecord()
{
    // The flow stops (stop, then the receiver is deleted, on another
    // thread) while the timer thread's pass is between placing a message's
    // job and recording the message in the leave-originals list: the stop
    // waits for the pass, the record lands in the list before the list goes
    // with the receiver, and the next activation does not fetch it again.
    const QString listPath = m_env->root.filePath(QStringLiteral("listId1.xml"));
    MailReceive *receiver = keepingReceiver(listPath);
    QVERIFY(receiver);
    QSemaphore held, letGo;
    MailReceive::setFlushFunction([&](const QStringList &paths, QString *failed) {
        held.release();
        letGo.tryAcquire(1, 30000);
        return FileHandler::flushToDisk(paths, failed);
    });
    const auto release = qScopeGuard([&] { letGo.release(); });
    receiver->start();
    QVERIFY(held.tryAcquire(1, 10000));

    std::atomic<bool> stopped{false};
    std::unique_ptr<QThread> stopper(QThread::create([&] {
        receiver->stop();
        stopped = true;
        m_receivers.clear();
    }));
    stopper->start();
    const auto join = qScopeGuard([&] {
        letGo.release();
        stopper->wait(30000);
    });
    // The stop waits for the pass held in its flush.
    QVERIFY(!stopper->wait(300));
    QVERIFY(!stopped.load());
    letGo.release();
    QVERIFY(stopper->wait(30000));
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    QCOMPARE(savedOriginals(listPath), QStringList{"m1"});
}

void tst_MailReceive::unsavedOriginalsRecordKeepsJobsOut()
{
    // The record of messages received can't be written (the path of the
    // list's journal is taken by a folder): the message makes no job, an
    // error names the journal and the cause, and once it can be written the
    // message makes its job once, also after a start.
    const QString listPath = m_env->root.filePath(QStringLiteral("listId1.xml"));
    const QString journal = LeaveOriginalsList::journalPathFor(listPath);
    MailReceive *receiver = keepingReceiver(listPath);
    QVERIFY(receiver);
    QVERIFY(QDir().mkpath(journal));
    receiver->onTimer();
    QCOMPARE(jobs(), QStringList());
    const QString unsaved = QStringLiteral("Can't save the list of received messages '%11': %12; the message's "
                                           "jobs are not made, and it is received again");
    QVERIFY2(m_log->contains(SevError, unsaved, journal + QStringLiteral(",it is a folder")),
             qPrintable(m_log->dump()));
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    QVERIFY(QDir(journal).removeRecursively());
    receiver->onTimer();
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    QCOMPARE(savedOriginals(listPath), QStringList{"m1"});
    MailReceive *restarted = makeReceiver(serverFields());
    restarted->setLeaveOriginals(true, LeaveOriginalsList::open(listPath));
    restarted->onTimer();
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
}

void tst_MailReceive::longKeyStagedWhereFound()
{
    // A unique id that makes the staging name too long: the jobs are still
    // staged in the element's own staging folder, where a start finds them.
    const QString id = QStringLiteral("m") + QString(120, QLatin1Char('k'));
    QVERIFY(MailTest::writeMessage(m_mailbox, id, MailTest::multipartMessage("Long", "x", {{"a.pdf", "1"}})));
    startServer();
    const QString root = m_env->root.filePath(QStringLiteral("internal/listId1.deletions.staging"));
    QStringList flushed;
    MailReceive::setFlushFunction([&](const QStringList &paths, QString *failed) {
        flushed += paths;
        return FileHandler::flushToDisk(paths, failed);
    });
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    const QStringList staged = flushed.filter(QStringLiteral("a.pdf"));
    QCOMPARE(staged.size(), 1);
    QVERIFY2(staged.first().startsWith(root + QStringLiteral("/h")), qPrintable(staged.first()));
    // Placed: nothing is left staged.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_MailReceive::longKeyStagingRecovered_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("recorded: placed") << true;
    QTest::newRow("not recorded: dropped") << false;
}

void tst_MailReceive::longKeyStagingRecovered()
{
    // What a crash between the record and the placing leaves of a message
    // with a long key: its staging folder (named after the key's hash, the
    // key beside it). A start places it when the message was recorded.
    QFETCH(bool, recorded);
    const QString id = QStringLiteral("m") + QString(120, QLatin1Char('k'));
    const QString listPath = m_env->root.filePath(QStringLiteral("listId1.xml"));
    std::unique_ptr<LeaveOriginalsList> list(LeaveOriginalsList::create(listPath, QStringLiteral("unnecessary")));
    if (recorded)
        list->addFile(id, QDateTime(), 0);
    QVERIFY(list->save());
    list.reset();
    const QString key = kUser + QLatin1Char('\n') + id;
    const QString root = m_env->root.filePath(QStringLiteral("internal/listId1.deletions.staging"));
    const QString folder = root + QStringLiteral("/h")
        + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
    QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/_0ABCD_a.pdf"), "1"));
    QVERIFY(TestSupport::writeFile(folder + QStringLiteral(".key"), key.toUtf8()));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->setLeaveOriginals(true, LeaveOriginalsList::open(listPath));
    receiver->onTimer();
    QCOMPARE(jobNames(), recorded ? QStringList{"a.pdf"} : QStringList());
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_MailReceive::failedPlacementKeepsMessage()
{
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1", MailTest::multipartMessage("Three", "x", {{"a.pdf", "1"}, {"b.pdf", "2"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    // A download folder that is not there: no job can be placed.
    receiver->setDownloadFolder(m_env->root.filePath(QStringLiteral("missing")));
    receiver->onTimer();
    QCOMPARE(m_log->operations(SevError).count(QStringLiteral("Can't rename file '%1' to '%4' in folder '%3'")), 2);
    QVERIFY(!m_log->contains(SevError, "Failed to remove message; error message: %1"));
    // Neither deleted nor recorded: the next pass takes it again, whole.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    receiver->setDownloadFolder(m_download);
    receiver->onTimer();
    QCOMPARE(jobNames(), (QStringList{"a.pdf", "b.pdf"}));
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    // No ticket of the failed attempt stayed behind.
    QCOMPARE(ticketCount(), 2);
}

void tst_MailReceive::jobsOnDiskBeforeDelete()
{
    QVERIFY(MailTest::writeMessage(
        m_mailbox, "m1", MailTest::multipartMessage("Two", "x", {{"a.pdf", "1"}, {"b.pdf", "2"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    QStringList flushed;
    bool refuse = true;
    // The disk refuses the first time: the message must stay on the server.
    MailReceive::setFlushFunction([&](const QStringList &paths, QString *failed) {
        flushed += paths;
        if (refuse) {
            *failed = paths.value(0);
            return false;
        }
        return FileHandler::flushToDisk(paths, failed);
    });
    receiver->onTimer();
    QVERIFY2(m_log->contains(SevError, "Can't write the received jobs to disk; the message stays "
                                       "on the server: %1"),
             qPrintable(m_log->dump()));
    QVERIFY(!m_log->contains(SevError, "Failed to remove message; error message: %1"));
    // Every job and its ticket was to go to the disk before any entered
    // the download folder; none did, and none was left behind.
    QCOMPARE(flushed.filter(QStringLiteral("a.pdf")).size(), 1);
    QCOMPARE(flushed.filter(QStringLiteral("b.pdf")).size(), 1);
    QCOMPARE(flushed.filter(QStringLiteral(".ijt")).size(), 2);
    for (const QString &path : std::as_const(flushed))
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(jobNames(), QStringList());
    // The message was not deleted: the next pass receives it again, and
    // deletes it once its jobs are on the disk; each job arrives once.
    refuse = false;
    flushed.clear();
    receiver->onTimer();
    QCOMPARE(jobNames(), (QStringList{"a.pdf", "b.pdf"}));
    for (const QString &job : jobs()) {
        std::unique_ptr<IJT> ticket = ticketOf(job);
        QVERIFY(ticket);
        QVERIFY2(flushed.contains(ticket->getFileName(true)), qPrintable(flushed.join(QLatin1Char(' '))));
    }
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
}

void tst_MailReceive::cutRetrievalMakesNoJob()
{
    // 300 KB of attachment: the half that comes first ends inside it.
    QByteArray big;
    for (int i = 0; big.size() < 300000; ++i)
        big += QByteArray::number(i) + ' ';
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::multipartMessage("One", "x", {{"a.pdf", "aaa"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2cut", MailTest::multipartMessage("Two", "x", {{"big.pdf", big}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m3", MailTest::multipartMessage("Three", "x", {{"c.pdf", "ccc"}})));
    // The first retrieval of "m2cut" ends after half of it: the server
    // closes the connection without the message's end line.
    startServer(false, {QStringLiteral("--cut-once")});
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    QVERIFY2(QFileInfo::exists(QDir(m_mailbox).filePath(".cut-m2cut")), qPrintable(m_log->dump()));
    // No job of the cut message, and nothing of it deleted.
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    QVERIFY2(m_log->contains(SevError, "Failed to receive message; error message: %1"), qPrintable(m_log->dump()));
    QVERIFY(MailTest::mailboxNames(m_mailbox).contains("m2cut"));

    // The next pass takes it whole, and each message makes its jobs once.
    receiver->onTimer();
    QCOMPARE(jobNames(), (QStringList{"a.pdf", "big.pdf", "c.pdf"}));
    for (const QString &job : jobs()) {
        if (job.endsWith("big.pdf"))
            QCOMPARE(TestSupport::readFile(QDir(m_download).filePath(job)), big);
    }
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
}

void tst_MailReceive::damagedMessageParkedWhole_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("reason");
    QByteArray big;
    for (int i = 0; big.size() < 30000; ++i)
        big += QByteArray::number(i) + ' ';
    const QByteArray whole = MailTest::multipartMessage("Cut", "x", {{"first.pdf", big}, {"second.pdf", big}});
    // Cut at 70 %: inside the second attachment, no closing boundary.
    QTest::newRow("ends before its closing boundary")
        << whole.left(whole.size() * 7 / 10) + "\r\n" << "closing boundary";
    QByteArray broken = MailTest::multipartMessage("Bad", "x", {{"bad.pdf", big}});
    const qsizetype at = broken.indexOf("\r\n\r\n", broken.indexOf("bad.pdf")) + 4;
    broken.remove(at + 100, 3); // a group of four no longer whole
    QTest::newRow("broken base64") << broken << "base64";
}

void tst_MailReceive::damagedMessageParkedWhole()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, reason);
    const QString problems = m_env->root.makeFolder(QStringLiteral("problems"));
    FileHandler::setProblemFolder(problems);
    const auto restore = qScopeGuard([] { FileHandler::setProblemFolder(QString()); });
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::multipartMessage("One", "x", {{"a.pdf", "aaa"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2", message));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m3", MailTest::multipartMessage("Three", "x", {{"c.pdf", "ccc"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    // The good messages make their jobs; the damaged one makes none.
    QCOMPARE(jobNames(), (QStringList{"a.pdf", "c.pdf"}));
    // It lies whole in the problem jobs, with the reason said.
    QStringList parked;
    QDirIterator it(problems, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        parked << it.next();
    QCOMPARE(parked.size(), 1);
    QVERIFY2(parked.first().endsWith(".eml"), qPrintable(parked.first()));
    QCOMPARE(TestSupport::readFile(parked.first()), message);
    bool said = false;
    for (const LogMessage &m : m_log->messages())
        said = said || (m.severity == SevError && m.argument.contains(reason));
    QVERIFY2(said, qPrintable(m_log->dump()));
    // Kept safe, it leaves the mailbox like the others.
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
}

void tst_MailReceive::killedPassMakesNoJobTwice_data()
{
    QTest::addColumn<int>("waitAt");     // the child waits after this flush (0: none)
    QTest::addColumn<bool>("stallDele"); // the server never answers DELE
    QTest::newRow("killed once the jobs are on the disk") << 1 << false;
    QTest::newRow("killed while the message is deleted") << 0 << true;
}

void tst_MailReceive::killedPassMakesNoJobTwice()
{
    // A server killed (SIGKILL) in the middle of a pass: the next pass on
    // the same data makes each job of the message once, and the message
    // goes.
    QFETCH(int, waitAt);
    QFETCH(bool, stallDele);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::multipartMessage("Two", "x", {{"a.pdf", "1"}, {"b.pdf", "2"}})));
    const QString record = m_env->root.filePath(QStringLiteral("pop3.log"));
    if (stallDele)
        QVERIFY(TestSupport::writeFile(QDir(m_mailbox).filePath(".stall-dele"), ""));
    startServer(false, {QStringLiteral("--record"), record});
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kReceiveOption), m_env->root.path(), m_server->address(),
                 QString::number(waitAt)});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    bool flushed = false;
    bool done = false;
    TestSupport::killWhenEnough(
        child,
        [&](const QByteArray &line) {
            flushed = flushed || line == "flush " + QByteArray::number(waitAt);
            done = done || line == "done";
        },
        [&] { return done || (stallDele ? TestSupport::readFile(record).contains("DELE") : flushed); });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!done);
    QVERIFY(MailTest::mailboxNames(m_mailbox).contains("m1"));

    // The next pass, on the same server.
    QFile::remove(QDir(m_mailbox).filePath(".stall-dele"));
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    QCOMPARE(jobNames(), (QStringList{"a.pdf", "b.pdf"}));
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    // No ticket is left of jobs that were not made.
    QCOMPARE(ticketCount(), 2);
}

void tst_MailReceive::accountProblems_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");
    QTest::newRow("no server") << "" << QStringList{"desk;pw"}
                               << "No mail server specified in Mail receive properties";
    QTest::newRow("no password") << "127.0.0.1:1" << QStringList{"desk;"}
                                 << "No password specified in Mail receive properties";
    QTest::newRow("no login") << "127.0.0.1:1" << QStringList{";pw"}
                              << "No login specified in Mail receive properties";
    QTest::newRow("second account incomplete")
        << "127.0.0.1:1" << QStringList{";pw", "desk;pw"}
        << "No login specified in Mail receive properties";
}

void tst_MailReceive::accountProblems()
{
    QFETCH(QString, server);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);
    MailReceive *receiver =
        makeReceiver({{"POP3Server", server}, {"POP3Accounts", accounts(entries)}});
    receiver->onTimer();
    QVERIFY2(m_log->contains(SevError, error), qPrintable(m_log->dump()));
    QVERIFY(!m_log->contains(QStringLiteral("Connecting to mail server %1...")));
    QCOMPARE(problemTransfers(), 1);
    const ProblemTransferInfo record =
        ProblemTransferManager::instance()->getProblemObjects().first().first();
    QCOMPARE(record.elementId, QStringLiteral("1"));
    QCOMPARE(record.kind, int(ProblemTransferInfo::MailReceiveKind));
    QCOMPARE(record.module, QStringLiteral("Mail receive"));
    QCOMPARE(record.jobs.first().logMessage.operation, error);
    QVERIFY(m_log->contains(SevEnd, "Mail receive was finished"));
}

void tst_MailReceive::badLoginKeepsPasswordOut()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::textMessage("A", "a")));
    startServer();
    const QString wrong = QStringLiteral("Wrong-Secret-42");
    MailReceive *receiver = makeReceiver(
        {{"POP3Server", m_server->address()}, {"POP3Accounts", accounts({kUser + ";" + wrong})}});
    receiver->onTimer();
    const LogMessage failed = m_log->find(QStringLiteral("Failed to connect to mail server; error message: %1"));
    QCOMPARE(failed.severity, SevError);
    QVERIFY(!failed.argument.isEmpty());
    QCOMPARE(failed.module, QStringLiteral("Mail receive"));
    QCOMPARE(failed.flow, QStringLiteral("Orders"));
    QVERIFY2(!MailTest::logHolds(*m_log, wrong), qPrintable(m_log->dump()));
    QCOMPARE(problemTransfers(), 1);
    const ProblemTransferInfo record =
        ProblemTransferManager::instance()->getProblemObjects().first().first();
    const LogMessage kept = record.jobs.first().logMessage;
    QCOMPARE(kept.operation, failed.operation);
    QVERIFY(!kept.argument.contains(wrong));
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1"});
    QCOMPARE(jobs(), QStringList());
}

void tst_MailReceive::hungRetrievalCutByWatchdog()
{
    const QDateTime start(QDate(2024, 3, 5), QTime(10, 0));
    TestSupport::FakeClock clock(start);
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("First", "x", {{"a.pdf", "1"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2-stall", MailTest::textMessage("Hangs", "x")));
    startServer(true);
    MailReceive *receiver = makeReceiver(serverFields());

    // The pass runs on its own thread; this one is the watchdog.
    QThread *pass = QThread::create([receiver] { receiver->onTimer(); });
    pass->start();
    QVERIFY(QTest::qWaitFor([&] { return receiver->popSession()->isReceiving() && jobs().size() == 1; },
                            10000));
    receiver->abortWorkIfHanged(); // too early: nothing happens
    QVERIFY(receiver->popSession()->isReceiving());
    clock.set(start.addSecs(121 * 60));
    receiver->abortWorkIfHanged();
    QVERIFY(pass->wait(10000));
    delete pass;

    QVERIFY2(m_log->contains(SevError, "Failed to receive message; error message: %1",
                             "Operation timed out"),
             qPrintable(m_log->dump()));
    QCOMPARE(problemTransfers(), 1);
    // The hung message stays; so does the first one, whose deletion the cut
    // session never committed.
    QCOMPARE(MailTest::mailboxNames(m_mailbox), (QStringList{"m1", "m2-stall"}));
    QCOMPARE(jobNames(), QStringList{"a.pdf"});

    // The next pass deletes the first message without making its job again;
    // the second, text only, makes no job and stays on the server.
    QVERIFY(QFile::rename(QDir(m_mailbox).filePath("m2-stall"), QDir(m_mailbox).filePath("m2")));
    receiver->onTimer();
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox) == QStringList{"m2"}; }, 5000));
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
}

void tst_MailReceive::stopDuringRetrieval()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1-stall", MailTest::textMessage("Hangs", "x")));
    startServer(true);
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->start();
    QVERIFY(QTest::qWaitFor([&] { return receiver->popSession()->isReceiving(); }, 10000));
    // The flow processor's thread stops the receiver while its timer thread
    // is inside the retrieval.
    receiver->stop();
    QVERIFY(receiver->timerThread()->isFinished());
    QVERIFY2(m_log->contains(SevInfo, "Mail receive was aborted"), qPrintable(m_log->dump()));
    QVERIFY(!m_log->contains(SevError, "Failed to receive message; error message: %1"));
    QCOMPARE(problemTransfers(), 0);
    QCOMPARE(MailTest::mailboxNames(m_mailbox), QStringList{"m1-stall"});
    QVERIFY(!receiver->isWorking());
}

void tst_MailReceive::stoppedPassLeavesNoDuplicateJobs()
{
    // The first message becomes a job; the flow is stopped while the
    // second is retrieved, so the session that deleted the first is cut
    // before its QUIT. The receiver goes with the stopped flow; the
    // receiver of the next activation must not make the first job again.
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("First", "x", {{"a.pdf", "1"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2-stall",
                                   MailTest::multipartMessage("Second", "y", {{"b.pdf", "2"}})));
    startServer(true);
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->start();
    QVERIFY(QTest::qWaitFor([&] { return receiver->popSession()->isReceiving() && jobs().size() == 1; },
                            10000));
    receiver->stop();
    QVERIFY(receiver->timerThread()->isFinished());
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    m_receivers.clear();
    m_flows.clear();

    QVERIFY(QFile::rename(QDir(m_mailbox).filePath("m2-stall"), QDir(m_mailbox).filePath("m2")));
    MailReceive *next = makeReceiver(serverFields());
    next->onTimer();
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    QCOMPARE(jobNames(), QStringList({"a.pdf", "b.pdf"}));
}

void tst_MailReceive::rememberedDeletionsSurviveRestart_data()
{
    QTest::addColumn<QString>("failure"); // the mailbox's marker; empty: a stop
    QTest::newRow("DELE refused") << ".fail-dele";
    QTest::newRow("QUIT refused") << ".fail-quit";
    QTest::newRow("stopped during the next retrieval") << "";
}

void tst_MailReceive::rememberedDeletionsSurviveRestart()
{
    // The first message becomes a job, and its deletion is never committed:
    // the server refuses it, or the flow is stopped while the second
    // message is retrieved. The receiver of the next start (a new object:
    // nothing of the first is left but the element's data) must not make
    // the job again, and deletes the message.
    QFETCH(QString, failure);
    const bool stop = failure.isEmpty();
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("First", "x", {{"a.pdf", "1"}})));
    if (stop)
        QVERIFY(MailTest::writeMessage(m_mailbox, "m2-stall",
                                       MailTest::multipartMessage("Second", "y", {{"b.pdf", "2"}})));
    else
        QVERIFY(TestSupport::writeFile(QDir(m_mailbox).filePath(failure), ""));
    startServer(stop);
    MailReceive *receiver = makeReceiver(serverFields());
    if (stop) {
        receiver->start();
        QVERIFY(QTest::qWaitFor(
            [&] { return receiver->popSession()->isReceiving() && jobs().size() == 1; }, 10000));
        receiver->stop();
        QVERIFY(receiver->timerThread()->isFinished());
    } else {
        receiver->onTimer();
    }
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    QVERIFY(MailTest::mailboxNames(m_mailbox).contains(QStringLiteral("m1")));
    // On the disk before the server was asked to delete it.
    QCOMPARE(remembered(), QStringList{"desk/m1"});
    m_receivers.clear();
    m_flows.clear();

    if (stop)
        QVERIFY(QFile::rename(QDir(m_mailbox).filePath("m2-stall"), QDir(m_mailbox).filePath("m2")));
    else
        QVERIFY(QFile::remove(QDir(m_mailbox).filePath(failure)));
    MailReceive *next = makeReceiver(serverFields());
    next->onTimer();
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    QCOMPARE(jobNames(), stop ? QStringList({"a.pdf", "b.pdf"}) : QStringList{"a.pdf"});
    // The next log-on no longer finds them: they are forgotten.
    next->onTimer();
    QCOMPARE(remembered(), QStringList());
    QCOMPARE(jobNames(), stop ? QStringList({"a.pdf", "b.pdf"}) : QStringList{"a.pdf"});
}

void tst_MailReceive::rememberedListUnreadable_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder in its place
    QTest::addColumn<bool>("saved");         // a new list can be written there
    QTest::newRow("no JSON") << QByteArray("{\"messages\": [[\"desk\", \"m1\"") << true;
    QTest::newRow("no list") << QByteArray("{\"messages\": 5}") << true;
    QTest::newRow("folder") << QByteArray() << false;
}

void tst_MailReceive::rememberedListUnreadable()
{
    // A list that can't be read is logged and taken as empty: the message
    // it may have named becomes a job, and nothing else goes wrong.
    QFETCH(QByteArray, content);
    QFETCH(bool, saved);
    if (content.isEmpty())
        QVERIFY(QDir().mkpath(rememberedPath() + QStringLiteral("/x")));
    else
        QVERIFY(TestSupport::writeFile(rememberedPath(), content));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("First", "x", {{"a.pdf", "1"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->onTimer();
    const LogMessage logged = m_log->find(QStringLiteral(
        "Can't read the list of received messages not yet deleted on the server; it is taken as "
        "empty: %1"));
    QCOMPARE(logged.severity, SevError);
    QCOMPARE(logged.argument, rememberedPath());
    QCOMPARE(jobNames(), QStringList{"a.pdf"});
    QVERIFY(QTest::qWaitFor([&] { return MailTest::mailboxNames(m_mailbox).isEmpty(); }, 5000));
    QCOMPARE(m_log->contains(SevError, "Can't save the list of received messages not yet deleted "
                                       "on the server: %1"),
             !saved);
    if (saved)
        QCOMPARE(remembered(), QStringList{"desk/m1"});
}

void tst_MailReceive::rememberedListPruned()
{
    // The list names messages of this account that the server no longer
    // has, one it still has, and one of another account; a list made for
    // another server is not read at all.
    const QString other = QStringLiteral("{\"server\": \"mail.example.com:110\", "
                                         "\"messages\": [[\"desk\", \"m2\"]]}");
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("First", "x", {{"a.pdf", "1"}})));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m2",
                                   MailTest::multipartMessage("Second", "y", {{"b.pdf", "2"}})));
    // Nothing is committed in this pass.
    QVERIFY(TestSupport::writeFile(QDir(m_mailbox).filePath(".fail-quit"), ""));
    startServer();
    QVERIFY(TestSupport::writeFile(rememberedPath(), other.toUtf8()));
    MailReceive *first = makeReceiver(serverFields());
    first->onTimer();
    QCOMPARE(jobNames(), QStringList({"a.pdf", "b.pdf"}));
    QCOMPARE(remembered(), QStringList({"desk/m1", "desk/m2"}));
    m_receivers.clear();
    m_flows.clear();
    for (const QString &job : jobs())
        QVERIFY(QFile::remove(QDir(m_download).filePath(job)));

    const QString list = QStringLiteral(
        "{\"server\": \"%1\", \"messages\": [[\"desk\", \"gone\"], [\"desk\", \"m1\"], "
        "[\"other\", \"x\"]]}").arg(m_server->address());
    QVERIFY(TestSupport::writeFile(rememberedPath(), list.toUtf8()));
    MailReceive *next = makeReceiver(serverFields());
    next->onTimer();
    // m1 was deleted again without a job; m2 became one; "gone" went.
    QCOMPARE(jobNames(), QStringList{"b.pdf"});
    QCOMPARE(remembered(), QStringList({"desk/m1", "desk/m2", "other/x"}));
    QVERIFY(!m_log->contains(SevError, "Can't read the list of received messages not yet deleted "
                                       "on the server; it is taken as empty: %1"));
}

void tst_MailReceive::wakeStartsPassAtOnce()
{
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    receiver->start();
    // The first pass comes at once and finds nothing; then the thread waits
    // its ten minutes.
    QVERIFY(QTest::qWaitFor([&] { return receiver->timerThread()->waitsBegun() == 1; }, 10000));
    QCOMPARE(jobs(), QStringList());
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1",
                                   MailTest::multipartMessage("Woken", "x", {{"a.pdf", "1"}})));
    receiver->wake();
    QVERIFY(QTest::qWaitFor([&] { return jobs().size() == 1; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return receiver->timerThread()->waitsBegun() == 2; }, 10000));
    receiver->stop();
    QVERIFY(receiver->timerThread()->isFinished());
}

void tst_MailReceive::pauseAfterPass_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("checkTime");
    QTest::addColumn<QString>("retry"); // "Retry mail transfers after"
    QTest::addColumn<qint64>("pause");
    QTest::newRow("0, passed: right after, not at once") << true << "0" << "3" << MailReceive::kMinimumPauseMs;
    QTest::newRow("10, passed") << true << "10" << "3" << qint64(600000);
    QTest::newRow("0, failed: the retry time") << false << "0" << "3" << qint64(180000);
    QTest::newRow("10, failed: the retry time") << false << "10" << "3" << qint64(180000);
    QTest::newRow("0, failed, no retry: a minute") << false << "0" << "0" << qint64(60000);
    QTest::newRow("10, failed, no retry: the interval") << false << "10" << "0" << qint64(600000);
}

void tst_MailReceive::pauseAfterPass()
{
    QFETCH(bool, serverUp);
    QFETCH(QString, checkTime);
    QFETCH(QString, retry);
    QFETCH(qint64, pause);
    QVERIFY(SarocServer::mServerSettings.loadUnrebootSetting(QStringLiteral("ErrorHandling/RetryMailTransfers"),
                                                             retry));
    QString address = QStringLiteral("127.0.0.1:1");
    if (serverUp) {
        startServer();
        address = m_server->address();
    }
    MailReceive *receiver = makeReceiver({{"POP3Server", address},
                                          {"POP3Accounts", accounts({kUser + QLatin1Char(';') + kPassword})},
                                          {"CheckTime", checkTime}});
    receiver->start();
    // A failed pass is said once, then the thread waits for the retry: no
    // loop of tries against a server that is down.
    QVERIFY(QTest::qWaitFor([&] { return receiver->timerThread()->waitsBegun() == 1; }, 30000));
    QCOMPARE(receiver->timerThread()->lastPause(), pause);
    QCOMPARE(m_log->operations(SevError).count(QStringLiteral("Failed to connect to mail server; error message: %1")),
             serverUp ? 0 : 1);
    receiver->stop();
    QVERIFY(receiver->timerThread()->isFinished());
    QCOMPARE(receiver->timerThread()->waitsBegun(), quint64(1));
}

void tst_MailReceive::closedTimeWindowSkipsPass()
{
    TestSupport::FakeClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::multipartMessage("W", "x", {{"a.pdf", "1"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    auto *window = new TimeWindow;
    window->setTimeOfDayWindow(QStringLiteral("01:00"), QStringLiteral("02:00"));
    receiver->setTimeWindow(window);
    QVERIFY(!receiver->accordWithTime());
    receiver->onTimer();
    QCOMPARE(m_log->count(), 0);
    QCOMPARE(jobs(), QStringList());
    clock.set(QDateTime(QDate(2024, 3, 5), QTime(1, 30)));
    receiver->onTimer();
    QCOMPARE(jobs().size(), 1);
}

void tst_MailReceive::noFreeTransferSlotSkipsPass()
{
    QVERIFY(MailTest::writeMessage(m_mailbox, "m1", MailTest::multipartMessage("S", "x", {{"a.pdf", "1"}})));
    startServer();
    MailReceive *receiver = makeReceiver(serverFields());
    // FTP transfers and mail sends hold every file-transfer slot.
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryFileTransfers));
    QVERIFY(SarocServer::takeTaskSlot(TaskCategoryFileTransfers));
    receiver->onTimer();
    QCOMPARE(m_log->count(), 0);
    QCOMPARE(jobs(), QStringList());
    SarocServer::releaseTaskSlot(TaskCategoryFileTransfers);
    receiver->onTimer();
    QCOMPARE(jobs().size(), 1);
    SarocServer::releaseTaskSlot(TaskCategoryFileTransfers);
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], kReceiveOption) == 0) {
        QCoreApplication app(argc, argv);
        return receiveUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                  QByteArray(argv[4]).toInt());
    }
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_MailReceive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mailreceive.moc"
