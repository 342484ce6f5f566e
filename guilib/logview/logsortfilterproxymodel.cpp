/*
 * Decides which log rows the table shows and how the time stamp column sorts. No filter words are
 * kept here: filterAcceptsRow reads them from the source model's header data for the row at hand,
 * so a changed text has no effect until the rows are filtered again, as by resetModel. Words in
 * one box are alternatives, while a row must pass the boxes of all columns that hold words.
 */
#include "guilib/logview/logsortfilterproxymodel.h"
#include "guilib/logview/logviewmodel.h"
#include "core/environment/clock.h"
#include "core/environment/logrecord.h"
#include <QRegularExpression>

namespace GuiLib {

namespace {

bool containsAny(const QString &text, const QStringList &words)
{
    for (const QString &word : words) {
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool startsWithAny(const QString &text, const QStringList &words)
{
    for (const QString &word : words) {
        if (text.startsWith(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

LogSortFilterProxyModel::LogSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void LogSortFilterProxyModel::resetModel()
{
    invalidate();
}

// Splits the words into one hour count and plain texts. The largest number wins and is capped at
// 10000; a number too big for int fails toInt and counts as text. "12 72 pm" gives 72 hours and
// the string "pm". If hours is still negative at the end, 48 is used.
TimeFiltering LogSortFilterProxyModel::getTimeFiltering(const QStringList &words)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    TimeFiltering result;
    for (const QString &raw : words) {
        const QString word = raw.trimmed();
        if (word.isEmpty())
            continue;
        bool ok = false;
        const int value = digits.match(word).hasMatch() ? word.toInt(&ok) : 0;
        if (ok) {
            if (value > result.hours) {
                result.hours = qMin(value, 10000);
                result.numberGiven = true;
            }
        } else {
            result.strings.append(word);
        }
    }
    if (result.hours < 0)
        result.hours = 48;
    return result;
}

bool LogSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    QAbstractItemModel *model = sourceModel();
    if (!model)
        return true;
    for (int column = 0; column < model->columnCount(sourceParent); ++column) {
        const QStringList words = model->headerData(column, Qt::Horizontal,
                                                    LogViewModel::FilterTextRole)
                                      .toString()
                                      .simplified()
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QModelIndex index = model->index(sourceRow, column, sourceParent);
        const QString shown = index.data(Qt::DisplayRole).toString();
        if (column == 0) {
            const TimeFiltering time = getTimeFiltering(words);
            // With a number, age or text is enough: "24 pm" keeps the last 24 hours and also older
            // rows whose shown time contains "pm".
            if (time.numberGiven || time.strings.isEmpty()) {
                const QString cutOff =
                    LogRecord::formatTime(DVCore::Clock::now().addSecs(qint64(time.hours) * -3600));
                const QString stored = index.data(LogViewModel::TimeStampRole).toString();
                // This compares texts, so formatTime and TimeStampRole must share a format whose
                // text order is time order. A row without a time stamp is kept.
                if (!(stored.isEmpty() || stored > cutOff) && !containsAny(shown, time.strings))
                    return false;
            } else if (!containsAny(shown, time.strings)) {
                return false;
            }
        } else if (column <= 2) {
            // These columns match at the start only: "err" accepts "Error", "ror" does not.
            if (!startsWithAny(shown, words))
                return false;
        } else if (!containsAny(shown, words)) {
            return false;
        }
    }
    return true;
}

bool LogSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // Ids give messages with equal time stamps a fixed order and keep the localized display text
    // out of the sorting.
    if (left.column() == 0 && right.column() == 0)
        return left.data(LogViewModel::IdRole).toInt() < right.data(LogViewModel::IdRole).toInt();
    return QSortFilterProxyModel::lessThan(left, right);
}

} // namespace GuiLib
