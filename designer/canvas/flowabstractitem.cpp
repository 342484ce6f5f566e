/*
 * Answers questions about one flow object on behalf of its canvas item: its type, its folder, its
 * extra attributes and whether its fields are valid. Most answers are read afresh from the flow
 * object's fields, with the "Type" field choosing the branch, so nothing has to be refreshed after
 * an edit. The folder from itemPath() feeds both the job counter and the retry path, where
 * retryFolders() lists folders, canRetry() looks for entries in them and retryItem() hands their
 * paths to the shell. The item owns the object, its property tree, the validator and the job
 * counter, and takes them down in an order that respects their use of each other.
 */
#include "designer/canvas/flowabstractitem.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "designer/canvas/canvasservices.h"
#include "designer/canvas/elementjobsenumerator.h"
#include "designer/flowcheck/flowcheckrequests.h"
#include "designer/flowcheck/flowvalidator.h"
#include "designer/flowmanager/flowview.h"
#include "guilib/property/propertycollection.h"
#include "guilib/shell/configurationmanager.h"
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>

namespace Omvika {

namespace {

QString tr(const char *text)
{
    // The context must be the same string as in the QT_TRANSLATE_NOOP entries below, or their
    // translations are not found.
    return QCoreApplication::translate("Omvika::FlowAbstractItem", text);
}

const QString kProblemFilesFolder = QStringLiteral("ProblemFilesFolder");
const QString kThisFlowOnly = QStringLiteral("This flow only");

} // namespace

FlowAbstractItem::FlowAbstractItem(DVCore::FlowObject *object, FlowView *view)
    : m_pFlowObject(object)
    , m_pFlowView(view)
    , m_pProperties(new GuiLib::PropertyCollection(object, QString(), this))
    , m_pValidator(new FlowObjectValidator(&view->validator()))
{
    // The receiver is connected by slot name, so a view without propertyChangedHandler() is left
    // unconnected.
    if (view->metaObject()->indexOfSlot("propertyChangedHandler()") >= 0)
        m_pProperties->setReceiver(view, SLOT(propertyChangedHandler()), true);
    // This runs inside the constructor, so this class's own hasJobsOverlay() and itemPath() answer
    // even when a subclass overrides them. The counter reads the item's path at once, which needs
    // m_pFlowObject to be set already. Its thread is not started here.
    if (hasJobsOverlay())
        m_pJobsEnumerator = new ElementJobsEnumerator(this, 2000);
}

FlowAbstractItem::~FlowAbstractItem()
{
    // The counter goes first, so that no count is still running while the rest of the item is
    // taken apart.
    if (m_pJobsEnumerator) {
        m_pJobsEnumerator->stopCounting();
        delete m_pJobsEnumerator;
    }
    delete m_pValidator;
    // Folders and traffic-light connections keep every property here while
    // the shown tree may hold only some of them.
    if (!m_dynamicProperties.isEmpty()) {
        // The tree is emptied before the properties are deleted, so that it holds no pointers to
        // freed ones when it is deleted itself.
        m_pProperties->removeAllProperties();
        qDeleteAll(m_dynamicProperties);
        m_dynamicProperties.clear();
    }
    delete m_pProperties;
    delete m_pFlowObject;
}

void FlowAbstractItem::replaceFlowObject(DVCore::FlowObject *object)
{
    // Passing the current object again must not free it, since it stays in use. After a real
    // exchange, pointers obtained earlier from flowObject() are no longer valid.
    if (object == m_pFlowObject)
        return;
    delete m_pFlowObject;
    m_pFlowObject = object;
}

QRectF FlowAbstractItem::boundingRect() const
{
    // The bounds follow from shape(), so whatever changes the shape has to call
    // prepareGeometryChange() first.
    return shape().boundingRect();
}

QStringList FlowAbstractItem::visibleEntries(const QString &folder)
{
    // An empty path would make QDir list the current working directory.
    if (folder.isEmpty())
        return {};
    // Folders count as entries too, so a job that is a folder is one entry. Leaving out
    // QDir::Hidden is what drops hidden names.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                  QDir::Unsorted);
}

bool FlowAbstractItem::isRetriable() const
{
    return itemType() == kProblemFilesFolder;
}

QStringList FlowAbstractItem::retryFolders() const
{
    const QString path = itemPath();
    // For this scope itemPath() already ends in the flow's own folder name, so it is the one
    // folder to look in.
    if (m_pFlowObject->getField(QStringLiteral("ProblemFilesFolderScope")).getValue()
        == kThisFlowOnly)
        return {path};
    QStringList folders;
    // For any other scope the path is the common root, and each folder directly below it is
    // searched. With subfolders A and B the result is root/A and root/B; files lying in the root
    // itself are not picked up.
    const QStringList subfolders =
        QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : subfolders)
        folders << path + QLatin1Char('/') + name;
    return folders;
}

bool FlowAbstractItem::canRetry() const
{
    if (!isRetriable() || itemType() != kProblemFilesFolder)
        return false;
    // retryFolders() reads this field, so its presence is checked first.
    if (!m_pFlowObject->hasField(QStringLiteral("ProblemFilesFolderScope")))
        return false;
    for (const QString &folder : retryFolders()) {
        if (!visibleEntries(folder).isEmpty())
            return true;
    }
    return false;
}

void FlowAbstractItem::retryItem(bool silent)
{
    // The state is tested again here because the folder may have been emptied since the caller
    // last asked.
    if (!canRetry() || itemType() != kProblemFilesFolder || !QDir(itemPath()).exists())
        return;
    QStringList jobs;
    for (const QString &folder : retryFolders()) {
        const QDir dir(folder);
        for (const QString &name : visibleEntries(folder))
            jobs << dir.absoluteFilePath(name);
    }
    const auto &retry = CanvasServices::instance().retryJobs;
    // An unset service counts as a failure, so the user is told unless `silent` is set.
    const bool ok = retry ? retry(jobs) : false;
    if (!ok && !silent)
        QMessageBox::warning(CanvasServices::instance().mainWindow, tr("Retry failed"),
                             tr("Failed to retry some of the specified jobs"), QMessageBox::Ok);
}

bool FlowAbstractItem::validateItem(bool, bool, const QString &)
{
    return true;
}

bool FlowAbstractItem::hasJobsOverlay() const
{
    const QString type = itemType();
    if (type == kProblemFilesFolder)
        return true;
    return m_pFlowObject->hasField(QStringLiteral("Path")) && type != QLatin1String("Application");
}

QString FlowAbstractItem::fieldText(const QString &field) const
{
    return m_pFlowObject->getField(field).getValue();
}

QString FlowAbstractItem::objectId() const
{
    return m_pFlowObject->getProperty(QStringLiteral("Id"));
}

QString FlowAbstractItem::itemPath() const
{
    const QString type = itemType();
    const bool hasPath = m_pFlowObject->hasField(QStringLiteral("Path"));
    // A ScriptElement with a "Path" field matches none of the branches and gets an empty path.
    if (hasPath && type != QLatin1String("Application") && type != QLatin1String("ScriptElement"))
        return m_pFlowObject->getFolderPath(true);
    if (type == QLatin1String("Application"))
        return m_pFlowObject->getField(QStringLiteral("Path")).getValue();
    if (type == kProblemFilesFolder) {
        QString path = ConfigurationManager::getPreferenceValue(
                           ConfigurationManager::PREF_APPDATA_APPLICATIONDATAROOT)
                           .toString()
                       + QStringLiteral("/ProblemFiles");
        const DVCore::FlowObjectField scope =
            m_pFlowObject->getField(QStringLiteral("ProblemFilesFolderScope"));
        // With a data root of /data the result is /data/ProblemFiles, and for this scope the
        // flow's folder name is added as one more level.
        if (!scope.isNull() && scope.getValue() == kThisFlowOnly)
            path += QLatin1Char('/') + m_pFlowObject->getFlow().getFolderName();
        return path;
    }
    return QString();
}

QString FlowAbstractItem::itemType() const
{
    return m_pFlowObject->getField(QStringLiteral("Type")).getValue();
}

QString FlowAbstractItem::getXMLData() const
{
    return m_pFlowObject->toXmlString();
}

QString FlowAbstractItem::getExtraProperty(const QString &field, const QString &attribute) const
{
    const DVCore::FlowObjectField f = m_pFlowObject->getField(field);
    // A missing field and a missing attribute both give an empty string, so callers cannot tell
    // them from an attribute that is empty.
    if (f.isNull() || !f.hasProperty(attribute))
        return QString();
    return f.getProperty(attribute);
}

QStringList FlowAbstractItem::getPluginData(const QString &objType, const QString &propName,
                                            const QString &objectInfo)
{
    FlowCheckRequests *requests = FlowCheckRequests::registered();
    if (!requests)
        return {};
    const DVCore::Flow flow = m_pFlowObject->getFlow();
    const QString id = m_pFlowObject->getProperty(QStringLiteral("Id"));
    const QString kind = m_pFlowObject->getProperty(QStringLiteral("Class"));
    if (kind == QLatin1String("object"))
        return requests->getPluginData(objType, flow.toXmlString(), id, propName, objectInfo);
    if (kind == QLatin1String("connection")) {
        // A connection is asked about through the element it starts from: the request carries the
        // source's type and id as well as the connection's own id, and `objType` is not used. A
        // source that is missing or is not an element gives an empty list.
        const DVCore::FlowObject source = flow.getFlowObject(
            m_pFlowObject->getField(QStringLiteral("Sourceobject")).getValue());
        if (source.isNull() || source.getProperty(QStringLiteral("Class")) != QLatin1String("object"))
            return {};
        return requests->getConnectionData(source.getField(QStringLiteral("Type")).getValue(),
                                           flow.toXmlString(),
                                           source.getProperty(QStringLiteral("Id")), id, propName,
                                           objectInfo);
    }
    return {};
}

QString FlowAbstractItem::getLocalizedPresetName() const
{
    // No Adobe configurator registers a preset name lookup in the designer.
    return QString();
}

QWidget *FlowAbstractItem::parentWidget()
{
    return CanvasServices::instance().mainWindow;
}

bool FlowAbstractItem::isValid(const QString &propertyTag, QString &message) const
{
    // The validator files its messages under id and tag, so field "Name" of object 7 is looked up
    // as "7_Name". No entry means the field is valid, and `message` is then left untouched.
    const QString key =
        m_pFlowObject->getProperty(QStringLiteral("Id")) + QLatin1Char('_') + propertyTag;
    const auto &messages = m_pFlowView->validator().m_FieldMessages;
    const auto it = messages.constFind(key);
    if (it == messages.constEnd())
        return true;
    message = it.value();
    return false;
}

bool FlowAbstractItem::isElement() const
{
    return m_pFlowObject->getProperty(QStringLiteral("Class")) == QLatin1String("object");
}

bool FlowAbstractItem::hasDynamicProperties() const
{
    const QString type = itemType();
    return type == QLatin1String("Folder") || type == QLatin1String("TrafficLight");
}

bool FlowAbstractItem::isNameAutomanaging() const
{
    static const struct
    {
        const char *type;
        const char *pattern;
    } cases[] = {{"Folder", QT_TRANSLATE_NOOP("Omvika::FlowAbstractItem", "Folder [0-9]{1,8}")},
                 {"SubmitHierarchy",
                  QT_TRANSLATE_NOOP("Omvika::FlowAbstractItem", "Submit hierarchy [0-9]{1,8}")},
                 {"ArchiveHierarchy",
                  QT_TRANSLATE_NOOP("Omvika::FlowAbstractItem", "Archive hierarchy [0-9]{1,8}")}};
    const QString type = itemType();
    const QString path = m_pFlowObject->getField(QStringLiteral("Path")).getValue();
    for (const auto &c : cases) {
        if (type == QLatin1String(c.type) && path == QLatin1String("#automanaged#")) {
            // The whole name must match: "Folder 12" does, while "Folder 12a" and a name with nine
            // digits do not. The pattern is translated before use, so each translation has to
            // remain a working regular expression.
            const QRegularExpression exact(
                QRegularExpression::anchoredPattern(tr(c.pattern)));
            return exact.match(m_pFlowObject->getField(QStringLiteral("Name")).getValue())
                .hasMatch();
        }
    }
    return false;
}

} // namespace Omvika
