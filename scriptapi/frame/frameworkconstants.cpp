/*
 * Defines the shared name strings of FrameworkConstants, one constant object per name, initialized
 * at load time, so a static initializer in another source file must not rely on them being set
 * yet.
 */
#include "scriptapi/frame/frameworkconstants.h"

const QString FrameworkConstants::JOBARRIVED = QStringLiteral("jobArrived");
const QString FrameworkConstants::TIMERFIRED = QStringLiteral("timerFired");
const QString FrameworkConstants::INITIALIZEPROCESSING = QStringLiteral("initializeProcessing");
const QString FrameworkConstants::FINALIZEPROCESSING = QStringLiteral("finalizeProcessing");
const QString FrameworkConstants::ABORT = QStringLiteral("abort");
const QString FrameworkConstants::CLEANUPAFTERABORT = QStringLiteral("cleanupAfterAbort");
const QString FrameworkConstants::GETLIBRARYFORPROPERTY = QStringLiteral("getLibraryForProperty");
const QString FrameworkConstants::FINDAPPLICATIONPATH = QStringLiteral("findApplicationPath");
const QString FrameworkConstants::ISPROPERTYVALID = QStringLiteral("isPropertyValid");
// A prefix test on "getLibraryFor" matches this value and GETLIBRARYFORPROPERTY's; only a
// comparison of the full string tells them apart.
const QString FrameworkConstants::GETLIBRARYFORCONNECTIONPROPERTY =
    QStringLiteral("getLibraryForConnectionProperty");
const QString FrameworkConstants::ISCONNECTIONPROPERTYVALID =
    QStringLiteral("isConnectionPropertyValid");
// Starts with a capital, unlike the other values: QString's == is case-sensitive, so
// "applicationPath" does not match.
const QString FrameworkConstants::APPLICATIONPATHPROPERTY = QStringLiteral("ApplicationPath");
const QString FrameworkConstants::PERSISTENT = QStringLiteral("persistent");
