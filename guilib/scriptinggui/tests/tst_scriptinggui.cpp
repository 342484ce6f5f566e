// The script and metadata-field editors: the value XML they read and write
// (shared with the core library), the syntax check that never runs a
// script, the script expression dialog, the editor dispatch and the
// metadata fields dialog with its checks.
#include "core/flow/xmlvalueprocessor.h"
#include "guilib/property/editordispatch.h"
#include "guilib/scriptinggui/editormanager.h"
#include "guilib/scriptinggui/metadatafield.h"
#include "guilib/scriptinggui/metadatafieldsdialog.h"
#include "guilib/scriptinggui/scriptexpressiondialog.h"
#include "guilib/scriptinggui/scriptinggui.h"
#include "guilib/scriptinggui/scriptvalidator.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <memory>

using ScriptingGui::EditorManager;
using ScriptingGui::MetadataField;
using ScriptingGui::MetadataFieldsDialog;
using ScriptingGui::ScriptExpressionDialog;
using ScriptingGui::ScriptValidator;
using ScriptingGui::XMLValueProcessor;
using namespace DialogTesting;

namespace {

const QColor kErrorColour(255, 151, 151);

bool marked(const QWidget *edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Base) == kErrorColour;
}

// Starts from the default constructor, whose attribute map is empty, so the result holds just what
// the caller passed and none of the edit or read defaults.
MetadataField field(const QMap<QString, QString> &attributes, const QString &value = QString())
{
    MetadataField result;
    result.m_attributes = attributes;
    result.m_value = value;
    return result;
}

// Starts from the edit-mode defaults, so DataType is string and ValueIsRequired is No unless a
// test changes them.
MetadataField editString(const QString &label, const QString &format, const QString &value)
{
    MetadataField result(false);
    result.m_attributes.insert(QStringLiteral("Label"), label);
    result.m_attributes.insert(QStringLiteral("DataFormat"), format);
    result.m_attributes.insert(QStringLiteral("DefineAsScriptExpression"), QStringLiteral("No"));
    result.m_value = value;
    return result;
}

// Sends key events because QLineEdit emits textEdited for typing but not for setText. The old text
// is deleted first, so the new text replaces it.
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Calls the dispatch with fixed names that the tests meet again: Group and Tag become part of
// settings keys such as Editors/Group_Tag_Script_Size.
QString invoke(const QString &id, const QString &value, bool &cancelled)
{
    return EditorManager::invokeEditor(id, value, QStringLiteral("Title"),
                                       QStringLiteral("Description"), cancelled, nullptr,
                                       QString(), QString(), QStringLiteral("Group"),
                                       QStringLiteral("Tag"), QString(), QStringLiteral("Prop"),
                                       nullptr, nullptr);
}

QString scriptValue(const QString &script)
{
    return XMLValueProcessor::generateXMLValue(QStringLiteral("scriptexp"), QStringList{script});
}

} // namespace

// Qt Test runs each private slot as a test, apart from init, cleanup and the slots ending in
// _data, which supply rows. init and cleanup surround each row too, so rows share no host,
// questions or answer.
class TestScriptingGui : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Value XML.
    void newDefinitions();
    void unknownAttributesSurvive();
    void fieldWithoutAttributes();
    void whitespaceBetweenAndInsideElements();
    void typesPatterns_data();
    void typesPatterns();
    void emptyStringList();
    void truncatedDocumentKeepsCompletedEntries();
    void choiceLineFeedsSurvive();

    // Syntax check.
    void validator_data();
    void validator();

    // Script expression dialog and dispatch.
    void scriptDialogStartsClean();
    void syntaxErrorDisablesOk();
    void cancelAsksOnlyAfterChanges_data();
    void cancelAsksOnlyAfterChanges();
    void otherIdReturnsValueUntouched();
    void scriptDispatch_data();
    void scriptDispatch();
    void scriptDispatchCancel();
    void damagedScriptAsksBeforeReplacing();

    // Metadata fields dialog.
    void emptyDialog();
    void generatedLabelsTakeFirstFreeNumber();
    void repeatedLabelsAreAllKept();
    void renaming();
    void defaultValueMustMatchFormat();
    void knownVariableDefaultIsValid();
    void invalidFormatOnlyMattersWithDefault();
    void choiceValues();
    void readFieldScriptErrorPersists();
    void booleanReadFieldWithCondition();
    void removingLastFieldClearsEditors();
    void fieldsDispatchUsesEditorIdAsType();
    void damagedFieldsAskBeforeReplacing();
    void screenshots();

private:
    // Created anew in init. Dialogs find it through the proxy's global instance, so it must exist
    // before a dialog is built.
    std::unique_ptr<FakeAppProxy> m_host;
    QStringList m_questions;
    // What the replaced question returns. It is read when a question is asked, so a test can
    // change it between two clicks.
    bool m_answer = false;
};

// The question seam is global and is replaced before each test: a real message box would block the
// run waiting for a user. The answer starts as No.
void TestScriptingGui::init()
{
    m_host = std::make_unique<FakeAppProxy>();
    m_questions.clear();
    m_answer = false;
    ScriptingGui::questionSeam() = [this](QWidget *, const QString &title, const QString &) {
        m_questions << title;
        return m_answer;
    };
}

// Runs after a failed test too. Both seams are global and may hold lambdas that captured this
// object or locals of a finished test by reference, so they are put back before the next test can
// call them.
void TestScriptingGui::cleanup()
{
    ScriptingGui::resetQuestionSeam();
    GuiLib::resetEditorDispatchSeams();
    m_host.reset();
}

// --- Value XML -----------------------------------------------------------------

void TestScriptingGui::newDefinitions()
{
    // Whole maps are compared, so an added default attribute fails the test just as a missing one
    // does.
    const MetadataField read(true);
    QCOMPARE(read.m_attributes,
             (QMap<QString, QString>{{"Label", ""}, {"Description", ""}, {"DataType", "string"},
                                     {"DefineVariables", "No"}}));
    const MetadataField edit(false);
    QCOMPARE(edit.m_attributes,
             (QMap<QString, QString>{{"Label", ""}, {"Description", ""}, {"DataType", "string"},
                                     {"DataFormat", ""}, {"RememberLastValue", "No"},
                                     {"ValueIsRequired", "No"}}));
    QVERIFY(edit.m_valid && read.m_valid && MetadataField().m_attributes.isEmpty());
}

void TestScriptingGui::unknownAttributesSurvive()
{
    // The attribute value holds <, & and a quote, and the element text an &, so the round trip
    // works only if the writer escapes both places. Custom is in neither set of defaults; it must
    // come back too, or editing a value would drop data.
    const QString xml = XMLValueProcessor::generateXMLValue(
        QStringLiteral("metadatafieldsedit"),
        QList<MetadataField>{field({{"Label", "A"}, {"Custom", "x<&\"y"}}, QStringLiteral("v&w"))});
    const XMLValueProcessor read(xml);
    QCOMPARE(read.m_type, QStringLiteral("metadatafieldsedit"));
    QCOMPARE(read.m_fields.size(), 1);
    QCOMPARE(read.m_fields.first().attribute(QStringLiteral("Custom")), QStringLiteral("x<&\"y"));
    QCOMPARE(read.m_fields.first().m_value, QStringLiteral("v&w"));
    QVERIFY(!read.m_cutShort);
}

void TestScriptingGui::fieldWithoutAttributes()
{
    const XMLValueProcessor read(QStringLiteral(
        "<ValueDescription Type=\"metadatafieldsread\"><MetadataField>t</MetadataField></ValueDescription>"));
    QCOMPARE(read.m_fields.size(), 1);
    QVERIFY(read.m_fields.first().m_attributes.isEmpty());
    QVERIFY(read.m_fields.first().m_valid);
}

void TestScriptingGui::whitespaceBetweenAndInsideElements()
{
    // Line breaks and indentation between the elements add no entries, while text inside an
    // element is kept to the character: the blanks around a and the line feeds around b survive.
    const XMLValueProcessor read(QStringLiteral(
        "<ValueDescription Type=\"x\">\n  <Value> a </Value>\n  <MetadataField Label=\"L\">\n b\n</MetadataField>\n</ValueDescription>"));
    QCOMPARE(read.m_values, QStringList{QStringLiteral(" a ")});
    QCOMPARE(read.m_fields.first().m_value, QStringLiteral("\n b\n"));
}

void TestScriptingGui::typesPatterns_data()
{
    // The patterns are the text inside the last pair of parentheses: in the third row *.jpg *.png
    // is taken and *.tif is not. Without a complete pair, as in odd (x, the whole entry serves as
    // the pattern.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("patterns");
    QTest::newRow("no parentheses") << "PDF" << "PDF";
    QTest::newRow("one group") << "PDF (*.pdf)" << "*.pdf";
    QTest::newRow("two groups") << "Images (*.tif) (*.jpg *.png)" << "*.jpg *.png";
    QTest::newRow("only opening") << "odd (x" << "odd (x";
}

void TestScriptingGui::typesPatterns()
{
    QFETCH(QString, entry);
    QFETCH(QString, patterns);
    QDomDocument document;
    QVERIFY(bool(document.setContent(
        XMLValueProcessor::generateXMLValue(QStringLiteral("types"), QStringList{entry}))));
    const QDomElement value = document.documentElement().firstChildElement(QStringLiteral("Value"));
    QCOMPARE(value.attribute(QStringLiteral("patterns")), patterns);
    QCOMPARE(value.text(), entry);
}

void TestScriptingGui::emptyStringList()
{
    const QString xml = XMLValueProcessor::generateXMLValue(QStringLiteral("patterns"), QStringList());
    QCOMPARE(xml.trimmed(), QStringLiteral("<ValueDescription Type=\"patterns\"/>"));
}

void TestScriptingGui::truncatedDocumentKeepsCompletedEntries()
{
    const QString whole = XMLValueProcessor::generateXMLValue(
        QStringLiteral("metadatafieldsedit"),
        QList<MetadataField>{field({{"Label", "A"}}, "1"), field({{"Label", "B"}}, "2")});
    // Cuts just before the label of the second field, in the middle of its start tag. The first
    // field is closed by then and must be read; the second never completes and must not appear as
    // a half-filled entry.
    const XMLValueProcessor cut(whole.left(whole.indexOf(QStringLiteral("Label=\"B\""))));
    QCOMPARE(cut.m_fields.size(), 1);
    QCOMPARE(cut.m_fields.first().m_value, QStringLiteral("1"));
    QVERIFY(cut.m_cutShort);
    const XMLValueProcessor plain(QStringLiteral("not xml at all"));
    QVERIFY(!plain.m_cutShort);
    QVERIFY(plain.m_type.isEmpty() && plain.m_fields.isEmpty());
    QVERIFY(!XMLValueProcessor(QString()).m_cutShort);
}

void TestScriptingGui::choiceLineFeedsSurvive()
{
    // An XML parser turns a literal line feed in an attribute value into a space, which would
    // merge the three choices into one line. The writer has to emit a character reference instead,
    // and each of the three readers below must get the line feeds back.
    const QString dataType = QStringLiteral("enum:Red\nGreen\nBlue");
    const QString xml = XMLValueProcessor::generateXMLValue(
        QStringLiteral("metadatafieldsedit"),
        QList<MetadataField>{field({{"Label", "Colour"}, {"DataType", dataType}}, "Green")});
    QCOMPARE(XMLValueProcessor(xml).m_fields.first().attribute(QStringLiteral("DataType")), dataType);
    QCOMPARE(DVCore::XMLValueProcessor(xml).m_metadataFields.first().attributes.value("DataType"),
             dataType);
    // The server reads the fields with a DOM parser.
    QDomDocument document;
    QVERIFY(bool(document.setContent(xml)));
    QCOMPARE(document.documentElement().firstChildElement().attribute(QStringLiteral("DataType")),
             dataType);
}

// --- Syntax check -----------------------------------------------------------------

void TestScriptingGui::validator_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blanks") << "  \n " << true;
    // job does not exist in the validator's engine. The row passes because names are resolved when
    // code runs, not when it is compiled.
    QTest::newRow("expression") << "job.getName() + \"x\"" << true;
    // Running this row would hang the test, and running the next would give an error; both are
    // acceptable because only their syntax counts.
    QTest::newRow("endless loop, never run") << "while (true) {}" << true;
    QTest::newRow("throws when run") << "throw new Error('ran');" << true;
    // Type annotations of this kind are not JavaScript. The row passes because the text is
    // translated from the script dialect before it is compiled.
    QTest::newRow("type annotations") << "var x : String = \"a\"; function f(a : Number) : String { return a; }"
                                      << true;
    QTest::newRow("unbalanced") << "if (x { y }" << false;
    QTest::newRow("stray token") << "var = 3;" << false;
}

void TestScriptingGui::validator()
{
    QFETCH(QString, script);
    QFETCH(bool, acceptable);
    ScriptValidator validator;
    int position = 7;
    QCOMPARE(validator.validate(script, position),
             acceptable ? QValidator::Acceptable : QValidator::Invalid);
    QCOMPARE(position, 7);
}

// --- Script expression dialog -------------------------------------------------------

void TestScriptingGui::scriptDialogStartsClean()
{
    // The script is broken on purpose: it fails the syntax check, but the dialog checks on a
    // change of text, not on opening. Ok must therefore start enabled and the error hidden.
    ScriptValidator validator;
    ScriptExpressionDialog dialog(nullptr, QStringLiteral("T"), QString(),
                                  QStringLiteral("if ("), &validator);
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.errorText()->isHidden());
    QVERIFY(dialog.descriptionLabel()->isHidden());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.size(), QSize(480, 360));
    QCOMPARE(m_host->alignedDialogs.size(), 1);
}

void TestScriptingGui::syntaxErrorDisablesOk()
{
    ScriptValidator validator;
    ScriptExpressionDialog dialog(nullptr, QStringLiteral("T"), QStringLiteral("Describe"),
                                  QString(), &validator);
    QVERIFY(showActive(&dialog));
    QVERIFY(!dialog.descriptionLabel()->isHidden());
    dialog.editor()->setFocus();
    QTest::keyClicks(dialog.editor(), QStringLiteral("for (;;) {"));
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.errorText()->isHidden());
    QCOMPARE(dialog.errorText()->text(), QStringLiteral("Syntax error"));
    // The text is now an endless loop. Ok comes back because the check compiles the script without
    // running it.
    QTest::keyClicks(dialog.editor(), QStringLiteral("}"));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.errorText()->isHidden());
}

void TestScriptingGui::cancelAsksOnlyAfterChanges_data()
{
    // An unedited script closes without a question. An edited one asks once, closes on Yes and
    // stays open on No.
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("closed");
    QTest::newRow("unchanged cancel") << false << "cancel" << false << 0 << true;
    QTest::newRow("changed cancel, no") << true << "cancel" << false << 1 << false;
    QTest::newRow("changed cancel, yes") << true << "cancel" << true << 1 << true;
    QTest::newRow("changed escape, yes") << true << "escape" << true << 1 << true;
    QTest::newRow("changed close, no") << true << "close" << false << 1 << false;
    QTest::newRow("changed close, yes") << true << "close" << true << 1 << true;
}

void TestScriptingGui::cancelAsksOnlyAfterChanges()
{
    QFETCH(bool, edited);
    QFETCH(QString, how);
    QFETCH(bool, answer);
    QFETCH(int, questions);
    QFETCH(bool, closed);
    m_answer = answer;
    // No validator is needed: what counts is that typing +2 creates an undo step, which reject
    // takes as a sign of unsaved edits.
    ScriptExpressionDialog dialog(nullptr, QStringLiteral("T"), QString(), QStringLiteral("1"),
                                  nullptr);
    QVERIFY(showActive(&dialog));
    if (edited) {
        dialog.editor()->setFocus();
        QTest::keyClicks(dialog.editor(), QStringLiteral("+2"));
    }
    if (how == QLatin1String("cancel"))
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QCOMPARE(m_questions.size(), questions);
    if (questions > 0)
        QCOMPARE(m_questions.first(), QStringLiteral("Reject changes?"));
    // Rejected is 0, which is also the result of a dialog not yet finished, so isVisible is the
    // check that tells closed from open.
    QCOMPARE(dialog.isVisible(), !closed);
    if (closed)
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestScriptingGui::otherIdReturnsValueUntouched()
{
    bool cancelled = false;
    int runs = 0;
    // Stands in for running a dialog. The counter must stay at 0: for this editor id the value
    // comes back as it was, no dialog opens, and that is not reported as a cancel.
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *) {
        ++runs;
        return int(QDialog::Rejected);
    };
    QCOMPARE(invoke(QStringLiteral("sltextwithvar"), QStringLiteral("keep"), cancelled),
             QStringLiteral("keep"));
    QVERIFY(!cancelled);
    QCOMPARE(runs, 0);
}

void TestScriptingGui::scriptDispatch_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    // Each row gives the value passed in, the text the dialog shows for it, the text then entered
    // and the value returned. Here 1 + 1 is taken out of its XML, changed to 1 + 2 and wrapped
    // again.
    QTest::newRow("edit") << scriptValue("1 + 1") << "1 + 1" << "1 + 2" << scriptValue("1 + 2");
    // An emptied script returns an empty string rather than XML with an empty entry, while the
    // next row shows that blanks are not trimmed away and still make a value.
    QTest::newRow("emptied") << scriptValue("x") << "x" << "" << "";
    QTest::newRow("only blanks kept") << "" << "" << "  " << scriptValue("  ");
    // A document of another type, or text that is not XML, opens an empty editor, and accepting
    // then replaces it with a proper script value.
    QTest::newRow("other type shows nothing")
        << XMLValueProcessor::generateXMLValue("patterns", QStringList{"a"}) << "" << "y"
        << scriptValue("y");
    QTest::newRow("not xml") << "plain" << "" << "z" << scriptValue("z");
}

void TestScriptingGui::scriptDispatch()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QString seen;
    // Replaces the modal run, so no event loop blocks the test. A dialog of another class is
    // answered with Rejected, and the comparisons below then fail instead of a null pointer being
    // used.
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *dialog) {
        auto *script = qobject_cast<ScriptExpressionDialog *>(dialog);
        if (!script)
            return int(QDialog::Rejected);
        seen = script->text();
        script->editor()->setPlainText(typed);
        return int(QDialog::Accepted);
    };
    bool cancelled = false;
    QCOMPARE(invoke(QStringLiteral("scriptexp"), stored, cancelled), result);
    QCOMPARE(seen, shown);
    QVERIFY(!cancelled);
    QVERIFY(m_host->settings.contains(QStringLiteral("Editors/Group_Tag_Script_Size")));
}

void TestScriptingGui::scriptDispatchCancel()
{
    // On cancel the returned value equals the stored one, as it would after Ok without edits, so
    // `cancelled` is what tells the two apart.
    GuiLib::editorDispatchSeams().runDialog = [](QDialog *) { return int(QDialog::Rejected); };
    bool cancelled = false;
    const QString stored = scriptValue(QStringLiteral("1"));
    QCOMPARE(invoke(QStringLiteral("scriptexp"), stored, cancelled), stored);
    QVERIFY(cancelled);
    QVERIFY(!m_host->settings.contains(QStringLiteral("Editors/Group_Tag_Script_Size")));
}

void TestScriptingGui::damagedScriptAsksBeforeReplacing()
{
    const QString whole = scriptValue(QStringLiteral("a = 1;\nb = 2;"));
    // The closing tag </ValueDescription> has 19 characters, so dropping 12 cuts inside it: the
    // script itself is complete, but the document is not, and that alone makes the value damaged.
    const QString damaged = whole.left(whole.size() - 12);
    bool noteShown = false;
    int accepted = -1;
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *dialog) {
        auto *script = qobject_cast<ScriptExpressionDialog *>(dialog);
        // Read before show(): the note was made visible explicitly, so isHidden is already false,
        // while isVisible would stay false until the dialog is shown.
        noteShown = script && !script->damagedNote()->isHidden();
        script->show();
        // The first click is answered with No and must leave the dialog open, the second with Yes
        // and must close it. The second is sent only if the dialog is still visible, so two
        // recorded questions prove that No kept it open.
        m_answer = false;
        QTest::mouseClick(script->okButton(), Qt::LeftButton);
        if (script->isVisible()) {
            m_answer = true;
            QTest::mouseClick(script->okButton(), Qt::LeftButton);
        }
        accepted = script->result();
        return script->result();
    };
    bool cancelled = false;
    invoke(QStringLiteral("scriptexp"), damaged, cancelled);
    QVERIFY(noteShown);
    QCOMPARE(m_questions, (QStringList{QStringLiteral("Replace damaged value?"),
                                       QStringLiteral("Replace damaged value?")}));
    QCOMPARE(accepted, int(QDialog::Accepted));
}

// --- Metadata fields dialog -----------------------------------------------------------

void TestScriptingGui::emptyDialog()
{
    // With no fields nothing can be invalid, so Ok is enabled and an empty list can be accepted.
    // The editors have no field to write to and are disabled, as are removing and moving up.
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {}, QString(), false);
    QCOMPARE(dialog.fieldList()->count(), 0);
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.errorText()->isHidden());
    for (QWidget *w : std::initializer_list<QWidget *>{
             dialog.labelEdit(), dialog.descriptionEdit(), dialog.stringButton(),
             dialog.removeButton(), dialog.moveUpButton(), dialog.dataFormatEdit(),
             dialog.defaultValueEdit()})
        QVERIFY(!w->isEnabled());
    QCOMPARE(dialog.minimumSize(), QSize(840, 560));
}

void TestScriptingGui::generatedLabelsTakeFirstFreeNumber()
{
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {}, QString(), false);
    QVERIFY(showActive(&dialog));
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    QCOMPARE(dialog.fieldList()->currentItem()->text(), QStringLiteral("Metadata Field 1"));
    QVERIFY(dialog.stringButton()->isChecked());
    QVERIFY(dialog.labelEdit()->hasFocus());

    // Labels 1 and 3 are taken, so the new field gets 2, the first free number, rather than 4. It
    // is still appended, in row 2 behind the two given fields.
    MetadataFieldsDialog gaps(nullptr, QStringLiteral("T"),
                              {editString("Metadata Field 1", "", ""),
                               editString("Metadata Field 3", "", "")},
                              QString(), false);
    QTest::mouseClick(gaps.addButton(), Qt::LeftButton);
    QCOMPARE(gaps.fieldList()->item(2)->text(), QStringLiteral("Metadata Field 2"));
}

void TestScriptingGui::repeatedLabelsAreAllKept()
{
    // The dialog keeps its definitions in a map, where a second entry with the same key would
    // replace the first. The later field therefore receives a generated label and keeps its value
    // b, while the first stays Same.
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"),
                                {editString("Same", "", "a"), editString("Same", "", "b")},
                                QString(), false);
    const QList<MetadataField> fields = dialog.getCurrentFields();
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).attribute("Label"), QStringLiteral("Same"));
    QCOMPARE(fields.at(1).attribute("Label"), QStringLiteral("Metadata Field 1"));
    QCOMPARE(fields.at(1).m_value, QStringLiteral("b"));
}

void TestScriptingGui::renaming()
{
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"),
                                {editString("First", "", ""), editString("Second", "", "")},
                                QString(), false);
    QVERIFY(showActive(&dialog));
    // Second already belongs to the other field, so the edit is marked, and neither Return nor a
    // change of row may store the name; row 0 keeps First.
    retype(dialog.labelEdit(), QStringLiteral("Second"));
    QVERIFY(marked(dialog.labelEdit()));
    QTest::keyClick(dialog.labelEdit(), Qt::Key_Return);
    dialog.fieldList()->setCurrentRow(1);
    QCOMPARE(dialog.fieldList()->item(0)->text(), QStringLiteral("First"));
    dialog.fieldList()->setCurrentRow(0);
    // Blanks around a label are trimmed before it is stored, in the list item and in the
    // definition alike.
    retype(dialog.labelEdit(), QStringLiteral("  Renamed  "));
    QVERIFY(!marked(dialog.labelEdit()));
    QTest::keyClick(dialog.labelEdit(), Qt::Key_Return);
    QCOMPARE(dialog.fieldList()->item(0)->text(), QStringLiteral("Renamed"));
    QCOMPARE(dialog.getCurrentFields().first().attribute("Label"), QStringLiteral("Renamed"));
}

void TestScriptingGui::defaultValueMustMatchFormat()
{
    // 12a fails because the format must match the whole default: [0-9]+ does find 12, but the a is
    // left over. The check already runs when the dialog opens, without an edit.
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"),
                                {editString("Zip", "[0-9]+", "12a"), editString("Other", "", "")},
                                QString(), false);
    QVERIFY(!dialog.okButton()->isEnabled());
    QCOMPARE(dialog.errorText()->text(),
             QStringLiteral("Regular expression is invalid or default value doesn't match the data "
                            "format for field(s): Zip"));
    // Committed when another field becomes current, still listed.
    dialog.fieldList()->setCurrentRow(1);
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(dialog.errorText()->text().endsWith(QStringLiteral(": Zip")));
    dialog.fieldList()->setCurrentRow(0);
    dialog.defaultValueEdit()->setText(QStringLiteral("123"));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.errorText()->isHidden());
}

void TestScriptingGui::knownVariableDefaultIsValid()
{
    // [Job.Name] is accepted although it does not match [0-9]+, because a known variable exempts
    // the default from the format. The verdict must hold while the field is current and after it
    // is stored.
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"),
                                {editString("Zip", "[0-9]+", "[Job.Name]"), editString("Next", "", "")},
                                QString(), false);
    QVERIFY(dialog.okButton()->isEnabled());
    dialog.fieldList()->setCurrentRow(1);
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.getCurrentFields().first().m_valid);
    dialog.fieldList()->setCurrentRow(0);
    // A name in brackets is not enough: an unknown variable gets no exemption and fails like other
    // text.
    dialog.defaultValueEdit()->setText(QStringLiteral("[Job.Unknown]"));
    QVERIFY(!dialog.okButton()->isEnabled());
}

void TestScriptingGui::invalidFormatOnlyMattersWithDefault()
{
    // ([a- is no valid regular expression. With an empty default there is nothing to match, so it
    // does not block Ok; as soon as a default exists, it does.
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {editString("R", "([a-", "")},
                                QString(), false);
    QVERIFY(dialog.okButton()->isEnabled());
    dialog.defaultValueEdit()->setText(QStringLiteral("a"));
    QVERIFY(!dialog.okButton()->isEnabled());
}

void TestScriptingGui::choiceValues()
{
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {editString("Pick", "", "")},
                                QString(), false);
    QVERIFY(showActive(&dialog));
    dialog.choiceButton()->click();
    QCOMPARE(dialog.dataFormatCaption()->text(), QStringLiteral("Data values"));
    dialog.dataFormatEdit()->setPlainText(QStringLiteral("   "));
    QCOMPARE(dialog.errorText()->text(), QStringLiteral("Items are not defined: Pick"));
    QVERIFY(!dialog.okButton()->isEnabled());
    // Empty lines are dropped, and both line feed and carriage return separate items, giving Red,
    // Green and Blue. Index 1 in the box is therefore Green.
    dialog.dataFormatEdit()->setPlainText(QStringLiteral("Red\n\n\nGreen\rBlue\n"));
    QVERIFY(dialog.okButton()->isEnabled());
    QCOMPARE(dialog.choiceBox()->count(), 3);
    dialog.choiceBox()->setCurrentIndex(1);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    const MetadataField stored = dialog.getCurrentFields().first();
    // The items go into DataType behind the prefix enum:, joined with line feeds, and DataFormat
    // stays empty although they were entered in the format edit. ValueIsRequired has become Yes
    // without the test touching its box.
    QCOMPARE(stored.attribute("DataType"), QStringLiteral("enum:Red\nGreen\nBlue"));
    QCOMPARE(stored.m_value, QStringLiteral("Green"));
    QCOMPARE(stored.attribute("ValueIsRequired"), QStringLiteral("Yes"));
    QCOMPARE(stored.attribute("DataFormat"), QString());

    // Shown again, the stored default is selected.
    MetadataFieldsDialog again(nullptr, QStringLiteral("T"), {stored}, QString(), false);
    QVERIFY(again.choiceButton()->isChecked());
    QCOMPARE(again.choiceBox()->currentText(), QStringLiteral("Green"));
}

void TestScriptingGui::readFieldScriptErrorPersists()
{
    MetadataField first(true);
    first.m_attributes.insert(QStringLiteral("Label"), QStringLiteral("A"));
    MetadataField second(true);
    second.m_attributes.insert(QStringLiteral("Label"), QStringLiteral("B"));
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {first, second}, QString(), true);
    QVERIFY(dialog.scriptSourceButton()->isChecked());
    QVERIFY(dialog.choiceButton()->isHidden());
    // The broken script stays with field A when row 1 becomes current. Field B has no error, yet
    // Ok stays disabled, because the verdicts of all fields count and not just that of the field
    // shown.
    dialog.scriptEditor()->setPlainText(QStringLiteral("if ("));
    QCOMPARE(dialog.errorText()->text(),
             QStringLiteral("Script expression is invalid for one of the fields."));
    dialog.fieldList()->setCurrentRow(1);
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.errorText()->isHidden());
}

void TestScriptingGui::booleanReadFieldWithCondition()
{
    MetadataField read(true);
    read.m_attributes.insert(QStringLiteral("Label"), QStringLiteral("Flag"));
    read.m_attributes.insert(QStringLiteral("DataType"), QStringLiteral("bool"));
    read.m_attributes.insert(QStringLiteral("DefineVariables"), QStringLiteral("conditionwithvar"));
    read.m_value = QStringLiteral("<Condition/>");
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {read}, QStringLiteral("Prop"), true);
    QVERIFY(showActive(&dialog));
    QVERIFY(dialog.conditionSourceButton()->isChecked());
    QVERIFY(dialog.scriptEditor()->isHidden());
    QVERIFY(!dialog.conditionSummary()->isHidden());
    QCOMPARE(dialog.conditionSummary()->text(), QStringLiteral("Condition with variables defined"));

    // The fake host returns this in place of opening an editor and records the call, so the test
    // can see which editor id, value and property name the dialog handed over.
    m_host->editorResult = QStringLiteral("<Condition Precedence=\"0\"/>");
    QTest::mouseClick(dialog.defineVariablesButton(), Qt::LeftButton);
    QCOMPARE(m_host->editorCalls.size(), 1);
    QCOMPARE(m_host->editorCalls.first().editorId, QStringLiteral("conditionwithvar"));
    QCOMPARE(m_host->editorCalls.first().value, QStringLiteral("<Condition/>"));
    QCOMPARE(m_host->editorCalls.first().name, QStringLiteral("Prop"));
    QCOMPARE(dialog.condition(), m_host->editorResult);

    // The condition source is not available to a string field, so changing the type disables it;
    // Ok must still work and store the new type.
    dialog.stringButton()->click();
    QVERIFY(!dialog.conditionSourceButton()->isEnabled());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.getCurrentFields().first().attribute("DataType"), QStringLiteral("string"));
}

void TestScriptingGui::removingLastFieldClearsEditors()
{
    MetadataFieldsDialog dialog(nullptr, QStringLiteral("T"), {editString("Only", "x", "y")},
                                QString(), false);
    // Removing the only field leaves no current one, so its x and y must vanish from the edits.
    // The type button must not stay checked either, a state that clicking in an exclusive group
    // cannot produce.
    QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
    QCOMPARE(dialog.fieldList()->count(), 0);
    QVERIFY(dialog.labelEdit()->text().isEmpty());
    QVERIFY(dialog.dataFormatEdit()->toPlainText().isEmpty());
    QVERIFY(!dialog.stringButton()->isChecked());
    QVERIFY(!dialog.labelEdit()->isEnabled());
    QVERIFY(dialog.okButton()->isEnabled());
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    QVERIFY(dialog.stringButton()->isChecked());
    QVERIFY(dialog.labelEdit()->isEnabled());
}

void TestScriptingGui::fieldsDispatchUsesEditorIdAsType()
{
    // The value is stored as metadatafieldsread but opened with the metadatafieldsedit editor. The
    // id of the editor decides the type of the result, not the type found in the stored document.
    const QString stored = XMLValueProcessor::generateXMLValue(
        QStringLiteral("metadatafieldsread"), QList<MetadataField>{editString("A", "", "v")});
    GuiLib::editorDispatchSeams().runDialog = [](QDialog *dialog) {
        auto *fields = qobject_cast<MetadataFieldsDialog *>(dialog);
        if (!fields || fields->fieldList()->count() != 1)
            return int(QDialog::Rejected);
        fields->show();
        QTest::mouseClick(fields->okButton(), Qt::LeftButton);
        return fields->result();
    };
    bool cancelled = false;
    const QString result = invoke(QStringLiteral("metadatafieldsedit"), stored, cancelled);
    const XMLValueProcessor read(result);
    QCOMPARE(read.m_type, QStringLiteral("metadatafieldsedit"));
    QCOMPARE(read.m_fields.size(), 1);
    QCOMPARE(read.m_fields.first().m_value, QStringLiteral("v"));
    QVERIFY(m_host->settings.contains(QStringLiteral("Editors/Group_Tag_MetadataFieldsEdit_Size")));

    // Second run: once the only field is removed, Ok returns an empty string instead of a document
    // without fields.
    GuiLib::editorDispatchSeams().runDialog = [](QDialog *dialog) {
        auto *fields = qobject_cast<MetadataFieldsDialog *>(dialog);
        fields->show();
        QTest::mouseClick(fields->removeButton(), Qt::LeftButton);
        QTest::mouseClick(fields->okButton(), Qt::LeftButton);
        return fields->result();
    };
    QCOMPARE(invoke(QStringLiteral("metadatafieldsedit"), stored, cancelled), QString());
}

void TestScriptingGui::damagedFieldsAskBeforeReplacing()
{
    const QString whole = XMLValueProcessor::generateXMLValue(
        QStringLiteral("metadatafieldsedit"),
        QList<MetadataField>{editString("A", "", "1"), editString("B", "", "2")});
    // Cuts three characters into Label=, inside the start tag of field B, so only field A can be
    // read and the value counts as damaged.
    const QString damaged = whole.left(whole.indexOf(QStringLiteral("Label=\"B\"")) + 3);
    int result = -1;
    bool noteShown = false;
    GuiLib::editorDispatchSeams().runDialog = [&](QDialog *dialog) {
        auto *fields = qobject_cast<MetadataFieldsDialog *>(dialog);
        noteShown = !fields->damagedNote()->isHidden();
        fields->show();
        m_answer = false;
        QTest::mouseClick(fields->okButton(), Qt::LeftButton);
        // -2 is no QDialog result code and records that No kept the dialog open; -1 would mean
        // that the lambda never ran. reject then closes the dialog, so the dispatch sees a cancel.
        result = fields->isVisible() ? -2 : fields->result();
        fields->reject();
        return fields->result();
    };
    bool cancelled = false;
    // The damaged text itself must come back unchanged; replacing it with the one readable field
    // would lose the rest without the user's consent.
    QCOMPARE(invoke(QStringLiteral("metadatafieldsedit"), damaged, cancelled), damaged);
    QVERIFY(noteShown);
    QCOMPARE(result, -2);
    QVERIFY(cancelled);
    QCOMPARE(m_questions, QStringList{QStringLiteral("Replace damaged value?")});
}

void TestScriptingGui::screenshots()
{
    ScriptValidator validator;
    ScriptExpressionDialog script(nullptr, QStringLiteral("Script expression"),
                                  QStringLiteral("The priority of the job"),
                                  QStringLiteral("job.getPriority() + 1"), &validator);
    QVERIFY(showActive(&script));
    script.editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(script.editor(), QStringLiteral(" +"));
    QVERIFY(!script.errorText()->isHidden());
    QVERIFY(!TestSupport::saveScreenshot(&script, QStringLiteral("scriptexpressiondialog")).isEmpty());
    // reject asks while an undo step is available, and m_answer is false, so the dialog would stay
    // open. Clearing the history lets it close without a question.
    script.editor()->document()->clearUndoRedoStacks();
    script.reject();

    MetadataField choice(false);
    choice.m_attributes.insert(QStringLiteral("Label"), QStringLiteral("Paper"));
    choice.m_attributes.insert(QStringLiteral("DataType"), QStringLiteral("enum:Gloss\nMatt"));
    choice.m_value = QStringLiteral("Matt");
    // 12a does not fit six digits, so this picture shows the dialog with an error.
    MetadataFieldsDialog edit(nullptr, QStringLiteral("Metadata fields"),
                              {editString("Order number", "[0-9]{6}", "12a"), choice}, QString(),
                              false);
    QVERIFY(showActive(&edit));
    QVERIFY(!TestSupport::saveScreenshot(&edit, QStringLiteral("metadatafieldsdialog_edit")).isEmpty());

    MetadataField read(true);
    read.m_attributes.insert(QStringLiteral("Label"), QStringLiteral("Job name"));
    read.m_value = QStringLiteral("job.getName()");
    MetadataFieldsDialog readDialog(nullptr, QStringLiteral("Metadata fields"), {read}, QString(),
                                    true);
    QVERIFY(showActive(&readDialog));
    QVERIFY(!TestSupport::saveScreenshot(&readDialog, QStringLiteral("metadatafieldsdialog_read"))
                 .isEmpty());
}

// Creates the application object that widgets need and runs the tests. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestScriptingGui)
#include "tst_scriptinggui.moc"
