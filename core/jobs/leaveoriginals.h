#pragma once
#include "core/karnel_export.h"
#include "core/transfer/watchhooks.h"
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace DVCore {

// The originals already taken from one folder that leaves its originals in
// place (the backing folder): path, modification time and size of each, kept
// in an XML file of its own ("LeaveOriginals"). Paths are compared exactly,
// as the watcher reports them.
//
// Any thread may call it; every operation takes the list's mutex. Whoever
// gets a list from create() or open() owns it; deleting it saves it.
class KARNEL_EXPORT LeaveOriginalsList : public ILeaveOriginalsList
{
public:
    // A new empty, synchronized list; null for an empty list file path.
    // Nothing is written yet.
    static LeaveOriginalsList *create(const QString &listFilePath, const QString &backingFolderPath);
    // The list saved in the file, not synchronized; null (logged) when the
    // file is missing, unreadable, malformed or no such list.
    static LeaveOriginalsList *open(const QString &listFilePath);

    // Saves the list.
    ~LeaveOriginalsList() override;
    LeaveOriginalsList(const LeaveOriginalsList &) = delete;
    LeaveOriginalsList &operator=(const LeaveOriginalsList &) = delete;

    // Writes the list file through a temporary file beside it; false
    // (asserted) when that fails, the list in memory stays as it is.
    bool save();

    // Records a file, replacing an entry of the same path. Always true.
    bool addFile(const QString &path, const QDateTime &modified, qint64 size);
    // Replaces the entry of a recorded path; a path not recorded is logged
    // at debug level and nothing changes.
    void updateFile(const QString &path, const QDateTime &modified, qint64 size);
    // Whether the path is recorded; its entry is copied to `info` when given.
    bool hasFile(const QString &path, LeaveOriginalInfo *info = nullptr);
    bool hasFile(const QString &path, LeaveOriginalInfo &info) override;
    // Removes a recorded path; false (logged at debug level) when it was not.
    bool removeFile(const QString &path) override;
    // The recorded paths in path order.
    QStringList getStoredFilesPath() override;
    QString getBackingFolderPath();
    // True for a created list; false for an opened one until setSynchronized.
    bool isSynchronized() override;
    void setSynchronized() override;

    QString getListFilePath() const { return m_ListFilePath; }

private:
    LeaveOriginalsList(const QString &listFilePath, const QString &backingFolderPath, bool synchronized);

    const QString m_ListFilePath;            // set at construction only
    QMap<QString, LeaveOriginalInfo> m_Files; // guarded by m_Mutex; key = path
    bool m_Synchronized;                      // guarded by m_Mutex
    const QString m_BackingFolderPath;        // set at construction only
    QMutex m_Mutex;
    // Serialises writes of the list file, so that a later save is never
    // overwritten by an earlier one; taken before m_Mutex, which is not held
    // while the file is written.
    QMutex m_SaveMutex;
};

} // namespace DVCore
