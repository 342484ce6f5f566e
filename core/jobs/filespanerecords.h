#pragma once
#include <QString>

namespace DVCore {

// One user-defined column of the designer's files pane: how its expression
// is evaluated ("scriptexp", "mltextwithvar", "sltextwithvar",
// "conditionwithvar"; any other editor gives an empty value) and the
// expression. The designer sends it with its job queries; the server
// evaluates it.
struct MCustomColumn
{
    QString editorType;
    QString expression;
};

// What the designer's files pane shows of one job file: the server builds
// it, the designer service carries it (fields in the wire record's order),
// the designer's files pane keeps and copies it. A plain value: a default
// record has every text empty and the flag false.
struct MFilesPaneJobInfo
{
    QString jobPath;
    QString jobPrefix;             // the file name's unique name prefix; empty without one
    bool jobTicketIsValid = false; // a ticket names the file as its active file
    QString waitingSince;          // the active file name's time stamp
    QString jobState;
    QString enteredState;          // "dd.MM.yyyy hh:mm:ss.zzz"; empty without a job state
    QString submitPoint;           // element id of the submit information
    QString submitted;             // time stamp of the submit information
    QString userName;              // user of the submit information
    // The values of the first five custom columns of the request, in order.
    QString custom1;
    QString custom2;
    QString custom3;
    QString custom4;
    QString custom5;
};

} // namespace DVCore
