/*
 * Shows a package's declaration items in a tree and lets the user add, remove, reorder, cut, copy
 * and paste the user properties in it. Every action ends in one slot, which changes the tree,
 * tells the fixture which side changed and marks the window modified. A selection change loads the
 * single selected item into the properties pane, or empties the pane. Two pieces of state tie the
 * methods together: a flag that mutes selection handling while the tree adjusts the selection
 * itself, and a clipboard whose ownership depends on whether it was filled by a cut or a copy.
 */
#include "scripter/declaration/declarationtree.h"
#include "guilib/property/propertiesexplorer.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/fixture/fixture.h"
#include "scripter/shell/scripterwindow.h"
#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>

namespace Scripter {

namespace {

// Null counts as not a property, so callers can pass currentItem() or a parent unchecked. A true
// result is also what makes the later static_cast to DeclarationItem acceptable.
bool isProperty(const QTreeWidgetItem *item)
{
    return item && (item->type() == DeclElementProperty || item->type() == DeclConnectionProperty);
}

// Takes a root kind or a property kind, so callers can pass the type of an item or of its parent.
bool elementSide(int kind)
{
    return kind == DeclElementRoot || kind == DeclElementProperty;
}

} // namespace

DeclarationTree::DeclarationTree(ScripterWindow *window, QWidget *parent)
    : QTreeWidget(parent)
    , m_pWindow(window)
{
    setObjectName(QStringLiteral("DeclarationTree"));
    m_pAdd = makeAction(tr("Add"), QStringLiteral("img_Add.png"), tr("Adds a new item right after the selected item"));
    m_pRemove = makeAction(tr("Remove"), QStringLiteral("img_Remove.png"), tr("Remove selected item"));
    m_pUp = makeAction(tr("Up"), QStringLiteral("img_Up.png"), tr("Move up selected item"));
    m_pDown = makeAction(tr("Down"), QStringLiteral("img_Down.png"), tr("Move down selected item"));
    m_pCut = makeAction(tr("Cut"), QStringLiteral("img_Cut.png"), QString());
    m_pCopy = makeAction(tr("Copy"), QStringLiteral("img_Copy2.png"), QString());
    m_pPaste = makeAction(tr("Paste"), QStringLiteral("img_Paste2.png"), QString());
    m_pMenu = new QMenu(this);
    // The context menu offers only these four; cut, copy and paste exist as actions but are not
    // added to it.
    m_pMenu->addActions({m_pAdd, m_pRemove, m_pUp, m_pDown});
    connect(this, &QTreeWidget::itemExpanded, this, &DeclarationTree::itemExpandedHandler);

    setColumnCount(1);
    setHeaderLabel(tr("Properties"));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumSize(1, 1);
    setDragDropMode(QAbstractItemView::NoDragDrop);
}

DeclarationTree::~DeclarationTree()
{
    // Cut items were detached from the tree, so the clipboard is their only owner. Copied entries
    // are still tree items, and the tree deletes those itself.
    if (m_clipboardCut)
        qDeleteAll(m_clipboard);
}

// All actions share one slot, which tells them apart by sender(), so a new action also needs a
// branch there.
QAction *DeclarationTree::makeAction(const QString &text, const QString &icon, const QString &toolTip)
{
    auto *action = new QAction(QIcon(QStringLiteral(":/Images/Ui_scripter/") + icon), text, this);
    action->setToolTip(toolTip);
    connect(action, &QAction::triggered, this, &DeclarationTree::contextActionClicked);
    return action;
}

// The pane shows one item at a time: with none or several selected it gets null and goes empty.
void DeclarationTree::updateSelections()
{
    const QList<QTreeWidgetItem *> selected = selectedItems();
    if (selected.size() == 1) {
        if (auto *item = dynamic_cast<DeclarationItem *>(selected.first())) {
            item->itemSelected();
            return;
        }
    }
    if (m_pWindow && m_pWindow->propertiesPane())
        m_pWindow->propertiesPane()->loadProperties(nullptr);
}

void DeclarationTree::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // The base call comes before the flag test, so the view follows quiet changes too; only the
    // pane and the actions are left alone.
    QTreeWidget::selectionChanged(selected, deselected);
    if (m_selfSelecting)
        return;
    updateSelections();
    updateActionsEnabling();
    viewport()->update();
}

// Add, Remove, Up, Down and Paste depend on the current item, while Cut and Copy depend on the
// selection. With three siblings and the current one at index 0, Up is off (0 > 0 fails) and Down
// is on (0 < 2).
void DeclarationTree::updateActionsEnabling()
{
    QTreeWidgetItem *current = currentItem();
    QTreeWidgetItem *parent = current ? current->parent() : nullptr;
    const bool property = isProperty(current);
    m_pAdd->setEnabled(current && current->type() != DeclBasicProperties);
    m_pRemove->setEnabled(property);
    m_pUp->setEnabled(property && parent && parent->indexOfChild(current) > 0);
    m_pDown->setEnabled(property && parent && parent->indexOfChild(current) < parent->childCount() - 1);
    bool anyProperty = false;
    for (QTreeWidgetItem *item : selectedItems())
        anyProperty = anyProperty || isProperty(item);
    m_pCut->setEnabled(anyProperty);
    m_pCopy->setEnabled(anyProperty);
    m_pPaste->setEnabled(current && current->type() != DeclBasicProperties && !m_clipboard.isEmpty());
}

void DeclarationTree::contextMenuEvent(QContextMenuEvent *event)
{
    updateActionsEnabling();
    if (itemAt(event->pos()))
        m_pMenu->popup(event->globalPos());
}

void DeclarationTree::focusInEvent(QFocusEvent *event)
{
    // Only a mouse click makes this the active pane; focus gained by keyboard or from code does
    // not.
    if (event->reason() == Qt::MouseFocusReason && m_pWindow && m_pWindow->declaration())
        m_pWindow->declaration()->setActivePane();
    QTreeWidget::focusInEvent(event);
}

void DeclarationTree::setSelectedQuietly(QTreeWidgetItem *item, bool selected)
{
    // The old value is put back instead of false, so a call made while the flag is already set
    // does not end the muting early.
    const bool was = m_selfSelecting;
    m_selfSelecting = true;
    item->setSelected(selected);
    m_selfSelecting = was;
}

void DeclarationTree::mousePressEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        QTreeWidget::mousePressEvent(event);
        viewport()->update();
        return;
    }
    QTreeWidgetItem *pressed = itemAt(event->position().toPoint());
    if (!dynamic_cast<DeclarationItem *>(pressed)) {
        for (QTreeWidgetItem *item : selectedItems())
            setSelectedQuietly(item, false);
        // The deselection above was quiet, so the pane has to be refreshed by hand.
        updateSelections();
        viewport()->update();
        QTreeWidget::mousePressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::NoModifier) {
        QTreeWidget::mousePressEvent(event);
        viewport()->update();
        return;
    }
    if (!isProperty(pressed)) {
        for (QTreeWidgetItem *item : selectedItems())
            setSelectedQuietly(item, false);
        viewport()->update();
        QTreeWidget::mousePressEvent(event);
        return;
    }
    const QList<QTreeWidgetItem *> selected = selectedItems();
    if (selected.isEmpty()) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    // Extending works on properties alone: if a root or the basic item is selected, the press is
    // dropped without reaching the base class.
    for (QTreeWidgetItem *item : selected) {
        if (!isProperty(item))
            return;
    }
    QTreeWidgetItem *anchor = selected.first();
    // Climbs to the topmost selected ancestor, so a selected dependent property is represented by
    // its master when levels are compared below.
    while (anchor->parent() && anchor->parent()->isSelected())
        anchor = anchor->parent();
    if (selected.size() == 1 && anchor->isExpanded()) {
        for (int i = 0; i < anchor->childCount(); ++i)
            setSelectedQuietly(anchor->child(i), true);
    }
    // Only a sibling of the anchor with the same kind can extend the selection; other presses are
    // ignored.
    if (pressed->type() != anchor->type() || pressed->parent() != anchor->parent())
        return;
    if (pressed->isExpanded()) {
        for (int i = 0; i < pressed->childCount(); ++i)
            setSelectedQuietly(pressed->child(i), !pressed->isSelected());
    }
    if (modifiers == Qt::ShiftModifier && !pressed->isSelected()) {
        // This change is deliberately not quiet, so the pane and actions update. NoUpdate then
        // moves the current item without touching the selection.
        pressed->setSelected(true);
        setCurrentItem(pressed, 0, QItemSelectionModel::NoUpdate);
    }
    QTreeWidget::mousePressEvent(event);
    viewport()->update();
}

// During a multiple selection, children that become visible take over the selected state of their
// master.
void DeclarationTree::itemExpandedHandler(QTreeWidgetItem *item)
{
    if (selectedItems().size() <= 1)
        return;
    for (int i = 0; i < item->childCount(); ++i)
        setSelectedQuietly(item->child(i), item->isSelected());
}

// Returns selected properties that share one parent, which callers rely on when they take the
// parent from the first entry. If master A, its child A1 and A's sibling B are selected, the
// result is A and B; A1 goes along inside A. The action argument is not used.
QList<DeclarationItem *> DeclarationTree::getAffectedItemsForAction(QAction *) const
{
    QList<DeclarationItem *> properties;
    for (QTreeWidgetItem *item : selectedItems()) {
        if (isProperty(item))
            properties << static_cast<DeclarationItem *>(item);
    }
    if (properties.isEmpty())
        return {};
    QTreeWidgetItem *anchor = properties.first();
    while (anchor->parent() && anchor->parent()->isSelected() && isProperty(anchor->parent()))
        anchor = anchor->parent();
    QList<DeclarationItem *> affected;
    for (DeclarationItem *item : std::as_const(properties)) {
        // The qualified call is needed because DeclarationItem inherits parent() from QObject as
        // well.
        if (item->QTreeWidgetItem::parent() == anchor->parent())
            affected << item;
    }
    return affected;
}

void DeclarationTree::notifySide(int kind)
{
    Fixture *fixture = m_pWindow ? m_pWindow->fixture() : nullptr;
    if (fixture) {
        if (elementSide(kind))
            fixture->changeInjectScriptProperty();
        else
            fixture->changeInjectConnectProperty();
    }
    if (m_pWindow)
        m_pWindow->setWindowModified(true);
}

void DeclarationTree::contextActionClicked()
{
    QObject *from = sender();
    if (from == m_pAdd) {
        addItem();
    } else if (from == m_pRemove) {
        removeItems();
    } else if (from == m_pUp) {
        moveItem(-1);
    } else if (from == m_pDown) {
        moveItem(1);
    } else if (from == m_pCut || from == m_pCopy) {
        const QList<DeclarationItem *> affected = getAffectedItemsForAction(qobject_cast<QAction *>(from));
        if (affected.isEmpty())
            return;
        // A new cut or copy replaces the clipboard. Earlier cut items that were never pasted have
        // no other owner and are deleted here, before the list is overwritten.
        if (m_clipboardCut)
            qDeleteAll(m_clipboard);
        m_clipboard = affected;
        m_clipboardCut = from == m_pCut;
        if (m_clipboardCut) {
            QTreeWidgetItem *parent = affected.first()->QTreeWidgetItem::parent();
            const int kind = parent ? parent->type() : DeclElementRoot;
            for (DeclarationItem *item : affected)
                parent->removeChild(item);
            notifySide(kind);
        }
    } else if (from == m_pPaste) {
        paste();
    }
    // Moving or cutting can change what is possible without a selection signal, so the actions are
    // refreshed here too.
    updateActionsEnabling();
}

void DeclarationTree::addItem()
{
    QTreeWidgetItem *current = currentItem();
    if (!current || current->type() == DeclBasicProperties)
        return;
    const bool element = elementSide(current->type());
    const int groupKind = element ? DeclElementRoot : DeclConnectionRoot;
    // On a root the new item becomes its first child; on a property it goes right after it, at the
    // same level. With the current property at index 1, the insert position is 2.
    QTreeWidgetItem *parent = current->type() == groupKind ? current : current->parent();
    if (!parent)
        return;
    auto *item = new DeclarationItem(m_pWindow, element ? DeclElementProperty : DeclConnectionProperty);
    // A parent that is not the root is a master property, so the new item is marked as dependent
    // on it before it enters the tree.
    if (parent->type() != groupKind)
        item->setPropertyValue(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"), true);
    const int position = parent == current ? 0 : parent->indexOfChild(current) + 1;
    parent->insertChild(position, item);
    setCurrentItem(item);
    notifySide(groupKind);
}

void DeclarationTree::removeItems()
{
    const QList<DeclarationItem *> affected = getAffectedItemsForAction(m_pRemove);
    if (affected.isEmpty())
        return;
    QTreeWidgetItem *parent = affected.first()->QTreeWidgetItem::parent();
    const int kind = parent ? parent->type() : DeclElementRoot;
    for (DeclarationItem *item : affected) {
        if (parent)
            parent->removeChild(item);
    }
    // The pane may be showing a property collection owned by one of these items, so it is emptied
    // before they are deleted.
    if (m_pWindow && m_pWindow->propertiesPane())
        m_pWindow->propertiesPane()->loadProperties(nullptr);
    // Copied clipboard entries point at live tree items, so the deleted ones must leave the list
    // first.
    for (DeclarationItem *item : affected)
        m_clipboard.removeAll(item);
    qDeleteAll(affected);
    notifySide(kind);
}

void DeclarationTree::moveItem(int step)
{
    QTreeWidgetItem *current = currentItem();
    if (!isProperty(current) || !current->parent())
        return;
    QTreeWidgetItem *parent = current->parent();
    const int index = parent->indexOfChild(current);
    const int target = index + step;
    if (target < 0 || target >= parent->childCount())
        return;
    // Taking an item out of the tree loses its expanded state, so it is saved and restored after
    // the insert.
    const bool expanded = current->isExpanded();
    parent->takeChild(index);
    // The target index also holds after the removal: moving index 1 down gives target 2, the old
    // index 2 slides to 1, and the item lands behind it.
    parent->insertChild(target, current);
    current->setExpanded(expanded);
    setCurrentItem(current);
    notifySide(parent->type());
}

void DeclarationTree::paste()
{
    QTreeWidgetItem *current = currentItem();
    if (!current || current->type() == DeclBasicProperties || m_clipboard.isEmpty())
        return;
    const bool group = current->type() == DeclElementRoot || current->type() == DeclConnectionRoot;
    QTreeWidgetItem *parent = group ? current : current->parent();
    if (!parent)
        return;
    int position = group ? 0 : parent->indexOfChild(current) + 1;
    QList<QTreeWidgetItem *> pasted;
    for (DeclarationItem *item : std::as_const(m_clipboard)) {
        QTreeWidgetItem *placed = item;
        if (m_clipboardCut) {
            parent->insertChild(position, item);
        } else {
            // The copy is built under the target parent because its kind follows that side. The
            // constructor appends it at the end, so it is taken out and put back at the wanted
            // position.
            auto *copy = new DeclarationItem(item, parent);
            parent->removeChild(copy);
            parent->insertChild(position, copy);
            placed = copy;
        }
        ++position;
        pasted << placed;
    }
    // Pasted cut items belong to the tree again, so the list and flag are reset to keep the
    // destructor from deleting them. A copy can therefore also be pasted only once.
    m_clipboard.clear();
    m_clipboardCut = false;
    clearSelection();
    for (QTreeWidgetItem *item : std::as_const(pasted))
        item->setSelected(true);
    notifySide(parent->type());
}

} // namespace Scripter
