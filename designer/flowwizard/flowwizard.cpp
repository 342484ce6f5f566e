/*
 * Runs a dialog that shows one page at a time from m_PagePath, with m_CurrentIndex naming the page
 * on show. A move sets the index first and then calls changePage, which swaps the page widgets and
 * lets updateBtnsEnabling choose the default button. The first page is asked for the path when
 * Next or Finish is pressed at index 0, so going back there and choosing again replaces the route.
 * Finish runs addInfoToFlow along the path; pages can build m_Flow with addObject and the helpers
 * based on it, and the caller collects it with takeFlow after FlowWizardLink::run.
 */
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/flowwizard/wizreceive.h"
#include "designer/flowwizard/wizsorting.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "core/flow/flow.h"
#include "core/flow/flowobjectfield.h"
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace Omvika {

WizardPage::WizardPage(QWidget *parent)
    : QWidget(parent)
{
    hide();
}

FlowWizardPage::FlowWizardPage(FlowWizard *wizard)
    : WizardPage(wizard)
    , m_pWizard(wizard)
{
}

FlowWizard::FlowWizard(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    registerWizardTypes();
    m_pCancelButton = new QPushButton(tr("Cancel"), this);
    m_pPreviousButton = new QPushButton(tr("< Previous"), this);
    m_pNextButton = new QPushButton(tr("Next >"), this);
    m_pFinishButton = new QPushButton(tr("Finish"), this);
    m_pNextButton->setAutoDefault(true);
    equalizeWidths({m_pCancelButton, m_pPreviousButton, m_pNextButton, m_pFinishButton});

    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, kHeight);
    resize(kWidth, kHeight);

    connect(m_pCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pPreviousButton, &QPushButton::clicked, this, &FlowWizard::backButtonClicked);
    connect(m_pNextButton, &QPushButton::clicked, this, &FlowWizard::nextButtonClicked);
    connect(m_pFinishButton, &QPushButton::clicked, this, &FlowWizard::finishButtonClicked);

    m_pButtonLayout = new QHBoxLayout;
    m_pButtonLayout->setContentsMargins(0, 0, 0, 0);
    m_pButtonLayout->setSpacing(4);
    m_pButtonLayout->addStretch();
    m_pButtonLayout->addWidget(m_pPreviousButton);
    m_pButtonLayout->addWidget(m_pNextButton);
    m_pButtonLayout->addWidget(m_pFinishButton);
    m_pButtonLayout->addWidget(m_pCancelButton);
    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(6);
    m_pMainLayout->addLayout(m_pButtonLayout);

    m_CurrentIndex = 0;
    m_pTitlePage = new WizTitlePage(this);
    m_pNamePage = new WizNamePage(this);
    m_pSummaryPage = new WizSummaryPage(this);
    m_pFtpReceivePage = new WizFtpReceivePage(this);
    m_pMailReceivePage = new WizMailReceivePage(this);
    m_pNotificationPage = new WizNotificationPage(this);
    m_pSortingPage = new WizSortingPage(this);
    m_pImportSamplesPage = new WizImportSamplesPage(this);
    // Has to follow the creation of the layout and the buttons: changePage inserts the page into
    // m_pMainLayout and updateBtnsEnabling changes the buttons.
    setFirstPage(m_pTitlePage);

    setWindowTitle(tr("Create new flow"));
    m_ElementPos = 0;
    m_pNextButton->setDefault(true);
    m_pNextButton->setFocus();
}

FlowWizard::~FlowWizard() = default;

void FlowWizard::setFlow(DVCore::Flow *flow)
{
    // Takes ownership of the pointer; a flow set earlier is deleted.
    m_Flow.reset(flow);
}

std::unique_ptr<DVCore::Flow> FlowWizard::takeFlow()
{
    // Leaves m_Flow null, so a second call gives null.
    return std::move(m_Flow);
}

WizardPage *FlowWizard::currentPage() const
{
    // An index outside the path gives null, which changePage and the button slots test before they
    // go on.
    return m_PagePath.value(m_CurrentIndex, nullptr);
}

void FlowWizard::setFirstPage(WizardPage *page)
{
    m_PagePath.clear();
    m_PagePath.append(page);
    page->resetPage();
    changePage(nullptr);
}

// Shows the page at m_CurrentIndex in place of `leaving`, so the index must be set before the
// call. A null `leaving`, as from setFirstPage, means there is no page to take down.
void FlowWizard::changePage(WizardPage *leaving)
{
    if (leaving) {
        leaving->hide();
        m_pMainLayout->removeWidget(leaving);
        // Without this a page no longer on show could still press Next.
        disconnect(leaving, &WizardPage::signalForNext, this, &FlowWizard::nextButtonClicked);
    }
    WizardPage *page = currentPage();
    if (!page)
        return;
    // Position 0 keeps the page above the button row, which is already in the layout.
    m_pMainLayout->insertWidget(0, page);
    page->show();
    connect(page, &WizardPage::signalForNext, this, &FlowWizard::nextButtonClicked,
            Qt::UniqueConnection);
    updateBtnsEnabling(true);
    page->setFocus();
}

void FlowWizard::updateBtnsEnabling(bool moveFocus)
{
    WizardPage *page = m_PagePath.isEmpty() ? nullptr : currentPage();
    m_pPreviousButton->setEnabled(m_CurrentIndex != 0);
    QPushButton *defaultButton = nullptr;
    // Next and Finish swap the default role here, so Enter goes to the step that is possible.
    // Finish is not disabled in either case: the path can be finished early.
    if (!page || page->isNextBtnEnabled()) {
        m_pFinishButton->setDefault(false);
        m_pNextButton->setEnabled(true);
        m_pNextButton->setDefault(true);
        defaultButton = m_pNextButton;
    } else {
        m_pNextButton->setDefault(false);
        m_pNextButton->setEnabled(false);
        m_pFinishButton->setDefault(true);
        defaultButton = m_pFinishButton;
    }
    if (moveFocus)
        defaultButton->setFocus();
}

QString FlowWizard::generateAllSummary()
{
    QString summary;
    for (WizardPage *page : std::as_const(m_PagePath))
        summary += page->getSummary();
    return summary;
}

void FlowWizard::nextButtonClicked()
{
    // A page that presses Next on the last page of its path (an entry
    // activated twice) must not run past the path.
    WizardPage *leaving = currentPage();
    if (!leaving || (m_CurrentIndex != 0 && m_CurrentIndex + 1 >= m_PagePath.size()))
        return;
    // Answers are published before the next page is fetched and reset, because that page may build
    // its content from them.
    leaving->infoToWizard();
    ++m_CurrentIndex;
    // The first page is asked just for the step from 0 to 1. The page it returns must be the one
    // it put at index 1 of m_PagePath, since changePage looks the page up there. Later steps read
    // the path as it stands.
    WizardPage *page = m_CurrentIndex == 1 ? leaving->nextPage() : currentPage();
    if (!page) {
        --m_CurrentIndex;
        return;
    }
    page->resetPage();
    if (page != leaving)
        changePage(leaving);
    else
        m_CurrentIndex = 0; // the title page handled the entry itself

}

void FlowWizard::backButtonClicked()
{
    WizardPage *leaving = currentPage();
    if (!leaving || m_CurrentIndex == 0)
        return;
    --m_CurrentIndex;
    leaving->resetPage();
    changePage(leaving);
}

void FlowWizard::finishButtonClicked()
{
    // Finish on the first page: Next was not pressed from here, so the path has to be built before
    // the loops below walk it.
    if (m_CurrentIndex == 0)
        m_pTitlePage->nextPage();
    if (showReceivePageWithoutServer())
        return;
    // A copy keeps the loop valid even if a page alters m_PagePath while it writes.
    const QList<WizardPage *> path = m_PagePath;
    for (WizardPage *page : path)
        page->addInfoToFlow();
    accept();
}

bool FlowWizard::showReceivePageWithoutServer()
{
    for (int i = 0; i < m_PagePath.size(); ++i) {
        WizardPage *page = m_PagePath.at(i);
        QString text;
        if (page == m_pFtpReceivePage && !m_pFtpReceivePage->m_bVisited)
            text = tr("To receive files through FTP the flow needs an FTP server: fill in "
                      "\"FTP server and directory\" after clicking \"Add...\". To create the "
                      "flow without receiving through FTP, click \"Finish\" again.");
        else if (page == m_pMailReceivePage && !m_pMailReceivePage->m_bVisited)
            text = tr("To receive files through email the flow needs a mail account: fill in "
                      "\"Incoming mail server\" after clicking \"Add...\". To create the flow "
                      "without receiving email, click \"Finish\" again.");
        if (text.isEmpty())
            continue;
        WizardPage *leaving = currentPage();
        // Jumps straight to the receive page, for example from 0 to 2 when it is third in the
        // path. As the index is then no longer 0, pressing Finish again does not rebuild the path.
        m_CurrentIndex = i;
        page->resetPage();
        if (page != leaving)
            changePage(leaving);
        QMessageBox::information(this, tr("Server needed"), text, QMessageBox::Ok);
        return true;
    }
    return false;
}

DVCore::FlowObject FlowWizard::addObject(const QString &type)
{
    if (!m_Flow)
        return DVCore::FlowObject();
    const QString xml = ResourcesManager::getElementDefaultsXML(type);
    if (xml.isEmpty())
        return DVCore::FlowObject();
    return m_Flow->createFromXml(xml);
}

DVCore::FlowObject FlowWizard::addConnection(const QString &type, const QString &source,
                                             const QString &dest)
{
    DVCore::FlowObject connection = addObject(type);
    if (connection.isNull())
        return connection;
    setField(connection, QStringLiteral("Sourceobject"), source);
    setField(connection, QStringLiteral("Destobject"), dest);
    setField(connection, QStringLiteral("Straightline"), QStringLiteral("Yes"));
    return connection;
}

int FlowWizard::nextElementPos()
{
    // Steps before it returns: from 0 the calls give 75, 150, 225.
    m_ElementPos += kElementStep;
    return m_ElementPos;
}

DVCore::FlowObject FlowWizard::addStackedElement(const QString &type, int x)
{
    DVCore::FlowObject element = addObject(type);
    // Leaves before the counter moves, so a type without defaults makes no gap in the column.
    if (element.isNull())
        return element;
    setField(element, QStringLiteral("Xpos"), QString::number(x));
    setField(element, QStringLiteral("Ypos"), QString::number(nextElementPos()));
    return element;
}

void FlowWizard::setField(const DVCore::FlowObject &object, const QString &name,
                          const QString &value, bool cdata)
{
    if (object.isNull())
        return;
    // Reuses a field that the type's defaults already hold and creates it otherwise, so setting a
    // name twice does not add a second field.
    DVCore::FlowObjectField field = object.getField(name, true);
    if (field.isNull())
        field = const_cast<DVCore::FlowObject &>(object).createField(name);
    field.setValue(value, cdata);
}

void FlowWizard::equalizeWidths(const QList<QPushButton *> &buttons)
{
    int width = 0;
    for (QPushButton *button : buttons)
        width = std::max(width, button->sizeHint().width());
    for (QPushButton *button : buttons) {
        // Equal minimum and maximum pin the width: hints of 60, 75 and 70 make all three buttons
        // 75 wide.
        button->setMinimumWidth(width);
        button->setMaximumWidth(width);
    }
}

FlowWizardLink::FlowWizardLink(QWidget *parent)
    : m_wizard(std::make_unique<FlowWizard>(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint))
{
}

FlowWizardLink::~FlowWizardLink() = default;

bool FlowWizardLink::run()
{
    // True does not promise a flow: a path that imports sample packages is accepted with a null
    // flow and its result in importList.
    return m_wizard->exec() == QDialog::Accepted;
}

std::unique_ptr<DVCore::Flow> FlowWizardLink::takeFlow()
{
    return m_wizard->takeFlow();
}

QStringList FlowWizardLink::importList() const
{
    return m_wizard->importList();
}

FlowManager::WizardFactory FlowWizardLink::factory()
{
    return [](QWidget *parent) -> std::unique_ptr<NewFlowWizardLink> {
        return std::make_unique<FlowWizardLink>(parent);
    };
}

} // namespace Omvika
