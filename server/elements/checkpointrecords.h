#pragma once
#include "core/metadata/metadata.h"
#include "core/metadata/metadatatodisplay.h"
#include <QList>
#include <QString>
#include <QStringList>

// One outgoing connection of a checkpoint offered to a remote user.
struct ConnectionInfo
{
    QString connectionId;   // the connection's "Id" attribute
    QString connectionName; // its name, else its destination's name
};

// One job waiting in a checkpoint as a remote user sees it.
struct JobInfo
{
    QString jobName;  // file name without the unique name prefix
    QString fileName; // file or folder name in the backing folder
    QString filePath; // absolute path in the backing folder
    QString submitPoint;
    QString fullUserName;
    qint64 jobSize = 0;
    QString submitTime;          // "dd.MM.yyyy hh:mm:ss.zzz"
    QString checkpointEnterTime; // "dd.MM.yyyy hh:mm:ss.zzz"
    QList<DVCore::MetadataToDisplay> metadataToDisplay;
    bool requiresMetadata = false;
    QList<DVCore::MetadataToFill> metadataToFill;
    bool allowMultipleOutputs = false;
    QList<ConnectionInfo> connections;
    bool enableReportViewing = false;
    bool allowReplacingJob = false;
    QString reportName; // null when there is no report file
    QString jobId;
};

// A routing decision of a remote user.
struct PushJobInfo
{
    QList<DVCore::MetadataToFill> metadata; // the fields filled in; may be empty
    QStringList connectionIds;              // "Id"s of the chosen outgoing connections
    QString jobName;
};
