#pragma once
#include "scripthost/quarro_export.h"
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ScriptObjectFactory;

// A folder for scripts ("Dir"): names and paths, moving between folders,
// listing, making and removing folders. The static instance of the class
// also answers the class-level members (Dir.current, Dir.cleanDirPath, the
// filter and sort constants). A failure raises a script error naming the
// path. Used on its interpreter's thread.
class QUARRO_EXPORT ScriptDir : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString path READ path WRITE setPath)
    Q_PROPERTY(QString absPath READ absPath)
    Q_PROPERTY(QString canonicalPath READ canonicalPath)
    Q_PROPERTY(bool readable READ readable)
    Q_PROPERTY(bool exists READ exists)
    Q_PROPERTY(QString current READ current)
    Q_PROPERTY(QString home READ home)
    Q_PROPERTY(QString root READ root)
public:
    // What entryList lists; the values are those of QDir::Filter.
    enum FilterSpec {
        Dirs = QDir::Dirs,
        Files = QDir::Files,
        NoSymLinks = QDir::NoSymLinks,
        Readable = QDir::Readable,
        Writable = QDir::Writable,
        Executable = QDir::Executable,
        Hidden = QDir::Hidden,
        System = QDir::System,
        All = QDir::AllEntries,
    };
    Q_ENUM(FilterSpec)
    // How entryList sorts; the values are those of QDir::SortFlag.
    enum SortSpec {
        Name = QDir::Name,
        Time = QDir::Time,
        Size = QDir::Size,
        Unsorted = QDir::Unsorted,
        DirsFirst = QDir::DirsFirst,
        Reversed = QDir::Reversed,
        IgnoreCase = QDir::IgnoreCase,
    };
    Q_ENUM(SortSpec)

    // Errors go to the interpreter of `factory` (or to the engine that
    // wraps the object when there is none).
    explicit ScriptDir(const QString &path, ScriptObjectFactory *factory = nullptr);

    QString name() const;
    QString path() const;
    void setPath(const QString &path);
    QString absPath() const;
    QString canonicalPath() const;
    bool readable() const;
    bool exists() const;

    QString current() const;
    QString home() const;
    QString root() const;

    Q_INVOKABLE QString filePath(const QString &name) const;
    Q_INVOKABLE QString absFilePath(const QString &name) const;
    // Moves to the folder; a missing one is an error and leaves the object as it was.
    Q_INVOKABLE void cd(const QString &name);
    Q_INVOKABLE void cdUp();
    // The names (no "." or "..") matching `filter` ("*.pdf", several
    // separated by ";" or blanks; empty: all). Filters default to All, sort
    // to Name | IgnoreCase.
    Q_INVOKABLE QStringList entryList(const QString &filter = QString(), int filterSpec = All,
                                      int sortSpec = Name | IgnoreCase) const;
    // Without a name: this folder itself. mkdir fails when the folder
    // exists or its parent is missing; mkdirs makes the missing parents.
    Q_INVOKABLE void mkdir(const QString &name = QString());
    Q_INVOKABLE void mkdirs(const QString &name = QString());
    // rmdir removes an empty folder; rmdirs the folder with everything in
    // it (links are removed, never followed). The root folder is refused.
    Q_INVOKABLE void rmdir(const QString &name = QString());
    Q_INVOKABLE void rmdirs(const QString &name = QString());
    Q_INVOKABLE bool fileExists(const QString &name) const;
    // Makes this folder the process's current folder.
    Q_INVOKABLE void setCurrent();

    Q_INVOKABLE QString cleanDirPath(const QString &path) const;
    Q_INVOKABLE QString convertSeparators(const QString &path) const;

private:
    void raise(const QString &message);
    QString target(const QString &name) const; // absolute path of name (empty: this folder)

    QDir m_Dir;
    QPointer<ScriptObjectFactory> m_pFactory;
};
