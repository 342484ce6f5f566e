#include "scripthost/objectmodel/pair.h"
#include "scripthost/objectmodel/aeclasses.h"
#include "scripthost/objectmodel/objectmodeltrace_p.h"
#include "scriptapi/documents/map.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"

// Property pairs ('sPar', and 'cPrp' for connection properties) and the
// element's properties ('sPrp'): read-only snapshots of the values the
// flow designer entered.

namespace {

enum : DescType {
    cPair = aeCode("sPar"),
    cWendroProperties = aeCode("sPrp"),
    pPairTag = aeCode("pTag"),
    pPairValue = aeCode("pVal"),
    pPairEditor = aeCode("pPed"),
    pPairStatic = aeCode("pPst"),
    pPairActual = aeCode("pAct"),
    pPairValueList = aeCode("pPvl")
};

IFrameworkEnvironment *pairFrameOf(QObject *parent)
{
    auto *object = qobject_cast<FrameworkObject *>(parent);
    return object ? object->getEnvironment() : nullptr;
}

DVCore::ILogInterface *pairLogOf(QObject *parent)
{
    auto *object = qobject_cast<FrameworkObject *>(parent);
    return object ? object->getLogInterface() : nullptr;
}

Pair *pairOfToken(const MOSLToken &token)
{
    return qobject_cast<Pair *>(token.tokenObject);
}

// The name a pair's specifier gives it: what it belongs to, then its tag.
QString pairSpecifierName(const Pair *pair)
{
    QObject *parent = pair->parentObject();
    if (parent && qobject_cast<Connection *>(parent))
        return QStringLiteral("connection property ") + pair->tag();
    if (parent && qobject_cast<WendroBasic *>(parent))
        return QStringLiteral("wendro property ") + pair->tag();
    return pair->tag();
}

OSErr pairValueList(const QStringList &values, AEDesc &out)
{
    AEDesc list;
    OSErr err = AECreateList(false, list);
    if (err != noErr)
        return err;
    for (const QString &value : values) {
        AEDesc item;
        err = AEDescFromQString(item, value);
        if (err == noErr)
            err = AEPutDesc(list, 0, item);
        if (err != noErr)
            return err;
    }
    out = list;
    return noErr;
}

} // namespace

Q_LOGGING_CATEGORY(lcObjectModelTrace, "lomvard.objectmodel", QtInfoMsg)

// --- Pair ----------------------------------------------------------------------

Pair::Pair(const QString &tag, const QString &value, const QString &editor,
           const QStringList &valueList, bool isStatic, bool isActual, QObject *parent)
    : FrameworkObject(pairFrameOf(parent), pairLogOf(parent)),
      m_tag(tag),
      m_value(value),
      m_valueList(valueList),
      m_editor(editor),
      m_static(isStatic),
      m_actual(isActual),
      m_parent(parent)
{
}

Pair::~Pair() = default;

Pair *Pair::getPair(const QString &tag)
{
    Wendro *wendro = gWendroObject;
    if (!wendro || !wendro->hasProperty(tag))
        return nullptr;
    return new Pair(tag, wendro->getPropertyValue(tag).toString(),
                    wendro->getPropertyEditor(tag).toString(),
                    wendro->getPropertyValueList(tag).toStringList(),
                    wendro->isPropertyValueStatic(tag).toBool(),
                    wendro->isPropertyValueActual(tag).toBool(), wendro);
}

Pair *Pair::getPair(const QString &tag, Connection *connection)
{
    if (!connection || !connection->hasProperty(tag))
        return nullptr;
    return new Pair(tag, connection->getPropertyValue(tag).toString(),
                    connection->getPropertyEditor(tag).toString(),
                    connection->getPropertyValueList(tag).toStringList(),
                    connection->isPropertyValueStatic(tag).toBool(),
                    connection->isPropertyValueActual(tag).toBool(), connection);
}

WendroProperties::WendroProperties(const QString &tag, const QString &editor,
                                   const QString &value, const QStringList &valueList,
                                   bool isStatic, bool isActual, QObject *parent)
    : Pair(tag, value, editor, valueList, isStatic, isActual, parent)
{
}

WendroProperties::~WendroProperties() = default;

WendroProperties *WendroProperties::getWendroProperties(const QString &tag)
{
    Wendro *wendro = gWendroObject;
    if (!wendro || !wendro->hasProperty(tag))
        return nullptr;
    return new WendroProperties(tag, wendro->getPropertyEditor(tag).toString(),
                                wendro->getPropertyValue(tag).toString(),
                                wendro->getPropertyValueList(tag).toStringList(),
                                wendro->isPropertyValueStatic(tag).toBool(),
                                wendro->isPropertyValueActual(tag).toBool(), wendro);
}

// --- Pair class ------------------------------------------------------------------

const MOSLPropertyEntry kPairProperties[] = {
    {pAll, 1},          {pPairTag, 0},    {pPairValue, 1},
    {pPairEditor, 0},   {pPairStatic, 0}, {pPairActual, 0},
    {pPairValueList, 0}, {kMOSLEndOfTable, kMOSLEndOfTable}};

const MOSLCommandHandler kPairHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr pairGetter(const MOSLToken &token, AEDesc &out)
{
    out = AEDesc();
    Pair *pair = pairOfToken(token);
    if (token.tokenKind != kMOSLPropertyToken)
        return pair ? applicationNamedSpecifier(cPair, pairSpecifierName(pair), out) : noErr;
    if (token.tokenProperty == pBestType) {
        out = AEDesc::fromType(typeType, cPair);
        return noErr;
    }
    if (!pair)
        return errAENoSuchObject;
    switch (token.tokenProperty) {
    case pPairTag:
        return AEDescFromQString(out, pair->tag());
    case pPairValue:
        return AEDescFromQString(out, pair->value());
    case pPairEditor:
        qCDebug(lcObjectModelTrace) << "pairGetter case PAIR_EDITOR_PROPERTY";
        return AEDescFromQString(out, pair->editor());
    case pPairStatic:
        qCDebug(lcObjectModelTrace) << "pairGetter case PAIR_IS_STATIC_PROPERTY";
        return AEDescFromBool(out, pair->isStatic());
    case pPairActual:
        qCDebug(lcObjectModelTrace) << "pairGetter case PAIR_IS_ACTUAL_PROPERTY";
        return AEDescFromBool(out, pair->isActual());
    case pPairValueList:
        return pairValueList(pair->valueList(), out);
    default:
        return errAENoSuchObject;
    }
}

OSErr pairSetter(const MOSLToken &token, const AEDesc &value)
{
    Pair *pair = pairOfToken(token);
    if (!pair || token.tokenKind != kMOSLPropertyToken || token.tokenProperty != pPairValue)
        return errAENoSuchObject;
    // Only a namespace map's entries take a new value; the element's and
    // connections' properties keep theirs, and the set still succeeds.
    if (auto *map = qobject_cast<Map *>(pair->parentObject())) {
        QString text;
        const OSErr err = AEDescToQString(value, text);
        if (err != noErr)
            return err;
        map->put(pair->tag(), text);
    }
    return noErr;
}

// --- Element properties class -----------------------------------------------------

const MOSLPropertyEntry kWendroPropertiesProperties[] = {{pAll, 1}, {kMOSLInherits, cPair}};

const MOSLCommandHandler kWendroPropertiesHandlers[kEventTableRows] = {
    MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData,
    MOSLGeneralSetData};

OSErr wendroPropertiesGetter(const MOSLToken &token, AEDesc &out)
{
    qCDebug(lcObjectModelTrace) << "wendroPropertiesGetter";
    out = AEDesc();
    if (token.tokenKind == kMOSLPropertyToken) {
        if (token.tokenProperty == pBestType) {
            out = AEDesc::fromType(typeType, cWendroProperties);
            return noErr;
        }
        return pairGetter(token, out);
    }
    Pair *pair = pairOfToken(token);
    if (!pair)
        return noErr;
    QObject *parent = pair->parentObject();
    const QString name = parent && qobject_cast<WendroBasic *>(parent)
        ? QStringLiteral("wendro property ") + pair->tag()
        : pair->tag();
    return applicationNamedSpecifier(cWendroProperties, name, out);
}

OSErr wendroPropertiesSetter(const MOSLToken &, const AEDesc &)
{
    return noErr;
}
