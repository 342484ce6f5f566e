#include "core/flow/variablemanager.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/flow/textpropertyparser.h"
#include "core/flow/variablemessages_p.h"
#include <QMutexLocker>

namespace DVCore {

std::atomic<VariableManager *> VariableManager::m_pInstance{nullptr};

VariableManager *VariableManager::instance()
{
    VariableManager *current = m_pInstance.load(std::memory_order_acquire);
    if (current)
        return current;
    // Built without a lock (the constructor may log); when two threads race
    // the loser's copy is dropped.
    auto *created = new VariableManager;
    if (m_pInstance.compare_exchange_strong(current, created, std::memory_order_acq_rel))
        return created;
    delete created;
    return current;
}

void VariableManager::finalize()
{
    delete m_pInstance.exchange(nullptr, std::memory_order_acq_rel);
}

VariableManager::VariableManager()
{
    // A depot that fails to load leaves the maps empty: every reference is
    // then unknown, which the callers report.
    loadVariableDepot();
}

VariableManager::~VariableManager() = default;

QList<VariableDefinition> VariableManager::getVariables() const
{
    return m_variableDefinitions.values();
}

bool VariableManager::getParsedTextProperty(const QString &text, ParsedTextProperty &parsed,
                                            QList<VariableError> &errors)
{
    parsed.clear();
    errors.clear();
    {
        QMutexLocker locker(&m_cacheMutex);
        const auto found = m_parsedTextProperties.constFind(text);
        if (found != m_parsedTextProperties.constEnd()) {
            parsed = found.value();
            return true;
        }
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

    QMutexLocker locker(&m_cacheMutex);
    m_parsedTextProperties.insert(text, result);
    for (int i = 0; i < parser.variables().size(); ++i)
        m_parsedVariables.insert(parser.variableTexts().at(i), parser.variables().at(i));
    const auto stored = m_parsedTextProperties.constFind(text);
    if (stored == m_parsedTextProperties.constEnd()) {
        VariableError error;
        error.message = VariableMessages::parsedTextPropertyMissing();
        error.p14 = text;
        errors.append(error);
        return false;
    }
    parsed = stored.value();
    return true;
}

bool VariableManager::getParsedVariable(const QString &referenceText, Variable &variable,
                                        QList<VariableError> &errors)
{
    variable.clear();
    errors.clear();
    bool cached = false;
    {
        QMutexLocker locker(&m_cacheMutex);
        const auto found = m_parsedVariables.constFind(referenceText);
        if (found != m_parsedVariables.constEnd()) {
            variable = found.value();
            cached = true;
        }
    }
    if (cached)
        return true;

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
        QMutexLocker locker(&m_cacheMutex);
        // Stored under the reference as the parser cut it out, which differs
        // from the given text when plain text surrounds the reference.
        m_parsedVariables.insert(parser.variableTexts().constFirst(), parser.variables().constFirst());
        const auto stored = m_parsedVariables.constFind(referenceText);
        if (stored != m_parsedVariables.constEnd()) {
            variable = stored.value();
            found = true;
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
                                           QList<Variable> &variables) const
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
                                               QList<Variable> *unknown) const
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

bool VariableManager::getVariableDefinition(const QString &name, VariableDefinition &definition) const
{
    const auto found = m_variableDefinitions.constFind(name.toLower());
    if (found == m_variableDefinitions.constEnd())
        return false;
    definition = found.value();
    return true;
}

bool VariableManager::getLibraryDefinition(const QString &name, LibraryDefinition &definition) const
{
    const auto found = m_libraryDefinitions.constFind(name.toLower());
    if (found == m_libraryDefinitions.constEnd())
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
