#pragma once
#include "scripthost/objectmodel/applescriptsupport.h"

class Connection;
class Dataset;
class Job;
namespace Occurrence8 {
class Occurrence;
}

// The classes of the object model: for each its property table, its handler
// table (one slot per event-table row) and its class callbacks, as the class
// table names them. Each class's own file defines them.

// CApplication
extern const MOSLPropertyEntry kCApplicationProperties[];
extern const MOSLCommandHandler kCApplicationHandlers[kEventTableRows];
OSErr CApplicationCounter(const MOSLToken &container, DescType desiredClass, long &count);
OSErr CApplicationAccessByUniqueID(const MOSLToken &container, DescType desiredClass, const AEDesc &id, MOSLToken &out);
OSErr CApplicationAccessByIndex(const MOSLToken &container, DescType desiredClass, long index, MOSLToken &out);
OSErr CApplicationAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr CApplicationGetter(const MOSLToken &token, AEDesc &out);
OSErr CApplicationSetter(const MOSLToken &token, const AEDesc &value);
// The application's descriptor: the container of every object specifier.
OSErr applicationContainer(AEDesc &container);
// A name-form specifier of an object of `objectClass` in the application.
OSErr applicationNamedSpecifier(DescType objectClass, const QString &name, AEDesc &out);
// A unique-id-form specifier of an object of `objectClass` in the
// application.
OSErr applicationUniqueIdSpecifier(DescType objectClass, long id, AEDesc &out);
OSErr CApplicationCoerceToken(const MOSLToken &token, DescType desiredClass, MOSLToken &out);
// 'core'/'crel': makes a map, a job or file statistics; -10010 for other
// classes.
OSErr CApplicationMake(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
// The makers of the make command; each writes the new object's specifier
// into the reply.
OSErr makeNewMap(const AEDesc &properties, AEDesc &reply);
OSErr makeNewJob(const AEDesc &data, AEDesc &reply); // `data` may be null: no origin path
OSErr makeNewFileStatistics(const AEDesc &data, AEDesc &reply);

// The job a name-form 'sJob' specifier names: the job handed out under
// that name during the run (ASRegisterJobName), else the current job.
QUARRO_EXPORT QObject *ASJobForName(const QString &name);
// Records that the run handed the job out under the name (its specifier
// names it so).
QUARRO_EXPORT void ASRegisterJobName(const QString &name, Job *job);

// The application-level commands; the application's handler table holds
// them ('Slog' and 'fPrc' take a job given as direct object).
OSErr environmentLogMessage(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroGetPropertyValueOld(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroSetGlobalData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroGetGlobalData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroLockGlobalData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroUnlockGlobalData(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentFindRegisteredApp(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentFindAppOnDisk(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroFailProcess(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentGetSpecFolderPath(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentGetSystemInfo(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentCopy(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentCompress(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentUnCompress(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentExtract(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroGetPropertyValue(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr wendroGetPropertyValueList(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentDownload(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr environmentDoWendroShellScript(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
// How long 'eDsS' waits for its shell to start and to finish (30000 ms
// each; 0 or less restores that). A shell that does not finish in time is
// killed. Any thread may call it.
QUARRO_EXPORT void setShellCommandWaits(int startMilliseconds, int finishMilliseconds);

// Environment
extern const MOSLPropertyEntry kEnvironmentProperties[];
extern const MOSLCommandHandler kEnvironmentHandlers[kEventTableRows];
OSErr environmentGetter(const MOSLToken &token, AEDesc &out);
OSErr environmentSetter(const MOSLToken &token, const AEDesc &value);
// The specifier of the current environment ('gEnv' "global environment").
OSErr ASGetEnvironment(AEDesc &desc);

// Wendro
extern const MOSLPropertyEntry kWendroProperties[];
extern const MOSLCommandHandler kWendroHandlers[kEventTableRows];
OSErr wendroCounter(const MOSLToken &container, DescType desiredClass, long &count);
OSErr wendroAccessByIndex(const MOSLToken &container, DescType desiredClass, long index, MOSLToken &out);
OSErr wendroAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr wendroGetter(const MOSLToken &token, AEDesc &out);
OSErr wendroSetter(const MOSLToken &token, const AEDesc &value);
OSErr wendroCoerceToken(const MOSLToken &token, DescType desiredClass, MOSLToken &out);
// The specifier of the current wendro ('gWnd' "global wendro").
OSErr ASGetWendro(AEDesc &desc);
// The specifiers of the wendro's input connections as a list; in no
// handler table.
QUARRO_EXPORT OSErr wendroGetInputConnections(const MOSLToken &token, const AEDesc &event,
                                              AEDesc &reply);

// Connection
extern const MOSLPropertyEntry kConnectionProperties[];
extern const MOSLCommandHandler kConnectionHandlers[kEventTableRows];
OSErr connectionCounter(const MOSLToken &container, DescType desiredClass, long &count);
OSErr connectionAccessByIndex(const MOSLToken &container, DescType desiredClass, long index, MOSLToken &out);
OSErr connectionAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr connectionGetter(const MOSLToken &token, AEDesc &out);
OSErr connectionSetter(const MOSLToken &token, const AEDesc &value);
// The specifier of a connection ('sCon' named by its id in the flow).
OSErr createNewConnection(Connection *connection, AEDesc &desc);
// 'oCva' and 'oCvl': a property value of the connection as text or list.
OSErr connectionGetPropertyValue(const MOSLToken &token, const AEDesc &event, AEDesc &reply);
OSErr connectionGetPropertyValueList(const MOSLToken &token, const AEDesc &event, AEDesc &reply);

// Job
extern const MOSLPropertyEntry kJobProperties[];
extern const MOSLCommandHandler kJobHandlers[kEventTableRows];
OSErr jobAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr jobGetter(const MOSLToken &token, AEDesc &out);
OSErr jobSetter(const MOSLToken &token, const AEDesc &value);
// The specifier of a job handed to the script, and of the current job.
QUARRO_EXPORT OSErr createNewJob(Job *job, AEDesc &desc);
QUARRO_EXPORT OSErr ASGetJob(AEDesc &desc);

// Pair
extern const MOSLPropertyEntry kPairProperties[];
extern const MOSLCommandHandler kPairHandlers[kEventTableRows];
OSErr pairGetter(const MOSLToken &token, AEDesc &out);
OSErr pairSetter(const MOSLToken &token, const AEDesc &value);

// WendroProperties
extern const MOSLPropertyEntry kWendroPropertiesProperties[];
extern const MOSLCommandHandler kWendroPropertiesHandlers[kEventTableRows];
OSErr wendroPropertiesGetter(const MOSLToken &token, AEDesc &out);
OSErr wendroPropertiesSetter(const MOSLToken &token, const AEDesc &value);

// Dataset
extern const MOSLPropertyEntry kDatasetProperties[];
extern const MOSLCommandHandler kDatasetHandlers[kEventTableRows];
OSErr datasetCounter(const MOSLToken &container, DescType desiredClass, long &count);
OSErr datasetAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr datasetGetter(const MOSLToken &token, AEDesc &out);
OSErr datasetSetter(const MOSLToken &token, const AEDesc &value);
// The specifier of a dataset handed to the script.
QUARRO_EXPORT OSErr createNewDataset(Dataset *dataset, AEDesc &desc);

// Map
extern const MOSLPropertyEntry kMapProperties[];
extern const MOSLCommandHandler kMapHandlers[kEventTableRows];
OSErr mapCounter(const MOSLToken &container, DescType desiredClass, long &count);
OSErr mapAccessByName(const MOSLToken &container, DescType desiredClass, const AEDesc &name, MOSLToken &out);
OSErr mapGetter(const MOSLToken &token, AEDesc &out);
OSErr mapSetter(const MOSLToken &token, const AEDesc &value);

// Entry
extern const MOSLPropertyEntry kEntryProperties[];
extern const MOSLCommandHandler kEntryHandlers[kEventTableRows];
OSErr entryGetter(const MOSLToken &token, AEDesc &out);
OSErr entrySetter(const MOSLToken &token, const AEDesc &value);

// Occurrence
extern const MOSLPropertyEntry kOccurrenceProperties[];
extern const MOSLCommandHandler kOccurrenceHandlers[kEventTableRows];
OSErr occurrenceGetter(const MOSLToken &token, AEDesc &out);
OSErr occurrenceSetter(const MOSLToken &token, const AEDesc &value);
// A copy of the occurrence with a new unique id, and its specifier.
QUARRO_EXPORT OSErr createNewOccurrence(Occurrence8::Occurrence *occurrence, AEDesc &desc);

// FileStatistics
extern const MOSLPropertyEntry kFileStatisticsProperties[];
extern const MOSLCommandHandler kFileStatisticsHandlers[kEventTableRows];
OSErr filestatGetter(const MOSLToken &token, AEDesc &out);
