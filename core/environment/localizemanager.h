#pragma once
#include "core/karnel_export.h"
#include <QMap>
#include <QString>

class LogRecord;

namespace DVCore {

struct JobProgress;

// Turns the English texts stored in log records, alerts and plug-in
// declarations into the user's language, and composes the display text of
// a log record. Contexts: "Logging", "Alert", "Configurator".
// Read-only after construction; any thread may call it.
class KARNEL_EXPORT LocalizeManager
{
public:
    static LocalizeManager *instance();
    static void finalize();
    // True between the first instance() and finalize().
    static bool exists();

    virtual QString getLocalizedTime(const QString &time) const;
    virtual QString getLocalizedType(const QString &type, const QString &context) const;
    virtual QString getLocalizedModule(const QString &module, const QString &context) const;
    virtual QString getLocalizedOperation(const QString &text, int n, const QString &context) const;
    virtual QString getLocalizedArgument(const QString &text, const QString &context) const;
    virtual QString getLocalizedAdminAlert(const QString &text, const QString &context) const;
    virtual QString getLocalizedMailMessage(const QString &text, const QString &context) const;
    virtual QString getLocalizedConfigurator(const QString &text, const QString &context) const;
    virtual ~LocalizeManager();
    virtual QString getLocalizedString(const QString &text, int n, const QString &context) const;

    QString getCompatibilityModule(const QString &module) const;
    QString getCompatibilityMessage(const LogRecord &record) const;
    QString getMessage(const LogRecord &record, const QString &context) const;
    QString getProgress(const JobProgress &progress, const QString &context) const;
    QString getStatus(const JobProgress &progress, const QString &context) const;

protected:
    LocalizeManager();

private:
    void initTypeTranslation();
    QMap<QString, QString> m_TypeTranslation;
};

} // namespace DVCore
