/*
 * Carries out the helper's commands with a library that is located and loaded at run time instead
 * of being linked. runAction picks a function by command name; it reads its parameters from
 * PalloxProtocol, calls the library and answers there with data lines and a closing done or error.
 * Library calls go through two macros that look the function up by name, and the first lookup
 * starts the search for the library. One process-wide State keeps the outcome of that search, the
 * resource paths and whether the library has been initialised. Text goes to the library as
 * pointers into QString data, so each string must outlive the call that uses it.
 */
#include "preflight-helper/corvanelibrary.h"

#include "core/files/applefiles.h"
#include "preflight-helper/helperfolder.h"
#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/palloxplatform.h"
#include "preflight-helper/protocol.h"

#include <QFileInfo>
#include <QLibrary>
#include <memory>

// One wrapper per library function, resolved at every call.
#define PALLOX_CPL(fn, ...)                                                                \
    CorvanePalloxLibrary::call<decltype(::CorvanePalloxLibrary_##fn)>(                    \
        "CorvanePalloxLibrary_" #fn, __VA_ARGS__)
// A separate form for functions without arguments, because an empty __VA_ARGS__ would leave a
// comma behind. In both forms decltype takes only the function's type from the header, so the
// program needs no symbol at link time.
#define PALLOX_CPL0(fn)                                                                    \
    CorvanePalloxLibrary::call<decltype(::CorvanePalloxLibrary_##fn)>("CorvanePalloxLibrary_" #fn)

namespace CorvanePalloxLibrary {

namespace {

constexpr int kTextBufferUnits = 1024; // 1023 usable
// Passed to the library at full size, without a unit set aside for the closing zero, so nameAt
// limits its own search for the end.
constexpr int kNameBufferUnits = 1024;

// The paths are filled once by search() and stay empty when the application or the item is
// missing; an empty one reaches the library as a null pointer.
struct State : PalloxBinding::LoadedLibrary
{
    QString fontPath;
    QString languagePath;
    QString iccPath;
};

State &state()
{
    static State s_state;
    return s_state;
}

// Gives the library null for an empty text, which marks the field as not set. The pointer leads
// into the string's own data and is good only while that string lives unchanged, which is why
// callers that fill a record keep each text in a named local until the call is over.
const char16_t *utf16(const QString &text)
{
    return text.isEmpty() ? nullptr : reinterpret_cast<const char16_t *>(text.utf16());
}

QString param(const char *key)
{
    return PalloxProtocol::parameter(QLatin1String(key));
}

void search()
{
    State &s = state();
    // Set before anything can fail, so an unsuccessful search is remembered and not repeated with
    // every call.
    s.alreadyTriedToLoad = true;
    s.loadCode = 0;
    s.loadMessage = QStringLiteral("No Error");
    QString libraryPath;
    const QString app = PalloxPlatform::findApplicationBundle(
        QString::fromLatin1(PalloxPlatform::kServerBundleId),
        QString::fromLatin1(PalloxPlatform::kServerAppName));
    if (!app.isEmpty()) {
        libraryPath = app + QStringLiteral("/Contents/Frameworks")
                      + QStringLiteral("/CorvanePalloxLibrary.framework/CorvanePalloxLibrary");
        // Follows symbolic links to the real location and gives an empty string for an item that
        // does not exist, so a path that is set was there when it was looked up.
        const auto canonical = [&app](const char *sub) {
            const QFileInfo info(app + QLatin1String(sub));
            return info.exists() ? info.canonicalFilePath() : QString();
        };
        s.fontPath = canonical("/Contents/FontMetrics");
        s.languagePath = canonical("/Contents/Resources/lng");
        const QString icc = canonical("/Contents/Resources/ICC");
        if (!icc.isEmpty()) {
            // canonicalFilePath is empty for a missing file, so no separate check is needed here.
            // The folder is registered even when this one profile is absent from it.
            s.iccPath = QFileInfo(icc + QStringLiteral("/Corvane XYZ Profile.icc")).canonicalFilePath();
            PalloxBinding::addProfileFolders(icc);
        }
    }
    // Also reached with an empty path when the application was not found, so that case goes
    // through the same load step as a missing library.
    s.load(libraryPath, {QStringLiteral("the application '%1' (%2)")
                             .arg(QString::fromLatin1(PalloxPlatform::kServerAppName),
                                  QString::fromLatin1(PalloxPlatform::kServerBundleId))});
}

} // namespace

// Searches at most once in the life of the process. After a failure it keeps returning false, even
// if the application is installed in the meantime.
bool checkCorvaneLibrary()
{
    if (!state().alreadyTriedToLoad)
        search();
    return state().library != nullptr;
}

// Both outputs are set whether or not the load succeeded, so the caller can report the reason for
// a failure.
bool Load(qint32 &code, QString &message)
{
    const bool loaded = checkCorvaneLibrary();
    code = state().loadCode;
    message = state().loadMessage;
    return loaded;
}

void loadPalloxLibrary()
{
    // The result is not needed here: the reply is written from the state that this call has
    // filled.
    checkCorvaneLibrary();
    state().writeStartupReply();
}

// Loads on demand, so a library call made through the macros needs no earlier call to Load.
QFunctionPointer resolve(const char *name)
{
    checkCorvaneLibrary();
    return state().resolve(name);
}

QString string2PalloxPath(const QString &path)
{
    // Linux keeps names as they were given, so the path is not brought to
    // the decomposed form the Mac file system uses: that would name
    // another file here.
    if (path.isEmpty())
        return QString();
    // A relative path is completed from the current directory first, since the conversion starts
    // from a full POSIX path. An empty path was returned as empty above, so that utf16() can turn
    // it into null.
    return DVCore::AppleFiles::posixPath2HFSPath(QFileInfo(path).absoluteFilePath());
}

// Answers the current command with the library's own words for the code, or with a fixed text when
// it has none. Either way the original code is sent, not the one from the failed text request.
void commandCorvaneError(qint32 code)
{
    QByteArray buffer(kTextBufferUnits, '\0');
    CPL_tagErrorString record{};
    record.size = int32_t(sizeof(record));
    record.code = code;
    record.buffer = buffer.data();
    // One byte less than the buffer holds. The buffer starts out zeroed, so the last byte stays
    // zero and the text is terminated even when the library fills all 1023.
    record.length = kTextBufferUnits - 1;
    record.encoding = KZM_EncodingUTF8;
    if (PALLOX_CPL(GetErrorString, &record) == 0)
        PalloxProtocol::commandError(code, QString::fromUtf8(buffer.constData()));
    else
        PalloxProtocol::commandError(code, QStringLiteral("Corvane Library Error"));
}

// Safe to call before each command, since later calls return at once. On failure it has already
// answered with an error, so callers just return and must not answer again. A failure is not
// remembered: the next command tries once more.
bool InitializeLibrary()
{
    State &s = state();
    if (s.initialized)
        return true;
    // This text and the four converted paths below are locals on purpose: the records hold bare
    // pointers into them until InitializeEx returns.
    const QString hostText = QStringLiteral("Configurator of ") + param("ProductInfo")
                             + QStringLiteral(" by Tamsel Software");
    CPL_tagHost host{};
    host.size = int32_t(sizeof(host));
    host.encoding = KZM_EncodingUTF8;
    host.host = utf16(hostText);
    const QString temp = string2PalloxPath(PalloxHelperFolder::tempPath());
    const QString font = string2PalloxPath(s.fontPath);
    const QString language = string2PalloxPath(s.languagePath);
    const QString xyz = string2PalloxPath(s.iccPath);
    // A list of folders closed by a null entry. Without a font folder the field itself is null
    // further down, instead of pointing to an empty list.
    const char16_t *fonts[2] = {utf16(font), nullptr};
    CPL_tagInit init{};
    init.size = int32_t(sizeof(init));
    init.encoding = KZM_EncodingUTF8;
    init.version = 500;
    init.tempFolder = utf16(temp);
    init.fontFolders = font.isEmpty() ? nullptr : fonts;
    init.host = &host;
    init.flag = 1;
    init.languageFolder = utf16(language);
    init.xyzProfile = utf16(xyz);
    const qint32 result = PALLOX_CPL(InitializeEx, &init);
    // A library that reports it was initialised before counts as success too, and the flag then
    // saves the next call.
    if (result == 0 || result == KZM_InitAlreadyDone) {
        s.initialized = true;
        return true;
    }
    commandCorvaneError(result);
    return false;
}

namespace {

// Returns the path for one profile parameter. "Name:" is looked up among the known profiles and
// converted to the library's form; "Path:" is passed on as sent, so "Path:abc" gives "abc". Other
// values, an absent parameter and an unknown name give an empty string, which becomes a null
// field.
QString iccProfilePath(const QString &key)
{
    const QString value = PalloxProtocol::parameter(key);
    if (value.startsWith(QLatin1String("Name:"))) {
        const ICCProfile *profile = PalloxIcc::profiles().FindProfile(value.mid(5));
        return profile ? string2PalloxPath(profile->path()) : QString();
    }
    if (value.startsWith(QLatin1String("Path:")))
        return value.mid(5);
    return QString();
}

// The profile (`actions` false) or action-list functions of the library.
qint32 count(bool actions, int32_t &value)
{
    // Cleared first, so that a failed call leaves a total of 0 and no loop runs over it.
    value = 0;
    return actions ? PALLOX_CPL(GetActionCount, nullptr, &value, KZM_EncodingUTF8)
                   : PALLOX_CPL(GetProfileCount, nullptr, &value, KZM_EncodingUTF8);
}

// `name` is filled even when the call fails, so callers look at the returned code before they use
// it.
qint32 nameAt(bool actions, int32_t index, QString &name)
{
    char16_t buffer[kNameBufferUnits] = {};
    int32_t length = kNameBufferUnits;
    const qint32 result =
        actions ? PALLOX_CPL(GetActionName, nullptr, index, buffer, &length, KZM_EncodingUTF8)
                : PALLOX_CPL(GetProfileName, nullptr, index, buffer, &length, KZM_EncodingUTF8);
    qsizetype units = 0;
    // The length the library hands back is not used. The name ends at the first zero, or after all
    // 1024 units if there is none, so the read stays inside the buffer.
    while (units < kNameBufferUnits && buffer[units] != 0)
        ++units;
    name = QString::fromUtf16(buffer, units);
    return result;
}

// The index of the named profile or action list; -1 when there is none or
// the library could not be initialised. A library error goes to `error`.
int32_t indexOf(bool actions, const QString &name, qint32 &error)
{
    // Stays 0 when initialisation fails, because that error has already been answered; the -1
    // alone tells the caller.
    error = 0;
    if (!InitializeLibrary())
        return -1;
    int32_t total = 0;
    error = count(actions, total);
    for (int32_t i = 0; error == 0 && i < total; ++i) {
        QString found;
        error = nameAt(actions, i, found);
        // The comparison is exact, including case, and with equal names the first one wins. A
        // failed lookup ends the loop through its condition.
        if (error == 0 && found == name)
            return i;
    }
    return -1;
}

// Lines go out as the names are read. If the third of five lookups fails, two names have been sent
// and the error follows them; the caller has to judge by the closing answer and not by the lines.
void listNames(bool actions)
{
    PalloxProtocol::commandData();
    if (!InitializeLibrary())
        return;
    int32_t total = 0;
    qint32 result = count(actions, total);
    for (int32_t i = 0; result == 0 && i < total; ++i) {
        QString name;
        result = nameAt(actions, i, name);
        if (result == 0)
            PalloxProtocol::writeLine((actions ? QStringLiteral("Action=") : QStringLiteral("Profile="))
                                      + name);
    }
    if (result == 0)
        PalloxProtocol::commandDone();
    else
        commandCorvaneError(result);
}

// Chooses a profile or action list by file or by position: "Path:" sends the path, "Name:" is
// turned into an index and sent with a null path. Both prefixes are five characters long, hence
// mid(5). A value with neither prefix changes nothing and returns 0 with `handled` false, so the
// caller can pick a fallback.
qint32 setMutator(bool actions, const QString &value, bool &handled)
{
    handled = true;
    if (value.startsWith(QLatin1String("Path:"))) {
        const QString path = value.mid(5);
        return actions ? PALLOX_CPL(SetActionFromFile, utf16(path), 0, KZM_EncodingUTF8)
                       : PALLOX_CPL(SetProfileFromFile, utf16(path), 0, KZM_EncodingUTF8);
    }
    if (value.startsWith(QLatin1String("Name:"))) {
        qint32 error = 0;
        const int32_t index = indexOf(actions, value.mid(5), error);
        if (error != 0)
            return error;
        return actions ? PALLOX_CPL(SetActionFromFile, nullptr, index, KZM_EncodingUTF8)
                       : PALLOX_CPL(SetProfileFromFile, nullptr, index, KZM_EncodingUTF8);
    }
    handled = false;
    return 0;
}

void process()
{
    if (!InitializeLibrary())
        return;
    qint32 result = 0;
    // Runs a call only while all earlier ones succeeded. If the second of ten steps returns an
    // error, the other eight are skipped and that first code is the one reported.
    const auto step = [&result](auto &&call) {
        if (result == 0)
            result = call();
    };
    const QString language = PalloxBinding::languageCode(param("Language"));
    step([&] { return PALLOX_CPL(SetLanguageCode, utf16(language), KZM_EncodingUTF8); });
    const int32_t unit = PalloxBinding::unitCode(param("Units"));
    step([&] { return PALLOX_CPL(SetUnitCode, unit); });
    step([&] {
        bool handled = false;
        const qint32 set = setMutator(false, param("Profile"), handled);
        // A profile parameter that is absent or has no known prefix clears the profile explicitly,
        // so none is carried over from an earlier run in this process.
        return handled ? set : PALLOX_CPL0(SetProfileNone);
    });
    // Has to come before the loop, so that the entries are set starting from an empty selection.
    step([&] { return PALLOX_CPL0(SetActionNone); });
    const QStringList actions =
        PalloxProtocol::numberedParameters(QStringLiteral("ActionCount"),
                                           QStringLiteral("Action"));
    // The loop checks the result itself because it does not go through step(). An entry with
    // neither prefix is passed over without an error.
    for (int i = 0; i < actions.size() && result == 0; ++i) {
        bool handled = false;
        result = setMutator(true, actions.at(i), handled);
    }
    const QString userName = param("UserName");
    const QString company = param("CompanyName");
    const QString email = param("EmailAddress");
    CPL_tagUserInfo user{};
    user.size = int32_t(sizeof(user));
    user.encoding = KZM_EncodingUTF8;
    user.userName = utf16(userName);
    user.companyName = utf16(company);
    user.email = utf16(email);
    step([&] { return PALLOX_CPL(SetTrelvicUserInfo, &user); });
    const QString tracking = param("Trelvic");
    // Only these two exact words are recognised; an absent parameter or any other word selects the
    // defaults.
    if (tracking == QLatin1String("Stop")) {
        step([&] { return PALLOX_CPL0(StopTrelvicWF); });
    } else if (tracking == QLatin1String("Start")) {
        CPL_tagTrelvicStart start{};
        start.size = int32_t(sizeof(start));
        start.encoding = KZM_EncodingUTF8;
        start.a = 1;
        start.c = 1;
        start.history = param("RemoveHistory") == QLatin1String("True") ? 4000011 : 4000010;
        step([&] { return PALLOX_CPL(SetTrelvicWFParams, &start); });
    } else {
        step([&] { return PALLOX_CPL0(SetTrelvicWFDefaultParams); });
    }
    // The order must match the field list below, as both are walked with the same index: entry 2
    // is IccRGBSource here and rgbSource there. Changing only one of them would hand over the
    // wrong profile without any error.
    static const char *const s_iccKeys[8] = {"IccGraySource", "IccGrayTarget", "IccRGBSource",
                                              "IccRGBTarget",  "IccCMYKSource", "IccCMYKTarget",
                                              "IccLabSource",  "IccLabTarget"};
    // Holds the eight paths while the record points into them, so the array must stay unchanged
    // until SetICCProfiles has run.
    QString icc[8];
    for (int i = 0; i < 8; ++i)
        icc[i] = iccProfilePath(QLatin1String(s_iccKeys[i]));
    CPL_tagIccProfiles profiles{};
    profiles.size = int32_t(sizeof(profiles));
    const char16_t **fields[8] = {&profiles.graySource, &profiles.grayTarget, &profiles.rgbSource,
                                 &profiles.rgbTarget,  &profiles.cmykSource, &profiles.cmykTarget,
                                 &profiles.labSource,  &profiles.labTarget};
    for (int i = 0; i < 8; ++i)
        *fields[i] = utf16(icc[i]);
    profiles.encoding = KZM_EncodingUTF8;
    step([&] { return PALLOX_CPL(SetICCProfiles, &profiles); });
    step([&] {
        return PALLOX_CPL(SetColorManagementStatus,
                          int32_t(param("ColorManaged") == QLatin1String("True") ? 1 : 0));
    });
    CPL_tagAdditionalInfo additional{};
    additional.size = int32_t(sizeof(additional));
    additional.kind = 7000001;
    additional.flag = 1;
    step([&] { return PALLOX_CPL(SetAdditionalProcessInfo, &additional); });
    // One answer covers the whole set-up. No document is open yet, so there is nothing to close on
    // this way out.
    if (result != 0) {
        commandCorvaneError(result);
        return;
    }

    const QString inputText = param("Input");
    const QString reportText = param("Report");
    const QString outputText = param("Output");
    CPL_tagPath input{int32_t(sizeof(CPL_tagPath)), utf16(inputText), KZM_EncodingUTF8};
    CPL_tagPath report{int32_t(sizeof(CPL_tagPath)), utf16(reportText), KZM_EncodingUTF8};
    CPL_tagPath output{int32_t(sizeof(CPL_tagPath)), utf16(outputText), KZM_EncodingUTF8};
    KZM_Handle document = nullptr;
    KZM_Handle reportHandle = nullptr;
    KZM_Handle outputHandle = nullptr;
    // Skips a null handle and clears the one it closes, so it can be called for handles the
    // library never filled. The result of closing is dropped; the answer depends on the processing
    // alone.
    const auto close = [](KZM_Handle &handle, bool isReport) {
        if (!handle)
            return;
        CPL_tagClose record{int32_t(sizeof(CPL_tagClose)), &handle};
        if (isReport)
            PALLOX_CPL(CloseReportDocument, &record);
        else
            PALLOX_CPL(ClosePDFDocument, &record);
        handle = nullptr;
    };
    CPL_tagOpenPdf open{};
    open.size = int32_t(sizeof(open));
    open.path = &input;
    open.document = &document;
    result = PALLOX_CPL(OpenPDFDocument, &open);
    if (result != 0) {
        commandCorvaneError(result);
        // The handle is closed here as well, in case the library set it before it reported the
        // failure.
        close(document, false);
        return;
    }
    CPL_tagProcessOptions options{int32_t(sizeof(CPL_tagProcessOptions)), 20000000, 0};
    CPL_tagProcessExtra extra{int32_t(sizeof(CPL_tagProcessExtra)), 0};
    CPL_tagProcess record{};
    record.size = int32_t(sizeof(record));
    record.document = &document;
    record.reportPath = &report;
    record.report = &reportHandle;
    record.outputPath = &output;
    record.output = &outputHandle;
    record.options = &options;
    record.extra = &extra;
    result = PALLOX_CPL(ProcessEx, &record);
    // Everything is closed before the answer is sent, and on failure too, so a caller that reads
    // "done" no longer finds these documents held open. The source document goes last, after the
    // two made from it.
    close(outputHandle, false);
    close(reportHandle, true);
    close(document, false);
    if (result == 0)
        PalloxProtocol::commandDone();
    else
        commandCorvaneError(result);
}

// Opens the report named by "Report"; false when answered (library error
// or no report).
bool openReport(KZM_Handle &report)
{
    const QString path = param("Report");
    CPL_tagPath record{int32_t(sizeof(CPL_tagPath)), utf16(path), KZM_EncodingUTF8};
    CPL_tagOpenReport open{int32_t(sizeof(CPL_tagOpenReport)), &record, &report};
    const qint32 result = PALLOX_CPL(OpenReportDocument, &open);
    if (result != 0) {
        commandCorvaneError(result);
        return false;
    }
    // The library can report success and still give no handle. That gets an error of its own with
    // code -1, so callers can rely on a usable handle whenever this returns true.
    if (!report) {
        PalloxProtocol::commandError(-1, QStringLiteral("Could not open report"));
        return false;
    }
    return true;
}

// Unlike the closing step in process(), this does not clear the handle, so it must be called once
// per opened report.
qint32 closeReport(KZM_Handle &report)
{
    CPL_tagClose record{int32_t(sizeof(CPL_tagClose)), &report};
    return PALLOX_CPL(CloseReportDocument, &record);
}

void getStats()
{
    PalloxProtocol::commandData();
    KZM_Handle report = nullptr;
    if (!openReport(report))
        return;
    CPL_tagReportStats stats{};
    stats.size = int32_t(sizeof(stats));
    stats.report = &report;
    const qint32 result = PALLOX_CPL(GetReportStatsForReport, &stats);
    // Closed before the result is looked at, so both ways out are covered. The counts were written
    // into the local record and can still be read afterwards.
    closeReport(report);
    if (result != 0) {
        commandCorvaneError(result);
        return;
    }
    PalloxProtocol::writeLine(QStringLiteral("Warnings=%1").arg(stats.warnings));
    PalloxProtocol::writeLine(QStringLiteral("Errors=%1").arg(stats.errors));
    PalloxProtocol::writeLine(QStringLiteral("Fixes=%1").arg(stats.fixes));
    PalloxProtocol::commandDone();
}

void listTypeFromReport(int32_t kind)
{
    PalloxProtocol::commandData();
    KZM_Handle report = nullptr;
    if (!openReport(report))
        return;
    qint32 result = PALLOX_CPL(BeginGetErrorsWarningsAndFixesFromReport, &report);
    if (result != 0) {
        // Only the report is closed here: the listing never began, so it is not ended either.
        closeReport(report);
        commandCorvaneError(result);
        return;
    }
    char16_t buffer[kTextBufferUnits];
    // The number of items is not known beforehand. The loop asks for index 0, 1, 2 and so on until
    // a call returns something other than 0, which is either an end code or a real error.
    for (int32_t index = 0;; ++index) {
        // Cleared each time, so a short text is not followed by the tail of a longer one before
        // it. With the length of 1023 given below, the last unit always stays zero.
        std::fill(std::begin(buffer), std::end(buffer), char16_t(0));
        CPL_tagItem item{};
        item.size = int32_t(sizeof(item));
        item.buffer = buffer;
        item.length = kTextBufferUnits - 1;
        item.encoding = KZM_EncodingUTF8;
        CPL_tagItemRequest request{int32_t(sizeof(CPL_tagItemRequest)), &report, &item, index};
        switch (kind) {
        case CPL_ItemErrors:
            result = PALLOX_CPL(GetError, &request);
            break;
        case CPL_ItemWarnings:
            result = PALLOX_CPL(GetWarning, &request);
            break;
        default:
            result = PALLOX_CPL(GetFix, &request);
            break;
        }
        if (result != 0)
            break;
        qsizetype units = 0;
        while (units < kTextBufferUnits - 1 && buffer[units] != 0)
            ++units;
        // Item 12 occurring 3 times gives "Message=12:3:" and then the text. The text comes last,
        // so colons inside it do no harm when the line is split at the first two, and it is
        // appended rather than passed to arg().
        PalloxProtocol::writeLine(QStringLiteral("Message=%1:%2:").arg(item.actionId).arg(item.count)
                                  + QString::fromUtf16(buffer, units));
    }
    // Ends the listing begun above before the report is closed. Its return value is not stored,
    // because `result` still holds the code that stopped the loop and decides the answer.
    PALLOX_CPL(EndGetErrorsWarningsAndFixes, &report);
    closeReport(report);
    // Reaching the end is the normal way out. A report without items returns its end code at index
    // 0 and is answered with done and no lines.
    if (result == CPL_EndOfErrors || result == CPL_EndOfWarnings || result == CPL_EndOfFixes)
        PalloxProtocol::commandDone();
    else
        commandCorvaneError(result);
}

} // namespace

// True means the command was recognised, not that it succeeded; a failure is told through the
// protocol's error answer. Names are compared exactly, and one not listed here goes on to the
// colour profile commands, whose result decides.
bool runAction(const QString &command)
{
    if (command == QLatin1String("ListProfiles"))
        listNames(false);
    else if (command == QLatin1String("ListActions"))
        listNames(true);
    else if (command == QLatin1String("Process"))
        process();
    else if (command == QLatin1String("GetStats"))
        getStats();
    else if (command == QLatin1String("ListErrors"))
        listTypeFromReport(CPL_ItemErrors);
    else if (command == QLatin1String("ListWarnings"))
        listTypeFromReport(CPL_ItemWarnings);
    else if (command == QLatin1String("ListFixes"))
        listTypeFromReport(CPL_ItemFixes);
    else if (command == QLatin1String("FinalizeProcess"))
        PalloxProtocol::commandDone();
    else
        return PalloxIcc::dispatchListCommand(command);
    return true;
}

} // namespace CorvanePalloxLibrary
