#pragma once
#include <QObject>

namespace GuiLib {

// Installed on the properties pane's viewport: a double click makes the
// open editor run its current editor again, a moment later (so that the
// click has ended before a dialog opens). GUI thread only.
class MouseClickFilter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The wait after a double click, in milliseconds (150); tests shorten it.
    int invokeDelay() const { return m_InvokeDelay; }
    void setInvokeDelay(int milliseconds) { m_InvokeDelay = milliseconds; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_InvokeDelay = 150;
};

} // namespace GuiLib
