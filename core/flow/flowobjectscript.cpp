#include "core/environment/logging.h"
#include "core/flow/flowlock_p.h"
#include "core/flow/flowobject.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/xmlkey.h"
#include <QDir>
#include <QMutexLocker>

namespace DVCore {

namespace {

// Parses a declaration part; logs "Parse error: " under `place` on failure.
bool parsePart(const QString &text, QDomDocument &document, const QString &place)
{
    QString message;
    int line = 0;
    int column = 0;
    if (document.setContent(text, true, &message, &line, &column))
        return true;
    log_assert(QStringLiteral("Parse error: %1 (line %2, column %3)").arg(message).arg(line).arg(column),
               place);
    return false;
}

} // namespace

std::unique_ptr<FlowObject> FlowObject::getScriptStaticObject(const QString &packagePath)
{
    FlowObject *defaults = getStaticObject(QStringLiteral("ScriptElement"));
    if (!defaults)
        return nullptr;
    std::unique_ptr<FlowObject> object(defaults->clone());
    object->injectScriptProperties(packagePath, object->toXmlString(), QDir::tempPath());
    return object;
}

bool FlowObject::injectScriptProperties(const QString &packagePath, const QString &baseXml,
                                        const QString &tempDir)
{
    const QString place = QStringLiteral("FlowObject::injectScriptProperties");
    // The package is read before the flow is locked: unpacking takes time.
    QString declared;
    bool declarationOk = false;
    if (!packagePath.isEmpty())
        declared = ScriptPackageManager::getDeclarationElementText(packagePath, tempDir, &declarationOk);

    QMutexLocker locker(&flowModelMutex());
    const QStringList keptNames = packagePath.isEmpty()
        ? QStringList{XMLKey::NAME, XMLKey::XPOS, XMLKey::YPOS}
        : QStringList{XMLKey::SCRIPTPACKAGE, XMLKey::XPOS, XMLKey::YPOS};
    QList<FlowObjectField> kept;
    for (const QString &name : keptNames)
        kept.append(getField(name, true));
    removeAllFields();
    injectPropertiesFromXML(baseXml);
    for (const QString &name : keptNames)
        removeField(name);
    for (const FlowObjectField &field : kept)
        addField(field);
    if (packagePath.isEmpty())
        return true;

    if (!declarationOk) {
        locker.unlock();
        log_assert(QStringLiteral("Error getting declaration from scriptpackage"), place);
        return false;
    }
    QDomDocument document;
    if (!parsePart(declared, document, place))
        return false;
    bool refused = false;
    for (QDomElement child = document.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() == XMLKey::NAME) {
            getField(XMLKey::NAME, true).setValue(child.text(), false);
            continue;
        }
        if (!refused && !addField(FlowObjectField(child)))
            refused = true;
    }
    return !refused;
}

bool FlowObject::injectScriptConnectProp(const QString &packagePath, const QString &tempDir)
{
    const QString place = QStringLiteral("FlowObject::injectScriptConnectProp");
    if (packagePath.isEmpty())
        return false;
    bool ok = false;
    const QString declared = ScriptPackageManager::getDeclarationConnectionText(packagePath, tempDir, &ok);
    if (!ok) {
        log_assert(QStringLiteral("Error getting declaration from scriptpackage"), place);
        return false;
    }
    QDomDocument document;
    if (!parsePart(declared, document, place))
        return false;
    QMutexLocker locker(&flowModelMutex());
    for (QDomElement child = document.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        // A traffic-light connection carries "DatasetName" already; the
        // connection keeps its own and the declared fields after it still
        // come in.
        if (child.tagName() == XMLKey::DATASETNAME && hasField(XMLKey::DATASETNAME))
            continue;
        if (!addField(FlowObjectField(child)))
            return false;
    }
    return true;
}

} // namespace DVCore
