/*
 * Keeps two lists of texts and takes the right one, read row by row, as the result. Adding copies
 * a text into a new item on the right; the left item stays in its place and is at most hidden, so
 * the left order does not change. The slots that change the lists end with updateButtons(), which
 * works out the button states from the selections and row counts. m_ordering decides whether
 * adding hides the left entry and whether the move buttons are offered.
 */
#include "guilib/valuedialogs/selectfromlistdialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace GuiLib {

SelectFromListDialog::SelectFromListDialog(QWidget *parent, const QString &title,
                                           const QString &message, const QStringList &chosen,
                                           const QStringList &available, bool ordering)
    : QDialog(parent)
    , m_ordering(ordering)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);

    m_message = new QLabel(message, this);
    m_message->setWordWrap(true);

    m_available = new QListWidget(this);
    m_available->setObjectName(QStringLiteral("available"));
    m_available->addItems(available);
    // updateButtons() uses buttons created further down, so no selection may change before they
    // exist. Filling the lists and hiding entries changes none.
    connect(m_available, &QListWidget::itemSelectionChanged, this,
            &SelectFromListDialog::updateButtons);
    connect(m_available, &QListWidget::itemDoubleClicked, this, &SelectFromListDialog::addClicked);

    m_chosen = new QListWidget(this);
    m_chosen->setObjectName(QStringLiteral("chosen"));
    connect(m_chosen, &QListWidget::itemSelectionChanged, this,
            &SelectFromListDialog::updateButtons);
    connect(m_chosen, &QListWidget::itemDoubleClicked, this,
            &SelectFromListDialog::removeClicked);
    m_chosen->addItems(chosen);

    // An entry chosen already is hidden on the left in both modes; only
    // the first available entry of that text.
    for (const QString &text : chosen) {
        // The search finds hidden items too, so a text that is repeated in `chosen` meets the same
        // first item again and hides no second one.
        const QList<QListWidgetItem *> found = m_available->findItems(text, Qt::MatchExactly
                                                                                | Qt::MatchCaseSensitive);
        if (!found.isEmpty())
            found.first()->setHidden(true);
    }

    m_add = new QPushButton(tr("Add >"), this);
    m_remove = new QPushButton(tr("< Remove"), this);
    m_removeAll = new QPushButton(tr("<< Remove All"), this);
    m_up = new QPushButton(tr("Move Up"), this);
    m_down = new QPushButton(tr("Move Down"), this);
    m_ok = new QPushButton(tr("Ok"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    connect(m_add, &QPushButton::clicked, this, &SelectFromListDialog::addClicked);
    connect(m_remove, &QPushButton::clicked, this, &SelectFromListDialog::removeClicked);
    connect(m_removeAll, &QPushButton::clicked, this, &SelectFromListDialog::removeAllClicked);
    connect(m_up, &QPushButton::clicked, this, &SelectFromListDialog::moveClicked);
    connect(m_down, &QPushButton::clicked, this, &SelectFromListDialog::moveClicked);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_removeAll);
    if (m_ordering) {
        buttons->addWidget(m_up);
        buttons->addWidget(m_down);
    } else {
        // Outside a layout the two buttons would otherwise be drawn over the dialog's top left
        // corner.
        m_up->hide();
        m_down->hide();
    }
    buttons->addStretch();

    auto *lists = new QHBoxLayout;
    lists->addWidget(m_available);
    lists->addLayout(buttons);
    lists->addWidget(m_chosen);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addLayout(lists);
    addButtonRow(layout, this, {}, {m_ok, m_cancel});

    resize(512, 352);
    setMinimumSize(512, 352);
    updateButtons();
    finishValueDialog(this);
}

SelectFromListDialog::~SelectFromListDialog() = default;

QStringList SelectFromListDialog::getCurrentItems() const
{
    QStringList items;
    for (int row = 0; row < m_chosen->count(); ++row)
        items.append(m_chosen->item(row)->text());
    return items;
}

void SelectFromListDialog::showSoleAvailable(const QString &text)
{
    // Hiding belongs to the view and not to the data searched, so hidden items are found. With A,
    // A, B available, B is shown again, while A has two matches and both stay as they are.
    const QList<QListWidgetItem *> found = m_available->findItems(text, Qt::MatchExactly
                                                                            | Qt::MatchCaseSensitive);
    if (found.size() == 1)
        found.first()->setHidden(false);
}

void SelectFromListDialog::addClicked()
{
    const QList<QListWidgetItem *> selected = m_available->selectedItems();
    if (selected.isEmpty())
        return;
    for (QListWidgetItem *item : selected) {
        m_chosen->addItem(item->text());
        if (!m_ordering) {
            item->setHidden(true);
            // Hiding does not deselect. A hidden entry left selected would keep "Add >" enabled,
            // and the next click would add its text again.
            item->setSelected(false);
        }
    }
    updateButtons();
}

void SelectFromListDialog::removeClicked()
{
    const QList<QListWidgetItem *> selected = m_chosen->selectedItems();
    if (selected.isEmpty())
        return;
    for (QListWidgetItem *item : selected) {
        // takeItem() hands the item to the caller, so its text can still be read and it has to be
        // deleted here. The row is looked up for each item, as earlier removals shift the rows
        // below.
        QListWidgetItem *taken = m_chosen->takeItem(m_chosen->row(item));
        if (!m_ordering)
            showSoleAvailable(taken->text());
        delete taken;
    }
    updateButtons();
}

void SelectFromListDialog::removeAllClicked()
{
    while (m_chosen->count() > 0) {
        QListWidgetItem *taken = m_chosen->takeItem(0);
        showSoleAvailable(taken->text());
        delete taken;
    }
    updateButtons();
}

void SelectFromListDialog::moveClicked()
{
    const QList<QListWidgetItem *> selected = m_chosen->selectedItems();
    if (selected.isEmpty())
        return;
    // The direction depends on which button sent the signal; a call that does not come from m_up
    // moves down.
    const int direction = sender() == m_up ? -1 : 1;
    const int row = m_chosen->row(selected.first());
    const int target = row + direction;
    if (target < 0 || target >= m_chosen->count())
        return;
    // Taking the item out drops its selection, so the selection is set again on the moved item and
    // repeated clicks carry the same entry on. With A, B, C and B selected, "Move Up" takes row 1,
    // inserts at row 0 and gives B, A, C.
    QListWidgetItem *item = m_chosen->takeItem(row);
    m_chosen->insertItem(target, item);
    m_chosen->clearSelection();
    item->setSelected(true);
    updateButtons();
}

void SelectFromListDialog::updateButtons()
{
    m_add->setEnabled(!m_available->selectedItems().isEmpty());
    const QList<QListWidgetItem *> selected = m_chosen->selectedItems();
    m_remove->setEnabled(!selected.isEmpty());
    m_removeAll->setEnabled(m_chosen->count() > 0);
    bool upEnabled = false;
    bool downEnabled = false;
    // Moving needs exactly one selected entry. Of three rows, row 0 can go down, row 2 can go up
    // and row 1 both ways; a sole entry can do neither.
    if (selected.size() == 1) {
        const int row = m_chosen->row(selected.first());
        upEnabled = row != 0;
        downEnabled = row + 1 != m_chosen->count();
    }
    m_up->setEnabled(upEnabled);
    m_down->setEnabled(downEnabled);
}

} // namespace GuiLib
