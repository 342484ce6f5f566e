#include "scriptapi/process/sblockingprocess_p.h"

SBlockingProcess::SBlockingProcess(QObject *parent)
    : QProcess(parent)
    , m_pLoop(new QEventLoop(this))
{
    connect(this, &QProcess::finished, this, &SBlockingProcess::exited);
    connect(this, &QProcess::errorOccurred, this, &SBlockingProcess::exited);
}

SBlockingProcess::~SBlockingProcess()
{
    disconnect(this, nullptr, this, nullptr);
}

void SBlockingProcess::enter()
{
    if (m_Ended || state() == QProcess::NotRunning)
        return;
    m_pLoop->exec();
}

void SBlockingProcess::exited()
{
    if (state() != QProcess::NotRunning)
        return;
    m_Ended = true;
    m_pLoop->exit(0);
}
