#pragma once
// What the demo tests of names share: scripts/run on a demo folder of the
// test's own, files written and read by the bytes of their names, and the
// waits for the demo's folders. Header only, for the test programs that
// define LOMVARD_SOURCE_DIR and LOMVARD_SERVICE_PROGRAM.
#include "demorun.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace DemoNamesSupport {

using TestSupport::rawEntries;

inline bool writeRaw(const QByteArray &path, const QByteArray &content)
{
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file)
        == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

// Removes the folder with everything below it by the bytes of its names
// when it ends: a temporary folder can't remove names that are not UTF-8.
// Made after the temporary folder, so that it ends first.
class RawCleanup
{
public:
    explicit RawCleanup(const QString &folder) : m_folder(QFile::encodeName(folder)) {}
    ~RawCleanup() { TestSupport::removeRawTree(m_folder); }
    RawCleanup(const RawCleanup &) = delete;
    RawCleanup &operator=(const RawCleanup &) = delete;

private:
    QByteArray m_folder;
};

// The content of the file at the path (its bytes); "<missing>" when it
// can't be read.
inline QByteArray readRaw(const QByteArray &path)
{
    FILE *file = std::fopen(path.constData(), "rb");
    if (!file)
        return "<missing>";
    QByteArray content;
    char block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        content.append(block, qsizetype(n));
    std::fclose(file);
    return content;
}

// The demo server's text log.
inline QByteArray serverLog(const QString &demo)
{
    return TestSupport::readFile(
        demo + QStringLiteral("/data/systemdata/Tamsel Software/Lomvard Server/logs/ServerLog.txt"));
}

// Waits until the folder's raw entries are `expected` (and the input is
// empty, when given); the bound is the demo's.
inline bool waitForEntries(const QString &folder, const QList<QByteArray> &expected,
                           const QString &input = QString())
{
    QElapsedTimer timer;
    timer.start();
    while ((rawEntries(folder) != expected || (!input.isEmpty() && !rawEntries(input).isEmpty()))
           && timer.elapsed() < DemoRunSupport::kRunTimeout)
        QThread::msleep(100);
    return rawEntries(folder) == expected && (input.isEmpty() || rawEntries(input).isEmpty());
}

// The demo's folders, for messages.
inline QString where(const QString &demo)
{
    return TestSupport::tree(demo + QStringLiteral("/Output")).join(QLatin1Char(','))
        + QStringLiteral(" | input: ") + TestSupport::tree(demo + QStringLiteral("/Input")).join(QLatin1Char(','));
}

// Starts the demo in `demo` and waits until a first file has gone through,
// so that the server is watching its input (with the items `arriving` too
// into the text folder, when the input held them before). Empty on success.
inline QString startWatching(DemoRunSupport::DemoRun &run, const QString &demo,
                             QList<QByteArray> arriving = {})
{
    if (!TestSupport::giveServerFreePorts(demo + QStringLiteral("/data")).isValid())
        return QStringLiteral("no free ports");
    const QString started = run.start();
    if (!started.isEmpty())
        return started;
    if (!writeRaw(QFile::encodeName(demo + QStringLiteral("/Input/first.txt")), "first"))
        return QStringLiteral("can't write into the input");
    arriving.append(QByteArray("first.txt"));
    std::sort(arriving.begin(), arriving.end());
    if (!waitForEntries(demo + QStringLiteral("/Output/Text"), arriving))
        return QStringLiteral("the first file did not go through: ") + where(demo);
    return QString();
}

} // namespace DemoNamesSupport
