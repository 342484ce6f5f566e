#pragma once
#include <QObject>

namespace GuiLib {

// Installed on the inline line edit of a GenericPropertyEditor: leaving it
// with Tab (without modifiers) or Backtab commits the typed text before the
// focus moves on. Never consumes the event. GUI thread only.
class TabKeyFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace GuiLib
