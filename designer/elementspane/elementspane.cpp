/*
 * Builds the tree from XML and drives the commands on its items. loadElementsLayout feeds a
 * document to a SAX reader whose callbacks are the pane's own: a start tag opens a group or a
 * pending element, and an end tag files the collected text in the element or in the static
 * ResourcesManager tables. The built-in layout has to be loaded before a server catalogue, because
 * several methods address groups by fixed indices. Later commands read and change those tables,
 * then refresh the item's icon and the flows. Server search answers come back through
 * applicationSearchFinished.
 */
#include "designer/elementspane/elementspane.h"
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementsdelegate.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/panelinks/prompts.h"
#include "designer/panelinks/workspacelink.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "core/environment/langsupport.h"
#include <QAction>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QDir>
#include <QDomDocument>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QtCore5Compat/QXmlInputSource>
#include <QtCore5Compat/QXmlSimpleReader>

// Kept outside the namespace because Q_INIT_RESOURCE cannot be used inside one. The call is needed
// when the resources are linked from a static library, where the linker may otherwise drop them.
static void initElementsPaneResources()
{
    Q_INIT_RESOURCE(elementspane);
}

namespace Omvika {

// dragEnterEvent and dragMoveEvent compare against this exact text, so a source that uses another
// spelling is not accepted.
const QString ElementsPane::kDragFormat = QStringLiteral("wendro.designer/flowelementid");

namespace {

const QString kElementContext = QStringLiteral("ElementName");
const QString kTooltipContext = QStringLiteral("ElementTooltip");
// This marker and the next stand in a path's place and name no real file, so the context menu
// keeps the open-folder command disabled for them.
const QString kNotFoundPath = QStringLiteral("/:PathNotFound:/");
const QString kExternalPath = QStringLiteral("/:External resource:/");
constexpr int kSmallIcon = 16;
constexpr int kLargeIcon = 32;

// Matching ignores case, so ObjectID, ObjectId and OBJECTID all name the same tag here, while the
// XML parser itself still demands that start and end tags agree exactly.
bool isTag(const QString &tag, const char *word)
{
    return tag.toLower() == QString::fromLatin1(word).toLower();
}

// The text is not trimmed: "YES" counts as yes, " Yes" does not.
bool isYes(const QString &text)
{
    return text.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
}

// A missing key reads as "No", and so does any stored text other than yes in some case.
bool preferenceSet(const QString &key)
{
    return isYes(ConfigurationManager::getValue(key, QStringLiteral("No")).toString());
}

// A file's XML written again with an indentation of one; empty when it
// cannot be read or parsed.
QString reindentedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDomDocument document;
    if (!document.setContent(&file))
        return {};
    // Element text such as a description comes back without added blanks; only the space between
    // tags changes.
    return document.toString(1);
}

// A file that cannot be loaded leaves the pixmap null, which the DefaultIcon branch of endElement
// checks before greying it.
QPixmap pixmapFromFile(const QString &path)
{
    QPixmap pixmap;
    pixmap.load(path);
    return pixmap;
}

} // namespace

// Without a parent the pane becomes a child of the workspace's main window, or a top-level widget
// when there is no workspace.
ElementsPane::ElementsPane(QWidget *parent)
    : QTreeWidget(parent ? parent
                         : (WorkspaceLink::instance() ? WorkspaceLink::instance()->mainWindow()
                                                      : nullptr))
    , m_menu(new QMenu(this))
{
    // Has to run before the icons below are looked up by their resource paths.
    initElementsPaneResources();
    setMinimumSize(1, 1);
    setFrameShadow(QFrame::Plain);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    setItemDelegate(new ElementsDelegate(this));
    setHeaderLabels({tr("Elements")});
    header()->hide();
    // Without branch arrows, a click on the group row itself is what opens or closes it; see
    // mouseReleaseEvent.
    setRootIsDecorated(false);
    const int size = preferenceSet(ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE) ? kLargeIcon
                                                                                           : kSmallIcon;
    setIconSize(QSize(size, size));
    setSelectionMode(QAbstractItemView::NoSelection);

    // Appends in call order, and contextActionClicked turns the position back into a
    // ContextAction. The calls below must therefore follow the order of the enum, or a menu entry
    // would run another entry's command.
    const auto make = [this](const QString &text, const QString &icon) {
        auto *action = new QAction(icon.isEmpty() ? QIcon() : QIcon(icon), text, this);
        connect(action, &QAction::triggered, this, &ElementsPane::contextActionClicked);
        m_actions.append(action);
        return action;
    };
    const QString context = QStringLiteral(":/Images/Context/");
    make(tr("Collapse all categories"), context + QStringLiteral("img_CollapseAll_Small.png"));
    make(tr("Expand all categories"), context + QStringLiteral("img_ExpandAll_Small.png"));
    // This text and the next are placeholders: contextMenuEvent sets the real wording and icon
    // each time the menu opens.
    make(tr("Toggle icons"), QString());
    make(tr("Toggle unavailable configurators"), QString());
    make(tr("Open application folder"), context + QStringLiteral("img_OpenCFFolder_Small.png"));
    make(tr("Set path to application..."), context + QStringLiteral("img_SetCFPath_Small.png"));
    make(tr("Search for application"), context + QStringLiteral("img_ChooseFolder_Small.png"));
    make(tr("Search for all applications"), QString());
    m_menu->addAction(m_actions.at(CollapseAll));
    m_menu->addAction(m_actions.at(ExpandAll));
    m_menu->addSeparator();
    m_menu->addAction(m_actions.at(ToggleIcons));
    m_menu->addAction(m_actions.at(ToggleUnavailable));
    // Kept in a member so that it can be hidden together with the configurator commands; otherwise
    // the menu would end in a bare line.
    m_configuratorSeparator = m_menu->addSeparator();
    for (int which = OpenApplicationFolder; which <= SearchForAllApplications; ++which)
        m_menu->addAction(m_actions.at(which));

    WorkspaceLink *workspace = WorkspaceLink::instance();
    if (workspace && workspace->connection())
        connectServer(workspace->connection()->signalSource());
}

// The tables are static and shared, so this empties them for any other pane still alive.
// Descriptions are left in place.
ElementsPane::~ElementsPane()
{
    ResourcesManager::clearDynamicTables();
}

// Replaces the previous source, so one answer is not handled twice. Null only disconnects.
void ElementsPane::connectServer(QObject *source)
{
    if (m_serverSource)
        disconnect(m_serverSource, nullptr, this, nullptr);
    m_serverSource = source;
    if (source) {
        // The source is known only as a QObject, so the connection goes by signature text and is
        // checked at run time, not by the compiler.
        connect(source, SIGNAL(searchForApplicationResultArrived(QString, QString)), this,
                SLOT(applicationSearchFinished(QString, QString)));
    }
}

// An index out of range gives null.
QAction *ElementsPane::contextAction(ContextAction which) const
{
    return m_actions.value(which);
}

QWidget *ElementsPane::dialogParent()
{
    WorkspaceLink *workspace = WorkspaceLink::instance();
    return workspace && workspace->mainWindow() ? workspace->mainWindow() : window();
}

// --- Reading the documents -------------------------------------------------

void ElementsPane::loadElementsLayout(bool server, const QString &source, bool isFile)
{
    QXmlSimpleReader reader;
    reader.setContentHandler(this);
    reader.setErrorHandler(this);
    m_server = server;
    QXmlInputSource input;
    // An unreadable or malformed file becomes empty text here, which fails to parse and so adds
    // nothing to the tree.
    input.setData(isFile ? reindentedFile(source) : source);
    // False asks for the whole document in one go, so the callbacks have run by the time this
    // returns.
    reader.parse(&input, false);
}

// Opens a group or an element; other tags only reset the text buffer, so that the matching end tag
// sees its own text alone.
bool ElementsPane::startElement(const QString &, const QString &, const QString &qName,
                                const QXmlAttributes &attributes)
{
    if (isTag(qName, "FlowElements")) {
        // Every document's root does this, so loading the built-in layout after a catalogue would
        // discard the catalogue's data. Items already in the tree stay.
        ResourcesManager::clearDynamicTables();
        return true;
    }
    if (isTag(qName, "Group")) {
        const QString dynamic = attributes.value(QStringLiteral("Dynamic"));
        // Absent, empty, "0" and "false" in any case mean not dynamic; any other text, such as "1"
        // or "TRUE", means dynamic.
        m_dynamic = !(dynamic.isEmpty() || dynamic == QLatin1String("0")
                      || dynamic.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
        const QString name = Tamsel::LangSupport::Translate(kElementContext,
                                                            attributes.value(QStringLiteral("Name")));
        // Groups are matched by translated name, with case: a server group "Metadata" joins the
        // built-in one, while "metadata" is appended as a new group.
        m_currentGroup = nullptr;
        for (int i = 0; i < topLevelItemCount(); ++i) {
            if (topLevelItem(i)->text(0) == name) {
                m_currentGroup = topLevelItem(i);
                break;
            }
        }
        if (!m_currentGroup) {
            m_currentGroup = new QTreeWidgetItem;
            m_currentGroup->setText(0, name);
            m_currentGroup->setTextAlignment(0, Qt::AlignHCenter | Qt::AlignVCenter);
            addTopLevelItem(m_currentGroup);
            m_currentGroup->setExpanded(true);
        }
    } else if (isTag(qName, "Object")) {
        // An element the document did not place is dropped here.
        m_pendingElement = std::make_unique<ElementItem>();
        // A plain pointer beside the owning one: it stays usable after the item has been released
        // into the tree.
        m_currentElement = m_pendingElement.get();
        m_currentElement->setElementName(attributes.value(QStringLiteral("Name")));
    }
    m_text.clear();
    return true;
}

// The parser may deliver one tag's text in several pieces, so they are appended; startElement does
// the clearing.
bool ElementsPane::characters(const QString &text)
{
    m_text += text;
    return true;
}

// Handles a tag once its text is complete. Data is filed under the id known at that moment, so
// ObjectID has to precede the tags that use it. Tags that arrive before the first Object find no
// current element and are ignored.
bool ElementsPane::endElement(const QString &, const QString &, const QString &qName)
{
    if (isTag(qName, "FlowElements"))
        return true;
    ElementItem *element = m_currentElement;
    if (element) {
        const QString id = element->elementId();
        const QString lower = id.toLower();
        if (isTag(qName, "Object")) {
            // For a server document only dynamic groups receive items. The pointer test stops a
            // second insertion: with nested Object tags, the inner end tag has already released
            // the pending item when the outer one closes.
            if ((!m_server || m_dynamic) && m_currentGroup && m_pendingElement.get() == element) {
                insertElement(m_pendingElement.release());
            }
        } else if (isTag(qName, "PositionInElementPane")) {
            element->setPosition(m_text);
        } else if (isTag(qName, "Description")) {
            // Stored for non-dynamic groups as well, so a server catalogue can replace a built-in
            // element's description without adding an item.
            ResourcesManager::m_ElementDescriptions.insert(id, m_text);
            element->setToolTip(0, Tamsel::LangSupport::Translate(kTooltipContext, m_text));
        } else if (isTag(qName, "ObjectID")) {
            element->setElementId(m_text);
        } else if (m_dynamic) {
            if (isTag(qName, "DefaultIcon") || isTag(qName, "DefaultIconBody")) {
                QPixmap pixmap;
                // DefaultIcon holds a file path, DefaultIconBody the image itself in base64.
                if (isTag(qName, "DefaultIcon"))
                    pixmap = pixmapFromFile(m_text);
                else
                    pixmap.loadFromData(QByteArray::fromBase64(m_text.toUtf8()));
                // Icon, XML and flag tables are keyed by the lower-case id, while paths and
                // descriptions use the id as written. Lookups have to follow the same split.
                ResourcesManager::m_DynamicPixmaps.insert(lower, pixmap);
                ResourcesManager::m_DynamicGrayPixmaps.insert(
                    lower, pixmap.isNull() ? QPixmap() : ResourcesManager::pixmapToGrayscale(pixmap));
            } else if (isTag(qName, "DefaultsFile")) {
                ResourcesManager::m_DynamicXMLs.insert(lower, reindentedFile(m_text));
            } else if (isTag(qName, "DefaultsFileBody")) {
                ResourcesManager::m_DynamicXMLs.insert(lower, m_text);
            } else if (isTag(qName, "DefaultsInjectedBody")) {
                ResourcesManager::m_DynamicInjects.insert(lower, m_text);
            } else if (isTag(qName, "Available")) {
                ResourcesManager::addDynamicAvailability(lower, isYes(m_text));
            } else if (isTag(qName, "ApplicationPath")) {
                // The tag's presence alone makes the element user-managed, even when its text is
                // empty.
                ResourcesManager::addUserManagedConfigurator(id);
                ResourcesManager::m_UserManagedPaths.insert(id, m_text);
            } else if (isTag(qName, "PluginSettable")) {
                // Any non-empty text makes the element settable, the not-found marker included.
                // The path entry overwrites one from an earlier ApplicationPath.
                ResourcesManager::m_SettableConfigurators.insert(lower, !m_text.isEmpty());
                ResourcesManager::m_UserManagedPaths.insert(id, m_text);
            } else if (isTag(qName, "PluginProcessing")) {
                ResourcesManager::m_ProcessingConfigurators.insert(lower, isYes(m_text));
            } else if (isTag(qName, "LibraryRequiresAdditionalInfo") && isYes(m_text)) {
                ResourcesManager::addReqAIConfigurator(id);
            }
        }
        // Repeated after each end tag, because the id and the icon data arrive in separate tags.
        element->loadIconFromResources();
    }
    return true;
}

// Places the item after the last child with a smaller position. Positions compare as text, so "10"
// comes before "2", and an equal position puts the newcomer first: with children at "01" and "02",
// a second "02" gets index 1. The position must be set before this call, since nothing sorts the
// group later.
void ElementsPane::insertElement(ElementItem *item)
{
    int index = 0;
    for (int row = 0; row < m_currentGroup->childCount(); ++row) {
        const auto *child = static_cast<const ElementItem *>(m_currentGroup->child(row));
        if (child->position() < item->position())
            index = row + 1;
    }
    m_currentGroup->insertChild(index, item);
    // The main window owns the action when there is one, otherwise the pane does.
    QObject *owner = WorkspaceLink::instance() && WorkspaceLink::instance()->mainWindow()
        ? static_cast<QObject *>(WorkspaceLink::instance()->mainWindow())
        : this;
    QAction *action = item->createElementAction(owner);
    m_actionMap.insert(action, item->elementId());
    connect(action, &QAction::triggered, this, &ElementsPane::elementActionClicked);
}

// Reached only when the whole document parsed; after an error neither the reset nor the hiding of
// empty groups happens.
bool ElementsPane::endDocument()
{
    m_currentGroup = nullptr;
    m_currentElement = nullptr;
    m_pendingElement.reset();
    m_text.clear();
    m_dynamic = false;
    // Also shows a group again once a catalogue has filled it, as happens with the built-in
    // "Processing" group.
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setHidden(topLevelItem(i)->childCount() == 0);
    return true;
}

// Applies both stored preferences at once. Loading does not call it, so items inserted later stay
// visible until it runs again.
void ElementsPane::toggleUnavailableConfigurators()
{
    const int size = preferenceSet(ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE) ? kLargeIcon
                                                                                           : kSmallIcon;
    setIconSize(QSize(size, size));
    const bool hide = preferenceSet(ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS);
    // Fixed indices that rely on the order of the built-in layout; a group that does not exist is
    // skipped.
    for (int index : {3, 4}) {
        QTreeWidgetItem *group = topLevelItem(index);
        if (!group)
            continue;
        for (int row = 0; row < group->childCount(); ++row) {
            auto *element = static_cast<ElementItem *>(group->child(row));
            element->setHidden(
                hide && !ResourcesManager::getElementAvailability(element->elementId().toLower()));
        }
    }
}

// The casts hold because insertElement fills the groups with ElementItem objects only.
ElementItem *ElementsPane::getElementItem(const QString &id) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = topLevelItem(i);
        for (int row = 0; row < group->childCount(); ++row) {
            auto *element = static_cast<ElementItem *>(group->child(row));
            if (element->elementId() == id)
                return element;
        }
    }
    return nullptr;
}

// --- Mouse, drag and menus -----------------------------------------------

void ElementsPane::mousePressEvent(QMouseEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    // The drag starts on the press itself, without waiting for movement. The type test keeps group
    // rows from being dragged.
    if ((event->buttons() & Qt::LeftButton) && item && item->type() == ElementItem::Type) {
        const QString id = static_cast<ElementItem *>(item)->elementId();
        auto *data = new QMimeData;
        data->setData(kDragFormat, id.toUtf8());
        QPixmap pixmap = ResourcesManager::getElementPixmap(id, false);
        // A null pixmap has nothing to build a mask from; otherwise the mask makes the icon's
        // background transparent in the drag image.
        if (!pixmap.isNull())
            pixmap.setMask(pixmap.createHeuristicMask(false));
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->setPixmap(pixmap);
        for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
            drag->setDragCursor(pixmap, action);
        if (m_dragRunner)
            m_dragRunner(drag);
        else
            drag->exec(Qt::CopyAction);
        drag->deleteLater();
    }
    QTreeWidget::mousePressEvent(event);
}

// Opens or closes a group on left release. Elements have no children, so releasing over one
// changes nothing.
void ElementsPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        expandOrCollapse(itemAt(event->position().toPoint()));
    QTreeWidget::mouseReleaseEvent(event);
}

void ElementsPane::expandOrCollapse(QTreeWidgetItem *item)
{
    if (item && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

void ElementsPane::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->formats().contains(kDragFormat))
        event->accept();
}

// Needed besides dragEnterEvent, because Qt asks again for each move over the pane.
void ElementsPane::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->formats().contains(kDragFormat))
        event->accept();
}

// Rewrites the shared menu for the item under the mouse, then runs it. Texts name what a click
// will do, so with large icons on, the entry offers small ones.
void ElementsPane::contextMenuEvent(QContextMenuEvent *event)
{
    const bool large = preferenceSet(ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE);
    const bool hiding = preferenceSet(ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS);
    const QString context = QStringLiteral(":/Images/Context/");
    QAction *icons = m_actions.at(ToggleIcons);
    icons->setText(large ? tr("Show as small icons") : tr("Show as large icons"));
    icons->setIcon(QIcon(context
                         + (large ? QStringLiteral("img_SmallIcons_Small.png")
                                  : QStringLiteral("img_LargeIcons_Small.png"))));
    QAction *unavailable = m_actions.at(ToggleUnavailable);
    unavailable->setText(hiding ? tr("Show unavailable configurators")
                                : tr("Hide unavailable configurators"));
    unavailable->setIcon(QIcon(context
                               + (hiding ? QStringLiteral("img_ShowConfigurators_Small.png")
                                         : QStringLiteral("img_HideConfigurators_Small.png"))));

    QTreeWidgetItem *item = itemAt(event->pos());
    // Elements of the first three groups are never configurators; those of later groups are,
    // including groups only the server names.
    const bool configurator = item && item->parent() && item->parent() != topLevelItem(0)
        && item->parent() != topLevelItem(1) && item->parent() != topLevelItem(2)
        && item->type() == ElementItem::Type;
    bool userManaged = false;
    bool settable = false;
    bool processing = false;
    if (configurator) {
        auto *element = static_cast<ElementItem *>(item);
        const QString id = element->elementId();
        userManaged = ResourcesManager::isUserManagedConfigurator(id);
        settable = ResourcesManager::isSettableConfigurator(id.toLower());
        processing = ResourcesManager::isProcessingConfigurator(id.toLower());
        const QString path = ResourcesManager::getUserManagedPath(id);
        m_actions.at(OpenApplicationFolder)
            ->setEnabled(ResourcesManager::getElementAvailability(id) && !path.isEmpty()
                         && path != kExternalPath && path != kNotFoundPath);
        // A configurator without any of the three flags gets no commands, and so no context item
        // either.
        m_contextItem = (userManaged || settable || processing) ? element : nullptr;
    } else {
        m_contextItem = nullptr;
    }
    m_configuratorSeparator->setVisible(userManaged || settable || processing);
    m_actions.at(OpenApplicationFolder)->setVisible(settable);
    m_actions.at(SetApplicationPath)->setVisible(settable);
    m_actions.at(SearchForApplication)->setVisible(userManaged);
    m_actions.at(SearchForAllApplications)->setVisible(processing);

    // Tested this late on purpose of state: a click on empty space has already cleared the context
    // item, though no menu opens.
    if (!item)
        return;
    if (m_menuRunner)
        m_menuRunner(m_menu, event->globalPos());
    else
        m_menu->exec(event->globalPos());
}

// The mark lasts until loadIconFromResources replaces the icon, which applicationSearchFinished
// does when the answer arrives.
void ElementsPane::showSearching(ElementItem *item)
{
    const QString id = item->elementId();
    QPixmap pixmap = ResourcesManager::getElementPixmap(id, !ResourcesManager::getElementAvailability(id));
    ResourcesManager::addProgressOverlay(&pixmap);
    item->setIcon(0, QIcon(pixmap));
}

void ElementsPane::updateFlowIcons()
{
    WorkspaceLink *workspace = WorkspaceLink::instance();
    if (workspace && workspace->flowManager())
        workspace->flowManager()->updateFlowElementIcons();
}

void ElementsPane::contextActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    // A sender outside the list gives -1 and ends in the default branch.
    const int which = int(m_actions.indexOf(action));
    WorkspaceLink *workspace = WorkspaceLink::instance();
    switch (which) {
    case CollapseAll:
    case ExpandAll:
        for (int i = 0; i < topLevelItemCount(); ++i)
            topLevelItem(i)->setExpanded(which == ExpandAll);
        break;
    case ToggleIcons:
    case ToggleUnavailable: {
        const QString key = which == ToggleIcons ? ConfigurationManager::PREF_UI_LARGEICONSINELEMENTSPANE
                                                 : ConfigurationManager::PREF_UI_HIDEUNAVAILABLECONFIGURATORS;
        // Flips the stored text; anything that does not read as yes becomes "Yes".
        ConfigurationManager::setValue(key, preferenceSet(key) ? QStringLiteral("No")
                                                               : QStringLiteral("Yes"));
        toggleUnavailableConfigurators();
        break;
    }
    case OpenApplicationFolder:
        if (m_contextItem) {
            const QString path = ResourcesManager::getUserManagedPath(m_contextItem->elementId());
            // Opens the folder that holds the program: for "/opt/photo/bin/fix" that is
            // "/opt/photo/bin".
            FileSystemManager::exploreFolder(QFileInfo(path).absolutePath(), nullptr);
            m_contextItem = nullptr;
        }
        break;
    case SetApplicationPath:
        if (m_contextItem) {
            ElementItem *item = m_contextItem;
            // Cleared before the dialog opens, so it is null after a cancelled choice too.
            m_contextItem = nullptr;
            const QString id = item->elementId();
            QString start = ResourcesManager::getUserManagedPath(id);
            if (start.isEmpty())
                start = FileSystemManager::getApplicationsPath();
            const QString chosen = Prompts::current().getOpenFileName(
                this, tr("Choose application"), start,
                tr("Applications ") + QStringLiteral("(*)"), {});
            if (!chosen.isEmpty()) {
                // A refused path, or a missing workspace, still stores the chosen path below but
                // marks the element unavailable.
                const bool accepted = workspace && workspace->setApplicationPath(id, chosen);
                ResourcesManager::addDynamicAvailability(id.toLower(), accepted);
                ResourcesManager::m_UserManagedPaths.insert(id, chosen);
                updateFlowIcons();
                item->loadIconFromResources();
            }
        }
        break;
    case SearchForApplication:
        if (m_contextItem) {
            // The mark has to come before the request: an answer may arrive during the call, and
            // marking afterwards would cover the icon it has just set.
            showSearching(m_contextItem);
            if (workspace)
                workspace->searchForApplications({m_contextItem->elementId()});
        }
        break;
    case SearchForAllApplications: {
        QStringList ids;
        for (int index : {3, 4, 5}) {
            QTreeWidgetItem *group = topLevelItem(index);
            if (!group)
                continue;
            for (int row = 0; row < group->childCount(); ++row) {
                auto *element = static_cast<ElementItem *>(group->child(row));
                if (!ResourcesManager::isUserManagedConfigurator(element->elementId()))
                    continue;
                ids.append(element->elementId());
                showSearching(element);
            }
        }
        // One request carries the ids of all three groups, after every item has been marked.
        if (workspace && !ids.isEmpty())
            workspace->searchForApplications(ids);
        break;
    }
    default:
        break;
    }
}

void ElementsPane::applicationSearchFinished(const QString &id, const QString &path)
{
    // Read before the table changes below; afterwards it would equal the new state and the flows
    // would not be refreshed.
    const bool before = ResourcesManager::getElementAvailability(id);
    const bool found = !path.isEmpty();
    // An id without an item leaves the tables alone. An empty path is stored as it is and makes
    // the element unavailable.
    if (ElementItem *item = getElementItem(id)) {
        ResourcesManager::addDynamicAvailability(id.toLower(), found);
        ResourcesManager::m_UserManagedPaths.insert(id, path);
        item->loadIconFromResources();
    }
    if (found != before)
        updateFlowIcons();
}

void ElementsPane::elementActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    // An unknown sender yields an empty id, which the check below turns into no action.
    const QString id = m_actionMap.value(action);
    WorkspaceLink *workspace = WorkspaceLink::instance();
    FlowManagerLink *flows = workspace ? workspace->flowManager() : nullptr;
    FlowCanvasLink *flow = flows ? flows->currentFlow() : nullptr;
    if (id.isEmpty() || !flow || !flow->isEditable())
        return;
    const QPointF point = flow->contextPoint();
    QMap<QString, QString> fields;
    // Rounds the canvas point to whole units: (10.6, 20.4) becomes (11, 20).
    flow->addFlowElement(id, QPointF(qRound(point.x()), qRound(point.y())), false, fields);
}

} // namespace Omvika
