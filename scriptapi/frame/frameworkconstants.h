#pragma once
#include "scriptapi/vespid_export.h"
#include <QString>

// The names of the entry points that scripts and flow-element plug-ins
// answer, and of the special property and script variable the hosts use.
// Set once when the library is loaded; read-only afterwards.
class VESPID_EXPORT FrameworkConstants
{
public:
    FrameworkConstants() = delete;

    static const QString JOBARRIVED;            // "jobArrived" (element object, job)
    static const QString TIMERFIRED;            // "timerFired" (element object)
    static const QString INITIALIZEPROCESSING;  // "initializeProcessing" (environment)
    static const QString FINALIZEPROCESSING;    // "finalizeProcessing"
    static const QString ABORT;                 // "abort"
    static const QString CLEANUPAFTERABORT;     // "cleanupAfterAbort"
    static const QString GETLIBRARYFORPROPERTY; // "getLibraryForProperty"
    static const QString FINDAPPLICATIONPATH;   // "findApplicationPath"
    static const QString ISPROPERTYVALID;       // "isPropertyValid"
    static const QString GETLIBRARYFORCONNECTIONPROPERTY; // "getLibraryForConnectionProperty"
    static const QString ISCONNECTIONPROPERTYVALID;       // "isConnectionPropertyValid"
    // The special property that carries the path of the application an
    // element drives.
    static const QString APPLICATIONPATHPROPERTY; // "ApplicationPath"
    // The script variable that keeps a persistent element's state.
    static const QString PERSISTENT; // "persistent"
};
