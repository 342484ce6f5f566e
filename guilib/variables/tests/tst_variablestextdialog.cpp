// The text-with-variables dialog: checking the text, warning about
// unknown variables, inserting and updating references, computing sample
// values once after a burst of changes, and its place in the editor
// dispatch.
#include "variablestesthost.h"

#include "core/flow/variablemanager.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/variables/argumentswidget.h"
#include "guilib/variables/variablesdialogs.h"
#include "guilib/variables/variablestextdialog.h"
#include "guilib/variables/variablesview.h"
#include "tests/support/screenshots.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <memory>

using GuiLib::VariablesTextDialog;
using GuiLib::VariablesView;
using namespace DialogTesting;

namespace {

// Returns false instead of using QVERIFY, which would leave only this helper; the caller's own
// QVERIFY then stops the test. Anything but exactly one match counts as a failure.
bool pick(VariablesView *view, const QString &group, const QString &name)
{
    const auto groups = view->groupsList()->findItems(group, Qt::MatchExactly);
    if (groups.size() != 1)
        return false;
    // Making the group current comes before the search for the name, which looks through the
    // variables listed for that group.
    view->groupsList()->setCurrentItem(groups.first());
    const auto names = view->variablesList()->findItems(name, Qt::MatchExactly);
    if (names.size() != 1)
        return false;
    view->variablesList()->setCurrentItem(names.first());
    return true;
}

// Puts the cursor of the dialog's line edit at `position` the way a click
// does: with the keyboard focus on the edit.
void placeCursor(VariablesTextDialog &dialog, int position)
{
    QLineEdit *edit = dialog.lineEdit();
    edit->setFocus();
    // Lets the focus change be handled before the cursor moves.
    QCoreApplication::processEvents();
    // Qt reports a cursor move only when the position really changes, so the cursor first goes
    // elsewhere: by way of 0 for position 7, by way of 1 for position 0. In an empty edit, 1 is
    // cut back to 0 and nothing is reported.
    edit->setCursorPosition(position == 0 ? 1 : 0);
    edit->setCursorPosition(position);
}

} // namespace

class TestVariablesTextDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsQuietlyWithUnparsableText();
    void parseErrorsDisableOk();
    void unknownVariablesOnlyWarn();
    void updateReplacesTheReferenceUnderTheCursor();
    void insertAppendsOrReplacesSelection_data();
    void insertAppendsOrReplacesSelection();
    void burstOfEditsComputesOnceAfterTheLast();
    void sampleValuesGoToViewAndLabel();
    void withoutJobsNoListAndNoComputationForPicks();
    void cancelKeepsNothing();
    void dispatchOpensTheDialog();
    void screenshots();

private:
    // Replaced for each test and each data row, so the recorded calls can be counted from zero.
    std::unique_ptr<VariablesTestHost> m_host;
};

void TestVariablesTextDialog::init()
{
    m_host = std::make_unique<VariablesTestHost>();
}

void TestVariablesTextDialog::cleanup()
{
    // Undoes what the dispatch test installs, also when one of its checks failed. Its runDialog
    // function refers to a local variable of that test and mustn't outlive it.
    GuiLib::setVariablesDialogFactory(nullptr);
    GuiLib::resetEditorDispatchSeams();
    m_host.reset();
}

void TestVariablesTextDialog::startsQuietlyWithUnparsableText()
{
    // The closing bracket is missing, yet the dialog opens with Ok enabled and no message. The
    // check is run by the cursor move below, so a stored faulty text doesn't greet the user with
    // an error.
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("a [Job.Name"),
                               QStringLiteral("Prop"));
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.messageLabel()->isHidden());
    placeCursor(dialog, 3);
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.messageLabel()->isHidden());
    QVERIFY(!dialog.errorIcon()->isHidden());
}

void TestVariablesTextDialog::parseErrorsDisableOk()
{
    // Holds an argument without a value and a reference that is never closed.
    const QString bad = QStringLiteral("[Job.Name:Index=] x [Job.");
    Variable reference;
    QList<VariableError> errors;
    QList<Variable> references;
    int start = 0;
    int end = 0;
    // The validator is asked directly, so the expected messages follow its wording and nothing is
    // spelled out here. The property name passed to the formatter must be the one the dialog gets.
    QVERIFY(!DVCore::VariableManager::validateTextProperty(bad, 0, reference, errors, start, end,
                                                           references));
    QStringList expected;
    for (const VariableError &error : errors)
        expected << DVCore::VariableManager::formatVariableError(error, QStringLiteral("Prop"));

    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QString(), QStringLiteral("Prop"));
    QVERIFY(showActive(&dialog));
    dialog.lineEdit()->setFocus();
    // Typed key by key, so the check passes through many unfinished texts; the message compared
    // below is the one for the complete text.
    QTest::keyClicks(dialog.lineEdit(), bad);
    QVERIFY(!dialog.okButton()->isEnabled());
    QCOMPARE(dialog.messageLabel()->text(), expected.join(QLatin1Char(';')));
    // Messages can quote what the user typed, and plain text keeps that from being shown as
    // markup.
    QCOMPARE(dialog.messageLabel()->textFormat(), Qt::PlainText);

    // Repaired and the cursor moved: the errors go, Ok comes back.
    dialog.lineEdit()->setText(QStringLiteral("[Job.Name] x"));
    placeCursor(dialog, 2);
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.messageLabel()->isHidden());
}

void TestVariablesTextDialog::unknownVariablesOnlyWarn()
{
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"),
                               QStringLiteral("[Job.Nope] [Job.Name] [Doc.Gone]"), QString());
    // Unlike a parse error, an unknown name leaves Ok enabled, and the warning is there from the
    // start, before any cursor move. Names are listed in the order of the text, and the known
    // Job.Name is left out.
    QVERIFY(dialog.okButton()->isEnabled());
    QCOMPARE(dialog.messageLabel()->text(),
             QStringLiteral("Job.Nope; Doc.Gone - unknown variable(s)"));
    QVERIFY(!dialog.messageLabel()->isHidden());
}

void TestVariablesTextDialog::updateReplacesTheReferenceUnderTheCursor()
{
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"),
                               QStringLiteral("abc [Job.Name] def"), QString());
    QVERIFY(showActive(&dialog));
    // The reference fills positions 4 to 13, so 7 lies inside it. The view then shows that
    // variable and its button offers an update instead of an insertion.
    placeCursor(dialog, 7);
    VariablesView *view = dialog.variablesView();
    QCOMPARE(view->getCurVariableAsString(), QStringLiteral("[Job.Name]"));
    QCOMPARE(view->insertButton()->text(), QStringLiteral("Update variable"));
    QVERIFY(pick(view, QStringLiteral("Job"), QStringLiteral("Size")));
    QTest::mouseClick(view->insertButton(), Qt::LeftButton);
    // Only the ten characters of the old reference were replaced. Picking Job.Size in between must
    // not make the dialog forget which reference is being updated.
    QCOMPARE(dialog.text(), QStringLiteral("abc [Job.Size] def"));
    QCOMPARE(view->insertButton()->text(), QStringLiteral("Insert variable"));
}

void TestVariablesTextDialog::insertAppendsOrReplacesSelection_data()
{
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<QString>("expected");
    // "Name: " is six characters long, so 6 is the position after the last one.
    QTest::newRow("at the end") << 6 << 0 << "Name: [Job.Size]";
    // Characters 0 to 3, "Name", are replaced, and the colon and the space stay.
    QTest::newRow("selection") << 0 << 4 << "[Job.Size]: ";
}

void TestVariablesTextDialog::insertAppendsOrReplacesSelection()
{
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, expected);
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("Name: "),
                               QString());
    QVERIFY(showActive(&dialog));
    placeCursor(dialog, selectionStart);
    // The selection comes after placeCursor(), since moving the cursor would clear it.
    if (selectionLength > 0)
        dialog.lineEdit()->setSelection(selectionStart, selectionLength);
    QVERIFY(pick(dialog.variablesView(), QStringLiteral("Job"), QStringLiteral("Size")));
    // A click from code leaves the focus (and the selection) in the edit.
    dialog.variablesView()->insertButton()->click();
    QCOMPARE(dialog.text(), expected);
}

void TestVariablesTextDialog::burstOfEditsComputesOnceAfterTheLast()
{
    m_host->addJob(QStringLiteral("0A1B2"), QStringLiteral("job.pdf"), QStringLiteral("12"));
    m_host->variableValues = {QStringLiteral("v1"), QStringLiteral("v2")};
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("[Job.Name]"),
                               QStringLiteral("Prop"));
    QCOMPARE(dialog.sampleDelay(), 200);
    QVERIFY(showActive(&dialog));
    // Opening the dialog starts the wait but computes nothing yet.
    QVERIFY(m_host->valueCalls.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_host->valueCalls.size(), 1, 5000);
    const VariablesTestHost::ValueCall first = m_host->valueCalls.first();
    QCOMPARE(first.jobPrefix, QStringLiteral("0A1B2"));
    QCOMPARE(first.objectId, QStringLiteral("12"));
    QCOMPARE(first.flowId, QStringLiteral("7"));
    QCOMPARE(first.propertyName, QStringLiteral("Prop"));
    QVERIFY(!first.isCondition);
    // No variable is picked in the view, so the list holds the text alone.
    QCOMPARE(first.expressions, QStringList{QStringLiteral("[Job.Name]")});

    dialog.lineEdit()->setFocus();
    // Moves to the end without selecting, so the keys below are added and replace nothing.
    dialog.lineEdit()->end(false);
    QElapsedTimer sinceLast;
    for (const char *part : {" x", " [Job.Size]", " y"}) {
        QTest::keyClicks(dialog.lineEdit(), QString::fromLatin1(part));
        // Started again after each part, so in the end it measures from the last key typed.
        sinceLast.start();
    }
    QCOMPARE(m_host->valueCalls.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->valueCalls.size(), 2, 5000);
    // Coarse timers may fire a little early; never before most of the wait.
    QVERIFY(sinceLast.elapsed() >= 150);
    // Long enough, at twice the delay, to catch a second computation left over from an earlier
    // key.
    QTest::qWait(400);
    QCOMPARE(m_host->valueCalls.size(), 2);
    QCOMPARE(m_host->valueCalls.last().expressions,
             QStringList{QStringLiteral("[Job.Name] x [Job.Size] y")});
}

void TestVariablesTextDialog::sampleValuesGoToViewAndLabel()
{
    m_host->addJob(QStringLiteral("0A1B2"), QStringLiteral("job.pdf"), QStringLiteral("12"));
    const QString longValue(3000, QLatin1Char('y'));
    // The first value goes to the view and the second to the label. The tags show that a value is
    // treated as text: taken as markup, the view would give back just "first".
    m_host->variableValues = {QStringLiteral("<i>first</i>"), longValue};
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("a [Job.Name]"),
                               QString());
    QVERIFY(pick(dialog.variablesView(), QStringLiteral("Job"), QStringLiteral("Size")));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.sampleValueLabel()->isHidden(), 5000);
    // Opening with a text and then picking a variable are two reasons to compute, yet they end in
    // one call. It sends the picked variable first and the text second, matching the order of the
    // values.
    QCOMPARE(m_host->valueCalls.size(), 1);
    QCOMPARE(m_host->valueCalls.first().expressions,
             (QStringList{QStringLiteral("[Job.Size]"), QStringLiteral("a [Job.Name]")}));
    QCOMPARE(dialog.variablesView()->sampleBox()->toPlainText(), QStringLiteral("<i>first</i>"));
    QCOMPARE(dialog.sampleValueLabel()->text(), longValue);
    QCOMPARE(dialog.sampleValueLabel()->textFormat(), Qt::PlainText);
    // The tool tip is cut to 2048 characters, while the label holds all 3000.
    QCOMPARE(dialog.sampleValueLabel()->toolTip().size(), 2048);
}

void TestVariablesTextDialog::withoutJobsNoListAndNoComputationForPicks()
{
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("plain"), QString());
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.sampleJobsView()->isHidden());
    QVERIFY(pick(dialog.variablesView(), QStringLiteral("Job"), QStringLiteral("Size")));
    QTest::qWait(400);
    // value(0) gives an empty call for an empty list, where first() would not be allowed. The
    // message may be built even when the check passes.
    QVERIFY2(m_host->valueCalls.isEmpty(),
             qPrintable(m_host->valueCalls.value(0).expressions.join('|')));
    // A cursor move still computes, without a job; the text holds no
    // reference and is not sent.
    placeCursor(dialog, 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->valueCalls.size(), 1, 5000);
    QCOMPARE(m_host->valueCalls.first().expressions, QStringList{QStringLiteral("[Job.Size]")});
    // With no job to take it from, the prefix stays empty, and the picked variable is still sent.
    QVERIFY(m_host->valueCalls.first().jobPrefix.isEmpty());
}

void TestVariablesTextDialog::cancelKeepsNothing()
{
    VariablesTextDialog dialog(nullptr, QStringLiteral("Title"), QStringLiteral("old"), QString());
    QVERIFY(showActive(&dialog));
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestVariablesTextDialog::dispatchOpensTheDialog()
{
    // Needed before invokeEditor(), because the factory was cleared after the previous test.
    GuiLib::registerVariablesDialogs();
    QString seenTitle;
    // Acts as the user in place of a modal run: it adds a reference to the text and returns
    // Accepted, which makes invokeEditor() hand back the new text and leave cancelled false.
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *dialog) {
        auto *text = qobject_cast<VariablesTextDialog *>(dialog);
        if (!text)
            return int(QDialog::Rejected);
        seenTitle = text->windowTitle();
        text->lineEdit()->setText(text->text() + QStringLiteral(" [Job.Size]"));
        return int(QDialog::Accepted);
    };
    bool cancelled = false;
    const QString result = GuiLib::GenericPropertyEditor::invokeEditor(
        QStringLiteral("sltextwithvar"), QStringLiteral("[Job.Name]"), QStringLiteral("Edit"),
        QString(), cancelled, nullptr, QStringLiteral("string"), QStringLiteral("sltextwithvar"),
        QString(), QStringLiteral("Tag"), QString(), QStringLiteral("Prop"), nullptr, nullptr);
    QCOMPARE(result, QStringLiteral("[Job.Name] [Job.Size]"));
    QCOMPARE(seenTitle, QStringLiteral("Edit"));
    QVERIFY(!cancelled);
}

void TestVariablesTextDialog::screenshots()
{
    m_host->addJob(QStringLiteral("0A1B2"), QStringLiteral("brochure.pdf"), QStringLiteral("12"));
    m_host->variableValues = {QStringLiteral("1.2 KB"), QStringLiteral("brochure_1.2 KB.pdf")};
    // The text mixes known references with the unknown Job.Nope, so the picture can show the
    // warning together with the sample values.
    VariablesTextDialog dialog(nullptr, QStringLiteral("Define single-line text with variables"),
                               QStringLiteral("[Job.NameProper]_[Job.Size].pdf [Job.Nope]"),
                               QString());
    QVERIFY(showActive(&dialog));
    QVERIFY(pick(dialog.variablesView(), QStringLiteral("Job"), QStringLiteral("Size")));
    // The values arrive after the delay, so the picture waits until the label is shown.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.sampleValueLabel()->isHidden(), 5000);
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("variablestextdialog")).isEmpty());
}

// Defines main(), so this test has to be built as a program separate from the condition dialog's
// test, which defines its own.
QTEST_MAIN(TestVariablesTextDialog)
#include "tst_variablestextdialog.moc"
