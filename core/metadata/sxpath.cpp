// XPath on the XML tree handles.
#include "core/environment/logging.h"
#include "core/metadata/sxml.h"
#include "core/metadata/xmlsupport_p.h"
#include <QCoreApplication>
#include <libxml/xpathInternals.h>
#include <memory>

using namespace DVCore::XmlSupport;

namespace {

const QString EvaluateContext = QStringLiteral("SNode::evaluateXPath");

struct XPathResultDeleter
{
    void operator()(xmlXPathObject *result) const { xmlXPathFreeObject(result); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathResultDeleter>;

} // namespace

xmlXPathObject *SNode::evaluateXPath(const QString &expr, const SMap *ns) const
{
    if (!m_pNode)
        return nullptr;
    ensureInitialised();
    const auto *asDocument = dynamic_cast<const SDocument *>(this);
    const SMap *map = ns;
    std::unique_ptr<SMap> ownedMap;
    if (!map && asDocument) {
        ownedMap.reset(asDocument->createDefaultMap());
        map = ownedMap.get();
    }

    xmlXPathContext *context = xmlXPathNewContext(m_pNode->doc);
    if (!context) {
        log_assert(QStringLiteral("Failed to create XPath context: "), EvaluateContext);
        return nullptr;
    }
    if (!asDocument)
        context->node = m_pNode;

    if (map) {
        const QMap<QString, QString> &pairs = map->map();
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
            // The library refuses the empty prefix; a document's default
            // namespace stays reachable as "default_wendro_ns".
            if (it.value().isEmpty() || it.key().isEmpty())
                continue;
            const QByteArray prefix = toXml(it.key());
            const QByteArray uri = toXml(it.value());
            if (xmlXPathRegisterNs(context, xc(prefix), xc(uri)) != 0) {
                log_assert(QStringLiteral("Failed to register namespace: ") + it.key()
                               + QStringLiteral(" = ") + it.value(),
                           EvaluateContext);
                xmlXPathFreeContext(context);
                return nullptr;
            }
        }
    }

    const QByteArray expression = toXml(expr);
    xmlXPathObject *result = xmlXPathEvalExpression(xc(expression), context);
    xmlXPathFreeContext(context);
    return result;
}

void SNode::freeXPathResult(xmlXPathObject *result)
{
    if (result)
        xmlXPathFreeObject(result);
}

bool SNode::evalToBoolean(const QString &expr, const SMap *ns) const
{
    XPathResult result(evaluateXPath(expr, ns));
    return result ? xmlXPathCastToBoolean(result.get()) != 0 : false;
}

double SNode::evalToNumber(const QString &expr, const SMap *ns) const
{
    XPathResult result(evaluateXPath(expr, ns));
    return result ? xmlXPathCastToNumber(result.get()) : 0.0;
}

QString SNode::evalToString(const QString &expr, const SMap *ns) const
{
    XPathResult result(evaluateXPath(expr, ns));
    if (!result)
        return QString();
    const QString text = takeXml(xmlXPathCastToString(result.get()));
    return text.isNull() ? QString(QLatin1String("")) : text;
}

SNode SNode::evalToNode(const QString &expr, const SMap *ns) const
{
    XPathResult result(evaluateXPath(expr, ns));
    if (!result || !result->nodesetval || result->nodesetval->nodeNr <= 0)
        return SNode();
    return createNewNode(result->nodesetval->nodeTab[0]);
}

QList<SNode> SNode::evalToNodes(const QString &expr, const SMap *ns) const
{
    QList<SNode> list;
    XPathResult result(evaluateXPath(expr, ns));
    if (!result || !result->nodesetval)
        return list;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        list.append(createNewNode(result->nodesetval->nodeTab[i]));
    return list;
}

void SNode::evaluateXPathToNodes(const QString &expr, QList<SNode> &nodes,
                                 QList<SAttribute> &attributes) const
{
    XPathResult result(evaluateXPath(expr));
    if (!result || !result->nodesetval)
        return;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNode *node = result->nodesetval->nodeTab[i];
        if (node && node->type == XML_ATTRIBUTE_NODE)
            attributes.append(SAttribute(reinterpret_cast<xmlAttr *>(node)));
        else if (node && node->type == XML_NAMESPACE_DECL)
            // A namespace node is a copy that lives only as long as the
            // result and is no tree node: it stands in the list as null.
            nodes.append(SNode());
        else
            nodes.append(SNode(node));
    }
}

QString SNode::evalXPathToSpecString(const QString &expr, int &kind) const
{
    XPathResult result(evaluateXPath(expr));
    if (!result)
        return QString();
    kind = int(result->type);
    switch (result->type) {
    case XPATH_NODESET:
        if (!result->nodesetval)
            return QString();
        return QCoreApplication::translate("SNode", "Node set: %1 element nodes")
            .arg(result->nodesetval->nodeNr);
    case XPATH_BOOLEAN:
        return QCoreApplication::translate("SNode", "Boolean: ")
            + (result->boolval ? QStringLiteral("1") : QStringLiteral("0"));
    case XPATH_NUMBER:
        return QCoreApplication::translate("SNode", "Number: %1")
            .arg(QString::number(result->floatval, 'g', 6));
    case XPATH_STRING:
        return QCoreApplication::translate("SNode", "String: %1").arg(fromXml(result->stringval));
    default:
        return QStringLiteral("Undefined: ");
    }
}
