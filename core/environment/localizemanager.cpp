// Placeholder until the translation service lands: texts pass unchanged.
#include "core/environment/localizemanager.h"
#include "core/environment/jobprogress.h"
#include "core/environment/logrecord.h"

namespace DVCore {
namespace {
LocalizeManager *s_instance = nullptr;
}

LocalizeManager *LocalizeManager::instance()
{
    if (!s_instance)
        s_instance = new LocalizeManager;
    return s_instance;
}
void LocalizeManager::finalize() { delete s_instance; s_instance = nullptr; }
bool LocalizeManager::exists() { return s_instance != nullptr; }
LocalizeManager::LocalizeManager() = default;
LocalizeManager::~LocalizeManager() = default;
QString LocalizeManager::getLocalizedTime(const QString &t) const { return t; }
QString LocalizeManager::getLocalizedType(const QString &t, const QString &) const { return t; }
QString LocalizeManager::getLocalizedModule(const QString &m, const QString &) const { return m; }
QString LocalizeManager::getLocalizedOperation(const QString &t, int, const QString &) const { return t; }
QString LocalizeManager::getLocalizedArgument(const QString &t, const QString &) const { return t; }
QString LocalizeManager::getLocalizedAdminAlert(const QString &t, const QString &) const { return t; }
QString LocalizeManager::getLocalizedMailMessage(const QString &t, const QString &) const { return t; }
QString LocalizeManager::getLocalizedConfigurator(const QString &t, const QString &) const { return t; }
QString LocalizeManager::getLocalizedString(const QString &t, int, const QString &) const { return t; }
QString LocalizeManager::getCompatibilityModule(const QString &) const { return {}; }
QString LocalizeManager::getCompatibilityMessage(const LogRecord &) const { return {}; }
QString LocalizeManager::getMessage(const LogRecord &r, const QString &) const { return r.operation; }
QString LocalizeManager::getProgress(const JobProgress &, const QString &) const { return QStringLiteral("-1"); }
QString LocalizeManager::getStatus(const JobProgress &p, const QString &) const { return p.lastMessage.operation; }
void LocalizeManager::initTypeTranslation() {}

} // namespace DVCore
