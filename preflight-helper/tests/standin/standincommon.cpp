/*
 * Reads the scenario once per process into an ordered list of key and value pairs, which the
 * lookups then search, and turns its item entries into a Report that can be saved to and reloaded
 * from a text file. Report::write and Report::read share the kind names and the
 * "kind=id:count:text" layout, so a change to one needs the same change in the other. The log file
 * is opened and closed again for each line appended.
 */
#include "standincommon.h"

#include "core/files/applefiles.h"

#include <QFile>
#include <QTextStream>

namespace StandIn {

namespace {

QList<QPair<QString, QString>> &scenario()
{
    // Set before the file is opened, so a scenario that cannot be read leaves the list empty for
    // the rest of the process, and later edits to the file go unnoticed.
    static bool s_read = false;
    static QList<QPair<QString, QString>> s_entries;
    if (!s_read) {
        s_read = true;
        QFile file(qEnvironmentVariable("PALLOX_STANDIN_SCENARIO"));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                const qsizetype equals = line.indexOf(QLatin1Char('='));
                // Blank lines and lines such as "=x" are dropped. Only the first sign splits:
                // "a=b=c" gives the key "a" and the value "b=c".
                if (equals > 0)
                    s_entries.append({line.left(equals), line.mid(equals + 1)});
            }
        }
    }
    return s_entries;
}

Item parseItem(const QString &text)
{
    Item item;
    const QStringList parts = text.split(QLatin1Char(':'));
    item.actionId = parts.value(0).toInt();
    item.count = parts.value(1).toInt();
    // Section 2 runs to the end of the string, so colons in the text survive: "7:2:Font: Bold"
    // gives 7, 2 and "Font: Bold". A missing or malformed number becomes 0.
    item.text = text.section(QLatin1Char(':'), 2);
    return item;
}

// The order is that of Report::items, which the loops index with the same number.
const char *const kKinds[3] = {"error", "warning", "fix"};

} // namespace

QStringList values(const QString &key)
{
    QStringList found;
    for (const auto &entry : scenario()) {
        if (entry.first == key)
            found.append(entry.second);
    }
    return found;
}

bool silent(const char *name)
{
    return values(QStringLiteral("silent")).contains(QLatin1String(name));
}

QString value(const QString &key)
{
    // The first entry wins when a key repeats; without one the result is a null string.
    return values(key).value(0);
}

int32_t failure(const char *function)
{
    const QString name = QLatin1String(function);
    for (const QString &entry : values(QStringLiteral("fail"))) {
        if (entry.section(QLatin1Char(':'), 0, 0) == name)
            return entry.section(QLatin1Char(':'), 1).toInt();
    }
    return 0;
}

void log(const QString &line)
{
    const QString path = qEnvironmentVariable("PALLOX_STANDIN_LOG");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(line.toUtf8() + '\n');
}

QString posixPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return DVCore::AppleFiles::hfsPath2PosixPath(path);
}

Report Report::fromScenario()
{
    Report report;
    for (int kind = 0; kind < 3; ++kind) {
        for (const QString &text : values(QLatin1String(kKinds[kind])))
            report.items[kind].append(parseItem(text));
    }
    const auto countOf = [&report](const char *key, int kind) {
        const QString text = value(QLatin1String(key));
        // A count may differ from its list: "fixes=4" without any "fix=" line gives four fixes and
        // no items.
        return text.isEmpty() ? int32_t(report.items[kind].size()) : int32_t(text.toInt());
    };
    report.errors = countOf("errors", 0);
    report.warnings = countOf("warnings", 1);
    report.fixes = countOf("fixes", 2);
    return report;
}

bool Report::write(const QString &path, bool xml) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QString text;
    text += xml ? QStringLiteral("Format=XML\n") : QStringLiteral("Format=PDF\n");
    text += QStringLiteral("Template=%1\n").arg(templatePath);
    text += QStringLiteral("Counts=%1:%2:%3\n").arg(errors).arg(warnings).arg(fixes);
    for (int kind = 0; kind < 3; ++kind) {
        // The text is filled in last, so a "%1" inside it is not taken for a placeholder.
        for (const Item &item : items[kind])
            text += QStringLiteral("%1=%2:%3:%4\n")
                        .arg(QLatin1String(kKinds[kind]))
                        .arg(item.actionId)
                        .arg(item.count)
                        .arg(item.text);
    }
    return file.write(text.toUtf8()) >= 0;
}

bool Report::read(const QString &path, Report &report)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Cleared only once the file is open: a failed open leaves the caller's report as it was.
    report = Report();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString rest = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("Template")) {
            report.templatePath = rest;
        } else if (key == QLatin1String("Counts")) {
            report.errors = rest.section(QLatin1Char(':'), 0, 0).toInt();
            report.warnings = rest.section(QLatin1Char(':'), 1, 1).toInt();
            report.fixes = rest.section(QLatin1Char(':'), 2, 2).toInt();
        } else {
            // The "Format" line and the empty piece after the last newline match no kind and are
            // passed over.
            for (int kind = 0; kind < 3; ++kind) {
                if (key == QLatin1String(kKinds[kind]))
                    report.items[kind].append(parseItem(rest));
            }
        }
    }
    return true;
}

QString fromUtf16(const char16_t *text)
{
    return text ? QString::fromUtf16(text) : QStringLiteral("-");
}

} // namespace StandIn
