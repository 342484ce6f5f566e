#include "designer/canvas/canvasresources.h"
#include <QPixmapCache>

static void initCanvasResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(canvas);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Omvika {
namespace CanvasResources {

const char *const kFlowInvalid = ":/Images/Ui/img_FlowBrowser_FlowProcessing.png";
const char *const kFlowLocked = ":/Images/Ui/img_FlowBrowser_FlowLocked.png";
const char *const kFlowInactive = ":/Images/Ui/img_FlowBrowser_FlowInactive.png";
const char *const kFlowStarting = ":/Images/Ui/img_FlowBrowser_FlowStarting.png";
const char *const kFlowStopping = ":/Images/Ui/img_FlowBrowser_FlowStopping.png";
const char *const kFlowRunning = ":/Images/Ui/img_FlowBrowser_FlowRunning.png";
const char *const kFlowUndefined = ":/Images/Ui/img_FlowBrowser_FlowUndefined.png";
const char *const kStatusWarningSmall = ":/Images/Ui/Status/img_StatusWarning_Small.png";
const char *const kStatusProblemSmall = ":/Images/Ui/Status/img_StatusProblem_Small.png";
const char *const kStatusFailProcess = ":/Images/Ui/Status/img_StatusFailProcess.png";
const char *const kFolderPlayingSmall = ":/Images/Ui/Designer/img_FolderPlaying_Small.png";
const char *const kTrafficDataSmall = ":/Images/Ui/Designer/img_TrafficData_Small.png";
const char *const kTrafficLogSmall = ":/Images/Ui/Designer/img_TrafficLog_Small.png";
const char *const kTrafficDataLogSmall = ":/Images/Ui/Designer/img_TrafficDataLog_Small.png";
const char *const kCursorAllowed = ":/Resources/Cursors/cur_ConnectionAllowed.png";
const char *const kCursorNotAllowed = ":/Resources/Cursors/cur_ConnectionNotAllowed.png";
const char *const kCursorNeutral = ":/Resources/Cursors/cur_ConnectionNeutral.png";

QPixmap pixmap(const char *path)
{
    initCanvasResources();
    QPixmap result;
    const QString key = QString::fromLatin1(path);
    if (!QPixmapCache::find(key, &result)) {
        result.load(key);
        QPixmapCache::insert(key, result);
    }
    return result;
}

QCursor cursor(const char *path)
{
    const QPixmap image = pixmap(path);
    return QCursor(image, image.width() / 2, image.height() / 2);
}

} // namespace CanvasResources
} // namespace Omvika
