// Reading field values against a job: the FlowObject operations that hand
// scripts, conditions and texts with variables to the registered evaluators.
#include "core/environment/logging.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flow.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowfieldread_p.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"
#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/ijt.h"
#include "core/jobs/ijtrecords.h"
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QMutexLocker>
#include <memory>

namespace DVCore {

namespace {

const QString &readyState()
{
    static const QString ready = QStringLiteral("Ready");
    return ready;
}

bool isTextWithVariables(const QString &subType, const QString &editor)
{
    return subType == XMLValues::EDITOR_SLTEXTWITHVAR || subType == XMLValues::EDITOR_MLTEXTWITHVAR
        || (subType == XMLValues::EDITOR_INLINE && editor.contains(XMLValues::EDITOR_SLTEXTWITHVAR));
}

// Every run of n question marks becomes a counter reference of width n:
// "Job??-?" gives "Job[Wendro.Counter:Width='2']-[Wendro.Counter:Width='1']".
QString questionMarksToCounters(const QString &value)
{
    QString result;
    int i = 0;
    while (i < value.size()) {
        if (value.at(i) != QLatin1Char('?')) {
            result += value.at(i++);
            continue;
        }
        int run = 0;
        while (i < value.size() && value.at(i) == QLatin1Char('?')) {
            ++run;
            ++i;
        }
        result += QStringLiteral("[Wendro.Counter:Width='") + QString::number(run) + QStringLiteral("']");
    }
    return result;
}

void noVariableEvaluator(const QString &name, const QString &place)
{
    log_debug(QStringLiteral("No variable evaluator is registered; the stored value of %1 is used").arg(name),
              place);
}

} // namespace

const CachedFieldText &FlowObject::fieldText(const QString &name, CachedFieldText &uncached) const
{
    const void *identity = m_identity.load(std::memory_order_acquire);
    if (identity) {
        if (const CachedFieldText *cached = FieldTextCache::find(identity, name))
            return *cached;
    }
    // Read and kept under one hold of the lock, so no edit comes between.
    QMutexLocker locker(&flowModelMutex());
    const std::uint64_t generation = FieldTextCache::generation();
    // A missing field reads as its type's default; a read never adds it.
    const FlowObjectField field = readFieldOrDefault(*this, name);
    const QDomElement &element = field.m_element;
    uncached.found = !element.isNull();
    uncached.own = uncached.found && !findField(name).isNull();
    uncached.stored = element.text();
    uncached.described = element.hasAttribute(XMLKey::SUBTYPE) || element.hasAttribute(XMLKey::EDITOR);
    uncached.subType = field.getSubType();
    uncached.editor = element.attribute(XMLKey::EDITOR);
    uncached.tagName = element.attribute(XMLKey::LOCALIZEDTAGNAME);
    uncached.elementId = m_element.attribute(XMLKey::ID_);
    if (!m_element.isNull())
        FieldTextCache::store(generation, m_document, m_element, name, uncached);
    return uncached;
}

QString FlowObject::getFieldAsString(const QString &name, const IJT *ticket, ILogInterface *log) const
{
    CachedFieldText uncached;
    const CachedFieldText &found = fieldText(name, uncached);
    if (!ticket || !found.found || !found.described)
        return found.stored;
    const bool script = found.subType == XMLValues::EDITOR_SCRIPTEXP
        || found.editor == XMLValues::EDITOR_SCRIPTEXP;
    // A plain text needs no evaluator, nor a flow handle (made under the flow
    // model's lock).
    if (!script && !isTextWithVariables(found.subType, found.editor)
        && found.subType != XMLValues::EDITOR_CONDITIONWITHVAR)
        return found.stored;

    // Copied, as everything the evaluators need: they run without the flow
    // model's lock and may read (and cache) other fields.
    const CachedFieldText text = found;
    const QString &stored = text.stored;
    const QString &subType = text.subType;
    const QString &editor = text.editor;
    const QString &tagName = text.tagName;
    const QString &elementId = text.elementId;
    const Flow flow = getFlow();

    if (script) {
        bool ok = false;
        const QString expression = getScriptExpressionBody(stored, &ok);
        if (!ok)
            return QString();
        IScriptExpressionEvaluator *evaluator = IScriptExpressionEvaluator::instance();
        if (!evaluator)
            return stored;
        return evaluator->evaluate(expression, &flow, elementId, ticket, tagName, log).toString();
    }

    if (isTextWithVariables(subType, editor)) {
        const QString state = flow.getFlowState();
        if (state.isEmpty() || state == readyState())
            return stored;
        const QString value = name == XMLKey::JOBFOLDERNAME ? questionMarksToCounters(stored) : stored;
        IVariableEvaluator *evaluator = IVariableEvaluator::instance();
        if (!evaluator) {
            noVariableEvaluator(name, QStringLiteral("FlowObject::getFieldAsString"));
            return stored;
        }
        return evaluator->evaluateText(value, tagName, &flow, elementId, ticket, log);
    }

    if (subType == XMLValues::EDITOR_CONDITIONWITHVAR) {
        IVariableEvaluator *evaluator = IVariableEvaluator::instance();
        if (!evaluator) {
            noVariableEvaluator(name, QStringLiteral("FlowObject::getFieldAsString"));
            return stored;
        }
        return evaluator->evaluateCondition(stored, tagName, &flow, elementId, ticket, log);
    }
    return stored;
}

QString FlowObject::getFieldAsStringOptionalIJT(const QString &name, const IJT *ticket, ILogInterface *log) const
{
    if (ticket)
        return getFieldAsString(name, ticket, log);
    const std::unique_ptr<IJT> empty(IJT::createEmptyIJT());
    return getFieldAsString(name, empty.get(), log);
}

QStringList FlowObject::getFieldAsValuesOptionalIJT(const QString &name, QString &type, bool *ok,
                                                    const IJT *ticket, ILogInterface *log) const
{
    if (ticket)
        return getFieldAsValues(name, type, ok, ticket, log);
    const std::unique_ptr<IJT> empty(IJT::createEmptyIJT());
    return getFieldAsValues(name, type, ok, empty.get(), log);
}

QStringList FlowObject::getFieldAsValues(const QString &name, QString &type, bool *ok, const IJT *ticket,
                                         ILogInterface *log) const
{
    *ok = false;
    QStringList values;
    QDomDocument document;
    if (!document.setContent(getFieldAsString(name, ticket, log), false))
        return values;
    const QDomElement root = document.documentElement();
    if (!root.hasAttribute(XMLKey::TYPE))
        return values;
    type = root.attribute(XMLKey::TYPE);

    const QDomNodeList elements = document.elementsByTagName(XMLKey::VALUE);
    const bool fileTypes = type == XMLValues::EDITOR_TYPES;
    const QString patterns = QStringLiteral("patterns");
    for (int i = 0; i < elements.size(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        if (!fileTypes) {
            values.append(element.text());
            continue;
        }
        const QString itemPatterns = element.attribute(patterns);
        if (!itemPatterns.isEmpty())
            values.append(itemPatterns.split(QLatin1Char(';')));
    }
    *ok = true;
    return values;
}

bool FlowObject::getFieldAsBool(const QString &name, const IJT *ticket, ILogInterface *log) const
{
    const QString value = getFieldAsString(name, ticket, log);
    const QString lower = value.toLower();
    return lower == QLatin1String("yes") || lower == QLatin1String("true") || value == QLatin1String("1");
}

double FlowObject::getFieldAsDouble(const QString &name, bool *ok, const IJT *ticket, ILogInterface *log) const
{
    return getFieldAsString(name, ticket, log).toDouble(ok);
}

int FlowObject::getFieldAsInt(const QString &name, bool *ok, const IJT *ticket, ILogInterface *log) const
{
    return getFieldAsString(name, ticket, log).toInt(ok, 10);
}

QList<EmailInfo> FlowObject::getEmailInfo(const IJT *ticket, ILogInterface *log) const
{
    return readEmailInfo(nullptr, ticket, log);
}

QList<EmailInfo> FlowObject::getEmailInfo(const QString &subfolderName, const IJT *ticket,
                                          ILogInterface *log) const
{
    return readEmailInfo(&subfolderName, ticket, log);
}

QList<EmailInfo> FlowObject::readEmailInfo(const QString *subfolderName, const IJT *ticket,
                                           ILogInterface *log) const
{
    const QString place = QStringLiteral("FlowObject::getEmailInfo");
    QList<EmailInfo> infos;
    const QString value = getFieldAsString(XMLKey::EMAILINFO);
    if (value.isEmpty())
        return infos;
    QDomDocument document;
    QString message;
    if (!document.setContent(value, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, place);
        return infos;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::VALUEDESCRIPTION) {
        log_assert(QStringLiteral("The XML string does not represent email info"), place);
        return infos;
    }

    // Copied before the evaluator runs without the flow model's lock.
    const QString tagName = readFieldOrDefault(*this, XMLKey::EMAILINFO).getProperty(XMLKey::LOCALIZEDTAGNAME);
    const QString elementId = getProperty(XMLKey::ID_);
    const Flow flow = getFlow();
    IVariableEvaluator *evaluator = IVariableEvaluator::instance();
    if (!evaluator)
        noVariableEvaluator(XMLKey::EMAILINFO, place);
    for (QDomElement element = root.firstChildElement(XMLKey::VALUE); !element.isNull();
         element = element.nextSiblingElement(XMLKey::VALUE)) {
        if (subfolderName && element.attribute(XMLKey::SUBFOLDERNAME) != *subfolderName)
            continue;
        EmailInfo info;
        info.sendTo = element.attribute(XMLKey::SENDTO);
        info.useHtml = element.attribute(XMLKey::USEHTML);
        info.body = evaluator ? evaluator->evaluateText(element.text(), tagName, &flow, elementId, ticket, log)
                              : element.text();
        infos.append(info);
    }
    return infos;
}

QStringList FlowObject::getPOP3Accounts() const
{
    const QString place = QStringLiteral("FlowObject::getPOP3Accounts");
    QStringList accounts;
    const QString value = getFieldAsString(XMLKey::POP3ACCOUNTS);
    if (value.isEmpty())
        return accounts;
    QDomDocument document;
    QString message;
    if (!document.setContent(value, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, place);
        return accounts;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::VALUEDESCRIPTION) {
        log_assert(QStringLiteral("The XML string does not represent POP3 accounts list"), place);
        return accounts;
    }
    for (QDomElement element = root.firstChildElement(XMLKey::VALUE); !element.isNull();
         element = element.nextSiblingElement(XMLKey::VALUE)) {
        accounts.append(element.text());
    }
    return accounts;
}

QString FlowObject::getScriptExpressionBody(const QString &xml, bool *ok)
{
    const QString place = QStringLiteral("FlowObject::getScriptExpressionBody");
    *ok = false;
    QDomDocument document;
    QString message;
    if (!document.setContent(xml, true, &message)) {
        log_assert(QStringLiteral("Parse error: ") + message, place);
        return QString();
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != XMLKey::VALUEDESCRIPTION || root.attribute(XMLKey::TYPE) != XMLValues::EDITOR_SCRIPTEXP) {
        log_assert(QStringLiteral("The XML string does not represent script expression"), place);
        return QString();
    }
    const QDomElement value = root.firstChildElement(XMLKey::VALUE);
    if (value.isNull())
        return QString();
    *ok = true;
    return value.text();
}

bool FlowObjectField::isDynamic() const
{
    const QString subType = getSubType();
    if (subType == XMLValues::EDITOR_SCRIPTEXP || subType == XMLValues::EDITOR_CONDITIONWITHVAR)
        return true;
    if (!isTextWithVariables(subType, getProperty(XMLKey::EDITOR)))
        return false;
    ParsedTextProperty parsed;
    QList<VariableError> errors;
    return VariableManager::instance()->getParsedTextProperty(getValue(), parsed, errors)
        && !parsed.variableTexts.isEmpty();
}

} // namespace DVCore
