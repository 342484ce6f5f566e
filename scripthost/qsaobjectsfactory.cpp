#include "scripthost/qsaobjectsfactory.h"
#include "scriptapi/database/datasource.h"
#include "scriptapi/database/statement.h"
#include "scriptapi/datasets/dataset.h"
#include "scriptapi/documents/document.h"
#include "scriptapi/documents/map.h"
#include "scriptapi/documents/node.h"
#include "scriptapi/documents/nodelist.h"
#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/filestatistics.h"
#include "scriptapi/files/sfile.h"
#include "scriptapi/frame/iframeworkenvironment.h"
#include "scriptapi/job/job.h"
#include "scriptapi/job/jobbasicstatic.h"
#include "scriptapi/job/joblist.h"
#include "scriptapi/job/occurrence.h"
#include "scriptapi/network/soap.h"
#include "scriptapi/process/sprocess.h"
#include "scriptapi/process/sprocessstatic.h"
#include "core/environment/logging.h"
#include <QJSEngine>

namespace {

DVCore::ILogInterface *processLog()
{
    return DVCore::Logging::instance();
}

QJSEngine *engineOf(ScriptInterpreter *interpreter)
{
    return interpreter ? interpreter->engine() : nullptr;
}

} // namespace

QSAObjectsFactory::QSAObjectsFactory(IFrameworkEnvironment *environment,
                                     ScriptInterpreter *interpreter)
    : m_pEnvironment(environment)
{
    const bool basic = environment && environment->isBasicSuit();
    registerClass(QStringLiteral("Map"), &Map::staticMetaObject);
    registerClass(QStringLiteral("Node"), &Node::staticMetaObject);
    registerClass(QStringLiteral("NodeList"), &NodeList::staticMetaObject);
    registerClass(QStringLiteral("Element"), &Element::staticMetaObject);
    registerClass(QStringLiteral("Text"), &Text::staticMetaObject);
    registerClass(QStringLiteral("Comment"), &FrameworkAPI::Comment::staticMetaObject);
    registerClass(QStringLiteral("Attribute"), &Attribute::staticMetaObject);
    registerClass(QStringLiteral("AttributeList"), &AttributeList::staticMetaObject);
    registerClass(QStringLiteral("Dataset"), &Dataset::staticMetaObject);
    registerClass(QStringLiteral("DatasetOpaque"), &DatasetOpaque::staticMetaObject);
    registerClass(QStringLiteral("DatasetXML"), &DatasetXML::staticMetaObject);
    registerClass(QStringLiteral("DatasetJDF"), &DatasetJDF::staticMetaObject);
    registerClass(QStringLiteral("DatasetXMP"), &DatasetXMP::staticMetaObject);
    registerClass(QStringLiteral("DatasetEmbeddedXMP"), &DatasetEmbeddedXMP::staticMetaObject);
    if (basic)
        registerClass(QStringLiteral("Document"), &DocumentBasic::staticMetaObject);
    else
        registerClass(QStringLiteral("Document"), &Document::staticMetaObject, new DocumentStatic);
    registerClass(QStringLiteral("Job"),
                  basic ? &JobBasic::staticMetaObject : &Job::staticMetaObject,
                  new JobBasicStatic);
    registerClass(QStringLiteral("Wendro"),
                  basic ? &WendroBasic::staticMetaObject : &Wendro::staticMetaObject);
    registerClass(QStringLiteral("Environment"), &Environment::staticMetaObject);
    registerClass(QStringLiteral("Connection"), &Connection::staticMetaObject);
    registerClass(QStringLiteral("ConnectionList"), &ConnectionList::staticMetaObject);
    registerClass(QStringLiteral("JobList"), &JobList::staticMetaObject);
    registerClass(QStringLiteral("Process"), &SProcess::staticMetaObject,
                  new SProcessStatic(environment));
    registerClass(QStringLiteral("File"), &SFile::staticMetaObject,
                  new SFileStatic(environment, processLog(), engineOf(interpreter)));
    registerClass(QStringLiteral("ByteArray"), &Utility8::SByteArray::staticMetaObject);
    registerClass(QStringLiteral("FileStatistics"), &Metadata8::FileStatistics::staticMetaObject);
    registerClass(QStringLiteral("DataSource"), &Database8::SDataSource::staticMetaObject);
    registerClass(QStringLiteral("Statement"), &Database8::Statement::staticMetaObject);
    registerClass(QStringLiteral("SOAP"), &Network8::SOAP_ex::staticMetaObject,
                  new Network8::SOAP(environment, processLog(), engineOf(interpreter)));
    registerClass(QStringLiteral("Occurrence"), &Occurrence8::Occurrence::staticMetaObject);
    registerClass(QStringLiteral("OccurrenceList"), &Occurrence8::OccurrenceList::staticMetaObject);
}

QSAObjectsFactory::~QSAObjectsFactory() = default;

void QSAObjectsFactory::setEnvironment(IFrameworkEnvironment *environment)
{
    m_pEnvironment = environment;
    // The class-level objects work for the current run too: the frame of an
    // earlier run is gone by now.
    for (const Registration &registration : registrations()) {
        if (auto *process = qobject_cast<SProcessStatic *>(registration.staticInstance))
            process->setEnvironment(environment);
        else if (auto *file = qobject_cast<SFileStatic *>(registration.staticInstance))
            file->setEnvironment(environment);
        else if (auto *soap = qobject_cast<Network8::SOAP *>(registration.staticInstance))
            soap->setEnvironment(environment);
    }
}

QObject *QSAObjectsFactory::create(const QString &className, const QJSValueList &arguments,
                                   QObject *)
{
    IFrameworkEnvironment *frame = m_pEnvironment;
    DVCore::ILogInterface *log = processLog();
    QJSEngine *engine = engineOf(interpreter());
    QObject *object = nullptr;
    if (className == QLatin1String("Document")) {
        // A script's own document is always the full class.
        if (arguments.isEmpty())
            object = new Document(frame, log);
        else if (arguments.size() == 1)
            object = new Document(arguments.at(0).toString(), false, frame, log);
        else if (arguments.size() == 2)
            object = new Document(arguments.at(0).toString(), arguments.at(1).toBool(), frame, log);
    } else if (className == QLatin1String("Map")) {
        object = new Map(frame, log);
    } else if (className == QLatin1String("Process")) {
        object = SProcess::create(arguments, frame, log);
    } else if (className == QLatin1String("File")) {
        if (arguments.size() == 1)
            object = new SFile(frame, log, arguments.at(0).toString());
        else if (arguments.size() == 2)
            object = new SFile(frame, log, arguments.at(0).toString(), arguments.at(1).toString());
    } else if (className == QLatin1String("ByteArray")) {
        object = Utility8::SByteArray::create(arguments, frame, log, engine);
    } else if (className == QLatin1String("FileStatistics")) {
        if (arguments.size() == 1)
            object = new Metadata8::FileStatistics(frame, log, arguments.at(0).toString());
    } else if (className == QLatin1String("DataSource")) {
        object = new Database8::SDataSource(frame, log);
    } else if (className == QLatin1String("Statement")) {
        object = Database8::Statement::create(arguments, frame, log, engine);
    } else if (className == QLatin1String("SOAP")) {
        object = Network8::SOAP_ex::create(arguments, frame, log, engine);
    }
    // Without a collector nobody else would free it: the engine does.
    if (object && (!frame || !frame->getGarbageCollector()))
        QJSEngine::setObjectOwnership(object, QJSEngine::JavaScriptOwnership);
    return object;
}
