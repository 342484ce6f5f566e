/*
 * Copies one file in stages: the data block by block, then the Mac information through the
 * AppleDouble companion, then the permissions. A single error code travels through the stages; the
 * first two can set it, and any error at the end removes both the destination and its companion.
 * The two callbacks given at construction link the copy to its caller: one is polled for
 * cancellation, the other told the running total. A cancellation counts as handled, so it returns
 * true with its code set, while other errors return false.
 */
#include "guilib/system/copyfilenode.h"
#include "core/files/appledouble.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>

// Either function may be empty: without a check nothing is ever cancelled, and without a progress
// function nothing is reported.
CopyFileNode::CopyFileNode(CancelCheck isCancelled, Progress progress)
    : m_isCancelled(std::move(isCancelled))
    , m_progress(std::move(progress))
{
}

CopyFileNode::~CopyFileNode() = default;

// Does nothing here; it is a hook for subclasses.
void CopyFileNode::forkBlockCopied(qint64, qint64) {}

bool CopyFileNode::cancelled(int id) const
{
    return m_isCancelled && m_isCancelled(id);
}

// NoError and Cancelled fall to the default, so a cancelled copy yields no text to show.
QString CopyFileNode::errorText(int error)
{
    switch (error) {
    case SourceDirectoryOmitted:
        return QCoreApplication::translate("QtCopyDialog", "Source file is a directory. Omitting source directory.");
    case CannotOpenSourceFile:
        return QCoreApplication::translate("QtCopyDialog", "Cannot open source file. Please check permissions.");
    case CannotOpenDestinationFile:
        return QCoreApplication::translate("QtCopyDialog",
                                           "Cannot open destination file. Please check permissions.");
    case CannotRemoveDestinationFile:
        return QCoreApplication::translate("QtCopyDialog", "Force: Cannot remove destination file.");
    case CannotReadSourceFile:
        return QCoreApplication::translate("QtCopyDialog", "Cannot read source file.");
    case CannotWriteDestinationFile:
        return QCoreApplication::translate("QtCopyDialog", "Cannot write destination file.");
    default:
        return {};
    }
}

// The source is opened before the destination, so a missing or unreadable source leaves an
// existing destination untouched.
bool CopyFileNode::handle(const CopyRequest &request, int &error)
{
    error = NoError;
    if (request.isDir) {
        error = SourceDirectoryOmitted;
        return false;
    }
    QFile source(request.source);
    if (!source.open(QIODevice::ReadOnly)) {
        error = CannotOpenSourceFile;
        return false;
    }
    QFile destination(request.destination);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Force matters only once opening has failed; a destination that opens is simply
        // truncated.
        if (!(request.copyFlags & Force)) {
            error = CannotOpenDestinationFile;
            return false;
        }
        const QFileInfo info(request.destination);
        // Removing needs write access to the folder, not to the file, so a read-only file in a
        // writable folder can be replaced this way. QDir::remove does not remove folders, so a
        // folder of that name ends here with an error.
        if (!QDir(info.absolutePath()).remove(info.fileName())) {
            error = CannotRemoveDestinationFile;
            return false;
        }
        if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = CannotOpenDestinationFile;
            return false;
        }
    }

    qint64 copied = 0;
    while (!source.atEnd()) {
        if (cancelled(request.id)) {
            error = Cancelled;
            break;
        }
        const QByteArray block = source.read(kBlockSize);
        // An empty block means either a read error or the end of the file; only the first is a
        // failure.
        if (block.isEmpty() && source.error() != QFileDevice::NoError) {
            error = CannotReadSourceFile;
            break;
        }
        if (block.isEmpty())
            break; // at its end after all (the file shrank)
        if (destination.write(block) != block.size()) {
            error = CannotWriteDestinationFile;
            break;
        }
        copied += block.size();
        if (m_progress)
            m_progress(request.id, copied);
    }
    source.close();
    // QFile buffers its writes, so a full disk may show only at this flush. An error set earlier
    // is kept.
    if (!destination.flush() && error == NoError)
        error = CannotWriteDestinationFile;
    destination.close();

    // The fork and the Finder information are copied also after an error;
    // the removal below takes them away again.
    copyMacInfo(request, error);

    if (error != NoError) {
        // For /a/copy.pdf the companion is /a/._copy.pdf.
        const QString companion = QFileInfo(request.destination).absolutePath() + QStringLiteral("/._")
            + QFileInfo(request.destination).fileName();
        QFile::remove(request.destination);
        QFile::remove(companion);
        return error == Cancelled;
    }
    QFile::setPermissions(request.destination, QFile::permissions(request.source));
    return true;
}

// Gathers the Finder information and the whole fork in memory, then writes the destination's
// companion in one call.
void CopyFileNode::copyMacInfo(const CopyRequest &request, int &error)
{
    // Without a companion the source has neither fork nor Finder
    // information, and the destination gets none.
    const QString companion = DVCore::AppleDouble::getDotUnderScore(request.source);
    if (companion.isEmpty())
        return;
    QByteArray finderInfo;
    qint64 forkLength = 0;
    const bool haveFinderInfo =
        DVCore::AppleDouble::readFinderInfo(request.source, &finderInfo, &forkLength);
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray fork;
    bool haveFork = false;
    QFile forkFile(companion);
    // The fork is read from the companion file, at the offset found there, not from the source
    // file itself. A fork of length 0 counts as none.
    if (DVCore::AppleDouble::resourceForkLocation(request.source, &offset, &length) && length > 0
        && forkFile.open(QIODevice::ReadOnly)) {
        haveFork = true;
        qint64 done = 0;
        while (done < length) {
            // A fork of 10000 bytes is read as 4096, 4096 and 1808 bytes; the last is 10000 -
            // 8192.
            const qint64 wanted = qMin(kBlockSize, length - done);
            // A short or failed read ends the fork copy: the fork is not
            // read again at the same place.
            if (!forkFile.seek(offset + done))
                break;
            const QByteArray block = forkFile.read(wanted);
            if (block.size() != wanted)
                break;
            fork.append(block);
            // The offset passed is relative to the start of the fork, not to the companion file.
            forkBlockCopied(done, wanted);
            done += wanted;
            if (cancelled(request.id)) {
                error = Cancelled;
                break;
            }
        }
    }
    if (!haveFinderInfo && !haveFork)
        return;
    // A null pointer stands for a part the source does not have.
    DVCore::AppleDouble::writeMacInfo(request.destination, haveFinderInfo ? &finderInfo : nullptr,
                                      haveFork ? &fork : nullptr);
}

qint64 QtFileCopierAdditional::fileSize(const QFileInfo &file)
{
    // A new QFileInfo is made from the path, so a size cached in the caller's object is not used.
    return QFileInfo(file.filePath()).size();
}

bool QtFileCopierAdditional::posixPath2FSRef(const QString &, FSRef *)
{
    return false;
}
