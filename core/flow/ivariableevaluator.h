#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>

namespace DVCore {

class Flow;
class IJT;
class ILogInterface;

// Evaluates variable references, scripts and conditions for one job. The
// core library only declares it; the script host library implements it and
// registers its first instance at start-up (registerInstance() from the
// implementation's constructor), which then stays in use for the life of
// the process. Callers hold no lock of the flow model while they call it.
// `flow` and `ticket` may be null; `log` may be null (the implementation
// then makes a log interface of its own). The slot order of the virtual
// operations is part of the plug-in contract: keep it.
class KARNEL_EXPORT IVariableEvaluator
{
public:
    // The text with every variable reference replaced by its value for the
    // job; a reference that yields no valid value stays as written.
    virtual QString evaluateText(const QString &text, const QString &propertyTagName, const Flow *flow,
                                 const QString &elementId, const IJT *ticket, ILogInterface *log) = 0;
    // The value of one script.
    virtual QVariant evaluate(const QString &script, const Flow *flow, const QString &elementId,
                              const IJT *ticket, ILogInterface *log, const QString &propertyTagName) = 0;
    // "true" or "false" for a condition given as condition XML.
    virtual QString evaluateCondition(const QString &conditionXml, const QString &propertyTagName,
                                      const Flow *flow, const QString &elementId, const IJT *ticket,
                                      ILogInterface *log) = 0;
    virtual ~IVariableEvaluator();
    // One boolean per script, in order.
    virtual QList<bool> evaluate(const QStringList &scripts, const Flow *flow, const QString &elementId,
                                 const IJT *ticket, ILogInterface *log, const QString &propertyTagName) = 0;

    // The registered implementation; null while none is registered.
    static IVariableEvaluator *instance();

protected:
    IVariableEvaluator() = default;
    // Stores `evaluator` as the instance when none is registered yet; true
    // when it was stored. Destroying the evaluator does not unregister it.
    static bool registerInstance(IVariableEvaluator *evaluator);

    static std::atomic<IVariableEvaluator *> m_pInstance;
};

} // namespace DVCore
