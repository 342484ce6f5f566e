/*
 * Tries up to three places in a fixed order and returns the first program found. An empty field in
 * the argument switches its step off, so a caller fills only the places it uses, and an empty text
 * comes back when no step had a hit.
 */
#include "core/plugin/applicationlookup.h"
#include "core/environment/apppaths.h"
#include "core/files/applefiles.h"
#include "core/files/filehandler.h"
#include <QDir>
#include <QFileInfo>

namespace DVCore {

QString ApplicationLookup::find(const Places &places)
{
    for (const QString &name : places.pathNames) {
        const QString found = AppleFiles::getApplicationPath(name, QString());
        if (!found.isEmpty())
            return found;
    }
    if (!places.bundleId.isEmpty()) {
        const QString found = AppleFiles::getApplicationPath(QString(), places.bundleId);
        if (!found.isEmpty() && QFileInfo::exists(found))
            return found;
    }
    if (!places.applicationsFolder.isEmpty()) {
        const QString applications = AppPaths::applicationsFolder();
        const QString folder = QDir(applications).filePath(places.applicationsFolder);
        // With no applications folder the joined path would be relative to the current directory,
        // hence the test of `applications` too.
        if (!applications.isEmpty() && QFileInfo(folder).isDir()) {
            for (const QString &program : places.folderPrograms) {
                const QString found = FileHandler::findFile(folder, program);
                if (!found.isEmpty() && QFileInfo::exists(found))
                    return found;
            }
        }
    }
    return QString();
}

} // namespace DVCore
