#pragma once
#include "core/environment/clock.h"
#include "core/jobs/ijtrecords.h"
#include "core/karnel_export.h"
#include "core/transfer/transferlayer.h"
#include <QDateTime>
#include <QList>
#include <QString>

namespace DVCore {

// The kind of server a down record is about.
enum DownType : int {
    DownFtp = 0,  // an FTP server
    DownMail = 1, // a mail server
};

// One server that failed to answer, from the first failed attempt of the
// episode to the latest one.
struct KARNEL_EXPORT DownInfo
{
    QString server;
    DownType downType = DownFtp;
    QDateTime firstFailure;
    qint64 secondsDown = 0; // from firstFailure to the latest failed attempt
};

// One external process that runs now.
struct KARNEL_EXPORT LongProcessInfo
{
    QString processName;
    ClockStamp started; // taken as a stamp: one per job, seldom looked at
    QString flowName;
    QString elementName;
};

// What the administrator alerts use, from the server's preferences (key in
// the comment). A default value has empty texts, no recipients, every flag
// false and every number 0.
struct KARNEL_EXPORT AlertSettings
{
    QString smtpServerAddress;  // "MailSend/SMTPServerAddress"; empty: no alert can be sent
    unsigned smtpPort = 0;      // "MailSend/SMTPPort"
    QString smtpUserName;       // "MailSend/SMTPUserName"
    QString smtpPassword;       // "MailSend/SMTPPassword"; never logged
    bool smtpAuth = false;      // "MailSend/SMTPAuth"
    // "MailSecurity/SMTPSecurity"; the certificate and host name are checked
    // whenever TLS is used.
    TransferSecurity smtpSecurity = TransferSecurity::None;
    QString trustedCertificate; // "MailSecurity/TrustedCertificate": PEM file, or empty
    QString userNameInEmail;    // "MailSend/UserNameInEmails": the sender's display name
    QString replyEmailAddress;  // "MailSend/ReplyEmailAddress": the sender's address
    QList<Email> sendErrorAlertsTo; // "ProblemAlerts/SendProblemAlertsTo": recipient entries
    bool alertProblemFiles = false;    // "ProblemAlerts/ProblemJobArrives"
    bool alertNotFinalizedLog = false; // "ProblemAlerts/ExecutionLogWasNotFinalized"
    bool extProcessFail = false;       // "ProblemAlerts/ExternalProcessFails"
    unsigned alertFTPDown = 0;         // "ProblemAlerts/FTPSiteIsDown": hours; 0: no alert
    unsigned alertMailServerDown = 0;  // "ProblemAlerts/MailServerIsDown": hours; 0: no alert
    unsigned folderIsUnreachable = 0;  // "ProblemAlerts/FolderIsUnreachable": minutes; 0: no alert
    unsigned alertLongProcess = 0;     // "ProblemAlerts/LongProcess": minutes; 0: no alert
};

} // namespace DVCore
