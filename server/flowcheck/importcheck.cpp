#include "server/flowcheck/flowexportfields_p.h"
#include "server/flowcheck/flowexporthost.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/manifest.h"
#include <QSet>

using namespace DVCore;
using namespace FlowExportFields;

namespace {

// Attributes that always come from this system's defaults: how a property
// is shown, edited and checked.
const QStringList &descriptiveAttributes()
{
    static const QStringList names = {
        QStringLiteral("Tooltip"),    QStringLiteral("Type"),       QStringLiteral("Editor"),
        QStringLiteral("Validation"), QStringLiteral("Dependencyvalue"), QStringLiteral("Dependency"),
        QStringLiteral("LocalizedTagName"),
    };
    return names;
}

bool takesDefaultConnectionType(const QString &elementType)
{
    return elementType == QLatin1String("Axaio~MadeToPrint InDesign")
        || elementType == QLatin1String("Alwan~ColorHub");
}

QStringList editorParts(const FlowObjectField &field)
{
    return field.getProperty(QStringLiteral("Editor")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Packages of release 8 update 3 and earlier stored a day-of-week window
// whose equal first and last day meant no restriction; such a window is
// turned off.
void convertOldDayOfWeekWindow(FlowObject &object, const Manifest &manifest)
{
    const int release = manifest.getField(QStringLiteral("WendroReleaseVersionNumber")).toInt();
    const int update = manifest.getField(QStringLiteral("WendroUpdateVersionNumber")).toInt();
    if (!(release < 8 || (release == 8 && update < 4)))
        return;
    const QList<FlowObjectField> fields = object.getFields();
    for (FlowObjectField window : fields) {
        if (window.getName().compare(QLatin1String("DayOfWeekWindow"), Qt::CaseInsensitive) != 0)
            continue;
        const QString from = text(object, QStringLiteral("AllowFromDay"));
        const QString to = text(object, QStringLiteral("AllowToDay"));
        if (from.compare(to, Qt::CaseInsensitive) == 0)
            window.setValue(QStringLiteral("No"));
        return;
    }
}

} // namespace

const QStringList &FlowExportManager::knownEditorKeywords()
{
    static const QStringList keywords = QStringLiteral(
        "accountsdef;all;allfiles;allfolders;allother;allotherfiles;allotherfolders;askplugin;"
        "askplugin2;automanaged;automatic;choosedir;choosefile;external;choosefolder;"
        "conditionwithvar;datamodel;description;einfoedit;filetype;hidden;hide;inline;jobname;"
        "mapeinfoedit;metadatafieldsedit;metadatafieldsread;scriptermetadatafieldsedit;"
        "globaldatafieldsedit;userdatafieldsedit;no;nofiles;nofolders;nobool;none;passwdef;"
        "patterns;filepatterns;folderpatterns;popup;regexp;scriptexp;stringlist;systemdata;"
        "mltextwithvar;sltextwithvar;types;userdata;printsettings;default")
                                            .split(QLatin1Char(';'));
    return keywords;
}

void FlowExportManager::checkObjectFields(const FlowObject &defaults, FlowObject &object,
                                          FlowExportHost &host, QList<ProblemDescription> &problems,
                                          const Manifest &manifest)
{
    const QList<FlowObjectField> defaultFields = defaults.getFields();
    const QList<FlowObjectField> objectFields = object.getFields();
    // Fields are matched by name, both lists from the last field to the
    // first; matchOf holds the object field of each default field, or -1.
    QList<int> matchOf(defaultFields.size(), -1);
    QList<bool> used(objectFields.size(), false);
    for (int d = defaultFields.size() - 1; d >= 0; --d) {
        const FlowObjectField &defaultField = defaultFields.at(d);
        for (int o = objectFields.size() - 1; o >= 0; --o) {
            if (used.at(o) || objectFields.at(o).getName() != defaultField.getName())
                continue;
            FlowObjectField target = objectFields.at(o);
            for (const QString &attribute : defaultField.propertyNames()) {
                if (!target.hasProperty(attribute) || descriptiveAttributes().contains(attribute))
                    target.setProperty(attribute, defaultField.getProperty(attribute));
            }
            // What the defaults no longer describe is not described here either.
            for (const QString &attribute : descriptiveAttributes()) {
                if (!defaultField.hasProperty(attribute))
                    target.removeProperty(attribute);
            }
            used[o] = true;
            matchOf[d] = o;
            break;
        }
    }
    QSet<QString> defaultNames;
    for (const FlowObjectField &defaultField : defaultFields)
        defaultNames.insert(defaultField.getName());
    QList<FlowObjectField> dropped;
    for (int o = 0; o < objectFields.size(); ++o) {
        if (!used.at(o) && !defaultNames.contains(objectFields.at(o).getName()))
            dropped.append(objectFields.at(o));
    }

    const QString objectType = type(object);
    const bool connection = isConnection(object);
    const QString objectName = name(object);
    const QString objectId = id(object);
    const QString flowId = object.getFlow().getId();

    // The handles keep the old field elements alive while the object's
    // fields are replaced by the result, in the defaults' order.
    object.removeAllFields();
    for (int d = 0; d < defaultFields.size(); ++d) {
        const FlowObjectField &source = matchOf.at(d) >= 0 ? objectFields.at(matchOf.at(d))
                                                           : defaultFields.at(d);
        if (!object.addField(source))
            continue;
        FlowObjectField added = object.getField(source.getName(), false);
        if (takesDefaultConnectionType(objectType) && added.getName() == QLatin1String("ConnectionType")) {
            added.setValue(text(defaults, QStringLiteral("ConnectionType")));
        } else if (connection && added.getName() == QLatin1String("CorneringFactor")) {
            const FlowObjectField straight = object.getField(QStringLiteral("Straightline"), false);
            if (!straight.isNull()
                && straight.getProperty(QStringLiteral("Editor")) != QLatin1String("hide")) {
                added.removeProperty(QStringLiteral("Dependency"));
                added.removeProperty(QStringLiteral("Dependencyvalue"));
                added.setValue(readsTrue(straight.getValue()) ? QStringLiteral("0")
                                                              : QStringLiteral("-90"));
            }
        }
    }

    ILogInterface *log = host.logInterface();
    for (int d = 0; d < defaultFields.size(); ++d) {
        const QString fieldName = defaultFields.at(d).getName();
        if (matchOf.at(d) >= 0 || (connection && fieldName == QLatin1String("CorneringFactor")))
            continue;
        log->log(SevInfo, QStringLiteral("Missing property '%11' for object '%12'; default value was used"),
                 FlowImportText::logArgument({fieldName, objectName}), false);
        problems.append(ProblemDescription(
            FlowImportText::Info,
            FlowImportText::finding(QStringLiteral("Missing property '%1' for object '%2'; default value was used"),
                                    {fieldName, objectName}),
            flowId, objectId, fieldName));
    }
    for (const FlowObjectField &field : std::as_const(dropped)) {
        const QString fieldName = field.getName();
        if (fieldName == QLatin1String("Cornering"))
            continue;
        log->log(SevError, QStringLiteral("Skipped unsupported property '%11' for '%12' of type '%13'"),
                 FlowImportText::logArgument({fieldName, objectName, objectType}), false);
        problems.append(ProblemDescription(
            FlowImportText::Fatal,
            FlowImportText::finding(QStringLiteral("Skipped unsupported property '%1' for '%2' of type '%3'"),
                                    {fieldName, objectName, objectType}),
            flowId, objectId, fieldName));
    }

    convertOldDayOfWeekWindow(object, manifest);
}

QStringList FlowExportManager::checkForUnSupportedEditors(FlowObject *object)
{
    QStringList unsupported;
    if (!object || object->isNull())
        return unsupported;
    const QList<FlowObjectField> fields = object->getFields();
    for (FlowObjectField field : fields) {
        if (!field.hasProperty(QStringLiteral("Editor")))
            continue;
        QStringList kept;
        for (const QString &part : editorParts(field)) {
            if (knownEditorKeywords().contains(part) || part.contains(QLatin1String("choosefile")))
                kept.append(part);
            else
                unsupported.append(part);
        }
        field.setProperty(QStringLiteral("Editor"),
                          kept.isEmpty() ? QStringLiteral("inline") : kept.join(QLatin1Char(';')));
    }
    return unsupported;
}

void FlowExportManager::checkForUnSupportedSubType(FlowObject *object)
{
    if (!object || object->isNull())
        return;
    const QList<FlowObjectField> fields = object->getFields();
    for (FlowObjectField field : fields) {
        if (!field.hasProperty(QStringLiteral("Subtype")))
            continue;
        const QString subtype = field.getProperty(QStringLiteral("Subtype"));
        const QStringList parts = editorParts(field);
        if (knownEditorKeywords().contains(subtype) || parts.contains(subtype))
            continue;
        field.setProperty(QStringLiteral("Subtype"), parts.value(0));
    }
}
