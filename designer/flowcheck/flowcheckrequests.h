#pragma once
#include <QString>
#include <QStringList>

namespace Omvika {

// The server requests that the designer-side flow checks wait for: value
// lists that a plug-in offers for a field and the plug-in's verdict on a
// value. The workspace core registers its waited requests here; tests
// register a fake. GUI thread only.
class FlowCheckRequests
{
public:
    virtual ~FlowCheckRequests() = default;

    virtual QStringList getPluginData(const QString &elementType, const QString &flowXml,
                                      const QString &elementId, const QString &fieldName,
                                      const QString &elementXml) = 0;
    virtual QStringList getConnectionData(const QString &sourceType, const QString &flowXml,
                                          const QString &sourceId, const QString &connectionId,
                                          const QString &fieldName, const QString &connectionXml) = 0;
    virtual bool isPropertyValid(const QString &flowXml, const QString &elementId,
                                 const QString &fieldName, const QString &value) = 0;
    virtual bool isConnectionPropertyValid(const QString &flowXml, const QString &sourceId,
                                           const QString &connectionId, const QString &fieldName,
                                           const QString &value) = 0;

    // The registered requests (not owned); null to unregister. Without a
    // registration a check gets what an unanswered request gives: an empty
    // value list and a passing verdict (the server checks again on
    // submission).
    static void setRegistered(FlowCheckRequests *requests);
    static FlowCheckRequests *registered();
};

} // namespace Omvika
