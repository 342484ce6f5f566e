#pragma once
#include "scripthost/objectmodel/aedesc.h"
#include "scripthost/quarro_export.h"

class QObject;

// The host's object-support layer: resolves object specifiers into tokens
// through the class callbacks of a class table, routes the events of an
// event table to the handler tables of the classes, and gives the general
// count, exists, get-data and set-data handlers over the property tables.
// Handlers and callbacks never throw; they answer the error codes of
// aedesc.h. The tables are constant data the caller keeps alive.

// Kinds of a token.
enum : DescType {
    typeMOSLToken = aeCode("MOSL"),     // descriptor type of a resolved token
    kMOSLPropertyToken = aeCode("prop"), // the token stands for a property
    kMOSLObjectToken = aeCode("obj "),   // the token stands for the object
    cApplication = aeCode("capp"),
    pAll = aeCode("pALL"),               // all properties as one record
    pBestType = aeCode("pbst"),
    pID = aeCode("ID  "),
    kMOSLInherits = aeCode("c@#^")        // property-table end: inherits a class
};

// The resolved object of a specifier. It does not own its object.
struct QUARRO_EXPORT MOSLToken
{
    DescType tokenKind = kMOSLObjectToken; // 'prop' or the object itself
    DescType tokenClass = 0;               // class code of the object
    DescType tokenProperty = 0;            // property code of a property token
    QObject *tokenObject = nullptr;        // script-API object, or null
};

QUARRO_EXPORT void InitObjectMOSLToken(MOSLToken &token, DescType objectClass, QObject *object);
// The token of a resolved descriptor; errAEWrongDataType for any other.
QUARRO_EXPORT OSErr DescToMOSLToken(const AEDesc &desc, MOSLToken &token);
QUARRO_EXPORT AEDesc MOSLTokenToDesc(const MOSLToken &token);

// Class callbacks. All answer 0 or an error code.
using MOSLCounterProc = OSErr (*)(const MOSLToken &container, DescType desiredClass, long &count);
using MOSLAccessByUniqueIDProc = OSErr (*)(const MOSLToken &container, DescType desiredClass,
                                           const AEDesc &id, MOSLToken &out);
using MOSLAccessByIndexProc = OSErr (*)(const MOSLToken &container, DescType desiredClass,
                                        long index, MOSLToken &out);
using MOSLAccessByNameProc = OSErr (*)(const MOSLToken &container, DescType desiredClass,
                                       const AEDesc &name, MOSLToken &out);
using MOSLGetterProc = OSErr (*)(const MOSLToken &token, AEDesc &out);
using MOSLSetterProc = OSErr (*)(const MOSLToken &token, const AEDesc &value);
using MOSLCoerceTokenProc = OSErr (*)(const MOSLToken &token, DescType desiredClass,
                                      MOSLToken &out);
// A command: the direct object's token (or the application's), the event,
// and the reply value the handler writes.
using MOSLCommandHandler = OSErr (*)(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
using MOSLDefaultHandler = OSErr (*)(const AEDesc &event, const AEDesc &reply, long refcon,
                                     AEDesc &result);
using MOSLErrorProc = void (*)(OSErr error, const char *message);

// Routing kinds of an event-table row.
enum MOSLRouting : quint32 {
    kMOSLRouteOptionalDirect = 0, // the direct object's class when it takes the event, else 'capp'
    kMOSLRouteDirect = 1,         // class of the direct object's token
    kMOSLRouteApplication = 2,    // always 'capp'
    kMOSLRouteExists = 3          // the exists query
};
// Result kinds of an event-table row.
enum MOSLResult : quint32 {
    kMOSLResultNone = 0,
    kMOSLResultReply = 1, // the handler's reply is the result
    kMOSLResultCount = 2,
    kMOSLResultBool = 3
};

struct MOSLEventEntry
{
    quint32 eventClass;
    quint32 eventID;
    quint32 routing;
    quint32 result;
};

// Property code and modifiable flag; the table ends with {-1, -1} or with
// {'c@#^', class}: the class also has every property of that class.
struct MOSLPropertyEntry
{
    quint32 code;
    quint32 modifiable;
};
constexpr quint32 kMOSLEndOfTable = 0xFFFFFFFFu;

struct MOSLClassEntry
{
    DescType classCode;
    const MOSLPropertyEntry *properties;
    const MOSLCommandHandler *handlers; // one slot per event-table row
    MOSLCounterProc counter;
    MOSLAccessByUniqueIDProc accessByUniqueID;
    MOSLAccessByIndexProc accessByIndex;
    MOSLAccessByNameProc accessByName;
    MOSLGetterProc getter;
    MOSLSetterProc setter;
    MOSLCoerceTokenProc coerceToken;
};

// One object model: its tables and how it answers events. Reentrant: many
// threads may answer events of one model at once; the model keeps no state
// of a call, and the tables are read-only.
class QUARRO_EXPORT MOSLObjectModel
{
public:
    // `eventCount` counts the closing row of zeros; the class table has
    // `classCount` rows.
    MOSLObjectModel(const MOSLEventEntry *events, int eventCount, const MOSLClassEntry *classes,
                    int classCount, MOSLDefaultHandler defaultHandler, MOSLErrorProc errorProc);

    // Answers one event: `reply` becomes an 'aevt' reply holding the result
    // under '----' (per the row's result kind) and, on failure, the error
    // under 'errn'. Returns the error code.
    OSErr dispatch(const AEDesc &event, AEDesc &reply) const;
    // Resolves an object specifier (the null descriptor is the application)
    // into a token descriptor. Token descriptors are never taken as input:
    // an event or specifier that holds one is refused (errAEWrongDataType).
    OSErr resolve(const AEDesc &specifier, AEDesc &tokenDesc) const;

    const MOSLClassEntry *classEntry(DescType classCode) const;
    // The entry of the property in the class's table, following 'c@#^'.
    const MOSLPropertyEntry *propertyEntry(DescType classCode, DescType property) const;
    // Every property code of the class (inherited ones too), 'pALL' left out.
    QVector<DescType> propertyCodes(DescType classCode) const;
    int eventRow(quint32 eventClass, quint32 eventID) const; // -1 when not in the table
    int eventRowCount() const { return m_eventCount; }

    // Nesting of object specifiers beyond this is refused (errAEResolveTooDeep).
    static constexpr int kMaxSpecifierDepth = 64;

private:
    OSErr resolveToken(const AEDesc &specifier, MOSLToken &token, int depth) const;
    OSErr callHandler(const MOSLClassEntry *entry, int row, const MOSLToken &token,
                      const AEDesc &event, AEDesc &value) const;

    const MOSLEventEntry *m_events;
    int m_eventCount;
    const MOSLClassEntry *m_classes;
    int m_classCount;
    MOSLDefaultHandler m_defaultHandler;
    MOSLErrorProc m_errorProc;
};

// The model that the calling thread is answering an event of, else the
// installed one, else null. Handlers reach it through the calls below.
QUARRO_EXPORT const MOSLObjectModel *MOSLCurrentObjectModel();

// Installs the process's object model once; later calls keep the first and
// answer 0. Any thread may call it.
QUARRO_EXPORT OSErr InitMoreOSL(const MOSLEventEntry *events, int eventCount,
                                const MOSLClassEntry *classes, int classCount,
                                MOSLDefaultHandler defaultHandler, MOSLErrorProc errorProc);
// The installed model, or null before InitMoreOSL.
QUARRO_EXPORT const MOSLObjectModel *MOSLInstalledObjectModel();
// Sends an event to the installed model (what a script's call-back does);
// errAEEventNotHandled when none is installed.
QUARRO_EXPORT OSErr AESendToObjectModel(const AEDesc &event, AEDesc &reply);

// Resolves a specifier through the current model into a token descriptor.
// `callbackFlags` is accepted for the familiar call form and not used.
QUARRO_EXPORT OSErr AEResolve(const AEDesc &specifier, short callbackFlags, AEDesc &tokenDesc);

// The general handlers every class's handler table holds.
QUARRO_EXPORT OSErr MOSLGeneralCount(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
QUARRO_EXPORT OSErr MOSLGeneralExists(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
QUARRO_EXPORT OSErr MOSLGeneralGetData(const MOSLToken &token, const AEDesc &event,
                                       AEDesc &reply);
QUARRO_EXPORT OSErr MOSLGeneralSetData(const MOSLToken &token, const AEDesc &event,
                                       AEDesc &reply);
// Reads the object reference parameter `key` of an event and resolves it
// through the current model into a token.
QUARRO_EXPORT OSErr MOSLReferenceParam(const AEDesc &event, AEKeyword key, MOSLToken &token);
// The counter and access by name of a class that holds no elements: it
// counts 0 and names nothing (the token stays as it is).
QUARRO_EXPORT OSErr MOSLNoElementsCounter(const MOSLToken &container, DescType desiredClass,
                                          long &count);
QUARRO_EXPORT OSErr MOSLNoElementByName(const MOSLToken &container, DescType desiredClass,
                                        const AEDesc &name, MOSLToken &out);
// Finds the element whose 'ID  ' property equals `id` (compared as text)
// by the container class's counter and access by index and the element
// class's getter.
QUARRO_EXPORT OSErr MOSLGeneralAccessByUniqueID(const MOSLToken &container, DescType desiredClass,
                                                const AEDesc &id, MOSLToken &out);
