// The canvas side of the flow view: its items, scene, lock, selection,
// backing folders, thumbnails and printing.
#include "core/environment/envmanager.h"
#include "core/environment/langsupport.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "guilib/property/iproperty.h"
#include "core/flow/xmlkey.h"
#include "core/jobs/passwordhash.h"
#include "designer/canvas/canvasresources.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/canvas/flowviewcanvas_p.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/propertycollection.h"
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QSet>
#include <QTimer>
#include <QUndoStack>

namespace Omvika {

namespace {

QString field(const DVCore::FlowObject &object, const QString &name)
{
    return object.getField(name).getValue();
}

const QString kClass = QStringLiteral("Class");
const QString kId = QStringLiteral("Id");
const QString kType = QStringLiteral("Type");
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("Path");

bool isBackedByFolder(const FlowElementItem *item)
{
    const QString type = item->itemType();
    return type == QLatin1String("ProblemFilesFolder")
           || (item->flowObject()->hasField(kPath) && type != QLatin1String("Application"));
}

QString folderValue(const FlowElementItem *item)
{
    return item->flowObject()->getProperty(kId) + QStringLiteral("-/-")
           + field(*item->flowObject(), kName);
}

} // namespace

FlowViewCanvas::~FlowViewCanvas()
{
    // The connections unregister nothing; the elements go first as the
    // view's teardown always had it, each item stops its job counter.
    if (thumbnail)
        thumbnail->forgetView();
    delete undoStack;
    delete flowProperties;
    qDeleteAll(elementItems);
    qDeleteAll(connectionItems);
    delete scene;
}

void FlowView::CanvasDeleter::operator()(FlowViewCanvas *canvas) const
{
    delete canvas;
}

FlowViewCanvas &FlowView::canvas() const
{
    if (!m_canvas)
        m_canvas.reset(new FlowViewCanvas);
    return *m_canvas;
}

FlowScene *FlowView::scene()
{
    FlowViewCanvas &c = canvas();
    if (!c.scene)
        c.scene = new FlowScene(this);
    return c.scene;
}

QMap<QString, FlowElementItem *> &FlowView::elementItems()
{
    return canvas().elementItems;
}

QMap<QString, FlowConnectionItem *> &FlowView::connectionItems()
{
    return canvas().connectionItems;
}

QList<FlowAbstractItem *> &FlowView::selectedItems()
{
    return canvas().selectedItems;
}

FlowThumbnailItem *FlowView::thumbnail() const
{
    return canvas().thumbnail;
}

void FlowView::setThumbnail(FlowThumbnailItem *tile)
{
    canvas().thumbnail = tile;
}

bool FlowView::layoutLoaded() const
{
    return canvas().layoutLoaded;
}

void FlowView::syncCanvasToStatus()
{
    if (m_canvas && m_canvas->scene)
        m_canvas->scene->syncSceneToFlow();
}

QString FlowView::flowStatus() const
{
    if (!m_validator.m_ProblemObjectIds.isEmpty())
        return QStringLiteral("Invalid");
    if (isLocked() && (m_status == QLatin1String("Ready") || m_status == QLatin1String("CheckedOut")))
        return QStringLiteral("Locked");
    return m_status;
}

QPixmap FlowView::flowStatusPixmap() const
{
    using namespace CanvasResources;
    if (!m_validator.m_ProblemObjectIds.isEmpty() || m_status == QLatin1String("Invalid"))
        return pixmap(kFlowInvalid);
    if (flowStatus() == QLatin1String("Locked"))
        return pixmap(kFlowLocked);
    if (m_status == QLatin1String("CheckedOut") || m_status == QLatin1String("Ready"))
        return pixmap(kFlowInactive);
    if (m_status == QLatin1String("Starting"))
        return pixmap(kFlowStarting);
    if (m_status == QLatin1String("Stopping"))
        return pixmap(kFlowStopping);
    if (m_status == QLatin1String("Running"))
        return pixmap(kFlowRunning);
    return pixmap(kFlowUndefined);
}

bool FlowView::isEditable() const
{
    return (m_status == QLatin1String("Ready") || m_status == QLatin1String("CheckedOut"))
           && !isLocked();
}

QPointF FlowView::contextPoint() const
{
    return m_canvas && m_canvas->scene ? m_canvas->scene->contextPos() : QPointF();
}

bool FlowView::isWaiting() const
{
    return m_status == QLatin1String("Starting") || m_status == QLatin1String("Stopping");
}

bool FlowView::isActiveFlow() const
{
    return canvas().active;
}

void FlowView::setActiveFlow(bool active)
{
    canvas().active = active;
}

bool FlowView::isClientControlled() const
{
    // From the document: a flow whose canvas items were never made has its
    // points all the same.
    return m_flow
        && (!m_flow->getFlowObjects(QStringLiteral("SubmitPoint")).isEmpty()
            || !m_flow->getFlowObjects(QStringLiteral("Checkpoint")).isEmpty());
}

// ---- items

void FlowView::addFlowItem(DVCore::FlowObject *object)
{
    const QString kind = object->getProperty(kClass);
    if (kind.isEmpty()) {
        delete object;
        return;
    }
    FlowViewCanvas &c = canvas();
    if (kind == QLatin1String("object")) {
        auto *item = new FlowElementItem(object, this);
        const QString id = object->getProperty(kId);
        delete c.elementItems.value(id);
        c.elementItems.insert(id, item);
    } else if (kind == QLatin1String("connection")) {
        FlowConnectionItem *item = field(*object, kType) == QLatin1String("TrafficLight")
                                       ? new FlowTrafficLightConnectionItem(object, this)
                                       : new FlowConnectionItem(object, this);
        const QString id = object->getProperty(kId);
        delete c.connectionItems.value(id);
        c.connectionItems.insert(id, item);
    } else {
        delete object;
    }
}

void FlowView::reloadCanvasItems()
{
    if (!m_canvas || !m_canvas->layoutLoaded || m_canvas->loadingLayout)
        return;
    // The items hold handles into the document that was just replaced: edits
    // through them would reach a copy nobody saves. They move to the new
    // document: rebound by id when it holds the same objects, else made
    // again with the selection following the objects' ids.
    if (rebindCanvasItems()) {
        // The properties pane shows what the new document says.
        if (!m_canvas->selectedItems.isEmpty())
            emit selectedItemChanged();
        return;
    }
    FlowViewCanvas &c = *m_canvas;
    // Other objects than before: the commands on the stack point at items
    // that are made again here, so the history goes with them.
    if (c.undoStack)
        c.undoStack->clear();
    QSet<QString> selectedIds;
    for (FlowAbstractItem *item : c.selectedItems)
        selectedIds.insert(item->flowObject()->getProperty(kId));
    const QMultiMap<QString, QString> before = selectedBackingFolders();
    c.selectedItems.clear();
    // Connections point at their end elements: they go first.
    qDeleteAll(c.connectionItems);
    c.connectionItems.clear();
    qDeleteAll(c.elementItems);
    c.elementItems.clear();
    c.layoutLoaded = false;
    c.inconsistencyReported = false;
    loadFlowObjectLayout();
    for (FlowElementItem *item : c.elementItems)
        item->setSelected(selectedIds.contains(item->flowObject()->getProperty(kId)));
    for (FlowConnectionItem *item : c.connectionItems)
        item->setSelected(selectedIds.contains(item->flowObject()->getProperty(kId)));
    const QMultiMap<QString, QString> after = selectedBackingFolders();
    if (before != after)
        emit selectedBackingFoldersChanged(flowId(), after);
    if (!selectedIds.isEmpty())
        emit selectedItemChanged();
}

bool FlowView::rebindCanvasItems()
{
    FlowViewCanvas &c = *m_canvas;
    int elements = 0;
    int connections = 0;
    for (const DVCore::FlowObject &object : m_flow->getFlowObjects()) {
        const QString kind = object.getProperty(kClass);
        const QString id = object.getProperty(kId);
        if (kind == QLatin1String("object")) {
            if (!c.elementItems.contains(id))
                return false;
            ++elements;
        } else if (kind == QLatin1String("connection")) {
            if (!c.connectionItems.contains(id))
                return false;
            ++connections;
        }
    }
    if (elements != c.elementItems.size() || connections != c.connectionItems.size())
        return false;
    const auto rebind = [this](FlowAbstractItem *item, const QString &id) {
        item->replaceFlowObject(new DVCore::FlowObject(m_flow->getFlowObject(id)));
        // The property tree takes the values of the new document.
        for (const DVCore::FlowObjectField &f : item->flowObject()->getFields()) {
            GuiLib::IProperty *property = GuiLib::IProperty::findProperty(item->properties(), f.getName());
            if (property && property->value().toString() != f.getValue())
                property->setValue(f.getValue(), true, false);
        }
        item->updateItemFeatures(false, false, false, false, true, true);
    };
    for (auto it = c.elementItems.begin(); it != c.elementItems.end(); ++it)
        rebind(it.value(), it.key());
    for (auto it = c.connectionItems.begin(); it != c.connectionItems.end(); ++it)
        rebind(it.value(), it.key());
    return true;
}

QUndoStack *FlowView::undoStack()
{
    FlowViewCanvas &c = canvas();
    if (!c.undoStack) {
        c.undoStack = new QUndoStack;
        // Every step, done, undone or redone, may add or take away folders:
        // the files pane drops those of elements that are gone, as after a
        // removal.
        QObject::connect(c.undoStack, &QUndoStack::indexChanged, this, [this] {
            setEditedSinceSync(true);
            QTimer::singleShot(200, this, [] {
                if (const auto &refresh = CanvasServices::instance().refreshBackingPaths)
                    refresh();
            });
        });
    }
    return c.undoStack;
}

bool FlowView::hasFlowItem(DVCore::FlowObject *object) const
{
    if (object->getProperty(kClass) != QLatin1String("object"))
        return false;
    const QString name = field(*object, kName);
    const QString type = field(*object, kType);
    for (FlowElementItem *item : canvas().elementItems) {
        if (field(*item->flowObject(), kName) == name && item->itemType() == type)
            return true;
    }
    return false;
}

void FlowView::loadFlowObjectLayout()
{
    FlowViewCanvas &c = canvas();
    if (c.layoutLoaded || c.loadingLayout)
        return;
    // Making the scene and the items may paint; a paint must not load again.
    c.loadingLayout = true;
    FlowScene *flowScene = scene();
    if (m_flow) {
        QList<DVCore::FlowObject *> connections;
        for (const DVCore::FlowObject &object : m_flow->getFlowObjects()) {
            const QString kind = object.getProperty(kClass);
            if (kind == QLatin1String("object"))
                addFlowItem(new DVCore::FlowObject(object));
            else if (kind == QLatin1String("connection"))
                connections.append(new DVCore::FlowObject(object));
        }
        int dangling = 0;
        for (DVCore::FlowObject *connection : connections) {
            if (c.elementItems.contains(field(*connection, QStringLiteral("Sourceobject")))
                && c.elementItems.contains(field(*connection, QStringLiteral("Destobject")))) {
                addFlowItem(connection);
            } else {
                m_flow->removeFlowObject(connection->getProperty(kId));
                delete connection;
                ++dangling;
            }
        }
        if (dangling > 0) {
            m_flow->save(m_path, true);
            QMessageBox::warning(CanvasServices::instance().mainWindow,
                                 tr("Corrupt flow definition"),
                                 tr("The definition of the flow \"%1\" is corrupt: %n connection(s) "
                                    "led from or to an element the flow does not hold and have been "
                                    "removed from the flow.",
                                    nullptr, dangling)
                                     .arg(m_flow->getFlowName()),
                                 QMessageBox::Ok);
        }
        for (FlowElementItem *item : c.elementItems) {
            item->updateItemFeatures(false, true, false, false, false, false);
            flowScene->addItem(item);
            item->setVisible(true);
        }
        for (FlowConnectionItem *item : c.connectionItems) {
            item->updateItemFeatures(false, true, false, false, false, false);
            flowScene->addItem(item);
            item->setVisible(true);
        }
        const QRectF occupied = flowScene->actualSceneRect(true, false);
        if (occupied.width() <= 0 || occupied.height() <= 0) {
            flowScene->setSceneRect(0, 0, 1, 1);
        } else {
            flowScene->setSceneRect(QRectF(QPointF(qMin(occupied.x(), 0.0), qMin(occupied.y(), 0.0)),
                                           occupied.bottomRight()));
        }
        checkFlowSanity(false);
    } else {
        flowScene->setSceneRect(0, 0, 1, 1);
    }
    c.layoutLoaded = true;
    c.loadingLayout = false;
    flowScene->syncSceneToFlow();
}

void FlowView::checkFlowSanity(bool checkDuplicateIds)
{
    FlowViewCanvas &c = canvas();
    if (c.inconsistencyReported || !m_flow)
        return;
    qlonglong largest = 0;
    QSet<QString> seen;
    for (const DVCore::FlowObject &object : m_flow->getFlowObjects()) {
        const QString id = object.getProperty(kId);
        largest = qMax(largest, id.toLongLong());
        if (checkDuplicateIds) {
            if (seen.contains(id)) {
                c.inconsistencyReported = true;
                QMessageBox::warning(
                    CanvasServices::instance().mainWindow, tr("Internal Error"),
                    tr("An internal error caused the flow design to become inconsistent. Please "
                       "report this problem to Corvane, including an overview of your editing "
                       "actions leading to this error. Thank you for your cooperation.\n\nDetails: "
                       "duplicate element ID, %1.")
                        .arg(id),
                    QMessageBox::Ok);
            } else {
                seen.insert(id);
            }
        }
    }
    const qlonglong last =
        m_flow->getHeader().getField(QStringLiteral("LastObjId")).getValue().toLongLong();
    if (last < largest) {
        // Written as the number it is: ids beyond 32 bits must not wrap.
        DVCore::FlowObject header = m_flow->getHeader();
        if (!header.hasField(QStringLiteral("LastObjId")))
            header.createField(QStringLiteral("LastObjId"));
        header.getField(QStringLiteral("LastObjId")).setValue(QString::number(largest));
        m_flow->save(m_path, true);
    }
}

QString FlowView::generateElementName(const DVCore::FlowObject &object, const QString &baseName)
{
    const QString base = !baseName.isEmpty()
                             ? baseName
                             : Tamsel::LangSupport::Translate(QStringLiteral("ElementName"),
                                                              field(object, kName), -1);
    const QString type = field(object, kType);
    if (type == QLatin1String("SubmitPoint") || type == QLatin1String("Checkpoint")) {
        int n = 1;
        for (FlowElementItem *item : canvas().elementItems) {
            if (item->itemType() == type)
                ++n;
        }
        return base + QLatin1Char(' ') + QString::number(n);
    }
    const DVCore::FlowObjectField path = object.getField(kPath, true);
    if (path.isNull() || type == QLatin1String("RecycleBin"))
        return base;
    const QString value = path.getValue();
    if (value == QLatin1String("#automanaged#")) {
        DVCore::FlowObject header = m_flow->getHeader();
        DVCore::FlowObjectField counter = header.getField(QStringLiteral("AutomanagedCounter"));
        if (counter.isNull())
            counter = header.createField(QStringLiteral("AutomanagedCounter"));
        const int next = counter.getValue().toInt() + 1;
        counter.setValue(QString::number(next));
        return base + QLatin1Char(' ') + QString::number(next);
    }
    const QString editor = path.getProperty(QStringLiteral("Editor"));
    QString candidate;
    if (editor.contains(QLatin1String("choosefile"))) {
        candidate = value.section(QLatin1Char('/'), -1);
    } else if (editor.contains(QLatin1String("choosefolder"))) {
        QString trimmed = value;
        while (trimmed.endsWith(QLatin1Char('/')))
            trimmed.chop(1);
        candidate = trimmed.section(QLatin1Char('/'), -1);
        if (type == QLatin1String("Folder"))
            candidate = DVCore::FileManager::fixupUnallowedSymbols(candidate, false, true);
    } else {
        return base;
    }
    return candidate.isEmpty() ? base : candidate;
}

// ---- selection and backing folders

void FlowView::setSelectedItems(QList<FlowAbstractItem *> items)
{
    FlowViewCanvas &c = canvas();
    const QMultiMap<QString, QString> before = selectedBackingFolders();
    // Everything goes first: an item that stays selected would otherwise
    // see no change and never come back into the cleared list. The new
    // selection then takes the given order.
    for (FlowElementItem *item : c.elementItems)
        item->setSelected(false);
    for (FlowConnectionItem *item : c.connectionItems)
        item->setSelected(false);
    c.selectedItems.clear();
    for (FlowAbstractItem *item : items) {
        if (c.elementItems.value(item->flowObject()->getProperty(kId)) == item
            || c.connectionItems.value(item->flowObject()->getProperty(kId)) == item)
            item->setSelected(true);
    }
    const QMultiMap<QString, QString> after = selectedBackingFolders();
    if (before != after)
        emit selectedBackingFoldersChanged(flowId(), after);
    emit selectedItemChanged();
}

void FlowView::selectAll()
{
    QList<FlowAbstractItem *> elements;
    for (FlowElementItem *item : canvas().elementItems)
        elements.append(item);
    setSelectedItems({});
    setSelectedItems(elements);
}

bool FlowView::hasElementInSelection() const
{
    for (FlowAbstractItem *item : canvas().selectedItems) {
        if (item->isElement())
            return true;
    }
    return false;
}

void FlowView::ChangeFocusColor(bool inactive)
{
    for (FlowAbstractItem *item : canvas().selectedItems)
        item->changeFocusColor(inactive);
}

void FlowView::emitSelectionChanged()
{
    emit selectedItemChanged();
}

QMultiMap<QString, QString> FlowView::allBackingFolders() const
{
    QMultiMap<QString, QString> folders;
    for (FlowElementItem *item : canvas().elementItems) {
        if (!isBackedByFolder(item))
            continue;
        const QString path = item->itemPath();
        if (!path.isEmpty())
            folders.insert(path, folderValue(item));
    }
    return folders;
}

QMultiMap<QString, QString> FlowView::selectedBackingFolders() const
{
    QMultiMap<QString, QString> folders;
    for (FlowAbstractItem *selected : canvas().selectedItems) {
        auto *item = dynamic_cast<FlowElementItem *>(selected);
        if (!item || !isBackedByFolder(item))
            continue;
        const QString path = item->itemPath();
        if (!path.isEmpty() && QFileInfo::exists(path))
            folders.replace(path, folderValue(item));
        else
            folders.insert(DVCore::XMLKey::EMPTYPATHKEY, folderValue(item));
    }
    return folders;
}

void FlowView::emitSelectedBackingFoldersChanged()
{
    emit selectedBackingFoldersChanged(flowId(), selectedBackingFolders());
}

// ---- pictures

QPixmap FlowView::flowThumbnail(const int &width, const bool &square)
{
    FlowScene *flowScene = scene();
    const QRectF r = flowScene->actualSceneRect(false, true);
    const double w = r.width();
    const double h = r.height();
    const int height = square ? width : (h > 0 ? int(width / (w / h)) : width);
    QPixmap picture(qMax(width, 1), qMax(height, 1));
    const QRectF area(QPointF(8, 8), QPointF(width - 9, height - 9));
    double zoom = 1.0;
    if (w > 0 && h > 0)
        zoom = 1.0 / qMax(1.0, qMax(w / (width - 16), h / (height - 16)));
    const QPointF centre = area.center();
    const int halfW = int(zoom * w / 2);
    const int halfH = int(zoom * h / 2);
    const QRectF target(QPointF(centre.x() - halfW, centre.y() - halfH),
                        QPointF(centre.x() + halfW, centre.y() + halfH));
    if (flowScene->isBackgroundImageExist() && w > 0)
        flowScene->scaleBackgroundImage(QSizeF(target.width() / w, target.width() / w));
    // A new pixmap holds whatever its memory held before: the picture starts
    // white, as the tiles' page, under the canvas colour (half transparent
    // for a running flow).
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), flowScene->backgroundBrush());
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                           | QPainter::SmoothPixmapTransform);
    if (w > 0 && h > 0) {
        flowScene->m_bThumbnailRendering = true;
        flowScene->render(&painter, target, r, Qt::KeepAspectRatio);
        flowScene->m_bThumbnailRendering = false;
    }
    return picture;
}

QPixmap FlowView::flowThumbnail(const QRectF &area)
{
    QRectF bounds = scene()->itemsBoundingRect();
    if (bounds.width() * bounds.height() == 0)
        bounds = area;
    const double boundsRatio = bounds.width() / bounds.height();
    const double areaRatio = area.width() / area.height();
    const int width = boundsRatio > areaRatio ? int(area.width())
                                              : int(area.width() * (boundsRatio / areaRatio));
    return flowThumbnail(width, false);
}

void FlowView::printFlow(QPrinter *printer)
{
    QPainter painter(printer);
    FlowScene *flowScene = scene();
    const QRectF sceneArea = flowScene->sceneRect();
    QPixmap flowPicture(qMax(1, int(sceneArea.width())), qMax(1, int(sceneArea.height())));
    {
        const QList<FlowAbstractItem *> selection = selectedItems();
        setSelectedItems({});
        QPainter render(&flowPicture);
        flowScene->render(&render, QRectF(flowPicture.rect()), sceneArea, Qt::KeepAspectRatio);
        render.end();
        setSelectedItems(selection);
    }
    const QRect pageRect = printer->pageLayout().paintRectPixels(printer->resolution());
    QPixmap page(int(pageRect.width() * 0.92), int(pageRect.height() * 0.92));
    const int W = page.width();
    const int H = page.height();
    QPainter pagePainter(&page);
    pagePainter.setPen(Qt::white);
    pagePainter.setBrush(Qt::white);
    pagePainter.drawRect(page.rect());
    QFont plain(QStringLiteral("Arial"), 16);
    QFont title(QStringLiteral("Arial"), 16);
    title.setWeight(QFont::Bold);
    const int L = QFontMetrics(plain, printer).lineSpacing();
    const QString suffix = tr(" Flow:");
    pagePainter.setFont(title);
    pagePainter.drawText(QPointF(10, L), DVCore::EnvManager::appName08(DVCore::ProductDefault) + suffix);
    const int T = QFontMetrics(title, printer)
                      .horizontalAdvance(DVCore::EnvManager::appName08(DVCore::ProductCustom) + suffix);
    pagePainter.setFont(plain);
    pagePainter.drawText(QPointF(T + 16, L), flowName());
    pagePainter.setPen(QPen(QBrush(Qt::black), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    pagePainter.drawLine(QPointF(10, L + 6), QPointF(W - 10, L + 6));
    const QSize available(W - 20, H - L - 26);
    QPixmap picture = flowPicture;
    if (picture.width() > available.width() || picture.height() > available.height())
        picture = picture.scaled(available, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pagePainter.drawPixmap(QPointF((W - picture.width()) / 2 - 10, L + 16), picture);
    pagePainter.end();
    painter.drawPixmap(QPointF((pageRect.width() - W) / 2, (pageRect.height() - H) / 2), page);
    painter.end();
}

} // namespace Omvika
