#pragma once
// A flow-element plug-in for the server's tests, loaded through
// QPluginLoader. It is built under several names (STANDIN_NAME), each with
// its resources under ":/plugins/<name>/" and its elements-pane section
// (STANDIN_SECTION). It does no work: a job finishes at once.
#include "core/plugin/idravonplugin.h"
#include <QObject>
#include <atomic>

class ServerStandIn : public QObject, public DVCore::IDravonPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IDravonPlugin_iid)
    Q_INTERFACES(DVCore::IDravonPlugin)
    // finalize() calls so far; the tests read it through the root object.
    Q_PROPERTY(int finalized READ finalizedCount)

public:
    ServerStandIn();

    QString getName() override;
    QString getShortName() override;
    QString getFullName() override;
    QString getElementsPaneSection() override;
    void finalize() override;
    DVCore::JobResult executeJobImpl(const DVCore::Flow *flow, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log) override;
    int finalizedCount() const { return m_finalized.load(); }

private:
    std::atomic<int> m_finalized{0}; // finalize() runs on the shutdown thread
};
