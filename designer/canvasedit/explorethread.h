#pragma once
#include <QString>
#include <QThread>

namespace Omvika {

// Reveals one folder in the desktop's file manager on a short-lived thread
// of its own, so that a slow opener never holds up the canvas. Started
// without a parent; deletes itself when it has run.
class ExploreThread : public QThread
{
public:
    explicit ExploreThread(const QString &path);

protected:
    void run() override;

private:
    const QString m_Path; // read only by run()
};

} // namespace Omvika
