#include "core/flow/fieldtextcache_p.h"
#include "core/flow/flowlock_p.h"
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <atomic>
#include <utility>

namespace DVCore {

namespace {

// Reads the protected private-part pointer of any handle: a pointer to the
// member, named through a derived class, applies to every QDomNode.
struct DomNodeAccess : QDomNode
{
    static const void *identity(const QDomNode &node) { return node.*(&DomNodeAccess::impl); }
};

// Elements a thread keeps at most; beyond that its cache starts again, so
// handles on elements of flows gone long ago are not kept alive without end.
constexpr qsizetype s_maxElements = 4096;
// Uncontrolled documents noted at most; beyond that nothing is cached any
// more (an identity cannot be forgotten: it may still be edited).
constexpr qsizetype s_maxUncontrolled = 1024;

// Counts the edits; changed under the flow model's lock.
std::atomic<std::uint64_t> s_generation{1};

// Guarded by the flow model's lock.
struct UncontrolledDocuments
{
    // By identity. A freed document's identity may come back for another:
    // that one is then only read uncached.
    QSet<const void *> identities;
    bool tooMany = false; // nothing is cached any more
};

UncontrolledDocuments &uncontrolledDocuments()
{
    // Never destroyed: reads during process exit still find it.
    static auto *const s_documents = new UncontrolledDocuments;
    return *s_documents;
}

struct ElementTexts
{
    // Holds the node, so that while it is cached its identity cannot be
    // given to another node.
    QDomElement element;
    QHash<QString, CachedFieldText> fields;
};

// What a thread keeps of one flow document.
struct DocumentTexts
{
    QDomDocument document; // holds the document, as ElementTexts its element
    // The flow's texts (FlowText), each once read.
    bool known[FieldTextCache::kFlowTexts] = {};
    QString texts[FieldTextCache::kFlowTexts];
    QHash<QString, QDomElement> objects; // by "Id"; null: none has it
    // Connections by the field asked and its text (connectionsKey).
    QHash<QString, QList<QDomElement>> connections;
};

QString connectionsKey(const QString &field, const QString &id)
{
    return field + QChar(u'\0') + id;
}

// Each thread keeps its own texts: the job threads read the same fields at
// once, and a shared table (its lock, the reference counts of shared texts)
// would bounce between their processors on every read.
struct ThreadFieldTexts
{
    std::uint64_t filledAt = 0; // the generation the entries were read at
    QHash<const void *, ElementTexts> elements;
    QHash<const void *, DocumentTexts> documents;

    ~ThreadFieldTexts()
    {
        // DOM handles are released under the flow model's lock.
        QMutexLocker locker(&flowModelMutex());
        elements.clear();
        documents.clear();
    }

    // The entries of a store at `generation`: none of an older one, and a
    // fresh start when a table is full. Flow model's lock held.
    void prepare(std::uint64_t generation, qsizetype elementCount, qsizetype documentCount)
    {
        if (filledAt != generation || elementCount >= s_maxElements || documentCount >= s_maxElements) {
            elements.clear();
            documents.clear();
            filledAt = generation;
        }
    }
};

ThreadFieldTexts &threadFieldTexts()
{
    static thread_local ThreadFieldTexts t_texts;
    return t_texts;
}

} // namespace

const void *domNodeIdentity(const QDomNode &node)
{
    return DomNodeAccess::identity(node);
}

namespace FieldTextCache {

void noteEdit()
{
    s_generation.fetch_add(1, std::memory_order_acq_rel);
}

void noteUncontrolled(const QDomDocument &document)
{
    if (const void *identity = domNodeIdentity(document)) {
        UncontrolledDocuments &documents = uncontrolledDocuments();
        if (documents.identities.size() >= s_maxUncontrolled)
            documents.tooMany = true;
        else
            documents.identities.insert(identity);
    }
    noteEdit();
}

void noteNewDocument(const QDomDocument &document)
{
    if (const void *identity = domNodeIdentity(document))
        uncontrolledDocuments().identities.remove(identity);
}

std::uint64_t generation()
{
    return s_generation.load(std::memory_order_acquire);
}

const CachedFieldText *find(const void *element, const QString &name)
{
    const ThreadFieldTexts &cache = threadFieldTexts();
    // An edit finished before this read began has counted already.
    if (cache.filledAt != s_generation.load(std::memory_order_acquire))
        return nullptr;
    const auto entry = cache.elements.constFind(element);
    if (entry == cache.elements.constEnd())
        return nullptr;
    const auto field = entry->fields.constFind(name);
    return field == entry->fields.constEnd() ? nullptr : &*field;
}

void store(std::uint64_t generation, const QDomDocument &document, const QDomElement &element,
           const QString &name, const CachedFieldText &text)
{
    const void *identity = domNodeIdentity(element);
    const UncontrolledDocuments &documents = uncontrolledDocuments();
    if (!identity || documents.tooMany || generation != s_generation.load(std::memory_order_acquire)
        || documents.identities.contains(domNodeIdentity(document)))
        return;
    ThreadFieldTexts &cache = threadFieldTexts();
    cache.prepare(generation, cache.elements.contains(identity) ? 0 : cache.elements.size(), 0);
    auto entry = cache.elements.find(identity);
    if (entry == cache.elements.end())
        entry = cache.elements.insert(identity, ElementTexts{element, {}});
    entry->fields.insert(name, text);
}

namespace {

// The calling thread's texts of a controlled document, ready for a store at
// `generation`; null when nothing may be kept. Flow model's lock held.
DocumentTexts *documentTextsFor(std::uint64_t generation, const QDomDocument &document)
{
    const void *identity = domNodeIdentity(document);
    const UncontrolledDocuments &documents = uncontrolledDocuments();
    if (!identity || documents.tooMany || generation != s_generation.load(std::memory_order_acquire)
        || documents.identities.contains(identity))
        return nullptr;
    ThreadFieldTexts &cache = threadFieldTexts();
    cache.prepare(generation, 0, cache.documents.contains(identity) ? 0 : cache.documents.size());
    auto entry = cache.documents.find(identity);
    if (entry == cache.documents.end())
        entry = cache.documents.insert(identity, DocumentTexts{document, {}, {}, {}, {}});
    return &*entry;
}

// The calling thread's texts of that document, when current.
const DocumentTexts *currentDocumentTexts(const void *document)
{
    const ThreadFieldTexts &cache = threadFieldTexts();
    if (cache.filledAt != s_generation.load(std::memory_order_acquire))
        return nullptr;
    const auto entry = cache.documents.constFind(document);
    return entry == cache.documents.constEnd() ? nullptr : &*entry;
}

} // namespace

bool findFlowText(const void *document, FlowText which, QString *text)
{
    const DocumentTexts *texts = currentDocumentTexts(document);
    if (!texts || !texts->known[int(which)])
        return false;
    *text = texts->texts[int(which)];
    return true;
}

void storeFlowText(std::uint64_t generation, const QDomDocument &document, FlowText which,
                   const QString &text)
{
    if (DocumentTexts *texts = documentTextsFor(generation, document)) {
        texts->known[int(which)] = true;
        texts->texts[int(which)] = text;
    }
}

const QDomElement *findObject(const void *document, const QString &id)
{
    const DocumentTexts *texts = currentDocumentTexts(document);
    if (!texts)
        return nullptr;
    const auto entry = texts->objects.constFind(id);
    return entry == texts->objects.constEnd() ? nullptr : &*entry;
}

void storeObject(std::uint64_t generation, const QDomDocument &document, const QString &id,
                 const QDomElement &element)
{
    if (DocumentTexts *texts = documentTextsFor(generation, document))
        texts->objects.insert(id, element);
}

const QList<QDomElement> *findConnections(const void *document, const QString &field, const QString &id)
{
    const DocumentTexts *texts = currentDocumentTexts(document);
    if (!texts)
        return nullptr;
    const auto entry = texts->connections.constFind(connectionsKey(field, id));
    return entry == texts->connections.constEnd() ? nullptr : &*entry;
}

void storeConnections(std::uint64_t generation, const QDomDocument &document, const QString &field,
                      const QString &id, const QList<QDomElement> &elements)
{
    if (DocumentTexts *texts = documentTextsFor(generation, document))
        texts->connections.insert(connectionsKey(field, id), elements);
}

void clear()
{
    // Other threads drop theirs at their next read, or when they end.
    ThreadFieldTexts &cache = threadFieldTexts();
    cache.elements.clear();
    cache.documents.clear();
    cache.filledAt = 0;
    noteEdit();
}

} // namespace FieldTextCache

} // namespace DVCore
