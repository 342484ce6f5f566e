#pragma once
// The log texts of a pass over POP3 accounts, the same for every element
// that receives mail (the mail receiver and the checkpoint via mail).
#include <QString>

namespace MailReceiveTexts {

inline const QString kStarted = QStringLiteral("Mail receive was started");
inline const QString kPreparing = QStringLiteral("Preparing for mail downloading...");
inline const QString kAborted = QStringLiteral("Mail receive was aborted");
inline const QString kFinished = QStringLiteral("Mail receive was finished");
inline const QString kNoServer =
    QStringLiteral("No mail server specified in Mail receive properties");
inline const QString kNoLogin = QStringLiteral("No login specified in Mail receive properties");
inline const QString kNoPassword =
    QStringLiteral("No password specified in Mail receive properties");
inline const QString kConnecting = QStringLiteral("Connecting to mail server %1...");
inline const QString kConnectFailed =
    QStringLiteral("Failed to connect to mail server; error message: %1");
inline const QString kConnected = QStringLiteral("Connected to mail server %1");
inline const QString kDisconnecting = QStringLiteral("Disconnecting from mail server %1...");
inline const QString kDisconnected = QStringLiteral("Disconnected from mail server %1");
inline const QString kDisconnectFailed =
    QStringLiteral("Failed to disconnect from mail server; error message: %1");
inline const QString kStartedMessage = QStringLiteral("Started receiving message...");
inline const QString kFinishedMessage = QStringLiteral("Finished receiving message");
inline const QString kNoTempFolder = QStringLiteral("Can't create temp folder");
inline const QString kNoAttachment = QStringLiteral(
    "Message '%11' from '%12' has no attachment and stays on the mail server; \"Inject message "
    "as file\" set to \"If no attachments\" or \"Always\" takes its text in as a job");
inline const QString kReceiveFailed =
    QStringLiteral("Failed to receive message; error message: %1");
inline const QString kRemoveFailed = QStringLiteral("Failed to remove message; error message: %1");

} // namespace MailReceiveTexts
