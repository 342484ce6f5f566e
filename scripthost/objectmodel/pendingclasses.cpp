#include "scripthost/objectmodel/aeclasses.h"

// Placeholders of the classes whose own files are not written yet. Each
// answers as for a missing object (errAENoSuchObject); its tables hold the
// all-properties entry and the general handlers only. A class's own file
// replaces its block here when the class is built.

namespace {
OSErr pendingClassAnswer()
{
    return errAENoSuchObject;
}
} // namespace

#define PENDING_GENERAL_HANDLERS(name) \
    const MOSLCommandHandler name[kEventTableRows] = { \
        MOSLGeneralCount, MOSLGeneralExists, nullptr, nullptr, MOSLGeneralGetData, \
        MOSLGeneralSetData}

// --- Makers of the application's make command: placeholders until their
// classes are built ---
OSErr makeNewJob(const AEDesc &, AEDesc &)
{
    return errAECantHandleClass;
}

// --- Job: placeholder until the class is built ---
const MOSLPropertyEntry kJobProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kJobHandlers);
OSErr jobAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr jobGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr jobSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}
OSErr createNewJob(Job *, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr ASGetJob(AEDesc &)
{
    return pendingClassAnswer();
}
