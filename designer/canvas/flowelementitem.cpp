/*
 * Keeps one element's icon, name, job badge, marks and property set in step with its flow object
 * and the state of the flow. The constructor builds the child items and then runs
 * updateItemFeatures, the shared refresh that nearly all later changes pass through; its six flags
 * choose the parts to renew, while the failed-process look is checked on every call. Selection,
 * dragging and name editing meet in itemChange, which maintains the view's own selection list and
 * tells the scene which connections move along. Hit testing and connection routing both read the
 * outline, so code that changes the name's width or the badge must announce a geometry change.
 */
#include "designer/canvas/flowelementitem.h"
#include "guilib/dashboard/dashboardpane.h"
#include "core/flow/connectionrule.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/scriptpackagemanager.h"
#include "designer/canvas/canvasresources.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/elementjobsenumerator.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QImageReader>
#include <QPen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <cmath>

namespace Omvika {

namespace {

const QColor kFocusPen(35, 35, 125, 96);
const QColor kFocusBrush(210, 220, 255, 96);
const QColor kInactivePen(145, 145, 190, 96);
const QColor kInactiveBrush(233, 238, 255, 96);
// Besides being a colour, kFailedPen is the sign by which updateItemFeatures knows that the
// rectangle already has the failed look. No other state may use the same pen colour.
const QColor kFailedPen(146, 13, 13, 96);
const QColor kFailedBrush(243, 198, 198, 96);

int positionField(const DVCore::FlowObject *object, const char *name)
{
    // Stored positions may carry decimals: "45.5" places at 46, not at 0.
    return qRound(object->getField(QString::fromLatin1(name)).getValue().toDouble());
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace

FlowElementItem::FlowElementItem(DVCore::FlowObject *object, FlowView *view)
    : FlowAbstractItem(object, view)
{
    m_focusPenColor = kFocusPen;
    m_focusBrushColor = kFocusBrush;
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setCursor(Qt::PointingHandCursor);
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setHandlesChildEvents(true);

    // The map must be filled before the first refresh: rebuildFolderProperties empties and
    // replaces m_pProperties, and then finds the properties again only through their tags here.
    if (hasDynamicProperties() && itemType() == QLatin1String("Folder")) {
        for (int i = 0; i < m_pProperties->propertyCount(false); ++i) {
            GuiLib::IProperty *property = m_pProperties->propertyAt(i, false);
            m_dynamicProperties.insert(property->tag(), property);
        }
    }

    lockItem();
    // The stored position is the icon's top left corner while pos() is its centre, hence the 16. A
    // stored Xpos of 45.5 rounds to 46 and puts the item at 62; the icon, placed at -16, then
    // starts at 46 again.
    setPos(positionField(object, "Xpos") + 16, positionField(object, "Ypos") + 16);
    unlockItem();

    m_pIconItem = new FlowDesignerPixmapItem(this);
    m_pIconItem->setPos(-16, -16);
    m_pIconItem->setPixmap(getActualElementPixmap());
    auto *warning = new FlowDesignerPixmapItem(
        CanvasResources::pixmap(CanvasResources::kStatusWarningSmall), this);
    warning->setPos(1, 1);
    warning->setVisible(false);
    m_pWarningMarkItem = warning;
    // The rectangle leaves 2 units free on each side of the 32 by 32 icon. It stays in the scene
    // all the time and is made invisible by transparent colours, not by hiding it.
    m_pSelectionRectItem = new FlowDesignerRoundRectItem(-18, -18, 36, 36, this);
    m_pSelectionRectItem->setPen(QPen(Qt::transparent));
    m_pSelectionRectItem->setBrush(QColor(0, 0, 0, 0));
    m_pNameItem = new FlowDesignerTextItem(
        object->getField(QStringLiteral("Name")).getValue(), this);
    placeName();
    // Badge, count and overflow mark are made together or not at all, so a test of
    // m_pJobsBadgeItem alone answers for all three.
    if (hasJobsOverlay()) {
        m_pJobsBadgeItem = new FlowDesignerRoundRectItem(-24, -24, 16, 16, this);
        m_pJobsBadgeItem->setPen(QPen(QColor(35, 35, 125, 192)));
        m_pJobsBadgeItem->setBrush(QColor(210, 220, 255, 192));
        m_pJobsBadgeItem->setVisible(false);
        m_pJobsCountItem = new FlowDesignerTextItem(
            QString::number(m_pJobsEnumerator->jobCount()), this);
        QFont font(QStringLiteral("Verdana"), 10);
        font.setWeight(static_cast<QFont::Weight>(600));
        m_pJobsCountItem->setFont(font);
        m_pJobsCountItem->setDefaultTextColor(QColor(10, 0, 140, 192));
        m_pJobsCountItem->setVisible(false);
        auto *overflow = new FlowDesignerPixmapItem(
            CanvasResources::pixmap(CanvasResources::kFolderPlayingSmall), this);
        overflow->setPos(-23, -23);
        overflow->setVisible(false);
        m_pJobsOverflowItem = overflow;
    }
    if (itemType() == QLatin1String("Application")) {
        auto *mark = new FlowDesignerPixmapItem(this);
        mark->setPos(-8, -8);
        mark->moveBy(1, 2);
        m_pStatusMarkItem = mark;
    } else if (itemType() == QLatin1String("ProblemFilesFolder")) {
        auto *mark = new FlowDesignerPixmapItem(
            CanvasResources::pixmap(CanvasResources::kStatusProblemSmall), this);
        mark->setPos(1, 1);
        mark->setVisible(false);
        m_pStatusMarkItem = mark;
    }

    setToolTip(object->getField(QStringLiteral("Name")).getValue());
    m_failedProcessShown = false;
    // The icon flag is off because the pixmap was set above. This call may itself create the
    // status mark if the process has failed, which is one reason the mark is tested for null again
    // below.
    updateItemFeatures(false, true, hasJobsOverlay(), true, true, true);
    m_connectionsKnown = true;

    // These values only order the children among themselves: the rectangle lies under icon and
    // name, the warning mark above them, and the count above its badge, where a lower value would
    // hide the digits.
    m_pIconItem->setZValue(100);
    m_pSelectionRectItem->setZValue(40);
    m_pNameItem->setZValue(100);
    m_pWarningMarkItem->setZValue(105);
    if (m_pJobsBadgeItem) {
        m_pJobsBadgeItem->setZValue(110);
        m_pJobsCountItem->setZValue(115);
        m_pJobsOverflowItem->setZValue(120);
    }
    if (m_pStatusMarkItem)
        m_pStatusMarkItem->setZValue(120);
    setZValue(100);
}

FlowElementItem::~FlowElementItem() = default;

// A snapshot by value, taken anew for each question. The badge counts only while it is visible, so
// the clickable area and the points where lines meet the element change when the flow starts or
// stops.
ElementOutline FlowElementItem::outline() const
{
    ElementOutline o;
    o.position = pos();
    o.nameWidth = m_pNameItem->actualItemWidth();
    o.nameRect = QRectF(m_pNameItem->pos(), m_pNameItem->boundingRect().size());
    o.badgeVisible = m_pJobsBadgeItem && m_pJobsBadgeItem->isVisible();
    return o;
}

QPainterPath FlowElementItem::shape() const
{
    return outline().hitShape();
}

QPointF FlowElementItem::lineIntersectionPoint(const QLineF &line) const
{
    return outline().lineIntersectionPoint(line);
}

// Looks at the text only, not at the disk. "/data/in" passes; "data/in", "/data//in" and "/c:/in"
// fail, and so does an empty string, for want of the leading slash.
bool FlowElementItem::validatePath(const QString &path)
{
    return !path.contains(QLatin1Char(':')) && path.startsWith(QLatin1Char('/'))
           && !path.contains(QLatin1String("//")) && !path.contains(QLatin1String("\\\\"));
}

// True only for a flow stored as "Running" whose failed processes include this element's Id. A
// true result also means that the dashboard pointer is not null, and retryItem and
// showFailedProcess use that pointer without a test of their own.
bool FlowElementItem::isProblemProcess() const
{
    GuiLib::DashboardPane *dashboard = CanvasServices::instance().dashboard;
    if (!dashboard || m_pFlowView->storedStatus() != QLatin1String("Running"))
        return false;
    return dashboard->getFailedProcesses()
        .values(m_pFlowView->flowId())
        .contains(m_pFlowObject->getProperty(QStringLiteral("Id")));
}

bool FlowElementItem::isRetriable() const
{
    return FlowAbstractItem::isRetriable() || isProblemProcess();
}

bool FlowElementItem::canRetry() const
{
    return FlowAbstractItem::canRetry() || isProblemProcess();
}

// Both kinds of retry can apply to one element, so the process is looked up after the base class
// has done its part. The silent flag reaches the base class only.
void FlowElementItem::retryItem(bool silent)
{
    FlowAbstractItem::retryItem(silent);
    if (isProblemProcess()) {
        CanvasServices::instance().dashboard->retryFailedProcesses(
            m_pFlowView->flowId(), m_pFlowObject->getProperty(QStringLiteral("Id")));
    }
}

// A script element shows the icon from its own package. If the package is invalid, has no icon or
// holds an image that cannot be read, control falls through to the stock icon of the type.
QPixmap FlowElementItem::getActualElementPixmap()
{
    const QString type = itemType();
    if (type == QLatin1String("ScriptElement")) {
        const QString package = m_pFlowObject->getField(QStringLiteral("ScriptPackage")).getValue();
        // Unpacked where no other user can swap the files.
        QTemporaryDir unpacked;
        const QString base = unpacked.path();
        if (unpacked.isValid() && DVCore::ScriptPackageManager::isValidPackage(package, base)) {
            // The icon is taken into memory here because the temporary folder deletes itself at
            // the end of the block; the returned pixmap does not depend on the files.
            QByteArray bytes = DVCore::ScriptPackageManager::getIconByteArray(package, base);
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            QImage image;
            if (!bytes.isEmpty() && reader.read(&image)) {
                // The proportions are given up on purpose of a fixed size: a 64 by 32 icon is
                // squeezed to 32 by 32, which the child positions around the icon count on.
                if (image.size() != QSize(32, 32))
                    image = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                return QPixmap::fromImage(image);
            }
        }
    }
    return ResourcesManager::getElementPixmap(type, false);
}

// Must run after each change of the name's text or font, since the centring depends on the width.
// A name 61 wide gives 61 / 2 = 30 in whole numbers and goes to x = -32; y = 18 is the lower edge
// of the selection rectangle.
void FlowElementItem::placeName()
{
    prepareGeometryChange();
    const int w = m_pNameItem->actualItemWidth();
    m_pNameItem->setPos(-(w / 2) - 2, 18);
}

// The order of the steps matters. Validation comes before status because the problem folder's mark
// gives way to the warning mark, and the failed-process look comes last so that it overrides
// whatever the status step decided.
void FlowElementItem::updateItemFeatures(bool updateIcon, bool updateProperties, bool updateJobs,
                                         bool updateValidation, bool updateName,
                                         bool updateStatus)
{
    const bool editable = m_pFlowView->isEditable();
    setFlag(ItemIsMovable, editable);
    setFlag(ItemIsSelectable, true);

    if (updateIcon)
        m_pIconItem->setPixmap(getActualElementPixmap());
    if (updateProperties && hasDynamicProperties() && itemType() == QLatin1String("Folder"))
        rebuildFolderProperties();
    const bool failedProcess = isProblemProcess();
    // The Retry action follows a selected element whose process failed or
    // recovered.
    const auto updateRetry = [this] {
        const auto &update = CanvasServices::instance().updateRetryAction;
        if (isSelected() && update)
            update();
    };
    // The colours are touched only when the state flips, with the current pen as the memory of the
    // last state. A refresh that finds the same state neither repaints the rectangle nor calls the
    // Retry update.
    if (failedProcess && m_pSelectionRectItem->pen().color() != kFailedPen) {
        m_pSelectionRectItem->setPen(QPen(kFailedPen));
        m_pSelectionRectItem->setBrush(kFailedBrush);
        updateRetry();
    } else if (!failedProcess && m_pSelectionRectItem->pen().color() == kFailedPen) {
        // After a recovery the rectangle returns to the look that the selection asks for, since
        // setSelectionLook left it alone while the process was failed.
        m_pSelectionRectItem->setPen(QPen(isSelected() ? m_focusPenColor : QColor(Qt::transparent)));
        m_pSelectionRectItem->setBrush(isSelected() ? m_focusBrushColor : QColor(Qt::transparent));
        updateRetry();
    }
    if (updateJobs && hasJobsOverlay())
        refreshJobs();
    if (updateValidation) {
        const QString id = m_pFlowObject->getProperty(QStringLiteral("Id"));
        // Only shows what the validator has already recorded; nothing is validated here. The
        // validator has to run first, as it does in validateItem.
        m_pWarningMarkItem->setVisible(m_pFlowView->validator().m_ProblemObjectIds.contains(id));
    }
    if (updateName) {
        m_pNameItem->setPlainText(m_pFlowObject->getField(QStringLiteral("Name")).getValue());
        placeName();
    }
    if (updateStatus && m_pStatusMarkItem) {
        if (itemType() == QLatin1String("ProblemFilesFolder")) {
            const QString path = itemPath();
            // The warning mark and this mark share the position (1, 1), so only one of them is
            // shown. A missing folder or one without visible entries shows none.
            m_pStatusMarkItem->setVisible(!m_pWarningMarkItem->isVisible()
                                          && QFileInfo(path).isDir()
                                          && !visibleEntries(path).isEmpty());
        } else if (itemType() == QLatin1String("Application")) {
            if (m_pFlowObject->getFieldAsBool(QStringLiteral("KnownApp"))) {
                const QString path = m_pFlowObject->getField(QStringLiteral("Path")).getValue();
                QPixmap icon;
                if (!path.isEmpty() && QFileInfo::exists(path))
                    icon = QFileIconProvider().icon(QFileInfo(path)).pixmap(16, 16);
                // The cast holds because every status mark this class creates is a
                // FlowDesignerPixmapItem, although the field has the base type. With an empty or
                // missing path the icon is a null pixmap, so the mark counts as visible but draws
                // nothing.
                static_cast<FlowDesignerPixmapItem *>(m_pStatusMarkItem)->setPixmap(icon);
                m_pStatusMarkItem->setVisible(true);
            } else {
                m_pStatusMarkItem->setVisible(false);
            }
        }
    }
    showFailedProcess(failedProcess);
}

// While the failure lasts, each call renews the message in the tool tip. The way back is taken
// once, guarded by m_failedProcessShown, so ordinary refreshes do not overwrite a tool tip set by
// validateItem.
void FlowElementItem::showFailedProcess(bool failed)
{
    const QString name = m_pFlowObject->getField(QStringLiteral("Name")).getValue();
    if (failed) {
        const QString message = CanvasServices::instance().dashboard->getFailedProcessesMessage(
            m_pFlowView->flowId(), m_pFlowObject->getProperty(QStringLiteral("Id")));
        setToolTip(name + QCoreApplication::translate("Omvika::WorkspaceCore", "\n\nWARNING:\n - ")
                   + message);
        // Types without a mark of their own get one at the first failure. It is then kept and
        // merely hidden, ready for the next one.
        if (!m_pStatusMarkItem) {
            m_pStatusMarkItem = new FlowDesignerPixmapItem(
                CanvasResources::pixmap(CanvasResources::kStatusFailProcess), this);
            m_pStatusMarkItem->setZValue(120);
        }
        m_pStatusMarkItem->setPos(1, 1);
        m_pStatusMarkItem->setVisible(true);
        m_failedProcessShown = true;
    } else if (m_failedProcessShown) {
        setToolTip(name);
        if (m_pStatusMarkItem)
            m_pStatusMarkItem->setVisible(false);
        m_failedProcessShown = false;
    }
}

// A folder shows only what applies to its place in the flow: the input
// settings while nothing feeds it, the outgoing settings by the kind of its
// first connection, "Strip unique name" only as an end folder. Every
// property stays with the item; only the shown set changes.
void FlowElementItem::rebuildFolderProperties()
{
    static const char *const kInputTags[] = {
        "LeaveOriginals", "ScanEvery",        "TimeOfDayWindow", "AllowFromHour",
        "AllowToHour",    "DayOfWeekWindow",  "AllowFromDay",    "AllowToDay",
        "DayOfMonthWindow", "Day",            "RelativeTo"};
    static const char *const kOutgoingTags[] = {"AttachHierarchyInfo", "EmailInfo", "JobState",
                                                "SetJobPriority", "MiniStat"};
    // The item is deselected while its properties are exchanged, which also takes it out of the
    // view's selection list through itemChange. The old state is put back as the last step.
    const bool wasSelected = isSelected();
    setSelected(false);
    CanvasServices &services = CanvasServices::instance();
    // The comparison needs the old pointer, so it is made before the collection is deleted. A
    // properties panel showing this collection is emptied first, or it would go on holding a
    // deleted object.
    const bool shown = services.shownProperties && services.shownProperties() == m_pProperties;
    if (shown && services.loadProperties)
        services.loadProperties(nullptr);
    // The collection is emptied before it is deleted because the same property objects go into the
    // new one below.
    m_pProperties->removeAllProperties();
    delete m_pProperties;
    m_pProperties = new GuiLib::PropertyCollection(QString());

    QStringList tags = {QStringLiteral("Name"), QStringLiteral("Path")};
    if (m_incomingConnections.isEmpty()) {
        for (const char *tag : kInputTags)
            tags << QString::fromLatin1(tag);
    }
    if (!m_outgoingConnections.isEmpty()) {
        QStringList ids = m_outgoingConnections.keys();
        // With several connections, the first by objectIdLess decides alone, which need not be the
        // first in the map's own text order. If that one is a "NoOp", the folder gets
        // "SkipTheseFolders" in place of the outgoing settings, whatever types follow.
        std::sort(ids.begin(), ids.end(), objectIdLess);
        if (m_outgoingConnections.value(ids.first())->itemType() == QLatin1String("NoOp")) {
            tags << QStringLiteral("SkipTheseFolders");
        } else {
            for (const char *tag : kOutgoingTags)
                tags << QString::fromLatin1(tag);
        }
    } else {
        tags << QStringLiteral("StripUnikName");
    }
    // The order of the tags is the order in which properties are added. A tag for which this
    // folder has no property is passed over.
    for (const QString &tag : std::as_const(tags)) {
        if (GuiLib::IProperty *property = m_dynamicProperties.value(tag))
            m_pProperties->addProperty(property);
    }

    // An end folder remembers what the user chose for "Strip unique name"
    // while it was not one, and takes it back when it is again.
    // While the item is being made its connections are not attached yet, so
    // every folder looks like an end folder: the value waits for the first
    // refresh that knows them.
    DVCore::FlowObjectField strip = m_pFlowObject->getField(QStringLiteral("StripUnikName"), true);
    GuiLib::IProperty *stripProperty = m_dynamicProperties.value(QStringLiteral("StripUnikName"));
    if (m_connectionsKnown && m_outgoingConnections.isEmpty() && !strip.isNull() && stripProperty) {
        const QString automanaged = QStringLiteral("ValueIsAutomanaged");
        const QString userValue = QStringLiteral("UserManagedValue");
        // With nothing remembered yet, the present value is recorded as the user's own. The wanted
        // value below then equals it, and nothing else is written.
        if (strip.getProperty(automanaged).isEmpty() || strip.getProperty(userValue).isEmpty()) {
            strip.setProperty(automanaged, QStringLiteral("No"));
            strip.setProperty(userValue, stripProperty->value().toString());
        }
        // An automanaged value is "Yes"; otherwise the user's choice returns. With "No" remembered
        // and the property now at "Yes", both the field and the property go back to "No".
        const QString wanted = strip.getProperty(automanaged) == QLatin1String("Yes")
                                   ? QStringLiteral("Yes")
                                   : strip.getProperty(userValue);
        if (wanted != stripProperty->value().toString()) {
            strip.setValue(wanted, false);
            stripProperty->setValue(wanted, true, false);
        }
    }
    if (shown && services.loadProperties)
        services.loadProperties(m_pProperties);
    setSelected(wasSelected);
}

void FlowElementItem::placeJobsCount(const QString &text)
{
    // The digits' ink sits in the middle of the badge, above the icon's
    // corner; two digits widen the badge to the right.
    const QFontMetricsF metrics(m_pJobsCountItem->font());
    const QRectF ink = metrics.tightBoundingRect(text);
    const double margin = m_pJobsCountItem->document()->documentMargin();
    // Two units stay free on each side of the ink, with 16 as the least width. Ink 7 wide needs 11
    // and keeps the 16; ink 14.2 wide is rounded up to 15 and gives 19, and the left edge stays at
    // -24.
    QRectF badge(-24, -24, qMax(16.0, std::ceil(ink.width()) + 4), 16);
    if (m_pJobsBadgeItem->rect() != badge) {
        prepareGeometryChange();
        m_pJobsBadgeItem->setRect(badge);
    }
    // The ink rectangle is measured from the baseline, while the text item is placed by its top
    // left corner. The document margin and the font's ascent lead from one to the other.
    const QPointF inkCentre(margin + ink.center().x(), margin + metrics.ascent() + ink.center().y());
    m_pJobsCountItem->setPos(badge.center() - inkCentre);
}

// Shows the current count and decides whether counting goes on. Up to 99 jobs appear as a number;
// from 100 the overflow mark takes its place.
void FlowElementItem::refreshJobs()
{
    const bool running = m_pFlowView->storedStatus() == QLatin1String("Running");
    const int count = m_pJobsEnumerator->jobCount();
    // The badge is part of the outline, so the geometry change has to be announced before its
    // visibility changes.
    if (m_pJobsBadgeItem->isVisible() != running) {
        prepareGeometryChange();
        m_pJobsBadgeItem->setVisible(running);
    }
    m_pJobsCountItem->setVisible(running && count <= 99);
    m_pJobsOverflowItem->setVisible(running && count > 99);

    auto *flowScene = dynamic_cast<FlowScene *>(scene());
    // Counting runs only for a running, active flow and an element that some view shows at least
    // in part. During construction the item is in no scene yet, so counting is stopped.
    const bool shown = flowScene && flowScene->isItemVisible(this);
    if (shown && m_pFlowView->isActiveFlow() && running)
        m_pJobsEnumerator->startCounting();
    else
        m_pJobsEnumerator->stopCounting();

    if (!m_pFlowView->isEditable() && count <= 99) {
        const QString text = QString::number(count);
        if (m_pJobsCountItem->toPlainText() != text)
            m_pJobsCountItem->setPlainText(text);
        placeJobsCount(text);
        // Here the mark follows the job count. The status step of updateItemFeatures looks at the
        // folder on disk instead and, when both are asked for, runs later and decides.
        if (itemType() == QLatin1String("ProblemFilesFolder") && m_pStatusMarkItem)
            m_pStatusMarkItem->setVisible(count > 0);
    }
    // A problem-jobs folder's count decides whether its jobs can be retried.
    const auto &updateRetry = CanvasServices::instance().updateRetryAction;
    if (isSelected() && m_pFlowView->isActiveFlow() && isRetriable() && count <= 99 && updateRetry)
        updateRetry();
}

bool FlowElementItem::validateItem(bool checkFields, bool checkConnections,
                                   const QString &propertyTag)
{
    const QString id = m_pFlowObject->getProperty(QStringLiteral("Id"));
    FlowValidator &flowValidator = m_pFlowView->validator();
    // An element that is no longer in the view cannot have problems: its entries leave the
    // validator, the warning mark goes out and the result is true.
    if (!m_pFlowView->elementItems().contains(id)) {
        flowValidator.m_ProblemObjectIds.removeAll(id);
        for (auto it = flowValidator.m_FieldMessages.begin();
             it != flowValidator.m_FieldMessages.end();) {
            if (it.key().startsWith(id))
                it = flowValidator.m_FieldMessages.erase(it);
            else
                ++it;
        }
        updateItemFeatures(false, false, false, true, false, false);
        return true;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The text starts as the plain name and is handed to the validator; what it holds afterwards
    // becomes the tool tip.
    QString toolTip = m_pFlowObject->getField(QStringLiteral("Name")).getValue();
    DVCore::Flow flow = m_pFlowObject->getFlow();
    const bool ok = m_pValidator->validateElement(m_pFlowObject, &flow, checkFields,
                                                  checkConnections, propertyTag, toolTip);
    QApplication::restoreOverrideCursor();
    updateItemFeatures(false, false, false, true, false, false);
    // Set after the refresh, because the refresh writes a tool tip of its own for a failed
    // process.
    setToolTip(toolTip);
    return ok;
}

// As long as the item handles its children's events, the name cannot receive mouse or keys. The
// flag also makes a second call do nothing; itemChange undoes both settings when the item is
// deselected.
void FlowElementItem::prepareNameEditing()
{
    if (handlesChildEvents()) {
        setHandlesChildEvents(false);
        m_pNameItem->setTextInteractionFlags(Qt::TextEditorInteraction);
    }
}

void FlowElementItem::beginNameEditing()
{
    if (m_nameEditing)
        return;
    m_nameEditing = true;
    // A copy, because setSelected(false) reaches itemChange, which removes the item from the
    // view's list while this loop is running.
    const QList<FlowAbstractItem *> others = m_pFlowView->selectedItems();
    for (FlowAbstractItem *item : others) {
        if (item != this)
            item->setSelected(false);
    }
    m_pNameItem->setCursor(Qt::IBeamCursor);
}

void FlowElementItem::endNameEditing(bool commit)
{
    if (!m_nameEditing)
        return;
    // Cleared before the value is written, so a second call that arrives during setValue returns
    // at once.
    m_nameEditing = false;
    if (commit) {
        if (GuiLib::IProperty *name = GuiLib::IProperty::findProperty(m_pProperties,
                                                                     QStringLiteral("Name")))
            name->setValue(m_pNameItem->toPlainText(), false, false);
    }
    m_pNameItem->setCursor(Qt::PointingHandCursor);
    // The label is read back from the Name field, so a cancelled edit drops the typed text.
    updateItemFeatures(false, false, false, false, true, false);
}

// An empty name is refused before a temporary folder is made, and a folder that cannot be created
// counts as an invalid package.
bool FlowElementItem::isValidScriptPackage(const QString &package)
{
    if (package.isEmpty())
        return false;
    QTemporaryDir unpacked;
    return unpacked.isValid()
           && DVCore::ScriptPackageManager::isValidPackage(package, unpacked.path());
}

// A script element without a usable package can start no connection. The check unpacks the package
// on each call, so this is a costly question to ask often.
bool FlowElementItem::supportsOutgoingConnection() const
{
    if (itemType() == QLatin1String("ScriptElement")
        && !isValidScriptPackage(m_pFlowObject->getField(QStringLiteral("ScriptPackage")).getValue()))
        return false;
    return DVCore::ConnectionRule::takesAnotherOutgoing(*m_pFlowObject, outgoingConnectionTypes());
}

// One entry per connection, repeats included: two connections of the same type give that type
// twice.
QStringList FlowElementItem::outgoingConnectionTypes() const
{
    QStringList types;
    for (FlowConnectionItem *connection : m_outgoingConnections)
        types.append(connection->itemType());
    return types;
}

void FlowElementItem::setSelectionLook(bool selected)
{
    if (!isProblemProcess()) {
        m_pSelectionRectItem->setPen(QPen(selected ? m_focusPenColor : QColor(Qt::transparent)));
        m_pSelectionRectItem->setBrush(selected ? m_focusBrushColor : QColor(Qt::transparent));
    }
    if (m_pJobsBadgeItem) {
        // Only the opacity changes, so the badge keeps its colours however often the selection
        // comes and goes.
        const int alpha = selected ? 255 : 192;
        m_pJobsBadgeItem->setPen(QPen(withAlpha(m_pJobsBadgeItem->pen().color(), alpha)));
        m_pJobsBadgeItem->setBrush(withAlpha(m_pJobsBadgeItem->brush().color(), alpha));
        m_pJobsCountItem->setDefaultTextColor(
            withAlpha(m_pJobsCountItem->defaultTextColor(), alpha));
    }
    QFont font = m_pNameItem->font();
    font.setWeight(static_cast<QFont::Weight>(selected ? 600 : 400));
    m_pNameItem->setFont(font);
    // The heavier font makes the name wider, so it has to be centred again.
    updateItemFeatures(false, false, false, false, true, false);
}

// The colours are stored for later selections and also painted at once. The selection is not
// tested here, so the call is for selected items.
void FlowElementItem::changeFocusColor(bool inactive)
{
    m_focusPenColor = inactive ? kInactivePen : kFocusPen;
    m_focusBrushColor = inactive ? kInactiveBrush : kFocusBrush;
    m_pSelectionRectItem->setPen(QPen(m_focusPenColor));
    m_pSelectionRectItem->setBrush(m_focusBrushColor);
}

QVariant FlowElementItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionChange) {
        auto *flowScene = dynamic_cast<FlowScene *>(scene());
        // Runs at the first step of a drag and then not again until m_bMoving is cleared. The
        // connections of all selected elements are gathered, not just those of this one.
        if (!m_locked && flowScene && !flowScene->m_bMoving) {
            for (FlowAbstractItem *item : m_pFlowView->selectedItems()) {
                auto *element = dynamic_cast<FlowElementItem *>(item);
                if (!element)
                    continue;
                for (auto *c : element->m_incomingConnections.values()
                                   + element->m_outgoingConnections.values()) {
                    // A connection between two selected elements is outgoing for one and incoming
                    // for the other; without the test it would be listed twice.
                    if (!flowScene->m_MovingConnections.contains(c))
                        flowScene->m_MovingConnections.append(c);
                }
            }
            flowScene->m_bMoving = true;
        }
        return QGraphicsItem::itemChange(change, value);
    }
    if (change != ItemSelectedChange)
        return QGraphicsItem::itemChange(change, value);

    bool wanted = value.toBool();
    // A reference to the view's own list, which is maintained here by hand. Elements and other
    // items do not mix: if the first entry is not an element, the request to select this one is
    // turned down.
    QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
    if (!selection.isEmpty() && !selection.first()->isElement())
        wanted = false;
    if (wanted && !selection.contains(this))
        selection.append(this);
    else if (!wanted)
        selection.removeAll(this);
    // Going from one to two selected items, or from three to two, sends the notice; with three or
    // more left none is sent. The view is the timer's context, so a view deleted within the 50 ms
    // is not called.
    if (selection.size() <= 2)
        QTimer::singleShot(50, m_pFlowView, &FlowView::emitSelectionChanged);
    // Applies only while an area is being selected in the scene, and to elements backed by a
    // folder. An "Application" is left out because its Path names a program file.
    if (scene() && !scene()->selectionArea().isEmpty() && itemType() != QLatin1String("Application")
        && (m_pFlowObject->hasField(QStringLiteral("Path"))
            || itemType() == QLatin1String("ProblemFilesFolder")))
        QTimer::singleShot(50, m_pFlowView, &FlowView::emitSelectedBackingFoldersChanged);
    // This change is announced before it takes effect, so isSelected() still gives the old state.
    if (isSelected() != wanted)
        setSelectionLook(wanted);
    // Passes on the decision made above, not the value received; otherwise a refused selection
    // would still happen.
    const QVariant result = QGraphicsItem::itemChange(change, wanted);
    if (!wanted) {
        setHandlesChildEvents(true);
        m_pNameItem->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    return result;
}

} // namespace Omvika
