#pragma once
#include <QTreeView>

namespace GuiLib {

class IProperty;
class PropertiesExplorerDelegate;
class PropertiesExplorerModel;

// The properties pane: one property tree as a two-column table (name,
// value) whose values are edited in place. The owner of the shown tree
// loads another tree (or none) before destroying it. GUI thread only.
class PropertiesExplorer : public QTreeView
{
    Q_OBJECT

public:
    explicit PropertiesExplorer(QWidget *parent = nullptr);

    // Shows `root`, or an empty table when none; ignored while blocked.
    void loadProperties(IProperty *root);
    PropertiesExplorerModel *explorerModel() const { return m_Model; }
    PropertiesExplorerDelegate *explorerDelegate() const { return m_Delegate; }

    // When on, the name column is made as wide as the widest name shown
    // (with its indentation and the header's text), up to two thirds of the
    // pane, whenever a tree is loaded or the pane is resized, so that long
    // names are read in full; rows shown later are fitted too. Once the
    // user drags the column's edge, the width stays the user's. Off by
    // default: the owner sizes the column.
    void setFitNames(bool fit);
    bool fitNames() const { return m_FitNames; }
    // The width the name column needs to show every name of the tree in
    // full, and the header's text.
    int namesWidth() const;
    // With fitted names: wide enough for every name in full and a value of
    // kValueChars average characters beside it.
    QSize sizeHint() const override;
    static constexpr int kValueChars = 24;

    // Set by the host while a value editor runs: loadProperties() keeps
    // the tree on screen.
    bool m_Blocked = false;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    void fitNameColumn();

    bool m_FitNames = false;
    bool m_Fitting = false;         // the pane itself resizes the name column
    bool m_UserSizedNames = false;  // the user dragged the name column's edge
    bool m_FitPending = false;      // a fit waits for the rows' layout
    PropertiesExplorerModel *m_Model = nullptr;
    PropertiesExplorerDelegate *m_Delegate = nullptr;
};

} // namespace GuiLib
