#pragma once
#include "server/elements/transferjobretries.h"
#include "core/plugin/iconfigurator.h"
#include <QDir>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

namespace DVCore {
class FileMailerManager;
} // namespace DVCore

// The built-in "Mail send" element: one mail per job through the server's
// SMTP settings ("MailSend/..."), to the element's e-mail info recipients
// (and the ticket's, with "AttachedEmailInfo"), optionally with the job
// attached (a file as it is, a job folder as one zip archive). The
// configurator frame then places the job along the traffic-light
// connections by the result level set here. A relay that can't be reached
// holds the element's jobs until the mail retry; a message the relay puts
// off (a 4xx answer, as greylisting gives) waits alone for its own retry
// while the other jobs' mails go on.
//
// One instance serves the jobs of all flows, several at once, each on its
// own job thread; per-job data lives in the send's locals and its mailer.
// m_mutex guards the map of running mailers; stop() and abortWork() (the
// flow processor's thread, the job thread pool's watchdog) call a mailer's
// abort under it (a leaf: an atomic flag and the transfer's wake), while
// the send's own thread is blocked in that mailer; the send removes and
// deletes its mailer under the same mutex afterwards.
//
// Texts from the job (subject, job name) never add a header line: line
// breaks in the subject and attachment name become spaces, and the mailer
// refuses recipients that hold them.
class MailSend : public DVCore::IConfigurator
{
public:
    MailSend();
    ~MailSend() override;

    QString getName() override;      // "MailSend"
    QString getShortName() override; // "Mail send"
    bool acquirePlugin() override;   // always true: any number of jobs at once
    bool acquirePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    void releasePlugin() override;
    void releasePlugin(const QString &flowId, const QString &elementId,
                       const DVCore::IJT *ticket) override;
    DVCore::TaskCategory getTaskCategory() override; // file transfers
    // Aborts every running send of the flow.
    void stop(const QString &flowId) override;
    // Aborts the first running send whose job is at `path`; false when none.
    bool abortWork(const QString &path) override;
    int getExecutionMode() override;   // concurrent
    bool moveProblemJobOnLogError() override; // false

    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // Removes every entry of the mailer from the flow's list and deletes it.
    void removeFileMailerManager(DVCore::FileMailerManager *mailer, const QString &flowId);
    // A copy of the job folder, zipped for attaching; its path, or empty.
    // `name` receives the attachment name (".zip" appended).
    QString compressFolder(const QDir &temp, const QString &folder, DVCore::ILogInterface *log,
                           QString &name, bool strip);
    // A copy of the job in a new folder of its own in `temp`, under its
    // name with every character outside printable ASCII replaced by "_";
    // its path, or empty. `name` receives the attachment name (the job's
    // name, without its unique name prefix with `strip`).
    QString moveToTempAndRemoveNonASCIIChars(const QDir &temp, const QString &path,
                                             DVCore::ILogInterface *log, QString &name,
                                             bool strip);
    // One line per entry below `dir` ("   " per level, the name, "\n"),
    // each folder followed by its own entries. Symbolic links are listed,
    // never entered.
    static QString exploreDirectory(const QDir &dir, int &depth);
    // The "CCAddresses" text as the mail writes it: spaces removed, "," and
    // ";" each replaced by ", ".
    static QString formatCcAddresses(const QString &text);

    // The number of sends running now (tests).
    int runningSends() const;
    // The jobs whose message the relay put off (a 4xx answer), waiting for
    // their own retry after "Retry mail transfers after".
    const TransferJobRetries &retries() const { return m_retries; }

private:
    DVCore::FileMailerManager *addMailer(const QString &flowId, const QString &path,
                                         DVCore::ILogInterface *log);

    mutable QMutex m_mutex; // guards m_mailers
    QMap<QString, QList<DVCore::FileMailerManager *>> m_mailers; // flow id → running sends
    TransferJobRetries m_retries;
};
