/*
 * Turns the findings of a flow import into text and XML. The wording comes from finding(), travels
 * in a ProblemDescription under one of the kind constants, and ends up in resultXml(), which adds
 * the findings to the submitted answer. The functions keep no state between calls; the one order
 * to respect is that a message is complete before resultXml() copies it into an attribute.
 */
#include "server/flowcheck/flowimportproblem.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include <QDomDocument>

ProblemDescription::ProblemDescription(const QString &kind, const QString &message,
                                       const QString &flowId, const QString &objectId,
                                       const QString &fieldName)
    : kind(kind)
    , message(message)
    , flowId(flowId)
    , objectId(objectId)
    , fieldName(fieldName)
{
}

ProblemDescription::ProblemDescription(const QString &kind, const QString &message)
    : kind(kind)
    , message(message)
{
}

namespace FlowImportText {

const QString Abort = QStringLiteral("Abort");
const QString Fatal = QStringLiteral("Fatal");
const QString Alert = QStringLiteral("Alert");
const QString Info = QStringLiteral("Info");

QString finding(const QString &text, const QStringList &arguments)
{
    const QString localized = DVCore::LocalizeManager::instance()->getLocalizedOperation(
        text, -1, QStringLiteral("Logging"));
    QString result;
    result.reserve(localized.size());
    for (int i = 0; i < localized.size(); ++i) {
        const QChar c = localized.at(i);
        // Only one digit after the percent sign is read, and a placeholder without a matching
        // argument stays as text: with the single argument "a", "%1 %2" gives "a %2" and "%12"
        // gives "a2".
        if (c == QLatin1Char('%') && i + 1 < localized.size()) {
            const int digit = localized.at(i + 1).digitValue();
            if (digit >= 1 && digit <= arguments.size()) {
                result += arguments.at(digit - 1);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QString logArgument(const QStringList &items)
{
    QStringList converted;
    converted.reserve(items.size());
    for (const QString &item : items)
        converted.append(conv(item));
    return converted.join(QLatin1Char(','));
}

QString resultXml(const QList<ProblemDescription> &problems, const QString &submitAnswer)
{
    QDomDocument document;
    QDomElement data;
    if (!submitAnswer.isEmpty() && document.setContent(submitAnswer)
        && document.documentElement().tagName() == QLatin1String("Data")) {
        data = document.documentElement();
    } else {
        // An answer that parsed but has another root is dropped whole, because a document can hold
        // only one root element.
        document = QDomDocument();
        data = document.createElement(QStringLiteral("Data"));
        document.appendChild(data);
    }
    // The kind is used as the tag name, so it has to be a valid XML name. The new elements come
    // after the children the answer already had.
    for (const ProblemDescription &problem : problems) {
        QDomElement element = document.createElement(problem.kind);
        element.setAttribute(QStringLiteral("Success"), QStringLiteral("false"));
        element.setAttribute(QStringLiteral("Message"), problem.message);
        if (!problem.flowId.isEmpty())
            element.setAttribute(QStringLiteral("FlowId"), problem.flowId);
        if (!problem.objectId.isEmpty())
            element.setAttribute(QStringLiteral("ObjectId"), problem.objectId);
        if (!problem.fieldName.isEmpty())
            element.setAttribute(QStringLiteral("FieldName"), problem.fieldName);
        data.appendChild(element);
    }
    return document.toString(4);
}

} // namespace FlowImportText
