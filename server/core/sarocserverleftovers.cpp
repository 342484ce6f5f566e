// What a kill left half written in the folders the server writes into and
// no watch folder lists: removed at the start.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/environment/logging.h"
#include "core/files/lefttemporaries.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include <QFileInfo>
#include <QSet>
#include <memory>

using namespace DVCore;

int SarocServer::removeLeftTemporaries()
{
    const QString context = QStringLiteral("SarocServer::removeLeftTemporaries");
    QSet<QString> folders;
    // The settings are saved beside themselves through a temporary copy.
    if (!mServerSettings.getMainFolder().isEmpty())
        folders.insert(QFileInfo(mServerSettings.getMainFolder()).absoluteFilePath());
    for (const QString &flowId : listLoadedFlows()) {
        // A private copy of the flow as stored, never a live pointer.
        std::unique_ptr<Flow> flow(Flow::openFromString(getFlowByIdAsXML(flowId)));
        if (!flow)
            continue;
        for (const FlowObject &object : flow->getFlowObjects()) {
            // The folders jobs are copied into and only taken out of by the
            // server or the shop: end folders and checkpoints. (A folder
            // that jobs leave along a connection is listed by its watch
            // folder, whose first listing judges what lies there; an input
            // folder may hold jobs staged for their originals.)
            const QString type = object.getField(QStringLiteral("Type")).getValue();
            const bool endFolder = type == QLatin1String("Folder")
                && flow->getOutgoingConnections(object.getProperty(QStringLiteral("Id"))).isEmpty();
            if (!endFolder && !type.startsWith(QLatin1String("Checkpoint")))
                continue;
            const QString folder = object.getFolderPath(true);
            if (!folder.isEmpty())
                folders.insert(QFileInfo(folder).absoluteFilePath());
        }
    }
    int removed = 0;
    for (const QString &folder : std::as_const(folders))
        removed += int(LeftTemporaries::removeIn(folder, context).size());
    if (removed > 0)
        logInterface()->log(SevInfo,
                            QStringLiteral("Removed %1 half-written copies an interrupted run left "
                                           "behind")
                                .arg(removed),
                            false);
    return removed;
}
