#pragma once
// The texts of flow fields as read last, so that the job threads' reads of
// the same few fields do not walk the DOM each time. Internal to the library.
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <cstdint>

namespace DVCore {

// What a read of one field needs that no job can change: the stored text of
// the object's own field or of its type's default (readFieldOrDefault), the
// attributes that decide how a job evaluates it, and the object's "Id". The
// per-job value is worked out from these on every read and never kept.
struct CachedFieldText
{
    bool found = false;     // the object or its default has the field
    bool own = false;       // the object itself has it (FlowObject::hasField)
    bool described = false; // the field carries "Subtype" or "Editor"
    QString stored;         // the field's text
    QString subType;        // FlowObjectField::getSubType()
    QString editor;         // "Editor"
    QString tagName;        // "LocalizedTagName"
    QString elementId;      // the object's "Id"
};

// The identity of a DOM node: the private part every handle on the node
// shares. Null for a null handle. Reads only the handle itself.
const void *domNodeIdentity(const QDomNode &node);

// Texts cached per thread, keyed by the "Object" element read and the field
// name. Every change made through the flow handles (flows, objects, fields,
// the element defaults) counts as an edit and makes everything cached
// before it stale at once, in every thread and whatever document it was in:
// edits are rare next to reads, and a finer rule would have to know which
// defaults a connection falls back to. A document whose nodes left the
// handles' control (handed out by Flow::getDocument, or given to a handle by
// its maker) may be edited behind them, so nothing of it is cached from
// then on.
//
// Locking: noteEdit, noteUncontrolled, store and clear are called with the
// flow model's lock held (flowModelMutex()), which also guards the list of
// uncontrolled documents; find needs no lock (each thread reads its own
// texts and the edit count is atomic).
namespace FieldTextCache {

// A change made through the handles; call under the flow model's lock,
// after the change.
void noteEdit();
// The document may from now on change behind the handles; counts as an edit.
// Flow model's lock held.
void noteUncontrolled(const QDomDocument &document);
// A document made just now by the flow handles: an uncontrolled document
// that had its identity before must be gone. Flow model's lock held.
void noteNewDocument(const QDomDocument &document);
// The generation a read must note before it reads the DOM (flow model's
// lock held) and hand to store().
std::uint64_t generation();
// The texts of `name` of the element with that identity, when cached since
// the last edit; null otherwise. Valid until the calling thread's next
// store() (a read of another field may store), so copy what outlives that.
const CachedFieldText *find(const void *element, const QString &name);
// Keeps texts read at `generation` from `element` of `document`, unless an
// edit came since or the document is uncontrolled. Flow model's lock held.
void store(std::uint64_t generation, const QDomDocument &document, const QDomElement &element,
           const QString &name, const CachedFieldText &text);
// Reads of a whole flow, keyed by its document (flow model's lock for the
// stores, as above): its texts (FlowText), and the "Object" element with an
// "Id" (a null element when there is none). A found element is valid until
// the calling thread's next store; copy it under the flow model's lock.
enum class FlowText
{
    Name, // the header's "Name"
    Id,   // the root's "Id"
};
constexpr int kFlowTexts = 2;
bool findFlowText(const void *document, FlowText which, QString *text);
void storeFlowText(std::uint64_t generation, const QDomDocument &document, FlowText which,
                   const QString &text);
const QDomElement *findObject(const void *document, const QString &id);
void storeObject(std::uint64_t generation, const QDomDocument &document, const QString &id,
                 const QDomElement &element);
// The "Object" elements of the connections whose field `field` holds `id`
// (Flow::connections), in the document's order; valid as findObject's.
const QList<QDomElement> *findConnections(const void *document, const QString &field, const QString &id);
void storeConnections(std::uint64_t generation, const QDomDocument &document, const QString &field,
                      const QString &id, const QList<QDomElement> &elements);
// Drops the calling thread's entries and makes every other thread's stale.
// Flow model's lock held.
void clear();

} // namespace FieldTextCache

} // namespace DVCore
