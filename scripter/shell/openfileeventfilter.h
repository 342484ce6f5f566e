#pragma once
#include <QObject>

namespace Scripter {

// Hands the system's file-open events (a package opened from the desktop)
// to the core as a one-path import sequence; the event is also processed
// normally. Events before the core exists are left alone.
class OpenFileEventFilter : public QObject
{
    Q_OBJECT
public:
    OpenFileEventFilter() = default;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Scripter
