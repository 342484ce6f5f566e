#pragma once
#include "core/karnel_export.h"
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace DVCore {

class Flow;
class IJT;

// What one transfer did, filled by the transfer element and written as the
// processing-results XML (NetworkToolsTrafficLightHelper::generateXmlResult).
struct KARNEL_EXPORT NetworkToolsTrafficLightLogInfo
{
    QString flowElementType;
    QString jobName;
    QString jobNameProper;
    QString jobUniqueNamePrefix;
    QString jobPath;
    QString jobOrigin;
    quint64 jobByteCount = 0;
    quint64 jobFileCount = 0;
    QString jobExtension;
    bool jobIsFile = false;
    int jobPriority = 0;
    quint64 jobArrivalStamp = 0;
    QString flowName;
    QString flowElementName;
    QString serverLoginName;
    QString serverAddress;
    int serverPort = 0;
    QDateTime processingStarted;
    QDateTime processingEnded;
    QString destination;
    QString jobUserName;
    QStringList jobFiles;
};

// The routines the transfer elements share for their traffic-light
// connections and their processing-results XML. No state; any thread may
// call them, any number at once.
class KARNEL_EXPORT NetworkToolsTrafficLightHelper
{
public:
    NetworkToolsTrafficLightHelper() = delete;

    // True when the element has an outgoing connection of any kind.
    static bool hasOutgoingConnections(const Flow *flow, const QString &elementId);
    // True when an outgoing connection's level field (e.g. "Success") is
    // exactly "Yes" and its "AvailableFor" is empty or lists `kind` (";",
    // case ignored). The connection's own type is not looked at.
    static bool hasConnection(const Flow *flow, const QString &elementId,
                              const QString &levelField, const QString &kind);
    static bool hasDataWithLogSuccessConnection(const Flow *flow, const QString &elementId);
    static bool hasLogSuccessConnection(const Flow *flow, const QString &elementId);
    static bool hasDataErrorConnection(const Flow *flow, const QString &elementId);
    // For the activation of a flow: when the element hands its jobs on along
    // traffic-light connections and none of them takes data at the level
    // Error, its failed jobs will be discarded. That may be what the shop
    // means; the warning "Failed jobs of element '%1' will be discarded: none
    // of its outgoing connections takes the level Error" (the flow and
    // element named) goes to the log, and true is returned. False, and
    // nothing logged, otherwise.
    static bool warnIfFailedJobsDiscarded(const Flow *flow, const QString &elementId);
    // The XML of `info` ("ProcessingResults"), as text.
    static QString xmlResult(const NetworkToolsTrafficLightLogInfo &info);
    // Writes that XML to a new file "netsendxml_<hex>" in `folder` (the
    // private temporary folder when empty); its path, empty when saving
    // failed. The caller owns the file.
    static QString generateXmlResult(const NetworkToolsTrafficLightLogInfo &info,
                                     const QString &folder);
    // The Origin of the earliest "Produced" occurrence before now; empty
    // when there is none.
    static QString getMostRecentOccurrence(const IJT *ticket);
};

} // namespace DVCore
