#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/environment/logmessage.h"
#include <QString>
#include <QStringList>
#include <QVariant>

// The script class "Environment": what a script may use besides its job and
// element: logging, the scripts' global data, file copy and zip archives,
// downloads, finding applications, special folders, facts about the system
// and the server, pausing and the time left. Entry points without an
// element or job receive it; the flow element object is one too. Scripts
// cannot create it. Lives on the thread of its call.
//
// Log levels: 1 info, 2 warning, 3 error, 4 start, 5 progress, 6 end,
// -1 debug, -2 assert. An "extra" argument becomes the message's argument
// (convertExtraArgument).
class VESPID_EXPORT Environment : public FrameworkObject
{
    Q_OBJECT
public:
    static const QString APPLICATION_DATA;        // "ApplicationData"
    static const QString COMMON_APPLICATION_DATA; // "CommonApplicationData"
    static const QString PLUGIN_RESOURCES;        // "PluginResources"
    static const QString USER_NAME;               // "UserName"

    // Registers with the frame's collector; neither argument is owned.
    Environment(IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
    ~Environment() override;

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE void log(int level, const QString &message);
    // `extra`: a text, a list of texts or a number.
    Q_INVOKABLE void log(int level, const QString &message, const QVariant &extra);

    Q_INVOKABLE void setGlobalData(const QString &scope, const QString &tag,
                                   const QString &value);
    Q_INVOKABLE QString getGlobalData(const QString &scope, const QString &tag);
    // Waits while another object holds the scope; gives up when the call is
    // aborted. This object holds at most one scope, released by
    // unlockGlobalData or when the object goes at the end of the call.
    Q_INVOKABLE void lockGlobalData(const QString &scope);
    Q_INVOKABLE void unlockGlobalData();

    // Copies a file or folder to the destination path.
    Q_INVOKABLE void copy(const QString &source, const QString &destination);
    Q_INVOKABLE int getSecondsLeft();
    // Pauses the call; returns early when the call is aborted.
    Q_INVOKABLE void sleep(double seconds);
    Q_INVOKABLE bool isWindows();
    Q_INVOKABLE bool isMac();
    // An installed application known to the system, by name (".app" may be
    // left out) or bundle identifier; empty when none.
    Q_INVOKABLE QString findRegisteredApplication(const QString &name);
    Q_INVOKABLE QString findRegisteredApplication(const QString &name, const QString &second);
    // An application in the applications folder; empty when none, and
    // always empty while the element is being set up.
    Q_INVOKABLE QString findApplicationOnDisk(const QString &name);
    Q_INVOKABLE QString findApplicationOnDisk(const QString &name, const QString &second);
    Q_INVOKABLE QString getServerName();
    Q_INVOKABLE QString getApplicationPath();
    // "ApplicationData", "CommonApplicationData", "PluginResources"; else "".
    Q_INVOKABLE QString getSpecialFolderPath(const QString &kind);
    // "UserName": the full name of the user the process runs as; else "".
    Q_INVOKABLE QString getSystemInfo(const QString &kind);
    Q_INVOKABLE bool compress(const QString &source, const QString &archive);
    Q_INVOKABLE bool compress(const QString &source, const QString &archive,
                              const QString &password);
    Q_INVOKABLE bool compress(const QString &source, const QString &archive,
                              const QString &password, bool compressFlag);
    Q_INVOKABLE bool uncompress(const QString &archive, const QString &folder, bool flag);
    Q_INVOKABLE bool uncompress(const QString &archive, const QString &folder, bool flag,
                                const QStringList &passwords);
    Q_INVOKABLE bool extract(const QString &archive, const QString &entryName,
                             const QString &destination);
    Q_INVOKABLE bool extract(const QString &archive, const QString &entryName,
                             const QString &destination, const QStringList &passwords);
    Q_INVOKABLE QString getLanguage();
    Q_INVOKABLE QString getLanguageEnvironment();
    // Fetches an ftp or http URL into the file; false (and nothing at the
    // path) when it fails.
    Q_INVOKABLE bool download(const QString &url, const QString &path);
    Q_INVOKABLE double getServerVersion();

    // --- For the other script objects ------------------------------------------
    // Logs through the object's log interface and returns what it logged.
    virtual DVCore::LogMessage logVariant(int level, const QString &message,
                                          const QVariant &extra);
    // A text: trimmed, its line ends made "; ". A list: items joined by ","
    // after their commas became "_". A number: rounded by adding 0.5 and
    // dropping the fraction. Anything else: empty.
    static QString convertExtraArgument(const QVariant &extra);
    // The idle limit of downloads (30000 ms); tests shorten it.
    void setDownloadIdleTimeout(int milliseconds);

private:
    void debugMessage(const QString &message, const QStringList &arguments);
    QString findApplication(const QString &name);
    QString searchApplicationsFolder(const QString &name);

    int m_DownloadIdleTimeoutMs;
};
