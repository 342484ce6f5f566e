#include "scriptapi/element/wendro.h"

WendroBasic::WendroBasic(DVCore::Flow *flow, const QString &elementId,
                         IFrameworkEnvironment *frame, DVCore::IJT *ticket,
                         DVCore::ILogInterface *log)
    : Environment(frame, log), m_pFlow(flow), m_ElementId(elementId), m_pTicket(ticket)
{
    setObjectName(QStringLiteral("Wendro"));
}

WendroBasic::~WendroBasic() = default;

Wendro::Wendro(DVCore::Flow *flow, const QString &elementId, IFrameworkEnvironment *frame,
               DVCore::IJT *ticket, DVCore::ILogInterface *log)
    : WendroBasic(flow, elementId, frame, ticket, log)
{
}

Wendro::~Wendro() = default;
