#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QList>
#include <QPair>
#include <QStringList>

// Unpacks RAR archives (format 4 and 5) into a folder; the uncompress tool
// calls it for archives it recognises as RAR. Holds no state: any thread may
// call it, for any number of archives at once.
//
// What it refuses, each with a clear message in `errors` and in the log:
// - an archive that is not RAR (nothing is created then);
// - an archive that carries an archive comment the reader takes in whole
//   (up to 16,383 bytes): nothing is extracted;
// - password-protected data or headers: the RAR reader (libarchive) can't
//   decrypt them, whatever password is given;
// - entries with absolute names, drive letters or ".." components, and
//   entries that would go through a symbolic link or an item that is not a
//   folder: they are skipped unwritten and the others are extracted;
// - entries that are links or devices: skipped unwritten;
// - archives beyond the extraction limits (entries, bytes written), and
//   archives that would write more than the destination's disk has free
//   (less a reserve, and less what other extractions under way still will
//   write there: see ExtractionSpace).
// Every file is written under a hidden temporary name of its own beside its
// place and renamed into place when complete, so an existing file of that
// name is replaced in one step and never left half written.
class KARNEL_EXPORT RarHelper
{
public:
    RarHelper() = default;
    ~RarHelper() = default;

    // Extracts every entry below `destination` (created when missing) with
    // the entries' stored folders. The password is used only for encrypted
    // data, which is refused (see above): an archive without encryption
    // ignores it. True when every entry was extracted; false otherwise,
    // with the causes appended to `errors` (may be null). Entries extracted
    // before a failure stay in the destination.
    // A second entry of a name the archive already gave keeps both: it gets
    // a version number ("same2.txt"), and `renamed` (may be null) gets the
    // pair (as given, as written).
    // `waitForRoom` (may be null) is set when the extraction failed, first,
    // only for room on the destination's disk that may come back: a write
    // ran out of space or quota, or the archive fits the disk but not its
    // free space now (beside what other extractions under way still will
    // write there).
    static bool extractFiles(const QString &archivePath, const QString &destination,
                             const QString &password, QStringList *errors = nullptr,
                             QList<QPair<QString, QString>> *renamed = nullptr,
                             bool *waitForRoom = nullptr);

    // Bounds of one extraction; an archive beyond them fails with a message
    // naming the limit. Defaults: 100,000 entries and 64 GiB written.
    struct Limits
    {
        qint64 maxEntries = 100000;
        qint64 maxBytes = qint64(64) << 30;
    };
    static Limits extractionLimits();
    static void setExtractionLimits(const Limits &limits);
};
