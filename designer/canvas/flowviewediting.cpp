// The editing side of the flow view: requests that become undoable
// commands, property changes, hold and release, files pasted into folders
// and the validation answers of the server.
#include "core/environment/envmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvas/flowthumbnailitem.h"
#include "designer/canvas/flowviewcanvas_p.h"
#include "designer/canvasedit/flowclipboard.h"
#include "designer/canvasedit/flowpropertycommands.h"
#include "designer/canvasedit/flowstructurecommands.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QTimer>
#include <QUndoStack>

namespace Omvika {

namespace {

// The same spelling serves as property tag, as field name and as attribute of the request to the
// server, so a change here reaches all three.
const QString kHold = QStringLiteral("Hold");
const QString kYes = QStringLiteral("Yes");
const QString kNo = QStringLiteral("No");

// Whatever is not "yes", compared without regard to case, counts as released: "YES" gives "No",
// while "No", an empty text or an unknown word gives "Yes".
QString flipped(const QString &hold)
{
    return hold.compare(kYes, Qt::CaseInsensitive) == 0 ? kNo : kYes;
}

} // namespace

// A view without a path has nothing to write and reports success, so true does not prove that a
// file exists.
bool FlowView::saveFlow(bool refreshTimeStamp)
{
    if (m_path.isEmpty())
        return true;
    return m_flow->save(m_path, refreshTimeStamp);
}

// Built on the first call and kept in the canvas; later calls hand out the same collection. The
// receiver is set only at creation, which keeps the handler from being registered again on each
// call.
GuiLib::PropertyCollection *FlowView::flowProperties()
{
    FlowViewCanvas &c = canvas();
    if (!c.flowProperties) {
        c.flowProperties = new GuiLib::PropertyCollection(m_flow.get(), flowName(), nullptr);
        c.flowProperties->setReceiver(this, SLOT(flowPropertyChangedHandler()), true);
    }
    return c.flowProperties;
}

// Common end of the structure edits. It also runs after a refused command, so the sanity check and
// the signal follow a request that changed nothing.
void FlowView::finishEdit()
{
    checkFlowSanity(true);
    emit flowChanged(false);
}

// The command finds out in its constructor whether it can be carried out, and m_Refused has to be
// read before the push. A refused command never reaches the stack and is deleted here; a pushed
// one belongs to the stack, which runs its redo() at once.
void FlowView::addFlowElement(const QString &type, const QPointF &point, bool applyFields,
                              QMap<QString, QString> &fieldValues)
{
    // Loaded before the command is built, because the constructor already decides about the
    // request and should meet a loaded layout.
    loadFlowObjectLayout();
    auto *command = new FlowAddElementCommand(this, type, point, applyFields, fieldValues);
    if (command->m_Refused)
        delete command;
    else
        undoStack()->push(command);
    finishEdit();
}

// Follows the same order as addFlowElement(): load the layout, build the command, then either
// delete the refused command or give it to the stack.
void FlowView::addFlowConnection(const QString &sourceId, const QString &targetId,
                                 const QString &type)
{
    loadFlowObjectLayout();
    auto *command = new FlowAddConnectionCommand(this, sourceId, targetId, type);
    if (command->m_Refused)
        delete command;
    else
        undoStack()->push(command);
    finishEdit();
}

// The point is handed on together with atPoint, and the command alone decides what to paste and
// whether to refuse. Ownership goes as in addFlowElement().
void FlowView::pasteElements(bool atPoint, QPoint point)
{
    loadFlowObjectLayout();
    auto *command = new FlowPasteElementsCommand(this, atPoint, point);
    if (command->m_Refused)
        delete command;
    else
        undoStack()->push(command);
    finishEdit();
}

// The merge key joins the caller's key and the ids of the moved objects: key "drag" with the
// objects A and B gives "drag|A|B". The same objects selected in another order give another key.
void FlowView::moveSelectedElements(const QPointF &offset, bool moveItems, const QString &key)
{
    // Without a key from the caller the current time stands in. Its text is exact to the second,
    // so two such moves of one selection within the same second get equal keys.
    QString mergeKey = key.isEmpty() ? QDateTime::currentDateTime().toString(Qt::TextDate) : key;
    for (FlowAbstractItem *item : selectedItems())
        mergeKey += QLatin1Char('|') + item->flowObject()->getProperty(QStringLiteral("Id"));
    undoStack()->push(new FlowElementsMoveCommand(this, offset, mergeKey, moveItems));
    finishEdit();
}

void FlowView::alignElements(bool horizontal)
{
    undoStack()->push(new FlowElementsAlignCommand(this, horizontal));
    finishEdit();
}

// Gathers one line of text per visible entry in the folders of the selected elements. Connections,
// elements without a path and paths that are not an existing folder add nothing, so an empty list
// means there is nothing to ask about.
QStringList FlowView::jobsLeftBySelection()
{
    // Matches an underscore, exactly five letters or digits and another underscore at the start of
    // a name: "_A1b2C_report.pdf" is listed as "report.pdf", while "_AB_report.pdf" stays as it
    // is.
    static const QRegularExpression prefix(QStringLiteral("^_[0-9A-Za-z]{5}_"));
    QStringList jobs;
    for (FlowAbstractItem *item : selectedItems()) {
        if (!item->isElement())
            continue;
        const QString path = item->itemPath();
        if (path.isEmpty() || !QFileInfo(path).isDir())
            continue;
        const QString name = item->fieldText(QStringLiteral("Name"));
        // The entry is taken by value because remove() changes the string in place.
        for (QString entry : FlowAbstractItem::visibleEntries(path))
            jobs.append(QStringLiteral("%1 (in '%2')").arg(entry.remove(prefix), name));
    }
    return jobs;
}

void FlowView::removeSelectedElements()
{
    // The jobs an element's folder holds stay behind with no element to
    // take them on: the deletion is asked first, naming them.
    const QStringList jobs = jobsLeftBySelection();
    if (!jobs.isEmpty()) {
        // The question names at most ten jobs, which keeps the box readable: 13 jobs give ten
        // lines and "and 3 more".
        constexpr int kNamed = 10;
        QString list = QStringLiteral("- ") + jobs.mid(0, kNamed).join(QStringLiteral("\n- "));
        if (jobs.size() > kNamed)
            list += QStringLiteral("\n") + tr("and %1 more").arg(jobs.size() - kNamed);
        const QString text =
            tr("These jobs wait in the folders of the elements to be deleted; no element of the flow takes "
               "them on once they are gone:")
            + QStringLiteral("\n\n") + list + QStringLiteral("\n\n") + tr("Delete the elements anyway?");
        // No is the default button, and any answer other than Yes returns before the scene or the
        // undo stack is touched.
        if (CanvasServices::message(QMessageBox::Question, tr("Jobs are left behind"), text,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
    }
    scene()->terminateConnection();
    undoStack()->push(new FlowElementsRemoveCommand(this, selectedItems()));
    finishEdit();
    // The files pane drops the folders of the deleted elements.
    QTimer::singleShot(200, this, [] {
        // The hook is optional and is looked up when the timer fires. The view is the timer's
        // context object, so a view destroyed within the 200 ms drops the call.
        if (CanvasServices::instance().refreshBackingPaths)
            CanvasServices::instance().refreshBackingPaths();
    });
}

void FlowView::copyElements()
{
    FlowClipboard::write(this);
}

// Depends on sender(), so it works only as a slot called by the signal of a property. A direct
// call finds no sender and returns without a command.
void FlowView::flowPropertyChangedHandler()
{
    auto *property = qobject_cast<GuiLib::IProperty *>(sender());
    if (!property)
        return;
    auto *command = new FlowMainPropertyChangeCommand(property, this);
    // Connected before the push: the stack runs redo() inside push(), and a signal sent from there
    // would otherwise be missed.
    connect(command, &FlowMainPropertyChangeCommand::propertyChanged, this,
            &FlowView::updateAfterPropertyChanged);
    undoStack()->push(command);
    emit flowChanged(false);
}

// Ends a change of the flow's own properties. The background is redone only when the image
// changed, and a flow that has no tile skips the last step.
void FlowView::updateAfterPropertyChanged(bool imageChanged)
{
    if (imageChanged)
        scene()->updateSceneBackground();
    checkFlowSanity(true);
    emit flowChanged(false);
    if (thumbnail())
        thumbnail()->updateItemFeatures(true, true, true);
}

// Sorts out a changed property of an item. A corrected name goes on to the ordinary undo command,
// a rejected password ends here with the old value, and a hold change of a connection is passed to
// holdReleaseConnection(). The order matters, because the last two return before the ordinary
// command is pushed.
void FlowView::propertyChangedHandler()
{
    auto *property = qobject_cast<GuiLib::IProperty *>(sender());
    if (!property)
        return;
    // Null when the property's parent is not a flow item. The special cases below test for that,
    // and such a property gets just the plain command.
    auto *item = dynamic_cast<FlowAbstractItem *>(property->propertyParent());
    const QString tag = property->tag();
    if (item && tag == QLatin1String("Name")
        && !item->flowObject()->getField(QStringLiteral("Path"), true).isNull()
        && item->itemType() != QLatin1String("Application")) {
        // Folder names follow the rules of file names.
        const QString corrected =
            DVCore::FileManager::fixupUnallowedSymbols(property->value().toString(), false, false)
                .trimmed();
        // Read before the first setValue(). The property goes back to this value first, so the
        // step to the corrected name starts from the state before the edit: "In" changed to " A "
        // returns to "In" and then becomes "A".
        const QVariant previous = property->prevValue();
        property->setValue(previous, true, false);
        property->setValue(corrected, true, false);
    }
    if (item && item->itemType() == QLatin1String("Compress") && tag == QLatin1String("Password")) {
        const QString value = property->value().toString();
        // An empty password passes, since all_of() is true for an empty range. One character above
        // 127, such as "ü" with 252, rejects the whole text.
        const bool ascii = std::all_of(value.cbegin(), value.cend(),
                                       [](QChar c) { return c.unicode() <= 127; });
        if (!ascii) {
            QMessageBox::warning(CanvasServices::instance().mainWindow, tr("Password rejected"),
                                 tr("Can't change the password.\nPlease, use ASCII characters only."),
                                 QMessageBox::Ok);
            // Restores the old password and leaves, so the rejected text gets neither an undo step
            // nor a submit.
            property->setValue(property->prevValue(), true, false);
            return;
        }
    }
    if (item && !item->isElement() && item->itemType() != QLatin1String("NoOp") && tag == kHold) {
        // The hold operation changes the whole group, starting from the
        // state before the operator's edit.
        property->setValue(flipped(property->value().toString()), true, false);
        // The edit was taken back just above because this call flips the state itself: an edit
        // from "No" to "Yes" is set back to "No" here and becomes "Yes" again with the group.
        holdReleaseConnection(dynamic_cast<FlowConnectionItem *>(item));
        return;
    }
    undoStack()->push(new FlowPropertyChangeCommand(property, this));
    // Comes after the push, so the command has already run when the flow is submitted.
    if (property->subType() == QLatin1String("external")) {
        if (CanvasServices::instance().submitFlow)
            CanvasServices::instance().submitFlow(this);
    }
    if (item && tag == QLatin1String("Path"))
        emit selectedBackingFoldersChanged(flowId(), selectedBackingFolders());
    checkFlowSanity(true);
}

// Flips the hold state of one connection or of a group. While the flow runs, the server is asked
// for each member and the local state follows its answer; otherwise the change is one undoable
// step. Each member is flipped from its own state, so a group of "Yes" and "No" becomes "No" and
// "Yes".
void FlowView::holdReleaseConnection(FlowConnectionItem *connection)
{
    if (!connection)
        return;
    FlowElementItem *source = connection->sourceItem();
    const QString type = connection->itemType();
    const QString sourceType = source ? source->itemType() : QString();
    QList<FlowConnectionItem *> group;
    // A TrafficLight connection takes in all outgoing connections of its source. A Filter
    // connection does so too, unless it leaves a Folder, SubmitHierarchy or SubmitPoint element.
    // Other types, and a connection without a source, stand alone.
    if (source
        && (type == QLatin1String("TrafficLight")
            || (type == QLatin1String("Filter") && sourceType != QLatin1String("Folder")
                && sourceType != QLatin1String("SubmitHierarchy")
                && sourceType != QLatin1String("SubmitPoint"))))
        group = source->m_outgoingConnections.values();
    else
        group.append(connection);
    CanvasServices &services = CanvasServices::instance();
    if (m_status == QLatin1String("Running")) {
        // The server decides; no undo step while the flow runs.
        bool failed = false;
        for (FlowConnectionItem *member : std::as_const(group)) {
            // May find nothing; the state is then read from the flow object's field instead.
            GuiLib::IProperty *hold = GuiLib::IProperty::findProperty(member->properties(), kHold);
            const QString state =
                flipped(hold ? hold->value().toString()
                             : member->flowObject()->getField(kHold).getValue());
            QDomDocument description;
            QDomElement root = description.createElement(QStringLiteral("HoldReleaseDescription"));
            root.setAttribute(QStringLiteral("FlowId"), flowId());
            root.setAttribute(QStringLiteral("ConnectionId"),
                              member->flowObject()->getProperty(QStringLiteral("Id")));
            root.setAttribute(kHold, state);
            description.appendChild(root);
            // A missing hook counts as a refusal, in the same way as a false answer from it.
            const bool applied = services.holdReleaseConnection
                                 && services.holdReleaseConnection(description.toString(1));
            if (!applied) {
                // One refusal does not stop the others. Refused members keep their old state, and
                // a single warning follows after the loop.
                failed = true;
                continue;
            }
            if (hold)
                hold->setValue(state, true, false);
            // Property and field both take the new state, so the pane and the saved flow agree.
            member->flowObject()->getField(kHold, true).setValue(state);
            member->updateItemFeatures(true, false, false, false, false, false);
        }
        if (services.refreshPropertiesPane)
            services.refreshPropertiesPane();
        // Saved even when a member failed, because others may have been changed already.
        saveFlow(true);
        if (failed) {
            QMessageBox::warning(
                services.mainWindow, tr("Cannot hold/release now"),
                tr("%1 was unable to perform hold/release operation at this time. Please try "
                   "again later.")
                    .arg(DVCore::EnvManager::appServer08Name(DVCore::ProductCustom)),
                QMessageBox::Ok);
        }
    } else {
        // The macro bundles the members' commands, so one undo takes back the whole group. Nothing
        // between here and endMacro() may return early, or the macro would stay open.
        undoStack()->beginMacro(tr("Hold/release"));
        for (FlowConnectionItem *member : std::as_const(group)) {
            GuiLib::IProperty *hold = GuiLib::IProperty::findProperty(member->properties(), kHold);
            if (!hold)
                continue;
            // The value changes before the command is built, the same order in which
            // propertyChangedHandler() meets a property that was already edited.
            hold->setValue(flipped(hold->value().toString()), true, false);
            undoStack()->push(new FlowPropertyChangeCommand(hold, this));
        }
        undoStack()->endMacro();
        if (services.refreshPropertiesPane)
            services.refreshPropertiesPane();
    }
    checkFlowSanity(true);
}

// Copies the clipboard's files into the folder of each selected element that has one. Connections,
// Application elements and paths without an existing folder are passed over.
void FlowView::pasteFilesToElements()
{
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    for (FlowAbstractItem *item : selectedItems()) {
        if (!item->isElement() || item->itemType() == QLatin1String("Application"))
            continue;
        const QString path = item->itemPath();
        if (path.isEmpty() || !QFileInfo(path).isDir())
            continue;
        // Without files on the clipboard nothing is copied, but the folder is still scanned.
        if (!urls.isEmpty())
            CanvasServices::copyInto(urls, QFileInfo(path).absoluteFilePath());
        CanvasServices::scanFolder(flowId(), item->flowObject()->getProperty(QStringLiteral("Id")));
    }
}

void FlowView::updateConfiguratorIcons()
{
    for (FlowElementItem *item : elementItems())
        item->updateItemFeatures(true, false, false, false, false, false);
}

// Hands the answer to the validator and then brings scene and flow in line. The synchronisation
// and the sanity check run whether or not the validation succeeded.
void FlowView::validateFlow(const QString &validationXml)
{
    m_validator.validateFlow(validationXml);
    if (m_validator.m_AllSucceeded) {
        scene()->cropExtraWhiteSpace();
        // Only the active flow has its selection moved, to the first reported object. The id is
        // looked up among the elements and then among the connections; an id found in neither
        // leaves the selection alone.
        if (isActiveFlow() && !m_validator.m_ProblemObjectIds.isEmpty()) {
            const QString first = m_validator.m_ProblemObjectIds.first();
            FlowAbstractItem *item = elementItems().value(first);
            if (!item)
                item = connectionItems().value(first);
            if (item)
                setSelectedItems({item});
        }
    }
    scene()->syncSceneToFlow();
    scene()->updateItemFeatures(false, false, false, true, false, false);
    checkFlowSanity(true);
}

} // namespace Omvika
