#pragma once
#include "core/flow/flowobject.h"
#include "core/karnel_export.h"
#include <QDateTime>
#include <QDomDocument>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>

class QIODevice;

namespace DVCore {

// One flow definition held as an XML document: the root "Data" (attributes
// "Id" and "State"), a "Header" with the flow's own fields and one "Object"
// per element or connection. A thin handle: copies, Flow(QDomDocument) and
// FlowObject::getFlow() share one document, only clone() copies it. Every
// operation holds the flow model's lock, so job threads may read a flow
// while the server changes it. The flow's name and its objects by id are
// remembered per thread until the next change made through any handle
// (fieldtextcache_p.h), so those reads skip the lock or the walk.
class KARNEL_EXPORT Flow
{
public:
    // A document holding only an empty root "Data".
    Flow();
    // A handle on a document its maker holds. The maker may change it
    // behind the handles, so its field reads are not cached.
    explicit Flow(const QDomDocument &document);
    Flow(const Flow &other);            // shares the document; file name empty
    Flow &operator=(const Flow &other); // shares the document, takes the file name
    virtual ~Flow();

    // Heap flows owned by the caller. createEmptyFlow gives the id, a header
    // with "TimeStamp", "FlowFolder" (empty) and "LastObjId" ("0").
    static Flow *createEmptyFlow(const QString &id);
    static Flow *open(const QString &path);         // null when loading fails
    static Flow *openFromString(const QString &xml); // null for empty or bad text
    Flow *clone() const;                            // deep copy; file name empty

    // A new document parsed from the device; true when it parses and its
    // root is "Data" (the parsed content stays when the root is wrong).
    bool load(QIODevice *device);
    // As load(QIODevice*); remembers the file-name part of the path.
    bool load(const QString &path);
    // Refills the present document, so every sharing handle sees it.
    bool loadFromString(const QString &xml);
    bool updateFromFile(const QString &path);
    // Writes through a temporary file beside the target and an exchange.
    bool save(const QString &path, bool refreshTimeStamp) const;
    QString toXmlString() const; // indent 4

    // File-name part of the path last loaded with load(path) or updateFromFile.
    QString getFileName() const;
    // The shared document itself; whoever uses it directly keeps to one
    // thread or serialises with the other users. The document may then
    // change behind the handles, so its field reads are no longer cached;
    // editDocument changes it without that cost.
    QDomDocument getDocument() const;
    // Runs `edit` on the shared document under the flow model's lock, which
    // it must not give up; every read after it sees the change. `edit` must
    // not log, wait or keep nodes of the document.
    void editDocument(const std::function<void(QDomDocument &)> &edit);

    QString getId() const;
    void setId(const QString &id);
    // "Ready", "Starting", "Running", "Stopping", "CheckedOut" or empty; the
    // server writes it while job threads read it.
    QString getFlowState() const;
    void setFlowState(const QString &state);

    FlowObject getHeader() const; // null object without a header
    bool hasHeader() const;
    FlowObject createHeader();    // appends a header even when there is one
    QString getFlowName() const;
    void setFlowName(const QString &name); // only an existing "Name" field
    QString getFolderName() const;
    void setFolderName(const QString &name);
    void removeFolderName();
    unsigned getLastObjId() const; // 0 when missing or not a number
    void setLastObjId(unsigned id);
    QDateTime getTimeStamp() const; // invalid when missing or malformed
    void setTimeStamp();            // now, "dd.MM.yyyy hh:mm:ss.zzz"

    // Lists in document order; every "Object" child of the root.
    QList<FlowObject> getFlowObjects() const;
    QList<FlowObject> getFlowObjects(const QString &type) const;
    FlowObject getFlowObject(const QString &id) const; // exact "Id" text
    bool hasFlowObject(const QString &id) const;
    // Appends a deep copy keeping its "Id" (taken ids are only noted).
    FlowObject createFlowObject(const FlowObject &object);
    // Parses an "Object", keeps its id when free, else gives it the next
    // id; updates "LastObjId". A null object on failure.
    FlowObject createFromXml(const QString &xml);
    // Removes the object with its incoming and outgoing connections; true
    // also when no object has the id.
    bool removeFlowObject(const QString &id);
    QList<FlowObject> getIncomingConnections(const QString &id) const;
    QList<FlowObject> getOutgoingConnections(const QString &id) const;
    bool removeIncomingConnections(const QString &id);
    bool removeOutgoingConnections(const QString &id);
    // Id of the first object whose folder path is a prefix of `path`
    // (ignoring case); empty when none.
    QString findFolderObjectId(const QString &path) const;
    // The flow's folder below `baseDir`, made again when missing; empty on
    // failure.
    QString getFlowBaseFolder(const QString &baseDir) const;
    // Moves every path that is the folder `from` or lies below it to `to`,
    // in texts and attribute values (see replaceFolderPath: at path
    // boundaries only, case-sensitive).
    void updatePath(const QString &from, const QString &to);

private:
    friend class FlowObject;
    // A handle on a document that only handles change; with New, one made
    // just now.
    enum class Controlled { Document };
    enum class New { Document };
    Flow(const QDomDocument &document, Controlled);
    Flow(const QDomDocument &document, Controlled, New);
    QDomElement root() const;
    void setRootAttribute(const QString &name, const QString &value);
    // Loads the file and keeps its name; failures are logged under `place`.
    bool loadFile(const QString &path, const QString &place);
    FlowObjectField headerField(const QString &name) const;
    void setHeaderField(const QString &name, const QString &value);
    QList<FlowObject> connections(const QString &field, const QString &id) const;
    bool removeConnections(const QList<FlowObject> &connections);

    // After m_document was set or refilled; lock held.
    void documentSet();

    QDomDocument m_document; // shared with other handles
    // The document's identity (domNodeIdentity), for cached reads without
    // the flow model's lock; written under it.
    std::atomic<const void *> m_identity{nullptr};
    QString m_fileName;
};

} // namespace DVCore
