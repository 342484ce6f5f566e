#pragma once
// The server program of this build on disks of a test's own (tmpfs in a
// private mount namespace, see scripter/tests/privatemounts.h): a data root
// with one flow and its preferences, the log database read back, small
// file systems mounted for the test and unmounted after it. The test
// programs of full and unreachable disks derive from it; their main()
// enters the private mounts before any thread starts.
#include "serverprogram.h"
#include "scripter/tests/privatemounts.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/loggedrows.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

class FullDiskFixture : public QObject
{
public:
    // The flow file of the test's flows.
    static QByteArray flowXml(const QString &name, int lastId, const QString &objects)
    {
        return FlowXml::flowFile(1, name, objects, lastId);
    }

    // The preferences with `values` (key -> value) set.
    static QByteArray preferences(const QMap<QString, QString> &values)
    {
        return FlowXml::preferences(QStringLiteral(LOMVARD_PREFERENCES), values);
    }

    // The items below `root` named `name`, with a job's prefix or without.
    static QStringList itemsBelow(const QString &root, const QString &name)
    {
        QStringList found;
        QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        const QRegularExpression prefixed(QStringLiteral("^_[0-9A-Za-z]{5}_") + QRegularExpression::escape(name)
                                          + "$");
        while (it.hasNext()) {
            const QString path = it.next();
            const QString file = QFileInfo(path).fileName();
            if (file == name || prefixed.match(file).hasMatch())
                found << path;
        }
        return found;
    }

protected:
    // Stops a server still running and unmounts what mountSmall mounted.
    void endServerAndMounts()
    {
        if (!m_server.waitForExit(0))
            m_server.stop();
        for (const QString &folder : std::as_const(m_mounts))
            ScripterTests::unmount(folder);
        m_mounts.clear();
    }

    // Starts the server on the data root `data` (below the test's root)
    // with the flow and the preference values given; scans every second
    // unless `values` says otherwise. Empty on success, else the reason.
    QString startServer(const QString &data, const QByteArray &flow, const QMap<QString, QString> &values)
    {
        m_data = m_root.filePath(data);
        QMap<QString, QString> all;
        all.insert("Processing/ScanInputFolderEverySeconds", "1");
        all.insert("Processing/ScanIntermFolderEverySeconds", "1");
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            all.insert(it.key(), it.value());
        const QByteArray settings = preferences(all);
        if (settings.isEmpty())
            return QStringLiteral("A preference is missing");
        return m_server.start(QStringLiteral(LOMVARD_SERVICE_PROGRAM), m_data, m_arguments, [&] {
            if (!TestSupport::writeFile(appData() + "/flows/Flow_1.xml", flow)
                || !TestSupport::writeFile(appData() + "/settings/settingsNew.xml", settings)
                || !TestSupport::writeFile(m_data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                           "[General]\nSettingsFolder=" + (appData() + "/settings").toUtf8()
                                               + "\n")
                || !TestSupport::writeFile(m_data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                           "[General]\nFlowsToReactivate=1\n"))
                return QStringLiteral("The data root could not be written");
            return QString();
        });
    }

    QString appData() const { return m_data + "/systemdata/Tamsel Software/Lomvard Server"; }

    // The messages logged so far with `type` whose operation matches
    // `operation` (SQL "like"): "operation|argument|file|outfile" each.
    QStringList logged(const QString &type, const QString &operation)
    {
        return TestSupport::loggedRows(appData() + "/logs/ServerLogs.db3", type, operation);
    }

    // A small file system of `kib` KiB on `folder` (made when missing),
    // unmounted again by endServerAndMounts().
    bool mountSmall(const QString &folder, int kib)
    {
        if (!QDir().mkpath(folder) || !ScripterTests::mountSmall(folder, kib))
            return false;
        m_mounts << folder;
        return true;
    }

    explicit FullDiskFixture(const char *const *arguments) : m_arguments(arguments) {}

    const char *const *m_arguments;
    QTemporaryDir m_root;
    QString m_data;
    ServerProgram m_server;
    QStringList m_mounts; // by mountSmall, for endServerAndMounts()
};
