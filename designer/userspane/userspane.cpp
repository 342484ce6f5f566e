/*
 * Shows the users, groups and flow points of a users database and writes edits straight back to
 * it. loadUserData opens the database through a manager and maps tree and list items to its
 * records. The slots look up the selected record there, call a setter on it and, if that fails,
 * put the widget back and warn. Code that fills widgets sets m_updating, which makes the slots
 * return early, so that showing a record does not store it again. Groups come before users, since
 * a new user needs a group.
 */
#include "designer/userspane/userspane.h"
#include "designer/dialogs/passworddialog.h"
#include "guilib/shell/configurationmanager.h"
#include "core/flow/validators.h"
#include "core/jobs/userdatabase.h"
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

// Q_INIT_RESOURCE has to be used outside any namespace, hence this function ahead of the Omvika
// block. It registers the icons even when the resource is linked in from a static library.
static void initUsersPaneResources()
{
    Q_INIT_RESOURCE(userspane);
}

namespace Omvika {

using DVCore::ClientUserDBManager;
using DVCore::MiraboGroup;
using DVCore::MiraboPoint;
using DVCore::MiraboUser;

// The constructor hands the tree headers to the registrar under these keys. The groups tree has
// one column and no key.
const QString UsersPane::kUsersHeaderKey = QStringLiteral("Workspace/Headers/UsersPane");
const QString UsersPane::kSubmitPointsHeaderKey =
    QStringLiteral("Workspace/Headers/UsersPane_SubmitPoints");
const QString UsersPane::kCheckpointsHeaderKey =
    QStringLiteral("Workspace/Headers/UsersPane_CheckPoints");

namespace {

// Marks the row of a user who has no group.
const QColor kRed(255, 0, 0);

QLabel *currentLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBackgroundRole(QPalette::Dark);
    label->setForegroundRole(QPalette::Light);
    // Without this the background role has no effect, as a label does not paint its background by
    // default.
    label->setAutoFillBackground(true);
    QFont font(QFont().family(), 12, QFont::Bold, false);
    label->setFont(font);
    label->setMargin(4);
    return label;
}

void setupSortedTree(QTreeWidget *tree, const QStringList &columns)
{
    tree->setHeaderLabels(columns);
    tree->header()->setFrameShadow(QFrame::Plain);
    tree->header()->setFrameShape(QFrame::NoFrame);
    tree->header()->setSectionsMovable(false);
    tree->header()->setSectionsClickable(true);
    tree->header()->setSortIndicatorShown(true);
    tree->setRootIsDecorated(false);
    // By name, A to Z, until the user clicks another column or order.
    tree->header()->setSortIndicator(0, Qt::AscendingOrder);
    // Sorts at once by the indicator set above. From here on a row can move when its text changes,
    // so code should hold on to items and not to row numbers.
    tree->setSortingEnabled(true);
}

// A frame at most 260 pixels wide in `box`: a tree over a row of a stretch
// and the "Add" and "Remove" buttons, both as wide as the wider one.
QFrame *treeFrame(QWidget *box, QTreeWidget *&tree, QPushButton *&add, QPushButton *&remove)
{
    auto *frame = new QFrame(box);
    frame->setMaximumWidth(260);
    // The tree and both buttons go back through the reference parameters. The frame is their
    // parent, so Qt deletes them with it.
    tree = new QTreeWidget(frame);
    add = new QPushButton(UsersPane::tr("Add"), frame);
    remove = new QPushButton(UsersPane::tr("Remove"), frame);
    // Measured from the translated captions, so the buttons stay equally wide in other languages.
    const int width = std::max(add->sizeHint().width(), remove->sizeHint().width());
    add->setFixedWidth(width);
    remove->setFixedWidth(width);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(remove);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree);
    layout->addLayout(buttons);
    return frame;
}

// For lists of records the caller owns, such as those the manager and the groups return. Clearing
// the list as well leaves no dangling pointers in it.
template<typename T>
void deleteList(QList<T *> &records)
{
    qDeleteAll(records);
    records.clear();
}

} // namespace

// ------------------------------------------------------------ delegate

UsersPaneDelegate::UsersPaneDelegate(int extraHeight, QObject *parent)
    : QItemDelegate(parent)
    , m_extraHeight(extraHeight)
{
}

// The base class draws the cell first, so the grid lines lie on top of it. The first column also
// gets a line on its right edge, which separates it from the second.
void UsersPaneDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    QItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QPen(QBrush(QPalette().color(QPalette::Dark)), 1.0, Qt::SolidLine,
                         Qt::SquareCap, Qt::BevelJoin));
    const QRect r = option.rect;
    if (index.column() == 0)
        painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
    // Starts at 0 and not at the cell's left edge, so the line also runs below the tree's
    // indentation.
    painter->drawLine(0, r.bottom(), r.right(), r.bottom());
    painter->restore();
}

QSize UsersPaneDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The extra height comes on top of a fixed 2 pixels for the grid lines: the users and groups
    // trees pass 0 and get 2 more, the point trees pass 2 and get 4 more.
    return QItemDelegate::sizeHint(option, index) + QSize(2, m_extraHeight + 2);
}

// ------------------------------------------------------------ pane

UsersPane::UsersPane(UsersPanePoints *points, const HeaderRegistrar &registerHeader)
    : QWidget(nullptr)
    , m_points(points)
{
    // Has to happen before the first row asks for its icon.
    initUsersPaneResources();
    m_warningPalette = QPalette();
    // Set for the active and the inactive state, so that a field keeps its warning colour when the
    // window loses the focus.
    m_warningPalette.setColor(QPalette::Active, QPalette::Base, QColor(255, 151, 151));
    m_warningPalette.setColor(QPalette::Inactive, QPalette::Base, QColor(255, 151, 151));
    m_emailValidator = new DVCore::EmailsValidator(QStringLiteral("|"), this);

    buildWidgets();

    // An edit is stored when it is finished; textChanged only colours the field while the user
    // types. The full name is missing from the second list because no check applies to it.
    for (QLineEdit *edit : {m_nameEdit, m_fullNameEdit, m_emailEdit, m_groupNameEdit})
        connect(edit, &QLineEdit::editingFinished, this, &UsersPane::lineEditingFinished);
    for (QLineEdit *edit : {m_nameEdit, m_groupNameEdit, m_emailEdit})
        connect(edit, &QLineEdit::textChanged, this, &UsersPane::lineTextChanged);
    for (QCheckBox *box : {m_allGroups, m_allCheckpoints, m_allSubmitPoints})
        connect(box, &QCheckBox::stateChanged, this, &UsersPane::checkStateChanged);
    // textActivated comes for a choice by the user and not when code sets the current index.
    connect(m_groupCombo, &QComboBox::textActivated, this, &UsersPane::comboActivated);
    for (QPushButton *button : {m_addGroup, m_removeGroup, m_addUser, m_removeUser, m_setPassword})
        connect(button, &QPushButton::clicked, this, &UsersPane::buttonPressed);
    // itemChanged also comes when code changes a tick or a text, so such code has to set
    // m_updating first.
    for (QTreeWidget *tree : {m_submitTree, m_checkTree})
        connect(tree, &QTreeWidget::itemChanged, this, &UsersPane::treeItemChanged);
    connect(m_visibleList, &QListWidget::itemChanged, this, &UsersPane::listItemChanged);
    for (QTreeWidget *tree : {m_usersTree, m_groupsTree})
        connect(tree, &QTreeWidget::itemSelectionChanged, this, &UsersPane::treeItemSelectionChanged);

    // Until the first load the pane holds no database: it shows the empty
    // state a load of an empty database shows, never a placeholder text,
    // and offers nothing to edit.
    showGroup(nullptr);
    showUser(nullptr);
    updateWidgets();
    m_addGroup->setEnabled(false);
    m_groupNameEdit->setEnabled(false);

    // Texts change in many places (loads, renames, new records): the trees
    // are fitted once the change is done.
    m_fitTimer = new QTimer(this);
    m_fitTimer->setSingleShot(true);
    // Starting the timer again while it waits just restarts it. A burst of changes, such as many
    // rows inserted in one go, therefore ends in one fit when control returns to the event loop.
    m_fitTimer->setInterval(0);
    connect(m_fitTimer, &QTimer::timeout, this, qOverload<>(&UsersPane::fitColumns));
    for (QTreeWidget *tree : {m_usersTree, m_groupsTree, m_submitTree, m_checkTree}) {
        QAbstractItemModel *model = tree->model();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, m_fitTimer, qOverload<>(&QTimer::start));
        connect(model, &QAbstractItemModel::dataChanged, m_fitTimer, qOverload<>(&QTimer::start));
        connect(model, &QAbstractItemModel::modelReset, m_fitTimer, qOverload<>(&QTimer::start));
        // Installed after the timer exists, because eventFilter starts it. The viewport is
        // watched, as its width is the room the columns share.
        tree->viewport()->installEventFilter(this);
    }

    m_updating = false;
    // The registrar is optional; an empty one leaves the headers unregistered.
    if (registerHeader) {
        registerHeader(kUsersHeaderKey, m_usersTree->header());
        registerHeader(kSubmitPointsHeaderKey, m_submitTree->header());
        registerHeader(kCheckpointsHeaderKey, m_checkTree->header());
    }
}

UsersPane::~UsersPane()
{
    // The records go with the pane; the manager closes its connection.
    qDeleteAll(m_userItems);
    qDeleteAll(m_groupItems);
    qDeleteAll(m_pointItems);
}

// Only creates and lays out the widgets. It has to run before the constructor connects signals and
// shows the empty state, since both use the members set here.
void UsersPane::buildWidgets()
{
    auto *usersBox = new QGroupBox(tr("Users"), this);
    QFrame *usersFrame = treeFrame(usersBox, m_usersTree, m_addUser, m_removeUser);
    setupSortedTree(m_usersTree, {tr("User"), tr("Group")});

    m_userLabel = currentLabel(QString(), usersBox);
    m_nameEdit = new QLineEdit(usersBox);
    m_fullNameEdit = new QLineEdit(usersBox);
    m_emailEdit = new QLineEdit(usersBox);
    m_groupCombo = new QComboBox(usersBox);
    m_groupCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_setPassword = new QPushButton(tr("Set Password"), usersBox);
    m_setPassword->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Captions and fields are paired by index in the loop below, so both lists need the same order
    // and length.
    const QStringList captions = {tr("User"), tr("Full user name"), tr("Email address"),
                                  tr("Group"), tr("Password")};
    const QList<QWidget *> fields = {m_nameEdit, m_fullNameEdit, m_emailEdit, m_groupCombo,
                                     m_setPassword};
    QList<QLabel *> labels;
    auto *details = new QVBoxLayout;
    details->addWidget(m_userLabel);
    for (int i = 0; i < captions.size(); ++i) {
        auto *label = new QLabel(captions.at(i), usersBox);
        labels.append(label);
        auto *row = new QHBoxLayout;
        row->addWidget(label);
        row->addWidget(fields.at(i));
        details->addLayout(row);
    }
    details->addStretch();
    // All captions get the width of the widest plus 12 pixels, so the fields line up. If the
    // widest takes 90 pixels, each label is at least 102 wide.
    int labelWidth = 0;
    const QFontMetrics labelMetrics(labels.first()->font());
    for (const QString &caption : captions)
        labelWidth = std::max(labelWidth, labelMetrics.horizontalAdvance(caption));
    for (QLabel *label : std::as_const(labels))
        label->setMinimumWidth(labelWidth + 12);
    auto *usersLayout = new QHBoxLayout(usersBox);
    usersLayout->addWidget(usersFrame);
    usersLayout->addLayout(details);

    auto *groupsBox = new QGroupBox(tr("Groups"), this);
    QFrame *groupsFrame = treeFrame(groupsBox, m_groupsTree, m_addGroup, m_removeGroup);
    // This tree is not set up through setupSortedTree and does not sort itself; sortGroups does it
    // after changes.
    m_groupsTree->setHeaderLabels({tr("Groups")});
    m_groupsTree->setRootIsDecorated(false);

    m_groupLabel = currentLabel(QString(), groupsBox);
    auto *nameBox = new QGroupBox(tr("Group"), groupsBox);
    m_groupNameEdit = new QLineEdit(nameBox);
    (new QVBoxLayout(nameBox))->addWidget(m_groupNameEdit);
    auto *visibleBox =
        new QGroupBox(tr("Display progress information for jobs in these groups"), groupsBox);
    m_allGroups = new QCheckBox(tr("All groups"), visibleBox);
    m_visibleList = new QListWidget(visibleBox);
    auto *visibleLayout = new QVBoxLayout(visibleBox);
    visibleLayout->addWidget(m_allGroups);
    visibleLayout->addWidget(m_visibleList);
    auto *submitBox = new QGroupBox(tr("Can submit jobs to these submit points"), groupsBox);
    m_allSubmitPoints = new QCheckBox(tr("All submit points"), submitBox);
    m_submitTree = new QTreeWidget(submitBox);
    setupSortedTree(m_submitTree, {tr("Submit point"), tr("Flow")});
    auto *submitLayout = new QVBoxLayout(submitBox);
    submitLayout->addWidget(m_allSubmitPoints);
    submitLayout->addWidget(m_submitTree);
    auto *checkBox = new QGroupBox(tr("Can manage jobs for these checkpoints"), groupsBox);
    m_allCheckpoints = new QCheckBox(tr("All checkpoints"), checkBox);
    m_checkTree = new QTreeWidget(checkBox);
    setupSortedTree(m_checkTree, {tr("Checkpoint"), tr("Flow")});
    auto *checkLayout = new QVBoxLayout(checkBox);
    checkLayout->addWidget(m_allCheckpoints);
    checkLayout->addWidget(m_checkTree);

    auto *nameColumn = new QVBoxLayout;
    nameColumn->addWidget(nameBox);
    nameColumn->addWidget(visibleBox);
    auto *rights = new QHBoxLayout;
    rights->addLayout(nameColumn);
    rights->addWidget(submitBox);
    rights->addWidget(checkBox);
    auto *groupDetails = new QVBoxLayout;
    groupDetails->addWidget(m_groupLabel);
    groupDetails->addLayout(rights);
    auto *groupsLayout = new QHBoxLayout(groupsBox);
    groupsLayout->addWidget(groupsFrame);
    groupsLayout->addLayout(groupDetails);

    // A view does not take ownership of its delegate, so the pane is made the parent and deletes
    // them.
    m_usersTree->setItemDelegate(new UsersPaneDelegate(0, this));
    m_groupsTree->setItemDelegate(new UsersPaneDelegate(0, this));
    m_submitTree->setItemDelegate(new UsersPaneDelegate(2, this));
    m_checkTree->setItemDelegate(new UsersPaneDelegate(2, this));

    // Measured after the layout is filled, since the hint comes from the contents. A hint of 400
    // pixels gives a minimum of 480.
    usersBox->setMinimumWidth(int(usersBox->sizeHint().width() * 1.2));
    usersBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(usersBox);
    top->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(groupsBox);
}

// A subclass can override this and askPassword to run the pane without modal dialogs.
void UsersPane::showWarning(const QString &title, const QString &text)
{
    QMessageBox::warning(m_mainWindow, title, text, QMessageBox::Ok);
}

bool UsersPane::askPassword(QString &password)
{
    PasswordDialog dialog(tr("Define user password"), QString(), false, m_mainWindow);
    dialog.setMinimumWidth(int(dialog.sizeHint().width() * 1.5));
    // A cancelled dialog leaves the caller's password as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = dialog.m_pPasswordEdit->text();
    return true;
}

// The common end of a failed write. Callers that have a widget to restore do so first, because the
// message box blocks and runs its own event loop, with the pane visible behind it.
void UsersPane::refused()
{
    showWarning(tr("Users database"),
                tr("The change could not be stored in the users database."));
}

// ------------------------------------------------------------ loading

void UsersPane::loadUserData(const QString &path)
{
    // The flag is needed from the first line on. Clearing a tree can emit selection changes while
    // the maps still hold pointers to deleted records; with the flag set the slots return before
    // they look at them.
    m_updating = true;
    qDeleteAll(m_groupItems);
    qDeleteAll(m_userItems);
    qDeleteAll(m_pointItems);
    m_groupsTree->clear();
    m_usersTree->clear();
    m_groupCombo->clear();
    m_submitTree->clear();
    m_checkTree->clear();
    m_visibleList->clear();
    m_groupItems.clear();
    m_userItems.clear();
    m_pointItems.clear();
    // Only cleared: its groups were deleted through m_groupItems above.
    m_visibleItems.clear();
    // The old records are gone by now, so none of them outlives its manager. The old connection is
    // closed before the new one opens.
    if (m_manager) {
        m_manager->closeDatabase();
        m_manager.reset();
    }

    // The manager stays in place even if the database does not open. The code below then takes the
    // same path, and adding groups is switched off.
    m_manager = std::make_unique<ClientUserDBManager>();
    const bool opened = m_manager->openDatabase(path);
    if (!opened) {
        showWarning(tr("Databas Error"), tr("Failed to connect to the users database."));
        m_addGroup->setEnabled(false);
    } else {
        m_addGroup->setEnabled(true);
    }

    // Points follow the flows only once the flows are known: an empty list
    // before then would take every point and right away.
    if (opened && m_points && m_points->holdsServerFlows()) {
        // The list and its points belong to this method, which frees them once the manager has
        // compared them with the stored ones.
        QList<MiraboPoint *> points = m_points->getPointList();
        m_manager->updatePoints(points);
        deleteList(points);
    }

    // These records are not freed here: addGroupItems puts them into m_groupItems, which owns them
    // until the next load, their removal or the end of the pane.
    for (MiraboGroup *group : m_manager->getGroups())
        addGroupItems(group);
    updateGroupsCombo(false);
    // updateGroupsCombo clears the flag when it returns, so it is set again before rows are added.
    m_updating = true;
    for (MiraboUser *user : m_manager->getUsers())
        addUserItem(user);
    for (MiraboPoint *point : m_manager->getPoints())
        addPointItem(point);

    // Comes after the points are listed, since showGroup sets their ticks, and after the combo is
    // filled, since showUser looks for the group there. Without any group or user topLevelItem(0)
    // is null, which shows the empty state.
    showGroup(m_groupsTree->topLevelItem(0));
    showUser(m_usersTree->topLevelItem(0));
    updateWidgets();
    sortGroups();
    fitColumns();
    m_updating = false;
}

QTreeWidgetItem *UsersPane::addUserItem(MiraboUser *user)
{
    auto *item = new QTreeWidgetItem(m_usersTree);
    item->setText(0, user->getName());
    item->setIcon(0, QIcon(QStringLiteral(":/Images/UserDB/img_User.png")));
    // getGroup hands out a record of its own, which has to be deleted here. Null means that the
    // user has no group; the row then turns red and its group column stays empty.
    MiraboGroup *group = user->getGroup();
    if (group) {
        item->setText(1, group->getName());
        delete group;
    } else {
        item->setForeground(0, kRed);
        item->setForeground(1, kRed);
    }
    m_userItems.insert(item, user);
    return item;
}

// One group gets two items, a row in the tree and an entry in the visibility list. Both maps hold
// the same record, so a rename through one is seen through the other; m_groupItems is the one that
// owns it.
QTreeWidgetItem *UsersPane::addGroupItems(MiraboGroup *group)
{
    auto *item = new QTreeWidgetItem(m_groupsTree);
    item->setText(0, group->getName());
    item->setIcon(0, QIcon(QStringLiteral(":/Images/UserDB/img_Group.png")));
    m_groupItems.insert(item, group);
    auto *entry = new QListWidgetItem(group->getName(), m_visibleList);
    entry->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
    // Entered last. addGroup calls this without m_updating set, and setting the tick above can
    // emit itemChanged; listItemChanged ignores an entry that it cannot find in this map.
    m_visibleItems.insert(entry, group);
    return item;
}

void UsersPane::addPointItem(MiraboPoint *point)
{
    // Points of any type other than a checkpoint go to the submit tree.
    QTreeWidget *tree = point->getType() == DVCore::PointCheckpoint ? m_checkTree : m_submitTree;
    // Built without a tree and added at the end, so that texts and tick do not emit itemChanged on
    // the way.
    auto *item = new QTreeWidgetItem;
    if (m_points) {
        item->setText(0, m_points->getObjectName(point->getFlowId(), point->getElementId()));
        item->setText(1, m_points->getFlowName(point->getFlowId()));
    }
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    m_pointItems.insert(item, point);
    tree->addTopLevelItem(item);
}

void UsersPane::fitColumns()
{
    for (QTreeWidget *tree : {m_usersTree, m_groupsTree, m_submitTree, m_checkTree})
        fitColumns(tree);
}

// Fits each column to its contents and gives what room is left to the last one. Returns the width
// the contents need, before that widening. With columns of 80 and 60 pixels in 200 pixels of room
// it returns 140, and the last column becomes 120 wide. If the contents need more than the room,
// the columns keep their widths and the tree can scroll.
int UsersPane::fitColumns(QTreeWidget *tree)
{
    QHeaderView *header = tree->header();
    const int columns = tree->columnCount();
    if (columns <= 0)
        return 0;
    // With stretching on, the header would set the last section's width itself and the measured
    // width would be wrong.
    header->setStretchLastSection(false);
    int used = 0;
    for (int column = 0; column < columns; ++column) {
        // The widest of the column's texts and its header (with the sort
        // indicator).
        tree->resizeColumnToContents(column);
        used += header->sectionSize(column);
    }
    const int room = tree->viewport()->width();
    if (used < room)
        header->resizeSection(columns - 1, header->sectionSize(columns - 1) + room - used);
    return used;
}

bool UsersPane::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        for (QTreeWidget *tree : {m_usersTree, m_groupsTree, m_submitTree, m_checkTree}) {
            // Only starts the timer, so the resize is handled completely before the columns
            // change. The event itself goes on to the base class and is not swallowed.
            if (tree && watched == tree->viewport())
                m_fitTimer->start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UsersPane::sortGroups()
{
    // Needed after a load, a new group and a rename, as neither widget sorts itself. A removal
    // keeps the order.
    m_groupsTree->sortItems(0, Qt::AscendingOrder);
    m_visibleList->sortItems(Qt::AscendingOrder);
}

// ------------------------------------------------------------ showing

QTreeWidgetItem *UsersPane::selectedItem(QTreeWidget *tree) const
{
    // Anything but exactly one selected row counts as no selection, so callers need a single null
    // check.
    const QList<QTreeWidgetItem *> selected = tree->selectedItems();
    return selected.size() == 1 ? selected.first() : nullptr;
}

MiraboUser *UsersPane::selectedUser() const
{
    // A null item is not in the map, so the result is null without a selection. The map keeps the
    // ownership; callers must not delete the record. The same holds for selectedGroup.
    return m_userItems.value(selectedItem(m_usersTree));
}

MiraboGroup *UsersPane::selectedGroup() const
{
    return m_groupItems.value(selectedItem(m_groupsTree));
}

// Fills the user fields from the record behind the item; a null item gives the empty state. The
// selection is set here as well, under m_updating, so that treeItemSelectionChanged does not call
// back into this method.
void UsersPane::showUser(QTreeWidgetItem *item)
{
    m_updating = true;
    for (QWidget *w : std::initializer_list<QWidget *>{m_nameEdit, m_fullNameEdit, m_emailEdit,
                                                       m_groupCombo, m_setPassword})
        w->setEnabled(item != nullptr);
    m_usersTree->clearSelection();
    // A user without a group gets a blank entry at the top of the combo. It is taken out before
    // the next user is shown, otherwise blanks would pile up and users with a group could pick
    // one.
    if (m_groupCombo->count() > 0 && m_groupCombo->itemText(0).isEmpty())
        m_groupCombo->removeItem(0);
    MiraboUser *user = m_userItems.value(item);
    if (item && user) {
        item->setSelected(true);
        m_userLabel->setText(user->getName());
        m_nameEdit->setText(user->getName());
        m_fullNameEdit->setText(user->getFullName());
        m_emailEdit->setText(user->getEmail());
        MiraboGroup *group = user->getGroup();
        if (group) {
            // Looks for the exact name, so the combo has to be up to date before a user is shown.
            // An unknown name gives -1, which selects nothing.
            m_groupCombo->setCurrentIndex(
                m_groupCombo->findText(group->getName(), Qt::MatchExactly | Qt::MatchCaseSensitive));
            delete group;
        } else {
            m_groupCombo->insertItem(0, QString());
            m_groupCombo->setCurrentIndex(0);
        }
    } else {
        m_userLabel->setText(tr("[No Users Defined]"));
        m_nameEdit->clear();
        m_fullNameEdit->clear();
        m_emailEdit->clear();
        m_groupCombo->insertItem(0, QString());
        m_groupCombo->setCurrentIndex(0);
    }
    // Cleared, not set back to its former value: a caller that goes on filling widgets has to set
    // the flag again.
    m_updating = false;
}

// Shows the rights of the group behind the item, or the empty state for null. Like showUser it
// sets the selection itself and leaves m_updating cleared.
void UsersPane::showGroup(QTreeWidgetItem *item)
{
    m_updating = true;
    m_groupsTree->clearSelection();
    m_checkTree->clearSelection();
    m_submitTree->clearSelection();
    m_visibleList->clearSelection();
    MiraboGroup *group = m_groupItems.value(item);
    if (item && group) {
        item->setSelected(true);
        m_groupNameEdit->setEnabled(true);
        for (QCheckBox *box : {m_allGroups, m_allCheckpoints, m_allSubmitPoints})
            box->setEnabled(true);
        // While an "all" flag is set, the single ticks have no effect, so their list is disabled
        // and shown fully ticked.
        m_visibleList->setEnabled(!group->getAllGroups());
        m_checkTree->setEnabled(!group->getAllCheckpoints());
        m_submitTree->setEnabled(!group->getAllSubmitPoints());
        m_groupLabel->setText(group->getName());
        m_groupNameEdit->setText(group->getName());
        m_allGroups->setChecked(group->getAllGroups());
        m_allSubmitPoints->setChecked(group->getAllSubmitPoints());
        m_allCheckpoints->setChecked(group->getAllCheckpoints());
        for (auto it = m_visibleItems.cbegin(); it != m_visibleItems.cend(); ++it) {
            // Setting a tick emits itemChanged. Without the flag set above, just showing a group
            // would write its permissions back one by one.
            const bool checked = group->getAllGroups() || groupHasGroup(group, it.value());
            it.key()->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        }
        for (auto it = m_pointItems.cbegin(); it != m_pointItems.cend(); ++it) {
            // Both kinds of points share one map, so the type decides which "all" flag applies to
            // the item.
            const bool all = it.value()->getType() == DVCore::PointCheckpoint
                ? group->getAllCheckpoints()
                : group->getAllSubmitPoints();
            const bool checked = all || groupHasPoint(group, it.value());
            it.key()->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    } else {
        m_groupLabel->setText(tr("[No Groups Defined]"));
        m_groupNameEdit->clear();
        for (QCheckBox *box : {m_allGroups, m_allCheckpoints, m_allSubmitPoints})
            box->setChecked(false);
        m_visibleList->setEnabled(false);
        m_checkTree->setEnabled(false);
        m_submitTree->setEnabled(false);
        for (auto it = m_visibleItems.cbegin(); it != m_visibleItems.cend(); ++it)
            it.key()->setCheckState(Qt::Unchecked);
        for (auto it = m_pointItems.cbegin(); it != m_pointItems.cend(); ++it)
            it.key()->setCheckState(0, Qt::Unchecked);
    }
    m_updating = false;
}

bool UsersPane::groupHasGroup(MiraboGroup *group, MiraboGroup *other) const
{
    // The list holds records of its own, not those in m_groupItems. They are therefore compared by
    // value, as pointers would not match, and freed before returning.
    QList<MiraboGroup *> seen = group->getPermissionGroups();
    const bool found = std::any_of(seen.cbegin(), seen.cend(),
                                   [other](const MiraboGroup *g) { return *g == *other; });
    deleteList(seen);
    return found;
}

bool UsersPane::groupHasPoint(MiraboGroup *group, MiraboPoint *point) const
{
    QList<MiraboPoint *> points = group->getPermissionPoints();
    const bool found = std::any_of(points.cbegin(), points.cend(),
                                   [point](const MiraboPoint *p) { return *p == *point; });
    deleteList(points);
    return found;
}

void UsersPane::reshowUser()
{
    // Refills the fields of the selected user, for instance after the combo was rebuilt. With no
    // selection but users in the tree the fields stay as they are; an empty tree shows the empty
    // state.
    const QList<QTreeWidgetItem *> selected = m_usersTree->selectedItems();
    if (selected.size() == 1)
        showUser(selected.first());
    if (m_usersTree->topLevelItemCount() == 0)
        showUser(nullptr);
}

// Clearing the combo loses its current entry. Pass true to show the selected user again and so
// restore it, or false if the caller shows a user itself afterwards.
void UsersPane::updateGroupsCombo(bool reshow)
{
    m_updating = true;
    m_groupCombo->clear();
    QList<MiraboGroup *> groups = m_manager ? m_manager->getGroups() : QList<MiraboGroup *>();
    QStringList names;
    for (const MiraboGroup *group : std::as_const(groups))
        names << group->getName();
    deleteList(groups);
    // Compares character codes, so capitals come before small letters: "Zeta" stands before
    // "alpha".
    std::sort(names.begin(), names.end());
    m_groupCombo->addItems(names);
    if (reshow)
        reshowUser();
    m_updating = false;
}

// Brings the group column in line after a group was renamed or removed. Each user is asked for the
// group again; one who no longer has any gets an empty column and turns red.
void UsersPane::updateUsersAgainstGroups(bool reshow)
{
    m_updating = true;
    for (int i = 0; i < m_usersTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_usersTree->topLevelItem(i);
        MiraboUser *user = m_userItems.value(item);
        MiraboGroup *group = user ? user->getGroup() : nullptr;
        if (group) {
            item->setText(1, group->getName());
            delete group;
        } else {
            item->setText(1, QString());
            item->setForeground(0, kRed);
            item->setForeground(1, kRed);
        }
    }
    if (reshow)
        reshowUser();
    m_updating = false;
}

void UsersPane::updateWidgets()
{
    // Adding a user needs at least one group, and removing needs exactly one selected row. Call
    // this after the selection is set, since the remove buttons depend on it.
    QList<MiraboGroup *> groups = m_manager ? m_manager->getGroups() : QList<MiraboGroup *>();
    m_addUser->setEnabled(!groups.isEmpty());
    deleteList(groups);
    m_removeUser->setEnabled(m_usersTree->selectedItems().size() == 1);
    m_removeGroup->setEnabled(m_groupsTree->selectedItems().size() == 1);
}

void UsersPane::treeItemSelectionChanged()
{
    if (m_updating)
        return;
    if (sender() == m_usersTree) {
        // If the selection is empty, the details keep showing the last record; the buttons are
        // updated in either case.
        QTreeWidgetItem *item = selectedItem(m_usersTree);
        if (item)
            showUser(item);
        updateWidgets();
    } else if (sender() == m_groupsTree) {
        QTreeWidgetItem *item = selectedItem(m_groupsTree);
        if (item)
            showGroup(item);
        updateWidgets();
    }
}

// Compares with case, over the loaded records, and also finds the user being edited. Callers
// therefore compare the text with the user's own name first. hasGroup works in the same way.
bool UsersPane::hasUser(const QString &name) const
{
    return std::any_of(m_userItems.cbegin(), m_userItems.cend(),
                       [&name](const MiraboUser *u) { return u->getName() == name; });
}

bool UsersPane::hasGroup(const QString &name) const
{
    return std::any_of(m_groupItems.cbegin(), m_groupItems.cend(),
                       [&name](const MiraboGroup *g) { return g->getName() == name; });
}

QString UsersPane::generateUserName() const
{
    // Takes the lowest free number: with "New User 1" and "New User 3" present the result is "New
    // User 2". The loop ends because the number of users is finite.
    for (int n = 1;; ++n) {
        const QString name = tr("New User ") + QString::number(n);
        if (!hasUser(name))
            return name;
    }
}

QString UsersPane::generateGroupName() const
{
    for (int n = 1;; ++n) {
        const QString name = tr("New Group ") + QString::number(n);
        if (!hasGroup(name))
            return name;
    }
}

// ------------------------------------------------------------ editing

bool UsersPane::emailAcceptable(const QString &text) const
{
    // The validator takes the text and the position by reference and may change them, so it works
    // on copies.
    QString copy = text;
    int position = m_cursorPosition;
    return m_emailValidator->validate(copy, position) == QValidator::Acceptable;
}

void UsersPane::lineTextChanged(const QString &text)
{
    auto *edit = qobject_cast<QLineEdit *>(sender());
    if (!edit)
        return;
    // Text set by code under the flag comes from a record, so a warning colour left from earlier
    // typing is removed.
    if (m_updating) {
        edit->setPalette(QPalette());
        return;
    }
    bool warn = false;
    if (edit == m_nameEdit) {
        MiraboUser *user = selectedUser();
        // The user's own name does not count as a duplicate. If Anna is changed to "Ben" while
        // another user has that name, the field turns to the warning colour; typing "Anna" again
        // removes it.
        warn = user && text != user->getName() && (hasUser(text) || text.trimmed().isEmpty());
    } else if (edit == m_groupNameEdit) {
        MiraboGroup *group = selectedGroup();
        warn = group && text != group->getName() && (hasGroup(text) || text.trimmed().isEmpty());
    } else if (edit == m_emailEdit) {
        warn = !emailAcceptable(text);
    }
    edit->setPalette(warn ? m_warningPalette : QPalette());
}

// editingFinished comes for the Return key and again when the field loses the focus, so the same
// text can arrive twice. For names the second call ends early, because the text equals the stored
// one by then.
void UsersPane::lineEditingFinished()
{
    auto *edit = qobject_cast<QLineEdit *>(sender());
    if (!edit || m_updating)
        return;
    if (edit == m_groupNameEdit)
        groupNameFinished();
    else
        userFieldFinished(edit);
}

void UsersPane::groupNameFinished()
{
    MiraboGroup *group = selectedGroup();
    if (!group)
        return;
    const QString text = m_groupNameEdit->text();
    const QString stored = group->getName();
    if (text == stored)
        return;
    // Under the flag, lineTextChanged resets the palette, so the warning colour goes away with the
    // refused text.
    auto putBack = [this, &stored] {
        m_updating = true;
        m_groupNameEdit->setText(stored);
        m_updating = false;
    };
    if (hasGroup(text) || text.trimmed().isEmpty()) {
        putBack();
        return;
    }
    // If the name is refused, the record gets its old one back before the field does. Otherwise
    // hasGroup and later comparisons could go on with a name the database does not hold.
    if (!group->setGroupName(text)) {
        group->setGroupName(stored);
        putBack();
        refused();
        return;
    }
    m_groupLabel->setText(text);
    // The combo needs the new name before updateUsersAgainstGroups shows the user again, as
    // showUser looks the group up by name. That later call is also why no user is shown again
    // here.
    updateGroupsCombo(false);
    if (QTreeWidgetItem *item = selectedItem(m_groupsTree))
        item->setText(0, text);
    updateUsersAgainstGroups(true);
    m_updating = true;
    // The entries share their records with the tree, so getName gives the new name already.
    // Setting a text emits itemChanged, hence the flag.
    for (auto it = m_visibleItems.cbegin(); it != m_visibleItems.cend(); ++it)
        it.key()->setText(it.value()->getName());
    m_updating = false;
    sortGroups();
}

void UsersPane::userFieldFinished(QLineEdit *edit)
{
    MiraboUser *user = selectedUser();
    if (!user)
        return;
    const QString text = edit->text();
    // Used for the two name fields only. The email branch sets its text without the flag, so that
    // lineTextChanged checks the text put back.
    auto putBack = [this, edit](const QString &value) {
        m_updating = true;
        edit->setText(value);
        m_updating = false;
    };
    if (edit == m_nameEdit) {
        const QString stored = user->getName();
        if (text == stored)
            return;
        // A duplicate or blank name is dropped without a message; the field has shown the warning
        // colour while the user typed.
        if (hasUser(text) || text.trimmed().isEmpty()) {
            putBack(stored);
            return;
        }
        if (!user->setUserName(text)) {
            user->setUserName(stored);
            putBack(stored);
            refused();
            return;
        }
        m_userLabel->setText(text);
        if (QTreeWidgetItem *item = selectedItem(m_usersTree))
            item->setText(0, text);
    } else if (edit == m_fullNameEdit) {
        // Any text is accepted here, an empty one too, so only a failed write puts the old value
        // back.
        const QString stored = user->getFullName();
        if (!user->setUserFullName(text)) {
            user->setUserFullName(stored);
            putBack(stored);
            refused();
        }
    } else if (edit == m_emailEdit) {
        const QString stored = user->getEmail();
        if (!emailAcceptable(text)) {
            // The colour follows the text put back.
            edit->setText(stored);
            return;
        }
        if (!user->setUserEmail(text)) {
            user->setUserEmail(stored);
            edit->setText(stored);
            refused();
        }
    }
}

void UsersPane::comboActivated(const QString &text)
{
    // An empty text is the blank entry of a user without a group; choosing it changes nothing.
    if (sender() != m_groupCombo || m_updating || text.isEmpty())
        return;
    MiraboUser *user = selectedUser();
    if (!user)
        return;
    MiraboGroup *chosen = nullptr;
    // The combo holds only names, so the record is searched by name. That is unambiguous as long
    // as names are unique, which groupNameFinished and generateGroupName see to.
    for (MiraboGroup *group : std::as_const(m_groupItems)) {
        if (group->getName() == text) {
            chosen = group;
            break;
        }
    }
    if (!chosen)
        return;
    // Kept before the change, since the record may already name the new group when the write
    // fails.
    const int before = user->getGroupId();
    if (!user->setGroup(chosen)) {
        // Back to the group the row still names.
        QList<MiraboGroup *> groups = m_manager->getGroups(before);
        if (!groups.isEmpty())
            user->setGroup(groups.first());
        deleteList(groups);
        showUser(selectedItem(m_usersTree));
        refused();
        return;
    }
    if (QTreeWidgetItem *item = selectedItem(m_usersTree)) {
        item->setText(1, text);
        // The user has a group now, so the red of a row without one is taken back.
        const QColor normal = QPalette().color(QPalette::WindowText);
        item->setForeground(0, normal);
        item->setForeground(1, normal);
    }
    // Rebuilding the combo also removes the blank entry the user had before; showing the user
    // again selects the chosen group.
    updateGroupsCombo(true);
}

void UsersPane::buttonPressed()
{
    QObject *button = sender();
    if (button == m_addGroup)
        addGroup();
    else if (button == m_removeGroup)
        removeGroup();
    else if (button == m_addUser)
        addUser();
    else if (button == m_removeUser)
        removeUser();
    else if (button == m_setPassword)
        setPassword();
}

void UsersPane::addGroup()
{
    // There is no manager before the first load.
    if (!m_manager)
        return;
    MiraboGroup *group = m_manager->createGroup(generateGroupName());
    if (!group) {
        refused();
        return;
    }
    QTreeWidgetItem *item = addGroupItems(group);
    // showGroup clears this flag again. It has to come before updateWidgets, which enables the
    // remove button only for a selected group.
    m_updating = true;
    sortGroups();
    showGroup(item);
    updateGroupsCombo(true);
    updateWidgets();
}

void UsersPane::removeGroup()
{
    QTreeWidgetItem *item = selectedItem(m_groupsTree);
    MiraboGroup *group = m_groupItems.value(item);
    if (!group)
        return;
    // The database goes first: if it refuses, no item or record has been touched yet.
    if (!m_manager->removeGroup(group)) {
        refused();
        return;
    }
    for (auto it = m_visibleItems.begin(); it != m_visibleItems.end(); ++it) {
        // The list entry has to go before the group is deleted, because showGroup compares the
        // record of each entry. The loop stops after erase, as the iterator is no longer valid.
        if (*it.value() == *group) {
            delete it.key();
            m_visibleItems.erase(it);
            break;
        }
    }
    // Out of the map before the item is deleted: that deletion can change the selection and run
    // the slot, which looks records up here.
    m_groupItems.remove(item);
    delete item;
    delete group;
    showGroup(m_groupsTree->topLevelItem(0));
    updateGroupsCombo(false);
    // Users of the removed group lose their group name and turn red. The combo was rebuilt just
    // before, so the selected user is shown again with the current groups.
    updateUsersAgainstGroups(true);
    updateWidgets();
}

void UsersPane::addUser()
{
    if (!m_manager)
        return;
    // The new user joins the selected group, or the first one the manager returns if none is
    // selected.
    MiraboGroup *group = selectedGroup();
    QList<MiraboGroup *> groups;
    if (!group) {
        groups = m_manager->getGroups();
        // Gives null for an empty list, so without any group no user is created and the refusal is
        // shown.
        group = groups.value(0);
    }
    MiraboUser *user = group ? m_manager->createUser(generateUserName(), group) : nullptr;
    // Frees the fetched groups only after createUser has used one. When that was the case, group
    // points to a deleted record from here on.
    deleteList(groups);
    if (!user) {
        refused();
        return;
    }
    showUser(addUserItem(user));
    updateWidgets();
}

void UsersPane::removeUser()
{
    QTreeWidgetItem *item = selectedItem(m_usersTree);
    MiraboUser *user = m_userItems.value(item);
    if (!user)
        return;
    if (!m_manager->removeUser(user)) {
        refused();
        return;
    }
    // The map entry goes first, so a selection change during the deletion of the row cannot find
    // the deleted record.
    m_userItems.remove(item);
    delete user;
    delete item;
    // Moves on to the first remaining row, or to the empty state after the last user is removed.
    showUser(m_usersTree->topLevelItem(0));
    updateWidgets();
}

void UsersPane::setPassword()
{
    MiraboUser *user = selectedUser();
    if (!user)
        return;
    QString password;
    // An empty password is treated like a cancelled dialog, so the stored one stays.
    if (!askPassword(password) || password.isEmpty())
        return;
    // Stored as a salted hash; the clear text goes nowhere else.
    if (!user->setUserPassword(password))
        refused();
}

void UsersPane::checkStateChanged(int)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    MiraboGroup *group = selectedGroup();
    // Without a selected group there is no record to store the flag in.
    if (!box || m_updating || !group)
        return;
    const bool all = box->isChecked();
    bool stored = false;
    QWidget *target = nullptr;
    if (box == m_allGroups) {
        stored = group->setAllGroups(all);
        target = m_visibleList;
    } else if (box == m_allCheckpoints) {
        stored = group->setAllCheckpoints(all);
        target = m_checkTree;
    } else if (box == m_allSubmitPoints) {
        stored = group->setAllSubmitPoints(all);
        target = m_submitTree;
    } else {
        return;
    }
    if (!stored) {
        // The record keeps the flag the database still holds.
        if (box == m_allGroups)
            group->setAllGroups(!all);
        else if (box == m_allCheckpoints)
            group->setAllCheckpoints(!all);
        else
            group->setAllSubmitPoints(!all);
        // Shows the box and the ticks again from the record, which has its old flag back by now.
        showGroup(selectedItem(m_groupsTree));
        refused();
        return;
    }
    // The ticks below only follow the box. Without the flag each of them would reach
    // listItemChanged or treeItemChanged and be stored as a permission of its own.
    m_updating = true;
    target->setEnabled(!all);
    const Qt::CheckState state = all ? Qt::Checked : Qt::Unchecked;
    if (target == m_visibleList) {
        for (auto it = m_visibleItems.cbegin(); it != m_visibleItems.cend(); ++it)
            it.key()->setCheckState(state);
    } else {
        for (auto it = m_pointItems.cbegin(); it != m_pointItems.cend(); ++it) {
            // The map holds the points of both trees; only those in the tree that belongs to the
            // box are changed.
            if (it.key()->treeWidget() == target)
                it.key()->setCheckState(0, state);
        }
    }
    m_updating = false;
}

void UsersPane::listItemChanged(QListWidgetItem *item)
{
    MiraboGroup *group = selectedGroup();
    MiraboGroup *other = m_visibleItems.value(item);
    // An entry that is not in the map yet is one addGroupItems is still building.
    if (!item || m_updating || !group || !other)
        return;
    const bool checked = item->checkState() == Qt::Checked;
    const bool stored = checked ? group->setPermissionGroup(other) : group->unsetPermissionGroup(other);
    if (!stored) {
        m_updating = true;
        // Asks the group what it really holds and does not just flip the tick. The flag keeps this
        // correction from being stored as a new edit.
        item->setCheckState(groupHasGroup(group, other) ? Qt::Checked : Qt::Unchecked);
        m_updating = false;
        refused();
    }
}

// Serves both point trees, since the record found in the map already says which point is meant.
// The tick is in column 0, so the column passed in is not used.
void UsersPane::treeItemChanged(QTreeWidgetItem *item, int)
{
    MiraboGroup *group = selectedGroup();
    MiraboPoint *point = m_pointItems.value(item);
    if (!item || m_updating || !group || !point)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    const bool stored = checked ? group->setPermissionPoint(point) : group->unsetPermissionPoint(point);
    if (!stored) {
        m_updating = true;
        // As in listItemChanged, the tick goes back to what the group holds before the warning
        // appears.
        item->setCheckState(0, groupHasPoint(group, point) ? Qt::Checked : Qt::Unchecked);
        m_updating = false;
        refused();
    }
}

} // namespace Omvika
