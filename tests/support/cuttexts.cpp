/*
 * Finds text that a Qt view or label has too little room to show, by measuring it against the
 * current geometry. cutTexts first compares the size each header section asks for with the size it
 * has, then walks the rows from the top of the viewport down and adds up what each cell needs;
 * decorationWidth supplies the icon's share. cutLabels works alone, on the labels below a widget.
 * Sizes are taken as they stand at the call, so the layout has to be settled before.
 */
#include "tests/support/cuttexts.h"
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

namespace TestSupport {

namespace {

// Bounds the row walk in cutTexts, whatever the view reports about its geometry; rows after the
// 400th are not measured.
constexpr int kMaxRows = 400;

int decorationWidth(const QAbstractItemView *view, const QVariant &decoration)
{
    if (!decoration.isValid() || decoration.isNull())
        return 0;
    // An item view's icon size is invalid until one is set; the style's small icon size stands in
    // for it then.
    const QSize size = view->iconSize().isValid()
                           ? view->iconSize()
                           : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view),
                                   view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view));
    // With an icon size 16 wide, such a pixmap counts 10 when it is 10 wide and 16 when it is 40
    // wide. Every other decoration counts the full icon width.
    if (decoration.canConvert<QPixmap>() && !decoration.canConvert<QIcon>())
        return std::min(decoration.value<QPixmap>().width(), size.width());
    return size.width();
}

} // namespace

QStringList cutTexts(const QAbstractItemView *view, const QHeaderView *header, const QList<int> &skip,
                     const std::function<QFont(const QModelIndex &)> &fontOf)
{
    QStringList cut;
    const QAbstractItemModel *model = view->model();
    if (!model)
        return cut;
    const auto title = [model](int logical) {
        return model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical) || skip.contains(logical))
            continue;
        if (header->sectionSizeHint(logical) > header->sectionSize(logical))
            cut.append(QStringLiteral("header: ") + title(logical));
    }
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const auto *tree = qobject_cast<const QTreeView *>(view);
    const int bottom = view->viewport()->height();
    // When no item lies at the corner, the point one pixel lower gets a second try. If both miss,
    // as in an empty view, only the header findings are returned.
    QModelIndex row = view->indexAt(QPoint(0, 0));
    if (!row.isValid())
        row = view->indexAt(QPoint(0, 1));
    for (int n = 0; row.isValid() && n < kMaxRows; ++n) {
        // A row that is partly on screen is still measured; the walk ends at the first one
        // starting at or below the viewport's bottom edge.
        if (view->visualRect(row.sibling(row.row(), 0)).top() >= bottom)
            break;
        if (!(tree && tree->isFirstColumnSpanned(row.row(), row.parent()))) {
            for (int logical = 0; logical < header->count(); ++logical) {
                if (header->isSectionHidden(logical) || skip.contains(logical))
                    continue;
                const QModelIndex cell = row.sibling(row.row(), logical);
                // The text as the cell's delegate writes it (dates in the
                // locale's form, for one).
                const QVariant value = cell.data(Qt::DisplayRole);
                const auto *styled = qobject_cast<const QStyledItemDelegate *>(view->itemDelegateForIndex(cell));
                const QString text = (styled ? styled->displayText(value, view->locale()) : value.toString())
                                         .section(QLatin1Char('\n'), 0, 0);
                if (text.isEmpty())
                    continue;
                QFont font = view->font();
                if (const QVariant own = cell.data(Qt::FontRole); own.isValid())
                    font = own.value<QFont>();
                // The caller's font wins over the model's, which wins over the view's.
                if (fontOf)
                    font = fontOf(cell);
                // The margin counts on both sides of each part: with a margin of 3, a text of 60
                // and an icon of 16 need 60 + 6 + 16 + 6 = 88, so a cell 80 wide is reported.
                int needed = QFontMetrics(font).horizontalAdvance(text) + 2 * margin;
                if (const int icon = decorationWidth(view, cell.data(Qt::DecorationRole)); icon > 0)
                    needed += icon + 2 * margin;
                if (cell.data(Qt::CheckStateRole).isValid())
                    needed += view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) + 2 * margin;
                if (needed > view->visualRect(cell).width())
                    cut.append(title(logical) + QStringLiteral(": ") + text);
            }
        }
        // indexBelow also steps into expanded children and back out to the next parent; other
        // views have just the next row under the same parent.
        row = tree ? tree->indexBelow(row) : model->index(row.row() + 1, 0, row.parent());
    }
    return cut;
}

QStringList cutLabels(const QWidget *parent)
{
    QStringList cut;
    for (const QLabel *label : parent->findChildren<QLabel *>()) {
        // isVisibleTo asks whether the label would show if `parent` did, so `parent` itself need
        // not be on screen.
        if (!label->isVisibleTo(parent) || label->wordWrap() || label->text().isEmpty())
            continue;
        // Measuring rich text as plain text would count its markup too.
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            continue;
        const QRect room = label->contentsRect();
        if (label->fontMetrics().horizontalAdvance(label->text()) > room.width())
            cut.append(label->text());
    }
    return cut;
}

} // namespace TestSupport
