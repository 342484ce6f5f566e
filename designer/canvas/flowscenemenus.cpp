// The context menus of the flow scene and the handlers of their entries.
#include "core/environment/langsupport.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvas/flowscene.h"
#include "designer/canvasedit/explorethread.h"
#include "designer/canvasedit/flowclipboard.h"
#include "designer/connection/sarocconnection.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/system/system.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QMimeData>

namespace Omvika {

namespace {

// Marker stored in the Path field in place of a folder while the path is auto-managed. managePath
// toggles between it and a chosen folder, and fillElementMenu keeps it out of the file system
// checks.
const QString kAutomanaged = QStringLiteral("#automanaged#");
const QString kPath = QStringLiteral("Path");
const QString kRunning = QStringLiteral("Running");

// A null item gives null, so callers can pass m_pContextElement or m_pContextConnection unchecked
// and test just the returned property.
GuiLib::IProperty *propertyOf(const FlowAbstractItem *item, const QString &tag)
{
    return item ? GuiLib::IProperty::findProperty(item->properties(), tag) : nullptr;
}

// The text is a lookup key, not a label, so it is passed untranslated and with its ampersand. If
// no action answers to it, the menu lacks the entry. QMenu takes no ownership of an action added
// this way, so the shell action outlives the menu.
void addShellAction(QMenu *menu, const char *text)
{
    if (QAction *action = CanvasServices::shellAction(QString::fromLatin1(text)))
        menu->addAction(action);
}

void refreshPropertiesPane()
{
    if (const auto &refresh = CanvasServices::instance().refreshPropertiesPane)
        refresh();
}

// The path text without its last name ("/a/b" for "/a/b/c"; "/" for "/a").
QString withoutLastName(const QString &path)
{
    QString text = path;
    // The size test keeps a lone "/" intact, so the root is its own parent. "/a/b//" is first cut
    // to "/a/b" and then gives "/a"; a name without a slash gives an empty string.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : text.left(slash);
}

} // namespace

// The id travels in the action's data. contextActionClicked reads it back from the sender and
// picks a branch by it, so a new id needs a branch there or its click does nothing. The action is
// returned so that callers can disable or check it.
QAction *FlowScene::addMenuAction(QMenu *menu, const QString &id, const QString &text,
                                  const char *icon)
{
    // Parented on the menu, which lives for the one request.
    auto *action = new QAction(text, menu);
    if (icon)
        action->setIcon(QIcon(QString::fromLatin1(icon)));
    action->setData(id);
    connect(action, &QAction::triggered, this, &FlowScene::contextActionClicked);
    menu->addAction(action);
    return action;
}

// Notes where and on what the click fell, adjusts the selection, then has one fill method build
// the menu for that target. contextActionClicked later works on the noted position and item. The
// menu is a local variable, so entries parented on it are gone when this method returns.
void FlowScene::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    m_ContextPos = event->scenePos();
    // Both are cleared first so that an entry can't act on the item of an earlier menu. At most
    // one is set below; for the canvas and multi-selection menus both stay null.
    m_pContextElement = nullptr;
    m_pContextConnection = nullptr;
    FlowAbstractItem *item = topmostItem(event->scenePos());
    // A point can hit a graphics item without topmostItem yielding a flow item. The selection is
    // then kept, though the canvas menu is shown; on a bare spot the selection is cleared.
    const bool anything = itemAt(event->scenePos(), QTransform()) != nullptr;
    if (!anything) {
        m_pFlowView->setSelectedItems({});
    } else if (item) {
        // A click outside the selection makes the clicked item the whole selection. A click inside
        // keeps it, so with three elements selected the menu opened on one of them applies to all
        // three.
        if (!item->isSelected())
            m_pFlowView->setSelectedItems({});
        // Selecting an item sends change notifications at once. While they run, m_bMousePressed
        // reads as false, and the former value is put back right after.
        const bool pressed = m_bMousePressed;
        m_bMousePressed = false;
        item->setSelected(true);
        m_bMousePressed = pressed;
    }
    const bool editable = m_pFlowView->isEditable();
    QMenu menu;
    bool arrow = false;
    auto *element = dynamic_cast<FlowElementItem *>(item);
    if (!item) {
        if (editable)
            fillCanvasMenu(&menu);
        else
            fillActiveFlowMenu(&menu);
        arrow = true;
    } else if (element) {
        // Read after setSelected, so the clicked element counts. Two or more selected items lead
        // to the shared menu, which a non-editable flow doesn't get; a single element gets its
        // menu even then, with the editing entries disabled.
        const QList<FlowAbstractItem *> &selection = m_pFlowView->selectedItems();
        if (selection.size() >= 2 && selection.contains(element)) {
            if (!editable)
                return;
            fillSelectionMenu(&menu);
        } else {
            m_pContextElement = element;
            fillElementMenu(&menu);
            arrow = true;
        }
    } else if (auto *connection = dynamic_cast<FlowConnectionItem *>(item)) {
        m_pContextConnection = connection;
        fillConnectionMenu(&menu);
    } else {
        return;
    }
    if (arrow && !views().isEmpty())
        views().first()->viewport()->setCursor(Qt::ArrowCursor);
    event->accept();
    CanvasServices::showMenu(&menu, event->screenPos());
}

// Used when the click hits no flow item and the flow is editable; otherwise fillActiveFlowMenu
// takes its place. The fillAddMenu hook supplies the Add entries, and without it the submenu stays
// empty.
void FlowScene::fillCanvasMenu(QMenu *menu)
{
    QMenu *add = menu->addMenu(tr("Add"));
    if (const auto &fill = CanvasServices::instance().fillAddMenu)
        fill(add);
    QAction *paste = addMenuAction(menu, QStringLiteral("CNT_PASTE"), tr("Paste"),
                                   ":/Images/Ui/img_Paste.png");
    // Paste needs data in the FlowClipboard objects format; text or files on the clipboard leave
    // it disabled. data is tested before hasFormat because there may be no clipboard data object.
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    paste->setEnabled(m_pFlowView->isEditable() && data
                      && data->hasFormat(FlowClipboard::kObjectsFormat));
    addShellAction(menu, "Select &all");
    menu->addSeparator();
    addShellAction(menu, "S&cale to fit");
    menu->addSeparator();
    addMenuAction(menu, QStringLiteral("CNT_CHOOSEBACKGROUNDIMAGE"),
                  tr("Choose background image..."),
                  ":/Images/Context/img_BackgroundImage_Small.png");
    addMenuAction(menu, QStringLiteral("CNT_CHOOSEHEADERIMAGE"), tr("Choose header image..."),
                  ":/Images/Context/img_HeaderImage_Small.png");
}

void FlowScene::fillActiveFlowMenu(QMenu *menu)
{
    addMenuAction(menu, QStringLiteral("CNT_SCANFOLDERSNOW"), tr("Scan folders now"));
    menu->addSeparator();
    addShellAction(menu, "S&cale to fit");
    menu->addSeparator();
    // Both the hook and the submenu it returns may be absent. addMenu takes no ownership of an
    // existing QMenu, so the submenu stays with its supplier.
    if (const auto &tiles = CanvasServices::instance().tilesInARowMenu) {
        if (QMenu *submenu = tiles())
            menu->addMenu(submenu);
    }
}

// Consists wholly of shell actions, so its clicks don't pass through contextActionClicked, and
// m_pContextElement is null while it is shown.
void FlowScene::fillSelectionMenu(QMenu *menu)
{
    addShellAction(menu, "&Copy");
    addShellAction(menu, "&Delete");
    menu->addSeparator();
    addShellAction(menu, "Align &vertically");
    addShellAction(menu, "Align &horizontally");
}

// Builds the menu for m_pContextElement, which must be set beforehand because it is dereferenced
// unchecked. The item type decides which entries appear, while the state of the flow and the
// folder decides which are enabled. It also sets m_ExplorePath, which the handlers for opening the
// folder and pasting files rely on.
void FlowScene::fillElementMenu(QMenu *menu)
{
    FlowElementItem *e = m_pContextElement;
    const QString t = e->itemType();
    const QString path = e->fieldText(kPath);
    const bool editable = m_pFlowView->isEditable();
    const bool running = m_pFlowView->storedStatus() == kRunning;

    // An Application gets no folder here whatever its itemPath says, so opening and pasting files
    // stay disabled for it.
    const QString folder = t != QLatin1String("Application") ? e->itemPath() : QString();
    const bool folderExists = !folder.isEmpty() && QFileInfo(folder).isDir();
    // No folder of an earlier menu is revealed or pasted into: a problem
    // files folder that does not exist yet reveals nothing.
    m_ExplorePath = folderExists ? QFileInfo(folder).absoluteFilePath() : QString();

    QAction *start = addMenuAction(menu, QStringLiteral("CNT_STARTCONNECTION"),
                                   tr("Start connection"), ":/Images/Ui/img_StartConnection.png");
    start->setEnabled(e->supportsOutgoingConnection() && editable);

    // Reprocessing needs a LeaveOriginals field. A Folder loses the entry as soon as one
    // connection leads into it; other types keep it regardless of incoming connections.
    const bool hasReprocess =
        e->flowObject()->hasField(QStringLiteral("LeaveOriginals"))
        && !(t == QLatin1String("Folder") && !e->m_incomingConnections.isEmpty());
    // A lambda because the entry has two possible places: after the connection entry for
    // FTPReceive and MailReceive, and in the path block for Folder and SubmitHierarchy. An
    // ArchiveHierarchy or RecycleBin doesn't get it even with the field.
    auto addReprocess = [&] {
        QAction *reprocess = addMenuAction(menu, QStringLiteral("CNT_REPROCESSORIGINALS"),
                                           tr("Reprocess originals"));
        reprocess->setEnabled(editable
                              && e->fieldText(QStringLiteral("LeaveOriginals")) == QLatin1String("Yes"));
    };
    if (hasReprocess && (t == QLatin1String("FTPReceive") || t == QLatin1String("MailReceive")))
        addReprocess();
    menu->addSeparator();

    if (t == QLatin1String("ProblemFilesFolder")) {
        QAction *retry = addMenuAction(menu, QStringLiteral("CNT_RETRYALLJOBS"),
                                       tr("Retry all jobs"), ":/Images/Ui/img_RetryAllJobs_Small.png");
        retry->setEnabled(e->canRetry());
        menu->addSeparator();
    }

    if (t == QLatin1String("Folder") || t == QLatin1String("ArchiveHierarchy")
        || t == QLatin1String("SubmitHierarchy") || t == QLatin1String("RecycleBin")) {
        // The label names the state the click leads to: an auto-managed path offers "Choose
        // folder", a chosen one "Auto-managed". managePath repeats this comparison to decide which
        // way to switch.
        const bool automanaged = path == kAutomanaged;
        const char *icon = (t == QLatin1String("Folder") && !automanaged)
                               ? ":/Images/Context/img_Automanaged_Small.png"
                               : ":/Images/Context/img_ChooseFolder_Small.png";
        QAction *manage = addMenuAction(menu, QStringLiteral("CNT_MANAGEPATH"),
                                        automanaged ? tr("Choose folder") : tr("Auto-managed"),
                                        icon);
        manage->setEnabled(editable);
        QAction *recreate =
            addMenuAction(menu, QStringLiteral("CNT_RECREATEFOLDER"), tr("Recreate folder"));
        // Needs a well-formed path with nothing at it. exists is also true for a plain file, so a
        // file in the folder's place disables the entry too.
        recreate->setEnabled(editable && !automanaged && FlowElementItem::validatePath(path)
                             && !QFileInfo::exists(path));
        if (hasReprocess
            && (t == QLatin1String("Folder") || t == QLatin1String("SubmitHierarchy")))
            addReprocess();
        menu->addSeparator();
    }

    if (t == QLatin1String("ScriptElement")) {
        // Editing and reloading need a package to work on. Choosing one doesn't, which is how an
        // element without a package gets its first.
        const bool hasPackage = !e->fieldText(QStringLiteral("ScriptPackage")).isEmpty();
        addMenuAction(menu, QStringLiteral("CNT_EDITSCRIPT"), tr("Edit script package"),
                      ":/Images/Context/img_EditScript_Small.png")
            ->setEnabled(!running && hasPackage);
        addMenuAction(menu, QStringLiteral("CNT_CHOOSESCRIPTPACKAGE"),
                      tr("Choose script package..."), ":/Images/Context/img_ChoosePackage_Small.png")
            ->setEnabled(!running);
        addMenuAction(menu, QStringLiteral("CNT_RELOADSCRIPT"), tr("Reload script package"),
                      ":/Images/Context/img_ReloadPackage_Small.png")
            ->setEnabled(!running && hasPackage);
        menu->addSeparator();
    }

    addMenuAction(menu, QStringLiteral("CNT_COPY"), tr("Copy"), ":/Images/Ui/img_Copy.png")
        ->setEnabled(editable);
    addShellAction(menu, "&Delete");
    menu->addSeparator();

    addMenuAction(menu, QStringLiteral("CNT_OPENINEXPLORER"), tr("Open in File Manager"))
        ->setEnabled(folderExists || t == QLatin1String("ProblemFilesFolder"));
    // Files copied in a file manager arrive on the clipboard as URLs, hence hasUrls. The handler
    // looks at the clipboard again, as it can change while the menu is open.
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    addMenuAction(menu, QStringLiteral("CNT_PASTEFILES"), tr("Paste files"))
        ->setEnabled(folderExists && data && data->hasUrls());
    if (t == QLatin1String("Folder") || t == QLatin1String("SubmitHierarchy"))
        addMenuAction(menu, QStringLiteral("CNT_SCANNOW"), tr("Scan now"))->setEnabled(!editable);

    if (e->isProblemProcess()) {
        menu->addSeparator();
        addMenuAction(menu, QStringLiteral("CNT_RETRYPROCESS"), tr("Retry"),
                      ":/Images/Ui/img_RetryProcess_Small.png");
    }
}

// Works on m_pContextConnection, which must be set. The routing entries act on every selected
// connection; the hold, mask and traffic entries act on the clicked one alone, so they appear just
// when a single item is selected.
void FlowScene::fillConnectionMenu(QMenu *menu)
{
    FlowConnectionItem *c = m_pContextConnection;
    const QString type = c->itemType();
    const bool editable = m_pFlowView->isEditable();
    const bool running = m_pFlowView->storedStatus() == kRunning;
    const int factor = c->fieldText(QStringLiteral("CorneringFactor")).toInt();
    // These factors decide which entry is checked, and contextActionClicked holds the same id and
    // factor pairs for writing, so both must change together. A stored 90 checks "Horizontal, then
    // vertical", an empty field reads as 0 and checks "Straight line", and 45 would check none.
    const struct
    {
        const char *id;
        const char *text;
        int factor;
    } routes[] = {{"CNT_HORIZONTALTHENVERTICAL", QT_TR_NOOP("Horizontal, then vertical"), 90},
                  {"CNT_VERTICALTHENHORIZONTAL", QT_TR_NOOP("Vertical, then horizontal"), -90},
                  {"CNT_STRAIGHTLINE", QT_TR_NOOP("Straight line"), 0}};
    for (const auto &route : routes) {
        QAction *action = addMenuAction(menu, QString::fromLatin1(route.id), tr(route.text));
        action->setCheckable(true);
        action->setChecked(factor == route.factor);
        action->setEnabled(!running);
    }
    if (m_pFlowView->selectedItems().size() == 1) {
        menu->addSeparator();
        QAction *hold = addMenuAction(menu, QStringLiteral("CNT_HOLDRELEASE"),
                                      c->fieldText(QStringLiteral("Hold")) == QLatin1String("Yes")
                                          ? tr("Release")
                                          : tr("Hold"));
        hold->setEnabled(c->isHoldReleasable());
        if (type == QLatin1String("Filter")) {
            // Each mask has its own slot because the action's data is taken up by the editor name;
            // the slot supplies the property tag.
            const struct
            {
                const char *tag;
                const char *title;
                void (FlowScene::*slot)();
            } masks[] = {{"IncludeMask", QT_TR_NOOP("Include these files"),
                          &FlowScene::actionIncludeTheseFiles},
                         {"ExcludeMask", QT_TR_NOOP("Exclude these files"),
                          &FlowScene::actionExcludeTheseFiles}};
            for (const auto &mask : masks) {
                // A missing property or one of another class casts to null, and the submenu is
                // then left out, as it is in a non-editable flow.
                auto *property = qobject_cast<GuiLib::GenericProperty *>(
                    propertyOf(c, QString::fromLatin1(mask.tag)));
                if (!property || !editable)
                    continue;
                QMenu *submenu = menu->addMenu(tr(mask.title));
                // editors() is one semicolon-separated string: "A;B" becomes two entries, in the
                // order sortEditors gives them. The localized name is for display, while the raw
                // name goes into the data for editMask.
                const QStringList editors = GuiLib::GenericPropertyEditor::sortEditors(
                    property->editors().split(QLatin1Char(';')));
                for (const QString &editor : editors) {
                    auto *action = submenu->addAction(
                        GuiLib::GenericPropertyEditor::getLocalizedEditorName(editor, QString()));
                    action->setData(editor);
                    connect(action, &QAction::triggered, this, mask.slot);
                }
            }
        }
        if (type == QLatin1String("TrafficLight")) {
            GuiLib::IProperty *traffic = propertyOf(c, QStringLiteral("TrafficType"));
            if (traffic && editable) {
                menu->addSeparator();
                QMenu *carry = menu->addMenu(tr("Carry this type of files"));
                // Each string is action id, label source and stored TrafficType value at once.
                // Rewording one without its branch in contextActionClicked leaves the click
                // without effect, and values already stored would no longer match the check mark.
                for (const char *kind : {"Data", "Log", "Data with log"}) {
                    QAction *action = addMenuAction(carry, QString::fromLatin1(kind), tr(kind));
                    action->setCheckable(true);
                    action->setChecked(traffic->value().toString() == QLatin1String(kind));
                }
            }
            if (editable) {
                QMenu *levels = menu->addMenu(tr("Output level"));
                // The levels are independent Yes/No properties tagged with these names, so several
                // can be checked at once, unlike the traffic type.
                for (const char *level : {"Success", "Warning", "Error"}) {
                    const QString tag = QString::fromLatin1(level);
                    GuiLib::IProperty *property = propertyOf(c, tag);
                    // Built here because addMenuAction would connect the entry regardless. A level
                    // without a property is shown disabled, with no data and no connection.
                    auto *action = new QAction(tr(level), levels);
                    action->setCheckable(true);
                    action->setEnabled(property != nullptr);
                    if (property) {
                        action->setData(tag);
                        action->setChecked(property->value().toString() == QLatin1String("Yes"));
                        connect(action, &QAction::triggered, this,
                                &FlowScene::contextActionClicked);
                    }
                    levels->addAction(action);
                }
            }
        }
    }
    menu->addSeparator();
    addShellAction(menu, "&Delete");
}

// Common target of the entries made by addMenuAction and of the output levels. It runs the branch
// that matches the clicked action's id; an unknown id has no effect. The context item may be null,
// so the branches that use it test it first or leave that to propertyOf.
void FlowScene::contextActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    // The canvas's tile menu reaches the scene without an action of its own.
    const QString id = action ? action->data().toString() : QStringLiteral("CNT_SCANFOLDERSNOW");
    FlowElementItem *e = m_pContextElement;
    FlowConnectionItem *c = m_pContextConnection;
    CanvasServices &services = CanvasServices::instance();
    if (id == QLatin1String("CNT_PASTE")) {
        // Pastes where the menu was opened, not where the pointer is now.
        if (m_pFlowView->isEditable())
            m_pFlowView->pasteElements(true, m_ContextPos.toPoint());
    } else if (id == QLatin1String("CNT_STARTCONNECTION")) {
        if (!e)
            return;
        m_pConnectionStart = e;
        // With a view present, the connection starts out towards the pointer, whose global
        // position is mapped through the viewport into scene coordinates. Without a view the
        // element's own position serves.
        QPointF point = e->scenePos();
        if (!views().isEmpty()) {
            QGraphicsView *canvas = views().first();
            canvas->setFocus();
            point = canvas->mapToScene(canvas->viewport()->mapFromGlobal(QCursor::pos()));
        }
        initiateConnection(point);
    } else if (id == QLatin1String("CNT_COPY")) {
        if (e)
            m_pFlowView->copyElements();
    } else if (id == QLatin1String("CNT_OPENINEXPLORER")) {
        if (services.exploreFolder)
            services.exploreFolder(m_ExplorePath);
        else
            (new ExploreThread(m_ExplorePath))->start(QThread::InheritPriority);
    } else if (id == QLatin1String("CNT_RETRYALLJOBS") || id == QLatin1String("CNT_RETRYPROCESS")) {
        if (e)
            e->retryItem(false);
    } else if (id == QLatin1String("CNT_PASTEFILES")) {
        // The menu's checks are repeated because the clipboard may have changed since. An empty
        // m_ExplorePath means no folder existed when the menu was built.
        const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (e && data && data->hasUrls() && !m_ExplorePath.isEmpty())
            copyIntoFolder(data->urls(), m_ExplorePath, e);
    } else if (id == QLatin1String("CNT_HOLDRELEASE")) {
        if (c)
            m_pFlowView->holdReleaseConnection(c);
    } else if (id == QLatin1String("CNT_VERTICALTHENHORIZONTAL")
               || id == QLatin1String("CNT_HORIZONTALTHENVERTICAL")
               || id == QLatin1String("CNT_STRAIGHTLINE")) {
        if (!c)
            return;
        const int factor = id == QLatin1String("CNT_VERTICALTHENHORIZONTAL")   ? -90
                           : id == QLatin1String("CNT_HORIZONTALTHENVERTICAL") ? 90
                                                                               : 0;
        // The list is copied, so the loop isn't disturbed if setting a property alters the
        // selection. Elements are passed over, and so are connections already at the factor: with
        // 90 chosen, one at "90" is skipped and one at "0" is set.
        const QList<FlowAbstractItem *> selection = m_pFlowView->selectedItems();
        for (FlowAbstractItem *item : selection) {
            if (item->isElement())
                continue;
            GuiLib::IProperty *property = propertyOf(item, QStringLiteral("CorneringFactor"));
            if (property && property->value().toString().toInt() != factor)
                property->setValue(QString::number(factor), false, false);
        }
    } else if (id == QLatin1String("CNT_MANAGEPATH")) {
        managePath();
    } else if (id == QLatin1String("CNT_EDITSCRIPT")) {
        if (!e)
            return;
        const QString package = e->fieldText(QStringLiteral("ScriptPackage"));
        if (!package.isEmpty() && QFileInfo::exists(package))
            Tamsel::System::OpenWithDefaultApplication(services.mainWindow, QFileInfo(package));
        else
            CanvasServices::message(QMessageBox::Warning, tr("Script package not found"),
                                    tr("Script package cannot be opened for editing because the "
                                       "associated file doesn't exist anymore."));
    } else if (id == QLatin1String("CNT_CHOOSEBACKGROUNDIMAGE")) {
        chooseImage(QStringLiteral("Editors/GenericFilePath_ImagePath_Description_LastPath"),
                    QStringLiteral("ImagePath"));
    } else if (id == QLatin1String("CNT_CHOOSEHEADERIMAGE")) {
        chooseImage(QStringLiteral("Editors/GenericFilePath_HeaderImagePath_Description_LastPath"),
                    QStringLiteral("HeaderImagePath"));
    } else if (id == QLatin1String("CNT_CHOOSESCRIPTPACKAGE")) {
        chooseScriptPackage();
    } else if (id == QLatin1String("CNT_RELOADSCRIPT")) {
        // Reloading sets the package to the value it already has. The last argument is true here
        // and false in the other setValue calls of these handlers, which is what sets this call
        // apart. A null element yields a null property.
        GuiLib::IProperty *package = propertyOf(e, QStringLiteral("ScriptPackage"));
        if (!package)
            return;
        package->setValue(package->value(), false, true);
        if (services.updateActions)
            services.updateActions();
    } else if (id == QLatin1String("CNT_RECREATEFOLDER")) {
        recreateFolder();
    } else if (id == QLatin1String("CNT_SCANFOLDERSNOW")) {
        requestScanFoldersNow();
    } else if (id == QLatin1String("CNT_SCANNOW")) {
        if (e)
            requestScanNow(e);
    } else if (id == QLatin1String("CNT_REPROCESSORIGINALS")) {
        if (!e)
            return;
        if (services.reprocessOriginals)
            services.reprocessOriginals(m_pFlowView->flowId(), e->objectId());
        else if (services.connection)
            services.connection->cleanLeaveOriginalsList(m_pFlowView->flowId(), e->objectId());
    } else if (id == QLatin1String("Data") || id == QLatin1String("Log")
               || id == QLatin1String("Data with log")) {
        // A checkable action toggles before triggered is sent. Clicking the kind already in force
        // therefore unchecks it and is ignored: with "Log" stored, clicking "Log" writes nothing.
        GuiLib::IProperty *traffic = propertyOf(c, QStringLiteral("TrafficType"));
        if (traffic && action->isChecked())
            traffic->setValue(id, false, false);
    } else if (id == QLatin1String("Success") || id == QLatin1String("Warning")
               || id == QLatin1String("Error")) {
        if (GuiLib::IProperty *level = propertyOf(c, id))
            level->setValue(action->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No"),
                            false, false);
    }
}

// Writes the chosen image to the flow property named by tag and remembers it under key as the
// start of the next dialog. Cancelling leaves both untouched. The path is remembered even if the
// flow has no such property.
void FlowScene::chooseImage(const QString &key, const QString &tag)
{
    const QString start = ConfigurationManager::getValue(key).toString();
    const QString file = CanvasServices::askFile(tr("Choose image file"), start,
                                                 tr("Image files") + QStringLiteral(" (*.png *.jpg)"));
    if (file.isEmpty())
        return;
    GuiLib::IProperty *tree = m_pFlowView->flowProperties();
    if (GuiLib::IProperty *property = GuiLib::IProperty::findProperty(tree, tag)) {
        property->setValue(file, false, false);
        const CanvasServices &services = CanvasServices::instance();
        // The pane may be showing other properties, so it is refreshed just when it shows this
        // flow's tree.
        if (services.shownProperties && services.shownProperties() == tree)
            refreshPropertiesPane();
    }
    ConfigurationManager::setValue(key, file);
}

// Follows the same ask, set and remember sequence as chooseImage, but on the clicked element. A
// cancelled dialog changes neither the element nor the remembered path.
void FlowScene::chooseScriptPackage()
{
    FlowElementItem *e = m_pContextElement;
    if (!e || e->itemType() != QLatin1String("ScriptElement"))
        return;
    const QString key = QStringLiteral("Editors/ScriptElement_ScriptPackage_Description_LastPath");
    const QString file =
        CanvasServices::askFile(tr("Choose script package"),
                                ConfigurationManager::getValue(key).toString(),
                                tr("Script packages") + QStringLiteral(" (*.sscript)"));
    if (file.isEmpty())
        return;
    if (GuiLib::IProperty *package = propertyOf(e, QStringLiteral("ScriptPackage")))
        package->setValue(file, false, false);
    ConfigurationManager::setValue(key, file);
}

// Switches the clicked element between its two path modes. An auto-managed element asks for a
// folder and takes it; one with a folder drops it for the marker without asking.
void FlowScene::managePath()
{
    FlowElementItem *e = m_pContextElement;
    if (!e)
        return;
    const QString t = e->itemType();
    QString value;
    QString subType;
    if (e->fieldText(kPath) == kAutomanaged) {
        // Each item type remembers its own folder: for a Folder the key is
        // "Editors/Folder_Path_Description_LastPath". The documents folder is the default.
        const QString key = QStringLiteral("Editors/") + t + QStringLiteral("_Path_Description_LastPath");
        const QString start =
            ConfigurationManager::getValue(key, FileSystemManager::getMyDocumentsPath()).toString();
        value = CanvasServices::askFolder(tr("Choose Folder: Path"), start);
        subType = QStringLiteral("choosefolder");
        if (!value.isEmpty())
            ConfigurationManager::setValue(key, value);
    } else {
        value = kAutomanaged;
        subType = QStringLiteral("automanaged");
    }
    GuiLib::IProperty *path = propertyOf(e, kPath);
    // A cancelled dialog leaves value empty. Returning before either setter keeps sub type and
    // value in step.
    if (!path || value.isEmpty())
        return;
    // The sub type goes first so that it already fits the value when setValue runs; editMask keeps
    // the same order.
    path->setSubType(subType);
    path->setValue(value, false, false);
    refreshPropertiesPane();
    const QString shown = e->itemPath();
    const auto &show = CanvasServices::instance().showFolderPath;
    if (t != QLatin1String("Application") && !shown.isEmpty() && show)
        show(shown);
}

void FlowScene::recreateFolder()
{
    FlowElementItem *e = m_pContextElement;
    if (!e)
        return;
    const QString title = tr("Recreate Folder");
    QString path = e->fieldText(kPath);
    const QString accessRights =
        tr("Failed to create folder structure '%1'; please, check your access rights.");
    // cdUp fails and leaves d as it was when the parent doesn't exist, so the exists test below
    // tells whether the parent is there. If it is, and it has a name, the folder is created
    // without asking.
    QDir d(path);
    if (!d.cdUp())
        d.setPath(path);
    if (d.exists() && !d.dirName().isEmpty()) {
        if (!QDir().mkpath(path))
            CanvasServices::message(QMessageBox::Warning, title, accessRights.arg(path));
        return;
    }
    QStringList missing;
    // Climbs from the parent to the nearest existing folder and collects the missing names
    // top-down. For "/a/b/c/d" with just "/a" present, d starts at "/a/b/c", missing becomes "c"
    // and then "b", "c", and d stops at "/a". The question then names "b/c" and "/a".
    d.setPath(withoutLastName(d.path()));
    while (!d.path().isEmpty() && !d.exists() && !d.dirName().isEmpty()) {
        missing.prepend(d.dirName());
        d.setPath(withoutLastName(d.path()));
    }
    if (d.dirName().isEmpty() && path.startsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
        CanvasServices::message(QMessageBox::Warning, title,
                                tr("Failed to find computer '%1' in the network")
                                    .arg(path.left(path.indexOf(QLatin1Char('/'), 2))));
    } else if (d.exists()) {
        const auto answer = CanvasServices::message(
            QMessageBox::Question, title,
            tr("Parent folder(s) '%1' of the target folder will be created in folder '%2'; do "
               "you want to proceed?")
                .arg(missing.join(QLatin1Char('/')), d.path()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // mkpath creates the target and its missing parents in one call. Answering No leaves the
        // disk as it was.
        if (answer == QMessageBox::Yes && !QDir().mkpath(path))
            CanvasServices::message(QMessageBox::Warning, title, accessRights.arg(path));
    } else {
        CanvasServices::message(QMessageBox::Warning, title,
                                tr("Disk drive '%1' is not available").arg(d.path()));
    }
}

// Calls editMask directly, so that sender() there still yields the clicked submenu entry.
void FlowScene::actionIncludeTheseFiles()
{
    editMask(QStringLiteral("IncludeMask"));
}

void FlowScene::actionExcludeTheseFiles()
{
    editMask(QStringLiteral("ExcludeMask"));
}

// Opens the editor named by the clicked entry on the mask property and stores its result. The
// action, the property and the editor host must all be present, or nothing happens.
void FlowScene::editMask(const QString &tag)
{
    auto *action = qobject_cast<QAction *>(sender());
    GuiLib::IProperty *mask = propertyOf(m_pContextConnection, tag);
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!action || !mask || !host)
        return;
    const QString editor = action->data().toString();
    const QString title = GuiLib::GenericPropertyEditor::getLocalizedEditorName(editor, QString())
                          + QStringLiteral(": ")
                          + Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"),
                                                           mask->name());
    const QString hint =
        GuiLib::GenericPropertyEditor::getDialogInfo(editor, QString(), QString(), QString());
    bool cancelled = false;
    // The editor gets a pointer to this local map, so after a cancel its changes are dropped
    // together with the map.
    QMap<QString, QString> related = mask->pendingRelatedValues();
    const QString value =
        host->invokeEditor(editor, mask->value().toString(), title, hint, cancelled, &related,
                           QString(), editor, QString(), mask->tag(), QString(), mask->name(),
                           nullptr, nullptr);
    if (cancelled)
        return;
    // Related values and sub type are in place before setValue runs, so the new value doesn't meet
    // data left by the previous editor.
    mask->setPendingRelatedValues(related);
    mask->setSubType(editor);
    mask->setValue(value, false, false);
}

} // namespace Omvika
