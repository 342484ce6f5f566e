// The external editor: an outside application that edits a copy of the
// property's file (or makes a new one) in a numbered property-set folder.
#include "core/files/filehandler.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/editordispatch_p.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/ipropertyparent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

namespace GuiLib {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("GuiLib::ExternalEditor", text);
}

void warn(const EditorRun &run, const QString &text)
{
    editorDispatchSeams().warn(run.parent, tr("External editor"), text);
}

// Whether the cleaned absolute `path` lies inside `folder`.
bool isInside(const QString &path, const QString &folder)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString cleaned = QDir::cleanPath(path);
    return cleaned.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

// The application to start, always inside the applications folder: an
// existing path there as it is; a relative path joined to the folder (not
// checked here: a missing one fails to start); anything else (missing, or
// outside the folder) looked up there by its file name. Empty when the
// look-up finds nothing.
QString resolveApplication(const QString &configured, const QString &applications)
{
    if (applications.isEmpty())
        return QString();
    QString candidate = configured;
    if (QFileInfo(candidate).isRelative())
        candidate = QDir::cleanPath(applications + QLatin1Char('/') + configured);
    if (isInside(candidate, applications)
        && (QFileInfo(configured).isRelative() || QFileInfo::exists(candidate)))
        return candidate;
    const QString name = QFileInfo(configured).fileName();
    if (name.isEmpty())
        return QString();
    return DVCore::FileHandler::findFileDepthFirst(applications, name, 0);
}

// A new numbered folder in the property-sets folder for the file of this
// run, and the file's path in it; a private temporary path when there is
// no property-sets folder.
QString newPropertySetPath(const QString &value, IPEAppProxy *host)
{
    QString path = DVCore::FileHandler::getTempFilePath(QStringLiteral("tempPropertySet"),
                                                        QString());
    const QString sets = host ? host->getPropertySetsPath() : QString();
    if (sets.isEmpty())
        return path;
    const QDir setsDir(sets);
    const QStringList folders =
        setsDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    int number = 1;
    if (!folders.isEmpty()) {
        const QRegularExpressionMatch digits =
            QRegularExpression(QStringLiteral("\\d+")).match(folders.constLast());
        number = std::max(1, digits.hasMatch() ? digits.captured().toInt() : 0);
    }
    while (setsDir.exists(QString::number(number)))
        ++number;
    if (!setsDir.mkpath(QString::number(number)))
        return path;
    QString baseName = QFileInfo(value).completeBaseName();
    if (baseName.isEmpty())
        baseName = QStringLiteral("PropertySet");
    return sets + QLatin1Char('/') + QString::number(number) + QLatin1Char('/') + baseName;
}

} // namespace

QString runExternalEditor(const EditorRun &run)
{
    if (!run.owner)
        return run.value;
    const QString configured = run.owner->getExtraProperty(run.tag,
                                                           QStringLiteral("ExternalApplication"));
    if (configured.isEmpty())
        return run.value;
    // Only programs installed in the applications folder are started.
    const QString application =
        resolveApplication(configured, run.host ? run.host->getApplicationsPath() : QString());
    if (application.isEmpty()) {
        warn(run, tr("Can not find application '%1'").arg(QFileInfo(configured).fileName()));
        return run.value;
    }

    QString path = newPropertySetPath(run.value, run.host);
    QString templateName = QStringLiteral("ExternalArgForNew");
    const QFileInfo valueFile(run.value);
    if (!run.value.isEmpty() && valueFile.isFile()) {
        if (!valueFile.suffix().isEmpty())
            path += QLatin1Char('.') + valueFile.suffix();
        // The application edits the copy and the property then names it:
        // without a copy the edit has nothing to work on, and the property
        // would end up naming a file that does not exist.
        if (!DVCore::FileHandler::copy(run.value, path)) {
            warn(run, tr("Can not copy '%1' for editing to '%2'")
                          .arg(QDir::toNativeSeparators(run.value),
                               QDir::toNativeSeparators(path)));
            return run.value;
        }
        templateName = QStringLiteral("ExternalArgForEdit");
    }
    const QString argumentTemplate = run.owner->getExtraProperty(run.tag, templateName);
    QStringList arguments;
    if (argumentTemplate.contains(QLatin1String("%1")))
        arguments.append(path);
    if (argumentTemplate.contains(QLatin1String("%2"))) {
        const QString language = run.host ? run.host->getLanguageCode() : QString();
        arguments.append(language + QLocale::system().name().right(2));
    }

    QProcess process;
    process.setProgram(QFileInfo(application).absoluteFilePath());
    process.setArguments(arguments);
    process.start();
    const EditorDispatchSeams &seams = editorDispatchSeams();
    if (!process.waitForStarted(seams.externalStartTimeout)) {
        warn(run, tr("Failed to start '%1'").arg(application));
        return run.value;
    }
    if (!process.waitForFinished(seams.externalFinishTimeout)) {
        warn(run, tr("%1 exceeded timeout and will be aborted")
                      .arg(QFileInfo(application).completeBaseName()));
        process.kill();
        process.waitForFinished(seams.externalFinishTimeout);
        return run.value;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return run.value;
    return QFileInfo(path).absoluteFilePath();
}

} // namespace GuiLib
