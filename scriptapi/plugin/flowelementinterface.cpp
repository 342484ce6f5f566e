#include "scriptapi/plugin/flowelementinterface.h"
#include "core/environment/logging.h"
#include <QFile>

FlowElementInterface::~FlowElementInterface() = default;

// ---------------------------------------------------------------------------
// FlowElementBase

FlowElementBase::FlowElementBase() = default;

FlowElementBase::~FlowElementBase() = default;

void FlowElementBase::jobArrived(Wendro *, Job *)
{
}

void FlowElementBase::timerFired(Wendro *)
{
}

QIcon FlowElementBase::getFlowElementIcon()
{
    return QIcon(getFlowElementIconFile());
}

QString FlowElementBase::getFlowElementDeclaration()
{
    const QString name = getDeclarationName();
    if (!QFile::exists(name)) {
        log_assert(QStringLiteral("Resource file does not exists"),
                   QStringLiteral("IDravonPlugin::getPluginXml"));
        return QStringLiteral("");
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        log_assert(QStringLiteral("Xml file with flow element description couldn't be opened"),
                   QStringLiteral("FlowElementBase::getFlowElementDeclaration"));
        return QString();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    return QString::fromUtf8(bytes);
}

void FlowElementBase::abort(Environment *)
{
}

bool FlowElementBase::isEntryPointPresent(const QString &)
{
    return false;
}

QStringList FlowElementBase::getLibraryForProperty(Wendro *, const QString &)
{
    return QStringList();
}

bool FlowElementBase::isPropertyValid(Wendro *, const QString &, const QString &)
{
    return true;
}

QString FlowElementBase::findApplicationPath(Environment *, bool)
{
    return QString();
}

bool FlowElementBase::initializeProcessing(Environment *)
{
    return true;
}

void FlowElementBase::finalizeProcessing(Environment *)
{
}

void FlowElementBase::cleanupAfterAbort(Environment *)
{
}

QStringList FlowElementBase::getLibraryForConnectionProperty(Wendro *, Connection *,
                                                             const QString &)
{
    return QStringList();
}

bool FlowElementBase::isConnectionPropertyValid(Wendro *, Connection *, const QString &,
                                                const QString &)
{
    return true;
}

bool FlowElementBase::isMultipleAllowed()
{
    return false;
}

QString FlowElementBase::getFlowElementIconFile()
{
    return QStringLiteral(":/images/elementColorIcon.png");
}

QString FlowElementBase::getDeclarationName()
{
    return QStringLiteral(":/xml/elementDeclaration.xml");
}

// ---------------------------------------------------------------------------
// FlowElementPersistent

FlowElementPersistent::FlowElementPersistent() = default;

FlowElementPersistent::~FlowElementPersistent() = default;

bool FlowElementPersistent::initializeProcessing(Environment *environment)
{
    return FlowElementBase::initializeProcessing(environment);
}

void FlowElementPersistent::finalizeProcessing(Environment *environment)
{
    FlowElementBase::finalizeProcessing(environment);
}

void FlowElementPersistent::cleanupAfterAbort(Environment *environment)
{
    FlowElementBase::cleanupAfterAbort(environment);
}
