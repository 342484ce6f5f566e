#pragma once
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QModelIndex>
#include <QSize>
#include <QVariant>

namespace GuiLib {
namespace DatasetRows {

// What every dataset tree model gives for the roles that do not depend on
// the node: rows in the application font enlarged by two points, 18 pixels
// high. Invalid for any other role.
inline QVariant commonRowData(const QModelIndex &index, int role)
{
    if (role == Qt::FontRole) {
        QFont font = QApplication::font();
        font.setPointSize(font.pointSize() + 2);
        return font;
    }
    if (role == Qt::SizeHintRole)
        return QSize(index.model() ? index.model()->span(index).width() : 1, 18);
    return QVariant();
}

// The colour of an attribute's name.
inline QColor attributeColor()
{
    return QColor(255, 85, 0);
}

// A value shown on one line: every line feed becomes one blank.
inline QString oneLine(const QString &value)
{
    return value.split(QLatin1Char('\n')).join(QLatin1Char(' '));
}

} // namespace DatasetRows
} // namespace GuiLib
