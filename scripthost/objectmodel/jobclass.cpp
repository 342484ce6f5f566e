/*
 * Lets a script read, change, route and create jobs by turning Apple events into calls on the
 * script API. A property table and a handler table tie the class to the event dispatch; a handler
 * receives a resolved token, takes the job out of it, reads its parameters from the event and
 * writes any result to the reply. Jobs travel back to the script as object specifiers built by
 * jobGetter: by unique ID for an ASJob, by file name for any other job. The globals gJobObject and
 * gWendroObject are shared state: the first decides which job keeps a contested file name, and
 * several handlers refuse to work while the second is null.
 */
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/asjob.h"
#include "scripthost/objectmodel/asobjectcollection.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/joblist.h"
#include "scriptapi/job/occurrence.h"
#include "core/files/applefiles.h"
#include <QDir>
#include <QFileInfo>
#include <limits>

// The job class ('sJob'): the job the script was handed, jobs of its family
// and jobs the script made. Every handler translates between descriptors and
// one call on the script API job.

namespace {

// These codes are compared with what arrives in tokens and events, so changing a value cuts off
// the scripts that send it. The enum is unscoped with DescType beneath it, which lets the
// constants serve directly as case labels, class codes and parameter keywords.
enum : DescType {
    cJob = aeCode("sJob"),
    cDataset = aeCode("mDat"),
    cConnection = aeCode("sCon"),
    // Properties.
    pPath = aeCode("Path"),
    // Shares its code with keyName below. The two do not clash, because this one is compared with
    // a token's property and the other looks up a parameter inside an event.
    pName = aeCode("sNam"),
    pIsFile = aeCode("jFiE"),
    pIsFolder = aeCode("jFoE"),
    pExtension = aeCode("jExt"),
    pMacType = aeCode("jMaT"),
    pMacCreator = aeCode("jMaC"),
    pHierarchyPath = aeCode("jHiP"),
    pEmailAddresses = aeCode("jEmA"),
    pEmailBody = aeCode("jEmB"),
    pJobState = aeCode("jJoS"),
    pNameProper = aeCode("jPrN"),
    pFileCount = aeCode("jFCo"),
    pByteCount = aeCode("jBCo"),
    pUserName = aeCode("jUNa"),
    pUniqueNamePrefix = aeCode("jUnp"),
    pArrivalStamp = aeCode("jArS"),
    pPriority = aeCode("jPRi"),
    pPrivateDataTags = aeCode("jPDt"),
    pDatasetTags = aeCode("jDsT"),
    // Parameters of the commands.
    keyName = aeCode("sNam"),
    keyExtension = aeCode("sExt"),
    keyCreateFolder = aeCode("sCrF"),
    keyPath = aeCode("sPth"),
    keyLevel = aeCode("sLev"),
    keyConnection = aeCode("jpCo"),
    keyFolderNames = aeCode("sFnm"),
    keyMessage = aeCode("sMes"),
    keyPrivateTag = aeCode("PrTg"),
    keyPrivateValue = aeCode("PrVl"),
    keyDatasetModel = aeCode("dMol"),
    keyDatasetTag = aeCode("dTag"),
    keyDatasetValue = aeCode("dVal"),
    keyWritable = aeCode("dWri"),
    keyVariable = aeCode("vVrb"),
    keyWendro = aeCode("vWnd"),
    keyOtherJob = aeCode("sAjb"),
    keyOccurrenceType = aeCode("sOCt")
};

// For handlers that only ask the job something. The cast gives null when the token holds no object
// or one of another class, so callers have to test the result before using it.
JobBasic *readingJob(const MOSLToken &token)
{
    return qobject_cast<JobBasic *>(token.tokenObject);
}

// For handlers that alter or route the job. It demands the narrower type Job, so an object that is
// merely a JobBasic can be read through readingJob but is refused here with null.
Job *changingJob(const MOSLToken &token)
{
    return qobject_cast<Job *>(token.tokenObject);
}

// A count the script reads as an unsigned 32-bit integer: a 'long' while it
// fits one, else a double-precision real, so a large value is never cut.
OSErr countDesc(AEDesc &out, double value)
{
    // The upper bound is inclusive: 2147483647 still goes out as a long, while 2147483648 becomes
    // a real. Negative values take the real branch as well.
    if (value >= 0 && value <= double(std::numeric_limits<qint32>::max()))
        out = AEDesc::fromLong(qint32(value));
    else
        out = AEDesc::fromDouble(value);
    return noErr;
}

// The items of a list as texts, in order; reading stops at the first item
// that is missing or does not convert, whose error is returned with the
// texts read so far.
OSErr listTexts(const AEDesc &listDesc, QStringList &texts)
{
    long count = 0;
    OSErr err = AECountItems(listDesc, count);
    if (err != noErr)
        return err;
    // Apple event lists count from 1, hence the inclusive upper bound. The wildcard type fetches
    // each item as it is and leaves the conversion to AEDescToQString. With three items of which
    // the second does not convert, texts holds the first one and the second's error is returned.
    for (long i = 1; i <= count; ++i) {
        AEDesc item;
        err = AEGetNthDesc(listDesc, i, typeWildCard, nullptr, item);
        QString text;
        if (err == noErr)
            err = AEDescToQString(item, text);
        if (err != noErr)
            return err;
        texts << text;
    }
    return noErr;
}

// An optional text parameter: empty when absent or unreadable.
QString optionalString(const AEDesc &event, AEKeyword key)
{
    QString text;
    // The error is dropped on purpose, and clearing makes the result independent of whatever a
    // failed read left in text. Callers therefore cannot tell an absent parameter from an empty
    // one.
    if (getEventParamString(event, key, text) != noErr)
        text.clear();
    return text;
}

// Selects the job call made by sendJob. Data and Log also make the level a required parameter.
enum class Send { Single, Filter, Data, Log };

// The members of the send family that take a required path, a name and
// (for data and log) a level.
OSErr sendJob(const MOSLToken &token, const AEDesc &event, Send kind)
{
    // The job and the required parameters are checked before anything is sent, so an error return
    // from here means that no send was started.
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    QString path;
    OSErr err = getEventParamString(event, keyPath, path);
    if (err != noErr)
        return err;
    int level = 0;
    if (kind == Send::Data || kind == Send::Log) {
        err = getEventParamInt(event, keyLevel, level);
        if (err != noErr)
            return err;
    }
    // The name is optional and reaches the job as an empty string when absent. The path is
    // converted only now, since scripts may hand over paths that are not in POSIX form, while the
    // job calls below are given POSIX ones.
    const QString name = optionalString(event, keyName);
    path = ensurePosixPath(path);
    switch (kind) {
    case Send::Single:
        job->sendToSingle(path, name);
        break;
    case Send::Filter:
        job->sendToFilter(path, name);
        break;
    case Send::Data:
        job->sendToData(level, path, name);
        break;
    case Send::Log:
        job->sendToLog(level, path, name);
        break;
    }
    return noErr;
}

// Shared body of the two fail commands; retry picks the job call. The message is required and is
// read before the job is checked, so a missing message is reported even when the token holds no
// usable job.
OSErr failJob(const MOSLToken &token, const AEDesc &event, bool retry)
{
    QString message;
    const OSErr err = getEventParamString(event, keyMessage, message);
    if (err != noErr)
        return err;
    // Optional, and wrapped in a QVariant for the call. When the parameter is absent the job
    // receives a variant holding an empty string, not an invalid variant.
    const QString extra = optionalString(event, keyExtension);
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    if (retry)
        job->failAndRetry(message, QVariant(extra));
    else
        job->fail(message, QVariant(extra));
    return noErr;
}

// The result type the script asked for, which selects both the job's getter and the descriptor
// type of the reply.
enum class Evaluate { String, Number, Boolean, Date };

// Shared body of the four variable commands. It needs only a readable job, reads the variable
// text, resolves the optional context object and then converts the getter's result for the reply.
OSErr evaluateVariable(const MOSLToken &token, const AEDesc &event, AEDesc &reply,
                       Evaluate kind)
{
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    QString variable;
    OSErr err = getEventParamString(event, keyVariable, variable);
    if (err != noErr)
        return err;
    QObject *wendro = nullptr;
    // The parameter is looked up first so that leaving it out is no error: wendro then stays null
    // and is passed on as such. Once it is present it must resolve to an object, otherwise the
    // command fails instead of evaluating without the context the script named.
    if (event.find(keyWendro)) {
        MOSLToken wendroToken;
        err = MOSLReferenceParam(event, keyWendro, wendroToken);
        if (err != noErr)
            return err;
        if (!wendroToken.tokenObject)
            return errAENoSuchObject;
        wendro = wendroToken.tokenObject;
    }
    switch (kind) {
    case Evaluate::String:
        return AEDescFromQString(reply, job->getVariableAsString(variable, wendro).toString());
    case Evaluate::Number:
        reply = AEDesc::fromDouble(job->getVariableAsNumber(variable, wendro).toDouble());
        return noErr;
    case Evaluate::Boolean:
        return AEDescFromBool(reply, job->getVariableAsBoolean(variable, wendro).toBool());
    // A date goes back as text, not as a date descriptor, so the script receives whatever toString
    // yields.
    case Evaluate::Date:
        return AEDescFromQString(reply, job->getVariableAsDate(variable, wendro).toString());
    }
    return noErr;
}

// The job another reference parameter names ('sAjb').
OSErr otherJob(const AEDesc &event, QObject *&other)
{
    // Hands back the object as a plain QObject, but only after the cast to JobBasic has succeeded.
    // On success other is therefore never null, and the callers can pass it on without a test of
    // their own.
    MOSLToken token;
    const OSErr err = MOSLReferenceParam(event, keyOtherJob, token);
    if (err != noErr)
        return err;
    other = qobject_cast<JobBasic *>(token.tokenObject);
    return other ? noErr : errAENoSuchObject;
}

} // namespace

// --- ASJob ---------------------------------------------------------------------------

ASJob::ASJob(const Job &job) : Job(job)
{
    // The base part is a copy of the given job. Registration happens during construction because
    // jobGetter puts the unique ID into the specifier it builds for this object.
    initIndex();
}

ASJob::~ASJob() = default;

void ASJob::initIndex()
{
    // The collection assigns the ID under which this job is entered. When there is no collection
    // the job is not entered anywhere and m_UniqueId is not assigned here.
    if (ASObjectCollection *jobs = getJobCollection(getEnvironment(), getLogInterface()))
        m_UniqueId = jobs->enterWithUniqueId(this);
}

// --- Tables ----------------------------------------------------------------------------

const MOSLPropertyEntry kJobProperties[] = {
    {pAll, 1},           {pPath, 0},          {pName, 0},           {pIsFile, 0},
    {pIsFolder, 0},      {pExtension, 0},     {pMacType, 0},        {pMacCreator, 0},
    {pHierarchyPath, 1}, {pEmailAddresses, 1}, {pEmailBody, 1},     {pJobState, 0},
    {pNameProper, 0},    {pFileCount, 0},     {pByteCount, 0},      {pUserName, 0},
    {pUniqueNamePrefix, 0}, {pArrivalStamp, 0}, {pPriority, 1},     {pPrivateDataTags, 0},
    {pDatasetTags, 0},   {kMOSLEndOfTable, kMOSLEndOfTable}};

// The handlers share one signature and are declared ahead of their definitions so that the table
// below can name them. That table works by position: jobCreatePath belongs in slot 14 because that
// is its row in the event table. A change to the event rows has to be mirrored there, or the later
// handlers end up beside the wrong commands. A null slot means that the job class supplies no
// handler for that row.
OSErr jobCreatePath(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToNull(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToSingle(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToLog(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendTo(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToFilter(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobSendToFolderFilter(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobFail(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobFailAndRetry(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobWritePrivateData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobReadPrivateData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobCreateDataset(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobAssociateDataset(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobEmbeddedDataset(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobEvalVarAsString(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobEvalVarAsNumber(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobEvalVarAsBool(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobEvalVarAsDate(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobRefreshArrivalStamp(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobCheckSameFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobStartNewFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobJoinFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobObtainJobsInFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobObtainOccurrences(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr jobObtainMostROccurrence(const MOSLToken &token, const AEDesc &event, AEDesc &reply);

// One slot per row of the event table.
const MOSLCommandHandler kJobHandlers[kEventTableRows] = {
    MOSLGeneralCount,          // 0 cnte
    MOSLGeneralExists,         // 1 doex
    nullptr, nullptr,          // 2 oapp, 3 rapp
    MOSLGeneralGetData,        // 4 getd
    MOSLGeneralSetData,        // 5 setd
    nullptr, nullptr,          // 6 clos, 7 crel
    environmentLogMessage,     // 8 Slog
    nullptr, nullptr, nullptr, nullptr, nullptr, // 9 gePV .. 13 GlUL
    jobCreatePath,             // 14 jCrP
    jobSendToNull,             // 15 jSeN
    jobSendToSingle,           // 16 jSeS
    jobSendToData,             // 17 jSeD
    jobSendToLog,              // 18 jSeL
    jobSendTo,                 // 19 jSeT
    jobFail,                   // 20 jFai
    jobWritePrivateData,       // 21 PrWr
    jobReadPrivateData,        // 22 PrRd
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 23 CrDM .. 28 PuSt
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 29 PuBo .. 34 CoAI
    nullptr, nullptr,          // 35 fnRa, 36 fnAp
    wendroFailProcess,         // 37 fPrc
    jobSendToFolderFilter,     // 38 jSFF
    jobSendToFilter,           // 39 jSeF
    jobFailAndRetry,           // 40 jFar
    jobCreateDataset,          // 41 CrDt
    jobAssociateDataset,       // 42 Dasc
    jobEmbeddedDataset,        // 43 EmDa
    jobEvalVarAsString,        // 44 vEas
    jobEvalVarAsNumber,        // 45 vEan
    jobEvalVarAsBool,          // 46 vEab
    jobEvalVarAsDate,          // 47 vEad
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 48 HaTa .. 54 PsDa
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,          // 55 PsLT .. 60 RPro
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,          // 61 fsFp .. 66 eEtr
    jobRefreshArrivalStamp,    // 67 rARs
    jobCheckSameFamily,        // 68 chSF
    jobStartNewFamily,         // 69 sNeF
    jobJoinFamily,             // 70 jOFa
    jobObtainJobsInFamily,     // 71 ojiF
    jobObtainOccurrences,      // 72 oOcs
    jobObtainMostROccurrence,  // 73 oMRo
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 74 CTyp .. 80 ObSb
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 81 ObSd .. 87 eDsS
    nullptr};                  // the closing row

// --- Specifiers ----------------------------------------------------------------------

OSErr createNewJob(Job *job, AEDesc &desc)
{
    // Wraps the job in an object token and lets jobGetter build the specifier, so that the choice
    // between unique ID and file name is made in one place.
    MOSLToken token;
    InitObjectMOSLToken(token, cJob, job);
    return jobGetter(token, desc);
}

OSErr ASGetJob(AEDesc &desc)
{
    // When there is no current job, jobGetter finds no object in the token and the caller gets
    // errAENoSuchObject.
    return createNewJob(gJobObject, desc);
}

// --- Callbacks -------------------------------------------------------------------------

OSErr jobGetter(const MOSLToken &token, AEDesc &out)
{
    // Clearing first means that a failure further down does not leave an old descriptor in out.
    // The token's kind then decides the answer: a specifier for the job itself, or the value of
    // one property.
    out = AEDesc();
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    if (token.tokenKind != kMOSLPropertyToken) {
        AEDesc container;
        OSErr err = applicationContainer(container);
        if (err != noErr)
            return err;
        // A job made by the script is identified by its unique ID, not its name, so two made jobs
        // with the same file name, or with no path at all, stay distinct.
        if (auto *made = qobject_cast<ASJob *>(job))
            return CreateObjSpecifier(cJob, container, formUniqueID,
                                      AEDesc::fromLong(made->getUniqueId()), false, out);
        // Named by its file name; the name is registered for the run so the
        // specifier finds this job again, whichever job it is. Another
        // object over the current job's own file (a family member, say)
        // leaves the name with the current job.
        const QString path = QDir::cleanPath(job->getPath());
        // Cleaning the path beforehand matters for folders. QFileInfo gives an empty file name for
        // "/in/Job/", whereas the cleaned "/in/Job" gives "Job".
        const QString name = QFileInfo(path).fileName();
        // Only a full Job can be registered. The current job is skipped too, as is a job whose
        // cleaned path equals the current job's; these still get a specifier by name, but without
        // a new entry.
        auto *handedOut = qobject_cast<Job *>(job);
        if (handedOut && handedOut != gJobObject
            && !(gJobObject && QDir::cleanPath(gJobObject->getPath()) == path))
            ASRegisterJobName(name, handedOut);
        return CreateObjSpecifierFormNameUTF16(cJob, container, name, out);
    }
    switch (token.tokenProperty) {
    case pPath:
        // Scripts see the path in HFS form. The commands that accept a path run it through
        // ensurePosixPath, so a value read here can be handed back to them.
        return AEDescFromQString(out, DVCore::AppleFiles::posixPath2HFSPath(job->getPath()));
    case pName:
        return AEDescFromQString(out, job->getName());
    case pIsFile:
        return AEDescFromBool(out, job->isFile());
    case pIsFolder:
        return AEDescFromBool(out, job->isFolder());
    case pExtension:
        return AEDescFromQString(out, job->getExtension());
    case pMacType:
        return AEDescFromQString(out, job->getMacType());
    case pMacCreator:
        return AEDescFromQString(out, job->getMacCreator());
    case pHierarchyPath:
        return AEDescFromQStringList(out, job->getHierarchyPath());
    case pEmailAddresses:
        return AEDescFromQStringList(out, job->getEmailAddresses());
    case pEmailBody:
        return AEDescFromQString(out, job->getEmailBody());
    case pJobState:
        return AEDescFromQString(out, job->getJobState());
    case pNameProper:
        return AEDescFromQString(out, job->getNameProper());
    case pFileCount:
        return countDesc(out, double(job->getFileCount()));
    case pByteCount:
        return countDesc(out, double(job->getByteCount()));
    case pUserName:
        return AEDescFromQString(out, job->getUserName());
    case pUniqueNamePrefix:
        return AEDescFromQString(out, job->getUniqueNamePrefix());
    case pArrivalStamp:
        // The stamp is made unsigned before it is widened. A 32-bit value of -1 would thus be
        // reported as 4294967295, which is beyond the range of a long and so goes out as a real.
        return countDesc(out, double(quint32(job->getArrivalStamp())));
    case pPriority:
        return AEDescFromInt(out, job->getPriority());
    case pPrivateDataTags:
        return AEDescFromQStringList(out, job->getPrivateDataTags());
    case pDatasetTags:
        return AEDescFromQStringList(out, job->getDatasetTags());
    // Answers with the class code itself, wrapped as a type descriptor; the job is not consulted.
    case pBestType:
        out = AEDesc::fromType(typeType, cJob);
        return noErr;
    default:
        return errAENoSuchObject;
    }
}

// Handles the properties a script may assign. Anything else, including pAll, ends in
// errAENoSuchObject, and so does a job that can only be read.
OSErr jobSetter(const MOSLToken &token, const AEDesc &value)
{
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    switch (token.tokenProperty) {
    case pEmailAddresses:
    case pHierarchyPath: {
        QStringList texts;
        const OSErr err = listTexts(value, texts);
        // The list is assigned before the error is looked at. If the third item does not convert,
        // the job receives the first two texts and the script still gets the error.
        if (token.tokenProperty == pEmailAddresses)
            job->setEmailAddresses(texts);
        else
            job->setHierarchyPath(texts);
        return err;
    }
    case pEmailBody:
    case pJobState: {
        QString text;
        const OSErr err = AEDescToQString(value, text);
        if (err != noErr)
            return err;
        // Reached only after the conversion succeeded, so unlike the lists above, a value that
        // cannot be read leaves the old text in place.
        if (token.tokenProperty == pEmailBody)
            job->setEmailBody(text);
        else
            job->setJobState(text);
        return noErr;
    }
    case pPriority: {
        AEDesc number;
        // Coercing first guarantees that the data copied below is exactly a 32-bit integer,
        // matching the size of priority. A value that cannot be coerced leaves the job's priority
        // unchanged.
        const OSErr err = AECoerceDesc(value, typeSInt32, number);
        if (err != noErr)
            return err;
        qint32 priority = 0;
        AEGetDescData(number, &priority, sizeof priority);
        job->setPriority(priority);
        return noErr;
    }
    default:
        return errAENoSuchObject;
    }
}

// Resolves an element that the script names inside a job. Datasets are the elements looked up
// here, and the name given by the script is used as the dataset's tag.
OSErr jobAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name,
                      MOSLToken &out)
{
    if (!gWendroObject)
        return errAENoSuchObject;
    if (desiredClass != cDataset)
        return noErr;
    JobBasic *job = readingJob(container);
    if (!job)
        return errAENoSuchObject;
    QString text;
    const OSErr err = AEDescToQString(name, text);
    if (err != noErr)
        return err;
    InitObjectMOSLToken(out, cDataset, job->getDataset(text));
    return noErr;
}

// --- Commands ----------------------------------------------------------------------------

OSErr jobCreatePath(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    if (!gWendroObject)
        return errAENoSuchObject;
    QString name;
    QString extension;
    // Each parameter is optional on its own, but one of the two must be readable. Presence is
    // remembered separately from content, because an empty text is treated differently from a
    // missing parameter below.
    const bool hasName = getEventParamString(event, keyName, name) == noErr;
    const bool hasExtension = getEventParamString(event, keyExtension, extension) == noErr;
    if (!hasName && !hasExtension)
        return errAENoSuchObject;
    // Optional: the returned error is ignored and the flag starts out false.
    bool createFolder = false;
    getEventParamBool(event, keyCreateFolder, createFolder);
    Job *job = changingJob(token);
    if (!job)
        return noErr;
    QString path;
    // A name that is not empty wins over an extension. With an empty name and the extension "pdf",
    // the path comes from createPathWithExtension. When neither has content, the command succeeds
    // without writing a reply.
    if (!name.isEmpty())
        path = job->createPathWithName(name, createFolder);
    else if (!extension.isEmpty())
        path = job->createPathWithExtension(extension, createFolder);
    else
        return noErr;
    return AEDescFromQString(reply, DVCore::AppleFiles::posixPath2HFSPath(path));
}

OSErr jobSendToNull(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    // The path is optional here, in contrast to the other send commands. Without it,
    // ensurePosixPath is given an empty string.
    job->sendToNull(ensurePosixPath(optionalString(event, keyPath)));
    return noErr;
}

OSErr jobSendToSingle(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return sendJob(token, event, Send::Single);
}

OSErr jobSendToFilter(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return sendJob(token, event, Send::Filter);
}

OSErr jobSendToData(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return sendJob(token, event, Send::Data);
}

OSErr jobSendToLog(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return sendJob(token, event, Send::Log);
}

OSErr jobSendTo(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    // Kept apart from sendJob because the destination is a reference that must be resolved to a
    // Connection. The parameters are read first, so their errors take precedence over the one for
    // an unusable job or connection.
    QString path;
    OSErr err = getEventParamString(event, keyPath, path);
    if (err != noErr)
        return err;
    const QString name = optionalString(event, keyName);
    MOSLToken connectionToken;
    err = MOSLReferenceParam(event, keyConnection, connectionToken);
    if (err != noErr)
        return err;
    Job *job = changingJob(token);
    auto *connection = qobject_cast<Connection *>(connectionToken.tokenObject);
    // A reference that names no connection is an error the script sees,
    // not a send that silently did nothing.
    if (!job || !connection)
        return errAENoSuchObject;
    job->sendTo(connection, ensurePosixPath(path), name);
    return noErr;
}

OSErr jobSendToFolderFilter(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    qCDebug(lcObjectModelTrace) << "jobSendToFolderFilter function";
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    AEDesc namesDesc;
    OSErr err = AEGetParamDesc(event, keyFolderNames, typeAEList, namesDesc);
    if (err != noErr)
        return err;
    QStringList names;
    long count = 0;
    // Counting separately keeps two cases apart: a list that cannot be counted is an error, while
    // a bad item merely ends the reading. For the items "A", one that does not convert, and "C",
    // the job is sent with just "A".
    err = AECountItems(namesDesc, count);
    if (err != noErr)
        return err;
    listTexts(namesDesc, names); // keeps the texts before a bad item
    QString path;
    err = getEventParamString(event, keyPath, path);
    if (err != noErr)
        return err;
    job->sendToFolderFilter(names, ensurePosixPath(path), optionalString(event, keyName));
    return noErr;
}

OSErr jobFail(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return failJob(token, event, false);
}

OSErr jobFailAndRetry(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    return failJob(token, event, true);
}

OSErr jobWritePrivateData(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    Job *job = changingJob(token);
    AEDesc tagDesc;
    AEDesc valueDesc;
    // A missing parameter is an error, checked together with the job. Both parameters are fetched
    // with the wildcard type, so a number, for example, is not rejected at this point; whether it
    // can serve as text is decided by the conversion below.
    if (!gWendroObject || !job
        || AEGetParamDesc(event, keyPrivateTag, typeWildCard, tagDesc) != noErr
        || AEGetParamDesc(event, keyPrivateValue, typeWildCard, valueDesc) != noErr)
        return errAENoSuchObject;
    QString tag;
    QString value;
    // Both texts must convert before the job is touched, so a tag is not stored without its value.
    if (AEDescToQString(tagDesc, tag) != noErr || AEDescToQString(valueDesc, value) != noErr)
        return noErr;
    job->setPrivateData(tag, value);
    return noErr;
}

OSErr jobReadPrivateData(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    JobBasic *job = readingJob(token);
    AEDesc tagDesc;
    // Reading private data works on any JobBasic, whereas writing it requires a Job.
    if (!gWendroObject || !job
        || AEGetParamDesc(event, keyPrivateTag, typeWildCard, tagDesc) != noErr)
        return errAENoSuchObject;
    QString tag;
    if (AEDescToQString(tagDesc, tag) != noErr)
        return noErr;
    return AEDescFromQString(reply, job->getPrivateData(tag));
}

OSErr jobCreateDataset(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    QString model;
    const OSErr err = getEventParamString(event, keyDatasetModel, model);
    if (err != noErr)
        return err;
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    // The script receives a specifier for the new dataset, built by createNewDataset in the same
    // spirit as createNewJob does for jobs.
    return createNewDataset(qobject_cast<Dataset *>(job->createDataset(model)), reply);
}

OSErr jobAssociateDataset(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    QString tag;
    OSErr err = getEventParamString(event, keyDatasetTag, tag);
    if (err != noErr)
        return err;
    MOSLToken datasetToken;
    err = MOSLReferenceParam(event, keyDatasetValue, datasetToken);
    if (err != noErr)
        return err;
    Job *job = changingJob(token);
    // Any object the script can refer to may have been resolved here, and setDataset is handed a
    // plain object pointer. The class code in the token is what keeps, say, a job from being
    // attached as a dataset.
    if (!job || !datasetToken.tokenObject || datasetToken.tokenClass != cDataset)
        return errAENoSuchObject;
    job->setDataset(tag, datasetToken.tokenObject);
    return noErr;
}

OSErr jobEmbeddedDataset(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    // This flag is required: leaving it out is an error, unlike the create-folder flag of
    // jobCreatePath. A readable job is enough even when a writable dataset is requested.
    bool writable = false;
    const OSErr err = getEventParamBool(event, keyWritable, writable);
    if (err != noErr)
        return err;
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    return createNewDataset(qobject_cast<Dataset *>(job->getEmbeddedDataset(writable)), reply);
}

OSErr jobEvalVarAsString(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    return evaluateVariable(token, event, reply, Evaluate::String);
}

OSErr jobEvalVarAsNumber(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    return evaluateVariable(token, event, reply, Evaluate::Number);
}

OSErr jobEvalVarAsBool(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    return evaluateVariable(token, event, reply, Evaluate::Boolean);
}

OSErr jobEvalVarAsDate(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    return evaluateVariable(token, event, reply, Evaluate::Date);
}

OSErr jobRefreshArrivalStamp(const MOSLToken &token, const AEDesc &, AEDesc &)
{
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    job->refreshArrivalStamp();
    return noErr;
}

OSErr jobCheckSameFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    // The other job is resolved before this one is checked, so a bad reference is reported first.
    // Neither job is changed, hence readingJob.
    QObject *other = nullptr;
    const OSErr err = otherJob(event, other);
    if (err != noErr)
        return err;
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    return AEDescFromBool(reply, job->isSameFamily(other));
}

OSErr jobStartNewFamily(const MOSLToken &token, const AEDesc &, AEDesc &)
{
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    job->startNewFamily();
    return noErr;
}

OSErr jobJoinFamily(const MOSLToken &token, const AEDesc &event, AEDesc &)
{
    QObject *other = nullptr;
    const OSErr err = otherJob(event, other);
    if (err != noErr)
        return err;
    // Only the job the command is addressed to has to be changeable. The other one merely names
    // the family and may be a plain JobBasic.
    Job *job = changingJob(token);
    if (!job)
        return errAENoSuchObject;
    job->joinFamily(other);
    return noErr;
}

OSErr jobObtainJobsInFamily(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    QObject *other = nullptr;
    OSErr err = otherJob(event, other);
    if (err != noErr)
        return err;
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    // The list is built in a local and moved to the reply at the end, so an error on one member
    // does not leave a partial list behind. If the job returns no JobList, the script gets an
    // empty list, not an error.
    AEDesc list;
    AECreateList(false, list);
    if (auto *family = qobject_cast<JobList *>(job->getJobsInFamily(other))) {
        for (Job *member : family->jobs()) {
            AEDesc specifier;
            // Going through createNewJob also registers the member's file name where that applies,
            // which is what allows the script to use the returned specifier in later commands.
            err = createNewJob(member, specifier);
            if (err != noErr)
                return err;
            // Index 0 appends, so the specifiers keep the order of the family list.
            AEPutDesc(list, 0, specifier);
        }
    }
    reply = list;
    return noErr;
}

OSErr jobObtainOccurrences(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    const QString type = optionalString(event, keyOccurrenceType);
    AEDesc list;
    AECreateList(false, list);
    auto *occurrences = qobject_cast<Occurrence8::OccurrenceList *>(job->getOccurrences(type));
    // A result that is not an occurrence list counts as zero, which gives the script an empty
    // list. The type filter is optional and is passed as an empty string when absent.
    const int count = occurrences ? occurrences->getCount() : 0;
    for (int i = 0; i < count; ++i) {
        AEDesc specifier;
        const OSErr err = createNewOccurrence(
            qobject_cast<Occurrence8::Occurrence *>(occurrences->at(i)), specifier);
        if (err != noErr)
            return err;
        AEPutDesc(list, 0, specifier);
    }
    reply = list;
    return noErr;
}

OSErr jobObtainMostROccurrence(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    JobBasic *job = readingJob(token);
    if (!job)
        return errAENoSuchObject;
    auto *occurrence = qobject_cast<Occurrence8::Occurrence *>(
        job->getMostRecentOccurrence(optionalString(event, keyOccurrenceType)));
    // A single occurrence has no counterpart to an empty list, so finding none is reported as an
    // error.
    if (!occurrence)
        return errAENoSuchObject;
    return createNewOccurrence(occurrence, reply);
}

// --- The application's make ----------------------------------------------------------

OSErr makeNewJob(const AEDesc &data, AEDesc &reply)
{
    reply = AEDesc();
    // A record carries properties of the new job, no origin path.
    QString path;
    // Three forms of input are told apart. Null data and a record both leave the path empty, and
    // anything else must convert to text and is taken as the origin path.
    if (!data.isNull() && data.type() != typeAERecord) {
        const OSErr err = AEDescToQString(data, path);
        if (err != noErr)
            return err;
        path = ensurePosixPath(path);
    }
    Wendro *wendro = gWendroObject;
    if (!wendro)
        return errAENoSuchObject;
    auto *made = qobject_cast<Job *>(wendro->newJob(path));
    if (!made)
        return errAENoSuchObject;
    // The copy as ASJob is what enters the job in the collection and gives it a unique ID. The
    // reply then refers to it by that ID, even if no path was given.
    auto *job = new ASJob(*made);
    if (data.type() == typeAERecord) {
        MOSLToken all;
        InitObjectMOSLToken(all, cJob, job);
        // The token is turned into one for the property pAll, so that the record is applied by the
        // same general handler as a script's own set command. Calling jobSetter directly would
        // fail, since it has no case for pAll.
        all.tokenKind = kMOSLPropertyToken;
        all.tokenProperty = pAll;
        AEDesc setEvent = AEDesc::appleEvent(aeCode("core"), aeCode("setd"));
        setEvent.put(keyAEData, data);
        AEDesc ignored;
        // The properties are applied before the specifier is built. If that fails, the script gets
        // the error and the reply stays empty.
        const OSErr err = MOSLGeneralSetData(all, setEvent, ignored);
        if (err != noErr)
            return err;
    }
    // A fresh token is needed because the one above was switched to a property. With an object
    // token, jobGetter returns a specifier for the job, not a property value.
    MOSLToken token;
    InitObjectMOSLToken(token, cJob, job);
    return jobGetter(token, reply);
}
