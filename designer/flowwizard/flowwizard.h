#pragma once
#include "core/flow/flowobject.h"
#include "designer/flowmanager/flowmanager.h"
#include <QDialog>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QWidget>
#include <memory>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace DVCore {
class Flow;
}

namespace Omvika {

class FlowWizard;
class WizTitlePage;
class WizNamePage;
class WizSummaryPage;
class WizFtpReceivePage;
class WizMailReceivePage;
class WizNotificationPage;
class WizSortingPage;
class WizImportSamplesPage;

// One page of the new-flow wizard. The frame drives a page only through
// these operations: resetPage when the page is entered with Next or left
// with Back, infoToWizard when Next leaves it, addInfoToFlow at Finish.
// A page hides itself at construction; the frame shows the current one.
class WizardPage : public QWidget
{
    Q_OBJECT
public:
    explicit WizardPage(QWidget *parent);

public slots:
    virtual void resetPage() {}
    // Asked only of the first page of the path: builds the path and gives
    // the page for index 1.
    virtual WizardPage *nextPage() { return nullptr; }
    virtual bool isLastPage() { return false; }
    virtual bool isComplete() { return true; }
    virtual void addInfoToFlow() {}
    virtual void infoToWizard() {}
    // The page's summary lines, each ended with a line break.
    virtual QString getSummary() { return QString(); }
    // Puts the keyboard focus where typing should start.
    virtual void setFocus() {}
    virtual bool isNextBtnEnabled() { return true; }

signals:
    // Presses Next on the operator's behalf.
    void signalForNext();
};

// A page that belongs to a FlowWizard and talks to the other pages only
// through the wizard's shared answers.
class FlowWizardPage : public WizardPage
{
    Q_OBJECT
public:
    explicit FlowWizardPage(FlowWizard *wizard);

protected:
    FlowWizard *m_pWizard;
};

// The modal new-flow wizard (525 x 330). The first page fixes a path of
// pages; on Finish every page of the path writes its answers, in path
// order, into one new flow (or into the list of sample packages to import)
// and the dialog is accepted. GUI thread only.
class FlowWizard : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 525;
    static constexpr int kHeight = 330;
    // Vertical distance between elements the pages stack in one column.
    static constexpr int kElementStep = 75;

    FlowWizard(QWidget *parent, Qt::WindowFlags flags);
    ~FlowWizard() override;

    void setFirstPage(WizardPage *page);
    void updateBtnsEnabling(bool moveFocus);
    QString generateAllSummary();

    // The flow built at Finish, null before; takeFlow hands it over.
    DVCore::Flow *flow() const { return m_Flow.get(); }
    void setFlow(DVCore::Flow *flow);
    std::unique_ptr<DVCore::Flow> takeFlow();
    QStringList importList() const { return m_ImportList; }

    WizTitlePage *titlePage() const { return m_pTitlePage; }
    WizNamePage *namePage() const { return m_pNamePage; }
    WizSummaryPage *summaryPage() const { return m_pSummaryPage; }
    WizFtpReceivePage *ftpReceivePage() const { return m_pFtpReceivePage; }
    WizMailReceivePage *mailReceivePage() const { return m_pMailReceivePage; }
    WizNotificationPage *notificationPage() const { return m_pNotificationPage; }
    WizSortingPage *sortingPage() const { return m_pSortingPage; }
    WizImportSamplesPage *importSamplesPage() const { return m_pImportSamplesPage; }
    QPushButton *cancelButton() const { return m_pCancelButton; }
    QPushButton *previousButton() const { return m_pPreviousButton; }
    QPushButton *nextButton() const { return m_pNextButton; }
    QPushButton *finishButton() const { return m_pFinishButton; }
    int currentIndex() const { return m_CurrentIndex; }
    WizardPage *currentPage() const;

    // The answers the pages share (the only channel between them).
    QList<WizardPage *> m_PagePath;
    QStringList m_ImportList;
    int m_ElementPos = 0;
    QStringList m_SortingFolderNames;
    QStringList m_FtpReceiverIds;
    QStringList m_MailReceiverIds;
    QMap<QString, QString> m_FolderMap; // sorting-folder name -> element id

    // Helpers for the pages that add to the flow under construction. An
    // element or connection from its type's defaults with the next free id
    // (null when the flow or the defaults are missing).
    DVCore::FlowObject addObject(const QString &type);
    // A connection of `type` from `source` to `dest`, drawn straight.
    DVCore::FlowObject addConnection(const QString &type, const QString &source,
                                     const QString &dest);
    // Advances the element-position counter and gives the new value.
    int nextElementPos();
    // An element of `type` placed at `x` and the next counter position.
    DVCore::FlowObject addStackedElement(const QString &type, int x);
    static void setField(const DVCore::FlowObject &object, const QString &name,
                         const QString &value, bool cdata = false);
    // Gives each button one fixed width, the largest size-hint width.
    static void equalizeWidths(const QList<QPushButton *> &buttons);

public slots:
    void backButtonClicked();
    void nextButtonClicked();
    void finishButtonClicked();

private:
    void changePage(WizardPage *leaving);
    // A receive page on the path that was never shown would add a receiver
    // without a server, which the server refuses: shows the first such
    // page and says which field to fill. True when it did.
    bool showReceivePageWithoutServer();

    WizTitlePage *m_pTitlePage = nullptr;
    WizNamePage *m_pNamePage = nullptr;
    WizSummaryPage *m_pSummaryPage = nullptr;
    WizFtpReceivePage *m_pFtpReceivePage = nullptr;
    WizMailReceivePage *m_pMailReceivePage = nullptr;
    WizNotificationPage *m_pNotificationPage = nullptr;
    WizSortingPage *m_pSortingPage = nullptr;
    WizImportSamplesPage *m_pImportSamplesPage = nullptr;
    QPushButton *m_pCancelButton = nullptr;
    QPushButton *m_pPreviousButton = nullptr;
    QPushButton *m_pNextButton = nullptr;
    QPushButton *m_pFinishButton = nullptr;
    QHBoxLayout *m_pButtonLayout = nullptr;
    QVBoxLayout *m_pMainLayout = nullptr;
    std::unique_ptr<DVCore::Flow> m_Flow;
    int m_CurrentIndex = 0;
};

// The wizard as the flow manager runs it: built for the main window with
// a title bar and system menu, run modally, then read.
class FlowWizardLink : public NewFlowWizardLink
{
public:
    explicit FlowWizardLink(QWidget *parent);
    ~FlowWizardLink() override;
    bool run() override;
    std::unique_ptr<DVCore::Flow> takeFlow() override;
    QStringList importList() const override;
    FlowWizard *wizard() const { return m_wizard.get(); }

    // The factory to hand to FlowManager::setWizardFactory.
    static FlowManager::WizardFactory factory();

private:
    std::unique_ptr<FlowWizard> m_wizard;
};

} // namespace Omvika
