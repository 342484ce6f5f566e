/*
 * Fills its own SMap entry by entry from an SMap, a PrefixMap or another Map, so later puts on one
 * object leave its source alone.
 */
#include "scriptapi/documents/map.h"
#include "core/metadata/metadata.h"

Map::Map(IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log)
{
    setObjectName(QStringLiteral("Map"));
}

Map::Map(const SMap &map, IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : Map(frame, log)
{
    for (auto it = map.map().cbegin(); it != map.map().cend(); ++it)
        m_Map.put(it.key(), it.value());
}

Map::Map(const DVCore::PrefixMap &map, IFrameworkEnvironment *frame,
         DVCore::ILogInterface *log)
    : Map(frame, log)
{
    for (auto it = map.map().cbegin(); it != map.map().cend(); ++it)
        m_Map.put(it.key(), it.value());
}

// A QObject can't be copied, so this builds a fresh object from the entries; connections and
// dynamic properties stay behind.
Map::Map(const Map &other)
    : Map(other.m_Map, other.m_pEnvironment, other.m_pLogInterface)
{
}

Map::~Map() = default;

void Map::put(const QString &key, const QString &value)
{
    m_Map.put(key, value);
}

QString Map::get(const QString &key)
{
    const QString value = m_Map.get(key);
    // Absent prefixes and prefixes stored with an empty URI both read as ""; contains() tells them
    // apart.
    return value.isNull() ? QString(QLatin1String("")) : value;
}

bool Map::contains(const QString &key)
{
    return m_Map.contains(key);
}

DVCore::PrefixMap Map::toPrefixMap() const
{
    return DVCore::PrefixMap(m_Map.map());
}
