#pragma once
#include <QList>
#include <QString>

// Records that carry the designer's job, log and variable data between the
// designer-service operations and the server core. Plain values.

// One log message prepared for the designer's message view.
struct KessikLog
{
    int recId = 0;
    QString timeStamp; // "yyyy-MM-ddThh:mm:ss.zzzZ"
    QString module;    // translated for display
    QString flowName;
    QString jobName;   // the message's file text
    QString message;   // the operation with its arguments filled in, translated
    QString type;      // "info", "warning", "error", "start", "progress", "end", "debug", "assert"
};

// What the designer's files pane shows of one job file.
struct MFilesPaneJobInfo
{
    QString jobPath;
    QString jobPrefix; // the five base-36 digits of the unique name prefix; empty: none
    bool jobTicketIsValid = false;
    QString waitingSince;
    QString jobState;
    QString enteredState; // "dd.MM.yyyy hh:mm:ss.zzz"
    QString submitPoint;
    QString submitted;
    QString userName;
    QString custom1;
    QString custom2;
    QString custom3;
    QString custom4;
    QString custom5;
};

// One user-defined column of the files pane: the editor kind
// ("scriptexp", "mltextwithvar", "sltextwithvar", "conditionwithvar") and
// its expression.
struct MCustomColumn
{
    QString editorType;
    QString expression;
};

// The context in which GetVariableValue evaluates its texts.
struct VarInfo
{
    QString jobPrefix;
    QString flowId;
    QString propName;
    QString objectId;
    bool isCondition = false;
};
