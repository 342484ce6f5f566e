#include "designer/canvasedit/flowpropertycommands.h"
#include "core/environment/envmanager.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/flowabstractitem.h"
#include "designer/canvas/flowconnectionitem.h"
#include "core/flow/scriptpackagemanager.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/canvasedit/flowstructurecommands.h"
#include "designer/flowmanager/flowview.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertycollection.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QMessageBox>
#include <QTemporaryDir>

namespace Omvika {

namespace {

const QString kName = QStringLiteral("Name");
const QString kInline = QStringLiteral("inline");

QString tr(const char *text)
{
    return QCoreApplication::translate("Omvika::FlowPropertyChangeCommand", text);
}

void refreshPropertiesPane()
{
    if (CanvasServices::instance().refreshPropertiesPane)
        CanvasServices::instance().refreshPropertiesPane();
}

void reloadPropertiesPane(GuiLib::IProperty *properties)
{
    const auto &load = CanvasServices::instance().loadProperties;
    if (!load)
        return;
    load(nullptr);
    load(properties);
}

const QString kScriptPackage = QStringLiteral("ScriptPackage");
const QString kScriptElement = QStringLiteral("ScriptElement");

// Packages are unpacked where no other user can swap their files.
bool isValidPackage(const QString &package, const QTemporaryDir &unpacked)
{
    return !package.isEmpty() && unpacked.isValid()
           && DVCore::ScriptPackageManager::isValidPackage(package, unpacked.path());
}

// The text of the one element `name` anywhere in the declaration; empty
// when there is none or more than one.
QString declared(const QDomDocument &declaration, const QString &name)
{
    const QDomNodeList found = declaration.elementsByTagName(name);
    return found.size() == 1 ? found.at(0).toElement().text() : QString();
}

QDomDocument elementDeclaration(const QString &package, const QString &base)
{
    bool ok = false;
    QDomDocument document;
    document.setContent(DVCore::ScriptPackageManager::getDeclarationElementText(package, base, &ok));
    return document;
}

QString connectionDeclaration(const QString &package, const QString &base)
{
    bool ok = false;
    return DVCore::ScriptPackageManager::getDeclarationConnectionText(package, base, &ok);
}

} // namespace

bool needsPaneReload(GuiLib::IProperty *property, const QString &oldSubType,
                     const QString &newSubType, bool firstRun)
{
    return !firstRun && property->managesSubType() && oldSubType != newSubType
           && (oldSubType == kInline || newSubType == kInline);
}

// ---- element and connection properties

FlowPropertyChangeCommand::FlowPropertyChangeCommand(GuiLib::IProperty *property, FlowView *view)
    : QUndoCommand(tr("Property Change"))
    , m_oldValue(property->prevValue())
    , m_newValue(property->value())
    , m_oldSubType(property->prevSubType())
    , m_newSubType(property->subType())
    , m_pProperty(property)
    , m_pView(view)
{
    if (m_oldValue.toString() == m_newValue.toString()
        && property->tag() == QLatin1String("ScriptPackage"))
        setText(tr("Reload Script Package"));
    const QMap<QString, QString> related = property->pendingRelatedValues();
    if (!related.isEmpty() && property->parent()) {
        for (auto it = related.cbegin(); it != related.cend(); ++it) {
            GuiLib::IProperty *sibling = GuiLib::IProperty::findProperty(property->parent(), it.key());
            if (!sibling)
                continue;
            m_newRelatedValues.insert(sibling, it.value());
            m_oldRelatedValues.insert(sibling, sibling->value().toString());
        }
    }
    property->setPendingRelatedValues({});
}

FlowPropertyChangeCommand::~FlowPropertyChangeCommand()
{
    qDeleteAll(m_removeCommands);
    qDeleteAll(m_addCommands);
    // The set the item does not show now is the command's own.
    GuiLib::deleteEachOnce(m_scriptPropertiesSwapped ? m_oldScriptProperties
                                                      : m_newScriptProperties);
}

FlowAbstractItem *FlowPropertyChangeCommand::owner() const
{
    return dynamic_cast<FlowAbstractItem *>(m_pProperty->propertyParent());
}

void FlowPropertyChangeCommand::perform(const QVariant &value, const QString &subType,
                                        const QString &name,
                                        const QMap<GuiLib::IProperty *, QString> &relatedValues)
{
    m_pProperty->setValue(value, true, false);
    m_pProperty->setSubType(subType);
    auto *generic = dynamic_cast<GuiLib::GenericProperty *>(m_pProperty);
    const bool cdata = generic && generic->saveAsCDATA();
    FlowAbstractItem *item = owner();
    if (!item)
        return;
    const bool automaticName = item->isNameAutomanaging();
    DVCore::FlowObject &object = *item->flowObject();
    const QString tag = m_pProperty->tag();
    const QString text = value.toString();
    DVCore::FlowObjectField field = object.getField(tag, true);
    if (!field.isNull()) {
        field.setProperty(QStringLiteral("Subtype"), subType);
        field.setValue(text, cdata);
    }
    m_pView->saveFlow(true);
    const QString type = item->itemType();
    if (type == QLatin1String("TrafficLight") && tag == QLatin1String("TrafficType"))
        item->updateItemFeatures(false, true, false, false, false, false);
    if (type == QLatin1String("Folder") && tag == QLatin1String("StripUnikName") && !field.isNull()) {
        field.setProperty(QStringLiteral("ValueIsAutomanaged"), QStringLiteral("No"));
        field.setProperty(QStringLiteral("UserManagedValue"), text);
        m_pView->saveFlow(true);
    }
    QString newName = name;
    if (m_firstRun && automaticName) {
        m_oldName = object.getField(kName).getValue();
        m_newName = m_oldName;
        if (tag == QLatin1String("Path") && text != QLatin1String("#automanaged#"))
            m_newName = m_pView->generateElementName(object, QString());
        newName = m_newName;
    }
    if (m_oldName != m_newName) {
        DVCore::FlowObjectField nameField = object.getField(kName, true);
        if (!nameField.isNull())
            nameField.setValue(newName);
        m_pView->saveFlow(true);
        if (GuiLib::IProperty *nameProperty = GuiLib::IProperty::findProperty(item->properties(), kName))
            nameProperty->setValue(newName, true, false);
        refreshPropertiesPane();
    }
    if (!relatedValues.isEmpty()) {
        for (auto it = relatedValues.cbegin(); it != relatedValues.cend(); ++it) {
            it.key()->setValue(it.value(), true, false);
            DVCore::FlowObjectField sibling = object.getField(it.key()->tag(), true);
            if (!sibling.isNull())
                sibling.setValue(it.value());
        }
        m_pView->saveFlow(true);
    }
    item->updateItemFeatures(tag == QLatin1String("Hold"), false, false, false, true, true);
}

void FlowPropertyChangeCommand::checkMixedInlines()
{
    FlowAbstractItem *item = owner();
    if (item && needsPaneReload(m_pProperty, m_oldSubType, m_newSubType, m_firstRun))
        reloadPropertiesPane(item->properties());
}

void FlowPropertyChangeCommand::revalidate(bool redo)
{
    FlowAbstractItem *item = owner();
    if (!item)
        return;
    const QString tag = m_pProperty->tag();
    if (redo && tag == QLatin1String("ScriptPackage") && item->itemType() == QLatin1String("ScriptElement"))
        item->validateItem(true, true, QString());
    else
        item->validateItem(true, false, tag);
    if (tag == QLatin1String("TrafficType") && item->itemType() == QLatin1String("TrafficLight")) {
        if (auto *connection = dynamic_cast<FlowConnectionItem *>(item))
            connection->sourceItem()->validateItem(false, true, QString());
    }
}

void FlowPropertyChangeCommand::redo()
{
    checkMixedInlines();
    perform(m_newValue, m_newSubType, m_newName, m_newRelatedValues);
    FlowAbstractItem *item = owner();
    if (item && item->itemType() == kScriptElement && m_pProperty->tag() == kScriptPackage)
        processScriptElementProperties(item, m_newValue.toString(), true);
    revalidate(true);
    m_firstRun = false;
}

void FlowPropertyChangeCommand::undo()
{
    checkMixedInlines();
    perform(m_oldValue, m_oldSubType, m_oldName, m_oldRelatedValues);
    FlowAbstractItem *item = owner();
    if (item && item->itemType() == kScriptElement && m_pProperty->tag() == kScriptPackage)
        processScriptElementProperties(item, m_oldValue.toString(), false);
    revalidate(false);
}

void FlowPropertyChangeCommand::processScriptElementProperties(FlowAbstractItem *item,
                                                               const QString &packagePath,
                                                               bool isRedo)
{
    auto *element = dynamic_cast<FlowElementItem *>(item);
    if (!element)
        return;
    const QList<FlowAbstractItem *> selection = m_pView->selectedItems();
    m_pView->setSelectedItems({});
    DVCore::FlowObject &object = *item->flowObject();
    QTemporaryDir unpacked;
    const bool valid = isValidPackage(packagePath, unpacked);
    const bool firstRun = m_scriptFirstRun && isRedo;
    if (firstRun)
        m_nameBeforeInjection = object.getField(kName).getValue();
    if (valid || packagePath.isEmpty())
        object.injectScriptProperties(packagePath,
                                      ResourcesManager::getElementDefaultsXML(kScriptElement),
                                      unpacked.path());
    GuiLib::PropertyCollection *set = item->properties();
    if (firstRun) {
        m_nameAfterInjection = object.getField(kName).getValue();
        for (int i = 0; i < set->propertyCount(false); ++i) {
            GuiLib::IProperty *property = set->propertyAt(i, false);
            if (property->tag() != kName && property->tag() != kScriptPackage)
                m_oldScriptProperties.append(property);
        }
        if (valid || packagePath.isEmpty()) {
            GuiLib::PropertyCollection built(&object, QString(), item);
            QList<GuiLib::IProperty *> all;
            for (int i = 0; i < built.propertyCount(false); ++i)
                all.append(built.propertyAt(i, false));
            built.removeAllProperties();
            for (GuiLib::IProperty *property : std::as_const(all)) {
                if (property->tag() == kName || property->tag() == kScriptPackage) {
                    delete property;
                    continue;
                }
                property->setReceiver(m_pView, SLOT(propertyChangedHandler()), true);
                m_newScriptProperties.append(property);
            }
        }
        const auto connectionsOf = [](const QMap<QString, FlowConnectionItem *> &map) {
            QList<FlowConnectionItem *> list;
            for (FlowConnectionItem *connection : map)
                list.append(connection);
            return list;
        };
        const QList<FlowConnectionItem *> incoming = connectionsOf(element->m_incomingConnections);
        const QList<FlowConnectionItem *> outgoing = connectionsOf(element->m_outgoingConnections);
        const auto removeAll = [this](const QList<FlowConnectionItem *> &connections) {
            for (FlowConnectionItem *connection : connections)
                m_removeCommands.append(new FlowElementsRemoveCommand(m_pView, {connection}));
        };
        if (m_oldValue.toString() == m_newValue.toString()) {
            if (object.getField(QStringLiteral("IncomingConnections")).getValue()
                == QLatin1String("No"))
                removeAll(incoming);
            removeAll(outgoing);
            const QString outgoingRule = object.getField(QStringLiteral("OutgoingConnections")).getValue();
            if (outgoingRule != QLatin1String("No")) {
                const QString type = object.getField(QStringLiteral("ConnectionType")).getValue();
                // element->m_outgoingConnections is keyed by id: ascending as text.
                for (FlowConnectionItem *connection : outgoing) {
                    const DVCore::FlowObject *link = connection->flowObject();
                    auto *add = new FlowAddConnectionCommand(
                        m_pView, link->getField(QStringLiteral("Sourceobject")).getValue(),
                        link->getField(QStringLiteral("Destobject")).getValue(), type);
                    if (add->m_Refused) {
                        delete add;
                        continue;
                    }
                    m_addCommands.append(add);
                    if (outgoingRule == QLatin1String("One"))
                        break;
                }
            }
        } else {
            bool incomingKept = true;
            bool outgoingKept = true;
            checkScriptElementConnections(m_oldValue.toString(), m_newValue.toString(),
                                          &incomingKept, &outgoingKept);
            if (!incomingKept)
                removeAll(incoming);
            if (!outgoingKept)
                removeAll(outgoing);
        }
        m_scriptFirstRun = false;
    }
    item->updateItemFeatures(true, false, false, false, false, false);
    const QList<GuiLib::IProperty *> &leaving = isRedo ? m_oldScriptProperties : m_newScriptProperties;
    const QList<GuiLib::IProperty *> &coming = isRedo ? m_newScriptProperties : m_oldScriptProperties;
    for (GuiLib::IProperty *property : leaving)
        set->removeProperty(property);
    for (GuiLib::IProperty *property : coming)
        set->addProperty(property);
    m_scriptPropertiesSwapped = isRedo;
    const QString name = isRedo ? m_nameAfterInjection : m_nameBeforeInjection;
    if (GuiLib::IProperty *nameProperty = GuiLib::IProperty::findProperty(set, kName))
        nameProperty->setValue(name, true, false);
    if (!isRedo)
        object.getField(kName, true).setValue(m_nameBeforeInjection);
    m_pView->saveFlow(true);
    for (FlowElementsRemoveCommand *remove : std::as_const(m_removeCommands)) {
        if (isRedo)
            remove->redo();
        else
            remove->undo();
    }
    for (FlowAddConnectionCommand *add : std::as_const(m_addCommands)) {
        if (isRedo)
            add->redo();
        else
            add->undo();
    }
    m_pView->setSelectedItems(selection);
}

void FlowPropertyChangeCommand::checkScriptElementConnections(const QString &oldPackage,
                                                              const QString &newPackage,
                                                              bool *incomingKept,
                                                              bool *outgoingKept)
{
    *incomingKept = true;
    *outgoingKept = true;
    QTemporaryDir unpacked;
    if (!isValidPackage(oldPackage, unpacked) || !isValidPackage(newPackage, unpacked)) {
        *incomingKept = false;
        *outgoingKept = false;
        return;
    }
    const QString base = unpacked.path();
    if (connectionDeclaration(oldPackage, base) != connectionDeclaration(newPackage, base))
        *outgoingKept = false;
    const QDomDocument before = elementDeclaration(oldPackage, base);
    const QDomDocument after = elementDeclaration(newPackage, base);
    const auto differs = [&](const char *name) {
        return declared(before, QString::fromLatin1(name)) != declared(after, QString::fromLatin1(name));
    };
    if (differs("IncomingConnections"))
        *incomingKept = false;
    if (differs("ConnectionType") || differs("OutgoingConnections"))
        *outgoingKept = false;
}

// ---- flow properties

FlowMainPropertyChangeCommand::FlowMainPropertyChangeCommand(GuiLib::IProperty *property,
                                                             FlowView *view)
    : QUndoCommand(tr("Property Change"))
    , m_oldValue(property->prevValue())
    , m_newValue(property->value())
    , m_oldSubType(property->prevSubType())
    , m_newSubType(property->subType())
    , m_pProperty(property)
    , m_pView(view)
{
}

void FlowMainPropertyChangeCommand::checkMixedInlines()
{
    if (needsPaneReload(m_pProperty, m_oldSubType, m_newSubType, m_firstRun))
        reloadPropertiesPane(m_pView->flowProperties());
}

void FlowMainPropertyChangeCommand::perform(const QVariant &value)
{
    m_pProperty->setValue(value, true, false);
    const QString tag = m_pProperty->tag();
    CanvasServices &services = CanvasServices::instance();
    QString takenName;
    if (tag == kName) {
        const QString base =
            DVCore::FileManager::fixupUnallowedSymbols(m_pProperty->value().toString(), false, true)
                .trimmed();
        const QList<FlowView *> views = services.flowViews ? services.flowViews() : QList<FlowView *>();
        const QString candidate = FlowView::freeFlowName(base, views, m_pView);
        if (candidate != base)
            takenName = base;
        m_pProperty->setValue(candidate, true, false);
    }
    DVCore::FlowObject header = m_pView->flowDocument().getHeader();
    DVCore::FlowObjectField field = header.getField(tag);
    if (field.isNull())
        field = header.createField(tag);
    const QString previous = field.getValue();
    field.setValue(m_pProperty->value().toString());
    m_pView->saveFlow(true);
    if (tag == kName) {
        QString reply;
        const bool accepted = services.submitFlowName && services.submitFlowName(m_pView, &reply);
        if (!accepted) {
            m_pProperty->setValue(previous, true, false);
            m_pView->flowDocument().getHeader().getField(tag).setValue(previous);
            m_pView->saveFlow(true);
        } else if (!reply.isEmpty()) {
            m_pView->updateFlowBody(reply, false);
        }
        if (services.refreshFlowsPane)
            services.refreshFlowsPane();
        if (!accepted) {
            QMessageBox::warning(
                services.mainWindow,
                QCoreApplication::translate("Omvika::FlowMainPropertyChangeCommand",
                                            "Flow name rejected"),
                QCoreApplication::translate(
                    "Omvika::FlowMainPropertyChangeCommand",
                    "The given flow name has been rejected by %1 service. Original name "
                    "restored. See the log messages for more details.")
                    .arg(DVCore::EnvManager::appName08(DVCore::ProductCustom)),
                QMessageBox::Ok);
        } else if (!takenName.isEmpty() && m_firstRun) {
            FlowView::tellNameTaken(services.mainWindow, takenName, m_pView->flowName());
        }
    }
    emit propertyChanged(tag == QLatin1String("ImagePath") || tag == QLatin1String("HeaderImagePath"));
}

void FlowMainPropertyChangeCommand::redo()
{
    checkMixedInlines();
    perform(m_newValue);
    m_firstRun = false;
}

void FlowMainPropertyChangeCommand::undo()
{
    checkMixedInlines();
    perform(m_oldValue);
}

} // namespace Omvika
