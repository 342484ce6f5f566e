/*
 * Implements the sorting and notification steps of the flow wizard: dialogs that edit one entry,
 * list pages that keep the entries, and the code that turns them into flow elements. A page fills
 * a dialog through setResults, runs it, and reads getResults only when it was accepted. Sorting
 * rules are variants kept in the order of the list rows, with a plain string in last place as the
 * catch-all folder. The two pages meet in the wizard object: infoToWizard passes on the folder
 * names, and the sorting page's addInfoToFlow fills the name-to-id map that the notification
 * page's addInfoToFlow looks up, so sorting has to run first.
 */
#include "designer/flowwizard/wizsorting.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/environment/envmanager.h"
#include "core/flow/flow.h"
#include "core/flow/xmlvalueprocessor.h"
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Omvika {

// Registration makes these types available by name at run time. The checks that tell rules apart
// compare QMetaType::fromType and do not depend on these names.
void registerWizardTypes()
{
    qRegisterMetaType<SflowInfo>("SflowInfo");
    qRegisterMetaType<SortingTypesResults>("SortingTypesResults");
    qRegisterMetaType<SortingPatternResults>("SortingPatternResults");
}

namespace {

// A free function has no tr(), so the translation context is spelled out. All three folder dialogs
// use this one text, and changing the context string or the wording detaches it from its
// translations.
QString folderNameTip()
{
    return QCoreApplication::translate("Omvika::SortingFileTypeWizDialog",
                                       "<b>Name for the folder</b><br>Enter a short descriptive "
                                       "name for the folder; this name will be used for the "
                                       "folder element in your flow.");
}

// A stack of widgets with spacing 0 and margin 0, ending in a stretch when
// `stretch` is set.
QVBoxLayout *stack(const QList<QWidget *> &widgets, bool stretch = false)
{
    // The layout is created without a parent; the caller has to add it to another layout, which
    // then owns it.
    auto *box = new QVBoxLayout;
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget *widget : widgets)
        box->addWidget(widget);
    // Without the stretch a list takes the whole height of the column; with it a single-line edit
    // stays at the top, directly under its label.
    if (stretch)
        box->addStretch();
    return box;
}

// The grid both rule dialogs share: the name over the left list, the
// button column between, `right` on the right, and OK/Cancel below.
void layoutRuleDialog(QDialog *dialog, int spacing, QLabel *nameLabel, QLineEdit *nameEdit,
                      QVBoxLayout *left, QPushButton *add, QPushButton *remove,
                      QVBoxLayout *right, QPushButton *ok, QPushButton *cancel)
{
    auto *grid = new QGridLayout;
    grid->setSpacing(spacing);
    grid->addLayout(WizLayout::labeled(nameLabel, nameEdit), 0, 0);
    grid->addLayout(left, 1, 0);
    FlowWizard::equalizeWidths({add, remove});
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The blank label takes the height of the caption above the left list, so that the Add button
    // starts level with the list itself and not with its caption.
    buttons->addWidget(new QLabel(QStringLiteral(" "), dialog));
    buttons->addWidget(add);
    buttons->addSpacing(4);
    buttons->addWidget(remove);
    buttons->addStretch();
    grid->addLayout(buttons, 1, 1);
    grid->addLayout(right, 1, 2);
    // Passing the dialog installs this as its top-level layout; the grid and the button row become
    // children of it.
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(grid);
    layout->addLayout(WizLayout::okCancelRow(ok, cancel));
    // This is the title for a new folder. Editing replaces it, which works only because the page
    // sets its own title after the constructor has run.
    dialog->setWindowTitle(QCoreApplication::translate("Omvika::WizSortingPage", "Add Folder"));
    // Equal minimum and maximum sizes keep the user from resizing the dialog; all three calls have
    // to change together.
    dialog->setMinimumSize(527, 250);
    dialog->setMaximumSize(527, 250);
    dialog->resize(527, 250);
}

// Skips hidden rows, because the file type dialog hides an available type while it is selected
// instead of deleting its row. For a list that hides nothing this is simply all texts in row
// order.
QStringList visibleTexts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        if (!list->item(row)->isHidden())
            texts.append(list->item(row)->text());
    }
    return texts;
}

// The type word tells how the values are meant: this code passes "types" for entries chosen from
// the file type list and "patterns" for masks.
QString cdataValue(const QString &type, const QStringList &values)
{
    return DVCore::XMLValueProcessor::generateXMLValue(type, values);
}

} // namespace

// ---------------------------------------------------------------- file types

SortingFileTypeWizDialog::SortingFileTypeWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pNameLabel = new QLabel(tr("Name for the folder"), this);
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setToolTip(folderNameTip());
    m_pSelectedLabel = new QLabel(tr("File types to move into this folder"), this);
    m_pSelectedList = new QListWidget(this);
    m_pSelectedList->setToolTip(
        tr("<b>Sort these file types</b><br>Add the types of files to be moved into this folder. "
           "To add a file type, select it in the list on the right <br>and press \"Add\". To "
           "remove a file type, select it and press \"Remove\"."));
    m_pAvailableLabel = new QLabel(tr("Available file types"), this);
    m_pAvailableList = new QListWidget(this);
    m_pAvailableList->setToolTip(
        tr("<b>Available file types</b><br>All file types available to %1 that you can sort on.")
            .arg(DVCore::EnvManager::appName08(DVCore::ProductCustom)));
    // With single selection, selectedItems() holds one item at most, so the loops over it in the
    // slots below run once or not at all.
    for (QListWidget *list : {m_pSelectedList, m_pAvailableList}) {
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    m_pAddButton = new QPushButton(tr("<< Add"), this);
    m_pRemoveButton = new QPushButton(tr("Remove"), this);
    m_pOkButton = new QPushButton(tr("OK"), this);
    // The name starts empty, so OK starts disabled; textChanged enables it as soon as there is a
    // name.
    m_pOkButton->setEnabled(false);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);
    layoutRuleDialog(this, 6, m_pNameLabel, m_pNameEdit, stack({m_pSelectedLabel, m_pSelectedList}),
                     m_pAddButton, m_pRemoveButton, stack({m_pAvailableLabel, m_pAvailableList}),
                     m_pOkButton, m_pCancelButton);

    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pAddButton, &QPushButton::clicked, this, &SortingFileTypeWizDialog::addButtonClicked);
    connect(m_pRemoveButton, &QPushButton::clicked, this,
            &SortingFileTypeWizDialog::removeButtonClicked);
    connect(m_pAvailableList, &QListWidget::itemSelectionChanged, this,
            &SortingFileTypeWizDialog::availableTypesListSelectionChanged);
    connect(m_pSelectedList, &QListWidget::itemSelectionChanged, this,
            &SortingFileTypeWizDialog::selectedTypesListSelectionChanged);
    connect(m_pNameEdit, &QLineEdit::textChanged, this,
            &SortingFileTypeWizDialog::completeStateChanged);
    // A double click first selects the item, so the button slots can serve it as well: they work
    // from the selection and ignore the item that the signal carries.
    connect(m_pAvailableList, &QListWidget::itemDoubleClicked, this,
            &SortingFileTypeWizDialog::addButtonClicked);
    connect(m_pSelectedList, &QListWidget::itemDoubleClicked, this,
            &SortingFileTypeWizDialog::removeButtonClicked);
    updateAddRemoveButtons();
}

// Only the name is required. A folder without any file type is accepted too.
bool SortingFileTypeWizDialog::isComplite() const
{
    return !m_pNameEdit->text().isEmpty();
}

void SortingFileTypeWizDialog::completeStateChanged()
{
    m_pOkButton->setEnabled(isComplite());
}

// Appends to both lists without clearing them, so it is meant to be called once on a new dialog.
// The selected types are also added to the available list as hidden rows, since getResults leaves
// them out of availableTypes and removeButtonClicked needs a row to show again.
void SortingFileTypeWizDialog::setResults(const SortingTypesResults &results)
{
    m_pNameEdit->setText(results.name);
    m_pSelectedList->addItems(results.selectedTypes);
    m_pAvailableList->addItems(results.availableTypes);
    for (const QString &type : results.selectedTypes) {
        auto *item = new QListWidgetItem(type, m_pAvailableList);
        // The item must already be in the list here, because the hidden state is kept by the view
        // and not by the item.
        item->setHidden(true);
    }
}

// The two lists come back without overlap. With A, B and C available and B added, the result is
// selected B and available A, C; opening that result again gives the rows A, C and a hidden B, so
// a removed B reappears at the end.
SortingTypesResults SortingFileTypeWizDialog::getResults() const
{
    return {m_pNameEdit->text(), visibleTexts(m_pSelectedList), visibleTexts(m_pAvailableList)};
}

// Each button needs a selection in its own list and the keyboard focus there, so that at most one
// of the two is enabled at a time.
void SortingFileTypeWizDialog::updateAddRemoveButtons()
{
    m_pAddButton->setEnabled(!m_pAvailableList->selectedItems().isEmpty()
                             && m_pAvailableList->hasFocus());
    m_pRemoveButton->setEnabled(!m_pSelectedList->selectedItems().isEmpty()
                                && m_pSelectedList->hasFocus());
}

// Keeps the selection in one list only. Deselecting the other list's item fires that list's slot
// in turn, but it finds its own selection empty and only updates the buttons, so the two slots do
// not call each other endlessly.
void SortingFileTypeWizDialog::availableTypesListSelectionChanged()
{
    if (!m_pAvailableList->selectedItems().isEmpty()) {
        for (QListWidgetItem *item : m_pSelectedList->selectedItems())
            item->setSelected(false);
    }
    updateAddRemoveButtons();
}

void SortingFileTypeWizDialog::selectedTypesListSelectionChanged()
{
    if (!m_pSelectedList->selectedItems().isEmpty()) {
        for (QListWidgetItem *item : m_pAvailableList->selectedItems())
            item->setSelected(false);
    }
    updateAddRemoveButtons();
}

// Moves a type by copying its text and hiding the original row, which keeps its place for a later
// removal. selectedItems() returns a separate list, so changing the selection inside the loop is
// harmless.
void SortingFileTypeWizDialog::addButtonClicked()
{
    for (QListWidgetItem *item : m_pAvailableList->selectedItems()) {
        m_pSelectedList->addItem(item->text());
        item->setHidden(true);
        // A hidden row can still be selected; without this a second click would add the same type
        // again.
        item->setSelected(false);
    }
    updateAddRemoveButtons();
}

// Takes the type off the left list and shows its hidden counterpart on the right again, found by
// exact, case-sensitive text.
void SortingFileTypeWizDialog::removeButtonClicked()
{
    const QList<QListWidgetItem *> selected = m_pSelectedList->selectedItems();
    for (QListWidgetItem *item : selected) {
        // takeItem hands the item over to the caller, hence the delete below, which must come
        // after the last use of its text.
        QListWidgetItem *taken = m_pSelectedList->takeItem(m_pSelectedList->row(item));
        const QList<QListWidgetItem *> same =
            m_pAvailableList->findItems(taken->text(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Shows a row again only when the match is unique. A type with no counterpart is just
        // dropped from the left list.
        if (same.size() == 1)
            same.first()->setHidden(false);
        delete taken;
        // When the current row goes, a view with single selection picks a neighbour. Clearing that
        // keeps a repeated click from removing the next type as well.
        m_pSelectedList->clearSelection();
    }
    updateAddRemoveButtons();
}

// ---------------------------------------------------------------- patterns

SortingFilePatternWizDialog::SortingFilePatternWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pNameLabel = new QLabel(tr("Name for the folder"), this);
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setToolTip(folderNameTip());
    m_pPatternsLabel = new QLabel(tr("File naming patterns to this folder"), this);
    m_pPatternList = new QListWidget(this);
    m_pPatternList->setToolTip(
        tr("<b>Sort these file names</b><br>Add the file naming patterns you want to filter on to "
           "this list. To add a file naming pattern, enter it in <br>the \"File naming pattern\" "
           "edit field on the right and click the \"Add\" button. To remove a file naming "
           "<br>pattern, select it and press \"Remove\"."));
    m_pPatternLabel = new QLabel(tr("File naming pattern"), this);
    m_pPatternEdit = new QLineEdit(this);
    m_pPatternEdit->setToolTip(
        tr("<b>File naming pattern</b><br>Enter a file naming pattern here to add it to the list "
           "you want to filter on. Then click \"Add\" to add <br>the pattern to the list."));
    m_pPatternEdit->setMinimumWidth(170);
    m_pAddButton = new QPushButton(tr("<< Add"), this);
    m_pRemoveButton = new QPushButton(tr("Remove"), this);
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pOkButton->setEnabled(false);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);
    // The last stack gets a stretch because the right column holds only a line edit here, where
    // the file type dialog has a list.
    layoutRuleDialog(this, 8, m_pNameLabel, m_pNameEdit, stack({m_pPatternsLabel, m_pPatternList}),
                     m_pAddButton, m_pRemoveButton,
                     stack({m_pPatternLabel, m_pPatternEdit}, true), m_pOkButton, m_pCancelButton);

    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pAddButton, &QPushButton::clicked, this,
            &SortingFilePatternWizDialog::addButtonClicked);
    connect(m_pRemoveButton, &QPushButton::clicked, this,
            &SortingFilePatternWizDialog::removeButtonClicked);
    connect(m_pPatternList, &QListWidget::itemSelectionChanged, this,
            &SortingFilePatternWizDialog::updateAddRemoveButtons);
    connect(m_pNameEdit, &QLineEdit::textChanged, this,
            &SortingFilePatternWizDialog::completeStateChanged);
    connect(m_pPatternEdit, &QLineEdit::textChanged, this,
            &SortingFilePatternWizDialog::updateAddRemoveButtons);
    updateAddRemoveButtons();
}

// As with file types, only the name decides; the pattern list may be empty.
bool SortingFilePatternWizDialog::isComplite() const
{
    return !m_pNameEdit->text().isEmpty();
}

void SortingFilePatternWizDialog::completeStateChanged()
{
    m_pOkButton->setEnabled(isComplite());
}

// Appends the patterns to whatever the list holds, so it expects a new dialog. A non-empty name
// also enables OK, through textChanged.
void SortingFilePatternWizDialog::setResults(const SortingPatternResults &results)
{
    m_pNameEdit->setText(results.name);
    m_pPatternList->addItems(results.patterns);
}

SortingPatternResults SortingFilePatternWizDialog::getResults() const
{
    return {m_pNameEdit->text(), visibleTexts(m_pPatternList)};
}

// Add depends on typed text and Remove on a selected pattern. Unlike in the file type dialog,
// focus plays no part, because the user types in the edit while the list may keep its selection.
void SortingFilePatternWizDialog::updateAddRemoveButtons()
{
    m_pAddButton->setEnabled(!m_pPatternEdit->text().isEmpty());
    m_pRemoveButton->setEnabled(!m_pPatternList->selectedItems().isEmpty());
}

void SortingFilePatternWizDialog::addButtonClicked()
{
    // The button is already disabled for empty text; this check keeps an empty pattern out when
    // the slot is called in another way.
    if (m_pPatternEdit->text().isEmpty())
        return;
    m_pPatternList->addItem(m_pPatternEdit->text());
    // Clearing the edit disables Add until something new is typed.
    m_pPatternEdit->clear();
    updateAddRemoveButtons();
}

void SortingFilePatternWizDialog::removeButtonClicked()
{
    if (m_pPatternList->selectedItems().isEmpty())
        return;
    // takeItem gives up ownership, and it returns null for a row that does not exist, which delete
    // accepts.
    delete m_pPatternList->takeItem(m_pPatternList->currentRow());
    updateAddRemoveButtons();
}

// ---------------------------------------------------------------- folder

SortingFolderWizDialog::SortingFolderWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pNameLabel = new QLabel(tr("Name for the folder"), this);
    // The edit starts with a name, so OK can stay enabled from the start; it is disabled only when
    // the user empties the field. The signal is connected after this text is set, so the preset
    // does not trigger the slot.
    m_pNameEdit = new QLineEdit(tr("All other files"), this);
    m_pNameEdit->setToolTip(folderNameTip());
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(WizLayout::labeled(m_pNameLabel, m_pNameEdit));
    layout->addLayout(WizLayout::okCancelRow(m_pOkButton, m_pCancelButton));
    setWindowTitle(QCoreApplication::translate("Omvika::WizSortingPage", "Add Folder"));
    setMinimumSize(310, 130);
    setMaximumSize(310, 130);
    resize(310, 130);
    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pNameEdit, &QLineEdit::textChanged, this, &SortingFolderWizDialog::completeStateChanged);
}

bool SortingFolderWizDialog::isComplite() const
{
    return !m_pNameEdit->text().isEmpty();
}

void SortingFolderWizDialog::completeStateChanged()
{
    m_pOkButton->setEnabled(isComplite());
}

// Replaces the preset name. editButtonClicked opens this dialog for the catch-all rule, whose only
// editable property is its name.
void SortingFolderWizDialog::setResults(const QString &name)
{
    m_pNameEdit->setText(name);
}

QString SortingFolderWizDialog::getResults() const
{
    return m_pNameEdit->text();
}

// ---------------------------------------------------------------- sorting page

WizSortingPage::WizSortingPage(FlowWizard *wizard)
    : WizListPage(wizard,
                  tr("<b>Sort files into folders</b><br>%1 can sort all incoming files into "
                     "folders based on their file type or name. Select how you want to sort files "
                     "below. If you don't need to sort files, you can click <nobr>\"Next >\" "
                     "</nobr>to skip this step.")
                      .arg(DVCore::EnvManager::appName08(DVCore::ProductCustom)),
                  tr("<b>Sort in these folders</b>"))
{
    m_pHowLabel = new QLabel(tr("<b>How do you want to sort?</b>"), this);
    m_pKindBox = new QComboBox(this);
    m_pKindBox->setEditable(false);
    // addButtonClicked goes by the index, not the text: index 0 opens the file type dialog and the
    // other entry the pattern dialog. Keep the order in step with it.
    m_pKindBox->addItems({tr("By file type"), tr("By file name pattern")});
    m_pKindBox->setMaximumWidth(180);
    layoutPage(7, {m_pHowLabel, m_pKindBox});

    const QString other = tr("All other files");
    // The rule is stored before its row is made, because a change of the current row looks the
    // rule up by row number.
    m_Results.append(QVariant(other));
    appendEntry(other);
    // Relies on appendEntry having made the new row the current one; currentItem() would be null
    // otherwise.
    m_pList->currentItem()->setSelected(true);
    // Until resetPage runs, addInfoToFlow ignores m_Results and builds its default pair of
    // folders.
    m_bVisited = false;
}

// The stored meta type tells which kind of rule this is. Anything that is neither a type rule nor
// a pattern rule is read as a plain string, which is how the catch-all folder keeps its name.
QString WizSortingPage::ruleName(const QVariant &rule)
{
    if (rule.metaType() == QMetaType::fromType<SortingTypesResults>())
        return rule.value<SortingTypesResults>().name;
    if (rule.metaType() == QMetaType::fromType<SortingPatternResults>())
        return rule.value<SortingPatternResults>().name;
    return rule.toString();
}

namespace {
// A plain QString marks the catch-all folder. An invalid variant, such as QVector::value gives for
// a row out of range, does not count as one.
bool isFolderRule(const QVariant &rule)
{
    return rule.metaType() == QMetaType::fromType<QString>();
}
} // namespace

// Loads the file types from the built-in XML resource. If it cannot be opened or parsed the list
// is empty, and the dialog then opens with nothing to choose from. The document is written out as
// text again because XMLValueProcessor takes a string.
QStringList WizSortingPage::getAvailableFileTypes()
{
    QFile file(QStringLiteral(":/xml/xml_DefaultFileTypes.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDomDocument document;
    if (!document.setContent(&file))
        return {};
    DVCore::XMLValueProcessor processor(document.toString(1));
    return processor.m_values;
}

// From here on addInfoToFlow uses the rules in the list, even if the user changed nothing.
void WizSortingPage::resetPage()
{
    m_bVisited = true;
}

// The base class sets the buttons first; only then is Remove switched off for the catch-all
// folder, so the order of the two steps matters. value() tolerates a row that has no rule at the
// moment.
void WizSortingPage::listItemSelected(QListWidgetItem *current, QListWidgetItem *previous)
{
    WizListPage::listItemSelected(current, previous);
    if (current && isFolderRule(m_Results.value(m_pList->row(current))))
        m_pRemoveButton->setEnabled(false);
}

// Opens the dialog for the chosen kind and puts the new rule just before the catch-all folder.
// Cancelling leaves the rules and the list untouched.
void WizSortingPage::addButtonClicked()
{
    QVariant rule;
    if (m_pKindBox->currentIndex() == 0) {
        SortingTypesResults empty;
        empty.availableTypes = getAvailableFileTypes();
        SortingFileTypeWizDialog dialog(this);
        dialog.setResults(empty);
        if (dialog.exec() != QDialog::Accepted)
            return;
        rule = QVariant::fromValue(dialog.getResults());
    } else {
        SortingFilePatternWizDialog dialog(this);
        dialog.setResults(SortingPatternResults());
        if (dialog.exec() != QDialog::Accepted)
            return;
        rule = QVariant::fromValue(dialog.getResults());
    }
    // The catch-all folder is never removed, so there is at least one rule and the index is never
    // negative. With only the catch-all the size is 1 and the new rule goes to 0; with rules A and
    // catch-all the size is 2 and it goes to 1, between them.
    const int index = int(m_Results.size()) - 1;
    // Rule first, row second: selecting the new row below makes listItemSelected read the rule at
    // that index.
    m_Results.insert(index, rule);
    m_pList->insertItem(index, ruleName(rule));
    m_pList->setCurrentRow(index);
    m_pList->item(index)->setSelected(true);
}

// Picks the dialog by the kind of the stored rule, not by the combo box. Each branch stores the
// same kind it read, so the catch-all folder stays a plain string and keeps its protection against
// removal.
void WizSortingPage::editButtonClicked()
{
    const int row = m_pList->currentRow();
    if (row < 0 || row >= m_Results.size())
        return;
    const QVariant rule = m_Results.at(row);
    const QString title = tr("Edit Folder: ") + ruleName(rule);
    QVariant edited;
    if (rule.metaType() == QMetaType::fromType<SortingTypesResults>()) {
        SortingFileTypeWizDialog dialog(this);
        dialog.setWindowTitle(title);
        dialog.setResults(rule.value<SortingTypesResults>());
        if (dialog.exec() != QDialog::Accepted)
            return;
        edited = QVariant::fromValue(dialog.getResults());
    } else if (rule.metaType() == QMetaType::fromType<SortingPatternResults>()) {
        SortingFilePatternWizDialog dialog(this);
        dialog.setWindowTitle(title);
        dialog.setResults(rule.value<SortingPatternResults>());
        if (dialog.exec() != QDialog::Accepted)
            return;
        edited = QVariant::fromValue(dialog.getResults());
    } else {
        SortingFolderWizDialog dialog(this);
        dialog.setWindowTitle(title);
        dialog.setResults(rule.toString());
        if (dialog.exec() != QDialog::Accepted)
            return;
        edited = QVariant(dialog.getResults());
    }
    m_Results[row] = edited;
    m_pList->item(row)->setText(ruleName(edited));
    m_pList->setCurrentRow(row);
    m_pList->item(row)->setSelected(true);
}

// Removes a rule and its row, then goes to the first row. Take rules A and catch-all and remove A:
// while the rows still number two, the catch-all is at row 1 but its rule already at 0, so the
// lookup finds nothing and Remove is not switched off. The final call finds both at 0 and disables
// it.
void WizSortingPage::removeButtonClicked()
{
    const int row = m_pList->currentRow();
    if (row < 0 || row >= m_Results.size() || isFolderRule(m_Results.at(row)))
        return; // the catch-all folder stays
    // The rule goes first: the list's change of current entry reads the
    // rules, which must already match the rows.
    m_Results.remove(row);
    // The row is taken out of the list and has to be deleted here.
    delete m_pList->takeItem(row);
    m_pList->setCurrentRow(0);
    if (QListWidgetItem *first = m_pList->item(0))
        first->setSelected(true);
    // The list reports its new current entry while the row is still being
    // taken out, when rows and rules do not match yet: judge it again now.
    listItemSelected(m_pList->currentItem(), nullptr);
}

// Rebuilds the names from scratch, so repeated calls do not pile them up. The notification page
// offers these names as folders and checks its stored notifications against them, so they have to
// be refreshed after the rules change.
void WizSortingPage::infoToWizard()
{
    m_pWizard->m_SortingFolderNames.clear();
    for (const QVariant &rule : std::as_const(m_Results))
        m_pWizard->m_SortingFolderNames.append(ruleName(rule));
}

// The count includes the catch-all folder: one file type rule and the catch-all are reported as 2.
QString WizSortingPage::getSummary()
{
    QString summary = tr("- You have specified %1 sorting rule(s):\n").arg(m_Results.size());
    for (const QVariant &rule : std::as_const(m_Results))
        summary += QStringLiteral("\t - ") + ruleName(rule) + QLatin1Char('\n');
    return summary;
}

// Creates one output folder and connects the input folder to it. It returns the connection and not
// the folder, because the callers put their include or exclude mask on the connection. If the
// folder cannot be created, its null object is returned and nothing is entered in m_FolderMap.
DVCore::FlowObject WizSortingPage::addSortingFolder(const QString &name, const QString &input)
{
    const DVCore::FlowObject folder = m_pWizard->addStackedElement(QStringLiteral("Folder"), 375);
    if (folder.isNull())
        return folder;
    FlowWizard::setField(folder, QStringLiteral("Path"), QStringLiteral("#automanaged#"));
    FlowWizard::setField(folder, QStringLiteral("StripUnikName"), QStringLiteral("Yes"));
    FlowWizard::setField(folder, QStringLiteral("Name"), name);
    const QString id = folder.getProperty(QStringLiteral("Id"));
    // The notification page finds the folder again through this entry, by the name shown to the
    // user.
    m_pWizard->m_FolderMap.insert(name, id);
    return m_pWizard->addConnection(QStringLiteral("Filter"), input, id);
}

// Builds this step's part of the flow: the input folder, connections to it from the mail and FTP
// receivers, then one output folder per rule. The receiver ids must already be in the wizard.
// Without a flow or an input folder it stops, since everything else hangs on these.
void WizSortingPage::addInfoToFlow()
{
    DVCore::Flow *flow = m_pWizard->flow();
    if (!flow)
        return;
    // Stacked elements start from position 0 again for the folders of this page.
    m_pWizard->m_ElementPos = 0;
    DVCore::FlowObject input = m_pWizard->addObject(QStringLiteral("Folder"));
    if (input.isNull())
        return;
    FlowWizard::setField(input, QStringLiteral("Path"), QStringLiteral("#automanaged#"));
    FlowWizard::setField(input, QStringLiteral("Xpos"), QStringLiteral("225"));
    FlowWizard::setField(input, QStringLiteral("Ypos"), QStringLiteral("112"));
    FlowWizard::setField(input, QStringLiteral("Name"), tr("Input folder"));
    const QString inputId = input.getProperty(QStringLiteral("Id"));

    const QStringList receivers = m_pWizard->m_FtpReceiverIds + m_pWizard->m_MailReceiverIds;
    for (const QString &id : receivers) {
        // An id whose object is not in the flow is skipped, and the remaining receivers are still
        // connected.
        const DVCore::FlowObject receiver = flow->getFlowObject(id);
        if (receiver.isNull())
            continue;
        // The receiver is the source and the input folder the target; the receiver's own
        // ConnectionType field decides the kind of connection.
        DVCore::FlowObject connection = m_pWizard->addConnection(
            receiver.getFieldAsString(QStringLiteral("ConnectionType")), id, inputId);
        // Some element types bring extra properties for their outgoing connection. They are looked
        // up by the receiver's type and added only if there are any.
        const QString injects = ResourcesManager::getElementInjectsXML(
            receiver.getFieldAsString(QStringLiteral("Type")));
        if (!connection.isNull() && !injects.isEmpty())
            connection.injectPropertiesFromXML(injects);
    }

    const QString types = QStringLiteral("types");
    const QString patterns = QStringLiteral("patterns");
    const QString include = QStringLiteral("IncludeMask");
    const QString exclude = QStringLiteral("ExcludeMask");
    // For a page that was never visited: PDF files go to one folder and everything else to a
    // second. Both connections get the same mask, as include on the first and as exclude on the
    // second, so that the two complement each other.
    if (!m_bVisited) {
        const QStringList pdf{tr("*.pdf")};
        FlowWizard::setField(addSortingFolder(tr("PDF Files"), inputId), include,
                             cdataValue(types, pdf), true);
        FlowWizard::setField(addSortingFolder(tr("All other files"), inputId), exclude,
                             cdataValue(types, pdf), true);
        return;
    }
    // Gathers the masks of all the other rules, so that the catch-all folder can exclude exactly
    // what they include.
    QStringList collected;
    QString otherId;
    for (const QVariant &rule : std::as_const(m_Results)) {
        DVCore::FlowObject connection = addSortingFolder(ruleName(rule), inputId);
        if (rule.metaType() == QMetaType::fromType<SortingTypesResults>()) {
            FlowWizard::setField(connection, include,
                                 cdataValue(types, rule.value<SortingTypesResults>().selectedTypes),
                                 true);
            QString type;
            bool ok = false;
            // The mask is read back from the connection, so collected holds the values as the
            // field returns them and not the names picked in the dialog.
            if (!connection.isNull())
                collected += connection.getFieldAsValues(include, type, &ok);
        } else if (rule.metaType() == QMetaType::fromType<SortingPatternResults>()) {
            const QStringList typed = rule.value<SortingPatternResults>().patterns;
            FlowWizard::setField(connection, include, cdataValue(patterns, typed), true);
            collected += typed;
        } else {
            // Only the connection's id is remembered here; its mask can be written when every rule
            // has added its share.
            otherId = connection.getProperty(QStringLiteral("Id"));
        }
    }
    // With the pattern rules a* and b* the catch-all connection excludes a* and b*. The masks are
    // written as patterns even where they came from a file type rule, because collected mixes both
    // kinds.
    if (!otherId.isEmpty())
        FlowWizard::setField(flow->getFlowObject(otherId), exclude, cdataValue(patterns, collected),
                             true);
}

// ---------------------------------------------------------------- notification dialog

NotificationWizDialog::NotificationWizDialog(QWidget *parent)
    : QDialog(parent)
{
    m_pFolderList = new QListWidget(this);
    // The height is limited because the dialog gets a fixed size in the constructor, before
    // setResults adds any folders; a longer list scrolls.
    m_pFolderList->setMaximumHeight(107);
    m_pFolderList->setToolTip(
        tr("<b>Notification folders</b><br>Select those folders for which you want this "
           "notification to be active. To select a folder, make sure its checkbox is checked in "
           "the list."));
    m_pWhatGroup = new QGroupBox(tr("What notification do you want to send?"), this);
    m_pWhatGroup->setContentsMargins(0, 9, 0, 0);
    m_pFoldersGroup = new QGroupBox(tr("What folders do you want to send this notification for?"),
                                    this);
    m_pFoldersGroup->setContentsMargins(0, 17, 0, 0);
    m_pRecipientsLabel = new QLabel(tr("Send notification to:"), m_pWhatGroup);
    m_pClientBox = new QCheckBox(tr("client email address"), m_pWhatGroup);
    m_pClientBox->setToolTip(tr("<b>Send notification back to client</b><br>To send the "
                                "notification email back to the client who submitted the file, "
                                "check this checkbox."));
    m_pAddressesBox = new QCheckBox(tr("these email addresses"), m_pWhatGroup);
    m_pAddressesBox->setToolTip(
        tr("<b>Send notification to other email addresses</b><br>You can send the email "
           "notification to any number of fixed email addresses by adding them to this list. "
           "Separate multiple email addresses with a semicolon (\";\")."));
    // Ten pixels beyond the natural width leave a gap before the address edit, as the row itself
    // has no spacing.
    m_pAddressesBox->setMinimumWidth(m_pAddressesBox->sizeHint().width() + 10);
    m_pAddressEdit = new QLineEdit(m_pWhatGroup);
    m_pOptionsLabel = new QLabel(tr("Additional options:"), m_pWhatGroup);
    m_pAttachBox = new QCheckBox(tr("attach file"), m_pWhatGroup);
    m_pAttachBox->setToolTip(tr("<b>Attach file to notification</b><br>Check this checkbox to "
                                "attach the incoming file to the email."));
    m_pOkButton = new QPushButton(tr("OK"), this);
    m_pOkButton->setEnabled(false);
    m_pCancelButton = new QPushButton(tr("Cancel"), this);

    auto *folders = new QVBoxLayout(m_pFoldersGroup);
    folders->setSpacing(0);
    folders->setContentsMargins(6, 6, 6, 6);
    folders->addWidget(m_pFolderList);
    auto *what = new QVBoxLayout(m_pWhatGroup);
    what->setSpacing(0);
    what->addWidget(m_pRecipientsLabel);
    what->addWidget(m_pClientBox);
    auto *addresses = new QHBoxLayout;
    addresses->setSpacing(0);
    addresses->setContentsMargins(0, 0, 0, 0);
    addresses->addWidget(m_pAddressesBox);
    addresses->addWidget(m_pAddressEdit);
    what->addLayout(addresses);
    what->addSpacing(16);
    what->addWidget(m_pOptionsLabel);
    what->addWidget(m_pAttachBox);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pFoldersGroup);
    layout->addStretch();
    layout->addWidget(m_pWhatGroup);
    layout->addLayout(WizLayout::okCancelRow(m_pOkButton, m_pCancelButton));
    setWindowTitle(tr("Add Notification"));
    // Has to follow the layout code, since the size hint is computed from the finished layout.
    WizLayout::fixToSizeHint(this);

    connect(m_pOkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Queued: the click's own change of the check state comes first.
    connect(m_pFolderList, &QListWidget::itemClicked, this,
            &NotificationWizDialog::completeStateChanged, Qt::QueuedConnection);
}

// One ticked folder is enough. Recipients and options are not looked at, and with no folders in
// the list OK stays disabled.
bool NotificationWizDialog::isComplite() const
{
    for (int row = 0; row < m_pFolderList->count(); ++row) {
        if (m_pFolderList->item(row)->checkState() != Qt::Unchecked)
            return true;
    }
    return false;
}

void NotificationWizDialog::completeStateChanged()
{
    m_pOkButton->setEnabled(isComplite());
}

// Adds a row for every folder, ticked or not, without clearing older rows, so it is called once
// per dialog.
void NotificationWizDialog::setResults(const NotifResults &results)
{
    for (const StringState &folder : results.folders) {
        // Naming the list as parent appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(folder.text, m_pFolderList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(folder.state ? Qt::Checked : Qt::Unchecked);
    }
    m_pClientBox->setChecked(results.toClient);
    m_pAddressesBox->setChecked(!results.addresses.isEmpty());
    m_pAddressEdit->setText(results.addresses);
    m_pAttachBox->setChecked(results.attachFile);
    // Setting check states from code does not emit itemClicked, so the OK button has to be updated
    // by hand here.
    completeStateChanged();
}

// Returns the unticked folders as well, so that editing the notification later shows the full list
// again.
NotifResults NotificationWizDialog::getResults() const
{
    NotifResults results;
    for (int row = 0; row < m_pFolderList->count(); ++row) {
        const QListWidgetItem *item = m_pFolderList->item(row);
        results.folders.append({item->text(), item->checkState() != Qt::Unchecked});
    }
    results.toClient = m_pClientBox->isChecked();
    results.addresses = m_pAddressEdit->text();
    results.attachFile = m_pAttachBox->isChecked();
    return results;
}

// ---------------------------------------------------------------- notification page

WizNotificationPage::WizNotificationPage(FlowWizard *wizard)
    : WizListPage(wizard,
                  tr("<b>Send email notifications</b><br>%1 can send out notification emails when "
                     "files are received in output folders. To use this feature, add one or more "
                     "notifications using the \"Add...\" button. If you do not want to use email "
                     "notifications, simply click \"Next >\" to move to the next step.")
                      .arg(DVCore::EnvManager::appName08(DVCore::ProductCustom)),
                  tr("<b>Notifications</b>"))
{
    layoutPage(6);
}

// Lists the ticked folders in quotes and then the recipients. Folders A and C ticked, address text
// x and the client box set give "A","C" to: x;client. The same text names the notification in the
// list and in the summary.
QString WizNotificationPage::generateStringForDisplay(const NotifResults &results)
{
    QStringList chosen;
    for (const StringState &folder : results.folders) {
        if (folder.state)
            chosen.append(folder.text);
    }
    QString text = QLatin1Char('"') + chosen.join(QStringLiteral("\",\"")) + QLatin1Char('"');
    text += QLatin1Char(' ') + tr("to: ") + results.addresses;
    if (results.toClient)
        text += QStringLiteral(";client");
    return text;
}

void WizNotificationPage::addButtonClicked()
{
    // Every current sorting folder is offered unticked. The names come from infoToWizard of the
    // sorting page, so that must have run before.
    NotifResults empty;
    for (const QString &name : std::as_const(m_pWizard->m_SortingFolderNames))
        empty.folders.append({name, false});
    NotificationWizDialog dialog(this);
    dialog.setResults(empty);
    dialog.setWindowTitle(tr("Add Notification"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const NotifResults results = dialog.getResults();
    if (results.folders.isEmpty())
        return;
    // Rule and row are both appended, which keeps the index in m_Results equal to the list row
    // that editButtonClicked relies on.
    m_Results.append(results);
    appendEntry(generateStringForDisplay(results));
}

void WizNotificationPage::editButtonClicked()
{
    const int row = m_pList->currentRow();
    QListWidgetItem *item = m_pList->currentItem();
    if (!item || row < 0 || row >= m_Results.size())
        return;
    NotificationWizDialog dialog(this);
    dialog.setWindowTitle(tr("Edit Notification: ") + item->text());
    // The dialog shows the folders stored with this notification, not the names the wizard holds
    // now.
    dialog.setResults(m_Results.at(row));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_Results[row] = dialog.getResults();
    item->setText(generateStringForDisplay(m_Results.at(row)));
    item->setSelected(true);
}

void WizNotificationPage::removeButtonClicked()
{
    removeCurrent(m_Results);
}

// Reports only what will be left out, so the text is empty when all chosen folders still exist.
// With A and B chosen and B gone, kept is 1 and one line names B; with both gone, kept is 0 and a
// single line says that the whole notification is skipped.
QString WizNotificationPage::getSummary()
{
    // Notifications keep the folder names they were made with; a folder
    // the sorting rules no longer have is left out at Finish, and said so.
    QString summary;
    for (const NotifResults &results : std::as_const(m_Results)) {
        QStringList gone;
        int kept = 0;
        for (const StringState &folder : results.folders) {
            // A folder that was not ticked cannot be missed, so it counts neither as kept nor as
            // gone.
            if (!folder.state)
                continue;
            if (m_pWizard->m_SortingFolderNames.contains(folder.text))
                ++kept;
            else
                gone.append(folder.text);
        }
        const QString name = generateStringForDisplay(results);
        if (kept == 0)
            summary += tr("- The notification %1 is skipped: none of its folders is a sorting "
                          "folder any more\n").arg(name);
        else
            for (const QString &folder : std::as_const(gone))
                summary += tr("- The notification %1 leaves out the folder \"%2\", which is no "
                              "longer a sorting folder\n").arg(name, folder);
    }
    return summary;
}

// Adds one mail element per notification and connects its folders to it. It depends on m_FolderMap
// and therefore on the sorting page's addInfoToFlow having run on the same flow. Notifications
// without a usable folder are passed over.
void WizNotificationPage::addInfoToFlow()
{
    DVCore::Flow *flow = m_pWizard->flow();
    if (!flow)
        return;
    m_pWizard->m_ElementPos = 0;
    for (const NotifResults &results : std::as_const(m_Results)) {
        // Only folders the sorting page made: a notification is never
        // connected from an empty source.
        QStringList folderIds;
        for (const StringState &folder : results.folders) {
            // value() gives an empty id for a name without a folder, and the test below drops it.
            // An id is also dropped when its object is not in the flow.
            const QString id = m_pWizard->m_FolderMap.value(folder.text);
            if (folder.state && !id.isEmpty() && flow->hasFlowObject(id))
                folderIds.append(id);
        }
        // Checked before the mail element is created, so that no unconnected element is left in
        // the flow.
        if (folderIds.isEmpty())
            continue;
        const DVCore::FlowObject mail = m_pWizard->addStackedElement(QStringLiteral("MailSend"), 550);
        if (mail.isNull())
            continue;
        DVCore::EmailInform email;
        email.body = tr("Notification");
        email.sendTo = results.addresses;
        email.useHtml = false;
        // The address data is stored as generated XML, which is passed with the extra true
        // argument, as the masks are; the plain Yes and No fields go without it.
        FlowWizard::setField(mail, QStringLiteral("EmailInfo"),
                             DVCore::XMLValueProcessor::generateXMLValue(
                                 QStringLiteral("einfoedit"), QList<DVCore::EmailInform>{email}),
                             true);
        // The client is not part of the sendTo text; a field of its own switches that recipient
        // on.
        if (results.toClient)
            FlowWizard::setField(mail, QStringLiteral("AttachedEmailInfo"), QStringLiteral("Yes"));
        if (results.attachFile)
            FlowWizard::setField(mail, QStringLiteral("AttachFiles"), QStringLiteral("Yes"));
        const QString mailId = mail.getProperty(QStringLiteral("Id"));
        for (const QString &id : std::as_const(folderIds)) {
            // Overrides the Yes that addSortingFolder gave the folder. It affects only folders
            // that feed a notification; the others keep Yes.
            FlowWizard::setField(flow->getFlowObject(id), QStringLiteral("StripUnikName"),
                                 QStringLiteral("No"));
            // All folders of a notification share one mail element: two ticked folders give two
            // connections into the same mailId.
            m_pWizard->addConnection(QStringLiteral("Filter"), id, mailId);
        }
    }
}

} // namespace Omvika
