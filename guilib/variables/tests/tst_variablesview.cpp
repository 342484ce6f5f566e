// The variables view and its arguments editor: reference texts built from
// the fields, references loaded back, the IPTC group, the signals of a
// selection, the sample value and the location-path button.
#include "guilib/property/editordispatch.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/variables/argumentswidget.h"
#include "guilib/variables/variablesview.h"
#include "tests/support/screenshots.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QValidator>
#include <QTextEdit>

#include <memory>

using GuiLib::ArgumentsWidget;
using GuiLib::VariablesView;

// Lets a Variable travel inside a QVariant, which QSignalSpy needs to record the argument of
// synchronize. The run-time half of the registration is done in init().
Q_DECLARE_METATYPE(Variable)

namespace {

// Builds the value that displayVariable() takes. `name` is the full "Group.Name" text, and the
// arguments keep the order given, so a test can put Separator ahead of Index on purpose.
Variable reference(const QString &name, const QList<QPair<QString, QString>> &arguments = {})
{
    Variable variable;
    variable.name = name;
    for (const auto &[argumentName, value] : arguments)
        variable.arguments.append(Argument{argumentName, value});
    return variable;
}

// Selects `group` (as the groups list shows it) and `name`.
bool pick(VariablesView &view, const QString &group, const QString &name)
{
    // Both lookups demand exactly one match, so a missing entry and a duplicated one fail alike,
    // and the caller's QVERIFY reports it.
    const auto groups = view.groupsList()->findItems(group, Qt::MatchExactly);
    if (groups.size() != 1)
        return false;
    view.groupsList()->setCurrentItem(groups.first());
    // The names are searched only after the group has become current, because this list holds the
    // names of the current group.
    const auto names = view.variablesList()->findItems(name, Qt::MatchExactly);
    if (names.size() != 1)
        return false;
    view.variablesList()->setCurrentItem(names.first());
    return true;
}

// Goes through key events rather than setText(), so that a validator can refuse single characters
// and the edit reports a user's change. The tests that use it show the view first.
void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

} // namespace

// Each test builds its own view as a local variable. What they share is the fake host, which is
// made anew for every run, so settings stored by one test cannot reach the next.
class TestVariablesView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void referenceTexts_data();
    void referenceTexts();
    void separatorComesAfterOwnArgumentsAndBeforeManipulations();
    void switchingListModeAloneChangesNothing();
    void indexAndSeparatorReloadAsIndex();
    void loadingIsExactAboutChoicesAndClearsListEdits();
    void segmentAcceptsOnlyTwoShortNumbers_data();
    void segmentAcceptsOnlyTwoShortNumbers();
    void metadataFieldsHaveTheirToolTipsAndButton();
    void noVariableGivesNothing();
    void iptcGroupUsesDefinitionSpelling();
    void displayVariableFindsIgnoringCase();
    void displayUnknownGroupKeepsSelection();
    void groupChangeSignalsInOrder();
    void displayVariableEmitsOnlyVariableChanged();
    void getVariableAfterGroupChange();
    void sampleValueAndToolTip();
    void splitterStateSurvives();
    void cancelledLocationPathChangesNothing();
    void typeNames();
    void nameListFilterKeepsFocusFromSelecting();
    void screenshots();

private:
    // Has to outlive the views, since a view stores its splitter state in the host's settings when
    // it is destroyed. That holds because the views are locals of the test functions and cleanup()
    // runs after those have returned.
    std::unique_ptr<FakeAppProxy> m_host;
};

// Qt Test calls this before every test function and before every data row, so the rows of a table
// start from fresh settings too.
void TestVariablesView::init()
{
    qRegisterMetaType<Variable>();
    m_host = std::make_unique<FakeAppProxy>();
}

// Runs even when a failed check has left the test early. The reset matters after
// cancelledLocationPathChangesNothing(), whose dialog hook captures a local variable by reference
// and must not stay installed.
void TestVariablesView::cleanup()
{
    GuiLib::resetEditorDispatchSeams();
    m_host.reset();
}

// `fills` is a flat list of field and value pairs. An empty list checks the text that selecting
// the variable gives by itself.
void TestVariablesView::referenceTexts_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    // Field to fill ("arg1", "arg2", "format", "space", "case") and value.
    QTest::addColumn<QStringList>("fills");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no arguments") << "Job" << "Size" << QStringList() << "[Job.Size]";
    // A required argument is written even when its field is empty, while empty optional ones are
    // left out. Hence Path="" appears here, but neither of the other two metadata fields does.
    QTest::newRow("required path empty") << "Metadata" << "Text" << QStringList()
                                         << "[Metadata.Text:Path=\"\"]";
    // Only the second field is filled, yet Path still comes first: the text follows the order of
    // the fields, not the order of typing.
    QTest::newRow("required first") << "Metadata" << "Text" << QStringList{"arg2", "Set"}
                                    << "[Metadata.Text:Path=\"\",Dataset=\"Set\"]";
    QTest::newRow("private data key") << "Job" << "PrivateData" << QStringList()
                                      << "[Job.PrivateData:Key=\"\"]";
    QTest::newRow("rational without precision") << "Photo" << "FNumber" << QStringList()
                                                << "[Photo.FNumber]";
    // The same format field is written under a name that depends on the variable's type: Precision
    // for the rational FNumber, Format for the date FailTime in the next row.
    QTest::newRow("rational precision") << "Photo" << "FNumber" << QStringList{"format", "2"}
                                        << "[Photo.FNumber:Precision=\"2\"]";
    QTest::newRow("date format") << "Job" << "FailTime" << QStringList{"format", "yyyy"}
                                 << "[Job.FailTime:Format=\"yyyy\"]";
    QTest::newRow("space and case") << "Job" << "Name"
                                    << QStringList{"space", "trim", "case", "first"}
                                    << "[Job.Name:Space=\"trim\",Case=\"first\"]";
    // The quote typed into the value reaches the reference unchanged, neither doubled nor escaped,
    // so the text has a"b between the outer quotes.
    QTest::newRow("value as typed") << "Job" << "PrivateData" << QStringList{"arg1", "a\"b"}
                                    << "[Job.PrivateData:Key=\"a\"b\"]";
}

void TestVariablesView::referenceTexts()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(QStringList, fills);
    QFETCH(QString, expected);
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY2(pick(view, group, name), qPrintable(view.getVarList(group).join(',')));
    ArgumentsWidget *arguments = view.argumentsWidget();
    // The spy starts after pick(), so it records only what the fills cause and not the signals of
    // the selection.
    QSignalSpy changed(&view, &VariablesView::variableChanged);
    // Takes the pairs two at a time: {"space", "trim", "case", "first"} gives i = 0 and i = 2. The
    // test on i + 1 stops before a name that has no value.
    for (int i = 0; i + 1 < fills.size(); i += 2) {
        const QString field = fills.at(i);
        const QString value = fills.at(i + 1);
        if (field == QLatin1String("arg1"))
            type(arguments->argumentEdit(1), value);
        else if (field == QLatin1String("arg2"))
            type(arguments->argumentEdit(2), value);
        else if (field == QLatin1String("format"))
            type(arguments->formatEdit(), value);
        else if (field == QLatin1String("space"))
            arguments->spaceChoice()->setCurrentIndex(arguments->spaceChoice()->findData(value));
        else if (field == QLatin1String("case"))
            arguments->caseChoice()->setCurrentIndex(arguments->caseChoice()->findData(value));
    }
    QCOMPARE(view.getCurVariableAsString(), expected);
    // Rows without fills cause no signal after the spy was made, and constLast() must not be
    // called on an empty list. For the others the last signal has to carry the finished text, as a
    // partly typed value may have been reported before.
    if (!fills.isEmpty())
        QCOMPARE(changed.constLast().at(0).toString(), expected);
}

void TestVariablesView::separatorComesAfterOwnArgumentsAndBeforeManipulations()
{
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Metadata"), QStringLiteral("TextIndexed")));
    ArgumentsWidget *arguments = view.argumentsWidget();
    // isVisible() is true only if the parents are shown as well, which is why this test shows the
    // view before it looks at the fields.
    QVERIFY(arguments->separatorRadio()->isVisible());
    type(arguments->argumentEdit(1), QStringLiteral("/a"));
    // Clicks near the left edge, where the indicator is drawn. The default target is the centre of
    // the widget, which can lie beyond the label of a stretched radio button and would then miss
    // it.
    QTest::mouseClick(arguments->separatorRadio(), Qt::LeftButton, {},
                      QPoint(4, arguments->separatorRadio()->height() / 2));
    QVERIFY(arguments->separatorRadio()->isChecked());
    // The radio buttons decide which of the two list fields can be edited, so the separator can be
    // typed only after the switch.
    QVERIFY(arguments->separatorEdit()->isEnabled());
    QVERIFY(!arguments->indexEdit()->isEnabled());
    type(arguments->separatorEdit(), QStringLiteral(", "));
    arguments->caseChoice()->setCurrentIndex(arguments->caseChoice()->findData(QStringLiteral("upper")));
    // Fixes the order of the three kinds of argument: the variable's own Path, then the list
    // argument, then the text manipulation.
    QCOMPARE(view.getCurVariableAsString(),
             QStringLiteral("[Metadata.TextIndexed:Path=\"/a\",Separator=\", \",Case=\"upper\"]"));
}

// With no index and no separator typed, the mode has nothing to add to the reference. The click
// must therefore leave the text alone and must not report a change to listeners such as the
// condition dialog.
void TestVariablesView::switchingListModeAloneChangesNothing()
{
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Doc"), QStringLiteral("Keywords")));
    QSignalSpy changed(&view, &VariablesView::variableChanged);
    const QString before = view.getCurVariableAsString();
    view.argumentsWidget()->separatorRadio()->click();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(view.getCurVariableAsString(), before);
}

// The two list arguments exclude each other in the editor. Separator comes first in the loaded
// list, yet Index wins, and the separator is dropped from the field as well as from the rebuilt
// text.
void TestVariablesView::indexAndSeparatorReloadAsIndex()
{
    VariablesView view(nullptr, false);
    view.displayVariable(reference(QStringLiteral("Doc.Keywords"),
                                   {{"Separator", ";"}, {"Index", "2"}}));
    ArgumentsWidget *arguments = view.argumentsWidget();
    QVERIFY(arguments->indexRadio()->isChecked());
    QCOMPARE(arguments->indexEdit()->text(), QStringLiteral("2"));
    QVERIFY(arguments->separatorEdit()->text().isEmpty());
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Doc.Keywords:Index=\"2\"]"));
}

void TestVariablesView::loadingIsExactAboutChoicesAndClearsListEdits()
{
    VariablesView view(nullptr, false);
    view.displayVariable(reference(QStringLiteral("Doc.Keywords"),
                                   {{"Index", "3"}, {"Space", "Trim"}, {"Case", "word"}}));
    ArgumentsWidget *arguments = view.argumentsWidget();
    // The choice is matched with regard to case: "Trim" is not the entry "trim", so the box falls
    // back to its first entry and Space vanishes from the text. "word" matches exactly and is
    // kept.
    QCOMPARE(arguments->spaceChoice()->currentIndex(), 0);
    QCOMPARE(arguments->caseChoice()->currentData().toString(), QStringLiteral("word"));
    QCOMPARE(view.getCurVariableAsString(),
             QStringLiteral("[Doc.Keywords:Index=\"3\",Case=\"word\"]"));
    // Loading a second variable must not inherit anything from the first, here the index 3 and the
    // case "word".
    view.displayVariable(reference(QStringLiteral("Doc.Authors")));
    QVERIFY(arguments->indexEdit()->text().isEmpty());
    // The replace() removes the Case part again, so the expected text is simply "[Doc.Authors]".
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Doc.Authors:Case=\"word\"]").replace(
                                                QStringLiteral(":Case=\"word\""), QString()));
}

// `kept` is what remains in the field after the keys of `typed` were offered one by one. In
// "1-5000" the last zero is refused because a number has at most three digits. In "a-b" the dash
// is refused too, since no number stands before it.
void TestVariablesView::segmentAcceptsOnlyTwoShortNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("range") << "1-5" << "1-5";
    QTest::newRow("comma") << "10,200" << "10,200";
    QTest::newRow("too long") << "1-5000" << "1-500";
    QTest::newRow("letters") << "a-b" << "";
}

void TestVariablesView::segmentAcceptsOnlyTwoShortNumbers()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Job"), QStringLiteral("Name")));
    QLineEdit *segment = view.argumentsWidget()->segmentEdit();
    type(segment, typed);
    QCOMPARE(segment->text(), kept);
    // An empty field does not count as acceptable input, so only the letters row expects false
    // here.
    QCOMPARE(segment->hasAcceptableInput(), !kept.isEmpty());
    // validate() takes its text and position by reference and may change them, hence the copies.
    QString whole = typed;
    int position = 0;
    // Checks the validator on the whole text, without the filtering by key. It accepts exactly the
    // rows that lose nothing: "1-5" passes, while "1-5000" fails although the "1-500" left in the
    // field is acceptable.
    QCOMPARE(segment->validator()->validate(whole, position) == QValidator::Acceptable,
             kept == typed);
}

// The argument fields are reused from one variable to the next, so labels, tool tips and
// visibility have to be set again on each selection. The test goes from a variable with three
// arguments to one with a single argument to catch leftovers.
void TestVariablesView::metadataFieldsHaveTheirToolTipsAndButton()
{
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Metadata"), QStringLiteral("Text")));
    ArgumentsWidget *arguments = view.argumentsWidget();
    QVERIFY(arguments->buildLocationPathButton()->isVisible());
    QCOMPARE(arguments->argumentLabel(1)->text(), QStringLiteral("Path"));
    QVERIFY(arguments->argumentEdit(1)->toolTip().startsWith(QStringLiteral("The location path")));
    QVERIFY(arguments->argumentEdit(2)->toolTip().startsWith(QStringLiteral("The name of the external")));
    QVERIFY(arguments->argumentEdit(3)->toolTip().startsWith(QStringLiteral("The data model")));
    QVERIFY(pick(view, QStringLiteral("Job"), QStringLiteral("PrivateData")));
    QVERIFY(!arguments->buildLocationPathButton()->isVisible());
    // An argument without a text of its own gets this general tool tip, which must replace the
    // location path text set for the variable before.
    QCOMPARE(arguments->argumentEdit(1)->toolTip(),
             QStringLiteral("Refer to the variable description to the left"));
    QVERIFY(!arguments->argumentEdit(2)->isVisible());
}

void TestVariablesView::noVariableGivesNothing()
{
    VariablesView view(nullptr, false);
    QVERIFY(view.variablesList()->currentItem() == nullptr);
    QVERIFY(view.getCurVariableAsString().isEmpty());
    QVERIFY(!view.insertButton()->isEnabled());
    QSignalSpy inserted(&view, &VariablesView::insertUpdateVariable);
    // Calls the slot by name, because a disabled button would not emit clicked. The slot itself
    // has to refuse when nothing is selected.
    QMetaObject::invokeMethod(&view, "insertButtonClick");
    QCOMPARE(inserted.count(), 0);
}

// One group has two spellings: the list shows "IPTC", while getGroupList(), the label and the
// reference text use "Iptc". Code that takes the group from the list item must map it back before
// it builds a reference.
void TestVariablesView::iptcGroupUsesDefinitionSpelling()
{
    VariablesView view(nullptr, false);
    QVERIFY(view.getGroupList().contains(QStringLiteral("Iptc")));
    QVERIFY(!view.getGroupList().contains(QStringLiteral("IPTC")));
    QCOMPARE(view.groupsList()->findItems(QStringLiteral("IPTC"), Qt::MatchExactly).size(), 1);
    QVERIFY(pick(view, QStringLiteral("IPTC"), QStringLiteral("Keywords")));
    QCOMPARE(view.variableLabel()->text(), QStringLiteral("Iptc.Keywords (Text)"));
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Iptc.Keywords]"));
}

void TestVariablesView::displayVariableFindsIgnoringCase()
{
    VariablesView view(nullptr, false);
    view.displayVariable(reference(QStringLiteral("Iptc.Keywords"), {{"Index", "2"}}));
    QCOMPARE(view.groupsList()->currentItem()->text(), QStringLiteral("IPTC"));
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Iptc.Keywords:Index=\"2\"]"));
    // Once a variable has been displayed, the button offers to update it instead of inserting a
    // new one.
    QCOMPARE(view.insertButton()->text(), QStringLiteral("Update variable"));

    const Variable lower = reference(QStringLiteral("job.size"));
    view.displayVariable(lower);
    QCOMPARE(view.groupsList()->currentItem()->text(), QStringLiteral("Job"));
    QCOMPARE(view.variablesList()->currentItem()->text(), QStringLiteral("Size"));
    // The two lookups differ on purpose of this check: displayVariable() finds "job.size" as
    // Job.Size, while isExistVariable() compares the exact spelling and returns false for it.
    QVERIFY(!view.isExistVariable(lower));
    QVERIFY(view.isExistVariable(reference(QStringLiteral("Job.Size"))));
    // Displaying the lower-case name selects the existing group and must not add a second one.
    QVERIFY(!view.getGroupList().contains(QStringLiteral("job")));
}

void TestVariablesView::displayUnknownGroupKeepsSelection()
{
    VariablesView view(nullptr, false);
    QVERIFY(pick(view, QStringLiteral("Job"), QStringLiteral("Name")));
    // An unknown group leaves the earlier selection in place, but the button still changes to
    // updating. A name without a dot, as in the second call, puts the button back to inserting.
    view.displayVariable(reference(QStringLiteral("Nowhere.Name")));
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Job.Name]"));
    QCOMPARE(view.insertButton()->text(), QStringLiteral("Update variable"));
    view.displayVariable(reference(QStringLiteral("Job")));
    QCOMPARE(view.insertButton()->text(), QStringLiteral("Insert variable"));
}

// Selecting a group picks no name, yet synchronize already reports the group's first variable.
// variableChanged follows with an empty text, so a listener has to cope with a change that carries
// no reference.
void TestVariablesView::groupChangeSignalsInOrder()
{
    VariablesView view(nullptr, true);
    QStringList order;
    connect(&view, &VariablesView::synchronize, this,
            [&](const Variable &v) { order << QStringLiteral("sync ") + v.name; });
    connect(&view, &VariablesView::variableChanged, this,
            [&](const QString &text) { order << QStringLiteral("changed ") + text; });
    const auto groups = view.groupsList()->findItems(QStringLiteral("Job"), Qt::MatchExactly);
    view.groupsList()->setCurrentItem(groups.first());
    QCOMPARE(order, (QStringList{QStringLiteral("sync Job.") + view.getVarList("Job").first(),
                                 QStringLiteral("changed ")}));
}

// Displaying a variable from code must not emit synchronize, which would report it to the
// listeners as a choice made in the view.
void TestVariablesView::displayVariableEmitsOnlyVariableChanged()
{
    VariablesView view(nullptr, true);
    QSignalSpy sync(&view, &VariablesView::synchronize);
    QSignalSpy changed(&view, &VariablesView::variableChanged);
    view.displayVariable(reference(QStringLiteral("Job.Size")));
    QCOMPARE(sync.count(), 0);
    QCOMPARE(changed.count(), 2); // the group, then the variable
    QCOMPARE(changed.constLast().at(0).toString(), QStringLiteral("[Job.Size]"));
}

// getVariable() and getCurVariableAsString() disagree after a change of group: the first falls
// back to the group's first variable without arguments, the second stays empty until a name is
// selected. They cannot stand in for each other.
void TestVariablesView::getVariableAfterGroupChange()
{
    VariablesView view(nullptr, false);
    QVERIFY(pick(view, QStringLiteral("Job"), QStringLiteral("Name")));
    view.groupsList()->setCurrentItem(
        view.groupsList()->findItems(QStringLiteral("Stats"), Qt::MatchExactly).first());
    QCOMPARE(view.getVariable().name, QStringLiteral("Stats.") + view.getVarList("Stats").first());
    QVERIFY(view.getVariable().arguments.isEmpty());
    QVERIFY(view.getCurVariableAsString().isEmpty());
}

void TestVariablesView::sampleValueAndToolTip()
{
    VariablesView view(nullptr, false);
    // Uses isHidden() because the view is never shown here, and isVisible() would be false for
    // every child whatever its own state.
    QVERIFY(view.sampleBox()->isHidden());
    const QString longValue(3000, QLatin1Char('x'));
    view.setCalculatedValue(longValue);
    QVERIFY(!view.sampleBox()->isHidden());
    QCOMPARE(view.sampleBox()->toPlainText(), longValue);
    // Only the tool tip is cut: of 3000 characters it keeps 2048, while the box holds them all.
    QCOMPARE(view.sampleBox()->toolTip().size(), 2048);
    // Markup in a value has to appear as typed and not be rendered as bold text.
    view.setCalculatedValue(QStringLiteral("<b>bold</b>"));
    QCOMPARE(view.sampleBox()->toPlainText(), QStringLiteral("<b>bold</b>"));
    // An empty value brings the caption text back. The condition dialog relies on this to clear
    // the sample of an invalid variable.
    view.setCalculatedValue(QString());
    QCOMPARE(view.sampleBox()->toPlainText(), QStringLiteral("Sample value"));
}

void TestVariablesView::splitterStateSurvives()
{
    QByteArray saved;
    {
        // The inner block ends the life of the first view, since its state is written to the
        // settings on destruction. The check after the block would find nothing while the view was
        // still alive.
        VariablesView view(nullptr, false);
        view.resize(900, 400);
        view.show();
        // Makes the sample box appear, which stays hidden until a value is set.
        view.setCalculatedValue(QStringLiteral("x"));
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.splitter()->setSizes({150, 120});
        saved = view.splitter()->saveState();
    }
    QCOMPARE(m_host->settings.value(QStringLiteral("Editors/VariablesView_SplitterState")).toByteArray(),
             saved);
    // The second view is never shown, so the stored state must already be restored in its
    // constructor.
    VariablesView again(nullptr, false);
    QCOMPARE(again.splitter()->saveState(), saved);
}

void TestVariablesView::cancelledLocationPathChangesNothing()
{
    int runs = 0;
    // Stands in for running the dialog and answers as if it had been cancelled, so no modal loop
    // blocks the test.
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *) {
        ++runs;
        return int(QDialog::Rejected);
    };
    VariablesView view(nullptr, false);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Metadata"), QStringLiteral("Text")));
    type(view.argumentsWidget()->argumentEdit(1), QStringLiteral("/x"));
    QSignalSpy inserted(&view, &VariablesView::insertUpdateVariable);
    QSignalSpy restore(&view, &VariablesView::restoreSelection);
    QTest::mouseClick(view.argumentsWidget()->buildLocationPathButton(), Qt::LeftButton);
    // Proves that the click got as far as the dialog. Without it, the zero counts below would also
    // hold if the button did nothing.
    QCOMPARE(runs, 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(restore.count(), 0);
    QCOMPARE(view.getCurVariableAsString(), QStringLiteral("[Metadata.Text:Path=\"/x\"]"));
}

void TestVariablesView::typeNames()
{
    using T = VariableType;
    // Each named type must survive the way to its name and back.
    for (T t : {T::Text, T::Boolean, T::Integer, T::Rational, T::Date})
        QCOMPARE(VariablesView::getVariableType(VariablesView::getVariableTypeName(t)), t);
    // A number that belongs to no named type gives an empty name.
    QCOMPARE(VariablesView::getVariableTypeName(static_cast<T>(1)), QString());
    QCOMPARE(VariablesView::getVariableType(QStringLiteral("Alt Text")), T::Text);
    // The lookup ignores case. Of the three metadata arguments only Path is required, which is why
    // referenceTexts() expects it even when empty.
    QCOMPARE(VariablesView::getVarRequiredArgs(QStringLiteral("metadata.text")),
             QStringList{QStringLiteral("Path")});
    QVERIFY(VariablesView::getVarRequiredArgs(QStringLiteral("No.Such")).isEmpty());
}

// An item view without a current item normally makes its first item current when it gets the
// focus. Here that would select a variable the user never chose, just by tabbing through, so the
// view has to suppress it.
void TestVariablesView::nameListFilterKeepsFocusFromSelecting()
{
    VariablesView view(nullptr, false);
    view.show();
    // The list receives the focus only in an active window, so without this wait the check below
    // could pass without any focus event.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.variablesList()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(view.variablesList()->currentItem() == nullptr);
}

void TestVariablesView::screenshots()
{
    VariablesView view(nullptr, false);
    view.resize(1000, 420);
    view.show();
    QVERIFY(pick(view, QStringLiteral("Metadata"), QStringLiteral("TextIndexed")));
    view.setCalculatedValue(QStringLiteral("Sample of the metadata"));
    // An empty result means that no picture was saved.
    QVERIFY(!TestSupport::saveScreenshot(&view, QStringLiteral("variablesview")).isEmpty());
}

// Supplies main() with an application object, which widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestVariablesView)
#include "tst_variablesview.moc"
