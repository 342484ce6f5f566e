#pragma once
// What the demo tests of names share: scripts/run on a demo folder of the
// test's own, files written and read by the bytes of their names, and the
// waits for the demo's folders. Header only, for the test programs that
// define LOMVARD_SOURCE_DIR and LOMVARD_SERVICE_PROGRAM.
#include "demorun.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

// The file's bytes, or "<missing>" when it can't be read.
inline QByteArray readRaw(const QByteArray &path)
{
    return TestSupport::readRaw(path, "<missing>");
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

// Makes the demo's input, the flow's first element, a submit hierarchy
// over the same folder that enters one level of subfolders, as the
// designer makes one from the element's defaults. False when it could not.
inline bool makeInputHierarchy(const QString &flowFile)
{
    static const char *const script = R"(
import sys, xml.etree.ElementTree as ET
flow, defaults = sys.argv[1:3]
tree = ET.parse(flow)
data = tree.getroot()
old = data.find("Object[@Id='1']")
new = ET.parse(defaults).getroot()
new.set("Id", "1")
for name in ("Name", "Path", "Xpos", "Ypos"):
    new.find("Fields/" + name).text = old.find("Fields/" + name).text
new.find("Fields/Path").set("Subtype", "choosefolder")
new.find("Fields/SubfolderLevels").text = "1"
data.insert(list(data).index(old), new)
data.remove(old)
tree.write(flow, encoding="utf-8", xml_declaration=True)
)";
    QProcess make;
    make.start(QStringLiteral("python3"),
               {QStringLiteral("-c"), QString::fromLatin1(script), flowFile,
                QStringLiteral(LOMVARD_SOURCE_DIR "/core/flow/resources/Flow/Basics/xml_SubmitHierarchyDefaults.xml")});
    return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
}

// Makes in `root` the demo folder `name` whose input leaves its originals
// in place (a submit hierarchy, with `hierarchy`); empty when it could not
// be made.
inline QString makeOriginalsDemo(const TestSupport::TempRoot &root, const char *name, bool hierarchy = false)
{
    const QString demo = root.makeFolder(QString::fromUtf8(name));
    const QString data = demo + QStringLiteral("/data");
    const QString flowFile = data + QStringLiteral("/systemdata/Tamsel Software/Lomvard Server/flows/Flow_1.xml");
    const QString records = data + QStringLiteral("/settings/user/Tamsel Software/Lomvard Server.conf");
    if (!QDir().mkpath(QFileInfo(flowFile).absolutePath()) || !QDir().mkpath(QFileInfo(records).absolutePath()))
        return QString();
    for (const char *folder : {"Input", "Output/PDF", "Output/Images", "Output/Text", "Output/Other"}) {
        if (!QDir().mkpath(demo + QLatin1Char('/') + QLatin1String(folder)))
            return QString();
    }
    QProcess make;
    make.start(QStringLiteral("python3"),
               {QStringLiteral(LOMVARD_SOURCE_DIR "/scripts/demo-flow"), demo, flowFile, records});
    if (!make.waitForFinished(60000) || make.exitCode() != 0)
        return QString();
    if (hierarchy && !makeInputHierarchy(flowFile))
        return QString();
    // The input folder is the flow's first element.
    QByteArray flow = TestSupport::readFile(flowFile);
    const int at = flow.indexOf("<LeaveOriginals");
    const int value = at < 0 ? -1 : flow.indexOf(">No<", at);
    if (value < 0)
        return QString();
    flow.replace(value, 4, ">Yes<");
    return TestSupport::writeFile(flowFile, flow) ? demo : QString();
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
