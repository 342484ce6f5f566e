#include "core/jobs/ijt.h"
#include "core/files/pathnames.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/environment/logrecord.h"
#include "core/files/damagedfile.h"
#include "core/files/filehandler.h"
#include "core/files/filehandler_p.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/pathtext_p.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijtcache.h"
#include "core/jobs/jobdbmanager.h"
#include "core/jobs/jobfamilieshandler.h"
#include "core/jobs/jobqueue.h"
#include "core/jobs/progressinfomanager.h"
#include "core/jobs/ticketfile_p.h"
#include "core/metadata/metadatamanager.h"
#include "core/metadata/xmlsupport_p.h"
#include <QDir>
#include <QDomNamedNodeMap>
#include <QDomNode>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QHash>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace DVCore {

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
const QString kJobStateTimeFormat = QStringLiteral("yyyy-MM-dd'T'hh:mm:ss.zzz'Z'");
const QString kTicketSuffix = QStringLiteral(".ijt");
const QString kMissingMaster = QStringLiteral("Missing master section in IJT");
const QString kMissingDatasets = QStringLiteral("Missing datasets section in IJT");
const QString kMissingActionList = QStringLiteral("Missing actionlist section in IJT");
const QString kMissingOccurrences = QStringLiteral("Missing occurrence list section in IJT");
const QString kMissingMetadata = QStringLiteral("Missing metadata section in IJT");

// Names of the ticket that the vocabulary does not carry.
const QString kName = QStringLiteral("Name");
const QString kProblemJobDetails = QStringLiteral("ProblemJobDetails");
const QString kProblemActionId = QStringLiteral("ProblemActionId");
const QString kProblemElementId = QStringLiteral("ProblemElementId");
const QString kProblemFlowId = QStringLiteral("ProblemFlowId");
const QString kRetryFolderId = QStringLiteral("RetryFolderId");
const QString kRetryJobPath = QStringLiteral("RetryJobPath");
const QString kProblemMessage = QStringLiteral("ProblemMessage");
const QString kProblemModule = QStringLiteral("ProblemModule");
const QString kProblemTime = QStringLiteral("ProblemTime");
const QString kPathInProblemJobFolder = QStringLiteral("PathInProblemJobFolder");
const QString kRetryAsked = QStringLiteral("RetryAsked");
const QString kLogMessage = QStringLiteral("LogMessage");
const QString kJdf = QStringLiteral("JDF");
const QString kXmp = QStringLiteral("XMP");
const QString kXml = QStringLiteral("XML");
const QString kOpaque = QStringLiteral("Opaque");
const QString kDat = QStringLiteral("DAT");
const QString kEmbedded = QStringLiteral("Embedded");

// The process-wide tickets folder.
QMutex g_dirMutex; // guards g_ticketsDir and g_knownSubdirs
QString g_ticketsDir;
// Sub-folders of the tickets folder seen to exist, by the character that
// names them, so that a ticket's path costs no look at the disk and no
// path arithmetic. One removed afterwards shows when a save can't create
// its file there; the save then makes it again.
QHash<QChar, QString> g_knownSubdirs;
// Changes with every setDir: a ticket's path made before is made again.
std::atomic<quint64> g_dirGeneration{1};

// Why a ticket file did not load. Only a file proven not to be a ticket
// (ParseError, WrongRoot) may be set aside; every other failure may be
// transient and leaves the file alone.
enum class LoadOutcome { Loaded, NoPath, Missing, OpenFailed, ParseError, WrongRoot };

QString typeName(MetadataType type)
{
    switch (type) {
    case MetadataXML:
        return kXml;
    case MetadataJDF:
        return kJdf;
    case MetadataXMP:
        return kXmp;
    case MetadataOpaque:
        return kOpaque;
    }
    return kDat;
}

// The dataset type of an entry's "Type" (exact); false for any other text.
bool typeFromName(const QString &name, MetadataType &type)
{
    if (name == kXml)
        type = MetadataXML;
    else if (name == kJdf)
        type = MetadataJDF;
    else if (name == kXmp)
        type = MetadataXMP;
    else if (name == kOpaque)
        type = MetadataOpaque;
    else
        return false;
    return true;
}

// Replaces the element's first child by one text node holding `text`.
void setElementText(SNode element, const QString &text)
{
    if (element.isNull())
        return;
    // The common field, one text: the text node takes the new text. (A
    // blank one is no child to firstChild(), and stayed before the new.)
    xmlNode *only = element.node()->children;
    if (only && only->type == XML_TEXT_NODE && !only->next) {
        SNode(only).setData(text);
        return;
    }
    const SNode first = element.firstChild();
    if (!first.isNull())
        element.removeChild(first);
    SDocument document = element.getOwnerDocument();
    element.appendChild(document.createText(text));
}

// A deep copy of the document's root in a new document owned by the caller.
SDocument *copyDocument(const SDocument *source)
{
    auto *copy = new SDocument();
    if (!source)
        return copy;
    const SElement root = source->getDocumentElement();
    if (!root.isNull()) {
        if (xmlNode *node = copy->cloneNode(root, true))
            copy->setDocumentElement(SNode(node));
    }
    return copy;
}

// A ticket file name is "<job id>.ijt"; nothing else names a ticket, and
// a path is built only from such a name.
bool isTicketFileName(const QString &fileName)
{
    return fileName.size() == 9 && fileName.endsWith(kTicketSuffix)
        && FileManager::isJobId(fileName.left(5));
}

// Reads the ticket file into `bytes` (see TicketFile::read).
LoadOutcome readTicketFile(const QString &path, QByteArray &bytes)
{
    switch (TicketFile::read(path, bytes)) {
    case TicketFile::ReadOutcome::Read:
        return LoadOutcome::Loaded;
    case TicketFile::ReadOutcome::NoPath:
        return LoadOutcome::NoPath;
    case TicketFile::ReadOutcome::Missing:
        return LoadOutcome::Missing;
    case TicketFile::ReadOutcome::Failed:
        break;
    }
    return LoadOutcome::OpenFailed;
}

// The value of a text-holding node (a text, comment, CDATA section or
// processing instruction) as TicketFile::unescapedValue gives it.
void unescapeNode(xmlNode *node)
{
    if (!node->content)
        return;
    const QByteArray value(reinterpret_cast<const char *>(node->content));
    const QByteArray plain = TicketFile::unescapedValue(value);
    if (plain != value)
        xmlNodeSetContent(node, reinterpret_cast<const xmlChar *>(plain.constData()));
}

// A ticket read from a file written escaped (see TicketFile::fileText)
// gets back its every text and attribute value as it was, and loses the
// mark: the document holds what was saved.
void unescapeTicket(SDocument &document)
{
    SElement root = document.getDocumentElement();
    const QString mark = QString::fromLatin1(TicketFile::kEscapedMark);
    if (root.isNull() || root.attribute(mark) != QLatin1String("1"))
        return;
    root.removeAttrubute(mark);
    // Iteratively: a hostile ticket may nest deeper than the stack.
    std::vector<xmlNode *> pending{root.node()};
    while (!pending.empty()) {
        xmlNode *node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            unescapeNode(node);
            break;
        case XML_ELEMENT_NODE:
            for (xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
                for (xmlNode *text = attribute->children; text; text = text->next)
                    if (text->type == XML_TEXT_NODE)
                        unescapeNode(text);
            }
            for (xmlNode *child = node->children; child; child = child->next)
                pending.push_back(child);
            break;
        default:
            break;
        }
    }
}

// Parses ticket bytes into the document; logs as the ticket load does.
LoadOutcome parseTicket(const QByteArray &bytes, SDocument &document, const QString &path)
{
    if (!document.setContent(bytes, false)) {
        log_assert(QStringLiteral("Parse error: "), QStringLiteral("IJT::load"));
        return LoadOutcome::ParseError;
    }
    if (document.getDocumentElement().localName() != XMLKey::IJT) {
        log_assert(QStringLiteral("The file is not a IJT file: ") + path,
                   QStringLiteral("IJT::load"));
        return LoadOutcome::WrongRoot;
    }
    unescapeTicket(document);
    return LoadOutcome::Loaded;
}

// Renames a ticket file that is proven bad out of the way (nothing is
// deleted), unless it was rewritten since it was read.
void setTicketAside(const QString &path, const QByteArray &badBytes)
{
    QString aside;
    {
        QWriteLocker locker(&TicketFile::renameLock());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != badBytes)
            return;
        file.close();
        aside = setAsideDamagedFile(path, AsideName::Stamped, &badBytes);
    }
    if (aside.isEmpty())
        log_error(QStringLiteral("Can't set the damaged IJT file aside: ") + path,
                  QStringLiteral("IJT::open"));
    else
        log_error(QStringLiteral("The damaged IJT file was set aside as: ") + aside,
                  QStringLiteral("IJT::open"));
}

void replaceInText(QString &text, const QString &oldText, const QString &newText)
{
    text = replaceFolderPath(text, oldText, newText);
}

// The walk of updatePath over the XML tree.
void walk(SNode node, const QString &oldText, const QString &newText)
{
    if (node.isNull())
        return;
    if (node.isCharacterData()) {
        QString text = node.value();
        replaceInText(text, oldText, newText);
        node.setData(text);
    } else if (node.isElement()) {
        const QList<SAttribute> attributes = node.toElement().attributes();
        for (SAttribute attribute : attributes) {
            QString value = attribute.value();
            replaceInText(value, oldText, newText);
            attribute.setValue(value);
        }
    }
    const QList<SNode> children = node.childNodes();
    for (int i = 0; i < children.size(); ++i) {
        // The first child, then only the elements that follow it.
        if (i == 0 || children.at(i).isElement())
            walk(children.at(i), oldText, newText);
    }
}

void walk(QDomNode node, const QString &oldText, const QString &newText)
{
    if (node.isNull())
        return;
    if (node.isCharacterData()) {
        QDomCharacterData data = node.toCharacterData();
        QString text = data.data();
        replaceInText(text, oldText, newText);
        data.setData(text);
    } else if (node.isElement()) {
        const QDomNamedNodeMap attributes = node.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            QDomAttr attribute = attributes.item(i).toAttr();
            QString value = attribute.value();
            replaceInText(value, oldText, newText);
            attribute.setValue(value);
        }
    }
    const QDomNode first = node.firstChild();
    walk(first, oldText, newText);
    for (QDomNode sibling = first.nextSiblingElement(); !sibling.isNull();
         sibling = sibling.nextSiblingElement())
        walk(sibling, oldText, newText);
}

// A new unique prefix from the counter store (through the file manager).
// The name generated for an empty name is the bare "_XXXXX_", which
// FileManager::getPrefix does not take (it wants a name after the prefix),
// so the five characters are read directly.
QString freshPrefix()
{
    const QString generated = FileManager::instance()->generateFileName(QString(), false, false);
    const QString prefix = generated.mid(1, 5);
    return generated.size() == 7 && FileManager::isJobId(prefix) ? prefix : QString();
}

QString fileNameOf(const QString &path)
{
    return PathNames::fileName(path);
}

// The save watch of the calling thread, if any (see IJT::SaveWatch).
thread_local IJT::SaveWatch *t_saveWatch = nullptr;

// The raw text SNode::value() trims: the element's first child, when text.
const char *plainText(const xmlNode *element)
{
    const xmlNode *first = element ? element->children : nullptr;
    if (!first || first->type != XML_TEXT_NODE || !first->content)
        return "";
    return reinterpret_cast<const char *>(first->content);
}

// Whether the action element `action` has the id `id`: 1 yes, 0 no, -1
// when the long way must tell.
int plainIdIs(const xmlNode *action, const char *id)
{
    static const QByteArray name = XMLKey::ID_.toUtf8();
    return XmlSupport::plainAttributeIs(action, reinterpret_cast<const xmlChar *>(name.constData()),
                                        id);
}

// Whether an element follows `node` among its siblings.
bool elementFollows(const xmlNode *node)
{
    for (const xmlNode *next = node->next; next; next = next->next) {
        if (next->type == XML_ELEMENT_NODE)
            return true;
    }
    return false;
}

// `name` (a ticket file name) in the tickets sub-folder `sub`, an absolute
// clean path as getIJTSubdir gives it: what QDir(sub).absoluteFilePath(name)
// gives, without the folder's look-up.
QString pathInSubdir(const QString &sub, const QString &name)
{
    return sub.endsWith(QLatin1Char('/')) ? sub + name : sub + QLatin1Char('/') + name;
}

// The file name of `path` up to its first dot, as QFileInfo::baseName().
QString baseNameOf(const QString &path)
{
    const qsizetype start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.indexOf(QLatin1Char('.'), start);
    return path.mid(start, dot < 0 ? -1 : dot - start);
}

} // namespace

xmlNode *IJT::masterNode() const
{
    const quint64 version =
        XmlSupport::structureVersion(m_pDocument ? m_pDocument->document() : nullptr);
    if (version == 0 || version != m_MasterLook.version) {
        m_MasterLook = MasterLook();
        const xmlNode *top = root().node();
        m_MasterLook.section = XmlSupport::firstChildElementOf(top, XMLKey::MASTER);
        m_MasterLook.actions = XmlSupport::firstChildElementOf(top, XMLKey::ACTIONLIST);
        m_MasterLook.version = version; // 0: looked for again next time
    }
    return m_MasterLook.section;
}

xmlNode *IJT::actionListNode() const
{
    masterNode();
    return m_MasterLook.actions;
}

xmlNode *IJT::masterFieldNode(const QString &name) const
{
    xmlNode *section = masterNode();
    if (!section)
        return nullptr;
    MasterLook &look = m_MasterLook;
    for (int i = 0; i < look.count; ++i) {
        if (look.names[i] == name)
            return look.fields[i];
    }
    xmlNode *field = XmlSupport::firstChildElementOf(section, name);
    if (look.version != 0 && look.count < MasterLook::kFields) {
        look.names[look.count] = name;
        look.fields[look.count] = field;
        ++look.count;
    }
    return field;
}

// ------------------------------------------------------------ construction

IJT::IJT()
    : m_pDocument(new SDocument())
{
    m_pDocument->setDocumentElement(m_pDocument->createElement(XMLKey::IJT));
    JobFamiliesHandler::instance()->addIJT(this);
}

IJT::IJT(const IJT &other)
    : m_Keys(other.m_Keys)
    , m_PriorityValid(other.m_PriorityValid)
    , m_ArrivalStampValid(other.m_ArrivalStampValid)
    , m_FlowIdValid(other.m_FlowIdValid)
    , m_ActionValid(other.m_ActionValid)
    , m_pDocument(copyDocument(other.m_pDocument))
{
    JobFamiliesHandler::instance()->addIJT(this);
}

IJT &IJT::operator=(const IJT &other)
{
    if (this == &other)
        return *this;
    SDocument *copy = copyDocument(other.m_pDocument);
    delete m_pDocument;
    m_pDocument = copy;
    m_Loaded = true;
    m_SeenPath.clear();
    m_PlacedPath.clear();
    setData(other.m_pData);
    return *this;
}

IJT::~IJT()
{
    // A ticket still waiting in a queue (deleted by someone other than the
    // queue) leaves it first, so the queue keeps no dangling pointer.
    if (IJTQueue *queue = m_Place.queue.load(std::memory_order_acquire))
        queue->forget(this);
    JobFamiliesHandler::instance()->revomeIJT(this);
    if (!m_FilePath.isEmpty())
        IJTCache::instance()->remove(m_FilePath);
    delete m_pDocument;
}

IJT *IJT::createEmptyIJT()
{
    IJT *ticket = new IJT();
    SElement root = ticket->root();
    const QString sections[] = {XMLKey::MASTER,     XMLKey::METADATA, XMLKey::ACTIONLIST,
                                XMLKey::AUDITPOOL,  XMLKey::DATASETS, XMLKey::OCCURRENCELIST};
    for (const QString &section : sections)
        root.appendChild(ticket->m_pDocument->createElement(section));
    ticket->setState(IJTStateUnknown);
    return ticket;
}

IJT *IJT::createIJT(const QString &originalFileName, const FileManager *fileManager,
                    const Flow *flow)
{
    IJT *ticket = createEmptyIJT();
    ticket->setOriginalFileName(originalFileName);
    if (flow) {
        ticket->setFlowId(flow->getId());
        ticket->setFlowName(flow->getFlowName());
    }
    if (fileManager) {
        // Without a counter store there is no stamp to give: the ticket
        // gets none rather than a made-up one that could repeat.
        if (CountManager *counters = fileManager->countManager())
            ticket->setArrivalStamp(counters->getNextArrivalStamp());
        else
            log_assert(QStringLiteral("No counter store to draw an arrival stamp from"),
                       QStringLiteral("IJT::createIJT"));
    }
    ticket->setPriority(0);
    ticket->setFamilyID(QString());
    return ticket;
}

IJT *IJT::clone() const
{
    // The copy constructor copies the document once and registers the copy
    // with the families once. The copy reads its queue keys from its own
    // document when first asked (the original's kept ones may predate an
    // edit made directly in the document).
    IJT *copy = new IJT(*this);
    copy->invalidateCaches();
    copy->m_pData = m_pData;
    return copy;
}

IJT *IJT::createUpdated() const
{
    return clone();
}

SElement IJT::root() const
{
    return m_pDocument->getDocumentElement();
}

void IJT::invalidateCaches()
{
    m_PriorityValid = false;
    m_ArrivalStampValid = false;
    m_FlowIdValid = false;
    m_ActionValid = false;
}

const IJT::QueueKeys &IJT::queueKeys()
{
    if (!m_PriorityValid || !m_ArrivalStampValid || !m_FlowIdValid || !m_ActionValid)
        readKeys();
    return m_Keys;
}

const QString &IJT::queueFlowId()
{
    if (!m_FlowIdValid) {
        const SElement top = root();
        m_Keys.flowId = top.isNull() ? QString() : top.attribute(XMLKey::FLOWID);
        m_FlowIdValid = !top.isNull();
    }
    return m_Keys.flowId;
}

void IJT::readKeys()
{
    // Only what is there is kept; the rest reads as 0 or empty for now.
    queueFlowId();
    const SNode section(masterNode());
    if (section.isNull()) {
        if (!m_PriorityValid)
            m_Keys.priority = 0;
        if (!m_ArrivalStampValid)
            m_Keys.arrivalStamp = 0;
    } else {
        getPriority(); // the section is there: both read quietly
        getArrivalStamp();
    }
    if (!m_ActionValid)
        readActionKeys();
}

void IJT::readActionKeys()
{
    const SElement top = root();
    // Both sections present: finding the active action logs nothing.
    const bool readable = !top.isNull() && masterNode()
        && !top.firstChildElement(XMLKey::ACTIONLIST).isNull();
    const IJTAction action = readable ? std::as_const(*this).getActiveAction() : IJTAction();
    m_Keys.actionType = action.getProperty(XMLKey::TYPE);
    m_Keys.elementId = action.getProperty(XMLKey::OBJECTID);
    m_ActionValid = readable;
}

void IJT::keysChanged()
{
    if (IJTQueue *queue = m_Place.queue.load(std::memory_order_acquire))
        queue->refile(this);
}

// ----------------------------------------------------------- file location

void IJT::setDir(const QString &dir)
{
    QMutexLocker locker(&g_dirMutex);
    g_ticketsDir = dir;
    g_knownSubdirs.clear();
    g_dirGeneration.fetch_add(1, std::memory_order_acq_rel);
}

QString IJT::getDir()
{
    QMutexLocker locker(&g_dirMutex);
    return g_ticketsDir;
}

QString IJT::formatFileName(const QString &name, bool isPath)
{
    const QString prefix = FileManager::getPrefix(isPath ? fileNameOf(name) : name);
    return prefix.isEmpty() ? QString() : prefix + kTicketSuffix;
}

QString IJT::getIJTSubdir(const QString &fileName)
{
    const QString place = QStringLiteral("IJT::getIJTSubdir");
    if (!isTicketFileName(fileName)) {
        log_assert(QStringLiteral("Invalid IJT file name: ") + fileName, place);
        return QString();
    }
    const QChar subChar = fileName.at(2);
    QString tickets;
    {
        QMutexLocker locker(&g_dirMutex);
        const auto known = g_knownSubdirs.constFind(subChar);
        if (known != g_knownSubdirs.cend())
            return *known;
        tickets = g_ticketsDir;
    }
    if (tickets.isEmpty()) {
        log_assert(QStringLiteral("Can't create tickets subfolder"), place);
        return QString();
    }
    const QString sub = QString(subChar);
    const QDir ticketsDir(tickets);
    const QString subPath = QDir(ticketsDir.absoluteFilePath(sub)).absolutePath();
    // One level only, and only inside an existing tickets folder.
    if (!QFileInfo(subPath).isDir()
        && (!ticketsDir.exists()
            || !ticketsDir.mkdir(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadGroup | QFile::ExeGroup))) {
        if (!QFileInfo(subPath).isDir()) { // another thread may have made it
            log_assert(QStringLiteral("Can't create tickets subfolder"), place);
            return QString();
        }
    }
    // The sub-folder's name lies in the tickets folder: a flush of the
    // tickets written into the sub-folder does not put it on the disk, and
    // after a power cut the sub-folder could be gone with them. It is known
    // (and not flushed again) once its name is on the disk.
    if (!FileHandler::syncFolder(tickets)) {
        log_assert(QStringLiteral("Can't create tickets subfolder"), place);
        return QString();
    }
    QMutexLocker locker(&g_dirMutex);
    // Only for the tickets folder it was found in.
    if (g_ticketsDir == tickets)
        g_knownSubdirs.insert(subChar, subPath);
    return subPath;
}

QString IJT::getFileName(bool absolute) const
{
    const QString active = getActiveFileName();
    // Read before the path is made: a setDir meanwhile makes it again.
    const quint64 generation = g_dirGeneration.load(std::memory_order_acquire);
    if (absolute && m_TicketPath.generation == generation && !m_TicketPath.path.isEmpty()
        && m_TicketPath.active == active)
        return m_TicketPath.path;
    const QString name = formatFileName(active, true);
    if (name.isEmpty())
        return QString();
    // Only a folder that exists (or was seen to) comes back.
    const QString sub = getIJTSubdir(name);
    if (sub.isEmpty())
        return QString();
    if (!absolute)
        return name;
    m_TicketPath = TicketPathLook{generation, active, pathInSubdir(sub, name)};
    return m_TicketPath.path;
}

QString IJT::getJobId() const
{
    const QString active = getActiveFileName();
    if (active.isEmpty())
        return QString();
    return FileManager::getPrefix(fileNameOf(active));
}

QString IJT::jobIdQuiet() const
{
    const QString active = QString::fromUtf8(plainText(masterFieldNode(XMLKey::ACTIVEFILENAME)));
    return active.isEmpty() ? QString() : FileManager::getPrefix(fileNameOf(active));
}

bool IJT::familyKeyUnchanged(quint64 registry) const
{
    if (registry == 0 || m_FamilyKey.registry != registry)
        return false;
    // The raw texts the family id and the job id are read from, found as
    // getFamilyID() and jobIdQuiet() find them.
    return m_FamilyKey.family == plainText(masterFieldNode(XMLKey::FAMILYID))
        && m_FamilyKey.active == plainText(masterFieldNode(XMLKey::ACTIVEFILENAME));
}

void IJT::keepFamilyKey(quint64 registry)
{
    m_FamilyKey.family = plainText(masterFieldNode(XMLKey::FAMILYID));
    m_FamilyKey.active = plainText(masterFieldNode(XMLKey::ACTIVEFILENAME));
    m_FamilyKey.registry = registry;
}

// ---------------------------------------------------------- load and save

bool IJT::load(const QString &path)
{
    QByteArray bytes;
    return loadFile(path, bytes) == int(LoadOutcome::Loaded);
}

int IJT::loadFile(const QString &path, QByteArray &bytes)
{
    const QString place = QStringLiteral("IJT::load");
    const LoadOutcome read = readTicketFile(path, bytes);
    switch (read) {
    case LoadOutcome::NoPath:
        return int(read);
    case LoadOutcome::Missing:
        log_debug(QStringLiteral("IJT file does not exist: ") + path, place);
        return int(read);
    case LoadOutcome::OpenFailed:
        log_assert(QStringLiteral("Failed open file: ") + path, place);
        return int(read);
    default:
        break;
    }
    return parseLoaded(path, bytes);
}

int IJT::parseLoaded(const QString &path, const QByteArray &bytes)
{
    const LoadOutcome parsed = parseTicket(bytes, *m_pDocument, path);
    if (parsed != LoadOutcome::Loaded)
        return int(parsed);
    m_SeenPath.clear();
    m_PlacedPath.clear();
    invalidateCaches();
    JobFamiliesHandler::instance()->checkIJT(this);
    keysChanged();
    return int(LoadOutcome::Loaded);
}

void IJT::setItemSeen(const QString &path, bool folder)
{
    m_SeenPath = path;
    m_SeenFolder = folder;
}

bool IJT::takeItemSeen(const QString &path, bool &folder) const
{
    if (m_SeenPath.isEmpty() || m_SeenPath != path)
        return false;
    folder = m_SeenFolder;
    m_SeenPath.clear();
    return true;
}

void IJT::setPlaced(const QString &path, const struct stat &look, bool withoutCompanion)
{
    m_PlacedPath = path;
    m_PlacedAt = std::chrono::steady_clock::now();
    m_PlacedLook = look;
    m_PlacedWithoutCompanion = withoutCompanion;
}

bool IJT::takePlaced(const QString &path, std::chrono::milliseconds within, struct stat &look,
                     bool &withoutCompanion) const
{
    if (m_PlacedPath.isEmpty() || m_PlacedPath != path)
        return false;
    m_PlacedPath.clear();
    if (std::chrono::steady_clock::now() - m_PlacedAt > within)
        return false;
    look = m_PlacedLook;
    withoutCompanion = m_PlacedWithoutCompanion;
    return true;
}

IJT *IJT::open(const QString &name, bool absolute, bool deferLoad)
{
    return openFiltered(name, absolute, deferLoad, nullptr);
}

IJT *IJT::openHolding(const QString &name, bool absolute, const QString &text)
{
    const QByteArray wanted = text.toUtf8();
    return openFiltered(name, absolute, false, &wanted);
}

namespace {

// The path open() reads for `name`; empty when it has none.
QString ticketPathOf(const QString &name, bool absolute)
{
    if (absolute)
        return name;
    const QString sub = IJT::getIJTSubdir(name);
    return sub.isEmpty() ? QString() : QDir(sub).absoluteFilePath(name);
}

// The states stateOf() read, by path, each with the mark taken before its
// read. Bounded: when full it starts afresh. The bound is far above the
// jobs that wait in the checkpoints of a busy shop (clients poll their
// lists, and a list longer than the bound would read every ticket anew at
// every poll), at some 200 bytes an entry.
class ReadStates
{
public:
    bool find(const QString &path, const TicketFile::Mark &now, IJTState &state)
    {
        QReadLocker locker(&m_lock);
        return findHeld(path, now, state);
    }

    // find() for each path whose mark is known (size >= 0), under one
    // hold of the lock; `found[i]` tells whether `states[i]` was kept.
    void findAll(const QStringList &paths, const QList<TicketFile::Mark> &marks,
                 QList<IJTState> &states, QList<bool> &found)
    {
        QReadLocker locker(&m_lock);
        for (qsizetype i = 0; i < paths.size(); ++i)
            found[i] = marks[i].size >= 0 && findHeld(paths[i], marks[i], states[i]);
    }

    void keep(const QString &path, const TicketFile::Mark &before, IJTState state)
    {
        QWriteLocker locker(&m_lock);
        keepHeld(path, before, state);
    }

    // keep() for each path at `at`, under one hold of the lock.
    void keepAll(const QStringList &paths, const QList<TicketFile::Mark> &marks,
                 const QList<IJTState> &states, const QList<qsizetype> &at)
    {
        if (at.isEmpty())
            return;
        QWriteLocker locker(&m_lock);
        for (const qsizetype i : at)
            keepHeld(paths[i], marks[i], states[i]);
    }

private:
    bool findHeld(const QString &path, const TicketFile::Mark &now, IJTState &state) const
    {
        const auto it = m_states.constFind(path);
        if (it == m_states.cend() || it->mark != now)
            return false;
        state = it->state;
        return true;
    }

    void keepHeld(const QString &path, const TicketFile::Mark &before, IJTState state)
    {
        if (m_states.size() >= kMost && !m_states.contains(path))
            m_states.clear();
        m_states.insert(path, Read{before, state});
    }

    static constexpr int kMost = 65536;
    struct Read
    {
        TicketFile::Mark mark;
        IJTState state;
    };
    // Readers of kept states (the clients' polls, many at once) share it.
    QReadWriteLock m_lock; // guards m_states
    QHash<QString, Read> m_states;
};

ReadStates &readStates()
{
    static ReadStates states;
    return states;
}

} // namespace

bool IJT::stateOf(const QString &name, bool absolute, IJTState &state)
{
    const QString path = ticketPathOf(name, absolute);
    if (path.isEmpty())
        return false;
    const TicketFile::Mark before = TicketFile::mark(path);
    if (before.size >= 0 && readStates().find(path, before, state))
        return true;
    const std::unique_ptr<IJT> ticket(openFiltered(path, true, false, nullptr));
    if (!ticket)
        return false;
    state = ticket->getState();
    if (before.size >= 0)
        readStates().keep(path, before, state);
    return true;
}

QList<bool> IJT::statesOf(const QStringList &names, QList<IJTState> &states)
{
    const qsizetype count = names.size();
    states = QList<IJTState>(count, IJTStateUnknown);
    QList<bool> found(count, false);
    QStringList paths;
    paths.reserve(count);
    // One look-up of a sub-folder per letter, not per ticket.
    QHash<QChar, QString> subdirs;
    for (const QString &name : names) {
        if (!isTicketFileName(name)) {
            paths.append(QString());
            continue;
        }
        const QChar letter = name.at(2);
        auto sub = subdirs.find(letter);
        if (sub == subdirs.end())
            sub = subdirs.insert(letter, getIJTSubdir(name));
        paths.append(sub->isEmpty() ? QString() : *sub + QLatin1Char('/') + name);
    }
    QList<TicketFile::Mark> marks;
    marks.reserve(count);
    for (const QString &path : std::as_const(paths))
        marks.append(TicketFile::mark(path));
    readStates().findAll(paths, marks, states, found);
    QList<qsizetype> read;
    for (qsizetype i = 0; i < count; ++i) {
        if (found[i] || paths[i].isEmpty())
            continue;
        const std::unique_ptr<IJT> ticket(openFiltered(paths[i], true, false, nullptr));
        if (!ticket)
            continue;
        states[i] = ticket->getState();
        found[i] = true;
        if (marks[i].size >= 0)
            read.append(i);
    }
    readStates().keepAll(paths, marks, states, read);
    return found;
}

IJT *IJT::openFiltered(const QString &name, bool absolute, bool deferLoad,
                       const QByteArray *holding)
{
    const QString path = ticketPathOf(name, absolute);
    if (path.isEmpty())
        return nullptr;
    QByteArray bytes;
    if (holding) {
        // Read first: a text without the wanted bytes is never parsed. A
        // file that can't be read is loaded as open() does, for its message.
        if (readTicketFile(path, bytes) == LoadOutcome::Loaded && !bytes.contains(*holding))
            return nullptr;
    }
    IJT *ticket = new IJT();
    ticket->m_FilePath = path;
    if (deferLoad) {
        ticket->m_Loaded = false;
        return ticket;
    }
    const auto outcome = LoadOutcome(holding && !bytes.isEmpty() ? ticket->parseLoaded(path, bytes)
                                                                 : ticket->loadFile(path, bytes));
    if (outcome == LoadOutcome::Loaded)
        return ticket;
    delete ticket;
    // Only content that is proven not to be a ticket goes aside; a file
    // that is missing or could not be read this time stays as it is.
    if (outcome == LoadOutcome::ParseError || outcome == LoadOutcome::WrongRoot)
        setTicketAside(path, bytes);
    return nullptr;
}

namespace {

std::atomic<IJT::SavedListener> g_savedListener{nullptr};

void tellSaved(const QString &path)
{
    if (const IJT::SavedListener listener = g_savedListener.load(std::memory_order_acquire))
        listener(path);
}

} // namespace

void IJT::setSavedListener(SavedListener listener)
{
    g_savedListener.store(listener, std::memory_order_release);
}

bool IJT::save(const QString &name, bool absolute, bool overwrite, SaveDurability durability)
{
    const QString place = QStringLiteral("IJT::save");
    if (name.isEmpty()) {
        log_assert(QStringLiteral("Empty IJT file name"), place);
        return false;
    }
    QString target = name;
    if (!absolute) {
        const QString sub = getIJTSubdir(name);
        if (sub.isEmpty())
            return false;
        target = pathInSubdir(sub, name);
    }
    // Absolute and clean, as QFileInfo gives it (which keeps a trailing
    // separator); a path already so is taken as it is.
    target = target.endsWith(QLatin1Char('/')) ? QFileInfo(target).absoluteFilePath()
                                               : PathNames::cleanAbsolute(target);
    if (!m_Loaded) {
        // The document holds nothing of the file yet: writing it would
        // replace the ticket by an empty one.
        log_assert(QStringLiteral("IJT is not loaded; not saved: ") + target, place);
        return false;
    }

    QString failure;
    const QByteArray bytes = fileText();
    const bool durable = durability == SaveDurability::Durable;
    bool folderMissing = false;
    if (bytes.isEmpty())
        failure = QStringLiteral("Failed save file: ") + target;
    else if (durable || !overwrite || durability == SaveDurability::Unflushed
             || !TicketFile::writeLater(target, bytes, durability == SaveDurability::HandedOn))
        TicketFile::write(target, bytes, durable, overwrite, failure, folderMissing);
    const QFileInfo targetInfo = folderMissing ? QFileInfo(target) : QFileInfo();
    if (folderMissing && isTicketFileName(targetInfo.fileName())) {
        // The ticket's sub-folder went away after it was seen: it is made
        // again (when the target lies in it) and the save tried once more.
        const QString folder = targetInfo.absolutePath();
        {
            QMutexLocker locker(&g_dirMutex);
            g_knownSubdirs.removeIf(
                [&](QHash<QChar, QString>::iterator known) { return known.value() == folder; });
        }
        if (getIJTSubdir(targetInfo.fileName()) == folder) {
            failure.clear();
            TicketFile::write(target, bytes, durable, overwrite, failure, folderMissing);
        }
    }
    if (!failure.isEmpty()) {
        log_assert(failure, place);
        return false;
    }
    textSaved(target);
    if (t_saveWatch && t_saveWatch->m_path == target) {
        t_saveWatch->m_saved = true;
        t_saveWatch->m_savedMark = getHiddenMark();
    }
    return true;
}

QByteArray IJT::fileText() const
{
    return m_pDocument ? TicketFile::fileText(m_pDocument->saveToBytes()) : QByteArray();
}

void IJT::textSaved(const QString &target)
{
    m_SaveOwed = false;
    tellSaved(target);
    ProgressInfoManager::instance()->invalidateItem(baseNameOf(target));
    JobFamiliesHandler::instance()->checkIJT(this);
}

bool IJT::save(SaveDurability durability)
{
    return save(getFileName(true), true, true, durability);
}

IJT::FileChange IJT::changeFile(const QString &path, const std::function<bool(IJT &)> &change)
{
    // Each round reads what every other writer sees, so a save that came
    // in between is never lost: the round fails and the next starts from it.
    const int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        QByteArray before;
        IJT ticket;
        if (ticket.loadFile(path, before) != int(LoadOutcome::Loaded))
            return FileChange::Gone;
        if (!change(ticket))
            return FileChange::Unchanged;
        const QByteArray after = TicketFile::fileText(ticket.m_pDocument->saveToBytes());
        if (after.isEmpty())
            return FileChange::Failed;
        QString failure;
        switch (TicketFile::replaceIfUnchanged(QFileInfo(path).absoluteFilePath(), before, after,
                                               failure)) {
        case TicketFile::ReplaceOutcome::Replaced:
            tellSaved(QFileInfo(path).absoluteFilePath());
            ProgressInfoManager::instance()->invalidateItem(QFileInfo(path).baseName());
            return FileChange::Changed;
        case TicketFile::ReplaceOutcome::Changed:
            continue;
        case TicketFile::ReplaceOutcome::Missing:
            return FileChange::Gone;
        case TicketFile::ReplaceOutcome::Failed:
            log_assert(failure, QStringLiteral("IJT::changeFile"));
            return FileChange::Failed;
        }
    }
    return FileChange::Busy;
}

IJT::SaveWatch::SaveWatch(const QString &path)
    : m_path(path)
{
    if (!m_path.isEmpty())
        t_saveWatch = this;
}

IJT::SaveWatch::~SaveWatch()
{
    if (t_saveWatch == this)
        t_saveWatch = nullptr;
}

void IJT::writeDeferredSaves()
{
    TicketFile::writeWaiting();
}

int IJT::handedOnSavesWaiting()
{
    return TicketFile::textsWaitingLonger();
}

int IJT::removeInterruptedWrites()
{
    const QString tickets = getDir();
    if (tickets.isEmpty())
        return 0;
    TicketFile::writeWaiting();
    const QStringList removed = TicketFile::removeLeftovers(tickets);
    for (const QString &path : removed)
        log_debug(QStringLiteral("Removed the temporary file of a ticket write cut short: ") + path,
                  QStringLiteral("IJT::removeInterruptedWrites"));
    return int(removed.size());
}

void IJT::unload()
{
    // An empty document (no root) rather than none: every accessor stays
    // safe and finds nothing until checkIsLoaded() reads the file again.
    delete m_pDocument;
    m_pDocument = new SDocument();
    m_Loaded = false;
}

void IJT::checkIsLoaded()
{
    if (!m_Loaded && load(m_FilePath))
        m_Loaded = true;
}

// --------------------------------------------------------- root attributes

void IJT::setState(IJTState state)
{
    QString text;
    switch (state) {
    case IJTStateMoved:
        text = XMLValues::MOVED;
        break;
    case IJTStateCopied:
        text = XMLValues::COPIED;
        break;
    case IJTStateProcessing:
        text = XMLValues::PROCESSING;
        break;
    case IJTStateFailed:
        text = XMLValues::FAILED;
        break;
    default:
        text = XMLValues::UNKNOWN;
        break;
    }
    root().setAttribute(XMLKey::IJTSTATE, text);
}

IJTState IJT::getState() const
{
    const QString text = root().attribute(XMLKey::IJTSTATE);
    if (text == XMLValues::MOVED)
        return IJTStateMoved;
    if (text == XMLValues::COPIED)
        return IJTStateCopied;
    if (text == XMLValues::PROCESSING)
        return IJTStateProcessing;
    if (text == XMLValues::FAILED)
        return IJTStateFailed;
    log_assert(QStringLiteral("Unknown IJT state: ") + text, QStringLiteral("IJT::getState"));
    return IJTStateUnknown;
}

void IJT::setFlowId(const QString &id)
{
    SElement top = root();
    if (top.isNull())
        return;
    top.setAttribute(XMLKey::FLOWID, id);
    m_Keys.flowId = id;
    m_FlowIdValid = true;
    keysChanged();
}

QString IJT::getFlowId() const
{
    return root().attribute(XMLKey::FLOWID);
}

void IJT::setFlowName(const QString &name)
{
    root().setAttribute(XMLKey::FLOWNAME, name);
}

QString IJT::getFlowName() const
{
    return root().attribute(XMLKey::FLOWNAME);
}

void IJT::setFlowInfo(const QString &flowId, const QString &flowName)
{
    setFlowId(flowId);
    setFlowName(flowName);
}

void IJT::setHiddenMark(const QString &mark)
{
    root().setAttribute(XMLKey::HIDDENFROMCLIENT, mark);
}

QString IJT::getHiddenMark() const
{
    return root().attribute(XMLKey::HIDDENFROMCLIENT);
}

void IJT::setCheckTime(const QString &time)
{
    root().setAttribute(XMLKey::DELETIONCHECKTIME, time);
}

QString IJT::getCheckTime() const
{
    return root().attribute(XMLKey::DELETIONCHECKTIME);
}

void IJT::clearCheckTime()
{
    root().removeAttrubute(XMLKey::DELETIONCHECKTIME);
}

void IJT::setCopiedForConnection(const QString &connectionId)
{
    root().setAttribute(XMLKey::COPIEDFORCONNECTION, connectionId);
}

QString IJT::getCopiedForConnection() const
{
    return root().attribute(XMLKey::COPIEDFORCONNECTION);
}

// ---------------------------------------------------------------- master

SNode IJT::master(const char *place) const
{
    const SNode master(masterNode());
    if (master.isNull())
        log_assert(kMissingMaster, QString::fromLatin1(place));
    return master;
}

SNode IJT::masterField(const QString &name, const char *place)
{
    SNode section = master(place);
    if (section.isNull())
        return SNode();
    if (xmlNode *field = masterFieldNode(name))
        return SNode(field);
    return section.appendChild(m_pDocument->createElement(name));
}

QString IJT::masterText(const QString &name, const char *place) const
{
    const SNode section = master(place);
    return section.isNull() ? QString() : SNode(masterFieldNode(name)).value();
}

QString IJT::masterName(const QString &name, const char *place) const
{
    const SNode section = master(place);
    return section.isNull() ? QString() : QString::fromUtf8(plainText(masterFieldNode(name)));
}

bool IJT::setMasterText(const QString &name, const QString &value, const char *place)
{
    SNode field = masterField(name, place);
    if (field.isNull())
        return false;
    setElementText(field, value);
    return true;
}

void IJT::setActiveFileName(const QString &path)
{
    // The job is somewhere else now: the word on how it came to its old
    // place is no longer the job's.
    if (!m_PlacedPath.isEmpty() && m_PlacedPath != path)
        m_PlacedPath.clear();
    SNode field = masterField(XMLKey::ACTIVEFILENAME, "IJT::setActiveFileName");
    if (field.isNull())
        return;
    setElementText(field, path);
    field.setAttribute(XMLKey::TIMESTAMP, Clock::nowText(kTimeFormat));
}

QString IJT::getActiveFileName() const
{
    return masterName(XMLKey::ACTIVEFILENAME, "IJT::getActiveFileName");
}

QString IJT::getActiveFileNameTime() const
{
    const SNode section = master("IJT::getActiveFileNameTime");
    return section.firstChildElement(XMLKey::ACTIVEFILENAME).attribute(XMLKey::TIMESTAMP);
}

void IJT::setStrippedFileName(const QString &path)
{
    setMasterText(QStringLiteral("StrippedFileName"), path, "IJT::setStrippedFileName");
}

QString IJT::getStrippedFileName() const
{
    return masterName(QStringLiteral("StrippedFileName"), "IJT::getStrippedFileName");
}

void IJT::setHandOverRecord(const QString &record)
{
    // A ticket without a record gets no empty field.
    if (record.isEmpty() && !masterFieldNode(QStringLiteral("HandOver")))
        return;
    setMasterText(QStringLiteral("HandOver"), record, "IJT::setHandOverRecord");
}

QString IJT::getHandOverRecord() const
{
    return masterText(QStringLiteral("HandOver"), "IJT::getHandOverRecord");
}

namespace {

const QString kEntries = QStringLiteral("Entries");

// The counts of the field "Entries": "<id>=<count>" pairs separated by
// spaces, each id percent-encoded. A pair that does not read is dropped.
QList<std::pair<QString, int>> readEntries(const QString &text)
{
    QList<std::pair<QString, int>> entries;
    for (const QString &pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype at = pair.lastIndexOf(QLatin1Char('='));
        bool ok = false;
        const int count = at > 0 ? pair.mid(at + 1).toInt(&ok) : 0;
        if (!ok || count <= 0)
            continue;
        entries.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(at).toUtf8())), count});
        if (entries.size() == IJT::kMaxEntryCounts)
            break;
    }
    return entries;
}

QString writeEntries(const QList<std::pair<QString, int>> &entries)
{
    QStringList pairs;
    for (const auto &entry : entries)
        pairs.append(QString::fromLatin1(entry.first.toUtf8().toPercentEncoding())
                     + QLatin1Char('=') + QString::number(entry.second));
    return pairs.join(QLatin1Char(' '));
}

} // namespace

int IJT::getEntryCount(const QString &elementId) const
{
    if (!masterFieldNode(kEntries))
        return 0;
    for (const auto &entry : readEntries(masterText(kEntries, "IJT::getEntryCount"))) {
        if (entry.first == elementId)
            return entry.second;
    }
    return 0;
}

int IJT::countEntry(const QString &elementId)
{
    QList<std::pair<QString, int>> entries;
    if (masterFieldNode(kEntries))
        entries = readEntries(masterText(kEntries, "IJT::countEntry"));
    int count = 1;
    qsizetype found = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).first == elementId) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        count = entries.at(found).second < std::numeric_limits<int>::max() ? entries.at(found).second + 1
                                                                             : entries.at(found).second;
        entries[found].second = count;
    } else {
        if (entries.size() >= kMaxEntryCounts) {
            // The least entered element makes room: an element the job
            // circles through climbs above those it passed once.
            qsizetype least = 0;
            for (qsizetype i = 1; i < entries.size(); ++i) {
                if (entries.at(i).second < entries.at(least).second)
                    least = i;
            }
            entries.removeAt(least);
        }
        entries.append({elementId, count});
    }
    setMasterText(kEntries, writeEntries(entries), "IJT::countEntry");
    return count;
}

bool IJT::clearEntryCounts()
{
    xmlNode *field = masterFieldNode(kEntries);
    if (!field)
        return false;
    const bool had = !masterText(kEntries, "IJT::clearEntryCounts").isEmpty();
    SNode(field).parentNode().removeChild(SNode(field));
    return had;
}

void IJT::setActiveActionId(const QString &id)
{
    if (!setMasterText(XMLKey::ACTIVEACTIONID, id, "IJT::setActiveActionId"))
        return;
    // The job moves on: its new element's type is read now, while the
    // ticket is at hand, rather than when it is filed.
    readActionKeys();
    keysChanged();
}

QString IJT::getActiveActionId() const
{
    return masterText(XMLKey::ACTIVEACTIONID, "IJT::getActiveActionId");
}

void IJT::setOriginalFileName(const QString &name)
{
    setMasterText(XMLKey::ORIGINALFILENAME, name, "IJT::setOriginalFileName");
}

QString IJT::getOriginalFileName() const
{
    return masterName(XMLKey::ORIGINALFILENAME, "IJT::getOriginalFileName");
}

void IJT::setOriginalPath(const QString &path)
{
    setMasterText(XMLKey::ORIGINALPATH, path, "IJT::setOriginalPath");
}

QString IJT::getOriginalPath() const
{
    return masterName(XMLKey::ORIGINALPATH, "IJT::getOriginalPath");
}

bool IJT::setLocationPath(const QString &path)
{
    QString normalised = QStringLiteral("/");
    if (path != QLatin1String("/")) {
        QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (QString &part : parts)
            part = part.trimmed();
        normalised = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }
    return setMasterText(XMLKey::LOCATIONPATH, normalised, "IJT::setLocationPath");
}

QString IJT::getLocationPath() const
{
    return masterName(XMLKey::LOCATIONPATH, "IJT::getLocationPath");
}

void IJT::setPriority(int priority)
{
    if (setMasterText(XMLKey::JOBPRIORITY, QString::number(priority), "IJT::setPriority")) {
        m_Keys.priority = priority;
        m_PriorityValid = true;
        keysChanged();
    }
}

int IJT::getPriority()
{
    if (m_PriorityValid)
        return m_Keys.priority;
    const SNode section = master("IJT::getPriority");
    if (section.isNull())
        return 0;
    bool ok = false;
    const int priority = section.firstChildElement(XMLKey::JOBPRIORITY).value().toInt(&ok, 10);
    m_Keys.priority = ok ? priority : 0;
    m_PriorityValid = true;
    return m_Keys.priority;
}

void IJT::setArrivalStamp(quint64 stamp)
{
    if (setMasterText(XMLKey::ARRIVALSTAMP, QString::number(stamp), "IJT::setArrivalStamp")) {
        m_Keys.arrivalStamp = stamp;
        m_ArrivalStampValid = true;
        keysChanged();
    }
}

quint64 IJT::getArrivalStamp()
{
    if (m_ArrivalStampValid)
        return m_Keys.arrivalStamp;
    const SNode section = master("IJT::getArrivalStamp");
    if (section.isNull())
        return 0;
    bool ok = false;
    const quint64 stamp =
        section.firstChildElement(XMLKey::ARRIVALSTAMP).value().toULongLong(&ok, 10);
    m_Keys.arrivalStamp = ok ? stamp : 0;
    m_ArrivalStampValid = true;
    return m_Keys.arrivalStamp;
}

void IJT::setOutputFileCount(int count)
{
    setMasterText(XMLKey::OUTPUTFILECOUNT, QString::number(count), "IJT::setOutputFileCount");
}

int IJT::getOutputFileCount() const
{
    bool ok = false;
    const int count =
        masterText(XMLKey::OUTPUTFILECOUNT, "IJT::getOutputFileCount").toInt(&ok, 10);
    return ok ? count : 0;
}

void IJT::setCheckpointLock(const QString &lock)
{
    setMasterText(XMLKey::CHECKPOINTLOCK, lock, "IJT::setCheckpointLock");
}

QString IJT::getCheckpointLock() const
{
    return masterText(XMLKey::CHECKPOINTLOCK, "IJT::getCheckpointLock");
}

bool IJT::setJobState(const QString &state)
{
    SNode field = masterField(XMLKey::JOBSTATE, "IJT::setJobState");
    if (field.isNull())
        return false;
    setElementText(field, state);
    field.setAttribute(XMLKey::TIMESTAMP, LogRecord::formatTime(Clock::now()));
    return true;
}

QString IJT::getJobState() const
{
    return masterText(XMLKey::JOBSTATE, "IJT::getJobState");
}

QDateTime IJT::getJobStateTime() const
{
    const SNode section = master("IJT::getJobStateTime");
    if (section.isNull())
        return QDateTime();
    const QString text = section.firstChildElement(XMLKey::JOBSTATE).attribute(XMLKey::TIMESTAMP);
    return QDateTime::fromString(text, kJobStateTimeFormat);
}

void IJT::setTimeStamp(const QString &value, const QString &name)
{
    SNode field = masterField(XMLKey::TIMESTAMP, "IJT::setTimeStamp");
    if (field.isNull())
        return;
    setElementText(field, value);
    field.setAttribute(kName, name);
}

QString IJT::getTimeStamp(QString &name) const
{
    const SNode section = master("IJT::getTimeStamp");
    const SNode field = section.firstChildElement(XMLKey::TIMESTAMP);
    name = field.attribute(kName);
    return field.value();
}

void IJT::setCheckpointEnterTime()
{
    setMasterText(XMLKey::CHECKPOINTENTERTIME, Clock::nowText(kTimeFormat),
                  "IJT::setCheckpointEnterTime");
}

QString IJT::getCheckpointEnterTime() const
{
    return masterText(XMLKey::CHECKPOINTENTERTIME, "IJT::getCheckpointEnterTime");
}

// ------------------------------------------------------- path replacement

void IJT::updatePath(const QString &oldText, const QString &newText)
{
    // The document node itself holds no text: the walk starts with its
    // first child and goes on with the elements after it.
    SNode document = *m_pDocument;
    updatePathRecursively(document, oldText, newText);
    // Any text may have changed, the kept keys' included.
    invalidateCaches();
    keysChanged();
}

void IJT::updatePathRecursively(SNode &node, const QString &oldText, const QString &newText)
{
    if (oldText.isEmpty())
        return; // nothing to find; an empty pattern would match everywhere
    walk(node, oldText, newText);
}

void IJT::updatePathRecursively(QDomNode &node, const QString &oldText, const QString &newText)
{
    if (oldText.isEmpty())
        return;
    walk(node, oldText, newText);
}

SElement getKeyElement(SNode &node, const QString &key)
{
    // Depth first in document order.
    const QList<SNode> children = node.childNodes();
    for (const SNode &child : children) {
        if (!child.isElement())
            continue;
        if (child.localName() == XMLKey::USERDATAELEM && child.attribute(XMLKey::USERDATAKEY) == key)
            return child.toElement();
        SNode next = child;
        const SElement found = getKeyElement(next, key);
        if (!found.isNull())
            return found;
    }
    return SElement();
}

// --------------------------------------------------------------- actions

IJTAction IJT::addAction(const QString &sourceObject, const QString &objectId,
                         const QString &sourceFileName, const QString &type,
                         const QString &priority)
{
    SNode list = root().firstChildElement(XMLKey::ACTIONLIST);
    if (list.isNull()) {
        log_assert(QStringLiteral("Missing actionlist in IJT"), QStringLiteral("IJT::addAction"));
        return IJTAction();
    }
    const int count = list.elementsByTagName(XMLKey::ACTION).size();
    SElement action = m_pDocument->createElement(XMLKey::ACTION);
    action.setAttribute(XMLKey::ID_, QString::number(count + 1));
    action.setAttribute(XMLKey::OBJECTID, objectId);
    action.setAttribute(XMLKey::SOURCEFILENAME, sourceFileName);
    action.setAttribute(XMLKey::TYPE, type);
    action.setAttribute(XMLKey::PRIORITY, priority);
    action.setAttribute(XMLKey::SOURCEOBJECT, sourceObject);
    const IJTAction added(list.appendChild(action));
    // The active action id may name the new action.
    readActionKeys();
    keysChanged();
    return added;
}

QList<IJTAction> IJT::getActionList() const
{
    const SNode list = root().firstChildElement(XMLKey::ACTIONLIST);
    if (list.isNull()) {
        log_assert(kMissingActionList, QStringLiteral("IJT::getActionList"));
        return QList<IJTAction>();
    }
    QMap<int, SNode> byId;
    for (const SNode &action : list.elementsByTagName(XMLKey::ACTION)) {
        bool ok = false;
        const int id = action.attribute(XMLKey::ID_).toInt(&ok, 10);
        byId.insert(ok ? id : 0, action);
    }
    QList<IJTAction> result;
    for (const SNode &action : std::as_const(byId))
        result.append(IJTAction(action));
    return result;
}

IJTAction IJT::getActiveAction()
{
    // The handle may change the action: its kept fields are read again when
    // next needed.
    m_ActionValid = false;
    return std::as_const(*this).getActiveAction();
}

IJTAction IJT::getActiveAction() const
{
    // Read where the texts are, the common way: the active id as the
    // master section holds it, compared with each action's id in place.
    // Anything unusual (a section missing, an id that is not plain text)
    // goes the long way below, which also reports what is missing.
    // The action found last is still the one while the tree has kept its
    // shape, it still has the id, and no action after it has that id.
    const quint64 version = XmlSupport::structureVersion(m_pDocument->document());
    const xmlNode *section = masterNode();
    xmlNode *actions = actionListNode();
    if (section && actions) {
        const xmlNode *field = masterFieldNode(XMLKey::ACTIVEACTIONID);
        const xmlNode *text = field ? field->children : nullptr;
        if (!field || !text)
            return IJTAction(); // no id: no active action
        if (text->type == XML_TEXT_NODE && !text->next) {
            const char *id = plainText(field);
            if (!*id)
                return IJTAction();
            if (version != 0 && version == m_ActiveVersion && m_ActiveNode
                && m_ActiveNode->parent == actions) {
                // Mostly the last action, and its id as it was.
                const int same = elementFollows(m_ActiveNode) ? -1 : plainIdIs(m_ActiveNode, id);
                if (same == 1
                    || (same < 0
                        && SNode(m_ActiveNode)
                               .isLastChildElementWith(XMLKey::ACTION, XMLKey::ID_, id)))
                    return IJTAction(SNode(m_ActiveNode));
            }
            m_ActiveNode =
                SNode(actions).lastChildElementWith(XMLKey::ACTION, XMLKey::ID_, id).node();
            m_ActiveVersion = m_ActiveNode ? version : 0;
            return m_ActiveNode ? IJTAction(SNode(m_ActiveNode)) : IJTAction();
        }
    }
    const QString id = getActiveActionId();
    const SNode list = root().firstChildElement(XMLKey::ACTIONLIST);
    if (list.isNull()) {
        log_assert(kMissingActionList, QStringLiteral("IJT::getActiveAction"));
        return IJTAction();
    }
    if (id.isEmpty())
        return IJTAction();
    // The last action of that id; the active one is mostly the last.
    const SNode action = list.lastChildElementWith(XMLKey::ACTION, XMLKey::ID_, id);
    return action.isNull() ? IJTAction() : IJTAction(action);
}

QString IJT::getActiveActionType() const
{
    return getActiveAction().getProperty(XMLKey::TYPE);
}

QString IJT::getActiveElementId() const
{
    return getActiveAction().getProperty(XMLKey::OBJECTID);
}

QThread::Priority IJT::getActiveActionThreadPriority() const
{
    const IJTAction action = getActiveAction();
    if (action.isNull())
        return QThread::NormalPriority;
    const QString text = action.getProperty(XMLKey::PRIORITY);
    const QPair<QString, QThread::Priority> table[] = {
        {XMLValues::IDLE, QThread::IdlePriority},
        {XMLValues::LOWEST, QThread::LowestPriority},
        {XMLValues::LOW, QThread::LowPriority},
        {XMLValues::NORMAL, QThread::NormalPriority},
        {XMLValues::HIGH, QThread::HighPriority},
        {XMLValues::HIGHEST, QThread::HighestPriority},
        {XMLValues::TIMECRITICAL, QThread::TimeCriticalPriority},
        {XMLValues::INHERIT, QThread::InheritPriority},
    };
    for (const auto &entry : table) {
        if (entry.first == text)
            return entry.second;
    }
    log_assert(QStringLiteral("Unknown property value ") + XMLKey::PRIORITY
                   + QStringLiteral(" = ") + text,
               QStringLiteral("IJT::getActiveActionThreadPriority"));
    return QThread::NormalPriority;
}

bool IJT::putOnHold() const
{
    return getActiveAction().getProperty(XMLKey::PUTONHOLD) == XMLValues::VAL_TRUE;
}

bool IJT::failedOnce() const
{
    return getActiveAction().getProperty(XMLKey::FAILEDONCE) == XMLValues::VAL_TRUE;
}

void IJT::setPutOnHold()
{
    IJTAction action = getActiveAction();
    if (action.isNull())
        return;
    action.setProperty(XMLKey::PUTONHOLD, XMLValues::VAL_TRUE);
    save();
}

void IJT::setFailedOnce()
{
    IJTAction action = getActiveAction();
    if (action.isNull())
        return;
    action.setProperty(XMLKey::FAILEDONCE, XMLValues::VAL_TRUE);
    save();
}

void IJT::addActionParameters(const QString &name, const QString &value)
{
    addActionParameters({{name, value}});
}

void IJT::addActionParameters(std::initializer_list<std::pair<QString, QString>> parameters)
{
    // The fields kept for the queue (the action's type and element, and
    // which action is active) are read again only when a parameter names
    // one of them.
    IJTAction action = std::as_const(*this).getActiveAction();
    for (const auto &[name, value] : parameters) {
        if (name == XMLKey::TYPE || name == XMLKey::OBJECTID || name == XMLKey::ID_)
            m_ActionValid = false;
        action.setProperty(name, value);
    }
}

// --------------------------------------------------------------- history

void IJT::addOccurrence(const OccurrenceFullInfo &info)
{
    SNode list = root().firstChildElement(XMLKey::OCCURRENCELIST);
    if (list.isNull()) {
        log_assert(kMissingOccurrences, QStringLiteral("IJT::addOccurrence"));
        return;
    }
    SElement element = m_pDocument->createElement(XMLKey::OCCURRENCE);
    element.setAttribute(XMLKey::OCCURRENCETYPE, info.Type);
    element.setAttribute(XMLKey::OCCURRENCETIME, Clock::text(info.Time, kTimeFormat));
    element.setAttribute(XMLKey::OCCURRENCEMODULE, info.Module);
    element.setAttribute(XMLKey::OCCURRENCEFLOW, info.Flow);
    element.setAttribute(XMLKey::OCCURRENCEELEMENT, info.Element);
    element.setAttribute(XMLKey::OCCURRENCEELEMENTID, info.ElementId);
    const bool produced = info.Type == XMLKey::OCCURRENCEPRODUCED;
    if (produced)
        element.setAttribute(XMLKey::OCCURRENCEORIGIN, info.Origin);
    if (produced || info.Type == XMLKey::OCCURRENCEMOVED
        || info.Type == XMLKey::OCCURRENCEPROCESSED) {
        element.setAttribute(XMLKey::OCCURRENCEOUTELEMENT, info.OutElement);
        element.setAttribute(XMLKey::OCCURRENCECONNECTIONTYPE, info.ConnectionType);
    }
    if (info.Type == XMLKey::OCCURRENCEPROCESSED && info.SuccessLevel != 0)
        element.setAttribute(XMLKey::OCCURRENCESUCCESSLEVEL, QString::number(info.SuccessLevel));
    if (info.Type == XMLKey::OCCURRENCEFAILED) {
        element.setAttribute(XMLKey::OCCURRENCEOPERATION, info.Operation);
        element.setAttribute(XMLKey::OCCURRENCEARGUMENT, info.Argument);
        element.setAttribute(XMLKey::OCCURRENCEFOLDER, info.Folder);
        element.setAttribute(XMLKey::OCCURRENCEOUTFOLDER, info.OutFolder);
        element.setAttribute(XMLKey::OCCURRENCEOUTFILE, info.OutFile);
        element.setAttribute(XMLKey::OCCURRENCEUSER, info.User);
    }
    list.appendChild(element);
}

QList<OccurrenceFullInfo> IJT::getOccurenceList(const QString &typeFilter) const
{
    QList<OccurrenceFullInfo> result;
    const SNode list = root().firstChildElement(XMLKey::OCCURRENCELIST);
    if (list.isNull()) {
        log_assert(kMissingOccurrences, QStringLiteral("IJT::getOccurrenceList"));
        return result;
    }
    for (const SNode &occurrence : list.elementsByTagName(XMLKey::OCCURRENCE)) {
        if (typeFilter.isEmpty() || occurrence.attribute(XMLKey::OCCURRENCETYPE) == typeFilter)
            result.append(OccurrenceFullInfo(occurrence));
    }
    return result;
}

OccurrenceFullInfo IJT::takeLastOccurence()
{
    SNode list = root().firstChildElement(XMLKey::OCCURRENCELIST);
    if (list.isNull()) {
        log_assert(kMissingOccurrences, QStringLiteral("IJT::takeLastOccurence"));
        return OccurrenceFullInfo();
    }
    const SNode last = list.lastChildElement(XMLKey::OCCURRENCE);
    OccurrenceFullInfo info(last);
    if (!last.isNull())
        list.removeChild(last);
    return info;
}

OccurrenceFullInfo IJT::lastOccurrence() const
{
    // Quietly: the take that mostly follows reports a missing history.
    const SNode list = root().firstChildElement(XMLKey::OCCURRENCELIST);
    return list.isNull() ? OccurrenceFullInfo()
                         : OccurrenceFullInfo(list.lastChildElement(XMLKey::OCCURRENCE));
}

// --------------------------------------------------------------- datasets

SNode IJT::datasetsSection(const char *place)
{
    SElement top = root();
    SNode section = top.firstChildElement(XMLKey::DATASETS);
    if (section.isNull()) {
        section = top.appendChild(m_pDocument->createElement(XMLKey::DATASETS));
        log_debug(kMissingDatasets, QString::fromLatin1(place));
    }
    return section;
}

QStringList IJT::getAllDatasetTags() const
{
    QStringList tags;
    const SNode section = root().firstChildElement(XMLKey::DATASETS);
    for (const SNode &entry : section.elementsByTagName(XMLKey::DATASETENTRY))
        tags.append(entry.attribute(XMLKey::DATASETNAME));
    return tags;
}

void IJT::appendDatasetEntry(const QString &name, const Metadata *dataset)
{
    SNode section = datasetsSection("IJT::setDataset");
    SElement entry = m_pDocument->createElement(XMLKey::DATASETENTRY);
    entry.setAttribute(XMLKey::DATASETNAME, name);
    entry.setAttribute(XMLKey::FILENAME, dataset->getDatasetName());
    entry.setAttribute(XMLKey::TYPE, typeName(dataset->getType()));
    section.appendChild(entry);
}

Metadata *IJT::createDataset(const QString &name, MetadataType type, const QString &sourcePath)
{
    const QString place = QStringLiteral("IJT::createDataset");
    datasetsSection("IJT::createDataset");
    const QString jobId = getJobId();
    if (jobId.isEmpty()) {
        log_assert(QStringLiteral("Failed to add dataset. Job id is empty: ") + name, place);
        return nullptr;
    }
    Metadata *dataset = MetadataManager::instance()->createDataset(jobId, type, sourcePath);
    if (!dataset) {
        log_assert(QStringLiteral("Failed to create dataset: ") + name, place);
        return nullptr;
    }
    if (dataset->getDatasetName().isEmpty()) {
        log_assert(QStringLiteral("Failed to add dataset. Dataset can not be saved: ") + name,
                   place);
        delete dataset;
        return nullptr;
    }
    removeDataset(name);
    appendDatasetEntry(name, dataset);
    return dataset;
}

Metadata *IJT::createDataset(const QString &model)
{
    MetadataType type;
    if (!typeFromName(model, type))
        return nullptr;
    QString prefix = getJobId();
    if (prefix.isEmpty()) {
        // A dataset for a job that has no name yet gets a fresh prefix, so
        // its file can't collide with another job's.
        prefix = freshPrefix();
        if (prefix.isEmpty())
            return nullptr;
    }
    return MetadataManager::instance()->createDataset(prefix, type);
}

Metadata *IJT::getDataset(const QString &name)
{
    const SNode section = datasetsSection("IJT::getDataset");
    for (const SNode &entry : section.elementsByTagName(XMLKey::DATASETENTRY)) {
        if (entry.attribute(XMLKey::DATASETNAME) != name)
            continue;
        MetadataType type;
        if (!typeFromName(entry.attribute(XMLKey::TYPE), type))
            return nullptr;
        return MetadataManager::instance()->openDataset(entry.attribute(XMLKey::FILENAME), type);
    }
    return nullptr;
}

bool IJT::setDataset(const QString &name, const Metadata *dataset)
{
    const QString place = QStringLiteral("IJT::setDataset");
    datasetsSection("IJT::setDataset");
    if (!dataset) {
        log_assert(QStringLiteral("Failed to create dataset: ") + name, place);
        return false;
    }
    if (dataset->getDatasetName().isEmpty()) {
        log_assert(QStringLiteral("Failed to add dataset. Dataset can not be saved: ") + name,
                   place);
        return false;
    }
    removeDataset(name);
    appendDatasetEntry(name, dataset);
    return save();
}

bool IJT::removeDataset(const QString &name)
{
    SNode section = datasetsSection("IJT::removeDataset");
    for (const SNode &entry : section.elementsByTagName(XMLKey::DATASETENTRY)) {
        if (entry.attribute(XMLKey::DATASETNAME) == name) {
            section.removeChild(entry);
            break;
        }
    }
    return true;
}

QString IJT::embeddedDatasetPath() const
{
    QString path = getActiveFileName();
    const QFileInfo info(path);
    if (info.isDir()) {
        const QDir folder(path);
        const QStringList names =
            folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".indd"))) {
                path = folder.absoluteFilePath(name);
                break;
            }
        }
    }
    return path;
}

Metadata *IJT::getEmbeddedDataset(bool writable)
{
    // Always a dataset; a folder or a file without XMP gives an empty one.
    return MetadataManager::instance()->openEmbeddedDataset(embeddedDatasetPath(), writable);
}

QList<JobDataset> IJT::getJobDatasets()
{
    QList<JobDataset> datasets;
    JobDataset embedded;
    embedded.model = kEmbedded;
    if (Metadata *dataset = getEmbeddedDataset(false)) {
        embedded.body = dataset->getDatasetAsByteArray();
        delete dataset;
    }
    datasets.append(embedded);
    for (const QString &name : getAllDatasetTags()) {
        Metadata *dataset = getDataset(name);
        if (!dataset)
            continue;
        JobDataset record;
        record.name = name;
        record.model = dataset->getModel();
        record.body = dataset->getDatasetAsByteArray();
        record.error = dataset->getErrorString();
        datasets.append(record);
        delete dataset;
    }
    return datasets;
}

QStringList IJT::getDatasetsReferencedFileNames()
{
    QStringList names;
    const SNode section = datasetsSection("IJT::getDatasetsReferencedFileNames");
    for (const SNode &entry : section.elementsByTagName(XMLKey::DATASETENTRY))
        names.append(entry.attribute(XMLKey::FILENAME));
    return names;
}

// ---------------------------------------------------------------- e-mail

bool IJT::addEmailInfo(const QList<EmailInfo> &infos)
{
    SNode metadata = root().firstChildElement(XMLKey::METADATA);
    if (metadata.isNull()) {
        log_assert(kMissingMetadata, QStringLiteral("IJT::addEmailMetadata"));
        return false;
    }
    for (const EmailInfo &info : infos) {
        SElement email = m_pDocument->createElement(XMLKey::METADATAEMAIL);
        email.appendChild(m_pDocument->createText(info.body));
        email.setAttribute(XMLKey::METADATAEMAILTO, info.sendTo);
        email.setAttribute(XMLKey::USEHTML, info.useHtml);
        metadata.appendChild(email);
    }
    return true;
}

QList<Email> IJT::getEmailList() const
{
    QList<Email> emails;
    const SNode metadata = root().firstChildElement(XMLKey::METADATA);
    if (metadata.isNull()) {
        log_assert(kMissingMetadata, QStringLiteral("IJT::getEmailList"));
        return emails;
    }
    for (const SNode &entry : metadata.elementsByTagName(XMLKey::METADATAEMAIL)) {
        Email email;
        const QStringList parts =
            entry.attribute(XMLKey::METADATAEMAILTO).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &part : parts)
            email.addresses.append(part.trimmed());
        email.body = entry.value();
        email.useHtml = entry.attribute(XMLKey::USEHTML) == XMLValues::YES;
        emails.append(email);
    }
    return emails;
}

QStringList IJT::getEmailAddresses()
{
    QStringList addresses;
    for (const Email &email : getEmailList())
        addresses += email.addresses;
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

QString IJT::getEmailBody()
{
    QString body;
    for (const Email &email : getEmailList())
        body += email.body + QStringLiteral("\r\n");
    return body;
}

bool IJT::combineEmails(const QStringList &addresses, const QString &body)
{
    SNode metadata = root().firstChildElement(XMLKey::METADATA);
    if (metadata.isNull()) {
        log_assert(kMissingMetadata, QStringLiteral("IJT::addEmailMetadata"));
        return false;
    }
    for (const SNode &entry : metadata.elementsByTagName(XMLKey::METADATAEMAIL))
        metadata.removeChild(entry);
    EmailInfo info;
    info.sendTo = addresses.join(QStringLiteral("; "));
    info.body = body;
    return addEmailInfo({info});
}

bool IJT::addEmailAddress(const QString &address)
{
    QStringList addresses = getEmailAddresses();
    addresses.append(address);
    return combineEmails(addresses, getEmailBody());
}

bool IJT::setEmailBody(const QString &body)
{
    return combineEmails(getEmailAddresses(), body);
}

bool IJT::setEmailAddresses(const QStringList &addresses)
{
    return combineEmails(addresses, getEmailBody());
}

bool IJT::appendEmailBody(const QString &text)
{
    QString body = getEmailBody();
    if (!body.isEmpty())
        body += QStringLiteral("\r\n");
    body += text;
    return combineEmails(getEmailAddresses(), body);
}

// ----------------------------------------------------------- private data

SNode IJT::userDataSection()
{
    SElement top = root();
    SNode section = top.firstChildElement(XMLKey::USERDATA);
    if (section.isNull())
        section = top.appendChild(m_pDocument->createElement(XMLKey::USERDATA));
    return section;
}

QString IJT::getPrivateData(const QString &key)
{
    SNode section = userDataSection();
    const SElement element = getKeyElement(section, key);
    if (element.isNull())
        return QString();
    return element.firstChild().value();
}

bool IJT::setPrivateData(const QString &key, const QString &value)
{
    SNode section = userDataSection();
    const SElement old = getKeyElement(section, key);
    if (!old.isNull())
        old.parentNode().removeChild(old);
    SElement element = m_pDocument->createElement(XMLKey::USERDATAELEM);
    element.setAttribute(XMLKey::USERDATAKEY, key);
    element.appendChild(m_pDocument->createText(value));
    section.appendChild(element);
    return save();
}

QStringList IJT::getAllPrivateTags() const
{
    QStringList tags;
    SNode section = root().firstChildElement(XMLKey::USERDATA);
    if (section.isNull())
        return tags;
    // Every "UserDataElem" below the section, in document order.
    QList<SNode> pending = section.childNodes();
    while (!pending.isEmpty()) {
        const SNode node = pending.takeFirst();
        if (!node.isElement())
            continue;
        if (node.localName() == XMLKey::USERDATAELEM && !node.firstChild().value().isEmpty())
            tags.append(node.attribute(XMLKey::USERDATAKEY));
        const QList<SNode> children = node.childNodes();
        for (int i = children.size() - 1; i >= 0; --i)
            pending.prepend(children.at(i));
    }
    return tags;
}

// ------------------------------------------------ submit and problem records

bool IJT::setSubmitInfo(const IJFSubmitInfo &info)
{
    SNode section = master("IJT::setSubmitInfo");
    if (section.isNull())
        return false;
    SNode element = section.firstChildElement(XMLKey::SUBMITINFO);
    if (element.isNull())
        element = section.appendChild(m_pDocument->createElement(XMLKey::SUBMITINFO));
    setElementText(element, info.file);
    element.setAttribute(XMLKey::TIMESTAMP, info.timeStamp);
    element.setAttribute(XMLKey::OBJECT, info.object);
    element.setAttribute(XMLKey::USERNAME, info.userName);
    if (!info.userName.isEmpty()) {
        const QString active = getActiveFileName();
        if (!active.isEmpty()) {
            const QString jobId = FileManager::getPrefix(fileNameOf(active));
            if (!jobId.isEmpty())
                JobDBManager::instance()->addJob(jobId, info.userName);
        }
    }
    return true;
}

bool IJT::getSubmitInfo(IJFSubmitInfo &info) const
{
    const SNode section = master("IJT::getSubmitInfo");
    if (section.isNull())
        return false;
    const SNode element = section.firstChildElement(XMLKey::SUBMITINFO);
    info.file = element.value();
    info.timeStamp = element.attribute(XMLKey::TIMESTAMP);
    info.object = element.attribute(XMLKey::OBJECT);
    info.userName = element.attribute(XMLKey::USERNAME);
    return true;
}

bool IJT::setProblemJobDetails(const ProblemJobDetails &details)
{
    SNode section = master("IJT::setProblemJobDetails");
    if (section.isNull())
        return false;
    const SNode old = section.firstChildElement(kProblemJobDetails);
    if (!old.isNull())
        section.removeChild(old);
    SElement element = m_pDocument->createElement(kProblemJobDetails);
    element.setAttribute(kProblemActionId, details.actionId);
    element.setAttribute(kProblemElementId, details.elementId);
    element.setAttribute(kProblemFlowId, details.flowId);
    element.setAttribute(kRetryFolderId, details.retryFolderId);
    element.setAttribute(kRetryJobPath, details.retryJobPath);
    element.setAttribute(kProblemMessage, details.message);
    element.setAttribute(kProblemModule, details.module);
    element.setAttribute(kProblemTime, details.time);
    element.setAttribute(kPathInProblemJobFolder, details.pathInProblemJobFolder);
    if (details.retryState == 1)
        element.setAttribute(kRetryAsked, XMLValues::YES);
    SElement logElement = m_pDocument->createElement(kLogMessage);
    LogRecord record;
    record.assignLogMessage(details.logMessage, QDateTime::fromString(details.time, kTimeFormat));
    record.saveToDomElement(logElement);
    element.appendChild(logElement);
    section.appendChild(element);
    return true;
}

bool IJT::getProblemJobDetails(ProblemJobDetails &details)
{
    const SNode section = master("IJT::getProblemJobDetails");
    if (section.isNull())
        return false;
    const SNode element = section.firstChildElement(kProblemJobDetails);
    // A job that never failed has none: nothing to say.
    if (element.isNull())
        return false;
    details.actionId = element.attribute(kProblemActionId);
    details.elementId = element.attribute(kProblemElementId);
    details.flowId = element.attribute(kProblemFlowId);
    details.retryFolderId = element.attribute(kRetryFolderId);
    details.retryJobPath = element.attribute(kRetryJobPath);
    details.message = element.attribute(kProblemMessage);
    details.module = element.attribute(kProblemModule);
    details.time = element.attribute(kProblemTime);
    details.pathInProblemJobFolder = element.attribute(kPathInProblemJobFolder);
    if (element.attribute(kRetryAsked) == XMLValues::YES)
        details.retryState = 1;
    SNode logElement = element.firstChildElement(kLogMessage);
    LogRecord record;
    record.restoreFromDomElement(logElement);
    record.assignToLogMessage(details.logMessage);
    return true;
}

// ------------------------------------------------ families and child jobs

IJT *IJT::createChild() const
{
    IJT *child = clone();
    child->root().setAttribute(XMLKey::IJTPARENT, getFileName(false));
    child->setChildJob(true);

    // The child gets copies of the datasets, so that changing its data never
    // changes the parent's. The entries are taken last to first; each copy
    // is appended at the end, so the child lists them in reverse order.
    SNode section = child->datasetsSection("IJT::createChild");
    const QString folder = MetadataManager::instance()->datasetsFolder();
    // The entries are read first: replacing one removes the first entry of
    // its name, which must not leave a handle of this walk dangling.
    struct Entry
    {
        QString name;
        QString type;
        QString fileName;
    };
    QList<Entry> entries;
    for (SNode entry = section.lastChildElement(XMLKey::DATASETENTRY); !entry.isNull();
         entry = entry.previousSiblingElement(XMLKey::DATASETENTRY))
        entries.append({entry.attribute(XMLKey::DATASETNAME), entry.attribute(XMLKey::TYPE),
                        entry.attribute(XMLKey::FILENAME)});
    for (const Entry &entry : std::as_const(entries)) {
        MetadataType type;
        if (!typeFromName(entry.type, type)) {
            child->removeDataset(entry.name);
            continue;
        }
        const QString source =
            entry.fileName.isEmpty() ? QString() : QDir(folder).filePath(entry.fileName);
        delete child->createDataset(entry.name, type, source);
    }
    return child;
}

QString IJT::getFamilyID() const
{
    return SNode(masterFieldNode(XMLKey::FAMILYID)).value();
}

void IJT::setFamilyID(const QString &id)
{
    if (!setMasterText(XMLKey::FAMILYID, id, "IJT::setFamilyID"))
        return;
    JobFamiliesHandler::instance()->checkIJT(this);
}

void IJT::connectToFamily(const IJT *other)
{
    if (other)
        setFamilyID(other->getFamilyID());
}

void IJT::disconnectFormFamily()
{
    const QString jobId = getJobId();
    QString family = jobId;
    if (getFamilyID() == jobId) {
        family = freshPrefix();
        if (family.isEmpty())
            return; // no fresh id to be had: stay in the family
    }
    setFamilyID(family);
}

void IJT::setChildJob(bool child)
{
    root().setAttribute(XMLKey::CHILDJOB, child ? XMLValues::YES : XMLValues::NO);
}

bool IJT::isChildJob() const
{
    return root().attribute(XMLKey::CHILDJOB) == XMLValues::YES;
}

QString IJT::getParentIJTName() const
{
    return root().attribute(XMLKey::IJTPARENT);
}

void IJT::setData(void *data)
{
    m_pData = data;
    invalidateCaches();
    JobFamiliesHandler::instance()->checkIJT(this);
    keysChanged();
}

} // namespace DVCore
