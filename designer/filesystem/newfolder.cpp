/*
 * Asks for a name, checks it, and makes the folder only when every check has passed; each refusal
 * after the prompt itself shows one box.
 */
#include "designer/filesystem/newfolder.h"
#include "designer/panelinks/prompts.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Omvika {

namespace {

// Free functions have no QObject::tr, so this supplies the translation context under the same
// short name.
QString tr(const char *text)
{
    return QCoreApplication::translate("Omvika::NewFolder", text);
}

} // namespace

bool askAndCreateFolder(QWidget *parent, const QString &folder)
{
    Prompts &prompts = Prompts::current();
    bool ok = false;
    const QString name = prompts.getText(parent, tr("Enter folder name"),
                                         tr("Enter the name of the folder being created"),
                                         QLineEdit::Normal, QString(), &ok);
    if (!ok || name.isEmpty() || folder.isEmpty())
        return false;
    const QString forbidden = QStringLiteral("\\/*:?\"<>.");
    // The first forbidden character ends the attempt. Barring separators and the full stop also
    // rules out "..", so the new folder lands directly in `folder`.
    for (const QChar c : name) {
        if (forbidden.contains(c)) {
            prompts.message(QMessageBox::Warning, parent, tr("Invalid folder name"),
                            tr("Invalid folder name. The following characters are not allowed "
                               "in the folder names: \\, /, *, :, ?, \", <, >, ."),
                            QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
    }
    // A file of that name counts too, although the box speaks of a folder.
    if (QFileInfo::exists(folder + QLatin1Char('/') + name)) {
        prompts.message(QMessageBox::Warning, parent, tr("Folder already exists"),
                        tr("Cannot create folder %1 because folder with such name already exists "
                           "in %2")
                            .arg(name, folder),
                        QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    // mkdir makes one level only, so it also fails when `folder` itself is missing.
    if (QDir(folder).mkdir(name))
        return true;
    prompts.message(QMessageBox::Critical, parent, tr("Cannot create folder"),
                    tr("Failed to create the folder."), QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

} // namespace Omvika
