#pragma once
// What a package window's messages pane shows, read as a user reads it.
#include "guilib/logview/logtableview.h"
#include "scripter/shell/scriptermessagepane.h"
#include "scripter/shell/scripterwindow.h"
#include <QAbstractItemModel>
#include <functional>

// True when a cell of the window's messages pane (refreshed, every row
// fetched) satisfies `matches`.
inline bool paneShows(Scripter::ScripterWindow *window, const std::function<bool(const QString &cell)> &matches)
{
    window->messagePane()->refreshLogs();
    QAbstractItemModel *model = window->messagePane()->tableView()->model();
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (matches(model->index(row, column).data().toString()))
                return true;
    return false;
}
