#include "core/environment/localizemanager.h"
#include "core/environment/clock.h"
#include "core/environment/compatibilitytexts_p.h"
#include "core/environment/jobprogress.h"
#include "core/environment/langsupport.h"
#include "core/environment/logrecord.h"
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <climits>

namespace DVCore {
namespace {

// Display names of the older module keys; shown as they are, untranslated.
const char *const s_compatibilityModules[][2] = {
    {"Control", "Control"},
    {"Move", "Move files"},
    {"Email", "Email send/receive"},
    {"FTP", "FTP download/upload"},
    {"Name", "Naming files"},
    {"Compress", "Compress/uncompress"},
    {"Printer", "Send to printer"},
    {"Client", "Client connection"},
    {"Script", "Script element"},
    {"Metadata", "Metadata pickup"},
    {"ExportMetadata", "Export metadata"},
    {"RADozi", "Apago RADozi"},
    {"XSLT transform", "XSLT transform"},
    {"Automator", "Apple Automator"},
    {"Acrobat", "Adobe Acrobat Professional"},
    {"Distiller", "Adobe Acrobat Distiller"},
    {"Illustrator", "Adobe Illustrator"},
    {"InDesign", "Adobe InDesign"},
    {"Photoshop", "Adobe Photoshop"},
    {"pdfColorConvert", "callas pdfColorConvert"},
    {"pdfCorrect", "callas pdfCorrect"},
    {"pdfInspektor", "callas pdfInspektor"},
    {"PDF Enhancer", "Apago PDF Enhancer"},
    {"Pallox Server", "Corvane Pallox Server"},
    {"PDFCreator", "Jaws PDF Creator"},
    {"FlightCheck", "Markzware FlightCheck Professional"},
    {"ScripterControl", "Scripter control"},
};

const char *const s_typeNames[] = {"info", "warning", "error", "start",
                                   "progress", "end", "debug", "assert"};

// The form of the log database's time texts: local time with a literal T
// and Z.
const QString &databaseTimeFormat()
{
    static const QString s_format = QStringLiteral("yyyy-MM-dd'T'hh:mm:ss.zzz'Z'");
    return s_format;
}

// The plural count of a message: its argument read as a decimal integer,
// -1 when it is not one. Counts beyond the range of int (byte counts of
// large transfers) keep their last nine digits above 10^9, which chooses
// the same plural form in every language's rules; the text still shows the
// argument as written.
int pluralCount(const QString &argument)
{
    bool ok = false;
    const qlonglong value = argument.toLongLong(&ok, 10);
    if (!ok)
        return -1;
    if (value > INT_MAX)
        return 1000000000 + int(value % 1000000000);
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

} // namespace

SingletonSlot<LocalizeManager> &LocalizeManager::slot()
{
    // Never destroyed: the log may translate during the process's exit. It
    // also tells other objects (a test's translator) from a finalized
    // instance.
    static auto *const s_slot =
        new SingletonSlot<LocalizeManager>([] { return new LocalizeManager; }, true);
    return *s_slot;
}

LocalizeManager *LocalizeManager::instance()
{
    return slot().instance();
}

void LocalizeManager::finalize()
{
    slot().finalize();
}

bool LocalizeManager::exists()
{
    return slot().existing() != nullptr;
}

LocalizeManager::LocalizeManager()
{
    initTypeTranslation();
    // Last: see Validation's constructor.
    slot().reborn(this);
}

LocalizeManager::~LocalizeManager() = default;

void LocalizeManager::initTypeTranslation()
{
    // Type names are shown in English in every language.
    for (const char *name : s_typeNames)
        m_TypeTranslation.insert(QString::fromLatin1(name), QString::fromLatin1(name));
}

QString LocalizeManager::getLocalizedTime(const QString &time) const
{
    const QDateTime when = QDateTime::fromString(time, databaseTimeFormat());
    if (!when.isValid())
        return QString();
    return QLocale::system().toString(when, QLocale::ShortFormat);
}

// Only getLocalizedType and getLocalizedString read the object (the others
// end in them), so only they take a use.
QString LocalizeManager::getLocalizedType(const QString &type, const QString &context) const
{
    // The use lasts until the result no longer shares a string of the table:
    // a finalize() meanwhile would free it under the copy.
    const InstanceUse<LocalizeManager> use(slot(), this);
    QString result = type;
    if (use) {
        const auto known = m_TypeTranslation.constFind(type);
        result = known != m_TypeTranslation.constEnd() ? known.value()
                                                       : getLocalizedString(type, -1, context);
    }
    if (!result.isEmpty())
        result[0] = result.at(0).toUpper();
    return result;
}

QString LocalizeManager::getLocalizedModule(const QString &module, const QString &context) const
{
    const QString compatibility = getCompatibilityModule(module);
    if (!compatibility.isEmpty())
        return compatibility;
    return getLocalizedString(module, -1, context);
}

QString LocalizeManager::getLocalizedOperation(const QString &text, int n, const QString &context) const
{
    return getLocalizedString(text, n, context);
}

QString LocalizeManager::getLocalizedArgument(const QString &text, const QString &context) const
{
    return getLocalizedString(text, -1, context);
}

QString LocalizeManager::getLocalizedAdminAlert(const QString &text, const QString &context) const
{
    return getLocalizedString(text, -1, context);
}

QString LocalizeManager::getLocalizedMailMessage(const QString &text, const QString &context) const
{
    return getLocalizedString(text, -1, context);
}

QString LocalizeManager::getLocalizedConfigurator(const QString &text, const QString &context) const
{
    return getLocalizedString(text, -1, context);
}

QString LocalizeManager::getLocalizedString(const QString &text, int n, const QString &context) const
{
    const InstanceUse<LocalizeManager> use(slot(), this);
    return use ? translate(text, n, context) : text;
}

QString LocalizeManager::translate(const QString &text, int n, const QString &context) const
{
    return Tamsel::LangSupport::Translate(context, text, n);
}

QString LocalizeManager::getCompatibilityModule(const QString &module) const
{
    for (const auto &row : s_compatibilityModules) {
        if (module == QLatin1String(row[0]))
            return QString::fromLatin1(row[1]);
    }
    return QString();
}

QString LocalizeManager::getCompatibilityMessage(const LogRecord &record) const
{
    return compatibilityMessage(record.module, record.operation, record.type);
}

QString LocalizeManager::getMessage(const LogRecord &record, const QString &context) const
{
    return composeMessage(record, context, nullptr);
}

QString LocalizeManager::composeMessage(const LogRecord &record, const QString &context,
                                        const QString *total) const
{
    QString text = getCompatibilityMessage(record);
    if (text.isEmpty())
        text = record.operation;
    const int n = text.contains(QLatin1String("%n")) ? pluralCount(record.argument) : -1;
    const QString translated = getLocalizedOperation(text, n, context);

    // "%11".."%19" take the comma-separated items of the argument; when the
    // text has any of them, "%1" followed by a digit 1-9 is always one.
    bool listMode = false;
    for (int number = 11; number <= 19 && !listMode; ++number)
        listMode = translated.contains(QLatin1Char('%') + QString::number(number));
    const QStringList items = listMode ? record.argument.split(QLatin1Char(',')) : QStringList();

    // One pass over the translated text: placeholders are taken from it
    // alone, so a filled-in value is never searched for placeholders again.
    QString argumentText;
    bool argumentTranslated = false;
    QString result;
    result.reserve(translated.size() + record.argument.size());
    const qsizetype size = translated.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = translated.at(i);
        if (c != QLatin1Char('%') || i + 1 >= size) {
            result += c;
            continue;
        }
        const char16_t next = translated.at(i + 1).unicode();
        if (next == u'n' && n != -1) {
            result += record.argument;
            ++i;
        } else if (next == u'1') {
            const char16_t digit = i + 2 < size ? translated.at(i + 2).unicode() : u'\0';
            if (listMode && digit >= u'1' && digit <= u'9') {
                const int position = digit - u'0';
                if (position <= items.size())
                    result += getLocalizedArgument(items.at(position - 1), context);
                i += 2;
            } else {
                if (!argumentTranslated) {
                    argumentText = getLocalizedArgument(record.argument, context);
                    argumentTranslated = true;
                }
                result += argumentText;
                ++i;
            }
        } else if (next == u'2') {
            result += record.folder;
            ++i;
        } else if (next == u'3') {
            result += record.outfolder;
            ++i;
        } else if (next == u'4') {
            result += record.outfile;
            ++i;
        } else if (next == u'5') {
            result += record.user;
            ++i;
        } else if (next == u'm' && total) {
            result += *total;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

QString LocalizeManager::getProgress(const JobProgress &progress, const QString &) const
{
    switch (progress.lastMessage.severity) {
    case SevStart:
        return QStringLiteral("0");
    case SevEnd:
        return QStringLiteral("100");
    case SevProgress: {
        bool totalOk = false;
        bool reachedOk = false;
        const qlonglong total = progress.startArgument.toLongLong(&totalOk, 10);
        const qlonglong reached = progress.lastMessage.argument.toLongLong(&reachedOk, 10);
        if (!totalOk || !reachedOk || total <= 0 || reached < 0)
            return QStringLiteral("-1");
        const qlonglong done = qMin(total, reached);
        // Exact integer arithmetic: 57 of 100 is 57, not 56.99999.
        const qlonglong percent = total <= LLONG_MAX / 100
            ? done * 100 / total
            : qlonglong(static_cast<long double>(done) / total * 100);
        return QString::number(percent);
    }
    default:
        return QStringLiteral("-1");
    }
}

QString LocalizeManager::getStatus(const JobProgress &progress, const QString &context) const
{
    LogRecord record;
    record.assignLogMessage(progress.lastMessage, Clock::now());
    record.id = 0;
    record.type = QStringLiteral("progress");
    return composeMessage(record, context, &progress.startArgument);
}

} // namespace DVCore
