#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/metadata/sxml.h"
#include <QString>

namespace DVCore {
class PrefixMap;
}

// The script class "Map": a table of namespace prefixes (prefix -> URI)
// that every XPath evaluation of documents and datasets takes. Scripts make
// it with new; documents and datasets make filled ones. Lives on the thread
// of its call.
class VESPID_EXPORT Map : public FrameworkObject
{
    Q_OBJECT
public:
    Map(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    // A copy of the entries of `map`.
    Map(const SMap &map, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    Map(const DVCore::PrefixMap &map, IFrameworkEnvironment *frame,
        DVCore::ILogInterface *log);
    // A copy with the entries, frame and log interface of `other`.
    Map(const Map &other);
    ~Map() override;

    // Stores the URI under the prefix, replacing an earlier one.
    Q_INVOKABLE void put(const QString &key, const QString &value);
    // The URI; "" when the prefix is absent.
    Q_INVOKABLE QString get(const QString &key);
    Q_INVOKABLE bool contains(const QString &key);

    SMap *getInternalPtr() { return &m_Map; }
    // The entries as the datasets take them.
    DVCore::PrefixMap toPrefixMap() const;

private:
    SMap m_Map;
};
