#pragma once
#include <QList>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

namespace Scripter {

// The actions and menus that all package windows share: New, Open, Quit,
// the recent packages, the Window menu and the Help menu with its
// documents, web pages (opened through the desktop services) and About.
// Its own menu bar has no window and is never shown. GUI// thread only.
class CoreActions : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRecentCount = 5;

    CoreActions();
    ~CoreActions() override;

    // Puts New and Open ahead of the menu's actions and the recent
    // packages and Quit after them.
    void addFileActions(QMenu *menu);
    void updateRecentFileActions();

    QMenuBar *menuBar() const { return m_pMenuBar; }
    QMenu *fileMenu() const { return m_pFileMenu; }
    QMenu *windowMenu() const { return m_pWindowMenu; }
    QMenu *helpMenu() const { return m_pHelpMenu; }
    QAction *newAction() const { return m_pNew; }
    QAction *openAction() const { return m_pOpen; }
    QAction *quitAction() const { return m_pQuit; }
    QAction *recentSeparator() const { return m_pSeparator; }
    QList<QAction *> recentActions() const { return m_recent; }
    QAction *aboutAction() const { return m_pAbout; }
    // Help index, release notes, licence, home page, automating
    // applications, script library, knowledge base, report a problem, About.
    QList<QAction *> helpActions() const { return m_help; }

protected slots:
    void fileCreateNewClick();
    void fileOpenClick();
    void fileRecentFileClick();
    void helpAboutClick();
    void updateHelpMenu();
    void helpHelpIndexClick();
    void helpReleaseNotesClick();
    void helpLicenseAgreementClick();
    void helpTamselSoftwareHomepageClick();
    void helpAutomatingApplicationClick();
    void helpScriptLibraryClick();
    void helpKnowledgeBaseClick();
    void helpReportProblemClick();

private:
    QMenuBar *m_pMenuBar;
    QMenu *m_pFileMenu;
    QMenu *m_pWindowMenu;
    QMenu *m_pHelpMenu;
    QAction *m_pNew;
    QAction *m_pOpen;
    QAction *m_pQuit;
    QAction *m_pSeparator;
    QList<QAction *> m_recent;
    QAction *m_pAbout;
    QList<QAction *> m_help;
};

} // namespace Scripter
