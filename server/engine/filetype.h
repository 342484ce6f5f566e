#pragma once
#include "core/plugin/idravonplugin.h"
#include <QString>
#include <QStringList>
#include <memory>

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
class PcExchange;
struct OccurrenceFullInfo;
} // namespace DVCore

namespace Saroc {

// The file type tool ("FileType"): gives a job the extension of the chosen
// file type and moves it into the folder at the end of its one outgoing
// connection, setting there the Mac file type and creator codes that the
// type and creator table gives for that extension.
//
// Threads: job threads run executeJobImpl, designer threads getData. The
// element keeps no state between calls; the table is immutable.
class FileType : public DVCore::IDravonPlugin
{
public:
    // `table`: the type and creator table to use; null means the process's
    // current table (DVCore::PcExchange::current()) at each call.
    explicit FileType(std::shared_ptr<const DVCore::PcExchange> table = nullptr);

    QString getName() override;      // "FileType"
    QString getShortName() override; // "File type"
    // The program names of the table's records, in table order, whatever is
    // asked: the choices of the "FileType" property.
    QStringList getData(const QString &request, DVCore::ILogInterface *log,
                        const QString &argument) override;
    // JobFinished when the job was placed; JobFailed for a configuration or
    // input fault or a failed move. The job is never held.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    using DVCore::IDravonPlugin::moveFile;
    // Moves the job to `target` (the prefix is stripped when the destination
    // is a strip folder), gives the placed job an updated ticket in state
    // Moved with `occurrence`, and sets type and creator when both are given.
    DVCore::JobResult moveFile(const QString &source, const QString &target,
                               const DVCore::IJT *ticket, DVCore::ILogInterface *log,
                               const QString &macType, const QString &macCreator,
                               const QString &destinationUniqueId,
                               const DVCore::OccurrenceFullInfo &occurrence);

    // The extension (with its ".", case as found) a job gets: the first name
    // pattern in the parentheses of `fileType` when it has a ".", else the
    // job's own complete suffix; none for a folder job.
    static QString extensionFor(const QString &jobName, bool isFolder, const QString &fileType);
    // The job's name up to its first "." followed by the extension in lower
    // case; a single safe name.
    static QString newJobName(const QString &jobName, const QString &extension);

private:
    std::shared_ptr<const DVCore::PcExchange> table() const;

    const std::shared_ptr<const DVCore::PcExchange> m_pTable; // null: the current table
};

} // namespace Saroc
