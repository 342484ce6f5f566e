#pragma once
#include <QString>

// Installs the server as a background service of this user: a systemd user
// unit where systemd runs, and in any case a record of the installed
// program in the server's user-scope settings store. Nothing here starts or
// stops the service; the unit runs the program in the foreground ("-e") and
// systemd stops it with SIGTERM, which shuts the server down in order.
// Runs on the main thread of a command-line call.
class ServiceControl
{
public:
    // The unit's name: the service name in lower case, blanks as "-"
    // ("corvane-lomvard-service").
    static QString unitName();
    // $XDG_CONFIG_HOME/systemd/user.
    static QString unitFolder();
    static QString unitPath();
    // The systemctl program the service commands use: $LOMVARD_SYSTEMCTL
    // when that variable is set (an empty value means none, so a test or a
    // container keeps the user's own systemd out of it), else "systemctl"
    // from the PATH when systemd manages this machine
    // (/run/systemd/system). Empty when there is none.
    static QString systemctlProgram();
    // A systemctl program is at hand (see systemctlProgram).
    static bool systemdPresent();
    // Starts the installed unit through "systemctl --user" (after a
    // daemon-reload, so a unit written since is known). False, with the
    // reason in `report`, when there is no unit or no systemctl, or
    // systemctl fails or does not end within `timeoutMs`; the caller then
    // starts the program itself.
    static bool startUnit(int timeoutMs, QString &report);
    // The unit text for `program`; `dataRoot` (may be empty) becomes the
    // unit's LOMVARD_DATA_ROOT.
    static QString unitText(const QString &program, const QString &description,
                            const QString &dataRoot);

    // Records the install and, with systemd, writes the unit. `report` says
    // what was done or why it failed.
    static bool install(const QString &program, const QString &description, QString &report);
    // Removes the unit (when there is one) and the record.
    static bool uninstall(QString &report);
    // The recorded program, empty when not installed.
    static QString installedProgram();
};
