/*
 * Keeps a flow as one XML tree and does its reading, writing, searching and editing. FlowObject
 * and FlowObjectField handles point into that same tree, so a change made through a handle changes
 * the flow. flowModelMutex() guards the tree; public methods call each other while holding it, so
 * it must be a lock that the same thread can take again. Methods that change the tree directly
 * call FieldTextCache::noteEdit() before they release the lock, because ids, names, objects and
 * connections are answered from a per-thread cache that must not outlive an edit. m_identity tells
 * that cache which document is meant.
 */
#include "core/flow/flow.h"
#include "core/environment/clock.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/pathtext_p.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace DVCore {

namespace {

// Shared by setTimeStamp() and getTimeStamp(), so what one writes the other can read. Hours run
// from 00 to 23 and milliseconds have three digits (9 ms is "009"). The text carries no time zone.
const QString &timeStampFormat()
{
    static const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz");
    return format;
}

QString parseMessage(const QString &message, int line, int column)
{
    return QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column);
}

// Replaces in character data and attribute values: a node's own data or
// attributes, then its first child and that child's following sibling
// elements (a text node that is not a first child is not visited). Walks
// with a list instead of recursion, so deep documents cannot exhaust the
// stack.
void replaceInTree(const QDomNode &start, const QString &from, const QString &to)
{
    // The order of the visits does not matter, since each text is replaced on its own. The nodes
    // in the list are handles on the real tree, so setData() and setValue() below change the
    // document itself.
    QList<QDomNode> pending{start};
    while (!pending.isEmpty()) {
        QDomNode node = pending.takeLast();
        if (node.isCharacterData() || node.isCDATASection()) {
            // A CDATA section does not report itself as character data.
            QDomCharacterData data = node.isCDATASection() ? QDomCharacterData(node.toCDATASection())
                                                           : node.toCharacterData();
            data.setData(replaceFolderPath(data.data(), from, to));
            continue;
        }
        if (node.isElement()) {
            // Setting a value neither adds nor removes an attribute, so the index stays valid
            // throughout the loop.
            QDomNamedNodeMap attributes = node.attributes();
            for (int i = 0; i < attributes.count(); ++i) {
                QDomAttr attribute = attributes.item(i).toAttr();
                attribute.setValue(replaceFolderPath(attribute.value(), from, to));
            }
        }
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSiblingElement())
            pending.append(child);
    }
}

// A text of the flow (`which`) from the calling thread's cache, or given by
// `read` under the flow model's lock and kept; `identity` is the flow's
// document's (its m_identity).
template<typename Read>
QString cachedFlowText(const void *identity, const QDomDocument &document,
                       FieldTextCache::FlowText which, const Read &read)
{
    QString text;
    // The quick path takes no lock: it needs only the identity, which the caller loaded
    // atomically. With a null identity there is nothing to look up and the text is read from the
    // tree.
    if (identity && FieldTextCache::findFlowText(identity, which, &text))
        return text;
    // Read and kept under one hold of the lock, so no edit comes between.
    QMutexLocker locker(&flowModelMutex());
    // Taken before the read, so the text is stored under the state of the model it was really read
    // from.
    const std::uint64_t generation = FieldTextCache::generation();
    text = read();
    FieldTextCache::storeFlowText(generation, document, which, text);
    return text;
}

// Gives 0 for whatever is not an unsigned decimal number: "12" gives 12, while "", "-1", "abc" and
// "4294967296" (too large for 32 bits) give 0. Callers therefore can't tell a stored 0 from a
// missing or unreadable number.
unsigned toUnsigned(const QString &text)
{
    bool ok = false;
    const unsigned value = text.toUInt(&ok);
    return ok ? value : 0;
}

} // namespace

// A new flow has a root element but no header yet; createEmptyFlow() adds that, and a load
// replaces the whole content.
Flow::Flow()
{
    QMutexLocker locker(&flowModelMutex());
    m_document.appendChild(m_document.createElement(XMLKey::DATA));
    FieldTextCache::noteNewDocument(m_document);
    documentSet();
}

Flow::Flow(const QDomDocument &document)
{
    QMutexLocker locker(&flowModelMutex());
    m_document = document;
    // QDomDocument copies share one tree, so the caller's own handle can still change this flow
    // without a noteEdit(). The cache has to know that.
    FieldTextCache::noteUncontrolled(m_document);
    documentSet();
}

// Shares the tree like the constructor above but does not mark it as uncontrolled. The caller must
// therefore see to it that edits made elsewhere on this tree are reported to the cache.
Flow::Flow(const QDomDocument &document, Controlled)
{
    QMutexLocker locker(&flowModelMutex());
    m_document = document;
    documentSet();
}

// For a tree made just now, such as the copy in clone(), which the cache is told of as a new
// document.
Flow::Flow(const QDomDocument &document, Controlled, New)
{
    QMutexLocker locker(&flowModelMutex());
    m_document = document;
    FieldTextCache::noteNewDocument(m_document);
    documentSet();
}

// Both flows then share one tree: an object added through one is found through the other. Use
// clone() for an independent flow.
Flow::Flow(const Flow &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_document = other.m_document;
    documentSet();
}

Flow &Flow::operator=(const Flow &other)
{
    QMutexLocker locker(&flowModelMutex());
    m_document = other.m_document;
    m_fileName = other.m_fileName;
    documentSet();
    return *this;
}

Flow::~Flow()
{
    QMutexLocker locker(&flowModelMutex());
    // The reference is dropped under the lock, because releasing the last one takes the whole tree
    // apart.
    m_document = QDomDocument();
    documentSet();
}

// Must follow every assignment to m_document, still under the lock. The release store pairs with
// the acquire loads in the cached getters, which read the identity before they take the lock.
void Flow::documentSet()
{
    m_identity.store(domNodeIdentity(m_document), std::memory_order_release);
}

// The caller owns the flow. The header has to be created before the time stamp, folder name and
// last id, since these are stored as fields of it. No name field is made here.
Flow *Flow::createEmptyFlow(const QString &id)
{
    Flow *flow = new Flow();
    flow->setId(id);
    flow->createHeader();
    flow->setTimeStamp();
    flow->setFolderName(QString());
    flow->setLastObjId(0);
    return flow;
}

// The caller owns the flow returned. Null stands for an empty path, a file that can't be opened,
// malformed XML or a root element of another kind; load() logs all of these but the empty path.
Flow *Flow::open(const QString &path)
{
    Flow *flow = new Flow();
    if (!flow->load(path)) {
        delete flow;
        return nullptr;
    }
    return flow;
}

Flow *Flow::openFromString(const QString &xml)
{
    if (xml.isEmpty())
        return nullptr;
    Flow *flow = new Flow();
    if (!flow->loadFromString(xml)) {
        delete flow;
        return nullptr;
    }
    return flow;
}

Flow *Flow::clone() const
{
    QMutexLocker locker(&flowModelMutex());
    // A deep copy, so later edits of either flow leave the other alone. The file name is not
    // carried over. The caller owns the result.
    return new Flow(m_document.cloneNode(true).toDocument(), Controlled::Document, New::Document);
}

// Takes no lock itself, so call it with the lock held. Without a root element it gives a null
// element, whose attributes read as empty and whose child searches find nothing.
QDomElement Flow::root() const
{
    return m_document.documentElement();
}

bool Flow::load(QIODevice *device)
{
    QString message;
    int line = 0;
    int column = 0;
    // A new document, parsed before it is shared: reading the device needs
    // no lock, and handles taken from this flow earlier keep the old one.
    QDomDocument document;
    const bool parsed = document.setContent(device, true, &message, &line, &column);
    QMutexLocker locker(&flowModelMutex());
    // The new document takes the old one's place whatever the parse gave, so after a false answer
    // the former content is no longer in this flow.
    m_document = document;
    FieldTextCache::noteNewDocument(m_document);
    FieldTextCache::noteEdit();
    documentSet();
    const bool isFlow = parsed && root().tagName() == XMLKey::DATA;
    // Released before logging, so that no other user of the model waits for the log.
    locker.unlock();
    if (!parsed) {
        log_assert(QStringLiteral("Parse error: ") + parseMessage(message, line, column),
                   QStringLiteral("Flow::load"));
        return false;
    }
    if (!isFlow) {
        log_assert(QStringLiteral("The file is not a flow file"), QStringLiteral("Flow::load"));
        return false;
    }
    return true;
}

// `place` is the method name written to the log, which lets load() and updateFromFile() share this
// code. The file name is kept only after a successful load, and without its directory.
bool Flow::loadFile(const QString &path, const QString &place)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        log_assert(QStringLiteral("Failed open file: ") + path, place);
        return false;
    }
    if (!load(&file))
        return false;
    QMutexLocker locker(&flowModelMutex());
    m_fileName = QFileInfo(path).fileName();
    return true;
}

bool Flow::load(const QString &path)
{
    return !path.isEmpty() && loadFile(path, QStringLiteral("Flow::load"));
}

bool Flow::loadFromString(const QString &xml)
{
    QString message;
    int line = 0;
    int column = 0;
    // Unlike load(), this parses into the document already in use, so the lock has to cover the
    // parse as well: handles of other threads point into the tree being replaced.
    QMutexLocker locker(&flowModelMutex());
    // Every handle on the document sees the new content, parsed or not.
    const bool parsed = m_document.setContent(xml, true, &message, &line, &column);
    // Needed also when the parse failed, since the old content is already gone and cached answers
    // would still describe it.
    FieldTextCache::noteEdit();
    documentSet(); // a document made by the parse when there was none
    if (!parsed) {
        locker.unlock();
        log_assert(QStringLiteral("Parse error: ") + parseMessage(message, line, column),
                   QStringLiteral("Flow::load"));
        return false;
    }
    if (root().tagName() != XMLKey::DATA) {
        locker.unlock();
        log_assert(QStringLiteral("The file is not a flow file"), QStringLiteral("Flow::load"));
        return false;
    }
    return true;
}

// Works as load() does, except for the place named in the log and that an empty path is logged as
// a file that failed to open.
bool Flow::updateFromFile(const QString &path)
{
    return loadFile(path, QStringLiteral("Flow::updateFromFile"));
}

bool Flow::save(const QString &path, bool refreshTimeStamp) const
{
    if (path.isEmpty())
        return false;
    // Stamped before the copy is taken, so the file carries the new time. The flow in memory
    // changes too, in spite of the const, and keeps the new stamp when the write fails.
    if (refreshTimeStamp)
        const_cast<Flow *>(this)->setTimeStamp();
    // The file is written from a private copy, so readers and writers of the
    // flow are not held up by the disk.
    QDomNode copy;
    {
        QMutexLocker locker(&flowModelMutex());
        copy = m_document.cloneNode(true);
    }
    if (!FileHandler::saveDomElement(copy, path)) {
        log_assert(QStringLiteral("Failed save file: ") + path, QStringLiteral("Flow::save"));
        return false;
    }
    return true;
}

QString Flow::toXmlString() const
{
    QMutexLocker locker(&flowModelMutex());
    return m_document.toString(4);
}

QString Flow::getFileName() const
{
    QMutexLocker locker(&flowModelMutex());
    return m_fileName;
}

QDomDocument Flow::getDocument() const
{
    QMutexLocker locker(&flowModelMutex());
    // The document returned shares the flow's tree, and edits made through it go unreported.
    // editDocument() is the way to change the tree with the cache informed.
    FieldTextCache::noteUncontrolled(m_document);
    return m_document;
}

// Runs `edit` with the lock held, so it should be short and must not wait for a thread that needs
// the model. It gets its own handle on the same tree: changes inside the tree reach the flow, but
// assigning another document to the handle does not.
void Flow::editDocument(const std::function<void(QDomDocument &)> &edit)
{
    QMutexLocker locker(&flowModelMutex());
    QDomDocument document = m_document;
    edit(document);
    FieldTextCache::noteEdit();
}

QString Flow::getId() const
{
    return cachedFlowText(m_identity.load(std::memory_order_acquire), m_document,
                          FieldTextCache::FlowText::Id,
                          [this] { return root().attribute(XMLKey::ID_); });
}

// Without a root element nothing is set and no error is given.
void Flow::setRootAttribute(const QString &name, const QString &value)
{
    QMutexLocker locker(&flowModelMutex());
    QDomElement data = root();
    if (!data.isNull())
        data.setAttribute(name, value);
    FieldTextCache::noteEdit();
}

void Flow::setId(const QString &id)
{
    setRootAttribute(XMLKey::ID_, id);
}

QString Flow::getFlowState() const
{
    QMutexLocker locker(&flowModelMutex());
    return root().attribute(XMLKey::STATE);
}

void Flow::setFlowState(const QString &state)
{
    setRootAttribute(XMLKey::STATE, state);
}

FlowObject Flow::getHeader() const
{
    QMutexLocker locker(&flowModelMutex());
    // Should there be more than one header, the first one counts, here and for all the header
    // fields read through this method.
    const QDomElement header = root().firstChildElement(XMLKey::HEADER);
    return header.isNull() ? FlowObject() : FlowObject(header, FlowObject::Controlled::Document);
}

bool Flow::hasHeader() const
{
    return !getHeader().isNull();
}

// Adds the header with an empty field list as the last child of the root. One that exists already
// does not prevent this and is only noted in the log; the handle returned is for the new header,
// while getHeader() goes on finding the first.
FlowObject Flow::createHeader()
{
    QMutexLocker locker(&flowModelMutex());
    const bool exists = !root().firstChildElement(XMLKey::HEADER).isNull();
    QDomElement header = m_document.createElement(XMLKey::HEADER);
    header.appendChild(m_document.createElement(XMLKey::FIELDS));
    root().appendChild(header);
    FieldTextCache::noteEdit();
    FlowObject result(header, FlowObject::Controlled::Document);
    locker.unlock();
    if (exists) {
        log_debug(QStringLiteral("Flow already contains header"), QStringLiteral("Flow::createHeader"));
    }
    return result;
}

FlowObjectField Flow::headerField(const QString &name) const
{
    return getHeader().getField(name, false);
}

void Flow::setHeaderField(const QString &name, const QString &value)
{
    // One hold of the lock covers the test and the creation, so two threads setting the same
    // missing field can't both create it.
    QMutexLocker locker(&flowModelMutex());
    FlowObject header = getHeader();
    FlowObjectField field = header.hasField(name) ? header.getField(name, false) : header.createField(name);
    field.setValue(value, false);
}

QString Flow::getFlowName() const
{
    return cachedFlowText(m_identity.load(std::memory_order_acquire), m_document,
                          FieldTextCache::FlowText::Name,
                          [this] { return headerField(XMLKey::NAME).getValue(); });
}

void Flow::setFlowName(const QString &name)
{
    QMutexLocker locker(&flowModelMutex());
    FlowObjectField field = headerField(XMLKey::NAME);
    // Only an existing name field is changed. Unlike setHeaderField(), this creates none, so
    // without the field the call has no effect.
    if (!field.isNull())
        field.setValue(name, false);
}

QString Flow::getFolderName() const
{
    return headerField(XMLKey::FLOWFOLDER).getValue();
}

void Flow::setFolderName(const QString &name)
{
    setHeaderField(XMLKey::FLOWFOLDER, name);
}

void Flow::removeFolderName()
{
    QMutexLocker locker(&flowModelMutex());
    getHeader().removeField(XMLKey::FLOWFOLDER);
}

// 0 when the header or field is missing or holds no number. createFromXml() takes 0 as "not known"
// and then looks through the objects' ids.
unsigned Flow::getLastObjId() const
{
    return toUnsigned(headerField(XMLKey::LASTOBJID).getValue());
}

void Flow::setLastObjId(unsigned id)
{
    setHeaderField(XMLKey::LASTOBJID, QString::number(id));
}

// Gives an invalid QDateTime when the field is missing or does not fit the format.
QDateTime Flow::getTimeStamp() const
{
    return QDateTime::fromString(headerField(XMLKey::TIMESTAMP).getValue(), timeStampFormat());
}

void Flow::setTimeStamp()
{
    setHeaderField(XMLKey::TIMESTAMP, Clock::now().toString(timeStampFormat()));
}

QList<FlowObject> Flow::getFlowObjects() const
{
    QMutexLocker locker(&flowModelMutex());
    QList<FlowObject> objects;
    for (QDomElement object = root().firstChildElement(XMLKey::OBJECT); !object.isNull();
         object = object.nextSiblingElement(XMLKey::OBJECT)) {
        objects.append(FlowObject(object, FlowObject::Controlled::Document));
    }
    return objects;
}

QList<FlowObject> Flow::getFlowObjects(const QString &type) const
{
    QMutexLocker locker(&flowModelMutex());
    QList<FlowObject> objects;
    const QList<FlowObject> all = getFlowObjects();
    for (const FlowObject &object : all) {
        if (object.getFieldAsString(XMLKey::TYPE) == type)
            objects.append(object);
    }
    return objects;
}

FlowObject Flow::getFlowObject(const QString &id) const
{
    const void *identity = m_identity.load(std::memory_order_acquire);
    // The lock is needed even when the cache has the answer, because the answer is a handle into
    // the tree and not a plain text.
    QMutexLocker locker(&flowModelMutex());
    // The element found last by this thread, unless the flow changed since.
    const QDomElement *cached = identity ? FieldTextCache::findObject(identity, id) : nullptr;
    // A null element in the cache is an answer too: this id was looked for and not found, so the
    // walk is not repeated.
    if (cached)
        return cached->isNull() ? FlowObject() : FlowObject(*cached, FlowObject::Controlled::Document);
    const std::uint64_t generation = FieldTextCache::generation();
    QDomElement found;
    for (QDomElement object = root().firstChildElement(XMLKey::OBJECT); !object.isNull();
         object = object.nextSiblingElement(XMLKey::OBJECT)) {
        if (object.attribute(XMLKey::ID_) == id) {
            found = object;
            // With duplicate ids the first object in document order is the one found.
            break;
        }
    }
    FieldTextCache::storeObject(generation, m_document, id, found);
    return found.isNull() ? FlowObject() : FlowObject(found, FlowObject::Controlled::Document);
}

bool Flow::hasFlowObject(const QString &id) const
{
    return !getFlowObject(id).isNull();
}

FlowObject Flow::createFlowObject(const FlowObject &object)
{
    QMutexLocker locker(&flowModelMutex());
    const QString id = object.m_element.attribute(XMLKey::ID_);
    // Asked before the copy is added, since afterwards the copy itself would be found.
    const bool taken = hasFlowObject(id);
    FlowObject result;
    if (!object.m_element.isNull() && !root().isNull()) {
        // A deep copy belonging to this document; the object passed in stays where it is. The copy
        // keeps its id even when that is taken, whereas createFromXml() gives out a new one. The
        // result is null when the object is null or the flow has no root.
        const QDomElement copy = m_document.importNode(object.m_element, true).toElement();
        root().appendChild(copy);
        FieldTextCache::noteEdit();
        result = FlowObject(copy, FlowObject::Controlled::Document);
    }
    locker.unlock();
    if (taken) {
        log_debug(QStringLiteral("Flow already contains flow object with such Id: ") + id,
                  QStringLiteral("Flow::createFlowObject"));
    }
    return result;
}

FlowObject Flow::createFromXml(const QString &xml)
{
    const QString place = QStringLiteral("Flow::createFromXml");
    QDomDocument parsed;
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.setContent(xml, true, &message, &line, &column)) {
        log_assert(QStringLiteral("Parse error: ") + parseMessage(message, line, column), place);
        return FlowObject();
    }
    QDomElement element = parsed.documentElement();
    if (element.tagName() != XMLKey::OBJECT) {
        log_assert(QStringLiteral("The XML string does not represent flow object"), place);
        return FlowObject();
    }

    // Held to the end, so that choosing the id, recording it and adding the object are one step
    // and two threads can't be given the same number.
    QMutexLocker locker(&flowModelMutex());
    const QString proposed = element.attribute(XMLKey::ID_);
    unsigned lastId = getLastObjId();
    if (lastId == 0) {
        for (QDomElement object = root().firstChildElement(XMLKey::OBJECT); !object.isNull();
             object = object.nextSiblingElement(XMLKey::OBJECT)) {
            lastId = qMax(lastId, toUnsigned(object.attribute(XMLKey::ID_)));
        }
    }
    // A proposed id that is free is kept, and the last id rises to it if it is higher. With last
    // id 7, a free "12" is kept and 12 recorded; a free "abc" is kept and 7 stays; a taken "5", or
    // no id, becomes "8".
    if (!proposed.isEmpty() && !hasFlowObject(proposed)) {
        lastId = qMax(lastId, toUnsigned(proposed));
    } else {
        ++lastId;
        element.setAttribute(XMLKey::ID_, QString::number(lastId));
    }
    setLastObjId(lastId);
    const QDomElement copy = m_document.importNode(element, true).toElement();
    root().appendChild(copy);
    // hasFlowObject() above may have just cached that the proposed id does not exist. Without this
    // note the new object would stay unfound for this thread.
    FieldTextCache::noteEdit();
    return FlowObject(copy, FlowObject::Controlled::Document);
}

// The answer is true also when there is no such object: what counts is that it is absent
// afterwards.
bool Flow::removeFlowObject(const QString &id)
{
    QMutexLocker locker(&flowModelMutex());
    if (!hasFlowObject(id)) {
        locker.unlock();
        log_debug(QStringLiteral("Flow object does not exists: ") + id,
                  QStringLiteral("Flow::removeFlowObject"));
        return true;
    }
    for (QDomElement object = root().firstChildElement(XMLKey::OBJECT); !object.isNull();
         object = object.nextSiblingElement(XMLKey::OBJECT)) {
        if (object.attribute(XMLKey::ID_) != id)
            continue;
        // Connections name their ends by id, so they go along with the object and none is left
        // pointing to a missing one. A connection from the object to itself goes in the first
        // call; that call notes the edit, so the second search no longer returns it.
        removeOutgoingConnections(id);
        removeIncomingConnections(id);
        root().removeChild(object);
        FieldTextCache::noteEdit();
        // The loop must end here: the removed element has no siblings left to go on from.
        break;
    }
    return true;
}

// Finds the connections whose `field` (the source or destination end) holds `id`, in document
// order. An empty result is cached like any other. The id is only compared as text; whether an
// object has it is not checked.
QList<FlowObject> Flow::connections(const QString &field, const QString &id) const
{
    const void *identity = m_identity.load(std::memory_order_acquire);
    QMutexLocker locker(&flowModelMutex());
    QList<FlowObject> result;
    // The connections this thread found last, unless the flow changed since
    // (every job asks for its element's, and the walk reads every object).
    if (const QList<QDomElement> *cached =
            identity ? FieldTextCache::findConnections(identity, field, id) : nullptr) {
        result.reserve(cached->size());
        for (const QDomElement &element : *cached)
            result.append(FlowObject(element, FlowObject::Controlled::Document));
        return result;
    }
    const std::uint64_t generation = FieldTextCache::generation();
    QList<QDomElement> found;
    // A handle is made for the connections only, not for every object.
    for (QDomElement object = root().firstChildElement(XMLKey::OBJECT); !object.isNull();
         object = object.nextSiblingElement(XMLKey::OBJECT)) {
        if (object.attribute(XMLKey::CLASS) != XMLValues::CONNECTION)
            continue;
        const FlowObject connection(object, FlowObject::Controlled::Document);
        if (connection.getFieldAsString(field) == id) {
            result.append(connection);
            found.append(object);
        }
    }
    FieldTextCache::storeConnections(generation, m_document, field, id, found);
    return result;
}

QList<FlowObject> Flow::getIncomingConnections(const QString &id) const
{
    return connections(XMLKey::DESTOBJECT, id);
}

QList<FlowObject> Flow::getOutgoingConnections(const QString &id) const
{
    return connections(XMLKey::SOURCEOBJECT, id);
}

// Call with the lock held. The list was collected beforehand, so removing elements can't upset a
// walk over the tree. An element without a parent is already out of the tree and is skipped.
bool Flow::removeConnections(const QList<FlowObject> &connections)
{
    for (const FlowObject &connection : connections) {
        QDomElement element = connection.m_element;
        QDomNode parent = element.parentNode();
        if (!parent.isNull())
            parent.removeChild(element);
    }
    FieldTextCache::noteEdit();
    return true;
}

bool Flow::removeIncomingConnections(const QString &id)
{
    // Held over both the search and the removal, so no connection can be added or changed in
    // between.
    QMutexLocker locker(&flowModelMutex());
    return removeConnections(getIncomingConnections(id));
}

bool Flow::removeOutgoingConnections(const QString &id)
{
    QMutexLocker locker(&flowModelMutex());
    return removeConnections(getOutgoingConnections(id));
}

QString Flow::findFolderObjectId(const QString &path) const
{
    QMutexLocker locker(&flowModelMutex());
    const QList<FlowObject> objects = getFlowObjects();
    for (const FlowObject &object : objects) {
        // The test is whether `path` begins with the object's folder path, ignoring case. When
        // several objects fit, the first in document order answers, whatever the lengths of their
        // paths.
        if (path.startsWith(object.getFolderPath(true), Qt::CaseInsensitive))
            return object.m_element.attribute(XMLKey::ID_);
    }
    return QString();
}

// Returns the absolute path of the flow's folder, creating the folder when it is gone, or an empty
// text on failure. With base "/data/flows" and folder name "Orders" the result is
// "/data/flows/Orders". The lock is not held here during the disk access.
QString Flow::getFlowBaseFolder(const QString &baseDir) const
{
    const QString place = QStringLiteral("Flow::getFlowBaseFolder");
    const QDir base(baseDir);
    if (!base.exists()) {
        log_assert(QStringLiteral("Base dir does not exists: ") + baseDir, place);
        return QString();
    }
    const QString folderName = getFolderName();
    // The name comes with the flow: it must stay one folder directly below
    // the base directory.
    if (folderName == QLatin1String(".") || folderName == QLatin1String("..")
        || folderName.contains(QLatin1Char('/')) || folderName.contains(QLatin1Char('\\'))) {
        log_assert(QStringLiteral("Flow folder name is not a single folder name: ") + folderName, place);
        return QString();
    }
    const QString folderPath = QFileInfo(base.absoluteFilePath(folderName)).absoluteFilePath();
    // An empty name names no entry of the base directory.
    if (folderName.isEmpty() || !QFileInfo::exists(folderPath)) {
        log_debug(QStringLiteral("Base folder does not exist. Creating it again: ") + folderPath, place);
        if (folderName.isEmpty() || !base.mkdir(folderName)) {
            log_debug(QStringLiteral("Base folder does not exist and can not be created: ") + folderPath,
                      place);
            return QString();
        }
    }
    return folderPath;
}

void Flow::updatePath(const QString &from, const QString &to)
{
    // An empty text occurs everywhere; replacing it would scatter `to`
    // between every character.
    if (from.isEmpty())
        return;
    // Held for the whole walk, so no reader that takes the lock sees a flow with only some of its
    // paths replaced.
    QMutexLocker locker(&flowModelMutex());
    for (QDomNode node = m_document.firstChild(); !node.isNull(); node = node.nextSibling())
        replaceInTree(node, from, to);
    FieldTextCache::noteEdit();
}

} // namespace DVCore
