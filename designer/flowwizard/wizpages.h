#pragma once
#include "designer/flowwizard/flowwizard.h"
#include <QMetaType>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextEdit;

namespace Omvika {

// One sample flow package as the import page lists it.
struct SflowInfo
{
    QString filePath;        // absolute path of the package
    QString flowName;        // header field "Name" of its flow
    QString flowDescription; // header field "Description"
};

// The first page: the kinds of flow the wizard can make. Its choice fixes
// the page path.
class WizTitlePage : public FlowWizardPage
{
    Q_OBJECT
public:
    explicit WizTitlePage(FlowWizard *wizard);

    WizardPage *nextPage() override;
    bool isComplete() override;
    void addInfoToFlow() override;
    bool isNextBtnEnabled() override;

    QListWidget *entryList() const { return m_pList; }
    // The customised wizard file when the customisation names one that
    // exists; empty otherwise.
    static QString customWizardFile();
    // Opens a customised wizard file; replaceable for tests.
    using FileOpener = std::function<bool(const QString &path)>;
    static void setFileOpener(FileOpener opener);

private slots:
    void currentItemChangedHandler(QListWidgetItem *current, QListWidgetItem *previous);

private:
    QLabel *m_pWelcome;
    QListWidget *m_pList;
    QLabel *m_pPicture;
    bool m_bBuildsFlow = false;
};

// The flow's name and description; writes the flow's header.
class WizNamePage : public FlowWizardPage
{
    Q_OBJECT
public:
    explicit WizNamePage(FlowWizard *wizard);

    void addInfoToFlow() override;
    QString getSummary() override;
    void setFocus() override;

    QLineEdit *nameEdit() const { return m_pNameEdit; }
    QTextEdit *descriptionEdit() const { return m_pDescriptionEdit; }

private:
    QLabel *m_pIntro;
    QLabel *m_pNameLabel;
    QLineEdit *m_pNameEdit;
    QLabel *m_pDescriptionLabel;
    QTextEdit *m_pDescriptionEdit;
};

// The sample flow packages that come with the designer; the checked ones
// are handed back for import instead of a flow.
class WizImportSamplesPage : public FlowWizardPage
{
    Q_OBJECT
public:
    explicit WizImportSamplesPage(FlowWizard *wizard);

    void resetPage() override;
    bool isLastPage() override { return true; }
    void addInfoToFlow() override;
    bool isNextBtnEnabled() override { return false; }

    // "samples/flows" beside the folder that holds the program, unless a
    // folder was set (tests).
    static QString samplesFolder();
    static void setSamplesFolder(const QString &folder);
    QListWidget *packageList() const { return m_pList; }
    // The note the page shows when it found no package: where it looked;
    // empty while packages are listed.
    QString noneFoundText() const;
    QTextEdit *descriptionViewer() const { return m_pDescription; }
    // The private scratch folder of the last filling (gone afterwards).
    QString lastScratchFolder() const { return m_LastScratch; }

private slots:
    void selectAllButtonClicked();
    void selectNoneButtonClicked();
    void listItemSelected(QListWidgetItem *current, QListWidgetItem *previous);

private:
    void setAllChecked(bool checked);
    // Lists the readable packages of the samples folder; gives the note
    // for the case that none is listed.
    QString listPackages();
    // Shows `text` in place of the list when no package is listed.
    void showNoneFound(const QString &text);

    QLabel *m_pNoneFound;
    QLabel *m_pDescriptionLabel;
    QTextEdit *m_pDescription;
    QListWidget *m_pList;
    QPushButton *m_pSelectAll;
    QPushButton *m_pSelectNone;
    QString m_LastScratch;
};

// The last page of the flow-building paths: what the other pages will do.
class WizSummaryPage : public FlowWizardPage
{
    Q_OBJECT
public:
    explicit WizSummaryPage(FlowWizard *wizard);

    void resetPage() override;
    bool isLastPage() override { return true; }
    bool isNextBtnEnabled() override { return false; }

    QTextEdit *summaryViewer() const { return m_pSummary; }

private:
    QLabel *m_pSuccess;
    QLabel *m_pCaption;
    QTextEdit *m_pSummary;
};

} // namespace Omvika

Q_DECLARE_METATYPE(Omvika::SflowInfo)
