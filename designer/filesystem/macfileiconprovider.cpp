/*
 * Follows symbolic links to the real item, takes Qt's icon for it and repaints that into a
 * transparent pixmap of fixed size.
 */
#include "designer/filesystem/macfileiconprovider.h"
#include <QPainter>
#include <QPixmap>

namespace Omvika {

MacFileIconProvider::~MacFileIconProvider() = default;

QIcon MacFileIconProvider::icon(const QFileInfo &info) const
{
    // Empty for a missing item or a broken link.
    const QString path = info.canonicalFilePath();
    if (path.isEmpty())
        return {};
    const QIcon desktop = QFileIconProvider::icon(QFileInfo(path));
    if (desktop.isNull())
        return {};
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is used for the icon.
        QPainter painter(&pixmap);
        desktop.paint(&painter, pixmap.rect());
    }
    return QIcon(pixmap);
}

} // namespace Omvika
