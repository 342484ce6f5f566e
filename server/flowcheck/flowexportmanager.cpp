#include "server/flowcheck/flowexportmanager.h"
#include "server/flowcheck/flowexportfields_p.h"
#include "server/flowcheck/flowexporthost.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/files/applefiles.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/files/ziphelper.h"
#include "core/flow/flow.h"
#include "core/flow/manifest.h"
#include "core/plugin/idravonplugin.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <memory>

using namespace DVCore;
using namespace FlowExportFields;

namespace {

const QString kPropertySetsFolder = QStringLiteral("Property Sets");

// Connections keep their look: the cornering factor is hidden and the
// straight-line flag, shown inline, says whether it was a right angle.
void applyCorneringRule(FlowObject &connection)
{
    FlowObjectField cornering = connection.getField(QStringLiteral("CorneringFactor"), true);
    FlowObjectField straight = connection.getField(QStringLiteral("Straightline"), true);
    const QString factor = cornering.getValue();
    if (!cornering.isNull())
        cornering.setProperty(QStringLiteral("Editor"), QStringLiteral("hide"));
    if (!straight.isNull()) {
        straight.setProperty(QStringLiteral("Editor"), QStringLiteral("inline"));
        straight.setValue(factor.contains(QLatin1String("90")) ? QStringLiteral("No")
                                                                 : QStringLiteral("Yes"));
    }
}

// An auto-managed submit hierarchy carries the tree of its folder, so that
// the importing server can build it again.
void snapshotHierarchy(FlowObject &element)
{
    if (type(element) != QLatin1String("SubmitHierarchy")
        || text(element, QStringLiteral("Path")) != QLatin1String("#automanaged#"))
        return;
    const QString folder = element.getFolderPath(true);
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return;
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("HierarchyDocument"));
    document.appendChild(root);
    const int levels = text(element, QStringLiteral("SubfolderLevels")).toInt();
    FlowExportManager::buildHierarchy(QFileInfo(folder).absoluteFilePath(), root, 1, levels);
    write(element, QStringLiteral("SubfoldersHierarchy"), document.toString(1), true);
}

} // namespace

bool FlowExportManager::exportFlow(const Flow &flow, const QString &packagePath, SarocServer *server)
{
    SarocFlowExportHost host(server);
    return exportFlow(flow, packagePath, host);
}

bool FlowExportManager::exportFlow(const Flow &loaded, const QString &packagePath,
                                   FlowExportHost &host)
{
    ILogInterface *log = host.logInterface();
    const auto fail = [log]() {
        log->log(SevError, QStringLiteral("Failed to export flow"), false);
        return false;
    };
    const QString temp = host.getTempFolder();
    const QString fileName = QFileInfo(packagePath).fileName();
    if (temp.isEmpty() || !QFileInfo(temp).isDir() || fileName.isEmpty())
        return fail();
    // A folder of its own for every export: two exports to targets of the
    // same file name never share their files. It goes on every way out.
    const QString exportFolder =
        FileHandler::createTempFolderForFile(QStringLiteral("Export_") + fileName, temp);
    if (exportFolder.isEmpty())
        return fail();
    FileAutoCleaner cleaner(exportFolder, log);
    const QString working = exportFolder + QStringLiteral("/package");
    if (!QDir().mkdir(working))
        return fail();

    Manifest manifest;
    manifest.setField(QStringLiteral("ProductInfo"), QStringLiteral("Lomvard Version 8"));
    manifest.setField(QStringLiteral("ExportFormatVersion"), QStringLiteral("1.0"));
    manifest.setField(QStringLiteral("FlowFile"), QStringLiteral("flow.xml"));
    manifest.setField(QStringLiteral("WendroFlavour"), QStringLiteral("Lomvard"));
    manifest.setField(QStringLiteral("WendroReleaseVersionNumber"), QStringLiteral("8"));
    manifest.setField(QStringLiteral("WendroReleaseType"), QString());
    manifest.setField(QStringLiteral("WendroReleaseTypeNumber"), QStringLiteral("1"));
    manifest.setField(QStringLiteral("WendroUpdateVersionNumber"), QStringLiteral("8"));
    manifest.setOperatingSystemName();

    // The export changes a copy: the loaded flow is read by job threads.
    const std::unique_ptr<Flow> flow(loaded.clone());
    FlowObject header = flow->getHeader();
    QList<FlowObject> objects = flow->getFlowObjects();
    if (!header.isNull()) {
        for (const QString &image : {QStringLiteral("ImagePath"), QStringLiteral("HeaderImagePath")}) {
            FlowObjectField imageField = header.getField(image, true);
            if (!imageField.isNull())
                imageField.setOpaque();
        }
        objects.append(header);
    }
    for (FlowObject &object : objects) {
        if (isConnection(object))
            applyCorneringRule(object);
        snapshotHierarchy(object);
    }
    collectPropertySets(objects, host, manifest, working, exportFolder);

    if (!flow->save(working + QStringLiteral("/flow.xml"), true))
        return fail();
    if (!FileHandler::saveDomElement(manifest.getDocument(), working + QStringLiteral("/manifest.xml")))
        return fail();
    const QString archive = exportFolder + QStringLiteral("/package.zip");
    if (!ZipHelper::compressFolderContents(working, archive, false, QString(), -1))
        return fail();
    if (!FileHandler::rename(archive, packagePath, true, log))
        return fail();
    AppleFiles::setTypeAndCreator(packagePath, QStringLiteral("flow"), QStringLiteral("WNDR"));
    log->log(SevInfo, QStringLiteral("Flow was successfully exported"), false);
    return true;
}

void FlowExportManager::collectPropertySets(const QList<FlowObject> &objects, FlowExportHost &host,
                                            Manifest &manifest, const QString &workingFolder,
                                            const QString &exportFolder)
{
    // Ordered by path: the sets are numbered in the text order of their paths.
    QMap<QString, PropertySet> sets;
    for (const FlowObject &constObject : objects) {
        FlowObject object = constObject;
        const QList<FlowObjectField> fields = object.getFields();
        for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
            FlowObjectField opaque = *it;
            if (!opaque.isOpaque())
                continue;
            const QString value = opaque.getValue();
            if (!value.isEmpty() && QFileInfo::exists(value)) {
                if (!sets.contains(value))
                    sets.insert(value, PropertySet(value));
                continue;
            }
            if (value.isEmpty() || !object.uses3rdPartyApplication())
                continue;
            const QString elementType = type(object);
            IDravonPlugin *plugin = host.getPlugin(elementType);
            if (!plugin || !plugin->hasProperty(value, QString()))
                continue;
            QString rewritten = value;
            QString exportedPath;
            bool isFile = false;
            if (!plugin->exportProperty(rewritten, exportFolder, exportedPath, isFile))
                continue;
            sets.insert(rewritten, PropertySet(rewritten, exportedPath,
                                               isFile ? QStringLiteral("file") : QStringLiteral("plugin"),
                                               elementType));
            if (rewritten != value)
                opaque.setValue(rewritten);
        }
    }

    int number = 1;
    for (auto it = sets.cbegin(); it != sets.cend(); ++it, ++number) {
        const PropertySet &set = it.value();
        const QString relativeFolder = kPropertySetsFolder + QLatin1Char('/') + QString::number(number);
        const QString folder = workingFolder + QLatin1Char('/') + relativeFolder;
        if (!QDir().mkpath(folder)) {
            host.logInterface()->log(SevError,
                                     QStringLiteral("Export error: can't create folder '%1' for property set"),
                                     set.location, false);
            continue;
        }
        const QString name = FileManager::getFileDirOrDriveName(set.location);
        if (name.isEmpty())
            continue;
        const QString copy = folder + QLatin1Char('/') + name;
        if (FileHandler::copy(set.location, copy, host.logInterface()) && QFileInfo::exists(copy))
            manifest.addPropertySet(set, relativeFolder + QLatin1Char('/') + name);
    }
}

void FlowExportManager::buildHierarchy(const QString &folder, QDomElement &parent, int level,
                                       int numOfLevels)
{
    if (numOfLevels < level)
        return;
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // Links are left out: a link to a folder above would repeat the tree.
    const QFileInfoList subfolders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &subfolder : subfolders) {
        QDomElement item = parent.ownerDocument().createElement(QStringLiteral("HierarchyItem"));
        item.setAttribute(QStringLiteral("Name"), subfolder.fileName());
        parent.appendChild(item);
        buildHierarchy(subfolder.absoluteFilePath(), item, level + 1, numOfLevels);
    }
}
