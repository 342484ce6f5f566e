/*
 * Wraps one QDir for scripts. Queries go straight to Qt, while the methods that make or remove
 * folders first turn their name into a cleaned absolute path through target(), so the checks and
 * the operation see the same path. Failures meet in raise(), which picks where the error goes and
 * then returns to its caller, so a method has to branch around whatever must not run after an
 * error.
 */
#include "scripthost/scriptdir.h"
#include "scripthost/scriptinterpreter.h"
#include <QFileInfo>
#include <QJSEngine>
#include <QRegularExpression>

ScriptDir::ScriptDir(const QString &path, ScriptObjectFactory *factory)
    : m_Dir(path), m_pFactory(factory)
{
}

QString ScriptDir::name() const
{
    return m_Dir.dirName();
}

QString ScriptDir::path() const
{
    return m_Dir.path();
}

void ScriptDir::setPath(const QString &path)
{
    m_Dir.setPath(path);
}

QString ScriptDir::absPath() const
{
    return m_Dir.absolutePath();
}

QString ScriptDir::canonicalPath() const
{
    return m_Dir.canonicalPath();
}

bool ScriptDir::readable() const
{
    return m_Dir.isReadable();
}

bool ScriptDir::exists() const
{
    return m_Dir.exists();
}

QString ScriptDir::current() const
{
    return QDir::currentPath();
}

QString ScriptDir::home() const
{
    return QDir::homePath();
}

QString ScriptDir::root() const
{
    return QDir::rootPath();
}

QString ScriptDir::filePath(const QString &name) const
{
    return m_Dir.filePath(name);
}

QString ScriptDir::absFilePath(const QString &name) const
{
    return m_Dir.absoluteFilePath(name);
}

void ScriptDir::cd(const QString &name)
{
    // A failed QDir::cd leaves m_Dir unchanged, so the message is still built from the old folder:
    // in /jobs, cd("in") reports /jobs/in.
    if (!m_Dir.cd(name))
        raise(QStringLiteral("Dir.cd: folder %1 does not exist").arg(m_Dir.filePath(name)));
}

void ScriptDir::cdUp()
{
    if (!m_Dir.cdUp())
        raise(QStringLiteral("Dir.cdUp: folder %1 has no parent folder").arg(absPath()));
}

QStringList ScriptDir::entryList(const QString &filter, int filterSpec, int sortSpec) const
{
    // "*.pdf; *.ps" gives two patterns. An empty filter leaves the list empty, which QDir takes as
    // no restriction on names.
    QStringList patterns;
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    for (const QString &pattern : filter.split(separators, Qt::SkipEmptyParts))
        patterns.append(pattern);
    // Set whatever the script passes, so a script that descends into the listed names never meets
    // the folder itself or its parent.
    const QDir::Filters filters =
        QDir::Filters(filterSpec & ~int(QDir::NoDotAndDotDot)) | QDir::NoDotAndDotDot;
    return m_Dir.entryList(patterns, filters, QDir::SortFlags(sortSpec));
}

void ScriptDir::mkdir(const QString &name)
{
    const QString path = target(name);
    if (QFileInfo::exists(path))
        raise(QStringLiteral("Dir.mkdir: %1 already exists").arg(path));
    else if (!QDir().mkdir(path))
        raise(QStringLiteral("Dir.mkdir: could not make folder %1").arg(path));
}

void ScriptDir::mkdirs(const QString &name)
{
    const QString path = target(name);
    // Unlike mkdir, a folder that already exists counts as success here, because mkpath returns
    // true for it.
    if (!QDir().mkpath(path))
        raise(QStringLiteral("Dir.mkdirs: could not make folder %1").arg(path));
}

void ScriptDir::rmdir(const QString &name)
{
    const QString path = target(name);
    const QFileInfo info(path);
    // Must come before isDir(), which follows links and would accept a link to a folder.
    if (info.isSymLink())
        raise(QStringLiteral("Dir.rmdir: %1 is a link, not a folder").arg(path));
    else if (!info.isDir())
        raise(QStringLiteral("Dir.rmdir: folder %1 does not exist").arg(path));
    else if (!QDir().rmdir(path))
        raise(QStringLiteral("Dir.rmdir: could not remove folder %1 (not empty?)").arg(path));
}

void ScriptDir::rmdirs(const QString &name)
{
    const QString path = target(name);
    const QFileInfo info(path);
    if (info.isSymLink()) {
        raise(QStringLiteral("Dir.rmdirs: %1 is a link, not a folder").arg(path));
        // Needed because raise() returns: without it a link would go on to the recursive removal
        // below.
        return;
    }
    if (!info.isDir()) {
        raise(QStringLiteral("Dir.rmdirs: folder %1 does not exist").arg(path));
        return;
    }
    // A mistaken empty or "/" path must not wipe the file system.
    if (QDir(path).isRoot()) {
        raise(QStringLiteral("Dir.rmdirs: refusing to remove the root folder %1").arg(path));
        return;
    }
    if (!QDir(path).removeRecursively())
        raise(QStringLiteral("Dir.rmdirs: could not remove all of folder %1").arg(path));
}

bool ScriptDir::fileExists(const QString &name) const
{
    // Also true when the name belongs to a folder.
    return m_Dir.exists(name);
}

void ScriptDir::setCurrent()
{
    if (!QDir::setCurrent(m_Dir.path()))
        raise(QStringLiteral("Dir.setCurrent: could not change to folder %1").arg(absPath()));
}

QString ScriptDir::cleanDirPath(const QString &path) const
{
    return QDir::cleanPath(path);
}

QString ScriptDir::convertSeparators(const QString &path) const
{
    return QDir::toNativeSeparators(path);
}

QString ScriptDir::target(const QString &name) const
{
    // An absolute name replaces the folder; a relative one is added to it. Cleaning works on the
    // text alone: in /jobs, "a/../link/" becomes /jobs/link. Dropping the trailing slash lets the
    // callers' isSymLink() test see the link itself.
    return QDir::cleanPath(name.isEmpty() ? m_Dir.absolutePath() : m_Dir.absoluteFilePath(name));
}

void ScriptDir::raise(const QString &message)
{
    // The QPointer turns null when the factory is destroyed; the error then goes to the engine
    // that wraps this object, or to the log when there is none.
    if (m_pFactory && m_pFactory->interpreter())
        m_pFactory->interpreter()->throwError(message);
    else if (QJSEngine *engine = qjsEngine(this))
        engine->throwError(message);
    else
        qWarning("%s", qPrintable(message));
}
