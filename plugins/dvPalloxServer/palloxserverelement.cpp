/*
 * Runs preflight on a job's PDF through a separate helper program that stays alive from one job to
 * the next. jobArrived first calls startPalloxHelper, then sends the job's property values, names
 * the input and output files, runs the check, fetches the findings, has the result saved and
 * routes PDF and report by severity. The same helper answers the property choosers in
 * getLibraryForProperty, so a list can be shown without a job. A request that fails goes through
 * logHandlerError, which reads the error and then kills the helper. Which helper was started is
 * kept in flags that later decide what is sent and whether several instances are allowed.
 */
#include "plugins/dvPalloxServer/palloxserverelement.h"

#include "plugins/dvPalloxServer/processreport.h"
#include "preflight-helper/palloxplatform.h"

#include "scriptapi/datasets/dataset.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/job/job.h"

#include "core/environment/encode.h"
#include "core/environment/envmanager.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/librarynote.h"
#include "core/plugin/toolverdict.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

// Stands at global scope because Q_INIT_RESOURCE declares a function of its own and would not link
// from inside a namespace. Without this call the resource paths under kResourceRoot may not
// resolve when the plugin is linked statically.
static void initPalloxServerResources()
{
    Q_INIT_RESOURCE(dvPalloxServer);
}

namespace {

const QString kResourceRoot = QStringLiteral(":/plugins/dvPalloxServer");
// The two placeholders go with the two comma-joined parts of the argument, the error code first
// and the text second.
const QString kHandlerError = QStringLiteral("Error while processing file: %11, %12");
const QString kYes = QStringLiteral("Yes");
// The helper client's error code for a helper program that could not be run.
const int kNotStarted = -4;

// Each part goes through conv on its own and the separating comma is added afterwards. Converting
// the joined text instead would treat the separator like a comma in the message.
QString handlerErrorArgument(const PalloxHelperHandler &helper)
{
    return conv(QString::number(helper.lastError())) + QLatin1Char(',')
           + conv(helper.lastErrorString());
}

// The refusals of the helpers tried one after the other, as one: where
// each says it found no library, the places they looked in are joined (each
// once, in order); other refusals follow one another.
QString mergedRefusal(const QString &first, const QString &next)
{
    // Group 1 keeps everything up to the list of places and group 2 the list itself, without the
    // closing bracket. Because group 1 is greedy, a text that already holds an earlier refusal in
    // front, such as "x; none was found (looked in /a)", still matches and can take more places.
    static const QRegularExpression lookedIn(QStringLiteral("^(.*none was found \\(looked in )(.*)\\)\\s*$"));
    if (first.isEmpty())
        return next;
    if (next.isEmpty() || next == first)
        return first;
    const QRegularExpressionMatch a = lookedIn.match(first);
    const QRegularExpressionMatch b = lookedIn.match(next);
    // Unless both texts have the known form there is no list to extend, so both are kept in full,
    // one after the other.
    if (!a.hasMatch() || !b.hasMatch())
        return first + QStringLiteral("; ") + next;
    // For example "none was found (looked in /a; /b)" merged with "none was found (looked in /b;
    // /c)" gives "none was found (looked in /a; /b; /c)". The words in front come from the first
    // text, those of the second are dropped, and the bracket left out of group 2 is put back at
    // the end.
    QStringList places = a.captured(2).split(QStringLiteral("; "));
    for (const QString &place : b.captured(2).split(QStringLiteral("; "))) {
        if (!places.contains(place))
            places.append(place);
    }
    return a.captured(1) + places.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// The note a library list gives instead of entries (see libraryNote):
// why the helper could not list them, naming the places the helper looked
// in for the preflight library when it found none.
QString libraryProblem(const QString &helperError)
{
    // Not tied to the start of the text, so any words may come before. The greedy group runs to
    // the last bracket, which keeps folder names with brackets whole: "looked in (/a (old))" would
    // yield "/a (old)".
    static const QRegularExpression lookedIn(QStringLiteral("none was found \\(looked in (.*)\\)\\s*$"));
    const QRegularExpressionMatch match = lookedIn.match(helperError);
    if (match.hasMatch())
        return QStringLiteral("No preflight library was found: looked in %1").arg(match.captured(1));
    // This prefix must match the helper's wording exactly, case included; a message worded
    // otherwise falls through to the general note below, which quotes it unchanged.
    const QString notLoaded = QStringLiteral("Failed to load Pallox library: ");
    if (helperError.startsWith(notLoaded))
        return QStringLiteral("No preflight library could be loaded: looked for %1")
            .arg(helperError.mid(notLoaded.size()));
    return QStringLiteral("The preflight library could not list its entries: %1").arg(helperError);
}

} // namespace

// The strings, not the constant names, are what is passed to getPropertyValue and compared with
// the tags, and the two can differ: COLORMANAGEMENT is "UseColorManagement". They are set up
// during static initialisation, whose order between source files is unspecified, so static
// initialisers elsewhere must not read them.
const QString PalloxServerElement::PDFPROFILE = QStringLiteral("PDFprofile");
const QString PalloxServerElement::ACTIONLIST = QStringLiteral("ActionList");
const QString PalloxServerElement::TRELVICPDF = QStringLiteral("TrelvicPDF");
const QString PalloxServerElement::ALLOWROLLBACK = QStringLiteral("AllowRollback");
const QString PalloxServerElement::SETPERSONALINFO = QStringLiteral("SetPersonalInfo");
const QString PalloxServerElement::USERNAME = QStringLiteral("UserName");
const QString PalloxServerElement::COMPANYNAME = QStringLiteral("CompanyName");
const QString PalloxServerElement::EMAILADDRESS = QStringLiteral("EmailAddress");
const QString PalloxServerElement::COLORMANAGEMENT = QStringLiteral("UseColorManagement");
const QString PalloxServerElement::GRAYSOURCE = QStringLiteral("GraySource");
const QString PalloxServerElement::GRAYTARGET = QStringLiteral("GrayTarget");
const QString PalloxServerElement::RGBSOURCE = QStringLiteral("RGBSource");
const QString PalloxServerElement::RGBTARGET = QStringLiteral("RGBTarget");
const QString PalloxServerElement::CMYKSOURCE = QStringLiteral("CMYKSource");
const QString PalloxServerElement::CMYKTARGET = QStringLiteral("CMYKTarget");
const QString PalloxServerElement::LABSOURCE = QStringLiteral("LABSource");
const QString PalloxServerElement::LABTARGET = QStringLiteral("LABTarget");
const QString PalloxServerElement::OUTINTOVERRIDESSOURCE = QStringLiteral("OutIntOverridesSource");
const QString PalloxServerElement::OUTINTOVERRIDESTARGET = QStringLiteral("OutIntOverridesTarget");
const QString PalloxServerElement::CMMENGINE = QStringLiteral("CMMEngine");
const QString PalloxServerElement::RENDERINGINTENT = QStringLiteral("RenderingIntent");
const QString PalloxServerElement::COLORMANAGEMENTOTHER = QStringLiteral("ColorManagementOther");
const QString PalloxServerElement::GRAYSOURCEOTHER = QStringLiteral("GraySourceOther");
const QString PalloxServerElement::GRAYTARGETOTHER = QStringLiteral("GrayTargetOther");
const QString PalloxServerElement::RGBSOURCEOTHER = QStringLiteral("RGBSourceOther");
const QString PalloxServerElement::RGBTARGETOTHER = QStringLiteral("RGBTargetOther");
const QString PalloxServerElement::CMYKSOURCEOTHER = QStringLiteral("CMYKSourceOther");
const QString PalloxServerElement::CMYKTARGETOTHER = QStringLiteral("CMYKTargetOther");
const QString PalloxServerElement::LABSOURCEOTHER = QStringLiteral("LABSourceOther");
const QString PalloxServerElement::LABTARGETOTHER = QStringLiteral("LABTargetOther");
const QString PalloxServerElement::OUTINTOVERRIDESSOURCEOTHER =
    QStringLiteral("OutIntOverridesSourceOther");
const QString PalloxServerElement::OUTINTOVERRIDESTARGETOTHER =
    QStringLiteral("OutIntOverridesTargetOther");
const QString PalloxServerElement::CMMENGINEOTHER = QStringLiteral("CMMEngineOther");
const QString PalloxServerElement::RENDERINGINTENTOTHER = QStringLiteral("RenderingIntentOther");
const QString PalloxServerElement::EXTRAFONTFOLDER = QStringLiteral("ExtraFontFolder");
const QString PalloxServerElement::OPTIMIZATION = QStringLiteral("Optimization");
const QString PalloxServerElement::REPORTTYPE = QStringLiteral("ReportType");
const QString PalloxServerElement::HYPERLINKSPREFIX = QStringLiteral("HyperlinksIncludePrefix");
const QString PalloxServerElement::ADDITIONALXMLREPORT = QStringLiteral("AdditionalXMLReport");
const QString PalloxServerElement::REPORTLANGUAGE = QStringLiteral("ReportLanguage");
const QString PalloxServerElement::MEASUREMENTUNITS = QStringLiteral("MeasurementUnits");

// Registers the resources that the icon and declaration paths point into. No helper is started
// here; that waits for initializeProcessing or the first call that needs one.
PalloxServerElement::PalloxServerElement()
{
    initPalloxServerResources();
}

PalloxServerElement::~PalloxServerElement() = default;

// A variable that is set but empty counts as unset. It is read on each call, so a changed value
// takes effect at the next helper start, and the fallback needs an existing QCoreApplication.
QString PalloxServerElement::helperFolder()
{
    const QString folder = qEnvironmentVariable("LOMVARD_PALLOX_HELPERS_DIR");
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString PalloxServerElement::getFlowElementIconFile()
{
    return kResourceRoot + QStringLiteral("/images/pic_PalloxServerColor.png");
}

QString PalloxServerElement::getDeclarationName()
{
    return kResourceRoot + QStringLiteral("/xml/xml_PalloxServerDefaults.xml");
}

QString PalloxServerElement::declarationText()
{
    // This method is static and may run before any instance exists, so it cannot rely on the
    // constructor's registration. If the resource cannot be opened the result is an empty string.
    initPalloxServerResources();
    QFile file(kResourceRoot + QStringLiteral("/xml/xml_PalloxServerDefaults.xml"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool PalloxServerElement::isEntryPointPresent(const QString &name)
{
    // The comparison is exact and case-sensitive. An entry point added to the class is reported as
    // absent until its name is listed here as well.
    static const QStringList present = {
        FrameworkConstants::GETLIBRARYFORPROPERTY, FrameworkConstants::ISPROPERTYVALID,
        FrameworkConstants::INITIALIZEPROCESSING,  FrameworkConstants::FINALIZEPROCESSING,
        FrameworkConstants::CLEANUPAFTERABORT,     FrameworkConstants::ABORT,
        FrameworkConstants::JOBARRIVED,            FrameworkConstants::FINDAPPLICATIONPATH};
    return present.contains(name);
}

bool PalloxServerElement::isMultipleAllowed()
{
    // True until startPalloxHelper has to fall back from Pallox8Helper; it turns true again when a
    // later start begins afresh.
    return m_multipleAllowed;
}

void PalloxServerElement::abort(Environment *)
{
    // Runs while the execution thread may be in the middle of a request, so it touches nothing but
    // the helper process and leaves the flags and m_startRefusal alone.
    m_helper.killProcess();
}

bool PalloxServerElement::initializeProcessing(Environment *environment)
{
    // A failure here is not final, as jobArrived and getLibraryForProperty each try the start
    // again.
    return startPalloxHelper(environment);
}

void PalloxServerElement::finalizeProcessing(Environment *)
{
    m_helper.stopProcess();
}

void PalloxServerElement::cleanupAfterAbort(Environment *)
{
    m_helper.stopProcess();
}

bool PalloxServerElement::startPalloxHelper(Environment *env)
{
    // A helper that is already up is reused as it is: the flags and the refusal text keep the
    // values of its own start, and the product and version information is not sent again.
    if (m_helper.startupOK())
        return true;
    const QDir folder(helperFolder());
    const QString pallox8 = folder.absoluteFilePath(QStringLiteral("Pallox8Helper"));
    const QString pallox4 = folder.absoluteFilePath(QStringLiteral("Pallox4Helper"));
    const QString pallox3 = folder.absoluteFilePath(QStringLiteral("Pallox3Helper"));
    // Each new start begins with Pallox8Helper again, whichever helper the last one ended with, so
    // the results of an earlier fallback are cleared first.
    m_usesPallox3Helper = false;
    m_usesPallox4Helper = false;
    m_multipleAllowed = true;
    m_startRefusal.clear();
    // A helper that ran but refused to start says why (its library not
    // found, and where it looked); a helper that could not be run at all
    // says nothing of the library.
    const auto noteRefusal = [this] {
        // Must be called right after a failed startProcess, since the next attempt replaces the
        // last error.
        if (m_helper.lastError() != kNotStarted)
            m_startRefusal = mergedRefusal(m_startRefusal, m_helper.lastErrorString());
    };
    bool started = m_helper.startProcess(pallox8, {});
    if (!started) {
        noteRefusal();
        // The outcomes are: Pallox8Helper leaves both flags false and allows multiple instances;
        // Pallox4Helper sets its own flag and forbids them; Pallox3Helper sets only its own flag
        // and forbids them too. When all three fail, the values stay as for Pallox3Helper.
        m_usesPallox4Helper = true;
        m_multipleAllowed = false;
        started = m_helper.startProcess(pallox4, {});
    }
    if (!started) {
        noteRefusal();
        m_usesPallox3Helper = true;
        m_usesPallox4Helper = false;
        started = m_helper.startProcess(pallox3, {});
    }
    if (!started)
        noteRefusal();
    // The code logged is the last helper's while the text may come from an earlier one. If
    // Pallox8Helper refused with a reason and Pallox3Helper could not be run, the entry shows -4
    // with the reason given by Pallox8Helper.
    if (!started) {
        // The helpers' refusal, naming every place they looked in for the
        // library, rather than only the last helper's words.
        if (!m_startRefusal.isEmpty() && env)
            env->log(3, kHandlerError,
                     conv(QString::number(m_helper.lastError())) + QLatin1Char(',')
                         + conv(m_startRefusal));
        else
            logHandlerError(env);
        // Needed for the first branch, which only logs; after logHandlerError it is a repeated
        // kill.
        m_helper.killProcess();
        return false;
    }
    // Sent once per started helper rather than per job. The answers are not looked at, so the
    // start counts as successful whatever the helper replies here.
    m_helper.setProductInfo(DVCore::EnvManager::company08(DVCore::CompanyCustom)
                            + QLatin1Char(' ')
                            + DVCore::EnvManager::appName08(DVCore::ProductCustom));
    // The first argument is padded to two digits with a zero and the second is not, which gives
    // "08, update 8".
    m_helper.setVersionInfo(QStringLiteral("%1, update %2").arg(8, 2, 10, QLatin1Char('0')).arg(8));
    return true;
}

void PalloxServerElement::logHandlerError(Environment *env)
{
    // Read before killProcess, so that the kill cannot change the error being reported. Without an
    // environment nothing is logged, but the helper is still killed.
    const QString argument = handlerErrorArgument(m_helper);
    if (env)
        env->log(3, kHandlerError, argument);
    m_helper.killProcess();
}

void PalloxServerElement::logHandlerError(Job *job)
{
    // Taken before the kill at the end, which happens whether the job was failed, only logged to,
    // or null.
    const QString argument = handlerErrorArgument(m_helper);
    // A job failed already gets the helper's reason as an error of its own,
    // not a second failure. In a run the server stopped (its time-out) the
    // helper was killed for it: the server logs that as the job's error, and
    // the helper's answer is only a note.
    if (job && job->isFailed())
        job->log(job->isRunStopped() ? DVCore::SevInfo : DVCore::SevError, kHandlerError, argument);
    else if (job)
        job->fail(kHandlerError, argument);
    m_helper.killProcess();
}

QString PalloxServerElement::findApplicationPath(Environment *, bool)
{
    // A library kit next to the helpers' folder wins over any installed application. With helpers
    // in /opt/app/bin it is looked for in /opt/app/Customization/PalloxLibrarySDK.
    const QDir kit(QDir(helperFolder()).absoluteFilePath(
        QStringLiteral("../Customization/PalloxLibrarySDK")));
    if (kit.exists())
        return kit.absolutePath();
    const QString server = QString::fromLatin1(PalloxPlatform::kServerBundleId);
    // The order is the preference: the monitor's bundle identifier first, then the server's with
    // two spellings of the application name. The first hit is returned, and an empty string means
    // that none was found.
    const QList<QPair<QString, QString>> lookups = {
        {QString::fromLatin1(PalloxPlatform::kMonitorBundleId), QStringLiteral("Pallox Server.app")},
        {server, QStringLiteral("Pallox Server.app")},
        {server, QStringLiteral("PalloxServer.app")}};
    for (const auto &lookup : lookups) {
        const QString bundle = PalloxPlatform::findApplicationBundle(lookup.first, lookup.second);
        if (!bundle.isEmpty())
            return bundle;
    }
    return QString();
}

QString PalloxServerElement::property(Wendro *s, const QString &key, Job *job) const
{
    return s->getPropertyValue(key, job).toString();
}

bool PalloxServerElement::emptyAndStatic(Wendro *s, const QString &key) const
{
    // Empty text counts only when isPropertyValueActual confirms the value; otherwise the text
    // seen now need not be what a job gets, and isPropertyValid must not reject it.
    return s->isPropertyValueActual(key).toBool() && s->getPropertyValue(key).toString().isEmpty();
}

bool PalloxServerElement::isPropertyValid(Wendro *s, const QString &tag, const QString &value)
{
    // Only an empty value can be invalid here; whether a given profile or action list exists is
    // not checked.
    if (!s || !value.isEmpty())
        return true;
    // A job needs a preflight profile, an action list or both.
    if (tag == PDFPROFILE)
        return !emptyAndStatic(s, ACTIONLIST);
    // The mirror of the case above: each of the two may be empty as long as the other is not known
    // to be empty. With both empty and fixed, both are reported as invalid.
    if (tag == ACTIONLIST)
        return !emptyAndStatic(s, PDFPROFILE);
    return true;
}

QStringList PalloxServerElement::getLibraryForProperty(Wendro *s, const QString &tag)
{
    if (!startPalloxHelper(s)) {
        // With no refusal text, none of the helpers got as far as speaking about its library, so
        // the note names the programs and their folder instead.
        const QString note = DVCore::libraryNote(
            !m_startRefusal.isEmpty()
                ? libraryProblem(m_startRefusal)
                : QStringLiteral("No preflight library can be listed: no preflight helper started "
                                 "(looked for Pallox8Helper, Pallox4Helper and Pallox3Helper in %1)")
                      .arg(QDir(helperFolder()).absolutePath()));
        logHandlerError(s);
        return {note};
    }
    using List = bool (PalloxHelperHandler::*)(QStringList &);
    // Every list operation has the same signature, so the tag only selects a member function and
    // the call with its error handling is written once. It stays null for a tag without a list.
    List request = nullptr;
    if (tag == PDFPROFILE)
        request = &PalloxHelperHandler::listProfiles;
    else if (tag == ACTIONLIST)
        request = &PalloxHelperHandler::listActions;
    else if (QStringList{GRAYSOURCE, GRAYTARGET, GRAYSOURCEOTHER, GRAYTARGETOTHER}.contains(tag))
        request = &PalloxHelperHandler::listGrayProfiles;
    else if (QStringList{RGBSOURCE, RGBTARGET, RGBSOURCEOTHER, RGBTARGETOTHER}.contains(tag))
        request = &PalloxHelperHandler::listRGBProfiles;
    else if (QStringList{CMYKSOURCE, CMYKTARGET, CMYKSOURCEOTHER, CMYKTARGETOTHER}.contains(tag))
        request = &PalloxHelperHandler::listCMYKProfiles;
    else if (QStringList{LABSOURCE, LABTARGET, LABSOURCEOTHER, LABTARGETOTHER}.contains(tag))
        request = &PalloxHelperHandler::listLabProfiles;
    // Returns an empty list without a note, which tells a property that has no library apart from
    // one whose library is empty.
    if (!request)
        return {};
    QStringList values;
    if (!(m_helper.*request)(values)) {
        // What was listed before the failure is offered; with nothing, the
        // chooser says why (read before the helper is stopped).
        const QString problem = libraryProblem(m_helper.lastErrorString());
        logHandlerError(s);
        if (values.isEmpty())
            values.append(DVCore::libraryNote(problem));
        return values;
    }
    // A successful but empty answer becomes a note too, so a known tag gives at least one entry.
    if (values.isEmpty())
        values.append(DVCore::libraryNote(
            QStringLiteral("The preflight library lists no entries for this property")));
    return values;
}

// The conditions are chained so that the first refused request ends the sending. lastError() then
// still belongs to that request when jobArrived reports it.
bool PalloxServerElement::sendParameters(Wendro *s, Job *job)
{
    const auto value = [&](const QString &key) { return property(s, key, job); };
    // Only the exact text "Yes" switches an option on; an empty or any other value means off.
    const auto yes = [&](const QString &key) { return value(key) == kYes; };
    PalloxHelperHandler &h = m_helper;
    // The rollback property is inverted: "Yes" to AllowRollback means that the history is not
    // removed.
    if (!h.setLanguage(value(REPORTLANGUAGE)) || !h.setTrelvic(value(TRELVICPDF))
        || !h.setRemoveHistory(!yes(ALLOWROLLBACK)))
        return false;
    // When the option is off, three empty strings are sent rather than nothing, because the
    // running helper may still hold the details of an earlier job.
    const bool personal = yes(SETPERSONALINFO)
        ? h.setPersonalInfo(value(USERNAME), value(COMPANYNAME), value(EMAILADDRESS))
        : h.setPersonalInfo(QString(), QString(), QString());
    if (!personal || !h.setUseColorManagement(yes(COLORMANAGEMENT))
        || !h.setICCProfiles(value(GRAYSOURCE), value(GRAYTARGET), value(RGBSOURCE),
                             value(RGBTARGET), value(CMYKSOURCE), value(CMYKTARGET),
                             value(LABSOURCE), value(LABTARGET))
        || !h.setOutIntOverridesSource(yes(OUTINTOVERRIDESSOURCE))
        || !h.setOutIntOverridesTarget(yes(OUTINTOVERRIDESTARGET))
        || !h.setCMMEngine(value(CMMENGINE)) || !h.setRenderingIntent(value(RENDERINGINTENT))
        || !h.setColorManagementOther(value(COLORMANAGEMENTOTHER))
        || !h.setICCProfilesOther(value(GRAYSOURCEOTHER), value(GRAYTARGETOTHER),
                                  value(RGBSOURCEOTHER), value(RGBTARGETOTHER),
                                  value(CMYKSOURCEOTHER), value(CMYKTARGETOTHER),
                                  value(LABSOURCEOTHER), value(LABTARGETOTHER))
        || !h.setOutIntOverridesSourceOther(yes(OUTINTOVERRIDESSOURCEOTHER))
        || !h.setOutIntOverridesTargetOther(yes(OUTINTOVERRIDESTARGETOTHER))
        || !h.setCMMEngineOther(value(CMMENGINEOTHER))
        || !h.setRenderingIntentOther(value(RENDERINGINTENTOTHER)))
        return false;
    const QString fonts = value(EXTRAFONTFOLDER);
    // Both an empty value and the NONE word stand for no extra folder, and then no request is
    // made.
    if (!fonts.isEmpty() && fonts != DVCore::XMLValues::NONE && !h.setExtraFontFolder(fonts))
        return false;
    // Three stored values are turned into the helper's own words; any other value is passed on
    // unchanged.
    QString optimization = value(OPTIMIZATION);
    if (optimization == DVCore::XMLValues::NONE)
        optimization = QStringLiteral("None");
    else if (optimization == DVCore::XMLValues::FILESIZEONLY)
        optimization = QStringLiteral("Size");
    else if (optimization == DVCore::XMLValues::FORWEB)
        optimization = QStringLiteral("Web");
    if (!h.setOptimization(optimization) || !h.setProfile(value(PDFPROFILE)))
        return false;
    const QString actions = value(ACTIONLIST);
    QStringList lists;
    // The test for an existing file comes first so that a path containing a semicolon is not cut
    // apart. Otherwise "a;b" becomes the two entries "a" and "b", and text without a semicolon is
    // read again as a property list.
    if (QFile::exists(actions))
        lists << actions;
    else if (actions.contains(QLatin1Char(';')))
        lists = actions.split(QLatin1Char(';'));
    else
        lists = s->getPropertyValueList(ACTIONLIST, job).toStringList();
    // An empty property is no action list at all, not one empty entry.
    if (actions.isEmpty())
        lists.removeAll(QString());
    // Also sent when the list is empty, so that a job without action lists does not skip the
    // request.
    return h.setActionLists(lists);
}

void PalloxServerElement::jobArrived(Wendro *s, Job *job)
{
    if (!s || !job) {
        log_assert(QStringLiteral("Wendro or Job pointer is null"),
                   QStringLiteral("PalloxServerElement::jobArrived"));
        return;
    }
    job->log(5, QStringLiteral("Initializing Corvane Pallox Server..."), QString());
    // The element itself serves as the environment for the start, so a failed start is logged
    // there and the job is failed here in addition. The merged refusal is preferred to the last
    // helper's text alone.
    if (!startPalloxHelper(s)) {
        if (m_startRefusal.isEmpty())
            logHandlerError(job);
        else
            job->fail(kHandlerError, conv(QString::number(m_helper.lastError()))
                                         + QLatin1Char(',') + conv(m_startRefusal));
        return;
    }
    if (!sendParameters(s, job)) {
        logHandlerError(job);
        return;
    }

    // The files of this job.
    QString source = job->getPath();
    const QFileInfo sourceInfo(source);
    // Has to live until the helper is done, because source may point into this folder from the
    // copy step on.
    const TempDir copyFolder(job->createPathWithName(sourceInfo.completeBaseName(), true));
    // Taken from the incoming file before any copy, so the PDF travels on under its original base
    // name even where base below has lost the prefix. Only the last suffix is replaced: "a.b.ps"
    // gives "a.b.pdf".
    const QString dataName = sourceInfo.completeBaseName() + QStringLiteral(".pdf");
    // With "No" the helper is given a copy named without the prefix. The job's own file is left as
    // it is, and a folder that could not be made matters only in this case.
    if (property(s, HYPERLINKSPREFIX, job) == QLatin1String("No")) {
        if (copyFolder.path().isNull()) {
            job->fail(QStringLiteral("Could not generate temporary folder."), QString());
            return;
        }
        const QString target = QDir(copyFolder.path())
                                   .filePath(DVCore::FileManager::fileNameWithoutPrefix(
                                       sourceInfo.fileName()));
        if (!DVCore::FileHandler::copy(source, target)) {
            job->fail(QStringLiteral("Could not copy source file to '%1'"), target);
            return;
        }
        source = target;
    }
    // Worked out after the possible copy, so the output and report files inside the folder follow
    // the name that the helper sees.
    const QString base = QFileInfo(source).completeBaseName();
    const QString outputFolder = job->createPathWithName(base, true);
    if (outputFolder.isEmpty()) {
        // Nothing may be written anywhere else.
        job->fail(QStringLiteral("Could not generate temporary folder."), QString());
        return;
    }
    const QString output = outputFolder + QLatin1Char('/') + base + QStringLiteral(".pdf");
    const QString reportType = property(s, REPORTTYPE, job);
    const bool pallox3 = m_usesPallox3Helper;
    // Report type and units are not sent to Pallox3Helper; for it the report type is used only on
    // this side, for the file suffix and the choice of writer.
    if (!pallox3
        && (!m_helper.setReportType(reportType)
            || !m_helper.setUnits(property(s, MEASUREMENTUNITS, job)))) {
        logHandlerError(job);
        return;
    }
    using DVCore::XMLValues;
    // Any report type not named below gives a PDF. A job with base "flyer" and a text report gets
    // "flyer_report.txt".
    QString extension = QStringLiteral(".pdf");
    if (reportType == XMLValues::PALLOXLOGXML || reportType == XMLValues::PALLOXLOGXMLSUM)
        extension = QStringLiteral(".xml");
    else if (reportType == XMLValues::PALLOXLOGTXT)
        extension = QStringLiteral(".txt");
    // The extra XML report is offered only beside a PDF report; with an XML or text report the
    // property is ignored.
    const QString additionalName =
        extension == QLatin1String(".pdf") ? property(s, ADDITIONALXMLREPORT, job) : QString();
    const QString reportName = base + QStringLiteral("_report") + extension;
    const QString report = outputFolder + QLatin1Char('/') + reportName;
    QString additional;
    if (!additionalName.isEmpty()) {
        // The name comes from the flow (or a job's variable): one plain name
        // in the output folder, never a path that leads out of it.
        const QString file = Tamsel::Encode::normalizeFilenameForLocal(additionalName);
        if (file != additionalName)
            job->log(2, QStringLiteral("Additional XML report name '%11' written as '%12'"),
                     conv(additionalName) + QLatin1Char(',') + conv(file));
        additional = outputFolder + QLatin1Char('/') + file;
    }
    // For these types the report is written here from the fetched findings. PALLOXLOGXML needs
    // that only with Pallox3Helper; with the others, and for PDF reports, summary stays null and
    // the file is left to the helper.
    std::unique_ptr<IMessageProcessor> summary;
    if (reportType == XMLValues::PALLOXLOGXMLSUM
        || (reportType == XMLValues::PALLOXLOGXML && pallox3))
        summary = std::make_unique<XMLFileMessageProcessor>(report);
    else if (reportType == XMLValues::PALLOXLOGTXT)
        summary = std::make_unique<TextFileMessageProcessor>(report);

    // An empty additional path is sent as well, so that the request is made even when this job
    // wants no extra report.
    if (!m_helper.setInput(source) || !m_helper.setOutput(output) || !m_helper.setReport(report)
        || !m_helper.setAdditionalXMLReport(additional)) {
        logHandlerError(job);
        return;
    }
    job->log(5, QStringLiteral("Executing task..."), QString());
    QStringList errors, warnings, fixes;
    // The findings can be asked for only after the run, and the chain stops at the first failure
    // so that its error is the one reported.
    if (!m_helper.process() || !m_helper.listErrors(errors) || !m_helper.listWarnings(warnings)
        || !m_helper.listFixes(fixes)) {
        logHandlerError(job);
        return;
    }
    if (summary) {
        // Opened only now, because it uses the path that was also given to the helper. If it
        // cannot be opened the job goes on, with a log entry.
        if (summary->Open())
            ProcessReport(errors, warnings, fixes, summary.get());
        else
            job->log(3, QStringLiteral("Can't create log file '%1'"), report);
        // The writer is released before the save and before the report is checked and sent, so
        // nothing here still holds it by then.
        summary.reset();
    }
    // The save is a step like any other: a helper that fails it, or dies
    // in it, has made no output, whatever file it left.
    if (!m_helper.finalizeProcess()) {
        logHandlerError(job);
        return;
    }
    // What the library started for the job and left running ends here; a
    // run that left any is no success.
    DVCore::ToolVerdict::Run run;
    // Comes after the save, so that processes the save itself leaves running are caught as well.
    // An empty verdict means success; any text fails the job even if the PDF exists.
    run.leftProcesses = m_helper.stopLeftBehind();
    const QString left = DVCore::ToolVerdict::judge(run);
    if (!left.isEmpty()) {
        job->fail(QStringLiteral("Preflight failed: %1"), left);
        return;
    }

    // Errors outrank warnings: no errors and two warnings give 2, one error gives 3 whatever else
    // was found. Fixes alone leave the level at 1.
    const int level = !errors.isEmpty() ? 3 : !warnings.isEmpty() ? 2 : 1;
    // A missing extra report does not fail the job. The dataset is attached before the job is sent
    // on, under the name the property gave, even where the file name had to be altered.
    if (!additional.isEmpty() && QFileInfo::exists(additional)) {
        if (auto *dataset = qobject_cast<Dataset *>(job->createDataset(QStringLiteral("XML")))) {
            s->copy(additional, dataset->getPath());
            job->setDataset(additionalName, dataset);
        }
    }
    const bool hasOutput = QFileInfo::exists(output);
    const bool hasReport = QFileInfo::exists(report);
    if (!hasOutput) {
        // The job would travel on as its report alone, and the PDF be
        // lost: it stays, whole, for the problem jobs.
        job->fail(hasReport ? QStringLiteral("Preflight produced no output PDF: '%1' is missing "
                                             "(only the report was written)")
                            : QStringLiteral("Preflight produced no file: '%1' is missing"),
                  output);
        return;
    }
    // An empty or cut PDF is no output either: the job stays whole.
    const QString fault = DVCore::ToolVerdict::outputFault(output, DVCore::ToolVerdict::Output::Pdf);
    if (!fault.isEmpty()) {
        job->fail(QStringLiteral("Preflight failed: %1"), fault);
        return;
    }
    // PDF and report are sent with the same level, so both follow the same severity. A missing
    // report is passed over silently once the PDF is good.
    job->sendToData(level, output, dataName);
    if (hasReport)
        job->sendToLog(level, report, reportName);
}
