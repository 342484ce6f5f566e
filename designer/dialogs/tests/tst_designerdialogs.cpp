// The designer's small dialogs: the import warning (modal inside its
// constructor), the password dialog and the force-quit list of active
// tasks with its model, view and kept settings.
#include "designer/dialogs/forcequitedialog.h"
#include "designer/dialogs/forcequitemodel.h"
#include "designer/dialogs/passworddialog.h"
#include "designer/dialogs/warningmessagedialog.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/envmanager.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <functional>

using Omvika::ConfigurationManager;
using Omvika::ForceQuiteDialog;
using Omvika::ForceQuiteModel;
using Omvika::PasswordDialog;

namespace {

// Laid out like argv, with a program name and then a null terminator; initTestCase() hands it to
// EnvManager::initialize.
const char *const kArguments[] = {"tst_designerdialogs", nullptr};

// One flow with two tasks. The second "Action" has no Plugin attribute, which gives
// forceQuitList() a row with an empty module cell.
const QString kTasks = QStringLiteral(
    "<Data><FlowElements FlowName=\"Invoices\">"
    "<Action Object=\"Send proofs\" Plugin=\"FTP\" FileName=\"inv-001.pdf\"/>"
    "<Action Object=\"Archive\" FileName=\"inv-002.pdf\"/>"
    "</FlowElements></Data>");

// Searches all descendants for the exact current caption, so the toggle of the warning dialog is
// found as "Show >>" only while the details are folded. Returns null when no button matches.
QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Runs `step` on the modal dialog once it is up (bounded wait), for dialogs
// that run inside their constructor.
void whenModal(const std::function<void(QDialog *)> &step, int attempts = 200)
{
    // Must be called before the dialog is built: the constructor blocks in exec(), and it is that
    // event loop which delivers the timer. Each failed try arms the next with one attempt less, so
    // the default 200 gives at most 201 tries 10 ms apart, about two seconds. The step is copied
    // into the timer, but whatever it captures by reference has to live until it runs.
    QTimer::singleShot(10, [step, attempts] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible())
            step(dialog);
        else if (attempts > 0)
            whenModal(step, attempts - 1);
    });
}

} // namespace

// Each test builds its own dialogs, so the state shared between tests is the environment set up in
// initTestCase() and the values kept by ConfigurationManager. A slot ending in _data supplies the
// rows for the test of the same name, which then runs once per row.
class tst_DesignerDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void warningTogglesDetails();
    void warningClosesWithCloseBox();

    void passwordOk_data();
    void passwordOk();
    void passwordTextLabel();
    void passwordCancelAndEscape();

    void forceQuitList();
    void forceQuitSameTextChangesNothing();
    void forceQuitEmptyAndWrongRoot_data();
    void forceQuitEmptyAndWrongRoot();
    void forceQuitDrawsFlowRow();
    void forceQuitButtonAndSettings();
};

void tst_DesignerDialogs::initTestCase()
{
    // Has to come before any dialog is built, as the warning dialog takes its window title from
    // EnvManager.
    DVCore::EnvManager::initialize(QString(), QStringLiteral("Lomvard"), QStringLiteral("Lomvard"),
                                   kArguments);
}

void tst_DesignerDialogs::cleanupTestCase()
{
    DVCore::EnvManager::finalize();
}

void tst_DesignerDialogs::warningTogglesDetails()
{
    // Filled during the modal run and compared only after it. A failing QCOMPARE returns from the
    // function it stands in, so inside the lambda it would leave just the lambda, with the dialog
    // still open and the constructor blocked.
    QStringList seen;
    bool stillHidden = false;
    whenModal([&](QDialog *dialog) {
        auto *details = dialog->findChild<QTextEdit *>();
        QPushButton *show = buttonNamed(dialog, QStringLiteral("Show >>"));
        // If a widget is missing, the dialog is closed so that the constructor can return;
        // stillHidden then remains false and the check after the run fails.
        if (!details || !show || !buttonNamed(dialog, QStringLiteral("Close"))) {
            dialog->reject();
            return;
        }
        stillHidden = details->isHidden();
        seen << details->toPlainText() << show->whatsThis() << dialog->windowTitle();
        TestSupport::saveScreenshot(dialog, QStringLiteral("warning_folded"));
        // The height wanted while folded, kept as the base for the "grew" test after the first
        // click.
        const int foldedHeight = dialog->sizeHint().height();
        QTest::mouseClick(show, Qt::LeftButton);
        seen << show->text() << show->whatsThis() << (details->isVisible() ? "shown" : "hidden");
        // The layout reacts to the newly shown details through posted events, so these must be
        // handled before the height is read.
        QApplication::processEvents();
        seen << (dialog->height() > foldedHeight ? "grew" : "same");
        TestSupport::saveScreenshot(dialog, QStringLiteral("warning_details"));
        // The same button object under a new caption: the pointer found as "Show >>" stays good,
        // while a new search by that text would fail at this point.
        QTest::mouseClick(show, Qt::LeftButton);
        seen << show->text() << show->whatsThis() << (details->isVisible() ? "shown" : "hidden");
        QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Close")), Qt::LeftButton);
    });
    {
        // Blocks here until the step above has clicked "Close"; the checks below therefore see a
        // dialog that has already finished.
        WarningMessageDialog dialog(QStringLiteral("a.xml: unknown element\n\nb.xml: missing folder"), nullptr);
        QVERIFY(!dialog.isVisible()); // the constructor returned after the modal run
        // "Close" goes through close(), which QDialog turns into reject().
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(dialog.layout()->spacing(), 10);
    }
    QVERIFY(stillHidden);
    QCOMPARE(seen, QStringList({"a.xml: unknown element\n\nb.xml: missing folder", "More information.",
                                DVCore::EnvManager::appServer08Name(DVCore::ProductCustom),
                                "Hide <<", "Hide information.", "shown", "grew",
                                "Show >>", "More information.", "hidden"}));
    // Entry 2 is the window title. The list above compares it with the same function the dialog
    // calls, so this check ties down its ending independently.
    QVERIFY(seen.at(2).endsWith(QLatin1String(" Server")) || seen.at(2).endsWith(QLatin1String(" Service")));
}

void tst_DesignerDialogs::warningClosesWithCloseBox()
{
    // Proves that the step ran, and so that the constructor returned because of close() and not
    // for lack of a modal run.
    bool ran = false;
    whenModal([&](QDialog *dialog) {
        ran = true;
        dialog->close(); // what the window's close box does
    });
    WarningMessageDialog dialog(QStringLiteral("details"), nullptr);
    QVERIFY(ran);
    QVERIFY(!dialog.isVisible());
}

// The rows cover both halves of the rule. Allowing an empty password does not excuse a mismatch,
// as "secret" against "" stays disabled with allowEmpty true, and the comparison is
// case-sensitive.
void tst_DesignerDialogs::passwordOk_data()
{
    QTest::addColumn<bool>("allowEmpty");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty, allowed") << true << "" << "" << true;
    QTest::newRow("empty, not allowed") << false << "" << "" << false;
    QTest::newRow("different") << false << "secret" << "secrex" << false;
    QTest::newRow("different, empty allowed") << true << "secret" << "" << false;
    QTest::newRow("equal") << false << "secret" << "secret" << true;
    QTest::newRow("equal, empty allowed") << true << "secret" << "secret" << true;
    QTest::newRow("case differs") << false << "Secret" << "secret" << false;
}

void tst_DesignerDialogs::passwordOk()
{
    QFETCH(bool, allowEmpty);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, enabled);
    PasswordDialog dialog(QStringLiteral("Define user password"), QString(), allowEmpty);
    // Nothing has been typed yet, so this checks the state set by the constructor and not the one
    // set by updateButtons().
    QCOMPARE(dialog.m_pOkButton->isEnabled(), allowEmpty);
    QCOMPARE(dialog.m_pPasswordEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.m_pConfirmEdit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(dialog.m_pPasswordEdit, password);
    QTest::keyClicks(dialog.m_pConfirmEdit, confirm);
    QCOMPARE(dialog.m_pOkButton->isEnabled(), enabled);
    // Skips the row "empty, not allowed", where both texts are equal already and retyping an empty
    // password would leave "Ok" disabled. For "secret" against "secrex" the confirmation is
    // cleared and typed again as "secret", which enables the button.
    if (!enabled && !password.isEmpty()) {
        // Making the confirmation equal enables "Ok".
        dialog.m_pConfirmEdit->clear();
        QTest::keyClicks(dialog.m_pConfirmEdit, password);
        QVERIFY(dialog.m_pOkButton->isEnabled());
    }
}

void tst_DesignerDialogs::passwordTextLabel()
{
    const QString explanation = QStringLiteral("A locked flow can only be changed with its password.");
    PasswordDialog withText(QStringLiteral("Enter lock password"), explanation, true);
    PasswordDialog without(QStringLiteral("Define user password"), QString(), false);
    // Children are listed in the order they were created, so the result also shows the order in
    // which the constructor made the labels: the explanation first, then the two field captions.
    const auto texts = [](QWidget *dialog) {
        QStringList out;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            out << label->text();
        return out;
    };
    QCOMPARE(texts(&withText), QStringList({explanation, "Enter password", "Confirm password"}));
    // An empty text adds no label at all, hence two entries here and not an empty third.
    QCOMPARE(texts(&without), QStringList({"Enter password", "Confirm password"}));
    QCOMPARE(withText.windowTitle(), QStringLiteral("Enter lock password"));
    withText.show();
    QCOMPARE(withText.maximumHeight(), withText.sizeHint().height());
    QVERIFY(!TestSupport::saveScreenshot(&withText, QStringLiteral("password_lock")).isEmpty());
    without.show();
    QVERIFY(!TestSupport::saveScreenshot(&without, QStringLiteral("password_user")).isEmpty());
}

void tst_DesignerDialogs::passwordCancelAndEscape()
{
    for (const bool escape : {false, true}) {
        PasswordDialog dialog(QStringLiteral("Define user password"), QString(), false);
        // A zero timer fires as soon as exec() below starts its event loop. With the dialog as
        // context object, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [&dialog, escape] {
            // Gives the dialog a half-finished entry, so that both ways out are tried with text
            // already typed.
            QTest::keyClicks(dialog.m_pPasswordEdit, QStringLiteral("x"));
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }
    PasswordDialog dialog(QStringLiteral("Define user password"), QString(), false);
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::keyClicks(dialog.m_pPasswordEdit, QStringLiteral("pw"));
        QTest::keyClicks(dialog.m_pConfirmEdit, QStringLiteral("pw"));
        QTest::mouseClick(dialog.m_pOkButton, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // The field keeps its text after the dialog closes, which is what a caller of exec() relies
    // on.
    QCOMPARE(dialog.m_pPasswordEdit->text(), QStringLiteral("pw"));
}

void tst_DesignerDialogs::forceQuitList()
{
    ForceQuiteDialog dialog;
    // Attached before the first load, so it watches the reset as well; a broken index, parent or
    // row count is reported as a failure of this test.
    QAbstractItemModelTester tester(dialog.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(dialog.model(), &QAbstractItemModel::modelReset);
    dialog.loadXML(kTasks);
    QCOMPARE(resets.count(), 1);
    ForceQuiteModel *model = dialog.model();
    // The single top-level row is the "Data" element itself. The flows lie one level below it, and
    // the view hides that level by using the "Data" index as its root.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Flow element"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Module"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Job"));
    QVERIFY(!model->headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());

    const QModelIndex root = model->index(0, 0);
    QCOMPARE(dialog.view()->rootIndex(), root);
    QCOMPARE(model->rowCount(root), 1);
    const QModelIndex flow = model->index(0, 0, root);
    QCOMPARE(flow.data().toString(), QStringLiteral("Invoices"));
    // A flow has text and bar colour in column 0 only; the other columns stay empty, and the
    // first-column span checked below lets the name run across the whole row.
    QCOMPARE(model->index(0, 1, root).data().toString(), QString());
    QCOMPARE(flow.data(Qt::BackgroundRole).value<QColor>(), QColor(212, 208, 200));
    QVERIFY(!model->index(0, 1, root).data(Qt::BackgroundRole).isValid());
    QCOMPARE(flow.data(Qt::SizeHintRole).toSize(), QSize(1, 18));
    QVERIFY(dialog.view()->isFirstColumnSpanned(0, root));
    QVERIFY(dialog.view()->isExpanded(flow));
    QCOMPARE(model->parent(flow), root);
    // "Data" is a top-level row, so its parent is the invalid index.
    QVERIFY(!model->parent(root).isValid());

    QCOMPARE(model->rowCount(flow), 2);
    // Joins the three cells of one task, in column order, for comparison with a single list.
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < 3; ++c)
            cells << model->index(r, c, flow).data().toString();
        return cells;
    };
    // "FTP" is an older module key with a display name of its own.
    QCOMPARE(row(0), QStringList({"Send proofs", "FTP download/upload", "inv-001.pdf"}));
    // Without a Plugin attribute the module cell is an empty string, and the job file still lands
    // in the third column.
    QCOMPARE(row(1), QStringList({"Archive", "", "inv-002.pdf"}));
    QVERIFY(!model->index(0, 0, flow).data(Qt::BackgroundRole).isValid());
    // The flow has rows 0 and 1, so row 2 is the first one past the end and must give an invalid
    // index.
    QVERIFY(!model->index(2, 0, flow).isValid());
    QCOMPARE(model->parent(model->index(1, 2, flow)), flow);
    QCOMPARE(model->flags(flow), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);

    dialog.resize(520, 220);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("force_quit")).isEmpty());
}

void tst_DesignerDialogs::forceQuitSameTextChangesNothing()
{
    ForceQuiteDialog dialog;
    dialog.show();
    dialog.loadXML(kTasks);
    const QModelIndex root = dialog.model()->index(0, 0);
    // The second task of the first flow. Being a plain index, it may be used only until the model
    // resets, which is why the changed list is loaded last and its rows are looked up anew.
    const QModelIndex task = dialog.model()->index(1, 0, dialog.model()->index(0, 0, root));
    dialog.view()->setCurrentIndex(task);
    // Created after the first load and the selection, so both spies start at zero and count only
    // what the repeated load causes.
    QSignalSpy resets(dialog.model(), &QAbstractItemModel::modelReset);
    QSignalSpy selection(dialog.view()->selectionModel(), &QItemSelectionModel::selectionChanged);
    dialog.loadXML(kTasks);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(selection.count(), 0);
    QCOMPARE(dialog.view()->currentIndex(), task);
    QVERIFY(dialog.view()->selectionModel()->isRowSelected(1, task.parent()));

    // A changed list is a new model.
    dialog.loadXML(QString(kTasks).replace(QLatin1String("Invoices"), QLatin1String("Proofs")));
    // Still one in total: the repeated load added nothing and the renamed flow caused a single
    // reset.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(dialog.model()->index(0, 0, dialog.model()->index(0, 0)).data().toString(),
             QStringLiteral("Proofs"));
}

// An empty text given to a new dialog causes no reset. The other rows differ from that starting
// state and cause one reset each, though the model ends up empty in all four cases. The name of
// the root element is matched with its case.
void tst_DesignerDialogs::forceQuitEmptyAndWrongRoot_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("resets");
    QTest::newRow("empty first") << "" << 0;
    QTest::newRow("lower-case root") << "<data><FlowElements FlowName=\"A\"/></data>" << 1;
    QTest::newRow("not xml") << "forcequite:<Data" << 1;
    QTest::newRow("other root") << "<Tasks/>" << 1;
}

void tst_DesignerDialogs::forceQuitEmptyAndWrongRoot()
{
    QFETCH(QString, xml);
    QFETCH(int, resets);
    ForceQuiteDialog dialog;
    QAbstractItemModelTester tester(dialog.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy spy(dialog.model(), &QAbstractItemModel::modelReset);
    dialog.loadXML(xml);
    QCOMPARE(spy.count(), resets);
    QCOMPARE(dialog.model()->rowCount(), 0);
    QVERIFY(!dialog.model()->index(0, 0).isValid());
    // With no "Data" row to serve as root, the view must fall back to the invalid index.
    QVERIFY(!dialog.view()->rootIndex().isValid());
}

void tst_DesignerDialogs::forceQuitDrawsFlowRow()
{
    ForceQuiteDialog dialog;
    dialog.loadXML(kTasks);
    dialog.resize(520, 220);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ForceQuiteModel *model = dialog.model();
    const QModelIndex flow = model->index(0, 0, model->index(0, 0));
    // In viewport coordinates, which match those of the image grabbed from the viewport below.
    const QRect rowRect = dialog.view()->visualRect(flow);
    QVERIFY(rowRect.height() > 0);

    // One pixel inside the triangle (its place depends on the state) and
    // one near the far right of the bar.
    const auto sample = [&](bool expanded) {
        const QImage image = dialog.view()->viewport()->grab().toImage();
        const int h = rowRect.height();
        // The offsets follow the shape of the triangle, 4 pixels high when expanded and 8 when
        // folded. For a row 18 pixels high the expanded point is 7 right and (18 - 4) / 2 + 1 = 8
        // down; the folded one is 4 right and (18 - 8) / 2 + 4 = 9 down.
        const QPoint inTriangle = expanded ? QPoint(rowRect.left() + 3 + 4, rowRect.top() + (h - 4) / 2 + 1)
                                           : QPoint(rowRect.left() + 3 + 1, rowRect.top() + (h - 8) / 2 + 4);
        return QList<QColor>{image.pixelColor(inTriangle),
                             image.pixelColor(dialog.view()->viewport()->width() - 3, rowRect.top() + h / 2)};
    };
    // The flow is expanded as soon as the list is loaded, so the first two samples use the
    // expanded shape.
    const QList<QColor> plain = sample(true);
    QCOMPARE(plain.at(0), QColor(120, 120, 120));
    QCOMPARE(plain.at(1), QColor(212, 208, 200));

    dialog.view()->setCurrentIndex(flow);
    const QList<QColor> selected = sample(true);
    QCOMPARE(selected.at(0), QColor(120, 120, 120)); // the triangle stays gray
    // The highlight colour depends on whether the window is active, which the platform decides, so
    // the expected colour is taken from the group that applies now.
    const QPalette::ColorGroup group = dialog.view()->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    QCOMPARE(selected.at(1), dialog.view()->palette().color(group, QPalette::Highlight));
    // Makes sure the highlight really differs from the plain bar; otherwise the comparison above
    // could pass with no selection drawn.
    QVERIFY(selected.at(1) != QColor(212, 208, 200));
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("force_quit_selected")).isEmpty());

    dialog.view()->collapse(flow);
    // Folding changes the shape and so the point to sample, while the colour stays the same.
    QCOMPARE(sample(false).at(0), QColor(120, 120, 120));
}

void tst_DesignerDialogs::forceQuitButtonAndSettings()
{
    // Values left by an earlier run would otherwise change the starting size and column widths of
    // the first dialog.
    ConfigurationManager::removeKey(QStringLiteral("ForceQuiteDialog/Size"));
    ConfigurationManager::removeKey(QStringLiteral("Workspace/Headers/ForceQuiteDialog"));
    // Declared outside the block because the later dialogs are compared with it after the first
    // one is gone.
    QSize hint;
    {
        ForceQuiteDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Force Quit..."));
        QVERIFY(dialog.isSizeGripEnabled());
        QVERIFY(dialog.isModal());
        // Read before anything is resized; the size set below exceeds it in both directions, so it
        // counts as large enough to be restored.
        hint = dialog.sizeHint();
        QSignalSpy quit(&dialog, &ForceQuiteDialog::forceQuite);
        dialog.show();
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Force quit")), Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
        dialog.view()->header()->resizeSection(0, 177);
        dialog.resize(hint + QSize(40, 30));
    }
    // Read only after the block has ended, when the dialog has been destroyed and its size must be
    // in the settings.
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("ForceQuiteDialog/Size")).toSize(),
             hint + QSize(40, 30));
    {
        ForceQuiteDialog dialog;
        // A second dialog picks up both values by itself: the window size and the 177 pixels of
        // the first column.
        QCOMPARE(dialog.size(), hint + QSize(40, 30));
        QCOMPARE(dialog.view()->header()->sectionSize(0), 177);
    }
    // A saved size smaller than the hint in either dimension is ignored.
    for (const QSize &small : {QSize(hint.width() - 1, hint.height() + 50),
                               QSize(hint.width() + 50, hint.height() - 1)}) {
        // Each size is one pixel short in one dimension and 50 pixels over in the other, so a
        // check of only one dimension, or of the area, would let one of them through.
        ConfigurationManager::setValue(QStringLiteral("ForceQuiteDialog/Size"), small);
        ForceQuiteDialog dialog;
        QVERIFY(dialog.size() != small);
    }
}

// Creates the QApplication that widgets need and runs the slots. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_DesignerDialogs)
#include "tst_designerdialogs.moc"
