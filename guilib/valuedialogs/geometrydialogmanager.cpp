#include "guilib/valuedialogs/geometrydialogmanager.h"

#include "guilib/property/ipeappproxy.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>

namespace GuiLib {

namespace {

// Whether `rect` lies inside `screen` without touching any of its edges.
// QRect::contains(rect, true) is that test; an empty or invalid rectangle
// never counts.
bool properlyInside(const QRect &screen, const QRect &rect)
{
    return rect.isValid() && !rect.isEmpty() && screen.contains(rect, true);
}

} // namespace

GeometryDialogManager::GeometryDialogManager(const QString &tag, const QString &group,
                                             const QString &dialogName, QDialog *dialog)
    : m_pDialog(dialog)
{
    const QString usedGroup = group.isEmpty() ? QStringLiteral("Generic") + dialogName : group;
    const QString stem = QStringLiteral("Editors/") + usedGroup + QLatin1Char('_') + tag
                         + QLatin1Char('_') + dialogName;
    m_sizeKey = stem + QStringLiteral("_Size");
    m_posKey = stem + QStringLiteral("_Pos");
    restoreGeometry();
}

GeometryDialogManager::~GeometryDialogManager() = default;

void GeometryDialogManager::restoreGeometry()
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!host)
        return;
    const QSize size = host->getValue(m_sizeKey, QVariant()).toSize();
    const QPoint pos = host->getValue(m_posKey, QVariant()).toPoint();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !m_pDialog)
        return;
    if (!properlyInside(screen->geometry(), QRect(pos, size)))
        return;
    m_pDialog->move(pos);
    m_pDialog->resize(size);
}

void GeometryDialogManager::saveGeometry()
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!m_pDialog || !host)
        return;
    host->setValue(m_sizeKey, m_pDialog->size());
    host->setValue(m_posKey, m_pDialog->pos());
}

} // namespace GuiLib
