#include "scripthost/evaluationrun_p.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptutilfactory.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/frame/igarbagecollector.h"
#include "scriptapi/job/jobbasic.h"
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include <QJSEngine>
#include <QThreadStorage>
#include <atomic>
#include <vector>

namespace {

// Made once per interpreter, after its classes are installed, with the
// names of the script classes: freezes the classes (their constructors
// and prototypes: no run changes them) and returns the function that
// forgets a run. That puts the global object back as it was (removes what
// a run declared or assigned, restores the globals it overwrote or
// deleted) and removes the members a run added to the core built-in
// objects and their prototypes. It answers false when the interpreter
// can't be made as it was (a member deleted from a built-in object, an
// object frozen or given another prototype where that can't be undone, a
// global that won't go back): such an interpreter is not used again. It
// works with the functions it took at its start, so a run that replaces
// Reflect or Object does not reach it. Looked for by name, count and value
// only, as reading every member's descriptor at every run costs more than
// the engine it saves: a built-in member replaced in place (Math.max =
// ...), as many built-in members deleted as added in one run, and a
// global's attributes changed without its value.
const char *const s_forgetter =
    "(function (global, classes) {\n"
    "    var ownKeys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor,\n"
    "        define = Reflect.defineProperty, remove = Reflect.deleteProperty,\n"
    "        protoOf = Object.getPrototypeOf, setProto = Reflect.setPrototypeOf,\n"
    "        extensible = Object.isExtensible, freeze = Object.freeze, same = Object.is,\n"
    "        create = Object.create;\n"
    "    for (var c = 0; c < classes.length; ++c) {\n"
    "        var made = global[classes[c]];\n"
    "        if (made !== null && typeof made === 'function') {\n"
    "            if (made.prototype !== null && typeof made.prototype === 'object')\n"
    "                freeze(made.prototype);\n"
    "            freeze(made);\n"
    "        }\n"
    "    }\n"
    "    // Without a prototype, reading a descriptor sees nothing a run put on\n"
    "    // Object.prototype.\n"
    "    function plain(object, key) {\n"
    "        var descriptor = describe(object, key);\n"
    "        if (descriptor !== undefined)\n"
    "            setProto(descriptor, null);\n"
    "        return descriptor;\n"
    "    }\n"
    "    var globalKeys = ownKeys(global), globalProto = protoOf(global), globalWas = create(null),\n"
    "        values = [], data = [];\n"
    "    for (var g = 0; g < globalKeys.length; ++g) {\n"
    "        var held = plain(global, globalKeys[g]);\n"
    "        globalWas[globalKeys[g]] = held;\n"
    "        data[g] = 'value' in held;\n"
    "        values[g] = held.value;\n"
    "    }\n"
    "    var core = [Object, Object.prototype, Function, Function.prototype, Array,\n"
    "                Array.prototype, String, String.prototype, Number, Number.prototype,\n"
    "                Boolean, Boolean.prototype, Date, Date.prototype, RegExp, RegExp.prototype,\n"
    "                Error, Error.prototype, Math, JSON];\n"
    "    var known = [], counts = [], protos = [];\n"
    "    for (var t = 0; t < core.length; ++t) {\n"
    "        var keys = ownKeys(core[t]), set = create(null);\n"
    "        for (var k = 0; k < keys.length; ++k)\n"
    "            set[keys[k]] = true;\n"
    "        known[t] = set;\n"
    "        counts[t] = keys.length;\n"
    "        protos[t] = protoOf(core[t]);\n"
    "    }\n"
    "    return function () {\n"
    "        var clean = true, keys, i;\n"
    "        if (protoOf(global) !== globalProto && !setProto(global, globalProto))\n"
    "            clean = false;\n"
    "        keys = ownKeys(global);\n"
    "        for (i = 0; i < keys.length; ++i) {\n"
    "            if (!(keys[i] in globalWas) && !remove(global, keys[i]))\n"
    "                clean = false;\n"
    "        }\n"
    "        for (i = 0; i < globalKeys.length; ++i) {\n"
    "            var key = globalKeys[i];\n"
    "            if (data[i] ? (key in global && same(global[key], values[i]))\n"
    "                        : describe(global, key) !== undefined)\n"
    "                continue;\n"
    "            if (!define(global, key, globalWas[key]))\n"
    "                clean = false;\n"
    "        }\n"
    "        if (!extensible(global))\n"
    "            clean = false;\n"
    "        for (var t = 0; t < core.length; ++t) {\n"
    "            var object = core[t], set = known[t], kept = 0;\n"
    "            if (protoOf(object) !== protos[t] && !setProto(object, protos[t]))\n"
    "                clean = false;\n"
    "            keys = ownKeys(object);\n"
    "            if (keys.length === counts[t] && extensible(object))\n"
    "                continue; // nothing added or deleted, or as many deleted as added\n"
    "            for (i = 0; i < keys.length; ++i) {\n"
    "                if (keys[i] in set)\n"
    "                    ++kept;\n"
    "                else if (!remove(object, keys[i]))\n"
    "                    clean = false;\n"
    "            }\n"
    "            if (kept !== counts[t] || !extensible(object))\n"
    "                clean = false;\n"
    "        }\n"
    "        return clean;\n"
    "    };\n"
    "})";

// Idle interpreters kept per thread; more than this many at once only come
// from evaluations nested in each other's scripts.
const std::size_t s_maxIdle = 3;

std::atomic<int> s_live{0};
std::atomic<int> s_made{0};
std::atomic<int> s_discarded{0};

struct ThreadInterpreters
{
    std::vector<std::unique_ptr<EvaluationInterpreter>> idle; // the last given back on top
};

// Deletes a thread's interpreters on that thread when it ends (the main
// thread's when the application object goes).
QThreadStorage<ThreadInterpreters *> &threadInterpreters()
{
    static QThreadStorage<ThreadInterpreters *> storage;
    return storage;
}

} // namespace

// One interpreter of the evaluators with the utility and script classes
// of the read-only suite installed, serving one run after another on the
// thread that made it. Between runs it holds no run's objects, globals or
// environment.
class EvaluationInterpreter
{
public:
    EvaluationInterpreter() : m_pInterpreter(std::make_unique<ScriptInterpreter>())
    {
        ++s_live;
        ++s_made;
    }
    ~EvaluationInterpreter()
    {
        m_Forget = QJSValue(); // before its engine
        m_pInterpreter.reset();
        --s_live;
    }
    EvaluationInterpreter(const EvaluationInterpreter &) = delete;
    EvaluationInterpreter &operator=(const EvaluationInterpreter &) = delete;

    ScriptInterpreter *interpreter() const { return m_pInterpreter.get(); }

    // The classes work for `environment` (installed at the first run).
    void beginRun(IFrameworkEnvironment *environment)
    {
        m_pInterpreter->resetStop();
        if (m_pFactory) {
            m_pFactory->setEnvironment(environment);
            return;
        }
        auto *utilities = new ScriptUtilFactory(ScriptUtilFactory::DirClass);
        m_pInterpreter->addObjectFactory(utilities);
        m_pFactory = new QSAObjectsFactory(environment, nullptr);
        m_pInterpreter->addObjectFactory(m_pFactory);
        QJSEngine *engine = m_pInterpreter->engine();
        QStringList classes;
        for (const ScriptObjectFactory *factory : {static_cast<const ScriptObjectFactory *>(utilities),
                                                   static_cast<const ScriptObjectFactory *>(m_pFactory)}) {
            for (const ScriptObjectFactory::Registration &registration : factory->registrations())
                classes << registration.name;
        }
        m_Forget = engine->evaluate(QString::fromLatin1(s_forgetter))
                       .call({engine->globalObject(), engine->toScriptValue(classes)});
    }

    // Forgets the run; true when the interpreter is as it was before it.
    bool endRun()
    {
        QObject::disconnect(m_pInterpreter.get(), &ScriptInterpreter::error, nullptr, nullptr);
        if (!m_pFactory)
            return true; // no run began
        m_pFactory->setEnvironment(nullptr);
        if (!m_Forget.isCallable())
            return false;
        m_pInterpreter->resetStop();
        const QJSValue forgotten = m_Forget.call();
        return forgotten.isBool() && forgotten.toBool();
    }

private:
    std::unique_ptr<ScriptInterpreter> m_pInterpreter;
    QSAObjectsFactory *m_pFactory = nullptr; // owned by the interpreter; made at the first run
    QJSValue m_Forget;
};

EvaluatorRunFrame::EvaluatorRunFrame(const GlobalUserPreferences &preferences,
                                     bool withInterpreter, const DVCore::Flow *flow,
                                     const QString &elementId, const DVCore::IJT *ticket,
                                     DVCore::ILogInterface *log, ElementKind kind,
                                     const QString &propertyName)
{
    if (withInterpreter) {
        ThreadInterpreters *own = threadInterpreters().localData();
        if (own && !own->idle.empty()) {
            m_pInterpreter = std::move(own->idle.back());
            own->idle.pop_back();
        } else {
            m_pInterpreter = std::make_unique<EvaluationInterpreter>();
        }
    }
    // The read-only classes; no element interface, no time-out.
    m_pEnvironment = std::make_unique<QSAEnvironment>(interpreter(), true, nullptr, nullptr,
                                                      QString(), QString(), QString(), preferences);

    m_pLog = log;
    if (!m_pLog) {
        DVCore::Logging *ownLog = DVCore::LogManager::createLogInterface(QString(), ticket, flow);
        ownLog->Update(DVCore::Logging::instance());
        m_pEnvironment->getGarbageCollector()->addLogInterface(ownLog);
        m_pLog = ownLog;
    }

    // The script objects take the flow and the ticket as they come; in a
    // run of the read-only classes they never change either.
    auto *writableFlow = const_cast<DVCore::Flow *>(flow);
    auto *writableTicket = const_cast<DVCore::IJT *>(ticket);
    if (flow && !elementId.isEmpty()) {
        if (kind == ElementKind::Full)
            m_pElement = new Wendro(writableFlow, elementId, m_pEnvironment.get(), writableTicket, m_pLog);
        else
            m_pElement = new WendroBasic(writableFlow, elementId, m_pEnvironment.get(), writableTicket, m_pLog);
        m_pElement->setObjectName(QStringLiteral("s"));
    }
    m_pJob = new JobBasic(writableTicket, m_pEnvironment.get(), m_pLog);
    m_pJob->setObjectName(QStringLiteral("job"));
    if (!propertyName.isNull())
        m_pJob->setPropertyName(propertyName);
}

EvaluatorRunFrame::~EvaluatorRunFrame()
{
    if (m_pInterpreter) {
        // The run's globals go before its objects do; an interpreter that
        // can't forget the run is not used again.
        if (m_pInterpreter->endRun()) {
            ThreadInterpreters *own = threadInterpreters().localData();
            if (!own) {
                own = new ThreadInterpreters;
                threadInterpreters().setLocalData(own);
            }
            if (own->idle.size() < s_maxIdle)
                own->idle.push_back(std::move(m_pInterpreter));
        } else {
            ++s_discarded;
        }
        m_pInterpreter.reset();
    }
    m_pEnvironment.reset();
}

ScriptInterpreter *EvaluatorRunFrame::interpreter() const
{
    return m_pInterpreter ? m_pInterpreter->interpreter() : nullptr;
}

void EvaluatorRunFrame::install()
{
    if (!m_pInterpreter)
        return;
    m_pInterpreter->beginRun(m_pEnvironment.get());
    ScriptInterpreter *engine = m_pInterpreter->interpreter();
    if (m_pElement)
        engine->addTransientObject(m_pElement);
    else
        engine->addTransientVariable(QStringLiteral("s"), QVariant::fromValue(nullptr));
    engine->addTransientObject(m_pJob);
}

QVariant EvaluatorRunFrame::evaluate(const QString &code, const QString &scriptName)
{
    ScriptInterpreter *engine = interpreter();
    return engine ? engine->evaluateDeletable(code, scriptName) : QVariant();
}

int EvaluatorRunFrame::discardedInterpreters()
{
    return s_discarded.load();
}

int EvaluatorRunFrame::madeInterpreters()
{
    return s_made.load();
}

int EvaluatorRunFrame::liveInterpreters()
{
    return s_live.load();
}

int EvaluatorRunFrame::idleInterpreters()
{
    const ThreadInterpreters *own = threadInterpreters().localData();
    return own ? int(own->idle.size()) : 0;
}
