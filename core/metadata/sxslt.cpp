// XSLT on the XML tree: file to file and document to document.
#include "core/environment/logging.h"
#include "core/metadata/sxml.h"
#include "core/metadata/xmlsupport_p.h"
#include "core/metadata/xsltsupport_p.h"
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <mutex>

using namespace DVCore::XmlSupport;

namespace {

const QString TransformContext = QStringLiteral("DocumentStatic::transform");

// Documents that a stylesheet loads with document(): no network, no entity
// substitution, no DTD loading.
constexpr int StylesheetDocumentOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;
// The stylesheet itself.
constexpr int StylesheetOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

// The library's own loader, kept before ours replaces it.
xsltDocLoaderFunc s_libraryLoader = nullptr;

// Every document and style sheet the library loads (xsl:import,
// xsl:include, document()) is parsed without network access.
xmlDocPtr loadWithoutNetwork(const xmlChar *uri, xmlDictPtr dict, int options, void *context,
                             xsltLoadType type)
{
    return s_libraryLoader(uri, dict, options | XML_PARSE_NONET, context, type);
}

struct Stylesheet
{
    xsltStylesheetPtr style = nullptr;
    ~Stylesheet()
    {
        if (style)
            xsltFreeStylesheet(style); // frees its document too
    }
};

// Compiles a stylesheet from a tree it takes over; null on failure (the
// library reports why).
xsltStylesheetPtr compile(xmlDoc *doc)
{
    if (!doc)
        return nullptr;
    xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
    if (!style)
        xmlFreeDoc(doc); // left to the caller on failure
    return style;
}

} // namespace

namespace DVCore {
namespace XmlSupport {

void ensureXsltSecured()
{
    // The library checks the style sheets that xsl:import and xsl:include
    // load only against its default preferences (there is no per-call
    // setting for them), so the default is made restrictive before the first
    // style sheet is compiled anywhere in the process.
    static std::once_flag once;
    std::call_once(once, [] {
        ensureInitialised();
        xsltInit();
        xsltSecurityPrefsPtr prefs = newRestrictiveXsltPrefs();
        if (prefs)
            xsltSetDefaultSecurityPrefs(prefs); // kept for the life of the process
        else
            log_assert(QStringLiteral("No memory for the XSLT security preferences"),
                       QStringLiteral("XmlSupport::ensureXsltSecured"));
        s_libraryLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(loadWithoutNetwork);
    });
}

xsltSecurityPrefsPtr newRestrictiveXsltPrefs()
{
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    if (!prefs)
        return nullptr;
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    return prefs;
}

xmlDocPtr applyStylesheetRestricted(xsltStylesheetPtr style, xmlDocPtr input, int parseOptions,
                                    xmlGenericErrorFunc onError, void *errorContext)
{
    xsltTransformContextPtr context = xsltNewTransformContext(style, input);
    if (!context)
        return nullptr;
    xsltSecurityPrefsPtr prefs = newRestrictiveXsltPrefs();
    if (!prefs || xsltSetCtxtSecurityPrefs(prefs, context) != 0) {
        xsltFreeTransformContext(context);
        if (prefs)
            xsltFreeSecurityPrefs(prefs);
        return nullptr;
    }
    xsltSetCtxtParseOptions(context, parseOptions);
    if (onError)
        xsltSetTransformErrorFunc(context, errorContext, onError);
    xmlDocPtr result = xsltApplyStylesheetUser(style, input, nullptr, nullptr, nullptr, context);
    const bool failed = context->state == XSLT_STATE_ERROR
        || context->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(context);
    xsltFreeSecurityPrefs(prefs);
    if (failed && result) {
        xmlFreeDoc(result);
        result = nullptr;
    }
    return result;
}

} // namespace XmlSupport
} // namespace DVCore

bool SDocument::transform(const QString &xmlPath, const QString &xslPath,
                          const QString &outputPath)
{
    ensureXsltSecured();
    Stylesheet stylesheet;
    stylesheet.style = compile(readFile(xslPath, StylesheetOptions));
    if (!stylesheet.style)
        return false;

    xmlDoc *input = readFile(xmlPath, SafeNoBlanksOptions);
    if (!input) {
        log_assert(QStringLiteral("Can't parse input xml file: ") + xmlPath, TransformContext);
        return false;
    }
    xmlDoc *result =
        applyStylesheetRestricted(stylesheet.style, input, StylesheetDocumentOptions);
    if (!result) {
        xmlFreeDoc(input);
        log_assert(QStringLiteral("Error during applying stylesheet: ") + xmlPath,
                   TransformContext);
        return false;
    }

    xmlChar *text = nullptr;
    int size = 0;
    bool written = xsltSaveResultToString(&text, &size, result, stylesheet.style) == 0;
    if (written) {
        const QByteArray bytes = text ? QByteArray(reinterpret_cast<const char *>(text), size)
                                      : QByteArray();
        written = writeFileSafely(outputPath, bytes);
    }
    if (text)
        xmlFree(text);
    xmlFreeDoc(result);
    xmlFreeDoc(input);
    if (!written)
        log_assert(QStringLiteral("Can't save output file"), TransformContext);
    return written;
}

SDocument *SDocument::createTransform(const SDocument *stylesheet)
{
    if (!stylesheet)
        return nullptr;
    ensureXsltSecured();
    xmlDoc *styleTree = stylesheet->document();
    if (!styleTree)
        return nullptr;
    // Compiled from a copy: the stylesheet document stays intact.
    Stylesheet compiled;
    compiled.style = compile(xmlCopyDoc(styleTree, 1));
    if (!compiled.style)
        return nullptr;
    xmlDoc *input = document();
    if (!input)
        return nullptr;
    xmlDoc *result =
        applyStylesheetRestricted(compiled.style, input, StylesheetDocumentOptions);
    if (!result) {
        log_assert(QStringLiteral("Error during applying stylesheet"),
                   QStringLiteral("SDocument::createTransform"));
        return nullptr;
    }
    return new SDocument(result, true);
}
