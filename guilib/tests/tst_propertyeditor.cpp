/*
 * Drives property editor widgets the way a user would, by typing, clicking and triggering menu
 * entries, and checks the value, sub type and signals that come out. Most tests build one editor
 * with makeEditor(), find its child widgets with the helpers that follow, and watch valueChanged()
 * through a spy. Editors that need a dialog ask the host application, which is a fake here: a test
 * first sets the answer in m_host and then reads the recorded editorCalls. init() installs a new
 * host before each test, so calls recorded by one test do not count in the next. Functions ending
 * in _data supply the rows that the test of the same name fetches by column name.
 */
#include "guilib/property/genericproperty.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/propertycollection.h"
#include "guilib/property/tabkeyfilter.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/tests/doubles/fakepropertyparent.h"
#include "tests/support/logcapture.h"
#include "tests/support/screenshots.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QIntValidator>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using GuiLib::GenericProperty;
using GuiLib::GenericPropertyEditor;

namespace {

// The tag is handed to the constructor twice, as first and fourth argument, and the order of the
// parameters here is not the constructor's. The caller owns the editor, so child widgets found
// with the helpers below must not be used after the returned pointer is gone.
std::unique_ptr<GenericPropertyEditor> makeEditor(const QString &type, const QString &editors,
                                                  const QString &subType,
                                                  const QString &tag = QStringLiteral("Field"),
                                                  QValidator *validator = nullptr)
{
    return std::make_unique<GenericPropertyEditor>(tag, type, editors, tag, QStringLiteral("Item"),
                                                   QMap<QString, QString>(), subType, QString(),
                                                   validator, nullptr, nullptr);
}

// Gives the entries in menu order, so a comparison with a list checks the order too. An editor
// without a menu gives an empty list, which lets table rows expect "no menu" without a special
// case.
QStringList menuTexts(GenericPropertyEditor &editor)
{
    QStringList texts;
    if (auto *menu = editor.findChild<QMenu *>()) {
        for (QAction *action : menu->actions())
            texts.append(action->text());
    }
    return texts;
}

// The text must match exactly, case included. Null comes back both for an editor without a menu
// and for a missing entry, so tests that trigger the result at once depend on the entry being
// there.
QAction *menuAction(GenericPropertyEditor &editor, const QString &text)
{
    if (auto *menu = editor.findChild<QMenu *>()) {
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

// The editable inline line edit, or none.
QLineEdit *inlineLineEdit(GenericPropertyEditor &editor)
{
    // Only the read-only flag decides, not visibility. An editor that can switch between typing
    // and display has both kinds of line edit at the same time, and the typing one is returned
    // even while it is hidden.
    for (QLineEdit *lineEdit : editor.findChildren<QLineEdit *>()) {
        if (!lineEdit->isReadOnly())
            return lineEdit;
    }
    return nullptr;
}

// Counterpart of inlineLineEdit(): finds the field that displays a value without letting it be
// typed. Null means that the editor has no such field.
QLineEdit *readOnlyLineEdit(GenericPropertyEditor &editor)
{
    for (QLineEdit *lineEdit : editor.findChildren<QLineEdit *>()) {
        if (lineEdit->isReadOnly())
            return lineEdit;
    }
    return nullptr;
}

// QIcon has no comparison of its own, so icons are compared by their pixels at one fixed size. Two
// icons that both fail to load give equal null images; ownIconsAreResources() makes sure that the
// expected files really load.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage();
}

} // namespace

// The owner of a tree as a receiver of propertyChanged() and valueChanged().
class SignalCounter : public QObject
{
    Q_OBJECT

public:
    // Read directly by the tests and not reset between steps, so the expected numbers within one
    // test add up.
    int count = 0;

public slots:
    // Tests connect to this slot by its text, SLOT(changed()). Renaming it or giving it a
    // parameter would still compile, but the connections would fail at run time and the counts
    // would stay at 0.
    void changed() { ++count; }
};

// Qt Test runs the private slots as tests, in the order of their declaration. init() is called
// before every test function and again before every data row, and a slot ending in _data is not a
// test but the table of its namesake. A new test has to be declared among these slots to run at
// all.
class TestPropertyEditor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void widgetsOfEditorLists_data();
    void widgetsOfEditorLists();
    void ownIconsAreResources();
    void boolAndEnumLists();
    void numberRefusesTwelveA();
    void tabCommitsTypedText_data();
    void tabCommitsTypedText();
    void inputMaskAndEcho_data();
    void inputMaskAndEcho();
    void mixedModeSwitchesWidgets();
    void cancelledOrUnchangedRuns_data();
    void cancelledOrUnchangedRuns();
    void inlineAfterVariablesRunsTheHost();
    void automanagedPath();
    void typedFolder_data();
    void typedFolder();
    void folderPathIsTyped_data();
    void folderPathIsTyped();
    void typedFile_data();
    void typedFile();
    void scriptPackageIsTyped_data();
    void scriptPackageIsTyped();
    void automanagedDisplaySaysSo();
    void inlineWithoutDialog_data();
    void inlineWithoutDialog();
    void singleEditorButton();
    void invokeLastEditor();
    void readOnlyDisplayIsOverridden();
    void propertyCreatesAndReadsItsEditor();
    void ftpDirectoryGetsRelatedValues();
    void noHostChangesNothing();

private:
    // The fake host that editors reach through IPEAppProxy::m_pInstance. It belongs to the test
    // object and must be alive while an editor runs a dialog; noHostChangesNothing() drops it on
    // purpose.
    std::unique_ptr<FakeAppProxy> m_host;
};

void TestPropertyEditor::init()
{
    // The old host has to go before the new one is built. A plain assignment would construct the
    // new host first and destroy the old one afterwards, and destroying a host clears the shared
    // instance pointer, as noHostChangesNothing() shows. The comparison at the end catches a
    // pointer left null or stale.
    m_host.reset();
    m_host = std::make_unique<FakeAppProxy>();
    QCOMPARE(IPEAppProxy::m_pInstance, m_host.get());
}

// Each row pairs a type and a list of editor ids with the widgets expected from them. Ids are
// separated by semicolons, and a file editor may carry a filter after a bar. Icon, width and tool
// tip are compared only where a button is expected, so the empty texts and the 0 in the other rows
// merely fill the columns.
void TestPropertyEditor::widgetsOfEditorLists_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<bool>("button");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<int>("buttonWidth");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<bool>("typing");

    const QString ellipsis = QStringLiteral(":/Images/ellipsis.png");
    const QString smaller = QStringLiteral(":/Images/smaller_then.png");
    const QString menuTip = QStringLiteral("Click here to see the list of available editors");
    // A bool has no line edit; typing is true here because the test counts a combo box as well.
    QTest::newRow("bool inline") << "bool" << "inline" << false << "" << 0 << "" << QStringList()
                                 << true;
    // The id "popup" adds neither a button nor a menu entry, so this list behaves like "inline"
    // alone.
    QTest::newRow("popup dropped") << "string" << "inline;popup" << false << "" << 0 << ""
                                   << QStringList() << true;
    // A single dialog editor gets a button of its own, with the ellipsis icon, a width of 17 and
    // the editor's name as tool tip, and no menu. Its path can still be typed, although "inline"
    // is not in the list.
    QTest::newRow("file with filter")
        << "string" << "choosefile|Script package (*.sscript)" << true << ellipsis << 17
        << "Choose file" << QStringList() << true;
    // With two usable editors the button opens a menu instead: another icon, a width of 18 and a
    // general tool tip.
    QTest::newRow("inline and file")
        << "string" << "inline;choosefile" << true << smaller << 18 << menuTip
        << QStringList{"Inline value", "Choose file"} << true;
    // Five ids give four entries: "patterns" has none, and the others keep their order.
    QTest::newRow("unsorted id left out")
        << "filefilter" << "automatic;types;patterns;regexp;scriptexp" << true << smaller << 18
        << menuTip
        << QStringList{"Automatic", "Define file types", "Define regular expression",
                       "Define script expression"}
        << false;
    // The filter stays attached to its id when the list is split, and the menu shows only "Choose
    // file". With "none" beside it the file is no longer typed, unlike in the row with the chooser
    // alone.
    QTest::newRow("filter in a menu")
        << "string" << "none;choosefile|Image files (*.png *.jpg)" << true << smaller << 18
        << menuTip << QStringList{"None", "Choose file"} << false;
}

void TestPropertyEditor::widgetsOfEditorLists()
{
    QFETCH(QString, type);
    QFETCH(QString, editors);
    QFETCH(bool, button);
    QFETCH(QString, icon);
    QFETCH(int, buttonWidth);
    QFETCH(QString, toolTip);
    QFETCH(QStringList, menu);
    QFETCH(bool, typing);

    auto editor = makeEditor(type, editors, QString());
    auto *toolButton = editor->findChild<QToolButton *>();
    // Whether a button exists is settled first, so the checks inside the block never run on a null
    // pointer. The menu is compared outside the block, because an editor without a button must
    // have no menu either.
    QCOMPARE(toolButton != nullptr, button);
    if (toolButton) {
        QCOMPARE(toolButton->toolTip(), toolTip);
        QCOMPARE(toolButton->maximumWidth(), buttonWidth);
        QCOMPARE(iconImage(toolButton->icon()), iconImage(QIcon(icon)));
        QCOMPARE(toolButton->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }
    QCOMPARE(menuTexts(*editor), menu);
    // Either widget lets the user enter a value without a dialog, so both count as typing.
    const bool hasTyping = inlineLineEdit(*editor) || editor->findChild<QComboBox *>();
    QCOMPARE(hasTyping, typing);
}

// Checks that both icons exist as resources and can be drawn. Without this, an icon missing from
// the editor and from the expectation alike would pass the pixel comparison in
// widgetsOfEditorLists().
void TestPropertyEditor::ownIconsAreResources()
{
    auto editor = makeEditor(QStringLiteral("string"), QStringLiteral("inline;choosefile"), {});
    for (const QString &path :
         {QStringLiteral(":/Images/smaller_then.png"), QStringLiteral(":/Images/ellipsis.png")}) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(!QIcon(path).pixmap(QSize(16, 16)).isNull());
    }
}

void TestPropertyEditor::boolAndEnumLists()
{
    auto boolEditor = makeEditor(QStringLiteral("bool"), QStringLiteral("inline"),
                                 QStringLiteral("inline"));
    auto *yesNo = boolEditor->findChild<QComboBox *>();
    QVERIFY(yesNo);
    QCOMPARE(yesNo->count(), 2);
    // The stored item data is checked for the first entry and the shown text for the second, so
    // both ways of reading the list are covered.
    QCOMPARE(yesNo->itemData(0).toString(), QStringLiteral("Yes"));
    QCOMPARE(yesNo->itemText(1), QStringLiteral("No"));
    QVERIFY(!yesNo->hasFrame());

    // The entries follow the "enum:" prefix, separated by semicolons. The empty one between Medium
    // and High is dropped, which leaves Low at 0, Medium at 1 and High at 2.
    auto editor = makeEditor(QStringLiteral("enum:Low;Medium;;High"), QStringLiteral("inline"),
                             QStringLiteral("inline"));
    auto *list = editor->findChild<QComboBox *>();
    QVERIFY(list);
    QCOMPARE(list->count(), 3);
    editor->setValue(QStringLiteral("Medium"), QString());
    QCOMPARE(list->currentIndex(), 1);
    // An unknown value clears the selection (-1) instead of keeping the previous entry or falling
    // back to the first one.
    editor->setValue(QStringLiteral("medium"), QString()); // case counts
    QCOMPARE(list->currentIndex(), -1);

    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    // activated() stands for a choice made by the user; setting the index from code would not send
    // it. Emitting it does not move the list, which still stands at -1, so it is the 2 in the
    // signal that leads to "High".
    emit list->activated(2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor->value(), QStringLiteral("High"));
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));
}

// Bad numbers are stopped at two places: the validator refuses the keystroke, and the property
// refuses the text when it reads the editor. The two counters keep these apart, one counting
// commits of the editor and the other real changes of the property.
void TestPropertyEditor::numberRefusesTwelveA()
{
    GenericProperty property(QStringLiteral("5"), QStringLiteral("Count"), QStringLiteral("Count"),
                             QStringLiteral("number"), QStringLiteral("inline"), QString(),
                             QString(), nullptr);
    SignalCounter propertyChanges;
    // The property's own signal is counted apart from the editor's. The editor is given its
    // receiver and slot through createEditor(), as an object and a slot text.
    QObject::connect(&property, SIGNAL(propertyChanged()), &propertyChanges, SLOT(changed()));
    SignalCounter editorChanges;
    std::unique_ptr<QWidget> widget(
        property.createEditor(nullptr, &editorChanges, SLOT(changed())));
    auto *editor = qobject_cast<GenericPropertyEditor *>(widget.get());
    QVERIFY(editor);
    QLineEdit *lineEdit = inlineLineEdit(*editor);
    QVERIFY(lineEdit);
    QCOMPARE(lineEdit->text(), QStringLiteral("5"));
    QVERIFY(lineEdit->validator());

    // The keystroke that makes no number is refused as it is typed.
    lineEdit->clear();
    // The "a" is dropped by the validator and "12" stays. Typing alone commits nothing, so the
    // editor's counter is still 0.
    QTest::keyClicks(lineEdit, QStringLiteral("12a"));
    QCOMPARE(lineEdit->text(), QStringLiteral("12"));
    QCOMPARE(editorChanges.count, 0);

    // A text that is no number, committed all the same, leaves the value.
    lineEdit->setText(QStringLiteral("12a"));
    // setText() goes around the validator, so the field really holds "12a" when Tab commits it.
    // The editor does signal, which is why its counter reaches 1, but updateValue() keeps the 5
    // and the property stays silent.
    QTest::keyClick(lineEdit, Qt::Key_Tab);
    QCOMPARE(editorChanges.count, 1);
    property.updateValue(editor);
    QCOMPARE(property.toString(), QStringLiteral("5"));
    QCOMPARE(propertyChanges.count, 0);

    lineEdit->setText(QStringLiteral("12"));
    QTest::keyClick(lineEdit, Qt::Key_Tab);
    QCOMPARE(editorChanges.count, 2);
    // The property takes the value only when updateValue() is called, not when the editor signals.
    // This time the text is a number, so the property changes and signals once.
    property.updateValue(editor);
    QCOMPARE(property.toString(), QStringLiteral("12"));
    QCOMPARE(property.subType(), QStringLiteral("inline"));
    QCOMPARE(propertyChanges.count, 1);
}

// Key and modifiers travel as plain ints, because a test column needs a type known to the
// meta-object system, and are turned back into Qt types in the test.
void TestPropertyEditor::tabCommitsTypedText_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("commits");
    QTest::newRow("tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << 1;
    // Qt reports Shift+Tab as a key of its own, Key_Backtab with the Shift modifier, so it needs
    // its own row beside Tab.
    QTest::newRow("backtab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << 1;
    // Tab with Ctrl held is not taken as leaving the field, so the typed text stays uncommitted.
    QTest::newRow("ctrl tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << 0;
    QTest::newRow("letter") << int(Qt::Key_X) << int(Qt::NoModifier) << 0;
}

void TestPropertyEditor::tabCommitsTypedText()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, commits);
    auto editor = makeEditor(QStringLiteral("string"), QStringLiteral("inline"),
                             QStringLiteral("inline"));
    editor->setValue(QStringLiteral("old"), QString());
    QLineEdit *lineEdit = inlineLineEdit(*editor);
    QVERIFY(lineEdit);
    // The filter is expected as a child of the editor. It is looked for separately so that a
    // missing filter fails here and not only as a wrong count further down.
    QVERIFY(editor->findChild<GuiLib::TabKeyFilter *>());
    // Text set from code is not committed, so value() is still "old" until the key arrives.
    lineEdit->setText(QStringLiteral("typed"));
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    QTest::keyClick(lineEdit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(changed.count(), commits);
    // value() is the committed value, not the content of the field. In the letter row the field
    // has changed, yet the value remains "old".
    QCOMPARE(editor->value(), commits ? QStringLiteral("typed") : QStringLiteral("old"));
}

// The mask depends on the type or on the tag. The "time" type has it under any of these tags'
// conditions, while the three string rows get it from their tag alone. In a Qt input mask each 9
// stands for a required digit. Bullets come from the "password" type or from "hidden" in the list
// of editors.
void TestPropertyEditor::inputMaskAndEcho_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("editors");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("bullets");
    QTest::newRow("time type") << "time" << "Start" << "inline" << "99:99" << false;
    QTest::newRow("allow from") << "string" << "AllowFrom" << "inline" << "99:99" << false;
    QTest::newRow("allow to") << "string" << "AllowTo" << "inline" << "99:99" << false;
    QTest::newRow("clean-up") << "string" << "ApplicationData/RunCleanupStartingAt" << "inline"
                              << "99:99" << false;
    // The control row: a string with an ordinary tag gets neither mask nor bullets.
    QTest::newRow("plain") << "string" << "Name" << "inline" << "" << false;
    QTest::newRow("password type") << "password" << "Password" << "inline" << "" << true;
    QTest::newRow("hidden editor") << "string" << "Secret" << "inline;hidden" << "" << true;
}

void TestPropertyEditor::inputMaskAndEcho()
{
    QFETCH(QString, type);
    QFETCH(QString, tag);
    QFETCH(QString, editors);
    QFETCH(QString, mask);
    QFETCH(bool, bullets);
    auto editor = makeEditor(type, editors, QStringLiteral("inline"), tag);
    QLineEdit *lineEdit = inlineLineEdit(*editor);
    QVERIFY(lineEdit);
    QCOMPARE(lineEdit->inputMask(), mask);
    QCOMPARE(lineEdit->echoMode() == QLineEdit::Password, bullets);
    // Giving focus to the editor as a whole must land in the field, so that typing can start at
    // once.
    QCOMPARE(editor->focusProxy(), lineEdit);
}

// Follows one editor from typing to a chosen file and back. Both line edits exist all the time;
// the sub type decides which one is shown and which one receives the focus.
void TestPropertyEditor::mixedModeSwitchesWidgets()
{
    auto editor = makeEditor(QStringLiteral("path"), QStringLiteral("inline;choosefile"),
                             QStringLiteral("inline"), QStringLiteral("Image"));
    editor->setValue(QStringLiteral("typed.png"), QString());
    editor->resize(240, 24);
    QLineEdit *typing = inlineLineEdit(*editor);
    QLineEdit *display = readOnlyLineEdit(*editor);
    QVERIFY(typing && display);
    // The editor has not been shown, so isVisible() would be false for both fields. isVisibleTo()
    // tells whether a field would appear if the editor were shown.
    QVERIFY(typing->isVisibleTo(editor.get()));
    QVERIFY(!display->isVisibleTo(editor.get()));

    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    // The answer has to be in place before trigger(), which runs the editor to its end before it
    // returns.
    m_host->editorResult = QStringLiteral("/images/chosen.png");
    menuAction(*editor, QStringLiteral("Choose file"))->trigger();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.at(0).editorId, QStringLiteral("choosefile"));
    // The host gets the value held before the run. The title is the menu text followed by the tag,
    // here "Choose file" and "Image".
    QCOMPARE(m_host->editorCalls.at(0).value, QStringLiteral("typed.png"));
    QCOMPARE(m_host->editorCalls.at(0).title, QStringLiteral("Choose file: Image"));
    QCOMPARE(editor->value(), QStringLiteral("/images/chosen.png"));
    QCOMPARE(editor->editorSubType(), QStringLiteral("choosefile"));
    QVERIFY(!typing->isVisibleTo(editor.get()));
    QVERIFY(display->isVisibleTo(editor.get()));
    QCOMPARE(display->text(), QStringLiteral("/images/chosen.png"));
    QCOMPARE(editor->focusProxy(), display);
    QVERIFY(!TestSupport::saveScreenshot(editor.get(), QStringLiteral("mixed-mode-editor")).isEmpty());

    // Typing again returns to the inline state.
    m_host->editorResult = QStringLiteral("back.png");
    // Going back from a chosen file also asks the host, which is the second recorded call, and
    // "back.png" becomes the text in the typing field.
    menuAction(*editor, QStringLiteral("Inline value"))->trigger();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));
    QCOMPARE(typing->text(), QStringLiteral("back.png"));
    QVERIFY(typing->isVisibleTo(editor.get()));
    QVERIFY(!display->isVisibleTo(editor.get()));

    // Choosing "inline" while typing changes nothing and asks no one.
    menuAction(*editor, QStringLiteral("Inline value"))->trigger();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_host->editorCalls.size(), 2);
}

// The rule behind the rows: a signal is sent when the value or the sub type changes, and a
// cancelled run changes neither.
void TestPropertyEditor::cancelledOrUnchangedRuns_data()
{
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("cancels");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QString>("subTypeAfter");
    // The id of a file editor carries its filter, in the sub type too.
    const QString file = QStringLiteral("choosefile|Image files (*.png *.jpg)");
    QTest::newRow("cancelled on the current editor")
        << file << "Choose file" << true << "" << 0 << file;
    QTest::newRow("cancelled on another editor")
        << "none" << "Choose file" << true << "" << 0 << "none";
    // Neither the value nor the sub type differs after the run, so nothing is sent although the
    // dialog was accepted.
    QTest::newRow("same value from the current editor")
        << file << "Choose file" << false << "same.png" << 0 << file;
    // The value stays "same.png", but the sub type moves from "none" to the file editor, and this
    // alone makes one signal.
    QTest::newRow("same value from another editor")
        << "none" << "Choose file" << false << "same.png" << 1 << file;
}

void TestPropertyEditor::cancelledOrUnchangedRuns()
{
    QFETCH(QString, subType);
    QFETCH(QString, chosen);
    QFETCH(bool, cancels);
    QFETCH(QString, result);
    QFETCH(int, emitted);
    QFETCH(QString, subTypeAfter);
    auto editor = makeEditor(QStringLiteral("string"),
                             QStringLiteral("none;choosefile|Image files (*.png *.jpg)"), subType);
    editor->setValue(QStringLiteral("same.png"), QString());
    m_host->editorCancels = cancels;
    m_host->editorResult = result;
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    QAction *action = menuAction(*editor, chosen);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(m_host->editorCalls.size(), 1);
    // The menu shows the short name, but the host must receive the id with its filter, or it could
    // not know which kinds of file to offer.
    QCOMPARE(m_host->editorCalls.at(0).editorId,
             QStringLiteral("choosefile|Image files (*.png *.jpg)"));
    QCOMPARE(changed.count(), emitted);
    QCOMPARE(editor->value(), QStringLiteral("same.png"));
    QCOMPARE(editor->editorSubType(), subTypeAfter);
}

// Leaving the variables editor for typing goes through the host, under the id "inline", instead of
// just switching the widgets.
void TestPropertyEditor::inlineAfterVariablesRunsTheHost()
{
    auto editor = makeEditor(QStringLiteral("string"),
                             QStringLiteral("inline;scriptexp;sltextwithvar"),
                             QStringLiteral("sltextwithvar"));
    editor->setValue(QStringLiteral("[Job.Name]"), QString());
    QVERIFY(!inlineLineEdit(*editor)->isVisibleTo(editor.get()));
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    // An empty answer is a value like any other and replaces "[Job.Name]". Cancelling is told to
    // the fake separately, through editorCancels.
    m_host->editorResult = QString(); // the default inline value
    menuAction(*editor, QStringLiteral("Inline value"))->trigger();
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.at(0).editorId, QStringLiteral("inline"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor->value(), QString());
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));
    QVERIFY(inlineLineEdit(*editor)->isVisibleTo(editor.get()));
}

// An auto-managed path must first be given a folder before it can be typed. Once the folder is
// chosen, the inline entry is enabled and switches to typing without asking the host.
void TestPropertyEditor::automanagedPath()
{
    auto editor = makeEditor(QStringLiteral("path"),
                             QStringLiteral("automanaged;choosefolder;inline"),
                             QStringLiteral("automanaged"), QStringLiteral("Path"));
    editor->setValue(QStringLiteral("#automanaged#"), QString());
    QAction *inlineAction = menuAction(*editor, QStringLiteral("Inline value"));
    QVERIFY(inlineAction);
    QVERIFY(!inlineAction->isEnabled());

    m_host->editorResult = QStringLiteral("/data/in");
    menuAction(*editor, QStringLiteral("Choose folder"))->trigger();
    QCOMPARE(editor->editorSubType(), QStringLiteral("choosefolder"));
    // The same action object is checked again, so the entry has to be enabled in place and not by
    // building a new menu.
    QVERIFY(inlineAction->isEnabled());

    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    inlineAction->trigger();
    QCOMPARE(m_host->editorCalls.size(), 1); // no dialog for typing
    // The path is still "/data/in"; the one signal comes from the change of sub type.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));

    QLineEdit *lineEdit = inlineLineEdit(*editor);
    lineEdit->setText(QStringLiteral("C:\\jobs\\in"));
    // Stands for the user finishing the field. The commit turns backslashes into slashes, so the
    // text becomes "C:/jobs/in". typedFolder() would refuse this same text; that stricter check
    // does not apply to this inline value.
    emit lineEdit->editingFinished();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(editor->value(), QStringLiteral("C:/jobs/in"));
}

// A folder is accepted if it is an absolute path without control characters, and it comes back
// cleaned: "/data//in/./" becomes "/data/in".
void TestPropertyEditor::typedFolder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder"); // empty: refused
    QTest::addColumn<QString>("reason"); // part of the reason given
    QTest::newRow("absolute") << "/data/in" << "/data/in" << "";
    QTest::newRow("cleaned") << "/data//in/./" << "/data/in" << "";
    QTest::newRow("backslashes") << "\\data\\in" << "/data/in" << "";
    QTest::newRow("spaces inside") << "/data/my jobs" << "/data/my jobs" << "";
    QTest::newRow("empty") << "" << "" << "empty";
    QTest::newRow("relative") << "data/in" << "" << "absolute";
    // Blanks are not trimmed, so a path that starts with one does not start with a slash and
    // counts as not absolute.
    QTest::newRow("leading blank") << " /data/in" << "" << "absolute";
    QTest::newRow("drive letter") << "C:\\jobs\\in" << "" << "absolute";
    QTest::newRow("line break") << "/data/in\n/data/out" << "" << "control character";
    // A line break at the end is refused as well and not quietly cut off, as may happen when text
    // is pasted.
    QTest::newRow("trailing line break") << "/data/in\n" << "" << "control character";
    QTest::newRow("tab") << "/data/\tin" << "" << "control character";
}

void TestPropertyEditor::typedFolder()
{
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    QString why;
    // An empty result means refused, and the reason is written through the pointer. The reason is
    // compared only for refused rows.
    QCOMPARE(GenericPropertyEditor::typedFolder(text, &why), folder);
    if (folder.isEmpty())
        QVERIFY2(why.contains(reason), qPrintable(why));
}

// "taken" is false for two different cases: a refused path, and a path that equals the kept value
// once it is cleaned, such as "/jobs//in" for "/jobs/in". The field shows the kept value in both.
void TestPropertyEditor::folderPathIsTyped_data()
{
    QTest::addColumn<QString>("value");   // before
    QTest::addColumn<QString>("subType"); // before
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("field"); // shown afterwards
    QTest::newRow("auto-managed, typed") << "#automanaged#" << "automanaged" << "/jobs/in" << true
                                         << "/jobs/in";
    QTest::newRow("chosen, typed") << "/jobs/in" << "choosefolder" << "/jobs/out/" << true << "/jobs/out";
    // After a refusal the field is empty again and does not show "#automanaged#", because that
    // value appears only as placeholder text.
    QTest::newRow("auto-managed, relative") << "#automanaged#" << "automanaged" << "jobs" << false << "";
    QTest::newRow("chosen, cleared") << "/jobs/in" << "choosefolder" << "" << false << "/jobs/in";
    QTest::newRow("chosen, same again") << "/jobs/in" << "choosefolder" << "/jobs//in" << false << "/jobs/in";
}

// A folder's Path ("automanaged;choosefolder", no inline value) is typed
// into its field and taken as a chosen folder; a refused one is said in a
// box and the field shows the value kept.
void TestPropertyEditor::folderPathIsTyped()
{
    QFETCH(QString, value);
    QFETCH(QString, subType);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, field);
    auto editor = makeEditor(QStringLiteral("string"), QStringLiteral("automanaged;choosefolder"), subType,
                             QStringLiteral("Path"));
    editor->setValue(value, QString());
    QLineEdit *lineEdit = inlineLineEdit(*editor);
    QVERIFY(lineEdit);
    // The marker value is never put into the field as text, where the user would have to delete it
    // first; the placeholder says it instead.
    QCOMPARE(lineEdit->text(), value == QLatin1String("#automanaged#") ? QString() : value);
    QCOMPARE(lineEdit->placeholderText(), QStringLiteral("Auto-managed"));
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    QString boxText;
    // A modal box would otherwise wait for a user. The timer also fires inside the box's own event
    // loop, where it notes the text and accepts the box. It is declared after boxText and so
    // destroyed first, which keeps the captured reference valid.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxText] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    watch.start(20);
    editor->show();
    lineEdit->setFocus();
    lineEdit->selectAll();
    // No key types an empty text, so the selected content is deleted with Backspace. Otherwise the
    // first typed character replaces the selection.
    if (typed.isEmpty())
        QTest::keyClick(lineEdit, Qt::Key_Backspace);
    else
        QTest::keyClicks(lineEdit, typed);
    QTest::keyClick(lineEdit, Qt::Key_Return);
    QCOMPARE(changed.count(), taken ? 1 : 0);
    QCOMPARE(lineEdit->text(), field);
    if (taken) {
        QCOMPARE(editor->value(), field);
        QCOMPARE(editor->editorSubType(), QStringLiteral("choosefolder"));
    } else {
        QCOMPARE(editor->value(), value);
        QCOMPARE(editor->editorSubType(), subType);
    }
    // A refused path is said, naming what was typed; one equal to the
    // value kept needs no word.
    const bool refused = !taken && GenericPropertyEditor::typedFolder(typed, nullptr).isEmpty();
    if (refused)
        QTRY_VERIFY(!boxText.isEmpty());
    else
        QTest::qWait(50);
    QCOMPARE(boxText.isEmpty(), !refused);
    if (refused)
        QVERIFY2(boxText.contains(QLatin1Char('"') + typed + QLatin1Char('"')), qPrintable(boxText));
}

// Like a folder, a file must be absolute and free of control characters. In addition it must not
// name a folder, and it must match the filter that the editor id carries.
void TestPropertyEditor::typedFile_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("file");   // empty: refused
    QTest::addColumn<QString>("reason"); // part of the reason given
    const QString package = QStringLiteral("choosefile|Script package (*.sscript)");
    QTest::newRow("package") << package << "/scripts/Proof.sscript" << "/scripts/Proof.sscript" << "";
    QTest::newRow("cleaned") << package << "/scripts//a/../Proof.sscript" << "/scripts/Proof.sscript" << "";
    // The suffix is matched without regard to case, but the path keeps the case that was typed.
    QTest::newRow("upper case suffix") << package << "/scripts/P.SSCRIPT" << "/scripts/P.SSCRIPT" << "";
    QTest::newRow("backslashes") << package << "\\scripts\\P.sscript" << "/scripts/P.sscript" << "";
    QTest::newRow("other kind") << package << "/scripts/Proof.js" << ""
                                << "not a file of the kind Script package (*.sscript)";
    QTest::newRow("relative") << package << "Proof.sscript" << "" << "absolute";
    // A slash at the end marks a folder and is reported as such, not as a file of the wrong kind.
    QTest::newRow("folder") << package << "/scripts/" << "" << "folder";
    QTest::newRow("empty") << package << "" << "" << "empty";
    QTest::newRow("line break") << package << "/a.sscript\n/b.sscript" << "" << "control character";
    // Without a filter a file needs no particular suffix, or even one at all.
    QTest::newRow("no filter") << "choosefile" << "/apps/tool" << "/apps/tool" << "";
    // Matching one of the patterns in the filter is enough.
    QTest::newRow("two patterns") << "choosefile|Image files (*.png *.jpg)" << "/i/a.jpg" << "/i/a.jpg" << "";
}

void TestPropertyEditor::typedFile()
{
    QFETCH(QString, editor);
    QFETCH(QString, text);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QString why;
    // The whole editor id is passed, not just its name, because the allowed patterns are part of
    // it.
    QCOMPARE(GenericPropertyEditor::typedFile(text, editor, &why), file);
    if (file.isEmpty())
        QVERIFY2(why.contains(reason), qPrintable(why));
}

// An empty reason in a row that is not taken means that no box is expected: "same again" is not
// refused, there is just nothing to change.
void TestPropertyEditor::scriptPackageIsTyped_data()
{
    QTest::addColumn<QString>("value"); // before
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("field");  // shown afterwards
    QTest::addColumn<QString>("reason"); // part of the box's text
    QTest::newRow("empty, typed") << "" << "/scripts/Proof.sscript" << true << "/scripts/Proof.sscript" << "";
    QTest::newRow("chosen, typed") << "/a.sscript" << "/b/../b.sscript" << true << "/b.sscript" << "";
    QTest::newRow("relative") << "/a.sscript" << "b.sscript" << false << "/a.sscript" << "absolute";
    QTest::newRow("other kind") << "" << "/scripts/Proof.js" << false << "" << "Script package";
    QTest::newRow("cleared") << "/a.sscript" << "" << false << "/a.sscript" << "empty";
    QTest::newRow("same again") << "/a.sscript" << "/a.sscript" << false << "/a.sscript" << "";
}

// The path of a script package typed into its field ("choosefile" with a
// filter, no inline value) is taken as the chooser's choice; a refused one
// is said in a box with the reason and the field shows the value kept.
void TestPropertyEditor::scriptPackageIsTyped()
{
    QFETCH(QString, value);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(QString, field);
    QFETCH(QString, reason);
    const QString chooser = QStringLiteral("choosefile|Script package (*.sscript)");
    // The same id serves as the list and as the current sub type, so typing a path leaves the sub
    // type as it was. Only the value can differ, and only a new value is signalled.
    auto editor = makeEditor(QStringLiteral("string"), chooser, chooser, QStringLiteral("ScriptPackage"));
    editor->setValue(value, QString());
    QLineEdit *lineEdit = inlineLineEdit(*editor);
    QVERIFY(lineEdit);
    QCOMPARE(lineEdit->text(), value);
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    QString boxText;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxText] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    watch.start(20);
    editor->show();
    lineEdit->setFocus();
    lineEdit->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(lineEdit, Qt::Key_Backspace);
    else
        QTest::keyClicks(lineEdit, typed);
    // Taken between typing and Return, so the picture shows the typed text before it is accepted
    // or put back.
    QVERIFY(!TestSupport::saveScreenshot(editor.get(), QStringLiteral("script-package-typed")).isEmpty());
    QTest::keyClick(lineEdit, Qt::Key_Return);
    QCOMPARE(changed.count(), taken ? 1 : 0);
    QCOMPARE(lineEdit->text(), field);
    QCOMPARE(editor->value(), taken ? field : value);
    QCOMPARE(editor->editorSubType(), chooser);
    QVERIFY(m_host->editorCalls.isEmpty()); // typed, not chosen
    // The empty reason covers accepted and unchanged rows alike. The short wait gives the timer
    // time to catch an unexpected box before the test ends.
    if (reason.isEmpty()) {
        QTest::qWait(50);
        QVERIFY2(boxText.isEmpty(), qPrintable(boxText));
        return;
    }
    QTRY_VERIFY(!boxText.isEmpty());
    QVERIFY2(boxText.contains(QLatin1Char('"') + typed + QLatin1Char('"')), qPrintable(boxText));
    QVERIFY2(boxText.contains(reason), qPrintable(boxText));
}

// An auto-managed Path that is typed only once a folder is chosen
// ("automanaged;choosefolder;inline") says, once, that the server manages
// the folder when its read-only field is typed into; nothing changes.
void TestPropertyEditor::automanagedDisplaySaysSo()
{
    auto editor = makeEditor(QStringLiteral("path"), QStringLiteral("automanaged;choosefolder;inline"),
                             QStringLiteral("automanaged"), QStringLiteral("Path"));
    editor->setValue(QStringLiteral("#automanaged#"), QString());
    QLineEdit *display = readOnlyLineEdit(*editor);
    QVERIFY(display);
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    // A list and not a single text, because the number of boxes is what matters here.
    QStringList boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxes] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes.append(box->text());
            box->accept();
        }
    });
    watch.start(20);
    editor->show();
    // The keys are sent only after the window is really on screen, so that focus and key handling
    // work as they do for a user.
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    display->setFocus();
    QTest::keyClicks(display, QStringLiteral("/jobs/in"));
    QTest::keyClick(display, Qt::Key_Return);
    // Eight characters and a Return have been sent by now, and they must lead to one box in total,
    // not one for each key.
    QTRY_COMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(QStringLiteral("auto-managed"))
                 && boxes.first().contains(QStringLiteral("server")),
             qPrintable(boxes.first()));
    QVERIFY(!TestSupport::saveScreenshot(editor.get(), QStringLiteral("automanaged-path-typed")).isEmpty());
    // Once per visit: more keys say nothing more.
    QTest::keyClicks(display, QStringLiteral("x"));
    // Leaves time for five ticks of the timer, so a second box would be seen before the count is
    // checked.
    QTest::qWait(100);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(editor->value(), QStringLiteral("#automanaged#"));
    QCOMPARE(editor->editorSubType(), QStringLiteral("automanaged"));
    QCOMPARE(display->text(), QStringLiteral("Auto-managed"));

    // A chosen folder is shown and typed as before: no word.
    m_host->editorResult = QStringLiteral("/data/in");
    menuAction(*editor, QStringLiteral("Choose folder"))->trigger();
    readOnlyLineEdit(*editor)->setFocus();
    // The field is still read-only, but the path is no longer auto-managed, so a key in it brings
    // up no box.
    QTest::keyClicks(readOnlyLineEdit(*editor), QStringLiteral("y"));
    QTest::qWait(100);
    QCOMPARE(boxes.size(), 1);
}

// Whether a switch to typing asks the host depends on the whole list. "inline" beside only
// "description" or "choosedir" switches directly; a third id or a file chooser brings the host in.
void TestPropertyEditor::inlineWithoutDialog_data()
{
    QTest::addColumn<QString>("editors");
    QTest::addColumn<int>("hostCalls");
    QTest::newRow("description and inline") << "description;inline" << 0;
    QTest::newRow("choosedir and inline") << "inline;choosedir" << 0;
    QTest::newRow("three ids") << "inline;choosedir;description" << 1;
    QTest::newRow("file and inline") << "inline;choosefile" << 1;
}

void TestPropertyEditor::inlineWithoutDialog()
{
    QFETCH(QString, editors);
    QFETCH(int, hostCalls);
    // The sub type is "choosedir" in every row, even where the list does not contain it. It only
    // has to differ from "inline", so that choosing the inline entry is a change.
    auto editor = makeEditor(QStringLiteral("string"), editors, QStringLiteral("choosedir"));
    editor->setValue(QStringLiteral("value"), QString());
    m_host->editorResult = QStringLiteral("value");
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    menuAction(*editor, QStringLiteral("Inline value"))->trigger();
    QCOMPARE(m_host->editorCalls.size(), hostCalls);
    // The value is the same before and after, so the one signal stands for the new sub type, with
    // or without the host.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));
    QCOMPARE(editor->value(), QStringLiteral("value"));
}

void TestPropertyEditor::singleEditorButton()
{
    auto editor = makeEditor(QStringLiteral("path"),
                             QStringLiteral("choosefile|Script package (*.sscript)"),
                             QStringLiteral("choosefile|Script package (*.sscript)"),
                             QStringLiteral("ScriptPackage"));
    editor->setValue(QStringLiteral("/a.sscript"), QString());
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);

    m_host->editorResult = QStringLiteral("/a.sscript"); // same value, same editor
    // With a single editor, a click on the button runs it directly, without a menu. The host is
    // asked, but an answer equal to the current value sends no signal.
    QTest::mouseClick(editor->findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.at(0).editorId,
             QStringLiteral("choosefile|Script package (*.sscript)"));
    QCOMPARE(changed.count(), 0);

    m_host->editorResult = QStringLiteral("/b.sscript");
    QTest::mouseClick(editor->findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(editor->value(), QStringLiteral("/b.sscript"));
    // The chosen path also appears in the editable field, where it could be typed over.
    QCOMPARE(inlineLineEdit(*editor)->text(), QStringLiteral("/b.sscript"));
}

// What is repeated depends on the sub type: typing selects the text, a list opens, and a dialog
// editor is run through the host again.
void TestPropertyEditor::invokeLastEditor()
{
    auto typed = makeEditor(QStringLiteral("string"), QStringLiteral("inline;choosefile"),
                            QStringLiteral("inline"));
    typed->setValue(QStringLiteral("text"), QString());
    typed->invokeLastEditor();
    QCOMPARE(inlineLineEdit(*typed)->selectedText(), QStringLiteral("text"));
    QVERIFY(m_host->editorCalls.isEmpty());

    auto list = makeEditor(QStringLiteral("bool"), QStringLiteral("inline"),
                           QStringLiteral("inline"));
    // The popup can only become visible for a shown widget, so this editor is shown, unlike the
    // others in this test.
    list->show();
    list->invokeLastEditor();
    QTRY_VERIFY(list->findChild<QComboBox *>()->view()->isVisible());
    // Closes the popup so that it does not stay open and catch the input of the following steps.
    list->findChild<QComboBox *>()->hidePopup();

    auto chosen = makeEditor(QStringLiteral("string"), QStringLiteral("inline;choosefile"),
                             QStringLiteral("choosefile"));
    chosen->setValue(QStringLiteral("/a.png"), QString());
    m_host->editorResult = QStringLiteral("/b.png");
    chosen->invokeLastEditor();
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.at(0).editorId, QStringLiteral("choosefile"));
    QCOMPARE(chosen->value(), QStringLiteral("/b.png"));

    auto single = makeEditor(QStringLiteral("string"), QStringLiteral("description"),
                             QStringLiteral("description"));
    single->invokeLastEditor();
    // The host is the same throughout this test, so this is the second call, after the one for
    // "choosefile".
    QCOMPARE(m_host->editorCalls.size(), 2);
    QCOMPARE(m_host->editorCalls.at(1).editorId, QStringLiteral("description"));
}

// A marker value is displayed in readable form, "System data", while value() still returns the
// marker itself. The shown text must not find its way into the property.
void TestPropertyEditor::readOnlyDisplayIsOverridden()
{
    auto editor = makeEditor(QStringLiteral("path"), QStringLiteral("systemdata;choosefolder"),
                             QStringLiteral("systemdata"));
    editor->setValue(QStringLiteral("systemdata"), QString());
    QLineEdit *display = readOnlyLineEdit(*editor);
    QVERIFY(display);
    QCOMPARE(display->text(), QStringLiteral("System data"));
    QCOMPARE(editor->focusProxy(), display);
    QCOMPARE(editor->value(), QStringLiteral("systemdata"));
}

void TestPropertyEditor::propertyCreatesAndReadsItsEditor()
{
    FakePropertyParent owner;
    owner.type = QStringLiteral("FolderElement");
    GenericProperty property(QStringLiteral("a"), QStringLiteral("Name"), QStringLiteral("Name"),
                             QStringLiteral("string"), QStringLiteral("inline;choosefile"),
                             QString(), QStringLiteral("inline"), &owner);
    SignalCounter editorChanges;
    // The editor is created without a parent, so the smart pointer is its only owner.
    // createEditor() returns a plain QWidget, hence the cast before the editor's own methods can
    // be used.
    std::unique_ptr<QWidget> widget(
        property.createEditor(nullptr, &editorChanges, SLOT(changed())));
    auto *editor = qobject_cast<GenericPropertyEditor *>(widget.get());
    QVERIFY(editor);
    QCOMPARE(editor->value(), QStringLiteral("a"));
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));

    // The pane's signal reaches the editor's invokeLastEditor(), which
    // selects the typed text.
    QAction again;
    // The action stands in for the pane: its triggered() signal is passed as text and tied to the
    // editor by the property.
    property.connectInvokeLastEditor(editor, &again, SIGNAL(triggered()));
    again.trigger();
    QCOMPARE(inlineLineEdit(*editor)->selectedText(), QStringLiteral("a"));

    m_host->editorResult = QStringLiteral("/b.png");
    menuAction(*editor, QStringLiteral("Choose file"))->trigger();
    QCOMPARE(editorChanges.count, 1);
    QCOMPARE(m_host->editorCalls.at(0).owner, &owner);
    SignalCounter propertyChanges;
    QObject::connect(&property, SIGNAL(propertyChanged()), &propertyChanges, SLOT(changed()));
    // The editor already holds the chosen file, but the property changes only here. It takes value
    // and sub type together and remembers the sub type it had before, yet signals only once.
    property.updateValue(editor);
    QCOMPARE(property.toString(), QStringLiteral("/b.png"));
    QCOMPARE(property.subType(), QStringLiteral("choosefile"));
    QCOMPARE(property.prevSubType(), QStringLiteral("inline"));
    QCOMPARE(propertyChanges.count, 1);

    // The editor shows what the property holds now.
    property.setSubType(QStringLiteral("inline"));
    property.setValue(QStringLiteral("c"), true, false);
    // The way back: the property was changed from code, and the editor shows this only after being
    // told to refresh.
    property.updateEditorContents(editor);
    QCOMPARE(editor->value(), QStringLiteral("c"));
    QCOMPARE(editor->editorSubType(), QStringLiteral("inline"));
    QCOMPARE(inlineLineEdit(*editor)->text(), QStringLiteral("c"));

    // Anything but a property editor is ignored.
    QLineEdit other;
    property.updateValue(&other);
    property.updateEditorContents(&other);
    QCOMPARE(property.toString(), QStringLiteral("c"));
}

// The editor of an FTP directory is given the values of its siblings in the collection, so that
// the dialog can reach the same server. They are looked up by tag, and a sibling that does not
// exist is left out.
void TestPropertyEditor::ftpDirectoryGetsRelatedValues()
{
    GuiLib::PropertyCollection root{QString()};
    const QStringList ftpTags = {"FTPServer", "FTPPort", "FTPLogin", "FTPPassword", "FTPPassive"};
    // The lower-case tag serves as value, for example "ftpport" for "FTPPort", so that every value
    // is different and a mix-up between tags would show.
    for (const QString &tag : ftpTags) {
        root.addProperty(new GenericProperty(tag.toLower(), tag, tag, QStringLiteral("string"),
                                             QStringLiteral("inline"), QString(), QString(),
                                             nullptr));
    }
    auto *directory = new GenericProperty(QStringLiteral("/in"), QStringLiteral("Directory"),
                                          QStringLiteral("FTPDirectory"), QStringLiteral("string"),
                                          QStringLiteral("inline;choosedir"), QString(),
                                          QStringLiteral("choosedir"), nullptr);
    // The directory joins its siblings before its editor is made, since the related values are
    // expected to be there as soon as the editor exists.
    root.addProperty(directory);
    SignalCounter editorChanges;
    std::unique_ptr<QWidget> widget(
        directory->createEditor(nullptr, &editorChanges, SLOT(changed())));
    auto *editor = qobject_cast<GenericPropertyEditor *>(widget.get());
    QMap<QString, QString> expected;
    for (const QString &tag : ftpTags)
        expected.insert(tag, tag.toLower()); // "FTPTransferMode" is missing and left out
    QCOMPARE(editor->relatedValues(), expected);

    // The dialog changes a sibling's value only; that is a change too.
    m_host->editorResult = QStringLiteral("/in");
    m_host->editorRelatedValues = {{QStringLiteral("FTPPassive"), QStringLiteral("yes")}};
    menuAction(*editor, QStringLiteral("Choose FTP directory"))->trigger();
    QCOMPARE(m_host->editorCalls.at(0).relatedValues, expected);
    QCOMPARE(editorChanges.count, 1);
    directory->updateValue(editor);
    // updateValue() leaves the sibling's new value pending on the directory property, from where
    // it can be read.
    QCOMPARE(directory->pendingRelatedValues().value(QStringLiteral("FTPPassive")),
             QStringLiteral("yes"));

    // Another tag gets no related values.
    auto *server = GuiLib::IProperty::findProperty(&root, QStringLiteral("FTPServer"));
    std::unique_ptr<QWidget> plain(server->createEditor(nullptr, &editorChanges, SLOT(changed())));
    QVERIFY(qobject_cast<GenericPropertyEditor *>(plain.get())->relatedValues().isEmpty());
}

// Without a host an editor must not crash, clear the value or signal a change; it writes a log
// line that names the editor.
void TestPropertyEditor::noHostChangesNothing()
{
    m_host.reset();
    // Destroying the host has cleared the shared pointer. init() installs a new host before the
    // next test.
    QVERIFY(!IPEAppProxy::m_pInstance);
    auto editor = makeEditor(QStringLiteral("string"), QStringLiteral("description"),
                             QStringLiteral("description"));
    editor->setValue(QStringLiteral("kept"), QString());
    QSignalSpy changed(editor.get(), &GenericPropertyEditor::valueChanged);
    TestSupport::LogCapture log;
    // Called directly instead of through a mouse click. The capture is already active, so the
    // message it logs is caught.
    editor->buttonClickHandler();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(editor->value(), QStringLiteral("kept"));
    QVERIFY2(log.dump().contains(QStringLiteral("No host application to run the editor description")),
             qPrintable(log.dump()));
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc file is
// included below because the classes with Q_OBJECT are defined in this source and not in a header.
QTEST_MAIN(TestPropertyEditor)
#include "tst_propertyeditor.moc"
