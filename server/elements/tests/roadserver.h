#pragma once
// The server object of the road tests, run in the test process: settings
// with short scan periods and the values given, its services on free ports,
// started. The caller shuts it down (stopRoadServer).
#include "server/service/connectionmanager.h"
#include "server/service/mirabogsoapthread.h"
#include "server/service/sarocgsoapthread.h"
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/transfer/basicwatchfolder.h"
#include "tests/support/serverports.h"
#include <QMap>
#include <QString>
#include <QTest>
#include <memory>

namespace RoadServer {

// Empty on success, else the reason; `server` is the started object.
inline QString start(std::unique_ptr<SarocServer> &server, const QMap<QString, QString> &values = {})
{
    server.reset(new SarocServer);
    if (!SarocServer::loadSettings())
        return QStringLiteral("The settings can't be loaded");
    QMap<QString, QString> settings{{"Processing/ScanInputFolderEverySeconds", "1"},
                                    {"Processing/ProcessFileOnlyAfterSeconds", "0"}};
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.insert(it.key(), it.value());
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (!SarocServer::mServerSettings.loadUnrebootSetting(it.key(), it.value()))
            return QStringLiteral("The setting %1 can't be set").arg(it.key());
    }
    server->setHousekeepingIntervals(20, 5000);
    server->initializeLogging(false, false);
    // The server's services listen on free ports, never on the fixed ones.
    const TestSupport::ServerPorts ports = TestSupport::freeServerPorts();
    if (!ports.isValid())
        return QStringLiteral("No free ports");
    server->connectionManager()->designerListener()->setPort(ports.designer);
    server->connectionManager()->clientListener()->setPort(ports.client);
    if (!server->startWork())
        return QStringLiteral("The server did not start");
    DVCore::BasicWatchFolder::setCheckSizeThenMovePeriod(0);
    return QString();
}

// Shuts the server down and waits, bounded; false when it did not stop.
inline bool stop(std::unique_ptr<SarocServer> &server)
{
    if (!server)
        return true;
    server->shutdown();
    const bool stopped = QTest::qWaitFor([&] { return server->isStopped(); }, 30000);
    server.reset();
    return stopped;
}

} // namespace RoadServer
