#pragma once
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace Tamsel {

// The machine's and the user's standard folders, opening files and
// addresses with their default application, and the process's id and
// memory use. The folders are the XDG folders that stand for the Mac ones
// (DVCore::AppleFiles::getSpecialFolder); memory comes from
// /proc/self/status and /proc/self/maps. Static operations only; any
// thread may call them.
class System
{
public:
    System() = default;
    virtual ~System();

    // Empty: there is no applications folder to offer on this platform.
    static QString GetApplicationsFolder();
    // The machine-wide and the user's application-support folders and the
    // user's documents folder; empty when the folder does not exist (none is
    // created).
    static QString GetCommonAppDataPath();
    static QString GetAppDataPath();
    static QString GetMyDocumentsPath();
    // Opens the file (its canonical path) with its default application;
    // a file that can't be resolved is not opened. `parent` is not used.
    // False when nothing was started.
    static bool OpenWithDefaultApplication(QWidget *parent, const QFileInfo &file);
    // Opens the address with its default handler; an empty address, or one
    // without a scheme, does nothing (false).
    static bool OpenWithDefaultApplication(QWidget *parent, const QUrl &url);
    static qint64 GetPid();
    // Sets both to 0, then to the resident size and the usable virtual size
    // (the virtual size less the reserved regions without access) of this
    // process, in bytes. The result is the memory walk's: the total size of
    // the reserved regions, or -1 when the process's memory can't be read
    // (both stay 0).
    static qint64 GetMemoryInfo(unsigned long long &resident, unsigned long long &virtualSize);

    // How files and addresses are opened: the target is a canonical file
    // path or an encoded address. The default opens a file through
    // DVCore::AppleFiles::startApplication and an address with "xdg-open"
    // (an argument list, never a shell). An empty function restores it.
    using Opener = std::function<bool(const QString &target, bool isUrl)>;
    static void setOpener(Opener opener);
};

// Processor type codes of the memory report.
enum CpuType : int {
    CpuI386 = 7,
    CpuPowerPC = 18,
    CpuX86_64 = 0x1000007,
    CpuPowerPC64 = 0x1000012,
};

// The processor type code of this process; 0 when it is none of the above.
int cpu_type();
// The size of the processor type's shared region; 0 for other types.
unsigned long long shared_region_size(int type);
// The address lies in the processor type's shared region (its start and
// its last address included); never for other types.
bool in_shared_region(int type, unsigned long long address);

// One region of a process's address space, as the memory walk reads it.
struct MemoryRegion
{
    enum ShareMode { Other = 0, Private = 2, Empty = 3 };
    unsigned long long start = 0;
    unsigned long long size = 0;
    ShareMode shareMode = Other;
    bool reserved = false; // only read for empty regions in the shared region
};

// The memory walk over `regions` (in address order) of a process of the
// processor type: the total size of the empty regions outside the shared
// region is returned and taken off `virtualSize`, and so is the shared
// region's size when an empty region inside it is reserved.
unsigned long long memory_walk(int type, const QList<MemoryRegion> &regions,
                               unsigned long long &virtualSize);
// The walk over this process: sizes from /proc/self/status, regions from
// /proc/self/maps (a mapping without any access is an empty region). Linux
// maps no shared region of the Mac kind, so no shared region is assumed.
// The total of empty regions, or -1 with both 0 when /proc can't be read.
qint64 darwin_memory_size(unsigned long long &virtualSize, unsigned long long &resident);

} // namespace Tamsel
