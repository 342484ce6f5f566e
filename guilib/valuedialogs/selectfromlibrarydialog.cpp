/*
 * Offers a list whose selection decides the result. Both signals that report a change of row end
 * in currentItemChanged(), which ties "Ok" to whether something is selected. The constructor
 * creates the buttons before it preselects an entry, because the preselection already runs that
 * slot and the slot uses m_ok. getCurrentItem() reads the list afresh, so it answers for the
 * moment of the call.
 */
#include "guilib/valuedialogs/selectfromlibrarydialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace GuiLib {

SelectFromLibraryDialog::SelectFromLibraryDialog(QWidget *parent, const QString &title,
                                                 const QString &message, const QString &current,
                                                 const QStringList &entries)
    : QDialog(parent)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);
    m_message = new QLabel(message, this);
    m_message->setWordWrap(true);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("entries"));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->addItems(entries);
    connect(m_list, &QListWidget::currentItemChanged, this,
            &SelectFromLibraryDialog::currentItemChanged);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            &SelectFromLibraryDialog::itemDoubleClicked);
    // The selection can change while the current row stays the same, as when a current but
    // unselected row is clicked. The connection above would miss that and leave "Ok" in its old
    // state.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { currentItemChanged(m_list->currentItem(), nullptr); });

    m_ok = new QPushButton(tr("Ok"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_list);
    addButtonRow(layout, this, {}, {m_ok, m_cancel});

    // The preselected entry is made current as well. A list view that gets
    // the focus without a current entry makes its first row current without
    // selecting it; the choice therefore follows the selection, and a
    // current entry counts only while it is selected.
    const QString wanted = !current.isEmpty() ? current
                           : entries.isEmpty() ? QString()
                                               : entries.first();
    // A `current` that is not in the list has no match and does not fall back to the first entry;
    // nothing is selected then. Of several equal texts the topmost is taken.
    const QList<QListWidgetItem *> found =
        m_list->findItems(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!found.isEmpty())
        m_list->setCurrentItem(found.first());
    // Needed when nothing was found: no signal has run the slot then, and a new button starts
    // enabled.
    m_ok->setEnabled(!m_list->selectedItems().isEmpty());

    // This gives 400 by 300, both as the starting and as the smallest size.
    const QSize size(qRound(320 * 1.25), qRound(240 * 1.25));
    resize(size);
    setMinimumSize(size);
    finishValueDialog(this);
}

SelectFromLibraryDialog::~SelectFromLibraryDialog() = default;

QString SelectFromLibraryDialog::getCurrentItem() const
{
    QListWidgetItem *item = m_list->currentItem();
    if (item && item->isSelected())
        return item->text();
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void SelectFromLibraryDialog::currentItemChanged(QListWidgetItem *, QListWidgetItem *)
{
    m_ok->setEnabled(!m_list->selectedItems().isEmpty());
}

void SelectFromLibraryDialog::itemDoubleClicked(QListWidgetItem *item)
{
    if (item)
        accept();
}

} // namespace GuiLib
