#pragma once
#include "guilib/tests/doubles/fakeappproxy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The test host of the variables dialogs: it records every
// getVariableValue call and offers sample jobs made as real files.
class VariablesTestHost : public FakeAppProxy
{
public:
    struct ValueCall
    {
        QStringList expressions;
        QString jobPrefix;
        QString flowId;
        QString propertyName;
        QString objectId;
        bool isCondition = false;
    };
    QList<ValueCall> valueCalls;

    QStringList getVariableValue(const QStringList &expressions, const QString &jobPrefix,
                                 const QString &flowIdIn, const QString &propertyName,
                                 const QString &objectId, bool isCondition) override
    {
        valueCalls.append({expressions, jobPrefix, flowIdIn, propertyName, objectId, isCondition});
        return FakeAppProxy::getVariableValue(expressions, jobPrefix, flowIdIn, propertyName,
                                              objectId, isCondition);
    }

    // A job file "_<prefix>_<name>" held by element `elementId`, picked
    // as the last selection so that the dialogs start with it.
    QString addJob(const QString &prefix, const QString &name, const QString &elementId)
    {
        const QString path =
            QDir(m_jobs.path()).filePath(QLatin1Char('_') + prefix + QLatin1Char('_') + name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("job");
        file.close();
        flowId = QStringLiteral("7");
        jobs.insert(path, elementId + QStringLiteral("-/-Folder ") + elementId);
        settings.insert(QStringLiteral("Workspace/SampleJobsView/LastSelection"), path);
        return path;
    }

private:
    QTemporaryDir m_jobs;
};
