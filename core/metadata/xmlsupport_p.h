#pragma once
// Shared helpers of the XML tree, the XPath and XSLT code and the datasets.
// Internal to the library: includes libxml2.
#include "core/karnel_export.h"
#include <QByteArray>
#include <QFile>
#include <QString>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace DVCore {
namespace XmlSupport {

// Options for every parse of XML that may come from outside: no network,
// no entity substitution, no DTD loading (never XML_PARSE_NOENT or
// XML_PARSE_DTDLOAD), names held by each node rather than a dictionary so
// that nodes may move between trees.
constexpr int SafeParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT;
constexpr int SafeNoBlanksOptions = SafeParseOptions | XML_PARSE_NOBLANKS;

// Initialises the library once per process; every entry point calls it
// before it touches the library from whatever thread.
void ensureInitialised();

inline QByteArray toXml(const QString &text) { return text.toUtf8(); }
inline const xmlChar *xc(const QByteArray &bytes)
{
    return reinterpret_cast<const xmlChar *>(bytes.constData());
}
// Null pointer: a null string; otherwise a (possibly empty) non-null string.
QString fromXml(const xmlChar *text);
// Decodes and frees a string the library allocated.
QString takeXml(xmlChar *text);

// The bytes of a path as the file system takes them. Linux stores names as
// given, so the path is used byte for byte and never re-normalised.
inline QByteArray localPath(const QString &path) { return QFile::encodeName(path); }

// Parses a file or memory with the given options; null on failure.
xmlDoc *readFile(const QString &path, int options);
xmlDoc *readMemory(const QByteArray &bytes, int options);

// The node SNode::firstChildElement(name) finds below `parent`, walked on
// the tree itself with no handle made; null when there is none.
xmlNode *firstChildElementOf(const xmlNode *parent, const QString &name);

// Whether the attribute `name` (plain, UTF-8) of the element `node` is the
// UTF-8 text `value`, as SNode::attribute reads it, told where it stands:
// 1 yes, 0 no, -1 when the library must read the value (not one text, or
// none in a document whose DTD may give it).
int plainAttributeIs(const xmlNode *node, const xmlChar *name, const char *value);

// The document's formatted UTF-8 text as libxml2's own formatted dump
// writes it (xmlDocDumpFormatMemoryEnc with "UTF-8"), for documents of
// elements, attributes, text, comments and processing instructions; false
// (and `out` empty) for any other, which the caller dumps through libxml2.
// `namespaced`, when given, tells whether an element or attribute written
// is in a namespace (true when the text was not written).
bool writeFormatted(const xmlDoc *doc, QByteArray &out, bool *namespaced = nullptr);

// Writes bytes to the file, replacing it only once everything is written.
bool writeFileSafely(const QString &path, const QByteArray &bytes);

// The number the document's shape has now: every change made to its tree
// through SNode, SElement, SAttribute or SDocument that adds, removes,
// moves or frees a node (an element's content replaced, a namespace
// prefix a save may change) gives it a new one, and a number is never given
// twice in the process, to this document or another. Attributes (added,
// removed, their values) and the texts of text nodes change under the same
// number. An element or text node found in a document under a number is
// still in its place while the document has that number; what was read of
// its attributes and texts may not hold. 0 for a document no wrapper has
// held: nothing is known of it.
KARNEL_EXPORT quint64 structureVersion(const xmlDoc *doc);

} // namespace XmlSupport
} // namespace DVCore
