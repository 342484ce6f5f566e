#pragma once
#include <QList>
#include <QTreeWidget>

class QAction;
class QMenu;

namespace Scripter {

class DeclarationItem;
class ScripterWindow;

// The tree of the declaration pane: the basic script properties, the two
// groups and the user properties under them (a dependent property under
// its master). Its Add, Remove, Up and Down actions (context menu and the
// pane's tool bar) edit the user properties and tell the fixture pane;
// Cut, Copy and Paste are offered by no menu. GUI thread only.
class DeclarationTree : public QTreeWidget
{
    Q_OBJECT
public:
    DeclarationTree(ScripterWindow *window, QWidget *parent);
    ~DeclarationTree() override;

    QAction *actionAdd() const { return m_pAdd; }
    QAction *actionRemove() const { return m_pRemove; }
    QAction *actionUp() const { return m_pUp; }
    QAction *actionDown() const { return m_pDown; }
    QAction *actionCut() const { return m_pCut; }
    QAction *actionCopy() const { return m_pCopy; }
    QAction *actionPaste() const { return m_pPaste; }
    QMenu *contextMenu() const { return m_pMenu; }

    void updateActionsEnabling();
    QList<DeclarationItem *> getAffectedItemsForAction(QAction *action) const;

public slots:
    void updateSelections();
    void contextActionClicked();
    void itemExpandedHandler(QTreeWidgetItem *item);

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QAction *makeAction(const QString &text, const QString &icon, const QString &toolTip);
    void notifySide(int kind);
    void setSelectedQuietly(QTreeWidgetItem *item, bool selected);
    void addItem();
    void removeItems();
    void moveItem(int step);
    void paste();

    ScripterWindow *m_pWindow;
    QMenu *m_pMenu;
    QAction *m_pAdd;
    QAction *m_pRemove;
    QAction *m_pUp;
    QAction *m_pDown;
    QAction *m_pCut;
    QAction *m_pCopy;
    QAction *m_pPaste;
    bool m_selfSelecting = false;  // a selection change made by the tree itself
    QList<DeclarationItem *> m_clipboard; // cut items are owned here
    bool m_clipboardCut = false;
};

} // namespace Scripter
