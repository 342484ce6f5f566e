#include "server/elements/scriptedflowelement.h"
#include "scripthost/baseentriesmanager.h"
#include "scripthost/qsascripting.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/job/job.h"
#include "scriptapi/frame/frameworkconstants.h"
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "core/environment/iloginterface.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/scriptpackagemanager.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QWaitCondition>
#include <atomic>

namespace {

const QString kPersistentMode = QStringLiteral("Persistent");
std::atomic<int> s_abortGraceMs{5000};

// An icon drawn from an image read once: the package's icon file is a
// temporary copy removed right after opening, and the server has no GUI
// application, so neither a file-backed QIcon nor a QPixmap would do.
// Pixmaps are made (scaled) only when a GUI application asks for them.
class ScriptedElementIconEngine : public QIconEngine
{
public:
    explicit ScriptedElementIconEngine(const QImage &image)
        : m_image(image)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->drawImage(rect, m_image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        if (m_image.isNull() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QPixmap();
        return QPixmap::fromImage(
            m_image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return m_image.size().scaled(size, Qt::KeepAspectRatio);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return m_image.isNull() ? QList<QSize>() : QList<QSize>{m_image.size()};
    }

    QIconEngine *clone() const override { return new ScriptedElementIconEngine(m_image); }
    QString key() const override { return QStringLiteral("ScriptedElementIconEngine"); }
    bool isNull() override { return m_image.isNull(); }

private:
    QImage m_image;
};

QImage readIconImage(const QString &path)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    return reader.read();
}

// The entries manager for the length of one entry point's call: a use of
// it, so a call that hangs (and is abandoned) keeps the manager alive until
// it returns, however the server ends meanwhile. False when there is none.
class EntriesUse
{
public:
    EntriesUse() : m_manager(dynamic_cast<BaseEntriesManager *>(m_use.get())) {}
    explicit operator bool() const { return m_manager != nullptr; }
    BaseEntriesManager *operator->() const { return m_manager; }

private:
    IFrameworkEntriesManager::Use m_use;
    BaseEntriesManager *const m_manager;
};

void logNoManager(const char *operation)
{
    log_assert(QStringLiteral("Script entries manager is missing"),
               QStringLiteral("ScriptedFlowElement::") + QLatin1String(operation));
}

IFrameworkEnvironment *frameOf(FrameworkObject *object)
{
    return object ? object->getEnvironment() : nullptr;
}

// The script object a persistent value holds; null for any other value.
QObject *objectOf(const QVariant *value)
{
    if (!value || !value->isValid())
        return nullptr;
    if (!(value->metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return value->value<QObject *>();
}

// Runs one jobArrived call, which hands back the script's first error. A
// job the script neither sent on (its file marked for removal) nor failed
// (also: failed for a retry, or held) once its script failed would stay in
// the element's input folder and never run again: it fails with the
// script's error, which takes it to the problem jobs folder with that error
// as its cause. An aborted run is failed by the caller.
template<typename Call>
void runJobArrived(Job *job, Call &&call)
{
    DVCore::LogMessage error;
    call(&error);
    if (!job || error.severity == DVCore::SevNone || job->isFailed())
        return;
    IFrameworkEnvironment *frame = job->getEnvironment();
    if (!frame || frame->isAborting() || frame->getRemovedFiles().contains(job->getPath()))
        return;
    job->fail(error.operation, QVariant(error.argument));
}

} // namespace

// --- ScriptedFlowElement --------------------------------------------------------------

ScriptedFlowElement::ScriptedFlowElement(DVCore::ScriptPackageDeclaration *declaration,
                                         const ScriptCodeAndLangStruct &program,
                                         const QIcon &icon)
    : m_pDeclaration(declaration), m_icon(icon), m_program(program)
{
    // Rendered once now, while a file behind the icon still exists (only a
    // GUI application can render).
    if (!m_icon.isNull() && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_iconImage = m_icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).toImage();
}

ScriptedFlowElement::~ScriptedFlowElement()
{
    delete m_pDeclaration;
}

void ScriptedFlowElement::setAbortGraceMs(int milliseconds)
{
    s_abortGraceMs.store(milliseconds);
}

int ScriptedFlowElement::abortGraceMs()
{
    return s_abortGraceMs.load();
}

ScriptedFlowElement *ScriptedFlowElement::openPackage(const QString &packagePath,
                                                      const QString &tempFolder,
                                                      PackageOpenStatus &status, QString &fullName)
{
    status = PackageOpened;
    auto *declaration = new DVCore::ScriptPackageDeclaration(packagePath, tempFolder);
    fullName = declaration->getFullName();

    const int languages = declaration->getScriptLanguages();
    const int javaScript = 1;
    const int appleScript = 4;
    if (!(languages & (javaScript | appleScript))) {
        status = PackageNoSupportedLanguage;
    } else {
        const QStringList functions = declaration->getFunctionsList();
        if (!functions.contains(FrameworkConstants::JOBARRIVED, Qt::CaseInsensitive)
            && !functions.contains(FrameworkConstants::TIMERFIRED, Qt::CaseInsensitive))
            status = PackageNoEntryPoint;
    }
    if (status != PackageOpened) {
        delete declaration;
        return nullptr;
    }

    ScriptCodeAndLangStruct program;
    bool notAppleScript = true;
    bool ok = false;
    program.code = DVCore::ScriptPackageManager::getScriptText(packagePath, tempFolder, QString(),
                                                               &notAppleScript, &ok);
    program.javaScript = notAppleScript;
    if (ok && !program.javaScript) {
        bool binaryOk = false;
        program.compiledScriptPath =
            DVCore::ScriptPackageManager::getAppleBinaryPath(packagePath, tempFolder, &binaryOk);
    }

    QString iconPath = DVCore::FileHandler::getTempFilePath(QStringLiteral("s_icon"), QString());
    if (!DVCore::ScriptPackageManager::getIconFile(packagePath, tempFolder, iconPath)) {
        if (QFileInfo::exists(iconPath))
            DVCore::FileHandler::remove(iconPath, true);
        iconPath.clear();
    }
    const QImage image = readIconImage(iconPath);
    const QIcon icon = image.isNull() ? QIcon() : QIcon(new ScriptedElementIconEngine(image));

    ScriptedFlowElement *element = nullptr;
    if (declaration->getExecutionMode() == kPersistentMode)
        element = new ScriptedFlowElementPersistent(declaration, program, icon);
    else
        element = new ScriptedFlowElement(declaration, program, icon);
    element->m_iconImage = image;
    if (!iconPath.isEmpty())
        DVCore::FileHandler::remove(iconPath, true);
    return element;
}

QString ScriptedFlowElement::getFullName() const
{
    return m_pDeclaration ? m_pDeclaration->getFullName() : QString();
}

void ScriptedFlowElement::jobArrived(Wendro *element, Job *job)
{
    // A package that collects its jobs when its timer fires has no
    // jobArrived: the job waits in the element's folder for the timer.
    if (!isEntryPointPresent(FrameworkConstants::JOBARRIVED))
        return;
    if (const EntriesUse manager; manager) {
        runJobArrived(job, [&](DVCore::LogMessage *error) {
            manager->jobArrived(element, job, m_program, nullptr, error);
        });
    } else {
        logNoManager("jobArrived");
    }
}

void ScriptedFlowElement::timerFired(Wendro *element)
{
    if (const EntriesUse manager; manager)
        manager->timerFired(element, m_program, nullptr);
    else
        logNoManager("timerFired");
}

QIcon ScriptedFlowElement::getFlowElementIcon()
{
    return m_icon;
}

QString ScriptedFlowElement::getFlowElementDeclaration()
{
    return m_pDeclaration ? m_pDeclaration->getText() : QString();
}

void ScriptedFlowElement::abort(Environment *environment)
{
    IFrameworkEnvironment *frame = frameOf(environment);
    if (!frame || !frame->killAllExternalProcesses())
        return;
    // The run lost its processes: give its script a moment to notice and
    // return by itself before the caller goes on.
    QMutex mutex;
    QWaitCondition condition;
    QMutexLocker locker(&mutex);
    condition.wait(&mutex, static_cast<unsigned long>(qMax(0, abortGraceMs())));
}

bool ScriptedFlowElement::isEntryPointPresent(const QString &name)
{
    return m_pDeclaration
        && m_pDeclaration->getFunctionsList().contains(name, Qt::CaseInsensitive);
}

QStringList ScriptedFlowElement::getLibraryForProperty(Wendro *element, const QString &tag)
{
    const EntriesUse manager;
    if (!manager) {
        logNoManager("getLibraryForProperty");
        return QStringList();
    }
    return manager->getLibraryForProperty(m_program, element, tag);
}

bool ScriptedFlowElement::isPropertyValid(Wendro *element, const QString &tag,
                                          const QString &value)
{
    if (!isEntryPointPresent(FrameworkConstants::ISPROPERTYVALID))
        return false;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("isPropertyValid");
        return false;
    }
    return manager->isPropertyValid(m_program, element, tag, value);
}

QString ScriptedFlowElement::findApplicationPath(Environment *environment, bool setUp)
{
    const EntriesUse manager;
    if (!manager) {
        logNoManager("findApplicationPath");
        return QString();
    }
    return manager->findApplicationPath(m_program, environment, setUp);
}

void ScriptedFlowElement::cleanupAfterAbort(Environment *environment)
{
    if (const EntriesUse manager; manager)
        manager->cleanupAfterAbort(m_program, environment);
    else
        logNoManager("cleanupAfterAbort");
}

QStringList ScriptedFlowElement::getLibraryForConnectionProperty(Wendro *element,
                                                                 Connection *connection,
                                                                 const QString &tag)
{
    const EntriesUse manager;
    if (!manager) {
        logNoManager("getLibraryForConnectionProperty");
        return QStringList();
    }
    return manager->getLibraryForConnectionProperty(m_program, element, connection, tag);
}

bool ScriptedFlowElement::isConnectionPropertyValid(Wendro *element, Connection *connection,
                                                    const QString &tag, const QString &value)
{
    if (!isEntryPointPresent(FrameworkConstants::ISCONNECTIONPROPERTYVALID))
        return false;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("isConnectionPropertyValid");
        return false;
    }
    return manager->isConnectionPropertyValid(m_program, element, connection, tag, value);
}

// --- ScriptedFlowElementPersistent -----------------------------------------------------------

ScriptedFlowElementPersistent::ScriptedFlowElementPersistent(
    DVCore::ScriptPackageDeclaration *declaration, const ScriptCodeAndLangStruct &program,
    const QIcon &icon)
    : ScriptedFlowElement(declaration, program, icon)
{
}

ScriptedFlowElementPersistent::~ScriptedFlowElementPersistent() = default;

void ScriptedFlowElementPersistent::lendKeptObject(IFrameworkEnvironment *frame)
{
    QObject *kept = m_kept.data();
    if (!kept || objectOf(m_state.persistent) != kept)
        return;
    if (auto *object = qobject_cast<FrameworkObject *>(kept)) {
        if (frame && frame->getGarbageCollector())
            object->setEnvironment(frame);
    }
}

void ScriptedFlowElementPersistent::keepPersistentObject(bool spare)
{
    // The value was just read from the interpreter, which keeps what it
    // names alive: the pointer is good now.
    QObject *object = objectOf(m_state.persistent);
    auto *frameworkObject = qobject_cast<FrameworkObject *>(object);
    if (!frameworkObject) {
        m_kept.clear();
        return;
    }
    // Belonging to no frame, the object outlives the run (and the run's
    // frame is not named by it after the frame is gone).
    if (spare)
        frameworkObject->setEnvironment(nullptr);
    m_kept = frameworkObject;
}

void ScriptedFlowElementPersistent::jobArrived(Wendro *element, Job *job)
{
    if (!isEntryPointPresent(FrameworkConstants::JOBARRIVED))
        return;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("jobArrived");
        return;
    }
    lendKeptObject(frameOf(element));
    runJobArrived(job, [&](DVCore::LogMessage *error) {
        manager->jobArrived(element, job, m_program, &m_state, error);
    });
    keepPersistentObject(true);
}

void ScriptedFlowElementPersistent::timerFired(Wendro *element)
{
    const EntriesUse manager;
    if (!manager) {
        logNoManager("timerFired");
        return;
    }
    lendKeptObject(frameOf(element));
    manager->timerFired(element, m_program, &m_state);
    keepPersistentObject(true);
}

bool ScriptedFlowElementPersistent::initializeProcessing(Environment *environment)
{
    if (!isEntryPointPresent(FrameworkConstants::INITIALIZEPROCESSING))
        return true;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("initializeProcessing");
        return false;
    }
    lendKeptObject(frameOf(environment));
    const bool answer = manager->initializeProcessing(environment, m_program, &m_state);
    keepPersistentObject(true);
    return answer;
}

void ScriptedFlowElementPersistent::finalizeProcessing(Environment *environment)
{
    if (!isEntryPointPresent(FrameworkConstants::FINALIZEPROCESSING))
        return;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("finalizeProcessing");
        return;
    }
    lendKeptObject(frameOf(environment));
    manager->finalizeProcessing(environment, m_program, &m_state);
    keepPersistentObject(false);
}

void ScriptedFlowElementPersistent::cleanupAfterAbort(Environment *environment)
{
    if (!isEntryPointPresent(FrameworkConstants::CLEANUPAFTERABORT))
        return;
    const EntriesUse manager;
    if (!manager) {
        logNoManager("cleanupAfterAbort");
        return;
    }
    lendKeptObject(frameOf(environment));
    manager->cleanupAfterAbort(environment, m_program, &m_state);
    keepPersistentObject(false);
}
