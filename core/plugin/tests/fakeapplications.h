#pragma once
// Stand-ins for the outside applications the configurator plug-ins drive,
// which are not on this system:
// - FakeApplications registers application bundles as desktop entries
//   ("<bundle id>.desktop" with "X-AppVersion") in an XDG data folder of its
//   own, which it puts in front of XDG_DATA_DIRS for the life of the object
//   (the application look-ups read it there). A bundle is a folder
//   "<Name>.app" with "Contents/MacOS/<program>" (an executable shell
//   script) and whatever the test adds inside.
// - ProcessDouble is a running process that shows a given name in /proc
//   ("exec -a"), for the look-ups and kills by process name.
// Tests only; used from the test's main thread.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>
#include <memory>

namespace PluginTest {

class FakeApplications
{
public:
    FakeApplications()
        : m_oldDataDirs(qgetenv("XDG_DATA_DIRS")), m_hadDataDirs(qEnvironmentVariableIsSet("XDG_DATA_DIRS"))
    {
        QDir(m_root.path()).mkpath(QStringLiteral("xdg/applications"));
        QDir(m_root.path()).mkpath(QStringLiteral("Applications"));
        QByteArray dirs = QFile::encodeName(m_root.filePath(QStringLiteral("xdg")));
        dirs += ':' + (m_oldDataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : m_oldDataDirs);
        qputenv("XDG_DATA_DIRS", dirs);
    }
    ~FakeApplications()
    {
        if (m_hadDataDirs)
            qputenv("XDG_DATA_DIRS", m_oldDataDirs);
        else
            qunsetenv("XDG_DATA_DIRS");
    }
    FakeApplications(const FakeApplications &) = delete;
    FakeApplications &operator=(const FakeApplications &) = delete;

    // Registers "<bundleId>.desktop" for a bundle "<name>.app" below the
    // fake applications folder whose program "Contents/MacOS/<program>"
    // runs `script` (a shell script body; by default it sleeps). Returns the
    // bundle's folder. Registering a bundle id again replaces its entry.
    QString registerApplication(const QString &bundleId, const QString &name, const QString &version,
                                const QString &program, const QByteArray &script = "sleep 600\n",
                                const QString &extraEntryLines = QString())
    {
        const QString bundle = applicationsFolder() + QLatin1Char('/') + name + QStringLiteral(".app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        const QString programPath = bundle + QStringLiteral("/Contents/MacOS/") + program;
        writeFile(programPath, "#!/bin/sh\n" + script);
        QFile::setPermissions(programPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"\n"
                                       "X-AppVersion=%3\n")
                            .arg(name, programPath, version);
        entry += extraEntryLines;
        writeFile(m_root.filePath(QStringLiteral("xdg/applications/")) + bundleId + QStringLiteral(".desktop"),
                  entry.toUtf8());
        return bundle;
    }
    void unregisterApplication(const QString &bundleId)
    {
        QFile::remove(m_root.filePath(QStringLiteral("xdg/applications/")) + bundleId
                      + QStringLiteral(".desktop"));
    }
    // The folder the bundles are made in ("Applications" of the fake root).
    QString applicationsFolder() const { return m_root.filePath(QStringLiteral("Applications")); }
    QString root() const { return m_root.path(); }

    static bool writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }

private:
    QTemporaryDir m_root;
    QByteArray m_oldDataDirs;
    bool m_hadDataDirs;
};

// A process named `name` (its argv[0] and /proc/<pid>/cmdline) that sleeps
// until it is killed or the object goes, which kills it.
class ProcessDouble
{
public:
    explicit ProcessDouble(const QString &name, int seconds = 600)
    {
        m_process.start(QStringLiteral("/bin/bash"),
                        {QStringLiteral("-c"), QStringLiteral("exec -a \"$0\" sleep %1").arg(seconds), name});
        m_process.waitForStarted(10000);
        // The name shows once the shell has replaced itself (bounded wait).
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(m_process.processId()));
        for (int i = 0; i < 500 && m_process.state() == QProcess::Running; ++i) {
            if (cmdline.open(QIODevice::ReadOnly)) {
                const bool named = cmdline.readAll().split('\0').value(0) == name.toLocal8Bit();
                cmdline.close();
                if (named)
                    break;
            }
            QThread::msleep(10);
        }
    }
    ~ProcessDouble()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    ProcessDouble(const ProcessDouble &) = delete;
    ProcessDouble &operator=(const ProcessDouble &) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Waits (bounded) for the process to end, as after a kill by name.
    bool waitForEnd(int ms) { return m_process.waitForFinished(ms); }

private:
    QProcess m_process;
};

} // namespace PluginTest
