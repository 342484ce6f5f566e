/*
 * Implements the items of a script package's declaration tree: one for the basic properties, roots
 * for two sections, and nested items for user-defined properties. Items with properties hold a
 * flow object cloned from a template and a property collection made over it; the collection
 * carries the live values, and the flow object is rebuilt from it on request. Edits reach
 * propertyChangedHandler, which picks rules by item type and passes the effects to the tree,
 * fixture and window. Saving reads the collection into XML, a manifest or flow object fields;
 * loading writes it back mostly through silent sets, so change rules don't run on half-loaded
 * items.
 */
#include "scripter/declaration/declarationitem.h"
#include "core/environment/encode.h"
#include "core/environment/logging.h"
#include "core/files/fileautocleaner.h"
#include "core/files/filehandler.h"
#include "core/flow/editornames.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/scriptpackagemanifest.h"
#include "guilib/property/genericproperty.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertycollection.h"
#include "scripter/declaration/declaration.h"
#include "scripter/declaration/declarationtree.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/applescriptcompiler.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/test/entrypointsrunner.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTreeWidgetItemIterator>
#include <memory>

namespace Scripter {

namespace {

const char *const kDefaultIcon = ":/Images/Ui_scripter/img_ScriptDefault.png";
const char *const kBallIcon = ":/Images/Ui_scripter/img_BallGreen.png";
// The position in this list is the slot number used throughout. Slot 0 has companion tags without
// a suffix, while slot k uses the suffix k + 1: index 2, "ThirdEditor", goes with
// "MessageForStringList3". Reordering the list would pair editors with the wrong companions.
const QStringList kSlotTags = {QStringLiteral("Editor"), QStringLiteral("SecondEditor"),
                               QStringLiteral("ThirdEditor"), QStringLiteral("FourthEditor"),
                               QStringLiteral("FifthEditor")};
// The name the compiled AppleScript addresses the server by.
const char *const kServerApplication = "Lomvard_Service";

// A null property reads as an empty string, so a caller that must tell a missing property from an
// empty one has to go through find() instead.
QString textOf(GuiLib::IProperty *property)
{
    return property ? property->value().toString() : QString();
}

// Accepts a null collection, which is what the section roots have, and an empty tag. Both give
// null, so value() and setSilently() work on items of every type without checks of their own.
GuiLib::IProperty *find(GuiLib::PropertyCollection *collection, const QString &tag)
{
    return collection && !tag.isEmpty() ? GuiLib::IProperty::findProperty(collection, tag) : nullptr;
}

QString valueOf(GuiLib::PropertyCollection *collection, const QString &tag)
{
    return textOf(find(collection, tag));
}

// Whether some item of the tree, at any level, shows exactly `name`.
bool nameInTree(QTreeWidget *tree, const QString &name)
{
    // Without a tree each name counts as free, so the loops that look for an unused name end on
    // their first candidate.
    if (!tree)
        return false;
    // Compares the text shown in column 0, not the Tag property, and respects case. An item not
    // yet attached to the tree is not visited.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == name)
            return true;
    }
    return false;
}

// Null until the window has a declaration pane; callers pass the result straight to nameInTree,
// which copes with that.
QTreeWidget *declarationTree(ScripterWindow *window)
{
    return window && window->declaration() ? window->declaration()->tree() : nullptr;
}

Fixture *fixtureOf(ScripterWindow *window)
{
    return window ? window->fixture() : nullptr;
}

bool isPropertyKind(int kind)
{
    return kind == DeclElementProperty || kind == DeclConnectionProperty;
}

// The attributes the editor choices of one user property give, in the
// order they are set (a later setting of a name replaces an earlier one).
struct EditorDescription
{
    // Applied front to back with setAttribute or setProperty. When two slots both give
    // "StringListMes", the one from the higher slot therefore remains.
    QList<QPair<QString, QString>> attributes;
    // Set when a slot uses the external editor and its ExternalApplication property exists but is
    // empty. Only the XML form of setMultipleEditor looks at it.
    bool missingApplication = false;
};

// Merges the five editor slots into one Editor list and one Type, plus the extra attributes some
// editors need. If slot 0 gives the pair inline/number and slot 1 gives stringlist/string, the
// result is Type "number", Editor "inline;stringlist" and the StringListMes taken from
// "MessageForStringList2".
EditorDescription describeEditors(GuiLib::PropertyCollection *properties)
{
    EditorDescription out;
    QStringList editors;
    QString type;
    for (int slot = 0; slot < kSlotTags.size(); ++slot) {
        const EditorPair pair = Declaration::getEditorPair(properties, kSlotTags.at(slot));
        const QString suffix = slot == 0 ? QString() : QString::number(slot + 1);
        // An editor chosen in two slots is listed once, at its first position. Its companion
        // attributes are still collected for both slots.
        if (!pair.m_Editor.isEmpty() && !editors.contains(pair.m_Editor))
            editors << pair.m_Editor;
        if (!pair.m_Type.isEmpty()) {
            // The type of a later slot replaces the earlier one unless the earlier one is
            // specific. A "string" gives way to "number", but "number" or an "enum:..." type stays
            // whatever the following slots say.
            static const QStringList sticky = {QStringLiteral("password"), QStringLiteral("number"),
                                               QStringLiteral("time"), QStringLiteral("bool")};
            if (!sticky.contains(type) && !type.contains(QLatin1String("enum")))
                type = pair.m_Type;
        }
        // Copies nothing when the companion property doesn't exist, but does write an attribute
        // for one that exists and is empty.
        auto copy = [&](const QString &prefix, const QString &attribute) {
            if (GuiLib::IProperty *property = find(properties, prefix + suffix))
                out.attributes.append({attribute, textOf(property)});
        };
        // Opaque is written only for "Yes". Its absence is the stored form of "No", and
        // createInjectedPropertiesFromDeclaration reads it back that way.
        if (pair.m_Editor == QLatin1String("choosefile")) {
            if (valueOf(properties, QStringLiteral("IncludeFileForExport") + suffix) == QLatin1String("Yes"))
                out.attributes.append({QStringLiteral("Opaque"), QStringLiteral("true")});
        } else if (pair.m_Editor == QLatin1String("stringlist")) {
            copy(QStringLiteral("MessageForStringList"), QStringLiteral("StringListMes"));
        } else if (pair.m_Editor == QLatin1String("askplugin")) {
            copy(QStringLiteral("MessageForSelectFromLibrary"), QStringLiteral("SelectFromLibMes"));
        } else if (pair.m_Editor == QLatin1String("askplugin2")) {
            copy(QStringLiteral("MessageForSelectManyFromLibrary"), QStringLiteral("SelectManyFromLibMes"));
        } else if (pair.m_Editor == QLatin1String("external")) {
            if (GuiLib::IProperty *application = find(properties, QStringLiteral("ExternalApplication") + suffix)) {
                // An empty application is recorded and still written as an empty attribute, so the
                // description stays complete while the caller decides whether to report it.
                if (textOf(application).isEmpty())
                    out.missingApplication = true;
                out.attributes.append({QStringLiteral("ExternalApplication"), textOf(application)});
            }
            copy(QStringLiteral("ExternalArgForNew"), QStringLiteral("ExternalArgForNew"));
            copy(QStringLiteral("ExternalArgForEdit"), QStringLiteral("ExternalArgForEdit"));
            // The external editor sets this unconditionally, unlike the file chooser, which
            // depends on a property.
            out.attributes.append({QStringLiteral("Opaque"), QStringLiteral("true")});
        }
    }
    // With no editor in any slot the property becomes a plain inline string. This overrides a type
    // that a slot may have given without an editor.
    if (editors.isEmpty()) {
        editors << QStringLiteral("inline");
        type = QStringLiteral("string");
    }
    out.attributes.append({QStringLiteral("Type"), type});
    out.attributes.append({QStringLiteral("Editor"), editors.join(QLatin1Char(';'))});
    return out;
}

// A null parent gives a null element, so lookups inside a section that the document lacks need no
// separate check.
QDomElement firstChildNamed(const QDomElement &parent, const QString &name)
{
    return parent.isNull() ? QDomElement() : parent.firstChildElement(name);
}

// Works on the first child only; attributes and any later children are kept. An element without
// children simply gains a text node.
void replaceText(QDomElement &element, const QString &value)
{
    QDomNode first = element.firstChild();
    if (!first.isNull())
        element.removeChild(first);
    element.appendChild(element.ownerDocument().createTextNode(value));
}

} // namespace

// --- construction --------------------------------------------------------------------

DeclarationItem::DeclarationItem(ScripterWindow *window, DeclItemType kind, QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent, int(kind))
    , m_pWindow(window)
{
    // The base constructor has already set type(), which createEmptyProperties switches on, and
    // has attached the item to its parent. Its text is still empty then, so it can't clash with
    // the generated name.
    createEmptyProperties();
}

// Makes a top-level item, the last one in the tree.
DeclarationItem::DeclarationItem(ScripterWindow *window, DeclItemType kind, QTreeWidget *tree)
    : QTreeWidgetItem(tree, int(kind))
    , m_pWindow(window)
{
    createEmptyProperties();
}

// Makes a detached item, which belongs to the caller until it is put into a tree. The generated
// name is nevertheless checked against the window's declaration tree.
DeclarationItem::DeclarationItem(ScripterWindow *window, DeclItemType kind)
    : QTreeWidgetItem(int(kind))
    , m_pWindow(window)
{
    createEmptyProperties();
}

// Deep copy of an item and its descendants. The destination decides the kind: under the element
// root or an element property the copy is an element property, anywhere else, including a null
// parent, it is a connection property. Pasting into the other section thus converts the item. The
// parent isn't given to the base constructor, since attaching is left until the copy is filled.
DeclarationItem::DeclarationItem(DeclarationItem *source, QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent && (parent->type() == DeclElementRoot || parent->type() == DeclElementProperty)
                          ? int(DeclElementProperty)
                          : int(DeclConnectionProperty))
    , m_pWindow(source->m_pWindow)
{
    // Only the children the source has now are copied: a copy pasted under
    // its own source must not copy itself.
    QList<DeclarationItem *> children;
    for (int i = 0; i < source->childCount(); ++i) {
        if (auto *child = dynamic_cast<DeclarationItem *>(source->child(i)))
            children << child;
    }
    // A copy of "Argument1" is named "Argument1_Copy"; if that is taken, "Argument1_Copy1", then
    // "Argument1_Copy2" and so on, until the tree shows no such name.
    const QString base = source->text(0) + QObject::tr("_Copy");
    QString candidate = base;
    QTreeWidget *tree = declarationTree(m_pWindow);
    for (int n = 1; nameInTree(tree, candidate); ++n)
        candidate = base + QString::number(n);
    setText(0, candidate);
    setIcon(0, source->icon(0));
    setToolTip(0, source->toolTip(0));
    // getFlowObject rebuilds the source's flow object from its collection first, so the clone
    // contains the values as currently edited. The clone belongs to the new item, which deletes it
    // in its destructor.
    if (DVCore::FlowObject *sourceObject = source->getFlowObject()) {
        m_pFlowObject = sourceObject->clone();
        if (m_pFlowObject && !m_pFlowObject->isNull()) {
            makeCollection();
            // The cloned values still hold the source's tag and name. Both are replaced so that
            // Tag agrees with the text shown in the tree.
            setSilently(QStringLiteral("Tag"), candidate);
            setSilently(QStringLiteral("Name"), candidate);
        }
    }
    // Must come before the children are copied: their search for free names goes through the tree
    // and sees the names copied so far only if this item is already part of it.
    if (parent)
        parent->addChild(this);
    // Each child attaches itself to this item and takes its kind from it, so the pointer needn't
    // be kept and the whole branch ends up with one kind.
    for (DeclarationItem *child : std::as_const(children))
        new DeclarationItem(child, this);
}

// Fills the item from a stored element rather than with a generated name. The base constructor
// appends it to the parent, so reading elements in document order keeps that order in the tree.
DeclarationItem::DeclarationItem(ScripterWindow *window, const QDomNode &node, DeclItemType kind,
                                 QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent, int(kind))
    , m_pWindow(window)
{
    createInjectedPropertiesFromDeclaration(node);
}

// The collection is deleted before the flow object it was made over. Child items are deleted by
// the QTreeWidgetItem destructor.
DeclarationItem::~DeclarationItem()
{
    // Whoever deletes an item first takes its properties off the pane.
    delete m_pPropertyCollection;
    m_pPropertyCollection = nullptr;
    delete m_pFlowObject;
    m_pFlowObject = nullptr;
}

bool DeclarationItem::isPropertyItem() const
{
    return isPropertyKind(type());
}

// Needs a flow object that is neither null nor isNull(), and no collection in place, because an
// existing one would not be deleted here. The handler is connected by its name, so it has to
// remain a Qt slot with that exact signature.
void DeclarationItem::makeCollection()
{
    m_pPropertyCollection = new GuiLib::PropertyCollection(m_pFlowObject, QString(), this);
    m_pPropertyCollection->setReceiver(this, SLOT(propertyChangedHandler()), true);
}

// Gives a new item its flow object, name, icon and collection according to type(). The section
// roots get a name and icon but neither flow object nor collection, so value() returns an empty
// string for them.
void DeclarationItem::createEmptyProperties()
{
    QString name;
    QString icon;
    QString toolTip;
    switch (type()) {
    case DeclBasicProperties:
        m_pFlowObject = createFlowObject(QStringLiteral("BasicScriptProperties"));
        // The window number tells unsaved packages in different windows apart: window 3 gives
        // "WendroScript3". Without a window the number is 0.
        name = QStringLiteral("WendroScript") + QString::number(m_pWindow ? m_pWindow->windowNumber() : 0);
        icon = QString::fromLatin1(kDefaultIcon);
        toolTip = QObject::tr("Basic script properties");
        break;
    case DeclElementRoot:
        name = QObject::tr("Flow Element Properties");
        icon = QStringLiteral(":/Images/Ui_scripter/img_App.png");
        toolTip = QObject::tr("Definitions for properties added to script flow element");
        break;
    case DeclConnectionRoot:
        name = QObject::tr("Outgoing Connections Properties");
        icon = QStringLiteral(":/Images/Ui_scripter/img_Connect.png");
        toolTip = QObject::tr("Definitions for properties added to outgoing connections");
        break;
    case DeclElementProperty:
    case DeclConnectionProperty: {
        m_pFlowObject = createFlowObject(QStringLiteral("InjectedProperties"));
        Declaration *pane = m_pWindow ? m_pWindow->declaration() : nullptr;
        QTreeWidget *tree = declarationTree(m_pWindow);
        int guard = 0;
        // With a pane, each round takes a new number from it until the tree shows no such name;
        // guard ends the search after a million rounds. Without a pane there is no tree either, so
        // the first round settles on number 0.
        do {
            const int n = pane ? pane->takeArgumentNumber() : guard;
            name = QObject::tr("Argument%1").arg(n);
        } while (nameInTree(tree, name) && ++guard < 1000000);
        icon = QString::fromLatin1(kBallIcon);
        break;
    }
    default:
        name = QObject::tr("unknown item");
        icon = QStringLiteral(":/Images/Ui_scripter/img_Temp.png");
        toolTip = QObject::tr("unknown item");
        break;
    }
    setText(0, name);
    setIcon(0, QIcon(icon));
    setToolTip(0, toolTip);
    // A template that could not be read leaves the item without a collection; the setSilently
    // calls below then do nothing.
    if (m_pFlowObject && !m_pFlowObject->isNull())
        makeCollection();
    // Silent, because running the change rules here would notify the fixture and mark the window
    // modified just for creating an item.
    if (type() == DeclBasicProperties) {
        setSilently(QStringLiteral("Name"), name);
    } else if (isPropertyItem()) {
        setSilently(QStringLiteral("Tag"), name);
        setSilently(QStringLiteral("Name"), name);
    }
}

// Hands out a clone of one of two templates, which the caller must delete. The result is null for
// an unknown kind name or when the template can't be made.
DVCore::FlowObject *DeclarationItem::createFlowObject(const QString &kindName)
{
    // The parsed templates live as long as the process, in one flow.
    static std::unique_ptr<DVCore::Flow> source;
    static DVCore::FlowObject basic;
    static DVCore::FlowObject injected;
    if (!source) {
        ScripterResources::initialize();
        source.reset(DVCore::Flow::createEmptyFlow(QString()));
    }
    // Tested on each call rather than once, so a template that came out null the first time is
    // tried again later.
    if (basic.isNull())
        basic = source->createFromXml(ScripterResources::getElementDefaultsXML(QStringLiteral("BasicScriptProperties")));
    if (injected.isNull())
        injected = source->createFromXml(ScripterResources::getElementDefaultsXML(QStringLiteral("InjectedProperties")));
    if (kindName == QLatin1String("BasicScriptProperties"))
        return basic.isNull() ? nullptr : basic.clone();
    if (kindName == QLatin1String("InjectedProperties"))
        return injected.isNull() ? nullptr : injected.clone();
    return nullptr;
}

// Rebuilds the flow object from the live collection. Each call deletes the previous object, so a
// pointer kept from an earlier call is no longer valid. The item keeps ownership, and a caller
// that wants a lasting object has to clone it, as the copy constructor does. Section roots return
// null.
DVCore::FlowObject *DeclarationItem::getFlowObject()
{
    QString name;
    if (type() == DeclBasicProperties)
        name = QStringLiteral("BasicScriptProperties");
    else if (isPropertyItem())
        name = QStringLiteral("InjectedProperties");
    else
        return nullptr;
    delete m_pFlowObject;
    m_pFlowObject = createFlowObject(name);
    // Without a collection the fresh clone is returned with the template's defaults.
    if (!m_pFlowObject || !m_pPropertyCollection)
        return m_pFlowObject;
    // A property whose tag has no field in the template is dropped. The subtype travels with the
    // value, since the fresh clone knows only the template's own.
    auto store = [this](GuiLib::IProperty *property) {
        DVCore::FlowObjectField field = m_pFlowObject->getField(property->tag(), true);
        if (field.isNull())
            return;
        field.setValue(property->value().toString(), false);
        field.setProperty(QStringLiteral("Subtype"), property->subType());
    };
    // Visits the top level and, for a group, its members too. The group itself is also passed to
    // store, where it has an effect only if a field carries its tag.
    for (int i = 0; i < m_pPropertyCollection->propertyCount(false); ++i) {
        GuiLib::IProperty *top = m_pPropertyCollection->propertyAt(i, false);
        if (auto *group = qobject_cast<GuiLib::IPropertyGroup *>(top)) {
            for (int j = 0; j < group->propertyCount(true); ++j)
                store(group->propertyAt(j, true));
        }
        store(top);
    }
    return m_pFlowObject;
}

// Empty both for a missing property and for an empty one; getPropertyValue keeps the two apart.
QString DeclarationItem::value(const QString &tag) const
{
    return valueOf(m_pPropertyCollection, tag);
}

// Writes a value without going through propertyChangedHandler. The change rules rely on this to
// correct a value without calling themselves again, and loading relies on it to set values in any
// order. A tag the collection lacks is ignored.
void DeclarationItem::setSilently(const QString &tag, const QString &value)
{
    if (GuiLib::IProperty *property = find(m_pPropertyCollection, tag))
        property->setValue(value, true, false);
}

// An invalid QVariant means that the item has no such property, whereas a property that exists but
// is empty gives its own empty value.
QVariant DeclarationItem::getPropertyValue(const QString &tag) const
{
    if (type() != DeclBasicProperties && !isPropertyItem())
        return QVariant();
    GuiLib::IProperty *property = find(m_pPropertyCollection, tag);
    return property ? property->value() : QVariant();
}

// True means the property was found, not that the value stayed. With silent off the change rules
// run as they do for a user's edit and may put back another value, for instance when a Tag is
// already in use.
bool DeclarationItem::setPropertyValue(const QString &tag, const QString &value, bool silent)
{
    if (type() != DeclBasicProperties && !isPropertyItem())
        return false;
    GuiLib::IProperty *property = find(m_pPropertyCollection, tag);
    if (!property)
        return false;
    property->setValue(value, silent, false);
    return true;
}

bool DeclarationItem::isIncludeScript(const QString &tag) const
{
    return value(tag) == QLatin1String("Yes");
}

QString DeclarationItem::connectionType() const
{
    return value(QStringLiteral("ConnectionType"));
}

QString DeclarationItem::packageName() const
{
    return value(QStringLiteral("Name"));
}

// Turns any text into a name usable as an XML element. "my tag-1" becomes "my_tag_1", "1st"
// becomes "_st" and an empty text becomes "_". Applying it twice changes nothing more, so the save
// methods can call it on names that were already converted. Different texts can end up equal, as
// "a b" and "a-b" do, so uniqueness has to be tested on the result.
QString DeclarationItem::checkCompatibility(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c.isLetterOrNumber() ? c : QLatin1Char('_');
    // XML reserves names that begin with these three letters in any case. They are overwritten
    // rather than removed: "xmlData" becomes "___Data".
    if (out.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        out.replace(0, 3, QStringLiteral("___"));
    if (out.isEmpty())
        return QStringLiteral("_");
    // An element name can't start with a digit, so the first character is replaced; the length
    // stays the same.
    if (!out.at(0).isLetter())
        out[0] = QLatin1Char('_');
    return out;
}

// --- editor descriptions ---------------------------------------------------------------

void DeclarationItem::setMultipleEditor(GuiLib::PropertyCollection *properties, QDomElement &element,
                                        bool quiet)
{
    // Saving passes quiet as false and gets the missing application logged. updateDefaultEditor
    // passes true, because it runs after each editor choice, when the application may not have
    // been entered yet.
    const EditorDescription description = describeEditors(properties);
    if (description.missingApplication && !quiet)
        log_assert(QStringLiteral("External application has not been chosen"),
                   QStringLiteral("Scripter::setMultipleEditor"));
    for (const auto &attribute : description.attributes)
        element.setAttribute(attribute.first, attribute.second);
}

// Writes the same names and values as the XML form, so a property looks alike in a declaration and
// in a flow object. A missing application is not logged here.
void DeclarationItem::setMultipleEditor(GuiLib::PropertyCollection *properties,
                                        DVCore::FlowObjectField &field)
{
    for (const auto &attribute : describeEditors(properties).attributes)
        field.setProperty(attribute.first, attribute.second);
}

// Replaces the "Default" property by one whose editor and type follow the current editor choices,
// so the user enters the default with the same editor the finished property will have. The scratch
// element only serves to read the merged Editor and Type by name.
void DeclarationItem::updateDefaultEditor()
{
    GuiLib::IProperty *old = find(m_pPropertyCollection, QStringLiteral("Default"));
    if (!old)
        return;
    QDomDocument scratch;
    QDomElement element = scratch.createElement(QStringLiteral("temp"));
    setMultipleEditor(m_pPropertyCollection, element, true);
    GuiLib::IProperty *fresh = GuiLib::IProperty::createProperty(
        element.attribute(QStringLiteral("Editor")), element.attribute(QStringLiteral("Type")), QString(),
        QStringLiteral("Default"), QStringLiteral("Default"), QObject::tr("The default value of the property"),
        QString(), this);
    // The rebuilt property runs the change rules like every other one.
    fresh->setReceiver(this, SLOT(propertyChangedHandler()), true);
    // The position is taken while the old property is still in the collection. The new one goes in
    // at that index and pushes the old one down, and the old one is then removed by pointer, so
    // "Default" keeps its place.
    const int index = m_pPropertyCollection->indexOf(old);
    m_pPropertyCollection->insertProperty(index, fresh);
    m_pPropertyCollection->removeProperty(old);
    // The pane is reloaded before the old property goes away, so that it shows the new object.
    if (m_pWindow && m_pWindow->propertiesPane())
        m_pWindow->propertiesPane()->loadProperties(m_pPropertyCollection);
    // Deleted only when control returns to the event loop, so code still on the call stack can
    // finish with the old property.
    old->deleteLater();
}

// --- change rules ---------------------------------------------------------------------

void DeclarationItem::propertyChangedHandler()
{
    // sender() is set only while a signal is being delivered; a direct call gets null and does
    // nothing.
    auto *changed = qobject_cast<GuiLib::IProperty *>(sender());
    if (!changed || !m_pPropertyCollection)
        return;
    const QString tag = changed->tag();
    // Ignores a property that is no longer the collection's own for its tag. "Default" is let
    // through because updateDefaultEditor exchanges that object.
    if (find(m_pPropertyCollection, tag) != changed && tag != QLatin1String("Default"))
        return;
    if (type() == DeclBasicProperties)
        basicRules(tag);
    else if (isPropertyItem())
        propertyRules(tag);
}

// An empty path restores the default icon in the tree and passes an empty path to the fixture. An
// accepted image is shown and its path handed on. Anything else falls back to the default icon and
// empties the Icon property; warn only decides whether the user is told.
void DeclarationItem::applyIcon(const QString &path, bool warn)
{
    if (path.isEmpty()) {
        setIcon(0, QIcon(QString::fromLatin1(kDefaultIcon)));
        if (Fixture *fixture = fixtureOf(m_pWindow))
            fixture->changeScriptPackageIcon(QString());
        return;
    }
    const QImage image(path);
    // The size must match exactly, so 64x64 is refused rather than scaled. The suffix is compared
    // in lower case, so "logo.PNG" passes.
    if (!image.isNull() && image.size() == QSize(32, 32)
        && QFileInfo(path).suffix().toLower() == QLatin1String("png")) {
        setIcon(0, QIcon(QPixmap::fromImage(image)));
        if (Fixture *fixture = fixtureOf(m_pWindow))
            fixture->changeScriptPackageIcon(path);
        return;
    }
    if (warn)
        QMessageBox::warning(m_pWindow, QObject::tr("Choose icon file"),
                             QObject::tr("Your must choose a PNG image file with a size of exactly 32x32 "
                                         "pixels in the RGB color space !"),
                             QMessageBox::Ok);
    setIcon(0, QIcon(QString::fromLatin1(kDefaultIcon)));
    // Deliberately not silent: emptying the property runs the Icon rule again with an empty path,
    // and that pass resets the fixture. It ends there, because the empty branch sets no property.
    if (GuiLib::IProperty *icon = find(m_pPropertyCollection, QStringLiteral("Icon")))
        icon->setValue(QString(), false, false);
}

void DeclarationItem::basicRules(const QString &tag)
{
    // Properties that decide which fields the outgoing connections receive. A change to one of
    // them makes the fixture renew its connection properties.
    static const QStringList connectionTags = {
        QStringLiteral("ConnectionType"), QStringLiteral("DataSuccess"), QStringLiteral("DataWarning"),
        QStringLiteral("DataError"),      QStringLiteral("LogSuccess"),  QStringLiteral("LogWarning"),
        QStringLiteral("LogError"),       QStringLiteral("IncludeExcludeFolder")};
    static const QStringList includeTags = {QStringLiteral("IncludeJavaScript"), QStringLiteral("IncludeVBScript"),
                                            QStringLiteral("IncludeAppleScript")};
    Fixture *fixture = fixtureOf(m_pWindow);
    if (tag == QLatin1String("Name")) {
        const QString name = value(tag);
        setText(0, name);
        if (fixture)
            fixture->changeScriptPackageName(name);
        if (m_pWindow)
            m_pWindow->updateWindow(false);
    } else if (tag == QLatin1String("Icon")) {
        applyIcon(value(tag), true);
    } else if (connectionTags.contains(tag)) {
        if (fixture)
            fixture->changeInjectConnectProperty();
    } else if (tag == QLatin1String("Password")) {
        // A new password makes the earlier verification worthless. saveBasicPropertiesToManifest
        // accepts a typed password only when both fields are equal, so the user has to repeat it.
        setSilently(QStringLiteral("VerifyPassword"), QString());
    } else if (tag == QLatin1String("VerifyPassword")) {
        // Only the verification is cleared, the password stays. The clearing is silent because an
        // empty value would again differ from the password and bring up the warning a second time.
        if (value(tag) != value(QStringLiteral("Password"))) {
            setSilently(QStringLiteral("VerifyPassword"), QString());
            QMessageBox::warning(m_pWindow, QObject::tr("Password Problem"),
                                 QObject::tr("The verification password you typed in is not the same as your password.\n")
                                     + QObject::tr("Please re-type the password in the 'Verify Password' property"),
                                 QMessageBox::Ok);
        }
    } else if (includeTags.contains(tag)) {
        if (m_pWindow)
            m_pWindow->setScriptTabEnabled();
    }
    // Reached for each tag, including those without a rule above, so any basic change counts as a
    // modification.
    if (m_pWindow)
        m_pWindow->setWindowModified(true);
}

void DeclarationItem::propertyRules(const QString &tag)
{
    // Built once: the six names listed plus four prefixes with the suffixes 2 to 5, 22 tags in
    // all. Each of them can alter the editor, type or message of the "Default" property, which is
    // then rebuilt.
    static const QStringList defaultTags = [] {
        QStringList tags = {QStringLiteral("Editor"), QStringLiteral("SecondEditor"), QStringLiteral("ThirdEditor"),
                            QStringLiteral("FourthEditor"), QStringLiteral("FifthEditor"),
                            QStringLiteral("DropdownItems")};
        for (const char *prefix : {"MessageForStringList", "MessageForSelectFromLibrary",
                                   "MessageForSelectManyFromLibrary", "LiteralEditorName"}) {
            for (int n = 2; n <= 5; ++n)
                tags << QString::fromLatin1(prefix) + QString::number(n);
        }
        return tags;
    }();
    Declaration *pane = m_pWindow ? m_pWindow->declaration() : nullptr;
    if (tag == QLatin1String("Tag")) {
        const QString typed = value(tag);
        const QString checked = checkCompatibility(typed);
        // The converted name is tested, not the typed one, as two different inputs can convert to
        // the same tag. The item still shows its previous tag during the search, so setText has to
        // wait until the name is accepted.
        if (!nameInTree(declarationTree(m_pWindow), checked)) {
            if (checked != typed)
                setSilently(tag, checked);
            setText(0, checked);
        } else {
            // The shown text is the last accepted tag and serves as the value to go back to.
            setSilently(tag, text(0));
            if (pane)
                pane->log(2, QStringLiteral("Tag name '%1' is already used"), checked);
        }
    } else if (defaultTags.contains(tag)) {
        updateDefaultEditor();
    } else if (tag == QLatin1String("DependsOnMaster")) {
        // Qualified because the item is also a QObject, whose parent() is a different thing from
        // the parent in the tree.
        QTreeWidgetItem *parentItem = QTreeWidgetItem::parent();
        if (parentItem) {
            const int index = parentItem->indexOfChild(this);
            // Tree nesting expresses the dependency: "Yes" moves the item under the sibling just
            // before it. With siblings A, B, C, setting it on C makes C the last child of B. The
            // first sibling has nothing before it to depend on, so its value goes back to "No".
            if (value(tag) == QLatin1String("Yes")) {
                if (index == 0) {
                    setSilently(tag, QStringLiteral("No"));
                } else {
                    QTreeWidgetItem *master = parentItem->child(index - 1);
                    // takeChild detaches the item without deleting it. Qt doesn't insert an item
                    // that still has a parent, so this must happen before addChild.
                    parentItem->takeChild(index);
                    master->addChild(this);
                }
            } else if (isPropertyKind(parentItem->type()) && parentItem->parent()) {
                // An item read without its master stays under its root.
                QTreeWidgetItem *grand = parentItem->parent();
                // "No" moves the item one level out, to the place right after its former master.
                // The master's own index is not affected by taking out its child, so it can be
                // looked up afterwards.
                parentItem->takeChild(index);
                grand->insertChild(grand->indexOfChild(parentItem) + 1, this);
            }
            // Taking an item out of the tree loses its selection, so it is selected again at its
            // new place.
            if (pane)
                pane->selectItem(this);
        }
    }
    // Runs after the tag, editor and nesting have been settled, so the fixture is notified about
    // the final state. Only the set the item belongs to is renewed.
    if (Fixture *fixture = fixtureOf(m_pWindow)) {
        if (type() == DeclElementProperty)
            fixture->changeInjectScriptProperty();
        else
            fixture->changeInjectConnectProperty();
    }
    if (m_pWindow)
        m_pWindow->setWindowModified(true);
}

// --- IPropertyParent ------------------------------------------------------------------

QString DeclarationItem::getXMLData() const
{
    return QString();
}

QWidget *DeclarationItem::parentWidget()
{
    return m_pWindow;
}

// Accepts any value and leaves the error text alone; corrections are made afterwards by the change
// rules.
bool DeclarationItem::isValid(const QString &, QString &) const
{
    return true;
}

QString DeclarationItem::itemType() const
{
    return QStringLiteral("Declaration");
}

// Supplies the messages and external-editor settings that belong to the item's editor choices. The
// slot properties hold display names such as "String list", so the table matches those and not the
// keys, such as "stringlist", that describeEditors works with.
QString DeclarationItem::getExtraProperty(const QString &, const QString &key) const
{
    if (!isPropertyItem())
        return QString();
    static const struct
    {
        const char *key;
        const char *editor;
        const char *prefix;
    } kAnswers[] = {
        {"StringListMes", "String list", "MessageForStringList"},
        {"SelectFromLibMes", "Select from library", "MessageForSelectFromLibrary"},
        {"SelectManyFromLibMes", "Select many from library", "MessageForSelectManyFromLibrary"},
        {"ExternalApplication", "External editor", "ExternalApplication"},
        {"ExternalArgForNew", "External editor", "ExternalArgForNew"},
        {"ExternalArgForEdit", "External editor", "ExternalArgForEdit"},
    };
    for (const auto &answer : kAnswers) {
        if (key != QLatin1String(answer.key))
            continue;
        // Starts at the second slot, and the first slot with a matching editor answers. If
        // "ThirdEditor" is "String list", the key "StringListMes" returns the value of
        // "MessageForStringList3".
        for (int slot = 1; slot < kSlotTags.size(); ++slot) {
            if (value(kSlotTags.at(slot)) == QLatin1String(answer.editor))
                return value(QString::fromLatin1(answer.prefix) + QString::number(slot + 1));
        }
        // A known key whose editor isn't chosen gives the same empty answer as an unknown key.
        return QString();
    }
    return QString();
}

QStringList DeclarationItem::getPluginData(const QString &, const QString &tag, const QString &)
{
    // The library entries come from the package's script, run by the
    // entry-point runner against the window's fixture.
    EntryPointsRunner *runner = ScripterCore::m_Instance ? ScripterCore::m_Instance->entryPointsRunner() : nullptr;
    return runner ? runner->getLibraryForProperty(tag, m_pWindow) : QStringList();
}

QString DeclarationItem::getLocalizedPresetName() const
{
    return QString();
}

// Section roots have no collection, so for them the pane is handed null.
void DeclarationItem::itemSelected()
{
    if (m_pWindow && m_pWindow->propertiesPane())
        m_pWindow->propertiesPane()->loadProperties(m_pPropertyCollection);
}

// --- user properties, file side ------------------------------------------------------

void DeclarationItem::createInjectedPropertiesFromDeclaration(const QDomNode &node)
{
    // Counterpart of saveInjectedPropertiesToDeclaration for a single element: spreads the
    // attributes, the default value and the merged editor list back over the separate properties.
    // It doesn't move the item, so the caller has to place a dependent one under its master.
    const QDomElement element = node.toElement();
    // Earlier content is dropped first, so the method can also be used on an item that is already
    // filled.
    delete m_pPropertyCollection;
    m_pPropertyCollection = nullptr;
    delete m_pFlowObject;
    m_pFlowObject = nullptr;
    setIcon(0, QIcon(QString::fromLatin1(kBallIcon)));
    setText(0, element.tagName());
    // Items of other types keep just the icon and the element name.
    if (!isPropertyItem())
        return;
    m_pFlowObject = createFlowObject(QStringLiteral("InjectedProperties"));
    if (!m_pFlowObject || m_pFlowObject->isNull()) {
        delete m_pFlowObject;
        m_pFlowObject = nullptr;
        QMessageBox::warning(m_pWindow, QObject::tr("Create Object"),
                             QObject::tr("Can't create injected properties object!"), QMessageBox::Ok);
        return;
    }
    QString editors = element.attribute(QStringLiteral("Editor"));
    const QString type = element.attribute(QStringLiteral("Type"));
    // Set before makeCollection, because the collection is made over this flow object and its
    // "Default" property should start out with the stored editor and type.
    DVCore::FlowObjectField defaultField = m_pFlowObject->getField(QStringLiteral("Default"));
    if (!defaultField.isNull()) {
        defaultField.setProperty(QStringLiteral("Editor"), editors);
        defaultField.setProperty(QStringLiteral("Type"), type);
    }
    makeCollection();
    // The presence of the attribute is enough; its value, the master's tag, isn't read here. A
    // non-silent set would run the DependsOnMaster rule and move the item in the tree in the
    // middle of loading.
    if (element.hasAttribute(QStringLiteral("Dependency")))
        setSilently(QStringLiteral("DependsOnMaster"), QStringLiteral("Yes"));
    if (element.hasAttribute(QStringLiteral("Dependencyvalue")))
        setSilently(QStringLiteral("MasterValue"), element.attribute(QStringLiteral("Dependencyvalue")));
    if (element.hasAttribute(QStringLiteral("Validation")))
        setSilently(QStringLiteral("Validation"), element.attribute(QStringLiteral("Validation")));
    setSilently(QStringLiteral("Tag"), element.tagName());
    if (element.hasAttribute(QStringLiteral("LocalizedTagName")))
        setSilently(QStringLiteral("Name"), element.attribute(QStringLiteral("LocalizedTagName")));
    if (element.hasAttribute(QStringLiteral("Tooltip")))
        setSilently(QStringLiteral("Tooltip"), element.attribute(QStringLiteral("Tooltip")));
    // A text or CDATA child takes precedence over the Default attribute, because a default saved
    // as character data has no such attribute.
    if (GuiLib::IProperty *defaultProperty = find(m_pPropertyCollection, QStringLiteral("Default"))) {
        const QDomNode first = element.firstChild();
        if (!first.isNull() && (first.isCDATASection() || first.isText()))
            defaultProperty->setValue(first.nodeValue(), true, false);
        else if (element.hasAttribute(QStringLiteral("Default")))
            defaultProperty->setValue(element.attribute(QStringLiteral("Default")), true, false);
        if (element.hasAttribute(QStringLiteral("Subtype")))
            defaultProperty->setSubType(element.attribute(QStringLiteral("Subtype")));
    }
    // The inline editor belongs in the first slot whatever its place in the list. For a dropdown
    // the choices are inside the type: "enum:a,b" puts "a,b" into DropdownItems.
    if (editors.contains(QLatin1String("inline"))) {
        const QString name = EditorNames::getEditorName(QStringLiteral("inline"), type);
        if (name == QLatin1String("Dropdown list"))
            setSilently(QStringLiteral("DropdownItems"), QString(type).remove(QStringLiteral("enum:")));
        if (!name.isEmpty())
            setSilently(QStringLiteral("Editor"), name);
        // Taking "inline" out of "inline;choosefile" leaves ";choosefile". The split below skips
        // the empty part, so the file chooser comes first among the remaining keys.
        editors.remove(QStringLiteral("inline"));
    } else {
        setSilently(QStringLiteral("Editor"), QStringLiteral("None"));
    }
    // Four slots follow the inline editor; further keys have none.
    const QStringList keys = editors.split(QLatin1Char(';'), Qt::SkipEmptyParts).mid(0, 4);
    // Key k goes into slot k + 1 and uses the suffix k + 2. For "inline;stringlist;external", the
    // string list fills "SecondEditor" with the suffix 2 and the external editor fills
    // "ThirdEditor" with the suffix 3. The limit of four keys keeps k + 1 inside kSlotTags.
    for (int k = 0; k < keys.size(); ++k) {
        const QString key = keys.at(k);
        const QString n = QString::number(k + 2);
        const QString name = EditorNames::getEditorName(key, type);
        if (name == QLatin1String("Choose file")) {
            setSilently(QStringLiteral("IncludeFileForExport") + n,
                        element.attribute(QStringLiteral("Opaque")) == QLatin1String("true") ? QStringLiteral("Yes")
                                                                                          : QStringLiteral("No"));
        } else if (name == QLatin1String("String list")) {
            setSilently(QStringLiteral("MessageForStringList") + n, element.attribute(QStringLiteral("StringListMes")));
        } else if (name == QLatin1String("Select from library")) {
            setSilently(QStringLiteral("MessageForSelectFromLibrary") + n,
                        element.attribute(QStringLiteral("SelectFromLibMes")));
        } else if (name == QLatin1String("Select many from library")) {
            setSilently(QStringLiteral("MessageForSelectManyFromLibrary") + n,
                        element.attribute(QStringLiteral("SelectManyFromLibMes")));
        } else if (name == QLatin1String("External editor")) {
            // The stored attributes have no slot number, so each slot with an external editor
            // receives the same three values.
            for (const char *attribute : {"ExternalApplication", "ExternalArgForNew", "ExternalArgForEdit"})
                setSilently(QString::fromLatin1(attribute) + n, element.attribute(QString::fromLatin1(attribute)));
        } else if (name == QLatin1String("Literal")) {
            const QString literal = Declaration::literEditorName(key, type);
            if (!literal.isEmpty())
                setSilently(QStringLiteral("LiteralEditorName") + n, literal);
        }
        // A key without a display name leaves its slot as the template has it, and the keys after
        // it still get their own slot numbers.
        if (!name.isEmpty())
            setSilently(kSlotTags.at(k + 1), name);
    }
}

// Collects what the XML and the flow object forms have in common, so both save methods store the
// same attributes in the same order. Editor attributes are added separately by setMultipleEditor.
DeclarationItem::StoredProperty DeclarationItem::storedProperty() const
{
    StoredProperty out;
    // The nesting in the tree decides about the dependency, not the DependsOnMaster value. The
    // master's name is converted in the same way as when its own element is created, so the
    // reference matches that element's name. Directly under a section root neither attribute is
    // written.
    if (auto *master = dynamic_cast<DeclarationItem *>(QTreeWidgetItem::parent()); master && master->isPropertyItem()) {
        out.attributes.append({QStringLiteral("Dependency"), checkCompatibility(master->text(0))});
        out.attributes.append({QStringLiteral("Dependencyvalue"), value(QStringLiteral("MasterValue"))});
    }
    out.attributes.append({QStringLiteral("Validation"), value(QStringLiteral("Validation"))});
    out.attributes.append({QStringLiteral("LocalizedTagName"), value(QStringLiteral("Name"))});
    out.attributes.append({QStringLiteral("Tooltip"), value(QStringLiteral("Tooltip"))});
    QString subType;
    if (GuiLib::IProperty *property = find(m_pPropertyCollection, QStringLiteral("Default"))) {
        out.defaultValue = textOf(property);
        subType = property->subType();
        // Only a GenericProperty can ask for its value to be kept as CDATA.
        if (auto *generic = qobject_cast<GuiLib::GenericProperty *>(property))
            out.cdata = generic->saveAsCDATA();
    }
    // A default kept as character data has no attribute.
    if (!out.cdata)
        out.attributes.append({QStringLiteral("Default"), out.defaultValue});
    out.attributes.append({QStringLiteral("Subtype"), subType});
    return out;
}

// Writes the item and its descendants as a flat run of elements in one section, masters before
// their dependents. The hierarchy survives only in the Dependency attributes. A section root
// writes no element of its own and just passes the call on.
void DeclarationItem::saveInjectedPropertiesToDeclaration(QDomNode &section)
{
    if (isPropertyItem()) {
        QDomDocument document = section.ownerDocument();
        QDomElement element = document.createElement(checkCompatibility(text(0)));
        const StoredProperty stored = storedProperty();
        for (const auto &attribute : stored.attributes)
            element.setAttribute(attribute.first, attribute.second);
        setMultipleEditor(m_pPropertyCollection, element, false);
        // CDATA lets a default with markup characters or line breaks stand as typed; other values
        // go into an ordinary text node beside the Default attribute.
        if (stored.cdata)
            element.appendChild(document.createCDATASection(stored.defaultValue));
        else
            element.appendChild(document.createTextNode(stored.defaultValue));
        section.appendChild(element);
    }
    for (int i = 0; i < childCount(); ++i) {
        if (auto *child = dynamic_cast<DeclarationItem *>(this->child(i)))
            child->saveInjectedPropertiesToDeclaration(section);
    }
}

// Same walk as for the XML, with fields in place of elements. Tags are added in tree order,
// masters first.
void DeclarationItem::saveInjectedPropertiesToFlowObject(DVCore::FlowObject &flowObject, QStringList &tags)
{
    if (isPropertyItem()) {
        const QString tag = checkCompatibility(text(0));
        DVCore::FlowObjectField field = flowObject.createField(tag);
        // A field that couldn't be created is left out of tags, but the item's children are still
        // visited.
        if (!field.isNull()) {
            const StoredProperty stored = storedProperty();
            for (const auto &attribute : stored.attributes)
                field.setProperty(attribute.first, attribute.second);
            setMultipleEditor(m_pPropertyCollection, field);
            field.setValue(stored.defaultValue, stored.cdata);
            tags << tag;
        }
    }
    for (int i = 0; i < childCount(); ++i) {
        if (auto *child = dynamic_cast<DeclarationItem *>(this->child(i)))
            child->saveInjectedPropertiesToFlowObject(flowObject, tags);
    }
}

// --- basic properties, file side -----------------------------------------------------

QStringList DeclarationItem::saveBasicPropertiesToManifest(const QString &name, const QString &folder,
                                                           bool &passwordProtected, QString &errorText,
                                                           QString *writeError)
{
    // Writes the manifest, icon copy, compiled AppleScript and marker file into the folder and
    // returns the paths that belong to the package. The script texts are only listed here, and the
    // AppleScript text must already be in the folder because compileAppleScript reads it.
    // errorText is assigned only when AppleScript is included, so the caller has to initialise it.
    QStringList files;
    if (writeError)
        writeError->clear();
    // Reset before the type check, so a call on another kind of item also leaves defined results.
    passwordProtected = false;
    if (type() != DeclBasicProperties)
        return files;
    DVCore::ScriptPackageManifest manifest;
    QString instance = value(QStringLiteral("Name"));
    if (instance.isEmpty())
        instance = QStringLiteral("WendroScript") + QString::number(m_pWindow ? m_pWindow->windowNumber() : 0);
    manifest.setField(QStringLiteral("ScripterInstanceName"), instance);
    manifest.setField(QStringLiteral("ScriptPackageFormatVersion"), QStringLiteral("1.0"));

    // The author password is stored as a salted hash. A package opened with
    // a stored password keeps it until a new one is typed twice.
    manifest.setField(QStringLiteral("ScripterPassword"), QString());
    // A typed password counts only when VerifyPassword equals it. With nothing typed, the value
    // kept from loading or from the previous save is written again, so an existing protection
    // outlives a save that doesn't touch it.
    if (value(QStringLiteral("PasswordProtected")) == QLatin1String("Yes")) {
        const QString typed = value(QStringLiteral("Password"));
        if (!typed.isEmpty()) {
            if (value(QStringLiteral("VerifyPassword")) == typed)
                passwordProtected = manifest.setPassword(typed);
        } else if (!m_storedPassword.isEmpty()) {
            // An older clear value is hashed when the manifest is saved.
            manifest.setField(QStringLiteral("ScripterPassword"), m_storedPassword);
            passwordProtected = true;
        }
    }
    // Also covers setPassword having failed: the manifest then holds no password, in agreement
    // with the flag returned.
    if (!passwordProtected)
        manifest.setField(QStringLiteral("ScripterPassword"), QString());
    manifest.setField(QStringLiteral("ScriptDeclarationFile"), name + QStringLiteral(".xml"));

    static const struct
    {
        const char *language;
        const char *include;
        const char *extension;
    } kPrograms[] = {{"JavaScript", "IncludeJavaScript", ".js"},
                     {"VBScript", "IncludeVBScript", ".vbs"},
                     {"AppleScript", "IncludeAppleScript", ".scpt"}};
    // For a package "Foo" the names are Foo.js, Foo.vbs and Foo.scpt. A language that is switched
    // off has its leftover file removed, so an earlier save doesn't leave a program behind that
    // the manifest doesn't mention.
    for (const auto &program : kPrograms) {
        const QString fileName = name + QLatin1String(program.extension);
        const QString path = folder + QLatin1Char('/') + fileName;
        if (value(QString::fromLatin1(program.include)) == QLatin1String("Yes")) {
            manifest.addScriptProgramFiles(DVCore::ScriptProgramFiles(QString::fromLatin1(program.language), fileName));
            files << path;
        } else if (QFileInfo::exists(path)) {
            DVCore::FileHandler::remove(path, false);
        }
    }

    const QString icon = value(QStringLiteral("Icon"));
    const QString iconName = QFileInfo(icon).fileName();
    QString iconField;
    // The icon is copied under its own file name. The manifest field is filled only after the copy
    // worked, so it doesn't point to an icon that is missing from the folder.
    if (!iconName.isEmpty()) {
        const QString copy = folder + QLatin1Char('/') + iconName;
        if (DVCore::FileHandler::copy(QFileInfo(icon).absoluteFilePath(), copy)) {
            iconField = iconName;
            files << copy;
        }
    }
    manifest.setField(QStringLiteral("ScriptIconFile"), iconField);

    // AppleBinary has three forms: empty when AppleScript is off or no binary came out of the
    // attempt, the file name when a compiled copy is in place, and absent when the source couldn't
    // be prepared.
    if (value(QStringLiteral("IncludeAppleScript")) != QLatin1String("Yes")) {
        manifest.setField(QStringLiteral("AppleBinary"), QString());
    } else {
        bool haveBinary = false;
        // The two messages compared below are exactly the ones compileAppleScript returns for its
        // early failures. Changing their wording in one place only would alter what the manifest
        // contains.
        const QString error = compileAppleScript(name, folder, files, haveBinary);
        errorText = error;
        // No "AppleBinary" at all when the program could not be prepared.
        if (haveBinary)
            manifest.setField(QStringLiteral("AppleBinary"), QStringLiteral("CompiledAppleScript.scpt"));
        else if (error != QLatin1String("Can't open script text file.") && error != QLatin1String("Can't create temp file."))
            manifest.setField(QStringLiteral("AppleBinary"), QString());
    }

    const QString manifestPath = folder + QStringLiteral("/manifest.xml");
    if (!manifest.save(manifestPath) && writeError)
        *writeError = PackageProcessor::writeFailure(manifestPath);
    files << manifestPath;
    // Read back after save, because saving is what turns an older clear value into a hash. The
    // next save can then reuse the result while the password fields are empty.
    m_storedPassword = passwordProtected ? manifest.getField(QStringLiteral("ScripterPassword")) : QString();

    const QString marker = folder + QLatin1Char('/') + name + QStringLiteral(".sscript");
    QFile markerFile(marker);
    // The marker is an empty file; opening it with Truncate is enough to create it. A manifest
    // failure already in writeError takes precedence over a failure here.
    if (markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        markerFile.close();
        files << marker;
    } else if (writeError && writeError->isEmpty()) {
        // Without its marker an unarchived package folder no longer opens.
        *writeError = PackageProcessor::writeFailure(marker, markerFile.errorString());
    }
    return files;
}

// Puts CompiledAppleScript.scpt into the folder, from an earlier result or by compiling anew. The
// returned text describes a failure to prepare or compile. It is empty too when just the final
// copy failed, so haveBinary is what tells whether the file is there.
QString DeclarationItem::compileAppleScript(const QString &name, const QString &folder, QStringList &files,
                                            bool &haveBinary)
{
    haveBinary = false;
    const QString target = folder + QStringLiteral("/CompiledAppleScript.scpt");
    QString binary = m_pWindow ? m_pWindow->appleBinaryPath() : QString();
    const bool modified = m_pWindow && m_pWindow->isAppleScriptModified();
    // An unmodified script with an existing binary is copied without compiling, so a loaded
    // package can be saved again without running the compiler.
    if (!binary.isEmpty() && !modified && QFileInfo(binary).isFile()) {
        if (DVCore::FileHandler::copy(binary, target)) {
            haveBinary = true;
            files << target;
        }
        return QString();
    }
    const QString temp = ScripterCore::m_Instance ? ScripterCore::m_Instance->tempFolder() : QString();
    // The path is remembered in the window, so the next save can take the shortcut above. If a
    // path is already known but the script was modified or the file is gone, the compiler writes
    // to that same path.
    if (binary.isEmpty()) {
        const QString binaryFolder = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempAppleBinaryFolder"), temp);
        binary = binaryFolder + QStringLiteral("/CompiledAppleScript.scpt");
        if (m_pWindow)
            m_pWindow->setAppleBinaryPath(binary);
    }
    // Used after a failed compilation: removes the folder holding the binary and clears the
    // window's path, so a later save doesn't take an outdated result for the current script.
    auto forget = [&] {
        DVCore::FileHandler::removeFolder(QFileInfo(binary).absolutePath());
        if (m_pWindow)
            m_pWindow->setAppleBinaryPath(QString());
    };
    // Despite its extension this is the script's source text, which has to be in the folder before
    // the call.
    QFile program(folder + QLatin1Char('/') + name + QStringLiteral(".scpt"));
    if (!program.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("Can't open script text file.");
    QString source = Tamsel::Encode::fromUtf8(program.readAll());
    program.close();

    // Compilation uses a temporary copy, so the source in the package keeps its original server
    // name. The folder is registered with the cleaner at once, so its removal doesn't depend on
    // which return below is taken.
    const QString sourceFolder = DVCore::FileHandler::createTempFolderForFile(QStringLiteral("tempAppleScriptFolder"), temp);
    DVCore::FileAutoCleaner cleaner(nullptr);
    if (!sourceFolder.isEmpty())
        cleaner.add(sourceFolder);
    QFile sourceFile(sourceFolder + QStringLiteral("/AppleScript.scpt"));
    // The folder is tested first, as an empty one would make the path "/AppleScript.scpt"; the
    // short circuit keeps that file from being opened.
    if (sourceFolder.isEmpty() || !sourceFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return QStringLiteral("Can't create temp file.");
    // Ignores case and allows any spacing or none before the quote. application
    // "Current_WENDRO_Server" becomes application "Lomvard_Service" in the text that is compiled.
    static const QRegularExpression current(QStringLiteral("application\\s*\"Current_WENDRO_Server\""),
                                            QRegularExpression::CaseInsensitiveOption);
    source.replace(current, QStringLiteral("application \"%1\"").arg(QLatin1String(kServerApplication)));
    sourceFile.write(Tamsel::Encode::toUtf8(source, false));
    // Closing flushes the text to disk, which must happen before the compiler reads the file by
    // name.
    sourceFile.close();

    AppleScriptCompiler compiler(m_pWindow);
    QString error;
    if (compiler.compile(QFileInfo(binary).absoluteFilePath(), sourceFile.fileName(), error)) {
        if (DVCore::FileHandler::copy(binary, target)) {
            haveBinary = true;
            files << QFileInfo(target).absoluteFilePath();
        }
        return QString();
    }
    forget();
    return error;
}

// Adapts a template document in place: fills in texts, and removes what the settings rule out.
// Elements the template lacks are not added, and a missing section simply yields null lookups.
void DeclarationItem::saveBasicPropertiesToDeclaration(QDomDocument &document)
{
    const QDomElement root = document.documentElement();
    QDomElement elementFields = firstChildNamed(root, QStringLiteral("ElementFields"));
    QDomElement connectionFields = firstChildNamed(root, QStringLiteral("ConnectionFields"));
    for (const char *tagName : {"Name", "Tooltip", "IncomingConnections", "OutgoingConnections", "ConnectionType",
                                "ExecutionMode", "ExecutionGroup"}) {
        const QString tag = QString::fromLatin1(tagName);
        QDomElement element = firstChildNamed(elementFields, tag);
        if (element.isNull())
            continue;
        const QString v = value(tag);
        // An empty property leaves the template's own text standing.
        if (v.isEmpty())
            continue;
        replaceText(element, v);
        // RequireAtLeastOne makes sense only where connections are possible: "Yes" for incoming,
        // "One" or "Unlimited" for outgoing. Otherwise the attribute is removed, so that none is
        // left over from the template.
        if (tag == QLatin1String("IncomingConnections")) {
            if (v == QLatin1String("Yes"))
                element.setAttribute(QStringLiteral("RequireAtLeastOne"), value(QStringLiteral("RequireIncoming")));
            else
                element.removeAttribute(QStringLiteral("RequireAtLeastOne"));
        } else if (tag == QLatin1String("OutgoingConnections")) {
            if (v == QLatin1String("One") || v == QLatin1String("Unlimited"))
                element.setAttribute(QStringLiteral("RequireAtLeastOne"), value(QStringLiteral("RequireOutgoing")));
            else
                element.removeAttribute(QStringLiteral("RequireAtLeastOne"));
        }
    }
    auto removeChild = [&](const QString &tag) {
        const QDomElement child = firstChildNamed(connectionFields, tag);
        if (!child.isNull())
            connectionFields.removeChild(child);
    };
    const QString connection = connectionType();
    // Keeps only the fields that fit the connection type. Any type other than the three handled
    // here leaves the section as the template has it.
    if (connection == QLatin1String("TrafficLight")) {
        for (const char *field : {"Success", "Warning", "Error"}) {
            const QString tag = QString::fromLatin1(field);
            const QString data = value(QStringLiteral("Data") + tag);
            const QString log = value(QStringLiteral("Log") + tag);
            if (data == QLatin1String("Yes") || log == QLatin1String("Yes")) {
                QDomElement child = firstChildNamed(connectionFields, tag);
                if (child.isNull())
                    continue;
                // With DataSuccess "Yes" and LogSuccess "No", Success gets AvailableFor="Data";
                // the other way round it gets "Log". With both set to "Yes" the attribute isn't
                // touched, and with neither the element is removed.
                // readBasicPropertiesFromDeclaration reverses this.
                if (data == QLatin1String("No"))
                    child.setAttribute(QStringLiteral("AvailableFor"), QStringLiteral("Log"));
                if (log == QLatin1String("No"))
                    child.setAttribute(QStringLiteral("AvailableFor"), QStringLiteral("Data"));
            } else {
                removeChild(tag);
            }
        }
        removeChild(QStringLiteral("IncludeFolderMask"));
        removeChild(QStringLiteral("ExcludeFolderMask"));
    } else if (connection == QLatin1String("Filter")) {
        // A filter connection has no traffic lights and keeps the two folder masks only on
        // request.
        if (value(QStringLiteral("IncludeExcludeFolder")) != QLatin1String("Yes")) {
            removeChild(QStringLiteral("IncludeFolderMask"));
            removeChild(QStringLiteral("ExcludeFolderMask"));
        }
        for (const char *field : {"Success", "Warning", "Error"})
            removeChild(QString::fromLatin1(field));
    } else if (connection == QLatin1String("Move")) {
        // A move connection keeps none of these five fields.
        for (const char *field : {"Success", "Warning", "Error", "IncludeFolderMask", "ExcludeFolderMask"})
            removeChild(QString::fromLatin1(field));
    }
    // The tab numbers are positions in the script window, JavaScript 0, VBScript 1 and AppleScript
    // 2, and don't follow the order of this table.
    static const struct
    {
        const char *element;
        const char *include;
        int tab;
    } kFunctions[] = {{"ScriptFunctions", "IncludeJavaScript", 0},
                      {"FunctionsAppleScript", "IncludeAppleScript", 2},
                      {"FunctionsVBScript", "IncludeVBScript", 1}};
    for (const auto &entry : kFunctions) {
        QDomElement element = firstChildNamed(elementFields, QString::fromLatin1(entry.element));
        if (element.isNull())
            continue;
        if (value(QString::fromLatin1(entry.include)) != QLatin1String("Yes")) {
            elementFields.removeChild(element);
            continue;
        }
        // Stays empty without a window or editor; the element is then kept but emptied. Otherwise
        // it holds the names joined with semicolons, such as "first;second".
        QStringList functions;
        if (m_pWindow) {
            if (entry.tab == 0)
                functions = m_pWindow->javaScriptEditor()->getFunctionsList();
            else if (ScriptEditor *editor = m_pWindow->scriptEditor(entry.tab))
                functions = editor->getFunctionsList();
        }
        // Removes all children, unlike replaceText, so the list ends up as the only content.
        while (!element.firstChild().isNull())
            element.removeChild(element.firstChild());
        element.appendChild(document.createTextNode(functions.join(QLatin1Char(';'))));
    }
    QDomElement position = firstChildNamed(elementFields, QStringLiteral("PositionInElementPane"));
    if (!position.isNull()) {
        const QStringList parts = value(QStringLiteral("PositionInElementPane")).split(QLatin1Char(':'));
        QString group = parts.value(0);
        static const QStringList groups = {QStringLiteral("Basics"), QStringLiteral("Tools"),
                                           QStringLiteral("Communication"), QStringLiteral("Processing"),
                                           QStringLiteral("Metadata")};
        // An unknown group is filed under "Custom" and the part after the colon is kept: "Tools:3"
        // stays as it is, "Other:3" becomes "Custom:3". A value without a colon gets an empty
        // second part, so "Tools" is written as "Tools:".
        if (!groups.contains(group))
            group = QStringLiteral("Custom");
        replaceText(position, group + QLatin1Char(':') + parts.value(1));
    }
}

// For "ElementFields" it writes the element's basic values and returns an empty list. Any other
// section name is handled as the connection section, and the returned tags name the fields that
// belong to the chosen connection type.
QStringList DeclarationItem::saveBasicPropertiesToFlowObject(DVCore::FlowObject &flowObject, const QString &section)
{
    QStringList tags;
    if (section == QLatin1String("ElementFields")) {
        DVCore::FlowObjectField name = flowObject.getField(QStringLiteral("Name"), true);
        if (!name.isNull())
            name.setValue(value(QStringLiteral("Name")), false);
        for (const char *tagName : {"IncomingConnections", "OutgoingConnections", "ConnectionType"}) {
            const QString tag = QString::fromLatin1(tagName);
            DVCore::FlowObjectField field = flowObject.createField(tag);
            if (field.isNull())
                continue;
            // These fields carry the settings along with the flow object; the "hide" editor and
            // the switched-off validation keep them out of the user's way.
            field.setProperty(QStringLiteral("Validate"), QStringLiteral("No"));
            field.setProperty(QStringLiteral("Editor"), QStringLiteral("hide"));
            field.setValue(value(tag), false);
        }
        return tags;
    }
    const QString connection = connectionType();
    if (connection == QLatin1String("TrafficLight")) {
        for (const char *fieldName : {"Success", "Warning", "Error"}) {
            const QString tag = QString::fromLatin1(fieldName);
            const QString data = value(QStringLiteral("Data") + tag);
            const QString log = value(QStringLiteral("Log") + tag);
            if (data != QLatin1String("Yes") && log != QLatin1String("Yes"))
                continue;
            // The tag is listed before the field is created, so it is reported even when
            // createField returns a null field.
            tags << tag;
            DVCore::FlowObjectField field = flowObject.createField(tag);
            if (field.isNull())
                continue;
            // Same mapping as in the XML: a light used for data but not for the log gets "Data",
            // the reverse gets "Log", and one used for both gets no AvailableFor.
            if (data == QLatin1String("No"))
                field.setProperty(QStringLiteral("AvailableFor"), QStringLiteral("Log"));
            if (log == QLatin1String("No"))
                field.setProperty(QStringLiteral("AvailableFor"), QStringLiteral("Data"));
            field.setProperty(QStringLiteral("Editor"), QStringLiteral("inline"));
            field.setProperty(QStringLiteral("LocalizedTagName"), tag + QStringLiteral(" out"));
            field.setProperty(QStringLiteral("Type"), QStringLiteral("bool"));
            field.setProperty(QStringLiteral("Default"), QStringLiteral("Yes"));
            field.setValue(QStringLiteral("Yes"), false);
        }
    } else if (connection == QLatin1String("Filter")) {
        // The masks come from a ready-made XML fragment instead of being built field by field.
        // Connection types without a branch here, "Move" among them, add nothing.
        if (value(QStringLiteral("IncludeExcludeFolder")) == QLatin1String("Yes")) {
            const QString xml = ScripterResources::getElementInjectsXML(QStringLiteral("FilterInjected"));
            if (!xml.isEmpty())
                flowObject.injectPropertiesFromXML(xml);
            tags << QStringLiteral("IncludeFolderMask") << QStringLiteral("ExcludeFolderMask");
        }
    }
    return tags;
}

// Fills the basic item from a loaded package, first from the manifest and then from the two
// declaration sections. Items of other types are left unchanged, and the result is true for them
// as well.
bool DeclarationItem::readBasicProperties(const ScriptPackageLoader &loader)
{
    if (type() != DeclBasicProperties)
        return true;
    const QString name = loader.getManifestField(QStringLiteral("ScripterInstanceName"));
    setSilently(QStringLiteral("Name"), name);
    setText(0, name);
    if (Fixture *fixture = fixtureOf(m_pWindow))
        fixture->changeScriptPackageName(name);
    if (loader.iconPath().isEmpty()) {
        setSilently(QStringLiteral("Icon"), QString());
        setIcon(0, QIcon(QString::fromLatin1(kDefaultIcon)));
    } else if (GuiLib::IProperty *icon = find(m_pPropertyCollection, QStringLiteral("Icon"))) {
        // Not silent, unlike its neighbours: the Icon rule has to run so that the image is
        // checked, shown in the tree and passed to the fixture. That rule also marks the window as
        // modified.
        icon->setValue(loader.iconPath(), false, false);
    }
    // Lets the next save copy the package's compiled AppleScript as long as the script isn't
    // modified.
    if (m_pWindow)
        m_pWindow->setAppleBinaryPath(loader.appleBinaryPath());
    // The stored password (a hash, or an older clear value) is kept aside
    // and never shown.
    m_storedPassword = loader.getManifestField(QStringLiteral("ScripterPassword"));
    // The switch follows from whether a password is stored. Both input fields stay empty, which is
    // the state in which saveBasicPropertiesToManifest writes the stored value again.
    setSilently(QStringLiteral("PasswordProtected"), m_storedPassword.isEmpty() ? QStringLiteral("No") : QStringLiteral("Yes"));
    setSilently(QStringLiteral("Password"), QString());
    setSilently(QStringLiteral("VerifyPassword"), QString());
    // All three are switched off first, because the loader lists only the languages that are
    // present and the previous settings would otherwise remain.
    for (const char *include : {"IncludeJavaScript", "IncludeVBScript", "IncludeAppleScript"})
        setSilently(QString::fromLatin1(include), QStringLiteral("No"));
    for (const QString &language : loader.getAvailableScripts()) {
        if (language == QLatin1String("JavaScript") || language == QLatin1String("VBScript")
            || language == QLatin1String("AppleScript"))
            setSilently(QStringLiteral("Include") + language, QStringLiteral("Yes"));
    }
    // The element section must come first: it sets ConnectionType, which the reading of the
    // connection section asks for.
    readBasicPropertiesFromDeclaration(loader.elementFields(), QStringLiteral("ElementFields"));
    readBasicPropertiesFromDeclaration(loader.connectionFields(), QStringLiteral("ConnectionFields"));
    return true;
}

void DeclarationItem::readBasicPropertiesFromDeclaration(const QDomElement &section, const QString &name)
{
    // A light missing from the section is unused, so all six switches start at "No" and the loop
    // turns on those it finds. This stands before the null check, so a missing section reads as no
    // lights at all.
    if (name == QLatin1String("ConnectionFields") && connectionType() == QLatin1String("TrafficLight")) {
        for (const char *tag : {"DataSuccess", "DataWarning", "DataError", "LogSuccess", "LogWarning", "LogError"})
            setSilently(QString::fromLatin1(tag), QStringLiteral("No"));
    }
    if (section.isNull())
        return;
    for (QDomElement child = section.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        const QString x = child.text();
        // The Tooltip attribute tells user-defined properties from basic ones, as storedProperty
        // writes it for each user property. Elements that have it are skipped here, apart from the
        // two folder masks.
        if (!child.hasAttribute(QStringLiteral("Tooltip"))) {
            // An empty element doesn't overwrite the current value, and a tag without a property
            // is passed over.
            if (!x.isEmpty() && find(m_pPropertyCollection, tag))
                setSilently(tag, x);
            if (tag == QLatin1String("IncomingConnections") && child.hasAttribute(QStringLiteral("RequireAtLeastOne")))
                setSilently(QStringLiteral("RequireIncoming"), child.attribute(QStringLiteral("RequireAtLeastOne")));
            if (tag == QLatin1String("OutgoingConnections") && child.hasAttribute(QStringLiteral("RequireAtLeastOne")))
                setSilently(QStringLiteral("RequireOutgoing"), child.attribute(QStringLiteral("RequireAtLeastOne")));
            if (tag == QLatin1String("Success") || tag == QLatin1String("Warning") || tag == QLatin1String("Error")) {
                // Without AvailableFor both switches become "Yes". "Log" gives Data "No" and Log
                // "Yes", and "Data" gives the opposite.
                const QString available = child.attribute(QStringLiteral("AvailableFor"));
                setSilently(QStringLiteral("Data") + tag,
                            available == QLatin1String("Log") ? QStringLiteral("No") : QStringLiteral("Yes"));
                setSilently(QStringLiteral("Log") + tag,
                            available == QLatin1String("Data") ? QStringLiteral("No") : QStringLiteral("Yes"));
            }
        } else if (tag == QLatin1String("IncludeFolderMask") || tag == QLatin1String("ExcludeFolderMask")) {
            // The masks have no basic property of their own; finding one of them means that the
            // IncludeExcludeFolder option was on.
            setSilently(QStringLiteral("IncludeExcludeFolder"), QStringLiteral("Yes"));
        }
    }
}

} // namespace Scripter
