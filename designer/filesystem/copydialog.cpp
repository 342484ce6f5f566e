/*
 * Follows one file copier at a time and turns its signals into a label, a bar, a failure list and
 * a single button. The copier is attached with setFileCopier(); from then on its signals drive the
 * display, and the button either asks the copier to cancel or closes the dialog. A flag that the
 * end signals set and a new request clears decides between the two.
 */
#include "designer/filesystem/copydialog.h"
#include "designer/filesystem/filecopier.h"
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Omvika {

namespace {
// QProgressBar counts in int while byte counts are qint64, so progress is scaled to thousandths.
constexpr int kProgressRange = 1000;
}

CopyDialog::CopyDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_label(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_errors(new QListWidget(this))
    , m_button(new QPushButton(tr("Cancel"), this))
{
    setWindowTitle(tr("Copying files"));
    m_label->setObjectName(QStringLiteral("copyLabel"));
    m_label->setWordWrap(true);
    m_label->setText(tr("Preparing..."));
    m_progress->setRange(0, kProgressRange);
    m_progress->setValue(0);
    m_errors->setObjectName(QStringLiteral("copyErrors"));
    m_errors->setWordWrap(true);
    m_errors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_errors->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addWidget(m_errors);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_button);
    layout->addLayout(buttons);
    connect(m_button, &QPushButton::clicked, this, &CopyDialog::buttonClicked);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void CopyDialog::setFileCopier(FileCopier *copier)
{
    // Dropping the old connections first also keeps a copier that is set twice from calling each
    // slot twice.
    if (m_copier)
        disconnect(m_copier, nullptr, this, nullptr);
    m_copier = copier;
    m_finished = false;
    if (!copier)
        return;
    connect(copier, &FileCopier::started, this, &CopyDialog::requestStarted);
    connect(copier, &FileCopier::progress, this, &CopyDialog::progressed);
    connect(copier, &FileCopier::done, this, &CopyDialog::copierDone);
    connect(copier, &FileCopier::canceled, this, &CopyDialog::copierCanceled);
}

void CopyDialog::requestStarted(int, const QString &source, const QString &destination)
{
    // A further batch can start while the button still says Close, so it goes back to cancelling.
    m_finished = false;
    m_button->setText(tr("Cancel"));
    m_label->setText(tr("Copying \"%1\"\nto \"%2\"")
                         .arg(QFileInfo(source).fileName(),
                              QDir::toNativeSeparators(QFileInfo(destination).absolutePath())));
    if (!isVisible())
        show();
}

void CopyDialog::progressed(qint64 copied, qint64 total)
{
    // 262144 of 1048576 bytes gives 262144 * 1000 / 1048576 = 250. The product is formed in 64
    // bits before the cast, and a total of 0 shows an empty bar instead of dividing by zero.
    m_progress->setValue(total > 0 ? int(copied * kProgressRange / total) : 0);
}

void CopyDialog::copierDone(bool error)
{
    m_finished = true;
    m_progress->setValue(kProgressRange);
    const QStringList failures = m_copier ? m_copier->errors() : QStringList();
    if (error && !failures.isEmpty()) {
        m_label->setText(tr("Some items could not be copied."));
        m_errors->clear();
        m_errors->addItems(failures);
        m_errors->show();
        m_button->setText(tr("Close"));
        if (!isVisible())
            show();
        return;
    }
    if (m_autoClose)
        accept();
    else
        m_button->setText(tr("Close"));
}

void CopyDialog::copierCanceled()
{
    m_finished = true;
    if (m_autoClose)
        reject();
    else
        m_button->setText(tr("Close"));
}

void CopyDialog::buttonClicked()
{
    // The copier stops being busy before its end signal arrives here, so the flag alone would not
    // be enough.
    if (m_finished || !m_copier || !m_copier->isBusy()) {
        reject();
        return;
    }
    // Only asks for the stop; the slot for the end signal then closes the dialog or relabels the
    // button.
    m_copier->cancelAll();
}

} // namespace Omvika
