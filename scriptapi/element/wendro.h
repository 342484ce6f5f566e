#pragma once
#include "scriptapi/environment/environment.h"
#include "scriptapi/vespid_export.h"
#include <QString>

namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// The script class "Wendro": the flow element that runs the call.
// WendroBasic is the read-only view (script expressions); Wendro adds
// properties, connections, job creation, the timer and element failure.
class VESPID_EXPORT WendroBasic : public Environment
{
    Q_OBJECT
public:
    // None of the pointers is owned; `ticket` may be null.
    WendroBasic(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
                DVCore::IJT *ticket, DVCore::ILogInterface *log);
    ~WendroBasic() override;

    DVCore::Flow *flow() const { return m_pFlow; }
    QString elementId() const { return m_ElementId; }
    DVCore::IJT *ticket() const { return m_pTicket; }

protected:
    DVCore::Flow *m_pFlow;
    QString m_ElementId;
    DVCore::IJT *m_pTicket;
};

class VESPID_EXPORT Wendro : public WendroBasic
{
    Q_OBJECT
public:
    Wendro(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
           DVCore::IJT *ticket, DVCore::ILogInterface *log);
    ~Wendro() override;
};
