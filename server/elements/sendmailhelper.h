#pragma once
#include <QDir>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace DVCore {
class FileMailerManager;
class ILogInterface;
} // namespace DVCore

namespace CheckpointViaMailNS {

// The mail-sending mechanics of the checkpoint via mail: the table of the
// senders alive per flow, SMTP set-up from the server's "MailSend/..."
// settings, temporary attachment copies, zipping and folder listings. Any
// job thread may call it; m_lock guards the sender table (a leaf: only the
// table and a sender's atomic abort are touched under it). A sender itself
// is used only by its own job's thread.
class SendmailHelper
{
public:
    SendmailHelper();
    ~SendmailHelper(); // deletes the senders still in the table
    SendmailHelper(const SendmailHelper &) = delete;
    SendmailHelper &operator=(const SendmailHelper &) = delete;

    // A new sender named `name` (the job's source path), reporting to `log`,
    // filed under the flow id; the table owns it.
    DVCore::FileMailerManager *initMailSender(const QString &name, const QString &flowId,
                                              DVCore::ILogInterface *log);
    // Configures the sender with the server's SMTP settings.
    bool connect(DVCore::FileMailerManager *sender);
    bool send(DVCore::FileMailerManager *sender, const QString &subject, const QString &recipients,
              const QString &body, const QString &extraHeader, const QStringList &attachmentPaths,
              const QStringList &attachmentNames);
    // Takes the sender out of the flow's list (the entry stays) and deletes it.
    void removeFileMailerManager(DVCore::FileMailerManager *sender, const QString &flowId);
    // Aborts the first sender named `name`; true when one was found.
    bool abortWork(const QString &name);

    // A copy of the source (file or folder) in a new private folder below
    // `folder`, its name reduced to ASCII ("_" for every other UTF-16 unit);
    // `displayName` gets the source name without its prefix. Empty on failure.
    QString moveToTempAndRemoveNonASCIIChars(const QString &folder, const QString &source,
                                             DVCore::ILogInterface *log, QString &displayName);
    // The source folder copied and zipped next to the copy; `displayName`
    // gets the folder name without its prefix plus ".zip". Empty on failure.
    QString compressFolder(const QString &folder, const QString &source, DVCore::ILogInterface *log,
                           QString &displayName);
    // One line per entry below `folder` ("   " per level, the name, "\n");
    // symbolic links are listed but never followed, and the listing stops
    // at a depth of maxListingDepth().
    static QString exploreDirectory(const QDir &folder, int &depth);
    static int maxListingDepth() { return 64; }

    // Number of senders alive (tests).
    int senderCount() const;

private:
    mutable QMutex m_lock; // guards m_senders
    QMap<QString, QList<DVCore::FileMailerManager *>> m_senders; // owned
};

} // namespace CheckpointViaMailNS
