/*
 * Maps Mac-style system services onto Linux: standard folders, opening files and addresses, and a
 * memory report. Both ways of opening check their target and then go through one replaceable
 * function, which a mutex guards. The memory report reads sizes and mappings from /proc, turns
 * each mapping into a region and lets the memory walk subtract the inaccessible ones from the
 * virtual size. The walk itself works on a plain list and a processor type, so it can be run on
 * made-up regions too.
 */
#include "guilib/system/system.h"
#include "core/files/applefiles.h"
#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

namespace Tamsel {

namespace {

QMutex s_openerMutex; // guards s_opener
System::Opener s_opener;

// Files go to AppleFiles. Addresses go to xdg-open as a single argument without a shell, so
// characters such as & or ? in them have no special meaning.
bool defaultOpen(const QString &target, bool isUrl)
{
    if (!isUrl)
        return DVCore::AppleFiles::startApplication(target);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {target});
}

bool open(const QString &target, bool isUrl)
{
    // The function is copied under the lock and called after its release. It may therefore take
    // long, or call setOpener itself, without blocking on the mutex.
    System::Opener opener;
    {
        QMutexLocker locker(&s_openerMutex);
        opener = s_opener;
    }
    return opener ? opener(target, isUrl) : defaultOpen(target, isUrl);
}

// `last` is start + size, for example 0x90000000 + 0x20000000 = 0xB0000000. It is one past the
// region's last byte, yet in_shared_region counts it as inside.
struct SharedRegion
{
    unsigned long long start;
    unsigned long long size;
    unsigned long long last;
};

// Leaves `region` untouched and returns false for a type outside the table.
bool sharedRegion(int type, SharedRegion &region)
{
    switch (type) {
    case CpuI386:
    case CpuPowerPC:
        region = {0x90000000ULL, 0x20000000ULL, 0xB0000000ULL};
        return true;
    case CpuX86_64:
        region = {0x7FFF60000000ULL, 0x9FE00000ULL, 0x7FFFFFE00000ULL};
        return true;
    case CpuPowerPC64:
        region = {0x7FFF60000000ULL, 0xA0000000ULL, 0x800000000000ULL};
        return true;
    default:
        return false;
    }
}

// "VmRSS:     1234 kB" -> bytes.
bool statusValue(const QByteArray &status, const QByteArray &key, unsigned long long &value)
{
    for (const QByteArray &line : status.split('\n')) {
        // The colon is part of the match, so a longer name that begins with the key is not taken
        // for it.
        if (!line.startsWith(key + ':'))
            continue;
        // simplified() turns the tabs and runs of spaces into single ones, so "1234 kB" splits
        // into two parts and 1234 * 1024 gives 1263616 bytes.
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const unsigned long long kilobytes = parts.value(0).toULongLong(&ok);
        if (!ok)
            return false;
        value = kilobytes * 1024ULL;
        return true;
    }
    return false;
}

} // namespace

System::~System() = default;

QString System::GetApplicationsFolder()
{
    return {};
}

QString System::GetCommonAppDataPath()
{
    return DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::ApplicationSupportFolder, false);
}

QString System::GetAppDataPath()
{
    return DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::ApplicationSupportFolder, true);
}

QString System::GetMyDocumentsPath()
{
    return DVCore::AppleFiles::getSpecialFolder(DVCore::AppleFiles::DocumentsFolder, true);
}

bool System::OpenWithDefaultApplication(QWidget *, const QFileInfo &file)
{
    // The canonical path is empty for a missing file or a dangling link, and nothing is opened
    // then. For a link the opener gets the link's target.
    const QString path = file.canonicalFilePath();
    return !path.isEmpty() && open(path, false);
}

bool System::OpenWithDefaultApplication(QWidget *, const QUrl &url)
{
    // Without a scheme the text could be read as an option of the opener.
    if (url.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return false;
    return open(QString::fromUtf8(url.toEncoded()), true);
}

qint64 System::GetPid()
{
    return QCoreApplication::applicationPid();
}

qint64 System::GetMemoryInfo(unsigned long long &resident, unsigned long long &virtualSize)
{
    resident = 0;
    virtualSize = 0;
    // The two functions take their results in opposite order, hence the swapped arguments.
    return darwin_memory_size(virtualSize, resident);
}

void System::setOpener(Opener opener)
{
    QMutexLocker locker(&s_openerMutex);
    s_opener = std::move(opener);
}

int cpu_type()
{
#if defined(Q_PROCESSOR_X86_64)
    return CpuX86_64;
#elif defined(Q_PROCESSOR_X86_32)
    return CpuI386;
#elif defined(Q_PROCESSOR_POWER_64)
    return CpuPowerPC64;
#elif defined(Q_PROCESSOR_POWER_32)
    return CpuPowerPC;
#else
    return 0;
#endif
}

unsigned long long shared_region_size(int type)
{
    SharedRegion region{};
    return sharedRegion(type, region) ? region.size : 0;
}

bool in_shared_region(int type, unsigned long long address)
{
    SharedRegion region{};
    return sharedRegion(type, region) && address >= region.start && address <= region.last;
}

// Empty regions outside the shared region are added up. Inside it they are not; they only tell
// whether the region as a whole is to be taken off.
unsigned long long memory_walk(int type, const QList<MemoryRegion> &regions,
                               unsigned long long &virtualSize)
{
    unsigned long long empty = 0;
    bool sharedRegionMapped = false;
    for (const MemoryRegion &region : regions) {
        if (in_shared_region(type, region.start)) {
            // Once a reserved empty region has been found the flag stays set, so later regions
            // can't clear it.
            if (!sharedRegionMapped && region.shareMode == MemoryRegion::Empty)
                sharedRegionMapped = region.reserved;
            if (region.shareMode != MemoryRegion::Private)
                continue;
        }
        if (region.shareMode == MemoryRegion::Empty)
            empty += region.size;
    }
    const unsigned long long shared = sharedRegionMapped ? shared_region_size(type) : 0;
    // qMin stops each subtraction at 0; the unsigned value would otherwise wrap to a huge size.
    virtualSize -= qMin(virtualSize, shared);
    virtualSize -= qMin(virtualSize, empty);
    return empty;
}

qint64 darwin_memory_size(unsigned long long &virtualSize, unsigned long long &resident)
{
    virtualSize = 0;
    resident = 0;
    QFile statusFile(QStringLiteral("/proc/self/status"));
    QFile mapsFile(QStringLiteral("/proc/self/maps"));
    if (!statusFile.open(QIODevice::ReadOnly) || !mapsFile.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray status = statusFile.readAll();
    unsigned long long size = 0;
    unsigned long long rss = 0;
    // Both values must be present. They are kept in locals until the end, so a failure leaves the
    // caller's two at 0.
    if (!statusValue(status, "VmSize", size) || !statusValue(status, "VmRSS", rss))
        return -1;
    QList<MemoryRegion> regions;
    for (const QByteArray &line : mapsFile.readAll().split('\n')) {
        // "start-end perms offset dev inode [path]"
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Skips the empty piece that split() leaves after the final newline.
        if (fields.size() < 2)
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        bool okStart = false;
        bool okEnd = false;
        // The addresses are hexadecimal without a prefix: "00400000-00452000" gives start 0x400000
        // and size 0x52000.
        const unsigned long long start = range.value(0).toULongLong(&okStart, 16);
        const unsigned long long end = range.value(1).toULongLong(&okEnd, 16);
        if (!okStart || !okEnd || end < start)
            continue;
        MemoryRegion region;
        region.start = start;
        region.size = end - start;
        const QByteArray perms = fields.at(1);
        // The test for no access must come first: "---p" also ends in p and would otherwise count
        // as private.
        region.shareMode = perms.startsWith("---") ? MemoryRegion::Empty
            : perms.endsWith('p')                  ? MemoryRegion::Private
                                                   : MemoryRegion::Other;
        regions.append(region);
    }
    resident = rss;
    virtualSize = size;
    // Type 0 is not in the shared-region table, so each empty region counts and `reserved` is
    // never read.
    return qint64(memory_walk(0, regions, virtualSize));
}

} // namespace Tamsel
