#pragma once
#include "core/jobs/filespanerecords.h"
#include <QString>

// The value records the designer and client services read from the server
// object (SarocServer): files-pane job information with its user-defined
// columns (core/jobs/filespanerecords.h), variable queries, the folder-like
// elements of a flow, and the progress and log records of the two services.
// Plain copyable values.

// The files-pane records are the core's: the designer shares them.
using DVCore::MCustomColumn;
using DVCore::MFilesPaneJobInfo;

// The context of a variable query. With `lastIsCondition` the last text of
// the query is evaluated as a condition.
struct VarInfo
{
    QString jobPrefix;
    QString flowId;
    QString propertyName;
    QString elementId;
    bool lastIsCondition = false;
};

// A folder-like element of a flow whose contents the designer can browse.
struct PopulatedFlowElement
{
    QString name;
    QString folderPath;
    int incomingConnections = 0;
};

// One progress record of the client service.
struct MiraboProgress
{
    QString jobName;
    QString serverName;
    QString flowName;
    QString submitPoint;
    QString submittedTime;
    QString state;
    QString enteredState;
    QString onHold;
    QString checkpoint;
    QString fullUserName;
};

// One log record of the client service.
struct MiraboLog
{
    int recordId = -1;
    QString timeStamp; // "yyyy-MM-ddThh:mm:ss.zzzZ"
    QString module;
    QString serverName;
    QString flowName;
    QString jobName;
    QString message;
    QString type;
};

// One log record of the designer service.
struct KessikLog
{
    int recordId = -1;
    QString timeStamp; // "yyyy-MM-ddThh:mm:ss.zzzZ"
    QString module;
    QString flowName;
    QString jobName;
    QString message;
    QString type;
};
