#include "scripter/declaration/declaration.h"
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Scripter {

Declaration::Declaration(ScripterWindow *window) : m_pWindow(window)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pTree = new QTreeWidget(this);
    m_pTree->setObjectName(QStringLiteral("DeclarationTree"));
    m_pTree->header()->hide();
    layout->addWidget(m_pTree);
    reset();
}

void Declaration::setPackageName(const QString &name)
{
    m_packageName = name;
    reset();
}

bool Declaration::includes(const QString &flag) const
{
    return !m_excluded.contains(flag);
}

void Declaration::setIncluded(const QString &flag, bool included)
{
    m_excluded.removeAll(flag);
    if (!included)
        m_excluded.append(flag);
}

void Declaration::reset()
{
    m_pTree->clear();
    auto *root = new QTreeWidgetItem(m_pTree, {m_packageName.isEmpty() ? tr("Script package") : m_packageName});
    new QTreeWidgetItem(root, {tr("Basic script properties")});
    new QTreeWidgetItem(root, {tr("Flow element properties")});
    new QTreeWidgetItem(root, {tr("Outgoing connection properties")});
    m_pTree->expandAll();
}

void Declaration::activate()
{
    m_pTree->setFocus(Qt::OtherFocusReason);
}

} // namespace Scripter
