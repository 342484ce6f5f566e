#include "scriptapi/job/jobbasic.h"
#include "scriptapi/environment/environment.h"
#include "core/environment/iloginterface.h"
#include "core/jobs/ijt.h"

JobBasic::JobBasic(DVCore::IJT *ticket, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log, bool ownsTicket)
    : FrameworkObject(frame, log), m_pTicket(ticket), m_OwnsTicket(ownsTicket)
{
    setObjectName(QStringLiteral("Job"));
}

JobBasic::~JobBasic()
{
    if (m_OwnsTicket)
        delete m_pTicket;
}

DVCore::LogMessage JobBasic::log(int level, const QString &message, const QString &outFile,
                                 const QString &outFolder, const QVariant &extra)
{
    DVCore::LogMessage logged;
    logged.severity = static_cast<DVCore::Severity>(level);
    logged.operation = message;
    logged.argument = Environment::convertExtraArgument(extra);
    logged.outfile = outFile;
    logged.outfolder = outFolder;
    DVCore::ILogInterface *logInterface = getLogInterface();
    logInterface->log(logged, false);
    const DVCore::LogMessage *last = logInterface->getLastMessage();
    return last ? *last : logged;
}
