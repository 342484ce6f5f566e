#pragma once
#include "scripthost/objectmodel/aedesc.h"
#include "scripthost/quarro_export.h"
#include "scriptapi/documents/map.h"
#include <QPointer>
#include <QString>

// The namespace maps and map entries that the object model hands to
// AppleScripts. Used on the thread of their run only.

// A namespace map made by the object model. It takes a unique id of the
// run's map registry on construction (-1 outside a run), so that the
// specifier the script gets finds it again, and goes with the run's other
// objects.
class QUARRO_EXPORT ASMap : public Map
{
    Q_OBJECT
public:
    // A copy of the entries, frame and log interface of `map`.
    explicit ASMap(const Map &map);
    // An empty map.
    ASMap(IFrameworkEnvironment *environment, DVCore::ILogInterface *log);
    ~ASMap() override;

    int getUniqueId() const { return m_uniqueId; }

private:
    int m_uniqueId;
};

// One prefix and its namespace as read from a map: a snapshot that does
// not follow later changes of the map. It is an object (not a plain value)
// so that a token can carry it; it joins the run frame of its map.
class QUARRO_EXPORT Entry : public FrameworkObject
{
    Q_OBJECT
public:
    // `parent` (not owned) is the map the entry was read from.
    Entry(const QString &tag, const QString &value, QObject *parent);
    ~Entry() override;

    // A new entry with the key and what the map holds under it (empty when
    // nothing); null without a map.
    static Entry *getEntry(const QString &key, Map *map);

    const QString &tag() const { return m_tag; }
    const QString &value() const { return m_value; }
    QObject *parentObject() const { return m_parent.data(); } // null once it is gone

private:
    QString m_tag;
    QString m_value;
    QPointer<QObject> m_parent;
};

// The unique-id specifier of a map made by the object model; a null
// descriptor for no map.
QUARRO_EXPORT OSErr createNewMap(ASMap *map, AEDesc &desc);
