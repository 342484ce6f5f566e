/*
 * Becomes the workspace instance once its window and panes exist, and splits a search into one
 * request per id.
 */
#include "fakeworkspacecore.h"

// The window owns both panes as their parent, so the raw pointers need no delete.
FakeWorkspaceCore::FakeWorkspaceCore()
    : m_window(std::make_unique<QMainWindow>())
    , m_filesPane(new QWidget(m_window.get()))
    , m_foldersPane(new QWidget(m_window.get()))
{
    m_filesPane->setObjectName(QStringLiteral("filesPane"));
    m_foldersPane->setObjectName(QStringLiteral("foldersPane"));
    Omvika::WorkspaceLink::setInstance(this);
}

FakeWorkspaceCore::~FakeWorkspaceCore()
{
    if (Omvika::WorkspaceLink::instance() == this)
        Omvika::WorkspaceLink::setInstance(nullptr);
}

void FakeWorkspaceCore::searchForApplications(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    // Recorded first because answers may arrive inside the loop below.
    searchCalls.append(ids);
    for (const QString &id : ids)
        server.searchForApplication(id);
}

bool FakeWorkspaceCore::setApplicationPath(const QString &id, const QString &path)
{
    applicationPathCalls.append({id, path});
    return applicationPathAccepted;
}
