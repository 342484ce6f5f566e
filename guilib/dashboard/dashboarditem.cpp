/*
 * Turns the server's dashboard answer into a tree of categories, flow groups and problem records,
 * and keeps that tree in step with later answers. refreshData() on the main root sorts the XML
 * elements by category, and each category's updateItemData() then adds, updates and removes
 * records by id, announcing the row changes to the model around each step. A record stands in two
 * lists, its category's and its flow group's, and both are kept up to date whichever form is
 * shown; the `grouping` flag only chooses which list is seen as rows. Expansion states are kept in
 * the configuration.
 */
#include "guilib/dashboard/dashboarditem.h"
#include "guilib/dashboard/dashboardmodel.h"
#include "guilib/shell/configurationmanager.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QSet>

// The icons live in the static library's own resource file, registered on
// first use (outside any namespace, as the registration needs).
static void initDashboardResources()
{
    // The initialiser of a local static runs once, so later calls cost only a check.
    static const bool done = [] {
        Q_INIT_RESOURCE(guilibdashboard);
        return true;
    }();
    Q_UNUSED(done);
}

namespace GuiLib {

namespace {

// Must equal the context written in the QT_TRANSLATE_NOOP entries below, or the translations are
// not found.
const char *const kContext = "GuiLib::DashboardModel";

// The texts are kept untranslated and translated when used. The title also serves as part of the
// settings key, so changing it makes stored expansion states unreachable.
struct CategoryInfo
{
    const char *tag;
    const char *title;
    const char *icon;
    const char *nonEmptyIcon;
    const char *toolTip;
};

// Indexed by RootSubType, so the entries must stay in the order of that enumeration. Two entries
// share the tag "Process"; belongsTo() tells their elements apart.
const CategoryInfo kCategories[kCategoryCount] = {
    {"Job", QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Jobs"),
     ":/Images/Ui/Dashboard/img_Jobs.png", ":/Images/Ui/Dashboard/img_JobsNonEmpty.png",
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "This category lists jobs that have been moved to a problem jobs folder, "
                       "and jobs that wait in a folder which belongs to no element of their flow "
                       "(these can't be retried); click the control at the left to expand or "
                       "collapse the category")},
    {"Transfer", QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "File transfers"),
     ":/Images/Ui/Dashboard/img_Transfers.png", ":/Images/Ui/Dashboard/img_TransfersNonEmpty.png",
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "This category lists failing communication processes (FTP, email, local "
                       "network file transfer); click the control at the left to expand or "
                       "collapse the category")},
    {"Process", QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "External processes"),
     ":/Images/Ui/Dashboard/img_Processes.png", ":/Images/Ui/Dashboard/img_ProcessesNonEmpty.png",
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "This category lists failing tools or configurators (i.e. third-party "
                       "applications) other than communication processes; click the control at "
                       "the left to expand or collapse the category")},
    {"Process", QT_TRANSLATE_NOOP("GuiLib::DashboardModel", "Unreachable folders"),
     ":/Images/Ui/Dashboard/img_Folders.png", ":/Images/Ui/Dashboard/img_FoldersNonEmpty.png",
     QT_TRANSLATE_NOOP("GuiLib::DashboardModel",
                       "This category lists folders that can't be reached (a missing, read-only "
                       "or full folder) with the job held before each; a held job moves on by "
                       "itself when its folder is back, or at once with Retry; click the control "
                       "at the left to expand or collapse the category")},
};

const QString kKind = QStringLiteral("Kind");
const QString kFolderKind = QStringLiteral("Folder");
const QString kKeptKind = QStringLiteral("KeptFolder");

const QString kFlowGroupIcon = QStringLiteral(":/Images/Ui/Dashboard/img_FlowGroup.png");
const QString kId = QStringLiteral("ID");
const QString kFlow = QStringLiteral("Flow");
const QString kFlowName = QStringLiteral("FlowName");
const QString kJobStatus = QStringLiteral("JobStatus");

// The "JobStatus" of a problem job's element: 0 when absent or not a
// decimal integer.
int jobStatusOf(const QDomElement &element, RootSubType subType)
{
    // Only problem jobs carry a retry status from the server. For them "2" gives 2, while "2x" or
    // a missing attribute gives 0; a file transfer gives 0 whatever it carries.
    if (subType != ProblemJobs)
        return 0;
    bool ok = false;
    const int status = element.attribute(kJobStatus).toInt(&ok, 10);
    return ok ? status : 0;
}

} // namespace

QString DashboardItem::tagName(RootSubType subType)
{
    // The index isn't checked: `subType` must be one of the four categories.
    return QString::fromLatin1(kCategories[subType].tag);
}

bool DashboardItem::belongsTo(const QDomElement &element, RootSubType subType)
{
    if (element.tagName() != tagName(subType))
        return false;
    // "Kind" matters only for the two categories that share a tag. A "Process" element with the
    // kind "Folder" belongs to the unreachable folders and any other "Process" element to the
    // external processes, so none is listed twice.
    const bool folder = element.attribute(kKind) == kFolderKind;
    if (subType == UnreachableFolders)
        return folder;
    return subType != ExternalProcesses || !folder;
}

DashboardItem::DashboardItem(ItemType type, DashboardItem *parent)
    : QObject(parent)
    , m_name(QStringLiteral("Main Root"))
    , m_parent(parent)
    , m_type(type)
{
    if (m_type != MainRoot)
        return;
    // Created in the order of the enumeration, so a category's row under the main root equals its
    // sub-type.
    for (int sub = 0; sub < kCategoryCount; ++sub)
        m_children.append(
            new DashboardItem(Category, RootSubType(sub), QString(), this));
}

DashboardItem::DashboardItem(ItemType type, RootSubType subType, const QString &name,
                             DashboardItem *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_type(type)
    , m_subType(subType)
{
    // Must come before the icons below, which are read from these resources.
    initDashboardResources();
    if (m_type == Category) {
        const CategoryInfo &info = kCategories[subType];
        m_name = QCoreApplication::translate(kContext, info.title);
        // The untranslated title keeps the key the same when the language of the interface
        // changes.
        m_settingsKey = QString::fromLatin1(info.title);
        m_icon = QIcon(QString::fromLatin1(info.icon));
        m_nonEmptyIcon = QIcon(QString::fromLatin1(info.nonEmptyIcon));
    } else {
        m_name = name;
        m_icon = QIcon(kFlowGroupIcon);
    }
    // Must stay last: expansionKey() is built from the name, settings key and parent set above. A
    // row without a stored state starts expanded.
    m_expanded = Omvika::ConfigurationManager::getValue(expansionKey(), true).toBool();
}

DashboardItem::DashboardItem(ItemType type, RootSubType subType, const QDomElement &element,
                             DashboardItem *parent)
    : QObject(parent)
    , m_element(element)
    , m_parent(parent)
    , m_type(type)
    , m_subType(subType)
{
    // Both values start equal, so a status set locally afterwards stays until the server sends a
    // different one; see takeElement().
    m_status = jobStatusOf(element, subType);
    m_serverStatus = m_status;
}

DashboardItem::~DashboardItem()
{
    // A category owns its records and groups; a flow group only refers to
    // its records, which its category deletes.
    if (m_type == FlowGroup) {
        // The group is the QObject parent of its records, and ~QObject() deletes the children it
        // still has. Detaching them leaves the deletion to the category.
        for (DashboardItem *record : std::as_const(m_children))
            record->setParent(nullptr);
        m_children.clear();
        return;
    }
    // The records are deleted before the groups. Emptying the groups' lists first keeps each
    // group's destructor from touching records that are already gone.
    for (DashboardItem *group : std::as_const(m_flowGroups))
        group->m_children.clear();
    // For the main root these are the categories, and its list of groups is empty.
    const QList<DashboardItem *> children = m_children;
    m_children.clear();
    qDeleteAll(children);
    const QList<DashboardItem *> groups = m_flowGroups;
    m_flowGroups.clear();
    qDeleteAll(groups);
}

// Examples are "Dashboard/Jobs/isExpanded" for a category and "Dashboard/Jobs/Invoices/isExpanded"
// for its flow group named Invoices. Groups go by name here, not by flow id, so flows with the
// same name in one category share a stored state.
QString DashboardItem::expansionKey() const
{
    if (m_type == Category)
        return QStringLiteral("Dashboard/") + m_settingsKey + QStringLiteral("/isExpanded");
    if (m_type == FlowGroup && m_parent)
        return QStringLiteral("Dashboard/") + m_parent->m_settingsKey + QLatin1Char('/') + m_name
            + QStringLiteral("/isExpanded");
    return QString();
}

QList<DashboardItem *> DashboardItem::getChilds(bool grouping) const
{
    // Only a category has two lists. For any other item `grouping` makes no difference.
    if (grouping && m_type == Category)
        return m_flowGroups;
    return m_children;
}

DashboardItem *DashboardItem::child(int row, bool grouping) const
{
    const QList<DashboardItem *> &list = grouping && m_type == Category ? m_flowGroups : m_children;
    if (row < 0 || row >= list.size())
        return nullptr;
    return list.at(row);
}

int DashboardItem::childCount(bool grouping) const
{
    return grouping && m_type == Category ? m_flowGroups.size() : m_children.size();
}

int DashboardItem::getIndexForChild(DashboardItem *child, bool grouping) const
{
    const QList<DashboardItem *> &list = grouping && m_type == Category ? m_flowGroups : m_children;
    // -1 when the item is not in the list of the chosen form.
    return int(list.indexOf(child));
}

DashboardItem *DashboardItem::parent(bool grouping) const
{
    // A record's stored parent is its flow group. In the flat form groups aren't shown, so the
    // category above the group is the answer.
    if (m_type == Record && !grouping && m_parent)
        return m_parent->m_parent;
    return m_parent;
}

void DashboardItem::addChild(DashboardItem *child)
{
    // Changes the group's list only; updateItemData() maintains the category's own list and its
    // lookup by id. Other item types ignore the call.
    if (m_type == FlowGroup)
        m_children.append(child);
}

void DashboardItem::removeChild(DashboardItem *child)
{
    if (m_type == FlowGroup)
        m_children.removeOne(child);
}

DashboardItem *DashboardItem::getChildById(const QString &id) const
{
    return m_type == Category ? m_recordsById.value(id, nullptr) : nullptr;
}

bool DashboardItem::hasChild(const QString &id) const
{
    return m_type == Category && m_recordsById.contains(id);
}

int DashboardItem::recordCount() const
{
    return m_type == Category || m_type == FlowGroup ? int(m_children.size()) : 0;
}

QList<DashboardItem *> DashboardItem::records() const
{
    return m_type == Category || m_type == FlowGroup ? m_children : QList<DashboardItem *>();
}

QString DashboardItem::getItemProperty(const QString &attribute) const
{
    return m_type == Record ? m_element.attribute(attribute) : QString();
}

bool DashboardItem::canRetry() const
{
    // Categories and groups answer true even if a record below them can't be retried, so records
    // must be asked one by one.
    return m_type != Record || m_element.attribute(kKind) != kKeptKind;
}

QIcon DashboardItem::icon() const
{
    // Depends on the current records, which is why updateItemData() tells the model when a
    // category gets its first record or loses its last.
    if (m_type == Category && !m_children.isEmpty() && !m_nonEmptyIcon.isNull())
        return m_nonEmptyIcon;
    return m_icon;
}

QString DashboardItem::itemInfo() const
{
    // Gives for example "Jobs - 3". The number is filled into the short literal before the name is
    // joined to it, so a "%1" within a flow name stays as it is.
    if (m_type == Category || m_type == FlowGroup)
        return m_name + QStringLiteral(" - %1").arg(m_children.size());
    return m_name;
}

QString DashboardItem::rowText() const
{
    if (m_type == Category || m_type == FlowGroup)
        return itemInfo();
    if (m_type != Record)
        return QString();
    static const char *const kFields[] = {"TimeStamp", "Module", "FlowName", "ElementName",
                                          "Job", "Message"};
    // The tag comes first, then the six fields in fixed order. A missing attribute adds an empty
    // part, so later fields keep their position.
    QStringList parts{m_element.tagName()};
    for (const char *field : kFields)
        parts.append(m_element.attribute(QString::fromLatin1(field)));
    return parts.join(QLatin1Char(','));
}

QString DashboardItem::toolTip() const
{
    if (m_type == Category)
        return QCoreApplication::translate(kContext, kCategories[m_subType].toolTip);
    if (m_type == FlowGroup)
        return m_name;
    return QString();
}

void DashboardItem::setExpanding(bool expanded)
{
    // The state is kept in memory for every item but stored only for categories and groups, the
    // items that have a settings key.
    m_expanded = expanded;
    if (m_type == Category || m_type == FlowGroup)
        Omvika::ConfigurationManager::setValue(expansionKey(), expanded);
}

void DashboardItem::takeElement(const QDomElement &element)
{
    m_element = element;
    const int status = jobStatusOf(element, m_subType);
    // The comparison is with the server's previous status, not the shown one. If the server sent 0
    // and a retry set the status to 1, another 0 leaves the 1 in place; a 2 then replaces it.
    if (status != m_serverStatus) {
        m_serverStatus = status;
        m_status = status;
    }
}

// Works in three passes: add or update what the answer holds, remove records it no longer holds,
// then remove groups left empty. `grouping` must be the form the model shows, because it decides
// which parent and row are announced.
void DashboardItem::updateItemData(const QList<QDomElement> &elements, DashboardModel *model,
                                   bool grouping)
{
    if (m_type != Category)
        return;
    m_elements = elements;
    QSet<QString> seenIds;
    QSet<QString> seenFlows;
    for (const QDomElement &element : elements) {
        const QString flowId = element.attribute(kFlow);
        DashboardItem *group = m_flowGroupsById.value(flowId, nullptr);
        if (!group) {
            // In the flat form the group is still created but not announced, as it has no row
            // there. The new row number is the list's size before the append.
            if (grouping)
                model->updateForBeginInsert(this, int(m_flowGroups.size()));
            group = new DashboardItem(FlowGroup, m_subType, element.attribute(kFlowName), this);
            m_flowGroups.append(group);
            m_flowGroupsById.insert(flowId, group);
            if (grouping) {
                model->updateForEndInsert();
                // Comes after the end of the insertion, when the group's row exists in the model.
                model->restoreExpanding(group);
            }
        }
        const QString id = element.attribute(kId);
        if (DashboardItem *record = m_recordsById.value(id, nullptr)) {
            // Ids repeated within one answer: the first element counts.
            if (!seenIds.contains(id)) {
                record->takeElement(element);
                model->recordChanged(record);
            }
        } else {
            // The record joins both lists below, but only the row in the visible form is
            // announced: under its group, or directly under the category.
            if (grouping)
                model->updateForBeginInsert(group, int(group->m_children.size()));
            else
                model->updateForBeginInsert(this, int(m_children.size()));
            auto *created = new DashboardItem(Record, m_subType, element, group);
            group->addChild(created);
            m_children.append(created);
            m_recordsById.insert(id, created);
            model->updateForEndInsert();
            if (m_children.size() == 1)
                model->changedItemPopulation(this);
        }
        seenIds.insert(id);
        seenFlows.insert(flowId);
    }

    // A copy of the keys, because the loop removes entries from the hash.
    const QStringList ids = m_recordsById.keys();
    for (const QString &id : ids) {
        if (seenIds.contains(id))
            continue;
        // The row is looked up while the record is still in both lists, and the record is deleted
        // before the removal is announced as finished. Its own parent pointer gives the group,
        // whatever flow a later element names.
        DashboardItem *record = m_recordsById.take(id);
        DashboardItem *group = record->m_parent;
        if (grouping)
            model->updateForBeginRemove(group, group->getIndexForChild(record, false));
        else
            model->updateForBeginRemove(this, int(m_children.indexOf(record)));
        m_children.removeOne(record);
        group->removeChild(record);
        delete record;
        model->updateForEndRemove();
        if (m_children.isEmpty())
            model->changedItemPopulation(this);
    }

    const QStringList flows = m_flowGroupsById.keys();
    for (const QString &flowId : flows) {
        DashboardItem *group = m_flowGroupsById.value(flowId);
        // A group stays while the answer names its flow or while it still holds records. This pass
        // follows the removal of records, so groups emptied there go at once.
        if (seenFlows.contains(flowId) || !group->m_children.isEmpty())
            continue;
        if (grouping)
            model->updateForBeginRemove(this, int(m_flowGroups.indexOf(group)));
        m_flowGroups.removeOne(group);
        m_flowGroupsById.remove(flowId);
        delete group;
        if (grouping)
            model->updateForEndRemove();
    }
}

bool DashboardItem::refreshData(const QString &answer, DashboardModel *model, bool grouping)
{
    if (m_type != MainRoot)
        return false;
    QDomDocument document;
    // Both checks come before any item is touched, so a malformed or foreign answer leaves the
    // tree as it was.
    if (!document.setContent(answer))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("DashboardData"))
        return false;
    // Each category is updated even when nothing was found for it: the empty list is what removes
    // its old records.
    for (DashboardItem *category : std::as_const(m_children)) {
        QList<QDomElement> elements;
        // Finds the tag at any depth below the root. With three "Process" elements, one of them of
        // the kind "Folder", both "Process" categories look at all three; external processes keep
        // two and unreachable folders one.
        const QDomNodeList tagged = root.elementsByTagName(tagName(category->m_subType));
        for (int i = 0; i < tagged.size(); ++i) {
            const QDomElement element = tagged.at(i).toElement();
            if (belongsTo(element, category->m_subType))
                elements.append(element);
        }
        category->updateItemData(elements, model, grouping);
    }
    return true;
}

} // namespace GuiLib
