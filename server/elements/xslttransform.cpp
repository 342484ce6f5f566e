#include "server/elements/xslttransform.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filemanager.h"
#include "core/flow/xmlkey.h"
#include "core/metadata/xsltsupport_p.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

using namespace DVCore;

namespace {

const QString kCustom = QStringLiteral("XsltTransform::executeJobImplCustomPart");

// The job: no network, no entity substitution, no DTD loading.
constexpr int kJobOptions = XML_PARSE_NONET;
// The style sheet as libxslt reads style sheets itself (entities
// substituted, local DTDs for their declarations), without network.
constexpr int kStylesheetOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR
    | XML_PARSE_NOCDATA | XML_PARSE_NONET;
// Documents the style sheet reads with document().
constexpr int kDocumentOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

std::atomic<qint64> s_expansionLimit{qint64(64) << 20};

// Once per process, on the first tool made (the server makes its tools at
// start-up, before any job thread runs), and again (a no-op) before every
// style sheet is compiled.
void initialiseLibraries()
{
    XmlSupport::ensureXsltSecured();
}

// The first error of one parse, recorded through the parser context's own
// structured error handler (no process-wide handler is touched).
void recordParseError(void *data, xmlErrorPtr error)
{
    auto *context = static_cast<xmlParserCtxtPtr>(data);
    auto *text = context ? static_cast<QString *>(context->_private) : nullptr;
    if (!text || !text->isEmpty() || !error || error->level < XML_ERR_ERROR || !error->message)
        return;
    *text = QString::fromUtf8(error->message).trimmed();
}

// The messages of one transformation, through the transformation context's
// own error handler.
void recordTransformError(void *data, const char *format, ...)
{
    auto *text = static_cast<QString *>(data);
    if (!text || text->size() > 4096)
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *text += QString::fromUtf8(buffer);
}

xmlDocPtr parseFile(const QString &path, int options, QString *error)
{
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return nullptr;
    context->_private = error;
    context->sax->serror = recordParseError;
    xmlDocPtr doc =
        xmlCtxtReadFile(context, QFile::encodeName(path).constData(), nullptr, options);
    xmlFreeParserCtxt(context);
    return doc;
}

// Nodes plus characters of a node list, for the expansion bound.
qint64 weight(xmlNodePtr list)
{
    qint64 total = 0;
    std::vector<xmlNodePtr> pending;
    if (list)
        pending.push_back(list);
    while (!pending.empty()) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        for (; node; node = node->next) {
            ++total;
            if (node->content && node->type != XML_ENTITY_REF_NODE)
                total += qint64(xmlStrlen(node->content));
            if (node->type == XML_ELEMENT_NODE && node->children)
                pending.push_back(node->children);
        }
    }
    return total;
}

// Replaces every reference to an internal entity in the job's elements and
// attribute values by a copy of the entity's content, and drops every other
// reference (external entities, whose content is never read). The XSLT data
// model has no entity references: left in the tree, a copied reference would
// be written without its declaration. False when the copies would exceed
// `limit` (entities nested to blow up the tree).
bool expandEntities(xmlDocPtr doc, qint64 limit)
{
    qint64 used = 0;
    std::vector<xmlNodePtr> lists{doc->children};
    while (!lists.empty()) {
        xmlNodePtr node = lists.back();
        lists.pop_back();
        while (node) {
            if (node->type == XML_ENTITY_REF_NODE) {
                xmlNodePtr parent = node->parent;
                xmlNodePtr before = node->prev;
                xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
                xmlNodePtr copy = nullptr;
                if (entity
                    && (entity->etype == XML_INTERNAL_GENERAL_ENTITY
                        || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY)) {
                    copy = entity->children ? xmlDocCopyNodeList(doc, entity->children)
                                            : xmlStringGetNodeList(doc, entity->content);
                    used += weight(copy);
                    if (used > limit) {
                        xmlFreeNodeList(copy);
                        return false;
                    }
                }
                for (xmlNodePtr item = copy; item;) {
                    xmlNodePtr next = item->next;
                    xmlAddPrevSibling(node, item); // may merge text into its neighbour
                    item = next;
                }
                xmlUnlinkNode(node);
                xmlFreeNode(node);
                // Go on with the first copied node (it may hold references
                // itself), or with what followed the reference.
                node = before ? before->next : (parent ? parent->children : nullptr);
                continue;
            }
            if (node->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attribute = node->properties; attribute;
                     attribute = attribute->next) {
                    if (attribute->children)
                        lists.push_back(attribute->children);
                }
                if (node->children)
                    lists.push_back(node->children);
            }
            node = node->next;
        }
    }
    return true;
}

// The result in the style sheet's output form, written through a temporary
// file of its own that replaces the target in one step.
bool saveResult(xmlDocPtr result, xsltStylesheetPtr style, const QString &path)
{
    xmlChar *text = nullptr;
    int size = 0;
    if (xsltSaveResultToString(&text, &size, result, style) != 0)
        return false;
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved && text && size > 0)
        saved = file.write(reinterpret_cast<const char *>(text), size) == size;
    if (text)
        xmlFree(text);
    return saved && file.commit();
}

} // namespace

XsltTransform::XsltTransform()
{
    initialiseLibraries();
    m_ready = true;
}

// The libraries' global state stays: other threads use libxml2.
XsltTransform::~XsltTransform() = default;

QString XsltTransform::getName()
{
    return QStringLiteral("XSLTTransform");
}

QString XsltTransform::getShortName()
{
    return QStringLiteral("XSLT transform");
}

qint64 XsltTransform::entityExpansionLimit()
{
    return s_expansionLimit.load();
}

void XsltTransform::setEntityExpansionLimit(qint64 limit)
{
    s_expansionLimit.store(limit);
}

QString XsltTransform::outputName(const QString &jobName, const QString &fileType)
{
    if (fileType.isEmpty())
        return jobName;
    // The type comes from the element's text: it must not make the name a
    // path.
    return QFileInfo(jobName).completeBaseName() + QLatin1Char('.')
        + FileManager::fixupUnallowedSymbols(fileType, true, true);
}

int XsltTransform::executeJobImplCustomPart(const Flow *flow, const IJT *ticket,
                                            IJTAction action, ToolInfo *info,
                                            ILogInterface *log)
{
    Q_UNUSED(flow)
    Q_UNUSED(action)
    initialiseLibraries();
    if (log)
        log->log(SevProgress, QStringLiteral("Performing XSLT transformation..."), false);

    const FlowObject &element = info->toolObject;
    const QString stylesheet = element.getFieldAsString(XMLKey::XSLTSTYLESHEET, ticket, log);
    if (stylesheet.isEmpty() || !QFileInfo::exists(stylesheet)) {
        if (log)
            log->log(SevError, QStringLiteral("XSLT stylesheet '%1' does not exist"), stylesheet,
                     true);
        return 2;
    }
    const QString fileType = element.getFieldAsString(XMLKey::XSLTOUTPUTFILETYPE);
    if (fileType.isEmpty())
        log_debug(QStringLiteral("Missing XSLT output file type"), kCustom);

    const QString source = info->sourceFile;
    const QString name = outputName(QFileInfo(source).fileName(), fileType);
    const QString output = QDir::toNativeSeparators(
        QDir(info->tempFolder).absoluteFilePath(getName() + QLatin1Char('_') + name));

    QString parseError;
    xmlDocPtr styleDocument = parseFile(stylesheet, kStylesheetOptions, &parseError);
    xsltStylesheetPtr style = styleDocument ? xsltParseStylesheetDoc(styleDocument) : nullptr;
    if (!style) {
        if (styleDocument)
            xmlFreeDoc(styleDocument); // left to the caller when compiling fails
        if (!parseError.isEmpty())
            log_debug(parseError, kCustom);
        if (log)
            log->log(SevError, QStringLiteral("Can't parse XSLT stylesheet '%1'"), stylesheet,
                     true);
        return 2;
    }

    bool transformed = false;
    parseError.clear();
    xmlDocPtr input = parseFile(source, kJobOptions, &parseError);
    if (input && !expandEntities(input, entityExpansionLimit())) {
        parseError = QStringLiteral("Entity references expand beyond the limit");
        xmlFreeDoc(input);
        input = nullptr;
    }
    if (!input) {
        if (!parseError.isEmpty())
            log_debug(parseError, kCustom);
        if (log)
            log->log(SevError, QStringLiteral("Can't parse input XML file '%1'"), source, true);
    } else {
        QString transformErrors;
        xmlDocPtr result = XmlSupport::applyStylesheetRestricted(
            style, input, kDocumentOptions, recordTransformError, &transformErrors);
        if (!result) {
            if (!transformErrors.isEmpty())
                log_debug(transformErrors.trimmed(), kCustom);
            if (log)
                log->log(SevError, QStringLiteral("Error while applying stylesheet to file '%1'"),
                         source, true);
        } else {
            transformed = saveResult(result, style, output);
            xmlFreeDoc(result);
            if (!transformed && log)
                log->log(SevError, QStringLiteral("Can't save output file '%1'"), output, true);
        }
        xmlFreeDoc(input);
    }
    xsltFreeStylesheet(style); // frees its document too
    if (!transformed)
        return 2;

    info->outputFiles.append(output);
    info->outputNames.append(name);
    if (log && QFileInfo::exists(output))
        log->log(SevInfo, QStringLiteral("XML file '%1' successfully transformed"), source, false);
    return 0;
}
