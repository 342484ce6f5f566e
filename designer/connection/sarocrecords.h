#pragma once
#include "core/jobs/filespanerecords.h"
#include "core/jobs/ijtrecords.h"
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The designer-side records of designer-service results that the server
// connection (SarocConnection) emits with its signals. Plain values, copied
// field by field from the service's wire records.

// One folder-like element of a flow (GetFlowElements). A default record has
// both texts empty and the integer 0.
struct KessikFlowElement
{
    QString elementName;
    QString elementBackingPath; // the element's folder path
    qint32 elementInConnection = 0;
};

// One log message (GetKessikLogs). A default record has every text empty
// and recId 0.
struct KessikLogRecord
{
    qint32 recId = 0;
    QString timeStamp; // "yyyy-MM-ddThh:mm:ss.zzzZ"
    QString module;
    QString flowName;
    QString jobName;
    QString message;
    QString type;
};

using FlowList = QList<QString>;
using FlowElementList = QList<KessikFlowElement>;
using KessikLogRecordList = QList<KessikLogRecord>;
using MFilesPaneJobInfo = DVCore::MFilesPaneJobInfo;
using MCustomColumn = DVCore::MCustomColumn;
using JobDataset = DVCore::JobDataset;

Q_DECLARE_METATYPE(KessikFlowElement)
Q_DECLARE_METATYPE(KessikLogRecord)
Q_DECLARE_METATYPE(DVCore::MFilesPaneJobInfo)
Q_DECLARE_METATYPE(DVCore::JobDataset)
