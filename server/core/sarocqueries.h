#pragma once
#include <QString>

// The value records the designer and client services read from the server
// object (SarocServer): files-pane job information with its user-defined
// columns, variable queries, the folder-like elements of a flow, and the
// progress and log records of the two services. Plain copyable values.

// One user-defined column of the designer's files pane: how its expression
// is evaluated ("scriptexp", "mltextwithvar", "sltextwithvar",
// "conditionwithvar"; any other editor gives an empty value) and the
// expression.
struct MCustomColumn
{
    QString editorType;
    QString expression;
};

// What the designer's files pane shows of one job file.
struct MFilesPaneJobInfo
{
    QString jobPath;
    QString jobPrefix;      // the file name's unique name prefix; empty without one
    bool ticketValid = false; // a ticket names the file as its active file
    QString waitingSince;   // the active file name's time stamp
    QString jobState;
    QString enteredState;   // "dd.MM.yyyy hh:mm:ss.zzz"; empty without a job state
    QString submitPoint;    // element id of the submit information
    QString submitted;      // time stamp of the submit information
    QString userName;       // user of the submit information
    QString custom1;
    QString custom2;
    QString custom3;
    QString custom4;
    QString custom5;
};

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
