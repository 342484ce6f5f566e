#include "core/environment/apppaths.h"
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace DVCore {
namespace {
QMutex s_mutex; // guards s_dataRoot
QString s_dataRoot;
} // namespace

QString AppPaths::dataRoot()
{
    {
        QMutexLocker locker(&s_mutex);
        if (!s_dataRoot.isEmpty())
            return s_dataRoot;
    }
    const QString fromEnv = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir(fromEnv).absolutePath());
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Corvane/Lomvard");
}

void AppPaths::setDataRoot(const QString &path)
{
    QMutexLocker locker(&s_mutex);
    s_dataRoot = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace DVCore
