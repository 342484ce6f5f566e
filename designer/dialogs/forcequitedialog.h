#pragma once
#include <QDialog>
#include <QTreeView>

class QLabel;
class QPushButton;

namespace Omvika {

class ForceQuiteModel;

// The task tree of the force-quit dialog: flow rows are drawn as gray
// bars across the whole width with their own expansion triangle.
class ForceQuiteView : public QTreeView
{
    Q_OBJECT
public:
    explicit ForceQuiteView(QWidget *parent = nullptr);

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
};

// Shown while the server cannot stop because tasks are still active: the
// flows and, under each, the elements, modules and jobs keeping it busy,
// with "Force quit" to end the server anyway. Its owner shows and hides it
// and feeds it each status poll's task list. Header state and size are kept
// in the designer's settings.
class ForceQuiteDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ForceQuiteDialog(QWidget *parent = nullptr);
    ~ForceQuiteDialog() override;

    // Shows a new task list; the same text as last time changes nothing
    // (selection and scroll position stay).
    void loadXML(const QString &xml);

    ForceQuiteModel *model() const { return m_pModel; }
    ForceQuiteView *view() const { return m_pView; }

signals:
    void forceQuite();

private:
    QLabel *m_pLabel;
    ForceQuiteModel *m_pModel;
    ForceQuiteView *m_pView;
    QPushButton *m_pForceQuitButton;
    QString m_LastXml;
};

} // namespace Omvika
