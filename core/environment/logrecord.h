#pragma once
#include "core/environment/logmessage.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QString>

// The stored form of one log message: a row of the log database, a
// "message" of the daily export, the "LogMessage" of a problem ticket.
// Its XML form is one element whose attributes are the field names.
class KARNEL_EXPORT LogRecord
{
public:
    int id = -1; // row number in the database; -1 when made from a message
    QString time; // "yyyy-MM-ddThh:mm:ss.zzzZ", local time, literal T and Z
    QString type; // severity type name
    QString module;
    QString operation;
    QString argument;
    QString ticket;
    QString flow;
    QString element;
    QString user;
    QString folder;
    QString outfolder;
    QString file;
    QString outfile;

    // The records one page of the designer's log query holds at least when
    // more follow: a page with fewer is the last, the next is asked after
    // the time of a page's last record.
    static constexpr int kLogQueryPage = 2000;

    // The database time form of a date-time ("yyyy-MM-ddThh:mm:ss.zzzZ").
    static QString formatTime(const QDateTime &time);

    void assignLogMessage(const DVCore::LogMessage &message, const QDateTime &time);
    void assignToLogMessage(DVCore::LogMessage &message) const;

    // Sets one attribute per non-empty field; leaves other attributes alone.
    // E is SElement or QDomElement (anything with setAttribute(name, value)).
    template<class E> void saveToDomElement(E &element) const
    {
        for (int i = 0; i < fieldCount; ++i) {
            const QString &value = field(i);
            if (!value.isEmpty())
                element.setAttribute(fieldName(i), value);
        }
    }
    // Reads all thirteen attributes; absent ones give empty fields. The id
    // is not touched. N is SNode or QDomElement (anything with attribute(name)).
    template<class N> void restoreFromDomElement(N &node)
    {
        for (int i = 0; i < fieldCount; ++i)
            field(i) = node.attribute(fieldName(i));
    }

    bool operator==(const LogRecord &other) const;

    // The thirteen XML fields, "time" to "outfile", in their fixed order.
    static constexpr int fieldCount = 13;
    static QString fieldName(int index);
    const QString &field(int index) const;
    QString &field(int index);
};
