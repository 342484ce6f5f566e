/*
 * Runs property editors by their id through GenericPropertyEditor::invokeEditor() and checks the
 * returned value, the cancel flag and what was stored in the settings. Dialogs, choosers, warnings
 * and the print dialog go through replaceable functions, the seams, which init() points at
 * recorders in the test object and cleanup() resets. A test usually fills a Call, says through
 * m_onDialog, m_answer or m_chosen what the user does, calls invoke() and then reads the records.
 * Two tests reset the seams to run the real modal dialogs and answer them from a timer. The
 * external editor tests start real shell scripts written into a temporary applications folder.
 */
#include "guilib/property/editordispatch.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/tests/doubles/fakepropertyparent.h"
#include "guilib/valuedialogs/datafieldsdialog.h"
#include "guilib/valuedialogs/emailaccountsdialog.h"
#include "guilib/valuedialogs/emailinfodialog.h"
#include "guilib/valuedialogs/ftpdirectorydialog.h"
#include "guilib/valuedialogs/globaldatafieldsdialog.h"
#include "guilib/valuedialogs/passwordsdialog.h"
#include "guilib/valuedialogs/selectfromlibrarydialog.h"
#include "guilib/valuedialogs/selectfromlistdialog.h"
#include "guilib/valuedialogs/validatedtextdialog.h"
#include "tests/support/screenshots.h"

#include "core/files/printerhelper.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/plugin/librarynote.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using DVCore::XMLValueProcessor;
using GuiLib::GenericPropertyEditor;
using namespace DialogTesting;

namespace {

// One editor call with the arguments a test varies; the rest are fixed.
struct Call
{
    QString id;
    QString value;
    // The editors read this too: the id "inline" gives "Yes" for "bool" and "0" for "number".
    QString type = QStringLiteral("string");
    QString subType;
    QString itemType;
    // Part of each settings key, and the name under which the tests register the owner's extra
    // properties.
    QString tag = QStringLiteral("Tag");
    QString hint;
    // Null by default, as is the parent, so a call that sets neither gets the main window as the
    // dialog's parent.
    IPropertyParent *owner = nullptr;
    QWidget *parent = nullptr;
    // Values of other properties, by name. The FTP directory editor takes its server and port from
    // here.
    QMap<QString, QString> *related = nullptr;
};

// The flag goes in as well as out: the caller sets it beforehand, which lets a test see whether
// the editor wrote to it or left it alone. The title "Editor: Property" is the same for every call
// and comes back as dialog title and chooser caption.
QString invoke(const Call &call, bool &cancelled)
{
    return GenericPropertyEditor::invokeEditor(
        call.id, call.value, QStringLiteral("Editor: Property"), call.hint, cancelled,
        call.related, call.type, call.subType, call.itemType, call.tag, QString(),
        QStringLiteral("Property"), call.owner, call.parent);
}

// Expected values are built with the same generator the editors' descriptions use, so the tests
// compare type and items and do not depend on the exact markup.
QString describe(const QString &type, const QStringList &items)
{
    return XMLValueProcessor::generateXMLValue(type, items);
}

// A shell script made executable.
bool writeScript(const QString &path, const QByteArray &body, bool executable = true)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The first line makes the system run the file with the shell, so the tests can start it like
    // any program. An existing file of that name is overwritten.
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // The permissions are set outright and do not depend on the process's defaults. Without the
    // executable flag the file exists but can't be started, which the "fails to start" row needs,
    // and which also serves as an ordinary file to choose.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

// A file that can't be opened reads as empty text, so a comparison with expected content fails
// with a plain message.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes bare dialogs for the editors with variables and records the text each one was to show. The
// dialogs have no "Ok" button, so the recorder in recordDialogs() ends them with m_answer
// directly.
class FakeVariablesFactory : public GuiLib::IVariablesDialogFactory
{
public:
    QStringList texts;
    QString answer = QStringLiteral("[Job.Name]");
    QDialog *createDialog(const QString &editorId, QWidget *parent, const QString &title,
                          const QString &text, const QString &) override
    {
        texts.append(text);
        auto *dialog = new QDialog(parent);
        dialog->setWindowTitle(title);
        // The id is kept on the dialog itself, so dialogValue() can tell whether it is asked with
        // the id the dialog was made for. On a mismatch it gives an empty text, and the comparison
        // with "[Job.Name]" fails.
        dialog->setObjectName(editorId);
        return dialog;
    }
    QString dialogValue(const QString &editorId, QDialog *dialog) override
    {
        return dialog->objectName() == editorId ? answer : QString();
    }
};

} // namespace

// Holds the records of one test run. init() clears them before every test and data row, while the
// applications folder is shared by all of them.
class TestEditorDispatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fixedValues_data();
    void fixedValues();
    void unknownIdsKeepTheValue_data();
    void unknownIdsKeepTheValue();
    void parentWidgetRule_data();
    void parentWidgetRule();
    void cancelledDialogKeepsTheValue_data();
    void cancelledDialogKeepsTheValue();
    void realDialogRunsModally();

    void fileChooserFilter_data();
    void fileChooserFilter();
    void fileChooserStartFolderAndLastPath_data();
    void fileChooserStartFolderAndLastPath();
    void fileChooserStoredLastPathWins();
    void fileChooserGivesTheLinkTarget();
    void fileChooserNothingChosen();
    void folderChooser();
    void applicationSupportDefaultsComeFromDataFolders();

    void descriptionConversions_data();
    void descriptionConversions();
    void lineEditors_data();
    void lineEditors();
    void passwordsAreMaskedEntries();
    void libraryEditors();
    void libraryWithoutEntriesSaysWhy_data();
    void libraryWithoutEntriesSaysWhy();
    void fileTypeEditorsOfferTheDefaultTypes();
    void askPlugin2KeepsOrder();
    void emailAndAccountEditors();
    void dataFieldEditors_data();
    void dataFieldEditors();
    void ftpDirectoryEditor();
    void variablesEditorsWithoutFactoryKeepTheValue();
    void variablesEditorsUseTheFactory_data();
    void variablesEditorsUseTheFactory();

    void externalEditorExitCodeOneKeepsTheValue();
    void externalEditorEditsACopy();
    void externalEditorFailedCopyKeepsTheValue();
    void externalEditorNewFileArgumentsAndNumbering();
    void externalEditorWarnings_data();
    void externalEditorWarnings();
    void externalEditorProgramsOnlyFromApplicationsFolder_data();
    void externalEditorProgramsOnlyFromApplicationsFolder();
    void externalEditorWithoutApplicationKeepsTheValue();

    void printSettingsArePacked();
    void realPrintDialogCancelled();

private:
    // Records every dialog the dispatch runs, saves its screenshot, lets
    // `m_onDialog` act on it and answers `m_answer`.
    void recordDialogs();
    // For group "Folder", tag "Tag" and dialog "Description" this gives
    // "Editors/Folder_Tag_Description_Size". All three parts are filled in at once, so a percent
    // sign in one of them is not taken for another marker.
    QString geometryKey(const QString &group, const QString &tag, const QString &dialogName) const
    {
        return QStringLiteral("Editors/%1_%2_%3_Size").arg(group, tag, dialogName);
    }

    FakeAppProxy *m_host = nullptr;
    // Its plugin data is the list that library editors offer, and its extra properties, keyed by
    // tag and name, hold messages and the settings of the external editor.
    FakePropertyParent m_owner;
    // Lives as long as the test object, so scripts and folders of one test are still there in the
    // next. A test writes the script it needs before the call, and one that expects a program not
    // to be found must use a name that no other test writes here.
    QTemporaryDir m_applications;
    // Every dialog run: its class, title and parent (the dialogs
    // themselves are gone after the run).
    QStringList m_dialogs;
    // Filled in step with m_dialogs, one entry for each dialog run.
    QStringList m_titles;
    // Kept for comparing addresses only, since a parent may be gone by the time it is read.
    QList<QWidget *> m_dialogParents;
    // Acts as the user while the dialog is shown, before it is accepted or rejected. Empty means
    // that nothing is changed.
    std::function<void(QDialog *)> m_onDialog;
    // With Accepted the recorder clicks "Ok" where there is such a button, and the dialog may
    // still refuse; Rejected always counts as a cancel.
    int m_answer = QDialog::Accepted;
    QStringList m_chooserCalls; // "caption|start|filter"
    // What both choosers answer. Empty, as init() leaves it, means that the user chose nothing.
    QString m_chosen;
    // Title and text of each warning, in the order given.
    QList<QPair<QString, QString>> m_warnings;
};

// Runs before every test and data row and builds everything anew, so that no row sees the host,
// the owner or the records of the one before it.
void TestEditorDispatch::init()
{
    QVERIFY(m_applications.isValid());
    // The host's applications path comes from this variable, so programs and start folders are
    // looked for in the temporary folder and not in a real installation.
    qputenv("LOMVARD_APPLICATIONS_DIR", m_applications.path().toUtf8());
    m_host = new FakeAppProxy;
    // Assigning a new owner drops the plugin data and extra properties of the last test. The
    // widget has to be set again after it, to the main window of the new host.
    m_owner = FakePropertyParent();
    m_owner.widget = &m_host->mainWindow();
    m_dialogs.clear();
    m_titles.clear();
    m_dialogParents.clear();
    // The last test's function refers to local variables that are gone by now, so it must not be
    // run again.
    m_onDialog = nullptr;
    m_answer = QDialog::Accepted;
    m_chooserCalls.clear();
    m_chosen.clear();
    m_warnings.clear();
    recordDialogs();
    // One object shared by the whole process. The functions put into it hold a pointer to this
    // test object, and cleanup() takes them out again.
    GuiLib::EditorDispatchSeams &seams = GuiLib::editorDispatchSeams();
    seams.chooseFile = [this](QWidget *, const QString &caption, const QString &start,
                              const QString &filter) {
        m_chooserCalls.append(caption + QLatin1Char('|') + start + QLatin1Char('|') + filter);
        return m_chosen;
    };
    seams.chooseFolder = [this](QWidget *, const QString &caption, const QString &start) {
        // Only caption and start folder are recorded, as a folder has no filter: "caption|start".
        m_chooserCalls.append(caption + QLatin1Char('|') + start);
        return m_chosen;
    };
    seams.warn = [this](QWidget *, const QString &title, const QString &text) {
        m_warnings.append({title, text});
    };
    // Only the print tests may open this dialog. Elsewhere the call marks the test as failed, and
    // false then lets the editor go on as after a cancel, so that no real dialog waits for a user.
    seams.runPrintDialog = [](QPrinter *, QWidget *, const QString &) {
        QTest::qFail("unexpected print dialog", __FILE__, __LINE__);
        return false;
    };
}

// Runs after failed rows too, as a failing check only leaves the test function. Shared state that
// each test may change therefore belongs here and not at the end of a test.
void TestEditorDispatch::cleanup()
{
    GuiLib::resetEditorDispatchSeams();
    // The factory is a local variable of the test that registered it and no longer exists here, so
    // the pointer has to go before another editor call.
    GuiLib::setVariablesDialogFactory(nullptr);
    IPEAppProxy::finalize();
    m_host = nullptr;
    qunsetenv("LOMVARD_APPLICATIONS_DIR");
}

void TestEditorDispatch::recordDialogs()
{
    GuiLib::editorDispatchSeams().runDialog = [this](QDialog *dialog) {
        // Class, title and parent are copied now, because the dialog is gone once the editor call
        // returns.
        m_dialogs.append(QString::fromLatin1(dialog->metaObject()->className()));
        m_titles.append(dialog->windowTitle());
        m_dialogParents.append(dialog->parentWidget());
        dialog->show();
        // The running number keeps several dialogs of one test from overwriting each other's
        // screenshots.
        QString name = QString::fromUtf8(QTest::currentTestFunction()) + QLatin1Char('-')
            + (QTest::currentDataTag() ? QString::fromUtf8(QTest::currentDataTag()) : QString())
            + QString::number(m_dialogs.size());
        // Each run of other characters becomes one underscore, which makes the name fit for a
        // file. The row "single line, own" ends as "single_line_own1" for its first dialog.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("_"));
        TestSupport::saveScreenshot(dialog, name);
        if (m_onDialog) {
            m_onDialog(dialog);
            TestSupport::saveScreenshot(dialog, name + QStringLiteral("-edited"));
        }
        // Accepting is the user's click on "Ok", which a dialog may refuse.
        if (m_answer == QDialog::Accepted && button(dialog, QStringLiteral("Ok"))) {
            click(dialog, QStringLiteral("Ok"));
            // A dialog that refuses "Ok" stays open with its initial result, Rejected, so the
            // editor sees a cancel. libraryEditors() relies on this for a list without entries.
            return dialog->result();
        }
        return m_answer;
    };
}

// --- Fixed values ------------------------------------------------------------

void TestEditorDispatch::fixedValues_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "none" << "string" << "";
    QTest::newRow("nobool") << "nobool" << "bool" << "No";
    QTest::newRow("automanaged") << "automanaged" << "path" << "#automanaged#";
    QTest::newRow("automatic") << "automatic" << "string" << "Automatic";
    QTest::newRow("datamodel") << "datamodel" << "string" << "#datamodel#";
    QTest::newRow("jobname") << "jobname" << "string" << "#jobname#";
    // "all", "allother" and "no" take "Folders" or "Files" from the property type. The longer ids
    // carry the word themselves and ignore the type: "allfiles" stays "All Files" even for a
    // folder filter.
    QTest::newRow("all folders") << "all" << "folderfilter" << "All Folders";
    QTest::newRow("all files") << "all" << "filefilter" << "All Files";
    QTest::newRow("allfiles") << "allfiles" << "folderfilter" << "All Files";
    QTest::newRow("allfolders") << "allfolders" << "filefilter" << "All Folders";
    QTest::newRow("allother folders") << "allother" << "folderfilter" << "All Other Folders";
    QTest::newRow("allother files") << "allother" << "filefilter" << "All Other Files";
    QTest::newRow("allotherfiles") << "allotherfiles" << "string" << "All Other Files";
    QTest::newRow("allotherfolders") << "allotherfolders" << "string" << "All Other Folders";
    QTest::newRow("no folders") << "no" << "folderfilter" << "No Folders";
    QTest::newRow("no files") << "no" << "filefilter" << "No Files";
    QTest::newRow("nofiles") << "nofiles" << "string" << "No Files";
    QTest::newRow("nofolders") << "nofolders" << "string" << "No Folders";
    QTest::newRow("userdata") << "userdata" << "string" << "userdata";
    QTest::newRow("systemdata") << "systemdata" << "string" << "systemdata";
    QTest::newRow("default") << "default" << "string" << "Default";
    // "inline" gives a starting value that fits the type. For an enum it is the first of the
    // listed names, here "Low" from "Low;High".
    QTest::newRow("inline bool") << "inline" << "bool" << "Yes";
    QTest::newRow("inline number") << "inline" << "number" << "0";
    QTest::newRow("inline string") << "inline" << "string" << "";
    QTest::newRow("inline enum") << "inline" << "enum:Low;High" << "Low";
}

void TestEditorDispatch::fixedValues()
{
    QFETCH(QString, id);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    // Run with both states of the flag: an editor that only returns a value must leave the
    // caller's flag as it was, and a single state could not tell "untouched" from "set to that
    // state".
    for (const bool preset : {false, true}) {
        Call call;
        call.id = id;
        call.type = type;
        call.value = QStringLiteral("old value");
        call.owner = &m_owner;
        bool cancelled = preset;
        const QString result = invoke(call, cancelled);
        QCOMPARE(result, expected);
        QCOMPARE(cancelled, preset);
    }
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(m_chooserCalls.isEmpty());
    // No dialog was opened, so the application was not blocked and nothing was remembered.
    QCOMPARE(m_host->blockCount, 0);
    QVERIFY(m_host->settingWrites.isEmpty());
}

void TestEditorDispatch::unknownIdsKeepTheValue_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("unknown") << "nosuchEditor";
    // These ids are treated just like an invented one: the value comes back as it was, without a
    // dialog and without a warning.
    QTest::newRow("scriptexp") << "scriptexp";
    QTest::newRow("metadatafieldsedit") << "metadatafieldsedit";
    QTest::newRow("popup") << "popup";
}

void TestEditorDispatch::unknownIdsKeepTheValue()
{
    QFETCH(QString, id);
    // As with the fixed values, both states are tried to show that the flag is not written.
    for (const bool preset : {false, true}) {
        Call call;
        call.id = id;
        call.value = QStringLiteral("kept");
        call.owner = &m_owner;
        bool cancelled = preset;
        QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
        QCOMPARE(cancelled, preset);
    }
    QVERIFY(m_dialogs.isEmpty());
    QVERIFY(m_warnings.isEmpty());
}

void TestEditorDispatch::parentWidgetRule_data()
{
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<bool>("withOwner");
    QTest::addColumn<QString>("expected");
    // The order of precedence is the owner's widget, then the given parent, then the main window.
    QTest::newRow("none: main window") << false << false << "main";
    QTest::newRow("given parent") << true << false << "given";
    QTest::newRow("owner replaces the main window") << false << true << "owner";
    QTest::newRow("owner replaces the given parent") << true << true << "owner";
}

void TestEditorDispatch::parentWidgetRule()
{
    QFETCH(bool, withParent);
    QFETCH(bool, withOwner);
    QFETCH(QString, expected);
    QWidget given;
    QWidget ownerWidget;
    // init() made the main window the owner's widget. A widget of its own is needed here, or the
    // owner rows could not be told from the main window row.
    m_owner.widget = &ownerWidget;
    Call call;
    call.id = QStringLiteral("description");
    call.parent = withParent ? &given : nullptr;
    call.owner = withOwner ? &m_owner : nullptr;
    // The parent is recorded before the answer, so a cancel is enough and no settings are written.
    m_answer = QDialog::Rejected;
    bool cancelled = false;
    invoke(call, cancelled);
    // Checked first, because first() must not be called on an empty list and a failing comparison
    // leaves the function.
    QCOMPARE(m_dialogParents.size(), 1);
    QWidget *wanted = expected == QLatin1String("main")    ? m_host->mainAppWindow()
                      : expected == QLatin1String("given") ? &given
                                                           : &ownerWidget;
    QCOMPARE(m_dialogParents.first(), wanted);
}

void TestEditorDispatch::cancelledDialogKeepsTheValue_data()
{
    QTest::addColumn<QString>("id");
    // The choosers, the print settings and the external editor are not listed, as they do not end
    // through the dialog recorder; their own tests cover what happens when nothing is chosen.
    for (const char *id : {"description", "passwdef", "patterns", "regexp", "askplugin",
                           "filetype", "types", "stringlist", "mapeinfoedit", "einfoedit",
                           "accountsdef", "globaldatafieldsedit", "userdatafieldsedit",
                           "scriptermetadatafieldsedit", "mltextwithvar", "askplugin2",
                           "choosedir"})
        QTest::newRow(id) << QString::fromLatin1(id);
}

void TestEditorDispatch::cancelledDialogKeepsTheValue()
{
    QFETCH(QString, id);
    QMap<QString, QString> related;
    // The map is empty, so "choosedir" has no server named. The other editors are given it as
    // well, which keeps the call the same for all rows.
    Call call;
    call.id = id;
    // This is plain text and not a valid description for most of the ids. That it comes back
    // exactly shows that a cancel returns the old value itself and not a newly generated one.
    call.value = QStringLiteral("unchanged");
    call.owner = &m_owner;
    call.related = &related;
    m_answer = QDialog::Rejected;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("unchanged"));
    QVERIFY(cancelled);
    QCOMPARE(m_dialogs.size(), 1);
    QCOMPARE(m_titles, QStringList{QStringLiteral("Editor: Property")});
    // Nothing stored: the geometry is kept only for accepted dialogs.
    QVERIFY(m_host->settingWrites.isEmpty());
}

void TestEditorDispatch::realDialogRunsModally()
{
    // Puts back the real way of running a dialog, so the call below blocks in the dialog's own
    // event loop and nothing is recorded.
    GuiLib::resetEditorDispatchSeams();
    bool wasModal = false;
    // Ends with this function, so that it never fires into a later test.
    QTimer answer;
    answer.setSingleShot(true);
    answer.callOnTimeout([&] {
        // The timer has no pointer to the dialog, which is made inside the editor call, so it
        // takes the active modal widget and checks its class before using it.
        auto *dialog = qobject_cast<GuiLib::ValidatedTextDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        wasModal = dialog->isModal();
        TestSupport::saveScreenshot(dialog, QStringLiteral("description-modal"));
        dialog->m_pTextEdit->setPlainText(QStringLiteral("typed"));
        click(dialog, QStringLiteral("Ok"));
    });
    // Started before the editor call, since that returns only after the dialog is closed. With a
    // delay of 0 the timer fires as soon as the dialog's event loop runs.
    answer.start(0);
    Call call;
    call.id = QStringLiteral("description");
    call.value = QStringLiteral("before");
    call.itemType = QStringLiteral("Folder");
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("typed"));
    QVERIFY(wasModal);
    QVERIFY(!cancelled);
    // An accepted dialog leaves its geometry under the item type, here
    // "Editors/Folder_Tag_Description_Size".
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("Folder"), QStringLiteral("Tag"),
                                                  QStringLiteral("Description"))));
}

// --- File and folder choosers ---------------------------------------------------

void TestEditorDispatch::fileChooserFilter_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("filter");
    // The filter travels in the id, after the first bar. Empty parts between bars are dropped, so
    // "choosefile||X" has the filter "X", and "choosefile|" has none left and gets "All files
    // (*)".
    QTest::newRow("own filter") << "choosefile|PDF Enhancer targets (*.pec)"
                                << "PDF Enhancer targets (*.pec)";
    QTest::newRow("plain") << "choosefile" << "All files (*)";
    QTest::newRow("empty parts dropped") << "choosefile||Script package (*.sscript)"
                                         << "Script package (*.sscript)";
    QTest::newRow("trailing bar") << "choosefile|" << "All files (*)";
}

void TestEditorDispatch::fileChooserFilter()
{
    QFETCH(QString, id);
    QFETCH(QString, filter);
    Call call;
    call.id = id;
    bool cancelled = false;
    invoke(call, cancelled);
    QCOMPARE(m_chooserCalls.size(), 1);
    // Field 2 and everything after it, so a filter that contained bars itself would still be
    // compared whole.
    QCOMPARE(m_chooserCalls.first().section(QLatin1Char('|'), 2), filter);
    QCOMPARE(m_chooserCalls.first().section(QLatin1Char('|'), 0, 0),
             QStringLiteral("Editor: Property"));
    // The application is blocked once for the chooser, also when nothing is chosen, as here.
    QCOMPARE(m_host->blockCount, 1);
}

void TestEditorDispatch::fileChooserStartFolderAndLastPath_data()
{
    QTest::addColumn<QString>("itemType");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("startBelow"); // "apps", "docs"
    QTest::addColumn<QString>("startFolder"); // relative to it
    QTest::addColumn<QString>("key");
    // Item type and tag together select a configured start folder. Without one, the item type
    // "Application" starts in the applications folder and any other type in the documents. The key
    // is made of item type and tag too, with "GenericFilePath" where the type is empty.
    QTest::newRow("configured default") << "PDFEnhancer" << "Targets" << "apps"
                                        << "PDF Enhancer/Sample Scripts"
                                        << "Editors/PDFEnhancer_Targets_Description_LastPath";
    QTest::newRow("generic group") << "" << "Targets" << "docs" << ""
                                   << "Editors/GenericFilePath_Targets_Description_LastPath";
    QTest::newRow("application") << "Application" << "Program" << "apps" << ""
                                 << "Editors/Application_Program_Description_LastPath";
    QTest::newRow("other type") << "Compress" << "Targets" << "docs" << ""
                                << "Editors/Compress_Targets_Description_LastPath";
}

void TestEditorDispatch::fileChooserStartFolderAndLastPath()
{
    QFETCH(QString, itemType);
    QFETCH(QString, tag);
    QFETCH(QString, startBelow);
    QFETCH(QString, startFolder);
    QFETCH(QString, key);
    const QString apps = m_host->getApplicationsPath();
    // Confirms that the variable set in init() reached the host; the expected start folders below
    // build on it.
    QCOMPARE(apps, m_applications.path());
    // Made for every row, so the rows that share the tag but not the item type also show that the
    // tag alone does not select this folder.
    QVERIFY(QDir(apps).mkpath(QStringLiteral("PDF Enhancer/Sample Scripts")));
    const QString root = startBelow == QLatin1String("apps") ? apps : m_host->getMyDocumentsPath();
    const QString expectedStart = startFolder.isEmpty() ? root : root + QLatin1Char('/') + startFolder;

    const QString chosen = m_applications.filePath(QStringLiteral("target.pec"));
    QVERIFY(writeScript(chosen, "", false));
    m_chosen = chosen;
    Call call;
    call.id = QStringLiteral("choosefile|PDF Enhancer targets (*.pec)");
    call.itemType = itemType;
    call.tag = tag;
    call.value = QStringLiteral("old.pec");
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), chosen);
    QVERIFY(!cancelled);
    QCOMPARE(m_chooserCalls.size(), 1);
    QCOMPARE(m_chooserCalls.first().section(QLatin1Char('|'), 1, 1), expectedStart);
    // Exactly one write, the path chosen last. A file chooser keeps no geometry.
    QCOMPARE(m_host->settingWrites.size(), 1);
    QCOMPARE(m_host->settingWrites.first().key, key);
    QCOMPARE(m_host->settingWrites.first().value.toString(), chosen);
}

void TestEditorDispatch::fileChooserStoredLastPathWins()
{
    // The configured default folder exists as well, so the test shows that the stored path comes
    // before it.
    QVERIFY(QDir(m_applications.path()).mkpath(QStringLiteral("PDF Enhancer/Sample Scripts")));
    m_host->settings.insert(QStringLiteral("Editors/PDFEnhancer_Targets_Description_LastPath"),
                            QStringLiteral("/last/folder/chosen.pec"));
    Call call;
    call.id = QStringLiteral("choosefile");
    call.itemType = QStringLiteral("PDFEnhancer");
    call.tag = QStringLiteral("Targets");
    bool cancelled = false;
    invoke(call, cancelled);
    // The stored path is passed on as it is, with the file name, so that the chooser can start at
    // the file chosen last.
    QCOMPARE(m_chooserCalls.value(0).section(QLatin1Char('|'), 1, 1),
             QStringLiteral("/last/folder/chosen.pec"));
}

void TestEditorDispatch::fileChooserGivesTheLinkTarget()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.pec"));
    const QString link = dir.filePath(QStringLiteral("link.pec"));
    QVERIFY(writeScript(target, "", false));
    // Makes the second path a symbolic link to the first.
    QVERIFY(QFile::link(target, link));
    m_chosen = link;
    Call call;
    call.id = QStringLiteral("choosefile");
    call.tag = QStringLiteral("Script");
    bool cancelled = false;
    // The property gets the file behind the link, and so does the stored last path, which means
    // the next chooser starts at the real file.
    QCOMPARE(invoke(call, cancelled), target);
    QCOMPARE(m_host->settings.value(
                 QStringLiteral("Editors/GenericFilePath_Script_Description_LastPath")),
             QVariant(target));
}

void TestEditorDispatch::fileChooserNothingChosen()
{
    Call call;
    call.id = QStringLiteral("choosefile");
    call.value = QStringLiteral("/kept.pdf");
    bool cancelled = false;
    // An empty answer of the chooser is a cancel: the old value stays and no last path is
    // remembered.
    QCOMPARE(invoke(call, cancelled), QStringLiteral("/kept.pdf"));
    QVERIFY(cancelled);
    QVERIFY(m_host->settingWrites.isEmpty());
}

void TestEditorDispatch::folderChooser()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("real"));
    const QString link = dir.filePath(QStringLiteral("linked"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(folder, link));
    m_chosen = link;
    Call call;
    call.id = QStringLiteral("choosefolder");
    call.tag = QStringLiteral("Path");
    bool cancelled = false;
    // A folder is taken as chosen, links included.
    QCOMPARE(invoke(call, cancelled), link);
    QCOMPARE(m_chooserCalls, QStringList{QStringLiteral("Editor: Property|")
                                         + m_host->getMyDocumentsPath()});
    // Without an item type a folder is stored under "GenericFolderPath", apart from the
    // "GenericFilePath" that files use. The path is stored with its link, like the result.
    QCOMPARE(m_host->settings.value(
                 QStringLiteral("Editors/GenericFolderPath_Path_Description_LastPath")),
             QVariant(link));
    QCOMPARE(m_host->blockCount, 1);

    // The item type is the group; an application's folder starts in the
    // documents too.
    m_chooserCalls.clear();
    m_chosen.clear();
    // The file chooser starts in the applications folder for this item type; the folder chooser
    // does not share that rule.
    call.itemType = QStringLiteral("Application");
    QCOMPARE(invoke(call, cancelled), QString());
    QVERIFY(cancelled);
    QCOMPARE(m_chooserCalls, QStringList{QStringLiteral("Editor: Property|")
                                         + m_host->getMyDocumentsPath()});
}

void TestEditorDispatch::applicationSupportDefaultsComeFromDataFolders()
{
    QTemporaryDir data;
    // The variable belongs to the whole process, so its old value is kept to be put back after the
    // call.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // This item type and tag have a default folder below the user's data folder and not below the
    // applications folder.
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("Adobe PDF/Settings")));
    Call call;
    call.id = QStringLiteral("choosefile");
    call.itemType = QStringLiteral("Distiller");
    call.tag = QStringLiteral("JobOption");
    bool cancelled = false;
    invoke(call, cancelled);
    // Restored before the comparison, because a failing one leaves the function at once and later
    // tests would run with the temporary folder.
    qputenv("XDG_DATA_HOME", oldData);
    QCOMPARE(m_chooserCalls.value(0).section(QLatin1Char('|'), 1, 1),
             data.filePath(QStringLiteral("Adobe PDF/Settings")));
}

// --- Dialog editors -------------------------------------------------------------

void TestEditorDispatch::descriptionConversions_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // The tag decides how the value is split into lines. Here each ";" is a line break in the
    // dialog, and an empty line is dropped on the way back: "Low\n\nHigh" gives "Low;High".
    QTest::newRow("dropdown items") << "MyDropdownItems" << "Low;High" << "Low\nHigh"
                                    << "Low\n\nHigh" << "Low;High";
    QTest::newRow("e-mail addresses") << "EmailAddresses" << "a@x.org;b@x.org"
                                      << "a@x.org\nb@x.org" << "a@x.org\r\n\nb@x.org\n"
                                      << "a@x.org;b@x.org;";
    // The levels are separated by "/" in the value and by line breaks in the dialog.
    QTest::newRow("hierarchy") << "HierarchyInfo" << "in/out" << "in\nout" << "in\nout\ndone"
                               << "in/out/done";
    // Other tags are not converted in either direction: ";" and "/" are shown as they are, and
    // line breaks are stored.
    QTest::newRow("other tag") << "Comment" << "a;b/c" << "a;b/c" << "line 1\nline 2"
                               << "line 1\nline 2";
    // A value is text, also where it looks like markup.
    QTest::newRow("markup stays text") << "Comment" << "<b>Bold</b> &amp; more"
                                       << "<b>Bold</b> &amp; more" << "<b>Bold</b> &amp; more"
                                       << "<b>Bold</b> &amp; more";
}

void TestEditorDispatch::descriptionConversions()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QString shownText;
    // Reads the text before replacing it, so both directions are tested by one call. A failing
    // QVERIFY in here leaves only this function; the failure is recorded and the editor call still
    // ends.
    m_onDialog = [&](QDialog *dialog) {
        auto *text = qobject_cast<GuiLib::ValidatedTextDialog *>(dialog);
        QVERIFY(text);
        shownText = text->m_pTextEdit->toPlainText();
        text->m_pTextEdit->setPlainText(typed);
    };
    Call call;
    call.id = QStringLiteral("description");
    call.value = value;
    call.tag = tag;
    call.itemType = QStringLiteral("Folder");
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), expected);
    QCOMPARE(shownText, shown);
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("Folder"), tag,
                                                  QStringLiteral("Description"))));
}

void TestEditorDispatch::lineEditors_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("dialogName");
    const QString patterns = describe(QStringLiteral("patterns"), {"*.pdf", "*.ps"});
    // One item for each line, without the empty ones: "*.pdf\n\n*.eps\n" becomes two items.
    QTest::newRow("patterns") << "patterns" << patterns << "*.pdf\n*.ps" << "*.pdf\n\n*.eps\n"
                              << describe("patterns", {"*.pdf", "*.eps"}) << "Patterns";
    // The three pattern ids share one description type, "patterns", so a value can move between
    // them.
    QTest::newRow("filepatterns writes patterns")
        << "filepatterns" << "" << "" << "*.tif" << describe("patterns", {"*.tif"}) << "Patterns";
    QTest::newRow("folderpatterns reads patterns")
        << "folderpatterns" << patterns << "*.pdf\n*.ps" << "*.pdf\n*.ps" << patterns
        << "Patterns";
    // Items of a description with another type are not taken over. The dialog starts empty, and
    // accepting it so gives an empty text.
    QTest::newRow("patterns of another type start empty")
        << "patterns" << describe("stringlist", {"*.pdf"}) << "" << "" << "" << "Patterns";
    // Where no line is left the value is an empty text and not a description without items.
    QTest::newRow("patterns only empty lines") << "patterns" << patterns << "*.pdf\n*.ps"
                                               << "\n\n" << "" << "Patterns";
    QTest::newRow("regexp") << "regexp" << describe("regexp", {"^a.*"}) << "^a.*"
                            << "^b(c|d)$" << describe("regexp", {"^b(c|d)$"}) << "RegExp";
    QTest::newRow("regexp like markup")
        << "regexp" << describe("regexp", {"<b>(.*)</b>"}) << "<b>(.*)</b>" << "<b>(.*)</b>"
        << describe("regexp", {"<b>(.*)</b>"}) << "RegExp";
    QTest::newRow("regexp empty") << "regexp" << describe("regexp", {"^a.*"}) << "^a.*" << ""
                                  << "" << "RegExp";
    QTest::newRow("stringlist") << "stringlist" << describe("stringlist", {"one", "two"})
                                << "one\ntwo" << "one\n\nthree"
                                << describe("stringlist", {"one", "three"}) << "StringList";
    // This editor stores plain text: line breaks stay in the value and no description is built
    // around it.
    QTest::newRow("mltextwithvar plain") << "mltextwithvar" << "Dear [Job.Name]"
                                         << "Dear [Job.Name]" << "line\nline 2"
                                         << "line\nline 2" << "MultiLineTextWithVariables";
    // A description is not text for this editor, so its markup is not shown and the dialog starts
    // empty.
    QTest::newRow("mltextwithvar on a description starts empty")
        << "mltextwithvar" << describe("stringlist", {"x"}) << "" << "new" << "new"
        << "MultiLineTextWithVariables";
}

void TestEditorDispatch::lineEditors()
{
    QFETCH(QString, id);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(QString, dialogName);
    QString shownText;
    QString hint;
    m_onDialog = [&](QDialog *dialog) {
        auto *text = qobject_cast<GuiLib::ValidatedTextDialog *>(dialog);
        QVERIFY(text);
        shownText = text->m_pTextEdit->toPlainText();
        hint = dialog->findChild<QLabel *>(QStringLiteral("hint"))->text();
        text->m_pTextEdit->setPlainText(typed);
    };
    // Set for every row, though only "stringlist" may use it. The other rows check that their hint
    // stays without it.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("StringListMes")},
                                   QStringLiteral("One name per line."));
    Call call;
    call.id = id;
    call.value = value;
    call.hint = QStringLiteral("The hint.");
    call.owner = &m_owner;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), expected);
    QVERIFY(!cancelled);
    QCOMPARE(shownText, shown);
    // For "stringlist" the owner's message follows the hint on a line of its own.
    QCOMPARE(hint, id == QLatin1String("stringlist")
                       ? QStringLiteral("The hint.\nOne name per line.")
                       : QStringLiteral("The hint."));
    // Without an item type the group is "Generic" and the dialog's name, so "patterns" uses
    // "Editors/GenericPatterns_Tag_Patterns_Size".
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("Generic") + dialogName, QStringLiteral("Tag"), dialogName)));
}

void TestEditorDispatch::passwordsAreMaskedEntries()
{
    QStringList shown;
    bool allMasked = true;
    bool clearTextAnywhere = false;
    m_onDialog = [&](QDialog *dialog) {
        auto *passwords = qobject_cast<GuiLib::PasswordsDialog *>(dialog);
        QVERIFY(passwords);
        for (QLineEdit *entry : passwords->entries()) {
            shown.append(entry->text());
            allMasked = allMasked && entry->echoMode() == QLineEdit::Password;
        }
        // Looks through the text fields and labels of the dialog for the password, which must
        // appear in the masked entries only.
        for (const QTextEdit *edit : dialog->findChildren<QTextEdit *>())
            clearTextAnywhere = clearTextAnywhere || edit->toPlainText().contains("s3cret");
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            clearTextAnywhere = clearTextAnywhere || label->text().contains("s3cret");
        // Empties the second entry, "other", and adds a new one at the end. The expected result
        // then lacks "other" and ends with "new pass": empty entries are dropped and the order of
        // the rest is kept.
        passwords->entries().at(1)->clear();
        QVERIFY(click(dialog, QStringLiteral("Add")));
        // Typed key by key like a user's input, into an entry that the dialog made only now and
        // that has to be masked as well.
        QTest::keyClicks(passwords->entries().last(), QStringLiteral("new pass"));
        QVERIFY(passwords->entries().last()->echoMode() == QLineEdit::Password);
    };
    Call call;
    call.id = QStringLiteral("passwdef");
    // One password contains a space and must come back whole.
    call.value = describe(QStringLiteral("passwdef"), {"s3cret", "other", "third one"});
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled),
             describe(QStringLiteral("passwdef"), {"s3cret", "third one", "new pass"}));
    QCOMPARE(shown, (QStringList{"s3cret", "other", "third one"}));
    QVERIFY(allMasked);
    QVERIFY(!clearTextAnywhere);
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("GenericPasswords"),
                                                  QStringLiteral("Tag"),
                                                  QStringLiteral("Passwords"))));

    // Only empty entries: no passwords. A description of another type
    // starts with one empty entry.
    m_onDialog = [&](QDialog *dialog) {
        auto *passwords = qobject_cast<GuiLib::PasswordsDialog *>(dialog);
        QCOMPARE(passwords->entries().size(), 1);
        QCOMPARE(passwords->entries().first()->text(), QString());
        click(dialog, QStringLiteral("Add"));
    };
    // The item must not turn up as a password. With the entry added above, the dialog ends with
    // two empty ones, and the result is an empty text.
    call.value = describe(QStringLiteral("stringlist"), {"not a password"});
    QCOMPARE(invoke(call, cancelled), QString());
}

void TestEditorDispatch::libraryEditors()
{
    m_owner.pluginData = QStringList{"Alpha", "Beta", "Gamma"};
    QString message;
    QStringList entries;
    m_onDialog = [&](QDialog *dialog) {
        auto *library = qobject_cast<GuiLib::SelectFromLibraryDialog *>(dialog);
        QVERIFY(library);
        message = dialog->findChildren<QLabel *>().value(0)->text();
        entries = texts(dialog->findChild<QListWidget *>(QStringLiteral("entries")));
        // The current value is selected when the dialog opens, before the click below moves the
        // selection to row 2, "Gamma".
        QCOMPARE(library->getCurrentItem(), QStringLiteral("Beta"));
        clickRow(dialog->findChild<QListWidget *>(QStringLiteral("entries")), 2);
    };
    Call call;
    call.id = QStringLiteral("askplugin");
    call.value = QStringLiteral("Beta");
    call.hint = QStringLiteral("Choose one.");
    call.owner = &m_owner;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("Gamma"));
    QCOMPARE(entries, m_owner.pluginData);
    QCOMPARE(message, QStringLiteral("Choose one."));
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("GenericLibrary"), QStringLiteral("Tag"), QStringLiteral("Library"))));

    // The owner's message replaces the hint.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("SelectFromLibMes")},
                                   QStringLiteral("Pick a profile"));
    // The value in the call is still "Beta", so the dialog starts and ends as before and only its
    // message differs.
    QCOMPARE(invoke(call, cancelled), QStringLiteral("Gamma"));
    QCOMPARE(message, QStringLiteral("Pick a profile"));

    // Without an owner there are no entries, and nothing to accept.
    m_onDialog = [&](QDialog *dialog) {
        entries = texts(dialog->findChild<QListWidget *>(QStringLiteral("entries")));
    };
    // The entries come from the owner, so without one the list is empty. The dialog then refuses
    // "Ok", which counts as a cancel: "Beta" stays and the flag is set.
    call.owner = nullptr;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("Beta"));
    QVERIFY(entries.isEmpty());
    QVERIFY(cancelled);
}

void TestEditorDispatch::libraryWithoutEntriesSaysWhy_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("entries"); // what the chooser lists
    QTest::addColumn<QString>("message");     // its text
    const QString missing = QStringLiteral("No preflight library was found: looked in /opt/kit; /opt/own");
    // A note travels in the same list as the entries, marked so that the editor can tell it apart
    // and show its text as a message.
    const QString note = DVCore::libraryNote(missing);
    // The reason follows the owner's message after an empty line. With no entries and no note a
    // general sentence takes its place, and with at least one real entry the note is dropped
    // without a word.
    QTest::newRow("library missing") << "askplugin" << QStringList{note} << QStringList()
                                     << "Choose PDF Profile\n\n" + missing;
    QTest::newRow("nothing offered") << "askplugin" << QStringList() << QStringList()
                                     << "Choose PDF Profile\n\nThe library offers nothing to choose from.";
    QTest::newRow("entries and a note") << "askplugin" << QStringList{"Alpha", note} << QStringList{"Alpha"}
                                        << "Choose PDF Profile";
    // The chooser for several entries shows hint and owner's message on two lines before the
    // reason.
    QTest::newRow("many, library missing") << "askplugin2" << QStringList{note} << QStringList()
                                           << "Choose one.\nChoose Action List(s)\n\n" + missing;
}

// A library chooser whose library is missing or lists nothing says so,
// with the places the library was looked for in, instead of showing a bare
// empty list; a note is never offered as an entry.
void TestEditorDispatch::libraryWithoutEntriesSaysWhy()
{
    QFETCH(QString, id);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, entries);
    QFETCH(QString, message);
    m_owner.pluginData = offered;
    // Both messages are set in every row. "askplugin" reads the first and "askplugin2" the second,
    // and the expected texts show which one was used.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("SelectFromLibMes")},
                                   QStringLiteral("Choose PDF Profile"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("SelectManyFromLibMes")},
                                   QStringLiteral("Choose Action List(s)"));
    QStringList shown;
    QStringList listed;
    m_onDialog = [&](QDialog *dialog) {
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            shown.append(label->text());
        // The dialog for several entries has more than one list. They are all joined here; nothing
        // is chosen yet, so the result is just what is offered.
        for (QListWidget *list : dialog->findChildren<QListWidget *>())
            listed += texts(list);
    };
    // There is nothing to accept in most rows, and only the opened dialog matters here.
    m_answer = QDialog::Rejected;
    Call call;
    call.id = id;
    call.hint = id == QLatin1String("askplugin2") ? QStringLiteral("Choose one.") : QString();
    call.owner = &m_owner;
    bool cancelled = false;
    invoke(call, cancelled);
    QCOMPARE(m_dialogs.size(), 1);
    // On a failure all label texts are printed, since the message may have been put together
    // differently.
    QVERIFY2(shown.contains(message), qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(listed, entries);
}

void TestEditorDispatch::fileTypeEditorsOfferTheDefaultTypes()
{
    QStringList available;
    QStringList chosen;
    m_onDialog = [&](QDialog *dialog) {
        if (auto *list = qobject_cast<GuiLib::SelectFromListDialog *>(dialog)) {
            chosen = list->getCurrentItems();
            const QList<QListWidget *> lists = dialog->findChildren<QListWidget *>();
            for (QListWidget *candidate : lists) {
                // Two kinds of dialog come through here. In the one for several entries the
                // offered list is told from the chosen one by its length, as the chosen one holds
                // two entries at most in this test.
                if (texts(candidate).size() >= 52)
                    available = texts(candidate);
            }
            return;
        }
        available = texts(dialog->findChild<QListWidget *>(QStringLiteral("entries")));
    };
    Call call;
    call.id = QStringLiteral("filetype");
    call.value = QStringLiteral("Adobe PDF (*.pdf)");
    call.owner = &m_owner;
    // A built-in list is offered for file types, so the owner's entry must not show up in it.
    m_owner.pluginData = QStringList{"not offered"};
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("Adobe PDF (*.pdf)"));
    // The exact number of default types. A type added to or taken from them changes all three
    // counts in this test and the limit used to find the list above.
    QCOMPARE(available.size(), 52);
    QVERIFY(available.contains(QStringLiteral("Job Folder")));
    QVERIFY(available.contains(QStringLiteral("Postscript (*.ps)")));

    // "askplugin" of a FileType owner offers them too.
    available.clear();
    call.id = QStringLiteral("askplugin");
    // The item type decides here: although the id is "askplugin", the owner's own entries are not
    // offered.
    call.itemType = QStringLiteral("FileType");
    invoke(call, cancelled);
    QCOMPARE(available.size(), 52);

    // "types": chosen from its own description, result a "types" description.
    available.clear();
    call.id = QStringLiteral("types");
    call.itemType.clear();
    call.value = describe(QStringLiteral("types"), {"Adobe PDF (*.pdf)", "Job Folder"});
    // Nothing is changed in the dialog, so the same two items come back in the same order and
    // under the same type.
    QCOMPARE(invoke(call, cancelled), call.value);
    QCOMPARE(chosen, (QStringList{"Adobe PDF (*.pdf)", "Job Folder"}));
    QCOMPARE(available.size(), 52);
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("GenericTypes"), QStringLiteral("Tag"), QStringLiteral("Types"))));
}

void TestEditorDispatch::askPlugin2KeepsOrder()
{
    m_owner.pluginData = QStringList{"Red", "Green", "Blue"};
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("SelectManyFromLibMes")},
                                   QStringLiteral("Order matters."));
    QString message;
    m_onDialog = [&](QDialog *dialog) {
        auto *list = qobject_cast<GuiLib::SelectFromListDialog *>(dialog);
        QVERIFY(list);
        // The order of the value, "Blue" before "Red", is the reverse of how the owner offers
        // them, which shows that the chosen list does not fall back to the offered order.
        QCOMPARE(list->getCurrentItems(), (QStringList{"Blue", "Red"}));
        for (const QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->text().contains(QLatin1String("Order")))
                message = label->text();
        }
        // With ordering an entry may be chosen again.
        auto *available = part<QListWidget>(dialog, "available");
        QVERIFY(available);
        // Adds the first offered entry to the two chosen ones.
        available->setCurrentRow(0);
        QVERIFY(click(dialog, QStringLiteral("Add >")));
    };
    Call call;
    call.id = QStringLiteral("askplugin2");
    call.value = describe(QStringLiteral("askplugin2"), {"Blue", "Red"});
    call.hint = QStringLiteral("Choose several.");
    call.owner = &m_owner;
    bool cancelled = false;
    const QString result = invoke(call, cancelled);
    XMLValueProcessor processor(result);
    QCOMPARE(processor.m_type, QStringLiteral("askplugin2"));
    // The old entries must still lead in their order. Of the added one only the count is checked,
    // not which entry it is.
    QCOMPARE(processor.m_values.mid(0, 2), (QStringList{"Blue", "Red"}));
    QCOMPARE(processor.m_values.size(), 3);
    // The hint comes first and the owner's message follows on the next line.
    QCOMPARE(message, QStringLiteral("Choose several.\nOrder matters."));
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("GenericLibrary2"),
                                                  QStringLiteral("Tag"),
                                                  QStringLiteral("Library2"))));
}

void TestEditorDispatch::emailAndAccountEditors()
{
    DVCore::EmailInform info;
    info.sendTo = QStringLiteral("a@x.org");
    info.body = QStringLiteral("Hello");
    const QString single = XMLValueProcessor::generateXMLValue(QStringLiteral("einfoedit"),
                                                               QList<DVCore::EmailInform>{info});
    Call call;
    call.id = QStringLiteral("einfoedit");
    call.value = single;
    call.itemType = QStringLiteral("MailSend");
    bool cancelled = false;
    // The dialog is accepted unchanged, so this checks that a value survives the way through its
    // fields and back without a difference.
    QCOMPARE(invoke(call, cancelled), single);
    QCOMPARE(m_dialogs.value(m_dialogs.size() - 1), QStringLiteral("GuiLib::EmailInfoDialog"));
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("MailSend"),
                                                  QStringLiteral("Tag"), QStringLiteral("EInfo"))));

    // The items of another type are not taken: the one info is empty.
    call.value = XMLValueProcessor::generateXMLValue(QStringLiteral("mapeinfoedit"),
                                                     QList<DVCore::EmailInform>{info});
    // The value holds a filled e-mail, but for the other id. The dialog starts empty, and
    // accepting it gives an empty text.
    QCOMPARE(invoke(call, cancelled), QString());

    // The same value now meets the id it was written for and is taken over. The result is parsed
    // and compared by its fields.
    call.id = QStringLiteral("mapeinfoedit");
    const QString map = invoke(call, cancelled);
    const XMLValueProcessor mapped(map);
    QCOMPARE(mapped.m_type, QStringLiteral("mapeinfoedit"));
    QCOMPARE(mapped.m_emails.size(), 1);
    QCOMPARE(mapped.m_emails.first().sendTo, QStringLiteral("a@x.org"));
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("MailSend"),
                                                  QStringLiteral("Tag"),
                                                  QStringLiteral("EInfoMap"))));

    call.id = QStringLiteral("accountsdef");
    // The second item has two semicolons and must come back whole, with the same text behind the
    // first one.
    call.value = describe(QStringLiteral("accountsdef"), {"joe;pw1", "ann;pw;2"});
    QCOMPARE(invoke(call, cancelled), call.value);
    QCOMPARE(m_dialogs.value(m_dialogs.size() - 1), QStringLiteral("GuiLib::EmailAccountsDialog"));
    QVERIFY(m_host->settings.contains(geometryKey(QStringLiteral("MailSend"),
                                                  QStringLiteral("Tag"),
                                                  QStringLiteral("Accounts"))));
    call.value = describe(QStringLiteral("stringlist"), {"joe;pw1"});
    // A description of another type gives no accounts. The dialog was accepted all the same, so
    // the flag stays false and the value becomes empty.
    QCOMPARE(invoke(call, cancelled), QString());
    QVERIFY(!cancelled);
}

void TestEditorDispatch::dataFieldEditors_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("dialogName");
    // The global editor has a name of its own for its settings key, while the other two use their
    // id.
    QTest::newRow("global") << "globaldatafieldsedit" << "GlobalDataFields";
    QTest::newRow("user") << "userdatafieldsedit" << "userdatafieldsedit";
    QTest::newRow("metadata") << "scriptermetadatafieldsedit" << "scriptermetadatafieldsedit";
}

void TestEditorDispatch::dataFieldEditors()
{
    QFETCH(QString, id);
    QFETCH(QString, dialogName);
    QList<DVCore::UniversalData> fields;
    DVCore::UniversalData field;
    field.tag = QStringLiteral("Customer");
    field.scope = id == QLatin1String("scriptermetadatafieldsedit") ? QStringLiteral("XML")
                                                                     : QStringLiteral("myScript");
    field.value = QStringLiteral("ACME");
    fields.append(field);
    // Data fields are taken from a description of any type.
    Call call;
    call.id = id;
    // The type is the global editor's for all three rows. The fields are read nevertheless, and
    // the result must carry the id of the editor that was run.
    call.value = XMLValueProcessor::generateXMLValue(QStringLiteral("globaldatafieldsedit"), fields);
    bool cancelled = false;
    const QString result = invoke(call, cancelled);
    const XMLValueProcessor processor(result);
    QCOMPARE(processor.m_type, id);
    QCOMPARE(processor.m_dataFields.size(), 1);
    QCOMPARE(processor.m_dataFields.first().tag, QStringLiteral("Customer"));
    QCOMPARE(processor.m_dataFields.first().value, QStringLiteral("ACME"));
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("Generic") + dialogName, QStringLiteral("Tag"), dialogName)));

    // No fields: the empty text.
    m_onDialog = [](QDialog *dialog) {
        // Removes fields until the button is disabled, which is the case when none is left, or
        // until a click is not possible at all.
        while (click(dialog, QStringLiteral("Remove"))) {
            if (!DialogTesting::button(dialog, QStringLiteral("Remove"))->isEnabled())
                break;
        }
    };
    // The dialog starts without a field this time, and accepting it gives an empty text and not a
    // description without fields.
    call.value.clear();
    QCOMPARE(invoke(call, cancelled), QString());
}

void TestEditorDispatch::ftpDirectoryEditor()
{
    QString expected;
    bool waitCursor = false;
    m_onDialog = [&](QDialog *dialog) {
        auto *ftp = qobject_cast<GuiLib::FTPDirectoryDialog *>(dialog);
        QVERIFY(ftp);
        // Read while the dialog is open, because it no longer exists when the result is compared.
        expected = ftp->getCurrentDirectory();
        // A widget without a cursor of its own reports its parent's, so the attribute is checked
        // as well to see a wait cursor set on this dialog.
        waitCursor = dialog->testAttribute(Qt::WA_SetCursor)
            && dialog->cursor().shape() == Qt::WaitCursor;
    };
    QMap<QString, QString> related;
    Call call;
    call.id = QStringLiteral("choosedir");
    call.value = QStringLiteral("/in");
    call.related = &related;
    bool cancelled = false;
    const QString result = invoke(call, cancelled);
    QCOMPARE(result, expected);
    QVERIFY(!waitCursor);
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("GenericFTPDir"), QStringLiteral("Tag"), QStringLiteral("FTPDir"))));

    // With a server named the dialog starts busy.
    related.insert(QStringLiteral("FTPServer"), QStringLiteral("127.0.0.1"));
    related.insert(QStringLiteral("FTPPort"), QStringLiteral("1"));
    // Nothing can be chosen from this server, so the dialog is cancelled and the old directory
    // "/in" stays.
    m_answer = QDialog::Rejected;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("/in"));
    QVERIFY(waitCursor);
    QVERIFY(cancelled);
}

void TestEditorDispatch::variablesEditorsWithoutFactoryKeepTheValue()
{
    // cleanup() takes any factory out again, so none is registered here. The editors then give the
    // value back and do not count it as a cancel.
    for (const char *id : {"sltextwithvar", "conditionwithvar"}) {
        Call call;
        call.id = QString::fromLatin1(id);
        call.value = QStringLiteral("kept");
        // With a factory this sub type would show the value, so it is the lack of the factory
        // alone that keeps the dialog away.
        call.subType = call.id;
        bool cancelled = false;
        QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
        QVERIFY(!cancelled);
    }
    QVERIFY(m_dialogs.isEmpty());
}

void TestEditorDispatch::variablesEditorsUseTheFactory_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("subType");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("dialogName");
    // The sub type says what kind of value is stored. Both editors show a value of their own sub
    // type, the single-line one also an "inline" value, and in the other rows the dialog starts
    // empty.
    QTest::newRow("single line, own") << "sltextwithvar" << "sltextwithvar" << "value"
                                      << "SingleLineTextWithVariables";
    QTest::newRow("single line, inline") << "sltextwithvar" << "inline" << "value"
                                         << "SingleLineTextWithVariables";
    QTest::newRow("single line, script expression")
        << "sltextwithvar" << "scriptexp" << "" << "SingleLineTextWithVariables";
    QTest::newRow("condition, own") << "conditionwithvar" << "conditionwithvar" << "value"
                                    << "ConditionWithVariables";
    QTest::newRow("condition, inline") << "conditionwithvar" << "inline" << ""
                                       << "ConditionWithVariables";
}

void TestEditorDispatch::variablesEditorsUseTheFactory()
{
    QFETCH(QString, id);
    QFETCH(QString, subType);
    QFETCH(QString, shown);
    QFETCH(QString, dialogName);
    FakeVariablesFactory factory;
    // The factory is a local variable and only its address is handed over. cleanup() removes it
    // before another editor can run.
    GuiLib::setVariablesDialogFactory(&factory);
    Call call;
    call.id = id;
    call.value = QStringLiteral("value");
    call.subType = subType;
    bool cancelled = false;
    // The result is the factory's answer and not the text it was given, so the value does come
    // from dialogValue().
    QCOMPARE(invoke(call, cancelled), QStringLiteral("[Job.Name]"));
    // The list has one entry, so the dialog was asked for once, with the text expected for this
    // sub type.
    QCOMPARE(factory.texts, QStringList{shown});
    QVERIFY(m_host->settings.contains(
        geometryKey(QStringLiteral("Generic") + dialogName, QStringLiteral("Tag"), dialogName)));
}

// --- External editor ------------------------------------------------------------

void TestEditorDispatch::externalEditorExitCodeOneKeepsTheValue()
{
    // Exit code 1 means that the user changed nothing in the program. It is neither a failure, so
    // there is no warning, nor a cancel, so the flag stays false.
    QVERIFY(writeScript(m_applications.filePath(QStringLiteral("editor.sh")), "exit 1"));
    // A bare file name is looked for in the applications folder.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   QStringLiteral("editor.sh"));
    Call call;
    call.id = QStringLiteral("external");
    call.value = QStringLiteral("/nowhere/settings.xml");
    call.owner = &m_owner;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("/nowhere/settings.xml"));
    QVERIFY(!cancelled);
    QVERIFY(m_warnings.isEmpty());
    // The numbered folder is made before the program starts and is not removed when the value
    // stays.
    QVERIFY(QFileInfo(m_host->getPropertySetsPath() + QStringLiteral("/1")).isDir());
}

void TestEditorDispatch::externalEditorEditsACopy()
{
    QTemporaryDir work;
    const QString original = work.filePath(QStringLiteral("Profile.kfp"));
    {
        QFile file(original);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("original");
    }
    const QString record = work.filePath(QStringLiteral("arguments.txt"));
    // The script writes each argument on a line of its own to the record, then adds " edited" to
    // the file named by the first one, and ends with 0, which means that the edited copy is to be
    // used.
    QVERIFY(writeScript(m_applications.filePath(QStringLiteral("editor.sh")),
                        "printf '%s\\n' \"$@\" > '" + record.toUtf8()
                            + "'\nprintf ' edited' >> \"$1\"\nexit 0"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   m_applications.filePath(QStringLiteral("editor.sh")));
    // The script is expected to get two arguments, the path for %1 and the language for %2; the
    // words around the markers do not appear among them.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalArgForEdit")},
                                   QStringLiteral("-open %1 -lang %2"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalArgForNew")},
                                   QStringLiteral("-new"));
    m_host->languageCode = QStringLiteral("de");
    const QString sets = m_host->getPropertySetsPath();
    // With folders 1 and 2 in place the copy goes to folder 3, under the name of the original
    // file.
    QVERIFY(QDir(sets).mkpath(QStringLiteral("1")));
    QVERIFY(QDir(sets).mkpath(QStringLiteral("2")));

    Call call;
    call.id = QStringLiteral("external");
    call.value = original;
    call.owner = &m_owner;
    bool cancelled = false;
    const QString result = invoke(call, cancelled);
    const QString expected = sets + QStringLiteral("/3/Profile.kfp");
    QCOMPARE(result, expected);
    QVERIFY(!cancelled);
    QCOMPARE(readAll(expected), QStringLiteral("original edited"));
    // The program only ever gets the copy, so other users of the original file do not see the
    // change.
    QCOMPARE(readAll(original), QStringLiteral("original"));
    // The language is the host's code followed by the last two characters of the system locale's
    // name: "de" and "en_US" give "deUS".
    QCOMPARE(readAll(record).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{expected, QStringLiteral("de") + QLocale::system().name().right(2)}));
}

void TestEditorDispatch::externalEditorFailedCopyKeepsTheValue()
{
    // The value names a file whose content can't be read (the process's
    // own memory file: a regular file whose first bytes give an error), so
    // no copy can be made for editing: the editor is not started, the user
    // is told, and the property keeps naming its file, even though the
    // editor would have ended with 0.
    const QString original = QStringLiteral("/proc/self/mem");
    // The test means something only if the path counts as an existing file; otherwise the editor
    // would take the way for a new one.
    QVERIFY(QFileInfo(original).isFile());
    QTemporaryDir work;
    const QString marker = work.filePath(QStringLiteral("ran.txt"));
    // The script leaves a marker, whose absence below proves that the program was never started.
    QVERIFY(writeScript(m_applications.filePath(QStringLiteral("editor.sh")),
                        "echo ran > '" + marker.toUtf8() + "'\nexit 0"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   QStringLiteral("editor.sh"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalArgForEdit")},
                                   QStringLiteral("%1"));
    Call call;
    call.id = QStringLiteral("external");
    call.value = original;
    call.owner = &m_owner;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), original);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(m_warnings.size(), 1);
    QCOMPARE(m_warnings.first().first, QStringLiteral("External editor"));
    // Only the beginning is compared and the rest of the text is left open.
    QVERIFY2(m_warnings.first().second.startsWith(
                 QStringLiteral("Can not copy '%1' for editing").arg(original)),
             qPrintable(m_warnings.first().second));
}

void TestEditorDispatch::externalEditorNewFileArgumentsAndNumbering()
{
    QTemporaryDir work;
    const QString record = work.filePath(QStringLiteral("arguments.txt"));
    // The script records its arguments and creates the file named by the first one, as a program
    // does that is started without a document.
    QVERIFY(writeScript(m_applications.filePath(QStringLiteral("maker")),
                        "printf '%s\\n' \"$@\" > '" + record.toUtf8()
                            + "'\nprintf new > \"$1\"\nexit 0"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   QStringLiteral("maker"));
    // Differs from the arguments for a new file, so the record shows which of the two was used:
    // for editing the language would come first.
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalArgForEdit")},
                                   QStringLiteral("%2 %1"));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalArgForNew")},
                                   QStringLiteral("%1"));
    const QString sets = m_host->getPropertySetsPath();
    // The next number follows the highest one present: only 7 exists, and the result is 8,
    // although 1 to 6 are free.
    QVERIFY(QDir(sets).mkpath(QStringLiteral("7")));

    Call call;
    call.id = QStringLiteral("external");
    call.owner = &m_owner;
    bool cancelled = false;
    // Without a file the application makes a new one under a default name.
    QCOMPARE(invoke(call, cancelled), sets + QStringLiteral("/8/PropertySet"));
    QCOMPARE(readAll(record).trimmed(), sets + QStringLiteral("/8/PropertySet"));
    // A value naming no existing file keeps its base name, without suffix.
    call.value = QStringLiteral("/gone/Settings.joboptions");
    QCOMPARE(invoke(call, cancelled), sets + QStringLiteral("/9/Settings"));
    // The file does not exist, so the arguments for a new file are used again, and the record
    // holds the path alone.
    QCOMPARE(readAll(record).trimmed(), sets + QStringLiteral("/9/Settings"));
    QVERIFY(!cancelled);
}

void TestEditorDispatch::externalEditorProgramsOnlyFromApplicationsFolder_data()
{
    QTest::addColumn<QString>("configured"); // "<outside>" is the outside folder
    QTest::newRow("absolute outside") << "<outside>/tool.sh";
    QTest::newRow("relative leaving") << "../<outsideName>/tool.sh";
}

void TestEditorDispatch::externalEditorProgramsOnlyFromApplicationsFolder()
{
    QFETCH(QString, configured);
    QTemporaryDir outside;
    const QString marker = outside.filePath(QStringLiteral("ran.txt"));
    // Two scripts with the same name write different words to one marker file, which tells the
    // test which of them ran.
    QVERIFY(writeScript(outside.filePath(QStringLiteral("tool.sh")),
                        "echo outside > '" + marker.toUtf8() + "'\nexit 0"));
    QVERIFY(QDir(m_applications.path()).mkpath(QStringLiteral("Tools/bin")));
    // Put two folders down, so the program has to be found by its name anywhere below the
    // applications folder.
    QVERIFY(writeScript(m_applications.filePath(QStringLiteral("Tools/bin/tool.sh")),
                        "echo inside > '" + marker.toUtf8() + "'\nexit 0"));
    configured.replace(QStringLiteral("<outside>"), outside.path());
    // Both temporary folders are expected side by side, so the relative path looks like "../name".
    // Cutting three characters leaves "name", and the configured text becomes "../name/tool.sh".
    configured.replace(QStringLiteral("<outsideName>"),
                       QDir(m_applications.path()).relativeFilePath(outside.path()).mid(3));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   configured);
    Call call;
    call.id = QStringLiteral("external");
    call.owner = &m_owner;
    bool cancelled = false;
    // No file is named by the value, so the program that was found makes a new one in the first
    // numbered folder.
    QVERIFY(invoke(call, cancelled).endsWith(QStringLiteral("/1/PropertySet")));
    QCOMPARE(readAll(marker).trimmed(), QStringLiteral("inside"));
}

void TestEditorDispatch::externalEditorWarnings_data()
{
    QTest::addColumn<QString>("configured"); // "<apps>" is the applications folder
    QTest::addColumn<QByteArray>("script");  // written to <apps>/<file name>; none when empty
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("folderLeft");
    // The warning gives the file name without the configured folder.
    QTest::newRow("absolute, missing") << "/opt/Nowhere/editor.app" << QByteArray() << true
                                       << "Can not find application 'editor.app'" << false;
    // This program exists, but outside the applications folder, so its name is looked for inside
    // and not found there.
    QTest::newRow("outside the folder") << "/bin/sh" << QByteArray() << true
                                        << "Can not find application 'sh'" << false;
    QTest::newRow("relative, leaving the folder") << "../../bin/true" << QByteArray() << true
                                                  << "Can not find application 'true'" << false;
    // Here the file is found, so the numbered folder is already made, and the warning gives the
    // full path of what could not be started.
    QTest::newRow("fails to start") << "notrunnable.sh" << QByteArray("exit 0") << false
                                    << "Failed to start '<apps>/notrunnable.sh'" << true;
    // "exec" replaces the shell with the sleeping program, so ending the process ends the sleep
    // too. The warning uses the file name without its suffix.
    QTest::newRow("times out") << "Slow Editor.sh" << QByteArray("exec sleep 30") << true
                               << "Slow Editor exceeded timeout and will be aborted" << true;
}

void TestEditorDispatch::externalEditorWarnings()
{
    QFETCH(QString, configured);
    QFETCH(QByteArray, script);
    QFETCH(bool, executable);
    QFETCH(QString, warning);
    QFETCH(bool, folderLeft);
    if (!script.isEmpty())
        QVERIFY(writeScript(m_applications.filePath(configured), script, executable));
    m_owner.extraProperties.insert({QStringLiteral("Tag"), QStringLiteral("ExternalApplication")},
                                   configured);
    GuiLib::editorDispatchSeams().externalStartTimeout = 5000;
    // Far below the 30 seconds the slow script sleeps, so the test does not have to wait for it.
    // The limit for starting is left long, so that a busy machine does not turn this into a failed
    // start.
    GuiLib::editorDispatchSeams().externalFinishTimeout = 200;
    Call call;
    call.id = QStringLiteral("external");
    call.value = QStringLiteral("kept");
    call.owner = &m_owner;
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
    // A program that can't be used is not a cancel: the user gets exactly one warning, the value
    // stays and the flag is not set.
    QVERIFY(!cancelled);
    QCOMPARE(m_warnings.size(), 1);
    QCOMPARE(m_warnings.first().first, QStringLiteral("External editor"));
    QCOMPARE(m_warnings.first().second,
             warning.replace(QStringLiteral("<apps>"), m_applications.path()));
    // Once the application is found its numbered folder stays behind.
    QCOMPARE(QFileInfo(m_host->getPropertySetsPath() + QStringLiteral("/1")).isDir(), folderLeft);
}

void TestEditorDispatch::externalEditorWithoutApplicationKeepsTheValue()
{
    Call call;
    call.id = QStringLiteral("external");
    call.value = QStringLiteral("kept");
    bool cancelled = false;
    // No owner, then an owner without an application.
    QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
    call.owner = &m_owner;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
    QVERIFY(!cancelled);
    QVERIFY(m_warnings.isEmpty());
    // With no program named, the editor stops before it makes any folder, and it gives no warning
    // either.
    QVERIFY(!QFileInfo::exists(m_host->getPropertySetsPath()));
}

// --- Print settings -----------------------------------------------------------------

void TestEditorDispatch::printSettingsArePacked()
{
    // No printing system is asked for its default printer.
    DVCore::PrinterHelper::setPrograms(QStringLiteral("/nonexistent/lpstat"),
                                       QStringLiteral("/nonexistent/lp"));
    GuiLib::EditorDispatchSeams &seams = GuiLib::editorDispatchSeams();
    QString title;
    // Plays the user: it changes four settings and accepts, so that the packed value can be
    // checked for each of them.
    seams.runPrintDialog = [&](QPrinter *printer, QWidget *, const QString &caption) {
        title = caption;
        printer->setCopyCount(3);
        printer->setPageSize(QPageSize(QPageSize::A5));
        printer->setPageOrientation(QPageLayout::Landscape);
        printer->setColorMode(QPrinter::GrayScale);
        return true;
    };
    Call call;
    call.id = QStringLiteral("printsettings");
    bool cancelled = false;
    const QString packed = invoke(call, cancelled);
    QCOMPARE(title, QStringLiteral("Editor: Property"));
    QString settingsText;
    QString formatText;
    // The packed value holds two texts, one with the print settings and one with the page format,
    // which are parsed separately below.
    QVERIFY(DVCore::PrinterHelper::unpackPrintSettings(packed, settingsText, formatText));
    DVCore::PrinterHelper::PrintOptions settings;
    DVCore::PrinterHelper::PrintOptions format;
    QVERIFY(DVCore::PrinterHelper::initPrintSettings(settingsText, settings));
    QVERIFY(DVCore::PrinterHelper::initPageFormat(formatText, format));
    QCOMPARE(settings.value(QStringLiteral("copies")), QStringLiteral("3"));
    // The settings use the printing system's own words: grey scale is "monochrome" and landscape
    // is orientation "4".
    QCOMPARE(settings.value(QStringLiteral("print-color-mode")), QStringLiteral("monochrome"));
    QCOMPARE(format.value(QStringLiteral("media")), QStringLiteral("A5"));
    QCOMPARE(format.value(QStringLiteral("orientation-requested")), QStringLiteral("4"));

    // The stored value comes back into the dialog; options it does not show
    // are kept; a cancel keeps the value.
    settings.insert(QStringLiteral("job-priority"), QStringLiteral("80"));
    const QString stored = DVCore::PrinterHelper::packPrintSettings(
        DVCore::PrinterHelper::flattenOptions(settings), formatText);
    // These starting values differ from the expected 3, A5 and landscape, so a dialog that never
    // opened could not pass the comparisons.
    int copies = 0;
    QPageSize::PageSizeId size = QPageSize::Custom;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    bool accept = false;
    seams.runPrintDialog = [&](QPrinter *printer, QWidget *, const QString &) {
        copies = printer->copyCount();
        size = printer->pageLayout().pageSize().id();
        orientation = printer->pageLayout().orientation();
        return accept;
    };
    call.value = stored;
    // The first run is a cancel, as "accept" is still false. The dialog was filled from the stored
    // value, and the same text comes back.
    QCOMPARE(invoke(call, cancelled), stored);
    QVERIFY(cancelled);
    QCOMPARE(copies, 3);
    QCOMPARE(size, QPageSize::A5);
    QCOMPARE(orientation, QPageLayout::Landscape);

    // The function reads the variable when it is called, so the second run accepts without a new
    // function.
    accept = true;
    cancelled = false;
    QVERIFY(DVCore::PrinterHelper::unpackPrintSettings(invoke(call, cancelled), settingsText,
                                                       formatText));
    QVERIFY(DVCore::PrinterHelper::initPrintSettings(settingsText, settings));
    QCOMPARE(settings.value(QStringLiteral("job-priority")), QStringLiteral("80"));
    QVERIFY(!cancelled);

    // A damaged value still opens the dialog.
    copies = 0;
    call.value = QStringLiteral("<MacPrintSettings><broken");
    invoke(call, cancelled);
    QCOMPARE(copies, 1);
    // Neither init() nor cleanup() touches the program names, so the test sets them back itself.
    DVCore::PrinterHelper::setPrograms(QString(), QString());
}

void TestEditorDispatch::realPrintDialogCancelled()
{
#if defined(__SANITIZE_THREAD__)
    // The print dialog's file system model runs a thread of Qt's own whose
    // waits the ThreadSanitizer shim cannot follow; the packing of the
    // dialog's settings is tested through the seam above in every build.
    QSKIP("Qt's file system model thread is opaque to ThreadSanitizer");
#endif
    // As in the test above, no printing system is asked, so the test does not depend on the
    // printers of the machine.
    DVCore::PrinterHelper::setPrograms(QStringLiteral("/nonexistent/lpstat"),
                                       QStringLiteral("/nonexistent/lp"));
    // Needed for the real dialog: the function that init() put in place would mark this test as
    // failed.
    GuiLib::resetEditorDispatchSeams();
    QString title;
    // Ends with this function, so that it never fires into a later test.
    QTimer answer;
    answer.setSingleShot(true);
    // The active modal widget is taken as any dialog, since only its title is read and it is then
    // rejected. Like a user's cancel, this must keep the value and set the flag.
    answer.callOnTimeout([&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        TestSupport::saveScreenshot(dialog, QStringLiteral("print-dialog"));
        dialog->reject();
    });
    // Started before the editor call, which returns only once the dialog is closed.
    answer.start(0);
    Call call;
    call.id = QStringLiteral("printsettings");
    // This is not a packed value, and the dialog opens all the same.
    call.value = QStringLiteral("kept");
    bool cancelled = false;
    QCOMPARE(invoke(call, cancelled), QStringLiteral("kept"));
    QVERIFY(cancelled);
    QCOMPARE(title, QStringLiteral("Editor: Property"));
    DVCore::PrinterHelper::setPrograms(QString(), QString());
}

// Makes a main() with a QApplication, which the widgets need. The generated file after it holds
// the class's meta object code, as the class is declared in a source file.
QTEST_MAIN(TestEditorDispatch)
#include "tst_editordispatch.moc"
