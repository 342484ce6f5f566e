/*
 * Wraps libxml2 tree nodes in objects that scripts can navigate, query by XPath and rearrange.
 * Script arguments arrive as QVariants and are resolved to tree handles or namespace tables;
 * results go back through wrapNode, which picks the class by node kind and makes a new object each
 * time, so two objects may stand for one tree node. Operations that change the tree also tell
 * DocumentNodeKeeper which nodes hang loose and which are linked again. That bookkeeping has to
 * follow each successful move, because loose nodes are freed separately from the tree.
 */
#include "scriptapi/documents/node.h"
#include "scriptapi/documents/document.h"
#include "scriptapi/documents/map.h"
#include "scriptapi/documents/nodekeeper_p.h"
#include "scriptapi/documents/nodelist.h"
#include "scriptapi/documents/wrapping_p.h"
#include "scriptapi/frame/iframeworkenvironment.h"

namespace {

// Turns a null QString into an empty one that is not null, so string results handed to scripts
// have a single form of "nothing".
QString nonNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The tree a node hangs in or was made for; null for an empty handle or a
// node of no document.
xmlDoc *documentOf(const SNode &node)
{
    // An empty handle has no owner document to ask for, so it is answered here; callers may pass
    // the result of a failed operation.
    if (node.isNull())
        return nullptr;
    return node.getOwnerDocument().document();
}

// True when linking `node` below or beside `place` copies it (it belongs to
// another document).
bool linkingCopies(const SNode &node, const SNode &place)
{
    // A node without a document gives a null here and so counts as moved, not copied. For example,
    // a child of document A placed under a node of document B is copied, while one of A placed
    // elsewhere in A is moved.
    xmlDoc *from = documentOf(node);
    xmlDoc *to = documentOf(place);
    return from && to && from != to;
}

} // namespace

namespace DocumentWrapping {

Node *wrapDocument(const SDocument &document, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log)
{
    // Without a frame the suite kind is unknown and the full Document is made. Both branches pass
    // false for ownership, so destroying the wrapper leaves the tree to its owner.
    if (frame && frame->isBasicSuit())
        return new DocumentBasic(document, false, frame, log);
    return new Document(document, false, frame, log);
}

Node *wrapNode(const SNode &node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
{
    if (node.isNull())
        return nullptr;
    // Attributes are sorted out before the type names are compared, since none of the names below
    // stands for them. The cast is possible because libxml2 gives xmlAttr and xmlNode the same
    // leading fields, including the type.
    if (node.isAttribute())
        return new Attribute(SAttribute(reinterpret_cast<xmlAttr *>(node.node())), frame, log);
    const QString type = node.getNodeType();
    if (type == QLatin1String("Element"))
        return new Element(node.node(), frame, log);
    if (type == QLatin1String("Text"))
        return new Text(node.node(), frame, log);
    if (type == QLatin1String("Comment"))
        return new FrameworkAPI::Comment(node.node(), frame, log);
    // Reached when navigation climbs to the document node. xmlDoc also starts with the common node
    // fields, so the handle can be cast back to the document.
    if (type == QLatin1String("Document"))
        return wrapDocument(SDocument(reinterpret_cast<xmlDoc *>(node.node()), false), frame,
                            log);
    // Other kinds, such as processing instructions, have no script class, so callers must expect
    // null even for a node that exists.
    return nullptr;
}

} // namespace DocumentWrapping

// ----------------------------------------------------------------- Node

Node::Node(const SNode &node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Node(node)
{
    setObjectName(QStringLiteral("Node"));
}

Node::Node(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Node(node)
{
    setObjectName(QStringLiteral("Node"));
}

Node::~Node() = default;

SNode *Node::getInternalPtr()
{
    return &m_Node;
}

QString Node::getNodeType()
{
    return nonNull(m_Node.getNodeType());
}

Node *Node::getOwnerDocument()
{
    if (m_Node.isNull())
        return nullptr;
    // Each call makes another document object over the same tree; compare trees, not object
    // pointers, to find out whether two nodes share a document.
    return wrapDocument(m_Node.getOwnerDocument());
}

Node *Node::getParentNode()
{
    // In libxml2 the parent of a root element is the document node, for which wrap gives a
    // document object instead of an element.
    return wrap(m_Node.rawParent());
}

NodeList *Node::evalToNodes(const QString &xpath, const QVariant &prefixMap)
{
    // The list object is made whatever the evaluation finds, so a script gets a list here and not
    // null. A prefix argument that is no Map becomes a null table.
    return new NodeList(m_Node.evalToNodes(xpath, resolveMap(prefixMap)), m_pEnvironment,
                        m_pLogInterface);
}

NodeList *Node::evalToNodes(const QString &xpath)
{
    // The invalid QVariant resolves to no namespace table. The call goes through the virtual form,
    // so a subclass that overrides that one, as Attribute does, also changes this short form; the
    // other short forms work alike.
    return evalToNodes(xpath, QVariant());
}

Node *Node::evalToNode(const QString &xpath, const QVariant &prefixMap)
{
    return wrap(m_Node.evalToNode(xpath, resolveMap(prefixMap)));
}

Node *Node::evalToNode(const QString &xpath)
{
    return evalToNode(xpath, QVariant());
}

QString Node::evalToString(const QString &xpath, const QVariant &prefixMap)
{
    return nonNull(m_Node.evalToString(xpath, resolveMap(prefixMap)));
}

QString Node::evalToString(const QString &xpath)
{
    return evalToString(xpath, QVariant());
}

double Node::evalToNumber(const QString &xpath, const QVariant &prefixMap)
{
    return m_Node.evalToNumber(xpath, resolveMap(prefixMap));
}

double Node::evalToNumber(const QString &xpath)
{
    return evalToNumber(xpath, QVariant());
}

bool Node::evalToBoolean(const QString &xpath, const QVariant &prefixMap)
{
    return m_Node.evalToBoolean(xpath, resolveMap(prefixMap));
}

bool Node::evalToBoolean(const QString &xpath)
{
    return evalToBoolean(xpath, QVariant());
}

Node *Node::toNode(const QVariant &value)
{
    // The flag admits a pointer to any QObject subclass, so a variant holding an Element* passes
    // while a string or number stops here. The qobject_cast then rejects objects that are no
    // nodes, and lets a null pointer through as null.
    if (!value.isValid() || !value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return nullptr;
    return qobject_cast<Node *>(value.value<QObject *>());
}

SNode *Node::resolveNode(const QVariant &value)
{
    Node *node = toNode(value);
    // The result points into the script object and is valid only while that object lives. Passing
    // the member itself, not a copy, lets tree operations reach state kept in it, such as an
    // element's pending namespace declarations.
    return node ? node->argumentHandle() : nullptr;
}

SMap *Node::resolveMap(const QVariant &value)
{
    if (!value.isValid() || !value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return nullptr;
    Map *map = qobject_cast<Map *>(value.value<QObject *>());
    // Also a pointer into the argument object, so the table is read in place and must not be kept
    // beyond the call.
    return map ? map->getInternalPtr() : nullptr;
}

bool Node::childrenPresent() const
{
    return m_Node.hasChildNodes();
}

NodeList *Node::childList()
{
    return new NodeList(m_Node.childNodes(), m_pEnvironment, m_pLogInterface);
}

Node *Node::firstChildNode()
{
    return wrap(m_Node.firstChild());
}

Node *Node::lastChildNode()
{
    return wrap(m_Node.lastChild());
}

void Node::appendChildNode(const QVariant &newChild)
{
    SNode *child = resolveNode(newChild);
    // Attributes are refused because they don't belong in a child list; they go through
    // Element::addAttribute.
    if (!child || child->isNull() || child->isAttribute() || m_Node.isNull())
        return;
    // Decided before linking, while the child's handle still shows where it came from.
    const bool copies = linkingCopies(*child, m_Node);
    const SNode linked = m_Node.appendChild(*child, false);
    // Only a node that was itself moved is now part of the tree and must leave the keeper's
    // record, or it could be freed while linked. After a copy the original is as loose as before,
    // so its record stays.
    if (!linked.isNull() && !copies)
        DocumentNodeKeeper::settle(*child);
}

void Node::insertChildBefore(const QVariant &newChild, const QVariant &refChild)
{
    SNode *child = resolveNode(newChild);
    SNode *ref = resolveNode(refChild);
    // The reference needs a parent, since a node without one has no sibling list to insert into.
    if (!child || !ref || child->isNull() || child->isAttribute() || m_Node.isNull()
        || ref->rawParent().isNull())
        return;
    // The copy test uses the reference node, not m_Node, because the new node lands beside it.
    const bool copies = linkingCopies(*child, *ref);
    m_Node.insertBefore(*child, *ref, false);
    if (!copies)
        DocumentNodeKeeper::settle(*child);
}

SNode Node::detachNode(const QVariant &oldChild)
{
    SNode *child = resolveNode(oldChild);
    if (!child || child->isNull())
        return SNode();
    const SNode detached = m_Node.detachChild(*child);
    // A detached node no longer goes away with the tree, but it still names its document, under
    // which it is recorded for later freeing. If nothing was detached, the handle is empty and the
    // document null.
    DocumentNodeKeeper::keep(detached, documentOf(detached));
    return detached;
}

bool Node::swapNodes(const QVariant &newChild, const QVariant &oldChild)
{
    SNode *child = resolveNode(newChild);
    SNode *old = resolveNode(oldChild);
    if (!child || !old || child->isNull() || old->isNull() || child->isAttribute())
        return false;
    const bool copies = linkingCopies(*child, *old);
    // A failed swap returns before any bookkeeping, so the records of both nodes stay as they
    // were.
    if (!m_Node.swapChild(*child, *old))
        return false;
    // The old node now hangs loose and is recorded, while the new one is settled only if it was
    // moved and not copied.
    DocumentNodeKeeper::keep(*old, documentOf(*old));
    if (!copies)
        DocumentNodeKeeper::settle(*child);
    return true;
}

Node *Node::wrap(const SNode &node) const
{
    return DocumentWrapping::wrapNode(node, m_pEnvironment, m_pLogInterface);
}

Node *Node::wrapDocument(const SDocument &document) const
{
    return DocumentWrapping::wrapDocument(document, m_pEnvironment, m_pLogInterface);
}

bool Node::isBasicSuite() const
{
    // No frame counts as not basic, the same choice the free wrapDocument makes.
    return m_pEnvironment && m_pEnvironment->isBasicSuit();
}

xmlDoc *Node::treeOf(const SNode &node) const
{
    // Answers for the node passed in; m_Node plays no part.
    return documentOf(node);
}

// -------------------------------------------------------------- Element

Element::Element(const SElement &element, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : Node(element.node(), frame, log), m_Element(element)
{
    // Replaces the name set by the Node constructor. The object now holds two handles to one node:
    // the inherited navigation and XPath calls use m_Node, names and attributes use m_Element.
    setObjectName(QStringLiteral("Element"));
}

Element::Element(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(node, frame, log), m_Element(node)
{
    setObjectName(QStringLiteral("Element"));
}

Element::~Element() = default;

QString Element::getQualifiedName()
{
    return nonNull(m_Element.getQualifiedName());
}

QString Element::getBaseName()
{
    return nonNull(m_Element.localName());
}

QString Element::getPrefix()
{
    return nonNull(m_Element.prefix());
}

QString Element::getNamespaceURI()
{
    return nonNull(m_Element.namespaceURI());
}

bool Element::hasChildNodes()
{
    return childrenPresent();
}

NodeList *Element::getChildNodes()
{
    return childList();
}

Node *Element::getFirstChild()
{
    return firstChildNode();
}

Node *Element::getLastChild()
{
    return lastChildNode();
}

void Element::appendChild(const QVariant &newChild)
{
    appendChildNode(newChild);
}

void Element::insertBefore(const QVariant &newChild, const QVariant &refChild)
{
    insertChildBefore(newChild, refChild);
}

Node *Element::removeChild(const QVariant &oldChild)
{
    // The script gets a new object for the detached node, not the one it passed in; an empty
    // handle becomes null.
    return wrap(detachNode(oldChild));
}

QVariant Element::replaceChild(const QVariant &newChild, const QVariant &oldChild)
{
    swapNodes(newChild, oldChild);
    // The argument comes back whether or not the swap took place, so the return value doesn't tell
    // success.
    return oldChild;
}

AttributeList *Element::getAttributes()
{
    return new AttributeList(m_Element.attributes(), m_pEnvironment, m_pLogInterface);
}

void Element::addAttribute(const QVariant &attribute)
{
    // qobject_cast accepts null, so a non-node and a node of another kind both end in a null
    // object and nothing is added.
    Attribute *object = qobject_cast<Attribute *>(toNode(attribute));
    if (object)
        m_Element.addAttribute(&object->attribute());
}

QString Element::getAttributeValue(const QString &qualifiedName, const QVariant &prefixMap)
{
    return nonNull(m_Element.getAttributeValue(qualifiedName, resolveMap(prefixMap)));
}

QString Element::getAttributeValue(const QString &qualifiedName)
{
    return getAttributeValue(qualifiedName, QVariant());
}

void Element::addAttribute(const QString &qualifiedName, const QVariant &prefixMap,
                           const QString &value)
{
    m_Element.addAttribute(qualifiedName, resolveMap(prefixMap), value);
}

// ------------------------------------------------------------ Attribute

Attribute::Attribute(const SAttribute &attribute, IFrameworkEnvironment *frame,
                     DVCore::ILogInterface *log)
    : Node(reinterpret_cast<xmlNode *>(attribute.attr()), frame, log), m_Attribute(attribute)
{
    // The base class holds the attribute cast to a plain node, which is why the calls that would
    // treat it as an ordinary tree node are overridden below.
    setObjectName(QStringLiteral("Attribute"));
}

Attribute::~Attribute() = default;

QString Attribute::getQualifiedName()
{
    return nonNull(m_Attribute.getQualifiedName());
}

QString Attribute::getBaseName()
{
    return nonNull(m_Attribute.getBaseName());
}

QString Attribute::getPrefix()
{
    return nonNull(m_Attribute.prefix());
}

QString Attribute::getNamespaceURI()
{
    return nonNull(m_Attribute.namespaceURI());
}

QString Attribute::getValue()
{
    // The value is read through the carrying element, so an attribute without one answers ""
    // before any lookup.
    if (m_Attribute.parentNode().isNull())
        return QString(QLatin1String(""));
    return nonNull(m_Attribute.value());
}

QString Attribute::getNodeType()
{
    return QStringLiteral("Attr");
}

Node *Attribute::getOwnerDocument()
{
    const SNode element = m_Attribute.parentNode();
    if (element.isNull())
        return nullptr;
    // The document is found by way of the element, not through the attribute's own handle.
    return wrapDocument(element.getOwnerDocument());
}

Node *Attribute::getParentNode()
{
    return wrap(m_Attribute.parentNode());
}

NodeList *Attribute::evalToNodes(const QString &, const QVariant &)
{
    // Null, unlike the list that Node gives even for no matches; code that handles mixed node
    // kinds must check before using the result.
    return nullptr;
}

Node *Attribute::evalToNode(const QString &, const QVariant &)
{
    return nullptr;
}

QString Attribute::evalToString(const QString &, const QVariant &)
{
    return QString(QLatin1String(""));
}

double Attribute::evalToNumber(const QString &, const QVariant &)
{
    // A plain 0, which a script can't tell from an expression that really yields 0.
    return 0;
}

bool Attribute::evalToBoolean(const QString &, const QVariant &)
{
    return false;
}

// ------------------------------------------------------- Text, Comment

Text::Text(const SText &text, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(text.node(), frame, log), m_Text(text)
{
    // As with elements, m_Node and m_Text refer to the same tree node; getValue reads through
    // m_Text.
    setObjectName(QStringLiteral("Text"));
}

Text::Text(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(node, frame, log), m_Text(node)
{
    setObjectName(QStringLiteral("Text"));
}

Text::~Text() = default;

QString Text::getValue()
{
    return nonNull(m_Text.value());
}

namespace FrameworkAPI {

Comment::Comment(const SComment &comment, IFrameworkEnvironment *frame,
                 DVCore::ILogInterface *log)
    : Node(comment.node(), frame, log), m_Comment(comment)
{
    // The object name carries the namespace, so code that looks objects up by name must use this
    // full form and not the script class name "Comment".
    setObjectName(QStringLiteral("FrameworkAPI::Comment"));
}

Comment::Comment(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(node, frame, log), m_Comment(node)
{
    setObjectName(QStringLiteral("FrameworkAPI::Comment"));
}

Comment::~Comment() = default;

QString Comment::getValue()
{
    return nonNull(m_Comment.value());
}

} // namespace FrameworkAPI
