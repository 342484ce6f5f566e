#include "core/transfer/subfolderrules.h"
#include "core/flow/filefilter.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/transfer/basicwatchfolder.h"
#include <QFileInfo>

namespace DVCore {

namespace {

// The filter types that make a range pointless (FileFilter's numbering).
constexpr int kAcceptsAll = 0;  // "All Folders"
constexpr int kAcceptsNone = 1; // "No Folders"

} // namespace

SubfolderRules::SubfolderRules(int levels, const QString &processOnlyRange,
                               const QString &skipRange)
    : m_Levels(levels)
    , m_ProcessOnlyRange(processOnlyRange)
    , m_SkipRange(skipRange)
{
}

SubfolderRules::~SubfolderRules() = default;

void SubfolderRules::makeFilters(const FlowObject &element, const Flow *flow)
{
    const QString objectId = element.getProperty(XMLKey::ID_);
    m_pSkip.reset(FileFilter::getSkipFoldersFilter(element));
    if (m_pSkip) {
        if (m_pSkip->getFilterType() == kAcceptsNone)
            m_SkipRange.clear();
        m_pSkip->useEmptyTicket = true;
        m_pSkip->flow = flow;
        m_pSkip->objectId = objectId;
    }
    m_pProcessOnly.reset(FileFilter::getProcessOnlyFoldersFilter(element));
    if (m_pProcessOnly) {
        if (m_pProcessOnly->getFilterType() == kAcceptsAll)
            m_ProcessOnlyRange.clear();
        m_pProcessOnly->useEmptyTicket = true;
        m_pProcessOnly->flow = flow;
        m_pProcessOnly->objectId = objectId;
    }
}

bool SubfolderRules::skips(const QFileInfo &folder, int level) const
{
    // The process-only filter picks among the subfolders: the watched
    // folder itself (level 0) is not one of them, also when the range is
    // empty (every level), or the element would receive nothing at all.
    if (m_pProcessOnly && level > 0 && BasicFolderMirror::validateRange(level, m_ProcessOnlyRange)
        && !m_pProcessOnly->acceptFile(folder))
        return true;
    return m_pSkip && BasicFolderMirror::validateRange(level, m_SkipRange)
           && m_pSkip->acceptFile(folder);
}

bool SubfolderRules::isHiddenName(const QString &name)
{
    // ".~#~" temporaries begin with "." too.
    return name.startsWith(QLatin1Char('.'));
}

} // namespace DVCore
