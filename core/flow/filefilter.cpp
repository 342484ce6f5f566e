#include "core/flow/filefilter.h"

#include "core/environment/logging.h"
#include "core/files/fileextensionmanager.h"
#include "core/files/filemanager.h"
#include "core/files/pcexchange.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flow.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/problemprocessmanager.h"
#include <QDir>
#include <QHash>
#include <atomic>
#include <memory>

namespace DVCore {

namespace {

// The item of a "types" list that stands for job folders.
const QString s_jobFolder = QStringLiteral("Job Folder");

// The default look-up: the current Mac type and creator table, when one is
// loaded.
bool currentTableLookup(const QString &path, QString &extension)
{
    return PcExchange::current() && FileExtensionManager::getExtension(path, extension);
}

std::atomic<FileTypesFilter::ExtensionLookup> s_extensionLookup{&currentTableLookup};

// Whether `size` characters at `a` and at `b` are the same but for the
// case of ASCII letters: 1 yes, 0 no (told by an ASCII character before
// any other), -1 when a character beyond ASCII comes first, whose answer
// Unicode's rules (or the expression engine's folding) must give.
int asciiFoldedEqual(const QChar *a, const QChar *b, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 0x80 || y >= 0x80)
            return -1;
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return 0;
    }
    return 1;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The verdict texts of a job-dependent filter.
bool isTrueText(const QString &value)
{
    const QString lower = value.toLower();
    return lower == QLatin1String("1") || lower == QLatin1String("true") || lower == QLatin1String("yes");
}

bool equalsLower(const QString &value, const QString &fixed)
{
    // Nearly every text is ASCII: compared as it stands, without lowered
    // copies. Any other letter is lowered by Unicode's rules, which may
    // change the length.
    if (value.size() == fixed.size()) {
        const int same = asciiFoldedEqual(value.constData(), fixed.constData(), value.size());
        if (same >= 0)
            return same == 1;
    } else if (isAscii(value) && isAscii(fixed)) {
        return false;
    }
    return value.toLower() == fixed.toLower();
}

// The ticket a job-dependent filter evaluates against, owned by the caller:
// a new empty one for the file, or the job's own; null when there is none.
std::unique_ptr<IJT> ticketFor(const QFileInfo &fileInfo, bool useEmptyTicket)
{
    const QString path = fileInfo.absoluteFilePath();
    if (useEmptyTicket) {
        std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
        if (ticket)
            ticket->setActiveFileName(path);
        return ticket;
    }
    return std::unique_ptr<IJT>(FileManager::instance()->getFileIJT(path, false));
}

QStringList withoutFirst(QStringList values, const QString &item)
{
    values.removeOne(item); // the first occurrence only
    return values;
}

// The filter of a structured list value; null when it can't be read or its
// kind is unknown.
IFileFilter *listFilter(const FlowObject &element, const QString &fieldName)
{
    QString kind;
    bool ok = false;
    const QStringList values = element.getFieldAsValues(fieldName, kind, &ok);
    return ok ? FileFilter::getFileFilter(kind, values) : nullptr;
}

// A fixed folder choice ("All Folders", "No Folders") or the list filter.
IFileFilter *folderChoiceFilter(const FlowObject &element, const QString &fieldName)
{
    const QString value = element.getFieldAsString(fieldName);
    if (equalsLower(value, XMLValues::ALLFOLDERS))
        return new AllFilesFilter;
    if (equalsLower(value, XMLValues::NOFOLDERS))
        return new NoFilesFilter;
    return listFilter(element, fieldName);
}

bool isConditionField(const FlowObject &element, const QString &fieldName)
{
    return element.getField(fieldName).getSubType() == XMLValues::EDITOR_CONDITIONWITHVAR;
}

QString stored(const FlowObject &object, const QString &fieldName)
{
    return object.getFieldAsString(fieldName);
}

// The fixed verdicts every mask check may share; they hold no state.
const AllFilesFilter &allFiles()
{
    static const AllFilesFilter s_all;
    return s_all;
}

const NoFilesFilter &noFiles()
{
    static const NoFilesFilter s_none;
    return s_none;
}

// Filters of list masks (patterns, types, regular expressions) by the
// mask's stored text, which alone decides them, kept per thread: the job
// threads check the same few masks for every job, and making a filter
// costs far more than a check (the list's text parsed, each pattern
// compiled by the matching engine at its first match). A text whose filter
// would depend on the job (a script expression) is not kept. Each thread
// keeps its own, so that no lock is shared and no two threads match with
// one object.
struct ThreadMaskFilters
{
    // Null: the text gives no filter (unreadable, or of an unknown kind).
    QHash<QString, std::shared_ptr<const IFileFilter>> byText;
};

// Texts a thread keeps at most; beyond that it starts again.
constexpr qsizetype kMaxMaskFilters = 256;

thread_local ThreadMaskFilters t_maskFilters;

} // namespace

// --- Filters ------------------------------------------------------------------

IFileFilter::~IFileFilter() = default;

bool IFileFilter::acceptItem(const QFileInfo &fileInfo, bool) const
{
    return acceptFile(fileInfo);
}

bool AllFilesFilter::acceptFile(const QFileInfo &) const
{
    return true;
}

bool NoFilesFilter::acceptFile(const QFileInfo &) const
{
    return false;
}

FilePatternsFilter::FilePatternsFilter(const QStringList &values)
{
    patterns.reserve(values.size());
    m_plain.reserve(values.size());
    for (const QString &value : values) {
        patterns.append(wildcardExpression(value));
        m_plain.append(plainPattern(value));
    }
}

FilePatternsFilter::PlainPattern FilePatternsFilter::plainPattern(const QString &pattern)
{
    PlainPattern plain;
    qsizetype start = 0;
    while (start < pattern.size() && pattern.at(start) == QLatin1Char('*'))
        ++start;
    for (qsizetype i = start; i < pattern.size(); ++i) {
        const char16_t c = pattern.at(i).unicode();
        // The engine folds case beyond ASCII by Unicode's rules (and some
        // other letters to ASCII ones): such patterns stay its own.
        if (c >= 0x80 || c == u'*' || c == u'?' || c == u'[')
            return plain;
    }
    plain.text = pattern.mid(start);
    if (start == 0)
        plain.kind = PlainPattern::Whole;
    else
        plain.kind = plain.text.isEmpty() ? PlainPattern::Any : PlainPattern::Suffix;
    return plain;
}

int FilePatternsFilter::plainMatch(const PlainPattern &pattern, const QString &text)
{
    switch (pattern.kind) {
    case PlainPattern::None:
        return -1;
    case PlainPattern::Any:
        return 1; // "*" matches every text, line breaks too
    case PlainPattern::Whole:
    case PlainPattern::Suffix:
        break;
    }
    const qsizetype size = pattern.text.size();
    if (text.size() < size || (pattern.kind == PlainPattern::Whole && text.size() != size))
        return 0;
    // A letter beyond ASCII may be one the engine folds to an ASCII one (the
    // Kelvin sign to "k"): the engine answers.
    return asciiFoldedEqual(pattern.text.constData(), text.constData() + (text.size() - size), size);
}

QRegularExpression FilePatternsFilter::wildcardExpression(const QString &pattern)
{
    // "*" and "?" also match "/", so that a pattern can match a whole path.
    // Runs of "*" are folded into one: they mean the same and would only
    // multiply the matcher's work.
    QString rx;
    const int size = pattern.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            while (i + 1 < size && pattern.at(i + 1) == QLatin1Char('*'))
                ++i;
            rx += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // A set runs to the next "]"; a "]" right after the opening (or
            // after "^") belongs to the set. Without a closing "]" the "["
            // is an ordinary character.
            int j = i + 1;
            const bool negate = j < size && pattern.at(j) == QLatin1Char('^');
            if (negate)
                ++j;
            const int first = j;
            if (j < size && pattern.at(j) == QLatin1Char(']'))
                ++j;
            while (j < size && pattern.at(j) != QLatin1Char(']'))
                ++j;
            if (j >= size) {
                rx += QLatin1String("\\[");
                continue;
            }
            rx += QLatin1Char('[');
            if (negate)
                rx += QLatin1Char('^');
            for (int k = first; k < j; ++k) {
                const QChar s = pattern.at(k);
                if (s == QLatin1Char('\\') || s == QLatin1Char('[') || s == QLatin1Char(']')
                    || s == QLatin1Char('^'))
                    rx += QLatin1Char('\\');
                rx += s;
            }
            rx += QLatin1Char(']');
            i = j;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption
                                  | QRegularExpression::DotMatchesEverythingOption);
}

bool FilePatternsFilter::matches(const QString &text) const
{
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const int plain = i < m_plain.size() ? plainMatch(m_plain.at(i), text) : -1;
        if (plain == 1 || (plain < 0 && patterns.at(i).match(text).hasMatch()))
            return true;
    }
    return false;
}

bool FilePatternsFilter::acceptFile(const QFileInfo &fileInfo) const
{
    return matches(FileManager::fileNameWithoutPrefix(fileInfo.fileName()));
}

FileTypesFilter::FileTypesFilter(const QStringList &values)
    : FilePatternsFilter(withoutFirst(values, s_jobFolder))
    , acceptJobFolders(values.contains(s_jobFolder))
{
}

void FileTypesFilter::setExtensionLookup(ExtensionLookup lookup)
{
    s_extensionLookup.store(lookup);
}

void FileTypesFilter::resetExtensionLookup()
{
    s_extensionLookup.store(&currentTableLookup);
}

bool FileTypesFilter::acceptFile(const QFileInfo &fileInfo) const
{
    return acceptItem(fileInfo, fileInfo.isDir());
}

bool FileTypesFilter::acceptItem(const QFileInfo &fileInfo, bool isDir) const
{
    if (!isDir)
        return acceptPlainFile(fileInfo);
    if (acceptJobFolders)
        return true;
    // Only the files directly inside count; hidden ones are left out.
    const QFileInfoList entries =
        QDir(fileInfo.absoluteFilePath()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (acceptPlainFile(entry))
            return true;
    }
    return false;
}

bool FileTypesFilter::acceptPlainFile(const QFileInfo &fileInfo) const
{
    const QString name = FileManager::fileNameWithoutPrefix(fileInfo.fileName());
    const ExtensionLookup lookup = s_extensionLookup.load();
    QString extension;
    if (lookup && lookup(fileInfo.absoluteFilePath(), extension) && !extension.isEmpty()
        && extension.compare(QLatin1Char('.') + fileInfo.suffix(), Qt::CaseInsensitive) != 0) {
        // The file's type names another extension than its name has: the
        // type counts as well as the name.
        return matches(name) || matches(fileInfo.absoluteFilePath() + extension.toLower());
    }
    return matches(name);
}

JSRegExp::JSRegExp(const QString &text)
{
    const bool ignoreCase = text.size() >= 3 && text.startsWith(QLatin1Char('/'))
        && text.endsWith(QLatin1String("/i"));
    const QString pattern = ignoreCase ? text.mid(1, text.size() - 3) : text;
    m_expression.setPattern(QRegularExpression::anchoredPattern(pattern));
    if (ignoreCase)
        m_expression.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    if (!m_expression.isValid())
        log_debug(QStringLiteral("Invalid regular expression: %1 (%2)").arg(text, m_expression.errorString()),
                  QStringLiteral("JSRegExp::JSRegExp"));
}

bool JSRegExp::exactMatch(const QString &text) const
{
    // PCRE2 stops a match that exceeds its backtracking limit; that counts
    // as no match, so a hostile pattern can't hang a job.
    return m_expression.isValid() && m_expression.match(text).hasMatch();
}

RegExpFilesFilter::RegExpFilesFilter(const QStringList &values)
{
    expressions.reserve(values.size());
    for (const QString &value : values)
        expressions.append(JSRegExp(value));
}

bool RegExpFilesFilter::acceptFile(const QFileInfo &fileInfo) const
{
    const QString name = FileManager::fileNameWithoutPrefix(fileInfo.fileName());
    for (const JSRegExp &expression : expressions) {
        if (expression.exactMatch(name))
            return true;
    }
    return false;
}

ScriptExpressionFilter::ScriptExpressionFilter(const QStringList &values)
    : expression(values.value(0))
{
}

bool ScriptExpressionFilter::acceptFile(const QFileInfo &fileInfo) const
{
    const std::unique_ptr<IJT> ticket = ticketFor(fileInfo, useEmptyTicket);
    if (!ticket)
        return false;
    IScriptExpressionEvaluator *evaluator = IScriptExpressionEvaluator::instance();
    if (expression.isEmpty() || !evaluator)
        return false;
    const QVariant result =
        evaluator->evaluate(expression, flow, flow ? objectId : QString(), ticket.get(), QString(), nullptr);
    return isTrueText(result.toString());
}

ConditionWithVariablesFilter::ConditionWithVariablesFilter(const FlowObject &object, const QString &fieldName)
    : flowObject(new FlowObject(object))
    , fieldName(fieldName)
{
}

ConditionWithVariablesFilter::~ConditionWithVariablesFilter()
{
    delete flowObject;
}

bool ConditionWithVariablesFilter::acceptFile(const QFileInfo &fileInfo) const
{
    const std::unique_ptr<IJT> ticket = ticketFor(fileInfo, useEmptyTicket);
    if (!ticket || !flowObject)
        return false;
    return isTrueText(flowObject->getFieldAsString(fieldName, ticket.get(), nullptr));
}

// --- FileFilter ---------------------------------------------------------------

IFileFilter *FileFilter::getFileFilter(const QString &kind, const QStringList &values)
{
    if (kind == XMLValues::EDITOR_REGEXP)
        return new RegExpFilesFilter(values);
    if (kind.contains(XMLValues::EDITOR_PATTERNS))
        return new FilePatternsFilter(values);
    if (kind == XMLValues::EDITOR_TYPES)
        return new FileTypesFilter(values);
    if (kind == XMLValues::EDITOR_SCRIPTEXP)
        return new ScriptExpressionFilter(values);
    return nullptr;
}

IFileFilter *FileFilter::getPatternsFilter(const QStringList &values)
{
    return getFileFilter(XMLValues::EDITOR_PATTERNS, values);
}

IFileFilter *FileFilter::getTypesFilter(const QStringList &values)
{
    return getFileFilter(XMLValues::EDITOR_TYPES, values);
}

IFileFilter *FileFilter::getRegexpFilter(const QStringList &values)
{
    return getFileFilter(XMLValues::EDITOR_REGEXP, values);
}

IFileFilter *FileFilter::getScriptexpFilter(const QStringList &values)
{
    return getFileFilter(XMLValues::EDITOR_SCRIPTEXP, values);
}

void FileFilter::getFromActionFileFilters(FlowObject element, IFileFilter *&include, IFileFilter *&exclude)
{
    include = nullptr;
    exclude = nullptr;
    if (element.hasField(XMLKey::INCLUDEMASK)) {
        if (isConditionField(element, XMLKey::INCLUDEMASK)) {
            include = new ConditionWithVariablesFilter(element, XMLKey::INCLUDEMASK);
        } else {
            const QString value = stored(element, XMLKey::INCLUDEMASK);
            if (equalsLower(value, XMLValues::ALLFILES) || equalsLower(value, XMLValues::ALLOTHERFILES))
                include = new AllFilesFilter;
            else if (equalsLower(value, XMLValues::NOFILES))
                include = new NoFilesFilter;
            else
                include = listFilter(element, XMLKey::INCLUDEMASK);
        }
    }
    if (element.hasField(XMLKey::EXCLUDEMASK)) {
        if (isConditionField(element, XMLKey::EXCLUDEMASK)) {
            exclude = new ConditionWithVariablesFilter(element, XMLKey::EXCLUDEMASK);
        } else {
            const QString value = stored(element, XMLKey::EXCLUDEMASK);
            if (equalsLower(value, XMLValues::NOFILES))
                exclude = new NoFilesFilter;
            else if (equalsLower(value, XMLValues::ALLFILES))
                exclude = new AllFilesFilter;
            else
                exclude = listFilter(element, XMLKey::EXCLUDEMASK);
        }
    }
    if (!include)
        include = new AllFilesFilter;
    if (!exclude)
        exclude = new NoFilesFilter;
}

void FileFilter::getFromActionFolderFilters(FlowObject element, IFileFilter *&include, IFileFilter *&exclude)
{
    include = nullptr;
    exclude = nullptr;
    if (element.hasField(XMLKey::INCLUDEFOLDERMASK)) {
        const QString value = stored(element, XMLKey::INCLUDEFOLDERMASK);
        if (equalsLower(value, XMLValues::ALLFOLDERS))
            include = new AllFilesFilter;
        else if (equalsLower(value, XMLValues::NOFOLDERS) || equalsLower(value, XMLValues::ALLOTHERFOLDERS))
            include = new NoFilesFilter;
        else
            include = listFilter(element, XMLKey::INCLUDEFOLDERMASK);
    }
    if (element.hasField(XMLKey::EXCLUDEFOLDERMASK)) {
        const QString value = stored(element, XMLKey::EXCLUDEFOLDERMASK);
        if (equalsLower(value, XMLValues::NOFOLDERS))
            exclude = new NoFilesFilter;
        else if (equalsLower(value, XMLValues::ALLFOLDERS))
            exclude = new AllFilesFilter;
        else
            exclude = listFilter(element, XMLKey::EXCLUDEFOLDERMASK);
    }
}

IFileFilter *FileFilter::getSkipFoldersFilter(FlowObject element)
{
    if (!element.hasField(XMLKey::SKIPTHESEFOLDERS))
        return nullptr;
    return folderChoiceFilter(element, XMLKey::SKIPTHESEFOLDERS);
}

IFileFilter *FileFilter::getProcessOnlyFoldersFilter(FlowObject element)
{
    if (!element.hasField(XMLKey::PROCESSONLYTHESEFOLDERS))
        return nullptr;
    return folderChoiceFilter(element, XMLKey::PROCESSONLYTHESEFOLDERS);
}

IFileFilter *FileFilter::getMetadataFilter(FlowObject element, const QString &fieldName)
{
    if (fieldName.isEmpty() || !element.hasField(fieldName))
        return nullptr;
    return listFilter(element, fieldName);
}

// --- Flow object operations -----------------------------------------------------

const CachedFieldText &FlowObjectFilters::fieldText(const FlowObject &object, const QString &name,
                                                    CachedFieldText &uncached)
{
    return object.fieldText(name, uncached);
}

bool FlowObjectFilters::ownsField(const FlowObject &object, const QString &name)
{
    CachedFieldText uncached;
    return fieldText(object, name, uncached).own;
}

std::shared_ptr<const IFileFilter> FlowObjectFilters::fileMask(const FlowObject &object, const QString &fieldName,
                                                              bool include, std::unique_ptr<IFileFilter> &owned)
{
    // The fixed verdicts and a filter made for this check live longer than
    // the answer: it points to them without a share.
    const auto unshared = [](const IFileFilter *filter) {
        return std::shared_ptr<const IFileFilter>(std::shared_ptr<const IFileFilter>(), filter);
    };
    // The choices of getFromActionFileFilters: a missing mask includes all
    // files and excludes none, and so does one whose list gives no filter.
    const IFileFilter *fallback = include ? static_cast<const IFileFilter *>(&allFiles())
                                          : static_cast<const IFileFilter *>(&noFiles());
    QString value;
    {
        CachedFieldText uncached;
        const CachedFieldText &text = fieldText(object, fieldName, uncached);
        if (!text.own)
            return unshared(fallback);
        if (text.subType == XMLValues::EDITOR_CONDITIONWITHVAR) {
            owned.reset(new ConditionWithVariablesFilter(object, fieldName));
            return unshared(owned.get());
        }
        value = text.stored; // copied: the next read may replace the cached texts
    }
    ThreadMaskFilters &filters = t_maskFilters;
    const auto known = filters.byText.constFind(value);
    if (known != filters.byText.cend()) {
        if (*known)
            return *known; // a share: the cache may start again while the caller uses it
    } else {
        if (equalsLower(value, XMLValues::NOFILES))
            return unshared(&noFiles());
        if (equalsLower(value, XMLValues::ALLFILES) || (include && equalsLower(value, XMLValues::ALLOTHERFILES)))
            return unshared(&allFiles());
        std::unique_ptr<IFileFilter> made(listFilter(object, fieldName));
        if (made && made->getFilterType() == 5) {
            owned = std::move(made); // evaluated against the job: made for each check
            return unshared(owned.get());
        }
        // Starting again frees only the cache's shares: a filter handed out
        // before (the include mask's, while the exclude mask is looked up)
        // lives on in its caller's share.
        if (filters.byText.size() >= kMaxMaskFilters)
            filters.byText.clear();
        const std::shared_ptr<const IFileFilter> shared(std::move(made));
        filters.byText.insert(value, shared);
        if (shared)
            return shared;
    }
    return unshared(fallback);
}

bool FlowObjectFilters::checkFileFilters(const FlowObject &object, const QFileInfo &fileInfo,
                                         const bool *itemIsDir)
{
    std::unique_ptr<IFileFilter> includeOwner;
    std::unique_ptr<IFileFilter> excludeOwner;
    // Held to the end of the check: the exclude mask's look-up may start
    // the thread's cache again, which must not free the include filter.
    const std::shared_ptr<const IFileFilter> include = fileMask(object, XMLKey::INCLUDEMASK, true, includeOwner);
    const std::shared_ptr<const IFileFilter> exclude = fileMask(object, XMLKey::EXCLUDEMASK, false, excludeOwner);
    // Only the filters made for this check evaluate against the job and
    // need the flow; the shared ones judge the file alone.
    std::unique_ptr<Flow> flow;
    if (includeOwner || excludeOwner) {
        flow.reset(new Flow(object.getFlow()));
        const QString id = object.getProperty(XMLKey::ID_);
        for (IFileFilter *filter : {includeOwner.get(), excludeOwner.get()}) {
            if (filter) {
                filter->flow = flow.get();
                filter->objectId = id;
            }
        }
    }
    // Both filters are asked, also when the first one already decides.
    const auto accepts = [&](const IFileFilter &filter) {
        return itemIsDir ? filter.acceptItem(fileInfo, *itemIsDir) : filter.acceptFile(fileInfo);
    };
    const bool included = accepts(*include);
    const bool excluded = accepts(*exclude);
    return included && !excluded;
}

bool FlowObjectFilters::checkFolderFilters(const FlowObject &object, const QFileInfo &fileInfo,
                                           const QString &relativePath, bool jobIsFolder,
                                           const QList<FlowObject> *otherConnections)
{
    // Without folder masks every job passes (the cached texts tell at once).
    if (!ownsField(object, XMLKey::INCLUDEFOLDERMASK) && !ownsField(object, XMLKey::EXCLUDEFOLDERMASK))
        return true;
    IFileFilter *include = nullptr;
    IFileFilter *exclude = nullptr;
    FileFilter::getFromActionFolderFilters(object, include, exclude);
    const std::unique_ptr<IFileFilter> includeOwner(include);
    const std::unique_ptr<IFileFilter> excludeOwner(exclude);
    if (!include && !exclude)
        return true;

    QString path = relativePath;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QStringList levels = path.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (!jobIsFolder)
        levels.removeLast(); // the file's own name

    bool passes = true;
    if (!levels.isEmpty() && include)
        passes = include->acceptFile(QFileInfo(levels.constFirst()));
    if (passes && exclude) {
        for (const QString &level : std::as_const(levels)) {
            if (exclude->acceptFile(QFileInfo(level))) {
                passes = false;
                break;
            }
        }
    }
    if (passes || !otherConnections || !object.hasField(XMLKey::INCLUDEFOLDERMASK)
        || !equalsLower(stored(object, XMLKey::INCLUDEFOLDERMASK), XMLValues::ALLOTHERFOLDERS))
        return passes;

    // "All Other Folders": the job passes when no other connection takes it.
    for (const FlowObject &connection : *otherConnections) {
        if (connection.hasField(XMLKey::INCLUDEFOLDERMASK)
            && equalsLower(stored(connection, XMLKey::INCLUDEFOLDERMASK), XMLValues::ALLOTHERFOLDERS))
            continue;
        if (checkFolderFilters(connection, fileInfo, relativePath, jobIsFolder, nullptr))
            return false;
    }
    return true;
}

bool FlowObjectFilters::canTransmitFile(const FlowObject &object, const QFileInfo &fileInfo,
                                        const QString &relativePath, bool jobIsFolder,
                                        const QList<FlowObject> *otherConnections,
                                        const bool *itemIsDir)
{
    const QString objectClass = object.getProperty(XMLKey::CLASS);
    if (objectClass == XMLValues::CONNECTION) {
        QString path = relativePath;
        // The job's original path matters to folder filters only: the
        // ticket is read just for a connection that has one.
        if (path.isEmpty()
            && (ownsField(object, XMLKey::INCLUDEFOLDERMASK)
                || ownsField(object, XMLKey::EXCLUDEFOLDERMASK))) {
            const std::unique_ptr<IJT> ticket(FileManager::instance()->getFileIJT(fileInfo.absoluteFilePath(), false));
            if (ticket)
                path = ticket->getOriginalPath();
        }
        return checkFolderFilters(object, fileInfo, path, jobIsFolder, otherConnections)
            && checkFileFilters(object, fileInfo, itemIsDir);
    }
    if (objectClass == XMLValues::OBJECT) {
        const QList<FlowObject> connections = object.getFlow().getOutgoingConnections(object.getProperty(XMLKey::ID_));
        for (const FlowObject &connection : connections) {
            if (canTransmitFile(connection, fileInfo, relativePath, jobIsFolder, &connections,
                                itemIsDir))
                return true;
        }
        return false;
    }
    return false;
}

bool FlowObjectFilters::acceptFile(const FlowObject &object)
{
    const QString objectClass = object.getProperty(XMLKey::CLASS);
    if (objectClass == XMLValues::CONNECTION) {
        const QString type = stored(object, XMLKey::TYPE);
        if (type == XMLValues::CONNECTION_FILTER || type == XMLValues::CONNECTION_MOVE
            || type == XMLValues::CONNECTION_TRAFFICLIGHT)
            return stored(object, XMLKey::HOLD) != XMLValues::YES;
        return true;
    }
    if (objectClass != XMLValues::OBJECT)
        return true;

    const Flow flow = object.getFlow();
    const QString flowId = flow.getId();
    if (FileFilter::isProblemObject(flowId, object.getProperty(XMLKey::ID_)))
        return false;
    if (stored(object, XMLKey::TYPE) == XMLValues::FOLDER)
        return true;
    const QList<FlowObject> connections = flow.getOutgoingConnections(object.getProperty(XMLKey::ID_));
    if (connections.isEmpty())
        return true;
    const bool anyOpenSuffices = stored(connections.constFirst(), XMLKey::TYPE) == XMLValues::CONNECTION_MOVE;
    for (const FlowObject &connection : connections) {
        const bool open = acceptFile(connection)
            && !FileFilter::isProblemObject(flowId, stored(connection, XMLKey::DESTOBJECT));
        if (open && anyOpenSuffices)
            return true;
        if (!open && !anyOpenSuffices)
            return false;
    }
    return !anyOpenSuffices;
}

bool FileFilter::isProblemObject(const QString &flowId, const QString &elementId)
{
    return ProblemProcessManager::instance()->isProblemObject(flowId, elementId);
}

bool FlowObject::checkFileFilters(const QFileInfo &fileInfo) const
{
    return FlowObjectFilters::checkFileFilters(*this, fileInfo);
}

bool FlowObject::checkFolderFilters(const QFileInfo &fileInfo, const QString &relativePath,
                                    bool jobIsFolder,
                                    const QList<FlowObject> *otherConnections) const
{
    return FlowObjectFilters::checkFolderFilters(*this, fileInfo, relativePath, jobIsFolder,
                                                 otherConnections);
}

bool FlowObject::canTransmitFile(const QFileInfo &fileInfo, const QString &relativePath,
                                 bool jobIsFolder, const QList<FlowObject> *otherConnections,
                                 const bool *itemIsDir) const
{
    return FlowObjectFilters::canTransmitFile(*this, fileInfo, relativePath, jobIsFolder,
                                              otherConnections, itemIsDir);
}

bool FlowObject::acceptFile() const
{
    return FlowObjectFilters::acceptFile(*this);
}

} // namespace DVCore
