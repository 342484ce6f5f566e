#pragma once
#include "server/elements/builtintool.h"
#include <QString>

// The built-in tool "Uncompress": unpacks a zip or RAR archive or a MIME
// mail file (chosen by the job's suffix, case ignored) into an extraction
// folder of its own in the temporary folder and passes on the unpacked
// content; any other job (also a job folder) goes on unchanged. Protected
// archives are tried without password, then with each of "Passwords" in
// turn (RAR archives with encrypted data are refused whatever the
// password). "RemoveRedundantFolders" steps through folders that hold only
// one item.
//
// Entry names never leave the extraction folder (the archive helpers refuse
// absolute names and ".." parts), and the product placed is one safe name:
// a name without the job's own unique name prefix gets a fresh prefix, so an
// archive entry can never claim the ticket of another job.
//
// Any number of jobs may run at once (execution mode concurrent): each job's
// extraction folder is named after its prefixed name.
class UnCompress : public BuiltInTool
{
public:
    UnCompress();
    ~UnCompress() override;

    QString getName() override;      // "Uncompress"
    QString getShortName() override; // "Uncompress"
    DVCore::TaskCategory getTaskCategory() override; // external processes
    int getExecutionMode() override;                 // concurrent
    bool acquirePlugin() override;                   // always true
    void releasePlugin() override;                   // nothing to release

    // 0 with the unpacked content (or the job itself) as the one product;
    // kCustomPartWaits, with one warning, when a zip or RAR archive could not be
    // unpacked only for room on the temporary disk (a write there ran out
    // of space or quota, or the archive fits the disk but not its free
    // space now, beside what other extractions under way still will
    // write): the job is tried again after the retry interval of
    // unreachable folders; 2 when the job can't be unpacked with any of the
    // passwords (damaged, past the extraction limits, larger than the
    // disk).
    int executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                 DVCore::IJTAction action, ToolInfo *info,
                                 DVCore::ILogInterface *log) override;

    // The kind of a job by the suffix of its name (the text after its last
    // dot, case ignored); a folder is never an archive.
    enum class Kind { None, Zip, Rar, Mime };
    static Kind kindOf(const QString &path);

    // What to place of an extraction folder: the item's path and its name.
    struct Product
    {
        QString path;
        QString name;
    };
    // The choice of the product in `extractionFolder` (see the class
    // comment); `baseName` names the extraction folder itself when it holds
    // other than one item.
    static Product chooseProduct(const QString &extractionFolder, const QString &baseName,
                                 bool removeRedundantFolders);
};
