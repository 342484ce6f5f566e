// The new-flow wizard: the frame and its page paths, the pages and the
// dialogs driven as an operator would, and the flow each path writes.
#include "wizardtesting.h"
#include "guilib/tests/doubles/dialogtesting.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/flowwizard/wizreceive.h"
#include "designer/flowwizard/wizsorting.h"
#include "core/environment/envmanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlvalueprocessor.h"
#include "tests/support/screenshots.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <memory>

using namespace Omvika;
using namespace WizardTesting;

namespace {

// Builds the wizard with the same window flags as FlowWizardLink, but shows it instead of running
// exec, so control returns to the test and it can click the buttons itself. Showing matters
// because a child page reports isVisible only while its window is shown. Accepting or cancelling
// hides the dialog without deleting it, so result(), flow() and the pages can still be read
// afterwards.
std::unique_ptr<FlowWizard> newWizard()
{
    auto wizard = std::make_unique<FlowWizard>(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    wizard->show();
    return wizard;
}

// Selects a title-page entry by its text, not its row, since a customised entry at the top shifts
// the rows. The helper returns void because a failing QCOMPARE leaves the function with a plain
// return.
void chooseEntry(FlowWizard *wizard, const QString &text)
{
    QListWidget *list = wizard->titlePage()->entryList();
    const QList<QListWidgetItem *> items = list->findItems(text, Qt::MatchExactly);
    QCOMPARE(items.size(), 1);
    list->setCurrentItem(items.first());
}

// Gives the names in the order the header holds them; the comparison that uses this checks the
// order too.
QStringList headerFieldNames(const DVCore::Flow &flow)
{
    QStringList names;
    for (const DVCore::FlowObjectField &f : flow.getHeader().getFields())
        names.append(f.getName());
    return names;
}

// A sample package: a zip holding "flow.xml" of a flow with that name and
// description.
QString makePackage(const QString &folder, const QString &file, const QString &name,
                    const QString &description)
{
    // Removed with its contents when the function returns; what stays is the archive, which is why
    // that is written to `folder` and not here.
    QTemporaryDir content;
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow(QStringLiteral("7")));
    DVCore::FlowObject header = flow->getHeader();
    header.createField(QStringLiteral("Name")).setValue(name);
    header.createField(QStringLiteral("Description")).setValue(description);
    // A failed save or compression gives an empty string, and callers check for that before they
    // use the path.
    if (!flow->save(content.filePath(QStringLiteral("flow.xml")), false))
        return QString();
    const QString archive = folder + QLatin1Char('/') + file;
    if (!ZipHelper::compressFolderContents(content.path(), archive, false, QString(), -1))
        return QString();
    return archive;
}

// Reads the rows top to bottom, including hidden ones, as item() and count() take no notice of
// visibility.
QStringList listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// Parses the XML text stored inside the "EmailInfo" field. The object is allocated here and
// belongs to the caller, who puts it in a unique_ptr.
DVCore::XMLValueProcessor *emailValue(const DVCore::FlowObject &object)
{
    return new DVCore::XMLValueProcessor(field(object, "EmailInfo"));
}

} // namespace

// Each test builds its own wizard, so answers do not pass from one to the next. What they do share
// is process-wide: the samples folder, the file opener and the EnvManager setup. A test that
// changes one of these sets it back to a neutral value at its end. Many tests reach into public
// members such as m_Results or call resetPage directly to prepare a page without walking through
// its dialogs.
class tst_FlowWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frameStartsOnTitlePage();
    void blankFlowFinishedOnTitlePage();
    void namePageWritesHeaderAndSummary();
    void backRebuildsThePath();
    void cancelHandsBackNothing();
    void customisedEntry_data();
    void customisedEntry();
    void receiveAndSortFinishedOnTitlePage();
    void samplePackagesListedAndChosen();
    void samplesPageSaysWhereItLooked_data();
    void samplesPageSaysWhereItLooked();
    void ftpAddressNormalised_data();
    void ftpAddressNormalised();
    void ftpDialogFieldsAndPage();
    void ftpPageWritesReceivers();
    void mailDialogAndPage();
    void fileTypeDialog();
    void patternAndFolderDialogs();
    void sortingRulesBuildFolders();
    void sortingPageRemoveAndEdit();
    void notificationDialogAndPage();
    void notificationsWriteMailSenders();
};

// Qt Test runs this once, before the first test. It points the samples folder at a path that does
// not exist, so sample packages present on the machine cannot influence a test that does not set a
// folder of its own.
void tst_FlowWizard::initTestCase()
{
    QTemporaryDir none;
    WizImportSamplesPage::setSamplesFolder(none.path() + QStringLiteral("/missing"));
}

// Checks the wizard as it appears before any click. The expected size is written as numbers and
// not as kWidth and kHeight, so a change of those constants shows up here.
void tst_FlowWizard::frameStartsOnTitlePage()
{
    auto wizard = newWizard();
    QCOMPARE(wizard->size(), QSize(525, 330));
    QCOMPARE(wizard->minimumSize(), QSize(525, 330));
    QCOMPARE(wizard->maximumSize(), QSize(525, 330));
    QCOMPARE(wizard->windowTitle(), QStringLiteral("Create new flow"));
    QCOMPARE(wizard->previousButton()->text(), QStringLiteral("< Previous"));
    QCOMPARE(wizard->nextButton()->text(), QStringLiteral("Next >"));
    // One button stands for the four: equalizeWidths gives them one common width, and equal
    // minimum and maximum prove that a layout cannot stretch any of them.
    const int width = wizard->nextButton()->minimumWidth();
    for (QPushButton *button : {wizard->cancelButton(), wizard->previousButton(),
                                wizard->nextButton(), wizard->finishButton()}) {
        QCOMPARE(button->minimumWidth(), width);
        QCOMPARE(button->maximumWidth(), width);
    }
    QCOMPARE(listTexts(wizard->titlePage()->entryList()),
             (QStringList{"Blank flow", "Receive and sort files", "Import sample flows"}));
    QCOMPARE(wizard->titlePage()->entryList()->currentRow(), 0);
    // Index 0 is the condition updateBtnsEnabling uses to disable Previous.
    QVERIFY(!wizard->previousButton()->isEnabled());
    QVERIFY(wizard->nextButton()->isEnabled());
    QVERIFY(wizard->nextButton()->isDefault());
    QVERIFY(wizard->titlePage()->isVisible());
    QVERIFY(!wizard->namePage()->isVisible());
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("title-page"));
    // The values that travel in variants are known by their names.
    for (const char *name : {"SflowInfo", "SortingTypesResults", "SortingPatternResults"})
        QVERIFY2(QMetaType::fromName(name).isValid(), name);

    // No current entry: Next is unavailable and Finish the default.
    wizard->titlePage()->entryList()->setCurrentItem(nullptr);
    // Both checks cover one branch of updateBtnsEnabling: when the page refuses Next, that button
    // is disabled and the default role moves to Finish in the same step.
    QVERIFY(!wizard->nextButton()->isEnabled());
    QVERIFY(wizard->finishButton()->isDefault());
}

// The shortest route: Finish without pressing Next. finishButtonClicked then has to ask the title
// page for the path itself, and the name page writes its answers although it was not shown.
void tst_FlowWizard::blankFlowFinishedOnTitlePage()
{
    auto wizard = newWizard();
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    std::unique_ptr<DVCore::Flow> flow = wizard->takeFlow();
    QVERIFY(flow);
    // An ordered comparison, so a field added, dropped or moved in the header makes it fail.
    QCOMPARE(headerFieldNames(*flow), (QStringList{"TimeStamp", "FlowFolder", "LastObjId", "Type",
                                                   "Name", "Running", "Description"}));
    const DVCore::FlowObject header = flow->getHeader();
    QCOMPARE(field(header, "Type"), QStringLiteral("Flow"));
    // The name edit was left empty, and the field is still written, with an empty value.
    QCOMPARE(field(header, "Name"), QString());
    QCOMPARE(field(header, "Running"), QStringLiteral("No"));
    QCOMPARE(field(header, "Description"), QString());
    QVERIFY(flow->getFlowObjects().isEmpty());
    QVERIFY(wizard->importList().isEmpty());
}

// Walks the blank path of three pages, title, name and summary, and compares what the summary
// shows with what the flow receives.
void tst_FlowWizard::namePageWritesHeaderAndSummary()
{
    auto wizard = newWizard();
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QCOMPARE(wizard->currentIndex(), 1);
    QVERIFY(wizard->namePage()->isVisible());
    QVERIFY(!wizard->titlePage()->isVisible());
    QVERIFY(wizard->previousButton()->isEnabled());
    QVERIFY(wizard->nextButton()->isDefault());
    // Outer spaces, a colon and a slash are typed on purpose: the summary repeats the name as
    // typed, while the flow gets a cleaned one.
    QTest::keyClicks(wizard->namePage()->nameEdit(), QStringLiteral("  Orders: in/out  "));
    // The markup has to come through as literal text, both in the summary viewer and in the header
    // field.
    wizard->namePage()->descriptionEdit()->setPlainText(QStringLiteral("Sorts <b>orders</b>"));
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("name-page"));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QVERIFY(wizard->summaryPage()->isVisible());
    QVERIFY(!wizard->nextButton()->isEnabled());
    QVERIFY(wizard->finishButton()->isDefault());
    QCOMPARE(wizard->summaryPage()->summaryViewer()->toPlainText(),
             QStringLiteral("- Flow name: \"  Orders: in/out  \"\n"
                            "- Flow description: \"Sorts <b>orders</b>\"\n"));
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("summary-page-blank"));
    // Next on the last page (an entry pressing it) runs nowhere.
    emit wizard->summaryPage()->signalForNext();
    // The summary is at index 2 of a path of 3, so 2 + 1 >= 3 stops nextButtonClicked before it
    // touches the index.
    QCOMPARE(wizard->currentIndex(), 2);
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    std::unique_ptr<DVCore::Flow> flow = wizard->takeFlow();
    QVERIFY(flow);
    // The name as written: outer spaces are trimmed, and the colon and the slash each become an
    // underscore, so "  Orders: in/out  " turns into "Orders_ in_out".
    QCOMPARE(field(flow->getHeader(), "Name"), QStringLiteral("Orders_ in_out"));
    QCOMPARE(field(flow->getHeader(), "Description"), QStringLiteral("Sorts <b>orders</b>"));
}

// Goes forward on one path, returns to the title page and takes another, to show that the path is
// built anew on Next from index 0 while typed text stays in its page.
void tst_FlowWizard::backRebuildsThePath()
{
    QTemporaryDir samples;
    QVERIFY(!makePackage(samples.path(), QStringLiteral("a.sflow"), QStringLiteral("Alpha"),
                         QStringLiteral("first"))
                 .isEmpty());
    // A real package is needed here, since Finish must import something for importList to be
    // compared.
    WizImportSamplesPage::setSamplesFolder(samples.path());
    auto wizard = newWizard();
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QTest::keyClicks(wizard->namePage()->nameEdit(), QStringLiteral("Kept"));
    QTest::mouseClick(wizard->previousButton(), Qt::LeftButton);
    QCOMPARE(wizard->currentIndex(), 0);
    QVERIFY(wizard->titlePage()->isVisible());
    chooseEntry(wizard.get(), QStringLiteral("Import sample flows"));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QVERIFY(wizard->importSamplesPage()->isVisible());
    QVERIFY(!wizard->nextButton()->isEnabled());
    QVERIFY(wizard->finishButton()->isDefault());
    // The blank path had three pages; two are left, the title page and the import page, so nothing
    // of the old path was kept.
    QCOMPARE(wizard->m_PagePath.size(), 2);
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    // The import path puts its result into importList and creates no flow. The name page still
    // holds text, but it is off the path and so writes nothing.
    QVERIFY(!wizard->flow());
    QCOMPARE(wizard->importList(), QStringList{samples.filePath(QStringLiteral("a.sflow"))});
    // Back calls resetPage on the page it leaves; the text surviving shows that the name page's
    // reset does not clear the edit.
    QCOMPARE(wizard->namePage()->nameEdit()->text(), QStringLiteral("Kept"));
    // The static folder setting would otherwise keep naming `samples`, which is deleted when this
    // function ends.
    WizImportSamplesPage::setSamplesFolder(samples.path() + QStringLiteral("/missing"));
}

// Cancel goes to QDialog::reject and not through finishButtonClicked, so addInfoToFlow is not run
// and neither result is filled, even with a name typed.
void tst_FlowWizard::cancelHandsBackNothing()
{
    auto wizard = newWizard();
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QTest::keyClicks(wizard->namePage()->nameEdit(), QStringLiteral("x"));
    QTest::mouseClick(wizard->cancelButton(), Qt::LeftButton);
    QCOMPARE(wizard->result(), int(QDialog::Rejected));
    QVERIFY(!wizard->flow());
    QVERIFY(wizard->importList().isEmpty());
}

// Rows for customisedEntry, which Qt Test runs once per row. In the "file missing" row the second
// value has no effect, because without the file there is no entry to activate.
void tst_FlowWizard::customisedEntry_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("activate"); // Next through the list, else Finish
    QTest::newRow("finish") << true << false;
    QTest::newRow("activated") << true << true;
    QTest::newRow("file missing") << false << false;
}

// Builds a small installation in a temporary folder whose customization file names a document,
// then checks that the title page offers it as the first entry, and that choosing it opens the
// document and accepts the wizard with no flow.
void tst_FlowWizard::customisedEntry()
{
    QFETCH(bool, fileExists);
    QFETCH(bool, activate);
    // An installation: <root>/bin/lomvard with "Customization" above it.
    QTemporaryDir install;
    // Resolves symbolic links in the temporary path. The path the wizard opens is later compared
    // as a string with one built from this root, so both need the same spelling.
    const QString root = QFileInfo(install.path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Customization")));
    QFile program(root + QStringLiteral("/bin/lomvard"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.close();
    const QString wizardFile = root + QStringLiteral("/wizard.html");
    // An empty file is enough: its existence alone decides whether the entry is listed. The handle
    // closes at the end of the block.
    if (fileExists) {
        QFile file(wizardFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile customization(root + QStringLiteral("/Customization/Designer.xml"));
    QVERIFY(customization.open(QIODevice::WriteOnly));
    // ProductName supplies the text of the extra entry, "Acme Flow" below, and FlowWizard the file
    // to open.
    customization.write(QStringLiteral("<Customization><ProductIdentity><ProductName>Acme Flow"
                                       "</ProductName></ProductIdentity><FlowWizard>%1</FlowWizard>"
                                       "</Customization>")
                            .arg(wizardFile)
                            .toUtf8());
    customization.close();
    // argv points into this byte array, so it needs a name of its own and must live as long as
    // argv is in use.
    const QByteArray argv0 = QFile::encodeName(program.fileName());
    const char *argv[] = {argv0.constData(), nullptr};
    DVCore::EnvManager::setUseProcessExecutable(false);
    DVCore::EnvManager::initialize(QStringLiteral("Designer.xml"), QStringLiteral("Lomvard"),
                                   QStringLiteral("Lomvard"), argv);
    QStringList opened;
    // Replaces the real opener with one that records the path, so no outside program starts. The
    // lambda refers to the local `opened`, which is why another opener has to be installed before
    // the function ends.
    WizTitlePage::setFileOpener([&opened](const QString &path) {
        opened.append(path);
        return true;
    });

    auto wizard = newWizard();
    QListWidget *entries = wizard->titlePage()->entryList();
    // With the file missing, the list is the same as without any customization and Next stays
    // available.
    if (!fileExists) {
        QCOMPARE(listTexts(entries),
                 (QStringList{"Blank flow", "Receive and sort files", "Import sample flows"}));
        QVERIFY(wizard->nextButton()->isEnabled());
    } else {
        QCOMPARE(listTexts(entries), (QStringList{"Acme Flow", "Blank flow", "Receive and sort files",
                                                  "Import sample flows"}));
        QCOMPARE(entries->currentRow(), 0);
        // This entry has no page to go to, so Next is disabled and Finish becomes the default.
        QVERIFY(!wizard->nextButton()->isEnabled());
        QVERIFY(wizard->finishButton()->isDefault());
        TestSupport::saveScreenshot(wizard.get(), QStringLiteral("title-page-customised"));
        // Two ways to the same end. Activation asks for Next through the page, where
        // nextButtonClicked does not depend on the button being enabled; otherwise the Finish
        // button is clicked.
        if (activate)
            emit entries->itemActivated(entries->item(0));
        else
            QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
        QCOMPARE(wizard->result(), int(QDialog::Accepted));
        // Comparing the whole list proves that the document was opened exactly once, by either
        // way.
        QCOMPARE(opened, QStringList{wizardFile});
        QVERIFY(!wizard->flow());
        QVERIFY(wizard->importList().isEmpty());
        // The path still holds just the title page, since the entry was dealt with there.
        QCOMPARE(wizard->m_PagePath.size(), 1);
    }
    // Ends the process-wide environment set up above, so the following tests do not run with this
    // customization.
    DVCore::EnvManager::finalize();
    WizTitlePage::setFileOpener([](const QString &) { return true; });
}

// Finishes the sorting path from the title page. The path is built on the first Finish; the two
// receive pages then each hold the wizard back once, and the third Finish writes the flow from
// pages that were left untouched.
void tst_FlowWizard::receiveAndSortFinishedOnTitlePage()
{
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // A receiver without a server is refused by the server: Finish first
    // shows each receive page never shown and names the field to fill.
    BoxAnswerer answerer;
    // The click opens a modal message box and does not return until that is closed. The answerer
    // declared above does so and keeps the text in `boxes`, so it has to exist before the click.
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QVERIFY(!wizard->flow());
    QVERIFY(wizard->ftpReceivePage()->isVisible());
    QVERIFY(answerer.boxes.first().contains(QLatin1String("\"FTP server and directory\"")));
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("finish-asks-for-ftp-server"));
    // The FTP page now counts as visited, so the search in showReceivePageWithoutServer goes on to
    // the mail page.
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    QTRY_COMPARE(answerer.boxes.size(), 2);
    QVERIFY(!wizard->flow());
    QVERIFY(wizard->mailReceivePage()->isVisible());
    QVERIFY(answerer.boxes.last().contains(QLatin1String("\"Incoming mail server\"")));
    // Both pages shown and left empty: no receivers, the flow is built.
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    // The count is still 2: a page holds Finish back just once, even if it is left empty.
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    std::unique_ptr<DVCore::Flow> flow = wizard->takeFlow();
    QVERIFY(flow);
    QVERIFY(flow->getFlowObjects(QStringLiteral("FTPReceive")).isEmpty());
    QVERIFY(flow->getFlowObjects(QStringLiteral("MailReceive")).isEmpty());
    QVERIFY(flow->getFlowObjects(QStringLiteral("MailSend")).isEmpty());

    QList<DVCore::FlowObject> input;
    // Sorting targets are of type "Folder" as well, so the input folder has to be picked out by
    // its name.
    for (const DVCore::FlowObject &folder : flow->getFlowObjects(QStringLiteral("Folder"))) {
        if (field(folder, "Name") == QStringLiteral("Input folder"))
            input.append(folder);
    }
    QCOMPARE(input.size(), 1);
    QCOMPARE(field(input.first(), "Path"), QStringLiteral("#automanaged#"));
    const QString inputId = input.first().getProperty(QStringLiteral("Id"));

    // The sorting page never shown: "PDF Files" and "All other files".
    const QList<DVCore::FlowObject> sorted = connectionsFrom(*flow, QStringLiteral("Filter"), inputId);
    // A page that was never shown supplies two rules. Once it is shown it starts with the
    // catch-all alone, as sortingRulesBuildFolders checks.
    QCOMPARE(sorted.size(), 2);
    // "Destobject" holds the id of the element a connection ends at, so the folder can be looked
    // up from it. The specific rule comes first and the catch-all last.
    const DVCore::FlowObject pdf = flow->getFlowObject(field(sorted.at(0), "Destobject"));
    const DVCore::FlowObject other = flow->getFlowObject(field(sorted.at(1), "Destobject"));
    QCOMPARE(field(pdf, "Name"), QStringLiteral("PDF Files"));
    // Folders are stacked at x 375, each one step of 75 below the one before: 75, then 150.
    QCOMPARE(position(pdf), QStringLiteral("375,75"));
    QCOMPARE(field(other, "Name"), QStringLiteral("All other files"));
    QCOMPARE(position(other), QStringLiteral("375,150"));
    // Compare notificationsWriteMailSenders, where the folders feed mail senders and the same
    // field is "No".
    QCOMPARE(field(pdf, "StripUnikName"), QStringLiteral("Yes"));
    QString type;
    bool ok = false;
    // The call also reports, through `type`, which kind of list the field holds; a rule made from
    // file types gives "types".
    QCOMPARE(sorted.at(0).getFieldAsValues(QStringLiteral("IncludeMask"), type, &ok),
             QStringList{"*.pdf"});
    QCOMPARE(type, QStringLiteral("types"));
    // The catch-all takes "All Files" and excludes the masks of the rule before it, here "*.pdf",
    // so a file that matches that rule is not meant for both folders.
    QCOMPARE(sorted.at(1).getFieldAsValues(QStringLiteral("ExcludeMask"), type, &ok),
             QStringList{"*.pdf"});
    QCOMPARE(field(sorted.at(1), "IncludeMask"), QStringLiteral("All Files"));
    QCOMPARE(wizard->m_FolderMap.value(QStringLiteral("PDF Files")), pdf.getProperty(QStringLiteral("Id")));
}

// Puts five archives in the folder, three usable and two not, and follows them from the list on
// the page to the import list, first with nothing checked and then with the default marks.
void tst_FlowWizard::samplePackagesListedAndChosen()
{
    QTemporaryDir samples;
    QStringList paths;
    // Two packages carry the same flow name on purpose: a page that told packages apart by name
    // would lose one of them.
    for (const auto &[file, name] : {std::pair{"one.sflow", "Proof loop"},
                                     std::pair{"two.sflow", "Hot folder"},
                                     std::pair{"three.sflow", "Hot folder"}}) {
        // The description contains the file name, which lets the test tell the two "Hot folder"
        // rows apart later.
        paths.append(makePackage(samples.path(), QString::fromLatin1(file), QString::fromLatin1(name),
                                 QStringLiteral("About ") + QString::fromLatin1(file)));
        QVERIFY(!paths.last().isEmpty());
    }
    // Not a zip, and a zip without "flow.xml": both left out silently.
    QFile broken(samples.filePath(QStringLiteral("broken.sflow")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a zip");
    broken.close();
    QTemporaryDir other;
    QFile stray(other.filePath(QStringLiteral("readme.txt")));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();
    // A valid archive whose one entry is "readme.txt", so opening it succeeds and the search for
    // the flow is what fails.
    QVERIFY(ZipHelper::compressFolderContents(
        other.path(), samples.filePath(QStringLiteral("empty.sflow")), false, QString(), -1));
    WizImportSamplesPage::setSamplesFolder(samples.path());

    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Import sample flows"));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizImportSamplesPage *page = wizard->importSamplesPage();
    QListWidget *list = page->packageList();
    // Five archives less the two unusable ones.
    QCOMPARE(list->count(), 3);
    QStringList names = listTexts(list);
    // The order of rows is not part of what is checked, so both sides are sorted before they are
    // compared.
    names.sort();
    QCOMPARE(names, (QStringList{"Hot folder", "Hot folder", "Proof loop"}));
    QStringList listed;
    for (int row = 0; row < list->count(); ++row) {
        QCOMPARE(list->item(row)->checkState(), Qt::Checked);
        // The path travels in the item's user data as an SflowInfo, since the visible text is not
        // unique.
        listed.append(list->item(row)->data(Qt::UserRole).value<SflowInfo>().filePath);
    }
    listed.sort();
    QStringList expected = paths;
    expected.sort();
    QCOMPARE(listed, expected);
    QVERIFY(!page->lastScratchFolder().isEmpty());
    // The page reports the last scratch folder it used; the folder must be gone by now, so that
    // reading packages leaves nothing on disk.
    QVERIFY(!QFileInfo::exists(page->lastScratchFolder()));
    QCOMPARE(page->noneFoundText(), QString());
    QVERIFY(list->isVisible());

    list->setCurrentRow(1);
    // Row 1 may be any of the three packages. The expected text is therefore made from that row's
    // own path: for "two.sflow" it is "About two.sflow".
    const SflowInfo info = list->item(1)->data(Qt::UserRole).value<SflowInfo>();
    QCOMPARE(page->descriptionViewer()->toPlainText(),
             QStringLiteral("About ") + QFileInfo(info.filePath).fileName());
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("sample-import-page"));
    // Without a current row the viewer must be emptied; otherwise it would go on showing the
    // description of a package that is no longer selected.
    list->setCurrentItem(nullptr);
    QCOMPARE(page->descriptionViewer()->toPlainText(), QString());

    // Back and in again keeps the check marks.
    list->item(0)->setCheckState(Qt::Unchecked);
    // Back calls the page's resetPage and Next calls it again, so the mark must outlive two
    // resets.
    QTest::mouseClick(wizard->previousButton(), Qt::LeftButton);
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked);

    QTest::mouseClick(DialogTesting::button(page, QStringLiteral("Clear selection")), Qt::LeftButton);
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    // Accepting with nothing checked is allowed and yields an empty import list.
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    QVERIFY(!wizard->flow());
    QCOMPARE(wizard->importList(), QStringList());

    // Finished on the title page: every package, all checked at first.
    auto second = newWizard();
    chooseEntry(second.get(), QStringLiteral("Import sample flows"));
    // The import page was not shown in this wizard, so the packages have to be read during Finish
    // itself.
    QTest::mouseClick(second->finishButton(), Qt::LeftButton);
    QStringList imported = second->importList();
    imported.sort();
    QCOMPARE(imported, expected);
    WizImportSamplesPage::setSamplesFolder(samples.path() + QStringLiteral("/missing"));
}

// Rows of folder, files and expected wording. An empty file list means that the folder itself is
// not created. A list with one empty name creates the folder and puts nothing in it. The last row
// holds files that are not packages.
void tst_FlowWizard::samplesPageSaysWhereItLooked_data()
{
    QTest::addColumn<QString>("folder"); // below a temporary folder
    QTest::addColumn<QStringList>("files"); // made in it: empty, or not a package
    QTest::addColumn<QString>("says");
    QTest::newRow("missing folder") << QStringLiteral("samples/flows") << QStringList()
                                    << QStringLiteral("does not exist");
    QTest::newRow("empty folder") << QStringLiteral("flows") << QStringList{QString()}
                                  << QStringLiteral("holds no sample flow package");
    QTest::newRow("only unreadable packages")
        << QStringLiteral("flows") << QStringList{QStringLiteral("broken.sflow"), QStringLiteral("notes.txt")}
        << QStringLiteral("holds no sample flow package");
}

// A build without sample packages: the page says so and names the folder
// it looked in instead of showing an empty list; Finish imports nothing.
void tst_FlowWizard::samplesPageSaysWhereItLooked()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, says);
    QTemporaryDir root;
    const QString samples = root.filePath(folder);
    for (const QString &file : std::as_const(files)) {
        // Made inside the loop, so the row without files leaves the folder missing.
        QVERIFY(QDir().mkpath(samples));
        if (file.isEmpty())
            continue;
        QFile junk(samples + QLatin1Char('/') + file);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a zip");
    }
    WizImportSamplesPage::setSamplesFolder(samples);

    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Import sample flows"));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizImportSamplesPage *page = wizard->importSamplesPage();
    QVERIFY(page->isVisible());
    QCOMPARE(page->packageList()->count(), 0);
    // The note takes the place of the list, so the empty list has to be hidden and not merely
    // without rows.
    QVERIFY(!page->packageList()->isVisible());
    const QString note = page->noneFoundText();
    QVERIFY2(note.startsWith(QStringLiteral("No sample flows were found")), qPrintable(note));
    // The note spells the path with the separators of the platform, so the expected text is
    // converted in the same way.
    QVERIFY2(note.contains(QDir::toNativeSeparators(samples)), qPrintable(note));
    QVERIFY2(note.contains(says), qPrintable(note));
    // The note fits the wizard: its label is wide and tall enough for the
    // wrapped text.
    auto *label = page->findChild<QLabel *>();
    // findChild gives the first label it meets, which may be another one, so the label is picked
    // out by its text.
    for (QLabel *candidate : page->findChildren<QLabel *>()) {
        if (candidate->text() == note)
            label = candidate;
    }
    QVERIFY(label && label->isVisible());
    // heightForWidth tells how tall the wrapped text is at the label's present width; a lower
    // label would cut off its last lines.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    // The label's geometry is relative to its parent, so it is shifted by the parent's origin in
    // the wizard. A label at (10, 20) in a parent placed at (5, 40) is tested at (15, 60).
    QVERIFY(wizard->rect().contains(label->geometry().translated(label->parentWidget()->mapTo(wizard.get(), QPoint()))));
    // The row's tag becomes part of the file name, with dashes for spaces: "missing folder" gives
    // "no-samples-missing-folder".
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("no-samples-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    QCOMPARE(wizard->result(), int(QDialog::Accepted));
    QVERIFY(!wizard->flow());
    QCOMPARE(wizard->importList(), QStringList());
    WizImportSamplesPage::setSamplesFolder(root.filePath(QStringLiteral("missing")));
}

// Addresses as an operator might type them, with the host and directory expected in the receiver.
// A leading scheme is dropped whatever its case, the first separator ends the host, and separators
// at the end go.
void tst_FlowWizard::ftpAddressNormalised_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("directory");
    QTest::newRow("scheme, two levels, slash")
        << "FTP://ftp.example.com/in/jobs/" << "ftp.example.com" << "/in/jobs";
    QTest::newRow("scheme only") << "ftp://ftp.example.com" << "ftp.example.com" << "/";
    QTest::newRow("backslashes") << "host\\a\\b\\\\" << "host" << "/a/b";
    QTest::newRow("trailing slashes only") << "host///\\" << "host" << "/";
    // An address without a directory means the top one, "/".
    QTest::newRow("plain") << "10.0.0.5" << "10.0.0.5" << "/";
}

void tst_FlowWizard::ftpAddressNormalised()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QString, directory);
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    WizFtpReceivePage *page = wizard->ftpReceivePage();
    // Marks the page as visited without showing it. Otherwise Finish would open the modal box
    // about the missing server, and here nothing would close it. The mail page is reset below for
    // the same reason.
    page->resetPage();
    FtpResults results;
    results.address = address;
    results.userName = QStringLiteral("u");
    results.password = QStringLiteral("pw");
    results.port = 2121;
    // Adds the server to the page's data directly. No list row is needed, as the receivers are
    // written from m_Results.
    page->m_Results.append(results);
    wizard->mailReceivePage()->resetPage();
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    const QList<DVCore::FlowObject> ftp = wizard->flow()->getFlowObjects(QStringLiteral("FTPReceive"));
    QCOMPARE(ftp.size(), 1);
    QCOMPARE(field(ftp.first(), "FTPServer"), host);
    QCOMPARE(field(ftp.first(), "FTPDirectory"), directory);
}

// First checks the server dialog alone: which input enables its buttons, and whether values
// survive setResults followed by getResults. Then it drives the wizard page through Add, Edit and
// Remove with that dialog.
void tst_FlowWizard::ftpDialogFieldsAndPage()
{
    FTPServerWizDialog dialog(nullptr);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add FTP Server"));
    QCOMPARE(dialog.portEdit()->text(), QStringLiteral("21"));
    // The port is filled in from the start, so what is still lacking is the address.
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.testButton()->isEnabled());
    QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.size(), dialog.sizeHint());
    TestSupport::saveScreenshot(&dialog, QStringLiteral("ftp-server-dialog"));
    // One character of address completes the entry; user name and password are not required.
    QTest::keyClicks(dialog.addressEdit(), QStringLiteral("f"));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.testButton()->isEnabled());
    dialog.portEdit()->clear();
    QVERIFY(!dialog.okButton()->isEnabled());
    // Only ports 1 to 65535 make the server complete.
    QTest::keyClicks(dialog.portEdit(), QStringLiteral("99999"));
    // 99999 has as many digits as 65535 but lies above it, so a check of the length alone would
    // let it pass.
    QVERIFY(!dialog.okButton()->isEnabled());
    QVERIFY(!dialog.testButton()->isEnabled());
    dialog.portEdit()->setText(QStringLiteral("0"));
    QVERIFY(!dialog.okButton()->isEnabled());
    dialog.portEdit()->setText(QStringLiteral("65535"));
    QVERIFY(dialog.okButton()->isEnabled());

    // Port, passive mode and job folders are given values other than the usual ones, so that a
    // field not carried through the dialog would be noticed.
    FtpResults in;
    in.address = QStringLiteral("ftp.example.com/in");
    in.displayName = QStringLiteral("Prepress");
    in.userName = QStringLiteral("joe");
    in.password = QStringLiteral("secret-1");
    in.port = 2121;
    in.passive = false;
    in.jobFolders = true;
    in.clientEmail = QStringLiteral("joe@example.com");
    dialog.setResults(in);
    QCOMPARE(dialog.passiveBox()->currentText(), QStringLiteral("No"));
    const FtpResults out = dialog.getResults();
    QCOMPARE(out.address, in.address);
    QCOMPARE(out.displayName, in.displayName);
    QCOMPARE(out.userName, in.userName);
    QCOMPARE(out.password, in.password);
    QCOMPARE(out.port, 2121);
    QCOMPARE(out.passive, false);
    QCOMPARE(out.jobFolders, true);
    QCOMPARE(out.clientEmail, in.clientEmail);
    QVERIFY(dialog.okButton()->isEnabled());

    // The page: Add, Edit and Remove through the dialog.
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // Two steps, from the title page over the name page to the FTP page at index 2.
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizFtpReceivePage *page = wizard->ftpReceivePage();
    QVERIFY(page->isVisible());
    QVERIFY(page->m_bVisited);
    QVERIFY(!page->editButton()->isEnabled());
    for (const QString &user : {QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("cy")}) {
        // The handler has to be in place before the click below, because that click stays inside
        // the modal dialog until the handler has pressed OK.
        onNextDialog<FTPServerWizDialog>([user](FTPServerWizDialog *d) {
            QTest::keyClicks(d->addressEdit(), QStringLiteral("ftp.example.com/") + user);
            QTest::keyClicks(d->userEdit(), user);
            QTest::keyClicks(d->passwordEdit(), QStringLiteral("pw-") + user);
            TestSupport::saveScreenshot(d, QStringLiteral("ftp-server-dialog-filled"));
            QTest::mouseClick(d->okButton(), Qt::LeftButton);
        });
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
    }
    QCOMPARE(listTexts(page->list()),
             (QStringList{"ftp.example.com/ann ann", "ftp.example.com/bob bob", "ftp.example.com/cy cy"}));
    // The server added last becomes the current row, which is also why Edit is enabled right
    // afterwards.
    QCOMPARE(page->list()->currentRow(), 2);
    QVERIFY(page->editButton()->isEnabled());
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("ftp-receive-page"));
    page->list()->setCurrentRow(1);
    QString title;
    onNextDialog<FTPServerWizDialog>([&title](FTPServerWizDialog *d) {
        title = d->windowTitle();
        QVERIFY(d->okButton()->isEnabled());
        QVERIFY(d->testButton()->isEnabled());
        // The password is handed back to the dialog for editing, so it need not be typed again.
        QCOMPARE(d->passwordEdit()->text(), QStringLiteral("pw-bob"));
        d->displayNameEdit()->setText(QStringLiteral("Bob's"));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Edit FTP Server: "));
    // Edit rewrites the row with a tab between address and user, whereas Add puts a space there;
    // the two checks hold both forms.
    QCOMPARE(page->list()->item(1)->text(), QStringLiteral("ftp.example.com/bob\tbob"));
    QCOMPARE(page->m_Results.at(1).displayName, QStringLiteral("Bob's"));
    // Row 1 is still current after the edit, so this removes bob.
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    QCOMPARE(page->m_Results.size(), 2);
    // m_Results and the list rows belong together by index, so both must lose the same entry: cy
    // moves from 2 to 1 in each.
    QCOMPARE(page->m_Results.at(1).userName, QStringLiteral("cy"));
    QCOMPARE(listTexts(page->list()),
             (QStringList{"ftp.example.com/ann ann", "ftp.example.com/cy cy"}));
    const QString summary = page->getSummary();
    QCOMPARE(summary, QStringLiteral("- You have specified 2 FTP server(s):\n"
                                     "\t - ftp.example.com/ann ann\n"
                                     "\t - ftp.example.com/cy cy\n"));
    // The three passwords share the prefix "pw-", so this one check proves that none of them
    // appears in the summary.
    QVERIFY(!summary.contains(QStringLiteral("pw-")));
    page->list()->setCurrentRow(0);
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    // The second click works without choosing a row, so removing an entry has to leave another one
    // current.
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    QCOMPARE(page->list()->count(), 0);
    // With the list empty there is nothing to act on, and both buttons must be disabled again.
    QVERIFY(!page->editButton()->isEnabled());
    QVERIFY(!page->removeButton()->isEnabled());
    QCOMPARE(page->getSummary(), QStringLiteral("- You have not specified any FTP servers\n"));
}

// Writes two receivers from one page. The second is a copy of the first with its names emptied and
// both flags reversed, so each pair of checks shows the two outcomes of one setting.
void tst_FlowWizard::ftpPageWritesReceivers()
{
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // Both receive pages count as visited after this, so the single Finish below goes straight
    // through.
    wizard->ftpReceivePage()->resetPage();
    wizard->mailReceivePage()->resetPage();
    FtpResults named;
    named.address = QStringLiteral("ftp://ftp.example.com/in/");
    named.displayName = QStringLiteral("Prepress");
    named.userName = QStringLiteral("joe");
    named.password = QStringLiteral("s3cret");
    named.port = 2121;
    named.passive = false;
    named.jobFolders = true;
    named.clientEmail = QStringLiteral("joe@example.com");
    FtpResults anonymous = named;
    anonymous.displayName.clear();
    anonymous.clientEmail.clear();
    anonymous.jobFolders = false;
    anonymous.passive = true;
    // Filled after resetPage and before Finish, in the order in which the receivers must be
    // written.
    wizard->ftpReceivePage()->m_Results = {named, anonymous};
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    const QList<DVCore::FlowObject> ftp = wizard->flow()->getFlowObjects(QStringLiteral("FTPReceive"));
    QCOMPARE(ftp.size(), 2);
    QCOMPARE(wizard->flow()->getFlowObjects(QStringLiteral("MailReceive")).size(), 0);
    const DVCore::FlowObject first = ftp.at(0);
    QCOMPARE(field(first, "Name"), QStringLiteral("Prepress"));
    QCOMPARE(field(first, "FTPServer"), QStringLiteral("ftp.example.com"));
    QCOMPARE(field(first, "FTPPort"), QStringLiteral("2121"));
    QCOMPARE(field(first, "FTPPassive"), QStringLiteral("No"));
    QCOMPARE(field(first, "FTPLogin"), QStringLiteral("joe"));
    QCOMPARE(field(first, "FTPPassword"), QStringLiteral("s3cret"));
    QCOMPARE(field(first, "FTPDirectory"), QStringLiteral("/in"));
    // Job folders on gives 0 subfolder levels; the second receiver has them off and gets 99.
    QCOMPARE(field(first, "SubfolderLevels"), QStringLiteral("0"));
    QCOMPARE(field(first, "AllowCleanup"), QStringLiteral("Yes"));
    QCOMPARE(position(first), QStringLiteral("75,75"));
    // "EmailInfo" holds a piece of XML as its text, so it is parsed before its parts are compared.
    std::unique_ptr<DVCore::XMLValueProcessor> email(emailValue(first));
    QCOMPARE(email->m_type, QStringLiteral("mapeinfoedit"));
    QCOMPARE(email->m_emails.size(), 1);
    QCOMPARE(email->m_emails.first().body,
             QStringLiteral("Notification: file received from ftp \"Prepress\"."));
    QCOMPARE(email->m_emails.first().sendTo, QStringLiteral("joe@example.com"));
    QCOMPARE(email->m_emails.first().subfolderName, QStringLiteral("key1"));
    QCOMPARE(email->m_emails.first().useHtml, false);
    // The inner XML is stored as a CDATA section. Looking at the raw text is the way to see this,
    // since reading the field gives the same value either way.
    QVERIFY(first.toXmlString().contains(QStringLiteral("<![CDATA[<ValueDescription")));

    const DVCore::FlowObject second = ftp.at(1);
    // Without a display name the receiver gets a standard name, while the message below keeps its
    // empty quotes.
    QCOMPARE(field(second, "Name"), QStringLiteral("Receive from FTP"));
    QCOMPARE(field(second, "FTPPassive"), QStringLiteral("Yes"));
    QCOMPARE(field(second, "SubfolderLevels"), QStringLiteral("99"));
    QCOMPARE(position(second), QStringLiteral("75,150"));
    email.reset(emailValue(second));
    // A missing client address does not drop the message entry; it is there with an empty
    // recipient.
    QCOMPARE(email->m_emails.size(), 1);
    QCOMPARE(email->m_emails.first().body, QStringLiteral("Notification: file received from ftp \"\"."));
    QCOMPARE(email->m_emails.first().sendTo, QString());
    // Ids are listed in the order the receivers were written.
    QCOMPARE(wizard->m_FtpReceiverIds,
             (QStringList{first.getProperty(QStringLiteral("Id")), second.getProperty(QStringLiteral("Id"))}));
    QVERIFY(wizard->m_MailReceiverIds.isEmpty());
}

// The same plan as for FTP: the account dialog alone, then the page with Add and Edit, then the
// receivers in the flow. Here a server and a user name are both needed, but no password.
void tst_FlowWizard::mailDialogAndPage()
{
    EmailAccountWizDialog dialog(nullptr);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Email Account"));
    QVERIFY(!dialog.okButton()->isEnabled());
    QCOMPARE(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
    TestSupport::saveScreenshot(&dialog, QStringLiteral("email-account-dialog"));
    QTest::keyClicks(dialog.serverEdit(), QStringLiteral("pop.example.com"));
    QVERIFY(!dialog.okButton()->isEnabled());
    QTest::keyClicks(dialog.userEdit(), QStringLiteral("u"));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(dialog.testButton()->isEnabled());
    // The members are given in the order server, display name, user, password. The port is part of
    // the server text, and user and password contain semicolons, which is also the character that
    // joins them in the flow.
    const MailResults in{QStringLiteral("pop.example.com:1100"), QStringLiteral("Orders"),
                         QStringLiteral("a;b"), QStringLiteral("p;w")};
    dialog.setResults(in);
    const MailResults out = dialog.getResults();
    QCOMPARE(out.server, in.server);
    QCOMPARE(out.displayName, in.displayName);
    QCOMPARE(out.userName, in.userName);
    QCOMPARE(out.password, in.password);

    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // Name, FTP and mail page: three steps. Each page entered is reset on the way, so the FTP page
    // counts as visited although nothing was filled in.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizMailReceivePage *page = wizard->mailReceivePage();
    QVERIFY(page->isVisible());
    onNextDialog<EmailAccountWizDialog>([](EmailAccountWizDialog *d) {
        QTest::keyClicks(d->serverEdit(), QStringLiteral("pop.example.com"));
        QTest::keyClicks(d->userEdit(), QStringLiteral("orders"));
        // Accepted without a password, which is why the account below ends in a bare semicolon.
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    QCOMPARE(listTexts(page->list()), QStringList{"pop.example.com orders"});
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("mail-receive-page"));
    QString title;
    onNextDialog<EmailAccountWizDialog>([&title](EmailAccountWizDialog *d) {
        title = d->windowTitle();
        d->displayNameEdit()->setText(QStringLiteral("Orders"));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Edit Email Account: "));
    QCOMPARE(listTexts(page->list()), QStringList{"pop.example.com\torders"});
    // Added to the data but not to the list widget: the summary then reports two servers while the
    // list has one row, so it must be read from m_Results.
    page->m_Results.append(in);
    QCOMPARE(page->getSummary(), QStringLiteral("- You have specified 2 email server(s):\n"
                                                "\t - pop.example.com orders\n"
                                                "\t - pop.example.com:1100 a;b\n"));
    // Finish from the mail page, before the sorting and notification pages were shown. That does
    // not hold it back; showReceivePageWithoutServer looks at the two receive pages alone.
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    const QList<DVCore::FlowObject> mail = wizard->flow()->getFlowObjects(QStringLiteral("MailReceive"));
    QCOMPARE(mail.size(), 2);
    // The FTP page was shown with no server: no FTP receiver.
    QVERIFY(wizard->flow()->getFlowObjects(QStringLiteral("FTPReceive")).isEmpty());
    // No FTP receiver was written, so the mail receivers begin at the top of the column.
    QCOMPARE(position(mail.at(0)), QStringLiteral("75,75"));
    QCOMPARE(position(mail.at(1)), QStringLiteral("75,150"));
    QCOMPARE(field(mail.at(0), "Name"), QStringLiteral("Orders"));
    QCOMPARE(field(mail.at(0), "POP3Server"), QStringLiteral("pop.example.com"));
    DVCore::XMLValueProcessor accounts(field(mail.at(0), "POP3Accounts"));
    QCOMPARE(accounts.m_type, QStringLiteral("accountsdef"));
    // An account is the user, a semicolon and the password: "orders" without a password gives
    // "orders;".
    QCOMPARE(accounts.m_values, QStringList{"orders;"});
    QCOMPARE(mail.at(0).getPOP3Accounts(), QStringList{"orders;"});
    // The parts are joined as they are: "a;b" and "p;w" become "a;b;p;w".
    QCOMPARE(mail.at(1).getPOP3Accounts(), QStringList{"a;b;p;w"});
    QCOMPARE(field(mail.at(1), "POP3Server"), QStringLiteral("pop.example.com:1100"));
}

// Moves types between the two lists of the dialog and follows their positions. The row numbers 16
// and 18 used below are indexes into getAvailableFileTypes, so a change in that list also changes
// this test.
void tst_FlowWizard::fileTypeDialog()
{
    const QStringList types = WizSortingPage::getAvailableFileTypes();
    QCOMPARE(types.size(), 52);
    QCOMPARE(types.first(), QStringLiteral("Job Folder"));
    // Fixes the row that is clicked below.
    QCOMPARE(types.at(16), QStringLiteral("TIFF (*.tif;*.tiff)"));
    QCOMPARE(types.last(), QStringLiteral("EFI RemoteProof Container (*.rpc)"));

    SortingFileTypeWizDialog dialog(nullptr);
    SortingTypesResults empty;
    empty.availableTypes = types;
    dialog.setResults(empty);
    QVERIFY(DialogTesting::showActive(&dialog));
    QCOMPARE(dialog.size(), QSize(527, 250));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Folder"));
    QCOMPARE(dialog.availableList()->count(), 52);
    QVERIFY(!dialog.okButton()->isEnabled());
    // A name alone enables OK; at this point no type has been chosen.
    QTest::keyClicks(dialog.nameEdit(), QStringLiteral("I"));
    QVERIFY(dialog.okButton()->isEnabled());

    // Choosing TIFF: a double click moves it across and hides it.
    QListWidget *available = dialog.availableList();
    // The row must be scrolled into view before its rectangle is taken, or the click would land
    // outside the viewport.
    available->scrollToItem(available->item(16));
    const QRect tiff = available->visualItemRect(available->item(16));
    QTest::mouseClick(available->viewport(), Qt::LeftButton, {}, tiff.center());
    QVERIFY(dialog.addButton()->isEnabled());
    QTest::mouseDClick(available->viewport(), Qt::LeftButton, {}, tiff.center());
    QCOMPARE(dialog.selectedList()->count(), 1);
    // The row is hidden and not deleted, so the rows after it keep their numbers and item(18)
    // below is still JPEG.
    QVERIFY(available->item(16)->isHidden());
    available->scrollToItem(available->item(18));
    QTest::mouseClick(available->viewport(), Qt::LeftButton, {},
                      available->visualItemRect(available->item(18)).center());
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    TestSupport::saveScreenshot(&dialog, QStringLiteral("file-type-dialog"));
    SortingTypesResults results = dialog.getResults();
    QCOMPARE(results.name, QStringLiteral("I"));
    QCOMPARE(results.selectedTypes, (QStringList{"TIFF (*.tif;*.tiff)", "JPEG (*.jpg;*.jpeg)"}));
    // 52 types less the two chosen: hidden rows are not reported as available.
    QCOMPARE(results.availableTypes.size(), 50);
    QVERIFY(!results.availableTypes.contains(QStringLiteral("TIFF (*.tif;*.tiff)")));

    // Selecting in one list clears the other; removing shows it again.
    QListWidget *chosen = dialog.selectedList();
    QTest::mouseClick(chosen->viewport(), Qt::LeftButton, {},
                      chosen->visualItemRect(chosen->item(0)).center());
    // With a selection in just one list at a time, it is clear which of Add and Remove applies.
    QVERIFY(available->selectedItems().isEmpty());
    QVERIFY(dialog.removeButton()->isEnabled());
    QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
    results = dialog.getResults();
    QCOMPARE(results.selectedTypes, QStringList{"JPEG (*.jpg;*.jpeg)"});
    // TIFF is back at index 16, its old place, because its row had only been hidden.
    QCOMPARE(results.availableTypes.indexOf(QStringLiteral("TIFF (*.tif;*.tiff)")), 16);

    // Editing a rule: a type chosen before comes back at the end.
    SortingFileTypeWizDialog edit(nullptr);
    edit.setResults(results);
    QVERIFY(DialogTesting::showActive(&edit));
    // The results hold 51 available types and one chosen. The dialog still makes 52 rows, as it
    // adds the chosen type to the available list, hidden for now.
    QCOMPARE(edit.availableList()->count(), 52);
    edit.selectedList()->setFocus();
    edit.selectedList()->item(0)->setSelected(true);
    QTest::mouseClick(edit.removeButton(), Qt::LeftButton);
    const SortingTypesResults reopened = edit.getResults();
    QVERIFY(reopened.selectedTypes.isEmpty());
    QCOMPARE(reopened.availableTypes.size(), 52);
    // That added row is at the end, so JPEG comes back last and not at index 18, where the full
    // list has it.
    QCOMPARE(reopened.availableTypes.last(), QStringLiteral("JPEG (*.jpg;*.jpeg)"));
}

// Checks the two simpler dialogs, one collecting name patterns and one asking for nothing but a
// folder name.
void tst_FlowWizard::patternAndFolderDialogs()
{
    SortingFilePatternWizDialog dialog(nullptr);
    dialog.setResults(SortingPatternResults());
    dialog.show();
    QCOMPARE(dialog.size(), QSize(527, 250));
    QVERIFY(!dialog.addButton()->isEnabled());
    QVERIFY(!dialog.removeButton()->isEnabled());
    // The spaces around the pattern are deliberate. They must be kept, as the results below show,
    // because a space can be part of a file name.
    QTest::keyClicks(dialog.patternEdit(), QStringLiteral(" *_proof* "));
    QVERIFY(dialog.addButton()->isEnabled());
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    // Add empties the edit, which disables the button again and lets the next pattern be typed
    // without clearing first.
    QVERIFY(!dialog.addButton()->isEnabled());
    QTest::keyClicks(dialog.patternEdit(), QStringLiteral("*.ps"));
    QTest::mouseClick(dialog.addButton(), Qt::LeftButton);
    QTest::keyClicks(dialog.nameEdit(), QStringLiteral("Proofs"));
    TestSupport::saveScreenshot(&dialog, QStringLiteral("file-pattern-dialog"));
    SortingPatternResults results = dialog.getResults();
    QCOMPARE(results.name, QStringLiteral("Proofs"));
    QCOMPARE(results.patterns, (QStringList{" *_proof* ", "*.ps"}));
    dialog.patternList()->setCurrentRow(0);
    QVERIFY(dialog.removeButton()->isEnabled());
    // Removes the current row; the other pattern stays.
    QTest::mouseClick(dialog.removeButton(), Qt::LeftButton);
    QCOMPARE(dialog.getResults().patterns, QStringList{"*.ps"});

    SortingFolderWizDialog folder(nullptr);
    folder.show();
    QCOMPARE(folder.size(), QSize(310, 130));
    // The dialog suggests a name itself, so OK is available at once, until the name is cleared.
    QCOMPARE(folder.getResults(), QStringLiteral("All other files"));
    QVERIFY(folder.okButton()->isEnabled());
    TestSupport::saveScreenshot(&folder, QStringLiteral("folder-dialog"));
    folder.nameEdit()->clear();
    QVERIFY(!folder.okButton()->isEnabled());
}

// Builds a type rule and a pattern rule in front of the catch-all, then follows them through the
// list, the shared folder names, the summary and finally the folders and connections of the flow.
void tst_FlowWizard::sortingRulesBuildFolders()
{
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // Name, FTP, mail and sorting page: four steps.
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizSortingPage *page = wizard->sortingPage();
    QVERIFY(page->isVisible());
    QVERIFY(page->m_bVisited);
    // Shown for the first time, the page has the catch-all alone. It can be edited, but not
    // removed.
    QCOMPARE(listTexts(page->list()), QStringList{"All other files"});
    QVERIFY(page->editButton()->isEnabled());
    QVERIFY(!page->removeButton()->isEnabled());

    onNextDialog<SortingFileTypeWizDialog>([](SortingFileTypeWizDialog *d) {
        QCOMPARE(d->availableList()->count(), 52);
        QTest::keyClicks(d->nameEdit(), QStringLiteral("Images"));
        // Takes the results to keep the name just typed, and sets the chosen types in data instead
        // of clicking through the list.
        SortingTypesResults r = d->getResults();
        r.selectedTypes = {QStringLiteral("TIFF (*.tif;*.tiff)"), QStringLiteral("JPEG (*.jpg;*.jpeg)"),
                           QStringLiteral("Job Folder")};
        // The members are name, chosen types and available types; the last may be left empty here.
        d->setResults({r.name, r.selectedTypes, {}});
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    // The kind selected in this box decides which dialog Add opens: index 1 is the pattern dialog,
    // which the handler below waits for.
    page->sortKindBox()->setCurrentIndex(1);
    onNextDialog<SortingFilePatternWizDialog>([](SortingFilePatternWizDialog *d) {
        QTest::keyClicks(d->nameEdit(), QStringLiteral("Proofs"));
        QTest::keyClicks(d->patternEdit(), QStringLiteral("*_proof*"));
        QTest::mouseClick(d->addButton(), Qt::LeftButton);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    // New rules go in front of the catch-all, in the order they were added, so it remains last.
    QCOMPARE(listTexts(page->list()), (QStringList{"Images", "Proofs", "All other files"}));
    QCOMPARE(page->list()->currentRow(), 1);
    QVERIFY(page->removeButton()->isEnabled());
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("sorting-page"));
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    // Published by infoToWizard when Next left the sorting page; the notification page offers
    // these names.
    QCOMPARE(wizard->m_SortingFolderNames, (QStringList{"Images", "Proofs", "All other files"}));
    // Leaves the notification page without an entry and arrives at the summary.
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    const QString summary = wizard->summaryPage()->summaryViewer()->toPlainText();
    QVERIFY2(summary.contains(QStringLiteral("- You have specified 3 sorting rule(s):\n"
                                             "\t - Images\n\t - Proofs\n\t - All other files\n")),
             qPrintable(summary));
    QVERIFY(page->getSummary().startsWith(QStringLiteral("- You have specified 3 sorting rule(s):")));
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("summary-page-sorting"));
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);

    const DVCore::Flow &flow = *wizard->flow();
    QStringList names;
    QStringList positions;
    QList<DVCore::FlowObject> sortConnections;
    for (const DVCore::FlowObject &folder : flow.getFlowObjects(QStringLiteral("Folder"))) {
        // The input folder is kept out of the name and position lists; it is needed as the source
        // of the sorting connections.
        if (field(folder, "Name") == QStringLiteral("Input folder")) {
            sortConnections = connectionsFrom(flow, QStringLiteral("Filter"),
                                              folder.getProperty(QStringLiteral("Id")));
            continue;
        }
        names.append(field(folder, "Name"));
        positions.append(position(folder));
    }
    QCOMPARE(names, (QStringList{"Images", "Proofs", "All other files"}));
    // Three folders, three steps of 75 from the counter: 75, 150, 225.
    QCOMPARE(positions, (QStringList{"375,75", "375,150", "375,225"}));
    QCOMPARE(sortConnections.size(), 3);
    QString type;
    bool ok = false;
    // A type is written as the masks between its parentheses, so "TIFF (*.tif;*.tiff)" gives two
    // values. "Job Folder" has none and goes in as it stands.
    QCOMPARE(sortConnections.at(0).getFieldAsValues(QStringLiteral("IncludeMask"), type, &ok),
             (QStringList{"*.tif", "*.tiff", "*.jpg", "*.jpeg", "Job Folder"}));
    QCOMPARE(type, QStringLiteral("types"));
    QCOMPARE(sortConnections.at(1).getFieldAsValues(QStringLiteral("IncludeMask"), type, &ok),
             QStringList{"*_proof*"});
    QCOMPARE(type, QStringLiteral("patterns"));
    // The catch-all excludes the five values of the first rule followed by the pattern of the
    // second, six in all.
    QCOMPARE(sortConnections.at(2).getFieldAsValues(QStringLiteral("ExcludeMask"), type, &ok),
             (QStringList{"*.tif", "*.tiff", "*.jpg", "*.jpeg", "Job Folder", "*_proof*"}));
    // The mixed list is marked "patterns", although five of its six values come from a type rule.
    QCOMPARE(type, QStringLiteral("patterns"));
    QCOMPARE(field(sortConnections.at(2), "IncludeMask"), QStringLiteral("All Files"));
    // The map leads from the folder's name to the id of the element created for it, the same id at
    // which the connection ends.
    QCOMPARE(wizard->m_FolderMap.value(QStringLiteral("Proofs")),
             field(sortConnections.at(1), "Destobject"));
}

// Removes rules until the catch-all is left, then renames that one. It guards the rule that the
// last entry cannot be removed and that data and rows stay in step.
void tst_FlowWizard::sortingPageRemoveAndEdit()
{
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizSortingPage *page = wizard->sortingPage();
    QVERIFY(page->isVisible());
    // Data and list are filled side by side at equal indexes, as the page relies on that. The
    // entries are variants because different kinds of rule share the one list.
    page->m_Results.insert(0, QVariant::fromValue(SortingPatternResults{QStringLiteral("A"), {}}));
    page->list()->insertItem(0, QStringLiteral("A"));
    page->m_Results.insert(1, QVariant::fromValue(SortingPatternResults{QStringLiteral("B"), {}}));
    page->list()->insertItem(1, QStringLiteral("B"));
    page->list()->setCurrentRow(0);
    QVERIFY(page->removeButton()->isEnabled());
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    QCOMPARE(listTexts(page->list()), (QStringList{"B", "All other files"}));
    QCOMPARE(page->m_Results.size(), 2);
    // B moves up into row 0 and must be both current and selected, so that the next click on
    // Remove acts on it.
    QCOMPARE(page->list()->currentRow(), 0);
    QVERIFY(page->list()->item(0)->isSelected());
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    QCOMPARE(listTexts(page->list()), QStringList{"All other files"});
    QVERIFY(!page->removeButton()->isEnabled());
    QVERIFY(page->editButton()->isEnabled());
    // The catch-all stays, even when asked directly.
    QMetaObject::invokeMethod(page, "removeButtonClicked");
    // The slot was called by name because its button is disabled and a click would not reach it;
    // the slot therefore has to make its own check.
    QCOMPARE(page->m_Results.size(), 1);
    QCOMPARE(page->list()->count(), 1);

    QString title;
    // For the catch-all, Edit opens the plain folder dialog, since it has a name but no types or
    // patterns to change.
    onNextDialog<SortingFolderWizDialog>([&title](SortingFolderWizDialog *d) {
        title = d->windowTitle();
        d->nameEdit()->setText(QStringLiteral("Rest"));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Edit Folder: All other files"));
    QCOMPARE(listTexts(page->list()), QStringList{"Rest"});
    // Does what Next does on leaving the page, without changing pages.
    page->infoToWizard();
    QCOMPARE(wizard->m_SortingFolderNames, QStringList{"Rest"});
    QCOMPARE(page->getSummary(), QStringLiteral("- You have specified 1 sorting rule(s):\n\t - Rest\n"));
}

// Checks the notification dialog, the one-line text made from its answers, and the page that keeps
// them. It ends with a notification whose folder has gone.
void tst_FlowWizard::notificationDialogAndPage()
{
    NotificationWizDialog dialog(nullptr);
    NotifResults in;
    in.folders = {{QStringLiteral("PDF Files"), false}, {QStringLiteral("All other files"), false}};
    dialog.setResults(in);
    QVERIFY(DialogTesting::showActive(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Notification"));
    // At least one folder must be checked before the notification can be accepted.
    QVERIFY(!dialog.okButton()->isEnabled());
    QListWidget *folders = dialog.folderList();
    const QRect row = folders->visualItemRect(folders->item(0));
    // Eight pixels from the left edge falls on the check box and not on the text; a click on the
    // text would select the row without changing its mark.
    const QPoint box(row.left() + 8, row.center().y());
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, box);
    // Waits for the button, as its state may be updated after the click has returned.
    QTRY_VERIFY(dialog.okButton()->isEnabled());
    QCOMPARE(folders->item(0)->checkState(), Qt::Checked);
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, box);
    QTRY_VERIFY(!dialog.okButton()->isEnabled());
    folders->item(0)->setCheckState(Qt::Checked);
    folders->item(1)->setCheckState(Qt::Checked);
    dialog.clientBox()->setChecked(true);
    dialog.addressEdit()->setText(QStringLiteral("a@example.com"));
    dialog.addressesBox()->setChecked(false); // not read: the field's text counts
    TestSupport::saveScreenshot(&dialog, QStringLiteral("notification-dialog"));
    NotifResults out = dialog.getResults();
    QCOMPARE(out.addresses, QStringLiteral("a@example.com"));
    // The text is made of the checked folders in quotes, joined by commas, then the addresses,
    // then "client" after a semicolon.
    QCOMPARE(WizNotificationPage::generateStringForDisplay(out),
             QStringLiteral("\"PDF Files\",\"All other files\" to: a@example.com;client"));
    out.toClient = false;
    out.addresses.clear();
    out.folders[1].state = false;
    // An unchecked folder is left out, and without any recipient the text ends after "to: ".
    QCOMPARE(WizNotificationPage::generateStringForDisplay(out), QStringLiteral("\"PDF Files\" to: "));

    NotificationWizDialog edit(nullptr);
    // The values are folders, client, addresses and attachment. The addresses box is not among
    // them: it is checked because the address text is not empty.
    edit.setResults({in.folders, false, QStringLiteral("x@example.com"), true});
    QVERIFY(edit.addressesBox()->isChecked());
    QVERIFY(edit.attachBox()->isChecked());

    // The page: Add offers the published folder names, none checked.
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    // Five steps lead to the notification page; leaving the sorting page on the way published its
    // folder names.
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    WizNotificationPage *page = wizard->notificationPage();
    QVERIFY(page->isVisible());
    QCOMPARE(wizard->m_SortingFolderNames, (QStringList{"All other files"}));
    // Replaces the published names directly, so that two folders are offered without adding a
    // sorting rule.
    wizard->m_SortingFolderNames = {QStringLiteral("PDF Files"), QStringLiteral("All other files")};
    QStringList offered;
    onNextDialog<NotificationWizDialog>([&offered](NotificationWizDialog *d) {
        // Notes each folder with "+" or "-" for its mark, which lets one comparison cover names,
        // order and marks.
        for (const StringState &f : d->getResults().folders)
            offered.append(f.text + (f.state ? QStringLiteral("+") : QStringLiteral("-")));
        d->folderList()->item(1)->setCheckState(Qt::Checked);
        // Called directly so that the OK button is up to date before it is clicked, without
        // waiting for an update.
        d->completeStateChanged();
        d->addressEdit()->setText(QStringLiteral("ops@example.com"));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    QCOMPARE(offered, (QStringList{"PDF Files-", "All other files-"}));
    QCOMPARE(listTexts(page->list()), QStringList{"\"All other files\" to: ops@example.com"});
    QVERIFY(page->removeButton()->isEnabled());
    QString title;
    onNextDialog<NotificationWizDialog>([&title](NotificationWizDialog *d) {
        title = d->windowTitle();
        d->clientBox()->setChecked(true);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Edit Notification: \"All other files\" to: ops@example.com"));
    QCOMPARE(listTexts(page->list()), QStringList{"\"All other files\" to: ops@example.com;client"});
    TestSupport::saveScreenshot(wizard.get(), QStringLiteral("notification-page"));
    // A notification whose folder still exists adds no line to the summary.
    QCOMPARE(page->getSummary(), QString());
    // The sorting rules changed afterwards: the summary says what is left out.
    wizard->m_SortingFolderNames = {QStringLiteral("PDF Files")};
    // With "All other files" gone from the names, no folder of this notification is left, and the
    // summary has to say that it will be skipped.
    QCOMPARE(page->getSummary(),
             QStringLiteral("- The notification \"All other files\" to: ops@example.com;client is "
                            "skipped: none of its folders is a sorting folder any more\n"));
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    QVERIFY(!page->editButton()->isEnabled());
    QVERIFY(!page->removeButton()->isEnabled());
    // Remove must clear the data as well as the row.
    QVERIFY(page->m_Results.isEmpty());
}

// Prepares three notifications and checks the senders and connections they become: the first joins
// two folders, the second one folder, and the third names a folder that does not exist.
void tst_FlowWizard::notificationsWriteMailSenders()
{
    auto wizard = newWizard();
    chooseEntry(wizard.get(), QStringLiteral("Receive and sort files"));
    wizard->ftpReceivePage()->resetPage();
    wizard->mailReceivePage()->resetPage();
    WizSortingPage *sorting = wizard->sortingPage();
    // Counts as a visit, after which the page holds the catch-all; the rule inserted below at
    // index 0 therefore stands in front of it.
    sorting->resetPage();
    sorting->m_Results.insert(0, QVariant::fromValue(SortingTypesResults{
                                     QStringLiteral("PDF Files"), {QStringLiteral("Adobe PDF (*.pdf)")}, {}}));
    WizNotificationPage *page = wizard->notificationPage();
    const QList<StringState> both{{QStringLiteral("PDF Files"), true},
                                  {QStringLiteral("All other files"), true}};
    page->m_Results.append({both, true, QStringLiteral("a@example.com"), true});
    page->m_Results.append({{{QStringLiteral("PDF Files"), true}, {QStringLiteral("All other files"), false}},
                            false, QString(), false});
    // Made before the rules changed: its folder is no longer sorted into.
    page->m_Results.append({{{QStringLiteral("Gone"), true}}, false, QStringLiteral("b@example.com"), false});
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    const DVCore::Flow &flow = *wizard->flow();
    const QList<DVCore::FlowObject> senders = flow.getFlowObjects(QStringLiteral("MailSend"));
    // Two senders from three notifications: the third is dropped, as "Gone" is not among the
    // folders of this flow.
    QCOMPARE(senders.size(), 2);
    // Senders have a column of their own at x 550 and begin at 75 again, although the folders were
    // stacked before them.
    QCOMPARE(position(senders.at(0)), QStringLiteral("550,75"));
    QCOMPARE(position(senders.at(1)), QStringLiteral("550,150"));
    // The first notification asks for both the client's address and attachments, the second for
    // neither, so the two fields are "Yes" twice and then "No" twice.
    QCOMPARE(field(senders.at(0), "AttachedEmailInfo"), QStringLiteral("Yes"));
    QCOMPARE(field(senders.at(0), "AttachFiles"), QStringLiteral("Yes"));
    QCOMPARE(field(senders.at(1), "AttachedEmailInfo"), QStringLiteral("No"));
    QCOMPARE(field(senders.at(1), "AttachFiles"), QStringLiteral("No"));
    QCOMPARE(field(senders.at(1), "Name"), QStringLiteral("Mail send"));
    std::unique_ptr<DVCore::XMLValueProcessor> email(emailValue(senders.at(0)));
    QCOMPARE(email->m_type, QStringLiteral("einfoedit"));
    QCOMPARE(email->m_emails.size(), 1);
    QCOMPARE(email->m_emails.first().body, QStringLiteral("Notification"));
    // Holds just the typed address; the client is covered by the field checked above.
    QCOMPARE(email->m_emails.first().sendTo, QStringLiteral("a@example.com"));
    QCOMPARE(email->m_emails.first().subfolderName, QString());
    const QString pdfId = wizard->m_FolderMap.value(QStringLiteral("PDF Files"));
    const QString otherId = wizard->m_FolderMap.value(QStringLiteral("All other files"));
    // "PDF Files" is checked in both notifications and so has two outgoing connections, "All other
    // files" in one of them and so has one.
    QCOMPARE(connectionsFrom(flow, QStringLiteral("Filter"), pdfId).size(), 2);
    QCOMPARE(connectionsFrom(flow, QStringLiteral("Filter"), otherId).size(), 1);
    // Both folders feed a sender here. In receiveAndSortFinishedOnTitlePage, without
    // notifications, the value is "Yes".
    QCOMPARE(field(flow.getFlowObject(pdfId), "StripUnikName"), QStringLiteral("No"));
    QCOMPARE(field(flow.getFlowObject(otherId), "StripUnikName"), QStringLiteral("No"));
    // A connection must start at an element that exists. The dropped notification is the case that
    // could leave one with an empty or unknown source.
    for (const DVCore::FlowObject &connection : flow.getFlowObjects(QStringLiteral("Filter"))) {
        QVERIFY(!field(connection, "Sourceobject").isEmpty());
        QVERIFY(flow.hasFlowObject(field(connection, "Sourceobject")));
    }
    // Connections from a folder follow the order of the notifications, so the second one from "PDF
    // Files" ends at the second sender.
    const QStringList toSecond = {field(connectionsFrom(flow, QStringLiteral("Filter"), pdfId).at(1),
                                        "Destobject")};
    QCOMPARE(toSecond, QStringList{senders.at(1).getProperty(QStringLiteral("Id"))});
}

// Supplies a main function with the application object that the widgets need and runs the private
// slots in the order they are declared.
QTEST_MAIN(tst_FlowWizard)
#include "tst_flowwizard.moc"
