#pragma once
#include <QMainWindow>
#include <QString>

class QDockWidget;
class QTabWidget;

namespace GuiLib {
class PropertiesExplorer;
} // namespace GuiLib

namespace Ui {
class SFindText;
class SGotoLine;
class SReplaceText;
} // namespace Ui

namespace Scripter {

class AppleScriptEditor;
class Declaration;
class Fixture;
class JavaScriptEditor;
class ScriptEditor;
class ScripterActions;
class ScripterMessagePane;
class VBScriptEditor;

// The main window of one script package: an editor tab per language
// around which the declaration, fixture, properties and messages panes
// dock. It keeps the package's paths and modified state, writes the program
// files, keeps its layout across runs, asks before closing over unsaved
// changes and hosts the search dialogs of its editors. GUI thread only.
class ScripterWindow : public QMainWindow
{
    Q_OBJECT
public:
    ScripterWindow();
    ~ScripterWindow() override;

    void setCurPackagePath(const QString &path, bool updateRecent);
    QString packagePath() const { return m_packagePath; }
    QString unarchivedPackagePath() const { return m_unarchivedPath; }
    bool isNew() const { return m_isNew; }
    bool openedUnarchived() const { return m_openedUnarchived; }
    void setOpenedUnarchived(bool unarchived) { m_openedUnarchived = unarchived; }
    int windowNumber() const { return m_windowNumber; }
    QString userFriendlyCurrentFile() const;
    void setNewWindowElements();

    // Writes "<folder>/<baseName>.js", ".vbs" and ".scpt" as UTF-8 without
    // byte-order mark, all three, also when empty. False when one could not
    // be written (the others are still written); `error`, when given, then
    // names it and says why.
    bool saveScripts(const QString &baseName, const QString &folder, QString *error = nullptr);
    // Puts the non-empty programs into their editors (an AppleScript program
    // makes its tab current); empty ones leave their editor as it is.
    void loadScripts(const QString &javaScript, const QString &vbScript, const QString &appleScript);

    QString getCurrentScriptLanguage() const;
    void setScriptTabEnabled();
    void showStatusMessage(const QString &text, int timeoutMs);
    // Polls the test runner (every 300 ms) until the window's test has
    // ended, then enables the window and clears the status bars.
    void startTestPolling();
    bool isTestPolling() const { return m_testTimer != 0; }
    bool isAppleScriptModified() const { return m_appleScriptModified; }
    // After a save that compiled the AppleScript program but is no save of
    // the user's (the one before a test run of a package never saved): the
    // compiled program is current, the modified marks stay.
    void setAppleScriptSaved() { m_appleScriptModified = false; }
    void setAppleBinaryPath(const QString &path) { m_appleBinaryPath = path; }
    QString appleBinaryPath() const { return m_appleBinaryPath; }

    // The recovery copy this window's work was opened from, removed once
    // the work is saved or given up; empty for none.
    QString recoveryCopy() const { return m_recoveryCopy; }
    void setRecoveryCopy(const QString &copy) { m_recoveryCopy = copy; }

    void updateWindow(bool unused = false);
    void viewMessages();
    void viewProperties();
    void viewDeclarFixture();

    QTabWidget *editorTabs() const { return m_pTabs; }
    JavaScriptEditor *javaScriptEditor() const { return m_pJavaScript; }
    VBScriptEditor *vbScriptEditor() const { return m_pVBScript; }
    AppleScriptEditor *appleScriptEditor() const { return m_pAppleScript; }
    // The plain-text editor of tab 1 or 2; null for any other tab.
    ScriptEditor *scriptEditor(int tab) const;
    Declaration *declaration() const { return m_pDeclaration; }
    Fixture *fixture() const { return m_pFixture; }
    GuiLib::PropertiesExplorer *propertiesPane() const { return m_pProperties; }
    ScripterMessagePane *messagePane() const { return m_pMessages; }
    ScripterActions *actions() const { return m_pActions; }
    QDockWidget *declarationDock() const { return m_pDeclarationDock; }
    QDockWidget *fixtureDock() const { return m_pFixtureDock; }
    QDockWidget *propertiesDock() const { return m_pPropertiesDock; }
    QDockWidget *messagesDock() const { return m_pMessagesDock; }
    Ui::SFindText *findDialog() const { return m_pFind; }
    Ui::SReplaceText *replaceDialog() const { return m_pReplace; }
    Ui::SGotoLine *gotoLineDialog() const { return m_pGotoLine; }
    // The pane that the properties pane follows: true for the declaration.
    bool declarationActive() const { return m_declarationActive; }

    QMenu *createPopupMenu() override;

public slots:
    void setWindowEnabled(bool enabled = true);
    void applyPreferences();
    void editActionClicked();
    // From an editor's change signal: marks the window and the tab. From
    // anywhere else (after a save or an open): clears every mark.
    void scriptChangedHandler();
    void showFindDlg();
    void searchFind();
    void searchFindNext();
    void searchFindPrev();
    void searchReplace(bool all = false);
    void searchReplaceAll();
    void searchGotoLine();

protected:
    void closeEvent(QCloseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutWindow();
    void applyDockLayout(bool left);
    void connectEditors(bool on);

    QString m_packagePath;
    QString m_unarchivedPath;
    QString m_appleBinaryPath;
    QString m_recoveryCopy;
    bool m_isNew = true;
    bool m_openedUnarchived = false;
    bool m_appleScriptModified = false;
    int m_windowNumber;
    QDockWidget *m_pDeclarationDock;
    QDockWidget *m_pFixtureDock;
    QDockWidget *m_pPropertiesDock;
    QDockWidget *m_pMessagesDock;
    QTabWidget *m_pTabs;
    Declaration *m_pDeclaration = nullptr;
    Fixture *m_pFixture = nullptr;
    JavaScriptEditor *m_pJavaScript = nullptr;
    VBScriptEditor *m_pVBScript = nullptr;
    AppleScriptEditor *m_pAppleScript = nullptr;
    GuiLib::PropertiesExplorer *m_pProperties = nullptr;
    ScripterMessagePane *m_pMessages = nullptr;
    ScripterActions *m_pActions = nullptr;
    Ui::SFindText *m_pFind = nullptr;
    Ui::SGotoLine *m_pGotoLine = nullptr;
    Ui::SReplaceText *m_pReplace = nullptr;
    bool m_declarationVisible = true;
    bool m_fixtureVisible = false;
    bool m_propertiesVisible = true;
    bool m_messagesVisible = true;
    bool m_declarationActive = true;
    int m_testTimer = 0;

    static int m_WndCounter;
};

} // namespace Scripter
