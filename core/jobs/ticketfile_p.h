#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QReadWriteLock;

namespace DVCore {
namespace TicketFile {

// The ticket files on disk: whole reads, whole replacing writes, and the
// writes that may wait (see SaveDurability::Deferred). Any thread may call
// them.

enum class ReadOutcome { Read, NoPath, Missing, Failed };

// The text of the ticket file at `path`: what the last save gave it, also
// when that save waits to be written; Missing when no file is there.
KARNEL_EXPORT ReadOutcome read(const QString &path, QByteArray &bytes);

// Puts `bytes` at `target` now, in one step (see the .cpp); with `durable`
// flushed to the disk before it gets its name; with `overwrite` false
// never over an existing file. A waiting write of the same file that is
// older than this one is dropped. Without `durable`, a text that replaces
// an existing file is written into a file kept from an earlier swap, waited
// for on the disk (not flushed from the disk's cache) and swapped in, on the
// calling thread; the call returns once it is in its file. On failure
// `failure` holds the message,
// `folderMissing` says whether the folder was missing, and the file is
// unchanged.
KARNEL_EXPORT bool write(const QString &target, const QByteArray &bytes, bool durable,
                         bool overwrite, QString &failure, bool &folderMissing);

enum class ReplaceOutcome { Replaced, Changed, Missing, Failed };

// Puts `bytes` at the existing ticket file `target` (durably, as write())
// only while its text, as read() gives it, is still `expected`; no other
// write of the file comes in between. Changed when it holds another text,
// Missing when it is gone; on Failed `failure` holds the message.
KARNEL_EXPORT ReplaceOutcome replaceIfUnchanged(const QString &target,
                                                const QByteArray &expected,
                                                const QByteArray &bytes, QString &failure);

// Takes `bytes` as the new text of the existing ticket file `target`,
// written by a thread of its own shortly after (with `longer`, up to five
// seconds after: see SaveDurability::HandedOn); later saves of the same
// file meanwhile replace it, so that only the last is written, when the
// first of them was due. Readers in this process see the new text at once.
// False when it can't wait (no file at `target` while no text of it waits,
// too many waiting, or a file system that can't swap two files): the
// caller writes it then. A file removed while a text of it waits stays
// removed, also through later saves.
KARNEL_EXPORT bool writeLater(const QString &target, const QByteArray &bytes, bool longer = false);

// Takes `bytes` as the new text of the existing ticket file `target`, put
// in its file by the writer thread together with the other texts taken so
// (at once when the writer is free, else with those that came while it
// put the group before in; never held back for others to come): written,
// on the disk, then swapped in, as write() without `durable` puts a text,
// but with one wait for the disk per group.
// `then` is called once the text is in (true), or could not be put in
// (false: its file went, or the swap failed; the file is as it was, and
// the caller writes the text itself then), on a thread of the writer's own
// for these calls (the writer meanwhile goes on with the next texts), in
// the order the texts came, with no lock held: it may save tickets, move
// files and log, but must not wait for the writer (waitForThens). False,
// with `then` never called, when the text can't be taken (no ticket file
// at `target`, too many in hand, the thread ends, a file system that can't
// swap two files): the caller writes it then.
// For a saver that must not go on before its text is in its file and need
// not wait for it (a job that moves once its ticket names its new place).
KARNEL_EXPORT bool writeThen(const QString &target, const QByteArray &bytes,
                             std::function<void(bool)> then);
// Returns once every text writeThen took is in its file and its `then` has
// returned. Not on the writer thread (from a `then`).
KARNEL_EXPORT void waitForThens();

// What tells whether the ticket file at `path` may hold another text than
// before: how many texts writes put at the paths of its stripe (counted once
// each text is there for readers, waiting ones too), and the file's identity
// and times. A text read after a mark was taken is still the current one as
// long as mark() gives an equal mark; an unequal one says nothing. A file
// that is missing or can't be looked at has size -1.
struct Mark
{
    quint64 textsPut = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds since the epoch
    qint64 changed = 0;  // the status change, likewise

    bool operator==(const Mark &other) const
    {
        return textsPut == other.textsPut && device == other.device && inode == other.inode
            && size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const Mark &other) const { return !(*this == other); }
};
KARNEL_EXPORT Mark mark(const QString &path);

// The text a ticket document `xml` (UTF-8, as the XML writer gives it) is
// written to its file as. XML can't hold every character a file name may
// (control characters but tab, LF and CR; U+FFFE, U+FFFF): a text holding
// one is written with its backslashes doubled and those characters as
// `\xHH` or `\uHHHH`, and its root element marked with kEscapedMark, so that
// unescapedValue gives back each value as it was. Any other text (nearly
// all) is written as it is, as tickets always were.
KARNEL_EXPORT QByteArray fileText(const QByteArray &xml);
// The attribute of the root that marks an escaped ticket file.
KARNEL_EXPORT extern const char *const kEscapedMark;
// A text or attribute value of a ticket marked as escaped, as it was.
KARNEL_EXPORT QByteArray unescapedValue(const QByteArray &value);

// Test hooks, built only with the tests (LOMVARD_TEST_HOOKS).
// Whether a new ticket is named from its descriptor (true unless the
// kernel refused it once) or through /proc; namesFromDescriptor tells
// which the next new ticket tries first.
KARNEL_EXPORT void setNameFromDescriptor(bool allowed);
KARNEL_EXPORT bool namesFromDescriptor();
// A pause every read makes between opening the file and reading it, for
// tests that race readers with writes (none unless set).
KARNEL_EXPORT void setReadPause(std::chrono::milliseconds pause);

// Called on the writer thread with the number of texts it writes together,
// once they are on the disk and before any of them is swapped in, for tests
// that race direct writes with them (none unless set; a group already
// past that point does not call a hook set meanwhile). Returns once no call
// of the hook it replaces is under way.
KARNEL_EXPORT void setBeforeSwaps(std::function<void(size_t texts)> hook);
// Writes every text waiting; returns once they are all in their files and
// the old texts kept for later writes are gone.
KARNEL_EXPORT void writeWaiting();
// The waiting texts that wait the longer time: handed on, and not saved
// again since without `longer`.
int textsWaitingLonger();

// Removes the hidden temporary files that writes cut short by a crash left
// in the tickets folder `folder` and its sub-folders: a new text that never
// got its name, or an old one swapped out (kept for a later write, or not
// yet removed). The ticket files stay as the last finished write left
// them. Only while no write of
// a ticket file is under way in the folder (at start-up, once what waits
// is written); returns the paths removed.
QStringList removeLeftovers(const QString &folder);

// Held shared around each rename that puts a ticket file in place, and
// exclusively by whoever must see a ticket file unchanged meanwhile.
QReadWriteLock &renameLock();

} // namespace TicketFile
} // namespace DVCore
