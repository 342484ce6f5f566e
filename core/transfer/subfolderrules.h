#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <memory>

class QFileInfo;

namespace DVCore {

class Flow;
class FlowObject;
class IFileFilter;

// The rules of a folder tree that is entered level by level from its top
// folder (level 0): how deep it is entered, and which folders the element's
// folder filters leave out. Submit hierarchies, FTP watch folders and the
// job counter all decide by these rules, so what the designer counts is what
// the watchers report.
//
// The filters are made once by the owner (makeFilters) before the rules are
// used; afterwards the rules are read-only, used by one thread at a time
// (the filters hold no lock).
class KARNEL_EXPORT SubfolderRules
{
public:
    // `levels`: the folder levels below the top folder that are entered.
    // The ranges say at which levels each filter applies (range syntax of
    // BasicFolderMirror::validateRange; empty: every level).
    SubfolderRules(int levels, const QString &processOnlyRange, const QString &skipRange);
    ~SubfolderRules();
    SubfolderRules(const SubfolderRules &) = delete;
    SubfolderRules &operator=(const SubfolderRules &) = delete;

    // Makes the two filters from the element's "SkipTheseFolders" and
    // "ProcessOnlyTheseFolders" (each missing when the element lacks the
    // field). A skip filter that accepts no folders, or a process-only
    // filter that accepts all, applies at every level. Both judge the
    // folder itself (not a job's ticket); `flow` (may be null) is the
    // element's flow for filters that evaluate expressions.
    void makeFilters(const FlowObject &element, const Flow *flow);
    bool hasSkipFilter() const { return m_pSkip != nullptr; }
    bool hasProcessOnlyFilter() const { return m_pProcessOnly != nullptr; }

    int levels() const { return m_Levels; }
    QString processOnlyRange() const { return m_ProcessOnlyRange; }
    QString skipRange() const { return m_SkipRange; }

    // Whether the folders among the entries of a folder at `level` are
    // entered (level < levels); otherwise each of them is one job folder.
    bool entersSubfolders(int level) const { return level < m_Levels; }
    // True when the folder at `level` is left out with all its content: the
    // process-only filter applies at the level (a subfolder: level > 0) and
    // does not accept it, or the skip filter applies at the level and
    // accepts it.
    bool skips(const QFileInfo &folder, int level) const;

    // Names that are never jobs of a local folder: hidden names, which
    // include the file handler's temporaries (".~#~").
    static bool isHiddenName(const QString &name);

private:
    const int m_Levels;
    QString m_ProcessOnlyRange;
    QString m_SkipRange;
    std::unique_ptr<IFileFilter> m_pProcessOnly;
    std::unique_ptr<IFileFilter> m_pSkip;
};

} // namespace DVCore
