/*
 * Checks that stored tickets and flows follow the data root when it moves to another folder. The
 * text replacement is tested alone on table rows, then through files: a ticket and a flow are
 * saved with old paths, the updater runs over both folders, and both are read again from disk. Two
 * further tests work on flows in memory, one for an empty old root and one for fields that were
 * read before the update.
 */
#include "server/settings/datarootupdate.h"
#include "core/environment/apppaths.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/jobs/ijt.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace DVCore;

class tst_DataRootUpdate : public QObject
{
    Q_OBJECT
private slots:
    void replaceRoot_data();
    void replaceRoot();
    void ticketsAndFlows();
    void emptyRootsChangeNothing();
    void fieldReadBeforeIsReadAnew();
};

// Each row gives a text and what it becomes when "/a/root" is replaced by "/n/r". Case is ignored,
// and a match must end at a path boundary: "/a/root2/x" stays as it is, since a "2" follows the
// root.
void tst_DataRootUpdate::replaceRoot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("below") << "/a/root/tickets/x" << "/n/r/tickets/x";
    QTest::newRow("exact") << "/a/root" << "/n/r";
    QTest::newRow("case") << "/A/Root/x" << "/n/r/x";
    QTest::newRow("sibling") << "/a/root2/x" << "/a/root2/x";
    QTest::newRow("two") << "/a/root/x;/a/root" << "/n/r/x;/n/r";
    QTest::newRow("inside text") << "file:/a/root/x" << "file:/n/r/x";
    QTest::newRow("none") << "/b/x" << "/b/x";
}

void tst_DataRootUpdate::replaceRoot()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DataRootUpdater::replaceRoot(text, "/a/root", "/n/r"), expected);
    // A slash at the end of both roots makes no difference, so the row "/a/root", which has none,
    // still becomes "/n/r".
    QCOMPARE(DataRootUpdater::replaceRoot(text, "/a/root/", "/n/r/"), expected);
}

void tst_DataRootUpdate::ticketsAndFlows()
{
    QTemporaryDir dir;
    const QString oldRoot = dir.path() + "/Old Root";
    const QString newRoot = dir.path() + "/newroot";
    const QString tickets = newRoot + "/tickets";
    const QString flows = newRoot + "/flows";
    QVERIFY(QDir().mkpath(tickets + "/a"));
    QVERIFY(QDir().mkpath(flows));

    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    // The old root is put in capitals to show that tickets, too, are matched without regard to
    // case; the part behind the root is kept as written.
    ticket->setOriginalPath(oldRoot.toUpper() + "/backing/in/job.pdf");
    const QString ticketPath = tickets + "/a/job.ijt";
    QVERIFY(ticket->save(ticketPath, true, true));
    ticket.reset();
    const QString corrupt = tickets + "/a/bad.ijt";
    {
        // The inner scope closes the file, so its bytes are on disk before the updater tries to
        // open it as a ticket.
        QFile f(corrupt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a ticket");
    }

    // Three places to look at: a root inside an attribute, a text in the sibling folder "Old
    // Root2" that must stay, and a text that is nothing but the root.
    std::unique_ptr<Flow> made(Flow::openFromString(
        "<Data><Object Path=\"" + oldRoot + "/backing/f1\">" + oldRoot
        + "2/keep</Object><Object>" + oldRoot + "</Object></Data>"));
    QVERIFY(made);
    QVERIFY(made->save(flows + "/flow1.xml", false));
    std::unique_ptr<Flow> flow(Flow::open(flows + "/flow1.xml"));
    QVERIFY(flow);

    TestSupport::LogCapture capture;
    DataRootUpdater::updateDataRootContents(oldRoot, newRoot, tickets, {flow.get()}, flows);

    QVERIFY(capture.contains(SevDebug, "Deleting corrupted IJT",
                             "SarocServer::updateDataRootContents"));
    QVERIFY(!QFileInfo::exists(corrupt));
    std::unique_ptr<IJT> reread(IJT::open(ticketPath, true, false));
    QVERIFY(reread);
    QCOMPARE(reread->getOriginalPath(), newRoot + "/backing/in/job.pdf");

    QFile saved(flows + "/flow1.xml");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(saved.readAll());
    QVERIFY2(xml.contains("Path=\"" + newRoot + "/backing/f1\""), qPrintable(xml));
    QVERIFY(xml.contains(oldRoot + "2/keep"));
    QVERIFY(xml.contains(">" + newRoot + "<"));
}

void tst_DataRootUpdate::emptyRootsChangeNothing()
{
    std::unique_ptr<Flow> flow(Flow::openFromString("<Data><Object>/a/x</Object></Data>"));
    QVERIFY(flow);
    const QString before = flow->toXmlString();
    // An empty old root has no place in a text to match, so the flow must come out with the same
    // XML, although a new root is given.
    DataRootUpdater::updateDataRootContents(QString(), "/b", QString(), {flow.get()}, QString());
    QCOMPARE(flow->toXmlString(), before);
}

void tst_DataRootUpdate::fieldReadBeforeIsReadAnew()
{
    // A flow's fields read before the update (and so remembered by the
    // reading thread) are read with the new root right after it.
    QTemporaryDir dir;
    const QString oldRoot = dir.path() + "/old";
    const QString newRoot = dir.path() + "/new";
    std::unique_ptr<Flow> flow(Flow::openFromString(
        "<Data Id=\"1\"><Object Id=\"2\" Class=\"object\"><Fields><Type>Folder</Type><Path>" + oldRoot
        + "/backing/in</Path></Fields></Object></Data>"));
    QVERIFY(flow);
    const FlowObject folder = flow->getFlowObject(QStringLiteral("2"));
    QVERIFY(!folder.isNull());
    QCOMPARE(folder.getFieldAsString(QStringLiteral("Path")), oldRoot + "/backing/in");
    DataRootUpdater::updateFlow(*flow, oldRoot, newRoot);
    // The handle taken before the update must show the new path as well as the one fetched
    // afterwards; a remembered value would still give the old path.
    QCOMPARE(folder.getFieldAsString(QStringLiteral("Path")), newRoot + "/backing/in");
    QCOMPARE(flow->getFlowObject(QStringLiteral("2")).getFieldAsString(QStringLiteral("Path")),
             newRoot + "/backing/in");
}

QTEST_MAIN(tst_DataRootUpdate)
#include "tst_datarootupdate.moc"
