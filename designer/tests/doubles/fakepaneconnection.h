#pragma once
#include "designer/panelinks/workspacelink.h"
#include "core/jobs/filespanerecords.h"
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <functional>

// The server connection of the pane tests: records each request and
// answers it with the signal the real connection emits, from what the test
// set up. Answers are emitted at once (inside the request) unless
// `deferAnswers` is set; then answerPending() sends them.
class FakePaneConnection : public QObject, public Omvika::PaneConnectionLink
{
    Q_OBJECT
public:
    // Application path answered per id; ids without an entry answer "".
    QMap<QString, QString> applicationPaths;
    // Job information answered per job path; paths without one are left
    // out of the answer, as the server does.
    QMap<QString, DVCore::MFilesPaneJobInfo> jobInfos;
    QString progressXml;
    bool retryResult = true;
    bool deferAnswers = false;

    // Recorded requests, in order.
    QStringList searchedIds;
    QList<QStringList> jobsInfoRequests;
    QList<QList<DVCore::MCustomColumn>> jobsInfoColumns;
    int progressRequests = 0;
    QList<QStringList> retryRequests;

    QObject *signalSource() override { return this; }
    void searchForApplication(const QString &id) override;
    void getJobsInfo(const QStringList &jobPaths,
                     const QList<DVCore::MCustomColumn> &columns) override;
    void getProgressInfo() override;
    void retryJobs(const QStringList &jobPaths) override;

    // Sends the answers held back while `deferAnswers` was set, in the
    // order of the requests; the number sent.
    int answerPending();

signals:
    void searchForApplicationResultArrived(const QString &pluginName,
                                           const QString &applicationPath);
    void jobsInfoArrived(const QList<DVCore::MFilesPaneJobInfo> &infos);
    void progressInfoArrived(const QString &progressXml);
    void jobsRetried(bool ok);

private:
    void answer(std::function<void()> reply);
    QList<std::function<void()>> m_pending;
};
