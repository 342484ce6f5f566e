/*
 * Drives the private-data, metadata and global data field dialogs with real mouse and key events
 * and compares the records they return. A test builds its dialog through make or makeGlobal on top
 * of the fake host that init created, shows it, edits widgets found by object name or button text,
 * and reads getCurrentFields. The results are flattened to strings by describe, so one comparison
 * covers scope, tag, value and order. Showing the dialog comes before typing, because focus
 * changes reach the widgets only in an active window.
 */
#include "guilib/valuedialogs/datafieldsdialog.h"
#include "guilib/valuedialogs/globaldatafieldsdialog.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

using DVCore::UniversalData;
using GuiLib::DataFieldsDialog;
using GuiLib::GlobalDataFieldsDialog;
using namespace DialogTesting;

namespace {

// The two editor ids DataFieldsDialog is built with here: the first gives freely typed values, the
// second adds model buttons and a file chooser and makes the value read-only.
const QString kUserData = QStringLiteral("userdatafieldsedit");
const QString kMetadata = QStringLiteral("scriptermetadatafieldsedit");
const QColor kErrorColour(255, 151, 151);

// The order is tag, value, scope, while describe prints the scope first. Private data records
// leave the scope out.
UniversalData field(const QString &tag, const QString &value, const QString &scope = QString())
{
    UniversalData record;
    record.tag = tag;
    record.scope = scope;
    record.value = value;
    return record;
}

// "scope|tag=value" per record, to compare whole results at once.
QStringList describe(const QList<UniversalData> &records)
{
    QStringList texts;
    for (const UniversalData &record : records)
        texts.append(record.scope + QLatin1Char('|') + record.tag + QLatin1Char('=') + record.value);
    return texts;
}

// Both colour groups must carry the error colour, so the answer does not depend on whether the
// window is active; a mark in only one group counts as no mark.
bool marked(const QLineEdit *edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Base) == kErrorColour
           && edit->palette().color(QPalette::Inactive, QPalette::Base) == kErrorColour;
}

// Replaces the text of a line edit by typing.
void retype(QLineEdit *edit, const QString &text)
{
    // Key events are used instead of setText, because a line edit emits textEdited only for user
    // input. Delete empties the selection first, so the field holds nothing but the typed text,
    // white space included.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The same steps for the multi-line value editor, which shares no base class with QLineEdit that
// offers selectAll.
void retype(QTextEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

} // namespace

// Qt Test runs each private slot as a test, except init and cleanup, which surround every test and
// every data row, and the slots ending in _data, which supply the rows for the slot of the same
// name.
class TestDataFieldsDialogs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void frame_data();
    void frame();
    void emptyList();
    void addTakesTheFirstFreeTag_data();
    void addTakesTheFirstFreeTag();
    void renameToTakenTagIsMarkedAndNotApplied_data();
    void renameToTakenTagIsMarkedAndNotApplied();
    void renameKeepsThePlaceAndTrims();
    void removeDropsTheRecord();
    void clearingTheSelectionDropsUnsavedEdits();
    void repeatedAndEmptyTagsAreKept();
    void metadataModelsAndReadOnlyValue();
    void metadataChooserRemembersTheLastFile();
    void metadataChooserCancelledChangesNothing();
    void globalFrame();
    void globalConcatenatedKeysCollide();
    void globalAddUsesMyScript();
    void globalScopeChangeMarksTheScope();
    void globalRemoveSelectsANeighbour();
    void globalTrimsAndAppliesAPartlyEmptyKey();
    void globalRepeatedKeysAreKept();

private:
    DataFieldsDialog *make(const QList<UniversalData> &fields, const QString &editorId);
    GlobalDataFieldsDialog *makeGlobal(const QList<UniversalData> &fields);
    FakeAppProxy *m_host = nullptr;
};

// A new host per test and per data row means that alignedDialogs and settingWrites start empty,
// which the exact comparisons and counts below rely on.
void TestDataFieldsDialogs::init()
{
    m_host = new FakeAppProxy;
}

// Runs after the test's local unique_ptr has destroyed its dialog, so no dialog outlives the main
// window it was given. The pointer is cleared without a delete here, after finalize.
void TestDataFieldsDialogs::cleanup()
{
    IPEAppProxy::finalize();
    m_host = nullptr;
}

// Needs m_host from init. The caller owns the returned dialog; the tests put it in a unique_ptr at
// once.
DataFieldsDialog *TestDataFieldsDialogs::make(const QList<UniversalData> &fields,
                                              const QString &editorId)
{
    return new DataFieldsDialog(&m_host->mainWindow(), QStringLiteral("Private data"), fields,
                                editorId);
}

GlobalDataFieldsDialog *TestDataFieldsDialogs::makeGlobal(const QList<UniversalData> &fields)
{
    return new GlobalDataFieldsDialog(&m_host->mainWindow(), QStringLiteral("Global data"), fields);
}

void TestDataFieldsDialogs::frame_data()
{
    QTest::addColumn<QString>("editorId");
    QTest::addColumn<QSize>("size");
    QTest::newRow("private data") << kUserData << QSize(450, 260);
    QTest::newRow("metadata") << kMetadata << QSize(550, 260);
}

void TestDataFieldsDialogs::frame()
{
    QFETCH(QString, editorId);
    QFETCH(QSize, size);
    // The metadata row gets the scope JDF so that its record names an existing model; the private
    // row has an empty scope.
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("Customer"), QStringLiteral("ACME"), editorId == kMetadata ? "JDF" : "")},
             editorId));
    verifyFrame(dialog.get(), size, m_host->alignedDialogs);
    // A failed check inside verifyFrame returns from that helper only, so the test has to ask for
    // the failure and stop itself.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(hasSeparator(dialog.get(), true));
    QVERIFY(showActive(dialog.get()));
    QCOMPARE(part<QLabel>(dialog.get(), "recordHeading")->text(), QStringLiteral("Customer"));
    QCOMPARE(part<QLineEdit>(dialog.get(), "tagEdit")->text(), QStringLiteral("Customer"));
    // Comparing two booleans checks both directions: the model button must exist for metadata and
    // must be absent for private data. The chooser button below is tested the same way.
    QCOMPARE(part<QRadioButton>(dialog.get(), "modelJDF") != nullptr, editorId == kMetadata);
    QCOMPARE(button(dialog.get(), QStringLiteral("Choose metadata backing file...")) != nullptr,
             editorId == kMetadata);
    QCOMPARE(part<QTextEdit>(dialog.get(), "valueEdit")->isReadOnly(), editorId == kMetadata);
    // The error row never shows; its icon is ours.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        // Matches the error row by its text or by any label with a picture. The check means
        // something only after showActive, since no child is visible in a dialog that has not been
        // shown.
        if (label->text() == QLatin1String("Invalid metadata field definition")
            || !label->pixmap().isNull()) {
            QVERIFY(!label->isVisible());
        }
    }
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), editorId).isEmpty());
}

// With no record there is nothing to remove or edit, but Ok must stay usable and accept an empty
// list.
void TestDataFieldsDialogs::emptyList()
{
    std::unique_ptr<DataFieldsDialog> dialog(make({}, kUserData));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(!button(dialog.get(), QStringLiteral("Remove"))->isEnabled());
    QVERIFY(!part<QLineEdit>(dialog.get(), "tagEdit")->isEnabled());
    QVERIFY(!part<QTextEdit>(dialog.get(), "valueEdit")->isEnabled());
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(dialog->getCurrentFields().isEmpty());
}

// The number is the lowest one not taken: MyTag1 and MyTag3 leave MyTag2. Tags are compared by
// letter case, so mytag1 does not block MyTag1, and MyTag without a number blocks nothing.
// Metadata counts up from XML1 instead.
void TestDataFieldsDialogs::addTakesTheFirstFreeTag_data()
{
    QTest::addColumn<QString>("editorId");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("added");
    QTest::newRow("empty list") << kUserData << QStringList{} << "MyTag1";
    QTest::newRow("gap filled") << kUserData << QStringList{"MyTag1", "MyTag3"} << "MyTag2";
    QTest::newRow("other tags") << kUserData << QStringList{"MyTag", "mytag1"} << "MyTag1";
    QTest::newRow("metadata") << kMetadata << QStringList{} << "XML1";
}

void TestDataFieldsDialogs::addTakesTheFirstFreeTag()
{
    QFETCH(QString, editorId);
    QFETCH(QStringList, tags);
    QFETCH(QString, added);
    QList<UniversalData> fields;
    for (const QString &tag : tags)
        fields.append(field(tag, QStringLiteral("v"), editorId == kMetadata ? "XML" : ""));
    std::unique_ptr<DataFieldsDialog> dialog(make(fields, editorId));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    auto *list = part<QListWidget>(dialog.get(), "tagList");
    // The new record goes to the end even when its number fills a gap: MyTag1, MyTag3 becomes
    // MyTag1, MyTag3, MyTag2. It must also be the only selected row and be shown unmarked in the
    // editor.
    QCOMPARE(texts(list), tags + QStringList{added});
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), added);
    QCOMPARE(part<QLineEdit>(dialog.get(), "tagEdit")->text(), added);
    QVERIFY(!marked(part<QLineEdit>(dialog.get(), "tagEdit")));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    const QList<UniversalData> result = dialog->getCurrentFields();
    QCOMPARE(result.last().tag, added);
    // A new dataset takes the model checked when it is saved: "XML" at first.
    QCOMPARE(result.last().scope, editorId == kMetadata ? QStringLiteral("XML") : QString());
}

// Each row renames the record First while Second exists. A refused text is marked and the old tag
// stays; a record's own tag is not a clash, and second differs from Second by letter case.
void TestDataFieldsDialogs::renameToTakenTagIsMarkedAndNotApplied_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("mark");
    QTest::addColumn<QString>("savedTag");
    QTest::newRow("taken tag") << "Second" << true << "First";
    QTest::newRow("white space only") << "   " << true << "First";
    QTest::newRow("own tag") << "First" << false << "First";
    QTest::newRow("free tag") << "Third" << false << "Third";
    QTest::newRow("other letter case is free") << "second" << false << "second";
}

void TestDataFieldsDialogs::renameToTakenTagIsMarkedAndNotApplied()
{
    QFETCH(QString, typed);
    QFETCH(bool, mark);
    QFETCH(QString, savedTag);
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("First"), QStringLiteral("1")),
              field(QStringLiteral("Second"), QStringLiteral("2"))},
             kUserData));
    QVERIFY(showActive(dialog.get()));
    auto *tagEdit = part<QLineEdit>(dialog.get(), "tagEdit");
    retype(tagEdit, typed);
    QCOMPARE(marked(tagEdit), mark);
    // A marked tag does not block Ok; it is only left out when the record is saved.
    QVERIFY(button(dialog.get(), QStringLiteral("Ok"))->isEnabled());
    if (mark)
        QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("data-fields-taken-tag"))
                     .isEmpty());
    // The value is edited after the tag to show that a refused tag does not hold back the rest of
    // the record: typing Second and then this value gives "|First=changed".
    retype(part<QTextEdit>(dialog.get(), "valueEdit"), QStringLiteral("changed"));
    // Leaving the record saves it.
    clickRow(part<QListWidget>(dialog.get(), "tagList"), 1);
    // Compared before Ok is clicked, so it is the row change alone that must have put the new tag
    // in the list.
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "tagList")), (QStringList{savedTag, "Second"}));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"|" + savedTag + "=changed", "|Second=2"}));
}

// A renamed record must stay between its neighbours instead of moving to the end, and both tag and
// value lose the white space around them.
void TestDataFieldsDialogs::renameKeepsThePlaceAndTrims()
{
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("A"), QStringLiteral("1")),
              field(QStringLiteral("B"), QStringLiteral("2")),
              field(QStringLiteral("C"), QStringLiteral("3"))},
             kUserData));
    QVERIFY(showActive(dialog.get()));
    clickRow(part<QListWidget>(dialog.get(), "tagList"), 1);
    retype(part<QLineEdit>(dialog.get(), "tagEdit"), QStringLiteral("  Renamed  "));
    auto *value = part<QTextEdit>(dialog.get(), "valueEdit");
    value->setFocus();
    value->selectAll();
    // Return typed over the selection replaces the old value with a line break. The editor then
    // holds a break, "  two  " and another break, and the saved value is "two", so trimming covers
    // line breaks as well as spaces.
    QTest::keyClick(value, Qt::Key_Return);
    QTest::keyClicks(value, QStringLiteral("  two  "));
    QTest::keyClick(value, Qt::Key_Return);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"|A=1", "|Renamed=two", "|C=3"}));
}

// Nothing is clicked before the first Remove, so this also relies on the first record being
// selected when the dialog opens: A goes and B is left.
void TestDataFieldsDialogs::removeDropsTheRecord()
{
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("XML")),
              field(QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("JDF"))},
             kMetadata));
    QVERIFY(showActive(dialog.get()));
    auto *list = part<QListWidget>(dialog.get(), "tagList");
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(texts(list), QStringList{"B"});
    // Read while the dialog is still open: a removal takes effect at once and does not wait for
    // Ok.
    QCOMPARE(describe(dialog->getCurrentFields()), QStringList{"JDF|B=2"});
    // Selects the remaining row explicitly, so the second Remove does not depend on what is
    // selected after the first. Removing the last record must empty all editors, uncheck the
    // models and disable the input widgets.
    clickRow(list, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(part<QLineEdit>(dialog.get(), "tagEdit")->text(), QString());
    QCOMPARE(part<QTextEdit>(dialog.get(), "valueEdit")->toPlainText(), QString());
    QCOMPARE(part<QLabel>(dialog.get(), "recordHeading")->text(), QString());
    for (QRadioButton *model : dialog->findChildren<QRadioButton *>())
        QVERIFY(!model->isChecked());
    QVERIFY(!part<QLineEdit>(dialog.get(), "tagEdit")->isEnabled());
    QVERIFY(!button(dialog.get(), QStringLiteral("Choose metadata backing file..."))->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(dialog->getCurrentFields().isEmpty());
}

// Moving to another row saves the edits, but deselecting the current row discards them.
void TestDataFieldsDialogs::clearingTheSelectionDropsUnsavedEdits()
{
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("A"), QStringLiteral("1")),
              field(QStringLiteral("B"), QStringLiteral("2"))},
             kUserData));
    QVERIFY(showActive(dialog.get()));
    auto *list = part<QListWidget>(dialog.get(), "tagList");
    retype(part<QTextEdit>(dialog.get(), "valueEdit"), QStringLiteral("lost"));
    // Ctrl and a click on the selected row toggles it off, leaving no record selected. Without
    // this step the click on row 1 would save the typed value.
    clickRow(list, 0, Qt::ControlModifier);
    QVERIFY(list->selectedItems().isEmpty());
    clickRow(list, 1);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()), (QStringList{"|A=1", "|B=2"}));
}

void TestDataFieldsDialogs::repeatedAndEmptyTagsAreKept()
{
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("a"), QStringLiteral("1")),
              field(QStringLiteral("a"), QStringLiteral("2")),
              field(QString(), QStringLiteral("3")),
              field(QStringLiteral("MyTag1"), QStringLiteral("4"))},
             kUserData));
    QVERIFY(showActive(dialog.get()));
    // The second a and the empty tag need replacements. MyTag1 is held by the fourth record, so
    // they become MyTag2 and MyTag3: tags that occur later in the list are respected too, and no
    // record is dropped.
    QCOMPARE(texts(part<QListWidget>(dialog.get(), "tagList")),
             (QStringList{"a", "MyTag2", "MyTag3", "MyTag1"}));
    // Each record can be shown and saved under its own tag.
    for (int row = 1; row < 4; ++row)
        clickRow(part<QListWidget>(dialog.get(), "tagList"), row);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"|a=1", "|MyTag2=2", "|MyTag3=3", "|MyTag1=4"}));

    // Metadata replaces a repeated tag with XML1 even though the record's model is JDF. This
    // dialog is never shown, so the replacement must be done by the time it is constructed.
    std::unique_ptr<DataFieldsDialog> metadata(
        make({field(QStringLiteral("Job"), QStringLiteral("/a.xml"), QStringLiteral("XML")),
              field(QStringLiteral("Job"), QStringLiteral("/b.jdf"), QStringLiteral("JDF"))},
             kMetadata));
    QCOMPARE(describe(metadata->getCurrentFields()),
             (QStringList{"XML|Job=/a.xml", "JDF|XML1=/b.jdf"}));
}

// Covers a record whose scope has no matching model button, and a value editor that ignores
// typing.
void TestDataFieldsDialogs::metadataModelsAndReadOnlyValue()
{
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("Ticket"), QStringLiteral("/data/t.jdf"), QStringLiteral("JDF")),
              field(QStringLiteral("Odd"), QStringLiteral("/data/o.bin"), QStringLiteral("Unknown"))},
             kMetadata));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(part<QRadioButton>(dialog.get(), "modelJDF")->isChecked());
    // A model that matches no button leaves the checked one as it was.
    clickRow(part<QListWidget>(dialog.get(), "tagList"), 1);
    QVERIFY(part<QRadioButton>(dialog.get(), "modelJDF")->isChecked());
    auto *value = part<QTextEdit>(dialog.get(), "valueEdit");
    value->setFocus();
    QTest::keyClicks(value, QStringLiteral("typed"));
    QCOMPARE(value->toPlainText(), QStringLiteral("/data/o.bin"));
    // Picking a model gives the shown record the scope XMP in place of Unknown. The first record
    // was left earlier, so it keeps JDF.
    QTest::mouseClick(part<QRadioButton>(dialog.get(), "modelXMP"), Qt::LeftButton);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"JDF|Ticket=/data/t.jdf", "XMP|Odd=/data/o.bin"}));
}

void TestDataFieldsDialogs::metadataChooserRemembersTheLastFile()
{
    struct Question
    {
        QString caption;
        QString start;
        QString filter;
    };
    // The chooser captures both lists by reference. They are declared before the dialog and are
    // therefore destroyed after it, so the callback cannot outlive them.
    QList<Question> questions;
    QStringList answers{QStringLiteral("/jobs/first.xml"), QStringLiteral("/jobs/second.xml"),
                        QStringLiteral("/jobs/ticket.jdf")};
    const auto chooser = [&](QWidget *parent, const QString &caption, const QString &start,
                             const QString &filter) {
        Q_UNUSED(parent);
        questions.append({caption, start, filter});
        // Hands out the prepared paths in order. takeFirst needs a non-empty list, so the dialog
        // may ask at most three times, once per click below.
        return answers.takeFirst();
    };
    std::unique_ptr<DataFieldsDialog> dialog(make({}, kMetadata));
    dialog->setFileChooser(chooser);
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QVERIFY(click(dialog.get(), QStringLiteral("Choose metadata backing file...")));
    QCOMPARE(part<QTextEdit>(dialog.get(), "valueEdit")->toPlainText(),
             QStringLiteral("/jobs/first.xml"));
    QVERIFY(click(dialog.get(), QStringLiteral("Choose metadata backing file...")));
    // Switching the model between two questions changes both the file filter and the remembered
    // path that the next question starts from.
    QTest::mouseClick(part<QRadioButton>(dialog.get(), "modelJDF"), Qt::LeftButton);
    QVERIFY(click(dialog.get(), QStringLiteral("Choose metadata backing file...")));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));

    QCOMPARE(questions.size(), 3);
    QCOMPARE(questions.at(0).caption, QStringLiteral("Choose metadata backing file"));
    // Nothing is remembered yet, so the first question starts in the documents folder. The second
    // starts at first.xml, the last XML choice; the third is the first one for JDF and starts in
    // the documents folder again.
    QCOMPARE(questions.at(0).start, m_host->getMyDocumentsPath());
    QCOMPARE(questions.at(0).filter, QStringLiteral("Metadata files (*.xml)"));
    QCOMPARE(questions.at(1).start, QStringLiteral("/jobs/first.xml"));
    QCOMPARE(questions.at(2).start, m_host->getMyDocumentsPath());
    QCOMPARE(questions.at(2).filter, QStringLiteral("Metadata files (*.jdf)"));
    // One write per chosen file, in order: entries 0 and 1 belong to XML, entry 2 to JDF. Each
    // model has its own key, so a JDF choice does not disturb the XML one.
    QCOMPARE(m_host->settingWrites.size(), 3);
    QCOMPARE(m_host->settingWrites.at(1).key, QStringLiteral("Editors/Metadata_XML_LastPath"));
    QCOMPARE(m_host->settingWrites.at(1).value.toString(), QStringLiteral("/jobs/second.xml"));
    QCOMPARE(m_host->settingWrites.at(2).key, QStringLiteral("Editors/Metadata_JDF_LastPath"));
    // The tag stays XML1 although the model is now JDF: it was made when the record was added and
    // does not follow the model.
    QCOMPARE(describe(dialog->getCurrentFields()), QStringList{"JDF|XML1=/jobs/ticket.jdf"});
}

// An empty path is the chooser's answer for a cancelled choice. The old path must stay, and no
// last path may be written to the settings.
void TestDataFieldsDialogs::metadataChooserCancelledChangesNothing()
{
    int asked = 0;
    std::unique_ptr<DataFieldsDialog> dialog(
        make({field(QStringLiteral("Job"), QStringLiteral("/old.xmp"), QStringLiteral("XMP"))},
             kMetadata));
    dialog->setFileChooser([&](QWidget *, const QString &, const QString &, const QString &filter) {
        ++asked;
        // QCOMPARE leaves its function with a plain return, which does not compile in a lambda
        // that returns a QString. The inner lambda returns nothing, and a mismatch is still
        // recorded for the test.
        [&] { QCOMPARE(filter, QStringLiteral("Metadata files (*.xmp)")); }();
        return QString();
    });
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Choose metadata backing file...")));
    QCOMPARE(asked, 1);
    QVERIFY(m_host->settingWrites.isEmpty());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()), QStringList{"XMP|Job=/old.xmp"});
}

void TestDataFieldsDialogs::globalFrame()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field(QStringLiteral("Counter"), QStringLiteral("7"), QStringLiteral("myScript"))}));
    verifyFrame(dialog.get(), QSize(450, 260), m_host->alignedDialogs);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(hasSeparator(dialog.get(), true));
    QVERIFY(showActive(dialog.get()));
    auto *rows = part<QTreeWidget>(dialog.get(), "rows");
    QCOMPARE(rows->headerItem()->text(0), QStringLiteral("Scope"));
    QCOMPARE(rows->headerItem()->text(1), QStringLiteral("Tag"));
    QVERIFY(!rows->rootIsDecorated());
    // The heading shows the scope here, whereas the private data dialog shows the tag.
    QCOMPARE(part<QLabel>(dialog.get(), "recordHeading")->text(), QStringLiteral("myScript"));
    QCOMPARE(part<QLineEdit>(dialog.get(), "scopeEdit")->text(), QStringLiteral("myScript"));
    QCOMPARE(part<QLineEdit>(dialog.get(), "tagEdit")->text(), QStringLiteral("Counter"));
    QCOMPARE(part<QTextEdit>(dialog.get(), "valueEdit")->toPlainText(), QStringLiteral("7"));
    QVERIFY(!part<QTextEdit>(dialog.get(), "valueEdit")->isReadOnly());
    QVERIFY(!TestSupport::saveScreenshot(dialog.get(), QStringLiteral("global-data-fields")).isEmpty());
}

// Scope and tag are compared as one joined string: "ab" with "c" and "a" with "bc" both give
// "abc", so the second pair counts as taken.
void TestDataFieldsDialogs::globalConcatenatedKeysCollide()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field(QStringLiteral("c"), QStringLiteral("1"), QStringLiteral("ab")),
                    field(QStringLiteral("x"), QStringLiteral("2"), QStringLiteral("s"))}));
    QVERIFY(showActive(dialog.get()));
    auto *rows = part<QTreeWidget>(dialog.get(), "rows");
    clickRow(rows, 1);
    retype(part<QLineEdit>(dialog.get(), "scopeEdit"), QStringLiteral("a"));
    retype(part<QLineEdit>(dialog.get(), "tagEdit"), QStringLiteral("bc"));
    // Checked only after both fields are typed: scope "a" with the old tag x gives "ax", which is
    // free, and the clash appears once the tag is "bc". Both parts differ from the record's own
    // key, so both are marked.
    QVERIFY(marked(part<QLineEdit>(dialog.get(), "scopeEdit")));
    QVERIFY(marked(part<QLineEdit>(dialog.get(), "tagEdit")));
    retype(part<QTextEdit>(dialog.get(), "valueEdit"), QStringLiteral("new"));
    clickRow(rows, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    // The refused key leaves s and x in place, while the new value is still saved.
    QCOMPARE(describe(dialog->getCurrentFields()), (QStringList{"ab|c=1", "s|x=new"}));
}

// MyTag1 in otherScope does not block MyTag1 in myScript, because a clash needs scope and tag
// together. The second Add finds that one taken and uses MyTag2; new values are empty.
void TestDataFieldsDialogs::globalAddUsesMyScript()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field(QStringLiteral("MyTag1"), QStringLiteral("other"), QStringLiteral("otherScope"))}));
    QVERIFY(showActive(dialog.get()));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QVERIFY(click(dialog.get(), QStringLiteral("Add")));
    QCOMPARE(part<QLineEdit>(dialog.get(), "scopeEdit")->text(), QStringLiteral("myScript"));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"otherScope|MyTag1=other", "myScript|MyTag1=", "myScript|MyTag2="}));
}

// Only the scope is changed, and it makes the key equal to the second record's. The mark goes on
// the changed part alone; the unchanged tag stays plain, and the old scope is kept on saving.
void TestDataFieldsDialogs::globalScopeChangeMarksTheScope()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field(QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("one")),
                    field(QStringLiteral("t"), QStringLiteral("2"), QStringLiteral("two"))}));
    QVERIFY(showActive(dialog.get()));
    retype(part<QLineEdit>(dialog.get(), "scopeEdit"), QStringLiteral("two"));
    QVERIFY(marked(part<QLineEdit>(dialog.get(), "scopeEdit")));
    QVERIFY(!marked(part<QLineEdit>(dialog.get(), "tagEdit")));
    clickRow(part<QTreeWidget>(dialog.get(), "rows"), 1);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()), (QStringList{"one|t=1", "two|t=2"}));
}

void TestDataFieldsDialogs::globalRemoveSelectsANeighbour()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field("a", "1", "s"), field("b", "2", "s"), field("c", "3", "s")}));
    QVERIFY(showActive(dialog.get()));
    auto *rows = part<QTreeWidget>(dialog.get(), "rows");
    // Gives the tag of the single selected row, and an empty string when no row or more than one
    // is selected, so comparing it with b also proves that nothing else is selected.
    const auto selectedTag = [rows] {
        const QList<QTreeWidgetItem *> selected = rows->selectedItems();
        return selected.size() == 1 ? selected.first()->text(1) : QString();
    };
    clickRow(rows, 2);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(selectedTag(), QStringLiteral("b")); // the row above
    clickRow(rows, 0);
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(selectedTag(), QStringLiteral("b")); // the new first row
    QCOMPARE(part<QLineEdit>(dialog.get(), "tagEdit")->text(), QStringLiteral("b"));
    // No row is clicked first: this removal works on the neighbour that the previous one selected.
    QVERIFY(click(dialog.get(), QStringLiteral("Remove")));
    QCOMPARE(rows->topLevelItemCount(), 0);
    QCOMPARE(selectedTag(), QString());
    QCOMPARE(part<QLineEdit>(dialog.get(), "scopeEdit")->text(), QString());
    QVERIFY(!part<QLineEdit>(dialog.get(), "scopeEdit")->isEnabled());
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QVERIFY(dialog->getCurrentFields().isEmpty());
}

// A blank scope is marked as soon as it is typed, but it does not spoil the key as long as the tag
// has text.
void TestDataFieldsDialogs::globalTrimsAndAppliesAPartlyEmptyKey()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(makeGlobal({field("t", "1", "s")}));
    QVERIFY(showActive(dialog.get()));
    retype(part<QLineEdit>(dialog.get(), "scopeEdit"), QStringLiteral("   "));
    QVERIFY(marked(part<QLineEdit>(dialog.get(), "scopeEdit")));
    retype(part<QLineEdit>(dialog.get(), "tagEdit"), QStringLiteral("  tag  "));
    retype(part<QTextEdit>(dialog.get(), "valueEdit"), QStringLiteral("  v  "));
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    // After trimming, the scope is empty, the tag is "tag" and the value is "v". The key is
    // applied although one half is empty, unlike a blank tag in the private data dialog, which is
    // refused.
    QCOMPARE(describe(dialog->getCurrentFields()), QStringList{"|tag=v"});
}

// Repeats are found on the joined key, so "a" with "bc" clashes with "ab" and "c". It keeps its
// scope and gets MyTag2, because the fourth record holds MyTag1 in a. The fully empty key becomes
// MyTag1 in myScript, where that tag is free.
void TestDataFieldsDialogs::globalRepeatedKeysAreKept()
{
    std::unique_ptr<GlobalDataFieldsDialog> dialog(
        makeGlobal({field("c", "1", "ab"), field("bc", "2", "a"), field("", "3", ""),
                    field("MyTag1", "4", "a")}));
    QVERIFY(showActive(dialog.get()));
    for (int row = 1; row < 4; ++row)
        clickRow(part<QTreeWidget>(dialog.get(), "rows"), row);
    QVERIFY(click(dialog.get(), QStringLiteral("Ok")));
    QCOMPARE(describe(dialog->getCurrentFields()),
             (QStringList{"ab|c=1", "a|MyTag2=2", "myScript|MyTag1=3", "a|MyTag1=4"}));
}

// Supplies main with an application object, which widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestDataFieldsDialogs)
#include "tst_datafieldsdialogs.moc"
