// The formatted UTF-8 text of a document, byte for byte what libxml2's
// xmlDocDumpFormatMemoryEnc(doc, ..., "UTF-8", 1) writes, for the kinds of
// node job tickets and settings are made of: elements, attributes, text,
// comments, processing instructions and namespace declarations. libxml2
// passes every byte it writes through its UTF-8 "converter" and tests each
// character for escaping one call at a time; a ticket is saved several times
// per job, and this walk costs a fraction of that. Anything else (a DTD,
// CDATA, entity references, text marked not to be escaped) is left to
// libxml2: the caller is told so and dumps the document itself.
#include "core/metadata/xmlsupport_p.h"
#include <cstring>
#include <string>
#include <libxml/parserInternals.h>

namespace DVCore {
namespace XmlSupport {

namespace {

// libxml2's indentation: two spaces a level, at most 30 levels deep.
constexpr int kIndentStep = 2;
constexpr int kMostIndentLevels = 30;
// The walk calls itself for each level: a document nested deeper (built by
// a script, say; the parser stops at 256 levels) is left to libxml2, whose
// dump needs no stack per level.
constexpr int kMostLevels = 200;

class FormattedWriter
{
public:
    explicit FormattedWriter(std::string &out)
        : m_out(out)
    {
    }

    bool document(const xmlDoc *doc)
    {
        if (doc->version && std::strchr(reinterpret_cast<const char *>(doc->version), '"'))
            return false;
        m_out.append("<?xml version=\"");
        m_out.append(doc->version ? reinterpret_cast<const char *>(doc->version) : "1.0");
        m_out.append("\" encoding=\"UTF-8\"");
        if (doc->standalone == 0)
            m_out.append(" standalone=\"no\"");
        else if (doc->standalone == 1)
            m_out.append(" standalone=\"yes\"");
        m_out.append("?>\n");
        for (const xmlNode *child = doc->children; child; child = child->next) {
            if (!node(child, 0, true))
                return false;
            m_out.push_back('\n');
        }
        return true;
    }

    // Whether a name written so far was in a namespace.
    bool namespaced() const { return m_namespaced; }

private:
    void indent(int level)
    {
        const int levels = level > kMostIndentLevels ? kMostIndentLevels : level;
        m_out.append(size_t(levels * kIndentStep), ' ');
    }

    void name(const xmlNs *ns, const xmlChar *local)
    {
        if (ns)
            m_namespaced = true;
        if (ns && ns->prefix) {
            append(ns->prefix);
            m_out.push_back(':');
        }
        append(local);
    }

    void append(const xmlChar *text)
    {
        if (text)
            m_out.append(reinterpret_cast<const char *>(text));
    }

    // Writes `content` with the characters in `special` replaced by what
    // `replace` gives; the runs between them are copied whole.
    template<typename Replace>
    void escaped(const xmlChar *content, const char *special, Replace replace)
    {
        const char *at = reinterpret_cast<const char *>(content);
        for (;;) {
            const size_t run = std::strcspn(at, special);
            m_out.append(at, run);
            at += run;
            if (!*at)
                return;
            m_out.append(replace(*at));
            ++at;
        }
    }

    // Text content: what libxml2's content escaping changes.
    void text(const xmlChar *content)
    {
        escaped(content, "<>&\r", [](char c) {
            switch (c) {
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '&': return "&amp;";
            default: return "&#13;";
            }
        });
    }

    // An attribute's value: libxml2's attribute escaping.
    void attributeText(const xmlChar *content)
    {
        escaped(content, "<>&\"\n\r\t", [](char c) {
            switch (c) {
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '&': return "&amp;";
            case '"': return "&quot;";
            case '\n': return "&#10;";
            case '\r': return "&#13;";
            default: return "&#9;";
            }
        });
    }

    bool attributes(const xmlNode *element)
    {
        for (const xmlNs *ns = element->nsDef; ns; ns = ns->next) {
            // The "xml" prefix is never declared.
            if (ns->prefix && std::strcmp(reinterpret_cast<const char *>(ns->prefix), "xml") == 0)
                continue;
            if (!ns->href || std::strchr(reinterpret_cast<const char *>(ns->href), '"'))
                return false;
            m_out.append(" xmlns");
            if (ns->prefix) {
                m_out.push_back(':');
                append(ns->prefix);
            }
            m_out.append("=\"");
            append(ns->href);
            m_out.push_back('"');
        }
        for (const xmlAttr *attribute = element->properties; attribute;
             attribute = attribute->next) {
            // A value of one text node, or none; an entity reference in it
            // is left to libxml2.
            const xmlNode *value = attribute->children;
            if (value && (value->type != XML_TEXT_NODE || value->next))
                return false;
            m_out.push_back(' ');
            name(attribute->ns, attribute->name);
            m_out.append("=\"");
            if (value && value->content)
                attributeText(value->content);
            m_out.push_back('"');
        }
        return true;
    }

    // Writes `node` and what is below it; `formatted`: whether the element
    // it is in is laid out over lines (none of its children is text).
    bool node(const xmlNode *node, int level, bool formatted)
    {
        switch (node->type) {
        case XML_ELEMENT_NODE:
            break;
        case XML_TEXT_NODE:
            if (node->name == xmlStringTextNoenc)
                return false;
            if (node->content)
                text(node->content);
            return true;
        case XML_COMMENT_NODE:
            if (node->content) {
                m_out.append("<!--");
                append(node->content);
                m_out.append("-->");
            }
            return true;
        case XML_PI_NODE:
            m_out.append("<?");
            append(node->name);
            if (node->content) {
                m_out.push_back(' ');
                append(node->content);
            }
            m_out.append("?>");
            return true;
        default:
            return false;
        }
        if (level >= kMostLevels)
            return false;
        m_out.push_back('<');
        name(node->ns, node->name);
        if (!attributes(node))
            return false;
        if (!node->children) {
            m_out.append("/>");
            return true;
        }
        bool childrenFormatted = formatted;
        for (const xmlNode *child = node->children; child && childrenFormatted;
             child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE
                || child->type == XML_ENTITY_REF_NODE)
                childrenFormatted = false;
        }
        m_out.push_back('>');
        if (childrenFormatted)
            m_out.push_back('\n');
        for (const xmlNode *child = node->children; child; child = child->next) {
            if (childrenFormatted
                && (child->type == XML_ELEMENT_NODE || child->type == XML_COMMENT_NODE
                    || child->type == XML_PI_NODE))
                indent(level + 1);
            if (!this->node(child, level + 1, childrenFormatted))
                return false;
            if (childrenFormatted)
                m_out.push_back('\n');
        }
        if (childrenFormatted)
            indent(level);
        m_out.append("</");
        name(node->ns, node->name);
        m_out.push_back('>');
        return true;
    }

    std::string &m_out;
    bool m_namespaced = false;
};

} // namespace

bool writeFormatted(const xmlDoc *doc, QByteArray &out, bool *namespaced)
{
    out.clear();
    if (namespaced)
        *namespaced = true;
    if (!doc)
        return false;
    // Written into a buffer the thread keeps (a ticket is saved several
    // times per job), then copied out once; one grown for a large document
    // is let go of.
    static thread_local std::string t_text;
    constexpr size_t kKeptRoom = size_t(1) << 20;
    t_text.clear();
    FormattedWriter writer(t_text);
    const bool written = writer.document(doc);
    if (written) {
        out = QByteArray(t_text.data(), qsizetype(t_text.size()));
        if (namespaced)
            *namespaced = writer.namespaced();
    }
    if (t_text.capacity() > kKeptRoom)
        std::string().swap(t_text);
    return written;
}

} // namespace XmlSupport
} // namespace DVCore
