/*
 * Runs a metadata pickup job and holds the four concrete tools, which differ only in their names
 * and in the kind of dataset they report. A job passes through a series of checks on ticket,
 * action, input file and flow, and the first one that fails ends it with JobFailed. What the
 * checks find is gathered in one PickupInfo, and the algorithm chosen by the element's pickup mode
 * does the actual work and decides the job's result. Each run is bracketed by initBeforeStart()
 * and cleanupBeforeExit(), on the failure paths as well.
 */
#include "server/elements/metadatapickup.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include "server/elements/pickupalgorithms.h"
#include <QFileInfo>

using namespace DVCore;

// Builds all four algorithms at once, whatever mode an element uses later, since the mode is read
// per job. Only the alongside algorithm is given the flow processor.
MetadataPickupTool::MetadataPickupTool(FlowProcessor *processor)
    : m_pAlongside(new AlgorithmAlongside(processor))
    , m_pInJobFolder(new AlgorithmInJobFolder)
    , m_pRefersTo(new AlgorithmRefersTo)
    , m_pEmbeddedIn(new AlgorithmEmbeddedIn)
{
}

// Defined here and not in the header: the unique_ptr members need the complete algorithm classes
// to delete them, and the header only declares those.
MetadataPickupTool::~MetadataPickupTool() = default;

JobResult MetadataPickupTool::executeJobImpl(const Flow *flow, const IJT *ticket,
                                             ILogInterface *log)
{
    const QString context = QStringLiteral("MetadataPickupTool::executeJobImpl");
    initBeforeStart();
    // The one way out on failure after initBeforeStart(), so the clean-up can't be forgotten. It
    // reports through log_assert and not through `log`, which may itself be the missing argument.
    auto fail = [&](const QString &text) {
        log_assert(text, context);
        cleanupBeforeExit();
        return JobFailed;
    };
    if (!flow || !ticket || !log)
        return fail(QStringLiteral("Missing flow, ticket or log interface"));
    log->log(SevProgress, QStringLiteral("Picking up metadata..."), false);

    const IJTAction action = ticket->getActiveAction();
    if (action.isNull())
        return fail(QStringLiteral("Missing ActiveAction"));
    const QString sourceFile = action.getProperty(XMLKey::SOURCEFILENAME);
    const QFileInfo source(sourceFile);
    // exists() follows a symbolic link, so a link whose target is gone gives false there; the
    // isSymLink() test still lets such a link through as a job.
    if (sourceFile.isEmpty() || !(source.exists() || source.isSymLink()))
        return fail(QStringLiteral("Input file does not exists: ") + sourceFile);
    const FlowObject element = flow->getFlowObject(action.getProperty(XMLKey::OBJECTID));
    if (element.isNull())
        return fail(QStringLiteral("Missing metadata tool object in the flow"));
    const QList<FlowObject> outgoing =
        flow->getOutgoingConnections(element.getProperty(XMLKey::ID_));
    // None and two or more fail alike, so first() below has an entry to return and the destination
    // is never ambiguous.
    if (outgoing.size() != 1)
        return fail(QStringLiteral("Metadata tool should have only one outgoing connection"));
    const FlowObject connection = outgoing.first();
    const FlowObject destination =
        flow->getFlowObject(connection.getFieldAsString(XMLKey::DESTOBJECT));
    if (destination.isNull())
        return fail(QStringLiteral("Missing metadata tool output folder in the flow"));
    const QString outputFolder = destination.getFolderPath(false);
    if (outputFolder.isEmpty() || !QFileInfo(outputFolder).isDir())
        return fail(QStringLiteral("Folder for outgoing connection does not exist: ") + outputFolder);

    // Lives on this stack frame and is passed on by address, as is `info`; both are valid only
    // until applyAlgorithm() returns.
    OccurrenceFullInfo occurrence(XMLKey::OCCURRENCEPROCESSED, flow, getName(), &action);
    occurrence.OutElement = destination.getFieldAsString(XMLKey::NAME);
    occurrence.ConnectionType = connection.getFieldAsString(XMLKey::TYPE);

    PickupInfo info;
    info.metadataType = getMetadataType();
    info.tempFolder = action.getProperty(XMLKey::TEMPSERVERFOLDER);
    info.sourceFile = sourceFile;
    info.outputFolder = outputFolder;
    info.toolObject = element;
    info.connection = connection;
    info.outputFolderObject = destination;
    info.action = action;
    info.datasetName = element.getFieldAsString(XMLKey::MD_DATASETNAME);
    info.synchronizeExif = element.getFieldAsBool(XMLKey::MD_SYNCHRONIZEEXIF);
    info.outputFolderId = destination.getUniqueId();
    info.occurrence = &occurrence;
    info.moduleName = getShortName();

    // A mode that matches none of the four values, an empty one included, leaves `algorithm` null
    // and fails the job; there is no default mode.
    const QString mode = element.getFieldAsString(XMLKey::MD_PICKUPMODE);
    PickupAlgorithm *algorithm = nullptr;
    if (mode == XMLValues::PICKUPMODE_ALONGSIDE)
        algorithm = m_pAlongside.get();
    else if (mode == XMLValues::PICKUPMODE_INJOBFOLDER)
        algorithm = m_pInJobFolder.get();
    else if (mode == XMLValues::PICKUPMODE_REFERSTO)
        algorithm = m_pRefersTo.get();
    else if (mode == XMLValues::PICKUPMODE_EMBEDDEDIN)
        algorithm = m_pEmbeddedIn.get();
    if (!algorithm)
        return fail(QStringLiteral("Can not find appropriate algorithm"));

    const JobResult result = algorithm->applyAlgorithm(flow, ticket, log, &info);
    cleanupBeforeExit();
    return result;
}

// --- The four tools ------------------------------------------------------------

XMLPickup::XMLPickup(FlowProcessor *processor)
    : MetadataPickupTool(processor)
{
    m_ready = true;
}

QString XMLPickup::getName()
{
    return QStringLiteral("XMLPickup");
}

QString XMLPickup::getShortName()
{
    return QStringLiteral("XML pickup");
}

// Read by executeJobImpl() through the base class; this value is what makes the shared algorithms
// produce XML datasets for this tool.
MetadataType XMLPickup::getMetadataType() const
{
    return MetadataXML;
}

JDFPickup::JDFPickup(FlowProcessor *processor)
    : MetadataPickupTool(processor)
{
    m_ready = true;
}

QString JDFPickup::getName()
{
    return QStringLiteral("JDFPickup");
}

QString JDFPickup::getShortName()
{
    return QStringLiteral("JDF pickup");
}

MetadataType JDFPickup::getMetadataType() const
{
    return MetadataJDF;
}

XMPPickup::XMPPickup(FlowProcessor *processor)
    : MetadataPickupTool(processor)
{
    m_ready = true;
}

QString XMPPickup::getName()
{
    return QStringLiteral("XMPPickup");
}

QString XMPPickup::getShortName()
{
    return QStringLiteral("XMP pickup");
}

MetadataType XMPPickup::getMetadataType() const
{
    return MetadataXMP;
}

OpaquePickup::OpaquePickup(FlowProcessor *processor)
    : MetadataPickupTool(processor)
{
    m_ready = true;
}

QString OpaquePickup::getName()
{
    return QStringLiteral("OpaquePickup");
}

QString OpaquePickup::getShortName()
{
    return QStringLiteral("Opaque pickup");
}

MetadataType OpaquePickup::getMetadataType() const
{
    return MetadataOpaque;
}
