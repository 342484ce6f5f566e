#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Packs files and folders into zip archives and unpacks them, keeping names
// readable on Mac, Windows and Japanese systems (the system's own name
// field), Mac information ("._" companions, "__MACOSX/" in archives), an
// optional password (traditional zip encryption), the level, and the times
// and attributes of every item. Static functions; any thread may call them
// for different archives.
//
// Archives written here are standard zip: UTF-8 names carry the language
// encoding flag and the system's name field is an extra block with its
// length; archives of older versions (the name field without that length)
// are read as well. A file's Mac information (its "._" companion) is stored
// under "__MACOSX/" right after it, as Mac OS X does.
//
// Extraction never writes outside the destination: entry names are reduced
// to relative paths below it (absolute names, ".." components and paths
// through symbolic links are refused), and the number of entries and the
// bytes written are bounded (extractionLimits). Each entry is written under
// a hidden name of its own and renamed into place only once complete and
// checked, so a failed entry never truncates or removes a file of its name.
class KARNEL_EXPORT ZipHelper
{
public:
    ZipHelper() = delete;

    // What a call leaves for the job's own log: the first failure's cause in
    // the operator's words ("the zip archive is damaged: …", "No space left
    // on device"), and every name that could not be kept as it was given.
    struct Report
    {
        QString cause;
        // When the first cause is the destination's disk (too little free,
        // or a write that failed there), not the archive: that cause
        // without any path ("No space left on device").
        QString diskCause;
        // The extraction failed only for room on the destination's disk
        // that may come back: a write there ran out of space or quota, or
        // the archive fits the disk but not its free space now (other
        // extractions under way still will write there, or the disk is
        // full). The same extraction may succeed later; a damaged archive,
        // one past the limits or one larger than the disk never sets it.
        bool waitForRoom = false;
        QList<QPair<QString, QString>> renamed; // (as given, as written)
        // Items whose names the archive would store as one, each naming
        // both and the name the later was stored under instead.
        QStringList clashes;
        // Names whose bytes say nothing of their encoding, read in the one
        // assumed: (the encoding, as written).
        QList<QPair<QString, QString>> guessed;
    };

    // Adds a file under its own name, or a folder with everything below it,
    // to the archive (created when missing, appended to otherwise; ".zip" is
    // appended to a path without any "."). A non-empty `rootName` replaces
    // the first component of every entry name. `level` 0 stores, -1 is
    // zlib's default, 1 to 9 deflate levels. The password is used only when
    // `usePassword` is set.
    static bool compressItem(const QString &itemPath, const QString &archivePath,
                             bool usePassword, const QString &password, int level,
                             const QString &rootName = QString(), Report *report = nullptr);
    // Adds everything below the folder, without the folder itself.
    static bool compressFolderContents(const QString &folderPath, const QString &archivePath,
                                       bool usePassword, const QString &password, int level);
    // Unpacks the whole archive into `destination`, then merges the
    // companions. With `flatten`, files land in their innermost folder
    // directly below the destination. An archive whose end record does not
    // close the file (cut short, or only an inner archive's end found) is
    // refused as damaged before anything is written, and so is one that
    // would write more than the destination's disk has free (less what
    // other extractions under way still will write there).
    static bool extractFiles(const QString &archivePath, const QString &destination,
                             bool usePassword, const QString &password, bool flatten,
                             Report *report = nullptr);
    // Unpacks only the file entries whose file name is one of `wantedNames`
    // (compared without regard to case), flat into `destination`. True when
    // at least one was extracted and nothing failed.
    static bool extractFiles(const QString &archivePath, const QStringList &wantedNames,
                             const QString &destination, bool usePassword,
                             const QString &password);

    // Bounds of one extraction; an archive beyond them fails with an
    // assertion message naming the limit. Defaults: 100,000 entries and
    // 64 GiB written; the bytes are bounded by the free space of the
    // destination's disk too (less a reserve of a tenth of it, at most
    // 256 MiB, and less what other extractions under way still will write
    // there), so an extraction never fills the disk.
    struct Limits
    {
        qint64 maxEntries = 100000;
        qint64 maxBytes = qint64(64) << 30;
    };
    static Limits extractionLimits();
    static void setExtractionLimits(const Limits &limits);
};

// What the extractions under way have reserved on each disk (device) and
// not yet written. An extraction reserves what its archive declares before
// it writes; another extraction's check whether its archive fits subtracts
// those bytes from the disk's free space, so that two extractions at once
// never fill a disk that each alone would not. Any thread may call it.
class KARNEL_EXPORT ExtractionSpace
{
public:
    ExtractionSpace() = delete;

    // Bytes reserved on one disk. What is written is given back as it is
    // written, the rest when the reservation ends (destroyed, released, or
    // reused), whichever way the extraction ends.
    class KARNEL_EXPORT Reservation
    {
    public:
        Reservation() = default;
        ~Reservation();
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;

        // `bytes` were written: as much of the reserve is given back.
        void written(qint64 bytes);
        // Gives back the rest; the reservation holds nothing then.
        void release();
        qint64 left() const { return m_left; }

    private:
        friend class ExtractionSpace;
        quint64 m_device = 0;
        qint64 m_left = 0;
    };

    enum class Fit {
        Fits,           // reserved: the bytes fit beside what others still will write
        WaitsForRoom,   // nothing reserved: the bytes fit the disk, but not
                        // its free space now beside what others still will write
        TooLarge,       // nothing reserved: more than the whole disk could hold
        Unknown,        // nothing reserved: the disk can't be read (no bound)
    };
    // Reserves `bytes` on the disk of the existing `folder` when they fit
    // its free space less a keep (a tenth of it, at most 256 MiB) less what
    // the other reservations on that disk still hold. `usable`, when set,
    // gets those bytes (-1 for Unknown). Bytes beyond the disk's size less
    // its keep never fit. A reservation that held bytes gives them back
    // first.
    static Fit reserve(const QString &folder, qint64 bytes, Reservation *reservation,
                       qint64 *usable = nullptr);
    // What the reservations on the disk of `folder` hold now (0 when none
    // or the disk can't be read).
    static qint64 reservedOn(const QString &folder);
};
