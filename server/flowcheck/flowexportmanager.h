#pragma once
#include "server/flowcheck/flowimportproblem.h"
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QDomElement;
class FlowExportHost;
class SarocServer;

namespace DVCore {
class Flow;
class FlowObject;
class IDravonPlugin;
class Manifest;
class PropertySet;
} // namespace DVCore

// Flow export packages (".sflow") and their import. A package is a zip
// archive holding "flow.xml", "manifest.xml" and one numbered folder per
// packed property set below "Property Sets/". Import gives the flow a free
// id and name, repairs clashing object ids, converts elements of older or
// foreign kinds to their successors, holds every object against this
// server's defaults, restores the property sets and submits the flow.
//
// Static operations without state of their own; any thread may call them.
// Each export and each import works in a temporary folder of its own.
// An import reserves the id and name it chooses until its submit is done,
// so two imports running at once never store under one id (the second
// submit would replace the first flow) or one name.
class FlowExportManager
{
public:
    FlowExportManager() = delete;

    // --- Export ---------------------------------------------------------------------------
    // Writes a package of a copy of the flow to `packagePath` (replaced
    // when present); the flow itself is not changed. False, with "Failed to
    // export flow" in the log, when the package could not be written.
    static bool exportFlow(const DVCore::Flow &flow, const QString &packagePath,
                           SarocServer *server);
    static bool exportFlow(const DVCore::Flow &flow, const QString &packagePath,
                           FlowExportHost &host);
    // Packs the files and plug-in settings that the opaque fields of the
    // objects name into `workingFolder` and lists them in the manifest.
    // `exportFolder` is where plug-ins write their exported settings.
    static void collectPropertySets(const QList<DVCore::FlowObject> &objects, FlowExportHost &host,
                                    DVCore::Manifest &manifest, const QString &workingFolder,
                                    const QString &exportFolder);
    // Appends one "HierarchyItem" (attribute "Name") per visible subfolder
    // of `folder` to `parent`, down to `numOfLevels` levels (`level` starts
    // at 1). Symbolic links are not followed.
    static void buildHierarchy(const QString &folder, QDomElement &parent, int level,
                               int numOfLevels);

    // --- Import -----------------------------------------------------------------------------
    // Imports the package as a new flow and submits it. `flowXml` receives
    // the stored flow (or the flow as far as it got), `resultXml` the
    // findings (FlowImportText::resultXml). True when the flow was stored.
    static bool importFlow(const QString &packagePath, SarocServer *server, QString &flowXml,
                           QString &resultXml);
    static bool importFlow(const QString &packagePath, FlowExportHost &host, QString &flowXml,
                           QString &resultXml);
    // Gives objects that share an id new ids above the highest one; where
    // elements shared it, every connection to or from that id is removed
    // and a Fatal finding names the elements.
    static void checkDuplicateObjects(const QList<DVCore::FlowObject> &objects, FlowExportHost &host,
                                      QList<ProblemDescription> &problems, DVCore::Flow &flow);
    // Installs the packed property sets that the opaque fields of the
    // objects (and the flow header) name.
    static void extractPropertySets(const QList<DVCore::FlowObject> &objects, FlowExportHost &host,
                                    DVCore::Flow &flow, const QString &workingFolder,
                                    const QMap<QString, DVCore::PropertySet> &propertySets);

    // --- Property check of imported objects ----------------------------------------------
    // Brings the object's properties in line with `defaults`: descriptive
    // attributes refreshed, missing properties added (Info), unknown ones
    // dropped (Fatal).
    static void checkObjectFields(const DVCore::FlowObject &defaults, DVCore::FlowObject &object,
                                  FlowExportHost &host, QList<ProblemDescription> &problems,
                                  const DVCore::Manifest &manifest);
    // Removes the editor keywords this system does not know from the
    // object's fields and returns them. Nothing for a null object.
    static QStringList checkForUnSupportedEditors(DVCore::FlowObject *object);
    // Repairs subtypes that are neither known keywords nor editor parts of
    // their field. Nothing for a null object.
    static void checkForUnSupportedSubType(DVCore::FlowObject *object);
    // The editor keywords this system knows, in their documented order.
    static const QStringList &knownEditorKeywords();

    // --- Property conversions of replaced elements ------------------------------------------
    // Carries the old element's properties over to its successor.
    static void forwardPluginPropValueConvert(const DVCore::FlowObject &oldElement,
                                              DVCore::FlowObject &newElement);
    // Converters of one old element type each: true when the property was
    // taken over, false to leave it to the generic copy.
    static bool convertPDFInspektorFields(const QString &name, const QString &value,
                                          DVCore::FlowObject &newElement,
                                          const DVCore::FlowObject &oldElement);
    static bool convertJobAssemblerFields(const QString &name, const QString &value,
                                          DVCore::FlowObject &newElement,
                                          const DVCore::FlowObject &oldElement);
    static bool convertPriorityQueueFields(const QString &name, const QString &value,
                                           DVCore::FlowObject &newElement,
                                           const DVCore::FlowObject &oldElement);
    static bool convertRenameFields(const QString &name, const QString &value,
                                    DVCore::FlowObject &newElement,
                                    const DVCore::FlowObject &oldElement);
    static bool convertPalloxServerFields(const QString &name, const QString &value,
                                          DVCore::FlowObject &newElement,
                                          const DVCore::FlowObject &oldElement);
    static bool convertPDFCorrectFields(const QString &name, const QString &value,
                                        DVCore::FlowObject &newElement,
                                        const DVCore::FlowObject &oldElement);
    static bool convertPDFColorConvertFields(const QString &name, const QString &value,
                                             DVCore::FlowObject &newElement,
                                             const DVCore::FlowObject &oldElement);

    // --- Element succession ---------------------------------------------------------------------
    // Gives a configurator element the newer name of its plug-in when only
    // the newer one is loaded; returns the element's type afterwards.
    static QString renameConfigurator(DVCore::FlowObject &object, FlowExportHost &host);
    // Replaces an object of a type the server does not know by a new
    // element of its successor plug-in (Info), or removes it with its
    // connections (Fatal).
    static void replaceElement(const DVCore::FlowObject &object, DVCore::Flow &flow,
                               FlowExportHost &host, QList<ProblemDescription> &problems);
    // Adds the successor element declared by the plug-in, carries the old
    // properties over and re-points the old element's connections to it.
    // False (nothing changed) when the plug-in declares no element.
    static bool replaceDravonToScrPlugin(DVCore::Flow &flow, const DVCore::FlowObject &oldElement,
                                         DVCore::IDravonPlugin *plugin);
    // Replaces a connection by a default connection of another type under
    // the same id, with its ends, name, hold and cornering; a null object
    // (nothing changed) when it has no source or there is no such default.
    static DVCore::FlowObject createNewConnection(const DVCore::FlowObject &oldConnection,
                                                  const QString &sourceType, DVCore::Flow &flow,
                                                  const QString &connectionType);
    // Rebuilds the outgoing connections of an "Assemble job" or "Hold job"
    // element made from an old element. `maxPriority` belongs to one import
    // (-1 at its start).
    static void updateOutConnections(const DVCore::FlowObject &element, DVCore::Flow &flow,
                                     int &maxPriority);
};
