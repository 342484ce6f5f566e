/*
 * Backs the script view of a job with a ticket that is either borrowed or owned, and reads names,
 * files, ticket data, datasets, variables and family members through it. The constructors settle
 * the ticket, its ownership flag, the flow and the element id, and the other methods build on
 * these. File questions start from the ticket's active file name, while log messages are stamped
 * with the flow and element before they go out. Variable requests meet in one pipeline that
 * parses, checks, evaluates and formats, after which thin wrappers convert the text to the type
 * the script wants.
 */
#include "scriptapi/job/jobbasic.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/iframeworkentriesmanager.h"
#include "scriptapi/job/joblist.h"
#include "scriptapi/job/occurrence.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/ivariableevaluator.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/metadata/embeddedxmpmetadata.h"
#include <QDateTime>
#include <QFileInfo>

namespace {

// The file or folder name of a path, also for a path ending in "/".
QString fileNameOf(const QString &path)
{
    return DVCore::FileManager::getFileDirOrDriveName(path);
}

// A four-character code that is all zero bytes names no type: empty.
QString withoutNulls(const QString &code)
{
    // One non-null character is enough to return the code whole, with any null characters it also
    // holds. A code of four nulls, or one with no characters, falls through to the empty result.
    for (const QChar c : code) {
        if (!c.isNull())
            return code;
    }
    return QString();
}

// Argument names every reference may carry besides its definition's.
QStringList allowedArguments(const VariableDefinition &definition)
{
    // The list grows with the definition. An indexed Date accepts its own names plus Index,
    // Separator, Prefix, Suffix, Format and the six text arguments; a plain Boolean accepts its
    // own names and nothing else.
    QStringList allowed = definition.arguments + definition.requiredArguments;
    if (definition.indexed) {
        allowed << QStringLiteral("Index") << QStringLiteral("Separator")
                << QStringLiteral("Prefix") << QStringLiteral("Suffix");
    }
    if (definition.type == VariableType::Date)
        allowed << QStringLiteral("Format");
    if (definition.type == VariableType::Rational)
        allowed << QStringLiteral("Precision");
    // Indexed variables take the text arguments whatever their type, so an indexed Rational
    // accepts Case while a single Rational doesn't.
    if (definition.indexed || definition.type == VariableType::Text) {
        allowed << QStringLiteral("Space") << QStringLiteral("Case") << QStringLiteral("After")
                << QStringLiteral("Before") << QStringLiteral("Segment")
                << QStringLiteral("Search");
    }
    return allowed;
}

// The two values fill the placeholders %14 and %15 of the message. %11 is the property name, which
// logVariableError adds itself, so callers don't pass it.
VariableError variableError(const QString &message, const QString &p14,
                            const QString &p15 = QString())
{
    VariableError error;
    error.message = message;
    error.p14 = p14;
    error.p15 = p15;
    return error;
}

} // namespace

// --- Construction ------------------------------------------------------------------

JobBasic::JobBasic()
{
    setObjectName(QStringLiteral("Job"));
}

// Wraps a given ticket and derives the element id and flow from it. With a null ticket the job
// gets an empty one in the processing state and owns it, whatever ownsTicket said, so later calls
// have a ticket to work on; the constructor then returns before any element or flow is looked up.
JobBasic::JobBasic(DVCore::IJT *ticket, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log, bool ownsTicket)
    : FrameworkObject(frame, log), m_pTicket(ticket), m_OwnsTicket(ownsTicket)
{
    setObjectName(QStringLiteral("Job"));
    if (!m_pTicket) {
        m_pTicket = DVCore::IJT::createEmptyIJT();
        m_pTicket->setState(DVCore::IJTStateProcessing);
        m_OwnsTicket = true;
        log_assert(QStringLiteral("Job ticket is not available. Created dummy job ticket"),
                   QStringLiteral("JobBasic::JobBasic"));
        return;
    }
    // The cast makes the call go through a const ticket, so no non-const overload of
    // getActiveAction can be picked for what is just a read.
    const DVCore::IJTAction action = static_cast<const DVCore::IJT *>(m_pTicket)->getActiveAction();
    if (action.isNull())
        return;
    m_ElementId = action.getProperty(DVCore::XMLKey::OBJECTID);
    // The flow is found by the name stored in the ticket. Without a manager the lookup is skipped,
    // and messages then go out without flow and element names.
    if (IFrameworkEntriesManager::Use manager{})
        m_pFlow = manager->getFlowByName(m_pTicket->getFlowName());
}

// Starts a job from scratch, with a ticket of its own that the destructor deletes. The flow's name
// and id are written into the ticket, whereas the element id is kept in this object and not in the
// ticket. A null flow is accepted and leaves both ticket fields untouched.
JobBasic::JobBasic(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
    , m_pTicket(DVCore::IJT::createEmptyIJT())
    , m_OwnsTicket(true)
    , m_pFlow(flow)
    , m_ElementId(elementId)
{
    setObjectName(QStringLiteral("Job"));
    m_pTicket->setState(DVCore::IJTStateProcessing);
    if (m_pFlow) {
        m_pTicket->setFlowName(m_pFlow->getFlowName());
        m_pTicket->setFlowId(m_pFlow->getId());
    }
}

// An owned ticket is duplicated with createUpdated, because two owners of one pointer would delete
// it twice. A borrowed ticket is shared, so a change made through one job shows in the other. Both
// jobs refer to the same embedded dataset object in either case.
JobBasic::JobBasic(const JobBasic &other)
    : FrameworkObject(other.m_pEnvironment, other.m_pLogInterface)
    , m_pTicket(other.m_OwnsTicket && other.m_pTicket ? other.m_pTicket->createUpdated()
                                                      : other.m_pTicket)
    , m_OwnsTicket(other.m_OwnsTicket)
    , m_pFlow(other.m_pFlow)
    , m_ElementId(other.m_ElementId)
    , m_PropertyName(other.m_PropertyName)
    , m_pEmbeddedDataset(other.m_pEmbeddedDataset)
{
    setObjectName(QStringLiteral("Job"));
}

JobBasic &JobBasic::operator=(const JobBasic &other)
{
    if (this == &other)
        return *this;
    // The new ticket is obtained before the old one is deleted and before any member changes, so
    // an exception while copying leaves this job as it was.
    DVCore::IJT *ticket = other.m_OwnsTicket && other.m_pTicket ? other.m_pTicket->createUpdated()
                                                                : other.m_pTicket;
    if (m_OwnsTicket)
        delete m_pTicket;
    m_pTicket = ticket;
    m_OwnsTicket = other.m_OwnsTicket;
    setEnvironment(other.m_pEnvironment);
    setLogInterface(other.m_pLogInterface);
    m_pFlow = other.m_pFlow;
    m_ElementId = other.m_ElementId;
    m_PropertyName = other.m_PropertyName;
    m_pEmbeddedDataset = other.m_pEmbeddedDataset;
    return *this;
}

// A borrowed ticket is left to its owner. The embedded dataset isn't written back here: that takes
// a call of finishEmbeddedDataset.
JobBasic::~JobBasic()
{
    if (m_OwnsTicket)
        delete m_pTicket;
}

// --- Logging -----------------------------------------------------------------------

QString JobBasic::elementName() const
{
    // The name is looked up on each call and not stored. It is empty without a flow or element id,
    // and also when the flow has no object with that id.
    if (!m_pFlow || m_ElementId.isEmpty())
        return QString();
    const DVCore::FlowObject element = m_pFlow->getFlowObject(m_ElementId);
    return element.isNull() ? QString() : element.getFieldAsString(DVCore::XMLKey::NAME);
}

// The message is taken by value, so the stamping works on a copy and the caller's message stays
// unchanged. Use the returned message for what was actually sent. Without a flow the two fields
// keep what the caller put there.
DVCore::LogMessage JobBasic::logMessage(DVCore::LogMessage message, bool problem)
{
    if (m_pFlow) {
        message.flow = m_pFlow->getFlowName();
        message.element = elementName();
    }
    return sendLogMessage(message, problem);
}

// The full form that the other log overloads end in. The level is the numeric value of a
// DVCore::Severity and is cast as it is; extra becomes the message's argument text. The message is
// sent with the problem flag off.
DVCore::LogMessage JobBasic::log(int level, const QString &message, const QString &outFile,
                                 const QString &outFolder, const QVariant &extra)
{
    DVCore::LogMessage logged;
    logged.severity = static_cast<DVCore::Severity>(level);
    logged.operation = message;
    logged.argument = Environment::convertExtraArgument(extra);
    logged.outfile = outFile;
    logged.outfolder = outFolder;
    return logMessage(logged, false);
}

// Does the same as the script overload with an extra value, but hands the logged message back to
// C++ callers.
DVCore::LogMessage JobBasic::logVariant(int level, const QString &message, const QVariant &extra)
{
    return log(level, message, QString(), QString(), extra);
}

void JobBasic::log(int level, const QString &message)
{
    // The extra value is a variant holding an empty string and not an invalid variant, so the
    // conversion sees a string here too.
    log(level, message, QString(), QString(), QVariant(QString()));
}

void JobBasic::log(int level, const QString &message, const QVariant &extra)
{
    log(level, message, QString(), QString(), extra);
}

// The order of the items is a contract with the message texts: they stand for %11 to %16 in turn.
// For property Bar and an error with just p14 set to Foo, the joined list is "Bar,,,Foo,," before
// conv is taken into account. Dropping an empty item would shift the later ones to the wrong
// placeholder.
void JobBasic::logVariableError(const VariableError &error)
{
    const QStringList items{m_PropertyName, error.p12, error.p13,
                            error.p14,      error.p15, error.p16};
    QStringList converted;
    for (const QString &item : items)
        converted.append(conv(item));
    DVCore::LogMessage message;
    message.severity = DVCore::SevWarning;
    message.operation = error.message;
    message.argument = converted.join(QLatin1Char(','));
    logMessage(message, false);
}

// Goes to the entries manager and not to the job's log, and is dropped when there is no manager.
void JobBasic::debugMessage(int level, const QString &message, const QStringList &arguments)
{
    if (IFrameworkEntriesManager::Use manager{})
        manager->debugMessage(level, message, arguments);
}

// --- Names and files ---------------------------------------------------------------

QString JobBasic::getPath() const
{
    // The file methods below all start here. Without a ticket the path is empty, which they pass
    // on as an ordinary path.
    return m_pTicket ? m_pTicket->getActiveFileName() : QString();
}

QString JobBasic::getName() const
{
    return DVCore::FileManager::fileNameWithoutPrefix(fileNameOf(getPath()));
}

// Cuts at the last dot of the name without its prefix: "a.tar.gz" gives "a.tar" and ".profile"
// gives "". Folders are treated the same way, so a folder "set.v2" becomes "set".
QString JobBasic::getNameProper() const
{
    const QString name = getName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString JobBasic::getExtension() const
{
    // Works on the file name with its prefix still on. "a.tar.gz" gives "gz"; a name without a dot
    // and one ending in a dot both give an empty extension.
    const QString name = fileNameOf(getPath());
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Empty in two cases a caller can't tell apart: the file information can't be read, or the code
// consists of null characters.
QString JobBasic::getMacType() const
{
    QString type;
    QString creator;
    if (!DVCore::FileExtensionManager::getFileInfo(getPath(), type, creator))
        return QString();
    return withoutNulls(type);
}

QString JobBasic::getMacCreator() const
{
    // The lookup delivers both codes at once, so the type has to be received even though just the
    // creator is used.
    QString type;
    QString creator;
    if (!DVCore::FileExtensionManager::getFileInfo(getPath(), type, creator))
        return QString();
    return withoutNulls(creator);
}

bool JobBasic::isType(const QString &extension) const
{
    return DVCore::FileExtensionManager::isType(getPath(), extension);
}

bool JobBasic::isFile() const
{
    const QString path = getPath();
    // A path that doesn't exist is neither file nor folder, so a false here doesn't mean isFolder
    // is true. QFileInfo follows symbolic links, so a link to a file counts as a file.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool JobBasic::isFolder() const
{
    const QString path = getPath();
    return !path.isEmpty() && QFileInfo(path).isDir();
}

int JobBasic::getFileCount() const
{
    return DVCore::FileHandler::getFileCount(getPath());
}

qint64 JobBasic::getByteCount() const
{
    return DVCore::FileHandler::getByteCount(getPath());
}

QString JobBasic::getUniqueNamePrefix() const
{
    // The counterpart of getName: both start from the same file name, one taking the prefix and
    // the other what remains without it.
    return DVCore::FileManager::getPrefix(fileNameOf(getPath()));
}

// --- Ticket data -------------------------------------------------------------------

QStringList JobBasic::getHierarchyPath() const
{
    // One leading slash is dropped so that it doesn't produce an empty first segment: "/A/B" gives
    // A and B. Other empty parts are kept, so "A/" gives A and "", and an empty path gives a list
    // with one empty segment, not an empty list. The ticket is used unchecked from here on, so
    // these getters need a job that has one.
    QString path = m_pTicket->getLocationPath();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.split(QLatin1Char('/'));
}

QStringList JobBasic::getEmailAddresses() const
{
    return m_pTicket->getEmailAddresses();
}

QString JobBasic::getEmailBody() const
{
    return m_pTicket->getEmailBody();
}

QString JobBasic::getJobState() const
{
    return m_pTicket->getJobState();
}

QString JobBasic::getPrivateData(const QString &tag) const
{
    return m_pTicket->getPrivateData(tag);
}

QStringList JobBasic::getPrivateDataTags() const
{
    return m_pTicket->getAllPrivateTags();
}

QString JobBasic::getUserName() const
{
    DVCore::IJFSubmitInfo info;
    m_pTicket->getSubmitInfo(info);
    return info.userName;
}

double JobBasic::getArrivalStamp() const
{
    // Keeps the low 32 bits and reads them as unsigned, so 0x100000005 becomes 5 and 0xFFFFFFFF
    // becomes 4294967295 and not -1. A double holds each such value exactly, which an int return
    // could not.
    return double(quint32(m_pTicket->getArrivalStamp() & 0xFFFFFFFFULL));
}

int JobBasic::getPriority() const
{
    return m_pTicket->getPriority();
}

// --- Datasets ----------------------------------------------------------------------

QObject *JobBasic::getDataset(const QString &tag)
{
    // Nothing is remembered in the job here, unlike the embedded dataset below.
    return Dataset::wrap(m_pTicket->getDataset(tag), m_pEnvironment, getLogInterface());
}

QObject *JobBasic::getEmbeddedDataset(bool writable)
{
    // As long as the first wrapper is there, later calls get the same object. The value of
    // writable therefore counts on the call that creates it and is not looked at afterwards.
    if (m_pEmbeddedDataset)
        return m_pEmbeddedDataset.data();
    DVCore::Metadata *metadata = m_pTicket->getEmbeddedDataset(writable);
    auto *embedded = dynamic_cast<DVCore::EmbeddedXMPMetadata *>(metadata);
    // The cast fails for a null result as well as for metadata of another kind. Deleting covers
    // both, since deleting null does nothing, and the script gets null.
    if (!embedded) {
        delete metadata;
        return nullptr;
    }
    m_pEmbeddedDataset = new DatasetEmbeddedXMP(embedded, m_pEnvironment, getLogInterface());
    return m_pEmbeddedDataset.data();
}

void JobBasic::finishEmbeddedDataset()
{
    // Does nothing when the script never asked for the embedded dataset. It has to run before the
    // job's file is passed on if changes to the metadata are to be in it.
    if (m_pEmbeddedDataset)
        m_pEmbeddedDataset->finishWriting();
}

QStringList JobBasic::getDatasetTags() const
{
    return m_pTicket->getAllDatasetTags();
}

// --- Variables ---------------------------------------------------------------------

QString JobBasic::textForVariable(const QString &variableText, QObject *s, bool &ok)
{
    // Tells the callers whether the evaluation was reached. It stays false on each early return
    // and turns true once the evaluator has run, so an empty text with ok set is a result and one
    // without it is a failure.
    ok = false;
    // The manager's operations find nothing until it has been made.
    DVCore::VariableManager *manager = DVCore::VariableManager::instance();
    Variable variable;
    QList<VariableError> errors;
    if (!manager->getParsedVariable(variableText, variable, errors)) {
        // The parser may refuse a text without giving a reason; a general error is added so that
        // the refusal still shows in the log.
        if (errors.isEmpty()) {
            errors.append(variableError(
                QStringLiteral("Unknown parse error in variable %14 in property %11"),
                variableText));
        }
        for (const VariableError &error : errors)
            logVariableError(error);
        return QString();
    }
    VariableDefinition definition;
    if (!manager->getVariableDefinition(variable.name, definition)) {
        logVariableError(variableError(
            QStringLiteral("Encountered unknown variable %14 in property %11"), variable.name));
        return QString();
    }
    // Stops at the first missing argument, so a reference lacking two of them logs one warning.
    // The check comes before the script is built, which can then count on the required arguments.
    for (const QString &required : definition.requiredArguments) {
        if (!variable.findArgument(required)) {
            logVariableError(variableError(
                QStringLiteral("Required argument %14 is missing in variable %15 in property %11"),
                required, variable.name));
            return QString();
        }
    }
    // Names are compared exactly, including their case: "index" is refused where "Index" is
    // allowed.
    const QStringList allowed = allowedArguments(definition);
    for (const Argument &argument : variable.arguments) {
        if (!allowed.contains(argument.name)) {
            logVariableError(variableError(
                QStringLiteral("Variable %14 has improper argument name %15 in property %11"),
                variable.name, argument.name));
            return QString();
        }
    }
    const QString script = manager->getScriptForVariable(variable, definition, errors);
    // Errors stop the evaluation even if a script was produced. A blank script without errors also
    // ends here, and then this method logs nothing.
    if (script.trimmed().isEmpty() || !errors.isEmpty()) {
        for (const VariableError &error : errors)
            logVariableError(error);
        return QString();
    }
    DVCore::IVariableEvaluator *evaluator = DVCore::IVariableEvaluator::instance();
    if (!evaluator) {
        logVariableError(variableError(
            QStringLiteral("Can't evaluate variable %14. Variable evaluator is not ready"),
            variable.name));
        return QString();
    }
    // The cast gives null for a null s and for an object of another class. The evaluation then
    // gets no flow and an empty element id; the job's own flow and element are not used in their
    // place.
    const auto *element = qobject_cast<WendroBasic *>(s);
    const QVariant value = evaluator->evaluate(
        script, element ? element->flow() : nullptr,
        element ? element->elementId() : QString(), m_pTicket, getLogInterface(), variableText);
    // Set before the value is checked, so a variable that evaluates to nothing counts as a success
    // with empty text and leaves just a debug entry. An unknown variable, by contrast, fails with
    // a warning.
    ok = true;
    if (!value.isValid()) {
        log_debug(QStringLiteral("Can't evaluate variable ") + variable.name,
                  QStringLiteral("JobBasic::getTextForVariable"));
        return QString();
    }
    // Formatting errors are logged as warnings but don't undo the success: the text is returned
    // with ok still true.
    const QString text = manager->formatResult(value, variable, definition, errors);
    for (const VariableError &error : errors)
        logVariableError(error);
    return text;
}

QVariant JobBasic::getTextForVariable(const QString &variable)
{
    return getTextForVariable(variable, nullptr);
}

QVariant JobBasic::getTextForVariable(const QString &variable, QObject *s)
{
    // An invalid variant reports a failure to the script, which can so be told from a variable
    // whose text is empty.
    bool ok = false;
    const QString text = textForVariable(variable, s, ok);
    // An empty text, not null: the script sees "".
    return ok ? QVariant(text.isNull() ? QString(QLatin1String("")) : text) : QVariant();
}

QVariant JobBasic::getOperandForVariable(const QString &variable)
{
    return getOperandForVariable(variable, nullptr);
}

// Converts the text by the type in the variable's own definition. textForVariable hands back just
// the text, so the reference is parsed and its definition looked up a second time to learn that
// type.
QVariant JobBasic::getOperandForVariable(const QString &variableText, QObject *s)
{
    bool ok = false;
    const QString text = textForVariable(variableText, s, ok);
    if (!ok)
        return QVariant();
    DVCore::VariableManager *manager = DVCore::VariableManager::instance();
    Variable variable;
    QList<VariableError> errors;
    if (!manager->getParsedVariable(variableText, variable, errors)) {
        for (const VariableError &error : errors)
            logVariableError(error);
        return QVariant();
    }
    VariableDefinition definition;
    if (!manager->getVariableDefinition(variable.name, definition)) {
        logVariableError(variableError(
            QStringLiteral("Encountered unknown variable %14 in property %11"), variable.name));
        return QVariant();
    }
    return DVCore::VariableManager::convertToJSType(text, definition.type, false);
}

// Unlike getOperandForVariable, the caller chooses the type and the definition's type plays no
// part; the last argument of the conversion also differs, true here and false there. The int must
// be the value of a VariableType, as it is cast straight back.
QVariant JobBasic::typedVariable(const QString &variable, QObject *s, int type)
{
    bool ok = false;
    const QString text = textForVariable(variable, s, ok);
    if (!ok)
        return QVariant();
    return DVCore::VariableManager::convertToJSType(text, static_cast<VariableType>(type), true);
}

QVariant JobBasic::getVariableAsString(const QString &variable)
{
    // With no element given, the variable is evaluated without flow or element; the overload
    // taking s supplies them.
    return typedVariable(variable, nullptr, int(VariableType::Text));
}

QVariant JobBasic::getVariableAsString(const QString &variable, QObject *s)
{
    return typedVariable(variable, s, int(VariableType::Text));
}

QVariant JobBasic::getVariableAsNumber(const QString &variable)
{
    // A variable defined as Text is also converted as a Rational here, and one that fails in
    // textForVariable gives an invalid variant, not 0.
    return typedVariable(variable, nullptr, int(VariableType::Rational));
}

QVariant JobBasic::getVariableAsNumber(const QString &variable, QObject *s)
{
    return typedVariable(variable, s, int(VariableType::Rational));
}

QVariant JobBasic::getVariableAsBoolean(const QString &variable)
{
    return typedVariable(variable, nullptr, int(VariableType::Boolean));
}

QVariant JobBasic::getVariableAsBoolean(const QString &variable, QObject *s)
{
    return typedVariable(variable, s, int(VariableType::Boolean));
}

QVariant JobBasic::getVariableAsDate(const QString &variable)
{
    return typedVariable(variable, nullptr, int(VariableType::Date));
}

QVariant JobBasic::getVariableAsDate(const QString &variable, QObject *s)
{
    return typedVariable(variable, s, int(VariableType::Date));
}

// --- Families and history ----------------------------------------------------------

bool JobBasic::isSameFamily(QObject *job) const
{
    // Null, an object that isn't a job and a job without a ticket all give false. A job compared
    // with itself gives true.
    const auto *other = qobject_cast<JobBasic *>(job);
    if (!other || !other->m_pTicket)
        return false;
    return other->m_pTicket->getFamilyID() == m_pTicket->getFamilyID();
}

QObject *JobBasic::getJobsInFamily(QObject *job)
{
    // The family is that of the argument, not of this job, which lends just its environment and
    // log. An unsuitable argument gives an empty list and not null, so scripts can loop over the
    // result unchecked.
    const auto *other = qobject_cast<JobBasic *>(job);
    QList<DVCore::IJT *> tickets;
    if (other && other->m_pTicket) {
        const QSet<QString> members = JobFamiliesHandler::getFamilyMembers(other->m_pTicket);
        // The members come from a QSet, so their order is unspecified and scripts can't rely on
        // it.
        for (const QString &jobId : members) {
            // A member whose ticket can't be read is left out rather than
            // shown as an empty job.
            if (DVCore::IJT *ticket = DVCore::FileManager::instance()->getFileIJTByPrefix(jobId))
                tickets.append(ticket);
        }
    }
    return new JobList(tickets, m_pEnvironment, getLogInterface());
}

QObject *JobBasic::getOccurrences()
{
    return getOccurrences(QString());
}

QObject *JobBasic::getOccurrences(const QString &type)
{
    return new Occurrence8::OccurrenceList(m_pTicket->getOccurenceList(type), m_pEnvironment,
                                           getLogInterface());
}

QObject *JobBasic::getMostRecentOccurrence()
{
    return getMostRecentOccurrence(QString());
}

QObject *JobBasic::getMostRecentOccurrence(const QString &type)
{
    const QList<DVCore::OccurrenceFullInfo> records = m_pTicket->getOccurenceList(type);
    // Taken once before the loop, so that all records are measured against the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Walks from the end and takes the first record with a valid time that isn't in the future.
    // With records at 10:00, 11:00 and 15:00 and the time now 12:00, it returns the one of 11:00.
    // This relies on the ticket listing its records from oldest to newest; the times themselves
    // aren't compared with each other.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        if (it->Time.isValid() && it->Time <= now)
            return new Occurrence8::Occurrence(*it, m_pEnvironment, getLogInterface());
    }
    // Reached for an empty list and when each record has an invalid or future time, so callers
    // must expect null.
    return nullptr;
}
