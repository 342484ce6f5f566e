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
OSErr makeNewMap(const AEDesc &, AEDesc &)
{
    return errAECantHandleClass;
}
OSErr makeNewFileStatistics(const AEDesc &, AEDesc &)
{
    return errAECantHandleClass;
}

// --- Dataset: placeholder until the class is built ---
const MOSLPropertyEntry kDatasetProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kDatasetHandlers);
OSErr datasetCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr datasetAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr datasetGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr datasetSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}
OSErr createNewDataset(Dataset *, AEDesc &)
{
    return pendingClassAnswer();
}

// --- Map: placeholder until the class is built ---
const MOSLPropertyEntry kMapProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kMapHandlers);
OSErr mapCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr mapAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr mapGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr mapSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}

// --- Entry: placeholder until the class is built ---
const MOSLPropertyEntry kEntryProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kEntryHandlers);
OSErr entryCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr entryAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr entryGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr entrySetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}

// --- Occurrence: placeholder until the class is built ---
const MOSLPropertyEntry kOccurrenceProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kOccurrenceHandlers);
OSErr occurrenceCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr occurrenceAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr occurrenceGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr occurrenceSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}
OSErr createNewOccurrence(Occurrence8::Occurrence *, AEDesc &)
{
    return pendingClassAnswer();
}

// --- FileStatistics: placeholder until the class is built ---
const MOSLPropertyEntry kFileStatisticsProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kFileStatisticsHandlers);
OSErr filestatGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
