#pragma once
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowconnectionitemgeometry.h"
#include <QMap>

namespace Omvika {

class FlowConnectionItem;

// The canvas item of one flow element: its 32 by 32 icon centred on the
// item's position with the name below, a job badge while the flow runs,
// the validation warning mark and the status mark of its type. GUI thread
// only.
class FlowElementItem : public FlowAbstractItem
{
public:
    FlowElementItem(DVCore::FlowObject *object, FlowView *view);
    ~FlowElementItem() override;

    QPainterPath shape() const override;

    bool isRetriable() const override;
    bool canRetry() const override;
    void retryItem(bool silent) override;
    bool validateItem(bool checkFields, bool checkConnections, const QString &propertyTag) override;
    void prepareNameEditing() override;
    void beginNameEditing() override;
    void endNameEditing(bool commit) override;
    bool supportsOutgoingConnection() const override;
    // The types of the connections drawn from this element.
    QStringList outgoingConnectionTypes() const;
    // updateIcon, updateProperties, updateJobs, updateValidation,
    // updateName, updateStatus.
    void updateItemFeatures(bool updateIcon, bool updateProperties, bool updateJobs,
                            bool updateValidation, bool updateName, bool updateStatus) override;
    FlowDesignerTextItem *editableTextItem() override { return m_pNameItem; }
    void changeFocusColor(bool inactive) override;

    bool isProblemProcess() const;
    QPixmap getActualElementPixmap();
    QPointF lineIntersectionPoint(const QLineF &line) const;
    // The element's outline for connection routing.
    ElementOutline outline() const;
    // A path that a missing folder may be recreated at: absolute, without
    // ":", "//" or two backslashes.
    static bool validatePath(const QString &path);
    // Whether `package` is a usable script package; it is unpacked into a
    // private temporary folder of its own for the check.
    static bool isValidScriptPackage(const QString &package);

    QMap<QString, FlowConnectionItem *> m_incomingConnections;
    QMap<QString, FlowConnectionItem *> m_outgoingConnections;

    // Read by tests and by the canvas.
    QGraphicsItem *warningMark() const { return m_pWarningMarkItem; }
    QGraphicsItem *statusMark() const { return m_pStatusMarkItem; }
    FlowDesignerRoundRectItem *selectionRect() const { return m_pSelectionRectItem; }
    FlowDesignerRoundRectItem *jobsBadge() const { return m_pJobsBadgeItem; }
    // Puts the count's digits in the middle of the badge.
    void placeJobsCount(const QString &text);
    FlowDesignerTextItem *jobsCount() const { return m_pJobsCountItem; }
    QGraphicsItem *jobsOverflow() const { return m_pJobsOverflowItem; }
    FlowDesignerTextItem *nameItem() const { return m_pNameItem; }
    QGraphicsItem *iconItem() const { return m_pIconItem; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    // The failed-process look: rectangle colours aside, the tool tip with
    // the dashboard's message and the status mark at the top left.
    void showFailedProcess(bool failed);
    void refreshJobs();
    void rebuildFolderProperties();
    void placeName();
    void setSelectionLook(bool selected);

    FlowDesignerPixmapItem *m_pIconItem;
    QGraphicsItem *m_pStatusMarkItem = nullptr;
    QGraphicsItem *m_pWarningMarkItem;
    FlowDesignerRoundRectItem *m_pSelectionRectItem;
    FlowDesignerRoundRectItem *m_pJobsBadgeItem = nullptr;
    FlowDesignerTextItem *m_pJobsCountItem = nullptr;
    QGraphicsItem *m_pJobsOverflowItem = nullptr;
    FlowDesignerTextItem *m_pNameItem;
    bool m_failedProcessShown = false;
    bool m_connectionsKnown = false; // false while the constructor runs
};

} // namespace Omvika
