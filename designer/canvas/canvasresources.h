#pragma once
#include <QCursor>
#include <QPixmap>
#include <QString>

namespace Omvika {

// The images of the canvas, from its own resource file. GUI thread only.
namespace CanvasResources {

extern const char *const kFlowInvalid;
extern const char *const kFlowLocked;
extern const char *const kFlowInactive;
extern const char *const kFlowStarting;
extern const char *const kFlowStopping;
extern const char *const kFlowRunning;
extern const char *const kFlowUndefined;
extern const char *const kStatusWarningSmall;
extern const char *const kStatusProblemSmall;
extern const char *const kStatusFailProcess;
extern const char *const kFolderPlayingSmall;
extern const char *const kTrafficDataSmall;
extern const char *const kTrafficLogSmall;
extern const char *const kTrafficDataLogSmall;
extern const char *const kCursorAllowed;
extern const char *const kCursorNotAllowed;
extern const char *const kCursorNeutral;

QPixmap pixmap(const char *path);
// A cursor with its hot spot at the image centre.
QCursor cursor(const char *path);

} // namespace CanvasResources

} // namespace Omvika
