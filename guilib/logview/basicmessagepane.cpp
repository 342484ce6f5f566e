/*
 * A refresh timer pulls new rows from the log model, and the view shows them through a sorting and
 * filtering proxy. Around each pull the pane notes where the reader is scrolled and puts the view
 * back there afterwards. The proxy's layout and row signals drive the status line: a busy text
 * before the work, the row count shortly after it. The base class builds the widgets without a
 * model; the derived class adds the model, and the proxy once its database opens, so a null
 * m_proxy means there is nothing to show or export.
 */
#include "guilib/logview/basicmessagepane.h"
#include "guilib/columnfit/columnfitter.h"
#include "guilib/logview/logheaderview.h"
#include "guilib/logview/logsortfilterproxymodel.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/logviewmodel.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logging.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QStyle>
#include <QDomDocument>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace GuiLib {

namespace {

const char *const kContext = "GuiLib::AbsBasicMessagePane";
const QString kLogging = QStringLiteral("Logging");

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

// ---------------------------------------------------------------------------
// Abstract pane

AbsBasicMessagePane::AbsBasicMessagePane(QWidget *parent)
    : QWidget(parent)
{
    initLogView();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    m_statusRow = new QHBoxLayout;
    m_statusRow->setContentsMargins(0, 0, 0, 0);
    m_statusRow->setSpacing(0);
    m_statusRow->addSpacing(2);
    m_statusLabel = new QLabel(tr("No data loaded"), this);
    m_statusLabel->setMinimumHeight(16);
    m_statusLabel->setMaximumHeight(16);
    m_statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_statusRow->addWidget(m_statusLabel);
    m_statusRow->addStretch(30);
    layout->addLayout(m_statusRow);
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &AbsBasicMessagePane::refreshLogs);
}

AbsBasicMessagePane::~AbsBasicMessagePane()
{
    m_refreshTimer->stop();
}

void AbsBasicMessagePane::initLogView()
{
    m_tableView = new LogTableView(this);
    auto *rows = new VerticalHeader(Qt::Vertical, m_tableView);
    rows->hide();
    rows->setMinimumSectionSize(LogTableView::kDefaultRowHeight);
    rows->setDefaultSectionSize(LogTableView::kDefaultRowHeight);
    auto *columns = new LogHeaderView(m_tableView);
    // Read before the minimum is raised, which makes room for filter boxes above the captions. A
    // plain height of 30 gives a minimum of 48, which LogHeaderView splits into 27 for the boxes
    // and 21 for the captions.
    const int plainHeight = columns->height();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    // wireModel reads this indicator back for the first sort, so it has to be set before a model
    // is attached.
    columns->setSortIndicator(0, Qt::DescendingOrder);
    columns->setSortIndicatorShown(true);
    columns->setSectionsClickable(true);
    columns->setSectionsMovable(true);
    columns->setMinimumHeight(int(plainHeight * 1.6));
    m_tableView->setVerticalHeader(rows);
    m_tableView->setHorizontalHeader(columns);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setItemDelegate(new LineEditDelegate(this));
    // Modules, flow, element and job names are read in full; the message
    // takes the rest of the row. A column keeps room for its filter box:
    // a few characters and the box's arrow.
    columns->setMinimumSectionSize(std::max(columns->minimumSectionSize(),
                                            m_tableView->fontMetrics().averageCharWidth() * 5
                                                + style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
    new ColumnFitter(m_tableView, columns);
}

// Raises the width alone, to the fitter's wanted width plus the layout's side margins; the height
// and a wider base hint stay as they are.
QSize AbsBasicMessagePane::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    const ColumnFitter *fitter = ColumnFitter::of(m_tableView);
    if (!fitter)
        return hint;
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    hint.setWidth(std::max(hint.width(), fitter->wantedViewWidth() + margins.left() + margins.right()));
    return hint;
}

// The id is stored first because restoreWrapMode is virtual and an override may ask for id(). For
// the same reason this has to be called on a fully constructed pane.
void AbsBasicMessagePane::setId(int id)
{
    m_id = id;
    restoreWrapMode();
}

// The destructor does not save the wrap mode, as a virtual call there would no longer reach the
// subclass; this has to be called while the pane is still whole.
void AbsBasicMessagePane::finalise()
{
    saveWrapMode();
}

void AbsBasicMessagePane::addUpdateControl(QWidget *widget)
{
    // The row holds spacing, label and stretch at 0, 1 and 2, so the widget goes in at 3, behind
    // the stretch. A second widget also goes in at 3 and ends up left of the first.
    const int at = m_statusRow->indexOf(m_statusLabel) + 2;
    m_statusRow->insertWidget(at, widget);
}

void AbsBasicMessagePane::setRefreshingTimer()
{
    refreshLogs();
    m_refreshTimer->start(kRefreshMs);
}

void AbsBasicMessagePane::refreshLogs()
{
    // The scroll state has to be read before refreshModel changes the rows. The anchor is a
    // persistent index, so it follows its message when rows are inserted above it.
    QScrollBar *bar = m_tableView->verticalScrollBar();
    m_anchorRow = m_tableView->indexAt(QPoint(1, 1));
    const bool atMaximum = bar->value() == bar->maximum();
    const bool atMinimum = bar->value() == bar->minimum();
    refreshModel();
    // The scroll range of the new rows, now: a layout the view would do
    // later (after a column was fitted, say) must not move the reader.
    m_tableView->doItemsLayout();
    // When all rows fit, value, minimum and maximum are equal and both flags are set; the second
    // assignment then wins and the view stays at the top.
    if (atMaximum)
        bar->setValue(bar->maximum());
    if (atMinimum)
        bar->setValue(bar->minimum());
    // In the middle of the list, scrolling back waits for kAnchorMs, with painting off meanwhile
    // so the reader does not see the rows jump. A timer still pending is replaced, so at most one
    // is running.
    if (!atMaximum && !atMinimum) {
        setUpdatesEnabled(false);
        if (m_anchorTimerId != -1)
            killTimer(m_anchorTimerId);
        m_anchorTimerId = startTimer(kAnchorMs);
    }
}

void AbsBasicMessagePane::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_anchorTimerId || m_anchorTimerId == -1) {
        QWidget::timerEvent(event);
        return;
    }
    // startTimer repeats, so it is ended on its first tick. Painting comes back on even if the
    // anchor row has gone from the model; the scroll position is then left alone.
    killTimer(m_anchorTimerId);
    m_anchorTimerId = -1;
    setUpdatesEnabled(true);
    if (m_anchorRow.isValid())
        m_tableView->scrollTo(m_anchorRow, QAbstractItemView::PositionAtTop);
    m_anchorRow = QPersistentModelIndex();
}

void AbsBasicMessagePane::contextMenuEvent(QContextMenuEvent *event)
{
    m_tableView->showMenu(event, LogTableView::PaneMenu);
}

void AbsBasicMessagePane::setSortingFlag()
{
    m_filtering = false;
}

void AbsBasicMessagePane::startedFiltering()
{
    m_statusLabel->setText(m_filtering ? tr("Filtering...") : tr("Sorting..."));
    // The sort or filter run that follows blocks the event loop, so the text is painted now; an
    // ordinary update would show it when the work is over.
    m_statusLabel->repaint();
    QCoreApplication::sendPostedEvents();
}

void AbsBasicMessagePane::finishedFiltering()
{
    m_filtering = true;
}

void AbsBasicMessagePane::finishedUpdate()
{
    // Leaves the model time to finish the change that raised the signal. With the pane as context
    // object, the call is dropped if the pane is destroyed first.
    QTimer::singleShot(50, this, &AbsBasicMessagePane::updateMessage);
}

void AbsBasicMessagePane::updateMessage()
{
    const int n = m_proxy ? m_proxy->rowCount() : 0;
    m_statusLabel->setText(n == 1 ? tr("Ready (%1 item)").arg(n) : tr("Ready (%1 items)").arg(n));
    m_statusLabel->repaint();
}

void AbsBasicMessagePane::resetEditors()
{
    m_tableView->reset();
}

// ---------------------------------------------------------------------------
// Pane over one database

BasicMessagePane::BasicMessagePane(const QString &databasePath, QWidget *parent)
    : AbsBasicMessagePane(parent)
{
    m_logModel = new LogViewModel(databasePath, this);
    if (!m_logModel->createConnection()) {
        m_databaseFailed = true;
        return;
    }
    wireModel();
}

BasicMessagePane::~BasicMessagePane()
{
    // Taken down from the view inwards: no more ticks that would call refreshModel, then the view
    // lets go of the proxy, the proxy goes before its source model, and the database is closed
    // before the model is deleted.
    m_refreshTimer->stop();
    m_tableView->setModel(nullptr);
    delete m_proxy;
    m_proxy = nullptr;
    m_logModel->closeDatabase();
    delete m_logModel;
    m_logModel = nullptr;
}

// Runs once per pane, from the constructor or from the first reopenDatabase that succeeds; a
// second run would connect the signals twice.
void BasicMessagePane::wireModel()
{
    m_proxy = new LogSortFilterProxyModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSourceModel(m_logModel);
    m_tableView->setModel(m_proxy);
    connect(m_logModel, &LogViewModel::filterStringsChanged, m_proxy,
            &LogSortFilterProxyModel::resetModel);
    m_logModel->setParentView(m_tableView);
    QHeaderView *header = m_tableView->horizontalHeader();
    // The rows follow the sort indicator the header shows from the start
    // (the time stamp, newest first), so new messages come in at the top,
    // where the place keeping keeps a reader who has not scrolled away.
    m_tableView->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    fitTimeStampColumn();
    // Slots run in the order they were connected: the flag is set first, so the sort started by
    // the second connection is announced as "Sorting...". finishedFiltering puts the flag back.
    connect(header, &QHeaderView::sectionClicked, this, &AbsBasicMessagePane::setSortingFlag);
    connect(header, &QHeaderView::sectionClicked, m_tableView,
            [this](int column) {
                const QHeaderView *h = m_tableView->horizontalHeader();
                m_tableView->sortByColumn(column, h->sortIndicatorOrder());
            });
    connect(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &AbsBasicMessagePane::startedFiltering);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this,
            &AbsBasicMessagePane::resetEditors);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this,
            &AbsBasicMessagePane::finishedFiltering);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this,
            &AbsBasicMessagePane::finishedUpdate);
    // Plain row insertions and removals do not raise layoutChanged, so they need their own
    // connections to keep the count current.
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this,
            &AbsBasicMessagePane::finishedUpdate);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this,
            &AbsBasicMessagePane::finishedUpdate);
    m_logModel->setStatusLabel(m_statusLabel);
}

void AbsBasicMessagePane::fitTimeStampColumn()
{
    // Wide enough for a date and time in the locale's short form, the
    // widest digits in every place, so the time is never cut off.
    QHeaderView *header = m_tableView->horizontalHeader();
    const QString sample = QLocale::system().toString(
        QDateTime(QDate(2028, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    // Qt's styles indent item text by the focus frame margin plus one on both sides; four margins
    // leave twice that. With a metric of 2 the margin is 3 and 12 pixels are added to the text
    // width.
    const int margin = m_tableView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                         m_tableView) + 1;
    const int wanted = std::max(m_tableView->fontMetrics().horizontalAdvance(sample) + 4 * margin,
                                header->sectionSizeHint(0));
    if (header->sectionSize(0) < wanted)
        header->resizeSection(0, wanted);
}

void BasicMessagePane::refreshModel()
{
    m_logModel->refresh();
}

// The model object is kept, so a pane that is already wired needs no new proxy or connections. One
// whose first open failed is wired here.
void BasicMessagePane::reopenDatabase(const QString &path)
{
    m_logModel->closeDatabase();
    m_logModel->setDatabaseName(path);
    m_databaseFailed = !m_logModel->createConnection();
    if (!m_databaseFailed && !m_proxy)
        wireModel();
}

void BasicMessagePane::getErrorParameters(QString &errorText, QString &databasePath,
                                          QString &connectionName) const
{
    m_logModel->getErrorParameters(errorText, databasePath, connectionName);
}

// Makes this pane the export action's target. The filter boxes and the header call it too, because
// focus on a child widget does not reach the pane's own focusInEvent. Pane 1 keeps the plain tool
// tip, pane 2 gets "... from Messages 2".
void BasicMessagePane::focusIn()
{
    auto *action = qobject_cast<ExportLogsAction *>(m_tableView->m_externalAction1);
    if (!m_tableView->m_externalAction1)
        return;
    QString tip = tr("Export log messages from Messages");
    if (m_id != 1)
        tip += QLatin1Char(' ') + QString::number(m_id);
    m_tableView->m_externalAction1->setToolTip(tip);
    if (action)
        action->m_pane = this;
}

void BasicMessagePane::focusInEvent(QFocusEvent *event)
{
    AbsBasicMessagePane::focusInEvent(event);
    focusIn();
}

QString BasicMessagePane::askExportFileName(const QString &startPath)
{
    // Climbs to the very top, where window() would stop at a floating dock.
    QWidget *top = this;
    while (top->parentWidget())
        top = top->parentWidget();
    return QFileDialog::getSaveFileName(top, tr("Export log messages"), startPath,
                                        tr("Wendro logs") + QStringLiteral(" (*.xml)"));
}

bool BasicMessagePane::confirmReplace(const QString &path)
{
    QMessageBox box(QMessageBox::Warning, tr("Export log messages"),
                    tr("The file '%1' already exists.\n\nDo you want to replace it?").arg(path),
                    QMessageBox::Yes | QMessageBox::Cancel, window());
    box.button(QMessageBox::Yes)->setText(tr("Replace"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

void BasicMessagePane::warnExportFailed(const QString &path, const QString &reason)
{
    QMessageBox::warning(window(), tr("Export log messages"),
                         tr("The log messages could not be written to %1: %2").arg(path, reason));
}

void BasicMessagePane::exportLogs()
{
    if (!m_proxy)
        return;
    const QString fileName = askExportFileName(m_lastExportPath);
    if (fileName.isEmpty())
        return;
    exportLogsTo(fileName);
}

QString BasicMessagePane::exportDocument(const QList<LogRecord> &records)
{
    DVCore::LocalizeManager *localize = DVCore::LocalizeManager::instance();
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("message-list"));
    document.appendChild(root);
    for (const LogRecord &record : records) {
        QDomElement message = document.createElement(QStringLiteral("message"));
        record.saveToDomElement(message);
        // The localized name is written just when it differs: "error" translated as "Fehler" gets
        // the attribute, "error" left as "error" does not.
        const QString type = localize->getLocalizedType(record.type, kLogging);
        if (type != record.type)
            message.setAttribute(QStringLiteral("localized-type"), type);
        const QString module = localize->getLocalizedModule(record.module, kLogging);
        if (module != record.module)
            message.setAttribute(QStringLiteral("localized-module"), module);
        message.appendChild(document.createTextNode(localize->getMessage(record, kLogging)));
        root.appendChild(message);
    }
    QString text;
    QTextStream stream(&text);
    document.save(stream, 4);
    return text;
}

bool BasicMessagePane::exportLogsTo(const QString &chosen)
{
    if (!m_proxy)
        return false;
    QString fileName = chosen;
    // The test is case-sensitive: "log.xml" stays, "log" becomes "log.xml" and "log.XML" becomes
    // "log.XML.xml".
    if (!fileName.endsWith(QStringLiteral(".xml"))) {
        fileName += QStringLiteral(".xml");
        // The save dialog asked about the name as typed, not this one.
        if (QFileInfo::exists(fileName) && !confirmReplace(fileName))
            return false;
    }
    // Taken through the proxy, so the list holds the rows that pass the filter, in their shown
    // order, mapped to the log model's own indexes.
    QModelIndexList rows;
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        rows.append(m_proxy->mapToSource(m_proxy->index(row, 0)));
    const QString text = exportDocument(m_logModel->getDataForExport(rows));

    // Written through a temporary file: a failed export leaves an earlier
    // file of that name as it was.
    QSaveFile file(fileName);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        QTextStream stream(&file);
        stream << text;
        // Flushed before the status is read, since a write error may show up only when the buffer
        // goes out. Without commit() the temporary file is discarded when `file` goes out of
        // scope.
        stream.flush();
        written = stream.status() == QTextStream::Ok && file.commit();
    }
    if (!written) {
        const QString reason = file.errorString();
        log_error(QStringLiteral("Log messages could not be exported to %1: %2")
                      .arg(fileName, reason),
                  QStringLiteral("BasicMessagePane::exportLogs"));
        warnExportFailed(fileName, reason);
        return false;
    }
    m_lastExportPath = fileName;
    return true;
}

} // namespace GuiLib
