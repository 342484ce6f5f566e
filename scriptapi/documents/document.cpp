/*
 * Gives scripts an XML document as a node that may own a libxml2 tree. Constructors and load()
 * pass a tree to takeTree(), which sets the document wrapper, the ownership flag and the base
 * class's node together; dropTree() resets all three. New nodes are made outside the tree and
 * registered with DocumentNodeKeeper under this document until they are linked. Calls that add
 * top-level nodes pass checkTopLevelNode() first, while setDocumentElement() has its own checks
 * because it may replace a root. Most failures come back as null, false or a log entry.
 */
#include "scriptapi/documents/document.h"
#include "scriptapi/documents/map.h"
#include "scriptapi/documents/nodekeeper_p.h"
#include "scriptapi/documents/nodelist.h"
#include "core/environment/iloginterface.h"
#include <memory>

namespace {

// Passed as the context of each message that checkTopLevelNode() logs.
const QString TopLevelContext = QStringLiteral("checkTopLevelNode");

// A wrapper without a tree: nodes it makes belong to no document yet, so
// that linking them anywhere moves them.
SDocument looseFactory()
{
    return SDocument(static_cast<xmlDoc *>(nullptr), false);
}

} // namespace

// -------------------------------------------------------- DocumentBasic

DocumentBasic::DocumentBasic(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(SNode(), frame, log)
{
    // The base was built with an empty node because m_Document does not exist until the base is
    // complete. takeTree() then supplies the real one.
    setObjectName(QStringLiteral("Document"));
    takeTree(SDocument(), true);
}

DocumentBasic::DocumentBasic(const QString &path, IFrameworkEnvironment *frame,
                             DVCore::ILogInterface *log)
    : DocumentBasic(path, false, frame, log)
{
}

DocumentBasic::DocumentBasic(const QString &path, bool flag, IFrameworkEnvironment *frame,
                             DVCore::ILogInterface *log)
    : Node(SNode(), frame, log), m_Flag(flag)
{
    setObjectName(QStringLiteral("Document"));
    takeTree(SDocument(path), true);
}

// With `owns` false the tree stays with its other holder: it is neither adopted here nor released
// by the destructor.
DocumentBasic::DocumentBasic(const SDocument &document, bool owns,
                             IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Node(SNode(), frame, log)
{
    setObjectName(QStringLiteral("Document"));
    takeTree(document, owns);
}

DocumentBasic::~DocumentBasic()
{
    dropTree();
}

// Does not release a tree already held, so an object in use must go through dropTree() first, as
// load() does.
void DocumentBasic::takeTree(const SDocument &document, bool owns)
{
    m_Document = document;
    // A wrapper without a tree is never owned, so adoptTree() and releaseTree() are not called for
    // a null document.
    m_OwnsTree = owns && document.hasTree();
    // libxml2 lays out the leading fields of xmlDoc like those of xmlNode, which lets the document
    // itself serve as the node behind the inherited Node methods.
    m_Node = SNode(reinterpret_cast<xmlNode *>(document.document()));
    if (m_OwnsTree)
        DocumentNodeKeeper::adoptTree(document.document());
}

void DocumentBasic::dropTree()
{
    // Must come before unload(), while m_Document still gives the tree's pointer.
    if (m_OwnsTree)
        DocumentNodeKeeper::releaseTree(m_Document.document());
    m_Document.unload();
    m_Node = SNode();
    // Makes a second call harmless: after unload() the destructor runs dropTree() again and
    // releases nothing.
    m_OwnsTree = false;
}

bool DocumentBasic::load(const QString &path)
{
    // The old tree goes before the file is read, so a failed load leaves the object without a
    // document, not with the previous one.
    dropTree();
    SDocument loaded = looseFactory();
    if (!loaded.load(path))
        return false;
    takeTree(loaded, true);
    return true;
}

void DocumentBasic::unload()
{
    dropTree();
}

void DocumentBasic::collectNamespaces(const SNode &node, Map *map)
{
    if (map)
        SDocument::collectNamespaces(node.node(), map->getInternalPtr());
}

// Decides whether a node may be added directly under the document, and logs the reason when it may
// not. Comments pass at any time, an element only while there is no root: after one element has
// been appended, a second gives "Document element is already set", but a comment is still
// accepted.
bool DocumentBasic::checkTopLevelNode(const SNode &node)
{
    DVCore::ILogInterface *log = getLogInterface();
    if (node.isNull()) {
        log->log(DVCore::SevError, QStringLiteral("Invalid node"), TopLevelContext, false);
        return false;
    }
    const QString type = node.getNodeType();
    if (type == QLatin1String("Element") && !m_Document.getDocumentElement().isNull()) {
        log->log(DVCore::SevError, QStringLiteral("Document element is already set"),
                 TopLevelContext, false);
        return false;
    }
    if (type == QLatin1String("Element") || type == QLatin1String("Comment"))
        return true;
    log->log(DVCore::SevError, QStringLiteral("Top level node must be either element or comment"),
             TopLevelContext, false);
    return false;
}

Element *DocumentBasic::getDocumentElement()
{
    const SElement root = m_Document.getDocumentElement();
    return root.isNull() ? nullptr : new Element(root.node(), m_pEnvironment, m_pLogInterface);
}

Map *DocumentBasic::createEmptyMap()
{
    return new Map(m_pEnvironment, m_pLogInterface);
}

Map *DocumentBasic::createDefaultMap()
{
    // Owns the collected map only until return; the script gets a separate Map object built from
    // it.
    std::unique_ptr<SMap> collected(m_Document.createDefaultMap());
    if (!collected)
        return nullptr;
    return new Map(*collected, m_pEnvironment, m_pLogInterface);
}

Element *DocumentBasic::createElement(const QString &qualifiedName, const QVariant &prefixMap)
{
    const SElement element = looseFactory().createElement(qualifiedName, resolveMap(prefixMap));
    if (element.isNull())
        return nullptr;
    // The element has no parent yet, so it is registered under this document's tree. Creating a
    // node does not insert it; the script must still append it.
    DocumentNodeKeeper::keep(element, m_Document.document());
    return new Element(element, m_pEnvironment, m_pLogInterface);
}

Element *DocumentBasic::createElement(const QString &qualifiedName)
{
    return createElement(qualifiedName, QVariant());
}

Text *DocumentBasic::createText(const QString &value)
{
    const SText text = looseFactory().createText(value);
    if (text.isNull())
        return nullptr;
    DocumentNodeKeeper::keep(text, m_Document.document());
    return new Text(text, m_pEnvironment, m_pLogInterface);
}

FrameworkAPI::Comment *DocumentBasic::createComment(const QString &value)
{
    const SComment comment = looseFactory().createComment(value);
    if (comment.isNull())
        return nullptr;
    DocumentNodeKeeper::keep(comment, m_Document.document());
    return new FrameworkAPI::Comment(comment, m_pEnvironment, m_pLogInterface);
}

Node *DocumentBasic::cloneNode(const QVariant &node, bool deep)
{
    SNode *source = resolveNode(node);
    // A whole document can't be cloned this way; null is returned without a log entry.
    if (!source || source->isNull() || source->getNodeType() == QLatin1String("Document"))
        return nullptr;
    SNode copy(looseFactory().cloneNode(*source, deep));
    Node *object = wrap(copy);
    if (!object) {
        // No script object exists for this copy and it was not yet registered with the keeper, so
        // it is cleared here.
        copy.clear();
        return nullptr;
    }
    DocumentNodeKeeper::keep(copy, m_Document.document());
    return object;
}

// Sets or replaces the root. Anything but an element is logged and ignored; a document without a
// tree is left alone silently.
void DocumentBasic::setDocumentElement(const QVariant &element)
{
    SNode *node = resolveNode(element);
    if (!node || node->getNodeType() != QLatin1String("Element")) {
        getLogInterface()->log(DVCore::SevAssert,
                               QStringLiteral("Failed to set root element. Invalid object type."),
                               QStringLiteral("DocumentBasic::setRootElement"), false);
        return;
    }
    if (!m_Document.hasTree())
        return;
    // Read before the change, since afterwards the document reports the new root.
    const SElement former = m_Document.getDocumentElement();
    // Also worked out beforehand, because linking can change the node's tree. A loose node (no
    // tree) or one from this document gives false and is settled below; one from another document
    // gives true and is not.
    const bool copies = treeOf(*node) && treeOf(*node) != m_Document.document();
    m_Document.setDocumentElement(*node);
    if (!copies)
        DocumentNodeKeeper::settle(*node);
    // The replaced root is now outside the tree and needs registering. Setting the current root
    // again skips this, as that node is still linked.
    if (!former.isNull() && former.node() != node->node())
        DocumentNodeKeeper::keep(former, m_Document.document());
}

bool DocumentBasic::hasChildNodes()
{
    return childrenPresent();
}

NodeList *DocumentBasic::getChildNodes()
{
    return childList();
}

// Not necessarily the root element, since comments may stand beside it; getDocumentElement() finds
// the root.
Node *DocumentBasic::getFirstChild()
{
    return firstChildNode();
}

Node *DocumentBasic::getLastChild()
{
    return lastChildNode();
}

void DocumentBasic::appendChild(const QVariant &newChild)
{
    SNode *node = resolveNode(newChild);
    // An argument that is no node is checked as an empty SNode, so it ends in the "Invalid node"
    // message.
    if (checkTopLevelNode(node ? *node : SNode()))
        appendChildNode(newChild);
}

void DocumentBasic::insertBefore(const QVariant &newChild, const QVariant &refChild)
{
    SNode *node = resolveNode(newChild);
    if (checkTopLevelNode(node ? *node : SNode()))
        insertChildBefore(newChild, refChild);
}

QVariant DocumentBasic::removeChild(const QVariant &oldChild)
{
    detachNode(oldChild);
    // Hands back the node object the script passed in, not a new wrapper.
    return QVariant::fromValue<QObject *>(toNode(oldChild));
}

QVariant DocumentBasic::replaceChild(const QVariant &newChild, const QVariant &oldChild)
{
    SNode *node = resolveNode(newChild);
    if (checkTopLevelNode(node ? *node : SNode()))
        swapNodes(newChild, oldChild);
    // The old child is returned even when the check refused the new one, so the result does not
    // show that a swap took place.
    return QVariant::fromValue<QObject *>(toNode(oldChild));
}

bool DocumentBasic::save(const QString &path)
{
    // Without a tree this gives false and logs nothing; only a failed write is logged, with the
    // path.
    if (!m_Document.hasTree())
        return false;
    if (m_Document.save(path))
        return true;
    getLogInterface()->log(DVCore::SevError, QStringLiteral("Can't save xml document %1"), path,
                           false);
    return false;
}

Node *DocumentBasic::createTransform(const QVariant &stylesheet)
{
    // The stylesheet must be a document object; another kind of node fails the cast and gives
    // null.
    DocumentBasic *style = qobject_cast<DocumentBasic *>(toNode(stylesheet));
    if (!style || !m_Document.hasTree())
        return nullptr;
    std::unique_ptr<SDocument> result(m_Document.createTransform(&style->document()));
    if (!result)
        return nullptr;
    // The result tree passes to the new Document, which owns it; the unique_ptr deletes just the
    // wrapper object.
    return new Document(*result, true, m_pEnvironment, m_pLogInterface);
}

// ------------------------------------------------------------- Document

Document::~Document() = default;

// Drops the success flag, so scripts see a failed save only in the log.
void Document::save(const QString &path)
{
    DocumentBasic::save(path);
}

Node *Document::createTransform(const QVariant &stylesheet)
{
    return DocumentBasic::createTransform(stylesheet);
}

// ------------------------------------------------------- DocumentStatic

DocumentStatic::DocumentStatic(QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("DocumentStatic"));
}

DocumentStatic::~DocumentStatic() = default;

// Works on three file paths without any document object, and reports no result to the caller.
void DocumentStatic::transform(const QString &inPath, const QString &stylesheetPath,
                               const QString &outPath)
{
    SDocument::transform(inPath, stylesheetPath, outPath);
}
