#pragma once
#include "core/karnel_export.h"
#include "core/transfer/subfolderrules.h"
#include "core/transfer/watchfolder.h"
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

namespace DVCore {

class SubmitHierarchy;

// The snapshot of a submit hierarchy: the local folder rules and readiness
// rule, applied to the whole tree. The scan walks the tree from the top
// folder, entering folders down to the hierarchy's subfolder levels and
// leaving out the folders its filters reject; files at any level and the
// entries of the deepest level (job folders) are its items. Announced files
// get no head start: a hierarchy item is ready only by the rule.
class KARNEL_EXPORT SubmitHierarchyMirror : public WatchFolderMirror
{
public:
    explicit SubmitHierarchyMirror(SubmitHierarchy *hierarchy);

    // The folders the last walk that could list the top folder entered and
    // listed, the top folder first (before any walk: the top folder alone).
    // Any thread may call it.
    QStringList enteredFolders() const;

protected:
    // The items of the tree, as paths relative to the top folder; runs the
    // clean-up of emptied folders on the way. False when the top folder
    // can't be listed; a folder below it that can't be listed adds nothing.
    bool listFolder(QStringList &names) override;
    bool readyWhenAnnounced() const override { return false; }

private:
    // One folder at `level` (the top folder is level 0); `relative` is its
    // path below the top folder, `ancestors` the identities of the folders
    // above it, so that a link back up is not entered again. With
    // `inStandIn` the folder is (or lies below) the stand-in of a folder
    // whose name is not UTF-8, entered where its original would be: its
    // names are all UTF-8 and its items are the mirror's stand-in items,
    // and it is never cleaned up. False when the folder can't be listed.
    bool findAddedFilesRecursive(const QString &folder, const QString &relative, int level,
                                 QStringList &names, QList<QPair<quint64, quint64>> &ancestors,
                                 bool inStandIn = false);
    // Removes the folder when nothing but hidden entries is left in it; the
    // hidden entries go with it, unless one is a file being written. True
    // when it went.
    bool removeIfEmpty(const QString &folder);

    SubmitHierarchy *const m_pHierarchy; // not owned
    QStringList m_Entering; // the walk's, under the watcher's check mutex
    mutable QMutex m_EnteredMutex; // guards m_Entered; a leaf
    QStringList m_Entered;
};

// A local folder tree into which users drop jobs at any depth: a local
// watch folder (registered in the watch-folder registry under its top
// folder) whose mirror walks the tree. The owner configures it (including
// clean-up and location paths) before start(); getLocationPath and
// getFullItemPath read only that configuration and may be called from any
// thread, the observers' scan thread among them.
class KARNEL_EXPORT SubmitHierarchy : public WatchFolder
{
    Q_OBJECT
public:
    // `hierarchyName` is the element's name (the first name of location
    // paths); `subfolderLevels` the folder levels entered below the top
    // folder; `scanInterval` in seconds.
    SubmitHierarchy(const QString &topFolder, const QString &hierarchyName, int subfolderLevels,
                    const QString &processOnlyRange, const QString &skipRange,
                    unsigned scanInterval);
    ~SubmitHierarchy() override;

    // Emptied folders deeper than `startingLevel` are removed; the top
    // folder never is.
    void allowCleanUp(bool allow, int startingLevel);
    // What location paths hold: the hierarchy name first (includeName), and
    // `levels` folder names, the top-most ones (saveTopSubfolders) or the
    // ones nearest the file.
    void attachHierarchyInfo(bool attach, bool includeName, int levels, bool saveTopSubfolders);

    // Makes the folder filters from the element (once, when a flow and an
    // element are set), then starts the scan thread.
    void start() override;
    // The top folder and the folders below it that the last walk entered.
    QStringList arrivalFolders() const override;

    // The path below the top folder, beginning with "/"; a null text for a
    // path that is not below the top folder.
    QString getFullItemPath(const QString &path) const;
    // The location path of a file, e.g. "/Sub/A/B"; a null text for a file
    // outside the hierarchy.
    QString getLocationPath(const QString &filePath) const;
    int getType() const override;

    QString hierarchyName() const { return m_HierarchyName; }
    bool attachesHierarchyInfo() const { return m_AttachHierarchyInfo; }
    const SubfolderRules &rules() const { return *m_pRules; }
    bool cleanupAllowed() const { return m_AllowCleanup; }
    int startingLevel() const { return m_StartingLevel; }

private:
    const QString m_HierarchyName;
    bool m_AttachHierarchyInfo = false;
    bool m_IncludeHierarchyName = false;
    int m_IncludeSubfolderLevels = 0;
    bool m_SaveTopSubfolders = false;
    bool m_AllowCleanup = false;
    int m_StartingLevel = 0;
    bool m_FiltersMade = false;
    // Levels, ranges and the two folder filters; the filters are made by
    // start() and then read by the scan thread only.
    std::unique_ptr<SubfolderRules> m_pRules;
};

} // namespace DVCore
