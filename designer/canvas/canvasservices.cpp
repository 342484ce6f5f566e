#include "designer/canvas/canvasservices.h"
#include "designer/connection/sarocconnection.h"
#include "designer/filesystem/filesystemmanager.h"
#include <QAction>
#include <QFileDialog>
#include <QMenu>

namespace Omvika {

CanvasServices &CanvasServices::instance()
{
    static CanvasServices services;
    return services;
}

void CanvasServices::showMenu(QMenu *menu, const QPoint &screenPos)
{
    const CanvasServices &services = instance();
    if (services.openMenu)
        services.openMenu(menu, screenPos);
    else
        menu->exec(screenPos);
}

QMessageBox::StandardButton CanvasServices::message(QMessageBox::Icon icon, const QString &title,
                                                    const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    const CanvasServices &services = instance();
    if (services.messageBox)
        return services.messageBox(icon, title, text, buttons, defaultButton);
    QMessageBox box(icon, title, text, buttons, services.mainWindow);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

QString CanvasServices::askFolder(const QString &caption, const QString &start)
{
    const CanvasServices &services = instance();
    if (services.chooseFolder)
        return services.chooseFolder(caption, start);
    return QFileDialog::getExistingDirectory(services.mainWindow, caption, start,
                                             QFileDialog::ShowDirsOnly);
}

QString CanvasServices::askFile(const QString &caption, const QString &start,
                                const QString &filter)
{
    const CanvasServices &services = instance();
    if (services.chooseFile)
        return services.chooseFile(caption, start, filter);
    return QFileDialog::getOpenFileName(services.mainWindow, caption, start, filter);
}

QAction *CanvasServices::shellAction(const QString &text)
{
    const CanvasServices &services = instance();
    return services.workspaceAction ? services.workspaceAction(text) : nullptr;
}

void CanvasServices::copyInto(const QList<QUrl> &urls, const QString &folder)
{
    const CanvasServices &services = instance();
    if (services.copyFiles)
        services.copyFiles(urls, folder);
    else
        FileSystemManager::copyFiles(urls, folder);
}

void CanvasServices::scanFolder(const QString &flowId, const QString &objectId)
{
    const CanvasServices &services = instance();
    if (services.scanNow)
        services.scanNow(flowId, objectId);
    else if (services.connection)
        services.connection->scanNow(flowId, objectId);
}

} // namespace Omvika
