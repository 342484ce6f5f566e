#pragma once
// Texts and text lists between the services' wire form (wide strings) and
// Qt; shared by the operation bodies of both services and the designer's
// client of the designer service.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <string>
#include <vector>

namespace WireStrings {

inline QString toQt(const std::wstring &text)
{
    return QString::fromStdWString(text);
}

inline std::wstring toWire(const QString &text)
{
    return text.toStdWString();
}

inline QStringList toQt(const std::vector<std::wstring> &list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const std::wstring &item : list)
        out.append(toQt(item));
    return out;
}

inline std::vector<std::wstring> toWire(const QStringList &list)
{
    std::vector<std::wstring> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QString &item : list)
        out.push_back(toWire(item));
    return out;
}

// A log record's time stamp on the wire, "yyyy-MM-ddThh:mm:ss.zzzZ" (UTC);
// any other text gives an invalid time.
inline QDateTime logTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    if (time.isValid())
        time.setTimeZone(QTimeZone::utc());
    return time;
}

} // namespace WireStrings
