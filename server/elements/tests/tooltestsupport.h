#pragma once
// Shared set-up of the built-in tool tests: the plug-in test environment
// with an output folder, a flow of one tool element and its output folder,
// jobs run the way the job thread runs them, the system's zip tools and
// small archives written by hand.
#include "core/environment/alertmanager.h"
#include "core/files/tests/rarfixture.h"
#include "core/plugin/idravonplugin.h"
#include "core/plugin/tests/plugintestsupport.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

namespace ToolTest {

class Environment : public PluginTest::Environment
{
public:
    Environment()
    {
        out = folder(QStringLiteral("out"));
        DVCore::AlertManager::instance()->setAcceptMessage(false);
    }
    ~Environment() { DVCore::AlertManager::finalize(); }

    // Where a failed job of the flow "Proofs" lands.
    QString problemPath(const QString &path) const
    {
        return problem + QStringLiteral("/Proofs/") + QFileInfo(path).fileName();
    }

    QString out;
};

// A flow "Proofs" with the tool element "1" of `type` (its fields as XML)
// and one Move connection "3" to the folder element "2" at `out`.
inline std::unique_ptr<DVCore::Flow> toolFlow(const QString &type, const QString &fields,
                                              const QString &out)
{
    PluginTest::Connection connection(QStringLiteral("3"), QStringLiteral("2"));
    connection.type = QStringLiteral("Move");
    return PluginTest::makeFlow(type, fields, {{QStringLiteral("2"), out}}, {connection});
}

// A job folder with a fresh prefix, holding the files given by relative
// path (an entry ending in "/" is an empty folder).
inline PluginTest::Job makeFolderJob(const QString &folder, const QString &name,
                                     const QString &tempFolder, const DVCore::Flow *flow,
                                     const QString &type,
                                     const QList<QPair<QString, QByteArray>> &files)
{
    PluginTest::Job job = PluginTest::makeJob(folder, name, tempFolder, flow, type, QByteArray());
    QDir().mkpath(job.path);
    for (const auto &file : files) {
        if (file.first.endsWith(QLatin1Char('/')))
            QDir().mkpath(job.path + QLatin1Char('/') + file.first);
        else
            TestSupport::writeFileOrFail(job.path + QLatin1Char('/') + file.first, file.second);
    }
    return job;
}

// Runs the job through the tool as the job thread does.
inline DVCore::JobResult run(DVCore::IDravonPlugin &tool, const DVCore::Flow *flow,
                             PluginTest::Job &job)
{
    tool.initJobExecution(job.ticket.get());
    const DVCore::JobResult result = tool.executeJob(flow, job.ticket.get(), job.log.get());
    tool.finalizeJobExecution(result, job.log.get(), flow, job.ticket.get());
    return result;
}

// Readable and searchable by everyone, writable by no one but root.
inline QFileDevice::Permissions readOnlyFolder()
{
    return QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
}

// A name that carries a unique name prefix followed by `rest`.
inline bool isPrefixed(const QString &name, const QString &rest)
{
    static const QRegularExpression pattern(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    return pattern.match(name).hasMatch() && name.mid(7) == rest;
}

// Runs a system program in `folder`; its exit code, -1 when it could not
// run. Standard output goes to `output` when given.
inline int runProgram(const QString &program, const QStringList &arguments,
                      const QString &folder, QByteArray *output = nullptr)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// The entry names of a zip archive, as the system's unzip lists them.
inline QStringList zipEntries(const QString &archive)
{
    QByteArray listing;
    if (runProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive},
                   QFileInfo(archive).absolutePath(), &listing)
        != 0)
        return {QStringLiteral("<unzip failed>")};
    QStringList names = QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// A zip archive with the entries stored as given, names taken byte for byte
// (so that names the zip tool would refuse can be written).
inline QByteArray storedZip(const QList<QPair<QByteArray, QByteArray>> &entries)
{
    using namespace RarFixture;
    QByteArray local;
    QByteArray central;
    for (const auto &entry : entries) {
        const quint32 crc = crc32(entry.second);
        const quint32 offset = quint32(local.size());
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0);
        put16(local, 0); // stored
        put16(local, 0);
        put16(local, 0x5821);
        put32(local, crc);
        put32(local, quint32(entry.second.size()));
        put32(local, quint32(entry.second.size()));
        put16(local, quint32(entry.first.size()));
        put16(local, 0);
        local += entry.first + entry.second;

        put32(central, 0x02014b50);
        put16(central, 0x0314); // made on Unix
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x5821);
        put32(central, crc);
        put32(central, quint32(entry.second.size()));
        put32(central, quint32(entry.second.size()));
        put16(central, quint32(entry.first.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, entry.first.endsWith('/') ? 0x41ED0010u : 0x81A40000u);
        put32(central, offset);
        central += entry.first;
    }
    QByteArray archive = local + central;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint32(entries.size()));
    put16(archive, quint32(entries.size()));
    put32(archive, quint32(central.size()));
    put32(archive, quint32(local.size()));
    put16(archive, 0);
    return archive;
}

} // namespace ToolTest
