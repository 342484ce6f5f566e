#pragma once
#include "designer/filespane/filespanehost.h"
#include <QList>
#include <QMultiMap>
#include <QStringList>

// The files pane's host in the pane tests: backing folders per flow as the
// test set them, retries answered with `retryResult` and recorded.
// Construction makes it the host; destruction clears that.
class FakeFilesPaneHost : public Omvika::FilesPaneHost
{
public:
    FakeFilesPaneHost() { setInstance(this); }
    ~FakeFilesPaneHost() override { setInstance(nullptr); }

    QMap<QString, QMultiMap<QString, QString>> backingPaths; // by flow id
    bool retryResult = true;
    QList<QStringList> retries;
    QStringList backingPathRequests;

    QMultiMap<QString, QString> getAllBackingPaths(const QString &flowId) override
    {
        backingPathRequests.append(flowId);
        return backingPaths.value(flowId);
    }
    bool retryJobs(const QStringList &jobPaths) override
    {
        retries.append(jobPaths);
        return retryResult;
    }
};
