#pragma once
#include "core/karnel_export.h"
#include "core/metadata/xmlfwd.h"
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

class SElement;
class SAttribute;
class SDocument;
class SMap;

// A light handle on one node of an XML tree. It neither copies nor owns the
// node: handles are copied freely and stay valid exactly as long as the node
// they refer to. Only an SDocument owns a tree. A tree and the handles into
// it are used by one thread at a time; the owner of the tree serialises.
// A plain value (no QObject): tickets make and drop handles by the dozen on
// every step.
class KARNEL_EXPORT SNode
{
public:
    SNode();
    explicit SNode(xmlNode *node);
    SNode(const SNode &other);
    SNode &operator=(const SNode &other);
    virtual ~SNode();

    bool operator==(const SNode &other) const { return m_pNode == other.m_pNode; }
    bool operator!=(const SNode &other) const { return m_pNode != other.m_pNode; }

    // The text value of the node (see nodeValue()); kinds override it.
    virtual QString value() const;
    // Replaces the node's content with the text, taken literally.
    virtual void setData(const QString &text);
    virtual void setAttribute(const QString &name, const QString &text);
    virtual void setAttribute(const QString &name, int number);
    // Removes the attribute of exactly that name that has no namespace.
    virtual void removeAttrubute(const QString &name);

    bool isNull() const { return m_pNode == nullptr; }
    // A handle on the node's parent of whatever kind (the document node for
    // a root element, the element for an attribute); null when unlinked.
    SNode rawParent() const;
    bool isAttribute() const;
    bool isText() const;
    bool isCharacterData() const { return isText(); }
    bool isElement() const;
    // "Element", "Text", "Comment", "Document", "Unknown"; empty when null.
    QString getNodeType() const;
    int lineNumber() const;

    bool hasChildNodes() const;
    // First child of a navigable kind (element, text, comment, document)
    // that is not blank text.
    SNode firstChild() const;
    // Last child of a navigable kind, blank text included.
    SNode lastChild() const;
    // Null for a root element (its parent is the document node).
    SNode parentNode() const;
    SElement toElement() const;
    // A non-owning wrapper over the node's document; for a null handle a new,
    // empty document.
    SDocument getOwnerDocument() const;

    QString localName() const;
    QString nodePrefix() const;
    QString nodeName() const;
    QString nodeValue() const;
    // The library's path expression for the node.
    QString nodePath() const;
    // The path in this system's own form: "/Object/Fields/Field[3]".
    QString nodePath2() const;
    // From the topmost element down to this node.
    QList<SNode> nodeAncestry() const;

    QString attribute(const QString &name) const;

    // Appends the child (a copy when it belongs to another document) and
    // returns a handle on the node that ended up in the tree; a null handle
    // when nothing was appended (null handles, a document node, or a child
    // that is this node or one of its ancestors).
    // With `mergeText`, a text node linked next to another text node is
    // merged into it and freed (the library's way, which readers of the
    // first text child rely on); without, it stays a node of its own, so
    // that handles on it stay valid.
    SNode appendChild(const SNode &child, bool mergeText = true);
    void insertBefore(const SNode &newChild, const SNode &refChild, bool mergeText = true);
    // Unlinks and frees the child; the returned handle only identifies it.
    SNode removeChild(const SNode &child);
    // Puts the new node in the old one's place and frees the old one.
    SNode replaceChild(const SNode &newChild, const SNode &oldChild);
    // Frees the node when it is not linked into a tree; the handle is null
    // afterwards.
    void clear();
    // Unlinks the child from wherever it hangs and keeps it: the handle
    // stays valid and the node may be linked again. Whoever keeps it frees
    // it (clear()) when it is not linked again. A null handle for a null
    // handle or a document node.
    SNode detachChild(const SNode &child);
    // Puts the new node in the place of the old one, which is kept unlinked
    // instead of freed. True when done; nothing is done when the old node
    // has no parent.
    bool swapChild(const SNode &newChild, const SNode &oldChild);

    // Navigation by qualified name, compared ignoring case.
    SNode firstChildElement(const QString &name) const;
    SNode lastChildElement(const QString &name) const;
    SNode nextSiblingElement(const QString &name) const;
    SNode previousSiblingElement(const QString &name) const;
    // The last child element named `name` whose attribute `attribute` is
    // `value`: what lastChildElement(name), then previousSiblingElement(name)
    // back from it, finds comparing attribute(attribute) with `value`. Plain
    // text values are compared where they are, with no copy.
    SNode lastChildElementWith(const QString &name, const QString &attribute,
                               const QString &value) const;
    // The same with the value in UTF-8 (not null).
    SNode lastChildElementWith(const QString &name, const QString &attribute,
                               const char *utf8Value) const;
    // Whether this element is what lastChildElementWith(name, attribute,
    // utf8Value) finds from its parent (a plain attribute name); false for
    // a qualified one.
    bool isLastChildElementWith(const QString &name, const QString &attribute,
                                const char *utf8Value) const;
    // Direct children only (never deeper descendants).
    QList<SNode> childNodes(const QString &name = QString()) const;
    QList<SNode> elementsByTagName(const QString &name) const;

    // A handle for a node of kind element, attribute, text or comment; a
    // null handle for every other kind.
    static SNode createNewNode(xmlNode *node);

    // XPath, with the prefixes of `ns` when given. A document wrapper without
    // a map uses its own default map, so "default_wendro_ns" addresses the
    // document's first default namespace.
    // The raw result, owned by the caller: release it with freeXPathResult.
    xmlXPathObject *evaluateXPath(const QString &expr, const SMap *ns = nullptr) const;
    static void freeXPathResult(xmlXPathObject *result);
    bool evalToBoolean(const QString &expr, const SMap *ns = nullptr) const;
    double evalToNumber(const QString &expr, const SMap *ns = nullptr) const;
    QString evalToString(const QString &expr, const SMap *ns = nullptr) const;
    SNode evalToNode(const QString &expr, const SMap *ns = nullptr) const;
    QList<SNode> evalToNodes(const QString &expr, const SMap *ns = nullptr) const;
    // Appends (does not clear) attributes to `attributes`, other nodes to
    // `nodes`.
    void evaluateXPathToNodes(const QString &expr, QList<SNode> &nodes,
                              QList<SAttribute> &attributes) const;
    // A one-line description of the result for display; `kind` gets the
    // library's result type and stays unchanged when there is no result.
    QString evalXPathToSpecString(const QString &expr, int &kind) const;

    xmlNode *node() const { return m_pNode; }
    // Namespaces still to be declared when the node is put into a tree.
    const QMap<QString, QString> &pendingNamespaces() const { return m_NsMap; }

protected:
    xmlNode *m_pNode = nullptr;
    QMap<QString, QString> m_NsMap; // prefix -> URI, see pendingNamespaces()

    friend class SElement;
    friend class SAttribute;
    friend class SDocument;
};

class KARNEL_EXPORT SElement : public SNode
{
public:
    SElement() = default;
    explicit SElement(xmlNode *node);
    SElement(const SElement &other);
    explicit SElement(const SNode &other);
    SElement &operator=(const SElement &other);

    void removeAttrubute(const QString &name) override;

    QString localName() const;
    QString namespaceURI() const;
    QString prefix() const;
    QString getQualifiedName() const;
    QList<SAttribute> attributes() const;
    // A null string when the attribute is missing or the name cannot be
    // resolved (a prefix the map lacks, more than one colon).
    QString getAttributeValue(const QString &qname, SMap *map) const;
    void addAttribute(const QString &qname, SMap *map, const QString &value);
    void addAttribute(SAttribute *attr);
};

class KARNEL_EXPORT SText : public SNode
{
public:
    SText() = default;
    explicit SText(xmlNode *node);
    SText(const SText &other);
    SText &operator=(const SText &other);
    QString value() const override;
};

class KARNEL_EXPORT SComment : public SNode
{
public:
    SComment() = default;
    explicit SComment(xmlNode *node);
    SComment(const SComment &other);
    SComment &operator=(const SComment &other);
    QString value() const override;
};

// An attribute, either over the library's attribute structure (from an
// element's attribute list or an XPath result) or over a tree node of kind
// attribute.
class KARNEL_EXPORT SAttribute : public SNode
{
public:
    SAttribute() = default;
    explicit SAttribute(xmlAttr *attr);
    explicit SAttribute(xmlNode *node);
    SAttribute(const SAttribute &other);
    // Copies the attribute structure only.
    SAttribute &operator=(const SAttribute &other);

    bool operator==(const SAttribute &other) const { return m_pAttr == other.m_pAttr; }
    bool operator!=(const SAttribute &other) const { return m_pAttr != other.m_pAttr; }

    QString getBaseName() const;
    QString localName() const { return getBaseName(); }
    QString namespaceURI() const;
    QString prefix() const;
    QString getQualifiedName() const;
    QString value() const override;
    void setValue(const QString &text);
    SNode parentNode() const;
    // True without an attribute structure or with an empty name.
    bool isNull() const;

    xmlAttr *attr() const { return m_pAttr; }

private:
    xmlAttr *m_pAttr = nullptr;
};

// A map from namespace prefix to URI; the empty prefix stands for a default
// namespace. Never given a parent: whoever creates it deletes it.
class KARNEL_EXPORT SMap : public QObject
{
    Q_OBJECT
public:
    explicit SMap(QObject *parent = nullptr); // the parent is ignored
    bool contains(const QString &prefix) const { return m_Map.contains(prefix); }
    QString get(const QString &prefix) const { return m_Map.value(prefix); }
    void put(const QString &prefix, const QString &uri) { m_Map.insert(prefix, uri); }
    const QMap<QString, QString> &map() const { return m_Map; }

private:
    QMap<QString, QString> m_Map;
};

struct SDocumentData;

// The document that holds (and usually owns) a tree. Copies refer to the
// same tree; an owned tree is freed once, when the last wrapper that refers
// to it goes, is unloaded or reloads. XML is parsed without network access,
// without external entities and without loading DTDs.
class KARNEL_EXPORT SDocument : public SNode
{
public:
    // A new, empty, owned document (XML 1.0) without root element.
    SDocument();
    // An owned document parsed from the file; without a tree on failure.
    explicit SDocument(const QString &path);
    // A wrapper over an existing tree. Its node field stays null, so
    // isNull() is true and XPath on it yields nothing.
    SDocument(xmlDoc *doc, bool owns);
    SDocument(const SDocument &other);
    SDocument &operator=(const SDocument &other);
    ~SDocument() override;

    bool load(const QString &path);
    bool setContent(const QByteArray &bytes, bool format);
    // The text kept by the last setContent with formatting.
    QByteArray formattedContent() const;
    // Writes the tree, indented, as UTF-8; replaces the file only once the
    // whole text is written. The integer is not used.
    bool save(const QString &path, int unused = 0);
    // The text save() writes; empty for a document without a tree.
    QByteArray saveToBytes();
    void unload();
    bool hasTree() const;
    xmlDoc *document() const;

    SElement getDocumentElement() const;
    SElement documentElement() const { return getDocumentElement(); }
    void setDocumentElement(const SNode &element);

    // Null when the name has more than one colon, an empty part, or a prefix
    // that the map lacks.
    SElement createElement(const QString &qname, SMap *map = nullptr);
    SText createText(const QString &text);
    SComment createComment(const QString &text);

    // Only one element and any comments may stand at the top level.
    bool checkTopLevelNode(const SNode &node);
    void appendChild(const SNode &node);
    void insertBefore(const SNode &newNode, const SNode &refNode);
    SNode replaceChild(const SNode &newNode, const SNode &oldNode);
    // A raw copy owned by the caller, who appends or frees it; null for a
    // null handle.
    xmlNode *cloneNode(const SNode &node, bool deep);

    static SMap *createEmptyMap();
    // The namespaces declared in the tree (the first declaration of each
    // prefix wins; the first default namespace also under
    // "default_wendro_ns"); null without a root. Owned by the caller.
    SMap *createDefaultMap() const;
    static void collectNamespaces(xmlNode *node, SMap *map);

    // Applies a stylesheet file to an XML file and writes the result file.
    // The stylesheet may read local files but neither use the network nor
    // write files. True when the output was written.
    static bool transform(const QString &xmlPath, const QString &xslPath,
                          const QString &outputPath);
    // The result of applying the stylesheet document to this one, owned by
    // the caller; null on failure or without a stylesheet.
    SDocument *createTransform(const SDocument *stylesheet);

private:
    void attach(xmlDoc *doc, bool owns, bool asNode);
    void release();

    std::shared_ptr<SDocumentData> m_pData; // shared by copies
};
