/*
 * Turns a tree of DashboardItem objects into the rows and cells that an item view asks for. Every
 * valid index carries its item as the internal pointer, and index(), parent() and rowCount() pass
 * m_grouping down to the items, so one tree answers for both forms. refresh() hands an answer and
 * the model itself to the root item, has the pane's proxy sort anew and then emits
 * answerApplied(). The pane is found as the QObject parent; without one, the steps that touch the
 * view are skipped.
 */
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/dashboard/dashboardpane.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logrecord.h"
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSortFilterProxyModel>

namespace GuiLib {

namespace {

// Must equal the context in the QT_TRANSLATE_NOOP marks below, since translated() looks a text up
// by context and source text together.
const char *const kContext = "GuiLib::DashboardModel";
const QString kLogging = QStringLiteral("Logging");
// The form in which the TimeStamp property is parsed; a text in another form gives an invalid time
// and an empty cell.
const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");

struct ColumnInfo
{
    const char *title;
    const char *toolTip;
};

// Indexed by column number, so the order has to match the cases in cellValue(). QT_TRANSLATE_NOOP
// only marks a text for extraction; the translation itself happens at each headerData() call.
const ColumnInfo kColumnInfo[DashboardModel::kColumns] = {
    {"", ""},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "TimeStamp"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "The time when the problem was detected")},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Module"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "The name of the module or tool from which the problem originated")},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Flow"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "The name of the flow in which the problem originated")},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Element"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "The name of the flow element from which the problem originated")},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Job"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "The name of the problem job, or the name of the job for which the process "
                       "problem was detected,\nor blank if there is no jobs context (which is rare "
                       "but possible)")},
    {QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Message"),
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "A message that describes the problem")},
};

QString translated(const char *text)
{
    return *text ? QCoreApplication::translate(kContext, text) : QString();
}

} // namespace

DashboardModel::DashboardModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_root(new DashboardItem(MainRoot, nullptr))
{
}

DashboardModel::~DashboardModel()
{
    // The reset brackets the deletion so that an attached proxy or view drops its indexes, whose
    // internal pointers would otherwise dangle. m_root is cleared before endResetModel(), because
    // listeners then ask for rows again and the null checks in index() and rowCount() answer with
    // none.
    beginResetModel();
    delete m_root;
    m_root = nullptr;
    endResetModel();
}

DashboardPane *DashboardModel::pane() const
{
    // QObject::parent() is spelled out because the model's own parent(index) hides it. The cast
    // gives null when the parent is no pane, which the callers test for.
    return qobject_cast<DashboardPane *>(QObject::parent());
}

DashboardItem *DashboardModel::category(RootSubType subType) const
{
    // The enum value serves as the category's row under the root, so the two orders have to stay
    // the same.
    return m_root->child(int(subType), false);
}

DashboardItem *DashboardModel::itemFor(const QModelIndex &index) const
{
    // An index of another model, such as the proxy's, also lands on the root, as its internal
    // pointer is no item of this tree. Map proxy indexes to the source first.
    if (!index.isValid() || index.model() != this)
        return m_root;
    return static_cast<DashboardItem *>(index.internalPointer());
}

QModelIndex DashboardModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= kColumns || !m_root)
        return QModelIndex();
    DashboardItem *child = itemFor(parent)->child(row, m_grouping);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex DashboardModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    // Top-level rows report an invalid parent, never the root, which has no row of its own. Other
    // parents are given in column 0, the column that holds the children.
    DashboardItem *up = itemFor(index)->parent(m_grouping);
    if (!up || up == m_root)
        return QModelIndex();
    return createIndexFor(up, 0);
}

int DashboardModel::rowCount(const QModelIndex &parent) const
{
    // Children hang on column 0 only, the usual convention for tree models; the other cells of a
    // row report none.
    if (!m_root || (parent.isValid() && parent.column() != 0))
        return 0;
    return itemFor(parent)->childCount(m_grouping);
}

int DashboardModel::columnCount(const QModelIndex &) const
{
    return kColumns;
}

Qt::ItemFlags DashboardModel::flags(const QModelIndex &index) const
{
    // The invisible root takes no flags, as item views expect of it.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant DashboardModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QVariant();
    if (role == Qt::DisplayRole)
        return translated(kColumnInfo[section].title);
    if (role == Qt::ToolTipRole)
        return translated(kColumnInfo[section].toolTip);
    return QVariant();
}

QModelIndex DashboardModel::createIndexFor(DashboardItem *item, int column) const
{
    if (!item || item == m_root)
        return QModelIndex();
    DashboardItem *up = item->parent(m_grouping);
    // The row depends on the current form. A negative one means that the parent doesn't list the
    // item, and gives an invalid index.
    const int row = up ? up->getIndexForChild(item, m_grouping) : 0;
    if (row < 0)
        return QModelIndex();
    return createIndex(row, column, item);
}

QString DashboardModel::displayText(DashboardItem *item, int column) const
{
    return cellValue(item, column, Qt::DisplayRole).toString();
}

QVariant DashboardModel::cellValue(DashboardItem *item, int column, int role) const
{
    if (item->type() != Record)
        return QVariant();
    DVCore::LocalizeManager *localize = DVCore::LocalizeManager::instance();
    switch (column) {
    case 0:
        return QString();
    case 1: {
        const QDateTime time =
            QDateTime::fromString(item->getItemProperty(QStringLiteral("TimeStamp")), kTimeFormat);
        if (!time.isValid())
            return QString();
        // Sorting needs the QDateTime itself: as text, 05.01. would sort after 04.02. of the same
        // year, although January comes first.
        if (role == kSortRole)
            return time;
        return QLocale::system().toString(time, QLocale::ShortFormat);
    }
    case 2:
        return localize->getLocalizedModule(item->getItemProperty(QStringLiteral("Module")),
                                            kLogging);
    case 3:
        return item->getItemProperty(QStringLiteral("FlowName"));
    case 4:
        return item->getItemProperty(QStringLiteral("ElementName"));
    case 5:
        return item->getItemProperty(QStringLiteral("Job"));
    case 6: {
        const QString message = item->getItemProperty(QStringLiteral("Message"));
        // The Message property wins; without it the text is built from the LogMessage child
        // element. If that is absent too, getMessage() works on a default-constructed record.
        if (!message.isEmpty())
            return localize->getLocalizedOperation(message, -1, kLogging);
        LogRecord record;
        QDomElement logMessage = item->node().firstChildElement(QStringLiteral("LogMessage"));
        if (!logMessage.isNull())
            record.restoreFromDomElement(logMessage);
        return localize->getMessage(record, kLogging);
    }
    default:
        return QVariant();
    }
}

QVariant DashboardModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    DashboardItem *item = itemFor(index);
    const int column = index.column();
    if (item->type() == Record) {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == kSortRole)
            return cellValue(item, column, role);
        // Status 1, which the pane sets when it retries a problem job, shows orange and status 2
        // red; other records keep the view's default colour.
        if (role == Qt::ForegroundRole) {
            if (item->status() == 1)
                return QColor(220, 150, 0);
            if (item->status() == 2)
                return QColor(255, 0, 0);
        }
        return QVariant();
    }
    // Tested before the column, so the colour holds for the whole row. One record is enough to
    // turn a category red.
    if (role == Qt::ForegroundRole) {
        if (item->type() == Category && item->recordCount() > 0)
            return QColor(255, 0, 0);
        if (item->type() == FlowGroup)
            return QColor(0, 0, 0);
        return QVariant();
    }
    if (column != 0)
        return QVariant();
    // The text stays empty because the pane's drawRow() paints category and flow group rows itself
    // from itemInfo().
    if (role == Qt::DisplayRole)
        return QString();
    if (role == Qt::ToolTipRole)
        return item->toolTip();
    if (role == Qt::DecorationRole)
        return item->icon();
    return QVariant();
}

void DashboardModel::setGrouping(bool grouping)
{
    // Switching the form gives records other parents and rows, so all indexes handed out become
    // stale. The reset also loses the view's expansion state, which is why the pane calls
    // restoreExpanding() afterwards.
    beginResetModel();
    m_grouping = grouping;
    endResetModel();
}

bool DashboardModel::hasRowItem(RootSubType subType, const QString &id) const
{
    return category(subType)->hasChild(id);
}

QString DashboardModel::getItemProperty(RootSubType subType, const QString &id, int column) const
{
    DashboardItem *record = category(subType)->getChildById(id);
    return record ? displayText(record, column) : QString();
}

QMultiMap<QString, QString> DashboardModel::getFailedProcesses() const
{
    // The canvas marks (and retries) a folder that can't be reached as it
    // does a failing process.
    QMultiMap<QString, QString> result;
    for (RootSubType subType : {ExternalProcesses, UnreachableFolders}) {
        for (DashboardItem *record : category(subType)->records())
            result.insert(record->getItemProperty(QStringLiteral("Flow")),
                          record->getItemProperty(QStringLiteral("Element")));
    }
    return result;
}

void DashboardModel::restoreExpanding(DashboardItem *item)
{
    if (!item)
        item = m_root;
    DashboardPane *view = pane();
    if (item != m_root && view) {
        // The view works on proxy indexes; a row that the proxy doesn't show maps to an invalid
        // index and is passed over.
        const QModelIndex proxyIndex = view->proxy()->mapFromSource(createIndexFor(item, 0));
        if (proxyIndex.isValid())
            view->setExpanded(proxyIndex, item->isExpanded());
    }
    // Flow groups hold records, which have nothing to expand, so the walk ends here.
    if (item->type() == FlowGroup)
        return;
    for (DashboardItem *child : item->getChilds(m_grouping)) {
        if (child->type() != Record)
            restoreExpanding(child);
    }
}

void DashboardModel::expandChangeHandler(const QModelIndex &proxyIndex)
{
    DashboardPane *view = pane();
    if (!view)
        return;
    const QModelIndex source = view->proxy()->mapToSource(proxyIndex);
    DashboardItem *item = itemFor(source);
    // Serves both expanded and collapsed, so the new state is read from the view. For an invalid
    // source index itemFor() returns the root, hence the extra checks.
    if (item && item != m_root && source.isValid())
        item->setExpanding(view->isExpanded(proxyIndex));
}

void DashboardModel::changedItemPopulation(DashboardItem *category)
{
    if (DashboardPane *view = pane())
        view->changedItemPopulation(category);
}

void DashboardModel::recordChanged(DashboardItem *record)
{
    const QModelIndex first = createIndexFor(record, 0);
    if (first.isValid())
        emit dataChanged(first, first.siblingAtColumn(kColumns - 1));
}

void DashboardModel::refresh(const QString &answer)
{
    // The tree gets the model along with the answer so that row changes can be bracketed by the
    // updateFor slots.
    m_root->refreshData(answer, this, m_grouping);
    if (DashboardPane *view = pane())
        view->proxy()->invalidate();
    // Set before the signal, so that a listener which starts a new request and clears the flag
    // doesn't have it set again behind its back.
    m_answerReceived = true;
    emit answerApplied();
}

void DashboardModel::updateForBeginInsert(DashboardItem *parent, int row)
{
    // For a top-level row the parent is the root, and createIndexFor() then returns the invalid
    // index that Qt expects there. Call this before the child list changes, and
    // updateForEndInsert() right after.
    beginInsertRows(createIndexFor(parent, 0), row, row);
}

void DashboardModel::updateForEndInsert()
{
    endInsertRows();
}

void DashboardModel::updateForBeginRemove(DashboardItem *parent, int row)
{
    // The row must still be in the child list here, since views may read it while they prepare for
    // the removal.
    beginRemoveRows(createIndexFor(parent, 0), row, row);
}

void DashboardModel::updateForEndRemove()
{
    endRemoveRows();
}

QString DashboardModel::formatToolTip(const QString &text)
{
    if (text.size() <= 100)
        return text;
    QString result;
    int lineStart = 0;
    int i = 0;
    while (i < text.size()) {
        // Breaks at the first white space that is 100 or more characters past the last break, and
        // keeps that character at the start of the new line. With spaces at 99, 104 and 210, the
        // breaks come at 104 and 210: 99 is too early, and 210 - 104 is 106. Words are never
        // split, so a line can exceed 100.
        if (i - lineStart >= 100 && text.at(i).isSpace()) {
            result.append(QLatin1Char('\n'));
            lineStart = i;
        }
        result.append(text.at(i));
        ++i;
    }
    return result;
}

} // namespace GuiLib
