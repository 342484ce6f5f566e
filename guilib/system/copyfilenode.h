#pragma once
#include <QFileInfo>
#include <QString>
#include <functional>

struct FSRef; // the Mac file reference; there is none on this platform

// The file copier's request to copy one item.
struct CopyRequest
{
    int id = 0;
    QString source;
    QString destination;
    bool isDir = false;
    int copyFlags = 0; // CopyFileNode::Force
};

// The file copier's node that copies one file: the data in blocks of 4096
// bytes, then the Mac resource fork and Finder information (on this
// platform the "._" AppleDouble companion beside the file), then the
// permissions. It runs on the copier's thread and asks the copier between
// blocks whether the request was cancelled.
class CopyFileNode
{
public:
    // The copier's error codes this step sets.
    enum Error {
        NoError = 0,
        SourceDirectoryOmitted = 3,
        CannotOpenSourceFile = 7,
        CannotOpenDestinationFile = 8,
        CannotRemoveDestinationFile = 9,
        CannotReadSourceFile = 11,
        CannotWriteDestinationFile = 12,
        Cancelled = 14,
    };
    // Copy flag: replace a destination that can't be opened.
    enum CopyFlag { Force = 2 };
    static constexpr qint64 kBlockSize = 4096;

    // Whether the copier cancelled the request of this id.
    using CancelCheck = std::function<bool(int id)>;
    // The bytes of the request's data copied so far; none when the copier
    // does not report progress.
    using Progress = std::function<void(int id, qint64 copied)>;

    CopyFileNode(CancelCheck isCancelled, Progress progress);
    virtual ~CopyFileNode();

    // Copies one request. True on success, and after a cancellation (then
    // with `error` 14); false after any other error, named by `error`. On
    // any error the destination (and its companion) is removed.
    virtual bool handle(const CopyRequest &request, int &error);

    // The copy dialog's text for an error code of this step; empty for
    // others.
    static QString errorText(int error);

protected:
    // Called after each block of the resource fork is written: its offset
    // and length.
    virtual void forkBlockCopied(qint64 offset, qint64 length);

private:
    bool cancelled(int id) const;
    // The resource fork and Finder information of the source, copied to
    // the destination's companion; sets `error` only on a cancellation.
    void copyMacInfo(const CopyRequest &request, int &error);

    CancelCheck m_isCancelled;
    Progress m_progress;
};

// What the copier asks about files besides the copy step.
class QtFileCopierAdditional
{
public:
    QtFileCopierAdditional() = delete;
    // The file's size in bytes, as the copy and overwrite dialogs show it.
    static qint64 fileSize(const QFileInfo &file);
    // There is no Mac file reference on this platform: always false.
    static bool posixPath2FSRef(const QString &path, FSRef *ref);
};
