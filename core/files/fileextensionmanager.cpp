/*
 * Finds the extension that belongs to a file's Mac type and creator, and answers naming and type
 * questions with it. getFileInfo reads the two codes, getExtension looks them up in the current
 * table, and adjustNameWithExtension and isType build on that result. No state is kept here; the
 * table is fetched anew for each lookup.
 */
#include "core/files/fileextensionmanager.h"
#include "core/files/appledouble.h"
#include "core/files/applefiles.h"
#include "core/files/finderinfo.h"
#include "core/files/pcexchange.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QFileInfo>

namespace DVCore {
namespace {

const QString kContext = QStringLiteral("FileExtensionManager::getExtension");

// A code of zero bytes only: the item has no Finder information.
bool isEmptyCode(const QString &code)
{
    // An empty string passes as well, since the loop then has nothing to reject.
    for (const QChar c : code) {
        if (c != QChar(0))
            return false;
    }
    return true;
}

QString withoutDot(const QString &extension)
{
    return extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
}

bool fileIsType(const QFileInfo &file, const QString &wanted)
{
    QString mapped;
    // The result is not tested: without readable codes or a table, mapped stays empty. The lookup
    // comes before the suffix test, so its debug messages can appear even for a file whose suffix
    // matches.
    FileExtensionManager::getExtension(file.absoluteFilePath(), mapped);
    mapped = withoutDot(mapped);
    if (file.suffix().compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    // Without the empty test, an empty wanted extension would match every file that has no
    // mapping.
    return !mapped.isEmpty() && mapped.compare(wanted, Qt::CaseInsensitive) == 0;
}

} // namespace

bool FileExtensionManager::getFileInfo(const QString &path, QString &type, QString &creator)
{
    // Read into locals, so a failed first read leaves the caller's texts as they were.
    QString readType, readCreator;
    if (AppleFiles::getTypeAndCreator(path, readType, readCreator)) {
        type = readType;
        creator = readCreator;
        return true;
    }
    const QString companion = AppleDouble::getDotUnderScore(path);
    if (companion.isEmpty())
        return false;
    FinderInfo info;
    const bool ok = AppleDouble::getMacFileType(companion, &info, nullptr);
    type = info.type;
    creator = info.creator;
    return ok;
}

bool FileExtensionManager::getExtension(const QString &path, QString &extension)
{
    QString type, creator;
    if (!getFileInfo(path, type, creator))
        return false;
    // Nothing to look up for an item that has no type and creator: most
    // files here have none, and each would be a message.
    if (isEmptyCode(type) && isEmptyCode(creator))
        return false;
    // The shared pointer keeps this table alive until the lookup is done, even if another becomes
    // current meanwhile.
    const std::shared_ptr<const PcExchange> table = PcExchange::current();
    if (!table) {
        log_debug(QStringLiteral("Can't find mac file type/ pc extension correspondence table"),
                  kContext);
        return false;
    }
    if (!table->findExtension(type, creator, extension)) {
        log_debug(QStringLiteral("Can't find corresponding extension: ") + path, kContext);
        return false;
    }
    return true;
}

QString FileExtensionManager::adjustNameWithExtension(const QString &path, const QString &name)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return name;
    QString extension;
    if (!getExtension(path, extension) || extension.isEmpty())
        return name;
    // The suffix comes from path, not from name. With the mapping ".JPG", a path ending in "a.jpg"
    // leaves name alone, while a path ending in "a" compares "." with ".JPG" and turns the name
    // "a" into "a.jpg".
    if (extension.compare(QLatin1Char('.') + info.suffix(), Qt::CaseInsensitive) == 0)
        return name;
    return name + extension.toLower();
}

bool FileExtensionManager::isType(const QString &path, const QString &extension)
{
    const QString wanted = withoutDot(extension);
    const QFileInfo info(path);
    if (info.isFile())
        return fileIsType(info, wanted);
    if (!info.isDir())
        return false;
    // Subfolders are not entered, and order doesn't matter because the first match decides.
    const QFileInfoList files =
        QDir(path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        if (fileIsType(file, wanted))
            return true;
    }
    return false;
}

} // namespace DVCore
