/*
 * Holds one process-wide pointer for each of the two evaluator interfaces, empty until an
 * implementation is registered. Both work alike and without a lock, and nothing here deletes a
 * registered object.
 */
#include "core/flow/iscriptexpressionevaluator.h"
#include "core/flow/ivariableevaluator.h"

namespace DVCore {

std::atomic<IVariableEvaluator *> IVariableEvaluator::m_pInstance{nullptr};
std::atomic<IScriptExpressionEvaluator *> IScriptExpressionEvaluator::m_pInstance{nullptr};

IVariableEvaluator::~IVariableEvaluator() = default;

IVariableEvaluator *IVariableEvaluator::instance()
{
    return m_pInstance.load(std::memory_order_acquire);
}

bool IVariableEvaluator::registerInstance(IVariableEvaluator *evaluator)
{
    IVariableEvaluator *expected = nullptr;
    // Stores only while the slot is still null, so of two racing registrations one gets true and
    // the other false. The release half pairs with the acquire in instance().
    return m_pInstance.compare_exchange_strong(expected, evaluator, std::memory_order_acq_rel);
}

IScriptExpressionEvaluator::~IScriptExpressionEvaluator() = default;

IScriptExpressionEvaluator *IScriptExpressionEvaluator::instance()
{
    return m_pInstance.load(std::memory_order_acquire);
}

bool IScriptExpressionEvaluator::registerInstance(IScriptExpressionEvaluator *evaluator)
{
    IScriptExpressionEvaluator *expected = nullptr;
    return m_pInstance.compare_exchange_strong(expected, evaluator, std::memory_order_acq_rel);
}

} // namespace DVCore
