#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QMap>
#include <QString>

class LogRecord;

namespace DVCore {

struct JobProgress;

// Turns the English texts stored in log records, alerts and plug-in
// declarations into the user's language, and composes the display text of
// a log record. Contexts: "Logging", "Alert", "Configurator".
// Every translation ends in translate(), through the language packs
// (Tamsel::LangSupport). Read-only after construction; any thread may call
// it. instance() creates the singleton on first use; finalize() deletes it
// once the calls inside it have ended, and a later instance() makes a new
// one. A call through a pointer from before the finalize() is refused: the
// getLocalized... texts answer the text untranslated, the others an empty
// text. The public entries are not virtual, so a refused call reads nothing
// of the object; a subclass (a test's) changes translate().
class KARNEL_EXPORT LocalizeManager
{
public:
    static LocalizeManager *instance();
    static void finalize();
    // True between the first instance() and finalize().
    static bool exists();

    LocalizeManager(const LocalizeManager &) = delete;
    LocalizeManager &operator=(const LocalizeManager &) = delete;
    virtual ~LocalizeManager();

    QString getLocalizedTime(const QString &time) const;
    QString getLocalizedType(const QString &type, const QString &context) const;
    QString getLocalizedModule(const QString &module, const QString &context) const;
    QString getLocalizedOperation(const QString &text, int n, const QString &context) const;
    QString getLocalizedArgument(const QString &text, const QString &context) const;
    QString getLocalizedAdminAlert(const QString &text, const QString &context) const;
    QString getLocalizedMailMessage(const QString &text, const QString &context) const;
    QString getLocalizedConfigurator(const QString &text, const QString &context) const;
    QString getLocalizedString(const QString &text, int n, const QString &context) const;

    // Display name of an older module key ("FTP" -> "FTP download/upload"),
    // compared exactly; empty for any other module. Never translated.
    QString getCompatibilityModule(const QString &module) const;
    // English template of a record written with an older operation key;
    // empty for records that hold a sentence.
    QString getCompatibilityMessage(const LogRecord &record) const;
    // The record's sentence translated, with "%n", "%11".."%19", "%1" and
    // "%2".."%5" filled from its fields. Only the template's placeholders are
    // filled: a value that itself holds "%2" or the like stays as written.
    QString getMessage(const LogRecord &record, const QString &context) const;
    // Percent reached by a running job, "-1" when unknown.
    QString getProgress(const JobProgress &progress, const QString &context) const;
    // The job's last progress message as getMessage() shows it, with "%m"
    // as the total count.
    QString getStatus(const JobProgress &progress, const QString &context) const;

protected:
    LocalizeManager();
    // The text in the user's language; called with a use of the object held.
    virtual QString translate(const QString &text, int n, const QString &context) const;

private:
    friend class SingletonSlot<LocalizeManager>;
    static SingletonSlot<LocalizeManager> &slot();
    void initTypeTranslation();
    // getMessage(), filling "%m" with `*total` when `total` is given.
    QString composeMessage(const LogRecord &record, const QString &context,
                           const QString *total) const;

    QMap<QString, QString> m_TypeTranslation; // written only by the constructor
};

} // namespace DVCore
