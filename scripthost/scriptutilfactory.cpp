/*
 * Offers scripts the folder class "Dir", registered by the constructor if the mode asks for it and
 * built by create() for each new.
 */
#include "scripthost/scriptutilfactory.h"
#include "scripthost/scriptdir.h"
#include <QDir>
#include <QJSEngine>

ScriptUtilFactory::ScriptUtilFactory(unsigned registrationMode)
{
    if (registrationMode & DirClass)
        registerClass(QStringLiteral("Dir"), &ScriptDir::staticMetaObject,
                      new ScriptDir(QDir::currentPath(), this));
}

ScriptUtilFactory::~ScriptUtilFactory() = default;

QObject *ScriptUtilFactory::create(const QString &className, const QJSValueList &arguments,
                                   QObject *context)
{
    Q_UNUSED(context)
    if (className != QLatin1String("Dir"))
        return nullptr;
    bool registered = false;
    // With mode 0 nothing is registered, and create() gives null even for "Dir".
    for (const ScriptObjectFactory::Registration &registration : registrations())
        registered = registered || registration.name == className;
    if (!registered)
        return nullptr;
    QString path = QDir::currentPath();
    // new Dir() and new Dir(null) take the folder current at the call, new Dir(other) takes the
    // path of the other object, and new Dir("/tmp") takes the text.
    if (!arguments.isEmpty() && !arguments.at(0).isUndefined() && !arguments.at(0).isNull()) {
        if (auto *other = qobject_cast<ScriptDir *>(arguments.at(0).toQObject()))
            path = other->path();
        else
            path = arguments.at(0).toString();
    }
    auto *dir = new ScriptDir(path, this);
    QJSEngine::setObjectOwnership(dir, QJSEngine::JavaScriptOwnership);
    return dir;
}
