#pragma once
#include <QString>
#include <QStringList>

namespace Omvika {

class FlowView;

// The clipboard form of copied flow elements: "wendro.designer/flowelements"
// holds the objects' XML texts joined by the separator (elements first, then
// the connections between them), "wendro.designer/flowelementsoldids" their
// ids in the copied flow joined by "||". Password values go blank onto the
// system clipboard, which other programs read; this designer keeps the
// full texts in memory and pastes them while the clipboard still holds its
// own copy. GUI thread only.
namespace FlowClipboard {

extern const QString kObjectsFormat;
extern const QString kOldIdsFormat;
extern const QString kSeparator;
extern const QString kIdSeparator;

struct Contents
{
    bool present = false; // both formats offered
    QStringList objects;  // non-empty pieces, in order
    QStringList oldIds;   // paired one to one with objects
};

// Copies the view's selected elements and the connections joining them.
void write(FlowView *view);
// What the application clipboard offers for a paste.
Contents read();
// True when the clipboard offers copied flow elements.
bool hasFlowElements();

} // namespace FlowClipboard
} // namespace Omvika
