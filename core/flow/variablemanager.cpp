#include "core/flow/variablemanager.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/flow/recenttexts_p.h"
#include "core/flow/textpropertyparser.h"
#include "core/flow/variablemessages_p.h"
#include <QMutexLocker>

namespace DVCore {

namespace {

constexpr int kDefaultCacheCapacity = 4096;

} // namespace

struct VariableManager::Caches
{
    int capacity = kDefaultCacheCapacity;
    RecentTexts<ParsedTextProperty> textProperties; // whole text -> parts
    RecentTexts<Variable> variables;                // reference text -> variable
};

SingletonSlot<VariableManager> &VariableManager::slot()
{
    // Never destroyed: a late caller at process exit still finds it.
    static auto *const s_slot = new SingletonSlot<VariableManager>([] { return new VariableManager; });
    return *s_slot;
}

VariableManager::Live::Live()
    : m_use(slot().gate())
    , m_manager(m_use ? slot().existing() : nullptr)
{
}

VariableManager *VariableManager::instance()
{
    return slot().instance();
}

void VariableManager::finalize()
{
    slot().finalize();
}

VariableManager::VariableManager()
    : m_caches(std::make_unique<Caches>())
{
    // A depot that fails to load leaves the maps empty: every reference is
    // then unknown, which the callers report.
    loadVariableDepot();
}

VariableManager::~VariableManager() = default;

void VariableManager::setCacheCapacity(int entries)
{
    const Live live;
    if (!live)
        return;
    QMutexLocker locker(&live->m_cacheMutex);
    live->m_caches->capacity = qMax(1, entries);
    live->m_caches->textProperties.trim(live->m_caches->capacity);
    live->m_caches->variables.trim(live->m_caches->capacity);
}

int VariableManager::cacheCapacity()
{
    const Live live;
    if (!live)
        return 0;
    QMutexLocker locker(&live->m_cacheMutex);
    return live->m_caches->capacity;
}

int VariableManager::cachedTextProperties()
{
    const Live live;
    if (!live)
        return 0;
    QMutexLocker locker(&live->m_cacheMutex);
    return live->m_caches->textProperties.size();
}

int VariableManager::cachedVariables()
{
    const Live live;
    if (!live)
        return 0;
    QMutexLocker locker(&live->m_cacheMutex);
    return live->m_caches->variables.size();
}

QList<VariableDefinition> VariableManager::getVariables()
{
    const Live live;
    if (!live)
        return QList<VariableDefinition>();
    return live->m_variableDefinitions.values();
}

bool VariableManager::getParsedTextProperty(const QString &text, ParsedTextProperty &parsed,
                                            QList<VariableError> &errors)
{
    parsed.clear();
    errors.clear();
    const Live live;
    if (!live) {
        VariableError error;
        error.message = VariableMessages::parsedTextPropertyMissing();
        error.p14 = text;
        errors.append(error);
        return false;
    }
    {
        QMutexLocker locker(&live->m_cacheMutex);
        if (live->m_caches->textProperties.find(text, parsed))
            return true;
    }

    // Parsed without the lock: the parser works on its own copy.
    TextPropertyParser parser(text);
    if (!parser.parse()) {
        errors = parser.errors();
        return false;
    }
    ParsedTextProperty result;
    result.textParts = parser.textParts();
    result.variableTexts = parser.variableTexts();

    QMutexLocker locker(&live->m_cacheMutex);
    live->m_caches->textProperties.insert(text, result, live->m_caches->capacity);
    for (int i = 0; i < parser.variables().size(); ++i)
        live->m_caches->variables.insert(parser.variableTexts().at(i), parser.variables().at(i),
                                   live->m_caches->capacity);
    parsed = result;
    return true;
}

bool VariableManager::getParsedVariable(const QString &referenceText, Variable &variable,
                                        QList<VariableError> &errors)
{
    variable.clear();
    errors.clear();
    const Live live;
    if (!live) {
        VariableError error;
        error.message = VariableMessages::unknownVariableParseError();
        error.p14 = referenceText;
        errors.append(error);
        return false;
    }
    {
        QMutexLocker locker(&live->m_cacheMutex);
        if (live->m_caches->variables.find(referenceText, variable))
            return true;
    }

    TextPropertyParser parser(referenceText);
    if (!parser.parse()) {
        errors = parser.errors();
        return false;
    }
    if (parser.variables().size() != 1) {
        VariableError error;
        error.message = VariableMessages::unknownVariableParseError();
        error.p14 = referenceText;
        errors.append(error);
        return false;
    }

    bool found = false;
    {
        QMutexLocker locker(&live->m_cacheMutex);
        // Stored under the reference as the parser cut it out, which differs
        // from the given text when plain text surrounds the reference.
        const QString &cutOut = parser.variableTexts().constFirst();
        live->m_caches->variables.insert(cutOut, parser.variables().constFirst(), live->m_caches->capacity);
        if (cutOut == referenceText) {
            variable = parser.variables().constFirst();
            found = true;
        } else {
            // Another thread may have stored the given text meanwhile.
            found = live->m_caches->variables.find(referenceText, variable);
        }
    }
    if (!found) {
        log_assert(QStringLiteral("Failed to find parsed variable: ") + referenceText,
                   QStringLiteral("VariableManager::getParsedVariable"));
    }
    return found;
}

bool VariableManager::validateTextProperty(const QString &text, int cursor, Variable &variableAtCursor,
                                           QList<VariableError> &errors, int &start, int &end,
                                           QList<Variable> &variables)
{
    variableAtCursor.clear();
    errors.clear();
    variables.clear();
    start = 0;
    end = 0;

    TextPropertyParser parser(text);
    if (!parser.parse()) {
        errors = parser.errors();
        return false;
    }
    variables = parser.variables();

    const QStringList &parts = parser.textParts();
    const QStringList &references = parser.variableTexts();
    int accumulated = 0;
    for (int i = 0; i < references.size(); ++i) {
        accumulated += parts.at(i).size();
        const int length = references.at(i).size();
        if (accumulated < cursor && cursor < accumulated + length) {
            variableAtCursor = variables.at(i);
            start = accumulated;
            end = accumulated + length;
            break;
        }
        accumulated += length;
    }
    return true;
}

bool VariableManager::checkForUnknownVariables(const QList<Variable> &variables,
                                               QList<Variable> *unknown)
{
    bool anyUnknown = false;
    for (const Variable &variable : variables) {
        VariableDefinition definition;
        if (getVariableDefinition(variable.name, definition))
            continue;
        anyUnknown = true;
        if (unknown)
            unknown->append(variable);
    }
    return anyUnknown;
}

bool VariableManager::getVariableDefinition(const QString &name, VariableDefinition &definition)
{
    const Live live;
    if (!live)
        return false;
    const auto found = live->m_variableDefinitions.constFind(name.toLower());
    if (found == live->m_variableDefinitions.constEnd())
        return false;
    definition = found.value();
    return true;
}

bool VariableManager::getLibraryDefinition(const QString &name, LibraryDefinition &definition)
{
    const Live live;
    if (!live)
        return false;
    const auto found = live->m_libraryDefinitions.constFind(name.toLower());
    if (found == live->m_libraryDefinitions.constEnd())
        return false;
    definition = found.value();
    return true;
}

QString VariableManager::formatVariableError(VariableError error, const QString &propertyName)
{
    const QString context = QStringLiteral("Logging");
    const LocalizeManager *localizer = LocalizeManager::instance();
    const QString translated = localizer->getLocalizedOperation(error.message, -1, context);
    const QString values[6] = {propertyName.isEmpty() ? error.p11 : propertyName,
                               error.p12,
                               error.p13,
                               error.p14,
                               error.p15,
                               error.p16};

    // One pass over the translated message: placeholders are taken from it
    // alone, so a value that itself holds "%14" is never filled in again.
    QString result;
    result.reserve(translated.size());
    for (int i = 0; i < translated.size(); ++i) {
        if (translated.at(i) == QLatin1Char('%') && i + 2 < translated.size()
            && translated.at(i + 1) == QLatin1Char('1') && translated.at(i + 2) >= QLatin1Char('1')
            && translated.at(i + 2) <= QLatin1Char('6')) {
            const QString &value = values[translated.at(i + 2).unicode() - u'1'];
            if (!value.isEmpty())
                result += localizer->getLocalizedArgument(value, context);
            i += 2;
        } else {
            result += translated.at(i);
        }
    }
    return result;
}

} // namespace DVCore
