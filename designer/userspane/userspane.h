#pragma once
#include <QItemDelegate>
#include <QList>
#include <QMap>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QHeaderView;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QValidator;

namespace DVCore {
class ClientUserDBManager;
class MiraboGroup;
class MiraboPoint;
class MiraboUser;
} // namespace DVCore

namespace Omvika {

// What the users pane needs of the designer's flow manager: the submit
// points and checkpoints of the flows it holds, and their names.
class UsersPanePoints
{
public:
    virtual ~UsersPanePoints() = default;
    // False until the manager holds the server's flows: the pane then leaves
    // the stored points (and the rights on them) as they are.
    virtual bool holdsServerFlows() const = 0;
    // New records, owned by the caller: one per submit point and checkpoint.
    virtual QList<DVCore::MiraboPoint *> getPointList() = 0;
    virtual QString getObjectName(const QString &flowId, const QString &elementId) = 0;
    virtual QString getFlowName(const QString &flowId) = 0;
};

// Draws the grid lines of the users pane's trees and adds room to rows.
class UsersPaneDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    UsersPaneDelegate(int extraHeight, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int m_extraHeight;
};

// The editor of the remote clients' users database: users (name, full
// name, e-mail, password, group) and groups (the groups whose jobs they
// follow, the submit points and checkpoints they may use). Every accepted
// edit is written at once; a write the database refuses puts the widget
// back and warns. GUI thread only.
class UsersPane : public QWidget
{
    Q_OBJECT
public:
    using HeaderRegistrar = std::function<void(const QString &key, QHeaderView *header)>;

    // `points` (not owned) may be null: then the pane shows the stored
    // points without names. `registerHeader` keeps the three header states
    // with the workspace.
    explicit UsersPane(UsersPanePoints *points = nullptr,
                       const HeaderRegistrar &registerHeader = HeaderRegistrar());
    ~UsersPane() override;

    // The parent of the pane's message boxes and dialogs.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }

    // Drops everything shown and loads the users database at `path`.
    void loadUserData(const QString &path);

    QString generateUserName() const;
    QString generateGroupName() const;
    bool hasUser(const QString &name) const;
    bool hasGroup(const QString &name) const;

    // The widgets, for the workspace and the tests.
    QTreeWidget *usersTree() const { return m_usersTree; }
    QTreeWidget *groupsTree() const { return m_groupsTree; }
    QTreeWidget *submitPointsTree() const { return m_submitTree; }
    QTreeWidget *checkpointsTree() const { return m_checkTree; }
    QListWidget *visibleGroupsList() const { return m_visibleList; }
    QComboBox *groupChooser() const { return m_groupCombo; }
    QLineEdit *nameEdit() const { return m_nameEdit; }
    QLineEdit *fullNameEdit() const { return m_fullNameEdit; }
    QLineEdit *emailEdit() const { return m_emailEdit; }
    QLineEdit *groupNameEdit() const { return m_groupNameEdit; }
    QLabel *currentUserLabel() const { return m_userLabel; }
    QLabel *currentGroupLabel() const { return m_groupLabel; }
    QPushButton *addUserButton() const { return m_addUser; }
    QPushButton *removeUserButton() const { return m_removeUser; }
    QPushButton *addGroupButton() const { return m_addGroup; }
    QPushButton *removeGroupButton() const { return m_removeGroup; }
    QPushButton *setPasswordButton() const { return m_setPassword; }
    QCheckBox *allGroupsBox() const { return m_allGroups; }
    QCheckBox *allSubmitPointsBox() const { return m_allSubmitPoints; }
    QCheckBox *allCheckpointsBox() const { return m_allCheckpoints; }
    const QPalette &warningPalette() const { return m_warningPalette; }
    DVCore::ClientUserDBManager *manager() const { return m_manager.get(); }

    static const QString kUsersHeaderKey;
    static const QString kSubmitPointsHeaderKey;
    static const QString kCheckpointsHeaderKey;

public slots:
    void lineEditingFinished();
    void lineTextChanged(const QString &text);
    void checkStateChanged(int state);
    void comboActivated(const QString &text);
    void buttonPressed();
    void treeItemChanged(QTreeWidgetItem *item, int column);
    void listItemChanged(QListWidgetItem *item);
    void treeItemSelectionChanged();

protected:
    // A warning message box; tests record it instead.
    virtual void showWarning(const QString &title, const QString &text);
    // Runs the password dialog; false when cancelled.
    virtual bool askPassword(QString &password);
    // A tree's viewport that changed its size gets its columns fitted.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    void showUser(QTreeWidgetItem *item);
    void showGroup(QTreeWidgetItem *item);
    void updateWidgets();
    void updateGroupsCombo(bool reshow);
    void updateUsersAgainstGroups(bool reshow);
    void reshowUser();
    bool groupHasGroup(DVCore::MiraboGroup *group, DVCore::MiraboGroup *other) const;
    bool groupHasPoint(DVCore::MiraboGroup *group, DVCore::MiraboPoint *point) const;
    DVCore::MiraboUser *selectedUser() const;
    DVCore::MiraboGroup *selectedGroup() const;
    QTreeWidgetItem *selectedItem(QTreeWidget *tree) const;
    QTreeWidgetItem *addUserItem(DVCore::MiraboUser *user);
    QTreeWidgetItem *addGroupItems(DVCore::MiraboGroup *group);
    void addPointItem(DVCore::MiraboPoint *point);
    void sortGroups();
    // Every column of the trees as wide as its widest text or its header
    // (nothing elided; a tree too narrow for them scrolls), the last one
    // also taking what room is left. A change of the trees' texts fits
    // them again once the change is done (m_fitTimer).
    void fitColumns();
    // One tree; answers the width its columns' texts need.
    static int fitColumns(QTreeWidget *tree);
    bool emailAcceptable(const QString &text) const;
    // Tells that the database refused a change; the widget is already back.
    void refused();

    void addGroup();
    void removeGroup();
    void addUser();
    void removeUser();
    void setPassword();
    void groupNameFinished();
    void userFieldFinished(QLineEdit *edit);

    UsersPanePoints *m_points;
    QWidget *m_mainWindow = nullptr;
    std::unique_ptr<DVCore::ClientUserDBManager> m_manager;
    QMap<QTreeWidgetItem *, DVCore::MiraboUser *> m_userItems;
    QMap<QTreeWidgetItem *, DVCore::MiraboGroup *> m_groupItems;
    QMap<QListWidgetItem *, DVCore::MiraboGroup *> m_visibleItems; // records of m_groupItems
    QMap<QTreeWidgetItem *, DVCore::MiraboPoint *> m_pointItems;
    bool m_updating = false;
    QPalette m_warningPalette;
    QValidator *m_emailValidator = nullptr;
    int m_cursorPosition = 0;

    QTreeWidget *m_usersTree = nullptr;
    QPushButton *m_addUser = nullptr;
    QPushButton *m_removeUser = nullptr;
    QLabel *m_userLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_fullNameEdit = nullptr;
    QLineEdit *m_emailEdit = nullptr;
    QComboBox *m_groupCombo = nullptr;
    QPushButton *m_setPassword = nullptr;
    QTreeWidget *m_groupsTree = nullptr;
    QPushButton *m_addGroup = nullptr;
    QPushButton *m_removeGroup = nullptr;
    QLabel *m_groupLabel = nullptr;
    QLineEdit *m_groupNameEdit = nullptr;
    QCheckBox *m_allGroups = nullptr;
    QListWidget *m_visibleList = nullptr;
    QCheckBox *m_allSubmitPoints = nullptr;
    QTreeWidget *m_submitTree = nullptr;
    QCheckBox *m_allCheckpoints = nullptr;
    QTreeWidget *m_checkTree = nullptr;
    QTimer *m_fitTimer = nullptr;
};

} // namespace Omvika
