#include "core/metadata/sxml.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/metadata/xmlsupport_p.h"
#include <libxml/xmlsave.h>
#include <atomic>
#include <cstdint>
#include <string>

using namespace DVCore::XmlSupport;

// The tree shared by the copies of one document wrapper. An owned tree is
// freed with the last copy that refers to it.
struct SDocumentData
{
    xmlDoc *doc = nullptr;
    bool owns = false;
    QByteArray formatted;

    ~SDocumentData()
    {
        if (owns && doc)
            xmlFreeDoc(doc);
    }
};

namespace {

const QString DefaultNsPrefix = QStringLiteral("default_wendro_ns");

// The last document number given (see XmlSupport::structureVersion); a
// document's number is kept in its _private field, which nothing else of
// ours uses.
std::atomic<quint64> g_lastVersion{0};
static_assert(sizeof(void *) >= sizeof(quint64), "a document number must fit its field");

// Gives `doc` a new number: its tree changed shape (or it is new to us).
void renumber(xmlDoc *doc)
{
    if (doc)
        doc->_private = reinterpret_cast<void *>(
            std::uintptr_t(g_lastVersion.fetch_add(1, std::memory_order_relaxed) + 1));
}

// The tree `node` is in changes shape: its document gets a new number.
// (A new attribute value or text does not: nodes stay where they are.)
void touched(const xmlNode *node)
{
    if (node)
        renumber(node->doc);
}

bool isDocumentKind(const xmlNode *node)
{
    switch (node->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE:
        return true;
    default:
        return false;
    }
}

// Element, text, comment and document: the kinds navigation stops at.
bool isNavigable(const xmlNode *node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_TEXT_NODE
        || node->type == XML_COMMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

bool isBlank(const xmlNode *node)
{
    return xmlIsBlankNode(const_cast<xmlNode *>(node)) != 0;
}

// Nodes that may be linked under an element or a document.
bool isLinkable(const xmlNode *node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
        return true;
    default:
        return false;
    }
}

bool canHoldChildren(const xmlNode *node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

// Only elements and attributes carry a namespace link; other structures
// (a document above all) have other fields at that place.
xmlNs *namespaceOf(const xmlNode *node)
{
    if (node && (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE))
        return node->ns;
    return nullptr;
}

// True when `candidate` is `node` or one of its ancestors: linking it below
// `node` would make a cycle.
bool isAncestorOrSelf(const xmlNode *candidate, const xmlNode *node)
{
    for (const xmlNode *cur = node; cur; cur = cur->parent) {
        if (cur == candidate)
            return true;
    }
    return false;
}

QString storedName(const xmlNode *node)
{
    return node ? fromXml(node->name) : QString();
}

QString qualifiedNameOf(const xmlNode *node)
{
    if (!node)
        return QString();
    const xmlNs *ns = namespaceOf(node);
    const QString local = storedName(node);
    if (ns && ns->prefix && *ns->prefix)
        return fromXml(ns->prefix) + QLatin1Char(':') + local;
    return local;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Walks `at` along the UTF-8 `xml` without case. 1: `xml` matched and
// `at` is past it; 0: they differ; -1: a character beyond ASCII came first,
// and only the full comparison can tell.
int matchAscii(const xmlChar *xml, const QChar *&at, const QChar *end)
{
    for (; *xml; ++xml, ++at) {
        if (*xml >= 0x80)
            return -1;
        if (at == end)
            return 0;
        const char16_t c = at->unicode();
        if (c >= 0x80)
            return -1;
        if (asciiLower(*xml) != asciiLower(c))
            return 0;
    }
    return 1;
}

// The element's qualified name against `name`, without case. Names of
// ASCII letters, the rule, are compared in place; any other goes the full
// way (case folding of every character).
bool sameName(const xmlNode *node, const QString &name)
{
    if (node) {
        const xmlNs *ns = namespaceOf(node);
        const QChar *at = name.constData();
        const QChar *end = at + name.size();
        // Most names looked at differ in their first letter: told apart
        // here, before the walk.
        const bool prefixed = ns && ns->prefix && *ns->prefix;
        if (!prefixed && node->name && at != end) {
            const xmlChar first = node->name[0];
            const char16_t c = at->unicode();
            if (first < 0x80 && c < 0x80 && asciiLower(first) != asciiLower(c))
                return false;
        }
        int outcome = 1;
        if (prefixed) {
            outcome = matchAscii(ns->prefix, at, end);
            if (outcome == 1) {
                if (at == end || *at != QLatin1Char(':'))
                    outcome = 0;
                else
                    ++at;
            }
        }
        if (outcome == 1)
            outcome = matchAscii(node->name ? node->name : BAD_CAST "", at, end);
        if (outcome == 1)
            return at == end;
        if (outcome == 0)
            return false;
    }
    return QString::compare(qualifiedNameOf(node), name, Qt::CaseInsensitive) == 0;
}

// sameName() for one name against many nodes: ASCII characters are
// compared in place, byte for byte with the node's name and without case,
// nothing being prepared for the name first; a node with a namespace prefix,
// or a character beyond ASCII on either side where the two part, goes the
// whole way through sameName(). (Two ASCII characters that differ without
// case differ after case folding too, so a difference found here stands.)
class NameMatcher
{
public:
    explicit NameMatcher(const QString &name)
        : m_name(name)
        , m_chars(reinterpret_cast<const char16_t *>(name.constData()))
        , m_size(size_t(name.size()))
    {
    }

    bool matches(const xmlNode *node) const
    {
        if (!node || !node->name)
            return sameName(node, m_name);
        const xmlNs *ns = namespaceOf(node);
        if (ns && ns->prefix && *ns->prefix)
            return sameName(node, m_name);
        const xmlChar *text = node->name;
        size_t i = 0;
        for (; i < m_size; ++i) {
            const xmlChar b = text[i];
            const char16_t c = m_chars[i];
            if (b >= 0x80 || c >= 0x80)
                return sameName(node, m_name);
            if (b == 0)
                return false; // shorter
            if (asciiLower(b) != asciiLower(c))
                return false;
        }
        if (text[i] == 0)
            return true;
        return text[i] >= 0x80 && sameName(node, m_name); // longer
    }

private:
    const QString &m_name;
    const char16_t *m_chars;
    size_t m_size;
};

// Whether the name `text` is `chars` exactly: 1 yes, 0 no, -1 when a
// character beyond ASCII (or a zero unit) comes before the answer, for the
// caller to compare the UTF-8 form.
int asciiNameIs(const xmlChar *text, const char16_t *chars, size_t size)
{
    if (!text)
        return -1;
    size_t i = 0;
    for (; i < size; ++i) {
        const xmlChar b = text[i];
        const char16_t c = chars[i];
        if (b >= 0x80 || c >= 0x80 || c == 0)
            return -1;
        if (b != c)
            return 0; // a zero byte here: shorter
    }
    return text[i] == 0 ? 1 : 0;
}

// Sets the attribute `name` (without a prefix) of the element `node` to
// `value`, as xmlSetProp does. An attribute that holds a plain text keeps
// its text node, which takes the new value (nothing changes when it holds
// the value already); any other goes through the library.
void setPlainAttribute(xmlNode *node, const QString &name, const QString &value)
{
    thread_local std::string nameBytes;
    thread_local std::string valueBytes;
    Tamsel::Encode::toUtf8Into(name, nameBytes);
    Tamsel::Encode::toUtf8Into(value, valueBytes);
    const xmlChar *const wanted = reinterpret_cast<const xmlChar *>(nameBytes.c_str());
    const xmlChar *const text = reinterpret_cast<const xmlChar *>(valueBytes.c_str());
    xmlAttr *attr = node->properties;
    for (; attr; attr = attr->next) {
        // The attribute xmlSetProp would change: the first of that name in
        // no namespace.
        if (attr->ns || !xmlStrEqual(attr->name, wanted))
            continue;
        xmlNode *child = attr->children;
        if (attr->atype == XML_ATTRIBUTE_ID || !child || child->type != XML_TEXT_NODE
            || child->next)
            break;
        if (!child->content || !xmlStrEqual(child->content, text))
            xmlNodeSetContent(child, text);
        return;
    }
    if (attr) {
        xmlSetProp(node, wanted, text);
        return;
    }
    // None of that name: made as xmlSetProp would make it, without its
    // second look for one.
    xmlNewProp(node, wanted, text);
}

QString contentOf(const xmlNode *node)
{
    return takeXml(xmlNodeGetContent(node));
}

// The attribute `qname` of an element: a plain name, or "prefix:local"
// with the prefix bound in `map`; empty for anything else.
QString attributeValue(xmlNode *node, const QString &qname, SMap *map)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return QString();
    const qsizetype colon = qname.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        // As xmlGetProp: the first attribute of that name in any namespace.
        // A plain text value is read in place; anything else (and a name
        // not found in a document with a DTD, which may give a default)
        // goes through the library.
        // An ASCII name is compared with the attributes' names in place.
        const char16_t *const chars = reinterpret_cast<const char16_t *>(qname.constData());
        const size_t size = size_t(qname.size());
        const xmlAttr *attr = node->properties;
        for (; attr; attr = attr->next) {
            const int same = asciiNameIs(attr->name, chars, size);
            if (same < 0)
                break; // compared in UTF-8 below
            if (same == 0)
                continue;
            const xmlNode *text = attr->children;
            if (text && text->type == XML_TEXT_NODE && !text->next)
                return fromXml(text->content);
            break; // through the library below
        }
        if (!attr && !(node->doc && node->doc->intSubset))
            return QString();
        thread_local std::string name;
        Tamsel::Encode::toUtf8Into(qname, name);
        const xmlChar *const wanted = reinterpret_cast<const xmlChar *>(name.c_str());
        for (attr = node->properties; attr; attr = attr->next) {
            if (!xmlStrEqual(attr->name, wanted))
                continue;
            const xmlNode *text = attr->children;
            if (text && text->type == XML_TEXT_NODE && !text->next)
                return fromXml(text->content);
            return takeXml(xmlGetProp(node, wanted));
        }
        if (node->doc && node->doc->intSubset)
            return takeXml(xmlGetProp(node, wanted));
        return QString();
    }
    const QStringList parts = qname.split(QLatin1Char(':'));
    if (parts.size() == 2 && map && map->contains(parts.at(0))) {
        const QByteArray local = toXml(parts.at(1));
        const QByteArray uri = toXml(map->get(parts.at(0)));
        return takeXml(xmlGetNsProp(node, xc(local), xc(uri)));
    }
    return QString();
}

// Declares on `target` every pending namespace that the scope at `scope`
// does not bind to the same URI.
void declarePending(xmlNode *target, const xmlNode *scope, const QMap<QString, QString> &pending)
{
    if (pending.isEmpty() || target->type != XML_ELEMENT_NODE)
        return;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const QByteArray prefix = toXml(it.key());
        const QByteArray uri = toXml(it.value());
        xmlNs *bound = nullptr;
        if (scope)
            bound = xmlSearchNs(scope->doc, const_cast<xmlNode *>(scope), xc(prefix));
        if (!bound || fromXml(bound->href) != it.value())
            xmlNewNs(target, xc(uri), it.key().isEmpty() ? nullptr : xc(prefix));
    }
}

// The node to link into `doc`: the node itself, or a deep copy when it
// belongs to another document. `copied` tells the caller to free the copy
// should linking fail.
xmlNode *nodeForDocument(xmlNode *node, xmlDoc *doc, bool &copied)
{
    copied = false;
    if (node->doc && doc && node->doc != doc) {
        copied = true;
        return xmlDocCopyNode(node, doc, 1);
    }
    return node;
}

// The library merges a text node that it links next to another text node
// into that one and frees it, which leaves every handle on it dangling;
// without `merge`, text nodes are linked here by hand. `node` is unlinked.
xmlNode *linkLastChild(xmlNode *parent, xmlNode *node, bool merge)
{
    if (merge || node->type != XML_TEXT_NODE)
        return xmlAddChild(parent, node);
    if (node->doc != parent->doc)
        xmlSetTreeDoc(node, parent->doc);
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last)
        parent->last->next = node;
    else
        parent->children = node;
    parent->last = node;
    return node;
}

xmlNode *linkBefore(xmlNode *ref, xmlNode *node, bool merge)
{
    if (merge || node->type != XML_TEXT_NODE)
        return xmlAddPrevSibling(ref, node);
    xmlUnlinkNode(node);
    if (node->doc != ref->doc)
        xmlSetTreeDoc(node, ref->doc);
    node->parent = ref->parent;
    node->next = ref;
    node->prev = ref->prev;
    if (ref->prev)
        ref->prev->next = node;
    else if (ref->parent)
        ref->parent->children = node;
    ref->prev = node;
    return node;
}

} // namespace

// ---------------------------------------------------------------- SNode

SNode::SNode() = default;

SNode::SNode(xmlNode *node)
    : m_pNode(node)
{
}

SNode::SNode(const SNode &other)
    : m_pNode(other.m_pNode)
    , m_NsMap(other.m_NsMap)
{
}

SNode &SNode::operator=(const SNode &other)
{
    m_pNode = other.m_pNode;
    m_NsMap = other.m_NsMap;
    return *this;
}

SNode::~SNode() = default;

QString SNode::value() const
{
    return nodeValue();
}

void SNode::setData(const QString &text)
{
    if (!m_pNode)
        return;
    // An element's content is replaced by a new text node; a text's or an
    // attribute's value changes in place.
    if (m_pNode->type == XML_ELEMENT_NODE || isDocumentKind(m_pNode))
        touched(m_pNode);
    const QByteArray bytes = toXml(text);
    if (m_pNode->type == XML_ELEMENT_NODE || m_pNode->type == XML_ATTRIBUTE_NODE) {
        // The library reads entity references in element and attribute
        // content; escaping first keeps the text literal.
        xmlChar *escaped = xmlEncodeSpecialChars(m_pNode->doc, xc(bytes));
        xmlNodeSetContent(m_pNode, escaped);
        xmlFree(escaped);
    } else if (!isDocumentKind(m_pNode)) {
        xmlNodeSetContent(m_pNode, xc(bytes));
    }
}

void SNode::setAttribute(const QString &name, const QString &text)
{
    SElement element(m_pNode);
    element.addAttribute(name, nullptr, text);
}

void SNode::setAttribute(const QString &name, int number)
{
    setAttribute(name, QString::number(number));
}

void SNode::removeAttrubute(const QString &name)
{
    if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE)
        return;
    const QByteArray bytes = toXml(name);
    xmlUnsetProp(m_pNode, xc(bytes));
}

bool SNode::isText() const
{
    return m_pNode && m_pNode->type == XML_TEXT_NODE;
}

bool SNode::isElement() const
{
    return getNodeType() == QLatin1String("Element");
}

QString SNode::getNodeType() const
{
    if (!m_pNode)
        return QString();
    switch (m_pNode->type) {
    case XML_ELEMENT_NODE:
        return QStringLiteral("Element");
    case XML_TEXT_NODE:
        return QStringLiteral("Text");
    case XML_COMMENT_NODE:
        return QStringLiteral("Comment");
    case XML_DOCUMENT_NODE:
        return QStringLiteral("Document");
    default:
        return QStringLiteral("Unknown");
    }
}

int SNode::lineNumber() const
{
    if (!m_pNode)
        return -1;
    return int(xmlGetLineNo(m_pNode));
}

bool SNode::hasChildNodes() const
{
    if (!m_pNode || (isDocumentKind(m_pNode) && m_pNode->type != XML_DOCUMENT_NODE))
        return false;
    for (const xmlNode *child = m_pNode->children; child; child = child->next) {
        if (isNavigable(child) && !isBlank(child))
            return true;
    }
    return false;
}

SNode SNode::firstChild() const
{
    if (!m_pNode || (isDocumentKind(m_pNode) && m_pNode->type != XML_DOCUMENT_NODE))
        return SNode();
    for (xmlNode *child = m_pNode->children; child; child = child->next) {
        if (isNavigable(child) && !isBlank(child))
            return SNode(child);
    }
    return SNode();
}

SNode SNode::lastChild() const
{
    if (!m_pNode || (isDocumentKind(m_pNode) && m_pNode->type != XML_DOCUMENT_NODE))
        return SNode();
    for (xmlNode *child = m_pNode->last; child; child = child->prev) {
        if (isNavigable(child))
            return SNode(child);
    }
    return SNode();
}

SNode SNode::parentNode() const
{
    return m_pNode ? createNewNode(m_pNode->parent) : SNode();
}

SElement SNode::toElement() const
{
    return SElement(m_pNode);
}

SDocument SNode::getOwnerDocument() const
{
    if (!m_pNode)
        return SDocument();
    return SDocument(m_pNode->doc, false);
}

QString SNode::localName() const
{
    return m_pNode ? storedName(m_pNode) : QString();
}

QString SNode::nodePrefix() const
{
    const xmlNs *ns = namespaceOf(m_pNode);
    return ns && ns->prefix ? fromXml(ns->prefix) : QString();
}

QString SNode::nodeName() const
{
    const QString prefix = nodePrefix();
    return prefix.isEmpty() ? localName() : prefix + QLatin1Char(':') + localName();
}

QString SNode::nodeValue() const
{
    if (!m_pNode)
        return QString();
    switch (m_pNode->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE: {
        // A text node's content is read in place (the library's getter
        // would copy it first).
        const xmlNode *first = m_pNode->children;
        if (first && first->type == XML_TEXT_NODE)
            return fromXml(first->content).trimmed();
        return QString();
    }
    case XML_TEXT_NODE:
    case XML_COMMENT_NODE:
        return fromXml(m_pNode->content).trimmed();
    case XML_ATTRIBUTE_NODE:
        return contentOf(m_pNode).trimmed();
    default:
        return QString();
    }
}

QString SNode::nodePath() const
{
    if (!m_pNode)
        return QString();
    return takeXml(xmlGetNodePath(m_pNode));
}

QString SNode::nodePath2() const
{
    if (!m_pNode)
        return QString();
    QString path;
    const xmlNode *cur = m_pNode;
    while (cur) {
        QString step = storedName(cur);
        const xmlNode *parent = cur->parent;
        if (parent) {
            int count = 0;
            for (const xmlNode *sibling = parent->children; sibling; sibling = sibling->next) {
                if (sibling->type != XML_ELEMENT_NODE && sibling->type != XML_COMMENT_NODE
                    && sibling->type != XML_DOCUMENT_NODE)
                    continue;
                if (QString::compare(storedName(sibling), step, Qt::CaseInsensitive) == 0)
                    ++count;
                if (sibling == cur) {
                    if (count >= 2)
                        step += QStringLiteral("[%1]").arg(count);
                    break;
                }
            }
        }
        path.prepend(QLatin1Char('/') + step);
        if (!parent || isDocumentKind(parent))
            break;
        cur = parent;
    }
    return path;
}

QList<SNode> SNode::nodeAncestry() const
{
    QList<SNode> list;
    for (xmlNode *cur = m_pNode; cur && !isDocumentKind(cur); cur = cur->parent)
        list.prepend(SNode(cur));
    return list;
}

QString SNode::attribute(const QString &name) const
{
    return attributeValue(m_pNode, name, nullptr);
}

SNode SNode::appendChild(const SNode &child, bool mergeText)
{
    touched(m_pNode);
    touched(child.m_pNode); // it may leave another tree
    if (!m_pNode || !child.m_pNode || !canHoldChildren(m_pNode))
        return SNode();
    xmlNode *node = child.m_pNode;
    if (!isLinkable(node) && node->type != XML_ATTRIBUTE_NODE)
        return SNode();
    if (isAncestorOrSelf(node, m_pNode))
        return SNode();
    bool copied = false;
    xmlNode *linked = nodeForDocument(node, m_pNode->doc, copied);
    if (!linked)
        return SNode();
    declarePending(linked, m_pNode, child.m_NsMap);
    if (!copied)
        xmlUnlinkNode(linked);
    xmlNode *result = linkLastChild(m_pNode, linked, mergeText);
    if (!result && copied)
        xmlFreeNode(linked);
    return SNode(result);
}

void SNode::insertBefore(const SNode &newChild, const SNode &refChild, bool mergeText)
{
    touched(refChild.m_pNode);
    touched(newChild.m_pNode); // it may leave another tree
    if (!m_pNode || !newChild.m_pNode || !refChild.m_pNode)
        return;
    xmlNode *node = newChild.m_pNode;
    xmlNode *ref = refChild.m_pNode;
    if (!isLinkable(node) || isDocumentKind(ref) || isAncestorOrSelf(node, ref))
        return;
    bool copied = false;
    xmlNode *linked = nodeForDocument(node, ref->doc, copied);
    if (!linked)
        return;
    declarePending(linked, ref->parent, newChild.m_NsMap);
    if (!linkBefore(ref, linked, mergeText) && copied)
        xmlFreeNode(linked);
}

SNode SNode::removeChild(const SNode &child)
{
    touched(child.m_pNode);
    xmlNode *node = child.m_pNode;
    if (node && !isDocumentKind(node) && node->type != XML_NAMESPACE_DECL) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    return SNode(child);
}

SNode SNode::replaceChild(const SNode &newChild, const SNode &oldChild)
{
    touched(oldChild.m_pNode);
    touched(newChild.m_pNode);
    if (swapChild(newChild, oldChild))
        xmlFreeNode(oldChild.m_pNode);
    return SNode(oldChild);
}

bool SNode::swapChild(const SNode &newChild, const SNode &oldChild)
{
    touched(oldChild.m_pNode);
    touched(newChild.m_pNode); // it may leave another tree
    xmlNode *node = newChild.m_pNode;
    xmlNode *old = oldChild.m_pNode;
    if (!node || !old || node == old || !isLinkable(node) || !isLinkable(old) || !old->parent
        || isAncestorOrSelf(node, old))
        return false;
    bool copied = false;
    xmlNode *linked = nodeForDocument(node, old->doc, copied);
    if (!linked)
        return false;
    declarePending(linked, old->parent, newChild.m_NsMap);
    if (xmlReplaceNode(old, linked) && !old->parent)
        return true;
    if (copied)
        xmlFreeNode(linked);
    return false;
}

SNode SNode::detachChild(const SNode &child)
{
    touched(child.m_pNode);
    xmlNode *node = child.m_pNode;
    if (!node || isDocumentKind(node) || node->type == XML_NAMESPACE_DECL)
        return SNode();
    xmlUnlinkNode(node);
    return SNode(child);
}

SNode SNode::rawParent() const
{
    return m_pNode ? SNode(m_pNode->parent) : SNode();
}

bool SNode::isAttribute() const
{
    return m_pNode && m_pNode->type == XML_ATTRIBUTE_NODE;
}

void SNode::clear()
{
    touched(m_pNode);
    if (m_pNode && !m_pNode->parent && !isDocumentKind(m_pNode)
        && m_pNode->type != XML_NAMESPACE_DECL) {
        xmlFreeNode(m_pNode);
        m_pNode = nullptr;
    }
}

quint64 DVCore::XmlSupport::structureVersion(const xmlDoc *doc)
{
    return doc ? quint64(reinterpret_cast<std::uintptr_t>(doc->_private)) : 0;
}

xmlNode *DVCore::XmlSupport::firstChildElementOf(const xmlNode *parent, const QString &name)
{
    // From the first child firstChild() gives, the first node of that name.
    if (name.isEmpty() || !parent || (isDocumentKind(parent) && parent->type != XML_DOCUMENT_NODE))
        return nullptr;
    xmlNode *cur = parent->children;
    while (cur && (!isNavigable(cur) || isBlank(cur)))
        cur = cur->next;
    const NameMatcher wanted(name);
    while (cur && !wanted.matches(cur))
        cur = cur->next;
    return cur;
}

SNode SNode::firstChildElement(const QString &name) const
{
    // Walked on the tree itself: a handle is made only for the result.
    return SNode(firstChildElementOf(m_pNode, name));
}

namespace {

// Where a walk back over the children of `node` for elements named `name`
// begins: the last child lastChild() gives; null when there is nothing to
// walk.
xmlNode *lastChildToWalk(xmlNode *node, const QString &name)
{
    if (name.isEmpty() || !node || (isDocumentKind(node) && node->type != XML_DOCUMENT_NODE))
        return nullptr;
    xmlNode *cur = node->last;
    while (cur && !isNavigable(cur))
        cur = cur->prev;
    return cur;
}

} // namespace

SNode SNode::lastChildElement(const QString &name) const
{
    // From the last child lastChild() gives, back to the last node of that
    // name; a handle is made only for the result.
    xmlNode *cur = lastChildToWalk(m_pNode, name);
    const NameMatcher wanted(name);
    while (cur && !wanted.matches(cur))
        cur = cur->prev;
    return SNode(cur);
}

int DVCore::XmlSupport::plainAttributeIs(const xmlNode *node, const xmlChar *name,
                                         const char *value)
{
    for (const xmlAttr *attr = node->properties; attr; attr = attr->next) {
        if (!xmlStrEqual(attr->name, name))
            continue;
        const xmlNode *child = attr->children;
        if (child && child->type == XML_TEXT_NODE && !child->next)
            return xmlStrEqual(child->content ? child->content : BAD_CAST "", BAD_CAST value);
        return -1;
    }
    // None: no value, unless the document's DTD gives one.
    if (node->doc && node->doc->intSubset)
        return -1;
    return *value == '\0';
}

namespace {

// Whether attributeValue(node, qname) would be the UTF-8 text `value`;
// `name` is `qname`, a plain name, in UTF-8.
bool attributeIs(xmlNode *node, const QString &qname, const xmlChar *name, const char *value)
{
    const int same = DVCore::XmlSupport::plainAttributeIs(node, name, value);
    if (same >= 0)
        return same == 1;
    return attributeValue(node, qname, nullptr) == QString::fromUtf8(value);
}

} // namespace

SNode SNode::lastChildElementWith(const QString &name, const QString &attribute,
                                  const QString &value) const
{
    return lastChildElementWith(name, attribute, value.toUtf8().constData());
}

SNode SNode::lastChildElementWith(const QString &name, const QString &attribute,
                                  const char *utf8Value) const
{
    xmlNode *cur = lastChildToWalk(m_pNode, name);
    if (!cur)
        return SNode();
    const NameMatcher wanted(name);
    const bool plain = !attribute.contains(QLatin1Char(':'));
    thread_local std::string attributeBytes;
    Tamsel::Encode::toUtf8Into(attribute, attributeBytes);
    const xmlChar *const attributeName = reinterpret_cast<const xmlChar *>(attributeBytes.c_str());
    for (; cur; cur = cur->prev) {
        if (!wanted.matches(cur) || cur->type != XML_ELEMENT_NODE)
            continue;
        if (plain ? attributeIs(cur, attribute, attributeName, utf8Value)
                  : attributeValue(cur, attribute, nullptr) == QString::fromUtf8(utf8Value))
            return SNode(cur);
    }
    return SNode();
}

bool SNode::isLastChildElementWith(const QString &name, const QString &attribute,
                                   const char *utf8Value) const
{
    if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE || !m_pNode->parent
        || attribute.contains(QLatin1Char(':')))
        return false;
    const NameMatcher wanted(name);
    thread_local std::string attributeBytes;
    Tamsel::Encode::toUtf8Into(attribute, attributeBytes);
    const xmlChar *const attributeName = reinterpret_cast<const xmlChar *>(attributeBytes.c_str());
    const auto matches = [&](xmlNode *node) {
        return node->type == XML_ELEMENT_NODE && wanted.matches(node)
            && attributeIs(node, attribute, attributeName, utf8Value);
    };
    if (!matches(m_pNode))
        return false;
    for (xmlNode *cur = m_pNode->next; cur; cur = cur->next) {
        if (matches(cur))
            return false;
    }
    return true;
}

SNode SNode::nextSiblingElement(const QString &name) const
{
    if (!m_pNode)
        return SNode();
    xmlNode *cur = m_pNode->next;
    if (!name.isEmpty()) {
        while (cur && !sameName(cur, name))
            cur = cur->next;
    }
    return SNode(cur);
}

SNode SNode::previousSiblingElement(const QString &name) const
{
    if (!m_pNode)
        return SNode();
    xmlNode *cur = m_pNode->prev;
    if (!name.isEmpty()) {
        while (cur && !sameName(cur, name))
            cur = cur->prev;
    }
    return SNode(cur);
}

QList<SNode> SNode::childNodes(const QString &name) const
{
    QList<SNode> list;
    if (!m_pNode || (isDocumentKind(m_pNode) && m_pNode->type != XML_DOCUMENT_NODE))
        return list;
    for (xmlNode *child = m_pNode->children; child; child = child->next) {
        if (!isNavigable(child) || isBlank(child))
            continue;
        if (name.isEmpty() || sameName(child, name))
            list.append(createNewNode(child));
    }
    return list;
}

QList<SNode> SNode::elementsByTagName(const QString &name) const
{
    return childNodes(name);
}

SNode SNode::createNewNode(xmlNode *node)
{
    if (!node)
        return SNode();
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_COMMENT_NODE:
        return SNode(node);
    default:
        return SNode();
    }
}

// ------------------------------------------------------------- SElement

SElement::SElement(xmlNode *node)
    : SNode(node)
{
}

SElement::SElement(const SElement &other)
    : SNode(other)
{
}

SElement::SElement(const SNode &other)
    : SNode(other)
{
}

SElement &SElement::operator=(const SElement &other)
{
    SNode::operator=(other);
    return *this;
}

void SElement::removeAttrubute(const QString &name)
{
    SNode::removeAttrubute(name);
}

QString SElement::localName() const
{
    return SNode::localName();
}

QString SElement::namespaceURI() const
{
    const xmlNs *ns = namespaceOf(m_pNode);
    return ns && ns->href ? fromXml(ns->href) : QString();
}

QString SElement::prefix() const
{
    return nodePrefix();
}

QString SElement::getQualifiedName() const
{
    return qualifiedNameOf(m_pNode);
}

QList<SAttribute> SElement::attributes() const
{
    QList<SAttribute> list;
    if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE)
        return list;
    for (xmlAttr *attr = m_pNode->properties; attr; attr = attr->next)
        list.append(SAttribute(attr));
    return list;
}

QString SElement::getAttributeValue(const QString &qname, SMap *map) const
{
    return attributeValue(m_pNode, qname, map);
}

void SElement::addAttribute(const QString &qname, SMap *map, const QString &value)
{
    if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE)
        return;
    const qsizetype colon = qname.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (qname.isEmpty())
            return; // would write an attribute without a name
        setPlainAttribute(m_pNode, qname, value);
        return;
    }
    // A prefix and a local name, both named, the prefix known to the map.
    if (colon == 0 || colon == qname.size() - 1 || qname.indexOf(QLatin1Char(':'), colon + 1) >= 0
        || !map)
        return;
    const QString prefix = qname.left(colon);
    if (!map->contains(prefix))
        return;
    const QByteArray bytes = toXml(value);
    const QString uri = map->get(prefix);
    const QByteArray prefixBytes = toXml(prefix);
    if (m_pNode->parent) {
        if (!xmlSearchNs(m_pNode->doc, m_pNode, xc(prefixBytes))) {
            const QByteArray uriBytes = toXml(uri);
            xmlNewNs(m_pNode, xc(uriBytes), xc(prefixBytes));
        }
    } else {
        m_NsMap.insert(prefix, uri);
    }
    const QByteArray name = toXml(qname);
    xmlSetProp(m_pNode, xc(name), xc(bytes));
}

void SElement::addAttribute(SAttribute *attr)
{
    if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE || !attr)
        return;
    if (xmlAttr *source = attr->attr()) {
        if (attr->isNull())
            return;
        xmlAttr *copy = xmlCopyProp(m_pNode, source);
        if (!copy)
            return;
        // An attribute of that name keeps its structure (handles on it stay
        // valid) and takes the value; linking the copy would free it.
        xmlAttr *existing =
            xmlHasNsProp(m_pNode, copy->name, copy->ns ? copy->ns->href : nullptr);
        if (existing && existing->type == XML_ATTRIBUTE_NODE) {
            xmlChar *text = xmlNodeListGetString(m_pNode->doc, copy->children, 1);
            xmlSetNsProp(m_pNode, copy->ns, copy->name, text ? text : xc(QByteArray("")));
            if (text)
                xmlFree(text);
            xmlFreeProp(copy);
            return;
        }
        // The copy names the element as its parent without being linked;
        // the library would take it for linked already.
        copy->parent = nullptr;
        if (!xmlAddChild(m_pNode, reinterpret_cast<xmlNode *>(copy)))
            xmlFreeProp(copy);
        return;
    }
    if (!attr->node())
        return;
    const QString value = contentOf(attr->node()).trimmed();
    SMap *map = attr->getOwnerDocument().createDefaultMap();
    if (!prefix().isEmpty())
        addAttribute(attr->getQualifiedName(), map, value);
    else
        addAttribute(attr->getBaseName(), map, value);
    delete map;
}

// ------------------------------------------------------- SText, SComment

SText::SText(xmlNode *node)
    : SNode(node)
{
}

SText::SText(const SText &other)
    : SNode(other)
{
}

SText &SText::operator=(const SText &other)
{
    SNode::operator=(other);
    return *this;
}

QString SText::value() const
{
    if (!m_pNode || m_pNode->type != XML_TEXT_NODE)
        return QString();
    return contentOf(m_pNode).trimmed();
}

SComment::SComment(xmlNode *node)
    : SNode(node)
{
}

SComment::SComment(const SComment &other)
    : SNode(other)
{
}

SComment &SComment::operator=(const SComment &other)
{
    SNode::operator=(other);
    return *this;
}

QString SComment::value() const
{
    if (!m_pNode || m_pNode->type != XML_COMMENT_NODE)
        return QString();
    return contentOf(m_pNode).trimmed();
}

// ----------------------------------------------------------- SAttribute

SAttribute::SAttribute(xmlAttr *attr)
    : m_pAttr(attr)
{
}

SAttribute::SAttribute(xmlNode *node)
    : SNode(node)
{
}

SAttribute::SAttribute(const SAttribute &other)
    : SNode()
    , m_pAttr(other.m_pAttr)
{
    m_pNode = other.m_pNode;
}

SAttribute &SAttribute::operator=(const SAttribute &other)
{
    m_pAttr = other.m_pAttr;
    return *this;
}

QString SAttribute::getBaseName() const
{
    if (m_pAttr)
        return fromXml(m_pAttr->name);
    return m_pNode ? storedName(m_pNode) : QString();
}

QString SAttribute::namespaceURI() const
{
    const xmlNs *ns = m_pAttr ? m_pAttr->ns : namespaceOf(m_pNode);
    return ns && ns->href ? fromXml(ns->href) : QString();
}

QString SAttribute::prefix() const
{
    const xmlNs *ns = m_pAttr ? m_pAttr->ns : namespaceOf(m_pNode);
    return ns && ns->prefix ? fromXml(ns->prefix) : QString();
}

QString SAttribute::getQualifiedName() const
{
    const QString pre = prefix();
    return pre.isEmpty() ? getBaseName() : pre + QLatin1Char(':') + getBaseName();
}

QString SAttribute::value() const
{
    if (m_pAttr && m_pAttr->parent) {
        if (m_pAttr->ns && m_pAttr->ns->href)
            return takeXml(xmlGetNsProp(m_pAttr->parent, m_pAttr->name, m_pAttr->ns->href));
        return takeXml(xmlGetNoNsProp(m_pAttr->parent, m_pAttr->name));
    }
    return SNode::nodeValue();
}

void SAttribute::setValue(const QString &text)
{
    if (!m_pAttr || !m_pAttr->parent)
        return;
    const QByteArray bytes = toXml(text);
    xmlSetNsProp(m_pAttr->parent, m_pAttr->ns, m_pAttr->name, xc(bytes));
}

SNode SAttribute::parentNode() const
{
    if (m_pAttr)
        return createNewNode(m_pAttr->parent);
    return m_pNode ? createNewNode(m_pNode->parent) : SNode();
}

bool SAttribute::isNull() const
{
    return !m_pAttr || !m_pAttr->name || !*m_pAttr->name;
}

// ----------------------------------------------------------------- SMap

SMap::SMap(QObject *)
    : QObject()
{
}

// ------------------------------------------------------------ SDocument

SDocument::SDocument()
{
    ensureInitialised();
    attach(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")), true, true);
}

SDocument::SDocument(const QString &path)
{
    xmlDoc *doc = readFile(path, SafeNoBlanksOptions);
    if (!doc) {
        log_assert(QStringLiteral("Invalid xml document ") + path, QStringLiteral("SDocument"));
        return;
    }
    attach(doc, true, true);
}

SDocument::SDocument(xmlDoc *doc, bool owns)
{
    ensureInitialised();
    attach(doc, owns, false);
}

SDocument::SDocument(const SDocument &other)
    : SNode(other)
    , m_pData(other.m_pData)
{
}

SDocument &SDocument::operator=(const SDocument &other)
{
    SNode::operator=(other);
    m_pData = other.m_pData;
    return *this;
}

SDocument::~SDocument() = default;

void SDocument::attach(xmlDoc *doc, bool owns, bool asNode)
{
    m_pData.reset();
    m_pNode = nullptr;
    if (!doc)
        return;
    auto data = std::make_shared<SDocumentData>();
    data->doc = doc;
    data->owns = owns;
    m_pData = data;
    renumber(doc);
    if (asNode)
        m_pNode = reinterpret_cast<xmlNode *>(doc);
}

void SDocument::release()
{
    m_pData.reset();
    m_pNode = nullptr;
}

bool SDocument::hasTree() const
{
    return m_pData && m_pData->doc;
}

xmlDoc *SDocument::document() const
{
    return m_pData ? m_pData->doc : nullptr;
}

bool SDocument::load(const QString &path)
{
    release();
    if (path.isEmpty())
        return false;
    xmlDoc *doc = readFile(path, SafeNoBlanksOptions);
    if (!doc) {
        log_assert(QStringLiteral("Failed open xml file: ") + path,
                   QStringLiteral("SDocument::load"));
        return false;
    }
    attach(doc, true, true);
    return true;
}

namespace {

// `namespaced` as writeFormatted's.
QByteArray dumpFormatted(xmlDoc *doc, bool *namespaced = nullptr)
{
    QByteArray written;
    if (writeFormatted(doc, written, namespaced))
        return written;
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &text, &size, "UTF-8", 1);
    QByteArray bytes;
    if (text) {
        bytes = QByteArray(reinterpret_cast<const char *>(text), size);
        xmlFree(text);
    }
    return bytes;
}

} // namespace

bool SDocument::setContent(const QByteArray &bytes, bool format)
{
    release();
    if (bytes.isEmpty())
        return false;
    xmlDoc *doc = readMemory(bytes, SafeNoBlanksOptions);
    QByteArray formatted;
    if (doc && format) {
        formatted = dumpFormatted(doc);
        xmlFreeDoc(doc);
        doc = readMemory(formatted, SafeNoBlanksOptions);
    }
    if (!doc) {
        log_assert(QStringLiteral("Failed parse text"), QStringLiteral("SDocument::setContent"));
        return false;
    }
    attach(doc, true, true);
    m_pData->formatted = formatted;
    return true;
}

QByteArray SDocument::formattedContent() const
{
    return m_pData ? m_pData->formatted : QByteArray();
}

bool SDocument::save(const QString &path, int)
{
    xmlDoc *doc = document();
    if (!doc)
        return false;
    return writeFileSafely(path, saveToBytes());
}

QByteArray SDocument::saveToBytes()
{
    xmlDoc *doc = document();
    if (!doc)
        return QByteArray();
    // A tree where no element or attribute is in a namespace (the common
    // ticket) is written as it is: putting the namespaces in order would
    // change nothing in it. Otherwise they are put in order first, which may
    // give a name another prefix: a new number.
    bool namespaced = true;
    QByteArray bytes = dumpFormatted(doc, &namespaced);
    if (!namespaced)
        return bytes;
    if (xmlNode *root = xmlDocGetRootElement(doc))
        xmlReconciliateNs(doc, root);
    bytes = dumpFormatted(doc);
    renumber(doc);
    return bytes;
}

void SDocument::unload()
{
    release();
}

SElement SDocument::getDocumentElement() const
{
    xmlDoc *doc = document();
    return doc ? SElement(xmlDocGetRootElement(doc)) : SElement();
}

void SDocument::setDocumentElement(const SNode &element)
{
    renumber(document());
    touched(element.node()); // it may leave another tree
    xmlDoc *doc = document();
    xmlNode *node = element.m_pNode;
    if (!node || !doc || node->type != XML_ELEMENT_NODE)
        return;
    if (node == xmlDocGetRootElement(doc))
        return;
    bool copied = false;
    xmlNode *root = nodeForDocument(node, doc, copied);
    if (!root)
        return;
    for (auto it = element.m_NsMap.cbegin(); it != element.m_NsMap.cend(); ++it) {
        const QByteArray prefix = toXml(it.key());
        const QByteArray uri = toXml(it.value());
        xmlNewNs(root, xc(uri), it.key().isEmpty() ? nullptr : xc(prefix));
    }
    // The earlier root is unlinked, not freed: the caller may still hold
    // and re-link it (or free it with clear()).
    xmlDocSetRootElement(doc, root);
}

SElement SDocument::createElement(const QString &qname, SMap *map)
{
    ensureInitialised();
    if (!qname.contains(QLatin1Char(':'))) {
        // A plain name, the common one: no split, and its bytes in a buffer
        // the thread keeps.
        if (qname.isEmpty())
            return SElement();
        thread_local std::string name;
        Tamsel::Encode::toUtf8Into(qname, name);
        return SElement(xmlNewDocNode(document(), nullptr,
                                      reinterpret_cast<const xmlChar *>(name.c_str()), nullptr));
    }
    const QStringList parts = qname.split(QLatin1Char(':'));
    if (parts.size() != 2 || !map || parts.at(0).isEmpty() || parts.at(1).isEmpty()
        || !map->contains(parts.at(0)))
        return SElement();
    const QByteArray name = toXml(qname);
    SElement element(xmlNewDocNode(document(), nullptr, xc(name), nullptr));
    element.m_NsMap.insert(parts.at(0), map->get(parts.at(0)));
    return element;
}

SText SDocument::createText(const QString &text)
{
    ensureInitialised();
    const QByteArray bytes = toXml(text);
    return SText(xmlNewDocText(document(), xc(bytes)));
}

SComment SDocument::createComment(const QString &text)
{
    ensureInitialised();
    const QByteArray bytes = toXml(text);
    return SComment(xmlNewDocComment(document(), xc(bytes)));
}

bool SDocument::checkTopLevelNode(const SNode &node)
{
    const QString context = QStringLiteral("checkTopLevelNode");
    if (node.isNull()) {
        log_error(QStringLiteral("Invalid node"), context);
        return false;
    }
    const QString type = node.getNodeType();
    xmlDoc *doc = document();
    if (type == QLatin1String("Element") && doc && xmlDocGetRootElement(doc)) {
        log_error(QStringLiteral("Document element is already set"), context);
        return false;
    }
    if (type == QLatin1String("Comment") || type == QLatin1String("Element"))
        return true;
    log_error(QStringLiteral("Top level node must be either element or comment"), context);
    return false;
}

void SDocument::appendChild(const SNode &node)
{
    renumber(document());
    touched(node.node());
    if (checkTopLevelNode(node))
        SNode::appendChild(node);
}

void SDocument::insertBefore(const SNode &newNode, const SNode &refNode)
{
    renumber(document());
    touched(newNode.node());
    if (checkTopLevelNode(newNode))
        SNode::insertBefore(newNode, refNode);
}

SNode SDocument::replaceChild(const SNode &newNode, const SNode &oldNode)
{
    renumber(document());
    touched(newNode.node());
    if (!checkTopLevelNode(newNode))
        return SNode();
    return SNode::replaceChild(newNode, oldNode);
}

xmlNode *SDocument::cloneNode(const SNode &node, bool deep)
{
    if (!node.m_pNode)
        return nullptr;
    return xmlDocCopyNode(node.m_pNode, document(), deep ? 1 : 2);
}

SMap *SDocument::createEmptyMap()
{
    return new SMap;
}

SMap *SDocument::createDefaultMap() const
{
    xmlDoc *doc = document();
    xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root)
        return nullptr;
    SMap *map = new SMap;
    collectNamespaces(root, map);
    return map;
}

void SDocument::collectNamespaces(xmlNode *node, SMap *map)
{
    if (!map)
        return;
    for (xmlNode *cur = node; cur; cur = cur->next) {
        if (cur->type != XML_ELEMENT_NODE)
            continue;
        for (const xmlNs *ns = cur->nsDef; ns; ns = ns->next) {
            const QString prefix = ns->prefix ? fromXml(ns->prefix) : QString();
            const QString uri = fromXml(ns->href);
            if (!map->contains(prefix))
                map->put(prefix, uri);
            if (prefix.isEmpty() && map->get(DefaultNsPrefix).isEmpty())
                map->put(DefaultNsPrefix, uri);
        }
        collectNamespaces(cur->children, map);
    }
}
