#pragma once
#include <QFont>
#include <QList>
#include <QStringList>
#include <functional>

class QAbstractItemView;
class QHeaderView;
class QLabel;
class QModelIndex;
class QWidget;

namespace TestSupport {

// The texts an item view shows cut off, as a user sees them: each header
// title wider than its section and each cell, in the rows on screen, whose
// text (with its icon and the style's margins, at its font) is wider than
// its cell. Each as "<column title>: <text>". Rows whose first column spans
// the row and the columns in `skip` (logical indexes) are not looked at.
// `fontOf` gives the font a cell is drawn in where it is not the view's
// (or the model's FontRole).
QStringList cutTexts(const QAbstractItemView *view, const QHeaderView *header,
                     const QList<int> &skip = {},
                     const std::function<QFont(const QModelIndex &)> &fontOf = {});

// The labels below `parent` (visible ones) whose text is wider than the
// label and does not wrap; each as its text.
QStringList cutLabels(const QWidget *parent);

} // namespace TestSupport
