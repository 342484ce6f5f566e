/*
 * Answers Apple events against tables of events, classes and properties. The dispatcher finds the
 * event's row, resolves a direct object specifier from the application inwards into a token, calls
 * the handler that the token's class has for that row and puts the value it gets into the reply.
 * The general handlers further down can fill such tables: they ask for the current model and work
 * through the counter, accessors, getter and setter of the token's class. The current model is the
 * one whose dispatch or resolve is running on the thread, else the installed one, so a model must
 * be installed before events are sent without naming one.
 */
#include "scripthost/objectmodel/aeobjectsupport.h"
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace {

enum : DescType {
    // These two positions become index 1 and index -1 in resolveToken, so 'last' takes the same
    // path as any index counted from the end.
    kMOSLAbsoluteFirst = aeCode("firs"),
    kMOSLAbsoluteLast = aeCode("last"),
    // Asking for this class accepts an element of whatever class the accessor found, without token
    // coercion.
    kMOSLAnyObjectClass = aeCode("cobj"),
    kMOSLReplyClass = aeCode("aevt"),
    kMOSLReplyID = aeCode("ansr")
};

// The model whose event the thread is answering; nested answers restore
// the outer one.
thread_local const MOSLObjectModel *tMOSLCurrentModel = nullptr;

// Makes a model current for the length of a block. The destructor puts the earlier pointer back on
// every return path, so a handler that sends an event to another model finds its own model current
// again afterwards.
struct MOSLCurrentModelScope
{
    explicit MOSLCurrentModelScope(const MOSLObjectModel *model) : m_previous(tMOSLCurrentModel)
    {
        tMOSLCurrentModel = model;
    }
    ~MOSLCurrentModelScope() { tMOSLCurrentModel = m_previous; }
    const MOSLObjectModel *m_previous;
};

// Writers take the mutex, while readers load just the atomic pointer. The pointer is stored after
// the model is fully built, so a reader sees either null or a complete model.
QMutex gMOSLInstallMutex; // guards gMOSLInstalledStorage while installing
std::unique_ptr<MOSLObjectModel> gMOSLInstalledStorage;
std::atomic<const MOSLObjectModel *> gMOSLInstalled{nullptr};

// The root of every resolution: the application class with a null object. Accessors and handlers
// for the application class must therefore expect no object in the token.
MOSLToken moslApplicationToken()
{
    MOSLToken t;
    InitObjectMOSLToken(t, cApplication, nullptr);
    return t;
}

// A token holds a pointer to a live object, so only the layer makes one.
// An event that arrives carrying a token-typed descriptor anywhere (made
// up by a script) is refused before any handler could read it.
OSErr moslCheckNoToken(const AEDesc &desc, int depth)
{
    if (desc.type() == typeMOSLToken)
        return errAEWrongDataType;
    // Bounds the recursion, so a deeply nested descriptor ends with an error and not with an
    // exhausted stack. Each level of items adds one to the depth, whatever kind of composite holds
    // it.
    if (depth > 2 * MOSLObjectModel::kMaxSpecifierDepth)
        return errAEResolveTooDeep;
    for (const AEKeyedDesc &item : desc.items()) {
        const OSErr err = moslCheckNoToken(item.desc, depth + 1);
        if (err != noErr)
            return err;
    }
    return noErr;
}

// A lookup that did not find its object makes an exists query answer false.
bool moslMeansMissing(OSErr err)
{
    return err == errAENoSuchObject || err == errAEIllegalIndex || err == errAEBadListItem;
}

// Reads a four-character code out of a descriptor by way of typeType; `code` is written on success
// alone.
OSErr moslTypeCode(const AEDesc &desc, DescType &code)
{
    AEDesc typed;
    OSErr err = AECoerceDesc(desc, typeType, typed);
    if (err != noErr)
        return err;
    // The copy below reads exactly four bytes, so data of another length must be turned away
    // first.
    if (typed.data().size() != 4)
        return errAECoercionFail;
    std::memcpy(&code, typed.data().constData(), 4);
    return noErr;
}

} // namespace

void InitObjectMOSLToken(MOSLToken &token, DescType objectClass, QObject *object)
{
    token.tokenKind = kMOSLObjectToken;
    token.tokenClass = objectClass;
    token.tokenProperty = 0;
    token.tokenObject = object;
}

// Packs the raw bytes of the token into a descriptor. They carry a pointer, so they mean something
// within this process alone and must not be stored or sent elsewhere.
AEDesc MOSLTokenToDesc(const MOSLToken &token)
{
    return AEDesc(typeMOSLToken,
                  QByteArray(reinterpret_cast<const char *>(&token), int(sizeof(MOSLToken))));
}

OSErr DescToMOSLToken(const AEDesc &desc, MOSLToken &token)
{
    // Type and size are both checked before the raw copy, so a descriptor of another length can't
    // cause a read past its data. On failure `token` keeps its value.
    if (desc.type() != typeMOSLToken || desc.data().size() != qsizetype(sizeof(MOSLToken)))
        return errAEWrongDataType;
    std::memcpy(static_cast<void *>(&token), desc.data().constData(), sizeof(MOSLToken));
    return noErr;
}

// The tables are kept by pointer, not copied, so they must outlive the model. A null table gets a
// count of 0, which keeps the lookup loops from touching it.
MOSLObjectModel::MOSLObjectModel(const MOSLEventEntry *events, int eventCount,
                                 const MOSLClassEntry *classes, int classCount,
                                 MOSLDefaultHandler defaultHandler, MOSLErrorProc errorProc)
    : m_events(events),
      m_eventCount(events ? eventCount : 0),
      m_classes(classes),
      m_classCount(classes ? classCount : 0),
      m_defaultHandler(defaultHandler),
      m_errorProc(errorProc)
{
}

// Linear search in table order: if a class code is listed twice, the first row wins. Null means
// the class is unknown to this model.
const MOSLClassEntry *MOSLObjectModel::classEntry(DescType classCode) const
{
    for (int i = 0; i < m_classCount; ++i)
        if (m_classes[i].classCode == classCode)
            return &m_classes[i];
    return nullptr;
}

// Searches the class's own rows first and then follows its inheritance row, so a property listed
// again in a derived class hides the inherited row, including its modifiable setting.
const MOSLPropertyEntry *MOSLObjectModel::propertyEntry(DescType classCode,
                                                        DescType property) const
{
    // Each class is visited at most once, so a loop of 'c@#^' ends.
    for (int hops = 0; hops <= m_classCount; ++hops) {
        const MOSLClassEntry *entry = classEntry(classCode);
        if (!entry || !entry->properties)
            return nullptr;
        // The scan has no count to stop it: each property table must end with an end row or an
        // inheritance row.
        const MOSLPropertyEntry *p = entry->properties;
        for (; p->code != kMOSLEndOfTable && p->code != kMOSLInherits; ++p)
            if (p->code == property)
                return p;
        if (p->code != kMOSLInherits)
            return nullptr;
        // In an inheritance row the `modifiable` field holds the code of the class to continue
        // with, not a flag.
        classCode = p->modifiable;
    }
    return nullptr;
}

// Collects codes along the same path as propertyEntry, own class first. A code that is redefined
// further up is listed once, at its first place.
QVector<DescType> MOSLObjectModel::propertyCodes(DescType classCode) const
{
    QVector<DescType> codes;
    for (int hops = 0; hops <= m_classCount; ++hops) {
        const MOSLClassEntry *entry = classEntry(classCode);
        if (!entry || !entry->properties)
            break;
        const MOSLPropertyEntry *p = entry->properties;
        // pAll is left out because MOSLGeneralGetData expands it through this list; including it
        // would ask the getter for the whole set as one of its own members.
        for (; p->code != kMOSLEndOfTable && p->code != kMOSLInherits; ++p)
            if (p->code != pAll && !codes.contains(p->code))
                codes.append(p->code);
        if (p->code != kMOSLInherits)
            break;
        classCode = p->modifiable;
    }
    return codes;
}

// The result is also the index into each class's `handlers` array, so those arrays must follow the
// order of the event table and have an entry for each of its rows. -1 means the event is not
// listed.
int MOSLObjectModel::eventRow(quint32 eventClass, quint32 eventID) const
{
    for (int i = 0; i < m_eventCount; ++i) {
        if (m_events[i].eventClass == 0 && m_events[i].eventID == 0)
            break; // the closing row
        if (m_events[i].eventClass == eventClass && m_events[i].eventID == eventID)
            return i;
    }
    return -1;
}

// Resolves outside an event as well. It makes this model current first, because accessors such as
// MOSLGeneralAccessByUniqueID look the model up. `tokenDesc` is changed on success alone.
OSErr MOSLObjectModel::resolve(const AEDesc &specifier, AEDesc &tokenDesc) const
{
    MOSLCurrentModelScope scope(this);
    if (const OSErr err = moslCheckNoToken(specifier, 0))
        return err;
    MOSLToken token;
    const OSErr err = resolveToken(specifier, token, 0);
    if (err == noErr)
        tokenDesc = MOSLTokenToDesc(token);
    return err;
}

// Works recursively: the container is resolved first, then this level's key is applied to it. For
// word 2 of document 1 the calls go down to the application, then yield document 1, then word 2.
// `token` is written just before a successful return, so a failure leaves it alone.
OSErr MOSLObjectModel::resolveToken(const AEDesc &specifier, MOSLToken &token, int depth) const
{
    if (depth > kMaxSpecifierDepth)
        return errAEResolveTooDeep;
    if (specifier.isNull()) {
        token = moslApplicationToken();
        return noErr;
    }
    if (specifier.type() != typeObjectSpecifier)
        return errAEWrongDataType;

    const AEDesc *wantDesc = specifier.find(keyAEDesiredClass);
    const AEDesc *formDesc = specifier.find(keyAEKeyForm);
    const AEDesc *keyData = specifier.find(keyAEKeyData);
    if (!wantDesc || !formDesc || !keyData)
        return errAEDescNotFound;
    DescType want = 0;
    DescType form = 0;
    OSErr err = moslTypeCode(*wantDesc, want);
    if (err == noErr)
        err = moslTypeCode(*formDesc, form);
    if (err != noErr)
        return err;

    // A specifier without a container field is treated like one with a null container: it starts
    // at the application.
    const AEDesc *from = specifier.find(keyAEContainer);
    MOSLToken container;
    err = resolveToken(from ? *from : AEDesc(), container, depth + 1);
    if (err != noErr)
        return err;
    if (container.tokenKind == kMOSLPropertyToken)
        return errAENoSuchObject; // properties have no elements here

    if (form == formPropertyID) {
        DescType property = 0;
        err = moslTypeCode(*keyData, property);
        if (err != noErr)
            return err;
        // A property token keeps the class and object of its container and adds the property code.
        // Whether the class has that property is not checked here; MOSLGeneralExists and
        // MOSLGeneralSetData look it up in the tables.
        token = container;
        token.tokenKind = kMOSLPropertyToken;
        token.tokenProperty = property;
        return noErr;
    }

    // The accessors belong to the container's class, not to the wanted class: the document's entry
    // finds the words in a document.
    const MOSLClassEntry *entry = classEntry(container.tokenClass);
    if (!entry)
        return errAENoSuchObject;
    MOSLToken element;
    if (form == formName) {
        if (!entry->accessByName)
            return errAENoSuchObject;
        err = entry->accessByName(container, want, *keyData, element);
    } else if (form == formUniqueID) {
        if (!entry->accessByUniqueID)
            return errAENoSuchObject;
        err = entry->accessByUniqueID(container, want, *keyData, element);
    } else if (form == formAbsolutePosition) {
        if (!entry->accessByIndex)
            return errAENoSuchObject;
        long index = 0;
        if (keyData->type() == typeEnumerated || keyData->type() == aeCode("abso")) {
            DescType position = 0;
            // The data is wrapped again as typeType, so that both the enumerated and the 'abso'
            // form go through the same four-byte check.
            err = moslTypeCode(AEDesc(typeType, keyData->data()), position);
            if (err != noErr)
                return err;
            if (position == kMOSLAbsoluteFirst)
                index = 1;
            else if (position == kMOSLAbsoluteLast)
                index = -1;
            else
                return errAENoSuchObject;
        } else {
            AEDesc number;
            err = AECoerceDesc(*keyData, typeSInt32, number);
            if (err != noErr)
                return err;
            qint32 v = 0;
            std::memcpy(&v, number.data().constData(), sizeof v);
            index = v;
        }
        if (index < 0) { // counted from the end
            if (!entry->counter)
                return errAENoSuchObject;
            long count = 0;
            err = entry->counter(container, want, count);
            if (err != noErr)
                return err;
            // With 5 elements, -1 becomes 5 and -5 becomes 1, while -6 becomes 0 and is refused
            // below. With no elements, -1 becomes 0 and is refused too.
            index = count + index + 1;
        }
        // This refuses index 0 and positions before the first element. A positive index is not
        // compared with the count, so accessByIndex must itself answer an index beyond the end.
        if (index < 1)
            return errAENoSuchObject;
        err = entry->accessByIndex(container, want, index, element);
    } else {
        return errAENoSuchObject;
    }
    if (err != noErr)
        return err;

    // The accessor may find an object of another class than the one asked for. If that class has a
    // coerceToken, it decides whether the object can be seen as the wanted class; without one the
    // element passes as found.
    if (element.tokenClass != want && want != kMOSLAnyObjectClass) {
        const MOSLClassEntry *elementEntry = classEntry(element.tokenClass);
        if (elementEntry && elementEntry->coerceToken) {
            MOSLToken seen;
            err = elementEntry->coerceToken(element, want, seen);
            if (err != noErr)
                return err;
            element = seen;
        }
    }
    token = element;
    return noErr;
}

// Falls back to the default handler when the class has no handler for the row. `row` must be a
// valid result of eventRow, since it indexes the array unchecked.
OSErr MOSLObjectModel::callHandler(const MOSLClassEntry *entry, int row, const MOSLToken &token,
                                   const AEDesc &event, AEDesc &value) const
{
    const MOSLCommandHandler handler = entry && entry->handlers ? entry->handlers[row] : nullptr;
    if (!handler) {
        if (!m_defaultHandler)
            return errAEEventNotHandled;
        // The default handler's own reply is dropped here; what it leaves in `value` is what
        // dispatch turns into the direct object of the real reply.
        AEDesc ignoredReply;
        return m_defaultHandler(event, ignoredReply, 0, value);
    }
    return handler(token, event, value);
}

// The reply is reset before the event is read, so `event` and `reply` must be separate objects.
// Errors leave through `fail`, which records the number in the reply, tells the error procedure if
// there is one, and returns the same code.
OSErr MOSLObjectModel::dispatch(const AEDesc &event, AEDesc &reply) const
{
    MOSLCurrentModelScope scope(this);
    reply = AEDesc::appleEvent(kMOSLReplyClass, kMOSLReplyID);
    auto fail = [this, &reply](OSErr err) {
        reply.put(keyErrorNumber, AEDesc::fromLong(err));
        if (m_errorProc)
            m_errorProc(err, "the event was not answered");
        return err;
    };
    if (const OSErr err = moslCheckNoToken(event, 0))
        return fail(err);

    const int row = event.type() == typeAppleEvent ? eventRow(event.eventClass(), event.eventID())
                                                   : -1;
    // An unlisted event, or a descriptor that is no event at all, goes to the default handler with
    // the real reply, which that handler fills itself.
    if (row < 0) {
        AEDesc value;
        const OSErr err = m_defaultHandler ? m_defaultHandler(event, reply, 0, value)
                                           : errAEEventNotHandled;
        return err == noErr ? noErr : fail(err);
    }
    const MOSLEventEntry &e = m_events[row];

    // The application stays the target when there is no direct object, when it is plain data and
    // not a specifier, or when the row is routed to the application. In the last case the
    // specifier is left unresolved for the handler to read.
    MOSLToken token = moslApplicationToken();
    const AEDesc *direct = event.find(keyDirectObject);
    if (e.routing != kMOSLRouteApplication && direct
        && direct->type() == typeObjectSpecifier) {
        const OSErr err = resolveToken(*direct, token, 0);
        if (err != noErr) {
            // For an exists query a failed lookup is the answer, not an error. Other failures,
            // such as a specifier nested too deeply, are still reported.
            if (e.routing == kMOSLRouteExists && moslMeansMissing(err)) {
                reply.put(keyDirectObject, AEDesc::fromBool(false));
                return noErr;
            }
            return fail(err);
        }
    }
    const MOSLClassEntry *entry = classEntry(token.tokenClass);
    if (e.routing == kMOSLRouteOptionalDirect && token.tokenClass != cApplication
        && !(entry && entry->handlers && entry->handlers[row])) {
        // The direct object's class does not take the event: the
        // application does, and reads the direct object itself.
        token = moslApplicationToken();
        entry = classEntry(cApplication);
    }
    if (!entry) {
        if (e.routing == kMOSLRouteExists) {
            reply.put(keyDirectObject, AEDesc::fromBool(false));
            return noErr;
        }
        return fail(errAENoSuchObject);
    }

    AEDesc value;
    OSErr err = callHandler(entry, row, token, event, value);
    if (err != noErr)
        return fail(err);

    DescType resultType = typeWildCard;
    if (e.result == kMOSLResultCount)
        resultType = typeSInt32;
    else if (e.result == kMOSLResultBool)
        resultType = typeBoolean;
    // A null value adds no direct object, so a handler with nothing to return still succeeds.
    // Otherwise the row's result kind sets the type the sender gets: a count as 'long', a yes or
    // no as 'bool', the rest with no particular type asked for.
    if (e.result != kMOSLResultNone && !value.isNull()) {
        AEDesc result;
        err = AECoerceDesc(value, resultType, result);
        if (err != noErr)
            return fail(err);
        reply.put(keyDirectObject, result);
    }
    return noErr;
}

// Prefers the thread's own model, so handlers of a model that was never installed still find their
// tables. Null is possible when nothing is running and nothing is installed; callers must check.
const MOSLObjectModel *MOSLCurrentObjectModel()
{
    return tMOSLCurrentModel ? tMOSLCurrentModel : gMOSLInstalled.load();
}

// Both tables must be present and non-empty, whereas the two procedures may be null. They are
// stored by pointer for the life of the process, so static tables fit. A later call with usable
// arguments succeeds but leaves the first model in place.
OSErr InitMoreOSL(const MOSLEventEntry *events, int eventCount, const MOSLClassEntry *classes,
                  int classCount, MOSLDefaultHandler defaultHandler, MOSLErrorProc errorProc)
{
    if (!events || eventCount < 1 || !classes || classCount < 1)
        return errAEWrongDataType;
    QMutexLocker locker(&gMOSLInstallMutex);
    if (gMOSLInstalledStorage)
        return noErr; // installed once for the life of the process
    gMOSLInstalledStorage = std::make_unique<MOSLObjectModel>(events, eventCount, classes,
                                                              classCount, defaultHandler,
                                                              errorProc);
    gMOSLInstalled.store(gMOSLInstalledStorage.get());
    return noErr;
}

const MOSLObjectModel *MOSLInstalledObjectModel()
{
    return gMOSLInstalled.load();
}

// Goes to the installed model even when called from a handler of another model. With none
// installed, the sender still gets a well-formed reply holding the error number.
OSErr AESendToObjectModel(const AEDesc &event, AEDesc &reply)
{
    const MOSLObjectModel *model = gMOSLInstalled.load();
    if (!model) {
        reply = AEDesc::appleEvent(kMOSLReplyClass, kMOSLReplyID);
        reply.put(keyErrorNumber, AEDesc::fromLong(errAEEventNotHandled));
        return errAEEventNotHandled;
    }
    return model->dispatch(event, reply);
}

// Uses the current model, so a handler resolves references against the model that is answering its
// event. A descriptor that is already a token is refused by `resolve`.
OSErr AEResolve(const AEDesc &specifier, short /*callbackFlags*/, AEDesc &tokenDesc)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    if (!model)
        return errAEEventNotHandled;
    return model->resolve(specifier, tokenDesc);
}

// As in the other general handlers, `reply` is the bare value that dispatch later places in the
// reply event, not that event itself.
OSErr MOSLGeneralCount(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    AEDesc classDesc;
    OSErr err = AEGetParamDesc(event, keyAEObjectClass, typeType, classDesc);
    if (err != noErr)
        return err;
    DescType want = 0;
    std::memcpy(&want, classDesc.data().constData(), sizeof want);
    const MOSLClassEntry *entry = model ? model->classEntry(token.tokenClass) : nullptr;
    // A property has no elements to count, and a class without a counter can't answer. Use
    // MOSLNoElementsCounter in the table where the answer should be 0 and not an error.
    if (!entry || !entry->counter || token.tokenKind == kMOSLPropertyToken)
        return errAENoSuchObject;
    long count = 0;
    err = entry->counter(token, want, count);
    if (err != noErr)
        return err;
    // `long` can be wider than the 32 bits of the reply: 3000000000 would not fit, so it is
    // refused and not cut down to a wrong number.
    if (count < 0 || count > std::numeric_limits<qint32>::max())
        return errAECoercionFail;
    reply = AEDesc::fromLong(qint32(count));
    return noErr;
}

// An element token reaches this point after its accessor has found it, so it counts as existing. A
// property token was made without a table lookup, so the check happens here; pBestType is accepted
// without a row.
OSErr MOSLGeneralExists(const MOSLToken &token, const AEDesc & /*event*/, AEDesc &reply)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    bool exists = true;
    if (token.tokenKind == kMOSLPropertyToken)
        exists = token.tokenProperty == pBestType
            || (model && model->propertyEntry(token.tokenClass, token.tokenProperty));
    reply = AEDesc::fromBool(exists);
    return noErr;
}

// Fetches one value, or a record of all listed properties for pAll, then converts it to the type
// the event requests. `reply` is set at the very end, so an error leaves it as it was.
OSErr MOSLGeneralGetData(const MOSLToken &token, const AEDesc &event, AEDesc &reply)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    const MOSLClassEntry *entry = model ? model->classEntry(token.tokenClass) : nullptr;
    if (!entry || !entry->getter)
        return errAENoSuchObject;
    AEDesc value;
    if (token.tokenKind == kMOSLPropertyToken && token.tokenProperty == pAll) {
        value = AEDesc::record();
        for (DescType code : model->propertyCodes(token.tokenClass)) {
            // The copy keeps class and object and changes the property alone, so the getter sees
            // the same token as for a single property request.
            MOSLToken one = token;
            one.tokenProperty = code;
            AEDesc item;
            const OSErr err = entry->getter(one, item);
            if (err == errAENoSuchObject)
                continue; // listed but not served for this object
            if (err != noErr)
                return err;
            value.put(code, item);
        }
    } else {
        const OSErr err = entry->getter(token, value);
        if (err != noErr)
            return err;
    }
    AEDesc typeDesc;
    // The requested type is optional: if it is missing or can't be read as a type code, the value
    // is returned in the getter's own type.
    if (AEGetParamDesc(event, keyAERequestedType, typeType, typeDesc) == noErr) {
        DescType wanted = 0;
        std::memcpy(&wanted, typeDesc.data().constData(), sizeof wanted);
        AEDesc coerced;
        const OSErr err = AECoerceDesc(value, wanted, coerced);
        if (err != noErr)
            return err;
        value = coerced;
    }
    reply = value;
    return noErr;
}

// The new value is read before the target is examined, so a missing data parameter is reported
// ahead of an unknown class or a read-only property.
OSErr MOSLGeneralSetData(const MOSLToken &token, const AEDesc &event, AEDesc & /*reply*/)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    AEDesc value;
    OSErr err = AEGetParamDesc(event, keyAEData, typeWildCard, value);
    if (err != noErr)
        return err;
    const MOSLClassEntry *entry = model ? model->classEntry(token.tokenClass) : nullptr;
    if (!entry)
        return errAENoSuchObject;
    if (!entry->setter)
        return errAENotModifiable;
    // Setting an element itself has no row in the property table to consult, so the setter decides
    // alone what it accepts.
    if (token.tokenKind != kMOSLPropertyToken)
        return entry->setter(token, value);

    if (token.tokenProperty != pAll) {
        const MOSLPropertyEntry *p = model->propertyEntry(token.tokenClass, token.tokenProperty);
        if (!p)
            return errAENoSuchObject;
        if (!p->modifiable)
            return errAENotModifiable;
        return entry->setter(token, value);
    }

    // All properties from a record: every key is checked before the first
    // is set, so a bad key leaves the object as it was.
    if (value.type() != typeAERecord)
        return errAECoercionFail;
    for (const AEKeyedDesc &item : value.items()) {
        // pAll as a key inside the record is refused like an unknown property, so one set of
        // properties can't contain another.
        const MOSLPropertyEntry *p = item.key == pAll
            ? nullptr
            : model->propertyEntry(token.tokenClass, item.key);
        if (!p)
            return errAENoSuchObject;
        if (!p->modifiable)
            return errAENotModifiable;
    }
    // The first setter that fails ends the loop, and the properties after it are not tried. They
    // are set in the record's order.
    for (const AEKeyedDesc &item : value.items()) {
        MOSLToken one = token;
        one.tokenProperty = item.key;
        err = entry->setter(one, item.desc);
        if (err != noErr)
            return err;
    }
    return noErr;
}

// Gives handlers a token for a reference in a parameter other than the direct object, which
// dispatch does not resolve. It takes the parameter in any type because `resolve` does the
// checking; a null descriptor there means the application.
OSErr MOSLReferenceParam(const AEDesc &event, AEKeyword key, MOSLToken &token)
{
    AEDesc reference;
    OSErr err = AEGetParamDesc(event, key, typeWildCard, reference);
    if (err != noErr)
        return err;
    AEDesc resolved;
    err = AEResolve(reference, 0, resolved);
    if (err != noErr)
        return err;
    return DescToMOSLToken(resolved, token);
}

// For classes that hold no elements: a count then gives 0, and an index from the end is refused,
// as 0 - 1 + 1 is below 1.
OSErr MOSLNoElementsCounter(const MOSLToken &, DescType, long &count)
{
    count = 0;
    return noErr;
}

OSErr MOSLNoElementByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return noErr;
}

// Finds an element by its id for classes without a faster lookup: it walks the elements by index
// and compares each one's pID. The container's class needs a counter and accessByIndex, and each
// lookup may cost an access and a getter call per element.
OSErr MOSLGeneralAccessByUniqueID(const MOSLToken &container, DescType desiredClass,
                                  const AEDesc &id, MOSLToken &out)
{
    const MOSLObjectModel *model = MOSLCurrentObjectModel();
    const MOSLClassEntry *entry = model ? model->classEntry(container.tokenClass) : nullptr;
    if (!entry || !entry->counter || !entry->accessByIndex)
        return errAENoSuchObject;
    // Both ids are compared as Unicode text, so the match does not depend on whether the script
    // and the getter use the same descriptor type.
    AEDesc wanted;
    OSErr err = AECoerceDesc(id, typeUnicodeText, wanted);
    if (err != noErr)
        return err;
    long count = 0;
    err = entry->counter(container, desiredClass, count);
    if (err != noErr)
        return err;
    for (long i = 1; i <= count; ++i) {
        MOSLToken element;
        // An element that can't be reached, has no getter or yields no id as text is passed over,
        // so it does not stop the search for the others.
        if (entry->accessByIndex(container, desiredClass, i, element) != noErr)
            continue;
        const MOSLClassEntry *elementEntry = model->classEntry(element.tokenClass);
        if (!elementEntry || !elementEntry->getter)
            continue;
        MOSLToken idToken = element;
        idToken.tokenKind = kMOSLPropertyToken;
        idToken.tokenProperty = pID;
        AEDesc value, text;
        if (elementEntry->getter(idToken, value) != noErr
            || AECoerceDesc(value, typeUnicodeText, text) != noErr)
            continue;
        // The first match wins if an id occurs twice. `out` gets the element token, not the
        // property token used to read the id, and stays untouched when nothing matches.
        if (text == wanted) {
            out = element;
            return noErr;
        }
    }
    return errAENoSuchObject;
}
