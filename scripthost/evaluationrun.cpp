#include "scripthost/evaluationrun_p.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptutilfactory.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/jobbasic.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"

EvaluatorRunFrame::EvaluatorRunFrame(const GlobalUserPreferences &preferences,
                                     bool withInterpreter, const DVCore::Flow *flow,
                                     const QString &elementId, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, ElementKind kind,
                                     const QString &propertyName)
{
    if (withInterpreter)
        m_pInterpreter = std::make_unique<ScriptInterpreter>();
    // The read-only classes; no element interface, no time-out.
    m_pEnvironment = std::make_unique<QSAEnvironment>(m_pInterpreter.get(), true, nullptr, nullptr,
                                                      QString(), QString(), QString(), preferences);

    m_pLog = log;
    if (!m_pLog) {
        DVCore::Logging *own = DVCore::LogManager::createLogInterface(QString(), ticket, flow);
        own->Update(DVCore::Logging::instance());
        m_pEnvironment->getGarbageCollector()->addLogInterface(own);
        m_pLog = own;
    }

    // The script objects take the flow and the ticket as they come; in a
    // run of the read-only classes they never change either.
    auto *writableFlow = const_cast<DVCore::Flow *>(flow);
    auto *writableTicket = const_cast<DVCore::IJT *>(ticket);
    if (flow && !elementId.isEmpty()) {
        if (kind == ElementKind::Full)
            m_pElement = new Wendro(writableFlow, elementId, m_pEnvironment.get(), writableTicket, m_pLog);
        else
            m_pElement = new WendroBasic(writableFlow, elementId, m_pEnvironment.get(), writableTicket, m_pLog);
        m_pElement->setObjectName(QStringLiteral("s"));
    }
    m_pJob = new JobBasic(writableTicket, m_pEnvironment.get(), m_pLog);
    m_pJob->setObjectName(QStringLiteral("job"));
    if (!propertyName.isNull())
        m_pJob->setPropertyName(propertyName);
}

EvaluatorRunFrame::~EvaluatorRunFrame()
{
    m_pInterpreter.reset();
    m_pEnvironment.reset();
}

void EvaluatorRunFrame::install()
{
    if (!m_pInterpreter)
        return;
    m_pInterpreter->addObjectFactory(new ScriptUtilFactory(ScriptUtilFactory::DirClass));
    m_pInterpreter->addObjectFactory(new QSAObjectsFactory(m_pEnvironment.get(), nullptr));
    if (m_pElement)
        m_pInterpreter->addTransientObject(m_pElement);
    else
        m_pInterpreter->addTransientVariable(QStringLiteral("s"), QVariant::fromValue(nullptr));
    m_pInterpreter->addTransientObject(m_pJob);
}
