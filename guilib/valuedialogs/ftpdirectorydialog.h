#pragma once
#include "core/transfer/ftpdirentry.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace GuiLib {

class FtpIPworks;

// The editor "choosedir" of an FTP element's directory: browses the FTP
// server named by the related values and gives the chosen directory, and
// edits the connection settings (server, user, password, port, passive
// mode) that go with it. Opening with a known server connects at once and
// walks to the directory of the current value. All traffic runs on the
// worker of an FtpIPworks; this dialog lives on the GUI thread only.
//
// Paths are kept twice: as the server reports the names (Latin-1 decoded,
// the result of the editor) and as shown (those bytes read as a local file
// name). The directory the log-on puts the session in is shown as "/".
class FTPDirectoryDialog : public QDialog
{
    Q_OBJECT
public:
    // `relatedValues` (not owned, may be null) gives the connection
    // settings; Ok writes the edited ones back into it.
    FTPDirectoryDialog(QWidget *parent, const QString &title,
                       QMap<QString, QString> *relatedValues, const QString &currentValue);
    ~FTPDirectoryDialog() override;

    // The chosen directory in the server's naming: "/" for the log-on
    // directory, "/in/jobs" below it, with the selected entry appended.
    QString getCurrentDirectory() const;
    // The same in display names.
    QString getCurrentDirectoryVisible() const;

protected slots:
    void connectOrDisconnect();
    void ftpCommandFinished(int commandId, bool error, const QString &errorString);
    void addToList(const QUrlInfo &urlInfo);
    void listDoubleClicked(QListWidgetItem *item);
    void okClickHandler();
    void performCleanup();

private:
    void buildWindow(const QString &title);
    void startClient();     // releases the old client, makes a new one
    void queueConnection(); // passive mode, transfer type and connect
    void releaseClient();
    void addCdUpEntry();
    void appendLog(const QString &text);
    void giveControlsBack();
    QString joinedPath(const QStringList &names, const QString &selected) const;
    static QString displayName(const QString &reportedName);

    QLineEdit *m_serverEdit = nullptr;
    QLineEdit *m_userEdit = nullptr;
    QLineEdit *m_passwordEdit = nullptr;
    QLineEdit *m_portEdit = nullptr;
    QCheckBox *m_passiveCheck = nullptr;
    QListWidget *m_directoryList = nullptr;
    QTreeWidget *m_fileList = nullptr;
    QTextEdit *m_log = nullptr;
    QPushButton *m_connectButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    FtpIPworks *m_client = nullptr; // owned; released through the event loop
    QStringList m_rawPath;
    QStringList m_visiblePath;
    QString m_nameToSelect;
    bool m_navigating = false;
    QStringList m_pendingPath;
    QString m_changeTarget;
    QMap<QString, QString> *m_relatedValues = nullptr; // not owned
};

} // namespace GuiLib
