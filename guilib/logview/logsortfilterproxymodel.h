#pragma once
#include "guilib/logview/logfilter.h"
#include <QSortFilterProxyModel>
#include <QStringList>

namespace GuiLib {

// Between the log model and its table: hides rows that a column's filter
// words reject and sorts the time stamp column by message id.
class LogSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit LogSortFilterProxyModel(QObject *parent = nullptr);

    static TimeFiltering getTimeFiltering(const QStringList &words);

public slots:
    // Filters and sorts every row again.
    void resetModel();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

} // namespace GuiLib
