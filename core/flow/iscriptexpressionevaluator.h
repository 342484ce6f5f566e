#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QVariant>
#include <atomic>

namespace DVCore {

class Flow;
class IJT;
class ILogInterface;

// Evaluates the script expression of a "scriptexp" property for one job.
// Declared by the core library, implemented and registered by the script
// host library exactly as IVariableEvaluator (the first registered instance
// stays for the life of the process). Note the argument order, which
// differs from the variable evaluator's. Callers hold no lock of the flow
// model while they call it. The slot order is part of the plug-in
// contract: keep it.
class KARNEL_EXPORT IScriptExpressionEvaluator
{
public:
    // The value of the expression (its text form); `flow`, `ticket` and
    // `log` may be null.
    virtual QVariant evaluate(const QString &expression, const Flow *flow, const QString &elementId,
                              const IJT *ticket, const QString &propertyTagName, ILogInterface *log) = 0;
    virtual ~IScriptExpressionEvaluator();

    // The registered implementation; null while none is registered.
    static IScriptExpressionEvaluator *instance();

protected:
    IScriptExpressionEvaluator() = default;
    // Stores `evaluator` when none is registered yet; true when stored.
    static bool registerInstance(IScriptExpressionEvaluator *evaluator);

    static std::atomic<IScriptExpressionEvaluator *> m_pInstance;
};

} // namespace DVCore
