/*
 * Supplies the wizard's list pages and layout helpers, and runs connection checks away from the
 * GUI thread. ConnectionProbe::start() gives a worker thread its own copies of the check, the
 * control and the result, then done() reports the outcome on the probe's thread. ProbeControl
 * links the two threads: the check arms it with a way to cut its session, and the probe's
 * destructor fires that before waiting for the worker. A probe serves a single run.
 */
#include "designer/flowwizard/wizcommon.h"
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>

namespace Omvika {

// ---------------------------------------------------------------- list page

WizListPage::WizListPage(FlowWizard *wizard, const QString &intro, const QString &caption)
    : FlowWizardPage(wizard)
{
    m_pIntro = new QLabel(intro, this);
    m_pIntro->setWordWrap(true);
    m_pCaption = new QLabel(caption, this);
    m_pList = new QListWidget(this);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pAddButton = new QPushButton(tr("Add..."), this);
    m_pEditButton = new QPushButton(tr("Edit..."), this);
    m_pRemoveButton = new QPushButton(tr("Remove"), this);
    FlowWizard::equalizeWidths({m_pAddButton, m_pEditButton, m_pRemoveButton});
    m_pEditButton->setEnabled(false);
    m_pRemoveButton->setEnabled(false);
    connect(m_pAddButton, &QPushButton::clicked, this, &WizListPage::addButtonClicked);
    connect(m_pEditButton, &QPushButton::clicked, this, &WizListPage::editButtonClicked);
    connect(m_pRemoveButton, &QPushButton::clicked, this, &WizListPage::removeButtonClicked);
    // The slot is virtual, so a page that overrides listItemSelected() gets its own version called
    // through this connection.
    connect(m_pList, &QListWidget::currentItemChanged, this, &WizListPage::listItemSelected);
}

void WizListPage::layoutPage(int spacing, const QList<QWidget *> &between)
{
    // Call this once per page: a widget that already has a layout does not take a second one.
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pIntro);
    layout->addSpacing(spacing);
    if (!between.isEmpty()) {
        for (QWidget *widget : between)
            layout->addWidget(widget);
        layout->addSpacing(spacing);
    }
    layout->addWidget(m_pCaption);
    auto *row = new QHBoxLayout;
    row->addWidget(m_pList);
    row->addSpacing(6);
    row->addLayout(WizLayout::buttonColumn({m_pAddButton, m_pEditButton, m_pRemoveButton}));
    layout->addLayout(row);
    layout->addStretch();
}

void WizListPage::appendEntry(const QString &text)
{
    // Passing the list inserts the item at its end. addThroughDialog() has appended the answer by
    // then, so the new row and the answer's index agree when the selection signal fires.
    auto *item = new QListWidgetItem(text, m_pList);
    m_pList->setCurrentItem(item);
}

void WizListPage::removeEntry(int row)
{
    // takeItem() hands ownership to the caller, hence the delete; for a row out of range it
    // returns null, which delete ignores.
    delete m_pList->takeItem(row);
    if (!m_pList->currentItem()) {
        m_pEditButton->setEnabled(false);
        m_pRemoveButton->setEnabled(false);
    }
}

void WizListPage::listItemSelected(QListWidgetItem *current, QListWidgetItem *)
{
    m_pEditButton->setEnabled(current != nullptr);
    m_pRemoveButton->setEnabled(current != nullptr);
}

// ---------------------------------------------------------------- layout helpers

namespace WizLayout {

QVBoxLayout *labeled(QLabel *label, QWidget *field)
{
    auto *box = new QVBoxLayout;
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(label);
    box->addWidget(field);
    return box;
}

QVBoxLayout *buttonColumn(const QList<QPushButton *> &buttons)
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (QPushButton *button : buttons)
        column->addWidget(button);
    column->addStretch();
    return column;
}

QHBoxLayout *okCancelRow(QPushButton *ok, QPushButton *cancel)
{
    FlowWizard::equalizeWidths({ok, cancel});
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void fixToSizeHint(QWidget *dialog)
{
    // The hint is read now, so call this once the dialog's layout and texts are complete; later
    // additions do not enlarge it.
    dialog->setFixedSize(dialog->sizeHint());
    dialog->resize(dialog->sizeHint());
}

void showTestResult(bool success, const QString &server)
{
    // Free functions have no tr(), so the translation context is spelled out.
    const QString title = QApplication::translate("Omvika::WizLayout", "Test connection");
    if (success)
        QMessageBox::information(
            nullptr, title,
            QApplication::translate("Omvika::WizLayout", "Connection established with server %1")
                .arg(server),
            QMessageBox::Ok);
    else
        QMessageBox::critical(
            nullptr, title,
            QApplication::translate("Omvika::WizLayout", "Cannot establish connection with server %1")
                .arg(server),
            QMessageBox::Ok);
}

} // namespace WizLayout

// ---------------------------------------------------------------- probe

bool ProbeControl::arm(std::function<void()> abortSession)
{
    // Testing the flag and storing the function under one lock leaves no gap: an abort comes
    // either before, and the check is refused, or after, and finds the function to call.
    QMutexLocker locker(&m_mutex);
    if (m_aborted)
        return false;
    m_abortSession = std::move(abortSession);
    return true;
}

void ProbeControl::disarm()
{
    QMutexLocker locker(&m_mutex);
    m_abortSession = nullptr;
}

void ProbeControl::abort()
{
    // The lock is held across the session's abort on purpose: disarm()
    // waits for it, so the session cannot end while it is being cut. The
    // abort only sets a flag and wakes the transfer. Lock order: this lock,
    // then the transfer's wake lock; the worker never takes this lock while
    // inside a transfer.
    QMutexLocker locker(&m_mutex);
    // Set even when nothing is armed, so a check that has not armed yet is refused later. Nothing
    // resets it.
    m_aborted = true;
    // The mutex is not recursive: the function must not call back into this control, or it would
    // deadlock.
    if (m_abortSession)
        m_abortSession();
}

bool ProbeControl::isAborted() const
{
    QMutexLocker locker(&m_mutex);
    return m_aborted;
}

namespace {
// Atomic because checks on worker threads may read these while another thread sets them. They are
// shared by all probes.
std::atomic<int> g_connectTimeout{15};
std::atomic<int> g_idleTimeout{30};
} // namespace

void ConnectionProbe::setTimeouts(int connectSeconds, int idleSeconds)
{
    g_connectTimeout.store(connectSeconds);
    g_idleTimeout.store(idleSeconds);
}

int ConnectionProbe::connectTimeout()
{
    return g_connectTimeout.load();
}

int ConnectionProbe::idleTimeout()
{
    return g_idleTimeout.load();
}

ConnectionProbe::ConnectionProbe(Check check, QObject *parent)
    : QObject(parent)
    , m_check(std::move(check))
    , m_control(std::make_shared<ProbeControl>())
    , m_result(std::make_shared<std::atomic<bool>>(false))
{
}

ConnectionProbe::~ConnectionProbe()
{
    // Destroying a QThread that still runs is fatal, so abort, wait and delete must keep this
    // order. A done() still queued is dropped with the probe.
    if (m_thread) {
        m_control->abort();
        m_thread->wait();
        delete m_thread;
    }
}

void ConnectionProbe::start()
{
    // m_thread is never reset, so a second start() does nothing, even after the first run has
    // ended.
    if (m_thread)
        return;
    // The worker gets its own copies: it never touches the probe.
    Check check = m_check;
    std::shared_ptr<ProbeControl> control = m_control;
    std::shared_ptr<std::atomic<bool>> result = m_result;
    m_thread = QThread::create([check, control, result] {
        result->store(check(*control));
    });
    // Connected before the thread starts, so that even a very quick check is reported. The queued
    // delivery needs an event loop in the probe's thread.
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->wait();
        // The check returns true for success while done() carries an error flag, hence the
        // negation.
        emit done(!m_result->load());
    }, Qt::QueuedConnection);
    m_thread->start();
}

bool ConnectionProbe::isRunning() const
{
    return m_thread && !m_thread->isFinished();
}

} // namespace Omvika
