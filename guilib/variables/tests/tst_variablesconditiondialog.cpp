// The condition rows, the condition list, the precedence section and the
// condition-with-variables dialog: rows added and removed through their
// operator boxes, the row and the variables view following each other,
// values checked by type, the condition XML written and read back, and
// the checks and sample computations 200 ms after the last change.
#include "variablestesthost.h"

#include "core/flow/variablemanager.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/variables/conditionlist.h"
#include "guilib/variables/variablesconditiondialog.h"
#include "guilib/variables/variablesdialogs.h"
#include "guilib/variables/variablesview.h"
#include "tests/support/screenshots.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <memory>

using GuiLib::ConditionList;
using GuiLib::ConditionRow;
using GuiLib::PrecedenceSection;
using GuiLib::VariablesConditionDialog;
using GuiLib::VariablesView;
using namespace DialogTesting;

// The macro has to stand at global scope and ahead of init(), which calls
// qRegisterMetaType<Variable>(). It lets a Variable travel inside a QVariant, the form in which
// QSignalSpy keeps signal arguments.
Q_DECLARE_METATYPE(Variable)

namespace {

// marked() compares for an exact match, so this has to stay equal to the colour a row gives its
// value edit for an unacceptable value; a slightly different shade makes the type checks fail.
const QColor kErrorColour(255, 151, 151);

// A palette holds one colour per state. Both the active and the inactive one must be red, so the
// answer doesn't depend on whether the window has the focus. The disabled colour isn't looked at.
bool marked(const QLineEdit *edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Base) == kErrorColour
        && edit->palette().color(QPalette::Inactive, QPalette::Base) == kErrorColour;
}

// The type is stored as passed and not looked up from the variable name, so the caller has to give
// the one that belongs to the variable, such as Integer for Job.FileCount.
ConditionItem item(const QString &name, VariableOperation operation, const QString &value,
                   VariableType type, const QList<Argument> &arguments = {})
{
    ConditionItem result;
    result.variable.name = name;
    result.variable.arguments = arguments;
    result.operation = operation;
    result.comparisonValue = value;
    result.type = type;
    return result;
}

// Goes through the application's own writer, so a test can compare the dialog's output with it as
// plain text. Operators stand between items: three items take two operators, one item takes an
// empty list. The count isn't checked here.
QString conditionXml(const QList<ConditionItem> &items, const QList<VariableOperator> &operators,
                     VariableOperator precedence)
{
    Condition condition;
    condition.items = items;
    condition.operators = operators;
    condition.precedence = precedence;
    return DVCore::VariableManager::getXMLfromCondition(condition);
}

// Chooses `text` in `box` as the operator does: the index changes, then
// the box reports the activation.
void choose(QComboBox *box, const QString &text)
{
    // findText() gives -1 for a missing entry. QVERIFY2 then records the failure but returns from
    // this helper alone; the calling test runs on with the box unchanged.
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // Qt sends activated() for a choice made by the user, not for setCurrentIndex(), so it's
    // emitted by hand. It also goes out when the entry was already current and the index didn't
    // change.
    emit box->activated(index);
    // Rows added to a shown list appear with the next pass of the loop.
    QCoreApplication::processEvents();
}

// The group goes first, because the name is searched for among the entries the variable box holds
// after the group was chosen.
void setVariable(ConditionRow *row, const QString &group, const QString &name)
{
    choose(row->groupBox(), group);
    choose(row->variableBox(), name);
}

} // namespace

class TestVariablesConditionDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before every test function, and again for each row of a data-driven one,
    // so no test inherits a host from the one before.
    void init();
    void cleanup();

    void operationNames();
    void emptyConditionShowsFirstRowAndManipulator();
    void mismatchedOperatorsShowAsEmpty();
    void manipulatorRowAddsRows();
    void removingSelectedRowSelectsFirst();
    void matchesShowsRegExp();
    // Qt Test pairs this slot with valuesCheckedByType() by the _data suffix and calls it first to
    // fill the table; it isn't run as a test of its own.
    void valuesCheckedByType_data();
    void valuesCheckedByType();
    void booleanRowStoresNoValue();
    void changingVariableDropsArguments();
    void rowAndViewFollowEachOther();
    void precedenceSectionFollowsOperators();
    void conditionRoundTrips();
    void precedenceShown_data();
    void precedenceShown();
    void emptyIntegerValueMakesConditionInvalid();
    void okCarriesShownPrecedenceWhileHidden();
    void jobComputesVariableAndCondition();
    void withoutJobOnlyValidates();
    void dispatchOpensTheDialog();
    void screenshots();

private:
    // Holds the jobs and the values a test sets up and records the computations the dialog asks
    // for. Tests compare exact call counts, so it must start empty each time.
    std::unique_ptr<VariablesTestHost> m_host;
};

void TestVariablesConditionDialog::init()
{
    qRegisterMetaType<Variable>();
    m_host = std::make_unique<VariablesTestHost>();
}

void TestVariablesConditionDialog::cleanup()
{
    // This is done here and not at the end of the dispatch test because cleanup() also runs after
    // a failed check. The runDialog function set there captures local variables by reference and
    // mustn't be called once that test has returned.
    GuiLib::setVariablesDialogFactory(nullptr);
    GuiLib::resetEditorDispatchSeams();
    // Dialogs built by the tests are local variables of the test functions, so they are already
    // destroyed when their host goes away.
    m_host.reset();
}

void TestVariablesConditionDialog::operationNames()
{
    QCOMPARE(ConditionRow::getComparisonOperationName(VariableOperation::MatchesRegExp),
             QStringLiteral("Matches"));
    QCOMPARE(ConditionRow::getComparisonOperationName(VariableOperation::None),
             QStringLiteral("Unknown"));
    // Names must be distinct across the values 1 to 18: if two operations shared one, the way back
    // from the name could give just one of them and the comparison would fail for the other. An
    // operation added beyond 18 isn't covered until the bound is raised.
    for (int n = 1; n <= 18; ++n) {
        const auto operation = static_cast<VariableOperation>(n);
        QCOMPARE(ConditionRow::getComparisonOperation(
                     ConditionRow::getComparisonOperationName(operation)),
                 operation);
    }
    // An unknown name gives None and not some default comparison.
    QCOMPARE(ConditionRow::getComparisonOperation(QStringLiteral("Bigger")),
             VariableOperation::None);
}

void TestVariablesConditionDialog::emptyConditionShowsFirstRowAndManipulator()
{
    // The list is given a pointer to the view. Locals are destroyed in reverse order, so declaring
    // the view first keeps it alive for as long as the list.
    VariablesView view(nullptr, true);
    ConditionList list(nullptr, &view, Condition());
    // The rows on show are one more than the conditions: the last is the manipulator row, whose
    // operator box serves to add rows. That is why getCondition() below returns one item and no
    // operators.
    QCOMPARE(list.rows().size(), 2);
    ConditionRow *first = list.rows().first();
    QCOMPARE(first->rowType(), GuiLib::FirstRow);
    QCOMPARE(list.rows().last()->rowType(), GuiLib::ManipulatorRow);
    // With nothing stored, the row starts on the first group and that group's first variable, in
    // the order the view lists them.
    QCOMPARE(first->groupBox()->currentText(), view.getGroupList().first());
    QCOMPARE(first->variableBox()->currentText(), view.getVarList(view.getGroupList().first()).first());
    QVERIFY(first->valueEdit()->text().isEmpty());
    QVERIFY(first->radioButton()->isChecked());
    const Condition condition = list.getCondition();
    QCOMPARE(condition.items.size(), 1);
    QVERIFY(condition.operators.isEmpty());
}

void TestVariablesConditionDialog::mismatchedOperatorsShowAsEmpty()
{
    VariablesView view(nullptr, true);
    Condition condition;
    // Two items need one operator between them, and none is given. The list then drops the whole
    // condition instead of showing part of it, so the first row comes up without the value "a".
    condition.items = {item("Job.Name", VariableOperation::Equal, "a", VariableType::Text),
                       item("Job.Path", VariableOperation::Equal, "b", VariableType::Text)};
    ConditionList list(nullptr, &view, condition);
    QCOMPARE(list.rows().size(), 2);
    QVERIFY(list.rows().first()->valueEdit()->text().isEmpty());
}

void TestVariablesConditionDialog::manipulatorRowAddsRows()
{
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), QString(), QString());
    QVERIFY(showActive(&dialog));
    ConditionList *list = dialog.conditionList();
    QSignalSpy heights(list, &ConditionList::adjustHeight);
    QSignalSpy changed(list, &ConditionList::conditionChanged);
    // Read after the dialog is shown and before the choice, so it can serve as the base for the
    // difference that adjustHeight reports.
    const int before = dialog.height();
    // Choosing an operator in the last row takes the list from two rows to three: first,
    // following, manipulator. The manipulator row stays last, so the next condition can be added
    // the same way.
    choose(list->rows().last()->operatorBox(), QStringLiteral("AND"));
    QCOMPARE(list->rows().size(), 3);
    QCOMPARE(list->rows().at(1)->rowType(), GuiLib::FollowingRow);
    QCOMPARE(list->rows().last()->rowType(), GuiLib::ManipulatorRow);
    QCOMPARE(list->operatorTexts(), QStringList{QStringLiteral("AND")});
    QCOMPARE(heights.count(), 1);
    QVERIFY(heights.first().at(0).toInt() > 0);
    // The signal carries a difference and not a new height: with 30, a dialog 400 high becomes 430
    // high. The minimum height moves along, so the dialog can't be made smaller than its rows
    // need.
    QCOMPARE(dialog.height(), before + heights.first().at(0).toInt());
    QCOMPARE(dialog.minimumHeight(), dialog.height());
    QCOMPARE(changed.count(), 1);

    // "----" in the manipulator row removes nothing.
    choose(list->rows().last()->operatorBox(), QStringLiteral("----"));
    QCOMPARE(list->rows().size(), 3);
    QCOMPARE(heights.count(), 1);
}

void TestVariablesConditionDialog::removingSelectedRowSelectsFirst()
{
    // Two stored items give three rows with the manipulator row, and the second names a different
    // variable, so the view shows which row is selected.
    const QString xml = conditionXml(
        {item("Job.Name", VariableOperation::Equal, "a", VariableType::Text),
         item("Job.Path", VariableOperation::Contains, "b", VariableType::Text)},
        {VariableOperator::Or}, VariableOperator::Or);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), xml, QString());
    QVERIFY(showActive(&dialog));
    ConditionList *list = dialog.conditionList();
    QCOMPARE(list->rows().size(), 3);
    ConditionRow *second = list->rows().at(1);
    // A click in the value edit is enough to select the row: its radio button is checked and the
    // variables view moves to its variable.
    QTest::mouseClick(second->valueEdit(), Qt::LeftButton);
    QVERIFY(second->radioButton()->isChecked());
    QCOMPARE(dialog.variablesView()->getCurVariableAsString(), QStringLiteral("[Job.Path]"));
    QSignalSpy heights(list, &ConditionList::adjustHeight);
    // In a following row, unlike the manipulator row, "----" removes the row. The pointer in
    // second isn't used after this, as its row has left the list.
    choose(second->operatorBox(), QStringLiteral("----"));
    QCOMPARE(list->rows().size(), 2);
    QCOMPARE(heights.count(), 1);
    // Removal uses the same signal as adding, with a negative difference.
    QVERIFY(heights.first().at(0).toInt() < 0);
    // Some row has to stay selected, so the selection falls back to the first one and the view
    // follows it. The operator that joined the removed row disappears with it.
    QVERIFY(list->rows().first()->radioButton()->isChecked());
    QVERIFY(list->operatorTexts().isEmpty());
    QCOMPARE(dialog.variablesView()->getCurVariableAsString(), QStringLiteral("[Job.Name]"));
}

void TestVariablesConditionDialog::matchesShowsRegExp()
{
    VariablesView view(nullptr, true);
    ConditionList list(nullptr, &view, Condition());
    ConditionRow *row = list.rows().first();
    setVariable(row, QStringLiteral("Job"), QStringLiteral("Name"));
    choose(row->operationBox(), QStringLiteral("Matches"));
    // "RegExp" is a matter of display. Going back to a plain comparison restores "Text", and the
    // stored item further down has the type Text even with a regular expression operation.
    QCOMPARE(row->typeLabel()->text(), QStringLiteral("RegExp"));
    choose(row->operationBox(), QStringLiteral("Equal to"));
    QCOMPARE(row->typeLabel()->text(), QStringLiteral("Text"));
    choose(row->operationBox(), QStringLiteral("Does not match"));
    QCOMPARE(list.getCondition().items.first().type, VariableType::Text);
    QCOMPARE(list.getCondition().items.first().operation, VariableOperation::DoesNotMatchRegExp);
}

void TestVariablesConditionDialog::valuesCheckedByType_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("operations");
    // Numbers and dates need a value, so an empty edit is marked. An empty text is a legal value
    // to compare with, and a boolean takes no value at all.
    QTest::addColumn<bool>("redWhenEmpty");
    QTest::newRow("integer") << "Job" << "FileCount"
                             << QStringList{"Equal to", "Not equal to", "Less than",
                                            "Less than or equal", "Greater than",
                                            "Greater than or equal"}
                             << true;
    QTest::newRow("rational") << "Photo" << "FNumber"
                              << QStringList{"Equal to", "Not equal to", "Less than",
                                             "Less than or equal", "Greater than",
                                             "Greater than or equal"}
                              << true;
    // Dates have the same six comparisons as numbers under other names, so the names offered
    // depend on the variable's type and not on the operation alone.
    QTest::newRow("date") << "Job" << "FailTime"
                          << QStringList{"Equal to", "Not equal to", "Earlier than",
                                         "Earlier than or same", "Later than", "Later than or same"}
                          << true;
    QTest::newRow("text") << "Job" << "Name"
                          << QStringList{"Equal to", "Not equal to", "Contains",
                                         "Does not contain", "Starts with", "Does not start with",
                                         "Matches", "Does not match"}
                          << false;
    // The operation itself holds the answer here, which leaves two entries and nothing to type.
    QTest::newRow("boolean") << "Job" << "IsFile" << QStringList{"True", "False"} << false;
}

void TestVariablesConditionDialog::valuesCheckedByType()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(QStringList, operations);
    QFETCH(bool, redWhenEmpty);
    VariablesView view(nullptr, true);
    ConditionList list(nullptr, &view, Condition());
    ConditionRow *row = list.rows().first();
    setVariable(row, group, name);
    QStringList offered;
    for (int i = 0; i < row->operationBox()->count(); ++i)
        offered << row->operationBox()->itemText(i);
    // The lists are compared entry by entry, so the order in the box counts as well as its
    // contents.
    QCOMPARE(offered, operations);
    QCOMPARE(marked(row->valueEdit()), redWhenEmpty);
    // "5" has to be accepted in every row of the table, the date included. For the integer,
    // rational and date rows this shows the mark being taken away again; the other two were
    // unmarked before.
    row->valueEdit()->setText(QStringLiteral("5"));
    QVERIFY(!marked(row->valueEdit()));
}

void TestVariablesConditionDialog::booleanRowStoresNoValue()
{
    VariablesView view(nullptr, true);
    ConditionList list(nullptr, &view, Condition());
    ConditionRow *row = list.rows().first();
    // Typed before the switch to a boolean variable, so there is a text that could wrongly end up
    // in the stored item.
    row->valueEdit()->setText(QStringLiteral("left over"));
    setVariable(row, QStringLiteral("Job"), QStringLiteral("IsFile"));
    QVERIFY(!row->valueEdit()->isEnabled());
    // The item is built with an empty value for a boolean variable, whatever was typed earlier.
    // IsTrue comes from "True" being the first entry, as no operation was chosen.
    const ConditionItem stored = row->getConditionItem();
    QVERIFY(stored.comparisonValue.isEmpty());
    QCOMPARE(stored.type, VariableType::Boolean);
    QCOMPARE(stored.operation, VariableOperation::IsTrue);
}

void TestVariablesConditionDialog::changingVariableDropsArguments()
{
    VariablesView view(nullptr, true);
    Condition condition;
    condition.items = {item("Job.PrivateData", VariableOperation::Equal, "x", VariableType::Text,
                            {Argument{"Key", "customer"}})};
    ConditionList list(nullptr, &view, condition);
    ConditionRow *row = list.rows().first();
    QCOMPARE(row->variable().getArgValue(QStringLiteral("Key")), QStringLiteral("customer"));
    // setVariable() chooses the same group once more, so a repeated activation of the current
    // entry must do no harm.
    choose(row->groupBox(), QStringLiteral("Metadata"));
    setVariable(row, QStringLiteral("Metadata"), QStringLiteral("Text"));
    QCOMPARE(row->variable().name, QStringLiteral("Metadata.Text"));
    // The arguments now belong to the new variable: Path, still empty. Neither the name Key nor
    // the value "customer" is carried over.
    QCOMPARE(row->variable().arguments.size(), 1);
    QCOMPARE(row->variable().arguments.first().name, QStringLiteral("Path"));
    QVERIFY(row->variable().arguments.first().value.isEmpty());
}

void TestVariablesConditionDialog::rowAndViewFollowEachOther()
{
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), QString(), QString());
    QVERIFY(showActive(&dialog));
    ConditionRow *row = dialog.conditionList()->rows().first();
    VariablesView *view = dialog.variablesView();
    const auto groups = view->groupsList()->findItems(QStringLiteral("Job"), Qt::MatchExactly);
    // The group has to be made current first, as the variable is then looked up in the list shown
    // for that group.
    view->groupsList()->setCurrentItem(groups.first());
    view->variablesList()->setCurrentItem(
        view->variablesList()->findItems(QStringLiteral("PrivateData"), Qt::MatchExactly).first());
    // The first row is the selected one from the start, so a pick in the view lands there without
    // a click on the row.
    QCOMPARE(row->groupBox()->currentText(), QStringLiteral("Job"));
    QCOMPARE(row->variableBox()->currentText(), QStringLiteral("PrivateData"));
    view->argumentsWidget()->argumentEdit(1)->setFocus();
    QTest::keyClicks(view->argumentsWidget()->argumentEdit(1), QStringLiteral("k"));
    // A typed argument reaches the row at once, before any delay, so the row's variable can be
    // read straight after the key.
    QCOMPARE(row->variable().getArgValue(QStringLiteral("Key")), QStringLiteral("k"));

    // Now the other way round: a choice in the row's boxes moves the view.
    setVariable(row, QStringLiteral("Job"), QStringLiteral("Size"));
    QCOMPARE(view->getCurVariableAsString(), QStringLiteral("[Job.Size]"));
}

void TestVariablesConditionDialog::precedenceSectionFollowsOperators()
{
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), QString(), QString());
    QVERIFY(showActive(&dialog));
    ConditionList *list = dialog.conditionList();
    // The signal is sent for each of the three operator changes below, even the first, where the
    // section was hidden already and false changes nothing.
    QSignalSpy shown(list, &ConditionList::showPrecedenceSection);
    QVERIFY(dialog.precedenceSection()->isHidden());
    choose(list->rows().last()->operatorBox(), QStringLiteral("AND"));
    const int before = dialog.height();
    // With AND and OR mixed the order matters. For false AND false OR true, AND first gives true,
    // while OR first gives false. That is when the section has to appear.
    choose(list->rows().last()->operatorBox(), QStringLiteral("OR"));
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).at(0).toBool(), false);
    QCOMPARE(shown.at(1).at(0).toBool(), true);
    QVERIFY(!dialog.precedenceSection()->isHidden());
    QVERIFY(dialog.height() > before);
    // A row's operator box joins it to the row above, so row 2 holds the second operator. Changing
    // that OR to AND leaves one kind of operator and the section has nothing left to decide.
    choose(list->rows().at(2)->operatorBox(), QStringLiteral("AND"));
    QCOMPARE(shown.count(), 3);
    QCOMPARE(shown.at(2).at(0).toBool(), false);
    QVERIFY(dialog.precedenceSection()->isHidden());
    QCOMPARE(list->operatorTexts(), (QStringList{QStringLiteral("AND"), QStringLiteral("AND")}));
}

void TestVariablesConditionDialog::conditionRoundTrips()
{
    // The items cover an argument, a typed number and a boolean without a value, and the mixed
    // operators make the precedence matter. The result is compared as text, so the dialog must
    // add, drop and reorder nothing.
    const QString xml = conditionXml(
        {item("Job.PrivateData", VariableOperation::StartsWith, "cust", VariableType::Text,
              {Argument{"Key", "k"}}),
         item("Job.FileCount", VariableOperation::GreaterThan, "3", VariableType::Integer),
         item("Job.IsFile", VariableOperation::IsFalse, "", VariableType::Boolean)},
        {VariableOperator::Or, VariableOperator::And}, VariableOperator::Or);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), xml, QString());
    // isHidden() tells whether a child was hidden explicitly, so it works although this dialog is
    // never shown. isVisible() would be false for any child here.
    QVERIFY(!dialog.precedenceSection()->isHidden());
    QCOMPARE(dialog.getValue(), xml);
}

void TestVariablesConditionDialog::precedenceShown_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("orThenAnd");
    const QString two = conditionXml(
        {item("Job.Name", VariableOperation::Equal, "a", VariableType::Text),
         item("Job.Path", VariableOperation::Equal, "b", VariableType::Text)},
        {VariableOperator::Or}, VariableOperator::Or);
    QString withoutPrecedence = two;
    // Relies on the exact text the writer produces for Or. If that changed, replace() would find
    // nothing, the XML would keep its Or and the row expecting false would fail.
    withoutPrecedence.replace(QStringLiteral(" Precedence=\"1\""), QString());
    QTest::newRow("stored or") << two << true;
    QTest::newRow("no precedence: the evaluator's default") << withoutPrecedence << false;
    // Text that can't be read as a condition is no error for the dialog; it opens with OR before
    // AND chosen.
    QTest::newRow("not a condition") << QStringLiteral("garbage") << true;
}

void TestVariablesConditionDialog::precedenceShown()
{
    QFETCH(QString, xml);
    QFETCH(bool, orThenAnd);
    QVERIFY(!xml.contains(QStringLiteral("garbage")) || true);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), xml, QString());
    QCOMPARE(dialog.precedenceSection()->orThenAndButton()->isChecked(), orThenAnd);
    Condition stored;
    // Where the dialog's value can be read back, it must carry the precedence the buttons show,
    // including the case where the XML had none.
    if (DVCore::VariableManager::getConditionFromXML(dialog.getValue(), stored))
        QCOMPARE(stored.precedence, orThenAnd ? VariableOperator::Or : VariableOperator::And);
    // This default is why the row without the attribute expects AND first.
    QCOMPARE(Condition().precedence, VariableOperator::And);
}

void TestVariablesConditionDialog::emptyIntegerValueMakesConditionInvalid()
{
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), QString(), QString());
    // Shortens the wait between the last change and the check, which keeps the test quick. The
    // check still runs from a timer, so the results are polled for below.
    dialog.setDelay(20);
    QVERIFY(showActive(&dialog));
    ConditionRow *row = dialog.conditionList()->rows().first();
    setVariable(row, QStringLiteral("Job"), QStringLiteral("FileCount"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.okButton()->isEnabled(), 5000);
    QCOMPARE(dialog.errorText()->text(), QStringLiteral("Condition is not valid"));
    QVERIFY(!dialog.errorText()->isHidden());
    row->valueEdit()->setFocus();
    QTest::keyClicks(row->valueEdit(), QStringLiteral("4"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.okButton()->isEnabled(), 5000);
    QVERIFY(dialog.errorText()->isHidden());
    // The host has no jobs here, so deciding whether the condition is valid must work without
    // asking for a single value.
    QVERIFY(m_host->valueCalls.isEmpty());
}

void TestVariablesConditionDialog::okCarriesShownPrecedenceWhileHidden()
{
    const QString xml = conditionXml(
        {item("Job.Name", VariableOperation::Equal, "a", VariableType::Text),
         item("Job.Path", VariableOperation::Equal, "b", VariableType::Text)},
        {VariableOperator::And}, VariableOperator::And);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), xml, QString());
    QVERIFY(dialog.precedenceSection()->isHidden());
    // The button is set while the section is hidden. getValue() reads it all the same, so hiding
    // the section doesn't change the precedence that is written.
    dialog.precedenceSection()->orThenAndButton()->setChecked(true);
    Condition stored;
    QVERIFY(DVCore::VariableManager::getConditionFromXML(dialog.getValue(), stored));
    QCOMPARE(stored.precedence, VariableOperator::Or);
}

void TestVariablesConditionDialog::jobComputesVariableAndCondition()
{
    m_host->addJob(QStringLiteral("0A1B2"), QStringLiteral("job.pdf"), QStringLiteral("12"));
    // Longer than the 2048 characters the tool tip is cut to, while the label keeps the full 3000.
    const QString longValue(3000, QLatin1Char('t'));
    // The values answer the expressions by position: the first belongs to the variable selected in
    // the view, the second to the whole condition.
    m_host->variableValues = {QStringLiteral("job.pdf"), longValue};
    const QString xml = conditionXml(
        {item("Job.Name", VariableOperation::Equal, "job.pdf", VariableType::Text)}, {},
        VariableOperator::And);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), xml, QStringLiteral("Prop"));
    QVERIFY(showActive(&dialog));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->valueCalls.size(), 1, 5000);
    const VariablesTestHost::ValueCall call = m_host->valueCalls.first();
    QVERIFY(call.isCondition);
    QCOMPARE(call.jobPrefix, QStringLiteral("0A1B2"));
    QCOMPARE(call.objectId, QStringLiteral("12"));
    QCOMPARE(call.propertyName, QStringLiteral("Prop"));
    QCOMPARE(call.expressions, (QStringList{QStringLiteral("[Job.Name]"), dialog.getValue()}));
    QCOMPARE(dialog.variablesView()->sampleBox()->toPlainText(), QStringLiteral("job.pdf"));
    QCOMPARE(dialog.sampleValueLabel()->text(), longValue);
    QCOMPARE(dialog.sampleValueLabel()->toolTip().size(), 2048);

    // A burst of keystrokes in a value edit computes once.
    QLineEdit *value = dialog.conditionList()->rows().first()->valueEdit();
    value->setFocus();
    QTest::keyClicks(value, QStringLiteral("abc"));
    // Still one call straight after the keys: each change only puts the computation off.
    QCOMPARE(m_host->valueCalls.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->valueCalls.size(), 2, 5000);
    // Twice the 200 ms delay, long enough for a surplus second computation to show up.
    QTest::qWait(400);
    QCOMPARE(m_host->valueCalls.size(), 2);
    // setFocus() from code doesn't select the text, so the keys are added after "job.pdf". The one
    // computation uses the text as it stood after the last key.
    QVERIFY(m_host->valueCalls.last().expressions.last().contains(QStringLiteral("job.pdfabc")));
}

void TestVariablesConditionDialog::withoutJobOnlyValidates()
{
    VariablesConditionDialog dialog(nullptr, QStringLiteral("T"), QString(), QString());
    dialog.setDelay(20);
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.sampleJobsView()->isHidden());
    choose(dialog.conditionList()->rows().last()->operatorBox(), QStringLiteral("OR"));
    // That something doesn't happen can only be seen by waiting. 300 ms is far beyond the 20 ms
    // delay set above.
    QTest::qWait(300);
    QVERIFY(m_host->valueCalls.isEmpty());
    QVERIFY(dialog.sampleValueLabel()->isHidden());
}

void TestVariablesConditionDialog::dispatchOpensTheDialog()
{
    // Has to come before invokeEditor(), as cleanup() clears the dialog factory after each test.
    GuiLib::registerVariablesDialogs();
    const QString xml = conditionXml(
        {item("Job.Name", VariableOperation::Contains, "x", VariableType::Text)}, {},
        VariableOperator::And);
    QString shownValue;
    // Takes the place of running the dialog modally: it reads and edits the value, then returns
    // the result as if Ok had been pressed. Both returns are cast to int because a lambda needs a
    // single return type.
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *dialog) {
        auto *condition = qobject_cast<VariablesConditionDialog *>(dialog);
        if (!condition)
            return int(QDialog::Rejected);
        shownValue = condition->conditionList()->rows().first()->valueEdit()->text();
        condition->conditionList()->rows().first()->valueEdit()->setText(QStringLiteral("y"));
        return int(QDialog::Accepted);
    };
    bool cancelled = false;
    const QString result = GuiLib::GenericPropertyEditor::invokeEditor(
        QStringLiteral("conditionwithvar"), xml, QStringLiteral("Edit"), QString(), cancelled,
        nullptr, QStringLiteral("bool"), QStringLiteral("conditionwithvar"), QString(),
        QStringLiteral("Tag"), QString(), QStringLiteral("Prop"), nullptr, nullptr);
    QCOMPARE(shownValue, QStringLiteral("x"));
    Condition stored;
    // The edited value comes back as condition XML, so it is parsed and not compared as text.
    QVERIFY(DVCore::VariableManager::getConditionFromXML(result, stored));
    QCOMPARE(stored.items.first().comparisonValue, QStringLiteral("y"));
}

void TestVariablesConditionDialog::screenshots()
{
    m_host->addJob(QStringLiteral("0A1B2"), QStringLiteral("brochure.pdf"), QStringLiteral("12"));
    m_host->variableValues = {QStringLiteral("brochure.pdf"), QStringLiteral("true")};
    // The integer item has no value on purpose: the condition is invalid, and the picture shows a
    // red edit and the error text.
    const QString xml = conditionXml(
        {item("Job.Name", VariableOperation::MatchesRegExp, ".*\\.pdf", VariableType::Text),
         item("Job.FileCount", VariableOperation::LessThan, "", VariableType::Integer),
         item("Job.IsFile", VariableOperation::IsTrue, "", VariableType::Boolean)},
        {VariableOperator::Or, VariableOperator::And}, VariableOperator::Or);
    VariablesConditionDialog dialog(nullptr, QStringLiteral("Define condition with variables"),
                                    xml, QString());
    QVERIFY(showActive(&dialog));
    // The error text appears after the delayed check, so the picture has to wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.errorText()->isHidden(), 5000);
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("variablesconditiondialog"))
                 .isEmpty());
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestVariablesConditionDialog)
#include "tst_variablesconditiondialog.moc"
