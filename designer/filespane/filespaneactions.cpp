// The files pane's commands: its actions and menus, keyboard handling,
// column choice and order, and the user-defined columns.
#include "designer/filespane/filespane.h"
#include "designer/filespane/filespanehost.h"
#include "designer/filespane/filespanemodel.h"
#include "designer/filesystem/filesystemmanager.h"
#include "designer/filesystem/newfolder.h"
#include "guilib/property/ipeappproxy.h"
#include "designer/panelinks/prompts.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/shell/configurationmanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>

namespace Omvika {

namespace {

// Setting keys. The last four constants before the section numbers are prefixes or a list: the
// column's id from columnId() is appended to a prefix, so changing an id loses the values users
// have stored under it.
const QString kHeaderKey = QStringLiteral("Workspace/Headers/FilesPane");
const QString kShownColumn = QStringLiteral("FilesPane/ShownColumn/");
const QString kHeaderNames = QStringLiteral("FilesPane/CustomHeaderNames/");
const QString kColumnValues = QStringLiteral("FilesPane/CustomColumnValues/");
// Ids of the columns shown when the user has stored no choice for them, split at the semicolons in
// createActions().
const QString kDefaultShown =
    QStringLiteral("Name;Size;Type;Modified;Job prefix;Waiting since;Custom 1");
// Logical indexes of the first and last user-defined columns. Both ends are inclusive, so there
// are five, and section - kFirstCustom is a column's slot in m_customColumns: section 13 is slot
// 2.
const int kFirstCustom = 11;
const int kLastCustom = 15;

// One row of the action table. The strings are only marked for translation here, because a static
// table is built before a translator can be installed; createActions() passes them to tr().
struct ActionText
{
    const char *text;
    // Key that contextActionClicked() compares to choose the command; null for actions that are
    // handled by a slot of their own.
    const char *data;
    // Key sequence as text, itself translatable; null when the action has no shortcut.
    const char *shortcut;
};

// Indexed by FilesPane::Action, so the rows must stay in the enum's order. A row put in the wrong
// place would give an action another one's text and command.
const ActionText kActions[FilesPane::ActionCount] = {
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Open"), "CNT_OPENEXPAND", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Open in File Manager"), "CNT_OPENINEXPLORER", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Select in folders pane"), "CNT_SELECTINFOLDERSPANE", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Retry"), "CNT_RETRY", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Copy path"), "CNT_COPYPATH", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Copy text"), "CNT_COPYTEXT", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Copy this field"), "CNT_COPYTHISFIELD", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Copy"), "CNT_COPY", QT_TRANSLATE_NOOP("Omvika::FilesPane", "Ctrl+C")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Paste"), "CNT_PASTE", QT_TRANSLATE_NOOP("Omvika::FilesPane", "Ctrl+V")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Delete"), "CNT_DELETE", QT_TRANSLATE_NOOP("Omvika::FilesPane", "Del")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "New Folder"), "CNT_NEWFOLDER", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Select all"), "CNT_SELECTALL", QT_TRANSLATE_NOOP("Omvika::FilesPane", "Ctrl+A")},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Refresh"), "CNT_REFRESH", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Set column header"), "CNT_SETCOLUMNHEADER", nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Reset column ordering"), nullptr, nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Define text with variables"), nullptr, nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Define condition with variables"), nullptr, nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Define text with script expression"), nullptr, nullptr},
    {QT_TRANSLATE_NOOP("Omvika::FilesPane", "Define condition with script expression"), nullptr, nullptr},
};

// Tells whether Paste has something to work on. Plain text on the clipboard does not count, and a
// null mimeData() is treated as an empty clipboard.
bool clipboardHasUrls()
{
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasUrls();
}

} // namespace

// Creates the menu actions and one checkable action per model column, restores the header and
// connects everything. It needs the model and the header to exist, and it has to run before
// createMenus(), which reads m_actions and m_columnActions.
void FilesPane::createActions()
{
    for (int i = 0; i < ActionCount; ++i) {
        auto *action = new QAction(tr(kActions[i].text), this);
        if (kActions[i].data)
            action->setData(QString::fromLatin1(kActions[i].data));
        if (kActions[i].shortcut)
            action->setShortcut(QKeySequence(tr(kActions[i].shortcut)));
        m_actions.insert(i, action);
    }

    // The saved header state goes in first, as it also carries hidden sections. The loop below
    // then applies the stored choice for each column on top of it.
    const QByteArray state = ConfigurationManager::getValue(kHeaderKey).toByteArray();
    if (!state.isEmpty())
        m_header->restoreState(state);
    const QStringList shown = kDefaultShown.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int i = 0; i < m_model->columnCount(); ++i) {
        const QString id = columnId(i);
        QString text = m_model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        // A user-defined column with a stored name shows that name in the header, while its menu
        // entry keeps the id in front: id "Custom 1" named "Cost" reads "Custom 1: Cost".
        if (id.contains(QStringLiteral("Custom"), Qt::CaseInsensitive)) {
            const QString name = ConfigurationManager::getValue(kHeaderNames + id).toString();
            if (!name.isEmpty()) {
                m_model->setCustomColumnName(id, name);
                text = id + QStringLiteral(": ") + name;
            }
        }
        auto *action = new QAction(text, this);
        action->setCheckable(true);
        // Column 0 holds the tree itself, so its action is checked and disabled and the user
        // cannot hide it.
        if (i == 0) {
            action->setChecked(true);
            action->setEnabled(false);
        } else {
            // Without a stored choice the default list decides.
            action->setChecked(
                ConfigurationManager::getValue(kShownColumn + id, shown.contains(id)).toBool());
        }
        connect(action, &QAction::triggered, this, &FilesPane::showColumnClick);
        // Appended for each column in turn, so an action's position in this list is the logical
        // column index. showColumnClick() and the header naming rely on that.
        m_columnActions.append(action);
        setColumnHidden(i, !action->isChecked());
    }
    // The restored state sets only the header's indicator; sorting the view by it makes the rows
    // agree with the arrow.
    if (m_header->isSortIndicatorShown())
        sortByColumn(m_header->sortIndicatorSection(), m_header->sortIndicatorOrder());

    // The loops here walk ranges of the enum. A new action placed between OpenAction and
    // SetColumnHeaderAction is connected to contextActionClicked() without further code and then
    // needs a data key and a branch there.
    for (int i = OpenAction; i <= SetColumnHeaderAction; ++i) {
        if (i == CopyPathAction || i == CopyTextAction || i == CopyThisFieldAction)
            connect(m_actions[i], &QAction::triggered, this, &FilesPane::copyClick);
        else
            connect(m_actions[i], &QAction::triggered, this, &FilesPane::contextActionClicked);
    }
    connect(m_actions[ResetColumnOrderAction], &QAction::triggered, this,
            &FilesPane::resetColOrderClick);
    for (int i = DefineTextWithVariablesAction; i <= DefineConditionWithScriptAction; ++i)
        connect(m_actions[i], &QAction::triggered, this, &FilesPane::setColValueClick);
}

// Builds the menus from the actions that createActions() made. An action can sit in several menus,
// so Refresh is one object in both the context menu and the header menu, and enabling or disabling
// it affects both.
void FilesPane::createMenus()
{
    m_setValueMenu = new QMenu(tr("Set column value"), this);
    for (int i = DefineTextWithVariablesAction; i <= DefineConditionWithScriptAction; ++i)
        m_setValueMenu->addAction(m_actions[i]);
    m_showColumnsMenu = new QMenu(tr("Show columns"), this);
    for (QAction *action : std::as_const(m_columnActions))
        m_showColumnsMenu->addAction(action);

    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction(m_actions[OpenAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[OpenInExplorerAction]);
    m_contextMenu->addAction(m_actions[SelectInFoldersPaneAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[RetryAction]);
    // Kept in a member because contextMenuEvent() hides it together with Retry; otherwise two
    // separators would follow one another.
    m_retrySeparator = m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[CopyPathAction]);
    m_contextMenu->addAction(m_actions[CopyTextAction]);
    m_contextMenu->addAction(m_actions[CopyThisFieldAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[CopyAction]);
    m_contextMenu->addAction(m_actions[PasteAction]);
    m_contextMenu->addAction(m_actions[DeleteAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[NewFolderAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[SelectAllAction]);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_actions[RefreshAction]);

    QMenu *header = m_header->menu();
    header->addAction(m_actions[RefreshAction]);
    header->addSeparator();
    header->addAction(m_actions[SetColumnHeaderAction]);
    header->addMenu(m_setValueMenu);
    header->addMenu(m_showColumnsMenu);
    header->addAction(m_actions[ResetColumnOrderAction]);
}

// Finds the folder whose location decides whether Retry is offered. An empty result means there is
// none.
QString FilesPane::retryFolder(const QModelIndex &viewIndex) const
{
    // In the folder view the clicked row does not matter: the folder being shown is the one that
    // counts.
    if (!isProxyModelUsed()) {
        const QModelIndex root = m_folderProxy->mapToSource(rootIndex());
        return root.isValid() ? m_model->dirModel()->fileInfo(root).absoluteFilePath() : QString();
    }
    // In the job view the search climbs from the clicked row to its group row, so a file deep
    // inside a job still yields the backing folder. A row without such an ancestor ends the loop
    // with null.
    FilesPaneItem *item = m_model->indexData(m_jobProxy->mapToSource(viewIndex));
    while (item && item->kind() != BackingFolderItem)
        item = item->parentItem();
    return item ? item->path() : QString();
}

// Refills the operation files from the selection, sets each action's state from them and runs the
// menu. The commands later read the same m_operation members, so the list must be built before the
// menu opens.
void FilesPane::contextMenuEvent(QContextMenuEvent *event)
{
    bool containsFolder = false;
    const bool root = generateOperationFilesList(containsFolder, false);
    const int n = int(m_operationFiles.size());
    m_actions[OpenAction]->setEnabled(n > 0);
    m_actions[CopyPathAction]->setEnabled(n > 0);
    m_actions[CopyTextAction]->setEnabled(n > 0);
    m_actions[CopyThisFieldAction]->setEnabled(n > 0);
    m_actions[OpenInExplorerAction]->setEnabled(containsFolder && n > 0);
    // These two commands need one definite target folder, so they are off when several entries are
    // selected.
    m_actions[SelectInFoldersPaneAction]->setEnabled(containsFolder && n == 1);
    m_actions[NewFolderAction]->setEnabled(containsFolder && n == 1);
    // One file-system root among the selected entries is enough to turn off both Copy and Delete.
    m_actions[CopyAction]->setEnabled(!root && n > 0);
    m_actions[DeleteAction]->setEnabled(!root && n > 0);
    m_actions[PasteAction]->setEnabled(clipboardHasUrls());

    // Retry depends on the row under the mouse, not on the selection. A click on empty space hides
    // it.
    const QModelIndex under = indexAt(event->pos());
    bool retry = false;
    if (under.isValid()) {
        const QString folder = retryFolder(under);
        const QString dataRoot =
            ConfigurationManager::getPreferenceValue(
                ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT)
                .toString();
        // True when the folder lies directly in ProblemFiles below the data root. With data root
        // /data, the folder /data/ProblemFiles/A matches, but /data/ProblemFiles/A/B does not,
        // since its parent is A. Comparing QDir objects resolves the ".." which a text comparison
        // would not. An empty data root is ruled out first, or the path would become
        // /ProblemFiles.
        retry = !folder.isEmpty() && !dataRoot.isEmpty()
                && QDir(folder + QStringLiteral("/..")) == QDir(dataRoot + QStringLiteral("/ProblemFiles"));
    }
    m_actions[RetryAction]->setVisible(retry);
    m_retrySeparator->setVisible(retry);
    runMenu(m_contextMenu, event->globalPos());
}

// Turns the selected rows into absolute paths and derives the two folder members from the first of
// them. All results are cleared first, so an empty selection leaves an empty list and empty
// folders rather than those of the previous command.
bool FilesPane::generateOperationFilesList(bool &containsFolder, bool skipBackingFolders)
{
    bool root = false;
    containsFolder = false;
    m_operationFiles.clear();
    m_operationFolder = QString();
    m_operationParentFolder = QString();
    for (const QModelIndex &index : selectedSourceIndexes()) {
        // The selection holds an index for each selected cell; taking column 0 alone counts a row
        // once.
        if (index.column() != 0)
            continue;
        QFileInfo entry;
        bool backing = false;
        if (isProxyModelUsed()) {
            FilesPaneItem *item = m_model->indexData(index);
            // Rows with no path have nothing on disk to work on.
            if (!item || item->path().isEmpty())
                continue;
            entry = QFileInfo(item->path());
            backing = item->kind() == BackingFolderItem;
        } else {
            entry = m_model->dirModel()->fileInfo(index);
        }
        if (skipBackingFolders && backing)
            continue;
        const QString path = entry.absoluteFilePath();
        // The same path may be reached through more than one row; it is listed once, so that
        // counts such as "exactly one entry" stay right.
        if (path.isEmpty() || m_operationFiles.contains(path))
            continue;
        m_operationFiles.append(path);
        if (QDir(path).isRoot())
            root = true;
        if (entry.isDir())
            containsFolder = true;
    }
    if (!m_operationFiles.isEmpty()) {
        const QFileInfo first(m_operationFiles.first());
        // For a file, both members are the folder that holds it: /a/b.txt gives /a and /a. For a
        // folder they differ: /a/b gives /a/b as the target for pasting and new folders, and /a as
        // the parent to refresh after deleting. A path that does not exist is not a file and is
        // handled like a folder.
        m_operationFolder = first.isFile() ? first.absolutePath() : first.absoluteFilePath();
        m_operationParentFolder = first.absolutePath();
    }
    return root;
}

// Cheaper test than building the file list. In the job view one selected row with an item is
// enough; in the folder view the entry must still exist on disk.
bool FilesPane::hasSomethingSelected() const
{
    if (!selectionModel() || selectionModel()->selectedRows().isEmpty())
        return false;
    for (const QModelIndex &index : selectedSourceIndexes()) {
        if (isProxyModelUsed()) {
            if (m_model->indexData(index))
                return true;
        } else if (m_model->dirModel()->fileInfo(index).exists()) {
            return true;
        }
    }
    return false;
}

// Common slot of the actions that carry a data key. It identifies the command through sender(), so
// it works only when called by a signal; a direct call finds no action and returns.
void FilesPane::contextActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString key = action->data().toString();
    WorkspaceLink *link = WorkspaceLink::instance();
    Prompts &prompts = Prompts::current();

    if (key == QStringLiteral("CNT_OPENEXPAND")) {
        // Works on the current row rather than the operation files. A file is handed to
        // exploreFolder(), while a folder or a row without a path is expanded in the tree.
        const QModelIndex current = currentIndex();
        if (!current.isValid())
            return;
        const QString path = pathOf(current.siblingAtColumn(0));
        if (!path.isEmpty() && !QFileInfo(path).isDir())
            FileSystemManager::exploreFolder(path, this);
        else
            expand(current.siblingAtColumn(0));
    } else if (key == QStringLiteral("CNT_OPENINEXPLORER")) {
        if (!m_operationFolder.isEmpty())
            FileSystemManager::exploreFolder(m_operationFolder, this);
    } else if (key == QStringLiteral("CNT_SELECTINFOLDERSPANE")) {
        if (!m_operationFolder.isEmpty() && link)
            link->showFoldersPanePath(m_operationFolder, true);
    } else if (key == QStringLiteral("CNT_RETRY")) {
        FilesPaneHost *host = FilesPaneHost::instance();
        // A missing host counts as a failed retry, so the user gets the message in that case too.
        const bool ok = host && host->retryJobs(m_operationFiles);
        if (!ok)
            prompts.message(QMessageBox::Warning, dialogParent(), tr("Retry failed"),
                            m_operationFiles.size() <= 1
                                ? tr("Failed to retry the specified job")
                                : tr("Failed to retry some of the specified jobs"),
                            QMessageBox::Ok, QMessageBox::Ok);
        // Runs after success and failure alike, because some of the jobs may have been retried
        // even when the call reports failure.
        m_actions[RefreshAction]->trigger();
    } else if (key == QStringLiteral("CNT_COPY")) {
        if (m_operationFiles.isEmpty())
            return;
        QList<QUrl> urls;
        for (const QString &file : std::as_const(m_operationFiles))
            urls.append(QUrl::fromLocalFile(file));
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        auto *data = new QMimeData;
        data->setUrls(urls);
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    } else if (key == QStringLiteral("CNT_PASTE")) {
        // With nothing selected in the job view, the files go into the folder that was expanded
        // last.
        if (isProxyModelUsed() && m_operationFolder.isEmpty())
            m_operationFolder = getLastExpandedPath();
        const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (m_operationFolder.isEmpty() || !data || !data->hasUrls())
            return;
        // Set before the call, so that the file operation finds this pane as its sender.
        FileSystemManager::m_SenderWidget = this;
        FileSystemManager::copyFiles(data->urls(), m_operationFolder);
    } else if (key == QStringLiteral("CNT_DELETE")) {
        bool containsFolder = false;
        // Builds the list again without the backing folders, so selecting a group row never
        // deletes the folder of a flow element. Nothing is asked or deleted if only such rows were
        // selected.
        generateOperationFilesList(containsFolder, true);
        if (m_operationFiles.isEmpty())
            return;
        QString text;
        if (m_operationFiles.size() > 1) {
            // The wording speaks of folders only if every entry is one: two folders and one file
            // are called files.
            bool allFolders = true;
            for (const QString &file : std::as_const(m_operationFiles))
                allFolders = allFolders && QFileInfo(file).isDir();
            text = allFolders ? tr("Are you sure you want to delete the selected folders?")
                              : tr("Are you sure you want to delete the selected files?");
        } else {
            const QFileInfo one(m_operationFiles.first());
            text = one.isDir() ? tr("Are you sure you want to delete the ") + one.fileName()
                                     + tr(" directory and all of its contents?")
                               : tr("Are you sure you want to delete ") + one.fileName()
                                     + QLatin1Char('?');
        }
        if (prompts.message(QMessageBox::Question, dialogParent(), tr("Confirm delete"), text,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            != QMessageBox::Yes)
            return;
        FileSystemManager::m_SenderWidget = this;
        FileSystemManager::deleteFiles(m_operationFiles);
        // The list was rebuilt above, so this is the parent of the first entry that was really up
        // for deletion.
        refreshPath(m_operationParentFolder);
    } else if (key == QStringLiteral("CNT_NEWFOLDER")) {
        // The view is read again only if a folder was created, not after a cancelled or failed
        // attempt.
        if (askAndCreateFolder(dialogParent(), m_operationFolder))
            refreshPath(m_operationFolder);
    } else if (key == QStringLiteral("CNT_SELECTALL")) {
        selectAll();
    } else if (key == QStringLiteral("CNT_REFRESH")) {
        if (isProxyModelUsed()) {
            refresh({});
        } else {
            QString folder = m_operationFolder;
            // With no entry selected, the folder shown by the view is refreshed instead.
            if (folder.isEmpty()) {
                const QModelIndex root = m_folderProxy->mapToSource(rootIndex());
                folder = root.isValid() ? m_model->dirModel()->fileInfo(root).absoluteFilePath()
                                        : QString();
            }
            const QModelIndex index = m_model->dirModel()->index(folder);
            if (index.isValid())
                m_model->dirModel()->refresh(index);
        }
    } else if (key == QStringLiteral("CNT_SETCOLUMNHEADER")) {
        // The header menu acts on the section clicked last. Sections outside the user-defined
        // range keep their fixed names, and so do all of them in the folder view.
        const int section = m_header->clickedSection();
        if (section < kFirstCustom || section > kLastCustom || !isProxyModelUsed())
            return;
        bool ok = false;
        const QString answer = prompts.getText(dialogParent(), tr("Enter header name"),
                                               tr("Enter the name for a custom header"),
                                               QLineEdit::Normal, QString(), &ok);
        // Cancel keeps the name; an empty answer given on purpose clears it.
        if (!ok)
            return;
        const QString id = columnId(section);
        ConfigurationManager::setValue(kHeaderNames + id, answer);
        if (!answer.isEmpty()) {
            m_model->setCustomColumnName(id, answer);
            m_columnActions.at(section)->setText(id + QStringLiteral(": ") + answer);
        } else {
            // An empty name is stored as such and the id becomes the header again, which matches
            // createActions(), where an empty stored name counts as none.
            m_model->setCustomColumnName(id, id);
            m_columnActions.at(section)->setText(id);
        }
    }
}

// Handles copy, paste, select all, delete and the left arrow itself and passes other keys to
// QTreeView. The modifiers are compared exactly, so Ctrl+Shift+C is not taken for Ctrl+C.
void FilesPane::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (event->modifiers() == Qt::ControlModifier) {
        // The action states may stem from the last context menu and an older selection, so they
        // are worked out again before a shortcut is tested against them.
        const bool something = hasSomethingSelected();
        m_actions[CopyAction]->setEnabled(something);
        m_actions[DeleteAction]->setEnabled(something);
        m_actions[PasteAction]->setEnabled(clipboardHasUrls());
        // Copy and Paste read the operation members, so the list has to be filled before they are
        // triggered. Horizontal movement does not need it and skips the work.
        if (key != Qt::Key_Left && key != Qt::Key_Right) {
            bool containsFolder = false;
            generateOperationFilesList(containsFolder, false);
        }
        if (key == Qt::Key_C && m_actions[CopyAction]->isEnabled()) {
            m_actions[CopyAction]->trigger();
            return;
        }
        if (key == Qt::Key_V && m_actions[PasteAction]->isEnabled()) {
            m_actions[PasteAction]->trigger();
            return;
        }
        if (key == Qt::Key_A) {
            selectAll();
            // The selection has just changed, so the states set above no longer fit it.
            const bool selected = hasSomethingSelected();
            m_actions[CopyAction]->setEnabled(selected);
            m_actions[DeleteAction]->setEnabled(selected);
            return;
        }
        QTreeView::keyPressEvent(event);
        return;
    }
    if (event->modifiers() == Qt::NoModifier) {
        // Backspace acts like Delete. The key is consumed even while the action is disabled.
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            if (m_actions[DeleteAction]->isEnabled())
                m_actions[DeleteAction]->trigger();
            return;
        }
        if (key == Qt::Key_Left) {
            const QModelIndex current = currentIndex();
            // True only for rows directly below the view's root. Deeper rows get the usual
            // behaviour, where Left collapses a row or moves to its parent.
            if (current.isValid() && !current.parent().parent().isValid()
                && current.parent() == rootIndex()) {
                QScrollBar *bar = horizontalScrollBar();
                // A top row uses Left in stages: first it scrolls back until the bar is at its
                // minimum, then it collapses the row, and after that the key is accepted with no
                // effect.
                if (bar->value() != bar->minimum()) {
                    bar->setValue(bar->value() - bar->singleStep());
                    return;
                }
                if (isExpanded(current.siblingAtColumn(0))) {
                    QTreeView::keyPressEvent(event);
                    return;
                }
                event->accept();
                return;
            }
        }
    }
    QTreeView::keyPressEvent(event);
}

// Applies and stores a column's new visibility. The action has already toggled when triggered()
// arrives, so isChecked() is the new state.
void FilesPane::showColumnClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    const int section = int(m_columnActions.indexOf(action));
    // The sender is not a column action, or there is no sender.
    if (section < 0)
        return;
    setColumnHidden(section, !action->isChecked());
    ConfigurationManager::setValue(kShownColumn + columnId(section), action->isChecked());
    viewport()->update();
}

// Puts the sections back in logical order and fits their widths.
void FilesPane::resetColOrderClick()
{
    for (int i = 0; i < m_header->count(); ++i) {
        // Sections are placed from left to right, so those before i are already right and stay
        // put. With the order 2, 0, 1, step 0 moves section 0 to the front, giving 0, 2, 1, and
        // step 1 gives 0, 1, 2. The visual index must be read afresh in each step because every
        // move shifts others.
        const int visual = m_header->visualIndex(i);
        if (visual != i)
            m_header->moveSection(visual, i);
    }
    for (int i = 0; i < m_header->count(); ++i)
        resizeColumnToContents(i);
}

// Lets the user define what a custom column shows. The chosen action selects the editor, the
// editor's result is stored in the settings and in m_customColumns, and the job information is
// then updated with it.
void FilesPane::setColValueClick()
{
    auto *action = qobject_cast<QAction *>(sender());
    const int section = m_header->clickedSection();
    if (!action || section < kFirstCustom || section > kLastCustom)
        return;
    QString editor;
    if (action == m_actions[DefineTextWithVariablesAction])
        editor = DVCore::XMLValues::EDITOR_SLTEXTWITHVAR;
    else if (action == m_actions[DefineConditionWithVariablesAction])
        editor = DVCore::XMLValues::EDITOR_CONDITIONWITHVAR;
    else
        editor = DVCore::XMLValues::EDITOR_SCRIPTEXP;
    const QString title = action->text();
    const QString id = columnId(section);
    const QString editorKey = kColumnValues + id + QStringLiteral("/Editor");
    const QString expressionKey = kColumnValues + id + QStringLiteral("/Expression");
    // The old expression is offered only if it was written with the same editor, since another
    // editor's syntax would not fit. Otherwise editing starts empty.
    const QString value = ConfigurationManager::getValue(editorKey).toString() == editor
                              ? ConfigurationManager::getValue(expressionKey).toString()
                              : QString();
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!host)
        return;
    bool cancelled = false;
    QMap<QString, QString> related;
    const QString result = host->invokeEditor(
        editor, value, title, QString(), cancelled, &related, DVCore::XMLKey::STRAIGHTLINE, editor,
        QString(), QString(), QString(),
        m_model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), nullptr, nullptr);
    // Leaves the stored settings and the column untouched.
    if (cancelled)
        return;
    ConfigurationManager::setValue(editorKey, editor);
    ConfigurationManager::setValue(expressionKey, result);
    DVCore::MCustomColumn column;
    column.editorType = editor;
    // The settings keep the editor's full result, so it can be edited again, while the column gets
    // what scriptBody() makes of it.
    column.expression = scriptBody(editor, result);
    // Indexing does not grow the list, so m_customColumns must already hold an entry for each
    // custom column.
    m_customColumns[section - kFirstCustom] = column;
    // Comes last, after the column has its new expression.
    updateAllJobInfos();
}

} // namespace Omvika
