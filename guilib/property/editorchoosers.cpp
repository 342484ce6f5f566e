// The file and folder choosers of the editor dispatch.
#include "core/flow/xmlvalueprocessor.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/editordispatch_p.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/ipeappproxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The resources of a static library are registered by name, outside any
// namespace.
static void initEditorDispatchResources()
{
    Q_INIT_RESOURCE(editordispatch);
}

namespace GuiLib {

namespace {

const QString kApplications = QStringLiteral("/Applications");
const QString kApplicationSupport = QStringLiteral("/Library/Application Support");

// `path` with the leading `root` taken off ("" for the root itself); false
// when `path` does not lie in `root`.
bool below(const QString &path, const QString &root, QString &rest)
{
    if (path == root) {
        rest.clear();
        return true;
    }
    if (!path.startsWith(root + QLatin1Char('/')))
        return false;
    rest = path.mid(root.size() + 1);
    return true;
}

// A default location as written in the locations resource, in the folders
// of this system: the applications folder stands for "/Applications" and
// the first XDG data folder holding the rest for
// "/Library/Application Support". Any other path is taken as written.
QString localFolder(const QString &macFolder, IPEAppProxy *host)
{
    QString rest;
    if (below(macFolder, kApplications, rest)) {
        const QString applications = host ? host->getApplicationsPath() : QString();
        if (applications.isEmpty())
            return QString();
        return rest.isEmpty() ? applications : QDir(applications).filePath(rest);
    }
    if (below(macFolder, kApplicationSupport, rest)) {
        if (rest.isEmpty())
            return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return QStandardPaths::locate(QStandardPaths::GenericDataLocation, rest,
                                      QStandardPaths::LocateDirectory);
    }
    return macFolder;
}

// The configured default folder for `locationKey` when it exists here,
// else `fallback`.
QString defaultLocation(const QString &locationKey, const QString &fallback, bool trimmed,
                        IPEAppProxy *host)
{
    initEditorDispatchResources();
    QFile file(QStringLiteral(":/xml/xml_DefaultLocations_MAC.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    const DVCore::XMLValueProcessor processor(QString::fromUtf8(file.readAll()));
    if (!processor.m_locations.contains(locationKey))
        return fallback;
    QString folder = processor.m_locations.value(locationKey);
    if (trimmed)
        folder = folder.trimmed();
    folder = localFolder(folder, host);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : fallback;
}

struct ChooserSetup
{
    QString settingsKey;
    QString startFolder;
};

// The settings key of the property's last choice and the folder the
// chooser starts in: the last choice, else the configured default, else
// `fallback`.
ChooserSetup setUpChooser(const EditorRun &run, const QString &genericGroup,
                          const QString &fallback, bool trimmedDefault)
{
    const QString group = run.itemType.isEmpty() ? genericGroup : run.itemType;
    const QString locationKey = group + QLatin1Char('_') + run.tag
        + QStringLiteral("_Description_LastPath");
    ChooserSetup setup;
    setup.settingsKey = QStringLiteral("Editors/") + locationKey;
    const QString start = defaultLocation(locationKey, fallback, trimmedDefault, run.host);
    setup.startFolder =
        run.host ? run.host->getValue(setup.settingsKey, start).toString() : start;
    return setup;
}

// Stores a chosen path as the property's last choice and gives it; none
// chosen sets the cancel flag and gives the value.
QString finishChooser(const EditorRun &run, const ChooserSetup &setup, const QString &chosen)
{
    if (chosen.isEmpty()) {
        run.cancelled = true;
        return run.value;
    }
    if (run.host)
        run.host->setValue(setup.settingsKey, chosen);
    return chosen;
}

} // namespace

QString runFileChooser(const EditorRun &run)
{
    if (run.host)
        run.host->blockOperations();
    const QStringList parts = run.editorId.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    const QString filter =
        parts.size() >= 2 ? parts.at(1) : GenericPropertyEditor::tr("All files (*)");
    QString fallback;
    if (run.host)
        fallback = run.itemType == QLatin1String("Application") ? run.host->getApplicationsPath()
                                                                 : run.host->getMyDocumentsPath();
    const ChooserSetup setup =
        setUpChooser(run, QStringLiteral("GenericFilePath"), fallback, true);
    QString chosen =
        editorDispatchSeams().chooseFile(run.parent, run.title, setup.startFolder, filter);
    const QFileInfo info(chosen);
    if (!chosen.isEmpty() && info.isSymLink())
        chosen = info.symLinkTarget();
    return finishChooser(run, setup, chosen);
}

QString runFolderChooser(const EditorRun &run)
{
    if (run.host)
        run.host->blockOperations();
    const QString fallback = run.host ? run.host->getMyDocumentsPath() : QString();
    const ChooserSetup setup =
        setUpChooser(run, QStringLiteral("GenericFolderPath"), fallback, false);
    const QString chosen =
        editorDispatchSeams().chooseFolder(run.parent, run.title, setup.startFolder);
    return finishChooser(run, setup, chosen);
}

} // namespace GuiLib
