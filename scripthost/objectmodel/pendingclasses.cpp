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

// --- CApplication: placeholder until the class is built ---
const MOSLPropertyEntry kCApplicationProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kCApplicationHandlers);
OSErr CApplicationCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr CApplicationAccessByUniqueID(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr CApplicationAccessByIndex(const MOSLToken &, DescType, long, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr CApplicationAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr CApplicationGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr CApplicationSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}
OSErr CApplicationCoerceToken(const MOSLToken &, DescType, MOSLToken &)
{
    return pendingClassAnswer();
}

// --- Environment: placeholder until the class is built ---
const MOSLPropertyEntry kEnvironmentProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kEnvironmentHandlers);
OSErr environmentGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr environmentSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}

// --- Wendro: placeholder until the class is built ---
const MOSLPropertyEntry kWendroProperties[] = {{pAll, 1}, {kMOSLInherits, aeCode("SEnv")}};
PENDING_GENERAL_HANDLERS(kWendroHandlers);
OSErr wendroCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr wendroAccessByIndex(const MOSLToken &, DescType, long, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr wendroAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr wendroGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr wendroSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}
OSErr wendroCoerceToken(const MOSLToken &, DescType, MOSLToken &)
{
    return pendingClassAnswer();
}

// --- Connection: placeholder until the class is built ---
const MOSLPropertyEntry kConnectionProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kConnectionHandlers);
OSErr connectionCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr connectionAccessByIndex(const MOSLToken &, DescType, long, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr connectionAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr connectionGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr connectionSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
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

// --- Pair: placeholder until the class is built ---
const MOSLPropertyEntry kPairProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kPairHandlers);
OSErr pairCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr pairAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr pairGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr pairSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
}

// --- WendroProperties: placeholder until the class is built ---
const MOSLPropertyEntry kWendroPropertiesProperties[] = {{pAll, 1}, {kMOSLInherits, aeCode("sPar")}};
PENDING_GENERAL_HANDLERS(kWendroPropertiesHandlers);
OSErr wendroPropertiesCounter(const MOSLToken &, DescType, long &)
{
    return pendingClassAnswer();
}
OSErr wendroPropertiesAccessByName(const MOSLToken &, DescType, const AEDesc &, MOSLToken &)
{
    return pendingClassAnswer();
}
OSErr wendroPropertiesGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
OSErr wendroPropertiesSetter(const MOSLToken &, const AEDesc &)
{
    return pendingClassAnswer();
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

// --- FileStatistics: placeholder until the class is built ---
const MOSLPropertyEntry kFileStatisticsProperties[] = {{pAll, 1}, {kMOSLEndOfTable, kMOSLEndOfTable}};
PENDING_GENERAL_HANDLERS(kFileStatisticsHandlers);
OSErr filestatGetter(const MOSLToken &, AEDesc &)
{
    return pendingClassAnswer();
}
