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

    // Set by the host while a value editor runs: loadProperties() keeps
    // the tree on screen.
    bool m_Blocked = false;

protected:
    bool event(QEvent *event) override;
    void drawBranches(QPainter *painter, const QRect &rect,
                      const QModelIndex &index) const override;

private:
    PropertiesExplorerModel *m_Model = nullptr;
    PropertiesExplorerDelegate *m_Delegate = nullptr;
};

} // namespace GuiLib
