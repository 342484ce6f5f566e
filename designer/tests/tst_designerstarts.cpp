// Two starts of the designer on one data root, each as its program starts
// (the designer installs and starts the server program of this build
// itself on the brand-new root): the first start and the next one show
// the same element catalogue, every plug-in the build makes among it (the
// configurators of applications this machine does not have, in
// "Processing").
#include "designerscenario.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "designer/workspace/workspacecore.h"
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerstarts", nullptr};

// The server's configurators shown in the elements pane: one per plug-in
// the server loaded, each with the group it is shown in.
QStringList shownConfigurators()
{
    QStringList shown;
    Omvika::ElementsPane *pane = Omvika::WorkspaceCore::wsElementsPane();
    const QStringList configurators = Omvika::ResourcesManager::m_ProcessingConfigurators.keys();
    for (int g = 0; pane && g < pane->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = pane->topLevelItem(g);
        for (int row = 0; row < group->childCount(); ++row) {
            auto *element = static_cast<Omvika::ElementItem *>(group->child(row));
            if (!element->isHidden() && !group->isHidden()
                && configurators.contains(element->elementId().toLower()))
                shown.append(group->text(0) + QStringLiteral(": ") + element->elementId());
        }
    }
    return shown;
}
} // namespace

class tst_DesignerStarts : public QObject
{
    Q_OBJECT

private slots:
    void firstAndSecondStartShowOneCatalogue();

private:
    // One start on `dataRoot` through the first-start check (its wizard,
    // when it comes, is cancelled) to the close (with no flow active the
    // designer shuts its server down, and the next start starts it again):
    // the elements pane once connected and once the start-up has ended.
    QStringList catalogueOfAStart(const QString &dataRoot, const QString &shot);
};

QStringList tst_DesignerStarts::catalogueOfAStart(const QString &dataRoot, const QString &shot)
{
    DesignerScenario scenario;
    const QString error = scenario.startAsProgram(kServer, dataRoot, kArguments);
    if (!error.isEmpty()) {
        scenario.stop();
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
        return {};
    }
    const QStringList connected = scenario.elementsPaneCatalogue();
    scenario.screenshot(shot + QStringLiteral("-connected"));
    // Every plug-in of the build is in the catalogue, and shown.
    const QStringList configurators = shownConfigurators();
    if (configurators.size() != LOMVARD_PLUGIN_COUNT) {
        scenario.stop();
        QTest::qFail(qPrintable(QStringLiteral("%1 configurators shown of the build's %2 plug-ins:\n%3")
                                    .arg(configurators.size())
                                    .arg(LOMVARD_PLUGIN_COUNT)
                                    .arg(connected.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
        return {};
    }
    scenario.finishStartUp();
    const QStringList started = scenario.elementsPaneCatalogue();
    scenario.screenshot(shot + QStringLiteral("-started"));
    const QString stopped = scenario.stop();
    if (!stopped.isEmpty()) {
        QTest::qFail(qPrintable(stopped), __FILE__, __LINE__);
        return {};
    }
    if (connected != started) {
        QTest::qFail(qPrintable(QStringLiteral("The start-up changed the elements pane:\n%1\n---\n%2")
                                    .arg(connected.join(QLatin1Char('\n')), started.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
        return {};
    }
    return started;
}

void tst_DesignerStarts::firstAndSecondStartShowOneCatalogue()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString data = root.filePath(QStringLiteral("data"));
    const QStringList first = catalogueOfAStart(data, QStringLiteral("first"));
    if (QTest::currentTestFailed()) {
        DesignerScenario::stopServerOfDataRoot(kServer, data);
        return;
    }
    const QStringList second = catalogueOfAStart(data, QStringLiteral("second"));
    DesignerScenario::stopServerOfDataRoot(kServer, data);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(first, second);
    // The build's configurators are in the catalogue, and in Processing.
    const QString processing = first.value(3);
    QVERIFY2(processing.startsWith(QStringLiteral("Processing: ")) && processing.contains(QStringLiteral("Acrobat")),
             qPrintable(first.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_DesignerStarts)
#include "tst_designerstarts.moc"
