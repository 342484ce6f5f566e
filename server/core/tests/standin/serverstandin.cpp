/*
 * Answers the plug-in interface with texts fixed at build time by STANDIN_NAME and
 * STANDIN_SECTION, and counts finalize() calls.
 */
#include "serverstandin.h"

ServerStandIn::ServerStandIn()
{
    m_ready = true;
}

QString ServerStandIn::getName()
{
    return QStringLiteral(STANDIN_NAME);
}

QString ServerStandIn::getShortName()
{
    // Adjacent literals join at compile time, so STANDIN_NAME must expand to a string literal.
    return QStringLiteral("Stand-in " STANDIN_NAME);
}

QString ServerStandIn::getFullName()
{
    return QStringLiteral("Stand-in element " STANDIN_NAME);
}

QString ServerStandIn::getElementsPaneSection()
{
    return QStringLiteral(STANDIN_SECTION);
}

void ServerStandIn::finalize()
{
    ++m_finalized;
}

DVCore::JobResult ServerStandIn::executeJobImpl(const DVCore::Flow *, const DVCore::IJT *,
                                                DVCore::ILogInterface *)
{
    return DVCore::JobFinished;
}
