#pragma once
#include "scriptapi/documents/node.h"
#include "scriptapi/vespid_export.h"
#include <QObject>
#include <QString>

class Map;
Q_MOC_INCLUDE("scriptapi/documents/map.h")

// The script class "Document" of basic suites (script expressions, which
// may only read): a whole XML document. It owns its tree (documents made
// with new, or by a transform) or borrows one (owner documents, document
// nodes reached by navigation). An owned tree, and the nodes a script made
// or detached and never linked again, are freed with the object. The
// document node is the object's node. XML is parsed without network access,
// external entities or DTDs. Lives on the thread of its call.
class VESPID_EXPORT DocumentBasic : public Node
{
    Q_OBJECT
public:
    // A new, empty, owned document (XML 1.0, no root element).
    DocumentBasic(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // The file parsed (blank text dropped); without a tree, after the
    // assertion "Invalid xml document " + path, when it can't be parsed.
    DocumentBasic(const QString &path, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    // The same; the flag is kept and has no effect.
    DocumentBasic(const QString &path, bool flag, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    // Over the wrapper's tree; `owns` tells whether this object owns it
    // (the wrapper must then own it too).
    DocumentBasic(const SDocument &document, bool owns, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    ~DocumentBasic() override;

    SNode *getInternalPtr() override { return &m_Document; }
    SNode *argumentHandle() override { return &m_Node; }
    SDocument &document() { return m_Document; }
    bool ownsTree() const { return m_OwnsTree; }
    bool flag() const { return m_Flag; }

    // Replaces an owned tree by the parsed file; false (after the assertion
    // "Failed open xml file: " + path) when it can't be parsed.
    bool load(const QString &path);
    // Frees an owned tree.
    void unload();
    // Adds the namespace declarations met from the node on (first
    // declaration of a prefix wins; the first default namespace also as
    // "default_wendro_ns").
    static void collectNamespaces(const SNode &node, Map *map);
    // Only one element and any comments may stand at the top level; errors
    // are logged with the context "checkTopLevelNode".
    bool checkTopLevelNode(const SNode &node);

    // The root element; null when none.
    Q_INVOKABLE Element *getDocumentElement();
    Q_INVOKABLE Map *createEmptyMap();
    // The namespaces declared from the root on; null without root element.
    Q_INVOKABLE Map *createDefaultMap();
    // A new element that belongs to no tree yet. "name": no namespace;
    // "prefix:name" with a map holding the prefix: named by the whole name,
    // the prefix declared once the element is linked; otherwise null.
    Q_INVOKABLE Element *createElement(const QString &qualifiedName, const QVariant &prefixMap);
    Q_INVOKABLE Element *createElement(const QString &qualifiedName);
    Q_INVOKABLE Text *createText(const QString &value);
    Q_INVOKABLE FrameworkAPI::Comment *createComment(const QString &value);
    // A copy (deep: with descendants, else with attributes) that belongs to
    // no tree; null when the argument is no node.
    Q_INVOKABLE Node *cloneNode(const QVariant &node, bool deep);
    // Makes the element the root, replacing the former one.
    Q_INVOKABLE void setDocumentElement(const QVariant &element);
    Q_INVOKABLE bool hasChildNodes();
    Q_INVOKABLE NodeList *getChildNodes();
    Q_INVOKABLE Node *getFirstChild();
    Q_INVOKABLE Node *getLastChild();
    // As on elements, once the top-level check passes.
    Q_INVOKABLE void appendChild(const QVariant &newChild);
    Q_INVOKABLE void insertBefore(const QVariant &newChild, const QVariant &refChild);
    // Detaches the child; returns the argument when it is a node object,
    // else null.
    Q_INVOKABLE QVariant removeChild(const QVariant &oldChild);
    // Once the top-level check passes for the new node, puts it in the
    // place of the old one; returns the old one when it is a node object,
    // else null.
    Q_INVOKABLE QVariant replaceChild(const QVariant &newChild, const QVariant &oldChild);

protected:
    // Writes the document (indented, UTF-8) through a temporary file that
    // then replaces the file; nothing without a tree.
    bool save(const QString &path);
    // This document transformed by the stylesheet document, as a new
    // Document owning the result; null when the argument is no document,
    // the stylesheet can't be compiled, this document has no tree or the
    // transform fails.
    Node *createTransform(const QVariant &stylesheet);

private:
    void takeTree(const SDocument &document, bool owns);
    void dropTree();
    // Records the node when it now hangs in no tree.
    void keepIfLoose(const SNode &node);

    SDocument m_Document;
    bool m_OwnsTree = false;
    bool m_Flag = false; // given with a path; no effect
};

// The script class "Document" of every other run: a document that can also
// be saved and transformed.
class VESPID_EXPORT Document : public DocumentBasic
{
    Q_OBJECT
public:
    using DocumentBasic::DocumentBasic;
    ~Document() override;

    // A failure is logged, not reported to the script.
    Q_INVOKABLE void save(const QString &path);
    Q_INVOKABLE Node *createTransform(const QVariant &stylesheet);
};

// The class-level calls of "Document".
class VESPID_EXPORT DocumentStatic : public QObject
{
    Q_OBJECT
public:
    explicit DocumentStatic(QObject *parent = nullptr);
    ~DocumentStatic() override;

    // Applies the stylesheet file to the input file and writes the result
    // file. Inputs are parsed without network, external entities or DTDs;
    // the stylesheet may neither use the network nor write files. Failures
    // are logged with the context "DocumentStatic::transform".
    Q_INVOKABLE void transform(const QString &inPath, const QString &stylesheetPath,
                               const QString &outPath);
};
