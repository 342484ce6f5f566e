/*
 * Turns XML descriptions of metadata fields into lists with evaluated values, and holds small
 * helpers for names, element fields and argument lists. fieldsToFill and fieldsToDisplay share
 * fieldsRoot for parsing and scriptValue for expressions, but choose between script and variable
 * evaluation by different attributes and with opposite defaults. Both return an empty list when
 * the text is empty or cannot be used.
 */
#include "server/elements/remotefields_p.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include <QDomDocument>

using namespace DVCore;

namespace RemoteFields {

namespace {

// The root "ValueDescription" of the fields text; null (asserted) otherwise.
QDomElement fieldsRoot(QDomDocument &document, const QString &fieldsXml, const QString &context)
{
    QString error;
    // Text that does not parse and a document with a different root are asserted separately, but
    // callers see the same null element.
    if (!document.setContent(fieldsXml, true, &error)) {
        log_assert(QStringLiteral("Parse error: ") + error, context);
        return QDomElement();
    }
    QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("ValueDescription")) {
        log_assert(QStringLiteral("The XML string does not represent metadata info"), context);
        return QDomElement();
    }
    return root;
}

// Without an evaluator the result is a null string, so a field that needs a script is still
// listed, with an empty value.
QString scriptValue(const QString &text, const Flow *flow, const QString &elementId,
                    const IJT *ticket, const QString &propertyLabel, ILogInterface *log)
{
    IScriptExpressionEvaluator *evaluator = IScriptExpressionEvaluator::instance();
    if (!evaluator)
        return QString();
    return evaluator->evaluate(text, flow, elementId, ticket, propertyLabel, log).toString();
}

} // namespace

QList<MetadataToFill> fieldsToFill(const Flow *flow, const QString &propertyLabel,
                                   const QString &elementId, const QString &fieldsXml, IJT *ticket,
                                   ILogInterface *log, const QString &context)
{
    QList<MetadataToFill> fields;
    // Empty text simply means no fields and is answered before parsing, which would raise an
    // assertion for it.
    if (fieldsXml.isEmpty())
        return fields;
    // Declared here and not inside fieldsRoot, because the root and the field elements belong to
    // this document and are used throughout the loop.
    QDomDocument document;
    const QDomElement root = fieldsRoot(document, fieldsXml, context);
    if (root.isNull())
        return fields;
    // Only direct children of the root with this name are taken, in document order; other elements
    // are passed over.
    for (QDomElement e = root.firstChildElement(QStringLiteral("MetadataField")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("MetadataField"))) {
        MetadataToFill field;
        field.label = e.attribute(QStringLiteral("Label"));
        field.description = e.attribute(QStringLiteral("Description"));
        field.dataType = e.attribute(QStringLiteral("DataType"));
        field.dataFormat = e.attribute(QStringLiteral("DataFormat"));
        // The comparison is exact: "yes" or a missing attribute means false.
        field.required = e.attribute(QStringLiteral("ValueIsRequired")) == QLatin1String("Yes");
        field.rememberLastValue =
            e.attribute(QStringLiteral("RememberLastValue")) == QLatin1String("Yes");
        const QString text = e.text();
        // Script evaluation has to be asked for here; any other text goes through the variable
        // evaluator. If there is none, the value stays unset and the raw text is not used in its
        // place.
        if (e.attribute(QStringLiteral("DefineAsScriptExpression")) == QLatin1String("Yes")) {
            field.value = scriptValue(text, flow, elementId, ticket, propertyLabel, log);
        } else if (IVariableEvaluator *evaluator = IVariableEvaluator::instance()) {
            field.value = evaluator->evaluateText(text, propertyLabel, flow, elementId, ticket, log);
        }
        fields.append(field);
    }
    return fields;
}

QList<MetadataToDisplay> fieldsToDisplay(const Flow *flow, const QString &propertyLabel,
                                         const QString &elementId, const QString &fieldsXml,
                                         const IJT *ticket, const QString &context)
{
    QList<MetadataToDisplay> fields;
    if (fieldsXml.isEmpty())
        return fields;
    QDomDocument document;
    const QDomElement root = fieldsRoot(document, fieldsXml, context);
    if (root.isNull())
        return fields;
    for (QDomElement e = root.firstChildElement(QStringLiteral("MetadataField")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("MetadataField"))) {
        MetadataToDisplay field;
        field.label = e.attribute(QStringLiteral("Label"));
        field.description = e.attribute(QStringLiteral("Description"));
        field.dataType = e.attribute(QStringLiteral("DataType"));
        const QString text = e.text();
        // Lower-cased so that spelling does not matter: "SLTextWithVar" matches. The literals
        // compared below must therefore be all lower case.
        const QString kind = e.attribute(QStringLiteral("DefineVariables")).toLower();
        IVariableEvaluator *variables = IVariableEvaluator::instance();
        if (kind == QLatin1String("yes") || kind == QLatin1String("sltextwithvar")) {
            if (variables)
                field.value =
                    variables->evaluateText(text, propertyLabel, flow, elementId, ticket, nullptr);
        } else if (kind == QLatin1String("conditionwithvar")) {
            // A condition has its own evaluator call. As in the branch above, a missing evaluator
            // leaves the value unset.
            if (variables)
                field.value = variables->evaluateCondition(text, propertyLabel, flow, elementId,
                                                           ticket, nullptr);
        } else {
            // Any other kind, including a missing attribute, is run as a script, the reverse of
            // the default in fieldsToFill.
            field.value = scriptValue(text, flow, elementId, ticket, propertyLabel, nullptr);
        }
        fields.append(field);
    }
    return fields;
}

// Makes a single file name out of any text by replacing slashes and control characters: "a/b"
// becomes "a_b" and "../x" becomes ".._x". Callers must expect a null string when no usable name
// remains.
QString safeJobName(const QString &name)
{
    // Composes characters first, so that "e" followed by a combining accent and the ready-made
    // accented letter give the same name.
    QString result = name.normalized(QString::NormalizationForm_C);
    for (QChar &c : result) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    // Names of only dots pass the replacement unchanged, and these two would mean a folder instead
    // of a file.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QString();
    return result;
}

QString fieldText(const DVCore::FlowObject &object, const char *tag)
{
    return object.getFieldAsString(QLatin1String(tag), nullptr, nullptr);
}

bool fieldIsYes(const DVCore::FlowObject &object, const char *tag)
{
    // Only the exact text "Yes" counts; "yes" or an empty field gives false.
    return fieldText(object, tag) == QLatin1String("Yes");
}

QString joinArguments(const QStringList &values)
{
    QStringList parts;
    // Each value is a copy, so the caller's list is not altered. Commas inside values are replaced
    // to keep the number of arguments right: "a,b" and "c" give "a_b,c", which still splits into
    // two.
    for (QString value : values)
        parts.append(value.replace(QLatin1Char(','), QLatin1Char('_')));
    return parts.join(QLatin1Char(','));
}

QString connectionActionName(const Flow *flow, const FlowObject &connection)
{
    QString name = connection.getFieldAsString(QStringLiteral("Name"));
    // The connection's own name wins; an unnamed one takes the name of the element it leads to.
    // Without a flow or a destination the result stays empty.
    if (name.isEmpty() && flow) {
        const FlowObject destination =
            flow->getFlowObject(connection.getFieldAsString(QStringLiteral("Destobject")));
        if (!destination.isNull())
            name = destination.getFieldAsString(QStringLiteral("Name"));
    }
    return name;
}

} // namespace RemoteFields
