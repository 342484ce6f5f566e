#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace GuiLib {

// The query of a log message pane: which message types, how many hours back
// and which ids (only those above the highest read) come from the database.
// Values are bound to the statement's placeholders, never written into it.
class LogFilter
{
public:
    QString orderColumn = QStringLiteral("id");
    bool ascending = true;
    QStringList messageTypes{QStringLiteral("error"), QStringLiteral("warning"),
                             QStringLiteral("info"), QStringLiteral("debug"),
                             QStringLiteral("assert")};
    double hours = -1.0; // -1: no time limit
    int lowestId = -1;   // -1: all ids, else only greater ones

    // The statement; `values` (when given) receives the values of its
    // placeholders in order, the time cut-off computed from `now`.
    QString getQueryString(QVariantList *values = nullptr,
                           const QDateTime &now = QDateTime()) const;
};

// The parsed form of the time stamp column's filter words: the largest hour
// count given (48 when none) and the other words.
struct TimeFiltering
{
    bool numberGiven = false;
    int hours = -1;
    QStringList strings;
};

} // namespace GuiLib
