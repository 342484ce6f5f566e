#pragma once
#include "scriptapi/vespid_export.h"
#include <QList>
#include <QtPlugin>
#include <memory>

class FlowElementInterface;

// The interface of a native plug-in that brings new kinds of flow element
// written against the script API. The plug-in class derives from QObject
// first and from this class second, declares Q_INTERFACES(ITellanPlugin)
// and is loaded through QPluginLoader under "com.tamsel.ITellanPlugin/1.0".
// The slot order is part of the plug-in contract: keep it.
class ITellanPlugin
{
public:
    // The element implementations the plug-in offers; the server fetches
    // them once. They stay owned by the plug-in.
    virtual QList<FlowElementInterface *> getFlowElementImplementations() = 0;
    virtual ~ITellanPlugin() = default;
};

#define ITellanPlugin_iid "com.tamsel.ITellanPlugin/1.0"
Q_DECLARE_INTERFACE(ITellanPlugin, ITellanPlugin_iid)

// The base of a plug-in with one element implementation: it makes the
// implementation with createFlowElementImplementation on the first request,
// keeps it and offers that same one on every request. Used by the server's
// loading thread.
class VESPID_EXPORT TellanPluginBase : public ITellanPlugin
{
public:
    TellanPluginBase();
    // Deletes the implementation it made.
    ~TellanPluginBase() override;
    TellanPluginBase(const TellanPluginBase &) = delete;
    TellanPluginBase &operator=(const TellanPluginBase &) = delete;

    // Exactly one entry (null only when the plug-in made none).
    QList<FlowElementInterface *> getFlowElementImplementations() override;

protected:
    // Makes the plug-in's one implementation; the base owns the result.
    virtual FlowElementInterface *createFlowElementImplementation() = 0;

private:
    std::unique_ptr<FlowElementInterface> m_Implementation;
    bool m_Made = false;
};
