#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/flow/flowobject.h"
#include <QList>

class WendroBasic;

// The script class "Connection": one connection of the running element's
// flow, seen through the element object that made it.
class VESPID_EXPORT Connection : public FrameworkObject
{
    Q_OBJECT
public:
    // Takes the frame and log interface of `element` (not owned).
    Connection(const DVCore::FlowObject &connection, WendroBasic *element);
    ~Connection() override;

    const DVCore::FlowObject &flowObject() const { return m_Connection; }

private:
    DVCore::FlowObject m_Connection;
    WendroBasic *m_pElement;
};

// The script class "ConnectionList": a read-only list of connections.
class VESPID_EXPORT ConnectionList : public FrameworkObject
{
    Q_OBJECT
public:
    ConnectionList(const QList<DVCore::FlowObject> &connections, WendroBasic *element);
    ~ConnectionList() override;

private:
    QList<DVCore::FlowObject> m_Connections;
    WendroBasic *m_pElement;
};
