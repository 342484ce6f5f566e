// Stands in for the older preflight framework ("CorvanePalloxLibrary_"
// interface) in the tests: profiles and action lists from the scenario
// ("oldprofile=", "oldaction=", in library order), a report file written by
// ProcessEx and read back by OpenReportDocument, every call logged.
#include "preflight-helper/palloxrecords.h"
#include "standincommon.h"

#include <QFile>
#include <QFileInfo>

// Exports C entry points that answer like a preflight library, with the results taken from the
// test scenario. A document handle is a heap QString holding a path and a report handle is a heap
// StandIn::Report; the matching close call deletes the object and clears the caller's handle.
// ProcessEx copies the input file to the output path, writes the scenario's report and hands back
// both as handles. The item calls then walk that report, or one opened from a file, by index until
// an end code. No state is kept between calls outside these handles.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Also the answer for a null pointer, a cleared handle, an index out of range or a name buffer
// that is too short, not only for a wrong size.
constexpr int32_t kBadRecord = 1111;
constexpr int32_t kNoFile = 3001;

// The caller has to fill in `size` before the call. The comparison is exact, so a larger record is
// refused as well as a smaller one.
template <typename Record>
bool sized(const Record *record)
{
    return record && record->size == int32_t(sizeof(Record));
}

QString text(const char16_t *value)
{
    return StandIn::fromUtf16(value);
}

// A null, wrongly sized or empty path record gives an empty string instead of an error code, so
// the refusal comes later: OpenPDFDocument, for one, finds no file of that name and answers
// kNoFile.
QString pathOf(const CPL_tagPath *path)
{
    return sized(path) && path->path ? StandIn::posixPath(QString::fromUtf16(path->path))
                                     : QString();
}

// The count is the number of values the scenario holds under the key, and name() accepts the
// indexes from 0 to one below it for the same key.
int32_t count(const char *key, int32_t *count)
{
    if (!count)
        return kBadRecord;
    *count = int32_t(StandIn::values(QLatin1String(key)).size());
    return 0;
}

// `length` is read as the room in the buffer, in UTF-16 units with the terminating zero included,
// and is not written back.
int32_t name(const char *key, int32_t index, char16_t *buffer, int32_t *length)
{
    const QStringList names = StandIn::values(QLatin1String(key));
    if (!buffer || !length || index < 0 || index >= names.size())
        return kBadRecord;
    const QString name = names.at(index);
    // "Draft" has 5 units and needs a length of 6; with 5 the call is refused and the buffer stays
    // as it was, so a name is never cut.
    if (name.size() + 1 > *length)
        return kBadRecord;
    memcpy(buffer, name.utf16(), size_t(name.size()) * 2);
    buffer[name.size()] = 0;
    return 0;
}

// `kind` selects both the list (0 errors, 1 warnings, 2 fixes) and the end code. A caller raises
// the index from 0 until it gets CPL_EndOfErrors + kind, which is therefore a different number for
// each list.
int32_t item(CPL_tagItemRequest *request, int kind)
{
    if (!sized(request) || !request->report || !*request->report || !sized(request->item))
        return kBadRecord;
    const auto *report = static_cast<const StandIn::Report *>(*request->report);
    const QList<StandIn::Item> &items = report->items[kind];
    if (request->index < 0 || request->index >= items.size())
        return CPL_EndOfErrors + kind;
    const StandIn::Item &found = items.at(request->index);
    // Unlike name(), this cuts a long text to the room given. The zero goes after the counted
    // units, so the buffer must hold length + 1 of them: a 14-unit text with length 10 copies 10
    // units and puts the zero at buffer[10].
    const qsizetype units = qMin<qsizetype>(found.text.size(), request->item->length);
    memcpy(request->item->buffer, found.text.utf16(), size_t(units) * 2);
    request->item->buffer[units] = 0;
    request->item->actionId = found.actionId;
    request->item->count = found.count;
    return 0;
}

} // namespace

// The nested host record is checked along with the outer one because its text is read for the log
// line.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_InitializeEx(CPL_tagInit *record)
{
    if (!sized(record) || !sized(record->host))
        return kBadRecord;
    // The five texts go into one arg() call, which fills their places in a single pass, so a
    // folder name that itself holds "%3" is logged unchanged.
    StandIn::log(QStringLiteral("InitializeEx version=%1 temp=%2 host=%3 fonts=%4 lng=%5 xyz=%6")
                     .arg(record->version)
                     .arg(text(record->tempFolder), text(record->host->host),
                          record->fontFolders ? text(record->fontFolders[0]) : QStringLiteral("-"),
                          text(record->languageFolder), text(record->xyzProfile)));
    // "init=7" makes the start fail with 7. A value that is not a number converts to 0 and so
    // counts as success.
    const QString result = StandIn::value(QStringLiteral("init"));
    return result.isEmpty() ? 0 : result.toInt();
}

// The buffer is filled with UTF-8 bytes, not UTF-16 units, and `length` counts bytes without the
// terminating zero. Code 1111 gives a text of 23 bytes; with length 10 the caller gets "Old
// stand-" and the zero at buffer[10].
STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetErrorString(CPL_tagErrorString *record)
{
    if (!sized(record) || !record->buffer)
        return kBadRecord;
    const QByteArray message = QStringLiteral("Old stand-in error %1").arg(record->code).toUtf8();
    const qsizetype bytes = qMin<qsizetype>(message.size(), record->length);
    memcpy(record->buffer, message.constData(), size_t(bytes));
    record->buffer[bytes] = 0;
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetLanguageCode(const char16_t *code, int32_t)
{
    StandIn::log(QStringLiteral("SetLanguageCode %1").arg(text(code)));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetUnitCode(int32_t unit)
{
    StandIn::log(QStringLiteral("SetUnitCode %1").arg(unit));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetProfileCount(void *, int32_t *value, int32_t)
{
    // Logged before the pointer is checked, so a call with a null pointer still leaves its trace.
    StandIn::log(QStringLiteral("GetProfileCount"));
    return count("oldprofile", value);
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetActionCount(void *, int32_t *value, int32_t)
{
    return count("oldaction", value);
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetProfileName(void *, int32_t index,
                                                           char16_t *buffer, int32_t *length,
                                                           int32_t)
{
    return name("oldprofile", index, buffer, length);
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetActionName(void *, int32_t index,
                                                          char16_t *buffer, int32_t *length,
                                                          int32_t)
{
    return name("oldaction", index, buffer, length);
}

// The path is logged as it was sent, without the conversion pathOf() makes, and the file is not
// looked for: a path that does not exist is accepted.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetProfileFromFile(const char16_t *path,
                                                               int32_t index, int32_t)
{
    StandIn::log(QStringLiteral("SetProfileFromFile %1 %2").arg(text(path)).arg(index));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetActionFromFile(const char16_t *path, int32_t index,
                                                              int32_t)
{
    StandIn::log(QStringLiteral("SetActionFromFile %1 %2").arg(text(path)).arg(index));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetProfileNone(void)
{
    StandIn::log(QStringLiteral("SetProfileNone"));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetActionNone(void)
{
    StandIn::log(QStringLiteral("SetActionNone"));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetTrelvicUserInfo(CPL_tagUserInfo *record)
{
    if (!sized(record))
        return kBadRecord;
    StandIn::log(QStringLiteral("SetTrelvicUserInfo %1|%2|%3")
                     .arg(text(record->userName), text(record->companyName), text(record->email)));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetTrelvicWFParams(CPL_tagTrelvicStart *record)
{
    if (!sized(record))
        return kBadRecord;
    StandIn::log(QStringLiteral("SetTrelvicWFParams %1").arg(record->history));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetTrelvicWFDefaultParams(void)
{
    StandIn::log(QStringLiteral("SetTrelvicWFDefaultParams"));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_StopTrelvicWF(void)
{
    StandIn::log(QStringLiteral("StopTrelvicWF"));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetICCProfiles(CPL_tagIccProfiles *record)
{
    if (!sized(record))
        return kBadRecord;
    StandIn::log(QStringLiteral("SetICCProfiles rgbSource=%1 cmykTarget=%2")
                     .arg(text(record->rgbSource), text(record->cmykTarget)));
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetColorManagementStatus(int32_t enabled)
{
    StandIn::log(QStringLiteral("SetColorManagementStatus %1").arg(enabled));
    return 0;
}

// One fixed kind is accepted and the call leaves no log line, so a wrong kind shows only in the
// return value.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_SetAdditionalProcessInfo(CPL_tagAdditionalInfo *record)
{
    return sized(record) && record->kind == 7000001 ? 0 : kBadRecord;
}

// The PDF itself is not read. The handle just remembers the converted path, which ProcessEx later
// copies from.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_OpenPDFDocument(CPL_tagOpenPdf *record)
{
    if (!sized(record) || !record->document)
        return kBadRecord;
    const QString path = pathOf(record->path);
    StandIn::log(QStringLiteral("OpenPDFDocument %1").arg(path));
    // isFile() is false for a folder and for an empty path too, and the caller's handle is then
    // left unwritten.
    if (!QFileInfo(path).isFile())
        return kNoFile;
    *record->document = new QString(path);
    return 0;
}

// Takes the handles of OpenPDFDocument and the output handle of ProcessEx, since both are
// QStrings. The cast can't tell what it is given, so a report handle must go to
// CloseReportDocument instead.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_ClosePDFDocument(CPL_tagClose *record)
{
    if (!sized(record) || !record->handle || !*record->handle)
        return kBadRecord;
    // A second close through the same slot finds the cleared handle, answers kBadRecord above and
    // adds no log line.
    StandIn::log(QStringLiteral("ClosePDFDocument"));
    delete static_cast<QString *>(*record->handle);
    *record->handle = nullptr;
    return 0;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_ProcessEx(CPL_tagProcess *record)
{
    if (!sized(record) || !sized(record->options) || !sized(record->extra) || !record->document
        || !*record->document || !record->report || !record->output)
        return kBadRecord;
    StandIn::log(QStringLiteral("ProcessEx"));
    // The scripted failure comes before any file is touched, so an earlier output file survives
    // it.
    if (const int32_t failed = StandIn::failure("ProcessEx"))
        return failed;
    const QString input = *static_cast<QString *>(*record->document);
    const QString output = pathOf(record->outputPath);
    // QFile::copy() refuses to overwrite, so an output left by an earlier run has to go first.
    QFile::remove(output);
    if (!QFile::copy(input, output))
        return kNoFile;
    *record->output = new QString(output);
    // The findings come from the scenario alone, whatever the PDF holds. The same report is
    // written to the report path and returned as a handle.
    const StandIn::Report report = StandIn::Report::fromScenario();
    if (!report.write(pathOf(record->reportPath), false))
        return kNoFile;
    *record->report = new StandIn::Report(report);
    return 0;
}

// Success does not mean that a report was opened. The caller has to clear its handle before the
// call and look at it afterwards, because a missing file leaves it untouched.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_OpenReportDocument(CPL_tagOpenReport *record)
{
    if (!sized(record) || !record->report)
        return kBadRecord;
    StandIn::Report report;
    // A report that is not there opens as no report, without an error.
    if (StandIn::Report::read(pathOf(record->path), report))
        *record->report = new StandIn::Report(report);
    return 0;
}

// Every report handle points to its own copy, so closing the one from ProcessEx does not affect
// one opened from the file.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_CloseReportDocument(CPL_tagClose *record)
{
    if (!sized(record) || !record->handle || !*record->handle)
        return kBadRecord;
    StandIn::log(QStringLiteral("CloseReportDocument"));
    delete static_cast<StandIn::Report *>(*record->handle);
    *record->handle = nullptr;
    return 0;
}

// Passes on the counters stored in the report; the item lists are not measured here.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetReportStatsForReport(CPL_tagReportStats *record)
{
    if (!sized(record) || !record->report || !*record->report)
        return kBadRecord;
    const auto *report = static_cast<const StandIn::Report *>(*record->report);
    record->errors = report->errors;
    record->warnings = report->warnings;
    record->fixes = report->fixes;
    return 0;
}

// Begin and end only check the handle. No walk is opened, so GetError, GetWarning and GetFix
// depend on the index in their request alone.
STANDIN_EXPORT int32_t CorvanePalloxLibrary_BeginGetErrorsWarningsAndFixesFromReport(KZM_Handle *report)
{
    return report && *report ? 0 : kBadRecord;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_EndGetErrorsWarningsAndFixes(KZM_Handle *report)
{
    return report && *report ? 0 : kBadRecord;
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetError(CPL_tagItemRequest *record)
{
    return item(record, 0);
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetWarning(CPL_tagItemRequest *record)
{
    return item(record, 1);
}

STANDIN_EXPORT int32_t CorvanePalloxLibrary_GetFix(CPL_tagItemRequest *record)
{
    return item(record, 2);
}
