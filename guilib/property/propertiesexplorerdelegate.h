#pragma once
#include <QItemDelegate>

namespace GuiLib {

// Paints the properties pane's cells and runs the life of its in-place
// editors: the property makes the editor, every committed change of the
// editor reaches the property at once (sync()), Return keeps the editor
// open and Up and Down move to the neighbouring property. GUI thread only.
class PropertiesExplorerDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

signals:
    // Asks the open editor to run its current editor again.
    void invokeLastEditor();

public slots:
    // Commits the editor that sent the signal.
    void sync();

protected:
    void drawDisplay(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                     const QString &text) const override;
    void drawDecoration(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
                        const QPixmap &pixmap) const override;
};

} // namespace GuiLib
