#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/environment/logmessage.h"
#include <QString>
#include <QVariant>

namespace DVCore {
class Flow;
class IJT;
} // namespace DVCore

// The script class "Job" of read-only runs (script expressions): what a
// script may ask about its job without changing it.
class VESPID_EXPORT JobBasic : public FrameworkObject
{
    Q_OBJECT
public:
    // A job over `ticket` (kept by the caller unless `ownsTicket`); a null
    // ticket gives a job over an empty ticket that the object owns.
    JobBasic(DVCore::IJT *ticket, IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
             bool ownsTicket = false);
    ~JobBasic() override;

    DVCore::IJT *ticket() const { return m_pTicket; }
    DVCore::Flow *flow() const { return m_pFlow; }
    QString elementId() const { return m_ElementId; }

    // Logs in the job's context (flow and element filled in) and returns what
    // the log interface logged last.
    DVCore::LogMessage log(int level, const QString &message, const QString &outFile,
                           const QString &outFolder, const QVariant &extra);

protected:
    DVCore::IJT *m_pTicket = nullptr;
    bool m_OwnsTicket = false;
    DVCore::Flow *m_pFlow = nullptr;
    QString m_ElementId;
};
