#pragma once
#include "core/flow/flowobject.h"
#include "core/jobs/ijtaction.h"
#include "core/metadata/metadata.h"
#include "core/plugin/idravonplugin.h"
#include <QString>

class FlowProcessor;

namespace DVCore {
class Flow;
class IFileFilter;
class IJT;
class ILogInterface;
struct OccurrenceFullInfo;
} // namespace DVCore

// What a metadata pickup tool hands to its pickup algorithm for one job.
// Lives for one call of the tool; a plain value.
struct PickupInfo
{
    DVCore::MetadataType metadataType = DVCore::MetadataXML; // the tool's kind of dataset
    QString tempFolder;                    // action property "TempServerFolder"
    QString sourceFile;                    // the job (action property "SourceFileName")
    QString outputFolder;                  // path of the output folder
    DVCore::FlowObject toolObject;         // the pickup element
    DVCore::FlowObject connection;         // its one outgoing connection
    DVCore::FlowObject outputFolderObject; // the connection's destination
    DVCore::IJTAction action;              // the job's active action
    QString datasetName;                   // "MetadataDatasetName" as stored
    bool synchronizeExif = false;          // "SynchronizeExifFields"
    QString outputFolderId;                // unique id of the output folder
    const DVCore::OccurrenceFullInfo *occurrence = nullptr; // "Processed"; owned by the tool
    QString moduleName;                    // the tool's short name
};

// One way of finding a job's metadata. applyAlgorithm runs on the pickup's
// job thread and returns JobFinished or JobFailed; the job's own ticket
// belongs to the caller and is never changed (its updated copies are).
class PickupAlgorithm
{
public:
    virtual ~PickupAlgorithm();
    virtual DVCore::JobResult applyAlgorithm(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                             DVCore::ILogInterface *log, PickupInfo *info) = 0;
};

// "Metadata alongside asset": asset and metadata arrive as two jobs; the
// first one waits in the element's PickupFileManager for the other.
class AlgorithmAlongside : public PickupAlgorithm
{
public:
    explicit AlgorithmAlongside(FlowProcessor *processor); // not owned
    DVCore::JobResult applyAlgorithm(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, PickupInfo *info) override;

private:
    FlowProcessor *m_pProcessor;
};

// "Metadata embedded in asset": the XMP packet inside the asset (XMP
// pickups only). Stateless.
class AlgorithmEmbeddedIn : public PickupAlgorithm
{
public:
    DVCore::JobResult applyAlgorithm(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, PickupInfo *info) override;
};

// "Metadata refers to asset": the job is the metadata; "MetadataAssetPath"
// names the asset, which must lie inside the metadata job's folder.
// Stateless.
class AlgorithmRefersTo : public PickupAlgorithm
{
public:
    DVCore::JobResult applyAlgorithm(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, PickupInfo *info) override;

    // The asset path for a metadata job in `jobFolder` (absolute): a
    // relative path is taken from that folder. Empty when the path leaves
    // the folder, before or after symbolic links are resolved, or nothing
    // exists there; otherwise the item's path with links resolved.
    static QString confinedAssetPath(const QString &assetPath, const QString &jobFolder);
    // The asset path made absolute from `jobFolder` and cleaned of "." and
    // ".." (links not resolved).
    static QString cleanAssetPath(const QString &assetPath, const QString &jobFolder);
    // True when `path` lies below `folder` (both absolute, same form).
    static bool isInside(const QString &path, const QString &folder);
};

// One folder of the metadata search in a job folder. A plain value.
struct FolderInfo
{
    QString path;  // absolute folder path
    int level = 1; // 1 for the job folder, one more per sub-folder step
};

// "Metadata in job folder asset": the job is a job folder holding its
// metadata file. Stateless.
class AlgorithmInJobFolder : public PickupAlgorithm
{
public:
    DVCore::JobResult applyAlgorithm(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, PickupInfo *info) override;

    // Breadth first down to `depth` levels: all files of a level before any
    // of the next, each level in file-system order, hidden entries and
    // symbolic links left out; only plain files are offered to the filter.
    // The absolute path of the first file the filter accepts; empty when
    // none does or the filter is null.
    static QString findMetadataFile(const QString &folder, int depth, DVCore::IFileFilter *filter);
};
