// Stands in for the maker's preflight library ("KZM_" interface, versions 8
// and 4) in the tests: it checks the records it is given, logs every call
// with its setting numbers and values, and does what the scenario says.
#include "preflight-helper/palloxrecords.h"
#include "standincommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Exports C entry points that act as a preflight library of version 8 or 4, driven by the test
// scenario. KZM_Initialize learns the version from the size of its record, and later calls use it
// to choose between record layouts. Configuration calls mostly just log; KZM_CreatePdfHandle
// remembers a path, KZM_Process makes the one current report from the scenario, and KZM_SavePdf
// copies the input file or misbehaves as scripted. Iterators list folders on disk. The report, the
// assertion callback, the template path and the version are unguarded globals shared by the calls,
// so calls must not overlap.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kBadRecord = 1111;  // a record of the wrong size
constexpr int32_t kBadHandle = 1112;  // a handle that is not one of ours
constexpr int32_t kNoFile = 3001;     // a file that can't be opened

// What a PDF handle points to. No file content is held: KZM_SavePdf copies from the path, so the
// input has to stay in place until then.
struct Document
{
    QString path;
};

// A snapshot of one folder. The entries are read when the iterator is started, so files added
// later don't appear.
struct Iterator
{
    QFileInfoList entries;
    // Index of the current entry. A value equal to the number of entries means the walk is over.
    int position = 0;
};

struct Mutator
{
    QString path;
};

// The one live report, owned here; the caller's handle is the same pointer, and the report calls
// compare against it. The next KZM_Process deletes it, so an older handle must not be used after
// that.
StandIn::Report *g_report = nullptr;
// Taken from the init record and called from KZM_Process; it may be null, and then a scripted
// assertion is passed over.
KZM_AssertCallback g_assert = nullptr;
// The path last given to setting 7002, kept outside any configuration: closing the configuration
// does not clear it, and the next report carries it.
QString g_template;
// 8 or 4 once KZM_Initialize has recognised its record, 0 before that.
int g_version = 0;

template <typename Record>
bool sized(const Record *record)
{
    return record && record->size == int32_t(sizeof(Record));
}

// Only a path of the kind KZM_PathAsSent is converted; other kinds are used as they stand. A null
// or wrongly sized record gives an empty path.
QString pathOf(const KZS_tagFilePath *path)
{
    if (!path || path->size != int32_t(sizeof(KZS_tagFilePath)))
        return QString();
    const QString text = StandIn::fromUtf16(path->path);
    return path->kind == KZM_PathAsSent ? StandIn::posixPath(text) : text;
}

// Shows the kind and the text before any conversion, so the log holds what the helper really
// passed. Kind 2 with "/tmp/a.pdf" gives "2:/tmp/a.pdf".
QString describe(const KZS_tagFilePath *path)
{
    if (!path)
        return QStringLiteral("-");
    return QStringLiteral("%1:%2").arg(path->kind).arg(StandIn::fromUtf16(path->path));
}

// `length` counts bytes here, two for each unit, and a longer text is cut. "Flat" takes 8 bytes;
// with length 8 all four units are copied and the zero goes into unit 4, just past the counted
// bytes, so the real buffer must be 2 bytes larger than `length`.
void writeUtf16(KZS_tagBuffer *buffer, const QString &text)
{
    const qsizetype bytes = qMin<qsizetype>(text.size() * 2, buffer->length);
    memcpy(buffer->buffer, text.utf16(), size_t(bytes));
    // The usable length leaves room for the terminating zero.
    reinterpret_cast<char16_t *>(buffer->buffer)[bytes / 2] = 0;
}

// Meant to be called twice per item: first without a buffer to learn the size, then with one to
// get the text. The action id and the count are filled in on the second call only.
int32_t getItem(KZS_tagItemRequest *request, int kind, const char *name)
{
    if (!sized(request) || !request->report || !request->item)
        return kBadRecord;
    // The second test matters when no report exists: a null handle would equal the null g_report
    // and pass the first one.
    if (*request->report != g_report || !g_report)
        return kBadHandle;
    // The two item layouts keep these fields in different records. Pointers to them let the rest
    // of the method serve both versions.
    int32_t *actionId;
    int32_t *count;
    KZS_tagBuffer *text;
    auto *v8 = static_cast<KZS_tagItemV8 *>(request->item);
    if (g_version == 8) {
        if (v8->size != int32_t(sizeof(KZS_tagItemV8)))
            return kBadRecord;
        actionId = &v8->actionId;
        count = &v8->count;
        text = v8->text;
    } else {
        auto *v4 = static_cast<KZS_tagItemV4 *>(request->item);
        if (v4->size != int32_t(sizeof(KZS_tagItemV4)))
            return kBadRecord;
        actionId = &v4->actionId;
        count = &v4->count;
        text = v4->text;
    }
    // Asked under the name of the exported call, so a scenario can fail KZM_GetFix while errors
    // and warnings still read normally.
    const int32_t failed = StandIn::failure(name);
    if (failed)
        return failed;
    const QList<StandIn::Item> &items = g_report->items[kind];
    // The index just past the last item gives the end code of its own list, KZM_EndOfErrors +
    // kind, which tells the caller to stop. An empty list answers it at index 0.
    if (request->index < 0 || request->index >= items.size())
        return KZM_EndOfErrors + kind;
    const StandIn::Item &item = items.at(request->index);
    // In bytes and without a terminating zero: a text of 5 units needs 10.
    const int32_t needed = int32_t(item.text.size() * 2);
    if (!text || !sized(text))
        return kBadRecord;
    if (!text->buffer || text->length < needed) {
        // The answer 1 together with the size asks for a second call. A buffer that is too short
        // ends up here as well, so a text is never cut.
        text->length = needed; // the size query
        return 1;
    }
    // No terminating zero is added; the caller has to go by the length written back.
    memcpy(text->buffer, item.text.utf16(), size_t(needed));
    text->length = needed;
    *actionId = item.actionId;
    *count = item.count;
    return 0;
}

} // namespace

STANDIN_EXPORT int32_t KZM_Initialize(void *init)
{
    const auto *v8 = static_cast<const KZS_tagInitV8 *>(init);
    if (!v8)
        return kBadRecord;
    // The record carries its size first in both versions, so it can be read through the version 8
    // type before the version is known.
    if (v8->size == int32_t(sizeof(KZS_tagInitV8)))
        g_version = 8;
    else if (v8->size == int32_t(sizeof(KZS_tagInitV4)))
        g_version = 4;
    else
        return kBadRecord;
    // Both versions share their first four fields.
    if (!sized(v8->host) || !v8->tempFolder)
        return kBadRecord;
    // Kept even when the scenario makes the start fail below.
    g_assert = v8->assertCallback;
    StandIn::log(QStringLiteral("KZM_Initialize version=%1 temp=%2 product=%3 update=%4")
                     .arg(g_version)
                     .arg(describe(v8->tempFolder), StandIn::fromUtf16(v8->host->productInfo),
                          StandIn::fromUtf16(v8->host->updateInfo)));
    // "init=5" makes the call answer 5; an empty value or one that is not a number means success.
    const QString result = StandIn::value(QStringLiteral("init"));
    return result.isEmpty() ? 0 : result.toInt();
}

STANDIN_EXPORT int32_t KZM_FontAddDefaultSystemFontFolders(void)
{
    StandIn::log(QStringLiteral("KZM_FontAddDefaultSystemFontFolders"));
    const QString result = StandIn::value(QStringLiteral("fonts"));
    return result.isEmpty() ? 0 : result.toInt();
}

STANDIN_EXPORT int32_t KZM_FontRemoveDefaultSystemFolders(void)
{
    return 0;
}

STANDIN_EXPORT int32_t KZM_Finalize(void)
{
    StandIn::log(QStringLiteral("KZM_Finalize"));
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetErrorString(KZS_tagErrorString *record)
{
    // Static because the caller gets a bare pointer into it. The text holds until the next call,
    // so a caller that wants to keep it has to copy it first.
    static QByteArray s_text;
    if (!sized(record))
        return kBadRecord;
    // Lets a test see what the helper does with a code that has no text; the record's text pointer
    // is left as it was.
    if (StandIn::value(QStringLiteral("noerrortext")) == QLatin1String("1"))
        return 1;
    s_text = QStringLiteral("Stand-in error %1").arg(record->code).toLatin1();
    record->text = s_text.constData();
    return 0;
}

// The handle points to a dummy number that is never read. It only has to be non-null, which is
// what the setting calls check.
STANDIN_EXPORT int32_t KZM_CreateConfiguration(KZM_Handle *configuration)
{
    StandIn::log(QStringLiteral("KZM_CreateConfiguration"));
    if (!configuration)
        return kBadRecord;
    if (const int32_t failed = StandIn::failure("KZM_CreateConfiguration"))
        return failed;
    *configuration = new int(1);
    return 0;
}

STANDIN_EXPORT int32_t KZM_SetAsCurrentConfiguration(KZM_Handle *configuration)
{
    StandIn::log(QStringLiteral("KZM_SetAsCurrentConfiguration"));
    return configuration && *configuration ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_CloseConfiguration(KZM_Handle *configuration)
{
    StandIn::log(QStringLiteral("KZM_CloseConfiguration"));
    if (!configuration || !*configuration)
        return kBadHandle;
    delete static_cast<int *>(*configuration);
    *configuration = nullptr;
    return 0;
}

// Logged before the handle is checked, so a call with a bad handle is still visible in the log.
STANDIN_EXPORT int32_t KZM_SetLongToSetting(KZM_Handle *configuration, int32_t setting,
                                            int32_t value)
{
    StandIn::log(QStringLiteral("Setting %1 long %2").arg(setting).arg(value));
    return configuration && *configuration ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_SetBoolToSetting(KZM_Handle *configuration, int32_t setting,
                                            bool value)
{
    // Written as a word, so the log tells a bool setting from a long one with the value 1.
    StandIn::log(QStringLiteral("Setting %1 bool %2").arg(setting).arg(value ? "true" : "false"));
    return configuration && *configuration ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_SetStringToSetting(KZM_Handle *configuration, int32_t setting,
                                              KZS_tagString *value)
{
    // Unlike the number settings, a bad record is refused before logging, because the log line
    // needs the text inside it.
    if (!sized(value))
        return kBadRecord;
    StandIn::log(QStringLiteral("Setting %1 string %2").arg(setting).arg(StandIn::fromUtf16(value->text)));
    return configuration && *configuration ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_SetFilePathToSetting(KZM_Handle *configuration, int32_t setting,
                                                KZS_tagFilePath *value)
{
    if (!sized(value))
        return kBadRecord;
    StandIn::log(QStringLiteral("Setting %1 path %2").arg(setting).arg(describe(value)));
    // Remembered for the report that KZM_Process makes, in the form it was sent and before the
    // scripted failure is asked for.
    if (setting == 7002)
        g_template = StandIn::fromUtf16(value->path);
    if (const int32_t failed = StandIn::failure("KZM_SetFilePathToSetting"))
        return failed;
    return configuration && *configuration ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_ConfigureColorManagement(KZM_Handle *configuration, void *color)
{
    if (!configuration || !*configuration || !color)
        return kBadHandle;
    const auto *v8 = static_cast<const KZS_tagColorV8 *>(color);
    // The colour record arrives untyped because its layout depends on the version, and so does the
    // size it must have.
    const bool isV8 = g_version == 8;
    if (v8->size != int32_t(isV8 ? sizeof(KZS_tagColorV8) : sizeof(KZS_tagColorV4)))
        return kBadRecord;
    // Both versions share their first seven fields.
    const auto set = [](const KZS_tagProfileSet *profiles) {
        // "none" stands for a missing set, while "-" from describe() stands for one missing path
        // in a set that is there.
        if (!profiles)
            return QStringLiteral("none");
        return QStringLiteral("%1,%2,%3,%4")
            .arg(describe(profiles->gray), describe(profiles->rgb), describe(profiles->cmyk),
                 describe(profiles->lab));
    };
    QString line = QStringLiteral("KZM_ConfigureColorManagement type=%1 enabled=%2 intent=%3 "
                                  "source=%4 target=%5")
                       .arg(v8->objectType)
                       .arg(v8->enabled)
                       .arg(v8->renderingIntent)
                       .arg(set(v8->source), set(v8->target));
    // Logged for version 8 only; a version 4 line ends after the target.
    if (isV8)
        line += QStringLiteral(" engine=%1 oisource=%2 oitarget=%3")
                    .arg(v8->engine)
                    .arg(v8->outputIntentOverridesSource)
                    .arg(v8->outputIntentOverridesTarget);
    StandIn::log(line);
    return StandIn::failure("KZM_ConfigureColorManagement");
}

STANDIN_EXPORT int32_t KZM_CreatePdfHandle(KZS_tagCreatePdf *record)
{
    if (!sized(record) || !record->document)
        return kBadRecord;
    const QString path = pathOf(record->path);
    StandIn::log(QStringLiteral("KZM_CreatePdfHandle %1").arg(describe(record->path)));
    // The order allows a scripted failure for a file that exists as well as for one that doesn't;
    // both leave a log line and no handle.
    if (const int32_t failed = StandIn::failure("KZM_CreatePdfHandle"))
        return failed;
    if (!QFileInfo(path).isFile())
        return kNoFile;
    *record->document = new Document{path};
    return 0;
}

STANDIN_EXPORT int32_t KZM_CreateMutatorHandle(KZS_tagCreateHandle *record)
{
    if (!sized(record) || !record->handle)
        return kBadRecord;
    const QString path = pathOf(record->path);
    // Logs the converted path, without the kind that the line for a PDF carries.
    StandIn::log(QStringLiteral("KZM_CreateMutatorHandle %1").arg(path));
    if (!QFileInfo(path).isFile())
        return kNoFile;
    *record->handle = new Mutator{path};
    return 0;
}

// A well-formed record is answered as a file that can't be opened: the only reports here are those
// KZM_Process makes.
STANDIN_EXPORT int32_t KZM_CreateReportHandle(KZS_tagCreateHandle *record)
{
    return sized(record) ? kNoFile : kBadRecord;
}

STANDIN_EXPORT int32_t KZM_DeletePdfHandle(KZM_Handle *document)
{
    StandIn::log(QStringLiteral("KZM_DeletePdfHandle"));
    if (!document || !*document)
        return kBadHandle;
    delete static_cast<Document *>(*document);
    *document = nullptr;
    return 0;
}

// Accepts the current report only, and clears both the global and the caller's handle so that
// neither is left pointing at freed memory.
STANDIN_EXPORT int32_t KZM_DeleteReportHandle(KZM_Handle *report)
{
    StandIn::log(QStringLiteral("KZM_DeleteReportHandle"));
    if (!report || !*report || *report != g_report)
        return kBadHandle;
    delete g_report;
    g_report = nullptr;
    *report = nullptr;
    return 0;
}

STANDIN_EXPORT int32_t KZM_DeleteMutatorHandle(KZM_Handle *mutator)
{
    if (!mutator || !*mutator)
        return kBadHandle;
    delete static_cast<Mutator *>(*mutator);
    *mutator = nullptr;
    return 0;
}

// The scripted events come in a fixed order: assertion, failure, hang, long lines, then the
// report. One scenario can therefore raise an assertion and fail as well, but a failure rules out
// a hang.
STANDIN_EXPORT int32_t KZM_Process(KZS_tagProcess *record)
{
    if (!sized(record) || !sized(record->options) || !record->report)
        return kBadRecord;
    if (!record->document || !*record->document)
        return kBadHandle;
    StandIn::log(QStringLiteral("KZM_Process options=%1").arg(record->options->options));
    const QString assertion = StandIn::value(QStringLiteral("assert"));
    if (!assertion.isEmpty() && g_assert) {
        // "<message>|<number>|<detail>"
        const QByteArray message = assertion.section(QLatin1Char('|'), 0, 0).toLatin1();
        // Takes everything from the third part on, so the detail may hold the separator itself:
        // "bad|12|a|b" gives the message "bad", the number 12 and the detail "a|b".
        const QByteArray detail = assertion.section(QLatin1Char('|'), 2).toLatin1();
        // The record only points into the two byte arrays above, which end with this block, so the
        // callback has to copy what it wants to keep.
        KZS_tagAssert call{};
        call.size = int32_t(sizeof(call));
        call.message = {int32_t(sizeof(KZS_tagAssertText)), message.constData(),
                        int32_t(message.size())};
        call.detail = {int32_t(sizeof(KZS_tagAssertText)), detail.constData(),
                       int32_t(detail.size())};
        call.number = assertion.section(QLatin1Char('|'), 1, 1).toInt();
        g_assert(&call);
    }
    if (const int32_t failed = StandIn::failure("KZM_Process"))
        return failed;
    // "hang=<text>": a document whose file name holds the text is never
    // done with; the helper has to be killed.
    const QString hang = StandIn::value(QStringLiteral("hang"));
    if (!hang.isEmpty()
        && QFileInfo(static_cast<Document *>(*record->document)->path).fileName().contains(hang)) {
        // Sleeps between rounds so that the endless wait doesn't load a processor.
        for (;;)
            QThread::msleep(100);
    }
    // "longline=<megabytes>:<text>": for a document whose file name holds
    // the text, one line of that many megabytes on the helper's output.
    for (const QString &longLine : StandIn::values(QStringLiteral("longline"))) {
        // Everything after the first colon, so the text may hold colons too. "3:big" writes 3
        // chunks of 1048576 bytes for a file name that holds "big".
        const QString text = longLine.section(QLatin1Char(':'), 1);
        // An empty text is skipped because contains() finds it in every file name.
        if (text.isEmpty()
            || !QFileInfo(static_cast<Document *>(*record->document)->path).fileName().contains(text))
            continue;
        // The writes below go straight to the descriptor. Without the flush, text still waiting in
        // the stdio buffer would come out after them.
        std::fflush(stdout);
        const QByteArray chunk(1024 * 1024, 'x');
        for (int i = 0; i < longLine.section(QLatin1Char(':'), 0, 0).toInt(); ++i) {
            // A pipe may take only part of a chunk at a time, so the loop goes on from the byte
            // where the last write stopped.
            for (qsizetype at = 0; at < chunk.size();) {
                const ssize_t written = ::write(1, chunk.constData() + at, size_t(chunk.size() - at));
                if (written <= 0)
                    break;
                at += written;
            }
        }
        // Ends the long line, so that the next reply starts on a line of its own.
        if (::write(1, "\n", 1) < 0)
            break;
    }
    // Frees the previous report even if its handle was not given back; there is one at a time.
    delete g_report;
    g_report = new StandIn::Report(StandIn::Report::fromScenario());
    g_report->templatePath = g_template;
    *record->report = g_report;
    return 0;
}

// Tries the scripted troubles first and makes the real copy last. The record is read through the
// version 8 type, but its extra fields are used only when the version is 8.
STANDIN_EXPORT int32_t KZM_SavePdf(void *save)
{
    const auto *v8 = static_cast<const KZS_tagSaveV8 *>(save);
    if (!v8)
        return kBadRecord;
    // With 64-bit pointers both save records have one size: the version
    // given at initialisation tells them apart.
    const bool isV8 = g_version == 8;
    if (v8->size != int32_t(isV8 ? sizeof(KZS_tagSaveV8) : sizeof(KZS_tagSaveV4)))
        return kBadRecord;
    if (!v8->document || !*v8->document)
        return kBadHandle;
    const QString output = pathOf(v8->path);
    StandIn::log(isV8 ? QStringLiteral("KZM_SavePdf optimise=%1 web=%2 %3")
                            .arg(v8->optimise)
                            .arg(v8->web)
                            .arg(describe(v8->path))
                      : QStringLiteral("KZM_SavePdf %1").arg(describe(v8->path)));
    if (const int32_t failed = StandIn::failure("KZM_SavePdf"))
        return failed;
    const QString input = static_cast<Document *>(*v8->document)->path;
    // Saves that go wrong for a document whose file name holds the text:
    // "crashsave=" writes 100 bytes and aborts, "exitsave=" ends the helper
    // with status 1, "failsave=" answers an error, "emptysave=" writes an
    // empty file, "cutsave=" writes the first 100 bytes.
    const auto named = [&](const char *key) {
        // A key may be given several times, and one match is enough. Empty texts don't count,
        // since they would match every document.
        for (const QString &text : StandIn::values(QLatin1String(key))) {
            if (!text.isEmpty() && QFileInfo(input).fileName().contains(text))
                return true;
        }
        return false;
    };
    if (named("crashsave") || named("cutsave") || named("emptysave")) {
        QFile in(input);
        QFile out(output);
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Opening with Truncate has already made the empty file, so "emptysave=" needs no
            // write at all.
            if (!named("emptysave"))
                out.write(in.read(100));
            // abort() runs no destructors, so without this close the bytes still buffered in QFile
            // would be lost and the cut file could be empty.
            out.close();
        }
        if (named("crashsave"))
            std::abort();
        // Answers success although the file is cut or empty, so the caller can only notice by
        // looking at the file.
        return 0;
    }
    // Ends the process at once: no exit handlers or static destructors run and nothing is
    // answered.
    if (named("exitsave"))
        std::_Exit(1);
    // "orphansave=": the save leaves a process running, one that left the
    // helper's session and was orphaned; its id goes to
    // $PALLOX_STANDIN_PIDS/<file name>.pid.
    if (named("orphansave")) {
        // Built before the fork, because the child must not allocate memory.
        const QByteArray pidFile = QFile::encodeName(qEnvironmentVariable("PALLOX_STANDIN_PIDS") + QLatin1Char('/')
                                                     + QFileInfo(input).fileName() + QStringLiteral(".pid"));
        // Forks twice: the first child starts a new session and exits, so the second loses its
        // parent and stays outside the helper's session. The save itself then goes on as usual.
        const pid_t first = ::fork();
        if (first == 0) {
            ::setsid();
            if (::fork() == 0) {
                // Only calls that are safe after a fork of a threaded
                // process: the id by hand, no allocation.
                char id[32];
                // The digits are filled in from the back, since their number isn't known
                // beforehand. For 4071 the line end goes to id[31] and the digits to id[30] down
                // to id[27]; the write then starts at 27 and takes 32 - 27 = 5 bytes.
                int at = int(sizeof id) - 1;
                id[at] = '\n';
                for (long value = long(::getpid()); value > 0 && at > 0; value /= 10)
                    id[--at] = char('0' + value % 10);
                const int fd = ::open(pidFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, id + at, sizeof id - size_t(at));
                    ::close(fd);
                }
                // Thirty sleeps of ten seconds, so an orphan that nobody kills goes away by itself
                // after about five minutes.
                for (int i = 0; i < 30; ++i)
                    ::sleep(10);
                ::_exit(0);
            }
            ::_exit(0);
        }
        // Collects the first child, which exits at once, so that it doesn't stay behind as a
        // zombie. The second one is not our child and can't be waited for.
        if (first > 0)
            ::waitpid(first, nullptr, 0);
        // The orphan has written its id before the save answers.
        for (int i = 0; i < 500 && !QFileInfo::exists(QFile::decodeName(pidFile)); ++i)
            ::usleep(10000);
    }
    // Comes before the output is touched, so an earlier file at that path stays.
    if (named("failsave"))
        return kNoFile;
    // "saved=<text>" (may repeat): a document whose file name holds the
    // text is saved even when the save is silent.
    const bool savedAnyway = named("saved");
    // A silent save answers success and writes nothing. A matching "saved=" text restores the copy
    // for that document, so one run can mix both results.
    if (StandIn::silent("KZM_SavePdf") && !savedAnyway)
        return 0;
    // QFile::copy() doesn't replace an existing file.
    QFile::remove(output);
    return QFile::copy(input, output) ? 0 : kNoFile;
}

// Both report exports differ only in the logged name and in the format flag passed to write().
// Just the current report can be saved.
static int32_t saveReport(KZS_tagSaveReport *record, bool xml)
{
    if (!sized(record) || !record->report)
        return kBadRecord;
    if (!*record->report || *record->report != g_report)
        return kBadHandle;
    StandIn::log(QStringLiteral("%1 %2").arg(xml ? QStringLiteral("KZM_ExportXMLReport")
                                                 : QStringLiteral("KZM_SaveReport"),
                                             describe(record->path)));
    return g_report->write(pathOf(record->path), xml) ? 0 : kNoFile;
}

STANDIN_EXPORT int32_t KZM_SaveReport(KZS_tagSaveReport *record)
{
    return saveReport(record, false);
}

STANDIN_EXPORT int32_t KZM_ExportXMLReport(KZS_tagSaveReport *record)
{
    return saveReport(record, true);
}

STANDIN_EXPORT int32_t KZM_GetMutatorInfo(KZS_tagGetMutatorInfo *record)
{
    if (!sized(record) || !sized(record->info) || !record->mutator || !*record->mutator)
        return kBadRecord;
    const QString path = static_cast<Mutator *>(*record->mutator)->path;
    StandIn::log(QStringLiteral("KZM_GetMutatorInfo %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kNoFile;
    // The first line of the file serves as the name; trimming drops its line end and any blanks
    // around it.
    const QString name = QString::fromUtf8(file.readLine()).trimmed();
    KZS_tagBuffer *buffer = record->info->name;
    // There is no size query as in getItem(): a name of 6 units needs a length of at least 12
    // bytes, or the call is refused.
    if (!sized(buffer) || !buffer->buffer || buffer->length < name.size() * 2)
        return kBadRecord;
    writeUtf16(buffer, name);
    return 0;
}

// A new iterator has no entries, so until one of the start calls has filled it, asking for a type
// or path answers kBadHandle.
STANDIN_EXPORT int32_t KZM_CreateIterator(KZS_tagCreateIterator *record)
{
    if (!sized(record) || !record->iterator)
        return kBadRecord;
    *record->iterator = new Iterator;
    return 0;
}

// Can be called again on the same iterator: the entries are replaced and the position goes back to
// the first.
static int32_t startIterator(KZM_Handle *iterator, const QString &folder)
{
    if (!iterator || !*iterator)
        return kBadHandle;
    auto *it = static_cast<Iterator *>(*iterator);
    // An empty path must not reach QDir, which would take it as the current folder. The listing is
    // sorted by name for a steady order and includes subfolders as entries without going into
    // them.
    it->entries = folder.isEmpty() ? QFileInfoList()
                                   : QDir(folder).entryInfoList(
                                         QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    it->position = 0;
    // An empty folder is reported at the start, so the caller must check this answer before it
    // asks for the first entry.
    return it->entries.isEmpty() ? KZM_NoMoreItems : 0;
}

STANDIN_EXPORT int32_t KZM_StartIteratorFolder(KZS_tagStartFolder *record)
{
    if (!sized(record) || record->filter != KZM_FolderFilter)
        return kBadRecord;
    return startIterator(record->iterator, pathOf(record->folder));
}

STANDIN_EXPORT int32_t KZM_StartIteratorMutator(KZS_tagStartMutators *record)
{
    if (!sized(record))
        return kBadRecord;
    StandIn::log(QStringLiteral("KZM_StartIteratorMutator %1").arg(record->database));
    // The number becomes part of the scenario key: database 2 lists the folder named by
    // "database2". With an empty value the walk ends at once.
    return startIterator(record->iterator,
                         StandIn::value(QStringLiteral("database%1").arg(record->database)));
}

// Gives null for a finished walk as well as for a missing handle, so callers may use the current
// entry without a range check.
static Iterator *iteratorOf(KZM_Handle *iterator)
{
    if (!iterator || !*iterator)
        return nullptr;
    auto *it = static_cast<Iterator *>(*iterator);
    return it->position < it->entries.size() ? it : nullptr;
}

STANDIN_EXPORT int32_t KZM_QueryType(KZS_tagQueryType *record)
{
    if (!sized(record))
        return kBadRecord;
    Iterator *it = iteratorOf(record->iterator);
    if (!it)
        return kBadHandle;
    const QFileInfo &entry = it->entries.at(it->position);
    // Folders are tested first, so a folder named "old.kfp" counts as a folder. The suffix
    // comparison is case-sensitive, and files with other suffixes get type 1.
    if (entry.isDir())
        record->type = KZM_ItemFolder;
    else if (entry.suffix() == QLatin1String("kfp"))
        record->type = KZM_ItemProfile;
    else if (entry.suffix() == QLatin1String("kfa"))
        record->type = KZM_ItemActionList;
    else
        record->type = 1;
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetIteratorPath(KZS_tagIteratorPath *record)
{
    if (!sized(record) || !sized(record->path) || !record->path->buffer)
        return kBadRecord;
    Iterator *it = iteratorOf(record->iterator);
    if (!it)
        return kBadHandle;
    // A path longer than the buffer is cut without an error, and the length is not written back.
    writeUtf16(record->path, it->entries.at(it->position).absoluteFilePath());
    return 0;
}

STANDIN_EXPORT int32_t KZM_NextIterator(KZM_Handle *iterator)
{
    if (!iterator || !*iterator)
        return kBadHandle;
    auto *it = static_cast<Iterator *>(*iterator);
    // The start already stands on the first entry, so this is called after each one is used. With
    // two entries the first call answers 0 and the second KZM_NoMoreItems.
    return ++it->position < it->entries.size() ? 0 : KZM_NoMoreItems;
}

STANDIN_EXPORT int32_t KZM_EndIterator(KZM_Handle *iterator)
{
    if (!iterator || !*iterator)
        return kBadHandle;
    delete static_cast<Iterator *>(*iterator);
    *iterator = nullptr;
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetReportStatsForReport(KZS_tagReportStats *record)
{
    if (!sized(record) || !record->report)
        return kBadRecord;
    // As in getItem(), the null test keeps a null handle from passing as the report when there is
    // none.
    if (*record->report != g_report || !g_report)
        return kBadHandle;
    if (const int32_t failed = StandIn::failure("KZM_GetReportStatsForReport"))
        return failed;
    record->errors = g_report->errors;
    record->warnings = g_report->warnings;
    record->fixes = g_report->fixes;
    return 0;
}

// Checks the handle and keeps nothing; the item calls work from their own index.
STANDIN_EXPORT int32_t KZM_BeginGetErrorsWarningsAndFixesFromReport(KZS_tagBeginItems *record)
{
    if (!sized(record) || !record->report)
        return kBadRecord;
    return *record->report == g_report && g_report ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_GetError(KZS_tagItemRequest *record)
{
    return getItem(record, 0, "KZM_GetError");
}

STANDIN_EXPORT int32_t KZM_GetWarning(KZS_tagItemRequest *record)
{
    return getItem(record, 1, "KZM_GetWarning");
}

STANDIN_EXPORT int32_t KZM_GetFix(KZS_tagItemRequest *record)
{
    return getItem(record, 2, "KZM_GetFix");
}

STANDIN_EXPORT int32_t KZM_EndGetErrorsWarningsAndFixes(KZM_Handle *report)
{
    return report && *report == g_report ? 0 : kBadHandle;
}

STANDIN_EXPORT int32_t KZM_CollectGarbage(void)
{
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetLibraryInfo(void *)
{
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetLanguageCount(int32_t *count)
{
    // A fixed number; a null pointer is tolerated and still answers success.
    if (count)
        *count = 6;
    return 0;
}

STANDIN_EXPORT int32_t KZM_GetSupportedLanguages(void *)
{
    return 0;
}

// The callback is accepted but not kept, so no progress is ever reported to it.
STANDIN_EXPORT int32_t KZM_RegisterProgressCallback(void *)
{
    return 0;
}

STANDIN_EXPORT int32_t KZM_RemoveProgressCallback(void *)
{
    return 0;
}

STANDIN_EXPORT int32_t KZM_CreateDocumentHandleFromIterator(void *)
{
    return 0;
}
