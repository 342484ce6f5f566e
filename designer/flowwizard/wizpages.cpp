/*
 * Implements the wizard's title, name, sample import and summary pages. The choice on the title
 * page sets the wizard's page path and decides whether a flow gets built. Its nextPage() must
 * therefore run before its addInfoToFlow(), which creates the empty flow whose header the name
 * page then fills. The import route builds no flow but collects the paths of the checked packages
 * in the wizard's import list. The samples folder and the file opener can be replaced, and such a
 * replacement holds for the whole process.
 */
#include "designer/flowwizard/wizpages.h"
#include "designer/flowwizard/wizcommon.h"
#include "designer/flowwizard/wizreceive.h"
#include "designer/flowwizard/wizsorting.h"
#include "core/environment/envmanager.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initFlowWizardResources()
{
    // Registers the compiled-in resources explicitly, which Qt needs when they are linked in from
    // a static library.
    Q_INIT_RESOURCE(flowwizard);
}

namespace Omvika {

namespace {

QString &samplesFolderOverride()
{
    // Empty means no override; samplesFolder() then works out the default.
    static QString folder;
    return folder;
}

WizTitlePage::FileOpener &fileOpener()
{
    // Returned by reference so that setFileOpener() can replace it for every title page; until
    // then files go to startApplication().
    static WizTitlePage::FileOpener opener = [](const QString &path) {
        return DVCore::AppleFiles::startApplication(path);
    };
    return opener;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout *pageLayout(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

// ---------------------------------------------------------------- title

WizTitlePage::WizTitlePage(FlowWizard *wizard)
    : FlowWizardPage(wizard)
{
    // Has to come before the pixmap below is loaded, since its path points into these resources.
    initFlowWizardResources();
    m_pWelcome = wrappedLabel(tr("<b>Welcome to the flow wizard!</b><br>Please select the type of "
                                 "flow you want to create from the list below:"),
                              this);
    m_pPicture = new QLabel(this);
    m_pPicture->setPixmap(QPixmap(QStringLiteral(":/Images/Wizard/img_Wizard.png")));
    m_pPicture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pList = new QListWidget(this);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Activating an entry, for instance by a double click, asks for the next page just as the
    // button would.
    connect(m_pList, &QListWidget::itemActivated, this, &WizardPage::signalForNext);
    // The customised entry must stay first: isNextBtnEnabled() recognises it by row 0 as well as
    // by its text.
    if (!customWizardFile().isEmpty())
        m_pList->addItem(DVCore::EnvManager::appName08(DVCore::ProductCustom));
    m_pList->addItem(tr("Blank flow"));
    m_pList->addItem(tr("Receive and sort files"));
    m_pList->addItem(tr("Import sample flows"));
    m_pList->setCurrentRow(0);
    m_pList->item(0)->setSelected(true);
    // Connected only after the first row is made current, so the handler does not call into the
    // wizard while this page is still being built.
    connect(m_pList, &QListWidget::currentItemChanged, this,
            &WizTitlePage::currentItemChangedHandler);
    m_pList->setMaximumHeight(134);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pPicture);
    layout->addSpacing(10);
    auto *column = new QVBoxLayout;
    column->addWidget(m_pWelcome);
    column->addWidget(m_pList);
    column->addStretch();
    layout->addLayout(column);
}

// Yields a path only when a name is configured and an existing file stands behind it, otherwise an
// empty string. The disk is asked on each call, so the answer can change while the wizard is open.
QString WizTitlePage::customWizardFile()
{
    const QString named = DVCore::EnvManager::appCustomFlowWizard();
    if (named.isEmpty())
        return QString();
    DVCore::EnvManager *env = DVCore::EnvManager::instance();
    const QString path = env ? env->getAbsolutePath(named) : named;
    return QFileInfo(path).isFile() ? path : QString();
}

void WizTitlePage::setFileOpener(FileOpener opener)
{
    // The opener must be callable: nextPage() invokes it without testing it first.
    fileOpener() = std::move(opener);
}

WizardPage *WizTitlePage::nextPage()
{
    // Entries are told apart by their translated text, so the strings compared here must stay
    // identical to those added in the constructor. Text that matches none of the three falls
    // through to the customised branch at the end.
    QListWidgetItem *current = m_pList->currentItem();
    const QString text = current ? current->text() : QString();
    if (text == tr("Blank flow")) {
        // The path is replaced as a whole, so going back and choosing another type leaves no pages
        // of the earlier choice behind.
        m_pWizard->m_PagePath = {this, m_pWizard->namePage(), m_pWizard->summaryPage()};
        m_bBuildsFlow = true;
        return m_pWizard->namePage();
    }
    if (text == tr("Receive and sort files")) {
        // Pages follow in this order. The name page comes right after the title because it writes
        // the header of the flow created there.
        m_pWizard->m_PagePath = {this,
                                 m_pWizard->namePage(),
                                 m_pWizard->ftpReceivePage(),
                                 m_pWizard->mailReceivePage(),
                                 m_pWizard->sortingPage(),
                                 m_pWizard->notificationPage(),
                                 m_pWizard->summaryPage()};
        m_bBuildsFlow = true;
        return m_pWizard->namePage();
    }
    if (text == tr("Import sample flows")) {
        m_pWizard->m_PagePath = {this, m_pWizard->importSamplesPage()};
        // The packages bring their own flows, so addInfoToFlow() must not create an empty one.
        m_bBuildsFlow = false;
        return m_pWizard->importSamplesPage();
    }
    // The customised entry: its file is opened and the wizard ends.
    m_pWizard->m_PagePath = {this};
    m_bBuildsFlow = false;
    // Looked up afresh, as the file may have gone since the list was filled; the wizard then ends
    // without opening anything.
    const QString file = customWizardFile();
    if (!file.isEmpty())
        fileOpener()(file);
    // No page follows, so the wizard is accepted here and the page returns itself instead of a
    // successor.
    m_pWizard->accept();
    return this;
}

bool WizTitlePage::isComplete()
{
    return !m_pList->selectedItems().isEmpty();
}

void WizTitlePage::addInfoToFlow()
{
    // Depends on the flag that nextPage() set for the current choice.
    if (m_bBuildsFlow)
        m_pWizard->setFlow(DVCore::Flow::createEmptyFlow(QString()));
}

bool WizTitlePage::isNextBtnEnabled()
{
    QListWidgetItem *current = m_pList->currentItem();
    if (!current)
        return false;
    // False only for the customised entry, which leads to no further page. With a customised file
    // present, row 0 gives false and "Blank flow" in row 1 gives true; without one, "Blank flow"
    // is row 0 and still gives true, because the path is empty.
    return !(customWizardFile().size()
             && current->text() == DVCore::EnvManager::appName08(DVCore::ProductCustom)
             && m_pList->row(current) == 0);
}

void WizTitlePage::currentItemChangedHandler(QListWidgetItem *, QListWidgetItem *)
{
    // Moving to or from the customised entry changes what isNextBtnEnabled() returns, so the
    // wizard's buttons are refreshed.
    m_pWizard->updateBtnsEnabling(false);
}

// ---------------------------------------------------------------- name

WizNamePage::WizNamePage(FlowWizard *wizard)
    : FlowWizardPage(wizard)
{
    m_pIntro = wrappedLabel(
        tr("<b>Identify your flow</b><br>Your flow will be displayed in the flow list with all "
           "other flows on this computer. Use a descriptive name to make it easy to identify "
           "your flow. Type an optional description for the flow to explain exactly what it "
           "does."),
        this);
    m_pNameLabel = new QLabel(tr("<b>Flow name</b>"), this);
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setMaximumWidth(260);
    m_pDescriptionLabel = new QLabel(tr("<b>Flow description</b>"), this);
    m_pDescriptionEdit = new QTextEdit(this);
    // Pasted formatting is dropped on entry, so the operator sees the same plain text that is
    // later stored.
    m_pDescriptionEdit->setAcceptRichText(false);
    m_pDescriptionEdit->setMaximumHeight(90);
    QVBoxLayout *layout = pageLayout(this);
    layout->addWidget(m_pIntro);
    layout->addSpacing(6);
    layout->addWidget(m_pNameLabel);
    layout->addWidget(m_pNameEdit);
    layout->addSpacing(6);
    layout->addWidget(m_pDescriptionLabel);
    layout->addWidget(m_pDescriptionEdit);
    layout->addStretch();
}

void WizNamePage::addInfoToFlow()
{
    // Without a flow there is no header to fill, and the page's answers go nowhere.
    DVCore::Flow *flow = m_pWizard->flow();
    if (!flow)
        return;
    DVCore::FlowObject header = flow->getHeader();
    // Trimming comes last, so that blanks left at either end after the symbol clean-up go as well.
    const QString name =
        DVCore::FileManager::fixupUnallowedSymbols(m_pNameEdit->text(), false, false).trimmed();
    // A new flow is written as not running, whatever was entered on the pages.
    const std::pair<QString, QString> fields[] = {
        {QStringLiteral("Type"), QStringLiteral("Flow")},
        {QStringLiteral("Name"), name},
        {QStringLiteral("Running"), QStringLiteral("No")},
        {QStringLiteral("Description"), m_pDescriptionEdit->toPlainText()},
    };
    for (const auto &[field, value] : fields)
        header.createField(field).setValue(value);
}

QString WizNamePage::getSummary()
{
    // Quotes the name as typed, whereas addInfoToFlow() stores the cleaned one, so the two can
    // differ. Both texts go into a single arg() call on purpose: with chained calls, a "%2" typed
    // in the name would be replaced by the description.
    return tr("- Flow name: \"%1\"\n- Flow description: \"%2\"\n")
        .arg(m_pNameEdit->text(), m_pDescriptionEdit->toPlainText());
}

void WizNamePage::setFocus()
{
    m_pNameEdit->setFocus();
}

// ---------------------------------------------------------------- samples

WizImportSamplesPage::WizImportSamplesPage(FlowWizard *wizard)
    : FlowWizardPage(wizard)
{
    auto *intro = wrappedLabel(tr("<b>Import sample flow</b><br>Select flows for import."), this);
    auto *available = new QLabel(tr("<b>Available flows</b>"), this);
    m_pList = new QListWidget(this);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setMaximumHeight(m_pList->sizeHint().height());
    m_pSelectAll = new QPushButton(tr("Select all flows"), this);
    m_pSelectNone = new QPushButton(tr("Clear selection"), this);
    FlowWizard::equalizeWidths({m_pSelectAll, m_pSelectNone});
    m_pNoneFound = wrappedLabel(QString(), this);
    // Lets the operator copy the folder path out of the message.
    m_pNoneFound->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden explicitly, so that noneFoundText() stays empty until a search has come up with
    // nothing.
    m_pNoneFound->hide();
    m_pDescriptionLabel = new QLabel(tr("<b>Flow description</b>"), this);
    m_pDescription = new QTextEdit(this);
    m_pDescription->setReadOnly(true);
    // Room for about four lines plus 10 pixels for the frame area: a line spacing of 16 gives 74.
    m_pDescription->setMaximumHeight(QFontMetrics(m_pDescription->font()).lineSpacing() * 4 + 10);

    QVBoxLayout *layout = pageLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(6);
    layout->addWidget(available);
    layout->addWidget(m_pNoneFound);
    auto *row = new QHBoxLayout;
    row->addWidget(m_pList);
    row->addSpacing(6);
    row->addLayout(WizLayout::buttonColumn({m_pSelectAll, m_pSelectNone}));
    layout->addLayout(row);
    layout->addSpacing(6);
    layout->addWidget(m_pDescriptionLabel);
    layout->addWidget(m_pDescription);
    layout->addStretch();

    connect(m_pSelectAll, &QPushButton::clicked, this, &WizImportSamplesPage::selectAllButtonClicked);
    connect(m_pSelectNone, &QPushButton::clicked, this,
            &WizImportSamplesPage::selectNoneButtonClicked);
    connect(m_pList, &QListWidget::currentItemChanged, this,
            &WizImportSamplesPage::listItemSelected);
}

QString WizImportSamplesPage::samplesFolder()
{
    // An override wins. Otherwise the folder is found beside the program's own: a program in
    // /opt/app/bin looks in /opt/app/samples/flows.
    if (!samplesFolderOverride().isEmpty())
        return samplesFolderOverride();
    QDir programParent(QCoreApplication::applicationDirPath());
    programParent.cdUp();
    return programParent.filePath(QStringLiteral("samples/flows"));
}

void WizImportSamplesPage::setSamplesFolder(const QString &folder)
{
    samplesFolderOverride() = folder;
}

void WizImportSamplesPage::resetPage()
{
    // A filled list is kept, so the operator's check marks survive and no package is listed twice.
    // An empty list is searched for again on every call.
    if (m_pList->count() > 0)
        return;
    // Without a package the page says where it looked.
    showNoneFound(listPackages());
}

// Fills the list and returns the message for the case that it stays empty. The message comes back
// after a successful search too; showNoneFound() goes by the entry count and then ignores it.
QString WizImportSamplesPage::listPackages()
{
    const QDir samples(samplesFolder());
    // The path is placed between bold tags in a rich text label, so characters such as "&" or "<"
    // in a folder name must be escaped.
    const QString folder = QDir::toNativeSeparators(samples.absolutePath()).toHtmlEscaped();
    if (!samples.exists())
        return tr("No sample flows were found: the folder <b>%1</b>, where the sample flow "
                  "packages are looked for, does not exist.")
            .arg(folder);
    const QString noneRead = tr("No sample flows were found: the folder <b>%1</b> holds no sample "
                                "flow package (\".sflow\" file) that could be read.")
                                 .arg(folder);
    // A private scratch folder (unique name, owner-only), never a guessable
    // one in the shared temporary folder.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return noneRead;
    // Only the path is remembered: the folder itself is deleted when `scratch` goes out of scope
    // on return.
    m_LastScratch = scratch.path();
    // Subfolders are not searched, hidden and system files are included, and the entries appear in
    // whatever order the file system delivers.
    const QFileInfoList packages =
        samples.entryInfoList({QStringLiteral("*.sflow")},
                              QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDir::Unsorted);
    int n = 0;
    for (const QFileInfo &package : packages) {
        // Each package gets an empty folder of its own, so that a package
        // without "flow.xml" can never show another package's flow.
        const QString folder = scratch.filePath(QString::number(n++));
        // A package whose folder cannot be made is left out, and the others are still tried.
        if (!QDir().mkdir(folder))
            continue;
        // Whether a package counts is decided by the flow.xml found afterwards.
        ZipHelper::extractFiles(package.absoluteFilePath(), folder, false, QString(), false);
        const QFileInfo flowFile(folder + QStringLiteral("/flow.xml"));
        // isFile() is also true for a link that leads to a file, so links are ruled out
        // separately: only a flow.xml that itself lies in the scratch folder is opened.
        if (flowFile.isFile() && !flowFile.isSymLink()) {
            // Owned for this block only, so the flow is released before its folder is removed
            // below.
            std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::open(flowFile.filePath()));
            if (flow) {
                SflowInfo info;
                // The path of the package itself, not of the extracted copy, which no longer
                // exists by the time the import list is used.
                info.filePath = package.absoluteFilePath();
                info.flowName = flow->getFlowName();
                info.flowDescription =
                    flow->getHeader().getFieldAsString(QStringLiteral("Description"));
                auto *item = new QListWidgetItem(info.flowName, m_pList);
                // The whole record travels with the entry; listItemSelected() and addInfoToFlow()
                // read it back from the same role.
                item->setData(Qt::UserRole, QVariant::fromValue(info));
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // Checked from the start, so leaving the page untouched imports every listed
                // package.
                item->setCheckState(Qt::Checked);
            }
        }
        // Removed at once instead of with `scratch`, so that unpacked files do not pile up over
        // many packages.
        QDir(folder).removeRecursively();
    }
    return noneRead;
}

void WizImportSamplesPage::showNoneFound(const QString &text)
{
    const bool none = m_pList->count() == 0;
    m_pNoneFound->setText(none ? text : QString());
    m_pNoneFound->setVisible(none);
    // Nothing to choose or describe: the list and its buttons give way.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_pList, m_pSelectAll, m_pSelectNone,
                                                           m_pDescriptionLabel, m_pDescription})
        widget->setVisible(!none);
}

QString WizImportSamplesPage::noneFoundText() const
{
    // isVisibleTo() asks whether the label would show if the page did, so the text can be read
    // even while the page is not on screen.
    return m_pNoneFound->isVisibleTo(this) ? m_pNoneFound->text() : QString();
}

void WizImportSamplesPage::addInfoToFlow()
{
    // Lists the packages if that has not happened yet; their entries are then all checked and all
    // imported. A list already filled is left as the operator set it.
    resetPage();
    for (int row = 0; row < m_pList->count(); ++row) {
        QListWidgetItem *item = m_pList->item(row);
        if (item->checkState() != Qt::Unchecked)
            m_pWizard->m_ImportList.append(item->data(Qt::UserRole).value<SflowInfo>().filePath);
    }
}

void WizImportSamplesPage::setAllChecked(bool checked)
{
    // Changes the check marks only; the current entry and its description stay as they are.
    for (int row = 0; row < m_pList->count(); ++row)
        m_pList->item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void WizImportSamplesPage::selectAllButtonClicked()
{
    setAllChecked(true);
}

void WizImportSamplesPage::selectNoneButtonClicked()
{
    setAllChecked(false);
}

void WizImportSamplesPage::listItemSelected(QListWidgetItem *current, QListWidgetItem *)
{
    // Happens when the list loses its last current entry; the old description must not linger.
    if (!current) {
        m_pDescription->clear();
        return;
    }
    // Set as plain text, so markup in a package's description is shown literally.
    m_pDescription->setPlainText(current->data(Qt::UserRole).value<SflowInfo>().flowDescription);
}

// ---------------------------------------------------------------- summary

WizSummaryPage::WizSummaryPage(FlowWizard *wizard)
    : FlowWizardPage(wizard)
{
    m_pSuccess = wrappedLabel(tr("<b>Success!</b><br>The flow wizard now has enough information "
                                 "to create your flow. Review your settings one last time and "
                                 "click Finish to create your flow."),
                              this);
    m_pCaption = new QLabel(tr("<b>Flow summary</b>"), this);
    m_pSummary = new QTextEdit(this);
    m_pSummary->setReadOnly(true);
    QVBoxLayout *layout = pageLayout(this);
    layout->addWidget(m_pSuccess);
    layout->addSpacing(20);
    layout->addWidget(m_pCaption);
    layout->addWidget(m_pSummary);
    layout->addStretch();
}

// Rebuilds the text on every call, so answers changed on earlier pages are picked up.
void WizSummaryPage::resetPage()
{
    // The lines quote what the operator typed: shown as typed, never as markup.
    m_pSummary->setPlainText(m_pWizard->generateAllSummary());
}

} // namespace Omvika
