/*
 * Fills a pane entry from its name and id: the name gives the translated caption, the id the
 * pixmap.
 */
#include "designer/elementspane/elementitem.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/environment/langsupport.h"
#include <QAction>
#include <QIcon>

namespace Omvika {

ElementItem::ElementItem()
    : QTreeWidgetItem(Type)
{
}

void ElementItem::setElementName(const QString &name)
{
    m_name = name;
    setText(0, Tamsel::LangSupport::Translate(QStringLiteral("ElementName"), name));
}

QAction *ElementItem::createElementAction(QObject *parent)
{
    // Reads m_id and the caption of column 0, so both must be set beforehand.
    m_action = new QAction(QIcon(ResourcesManager::getElementPixmap(m_id, false)), text(0), parent);
    return m_action;
}

void ElementItem::loadIconFromResources()
{
    setIcon(0, QIcon(ResourcesManager::getElementPixmap(m_id, false)));
}

} // namespace Omvika
