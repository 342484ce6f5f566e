#pragma once
#include <QAction>
#include <QHeaderView>
#include <QItemDelegate>
#include <QTableView>

class QMenu;

namespace GuiLib {

class BasicMessagePane;

// The shared "export log messages" action; it exports from the pane that
// last took the focus.
class ExportLogsAction : public QAction
{
    Q_OBJECT
public:
    ExportLogsAction(const QIcon &icon, const QString &text, QObject *parent);
    BasicMessagePane *m_pane = nullptr;
};

// The hidden row header of the log table: in wrap mode a row is taller than
// the default only when its contents need at least two lines.
class VerticalHeader : public QHeaderView
{
    Q_OBJECT
public:
    VerticalHeader(Qt::Orientation orientation, QWidget *parent);
    // The height a row gets in wrap mode for contents `contentsHeight` high.
    int rowHeightFor(int contentsHeight) const;

protected:
    // The hidden header's own texts never widen a row.
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

// A read-only line edit as cell editor, so a cell's text can be selected
// and copied; nothing is written back.
class LineEditDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    explicit LineEditDelegate(QObject *parent);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};

// The log message table: copy, filter and layout commands, a wrap mode and
// two slots for the owner's actions (export, clear).
class LogTableView : public QTableView
{
    Q_OBJECT
public:
    enum PopupMenuConfig { PaneMenu = 0, HeaderMenu = 1, FilterMenu = 2, CellMenu = 3 };
    enum OwnAction { CopyTextAction, CopyThisFieldAction, ResetAllFiltersAction,
                     ClearFilterHistoryAction, ResetColumnOrderingAction, OwnActionCount };
    static constexpr int kDefaultRowHeight = 16;

    explicit LogTableView(QWidget *parent);

    void showMenu(QContextMenuEvent *event, PopupMenuConfig config);
    // Prepares the menu for `config` without showing it.
    QMenu *prepareMenu(PopupMenuConfig config);
    QAction *ownAction(OwnAction which) const { return m_actions[which]; }
    QAction *wrapTextAction() const { return m_wrapText; }
    // The owner's two actions; either may stay empty.
    QAction *m_externalAction1 = nullptr;
    QAction *m_externalAction2 = nullptr;

public slots:
    void copyText();
    void copyThisField();
    void resetAllFilters();
    void clearFilterHistory();
    void resetColOrder();
    void wrapAroundChange();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    int sizeHintForRow(int row) const override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QAction *m_actions[OwnActionCount] = {};
    QAction *m_wrapText;
    QMenu *m_menu = nullptr; // built on first use
};

} // namespace GuiLib
