#include "preflight-helper/corvaneprocess.h"

#include "preflight-helper/kzmlibrary.h"
#include "preflight-helper/mutatorlists.h"
#include "preflight-helper/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Setting numbers of the library configuration.
enum : int32_t {
    kSettingUnits = 1,
    kSettingLanguage = 1001,
    kSettingFontFolder = 2001,
    kSettingUserName = 3007,
    kSettingCompanyName = 3008,
    kSettingEmail = 3016,
    kSettingTracking = 3018,
    kSettingHistory = 3019,
    kSettingTrackingOn = 3021,
    kSettingMutatorFile = 6001,
    kSettingItemType = 6002,
    kSettingTemplate = 7002,
};

enum : int32_t {
    kTrackingUnchanged = 4000031,
    kTrackingStart = 4000030,
    kTrackingStop = 4000033,
    kHistoryKeep = 4000010,
    kHistoryRemove = 4000011,
    kProcessOptions = 20000000,
    kBufferStep = 1024,
};

QString param(const char *key)
{
    return PalloxProtocol::parameter(QLatin1String(key));
}

std::unique_ptr<CorvaneProcess> &currentProcess()
{
    static std::unique_ptr<CorvaneProcess> s_process; // sCurrentProcess
    return s_process;
}

} // namespace

CorvaneProcess::CorvaneProcess(std::unique_ptr<VirtualKZM> facade) : m_facade(std::move(facade))
{
    m_options.size = int32_t(sizeof(m_options));
    m_options.options = kProcessOptions;
    m_record.size = int32_t(sizeof(m_record));
    m_record.document = &m_document;
    m_record.report = &m_report;
    m_record.options = &m_options;
    m_sizeQuery.size = int32_t(sizeof(m_sizeQuery));
    m_text.size = int32_t(sizeof(m_text));
    m_facade->initeColorManagement();
}

CorvaneProcess::~CorvaneProcess()
{
    if (m_document)
        KZM8ns::DeletePdfHandle(&m_document);
    if (m_report)
        KZM8ns::DeleteReportHandle(&m_report);
    if (m_configuration)
        KZM8ns::CloseConfiguration(&m_configuration);
}

qint32 CorvaneProcess::setPath(int32_t setting, const QString &path, int32_t kind)
{
    PalloxFilePath record;
    record.set(path, kind);
    return KZM8ns::SetFilePathToSetting(&m_configuration, setting, record.record());
}

QString CorvaneProcess::templateFile(const QString &reportType, int variant,
                                     const QString &templatesFolder, bool fromKit,
                                     const QString &helperFolder)
{
    // Default, minimal, grayscale, annotated, annotated low resolution.
    int which = 0;
    if (reportType == QLatin1String("MinimumPDF"))
        which = 1;
    else if (reportType == QLatin1String("ContinuousPDF"))
        which = 2;
    else if (reportType == QLatin1String("AnnotatedPDF"))
        which = 3;
    else if (reportType == QLatin1String("LowResAnnotatedPDF"))
        which = 4;
    if (variant == 4) {
        static const char *const s_names[3] = {"LibraryReportDefault.prefs",
                                               "LibraryReportMinimal.prefs",
                                               "LibraryReportGrayscale.prefs"};
        QDir base(helperFolder);
        base.cdUp();
        const QString folder = base.absoluteFilePath(QStringLiteral("Resources/Pallox40/ReportTemplates"));
        const QString name = QLatin1String(s_names[which > 2 ? 0 : which]);
        const QString file = folder + QLatin1Char('/') + name;
        return QFileInfo::exists(file) ? file : folder + QStringLiteral("/Default/") + name;
    }
    static const char *const s_server[5] = {
        "Default/ServerReportDefault.prefs", "Default/ServerReportMinimal.prefs",
        "Grayscale/ServerReportGrayscale.prefs", "Annotated Report/ServerReportAnnotated.prefs",
        "Annotated Report/ServerReportAnnotatedLowRes.prefs"};
    static const char *const s_kit[5] = {
        "Default/LibraryReportDefault.prefs", "Default/LibraryReportMinimal.prefs",
        "Default/LibraryReportGrayscale.prefs", "Default/LibraryReportAnnotated.prefs",
        "Default/LibraryReportAnnotatedLowRes.prefs"};
    // Without a template folder the names are taken in the installation (the
    // helper's own folder), never in the folder the helper was started in,
    // which may be anyone's.
    const QDir folder(templatesFolder.isEmpty() ? helperFolder : templatesFolder);
    const QString file = folder.absoluteFilePath(QLatin1String(s_server[which]));
    if (fromKit && !QFileInfo::exists(file))
        return folder.absoluteFilePath(QLatin1String(s_kit[which]));
    return file;
}

bool CorvaneProcess::configure()
{
    qint32 result = KZM8ns::CreateConfiguration(&m_configuration);
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }
    // Each step runs only when the ones before it succeeded.
    const auto step = [&result](auto &&call) {
        if (result == 0)
            result = call();
    };
    KZM_Handle *configuration = &m_configuration;
    const auto setString = [configuration](int32_t setting, const QString &value) {
        KZS_tagString record{};
        record.size = int32_t(sizeof(record));
        record.text = reinterpret_cast<const char16_t *>(value.utf16());
        record.encoding = KZM_EncodingUTF16;
        return KZM8ns::SetStringToSetting(configuration, setting, &record);
    };
    const auto setLong = [configuration](int32_t setting, int32_t value) {
        return KZM8ns::SetLongToSetting(configuration, setting, value);
    };
    const auto setMutator = [this, &step](const QString &value, QString (*lookup)(const QString &)) {
        if (value.startsWith(QLatin1String("Path:")))
            step([&] { return setPath(kSettingMutatorFile, value.mid(5), KZM_PathAsSent); });
        else if (value.startsWith(QLatin1String("Name:")))
            step([&] { return setPath(kSettingMutatorFile, lookup(value.mid(5)), KZM_PathPosix); });
        else
            return false;
        return true;
    };

    const QString language = PalloxBinding::languageCode(param("Language"));
    step([&] { return setString(kSettingLanguage, language); });
    const QString fontFolder = param("FontFolder");
    if (!fontFolder.isEmpty())
        step([&] { return setPath(kSettingFontFolder, fontFolder, KZM_PathAsSent); });
    step([&] { return setLong(kSettingUnits, PalloxBinding::unitCode(param("Units"))); });

    if (!setMutator(param("Profile"), &PalloxMutators::getProfilePath))
        step([&] { return setLong(kSettingItemType, KZM_ItemProfile); });
    step([&] { return setLong(kSettingItemType, KZM_ItemActionList); });
    const QStringList actions =
        PalloxProtocol::numberedParameters(QStringLiteral("ActionCount"),
                                           QStringLiteral("Action"));
    for (int i = 0; i < actions.size() && result == 0; ++i)
        setMutator(actions.at(i), &PalloxMutators::getActionPath);

    const QString tracking = param("Trelvic");
    step([&] { return setLong(kSettingTracking, kTrackingUnchanged); });
    step([&] {
        return setLong(kSettingHistory,
                       param("RemoveHistory") == QLatin1String("True") ? kHistoryRemove
                                                                       : kHistoryKeep);
    });
    if (tracking == QLatin1String("Stop")) {
        step([&] { return setLong(kSettingTracking, kTrackingStop); });
    } else if (tracking == QLatin1String("Start")) {
        step([&] { return setLong(kSettingTracking, kTrackingStart); });
        step([&] { return KZM8ns::SetBoolToSetting(configuration, kSettingTrackingOn, true); });
    }
    step([&] { return setString(kSettingUserName, param("UserName")); });
    step([&] { return setString(kSettingCompanyName, param("CompanyName")); });
    step([&] { return setString(kSettingEmail, param("EmailAddress")); });
    step([&] { return KZM8ns::SetAsCurrentConfiguration(configuration); });
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }

    m_facade->getCMParameters();
    const QString other = param("OtherColorMgmt");
    if (other == QLatin1String("Different") || other == QLatin1String("Off")) {
        m_facade->setCMObjectType(KZM_ObjectsImages, false);
        m_facade->setCMEnabled(other == QLatin1String("Different"), true);
        step([&] { return m_facade->configureColorManagement(configuration, false); });
        step([&] { return m_facade->configureColorManagement(configuration, true); });
    } else {
        m_facade->setCMObjectType(KZM_ObjectsAll, false);
        m_facade->setCMEnabled(false, true);
        step([&] { return m_facade->configureColorManagement(configuration, false); });
    }
    const QString templ = templateFile(param("ReportType"), KZM::variant(), KZM::templatesPath(),
                                       KZM::libraryFromKit(),
                                       QCoreApplication::applicationDirPath());
    step([&] { return setPath(kSettingTemplate, templ, KZM_PathPosix); });
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }
    return true;
}

bool CorvaneProcess::process()
{
    const qint32 initialised = KZM::InitializeLibrary();
    if (initialised != 0) {
        KZM::commandCorvaneError(initialised);
        return false;
    }
    if (!configure())
        return false;
    qint32 result = 0;
    const auto step = [&result](auto &&call) {
        if (result == 0)
            result = call();
    };
    PalloxFilePath input;
    input.set(param("Input"), KZM_PathAsSent);
    KZS_tagCreatePdf open{};
    open.size = int32_t(sizeof(open));
    open.path = input.record();
    open.document = &m_document;
    step([&] { return KZM8ns::CreatePdfHandle(&open); });
    step([&] { return KZM8ns::Process(&m_record); });
    step([&] { return m_facade->savePDF(param("Output"), &m_document, param("Optimization")); });
    const auto writeReport = [this](const QString &path, bool xml) {
        PalloxFilePath file;
        file.set(path, KZM_PathAsSent);
        KZS_tagSaveReport save{};
        save.size = int32_t(sizeof(save));
        save.report = &m_report;
        save.path = file.record();
        return xml ? KZM8ns::ExportXMLReport(&save) : KZM8ns::SaveReport(&save);
    };
    if (param("ReportType") == QLatin1String("XML")) {
        step([&] { return writeReport(param("Report"), true); });
    } else {
        step([&] { return writeReport(param("Report"), false); });
        const QString additional = param("AdditionalXMLReport");
        if (KZM::variant() == 8 && !additional.isEmpty())
            step([&] { return writeReport(additional, true); });
    }
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }
    return true;
}

bool CorvaneProcess::getStats()
{
    if (!m_report) {
        PalloxProtocol::commandError(-2, QStringLiteral("No Report generated"));
        return false;
    }
    KZS_tagReportStats stats{};
    stats.size = int32_t(sizeof(stats));
    stats.report = &m_report;
    const qint32 result = KZM8ns::GetReportStatsForReport(&stats);
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }
    PalloxProtocol::writeLine(QStringLiteral("Warnings=%1").arg(stats.warnings));
    PalloxProtocol::writeLine(QStringLiteral("Errors=%1").arg(stats.errors));
    PalloxProtocol::writeLine(QStringLiteral("Fixes=%1").arg(stats.fixes));
    return true;
}

bool CorvaneProcess::listTypeFromReport(int kind)
{
    if (!m_report) {
        PalloxProtocol::commandError(-2, QStringLiteral("No Report generated"));
        return false;
    }
    KZS_tagBeginItems begin{};
    begin.size = int32_t(sizeof(begin));
    begin.report = &m_report;
    qint32 result = KZM8ns::BeginGetErrorsWarningsAndFixesFromReport(&begin);
    if (result != 0) {
        KZM::commandCorvaneError(result);
        return false;
    }
    // Both item versions share their first six fields; the size tells the
    // library which one it got.
    KZS_tagItemV8 item8{};
    KZS_tagItemV4 item4{};
    const bool v4 = KZM::variant() == 4;
    KZS_tagItemRequest request{};
    request.size = int32_t(sizeof(request));
    request.report = &m_report;
    request.item = v4 ? static_cast<void *>(&item4) : static_cast<void *>(&item8);
    const auto get = [kind, &request]() -> qint32 {
        switch (kind) {
        case 0:
            return KZM8ns::GetError(&request);
        case 1:
            return KZM8ns::GetWarning(&request);
        case 2:
            return KZM8ns::GetFix(&request);
        default:
            return KZM_EndOfErrors;
        }
    };
    const auto prepare = [&](KZS_tagBuffer *buffer) {
        item8 = KZS_tagItemV8{};
        item8.size = int32_t(sizeof(item8));
        item8.text = buffer;
        item8.encoding = KZM_EncodingUTF16;
        item4 = KZS_tagItemV4{};
        item4.size = int32_t(sizeof(item4));
        item4.text = buffer;
        item4.encoding = KZM_EncodingUTF16;
    };
    for (int index = 0;; ++index) {
        request.index = index;
        m_sizeQuery.length = 0;
        m_sizeQuery.buffer = nullptr;
        prepare(&m_sizeQuery);
        get();
        const qsizetype needed = qMax<qsizetype>(m_sizeQuery.length, 0);
        if (m_textBuffer.size() < needed) {
            const qsizetype steps = (needed - m_textBuffer.size() + kBufferStep - 1) / kBufferStep;
            m_textBuffer.resize(m_textBuffer.size() + steps * kBufferStep);
        }
        m_text.buffer = m_textBuffer.data();
        m_text.length = int32_t(m_textBuffer.size());
        prepare(&m_text);
        result = get();
        if (result != 0)
            break;
        const int32_t actionId = v4 ? item4.actionId : item8.actionId;
        const int32_t count = v4 ? item4.count : item8.count;
        // The library gives the text's length in bytes; never past the buffer.
        const qsizetype units = qBound(qsizetype(0), qsizetype(m_text.length), m_textBuffer.size()) / 2;
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t *>(m_textBuffer.constData()), units);
        PalloxProtocol::writeLine(QStringLiteral("Message=%1:%2:").arg(actionId).arg(count) + text);
    }
    KZM8ns::EndGetErrorsWarningsAndFixes(&m_report);
    if (result == KZM_EndOfErrors || result == KZM_EndOfWarnings || result == KZM_EndOfFixes)
        return true;
    KZM::commandCorvaneError(result);
    return false;
}

namespace PalloxRun {

void releaseProcess()
{
    currentProcess().reset();
}

void process()
{
    releaseProcess();
    currentProcess() = std::make_unique<CorvaneProcess>(VirtualKZM::create(KZM::variant()));
    if (currentProcess()->process())
        PalloxProtocol::commandDone();
}

void getStats()
{
    PalloxProtocol::commandData();
    if (!currentProcess()) {
        PalloxProtocol::commandError(-1, QStringLiteral("Not processed yet"));
        return;
    }
    if (currentProcess()->getStats())
        PalloxProtocol::commandDone();
}

void listTypeFromReport(int kind)
{
    PalloxProtocol::commandData();
    if (!currentProcess()) {
        PalloxProtocol::commandError(-1, QStringLiteral("Not processed yet"));
        return;
    }
    if (currentProcess()->listTypeFromReport(kind))
        PalloxProtocol::commandDone();
}

void finalizeProcess()
{
    releaseProcess();
    PalloxProtocol::commandDone();
}

} // namespace PalloxRun
