#pragma once
#include <QComboBox>
#include <QHeaderView>
#include <QStringList>
#include <QVector>

class QLabel;

namespace GuiLib {

// An editable filter box above one column of the log table, with a short
// history of earlier texts.
class FilterComboBox : public QComboBox
{
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 10;
    FilterComboBox(int column, QWidget *parent);
    int column() const { return m_column; }
    // The time stamp's box names the unit of a number in it ("hours");
    // null in the other boxes and before the box is editable.
    QLabel *unitLabel() const { return m_unit; }
    void showUnit(bool shown);

signals:
    void filterTextChanged(int column, const QString &text);
    void filterHistoryChanged(int column, const QStringList &history);

public slots:
    void onEditTextChanged(const QString &text);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onRowNumberChanged(const QModelIndex &parent, int first, int last);
    void onModelReset();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void emitHistoryChanged();
    // Shows the unit label beside a number, hides it beside a text.
    void placeUnit();
    int m_column;
    QLabel *m_unit = nullptr;
};

// The log table's column header: twice as tall as a plain one, a filter box
// above each title. Filter texts and histories live in the log model as
// header data; the boxes mirror them.
class LogHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr int kMaxSections = 7;
    explicit LogHeaderView(QWidget *parent);

    QString saveHistory() const;
    void restoreHistory(const QString &text);
    void resetAllFilters();
    void clearFilterHistory();
    // The box of a column; none when the section has no box.
    FilterComboBox *filterBox(int section) const;
    QSize sizeHint() const override;

public slots:
    void onSectionCountChanged(int oldCount, int newCount);
    void onFilterTextChanged(int column, const QString &text);
    void onFilterHistoryChanged(int column, const QStringList &history);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Puts every box above its section (the upper 9/16 of the header).
    void placeBoxes() const;
    void connectBox(FilterComboBox *box, bool on);
    // Selects the entry equal to `text` or else sets it as the edit text.
    static void showText(QComboBox *box, const QString &text);

    QVector<FilterComboBox *> m_boxes;
    QStringList m_toolTips;
};

} // namespace GuiLib
