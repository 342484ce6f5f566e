#pragma once
#include "core/environment/lifegate.h"
#include "core/flow/condition.h"
#include "core/flow/variabletypes.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <memory>

namespace DVCore {

// The process-wide holder of the variable depot (the variables and script
// library functions of the resource ":/xml/xml_VariableDepot.xml") and of
// the caches of parsed property texts, with the operations that parse,
// look up, check and format variable references and conditions.
//
// instance() creates the manager on first use (any thread); finalize()
// waits until no other thread is inside an operation, then deletes it. The
// operations are static and work on the live manager, held for the call (so
// `instance()->getParsedVariable(...)` is safe while another thread
// finalizes); while finalize() runs they find nothing. The definition
// maps and m_sections are filled by the constructor and never change; the
// two parse caches are guarded by m_cacheMutex (a leaf lock), so any thread
// may call every operation. The static operations keep no state.
//
// The parse caches are bounded: each keeps the texts used most recently,
// at most cacheCapacity() of them and a few million characters in all, so
// a server that sees endless distinct texts keeps a steady size.
class KARNEL_EXPORT VariableManager
{
public:
    static VariableManager *instance();
    static void finalize();

    // The most texts each parse cache keeps (4096 unless changed; at least
    // 1); the least recently used go first. Lowering it evicts at once.
    static void setCacheCapacity(int entries);
    static int cacheCapacity();
    // The texts the caches hold now: whole property texts, reference texts.
    static int cachedTextProperties();
    static int cachedVariables();

    VariableManager(const VariableManager &) = delete;
    VariableManager &operator=(const VariableManager &) = delete;

    // Reads the depot resource into the definition maps; false (maps left
    // as they are) when it cannot be read. Called by the constructor.
    bool loadVariableDepot();

    // All definitions, ordered by lower-cased name.
    static QList<VariableDefinition> getVariables();
    // The text parts and reference texts of a property text. Texts that
    // parsed once are served from the cache. False with the parse errors.
    static bool getParsedTextProperty(const QString &text, ParsedTextProperty &parsed,
                                      QList<VariableError> &errors);
    // The parsed form of one reference text ("[Job.Name]").
    static bool getParsedVariable(const QString &referenceText, Variable &variable,
                                  QList<VariableError> &errors);
    // For the property editors: every reference into `variables`, the one
    // under `cursor` (strictly between its first and last offset) into
    // `variableAtCursor` with its `start` and `end` offsets, counted in the
    // text rebuilt from parts and references ("[[" counts as one). True
    // unless the text does not parse.
    static bool validateTextProperty(const QString &text, int cursor, Variable &variableAtCursor,
                                     QList<VariableError> &errors, int &start, int &end,
                                     QList<Variable> &variables);
    // True when any variable has no definition; those are appended to
    // `unknown` when given (it is not emptied first).
    static bool checkForUnknownVariables(const QList<Variable> &variables,
                                         QList<Variable> *unknown = nullptr);
    // Lookups ignoring letter case; the out-argument is untouched when the
    // name is unknown.
    static bool getVariableDefinition(const QString &name, VariableDefinition &definition);
    static bool getLibraryDefinition(const QString &name, LibraryDefinition &definition);

    // The localized message of an error; "%11" is the property name, or
    // p11 when the name is empty.
    static QString formatVariableError(VariableError error,
                                       const QString &propertyName = QString());

    // The script computing one reference: its arguments declared as script
    // variables (values as string literals), the definition's optional
    // arguments that are not given declared null, the library functions
    // and the definition's expression. Empty with an error when a library
    // entry is missing or an argument name is no script identifier.
    static QString getScriptForVariable(const Variable &variable, const VariableDefinition &definition,
                                        QList<VariableError> &errors);
    // The text that replaces a reference, from the value its script gave,
    // formatted by the reference's arguments. `errors` is emptied first;
    // empty with an error on a bad argument.
    static QString formatResult(const QVariant &value, const Variable &variable,
                                const VariableDefinition &definition, QList<VariableError> &errors);
    // Applies Space, Case, After, Before, Segment and Search (in that order)
    // to `text`; false with one error appended, `text` unchanged, on the
    // first bad argument.
    static bool formatTextVariable(QString &text, const Variable &variable,
                                   QList<VariableError> &errors);
    // A variable's text as a typed value for scripts (`nullable`: empty or
    // unconvertible texts give a null value) or for comparisons (the type's
    // zero value instead; dates as milliseconds since 1970).
    static QVariant convertToJSType(const QString &text, VariableType type, bool nullable);
    // The comparison script of a condition item; empty for a combination of
    // type and operation that is not offered.
    static QString getScriptForCondition(VariableType type, VariableOperation operation);
    // An XMP date text as a local date-time; 1970-01-01T00:00:00 UTC when
    // it cannot be read.
    static QDateTime parseDateTime(const QString &text);
    // Condition XML of a condition, and back. getConditionFromXML appends
    // to `condition` (nothing is cleared) and is false for a faulty document
    // or an item of a numeric or date type without comparison value.
    static QString getXMLfromCondition(const Condition &condition);
    static bool getConditionFromXML(const QString &xml, Condition &condition);

    // Section name -> description, in the depot's groups; read-only.
    QMap<QString, QString> m_sections;

private:
    friend class SingletonSlot<VariableManager>;
    struct Caches;

    VariableManager();
    ~VariableManager();

    static SingletonSlot<VariableManager> &slot();
    // The live manager, held for one operation; false when there is none
    // or finalize() has begun.
    class Live
    {
    public:
        Live();
        VariableManager *operator->() const { return m_manager; }
        explicit operator bool() const { return m_manager != nullptr; }

    private:
        LifeGate::Use m_use;
        VariableManager *const m_manager;
    };

    mutable QMutex m_cacheMutex; // guards *m_caches; a leaf: nothing is called under it
    // Whole text -> parts, and reference text -> variable.
    const std::unique_ptr<Caches> m_caches;
    QMap<QString, LibraryDefinition> m_libraryDefinitions;     // lower-cased name
    QMap<QString, VariableDefinition> m_variableDefinitions;   // lower-cased name
};

} // namespace DVCore
