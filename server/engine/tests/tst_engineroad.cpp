// The main road with the real server program: files dropped into a flow's
// input folder reach their output folders, a job two connections accept is
// duplicated, a job none accepts goes to the problem jobs folder, the
// tickets and the log database record the steps, and a server killed with
// jobs in flight loses none of them and, once cleaned up, keeps no ticket
// whose job is gone.
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <csignal>
#include <memory>

using namespace DVCore;

namespace {

QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

QString folderObject(const QString &id, const QString &name, const QString &path,
                     const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id)
        + field("Type", "Folder") + field("Name", name) + field("Path", path) + more
        + QStringLiteral("</Fields></Object>");
}

QString filterConnection(const QString &id, const QString &to, const QString &pattern)
{
    // A value list is stored as XML text inside the field.
    const QString list = QStringLiteral(
        "<ValueDescription Type=\"types\"><Value patterns=\"%1\">%1</Value></ValueDescription>").arg(pattern);
    const QString include = QStringLiteral("<IncludeMask Subtype=\"types\">%1</IncludeMask>")
                                .arg(list.toHtmlEscaped());
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id)
        + field("Type", "Filter") + field("Sourceobject", "1") + field("Destobject", to)
        + field("Hold", "No") + include
        + QStringLiteral("<ExcludeMask Subtype=\"nofiles\">No Files</ExcludeMask></Fields></Object>");
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class tst_EngineRoad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void mainRoad();
    void killedServerLosesNoJob();

private:
    QString appData() const { return m_data + "/systemdata/Tamsel Software/Lomvard Server"; }
    QString folder(const QString &name) const { return m_root + "/" + name; }
    void writeFlow();
    bool startServer();
    void stopServer();
    // Starts the server, waits until the clean-up of its start has run
    // (the log database records its end) and stops it.
    void runStartCleanup();
    // The tickets whose job file or folder is nowhere (with the path they
    // name), or that can't be read.
    QStringList ticketsWithoutJob();
    int cleanupsLogged();
    // What went wrong with the jobs "job000.pdf" to "job<count-1>.pdf" of a
    // killed server: each one missing or found more than once, with the
    // items, tickets and log messages that name it, and the folders' state.
    // Empty when every job is in an end folder exactly once.
    QString lostJobsReport(int count);
    // The tickets and log messages that name the job file `name`.
    QStringList ticketsNaming(const QString &name);
    QStringList messagesNaming(const QString &name);

    QString m_root;
    QString m_data;
    std::unique_ptr<QProcess> m_server;
};

void tst_EngineRoad::init()
{
    // The data root of this test program (run-isolated), empty for each test.
    m_data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!m_data.isEmpty());
    QDir(m_data).removeRecursively();
    m_root = QDir::cleanPath(m_data + "/../road");
    QDir(m_root).removeRecursively();
    for (const char *name : {"In", "PDF", "TextA", "TextB"})
        QVERIFY(QDir().mkpath(folder(name)));
    writeFlow();
    // Preferences: the shipped ones with short scan periods.
    QByteArray preferences = TestSupport::readFile(LOMVARD_PREFERENCES);
    for (const char *key : {"Processing/ScanInputFolderEverySeconds", "Processing/ScanIntermFolderEverySeconds"}) {
        const QByteArray marker = QByteArray("QSettingsKey=\"") + key + "\"";
        const int at = preferences.indexOf(marker);
        QVERIFY(at > 0);
        const int start = preferences.indexOf('>', at) + 1;
        const int end = preferences.indexOf('<', start);
        preferences.replace(start, end - start, "1");
    }
    QVERIFY(TestSupport::writeFile(appData() + "/settings/settingsNew.xml", preferences));
    QVERIFY(TestSupport::writeFile(m_data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                   "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8() + "\n"));
    QVERIFY(TestSupport::writeFile(m_data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                   "[General]\nFlowsToReactivate=1\n"));
    // Its services listen on free ports, never on the fixed ones.
    QVERIFY(TestSupport::giveServerFreePorts(m_data).isValid());
}

void tst_EngineRoad::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(10000);
    }
    m_server.reset();
}

void tst_EngineRoad::writeFlow()
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"1\" State=\"Ready\">"
                                 "<Header><Fields>")
        + field("Name", "Road") + field("FlowFolder", "Road") + field("LastObjId", "12")
        + QStringLiteral("</Fields></Header>");
    xml += folderObject("1", "In", folder("In"));
    xml += folderObject("2", "PDF", folder("PDF"),
                        field("StripUnikName", "Yes") + field("DuplicateLogic", "Add version number"));
    xml += folderObject("3", "TextA", folder("TextA"));
    xml += folderObject("4", "TextB", folder("TextB"));
    xml += filterConnection("10", "2", "*.pdf");
    xml += filterConnection("11", "3", "*.txt");
    xml += filterConnection("12", "4", "*.txt");
    QVERIFY(TestSupport::writeFile(appData() + "/flows/Flow_1.xml", (xml + "</Data>\n").toUtf8()));
}

bool tst_EngineRoad::startServer()
{
    m_server.reset(new QProcess);
    m_server->setProcessChannelMode(QProcess::ForwardedChannels);
    m_server->start(QStringLiteral(LOMVARD_SERVICE), {QStringLiteral("-e")});
    return m_server->waitForStarted(10000);
}

void tst_EngineRoad::stopServer()
{
    m_server->terminate();
    QVERIFY2(m_server->waitForFinished(60000), "the server did not end within 60 s of SIGTERM");
    QVERIFY2(m_server->exitStatus() == QProcess::NormalExit, "the server crashed at its stop");
    QCOMPARE(m_server->exitCode(), 0);
}

int tst_EngineRoad::cleanupsLogged()
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cleanups");
        db.setDatabaseName(appData() + "/logs/ServerLogs.db3");
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec("select count(*) from logmessages where operation = "
                           "'Finished cleaning up internal job tickets and logs'")
                && query.next())
                count = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("cleanups");
    return count;
}

void tst_EngineRoad::runStartCleanup()
{
    const int before = qMax(0, cleanupsLogged());
    QVERIFY(startServer());
    // Every start cleans up at its first dispatch pass.
    QVERIFY(QTest::qWaitFor([&] { return cleanupsLogged() > before; }, 60000));
    stopServer();
}

QStringList tst_EngineRoad::ticketsWithoutJob()
{
    IJT::setDir(appData() + "/tickets");
    QStringList without;
    QDirIterator it(appData() + "/tickets", {QStringLiteral("*.ijt")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
        // A job that left the flow under its own name is found there.
        const QString stripped = ticket ? ticket->getStrippedFileName() : QString();
        const QString job = !stripped.isEmpty() ? stripped : ticket ? ticket->getActiveFileName() : QString();
        const QFileInfo item(job);
        if (job.isEmpty() || !(item.exists() || item.isSymLink()))
            without << QFileInfo(path).fileName() + QStringLiteral(" -> ") + job;
    }
    return without;
}

void tst_EngineRoad::mainRoad()
{
    QVERIFY(startServer());
    // The brochure comes with its companion (a Mac's "._" file), which
    // follows it through the prefix and out of the flow.
    QVERIFY(TestSupport::writeFile(folder("In") + "/._brochure.pdf", "companion"));
    QVERIFY(TestSupport::writeFile(folder("In") + "/brochure.pdf", "%PDF-1.4\n"));
    QVERIFY(TestSupport::writeFile(folder("In") + "/notes.txt", "text"));
    QVERIFY(TestSupport::writeFile(folder("In") + "/archive.zip", "PK"));
    const QString problems = appData() + "/ProblemFiles/Road";
    QVERIFY(QTest::qWaitFor([&] {
        return filesIn(folder("PDF")).size() == 1 && filesIn(folder("TextA")).size() == 1
            && filesIn(folder("TextB")).size() == 1 && filesIn(problems).size() == 1;
    }, 60000));
    // The end folder that strips the prefix gives the name back.
    QCOMPARE(filesIn(folder("PDF")), QStringList({"brochure.pdf"}));
    QVERIFY(filesIn(folder("In")).isEmpty());
    QCOMPARE(TestSupport::readFile(folder("PDF") + "/._brochure.pdf"), QByteArray("companion"));
    QCOMPARE(QDir(folder("In")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Both text folders got the job, under two prefixes; one of them is the
    // copy with a child ticket.
    const QString a = filesIn(folder("TextA")).first();
    const QString b = filesIn(folder("TextB")).first();
    QVERIFY(a.endsWith("_notes.txt") && a.size() == QString("_00000_notes.txt").size());
    QVERIFY(b.endsWith("_notes.txt") && b.size() == a.size());
    QVERIFY(a != b);
    QVERIFY(filesIn(problems).first().endsWith("_archive.zip"));
    stopServer();

    // The tickets: the copy is a child of the job, each records its steps.
    IJT::setDir(appData() + "/tickets");
    std::unique_ptr<IJT> ticketA(FileManager::instance()->getFileIJTByPrefix(a.mid(1, 5)));
    std::unique_ptr<IJT> ticketB(FileManager::instance()->getFileIJTByPrefix(b.mid(1, 5)));
    QVERIFY(ticketA && ticketB);
    QCOMPARE(int(ticketA->isChildJob()) + int(ticketB->isChildJob()), 1);
    IJT *child = ticketA->isChildJob() ? ticketA.get() : ticketB.get();
    IJT *parent = ticketA->isChildJob() ? ticketB.get() : ticketA.get();
    QVERIFY(!child->getParentIJTName().isEmpty());
    QCOMPARE(parent->getOccurenceList("Detected").size(), 1);
    QCOMPARE(parent->getOccurenceList("Moved").size(), 1);
    QCOMPARE(child->getOccurenceList("Duplicated").size(), 1);

    // The log database has the road's messages.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "road");
        db.setDatabaseName(appData() + "/logs/ServerLogs.db3");
        QVERIFY(db.open());
        QStringList operations;
        QSqlQuery query(db);
        QVERIFY(query.exec("select operation from logmessages"));
        while (query.next())
            operations << query.value(0).toString();
        // (Progress, start and end messages are not kept in the database.)
        for (const char *operation : {"Flow '%1' was activated",
                                      "Added unique name prefix, new name is '%1'",
                                      "Duplicated job with new unique name prefix, new name is '%4'",
                                      "Moved job to folder '%1'", "Stripped unique name prefix"})
            QVERIFY2(operations.contains(operation), operation);
        QVERIFY(!operations.filter("to the problem jobs folder").isEmpty());
        db.close();
    }
    QSqlDatabase::removeDatabase("road");
}

QStringList tst_EngineRoad::ticketsNaming(const QString &name)
{
    IJT::setDir(appData() + "/tickets");
    QStringList found;
    QDirIterator it(appData() + "/tickets", {QStringLiteral("*.ijt")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray text = TestSupport::readFile(path);
        if (!text.contains(name.toUtf8()))
            continue;
        std::unique_ptr<IJT> ticket(IJT::open(path, true, false));
        if (!ticket) {
            found << QFileInfo(path).fileName() + QStringLiteral(" (unreadable, %1 bytes)").arg(text.size());
            continue;
        }
        found << QStringLiteral("%1 state %2 action %3 connection '%4' file %5 (%6)%7")
                     .arg(QFileInfo(path).fileName())
                     .arg(int(ticket->getState()))
                     .arg(ticket->getActiveActionId(), ticket->getCopiedForConnection(),
                          ticket->getActiveFileName(),
                          QFileInfo::exists(ticket->getActiveFileName()) ? QStringLiteral("exists")
                                                                         : QStringLiteral("missing"),
                          ticket->isChildJob() ? QStringLiteral(" child") : QString());
    }
    return found;
}

QStringList tst_EngineRoad::messagesNaming(const QString &name)
{
    QStringList found;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "naming");
        db.setDatabaseName(appData() + "/logs/ServerLogs.db3");
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare("select itemtime, type, module, operation, argument, folder, file, outfolder, "
                          "outfile from logmessages where file like :name or outfile like :name "
                          "or argument like :name order by id");
            query.bindValue(":name", QStringLiteral("%") + name + QStringLiteral("%"));
            if (query.exec()) {
                while (query.next()) {
                    QStringList columns;
                    for (int i = 0; i < 9; ++i)
                        columns << query.value(i).toString();
                    found << columns.join(QStringLiteral(" | "));
                }
            } else {
                found << QStringLiteral("(the log can't be read)");
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("naming");
    return found;
}

QString tst_EngineRoad::lostJobsReport(int count)
{
    const QString problems = appData() + "/ProblemFiles/Road";
    const QRegularExpression job(QStringLiteral("job(\\d{3})"));
    QMap<int, QStringList> where; // job number -> the items that hold it
    QStringList strangers;
    for (const QString &place : {folder("In"), folder("PDF"), problems}) {
        for (const QString &name : filesIn(place)) {
            const QRegularExpressionMatch match = job.match(name);
            if (match.hasMatch())
                where[match.captured(1).toInt()] << place + "/" + name;
            else
                strangers << place + "/" + name;
        }
    }
    QStringList report;
    for (int i = 0; i < count; ++i) {
        const QStringList items = where.value(i);
        const int inEndFolders = int(items.size() - items.filter(folder("In") + "/").size());
        if (inEndFolders == 1 && items.size() == 1)
            continue;
        const QString name = QStringLiteral("job%1.pdf").arg(i, 3, 10, QLatin1Char('0'));
        report << QStringLiteral("%1: %2 in end folders; items: %3").arg(name).arg(inEndFolders)
                      .arg(items.isEmpty() ? QStringLiteral("none") : items.join(QStringLiteral(", ")));
        for (const QString &ticket : ticketsNaming(name))
            report << QStringLiteral("  ticket ") + ticket;
        for (const QString &message : messagesNaming(name))
            report << QStringLiteral("  log ") + message;
    }
    if (!strangers.isEmpty())
        report << QStringLiteral("Other items: ") + strangers.join(QStringLiteral(", "));
    if (report.isEmpty())
        return QString();
    report.prepend(QStringLiteral("In: %1 items, PDF: %2, problem jobs: %3")
                       .arg(filesIn(folder("In")).size())
                       .arg(filesIn(folder("PDF")).size())
                       .arg(filesIn(problems).size()));
    return report.join(QLatin1Char('\n'));
}

void tst_EngineRoad::killedServerLosesNoJob()
{
    const int count = 150;
    QVERIFY(startServer());
    for (int i = 0; i < count; ++i)
        QVERIFY(TestSupport::writeFile(folder("In") + QStringLiteral("/job%1.pdf").arg(i, 3, 10, QLatin1Char('0')), "%PDF"));
    // Killed once some jobs went through and others are on their way.
    QVERIFY(QTest::qWaitFor([&] { return filesIn(folder("PDF")).size() >= 10; }, 60000));
    ::kill(pid_t(m_server->processId()), SIGKILL);
    QVERIFY(m_server->waitForFinished(10000));
    QVERIFY(startServer());
    const QString problems = appData() + "/ProblemFiles/Road";
    // Each job once in an end folder, and none left behind; what is wrong
    // is told job by job.
    const bool allThere = QTest::qWaitFor([&] {
        return filesIn(folder("PDF")).size() + filesIn(problems).size() >= count;
    }, 120000);
    stopServer();
    if (!allThere)
        qWarning("Fewer jobs than sent reached the end folders within 120 s");
    const QString report = lostJobsReport(count);
    if (!report.isEmpty())
        qWarning().noquote() << report;
    QVERIFY2(report.isEmpty(), "jobs lost or repeated after the kill (listed above)");

    // No ticket is left without its job once the clean-up ran after the
    // restart (the clean-up of the next start).
    runStartCleanup();
    const QStringList without = ticketsWithoutJob();
    if (!without.isEmpty()) {
        QStringList report;
        for (const QString &ticket : without.mid(0, 10)) {
            report << ticket;
            const QString job = QFileInfo(ticket.section(QStringLiteral(" -> "), 1)).fileName();
            if (!job.isEmpty()) {
                for (const QString &message : messagesNaming(job))
                    report << QStringLiteral("  log ") + message;
            }
        }
        qWarning().noquote() << report.join(QLatin1Char('\n'));
    }
    QVERIFY2(without.isEmpty(), qPrintable(QStringLiteral("%1 tickets without their job (listed above)")
                                               .arg(without.size())));
}

QTEST_GUILESS_MAIN(tst_EngineRoad)
#include "tst_engineroad.moc"
