/*
 * Reads the embedded XML depot and fills the manager's three tables: library scripts, section
 * descriptions and variable definitions. Libraries are read first, then each section with its
 * variables, and a variable refers to its libraries by name. Opening, parsing and the root check
 * come before the first insertion, so a failed load leaves the tables as they were.
 */
#include "core/environment/logging.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include <QDomDocument>
#include <QDomElement>
#include <QFile>

namespace DVCore {

namespace {

// The depot is embedded in the core library (variabledepot.qrc).
QString depotResourcePath()
{
    return QStringLiteral(":/xml/xml_VariableDepot.xml");
}

// Empty pieces are dropped: "a;;b;" gives "a" and "b", and a missing attribute gives an empty
// list.
QStringList splitList(const QDomElement &element, const QString &attribute)
{
    return element.attribute(attribute).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

VariableType typeFromText(const QString &text)
{
    if (text == QLatin1String("Boolean"))
        return VariableType::Boolean;
    if (text == QLatin1String("Integer"))
        return VariableType::Integer;
    if (text == QLatin1String("Rational"))
        return VariableType::Rational;
    if (text == QLatin1String("Date"))
        return VariableType::Date;
    // "Text", "Alt Text" and anything unknown.
    return VariableType::Text;
}

} // namespace

bool VariableManager::loadVariableDepot()
{
    const QString place = QStringLiteral("VariableManager::loadVariableDepot");
    QFile file(depotResourcePath());
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Failed to open file"), place);
        return false;
    }
    QDomDocument document;
    QString message;
    // The second argument turns on namespace processing; the parser's message goes to the log.
    if (!document.setContent(&file, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, place);
        return false;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::VD_VARIABLEDEPOT) {
        log_assert(QStringLiteral("The file is not a variable depot data file"), place);
        return false;
    }

    // A missing block gives a null element, so its loop runs zero times and the load still
    // succeeds.
    const QDomElement libraries = root.firstChildElement(XMLKey::VD_LIBRARYDEFS);
    for (QDomElement entry = libraries.firstChildElement(XMLKey::VD_LIBRARYENTRY); !entry.isNull();
         entry = entry.nextSiblingElement(XMLKey::VD_LIBRARYENTRY)) {
        LibraryDefinition definition;
        definition.name = entry.attribute(XMLKey::VD_NAME);
        // The script is the value of the first child node alone, so it must be one text or CDATA
        // node placed first. An entry without children gets an empty script.
        definition.script = entry.firstChild().nodeValue();
        // The key is lower-cased while definition.name keeps its spelling, so a lookup must
        // lower-case the name too.
        m_libraryDefinitions.insert(definition.name.toLower(), definition);
    }

    const QDomElement variables = root.firstChildElement(XMLKey::VD_VARIABLEDEFS);
    for (QDomElement section = variables.firstChildElement(XMLKey::VD_VARIABLESECTION); !section.isNull();
         section = section.nextSiblingElement(XMLKey::VD_VARIABLESECTION)) {
        m_sections.insert(section.attribute(XMLKey::VD_NAME), section.attribute(XMLKey::VD_DESCRIPTION));
        for (QDomElement entry = section.firstChildElement(XMLKey::VD_VARIABLEENTRY); !entry.isNull();
             entry = entry.nextSiblingElement(XMLKey::VD_VARIABLEENTRY)) {
            VariableDefinition definition;
            definition.name = entry.attribute(XMLKey::VD_NAME);
            definition.description = entry.attribute(XMLKey::VD_DESCRIPTION);
            definition.type = typeFromText(entry.attribute(XMLKey::VD_TYPE));
            // The comparison is exact: "yes" or a missing attribute means not indexed.
            definition.indexed = entry.attribute(XMLKey::VD_INDEXED) == QLatin1String("Yes");
            definition.arguments = splitList(entry, XMLKey::VD_ARGUMENTS);
            definition.requiredArguments = splitList(entry, XMLKey::VD_REQUIREDARGUMENTS);
            definition.libraries = splitList(entry, XMLKey::VD_LIBRARIES);
            definition.script = entry.firstChild().nodeValue();
            m_variableDefinitions.insert(definition.name.toLower(), definition);
        }
    }
    return true;
}

} // namespace DVCore
