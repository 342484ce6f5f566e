#pragma once
// A test's SQLite file layer: the system's own, made the process's default
// before the first connection, that can refuse writes to write-ahead logs
// as a full disk would. Tests of database writers use it to make a commit
// fail; everything else passes through unchanged.
#include <sqlite3.h>
#include <atomic>

// Writes to a write-ahead log fail while s_failedLogWrites is above zero;
// each failure counts it down.
namespace FailingWal {

inline std::atomic<int> s_failedLogWrites{0};
inline sqlite3_vfs *s_system = nullptr;
inline sqlite3_vfs s_vfs;
inline sqlite3_io_methods s_methods;

struct File
{
    sqlite3_file base; // first: SQLite sees a File as its sqlite3_file
    sqlite3_file *real;
    bool log;
};
// The real file's storage follows, aligned as SQLite needs.
constexpr int kFileSize = int((sizeof(File) + 15) / 16 * 16);

inline sqlite3_file *real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

inline int close(sqlite3_file *f) { return real(f)->pMethods->xClose(real(f)); }
inline int read(sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
inline int write(sqlite3_file *f, const void *b, int n, sqlite3_int64 o)
{
    if (reinterpret_cast<File *>(f)->log) {
        int left = s_failedLogWrites.load();
        while (left > 0) {
            if (s_failedLogWrites.compare_exchange_weak(left, left - 1))
                return SQLITE_IOERR_WRITE;
        }
    }
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
inline int truncate(sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
inline int sync(sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
inline int fileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
inline int lock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int unlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int checkReserved(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
inline int control(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
inline int sectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int characteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int shmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
inline int shmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
inline void shmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int shmUnmap(sqlite3_file *f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
inline int fetch(sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
inline int unfetch(sqlite3_file *f, sqlite3_int64 o, void *p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

inline int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *wrapped = reinterpret_cast<File *>(file);
    wrapped->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kFileSize);
    wrapped->log = (flags & SQLITE_OPEN_WAL) != 0;
    wrapped->base.pMethods = nullptr;
    const int rc = s_system->xOpen(s_system, name, wrapped->real, flags, outFlags);
    if (wrapped->real->pMethods) // SQLite closes only a file with methods
        wrapped->base.pMethods = &s_methods;
    return rc;
}

// Before the first connection: installs the layer as the default.
inline bool install()
{
    s_system = sqlite3_vfs_find(nullptr);
    if (!s_system)
        return false;
    s_methods = sqlite3_io_methods{3, close, read, write, truncate, sync, fileSize, lock, unlock,
                                   checkReserved, control, sectorSize, characteristics, shmMap,
                                   shmLock, shmBarrier, shmUnmap, fetch, unfetch};
    s_vfs = *s_system;
    s_vfs.zName = "failing-log";
    s_vfs.szOsFile = kFileSize + s_system->szOsFile;
    s_vfs.xOpen = open;
    return sqlite3_vfs_register(&s_vfs, 1) == SQLITE_OK;
}

} // namespace FailingWal
