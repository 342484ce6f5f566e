#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <memory>

class QUndoStack;
namespace GuiLib {
class PropertyCollection;
}

namespace Omvika {

class FlowAbstractItem;
class FlowConnectionItem;
class FlowElementItem;
class FlowScene;
class FlowThumbnailItem;

// What a flow view holds for the canvas: the items of its flow objects, its
// scene, its selection and the tile that shows it. Destroyed before the
// flow document: the items first, then the scene.
struct FlowViewCanvas
{
    ~FlowViewCanvas();

    bool layoutLoaded = false;
    bool inconsistencyReported = false;
    bool active = false;
    bool loadingLayout = false;
    QMap<QString, FlowElementItem *> elementItems;
    QMap<QString, FlowConnectionItem *> connectionItems;
    QList<FlowAbstractItem *> selectedItems;
    FlowScene *scene = nullptr;
    FlowThumbnailItem *thumbnail = nullptr;
    // Goes first: its commands free the items that only they hold.
    QUndoStack *undoStack = nullptr;
    GuiLib::PropertyCollection *flowProperties = nullptr;
};

} // namespace Omvika
