// The element adaptor's answers to the server and the designer: the
// catalogue entry, the elements pane, the application path and the
// property checks and libraries.
#include "server/engine/flowelementadaptor.h"
#include "server/elements/persistentexecution.h"
#include "server/elements/scriptedflowelement.h"
#include "server/settings/sarocsettings.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/baseframeworkenvironment.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/iloginterface.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <memory>

using namespace DVCore;

namespace {

// Name of the declaration field that makes the path settable; for script packages the same field
// also supplies the path itself in getApplicationPath().
const QString kApplicationPathField = QStringLiteral("ApplicationPath");
const QString kFindApplicationPath = QStringLiteral("findApplicationPath");
// Used twice: as the size requested from a QIcon and as the limit that fittedIcon() scales down
// to, so both ways of drawing share one bound.
const int kIconSide = 32;

// The catalogue name and the pane position of the processing section both come through here, so
// the two follow the same translation.
QString localizedName(const QString &fullName)
{
    return LocalizeManager::instance()->getLocalizedConfigurator(fullName,
                                                                 QStringLiteral("Configurator"));
}

// A text node is escaped when the document is serialized, so names, tooltips and paths may contain
// markup characters.
void appendText(QDomDocument &document, QDomElement &parent, const QString &name,
                const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

// CDATA keeps an embedded XML document readable as it stands; the default and injected property
// documents would otherwise be written with every angle bracket escaped.
void appendCData(QDomDocument &document, QDomElement &parent, const QString &name,
                 const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createCDATASection(text));
    parent.appendChild(element);
}

// As a pixmap icon: scaled down to fit, never up.
QImage fittedIcon(const QImage &image)
{
    // Both sides must fit for the image to pass unchanged: 16 by 16 stays as it is, while 64 by 16
    // is scaled although its height fits. A null image passes through, and iconPng() turns it into
    // an empty result.
    if (image.isNull() || (image.width() <= kIconSide && image.height() <= kIconSide))
        return image;
    // The longer side becomes 32 and the other follows the ratio: 64 by 48 gives 32 by 24.
    return image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The element's icon as a PNG of at most 32 by 32 pixels. A pixmap needs a
// QGuiApplication (the server runs on the "offscreen" platform for it);
// without one the icon file of a FlowElementBase is read and scaled as an
// image, and an icon that exists only as a QIcon stays empty: asking for it
// would construct pixmaps, which ends a process without a GUI application.
QByteArray iconPng(FlowElementInterface *element)
{
    QImage image;
    // The cast gives null both for a plain QCoreApplication and when no application object exists,
    // so either case takes the branches that work without pixmaps.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QIcon icon = element->getFlowElementIcon();
        image = icon.pixmap(QSize(kIconSide, kIconSide), QIcon::Normal, QIcon::Off).toImage();
    } else if (auto *scripted = dynamic_cast<ScriptedFlowElement *>(element)) {
        // A script package's icon, kept as an image when it was opened.
        image = fittedIcon(scripted->iconImage());
    } else if (auto *base = dynamic_cast<FlowElementBase *>(element)) {
        // A missing or unreadable file gives a null image here, not an error, and so ends as an
        // empty icon.
        image = fittedIcon(QImageReader(base->getFlowElementIconFile()).read());
    } else {
        log_debug(QStringLiteral("The icon of the element can't be drawn without a GUI "
                                 "application"),
                  QStringLiteral("FlowElementAdaptor::getUIXml"));
    }
    QByteArray bytes;
    // An empty array means "no icon"; getUIXml() still writes the icon element then, with an empty
    // body.
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits "section:position". Empty parts are kept so that the indexes stay fixed: ":4" gives an
// empty section and position "4", where dropping empty parts would move "4" to index 0.
QStringList paneParts(const ScriptPackageDeclaration *declaration)
{
    return declaration->getElementPanePosition().split(QLatin1Char(':'), Qt::KeepEmptyParts);
}

// Asks the element through a Wendro on the query's frame: on this thread,
// or, for a persistent element (`controller`; null when it has none), built
// and asked on the element's own thread, whose objects are then released
// there. `failed` when no Wendro can be had. `ask` gets the Wendro and the
// controller (null on this thread).
template <typename Result, typename Ask>
Result askElement(bool persistent, const std::shared_ptr<PEController> &controller, Flow *flow,
                  IJT *ticket, const QString &elementId, BaseFrameworkEnvironment *environment,
                  ILogInterface *log, const QString &context, const Result &failed, Ask ask)
{
    // No delete follows because the Wendro goes with the frame. The caller must therefore keep the
    // frame, and the flow under it, alive until the answer is back.
    if (!persistent)
        return ask(new Wendro(flow, elementId, environment, ticket, log), nullptr);
    // persistentController() has already logged the missing controller, so the failure value is
    // returned without a second message.
    if (!controller)
        return failed;
    Wendro *wendro = nullptr;
    // Only the Wendro is requested; the slots for the other script objects are null. The pointer
    // starts as null, which is how a failed build is recognized below.
    controller->initParams(flow, ticket, elementId, environment, log, &wendro, nullptr, nullptr);
    if (!wendro) {
        log_assert(QStringLiteral("Invalid Wendro pointer"), context);
        return failed;
    }
    // The answer is kept in a local so that the script objects can be released before it is
    // returned. They have to stay until `ask` is done, since it may have built a Connection on the
    // Wendro.
    const Result result = ask(wendro, controller.get());
    controller->releaseAllLater(wendro);
    // A null receiver and type 0 deliver every event posted to objects of the calling thread at
    // once, without waiting for its event loop. This happens before the caller's frame is
    // destroyed on return.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    return result;
}

// The frame of a property check in the run mode of the check, with a job
// logger of its own that the frame frees.
ILogInterface *addQueryLog(BaseFrameworkEnvironment *environment, const IJT *ticket,
                           const Flow *flow)
{
    // The ticket may be null: a connection check has none to pass.
    ILogInterface *log = LogManager::createLogInterface(QString(), ticket, flow);
    log->Update(Logging::instance());
    // From here the frame owns the logger. Callers use the returned pointer only while the frame
    // lives and must not delete it.
    environment->getGarbageCollector()->addLogInterface(log);
    return log;
}

} // namespace

// --- Catalogue -------------------------------------------------------------------

bool FlowElementAdaptor::getPluginXml(QString &description, QString &injected)
{
    description = m_pDeclaration->getFlowElementDescription();
    injected = m_pDeclaration->getInjectedProperties();
    return true;
}

// Builds the entry anew on each call from three sources: the declaration (descriptions, tooltip),
// the element (icon, entry points) and the stored settings (application path). The path elements
// are optional and depend on what the element supports, so a reader can't count on finding them.
QString FlowElementAdaptor::getUIXml()
{
    QString description;
    QString injected;
    if (!getPluginXml(description, injected))
        return QString();
    QDomDocument document;
    QDomElement root = document.createElement(XMLKey::OBJECT);
    root.setAttribute(XMLKey::NAME, localizedName(getFullName()));
    document.appendChild(root);
    appendText(document, root, XMLKey::OBJECTID, getName());
    appendText(document, root, XMLKey::LIBRARYREQUIRESADDITIONALINFO, XMLValues::NO);
    // Without an implementation the entry is still produced, only with an empty icon.
    const QByteArray icon = m_pElement ? iconPng(m_pElement) : QByteArray();
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing.
    appendCData(document, root, XMLKey::DEFAULTICONBODY, QString::fromLatin1(icon.toBase64()));
    appendCData(document, root, XMLKey::DEFAULTSFILEBODY, description);
    if (!injected.isEmpty())
        appendCData(document, root, XMLKey::DEFAULTSINJECTEDBODY, injected);
    appendText(document, root, XMLKey::EP_DESCRIPTION,
               m_pDeclaration->getField(XMLKey::ELEMENTFIELDS, XMLKey::TOOLTIP));
    appendText(document, root, XMLKey::EP_PLUGINAVAILABLE,
               isReadyForUse() ? XMLValues::YES : XMLValues::NO);
    // Searchable and settable are independent, and an element that is both gets both path
    // elements. They treat an empty stored path differently: this one is written empty, while the
    // settable one carries the PATHNOTFOUND marker.
    if (isSearchableAppPath())
        appendText(document, root, XMLKey::EP_APPLICATIONPATH,
                   SarocSettings::getPluginAppPath(getName()));
    if (isSettableAppPath()) {
        const QString stored = SarocSettings::getPluginAppPath(getName());
        appendText(document, root, XMLKey::EP_PLUGINSETTABLE,
                   stored.isEmpty() ? XMLValues::PATHNOTFOUND : stored);
    }
    appendText(document, root, XMLKey::EP_PLUGINPROCESSING, XMLValues::YES);
    return document.toString(1);
}

// value(0) gives an empty string instead of failing when the part does not exist. For a declared
// "Tools:4" the section is "Tools".
QString FlowElementAdaptor::getElementsPaneSection()
{
    return paneParts(m_pDeclaration).value(0);
}

// In the processing section the declared position is ignored and the lower-cased localized name is
// returned. Elsewhere it is the second part: "Tools:4" gives "4", and "Tools" without a colon
// gives an empty string.
QString FlowElementAdaptor::getElementsPanePosition()
{
    if (getElementsPaneSection() == XMLValues::PROCESSING)
        return localizedName(getFullName()).toLower();
    return paneParts(m_pDeclaration).value(1);
}

// --- Application path -------------------------------------------------------------

bool FlowElementAdaptor::isSettableAppPath()
{
    // Only the presence of the field counts; an empty value still makes the path settable.
    return m_pDeclaration->hasField(XMLKey::ELEMENTFIELDS, kApplicationPathField);
}

bool FlowElementAdaptor::isSearchableAppPath()
{
    // False without an implementation, which also makes initState() and takeStoredState() return
    // early and leave the ready flag alone.
    return m_pElement && m_pElement->isEntryPointPresent(kFindApplicationPath);
}

// Sets the flag in both directions: any state other than these two, including an empty one for an
// element never searched, clears it.
void FlowElementAdaptor::SetIsReady(const QString &state)
{
    m_ready = state == SarocSettings::APP_PATH_PRESENT_STATE
        || state == SarocSettings::APP_EXT_RESOURCE_STATE;
}

void FlowElementAdaptor::setApplicationPath(const QString &path)
{
    SarocSettings::setPluginAppPathState(getName(), SarocSettings::APP_PATH_PRESENT_STATE);
    if (QFileInfo::exists(path))
        m_ready = true;
}

// A script package answers from its own declaration and never reads the settings; a native element
// answers with the path that the last search stored under its formal name.
QString FlowElementAdaptor::getApplicationPath()
{
    if (m_isScript)
        return m_pDeclaration->getField(XMLKey::ELEMENTFIELDS, kApplicationPathField);
    return SarocSettings::getPluginAppPath(getName());
}

QString FlowElementAdaptor::searchForApplication()
{
    return searchForApplication(RunModeRegular);
}

// Runs the element's search on a frame of its own and records the outcome in three places: stored
// state, stored path and ready flag. The early returns, for a missing element, controller or
// Environment, come before the recording, so a search that could not run leaves the earlier
// outcome in force.
QString FlowElementAdaptor::searchForApplication(int runMode)
{
    const QString context = QStringLiteral("FlowElementAdaptor::searchForApplication");
    if (!m_pElement)
        return QString();
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    environment->setRunMode(FrameworkRunMode(runMode));
    ILogInterface *log = LogManager::createLogInterface(getShortName(), nullptr, nullptr);
    // The frame is destroyed at the end of this method and takes the logger with it, on the early
    // returns too.
    environment->getGarbageCollector()->addLogInterface(log);
    // Tells the element whether this is the search made by initState() while loading or a regular
    // one.
    const bool setUp = environment->getRunMode() == RunModeApplicationSetUp;
    QString path;
    if (m_executionMode == ExecutionPersistent) {
        const std::shared_ptr<PEController> controller = persistentController(context);
        if (!controller)
            return QString();
        Environment *object = nullptr;
        // A search belongs to no job, so flow, ticket and element id are empty, and an Environment
        // is requested in place of a Wendro.
        controller->initParams(nullptr, nullptr, QString(), environment.get(), log, nullptr,
                               nullptr, &object);
        if (!object) {
            log_assert(QStringLiteral("Failed to create Environment"), context);
            return QString();
        }
        path = controller->findApplicationPath(object, setUp);
        // The object lives on the element's thread and refers to the local frame, so its release
        // is requested before the frame goes out of scope.
        controller->releaseAllLater(object);
        QCoreApplication::sendPostedEvents(nullptr, 0);
    } else {
        // Freed with the frame.
        auto *object = new Environment(environment.get(), log);
        path = m_pElement->findApplicationPath(object, setUp);
    }
    QString state;
    // Three outcomes: an empty path is stored as absent and clears the ready flag; the
    // external-resource marker and an ordinary path such as "/opt/tool/run" each get their own
    // state, and both set the flag.
    if (path.isEmpty())
        state = SarocSettings::APP_PATH_ABSENT_STATE;
    else if (path == XMLValues::PATHEXTERNALRESOURCE)
        state = SarocSettings::APP_EXT_RESOURCE_STATE;
    else
        state = SarocSettings::APP_PATH_PRESENT_STATE;
    // State and path are written under the same name and belong together. An empty path is stored
    // as well, replacing one found earlier.
    SarocSettings::setPluginAppPathState(getName(), state);
    SarocSettings::setPluginAppPath(getName(), path);
    SetIsReady(state);
    return path;
}

void FlowElementAdaptor::initState()
{
    if (m_isScript || !isSearchableAppPath())
        return;
    const QString name = getName();
    QString state = SarocSettings::getPluginAppPathState(name);
    bool due = false;
    // A stored path counts only while it still exists on disk; if the application was removed, the
    // search runs again. An external resource has no file to test and is never searched again,
    // while an absent or empty state leads to a search each time this method runs.
    if (state == SarocSettings::APP_PATH_PRESENT_STATE)
        due = !QFileInfo::exists(SarocSettings::getPluginAppPath(name));
    else
        due = state != SarocSettings::APP_EXT_RESOURCE_STATE;
    if (due)
        searchForApplication(RunModeApplicationSetUp);
    // The state is read afresh because the search may have just rewritten it. If the search ended
    // early, the older stored state decides.
    takeStoredState();
}

void FlowElementAdaptor::takeStoredState()
{
    if (m_isScript || !isSearchableAppPath())
        return;
    SetIsReady(SarocSettings::getPluginAppPathState(getName()));
}

// --- Property checks and libraries -------------------------------------------------

bool FlowElementAdaptor::isPropertyValid(Flow *flow, const QString &elementId, const QString &tag,
                                         const QString &value, bool runTime, IJT *ticket)
{
    const QString context = QStringLiteral("FlowElementAdaptor::isPropertyValid");
    if (!m_pElement || !m_pElement->isEntryPointPresent(QStringLiteral("isPropertyValid"))) {
        log_debug(QStringLiteral("isPropertyValid entry point is not present"), context);
        return false;
    }
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    // A design-time check runs with RunModeNone, so the element can tell from its frame that no
    // job is behind the question.
    environment->setRunMode(runTime ? RunModeRegular : RunModeNone);
    ILogInterface *log = addQueryLog(environment.get(), ticket, flow);
    const bool persistent = m_executionMode == ExecutionPersistent;
    // The controller is looked up only in mode 2, since a failed lookup logs an assertion. The
    // temporary share lasts until the whole call ends, so the controller outlives the question.
    // The lambda may capture by reference because askElement() runs it before returning.
    return askElement(persistent, persistent ? persistentController(context) : nullptr, flow, ticket,
                      elementId, environment.get(), log, context, false,
                      [&](Wendro *wendro, PEController *controller) {
                          return controller ? controller->isPropertyValid(wendro, tag, value)
                                            : m_pElement->isPropertyValid(wendro, tag, value);
                      });
}

bool FlowElementAdaptor::isConnectionPropertyValid(Flow *flow, const QString &elementId,
                                                   const QString &connectionId,
                                                   const QString &tag, const QString &value,
                                                   bool runTime)
{
    const QString context = QStringLiteral("FlowElementAdaptor::isPropertyValid");
    // An element without a check for connection properties is asked through its element-level
    // check instead; the connection id is dropped on that way.
    if (!m_pElement
        || !m_pElement->isEntryPointPresent(QStringLiteral("isConnectionPropertyValid"))) {
        log_debug(QStringLiteral("isPropertyValid entry point is not present"), context);
        return isPropertyValid(flow, elementId, tag, value, runTime, nullptr);
    }
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    environment->setRunMode(runTime ? RunModeRegular : RunModeNone);
    ILogInterface *log = addQueryLog(environment.get(), nullptr, flow);
    // Without a flow the Connection is built on a null FlowObject and the element is still asked.
    const FlowObject connectionObject = flow ? flow->getFlowObject(connectionId) : FlowObject();
    const bool persistent = m_executionMode == ExecutionPersistent;
    return askElement(persistent, persistent ? persistentController(context) : nullptr, flow,
                      nullptr, elementId, environment.get(), log, context, false,
                      [&](Wendro *wendro, PEController *controller) {
                          // The Connection needs the Wendro, which exists only once askElement()
                          // has made it, so it is built inside the callback.
                          auto *connection = new Connection(connectionObject, wendro);
                          return controller ? controller->isConnectionPropertyValid(
                                                  wendro, connection, tag, value)
                                            : m_pElement->isConnectionPropertyValid(
                                                  wendro, connection, tag, value);
                      });
}

// The logger belongs to the caller here and is not given to the frame, unlike in the property
// checks, which create their own.
QStringList FlowElementAdaptor::getData(const QString &tag, ILogInterface *log, const QString &,
                                        const QString &flowXml, const QString &elementId,
                                        bool runTime)
{
    const QString context = QStringLiteral("FlowElementAdaptor::getData");
    if (!m_pElement || !m_pElement->isEntryPointPresent(QStringLiteral("getLibraryForProperty"))) {
        log_debug(QStringLiteral("getLibraryForProperty entry point is not present"), context);
        return QStringList();
    }
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    // The empty list is also what an element without values returns; only the log tells the cases
    // apart.
    if (!flow) {
        log_assert(QStringLiteral("Failed to open flow from xml"), context);
        return QStringList();
    }
    // Declared after the flow: the frame (and the Wendro on the flow) goes
    // first.
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    environment->setRunMode(runTime ? RunModeRegular : RunModeNone);
    const bool persistent = m_executionMode == ExecutionPersistent;
    return askElement(persistent, persistent ? persistentController(context) : nullptr,
                      flow.get(), nullptr, elementId, environment.get(), log, context,
                      QStringList(), [&](Wendro *wendro, PEController *controller) {
                          return controller ? controller->getLibraryForProperty(wendro, tag)
                                            : m_pElement->getLibraryForProperty(wendro, tag);
                      });
}

// The entry point is tested before the flow is parsed, because the fallback getData() parses the
// same XML itself and the work would be done twice.
QStringList FlowElementAdaptor::getData2(const QString &tag, ILogInterface *log,
                                         const QString &elementXml, const QString &flowXml,
                                         const QString &elementId, const QString &connectionId,
                                         bool runTime)
{
    const QString context = QStringLiteral("FlowElementAdaptor::getData");
    if (!m_pElement
        || !m_pElement->isEntryPointPresent(QStringLiteral("getLibraryForConnectionProperty"))) {
        log_debug(QStringLiteral("getLibraryForConnectionProperty entry point is not present"),
                  context);
        return getData(tag, log, elementXml, flowXml, elementId, runTime);
    }
    std::unique_ptr<Flow> flow(Flow::openFromString(flowXml));
    if (!flow) {
        log_assert(QStringLiteral("Failed to open flow from xml"), context);
        return QStringList();
    }
    const FlowObject connectionObject = flow->getFlowObject(connectionId);
    // An unknown connection ends the query before a frame is made, so the element is never asked
    // about a null connection here.
    if (connectionObject.isNull())
        return QStringList();
    // Declared after the flow and the connection object, so it is destroyed before both; the
    // script objects on the frame refer to them.
    std::unique_ptr<BaseFrameworkEnvironment> environment(createEnvironment(nullptr));
    environment->setRunMode(runTime ? RunModeRegular : RunModeNone);
    const bool persistent = m_executionMode == ExecutionPersistent;
    return askElement(persistent, persistent ? persistentController(context) : nullptr,
                      flow.get(), nullptr, elementId, environment.get(), log, context,
                      QStringList(), [&](Wendro *wendro, PEController *controller) {
                          auto *connection = new Connection(connectionObject, wendro);
                          return controller ? controller->getLibraryForConnectionProperty(
                                                  wendro, connection, tag)
                                            : m_pElement->getLibraryForConnectionProperty(
                                                  wendro, connection, tag);
                      });
}
