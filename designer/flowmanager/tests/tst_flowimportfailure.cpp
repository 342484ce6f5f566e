// A flow package the server refuses, imported through Flow > Import... of
// the real designer (offscreen) against the real server program of this
// build: the user is told why in a box over the window, the files are
// chosen in the real file dialog, and no flow is added.
#include "designerscenario.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_flowimportfailure", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;

} // namespace

class tst_FlowImportFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedPackageIsExplained_data();
    void refusedPackageIsExplained();

private:
    std::unique_ptr<DesignerScenario> m_scenario;
};

void tst_FlowImportFailure::initTestCase()
{
    m_scenario = std::make_unique<DesignerScenario>();
    const QString error = m_scenario->start(kServer, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowImportFailure::cleanupTestCase()
{
    const QString error = m_scenario->stop();
    m_scenario.reset();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_FlowImportFailure::refusedPackageIsExplained_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // in the box's text
    QByteArray noise(500, '\0');
    QRandomGenerator generator(118);
    for (char &byte : noise)
        byte = char(generator.bounded(256));
    // Random bytes that happen to start a zip would be another case.
    noise[0] = 'X';
    QTest::newRow("random bytes") << QStringLiteral("broken.sflow") << noise
                                  << QStringLiteral("Input file is not a valid archive");
    QTest::newRow("empty file") << QStringLiteral("empty.sflow") << QByteArray()
                                << QStringLiteral("Input file is not a valid archive");
}

void tst_FlowImportFailure::refusedPackageIsExplained()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = QDir(m_scenario->workFolder()).filePath(file);
    {
        QFile package(path);
        QVERIFY(package.open(QIODevice::WriteOnly));
        QCOMPARE(package.write(content), qint64(content.size()));
    }
    const int flowsBefore = int(m_scenario->flows()->managedFlows().size());
    WorkspaceWindow *window = m_scenario->window();

    // The user picks the file in the file dialog, then reads the box and
    // clicks OK.
    bool chosen = false;
    QStringList boxes;
    QWidget *boxParent = nullptr;
    m_scenario->pushResponder([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // The file's path entered as its name, then the Open button
            // once the dialog takes it.
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QPushButton *open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!open || !name)
                return false;
            name->setText(path);
            if (!QTest::qWaitFor([open] { return open->isEnabled(); }, kTimeout))
                return false;
            TestSupport::saveScreenshot(dialog, QStringLiteral("choose-") + QFileInfo(path).baseName());
            QTest::mouseClick(open, Qt::LeftButton);
            chosen = true;
            return true;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.append(box->windowTitle() + QLatin1Char('|') + box->text());
            boxParent = box->parentWidget();
            TestSupport::saveScreenshot(box, QStringLiteral("refused-") + QFileInfo(path).baseName());
            QTest::mouseClick(static_cast<QWidget *>(box->button(QMessageBox::Ok)), Qt::LeftButton);
            return true;
        }
        return false;
    });
    WorkspaceActions *actions = m_scenario->core()->actions();
    QTRY_VERIFY_WITH_TIMEOUT((actions->updateActions(), actions->m_pImport->isEnabled()), kTimeout);
    // The import runs to its end inside the action: the file dialog, the
    // server's answer and any box are over when it returns.
    actions->m_pImport->trigger();
    m_scenario->popResponder();

    QVERIFY(chosen);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith(QStringLiteral("Flow import failed|")), qPrintable(boxes.first()));
    QVERIFY2(boxes.first().contains(file), qPrintable(boxes.first()));
    QVERIFY2(boxes.first().contains(reason), qPrintable(boxes.first()));
    // Over the window where the user asked.
    QCOMPARE(boxParent, static_cast<QWidget *>(window));
    QCOMPARE(int(m_scenario->flows()->managedFlows().size()), flowsBefore);
    QVERIFY2(m_scenario->noted().isEmpty(), qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
    m_scenario->screenshot(QStringLiteral("after-") + QFileInfo(path).baseName());
}

QTEST_MAIN(tst_FlowImportFailure)
#include "tst_flowimportfailure.moc"
