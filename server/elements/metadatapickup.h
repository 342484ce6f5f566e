#pragma once
#include "core/metadata/metadata.h"
#include "core/plugin/idravonplugin.h"
#include <memory>

class FlowProcessor;
class AlgorithmAlongside;
class AlgorithmInJobFolder;
class AlgorithmRefersTo;
class AlgorithmEmbeddedIn;

// The frame of the four metadata pickup tools: checks the job and the flow,
// collects the element's settings and runs the pickup algorithm that the
// element's "MetadataPickupMode" names; the algorithm attaches the metadata
// to the asset as a dataset and places the asset in the one output folder.
// The server registers one instance per tool under getName(). Jobs run one
// at a time per tool (serialized, the base's acquire); the algorithms keep
// no state between jobs.
class MetadataPickupTool : public DVCore::IDravonPlugin
{
public:
    // `processor` (not owned) answers the pickup file managers of the
    // active flows.
    explicit MetadataPickupTool(FlowProcessor *processor);
    ~MetadataPickupTool() override;

    // JobFinished (the asset was placed, or the job waits for its partner)
    // or JobFailed.
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;

    // The kind of dataset the tool creates.
    virtual DVCore::MetadataType getMetadataType() const = 0;

private:
    std::unique_ptr<AlgorithmAlongside> m_pAlongside;
    std::unique_ptr<AlgorithmInJobFolder> m_pInJobFolder;
    std::unique_ptr<AlgorithmRefersTo> m_pRefersTo;
    std::unique_ptr<AlgorithmEmbeddedIn> m_pEmbeddedIn;
};

// "XMLPickup": XML datasets.
class XMLPickup : public MetadataPickupTool
{
public:
    explicit XMLPickup(FlowProcessor *processor);
    QString getName() override;      // "XMLPickup"
    QString getShortName() override; // "XML pickup"
    DVCore::MetadataType getMetadataType() const override;
};

// "JDFPickup": JDF datasets.
class JDFPickup : public MetadataPickupTool
{
public:
    explicit JDFPickup(FlowProcessor *processor);
    QString getName() override;      // "JDFPickup"
    QString getShortName() override; // "JDF pickup"
    DVCore::MetadataType getMetadataType() const override;
};

// "XMPPickup": XMP datasets; the only tool that takes metadata embedded in
// the asset.
class XMPPickup : public MetadataPickupTool
{
public:
    explicit XMPPickup(FlowProcessor *processor);
    QString getName() override;      // "XMPPickup"
    QString getShortName() override; // "XMP pickup"
    DVCore::MetadataType getMetadataType() const override;
};

// "OpaquePickup": opaque datasets (any file kept as it is).
class OpaquePickup : public MetadataPickupTool
{
public:
    explicit OpaquePickup(FlowProcessor *processor);
    QString getName() override;      // "OpaquePickup"
    QString getShortName() override; // "Opaque pickup"
    DVCore::MetadataType getMetadataType() const override;
};
