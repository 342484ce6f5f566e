/*
 * Presents a property tree as rows and keeps the rows already reported to the view apart from what
 * the tree holds now. m_Shown remembers the rows of each node asked about, and m_ShownUnder leads
 * from a row back to its parent; indexes and row counts are worked out from these. After a value
 * change setData() calls refresh(), which lets syncChildren() report rows that went or came, then
 * signals changed cells up to the root and down through the shown rows. loadProperties() starts
 * again with both maps empty.
 */
#include "guilib/property/propertiesexplorermodel.h"

#include "core/environment/langsupport.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"

#include <QFontMetrics>
#include <QStyle>
#include <QTreeView>

namespace GuiLib {

namespace {

const QString kLanguageTag = QStringLiteral("UserInterface/Language");

} // namespace

PropertiesExplorerModel::PropertiesExplorerModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_Empty(new PropertyCollection(QString()))
{
    // With the empty collection in place of a null tree, m_Root is never null after construction,
    // and the other methods use it without a check.
    m_Root = m_Empty;
}

PropertiesExplorerModel::~PropertiesExplorerModel()
{
    delete m_Empty;
}

void PropertiesExplorerModel::setView(QTreeView *view)
{
    m_View = view;
}

IProperty *PropertiesExplorerModel::propertyOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<IProperty *>(index.internalPointer()) : nullptr;
}

QList<IProperty *> PropertiesExplorerModel::visibleChildren(IProperty *property)
{
    QList<IProperty *> children;
    auto *group = qobject_cast<IPropertyGroup *>(property);
    // Only a group whose kind is 1 has rows; for anything else, null included, the list is empty.
    if (!group || group->propertyKind() != 1)
        return children;
    const int count = group->propertyCount(true);
    for (int i = 0; i < count; ++i) {
        // A null child is left out, so a row number can be smaller than the child's position in
        // the group.
        if (IProperty *child = group->propertyAt(i, true))
            children.append(child);
    }
    return children;
}

const QList<IProperty *> &PropertiesExplorerModel::shownChildren(IProperty *property) const
{
    // The first question about a node fixes its rows. Later ones get the same list even if the
    // tree has changed since, until syncChildren() or forget() alters it or a load clears it; that
    // way the view is not given a count it was never told about.
    auto it = m_Shown.find(property);
    if (it == m_Shown.end()) {
        it = m_Shown.insert(property, visibleChildren(property));
        for (IProperty *child : std::as_const(it.value()))
            m_ShownUnder.insert(child, property);
    }
    return it.value();
}

void PropertiesExplorerModel::forget(IProperty *property)
{
    const QList<IProperty *> children = m_Shown.take(property);
    for (IProperty *child : children) {
        // The link is dropped only while it still names this node; a child already reported under
        // another parent keeps its new link.
        if (m_ShownUnder.value(child) == property)
            m_ShownUnder.remove(child);
        forget(child);
    }
}

void PropertiesExplorerModel::syncChildren(IProperty *property)
{
    if (!m_Shown.contains(property))
        return; // nothing reported yet; the rows are learnt when asked
    const QList<IProperty *> now = visibleChildren(property);
    QList<IProperty *> &rows = m_Shown[property];
    if (rows == now)
        return;
    const QModelIndex parentIndex = indexOf(property, 0);

    // The rows that stay must keep their order; otherwise all go and come
    // back.
    QList<IProperty *> staying;
    for (IProperty *row : std::as_const(rows)) {
        if (now.contains(row))
            staying.append(row);
    }
    QList<IProperty *> kept;
    for (IProperty *child : now) {
        if (rows.contains(child))
            kept.append(child);
    }
    // Rows A B C becoming A C D give A C in both lists, so only B goes and D comes. Rows A B
    // becoming B A give A B against B A, so both are removed and inserted again.
    const bool keepOrder = staying == kept;
    // Going backwards, a removal does not shift the rows still to be checked. The list changes
    // between the begin and end calls, as Qt requires.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        if (keepOrder && now.contains(rows.at(i)))
            continue;
        beginRemoveRows(parentIndex, i, i);
        IProperty *gone = rows.takeAt(i);
        if (m_ShownUnder.value(gone) == property)
            m_ShownUnder.remove(gone);
        forget(gone);
        endRemoveRows();
    }
    // What is left in the rows follows the order of the new list, so a mismatch means that a child
    // is missing at that place, and inserting is enough. With A C left and A C D wanted, 0 and 1
    // match and D goes in at 2.
    for (int i = 0; i < now.size(); ++i) {
        if (i < rows.size() && rows.at(i) == now.at(i))
            continue;
        beginInsertRows(parentIndex, i, i);
        rows.insert(i, now.at(i));
        m_ShownUnder.insert(now.at(i), property);
        endInsertRows();
    }
}

QModelIndex PropertiesExplorerModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= 2)
        return {};
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, m_Root) : QModelIndex();
    if (parent.column() != 0)
        return {};
    IProperty *property = propertyOf(parent);
    if (!property)
        property = m_Root;
    const QList<IProperty *> &children = shownChildren(property);
    if (row >= children.size())
        return {};
    return createIndex(row, column, children.at(row));
}

QModelIndex PropertiesExplorerModel::parent(const QModelIndex &index) const
{
    IProperty *property = propertyOf(index);
    if (!property || property == m_Root)
        return {};
    // The reported parent has priority over the tree's own, which serves only for a property that
    // has not been listed as a row.
    return indexOf(m_ShownUnder.value(property, property->parent()), 0);
}

int PropertiesExplorerModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return 1;
    // By Qt's convention only the first column has children, so a value cell reports none.
    if (parent.column() != 0)
        return 0;
    IProperty *property = propertyOf(parent);
    if (!property)
        property = m_Root;
    if (property->propertyKind() != 1)
        return 0;
    return int(shownChildren(property).size());
}

int PropertiesExplorerModel::columnCount(const QModelIndex &) const
{
    return 2;
}

bool PropertiesExplorerModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QModelIndex PropertiesExplorerModel::indexOf(IProperty *property, int column) const
{
    if (!property || column < 0 || column >= 2)
        return {};
    if (property == m_Root)
        return createIndex(0, column, property);
    IProperty *parent = m_ShownUnder.value(property, property->parent());
    // The call climbs parent by parent until it meets the root. A chain that ends elsewhere, as
    // for a property of another tree, makes the whole index invalid; so does a property missing
    // from its parent's reported rows.
    if (!parent || parent->propertyKind() != 1 || !indexOf(parent, 0).isValid())
        return {};
    const int row = int(shownChildren(parent).indexOf(property));
    return row < 0 ? QModelIndex() : createIndex(row, column, property);
}

QVariant PropertiesExplorerModel::data(const QModelIndex &index, int role) const
{
    IProperty *property = propertyOf(index);
    if (!property)
        return {};
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (property->name().isEmpty())
                return tr("<noname>");
            return Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"),
                                                  property->name());
        case Qt::ToolTipRole:
            return nameToolTip(index, property);
        default:
            return {};
        }
    }
    if (index.column() != 1)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (property->isLocked())
            return property->lockedText();
        // Inline booleans and enumerations show a translated text, except the property tagged
        // kLanguageTag, which goes on to the plain text below. A locked property has already
        // returned its own text.
        if ((property->isBool() || property->isEnum())
            && property->subType() == QLatin1String("inline") && property->tag() != kLanguageTag) {
            return Tamsel::LangSupport::Translate(QStringLiteral("PropertyEnums"),
                                                  property->toString());
        }
        return property->overridesValue() ? property->overridenValue() : property->toString();
    case Qt::DecorationRole:
        return property->decoration();
    case Qt::EditRole:
        return property->value();
    case Qt::ToolTipRole:
        return property->toolTip();
    default:
        return {};
    }
}

bool PropertiesExplorerModel::nameCut(const QModelIndex &index) const
{
    if (!m_View || index.column() != 0)
        return false;
    // A row the view does not currently lay out has no valid rectangle and does not count as cut.
    const QRect cell = m_View->visualRect(index);
    if (!cell.isValid())
        return false;
    QFont font = m_View->font();
    // Dependents below the first level are drawn in italics.
    if (index.parent().parent().isValid())
        font.setItalic(true);
    // The same margin QItemDelegate leaves on each side of the text. In a cell of 100 pixels with
    // a margin of 3, a name of 95 is cut, because only 94 fit.
    const int margin =
        m_View->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_View) + 1;
    const QString name = data(index, Qt::DisplayRole).toString();
    return QFontMetrics(font).horizontalAdvance(name) > cell.width() - 2 * margin;
}

QString PropertiesExplorerModel::nameToolTip(const QModelIndex &index, IProperty *property) const
{
    // A name cut short in its column can still be read in full: the tool
    // tip starts with it.
    const QString tip = property->toolTip();
    if (!nameCut(index))
        return tip;
    const QString name = data(index, Qt::DisplayRole).toString();
    if (tip.isEmpty())
        return name;
    // The result is rich text, so the name is escaped. Passing both strings in one arg() call
    // keeps a %2 within the name from being replaced.
    return QStringLiteral("<p><b>%1</b></p>%2").arg(name.toHtmlEscaped(), tip);
}

bool PropertiesExplorerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    IProperty *property = propertyOf(index);
    if (!property || (role != Qt::EditRole && role != Qt::UserRole))
        return false;
    if (role == Qt::EditRole)
        property->setValue(value, false, false);
    // The row is collapsed first; refresh() expands it again if it has shown children.
    if (property->propertyKind() == 1)
        setExpanded(property, false);
    refresh(property);
    return true;
}

QVariant PropertiesExplorerModel::headerData(int section, Qt::Orientation orientation,
                                             int role) const
{
    if (orientation != Qt::Horizontal)
        return QAbstractItemModel::headerData(section, orientation, role);
    if (role != Qt::DisplayRole)
        return {};
    return columnText(section);
}

QString PropertiesExplorerModel::columnText(int column) const
{
    if (column == 0)
        return tr("Property");
    if (column == 1)
        return tr("Value");
    return {};
}

Qt::ItemFlags PropertiesExplorerModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    // A locked value is shown greyed and never edited.
    const IProperty *property = propertyOf(index);
    if (property && property->isLocked())
        return result & ~(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    if (isEditable(index))
        result |= Qt::ItemIsEditable;
    return result;
}

bool PropertiesExplorerModel::isEditable(const QModelIndex &index) const
{
    return index.isValid() && index.column() == 1;
}

QModelIndex PropertiesExplorerModel::buddy(const QModelIndex &index) const
{
    // Qt edits the buddy in place of the index itself, so an edit started on a name opens the
    // editor of its value.
    if (index.isValid() && index.column() == 0)
        return createIndex(index.row(), 1, index.internalPointer());
    return index;
}

void PropertiesExplorerModel::loadProperties(IProperty *root)
{
    // The maps hold plain pointers into the former tree, so they are emptied inside the reset,
    // before the view asks again. A reset also collapses the view, and the closing refresh()
    // expands the rows that have children.
    beginResetModel();
    m_Root = root ? root : m_Empty;
    m_Shown.clear();
    m_ShownUnder.clear();
    endResetModel();
    refresh(m_Root);
}

void PropertiesExplorerModel::refresh()
{
    refresh(m_Root);
}

void PropertiesExplorerModel::refreshHelper(IProperty *property)
{
    // One signal per cell: the view hands a changed single cell to its open
    // editor, so an editor never shows, and later commits, a stale value.
    const QModelIndex name = indexOf(property, 0);
    if (!name.isValid())
        return;
    emit dataChanged(name, name);
    // Looked up after the first signal, so it reflects any rows that a slot changed meanwhile.
    const QModelIndex value = indexOf(property, 1);
    emit dataChanged(value, value);
}

void PropertiesExplorerModel::setExpanded(IProperty *property, bool expanded)
{
    if (!m_View)
        return;
    const QModelIndex index = indexOf(property, 0);
    if (!index.isValid())
        return;
    if (expanded)
        m_View->expand(index);
    else
        m_View->collapse(index);
}

void PropertiesExplorerModel::refresh(IProperty *property)
{
    if (!indexOf(property, 0).isValid())
        return;
    // The rows are brought up to date before any cell is signalled or expanded, so the view
    // already knows the new rows by then.
    syncChildren(property);
    // The walk up follows the reported parents, not the tree's, and stops at the root.
    for (IProperty *node = property; node; node = node == m_Root ? nullptr : m_ShownUnder.value(node))
        refreshHelper(node);
    if (property->propertyKind() != 1)
        return;
    // A copy, because refreshing a child can change the stored lists while the loop runs.
    const QList<IProperty *> children = shownChildren(property);
    setExpanded(property, !children.isEmpty());
    for (IProperty *child : children) {
        refreshHelper(child);
        refresh(child);
    }
}

} // namespace GuiLib
