/*
 * Checks how a dialog's size and position travel between the dialog and the host's settings.
 * init() gives each test a new FakeAppProxy, whose settings map is the store and whose
 * settingWrites list records what was written, and cleanup() deletes it through finalize(). A test
 * builds a real ValidatedTextDialog and then a GeometryDialogManager on it. Stored geometry is
 * applied while the manager is constructed, so the checks come straight after that line. Writing
 * takes an explicit saveGeometry() call.
 */
#include "guilib/valuedialogs/geometrydialogmanager.h"
#include "guilib/valuedialogs/validatedtextdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using GuiLib::GeometryDialogManager;
using GuiLib::ValidatedTextDialog;

class TestGeometryDialogManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keys_data();
    void keys();
    void savedAfterOkIsRestoredNextTime();
    void restoredOnlyStrictlyInsideThePrimaryScreen_data();
    void restoredOnlyStrictlyInsideThePrimaryScreen();
    void nothingStoredKeepsTheConstructorsGeometry();
    void cancelChangesNothing();
    void groupsKeepSeparateGeometries();
    void nullDialogReadsButChangesNothing();

private:
    // The caller owns the dialog. It has to be gone before cleanup() deletes the host, whose main
    // window it was given.
    ValidatedTextDialog *makeDialog();

    // Owned through the host registration: finalize() deletes it, so no test may delete it itself.
    FakeAppProxy *m_host = nullptr;
};

void TestGeometryDialogManager::init()
{
    m_host = new FakeAppProxy;
}

void TestGeometryDialogManager::cleanup()
{
    // Deletes the host that init() created. The pointer would dangle afterwards, hence the reset
    // in the next line.
    IPEAppProxy::finalize();
    m_host = nullptr;
}

ValidatedTextDialog *TestGeometryDialogManager::makeDialog()
{
    return new ValidatedTextDialog(&m_host->mainWindow(), QStringLiteral("Description"),
                                   QStringLiteral("Enter a description"), QStringLiteral("text"),
                                   QStringLiteral("Description"), nullptr, false);
}

void TestGeometryDialogManager::keys_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("sizeKey");
    QTest::addColumn<QString>("posKey");
    // The key is built as group, tag, dialog name and suffix: "PDFEnhancer" + "_Targets" +
    // "_Library" + "_Size" under "Editors/".
    QTest::newRow("element property") << "Targets" << "PDFEnhancer" << "Library"
                                      << "Editors/PDFEnhancer_Targets_Library_Size"
                                      << "Editors/PDFEnhancer_Targets_Library_Pos";
    // Without a group, "Generic" joined to the dialog name takes its place, so "FTPDir" appears
    // twice in the key.
    QTest::newRow("no owner") << "FTPDirectory" << "" << "FTPDir"
                              << "Editors/GenericFTPDir_FTPDirectory_FTPDir_Size"
                              << "Editors/GenericFTPDir_FTPDirectory_FTPDir_Pos";
}

void TestGeometryDialogManager::keys()
{
    QFETCH(QString, tag);
    QFETCH(QString, group);
    QFETCH(QString, dialogName);
    QFETCH(QString, sizeKey);
    QFETCH(QString, posKey);
    std::unique_ptr<ValidatedTextDialog> dialog(makeDialog());
    GeometryDialogManager manager(tag, group, dialogName, dialog.get());
    QCOMPARE(manager.sizeKey(), sizeKey);
    QCOMPARE(manager.posKey(), posKey);
    dialog->move(30, 40);
    dialog->resize(500, 330);
    manager.saveGeometry();
    // The size first, then the position, under exactly these keys.
    QCOMPARE(m_host->settingWrites.size(), 2);
    // at() needs an existing index. The count check above leaves the test on a mismatch, so it has
    // to stay first.
    QCOMPARE(m_host->settingWrites.at(0).key, sizeKey);
    QCOMPARE(m_host->settingWrites.at(0).value.toSize(), QSize(500, 330));
    QCOMPARE(m_host->settingWrites.at(1).key, posKey);
    QCOMPARE(m_host->settingWrites.at(1).value.toPoint(), QPoint(30, 40));
}

void TestGeometryDialogManager::savedAfterOkIsRestoredNextTime()
{
    {
        // The block ends the first dialog and its manager before the next pair is made. What the
        // second dialog gets can then come only from the host's settings.
        std::unique_ptr<ValidatedTextDialog> dialog(makeDialog());
        GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                      QStringLiteral("Library"), dialog.get());
        QVERIFY(DialogTesting::showActive(dialog.get()));
        dialog->move(50, 60);
        dialog->resize(520, 340);
        QVERIFY(DialogTesting::click(dialog.get(), QStringLiteral("Ok")));
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // The manager does not watch the dialog's result. Saving after Ok is the caller's step, as
        // it is here.
        manager.saveGeometry();
    }
    std::unique_ptr<ValidatedTextDialog> next(makeDialog());
    // Guards against passing by chance: if a new dialog already stood at (50, 60), the comparison
    // after the restore would prove nothing.
    QVERIFY(next->pos() != QPoint(50, 60));
    GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                  QStringLiteral("Library"), next.get());
    // Position and size are in place before the dialog is shown for the first time.
    QCOMPARE(next->pos(), QPoint(50, 60));
    QCOMPARE(next->size(), QSize(520, 340));
    QVERIFY(DialogTesting::showActive(next.get()));
    QVERIFY(!TestSupport::saveScreenshot(next.get(), QStringLiteral("restored-dialog")).isEmpty());
}

void TestGeometryDialogManager::restoredOnlyStrictlyInsideThePrimaryScreen_data()
{
    // The rows are computed from the real screen, so they hold for other resolutions and for a
    // screen whose origin is not (0, 0).
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("restored");
    QTest::newRow("inside") << screen.topLeft() + QPoint(10, 10) << QSize(500, 330) << true;
    // On a 1920x1080 screen at (0, 0) this is (1, 1) with 1918x1078. Its last column is 1 + 1918 -
    // 1 = 1918, one short of the screen's last column 1919, so it is still strictly inside.
    QTest::newRow("one pixel from every edge")
        << screen.topLeft() + QPoint(1, 1) << screen.size() - QSize(2, 2) << true;
    // On the same screen the width is 1910 and the last column 10 + 1910 - 1 = 1919, the screen's
    // own last column. Touching the edge is enough to refuse the geometry.
    QTest::newRow("right edge on the screen's edge")
        << screen.topLeft() + QPoint(10, 10) << QSize(screen.width() - 10, 330) << false;
    QTest::newRow("bottom edge on the screen's edge")
        << screen.topLeft() + QPoint(10, 10) << QSize(500, screen.height() - 10) << false;
    // The left and top edges are strict as well: the same size at an offset of (10, 10) is
    // restored in the first row.
    QTest::newRow("top-left corner at the screen's origin")
        << screen.topLeft() << QSize(500, 330) << false;
    // Starts inside but is 500 wide with only about 100 columns left, so it would be partly off
    // the screen.
    QTest::newRow("beyond the right edge")
        << QPoint(screen.right() - 100, screen.top() + 10) << QSize(500, 330) << false;
    // Only the primary screen counts, even if a second screen covers this position.
    QTest::newRow("on another screen to the right")
        << QPoint(screen.right() + 50, screen.top() + 10) << QSize(500, 330) << false;
    // The position alone would pass. The empty size makes the manager refuse both values.
    QTest::newRow("empty size") << screen.topLeft() + QPoint(10, 10) << QSize(0, 0) << false;
}

void TestGeometryDialogManager::restoredOnlyStrictlyInsideThePrimaryScreen()
{
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(bool, restored);
    // Goes straight into the fake's map, before the manager exists, because the manager reads it
    // during construction.
    m_host->settings.insert(QStringLiteral("Editors/PDFEnhancer_Targets_Library_Size"), size);
    m_host->settings.insert(QStringLiteral("Editors/PDFEnhancer_Targets_Library_Pos"), pos);
    std::unique_ptr<ValidatedTextDialog> dialog(makeDialog());
    // Taken before the manager is built, as the expected result of the refused rows. Position and
    // size are restored together or not at all.
    const QPoint before = dialog->pos();
    const QSize beforeSize = dialog->size();
    GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                  QStringLiteral("Library"), dialog.get());
    QCOMPARE(dialog->pos(), restored ? pos : before);
    QCOMPARE(dialog->size(), restored ? size : beforeSize);
}

void TestGeometryDialogManager::nothingStoredKeepsTheConstructorsGeometry()
{
    std::unique_ptr<ValidatedTextDialog> dialog(makeDialog());
    // The dialog centred itself on the main window with its default size.
    QCOMPARE(m_host->alignedDialogs, QList<QDialog *>{dialog.get()});
    // The manager comes after this line, so any move it made without stored values would show in
    // the comparison.
    const QPoint centred = dialog->pos();
    GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                  QStringLiteral("Library"), dialog.get());
    QCOMPARE(dialog->pos(), centred);
    QCOMPARE(dialog->size(), QSize(480, 320));
}

void TestGeometryDialogManager::cancelChangesNothing()
{
    const QString sizeKey = QStringLiteral("Editors/PDFEnhancer_Targets_Library_Size");
    const QString posKey = QStringLiteral("Editors/PDFEnhancer_Targets_Library_Pos");
    // Inserting into the map directly is not recorded in settingWrites, so that list can still be
    // expected empty at the end.
    m_host->settings.insert(sizeKey, QSize(500, 330));
    m_host->settings.insert(posKey, QPoint(20, 20));
    {
        std::unique_ptr<ValidatedTextDialog> dialog(makeDialog());
        GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                      QStringLiteral("Library"), dialog.get());
        QVERIFY(DialogTesting::showActive(dialog.get()));
        dialog->move(70, 80);
        // Differs from the stored 500x330, so a save by mistake would change the settings visibly.
        dialog->resize(600, 400);
        QVERIFY(DialogTesting::click(dialog.get(), QStringLiteral("Cancel")));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The caller saves only after acceptance; it deletes the dialog,
        // then the manager ends without saving.
        dialog.reset();
    }
    QVERIFY(m_host->settingWrites.isEmpty());
    QCOMPARE(m_host->settings.value(sizeKey).toSize(), QSize(500, 330));
    QCOMPARE(m_host->settings.value(posKey).toPoint(), QPoint(20, 20));
}

void TestGeometryDialogManager::groupsKeepSeparateGeometries()
{
    std::unique_ptr<ValidatedTextDialog> first(makeDialog());
    {
        GeometryDialogManager manager(QStringLiteral("Targets"), QStringLiteral("PDFEnhancer"),
                                      QStringLiteral("Library"), first.get());
        first->move(30, 30);
        first->resize(500, 330);
        manager.saveGeometry();
    }
    std::unique_ptr<ValidatedTextDialog> second(makeDialog());
    const QPoint centred = second->pos();
    // Only the group differs from the first manager. Its keys start with "Editors/Compress_",
    // where nothing is stored, so the second dialog keeps its centred position and default size.
    GeometryDialogManager other(QStringLiteral("Targets"), QStringLiteral("Compress"),
                                QStringLiteral("Library"), second.get());
    QCOMPARE(second->pos(), centred);
    QCOMPARE(second->size(), QSize(480, 320));
}

void TestGeometryDialogManager::nullDialogReadsButChangesNothing()
{
    m_host->settings.insert(QStringLiteral("Editors/GenericEInfo_Mail_EInfo_Size"), QSize(500, 330));
    m_host->settings.insert(QStringLiteral("Editors/GenericEInfo_Mail_EInfo_Pos"), QPoint(20, 20));
    // The null group counts as empty, which gives "GenericEInfo" at the start of the key. The keys
    // are built even without a dialog.
    GeometryDialogManager manager(QStringLiteral("Mail"), QString(), QStringLiteral("EInfo"),
                                  nullptr);
    QCOMPARE(manager.sizeKey(), QStringLiteral("Editors/GenericEInfo_Mail_EInfo_Size"));
    manager.saveGeometry();
    QVERIFY(m_host->settingWrites.isEmpty());

    // A dialog deleted before saving leaves nothing to save either.
    auto *dialog = makeDialog();
    GeometryDialogManager late(QStringLiteral("Mail"), QString(), QStringLiteral("EInfo"), dialog);
    // The manager outlives its dialog here and is not told. saveGeometry() has to notice the
    // deletion by itself and write nothing.
    delete dialog;
    late.saveGeometry();
    QVERIFY(m_host->settingWrites.isEmpty());
}

// The tests create widgets, so they need the QApplication that this macro sets up when the widgets
// module is in use.
QTEST_MAIN(TestGeometryDialogManager)
#include "tst_geometrydialogmanager.moc"
