#pragma once
// Flow files as the server writes them, for tests that run the server
// program on a flow of their own: elements, connections and the file; and
// the server's preferences file with some values set.
#include "tests/support/files.h"
#include <QByteArray>
#include <QMap>
#include <QString>

namespace FlowXml {

inline QString field(const QString &name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
}

inline QString element(int id, const QString &type, const QString &name, const QString &more)
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + field("Type", type)
        + field("Name", name) + more + field("Xpos", "0") + field("Ypos", "0") + "</Fields></Object>";
}

inline QString folder(int id, const QString &name, const QString &path, const QString &more = QString())
{
    return element(id, "Folder", name, field("Path", path) + more);
}

// A connection of `type` ("Move", "TrafficLight", …) with `more` fields.
inline QString connection(int id, const QString &type, int from, int to, const QString &more = QString())
{
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\"><Fields>").arg(id) + field("Type", type)
        + field("Name", QString()) + field("Sourceobject", QString::number(from))
        + field("Destobject", QString::number(to)) + more + field("Hold", "No") + "</Fields></Object>";
}

inline QString move(int id, int from, int to)
{
    return connection(id, "Move", from, to);
}

// A traffic-light connection of `kind` ("Data", "Log") taking the levels
// given "Yes".
inline QString trafficLight(int id, int from, int to, const QString &kind, bool success, bool warning,
                            bool error)
{
    const auto yes = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    return connection(id, "TrafficLight", from, to,
                      field("TrafficType", kind) + field("Success", yes(success))
                          + field("Warning", yes(warning)) + field("Error", yes(error)));
}

// The flow file of flow `id` holding `objects`, ready to be activated.
inline QByteArray flowFile(int id, const QString &name, const QString &objects, int lastId)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Data Id=\"" + QString::number(id)
            + "\" State=\"Ready\"><Header><Fields>" + field("Name", name) + field("FlowFolder", name)
            + field("TimeStamp", "01.01.2026 00:00:00.000") + field("LastObjId", QString::number(lastId))
            + "</Fields></Header>" + objects + "</Data>\n")
        .toUtf8();
}

// The preferences template at `templatePath` with `values` (QSettings
// keys) set; empty when a key is not in it.
inline QByteArray preferences(const QString &templatePath, const QMap<QString, QString> &values)
{
    QByteArray text = TestSupport::readFile(templatePath);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QByteArray marker = "QSettingsKey=\"" + it.key().toUtf8() + "\"";
        const qsizetype at = text.indexOf(marker);
        if (at < 0)
            return QByteArray();
        const qsizetype close = text.indexOf('>', at);
        if (close > 0 && text.at(close - 1) == '/') {
            // A preference without a value ("<UserPreference .../>") gets one.
            text.replace(close - 1, 2, ">" + it.value().toHtmlEscaped().toUtf8() + "</UserPreference>");
            continue;
        }
        const qsizetype start = close + 1;
        const qsizetype end = text.indexOf('<', start);
        text.replace(start, end - start, it.value().toUtf8());
    }
    return text;
}

} // namespace FlowXml
