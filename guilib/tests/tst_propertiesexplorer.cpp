/*
 * Runs the properties pane as a user would. A tree of GenericProperty nodes is loaded into
 * PropertiesExplorer, its model turns the visible nodes into rows, and its delegate opens a
 * GenericPropertyEditor in the value column. A committed edit ends in the property, and the tree's
 * receiver, a ChangeCounter, counts it. The pane refers to the loaded tree without owning it, so
 * the tree has to be unloaded before it is destroyed, which is the task of Unloader. init() builds
 * a new host, pane, model tester and recording delegate for each test.
 */
#include "core/flow/flow.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/mouseclickfilter.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorerdelegate.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "guilib/property/propertycollection.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/tests/doubles/fakepropertyparent.h"
#include "tests/support/screenshots.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <memory>

using GuiLib::GenericProperty;
using GuiLib::GenericPropertyEditor;
using GuiLib::IProperty;
using GuiLib::PropertiesExplorer;
using GuiLib::PropertiesExplorerModel;
using GuiLib::PropertyCollection;

namespace {

// The tag is passed twice, the first time as the name shown in the row. The tests hand the result
// to a tree with addProperty() and do not delete it themselves.
GenericProperty *makeProperty(const QString &tag, const QString &value, const QString &type,
                              const QString &editors, const QString &subType,
                              IPropertyParent *owner = nullptr)
{
    return new GenericProperty(value, tag, tag, type, editors, QStringLiteral("Tip of ") + tag,
                               subType, owner);
}

// The property belongs under the one it depends on. values is a list separated by semicolons that
// condition compares with the parent's value: "On;Off" with "Not-equals" shows the row for "Auto"
// only. Its own value is the tag in lower case, such as "level".
GenericProperty *makeDependent(const QString &tag, const QString &values, const QString &condition)
{
    GenericProperty *property = makeProperty(tag, tag.toLower(), QStringLiteral("string"),
                                             QStringLiteral("inline"), QStringLiteral("inline"));
    property->setDependent(true);
    property->setDependencyValue(values);
    property->setDependencyCondition(condition);
    return property;
}

// Lists one level only, as the model shows it: nodes hidden by their condition are missing.
QStringList rowNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    return names;
}

} // namespace

// Counts the signals of the nodes of a tree, as its owner would receive them.
class ChangeCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public slots:
    void changed() { ++count; }
};

// The pane's delegate, noting how each name cell was drawn.
class RecordingDelegate : public GuiLib::PropertiesExplorerDelegate
{
public:
    using PropertiesExplorerDelegate::PropertiesExplorerDelegate;
    // Mutable because drawDisplay() is const. The key is the text drawn, so cells with equal text
    // share one entry and the last one drawn wins.
    mutable QMap<QString, bool> italicNames;

protected:
    void drawDisplay(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                     const QString &text) const override
    {
        // Records the font that the delegate chose for this cell and then lets the base class draw
        // as usual.
        italicNames.insert(text, option.font.italic());
        PropertiesExplorerDelegate::drawDisplay(painter, option, rect, text);
    }
};

// Takes a tree out of the pane before the tree goes.
struct Unloader
{
    PropertiesExplorer *pane;
    ~Unloader()
    {
        // A blocked pane ignores loadProperties(), even with nullptr. Without this line, a test
        // that stops while the pane is blocked would leave the pane pointing at a destroyed tree.
        pane->m_Blocked = false;
        pane->loadProperties(nullptr);
    }
};

// A flow element's tree: "Mode" (enum Off/On/Auto) with "Level" shown for
// On and "Quiet" shown for anything but On and Off, then "Name", "Count"
// and "Secret".
struct PaneTree
{
    explicit PaneTree(PropertiesExplorer *pane)
        : unload{pane}
    {
        mode = makeProperty(QStringLiteral("Mode"), QStringLiteral("Off"),
                            QStringLiteral("enum:Off;On;Auto"), QStringLiteral("inline"),
                            QStringLiteral("inline"), &owner);
        // Visible for "On" only, so it is hidden at the start, when "Mode" is "Off".
        level = makeDependent(QStringLiteral("Level"), QStringLiteral("On"),
                              QStringLiteral("Equals"));
        quiet = makeDependent(QStringLiteral("Quiet"), QStringLiteral("On;Off"),
                              QStringLiteral("Not-equals"));
        // The order matters to the tests: "Level" is child 0 and "Quiet" is child 1, whichever of
        // them is visible.
        mode->addProperty(level);
        mode->addProperty(quiet);
        name = makeProperty(QStringLiteral("Name"), QStringLiteral("First"),
                            QStringLiteral("string"), QStringLiteral("inline"),
                            QStringLiteral("inline"), &owner);
        count = makeProperty(QStringLiteral("Count"), QStringLiteral("5"),
                             QStringLiteral("number"), QStringLiteral("inline"),
                             QStringLiteral("inline"), &owner);
        secret = makeProperty(QStringLiteral("Secret"), QStringLiteral("pw"),
                              QStringLiteral("password"), QStringLiteral("inline;choosefile"),
                              QStringLiteral("choosefile"), &owner);
        root.addProperty(mode);
        root.addProperty(name);
        root.addProperty(count);
        root.addProperty(secret);
        // Connected after the tree is complete, so the counter starts at 0 for the test's own
        // changes.
        root.setReceiver(&changes, SLOT(changed()), true);
    }

    // Declared before the tree, so it is destroyed after the nodes that were given a pointer to
    // it.
    FakePropertyParent owner;
    PropertyCollection root{QString()};
    ChangeCounter changes;
    GenericProperty *mode = nullptr;
    GenericProperty *level = nullptr;
    GenericProperty *quiet = nullptr;
    GenericProperty *name = nullptr;
    GenericProperty *count = nullptr;
    GenericProperty *secret = nullptr;
    // Members are destroyed in reverse order of declaration, so this has to stay the last one.
    // Placed above root, it would unload the pane only after the nodes had gone.
    Unloader unload; // goes first
};

class TestPropertiesExplorer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void emptyPaneHasHeadersOnly();
    void modelShowsVisibleChildren();
    void dependentRowsComeAndGo();
    void indexOfCountsVisibleRows();
    void displayTexts();
    void invalidNameIsRed();
    void clickingANameEditsTheValue();
    void typedValuesReachTheProperty();
    void numberRefusesTwelveA();
    void openEditorFollowsRefresh();
    void upAndDownMoveReturnKeepsTheEditor();
    void doubleClickRunsTheCurrentEditorAgain();
    void disabledPaneIgnoresDoubleClicks();
    void blockedPaneKeepsItsTree();
    void flowObjectTreeScreenshot();
    void longNamesFitWhenAsked();
    void cutNamesLeadTheirToolTips();

private:
    // Loads the tree into a shown pane with the model tester attached.
    void show(IProperty *root);
    // Gives an invalid index for a property that is hidden or not in the loaded tree.
    QModelIndex rowOf(IProperty *property, int column = 0) const;
    // The open editor of the property's value; none when none is open.
    GenericPropertyEditor *openEditor(IProperty *property) const;

    std::unique_ptr<FakeAppProxy> m_host;
    std::unique_ptr<PropertiesExplorer> m_pane;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // A child of the pane and deleted with it, so it is valid only between init() and cleanup().
    RecordingDelegate *m_delegate = nullptr;
};

void TestPropertiesExplorer::init()
{
    // The host registers itself on construction. It comes before the pane so that the pane's
    // editors find it.
    m_host = std::make_unique<FakeAppProxy>();
    m_pane = std::make_unique<PropertiesExplorer>();
    // Checks the model's indexes and signals with every change and reports a violation as a
    // failure of the running test. Each test thus covers the model's consistency too.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_pane->explorerModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // setItemDelegate() does not take ownership, so the pane is made the parent.
    m_delegate = new RecordingDelegate(m_pane.get());
    m_pane->setItemDelegate(m_delegate);
    m_pane->resize(360, 240);
}

void TestPropertiesExplorer::cleanup()
{
    // Takes things down in reverse: first the tree leaves the pane, then the tester goes while the
    // model it watches still exists, then the pane, and last the host.
    if (m_pane)
        m_pane->loadProperties(nullptr);
    m_tester.reset();
    m_pane.reset();
    m_host.reset();
}

void TestPropertiesExplorer::show(IProperty *root)
{
    m_pane->loadProperties(root);
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
}

QModelIndex TestPropertiesExplorer::rowOf(IProperty *property, int column) const
{
    return m_pane->explorerModel()->indexOf(property, column);
}

GenericPropertyEditor *TestPropertiesExplorer::openEditor(IProperty *property) const
{
    // The view keeps an open editor under the index of the value cell. With no editor, or with an
    // invalid index for a hidden row, the result is null.
    return qobject_cast<GenericPropertyEditor *>(m_pane->indexWidget(rowOf(property, 1)));
}

void TestPropertiesExplorer::emptyPaneHasHeadersOnly()
{
    PropertiesExplorerModel *model = m_pane->explorerModel();
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Property"));
    QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Value"));
    // A section beyond the two columns has no title.
    QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(m_pane->header()->model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Property"));
    // Even an empty model has one row, the root node. The pane uses that row as its root index, so
    // it is not seen and the properties are its children.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(m_pane->rootIndex(), model->index(0, 0));
    QCOMPARE(model->rowCount(m_pane->rootIndex()), 0);
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("empty-pane")).isEmpty());
}

void TestPropertiesExplorer::modelShowsVisibleChildren()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    PropertiesExplorerModel *model = m_pane->explorerModel();
    const QModelIndex top = m_pane->rootIndex();
    QCOMPARE(model->indexOf(&tree.root, 0), top);
    QCOMPARE(rowNames(*model, top), (QStringList{"Mode", "Name", "Count", "Secret"}));
    QCOMPARE(model->rowCount(rowOf(tree.mode)), 0); // "Off" shows no dependent
    QVERIFY(!model->hasChildren(rowOf(tree.mode)));
    QCOMPARE(model->parent(rowOf(tree.name, 1)), top);
    // Editing started on a name is redirected to the value beside it. This is why a click on the
    // name opens the value's editor.
    QCOMPARE(model->buddy(rowOf(tree.name, 0)), rowOf(tree.name, 1));
    QCOMPARE(model->buddy(rowOf(tree.name, 1)), rowOf(tree.name, 1));
    QVERIFY(!(model->flags(rowOf(tree.name, 0)) & Qt::ItemIsEditable));
    QVERIFY(model->flags(rowOf(tree.name, 1)) & Qt::ItemIsEditable);
    QVERIFY(!model->indexOf(tree.level, 0).isValid()); // hidden
    // A node outside the loaded tree gets an invalid index, just as a hidden one does.
    PropertyCollection elsewhere{QString()};
    QVERIFY(!model->indexOf(&elsewhere, 0).isValid());
    // Loading the tree and reading from the model must not count as a change.
    QCOMPARE(tree.changes.count, 0);
}

void TestPropertiesExplorer::dependentRowsComeAndGo()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    PropertiesExplorerModel *model = m_pane->explorerModel();
    // The spies start after the tree is loaded, so they count only what the edits below cause.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // An ordinary index may be kept here because the row of "Mode" itself does not move. Only the
    // rows below it come and go.
    const QModelIndex mode = rowOf(tree.mode, 1);

    QVERIFY(model->setData(mode, QStringLiteral("On"), Qt::EditRole));
    QCOMPARE(tree.changes.count, 1);
    // "On" matches the condition of "Level" and is excluded by that of "Quiet", so one row
    // appears.
    QCOMPARE(rowNames(*model, rowOf(tree.mode)), QStringList{"Level"});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(0).value<QModelIndex>(), rowOf(tree.mode));
    QCOMPARE(removed.count(), 0);
    // The parent opens by itself, otherwise the new row would stay out of sight.
    QVERIFY(m_pane->isExpanded(rowOf(tree.mode)));
    m_delegate->italicNames.clear();
    // Paints the pane at once, which fills the names just cleared with what is visible now.
    m_pane->grab();
    // The default is the opposite of the expected answer, so a row that was not drawn at all fails
    // too. Dependent rows are in italics, others are not.
    QCOMPARE(m_delegate->italicNames.value(QStringLiteral("Level"), false), true);
    QCOMPARE(m_delegate->italicNames.value(QStringLiteral("Mode"), true), false);
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("dependent-shown")).isEmpty());

    // The view's own refresh request (the user role) changes no value.
    QVERIFY(model->setData(mode, QStringLiteral("Off"), Qt::UserRole));
    QCOMPARE(tree.mode->toString(), QStringLiteral("On"));
    QCOMPARE(tree.changes.count, 1);
    QCOMPARE(inserted.count(), 1);
    QVERIFY(m_pane->isExpanded(rowOf(tree.mode)));

    QVERIFY(model->setData(mode, QStringLiteral("Off"), Qt::EditRole));
    QCOMPARE(tree.changes.count, 2);
    QCOMPARE(model->rowCount(rowOf(tree.mode)), 0);
    QCOMPARE(removed.count(), 1);
    QVERIFY(!m_pane->isExpanded(rowOf(tree.mode)));
    m_delegate->italicNames.clear();
    m_pane->grab();
    // The list was cleared before this paint, so a name missing from it was not drawn.
    QVERIFY(!m_delegate->italicNames.contains(QStringLiteral("Level")));

    // From one dependent to another.
    QVERIFY(model->setData(mode, QStringLiteral("On"), Qt::EditRole));
    // One edit swaps the rows: "Level" is removed and "Quiet" is inserted.
    QVERIFY(model->setData(mode, QStringLiteral("Auto"), Qt::EditRole));
    QCOMPARE(tree.changes.count, 4);
    QCOMPARE(rowNames(*model, rowOf(tree.mode)), QStringList{"Quiet"});
    // One insertion from the first "On", one from the second "On" and one from "Auto" make 3. The
    // removals come from "Off" and "Auto".
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(removed.count(), 2);

    // A value changed by its owner: refresh() brings the rows in line.
    tree.mode->setValue(QStringLiteral("On"), true, false);
    model->refresh();
    QCOMPARE(rowNames(*model, rowOf(tree.mode)), QStringList{"Level"});
    // Still the 4 edits made through setData(): neither the owner's own setValue() nor refresh()
    // is reported to the receiver.
    QCOMPARE(tree.changes.count, 4);

    // A value computed per job may take any value: every dependent shows.
    tree.mode->setSubType(QStringLiteral("scriptexp"));
    // Refreshing a single node is enough to bring its dependent rows in line.
    model->refresh(tree.mode);
    QCOMPARE(rowNames(*model, rowOf(tree.mode)), (QStringList{"Level", "Quiet"}));
}

void TestPropertiesExplorer::indexOfCountsVisibleRows()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    PropertiesExplorerModel *model = m_pane->explorerModel();
    // With "Auto", "Quiet" is the only visible child of "Mode".
    QVERIFY(model->setData(rowOf(tree.mode, 1), QStringLiteral("Auto"), Qt::EditRole));
    // "Level" comes first among the children of "Mode" but is hidden.
    QCOMPARE(tree.mode->indexOf(tree.quiet), 1);
    const QModelIndex quiet = model->indexOf(tree.quiet, 0);
    QVERIFY(quiet.isValid());
    // The tree position is 1, the row is 0: hidden siblings before a node do not count. With the
    // tree position as its row, the index would point past the only row there is.
    QCOMPARE(quiet.row(), 0);
    QCOMPARE(model->index(0, 0, rowOf(tree.mode)), quiet);
    QCOMPARE(model->parent(quiet), rowOf(tree.mode));
    // "Mode" has two children but only one row, so row 1 does not exist.
    QCOMPARE(model->index(1, 0, rowOf(tree.mode)), QModelIndex());
}

void TestPropertiesExplorer::displayTexts()
{
    PaneTree tree(m_pane.get());
    auto *yes = makeProperty(QStringLiteral("Flag"), QStringLiteral("Yes"), QStringLiteral("bool"),
                             QStringLiteral("inline"), QStringLiteral("inline"));
    auto *language = makeProperty(QStringLiteral("UserInterface/Language"), QStringLiteral("de"),
                                  QStringLiteral("enum:en;de"), QStringLiteral("inline"),
                                  QStringLiteral("inline"));
    // Built directly because makeProperty() would use the tag as the name, and this case needs an
    // empty name with a tag.
    auto *unnamed = new GenericProperty(QStringLiteral("v"), QString(), QStringLiteral("Unnamed"),
                                        QStringLiteral("string"), QStringLiteral("inline"),
                                        QString(), QStringLiteral("inline"), nullptr);
    // The value "systemdata" is also the id of one of the property's editors. The cell shows that
    // editor's title, while the edit role keeps the stored value.
    auto *path = makeProperty(QStringLiteral("Folder"), QStringLiteral("systemdata"),
                              QStringLiteral("path"), QStringLiteral("systemdata;choosefolder"),
                              QStringLiteral("systemdata"));
    tree.root.addProperty(yes);
    tree.root.addProperty(language);
    tree.root.addProperty(unnamed);
    tree.root.addProperty(path);
    show(&tree.root);
    PropertiesExplorerModel *model = m_pane->explorerModel();
    QCOMPARE(rowOf(yes, 1).data().toString(), QStringLiteral("Yes"));
    QCOMPARE(rowOf(language, 1).data().toString(), QStringLiteral("de"));
    QCOMPARE(rowOf(unnamed, 0).data().toString(), QStringLiteral("<noname>"));
    QCOMPARE(rowOf(path, 1).data().toString(), QStringLiteral("System data"));
    QCOMPARE(rowOf(path, 1).data(Qt::EditRole).toString(), QStringLiteral("systemdata"));
    // A password cell shows the text from overridenValue(), not the text of its edit role.
    QCOMPARE(rowOf(tree.secret, 1).data().toString(), tree.secret->overridenValue());
    QCOMPARE(rowOf(tree.name, 0).data(Qt::ToolTipRole).toString(), tree.name->toolTip());
    QVERIFY(rowOf(tree.name, 1).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Tip of Name")));
    QVERIFY(!rowOf(tree.name, 0).data(Qt::DecorationRole).isValid());
    QVERIFY(!model->data(QModelIndex(), Qt::DisplayRole).isValid());
    // The display role is not a way to write: the call reports false and the value stays.
    QVERIFY(!model->setData(rowOf(tree.name, 1), QStringLiteral("x"), Qt::DisplayRole));
    QCOMPARE(tree.name->toString(), QStringLiteral("First"));
}

void TestPropertiesExplorer::invalidNameIsRed()
{
    PaneTree tree(m_pane.get());
    // Set before the tree is shown, so the first painting already has the invalid state.
    tree.owner.invalidTags.insert(QStringLiteral("Count"), QStringLiteral("Too many"));
    show(&tree.root);
    const QImage image = m_pane->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const auto pixelAt = [&](IProperty *property) {
        const QRect cell = m_pane->visualRect(rowOf(property));
        // Cell positions are logical while the image has device pixels, hence the factor: at a
        // ratio of 2, (1, 30) reads pixel (2, 60). The sample lies near the left edge, away from
        // the middle of the cell where letters could be hit.
        return image.pixelColor(QPoint(1, cell.center().y()) * ratio);
    };
    QCOMPARE(pixelAt(tree.count), QColor(255, 151, 151));
    QVERIFY(pixelAt(tree.name) != QColor(255, 151, 151));
    QVERIFY(rowOf(tree.count, 0).data(Qt::ToolTipRole).toString().contains(
        QStringLiteral("WARNING: Too many")));
}

void TestPropertiesExplorer::clickingANameEditsTheValue()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    const QRect name = m_pane->visualRect(rowOf(tree.name, 0));
    // The click goes to the viewport, which receives the mouse events of an item view.
    QTest::mouseClick(m_pane->viewport(), Qt::LeftButton, Qt::NoModifier, name.center());
    // The editor may open only after further events, so the check is repeated for a while.
    QTRY_VERIFY(openEditor(tree.name));
    QCOMPARE(openEditor(tree.name)->value(), QStringLiteral("First"));
}

void TestPropertiesExplorer::typedValuesReachTheProperty()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    // Making the name cell current is enough to open the editor in the value column.
    m_pane->setCurrentIndex(rowOf(tree.name, 0));
    QTRY_VERIFY(openEditor(tree.name));
    // A commit may close and delete the editor, so it is held by a pointer that notices.
    QPointer<GenericPropertyEditor> editor = openEditor(tree.name);
    QSignalSpy editorSignals(editor.data(), &GenericPropertyEditor::valueChanged);
    auto *lineEdit = editor->findChild<QLineEdit *>();
    lineEdit->setFocus();
    lineEdit->selectAll();
    QTest::keyClicks(lineEdit, QStringLiteral("Second"));
    // Typing alone changes nothing: the value is committed when the editor is left.
    QCOMPARE(tree.changes.count, 0);
    QTest::keyClick(lineEdit, Qt::Key_Tab);
    // Tab both commits and moves the focus away, yet the value must be reported only once.
    QCOMPARE(editorSignals.count(), 1);
    QCOMPARE(tree.name->toString(), QStringLiteral("Second"));
    QCOMPARE(tree.changes.count, 1);
    QCOMPARE(rowOf(tree.name, 1).data().toString(), QStringLiteral("Second"));
}

void TestPropertiesExplorer::numberRefusesTwelveA()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    m_pane->setCurrentIndex(rowOf(tree.count, 0));
    QTRY_VERIFY(openEditor(tree.count));
    auto *lineEdit = openEditor(tree.count)->findChild<QLineEdit *>();
    // Installed before the edit, to catch the refresh that follows a refused value.
    QSignalSpy dataChanged(m_pane->explorerModel(), &QAbstractItemModel::dataChanged);
    // setText() puts in the whole text without asking a validator, whereas a typed "a" might not
    // get into the field. This way the refusal on commit is tested.
    lineEdit->setText(QStringLiteral("12a"));
    QTest::keyClick(lineEdit, Qt::Key_Tab);
    QCOMPARE(tree.count->toString(), QStringLiteral("5"));
    QCOMPARE(tree.changes.count, 0);
    QCOMPARE(rowOf(tree.count, 1).data().toString(), QStringLiteral("5"));
    QVERIFY(dataChanged.count() > 0); // the row is refreshed with its old value
}

void TestPropertiesExplorer::openEditorFollowsRefresh()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    m_pane->setCurrentIndex(rowOf(tree.name, 0));
    QTRY_VERIFY(openEditor(tree.name));
    QPointer<GenericPropertyEditor> editor = openEditor(tree.name);
    auto *lineEdit = editor->findChild<QLineEdit *>();
    lineEdit->setFocus();

    // The owner changes the value behind the open editor (an undo step).
    tree.name->setValue(QStringLiteral("Undone"), true, false);
    m_pane->explorerModel()->refresh(tree.name);
    // Both the editor's value and the visible text have to follow. If "First" stayed in the field,
    // leaving it would write the old value back over the undo step.
    QCOMPARE(editor->value(), QStringLiteral("Undone"));
    QCOMPARE(lineEdit->text(), QStringLiteral("Undone"));

    // Leaving the editor commits nothing stale.
    QSignalSpy editorSignals(editor.data(), &GenericPropertyEditor::valueChanged);
    m_pane->setCurrentIndex(rowOf(tree.count, 0));
    // The closed editor may be hidden first and deleted later, so either state counts as closed.
    QTRY_VERIFY(!editor || !editor->isVisible());
    QCOMPARE(tree.name->toString(), QStringLiteral("Undone"));
    QCOMPARE(editorSignals.count(), 0);
    QCOMPARE(tree.changes.count, 0);
}

void TestPropertiesExplorer::upAndDownMoveReturnKeepsTheEditor()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    m_pane->setCurrentIndex(rowOf(tree.name, 0));
    QTRY_VERIFY(openEditor(tree.name));
    QPointer<GenericPropertyEditor> editor = openEditor(tree.name);
    auto *lineEdit = editor->findChild<QLineEdit *>();
    lineEdit->setFocus();
    lineEdit->setText(QStringLiteral("Kept open"));
    QTest::keyClick(lineEdit, Qt::Key_Return);
    // Handles what the Return key may have queued, so that the editor is not still there merely
    // because its closing is pending.
    QCoreApplication::processEvents();
    QVERIFY(editor);
    QCOMPARE(tree.name->toString(), QStringLiteral("Kept open"));
    // Return commits the text once, although the editor stays open.
    QCOMPARE(tree.changes.count, 1);

    // Sent to the line edit, as a user would do it: the key must lead out of the field to the next
    // row, not stay in the text.
    QTest::keyClick(lineEdit, Qt::Key_Down);
    QTRY_COMPARE(m_pane->currentIndex().row(), rowOf(tree.count).row());
    QTRY_VERIFY(openEditor(tree.count));
    // "Count" has its own editor by now, so the line edit is looked up again rather than taken
    // from "Name".
    QTest::keyClick(openEditor(tree.count)->findChild<QLineEdit *>(), Qt::Key_Up);
    QTRY_COMPARE(m_pane->currentIndex().row(), rowOf(tree.name).row());
}

void TestPropertiesExplorer::doubleClickRunsTheCurrentEditorAgain()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    auto *filter = m_pane->findChild<GuiLib::MouseClickFilter *>();
    QVERIFY(filter);
    QCOMPARE(filter->invokeDelay(), 150);
    // A short delay keeps the test quick but is still a delay, which the check right after the
    // double click relies on.
    filter->setInvokeDelay(10);

    m_pane->setCurrentIndex(rowOf(tree.secret, 0));
    QTRY_VERIFY(openEditor(tree.secret));
    // The editor in use is the one a double click runs again. "Secret" starts with "choosefile",
    // which is handed to the host.
    QCOMPARE(openEditor(tree.secret)->editorSubType(), QStringLiteral("choosefile"));
    // The fake host answers the next editor call with this path.
    m_host->editorResult = QStringLiteral("/chosen.key");
    const QPoint name = m_pane->visualRect(rowOf(tree.secret, 0)).center();
    QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    QCOMPARE(m_host->editorCalls.size(), 0); // later, not at once
    // Exactly one call: the two presses of the double click must not start the editor twice.
    QTRY_COMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.at(0).editorId, QStringLiteral("choosefile"));
    QCOMPARE(tree.secret->toString(), QStringLiteral("/chosen.key"));
    QCOMPARE(tree.changes.count, 1);
}

void TestPropertiesExplorer::disabledPaneIgnoresDoubleClicks()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    m_pane->findChild<GuiLib::MouseClickFilter *>()->setInvokeDelay(0);
    QSignalSpy invoked(m_pane->explorerDelegate(), &GuiLib::PropertiesExplorerDelegate::invokeLastEditor);
    // The recording delegate replaced the pane's own; the filter asks the
    // view's current delegate.
    QSignalSpy invokedNow(m_delegate, &GuiLib::PropertiesExplorerDelegate::invokeLastEditor);
    const QPoint name = m_pane->visualRect(rowOf(tree.name, 0)).center();
    QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    // Shows first that the double click works in an enabled pane. Without this, the silence
    // further down could have other causes.
    QVERIFY(invokedNow.wait(5000));
    m_pane->setEnabled(false);
    QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    // wait() returns false when the time passes without a signal, which is the wanted outcome
    // here.
    QVERIFY(!invokedNow.wait(200));
    QCOMPARE(invokedNow.count(), 1);
    // The replaced delegate stays silent throughout, even for the double click that worked.
    QCOMPARE(invoked.count(), 0);
    // A disabled pane opens no editor either.
    QVERIFY(!m_delegate->createEditor(m_pane->viewport(), QStyleOptionViewItem(),
                                      rowOf(tree.name, 1)));
}

void TestPropertiesExplorer::blockedPaneKeepsItsTree()
{
    PaneTree tree(m_pane.get());
    show(&tree.root);
    PropertyCollection other{QString()};
    // Declared after "other", so it runs first and no tree is loaded when "other" is destroyed.
    // The tree's own Unloader then unloads once more, which changes nothing.
    const Unloader unload{m_pane.get()};
    m_pane->m_Blocked = true;
    m_pane->loadProperties(&other);
    // The blocked call is dropped, not postponed: the load has to be repeated after the block is
    // lifted.
    QCOMPARE(m_pane->explorerModel()->root(), &tree.root);
    m_pane->m_Blocked = false;
    m_pane->loadProperties(&other);
    QCOMPARE(m_pane->explorerModel()->root(), &other);
    m_pane->loadProperties(nullptr);
    // After unloading, the model no longer refers to the tree, and the pane is as empty as at the
    // start.
    QVERIFY(m_pane->explorerModel()->root() != &other);
    QCOMPARE(m_pane->explorerModel()->rowCount(m_pane->rootIndex()), 0);
}

void TestPropertiesExplorer::flowObjectTreeScreenshot()
{
    // The fields are siblings in the XML and become a nested tree through their Dependency
    // attributes: "Minimum" goes below "Ignore", and "Ignore" below "Leave".
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(QStringLiteral(
        "<Data Id=\"f1\"><Object Id=\"3\" Class=\"Object\"><Fields>"
        "<Name LocalizedTagName=\"Name\" Editor=\"inline\" Type=\"string\">Hot folder</Name>"
        "<Path LocalizedTagName=\"Path\" Editor=\"automanaged;choosefolder;inline\" "
        "Type=\"path\">#automanaged#</Path>"
        "<Leave LocalizedTagName=\"Leave originals in place\" Editor=\"inline\" "
        "Type=\"bool\">Yes</Leave>"
        "<Ignore LocalizedTagName=\"Ignore updates\" Editor=\"inline\" Type=\"bool\" "
        "Dependency=\"Leave\" Dependencyvalue=\"Yes\">No</Ignore>"
        "<Minimum LocalizedTagName=\"Minimum file size (KB)\" Editor=\"inline\" Type=\"number\" "
        "Dependency=\"Ignore\" Dependencyvalue=\"No\">0</Minimum>"
        "<Filter LocalizedTagName=\"Include these jobs\" Editor=\"all;no;types;regexp;scriptexp\" "
        "Type=\"filefilter\">All Files</Filter>"
        "<Password LocalizedTagName=\"Password\" Editor=\"inline\" Type=\"password\">x</Password>"
        "<Hidden Editor=\"hide\">1</Hidden>"
        "</Fields></Object></Data>")));
    QVERIFY(flow);
    DVCore::FlowObject object = flow->getFlowObject(QStringLiteral("3"));
    FakePropertyParent owner;
    owner.type = QStringLiteral("FolderElement");
    owner.invalidTags.insert(QStringLiteral("Minimum"), QStringLiteral("Must be a number"));
    // Built from the flow's object, which is declared before it together with the flow and the
    // owner, so all three outlive the tree.
    PropertyCollection tree(&object, QString(), &owner);
    const Unloader unload{m_pane.get()};
    m_pane->resize(420, 260);
    show(&tree);
    const QModelIndex top = m_pane->rootIndex();
    PropertiesExplorerModel *model = m_pane->explorerModel();
    // Eight fields give five top rows: "Ignore" and "Minimum" sit below others, and the field with
    // the editor "hide" has no row.
    QCOMPARE(rowNames(*model, top),
             (QStringList{"Name", "Path", "Leave originals in place", "Include these jobs",
                          "Password"}));
    const QModelIndex leave = model->index(2, 0, top);
    // Shown because "Leave" is "Yes". The row below it follows in the same way from "Ignore" being
    // "No".
    QCOMPARE(rowNames(*model, leave), QStringList{"Ignore updates"});
    QCOMPARE(rowNames(*model, model->index(0, 0, leave)), QStringList{"Minimum file size (KB)"});
    QVERIFY(m_pane->isExpanded(leave));
    // Puts an open editor into the screenshot, in the row of "Path".
    m_pane->setCurrentIndex(model->index(1, 0, top));
    QTRY_VERIFY(m_pane->indexWidget(model->index(1, 1, top)));
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("flow-object-tree")).isEmpty());
}

void TestPropertiesExplorer::cutNamesLeadTheirToolTips()
{
    // A name its column cuts short ("Leave origina...") is read whole in
    // the tool tip of its cell; a name that fits keeps the property's tip.
    const QString longName = QStringLiteral("Leave originals in place");
    PropertyCollection tree{QString()};
    tree.addProperty(makeProperty(QStringLiteral("Name"), QStringLiteral("First"), QStringLiteral("string"),
                                  QStringLiteral("inline"), QStringLiteral("inline")));
    tree.addProperty(makeProperty(longName, QStringLiteral("No"), QStringLiteral("bool"),
                                  QStringLiteral("inline"), QStringLiteral("inline")));
    // Declared after the tree, so the pane lets go of it before it is destroyed.
    const Unloader unload{m_pane.get()};
    QHeaderView *header = m_pane->header();
    m_pane->resize(480, 240);
    show(&tree);
    // Half of the long name's width cuts that name but still leaves room for "Name".
    header->resizeSection(0, m_pane->fontMetrics().horizontalAdvance(longName) / 2);
    PropertiesExplorerModel *model = m_pane->explorerModel();
    const QModelIndex cut = rowOf(tree.childAt(1));
    const QModelIndex fits = rowOf(tree.childAt(0));
    QVERIFY(model->nameCut(cut));
    QVERIFY(!model->nameCut(fits));
    const QString tip = model->data(cut, Qt::ToolTipRole).toString();
    // The full name comes first in bold, as its own paragraph, and the property's usual tip
    // follows.
    QVERIFY2(tip.startsWith(QStringLiteral("<p><b>%1</b></p>").arg(longName)), qPrintable(tip));
    QVERIFY(tip.contains(QStringLiteral("Tip of ")));
    QCOMPARE(model->data(fits, Qt::ToolTipRole).toString(), tree.childAt(0)->toolTip());

    // The view shows it where the pointer rests.
    const QPoint at = m_pane->visualRect(cut).center();
    // A tool tip request as the system would send it, with the same point in viewport and in
    // screen coordinates.
    QHelpEvent help(QEvent::ToolTip, at, m_pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(m_pane->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(longName), qPrintable(QToolTip::text()));
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("cut-name")).isEmpty());
    // The tip is a window of its own, so it is closed here rather than left for the steps and
    // tests that follow.
    QToolTip::hideText();

    // Wide enough, nothing is added.
    header->resizeSection(0, m_pane->fontMetrics().horizontalAdvance(longName) + 40);
    // The 40 pixels beyond the text leave room for the indentation and margins of the cell.
    QVERIFY(!model->nameCut(cut));
    QCOMPARE(model->data(cut, Qt::ToolTipRole).toString(), tree.childAt(1)->toolTip());
}

void TestPropertiesExplorer::longNamesFitWhenAsked()
{
    const QString longName = QStringLiteral("Include JavaScript of the package");
    PropertyCollection tree{QString()};
    tree.addProperty(makeProperty(QStringLiteral("Name"), QStringLiteral("First"), QStringLiteral("string"),
                                  QStringLiteral("inline"), QStringLiteral("inline")));
    tree.addProperty(makeProperty(longName, QStringLiteral("Yes"), QStringLiteral("bool"),
                                  QStringLiteral("inline"), QStringLiteral("inline")));
    // Its only name, "Id", is narrower than the header's title "Property".
    PropertyCollection shortTree{QString()};
    shortTree.addProperty(makeProperty(QStringLiteral("Id"), QStringLiteral("7"), QStringLiteral("string"),
                                       QStringLiteral("inline"), QStringLiteral("inline")));
    // Declared after both trees, so it runs before either of them is destroyed.
    const Unloader unload{m_pane.get()};
    QHeaderView *header = m_pane->header();
    // The width of the letters alone. A column that shows the whole name has to be wider, because
    // of the indentation and margins.
    const int nameWidth = m_pane->fontMetrics().horizontalAdvance(longName);

    // By default the owner sizes the column: the long name is cut.
    m_pane->resize(480, 240);
    show(&tree);
    QVERIFY(!m_pane->fitNames());
    QCOMPARE(header->sectionSize(0), header->defaultSectionSize());
    QVERIFY(header->sectionSize(0) < nameWidth);

    // Asked to fit, the column shows the whole name and the values keep
    // the rest.
    m_pane->setFitNames(true);
    QCOMPARE(header->sectionSize(0), m_pane->namesWidth());
    QVERIFY2(header->sectionSize(0) > nameWidth, qPrintable(QString::number(header->sectionSize(0))));
    // However long the names are, the value column keeps at least a third of the pane.
    QVERIFY(header->sectionSize(1) >= m_pane->viewport()->width() / 3);
    // An open value editor follows its column.
    const QPointer<QWidget> editor = m_pane->indexWidget(m_pane->currentIndex().siblingAtColumn(1));
    // The test did not choose a row itself: by now the pane has a current row with an open editor.
    QVERIFY(editor);
    // The editor is a widget laid over the cell, so it has to be moved when the column beside it
    // grows. This may take another turn of the event loop.
    QTRY_COMPARE(editor->geometry().left(), header->sectionViewportPosition(1));
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("long-names")).isEmpty());

    // Another tree gets its own width, never less than the header's text.
    m_pane->loadProperties(&shortTree);
    // Fitting "Id" alone would cut the title "Property", so the header's own size hint is the
    // lower limit.
    QCOMPARE(header->sectionSize(0), header->sectionSizeHint(0));
    m_pane->loadProperties(&tree);
    QCOMPARE(header->sectionSize(0), m_pane->namesWidth());

    // A narrow pane gives the names two thirds of its width.
    m_pane->resize(180, 240);
    // The limit follows the viewport in whole pixels: a viewport 178 wide gives 178 * 2 / 3 = 118.
    QTRY_COMPARE(header->sectionSize(0), m_pane->viewport()->width() * 2 / 3);
    QVERIFY(header->sectionSize(0) < nameWidth);
    QVERIFY(!TestSupport::saveScreenshot(m_pane.get(), QStringLiteral("long-names-narrow")).isEmpty());

    // A width the user drags stays through reloads and resizes.
    m_pane->resize(480, 240);
    // Waits until the width fits again, so the drag starts from the automatic width.
    QTRY_COMPARE(header->sectionSize(0), m_pane->namesWidth());
    // The last pixel column of the first section, where the header takes hold of the border: a
    // section at 0 with width 200 gives 199.
    const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    // 40 pixels to the left, which makes the name column narrower than the fitted width.
    QTest::mouseMove(header->viewport(), QPoint(edge - 40, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge - 40, y));
    const int dragged = header->sectionSize(0);
    // Makes sure the drag had an effect. Otherwise the last check would only compare the automatic
    // width with itself.
    QVERIFY2(dragged < m_pane->namesWidth(), qPrintable(QString::number(dragged)));
    // Each of these loads, and the resize after them, would set a new width if the column were
    // still fitted automatically.
    m_pane->loadProperties(&shortTree);
    m_pane->loadProperties(&tree);
    m_pane->resize(500, 240);
    // Lets delayed work of the resize run, so that a late refitting would be noticed.
    QCoreApplication::processEvents();
    QCOMPARE(header->sectionSize(0), dragged);
}

// The moc file included below also covers ChangeCounter, whose slot is connected by name and needs
// its meta-object.
QTEST_MAIN(TestPropertiesExplorer)
#include "tst_propertiesexplorer.moc"
