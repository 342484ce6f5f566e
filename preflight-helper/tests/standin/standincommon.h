#pragma once
// What the two stand-in preflight libraries share: the scenario file that
// drives them (named by PALLOX_STANDIN_SCENARIO: "key=value" lines, keys may
// repeat), the call log (named by PALLOX_STANDIN_LOG: one line per call,
// appended) and the small report file they write and read back.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace StandIn {

QStringList values(const QString &key);
QString value(const QString &key);
// Whether the scenario has the function succeed without writing its file
// ("silent=<name>"), as a library that loses its output.
bool silent(const char *name);
// The result the scenario gives for the function ("fail=<name>:<code>"), 0
// when it gives none.
int32_t failure(const char *function);
void log(const QString &line);

// Library paths of kind "as sent" may be HFS ("Volume:a:b"); POSIX paths
// (starting with "/") are taken as they are.
QString posixPath(const QString &path);

struct Item
{
    int32_t actionId = 0;
    int32_t count = 0;
    QString text;
};

struct Report
{
    QString templatePath;
    int32_t errors = 0;
    int32_t warnings = 0;
    int32_t fixes = 0;
    QList<Item> items[3]; // errors, warnings, fixes

    // The scenario's report: "error=", "warning=", "fix=" items
    // ("<id>:<count>:<text>") and the counts "errors=", "warnings=",
    // "fixes=" (each defaults to its number of items).
    static Report fromScenario();
    bool write(const QString &path, bool xml) const;
    static bool read(const QString &path, Report &report);
};

QString fromUtf16(const char16_t *text);

} // namespace StandIn
