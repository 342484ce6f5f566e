#pragma once
#include <QStringList>

class QObject;

namespace GuiLib {

// What the dashboard needs of the designer's server connection: the busy
// flag, the asynchronous dashboard request and the retry of dashboard ids.
// The answer to getDashboardData() arrives as the signal
// dashboardDataReceived(QString) of dashboardNotifier(), on the GUI thread.
class DashboardConnection
{
public:
    virtual ~DashboardConnection() = default;
    // True while another request holds the connection.
    virtual bool isBlocked() const = 0;
    virtual void getDashboardData() = 0;
    virtual void retryDashboardItems(const QStringList &itemIds) = 0;
    // The object that emits dashboardDataReceived(QString).
    virtual QObject *dashboardNotifier() = 0;
};

} // namespace GuiLib
