/*
 * Builds the SELECT text and, in step with it, the list of values for its placeholders, which must
 * be appended in the order of their question marks.
 */
#include "guilib/logview/logfilter.h"
#include "core/environment/clock.h"
#include "core/environment/logrecord.h"

namespace GuiLib {

QString LogFilter::getQueryString(QVariantList *values, const QDateTime &now) const
{
    QString text = QStringLiteral("SELECT id, itemtime, type, module, flow, element, file, "
                                  "operation, argument, ticket, user, folder, outfolder, outfile "
                                  "FROM logmessages");
    QVariantList bound;
    if (lowestId != -1 || !messageTypes.isEmpty() || hours != -1.0)
        text += QStringLiteral(" WHERE");
    bool condition = false;
    if (lowestId != -1) {
        text += QStringLiteral(" id>?");
        bound.append(lowestId);
        condition = true;
    }
    // Two types give "( type=? OR type=? )" and two values; an empty list sets no restriction on
    // the type.
    if (!messageTypes.isEmpty()) {
        if (condition)
            text += QStringLiteral(" AND");
        text += QStringLiteral(" ( type=?");
        for (int i = 1; i < messageTypes.size(); ++i)
            text += QStringLiteral(" OR type=?");
        text += QStringLiteral(" )");
        for (const QString &type : messageTypes)
            bound.append(type);
        condition = true;
    }
    if (hours != -1.0) {
        if (condition)
            text += QStringLiteral(" AND");
        text += QStringLiteral(" itemtime>?");
        const QDateTime base = now.isValid() ? now : DVCore::Clock::now();
        // With hours = 1.5 the cut-off lies 5400 seconds before the base time.
        bound.append(LogRecord::formatTime(base.addSecs(qint64(hours * -60.0 * 60.0))));
    }
    if (!orderColumn.isEmpty()) {
        // A column name cannot be a placeholder value, so it becomes part of the text.
        text += QStringLiteral(" ORDER BY ") + orderColumn;
        if (!ascending)
            text += QStringLiteral(" DESC");
    }
    if (values)
        *values = bound;
    return text;
}

} // namespace GuiLib
