// The elements pane against the real server program on 127.0.0.1: the
// element catalogue the server answers to GetUIXml (two stand-in
// flow-element plug-ins loaded) enters the pane after the built-in layout,
// each element in its group with its description and resources recorded.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/screenshots.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Omvika::ElementItem;
using Omvika::ElementsPane;
using Omvika::ResourcesManager;

namespace {
// The build supplies this path through a macro, so the test runs the server binary of its own
// build.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_elementspaneserver", nullptr};
} // namespace

// One server serves the whole class. m_server is declared after m_root and so is destroyed before
// it, which keeps the data folder on disk until the server object is gone.
class tst_ElementsPaneServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverCatalogueEntersThePane();

private:
    QTemporaryDir m_root;
    ServerProgram m_server;
};

// The folders and both variables have to be ready before start(), because a child process takes
// its environment at launch and later changes do not reach it.
void tst_ElementsPaneServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The plug-ins folder links the stand-ins' build folders.
    const QString plugins = m_root.filePath(QStringLiteral("plugins"));
    QVERIFY(QDir().mkpath(plugins));
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("scripted"))));
    // Each link bears the name of the folder that holds the plug-in: /b/one/x.so gives
    // plugins/one, pointing to /b/one. Two plug-ins in folders of the same name would collide, and
    // the second link would fail the test.
    for (const char *path : {TEST_PLUGIN_A, TEST_PLUGIN_B}) {
        const QFileInfo file(QString::fromUtf8(path));
        QVERIFY(QFile::link(file.absolutePath(), plugins + QLatin1Char('/') + file.dir().dirName()));
    }
    qputenv("LOMVARD_PLUGINS_DIR", QFile::encodeName(plugins));
    // This folder stays empty, so the two elements counted at the end come from the linked
    // folders.
    qputenv("LOMVARD_SCRIPTED_PLUGINS_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("scripted"))));
    const QString error = m_server.start(kProgram, m_root.filePath(QStringLiteral("data")), kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ElementsPaneServer::cleanupTestCase()
{
    // An empty text means success, as with start(); any other text becomes the failure message.
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ElementsPaneServer::serverCatalogueEntersThePane()
{
    FakeWorkspaceCore workspace;
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                               QStringLiteral("127.0.0.1"), m_server.designerPort());
    QSignalSpy arrived(&connection, &SarocConnection::uiXmlArrived);
    QSignalSpy errors(&connection, &SarocConnection::tcpError);
    connection.getUIXml();
    // Waiting for the sum ends the wait on an error as well, without running into the timeout. The
    // next check then tells which of the two signals came.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count() + errors.count(), 1, kTimeout);
    QCOMPARE(errors.count(), 0);
    const QString xml = arrived.at(0).at(0).toString();

    ElementsPane pane;
    // The first argument goes with the source: false for a resource path, true for the XML text
    // itself.
    pane.loadElementsLayout(false, QStringLiteral(":/Resources/Flow/xml_ElementsPaneLayout.xml"), true);
    pane.loadElementsLayout(true, xml, false);

    // The answer is parsed a second time here, so the expected values come from the server's text
    // and not from what the pane made of it.
    QDomDocument catalogue;
    QVERIFY(catalogue.setContent(xml));
    int elements = 0;
    for (QDomElement group = catalogue.documentElement().firstChildElement(QStringLiteral("Group"));
         !group.isNull(); group = group.nextSiblingElement(QStringLiteral("Group"))) {
        QCOMPARE(group.attribute(QStringLiteral("Dynamic")), QStringLiteral("true"));
        for (QDomElement object = group.firstChildElement(QStringLiteral("Object")); !object.isNull();
             object = object.nextSiblingElement(QStringLiteral("Object"))) {
            ++elements;
            const QString id = object.firstChildElement(QStringLiteral("ObjectId")).text();
            ElementItem *item = pane.getElementItem(id);
            // The pointer is checked before use, and the message names the id that has no item.
            QVERIFY2(item, qPrintable(id));
            QCOMPARE(item->parent()->text(0), group.attribute(QStringLiteral("Name")));
            QCOMPARE(item->elementName(), object.attribute(QStringLiteral("Name")));
            QCOMPARE(ResourcesManager::getElementDescription(id),
                     object.firstChildElement(QStringLiteral("Description")).text());
            // The dynamic tables are keyed by the lower-case id, while the pane and
            // getElementDescription() are asked with the id as the server wrote it.
            QCOMPARE(ResourcesManager::m_DynamicXMLs.value(id.toLower()),
                     object.firstChildElement(QStringLiteral("DefaultsFileBody")).text());
            // Just the presence of an entry matters here, whatever availability it holds.
            QVERIFY(ResourcesManager::m_DynamicAvailabilities.contains(id.toLower()));
            QVERIFY(!ResourcesManager::m_DynamicPixmaps.value(id.toLower()).isNull());
            QCOMPARE(ResourcesManager::isProcessingConfigurator(id.toLower()), true);
        }
    }
    // Without this count an empty catalogue would pass, as the loops would compare nothing.
    QCOMPARE(elements, 2);
    // The stand-in of the "Processing" section fills the built-in group,
    // the other section comes after the built-in ones.
    QCOMPARE(pane.getElementItem(QStringLiteral("ServerStandInA"))->parent(), pane.topLevelItem(3));
    QVERIFY(!pane.topLevelItem(3)->isHidden());
    QCOMPARE(pane.topLevelItem(5)->text(0), QStringLiteral("Archiving"));
    pane.resize(260, 900);
    TestSupport::saveScreenshot(&pane, QStringLiteral("elements-pane-server-catalogue"));
}

QTEST_MAIN(tst_ElementsPaneServer)
#include "tst_elementspaneserver.moc"
