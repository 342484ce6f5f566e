// The element catalogue of the real server program of this build with the
// build's own plug-ins (configurators of applications this machine does not
// have), fetched by the designer's connection into the elements pane at a
// first start on a new data root and at the start after it: both starts show
// the same configurators in the same groups.
#include "designerscenario.h"
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/screenshots.h"
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Omvika::ElementsPane;
using Omvika::ResourcesManager;

namespace {
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_paneconfigurators", nullptr};
} // namespace

class tst_PaneConfigurators : public QObject
{
    Q_OBJECT

private slots:
    void firstAndSecondStartShowOneCatalogue();

private:
    // Starts the server on `dataRoot`, shows its catalogue in a new pane
    // and stops it again: each group with the ids of its elements.
    QStringList catalogueOfAStart(const QString &dataRoot, const QString &shot);
};

QStringList tst_PaneConfigurators::catalogueOfAStart(const QString &dataRoot, const QString &shot)
{
    ServerProgram server;
    const QString error = server.start(kProgram, dataRoot, kArguments);
    if (!error.isEmpty()) {
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return {};
    }
    FakeWorkspaceCore workspace;
    QString xml;
    {
        SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                                   QStringLiteral("127.0.0.1"), server.designerPort());
        QSignalSpy arrived(&connection, &SarocConnection::uiXmlArrived);
        QSignalSpy errors(&connection, &SarocConnection::tcpError);
        connection.getUIXml();
        if (!QTest::qWaitFor([&] { return arrived.count() + errors.count() > 0; }, kTimeout)
            || errors.count() > 0) {
            server.stop();
            QTest::qFail("no catalogue", __FILE__, __LINE__);
            return {};
        }
        xml = arrived.at(0).at(0).toString();
    }
    ResourcesManager::clearDynamicTables();
    ElementsPane pane;
    pane.loadElementsLayout(false, QStringLiteral(":/Resources/Flow/xml_ElementsPaneLayout.xml"), true);
    pane.loadElementsLayout(true, xml, false);
    pane.toggleUnavailableConfigurators();
    const QStringList shown = DesignerScenario::catalogueShownBy(&pane);
    pane.resize(260, 1200);
    TestSupport::saveScreenshot(&pane, shot);
    const QString stopped = server.stop();
    if (!stopped.isEmpty())
        QTest::qFail(qPrintable(stopped), __FILE__, __LINE__);
    return shown;
}

void tst_PaneConfigurators::firstAndSecondStartShowOneCatalogue()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString data = root.filePath(QStringLiteral("data"));
    const QStringList first = catalogueOfAStart(data, QStringLiteral("first-start"));
    const QStringList second = catalogueOfAStart(data, QStringLiteral("second-start"));
    QVERIFY(!first.isEmpty());
    QCOMPARE(first, second);
    // The build's configurators are in the catalogue, and in Processing.
    const QString processing = first.value(3);
    QVERIFY2(processing.startsWith(QStringLiteral("Processing: ")) && processing.contains(QStringLiteral("Acrobat")),
             qPrintable(first.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_PaneConfigurators)
#include "tst_paneconfigurators.moc"
