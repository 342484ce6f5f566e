#pragma once
#include "core/plugin/iconfigurator.h"

// The built-in element "ExportMetadata": writes one metadata dataset of a job
// ("MetadataDatasetName") out as a file of its own. The job goes on as the
// data output and the dataset's file as the log output, named after
// "MetadataFilenameBody" and "MetadataFilenameExtension"; the configurator
// frame hands them to the traffic-light connections of the success level
// (success when the dataset was exported, error otherwise).
//
// A job whose dataset can't be exported goes to the "Data" connections whose
// "Error" is "Yes". Without such a connection it fails with an error naming
// the dataset and goes to the problem jobs folder: the frame would otherwise
// remove it with nothing placed.
//
// One job at a time (the base's acquire, serialized execution group).
class ExportMetadata : public DVCore::IConfigurator
{
public:
    ExportMetadata();
    ~ExportMetadata() override;

    QString getName() override;      // "ExportMetadata"
    QString getShortName() override; // "Export metadata"
    bool moveProblemJobOnLogError() override; // false
    void initBeforeStart() override;
    void cleanupBeforeExit() override;
    void cleanupAfterCrash() override;
    void cleanupAfterTermination() override;

    // JobFailed when the job can't be copied, or when its dataset can't be
    // exported and no connection takes the job on error; otherwise
    // JobFinished with the output record filled.
    DVCore::JobResult executeJobImplCustomPart(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                               DVCore::IJTAction action,
                                               DVCore::CustomPartOutput *output,
                                               DVCore::ILogInterface *log) override;

    // True when the element has a traffic-light connection of traffic type
    // "Data" that carries data at the error level.
    bool hasDataErrorConnection(const DVCore::Flow *flow, const QString &elementId);
};
