/*
 * Builds the declaration pane and carries the properties declared in its tree into an XML
 * document, a package folder or a flow object, and back again when a package is opened. The basic
 * item handles the fixed script properties, while the two roots beneath it hold the user
 * properties; a section name, "ElementFields" or "ConnectionFields", picks the root. Reading a
 * package adds to the items already in the tree, so reset() comes first when a fresh start is
 * wanted. Activating this pane also dims the window's fixture pane. Editor choices are translated
 * between their display names and stored keywords by static tables.
 */
#include "scripter/declaration/declaration.h"
#include "core/environment/logmessage.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flowobject.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertycollection.h"
#include "scripter/declaration/declarationitem.h"
#include "scripter/declaration/declarationtree.h"
#include "scripter/fixture/fixture.h"
#include "scripter/package/packageprocessor.h"
#include "scripter/package/scriptpackageloader.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include <QFile>
#include <QFocusEvent>
#include <QHash>
#include <QLabel>
#include <QMap>
#include <QToolBar>
#include <QVBoxLayout>

namespace Scripter {

Declaration::Declaration(ScripterWindow *window)
    : m_pWindow(window)
{
    ScripterResources::initialize();
    setMinimumSize(100, 100);
    setFocusPolicy(Qt::ClickFocus);
    // The tree comes first because the tool bar takes its actions from it and makeItems() puts the
    // items into it. While the tree is being constructed, m_pToolBar is not set yet and the three
    // item pointers are still null.
    m_pTree = new DeclarationTree(window, this);
    m_pToolBar = makePaneToolBar(this);
    m_pToolBar->addAction(m_pTree->actionAdd());
    m_pToolBar->addAction(m_pTree->actionRemove());
    // An empty label that takes up the free width, so add and remove stay at the left and the up
    // and down actions sit at the right end.
    auto *spacer = new QLabel(m_pToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pToolBar->addWidget(spacer);
    m_pToolBar->addAction(m_pTree->actionUp());
    m_pToolBar->addAction(m_pTree->actionDown());
    makeItems();
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_pToolBar);
    layout->addWidget(m_pTree);
}

// Nothing is deleted by hand: the tool bar, tree and layout are children of this widget, and the
// items go with the tree.
Declaration::~Declaration() = default;

// The basic item is the top of the tree and both roots are its children, so deleting it deletes
// the roots and all user properties too. Whoever deletes it must call this again, since all three
// pointers are then stale.
void Declaration::makeItems()
{
    m_pBasicItem = new DeclarationItem(m_pWindow, DeclBasicProperties, m_pTree);
    m_pElementRoot = new DeclarationItem(m_pWindow, DeclElementRoot, m_pBasicItem);
    m_pConnectionRoot = new DeclarationItem(m_pWindow, DeclConnectionRoot, m_pBasicItem);
    m_pBasicItem->setExpanded(true);
    m_pTree->setCurrentItem(m_pBasicItem, 0);
    m_pBasicItem->setSelected(true);
}

// Returns the tree to a bare basic item with two new, empty roots. The argument counter is not
// reset, so default names made afterwards carry on from the earlier numbers: after 0, 1 and 2 the
// next is still 3.
void Declaration::reset()
{
    // This must come before the delete: the pane is told to drop its properties while the old
    // items still exist.
    if (m_pWindow && m_pWindow->propertiesPane())
        m_pWindow->propertiesPane()->loadProperties(nullptr);
    m_pTree->clearSelection();
    delete m_pBasicItem;
    // With the pointer null, the checks in isIncludeScript(), packageName() and the like answer
    // false or empty if they are called while the new basic item is being constructed.
    m_pBasicItem = nullptr;
    m_InjectedElementFields.clear();
    m_InjectedConnectionFields.clear();
    makeItems();
}

// Does the full switch of panes, whereas updatePreview() changes just one pane's flag, focus and
// colours. An already active pane returns at once, which also ends any re-entry through focus
// events.
void Declaration::setActivePane()
{
    if (m_IsActive)
        return;
    updatePreview(true);
    // Calls the fixture's updatePreview(false) directly, so the other pane is dimmed without
    // starting a switch of its own.
    if (m_pWindow && m_pWindow->fixture())
        m_pWindow->fixture()->updatePreview(false);
    m_pTree->updateSelections();
}

void Declaration::updatePreview(bool active)
{
    // The flag is set before the focus moves, so a setActivePane() reached through the focus
    // change finds the pane active and does nothing.
    m_IsActive = active;
    if (active)
        m_pTree->setFocus(Qt::OtherFocusReason);
    setPaneHighlight(this, active);
}

QToolBar *makePaneToolBar(QWidget *pane)
{
    auto *bar = new QToolBar(pane);
    bar->setOrientation(Qt::Horizontal);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setAllowedAreas(Qt::TopToolBarArea);
    bar->setIconSize(QSize(18, 18));
    return bar;
}

void setPaneHighlight(QWidget *pane, bool active)
{
    // Works on a copy of the palette, so colours not named here keep their values. The Active and
    // Inactive groups follow the window's activation, not the pane's; both get the same highlight,
    // so the selection looks alike when another window is in front.
    QPalette palette = pane->palette();
    if (active) {
        palette.setColor(QPalette::Active, QPalette::Highlight, Qt::darkBlue);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::darkBlue);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    } else {
        palette.setColor(QPalette::Active, QPalette::Highlight, Qt::gray);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::gray);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    }
    pane->setPalette(palette);
}

void Declaration::updateItemSelection()
{
    m_pTree->updateSelections();
}

void Declaration::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void Declaration::focusInEvent(QFocusEvent *event)
{
    // Only a mouse click switches panes. Focus that arrives by code or by the window being
    // reactivated has another reason and leaves the active pane as it was.
    if (event->reason() == Qt::MouseFocusReason)
        setActivePane();
    QWidget::focusInEvent(event);
}

void Declaration::selectItem(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Opens collapsed ancestors from the item upwards and stops at the first one already expanded,
    // or at the basic item. For a property inside a collapsed property under an expanded root,
    // just the collapsed one is opened.
    for (QTreeWidgetItem *ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
        if (ancestor->isExpanded() || ancestor->type() == DeclBasicProperties)
            break;
        ancestor->setExpanded(true);
    }
    // The old selection is cleared first, so the given item ends up as the single selected one as
    // well as the current one.
    m_pTree->clearSelection();
    item->setSelected(true);
    m_pTree->setCurrentItem(item, 0);
}

bool Declaration::isIncludeScript(const QString &tag) const
{
    return m_pBasicItem && m_pBasicItem->isIncludeScript(tag);
}

void Declaration::setIncluded(const QString &tag, bool included)
{
    if (m_pBasicItem)
        m_pBasicItem->setPropertyValue(tag, included ? QStringLiteral("Yes") : QStringLiteral("No"), true);
}

QString Declaration::connectionType() const
{
    return m_pBasicItem ? m_pBasicItem->connectionType() : QString();
}

QString Declaration::packageName() const
{
    return m_pBasicItem ? m_pBasicItem->packageName() : QString();
}

void Declaration::log(int severity, const QString &message, const QString &argument) const
{
    DVCore::LogMessage entry;
    entry.severity = DVCore::Severity(severity);
    entry.operation = message;
    entry.argument = argument;
    // Without a log interface the message is dropped silently.
    if (DVCore::ILogInterface *log = ScripterCore::logInterface())
        log->log(entry, false);
}

// Turns the display name chosen in one editor slot into the stored keyword and type. Null
// properties, a missing property or an unknown choice give a pair with both strings empty.
EditorPair Declaration::getEditorPair(GuiLib::PropertyCollection *properties, const QString &slotTag)
{
    EditorPair pair;
    auto valueOf = [properties](const QString &tag) {
        GuiLib::IProperty *property = properties ? GuiLib::IProperty::findProperty(properties, tag) : nullptr;
        return property ? property->value().toString() : QString();
    };
    static const QStringList slotTags = {QStringLiteral("Editor"), QStringLiteral("SecondEditor"),
                                         QStringLiteral("ThirdEditor"), QStringLiteral("FourthEditor"),
                                         QStringLiteral("FifthEditor")};
    const int slot = slotTags.indexOf(slotTag);
    // Companion properties are numbered from the second slot on: "Editor" is index 0 and reads
    // "DropdownItems", "ThirdEditor" is index 2 and reads "DropdownItems3". An unknown slot tag
    // gives -1 and so no suffix.
    const QString suffix = slot > 0 ? QString::number(slot + 1) : QString();
    const QString choice = valueOf(slotTag);
    static const QMap<QString, QPair<QString, QString>> kChoices = {
        {QStringLiteral("Single-line text"), {QStringLiteral("inline"), QStringLiteral("string")}},
        {QStringLiteral("Password"), {QStringLiteral("inline"), QStringLiteral("password")}},
        {QStringLiteral("Number"), {QStringLiteral("inline"), QStringLiteral("number")}},
        {QStringLiteral("Hours and minutes"), {QStringLiteral("inline"), QStringLiteral("time")}},
        {QStringLiteral("No-yes list"), {QStringLiteral("inline"), QStringLiteral("bool")}},
        {QStringLiteral("Choose file"), {QStringLiteral("choosefile"), QStringLiteral("string")}},
        {QStringLiteral("Choose folder"), {QStringLiteral("choosefolder"), QStringLiteral("string")}},
        {QStringLiteral("Regular expression"), {QStringLiteral("regexp"), QStringLiteral("string")}},
        {QStringLiteral("File type"), {QStringLiteral("filetype"), QStringLiteral("string")}},
        {QStringLiteral("Select from library"), {QStringLiteral("askplugin"), QStringLiteral("string")}},
        {QStringLiteral("Multi-line text"), {QStringLiteral("description"), QStringLiteral("string")}},
        {QStringLiteral("Script expression"), {QStringLiteral("scriptexp"), QStringLiteral("string")}},
        {QStringLiteral("Single-line text with variables"), {QStringLiteral("sltextwithvar"), QStringLiteral("string")}},
        {QStringLiteral("Multi-line text with variables"), {QStringLiteral("mltextwithvar"), QStringLiteral("string")}},
        {QStringLiteral("Condition with variables"), {QStringLiteral("conditionwithvar"), QStringLiteral("string")}},
        {QStringLiteral("File patterns"), {QStringLiteral("filepatterns"), QStringLiteral("string")}},
        {QStringLiteral("Folder patterns"), {QStringLiteral("folderpatterns"), QStringLiteral("string")}},
        {QStringLiteral("File types"), {QStringLiteral("types"), QStringLiteral("filefilter")}},
        {QStringLiteral("String list"), {QStringLiteral("stringlist"), QString()}},
        {QStringLiteral("Select many from library"), {QStringLiteral("askplugin2"), QStringLiteral("string")}},
        {QStringLiteral("External editor"), {QStringLiteral("external"), QStringLiteral("string")}},
    };
    // Must stay the mirror image of kFixed in literEditorName(); a literal added to one table
    // alone would not survive being saved and read back.
    static const QMap<QString, QString> kLiterals = {
        {QStringLiteral("Default"), QStringLiteral("default")},
        {QStringLiteral("None"), QStringLiteral("none")},
        {QStringLiteral("Automatic"), QStringLiteral("automatic")},
        {QStringLiteral("No Files"), QStringLiteral("nofiles")},
        {QStringLiteral("All Files"), QStringLiteral("allfiles")},
        {QStringLiteral("All Other Files"), QStringLiteral("allotherfiles")},
        {QStringLiteral("No Folders"), QStringLiteral("nofolders")},
        {QStringLiteral("All Folders"), QStringLiteral("allfolders")},
        {QStringLiteral("All Other Folders"), QStringLiteral("allotherfolders")},
    };
    if (choice == QLatin1String("Dropdown list")) {
        pair.m_Editor = QStringLiteral("inline");
        // The list text is appended unchanged, so items reading "a" in the first slot give the
        // type "enum:a".
        pair.m_Type = QStringLiteral("enum:") + valueOf(QStringLiteral("DropdownItems") + suffix);
    } else if (choice == QLatin1String("Literal")) {
        // An unknown literal name yields an empty keyword, and the type is then left empty as
        // well, so the pair counts as no editor at all.
        pair.m_Editor = kLiterals.value(valueOf(QStringLiteral("LiteralEditorName") + suffix));
        if (!pair.m_Editor.isEmpty())
            pair.m_Type = QStringLiteral("string");
    } else if (kChoices.contains(choice)) {
        pair.m_Editor = kChoices.value(choice).first;
        pair.m_Type = kChoices.value(choice).second;
    }
    return pair;
}

// The way back from a stored keyword to the literal's display name. The short forms "no", "all"
// and "allother" depend on the type: "all" with "folderfilter" is "All Folders", with any other
// type "All Files".
QString Declaration::literEditorName(const QString &editor, const QString &editorType)
{
    const bool folders = editorType == QLatin1String("folderfilter");
    static const QHash<QString, QString> kFixed = {
        {QStringLiteral("default"), QStringLiteral("Default")},
        {QStringLiteral("none"), QStringLiteral("None")},
        {QStringLiteral("automatic"), QStringLiteral("Automatic")},
        {QStringLiteral("nofiles"), QStringLiteral("No Files")},
        {QStringLiteral("allfiles"), QStringLiteral("All Files")},
        {QStringLiteral("allotherfiles"), QStringLiteral("All Other Files")},
        {QStringLiteral("nofolders"), QStringLiteral("No Folders")},
        {QStringLiteral("allfolders"), QStringLiteral("All Folders")},
        {QStringLiteral("allotherfolders"), QStringLiteral("All Other Folders")},
    };
    if (editor == QLatin1String("no"))
        return folders ? QStringLiteral("No Folders") : QStringLiteral("No Files");
    if (editor == QLatin1String("all"))
        return folders ? QStringLiteral("All Folders") : QStringLiteral("All Files");
    if (editor == QLatin1String("allother"))
        return folders ? QStringLiteral("All Other Folders") : QStringLiteral("All Other Files");
    // A keyword that is not a literal gives an empty string, which lets a caller tell literals
    // from other editors.
    return kFixed.value(editor);
}

// --- the document ----------------------------------------------------------------------

bool Declaration::createDeclarationFile(const QString &path)
{
    // The built-in default document serves as the template: its sections are filled in from the
    // tree. If it can't be read or parsed, the method returns false before anything is written to
    // the path.
    QFile resource(QStringLiteral(":/Resources/Property/xml_DefaultDeclaration.xml"));
    QDomDocument document;
    if (!resource.open(QIODevice::ReadOnly) || !document.setContent(&resource)) {
        log_assert(QStringLiteral("Can't read the default declaration"),
                   QStringLiteral("Scripter::Declaration::createDeclarationFile"));
        return false;
    }
    if (m_pBasicItem)
        m_pBasicItem->saveBasicPropertiesToDeclaration(document);
    injectedPropertiesToDeclaration(document, QStringLiteral("ElementFields"));
    injectedPropertiesToDeclaration(document, QStringLiteral("ConnectionFields"));
    // The XML declaration has to be the first node of the document, hence the insertion before the
    // current first child.
    document.insertBefore(document.createProcessingInstruction(QStringLiteral("xml"),
                                                               QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")),
                          document.firstChild());
    return DVCore::FileHandler::saveDomElement(document, path);
}

QStringList Declaration::getPackageFilesList(const QString &name, const QString &folder, bool &passwordProtected,
                                             QString &errorText, QString *writeError)
{
    QStringList files;
    // Both outputs are reset up front, so values left over from an earlier save can't be taken for
    // results of this one.
    passwordProtected = false;
    errorText.clear();
    QString failed;
    if (m_pBasicItem)
        files = m_pBasicItem->saveBasicPropertiesToManifest(name, folder, passwordProtected, errorText, &failed);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".xml");
    // The declaration is listed only if it was written. Its failure is reported only when the
    // basic item reported none, so the first error is the one the caller sees; on success the
    // error is an empty string.
    if (createDeclarationFile(path))
        files << path;
    else if (failed.isEmpty())
        failed = PackageProcessor::writeFailure(path);
    if (writeError)
        *writeError = failed;
    return files;
}

bool Declaration::openFromPackage(const ScriptPackageLoader &loader)
{
    if (m_pBasicItem)
        m_pBasicItem->readBasicProperties(loader);
    // Each section goes under its own root, and a null section leaves that root unchanged.
    readInjectedProperties(loader.elementFields(), QStringLiteral("ElementFields"));
    readInjectedProperties(loader.connectionFields(), QStringLiteral("ConnectionFields"));
    m_pElementRoot->setExpanded(true);
    m_pConnectionRoot->setExpanded(true);
    m_pTree->clearSelection();
    m_pTree->setCurrentItem(m_pBasicItem, 0);
    m_pBasicItem->setSelected(true);
    return true;
}

// Looks for the section among the direct children of the document element and fills the first
// match. If there is none, nothing is written and no error is raised.
void Declaration::injectedPropertiesToDeclaration(QDomDocument &document, const QString &section)
{
    for (QDomNode child = document.documentElement().firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() != section)
            continue;
        DeclarationItem *root = section == QLatin1String("ElementFields") ? m_pElementRoot : m_pConnectionRoot;
        // QDom nodes are handles to shared data, so what is written through this child lands in
        // the caller's document.
        if (root)
            root->saveInjectedPropertiesToDeclaration(child);
        return;
    }
}

// Works in two passes, because a property may name a master that comes later in the document. The
// first pass creates the items, nesting those whose master is already known; the second moves the
// remaining dependents under their masters.
void Declaration::readInjectedProperties(const QDomElement &section, const QString &name)
{
    const bool element = name == QLatin1String("ElementFields");
    DeclarationItem *root = element ? m_pElementRoot : m_pConnectionRoot;
    if (section.isNull() || !root)
        return;
    const DeclItemType kind = element ? DeclElementProperty : DeclConnectionProperty;
    QHash<QString, DeclarationItem *> made; // the last item read under each tag
    QMap<QString, QList<DeclarationItem *>> waiting; // by master tag, in document order
    // These tags never become user property items, even when they carry a tooltip. A property that
    // depends on one of them therefore finds no master here.
    static const QStringList basicMasks = {QStringLiteral("IncludeFolderMask"), QStringLiteral("ExcludeFolderMask"),
                                           QStringLiteral("DatasetName")};
    for (QDomNode child = section.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement property = child.toElement();
        // The presence of the Tooltip attribute marks a user property; an empty value is enough.
        // Comments and text nodes convert to a null element and are skipped.
        if (property.isNull() || !property.hasAttribute(QStringLiteral("Tooltip"))
            || basicMasks.contains(property.tagName()))
            continue;
        const QString master = property.attribute(QStringLiteral("Dependency"));
        QTreeWidgetItem *parent = root;
        if (property.hasAttribute(QStringLiteral("Dependency")) && made.contains(master))
            parent = made.value(master);
        auto *item = new DeclarationItem(m_pWindow, property, kind, parent);
        // The item sits under the root for now and waits for its master. This also catches a
        // property naming itself, as its own tag is entered in the table only afterwards.
        if (property.hasAttribute(QStringLiteral("Dependency")) && parent == root)
            waiting[master].append(item);
        made.insert(property.tagName(), item);
    }
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        DeclarationItem *masterItem = made.value(it.key());
        for (DeclarationItem *item : it.value()) {
            // A master nested below its own dependent would close a loop.
            bool below = false;
            // Walks up from the master, itself included, looking for the dependent. Say A depends
            // on B and B on A, with A read first: A waits under the root and B is nested in A. The
            // walk from B then meets A, so A stays under the root and is logged. A missing master
            // skips the loop.
            for (QTreeWidgetItem *up = masterItem; up && !below; up = up->parent())
                below = up == item;
            if (masterItem && !below) {
                // The item must leave the root first, since Qt ignores addChild() for an item that
                // still has a parent. Its own children move along with it.
                root->removeChild(item);
                masterItem->addChild(item);
            } else {
                log(2, QStringLiteral("Can't find master property '%11' for property '%12'"),
                    conv(it.key()) + QLatin1Char(',') + conv(item->text(0)));
            }
        }
    }
}

// Returns the tags gathered while the user properties are written to the flow object. Any section
// name other than "ElementFields" means the connection root.
QStringList Declaration::injectedPropertiesToFlowObject(DVCore::FlowObject &flowObject, const QString &section)
{
    QStringList tags;
    DeclarationItem *root = section == QLatin1String("ElementFields") ? m_pElementRoot : m_pConnectionRoot;
    if (root)
        root->saveInjectedPropertiesToFlowObject(flowObject, tags);
    return tags;
}

// Writes the basic properties first and the user properties after them. The stored list is
// replaced on each call and holds the tags from the element root; those of the basic properties
// are not in it.
DVCore::FlowObject Declaration::injectScriptProperties(DVCore::FlowObject &flowObject)
{
    DVCore::FlowObject handle(flowObject);
    m_InjectedElementFields.clear();
    if (m_pBasicItem)
        m_pBasicItem->saveBasicPropertiesToFlowObject(handle, QStringLiteral("ElementFields"));
    m_InjectedElementFields = injectedPropertiesToFlowObject(handle, QStringLiteral("ElementFields"));
    return handle;
}

DVCore::FlowObject Declaration::injectConnectionProperties(DVCore::FlowObject &flowObject)
{
    DVCore::FlowObject handle(flowObject);
    m_InjectedConnectionFields.clear();
    // Unlike in injectScriptProperties(), the tags of the basic properties are recorded here,
    // ahead of the user property tags, so injectedConnectionFields() covers both.
    if (m_pBasicItem)
        m_InjectedConnectionFields << m_pBasicItem->saveBasicPropertiesToFlowObject(handle, QStringLiteral("ConnectionFields"));
    m_InjectedConnectionFields << injectedPropertiesToFlowObject(handle, QStringLiteral("ConnectionFields"));
    return handle;
}

} // namespace Scripter
