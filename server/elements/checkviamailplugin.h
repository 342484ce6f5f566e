#pragma once
#include "server/elements/sendmailhelper.h"
#include "core/metadata/metadatatodisplay.h"
#include "core/plugin/idravonplugin.h"
#include <QFileInfo>
#include <QList>
#include <QString>

class FlowProcessor;

namespace DVCore {
class IJT;
} // namespace DVCore

namespace CheckpointViaMailNS {

// The sending half of the "Checkpoint via mail" element, a built-in tool:
// mails a job with the element's outgoing connections as possible actions,
// optionally with the job and a report dataset attached and metadata lines,
// then hands the job to the element's reply processor and reports it held.
// Several jobs may run through the one tool at once (task category 1);
// everything of one job lives in that job's run.
class CheckViaMailPlugin : public DVCore::IDravonPlugin, public SendmailHelper
{
public:
    explicit CheckViaMailPlugin(FlowProcessor *processor);
    ~CheckViaMailPlugin() override;

    QString getName() override;      // "CheckpointViaMail"
    QString getShortName() override; // "Checkpoint via mail"
    bool acquirePlugin() override;   // always true
    void releasePlugin() override;   // nothing
    DVCore::TaskCategory getTaskCategory() override; // file transfers
    // JobHeld once the mail was sent (also without a reply processor; the
    // action keeps the addresses, and a job run again after a restart is
    // held for its reply without a second mail); JobHeld with the element
    // recorded as a failed mail transfer when the mail server could not take
    // the mail (the job is released, and mailed, at the retry); JobFailed
    // for a corrupt ticket or no recipients; JobFinished with the element
    // registered as a problem process for the other failures.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    DVCore::JobResult checkJob(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                               DVCore::ILogInterface *log);
    // Appends the ticket's e-mail information to the recipients and body.
    void AddEmailInfo(const DVCore::IJT *ticket, QString &recipients, QString &body);
    // Prepares the job attachment (a copy, or a zipped copy of a job
    // folder); on failure the sender is removed and the problem registered.
    bool prepareAttachment(const QFileInfo &jobFile, QString &description, const QString &tempFolder,
                           DVCore::ILogInterface *log, QString &displayName, const DVCore::Flow *flow,
                           QString &attachmentPath);
    QList<DVCore::MetadataToDisplay> getMetadataToDisplay(const DVCore::Flow *flow,
                                                          const DVCore::IJT *ticket,
                                                          const QString &definitions,
                                                          const QString &propertyName);

private:
    FlowProcessor *m_pFlowProcessor = nullptr; // not owned
};

} // namespace CheckpointViaMailNS
