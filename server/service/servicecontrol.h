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
    // systemd manages this machine (/run/systemd/system) and systemctl is
    // found.
    static bool systemdPresent();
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
