#pragma once
#include "core/flow/flowobject.h"
#include "core/karnel_export.h"
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <memory>

namespace DVCore {

class Flow;
class IJT;
struct CachedFieldText;

// A file or folder filter made from one mask property of a flow element or
// connection (FileFilter makes them). Whoever receives a filter owns it.
// A filter holds no lock and is used by one thread at a time.
class KARNEL_EXPORT IFileFilter
{
public:
    virtual ~IFileFilter();
    virtual bool acceptFile(const QFileInfo &fileInfo) const = 0;
    // acceptFile() for an item whose kind the caller knows: `isDir` as
    // fileInfo.isDir() would tell. A filter that asks for the kind takes it
    // from here instead of looking at the item itself.
    virtual bool acceptItem(const QFileInfo &fileInfo, bool isDir) const;
    // 0 all files, 1 no files, 2 patterns, 3 types, 4 regular expressions,
    // 5 script expression, 6 condition with variables.
    virtual int getFilterType() const = 0;

    // Set by the creator after construction. With `useEmptyTicket` the
    // job-dependent filters evaluate against a new empty ticket for the file
    // (for folders that are no jobs yet) instead of the job's ticket.
    bool useEmptyTicket = false;
    const Flow *flow = nullptr; // the flow of the element; not owned
    QString objectId;           // the element's "Id"
};

class KARNEL_EXPORT AllFilesFilter : public IFileFilter
{
public:
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 0; }
};

class KARNEL_EXPORT NoFilesFilter : public IFileFilter
{
public:
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 1; }
};

// Names (without the job's unique name prefix) matching one of the wildcard
// patterns, ignoring case: "*" any run of characters, "?" any one
// character, "[...]" a character set ("[!...]" or "[^...]" its complement);
// a pattern matches the whole name.
class KARNEL_EXPORT FilePatternsFilter : public IFileFilter
{
public:
    explicit FilePatternsFilter(const QStringList &values);
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 2; }

    // The regular expression of one wildcard pattern (anchored, ignoring case).
    static QRegularExpression wildcardExpression(const QString &pattern);

    QList<QRegularExpression> patterns;

protected:
    bool matches(const QString &text) const; // true when one pattern matches the whole text

private:
    // A pattern of the usual kinds ("*.pdf", a plain name, "*") in a form
    // matched without the expression engine; kind None: the engine matches.
    struct PlainPattern
    {
        enum Kind : quint8
        {
            None,   // sets, "?", a "*" not at the start, or letters beyond ASCII
            Whole,  // a plain name
            Suffix, // "*" then a plain ending
            Any,    // only "*"
        };
        Kind kind = None;
        QString text; // the name or the ending
    };
    static PlainPattern plainPattern(const QString &pattern);
    // 1 or 0 when the plain form decides, -1 when the engine must.
    static int plainMatch(const PlainPattern &pattern, const QString &text);

    QList<PlainPattern> m_plain; // one for each of `patterns`, as made
};

// Files of one of the types (patterns), and job folders when the list held
// "Job Folder". A folder without that item is accepted when a visible file
// directly inside it is.
class KARNEL_EXPORT FileTypesFilter : public FilePatternsFilter
{
public:
    // Looks up the extension (with its leading ".") that a file's Mac file
    // type corresponds to; false when it has none.
    using ExtensionLookup = bool (*)(const QString &path, QString &extension);

    explicit FileTypesFilter(const QStringList &values);
    bool acceptFile(const QFileInfo &fileInfo) const override;
    bool acceptItem(const QFileInfo &fileInfo, bool isDir) const override;
    int getFilterType() const override { return 3; }

    // The process-wide type-to-extension lookup; null for none. By default
    // the current Mac type and creator table (PcExchange) answers, once one
    // is loaded. Set it at start-up, before filters are used.
    static void setExtensionLookup(ExtensionLookup lookup);
    // Puts the default look-up (the current type and creator table) back.
    static void resetExtensionLookup();

    bool acceptJobFolders = false;

private:
    bool acceptPlainFile(const QFileInfo &fileInfo) const;
};

// A regular expression as flows write them: "/pattern/i" is the pattern
// between the slashes, ignoring case; any other text (also "/pattern/") is
// the pattern as written, case-sensitive. Perl-compatible syntax.
class KARNEL_EXPORT JSRegExp
{
public:
    JSRegExp() = default;
    explicit JSRegExp(const QString &text);
    // True when the whole text matches. A pattern that does not compile, or
    // a match that exceeds the matching engine's limits, does not match.
    bool exactMatch(const QString &text) const;
    const QRegularExpression &expression() const { return m_expression; }

private:
    QRegularExpression m_expression;
};

class KARNEL_EXPORT RegExpFilesFilter : public IFileFilter
{
public:
    explicit RegExpFilesFilter(const QStringList &values);
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 4; }

    QList<JSRegExp> expressions;
};

// Jobs for which the script expression evaluates to "1", "true" or "yes"
// (any case) through the registered IScriptExpressionEvaluator. No ticket,
// no expression or no evaluator: refused.
class KARNEL_EXPORT ScriptExpressionFilter : public IFileFilter
{
public:
    explicit ScriptExpressionFilter(const QStringList &values); // the first value
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 5; }

    QString expression;
};

// Jobs for which the element's condition property evaluates to "1", "true"
// or "yes" (any case). No ticket: refused.
class KARNEL_EXPORT ConditionWithVariablesFilter : public IFileFilter
{
public:
    ConditionWithVariablesFilter(const FlowObject &object, const QString &fieldName);
    ~ConditionWithVariablesFilter() override;
    ConditionWithVariablesFilter(const ConditionWithVariablesFilter &) = delete;
    ConditionWithVariablesFilter &operator=(const ConditionWithVariablesFilter &) = delete;
    bool acceptFile(const QFileInfo &fileInfo) const override;
    int getFilterType() const override { return 6; }

    FlowObject *flowObject = nullptr; // owned copy of the element's handle
    QString fieldName;
};

// Makes filters from mask properties. Every filter returned is new and
// owned by the caller; masks are read as stored (no job).
class KARNEL_EXPORT FileFilter
{
public:
    // "regexp", any kind containing "patterns", "types" or "scriptexp";
    // null for any other kind.
    static IFileFilter *getFileFilter(const QString &kind, const QStringList &values);
    static IFileFilter *getPatternsFilter(const QStringList &values);
    static IFileFilter *getTypesFilter(const QStringList &values);
    static IFileFilter *getRegexpFilter(const QStringList &values);
    static IFileFilter *getScriptexpFilter(const QStringList &values);

    // "IncludeMask" and "ExcludeMask"; both are always set on return (by
    // default all files are included and none excluded).
    static void getFromActionFileFilters(FlowObject element, IFileFilter *&include, IFileFilter *&exclude);
    // "IncludeFolderMask" and "ExcludeFolderMask"; null when a field is
    // missing or its value can't be read.
    static void getFromActionFolderFilters(FlowObject element, IFileFilter *&include, IFileFilter *&exclude);
    static IFileFilter *getSkipFoldersFilter(FlowObject element);        // "SkipTheseFolders"
    static IFileFilter *getProcessOnlyFoldersFilter(FlowObject element); // "ProcessOnlyTheseFolders"
    static IFileFilter *getMetadataFilter(FlowObject element, const QString &fieldName);

    // Whether the element is recorded as failing by the problem-process
    // manager (such an element accepts no files).
    static bool isProblemObject(const QString &flowId, const QString &elementId);
};

// What the filters decide for a flow element or connection. These are the
// flow object's filter operations; FlowObject forwards to them. Callers hold
// no lock of the flow model (the evaluators are called).
class KARNEL_EXPORT FlowObjectFilters
{
public:
    // The job passes the connection's file masks. `itemIsDir`, when given,
    // is the kind of the item `fileInfo` names as the caller knows it (what
    // fileInfo.isDir() would tell): the filters then need no look at it.
    static bool checkFileFilters(const FlowObject &object, const QFileInfo &fileInfo,
                                 const bool *itemIsDir = nullptr);
    // The job passes the connection's folder masks. `relativePath` is the
    // job's path below the hierarchy it came from, its own name last;
    // `otherConnections` (may be null) are the outgoing connections of the
    // element, for "All Other Folders".
    static bool checkFolderFilters(const FlowObject &object, const QFileInfo &fileInfo,
                                   const QString &relativePath, bool jobIsFolder,
                                   const QList<FlowObject> *otherConnections);
    // A connection, or some outgoing connection of an element, would pass
    // the job. `itemIsDir` as for checkFileFilters.
    static bool canTransmitFile(const FlowObject &object, const QFileInfo &fileInfo,
                                const QString &relativePath, bool jobIsFolder,
                                const QList<FlowObject> *otherConnections,
                                const bool *itemIsDir = nullptr);
    // The element or connection can take a new job now.
    static bool acceptFile(const FlowObject &object);

private:
    // The job-independent texts of one of the object's fields, as
    // FlowObject::fieldText reads them (cached per thread).
    static const CachedFieldText &fieldText(const FlowObject &object, const QString &name,
                                            CachedFieldText &uncached);
    // The object itself has the field (FlowObject::hasField), from the
    // cached texts.
    static bool ownsField(const FlowObject &object, const QString &name);
    // The filter of one file mask ("IncludeMask" with `include`, else
    // "ExcludeMask") as getFromActionFileFilters makes it: a filter that
    // depends on the mask's text alone is shared, one made for the job is
    // in `owned` (the answer then only points to it). The answer keeps a
    // shared filter alive for as long as it is held, also when the thread's
    // cache of shared filters starts again meanwhile.
    static std::shared_ptr<const IFileFilter> fileMask(const FlowObject &object, const QString &fieldName,
                                                       bool include, std::unique_ptr<IFileFilter> &owned);
};

} // namespace DVCore
