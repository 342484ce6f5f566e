/*
 * Registers a program with systemd by writing a user unit file and keeps the program's path under
 * one settings key, which stands for "installed" even where no unit could be written. The unit's
 * name and path are derived afresh on each call from the service name and the user's configuration
 * folder, so installing, starting and removing find the same file only while those stay the same.
 * Whether systemd counts as present depends on one lookup of the systemctl program, which both
 * install and start consult. Failures come back as false with a text for the caller to show.
 */
#include "server/service/servicecontrol.h"
#include "server/settings/settingsrecords.h"
#include "core/environment/envmanager.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString kInstalledKey = QStringLiteral("ServiceInstalled");

// A value inside double quotes of a unit line: "%" is systemd's specifier
// sign, quotes and backslashes are escaped.
QString quotedUnitValue(const QString &value)
{
    QString escaped = value;
    // Backslashes go first: a quote then becomes \" and stays so. In the other order the backslash
    // added for the quote would itself be doubled, and the quote would end the value early.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

QString ServiceControl::unitName()
{
    QString name = DVCore::EnvManager::getServiceName().toLower();
    QString unit;
    for (const QChar c : std::as_const(name)) {
        // Only ASCII letters and digits are kept, and a run of other characters gives one "-": "A
        // & B" becomes "a-b".
        if (c.isLetterOrNumber() && c.unicode() < 128)
            unit += c;
        else if (!unit.endsWith(QLatin1Char('-')))
            unit += QLatin1Char('-');
    }
    return unit;
}

QString ServiceControl::unitFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/systemd/user");
}

QString ServiceControl::unitPath()
{
    return unitFolder() + QLatin1Char('/') + unitName() + QStringLiteral(".service");
}

QString ServiceControl::systemctlProgram()
{
    // The value is taken as it is, without a check that such a program exists.
    if (qEnvironmentVariableIsSet("LOMVARD_SYSTEMCTL"))
        return qEnvironmentVariable("LOMVARD_SYSTEMCTL");
    if (!QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        return {};
    return QStandardPaths::findExecutable(QStringLiteral("systemctl"));
}

bool ServiceControl::systemdPresent()
{
    return !systemctlProgram().isEmpty();
}

bool ServiceControl::startUnit(int timeoutMs, QString &report)
{
    const QString systemctl = systemctlProgram();
    if (systemctl.isEmpty()) {
        report = QStringLiteral("No systemd here");
        return false;
    }
    if (!QFileInfo::exists(unitPath())) {
        report = QStringLiteral("No unit %1").arg(unitPath());
        return false;
    }
    // The order matters: systemd must reread its unit files before it can start one written or
    // changed since. The first call that fails ends the loop.
    const QList<QStringList> calls = {
        {QStringLiteral("--user"), QStringLiteral("daemon-reload")},
        {QStringLiteral("--user"), QStringLiteral("start"), unitName() + QStringLiteral(".service")},
    };
    for (const QStringList &arguments : calls) {
        QProcess process;
        // Error output is merged in, so that the report of a failed call carries systemctl's own
        // message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(systemctl, arguments);
        // The limit holds for each call separately, and once more for the wait after the kill, so
        // the whole may take longer than timeoutMs.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(timeoutMs);
            report = QStringLiteral("'%1 %2' did not end").arg(systemctl, arguments.join(QLatin1Char(' ')));
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            report = QStringLiteral("'%1 %2' failed: %3")
                         .arg(systemctl, arguments.join(QLatin1Char(' ')),
                              QString::fromLocal8Bit(process.readAll()).trimmed());
            return false;
        }
    }
    // With Type=simple, systemctl's success means the process was launched, not that the server
    // already answers.
    report = QStringLiteral("Started the systemd user unit %1").arg(unitName());
    return true;
}

QString ServiceControl::unitText(const QString &program, const QString &description,
                                 const QString &dataRoot)
{
    QString text;
    text += QStringLiteral("[Unit]\n");
    // The description is not quoted, so only the "%" is escaped; the copy is needed because
    // replace() changes its string in place.
    text += QStringLiteral("Description=") + QString(description).replace(QLatin1Char('%'), QStringLiteral("%%"))
        + QLatin1Char('\n');
    text += QStringLiteral("\n[Service]\n");
    text += QStringLiteral("Type=simple\n");
    text += QStringLiteral("ExecStart=") + quotedUnitValue(program) + QStringLiteral(" -e\n");
    if (!dataRoot.isEmpty())
        text += QStringLiteral("Environment=")
            + quotedUnitValue(QStringLiteral("LOMVARD_DATA_ROOT=") + dataRoot) + QLatin1Char('\n');
    text += QStringLiteral("\n[Install]\n");
    text += QStringLiteral("WantedBy=default.target\n");
    return text;
}

bool ServiceControl::install(const QString &program, const QString &description, QString &report)
{
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        report = QStringLiteral("The program %1 can't be found").arg(program);
        return false;
    }
    if (systemdPresent()) {
        if (!QDir().mkpath(unitFolder())) {
            report = QStringLiteral("Can't create the folder %1").arg(unitFolder());
            return false;
        }
        // The text goes to a temporary file that replaces the unit only on commit, so a failed
        // write leaves an earlier unit intact.
        QSaveFile file(unitPath());
        if (!file.open(QIODevice::WriteOnly)
            || file.write(unitText(program, description, qEnvironmentVariable("LOMVARD_DATA_ROOT")).toUtf8()) < 0
            || !file.commit()) {
            report = QStringLiteral("Can't write the unit %1").arg(unitPath());
            return false;
        }
        report = QStringLiteral("Installed the systemd user unit %1; start it with "
                                "'systemctl --user daemon-reload && systemctl --user enable --now %2'")
                     .arg(unitPath(), unitName());
    } else {
        report = QStringLiteral("Installed %1 (no systemd here: start it with '%1' or '%1 -e')").arg(program);
    }
    // Recorded last, so a unit that could not be written leaves the record unchanged.
    SettingsRecords::serverStore(QSettings::UserScope)->setValue(kInstalledKey, program);
    return true;
}

bool ServiceControl::uninstall(QString &report)
{
    const bool hadUnit = QFileInfo::exists(unitPath());
    if (hadUnit && !QFile::remove(unitPath())) {
        report = QStringLiteral("Can't remove the unit %1").arg(unitPath());
        return false;
    }
    // Must be read before the record is removed, or the check below could not tell an installed
    // service from none.
    const bool wasInstalled = !installedProgram().isEmpty();
    SettingsRecords::serverStore(QSettings::UserScope)->remove(kInstalledKey);
    if (!hadUnit && !wasInstalled) {
        report = QStringLiteral("The service is not installed");
        return false;
    }
    report = hadUnit ? QStringLiteral("Removed the systemd user unit %1").arg(unitPath())
                     : QStringLiteral("Uninstalled the service");
    return true;
}

QString ServiceControl::installedProgram()
{
    return SettingsRecords::serverStore(QSettings::UserScope)->value(kInstalledKey).toString();
}
