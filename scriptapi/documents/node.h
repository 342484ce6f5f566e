#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/metadata/sxml.h"
#include <QString>
#include <QVariant>

class NodeList;
class AttributeList;
class Map;
Q_MOC_INCLUDE("scriptapi/documents/nodelist.h")
Q_MOC_INCLUDE("scriptapi/documents/map.h")

// The script class "Node": one node of an XML tree, the base of the
// element, attribute, text, comment and document objects. It never owns its
// node: the tree belongs to its document. Node arguments may be any node
// object; anything else (null, a list, a map, other objects) resolves to
// nothing and makes the operation do nothing. A namespace map argument
// counts when it is a "Map". Objects that methods return are new, owned by
// the run frame's collector, and get this object's frame and log interface.
// Lives on the thread of its call.
class VESPID_EXPORT Node : public FrameworkObject
{
    Q_OBJECT
public:
    Node(const SNode &node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    Node(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~Node() override;

    // The object's own tree wrapper (SElement, SAttribute, SText, SComment,
    // SDocument in the subclasses).
    virtual SNode *getInternalPtr();
    // The wrapper that stands for this object as an argument of a tree
    // operation; the document objects give their document node.
    virtual SNode *argumentHandle() { return getInternalPtr(); }
    // The handle of the node itself (of the document node for documents).
    const SNode &handle() const { return m_Node; }

    // "Element", "Text", "Comment", "Document"; "Unknown" for other kinds;
    // "" for an empty node.
    Q_INVOKABLE virtual QString getNodeType();
    // A new document object borrowing the node's document; null for an
    // empty node.
    Q_INVOKABLE virtual Node *getOwnerDocument();
    // The parent, wrapped; null for an empty node or one without parent.
    Q_INVOKABLE virtual Node *getParentNode();
    // XPath 1.0 with the node as context node; the map's prefixes are the
    // only namespace table (pass createDefaultMap() for the document's own).
    Q_INVOKABLE virtual NodeList *evalToNodes(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE NodeList *evalToNodes(const QString &xpath);
    Q_INVOKABLE virtual Node *evalToNode(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE Node *evalToNode(const QString &xpath);
    Q_INVOKABLE virtual QString evalToString(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE QString evalToString(const QString &xpath);
    Q_INVOKABLE virtual double evalToNumber(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE double evalToNumber(const QString &xpath);
    Q_INVOKABLE virtual bool evalToBoolean(const QString &xpath, const QVariant &prefixMap);
    Q_INVOKABLE bool evalToBoolean(const QString &xpath);

    // The node object a script argument holds; null for anything else.
    static Node *toNode(const QVariant &value);
    // Its wrapper for tree operations; null for anything else.
    static SNode *resolveNode(const QVariant &value);
    // The namespace table of a "Map" argument; null for anything else.
    static SMap *resolveMap(const QVariant &value);

protected:
    // The child operations; Element and the document objects offer them to
    // scripts.
    bool childrenPresent() const;
    NodeList *childList();
    Node *firstChildNode();
    Node *lastChildNode();
    void appendChildNode(const QVariant &newChild);
    void insertChildBefore(const QVariant &newChild, const QVariant &refChild);
    // Detaches the child; its handle (null when nothing was detached).
    SNode detachNode(const QVariant &oldChild);
    // Puts the new node in the old one's place; true when done.
    bool swapNodes(const QVariant &newChild, const QVariant &oldChild);

    // A new object for the node by its kind (see wrapNode); null for other
    // kinds and an empty handle.
    Node *wrap(const SNode &node) const;
    // A new document object over the document: a DocumentBasic in a basic
    // suite, else a Document; it borrows the tree.
    Node *wrapDocument(const SDocument &document) const;
    bool isBasicSuite() const;
    // The tree this object's node hangs in, null when none.
    xmlDoc *treeOf(const SNode &node) const;

    SNode m_Node;
};

// The script class "Element".
class VESPID_EXPORT Element : public Node
{
    Q_OBJECT
public:
    Element(const SElement &element, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    Element(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~Element() override;

    SNode *getInternalPtr() override { return &m_Element; }
    SElement &element() { return m_Element; }

    // Prefix, ":" and local name; the local name alone without prefix.
    Q_INVOKABLE QString getQualifiedName();
    Q_INVOKABLE QString getBaseName();
    Q_INVOKABLE QString getPrefix();
    Q_INVOKABLE QString getNamespaceURI();
    // Children that are elements, text, comments or documents, blank text
    // left out (getLastChild keeps blank text).
    Q_INVOKABLE bool hasChildNodes();
    Q_INVOKABLE NodeList *getChildNodes();
    Q_INVOKABLE Node *getFirstChild();
    Q_INVOKABLE Node *getLastChild();
    // Appends the node as the last child: a node of another document is
    // copied, any other moved; pending namespace declarations of the child
    // are declared on it.
    Q_INVOKABLE void appendChild(const QVariant &newChild);
    // Moves the new node before the reference node (which must hang in a
    // tree).
    Q_INVOKABLE void insertBefore(const QVariant &newChild, const QVariant &refChild);
    // Detaches the child and returns it wrapped; it stays valid and may be
    // linked again. Null when the argument is no node.
    Q_INVOKABLE Node *removeChild(const QVariant &oldChild);
    // Puts the new node in the place of the old one; returns the old one
    // (the argument as given).
    Q_INVOKABLE QVariant replaceChild(const QVariant &newChild, const QVariant &oldChild);
    Q_INVOKABLE AttributeList *getAttributes();
    // Copies the attribute of an "Attribute" object (with its namespace).
    Q_INVOKABLE void addAttribute(const QVariant &attribute);
    // "" when there is no such attribute.
    Q_INVOKABLE QString getAttributeValue(const QString &qualifiedName, const QVariant &prefixMap);
    Q_INVOKABLE QString getAttributeValue(const QString &qualifiedName);
    Q_INVOKABLE void addAttribute(const QString &qualifiedName, const QVariant &prefixMap,
                                  const QString &value);

private:
    SElement m_Element; // the same node; carries the pending declarations
};

// The script class "Attribute". Its evaluations give nothing.
class VESPID_EXPORT Attribute : public Node
{
    Q_OBJECT
public:
    Attribute(const SAttribute &attribute, IFrameworkEnvironment *frame,
              DVCore::ILogInterface *log);
    ~Attribute() override;

    SNode *getInternalPtr() override { return &m_Attribute; }
    SAttribute &attribute() { return m_Attribute; }

    Q_INVOKABLE QString getQualifiedName();
    Q_INVOKABLE QString getBaseName();
    Q_INVOKABLE QString getPrefix();
    Q_INVOKABLE QString getNamespaceURI();
    // The value as stored on its element; "" without element.
    Q_INVOKABLE QString getValue();

    // "Attr".
    QString getNodeType() override;
    // The document of the carrying element; null without element.
    Node *getOwnerDocument() override;
    // The carrying element; null without one.
    Node *getParentNode() override;
    using Node::evalToBoolean;
    using Node::evalToNode;
    using Node::evalToNodes;
    using Node::evalToNumber;
    using Node::evalToString;
    NodeList *evalToNodes(const QString &xpath, const QVariant &prefixMap) override;
    Node *evalToNode(const QString &xpath, const QVariant &prefixMap) override;
    QString evalToString(const QString &xpath, const QVariant &prefixMap) override;
    double evalToNumber(const QString &xpath, const QVariant &prefixMap) override;
    bool evalToBoolean(const QString &xpath, const QVariant &prefixMap) override;

private:
    SAttribute m_Attribute;
};

// The script class "Text".
class VESPID_EXPORT Text : public Node
{
    Q_OBJECT
public:
    Text(const SText &text, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    Text(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~Text() override;

    SNode *getInternalPtr() override { return &m_Text; }

    // The text without leading and trailing white space.
    Q_INVOKABLE QString getValue();

private:
    SText m_Text;
};

namespace FrameworkAPI {

// The script class "Comment".
class VESPID_EXPORT Comment : public Node
{
    Q_OBJECT
public:
    Comment(const SComment &comment, IFrameworkEnvironment *frame,
            DVCore::ILogInterface *log);
    Comment(xmlNode *node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~Comment() override;

    SNode *getInternalPtr() override { return &m_Comment; }

    // The text without leading and trailing white space.
    Q_INVOKABLE QString getValue();

private:
    SComment m_Comment;
};

} // namespace FrameworkAPI
