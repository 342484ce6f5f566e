/*
 * Loads the averages from the log database and offers them, with the user's choices, to the chart.
 * The constructor builds the widgets, opens the connection and, if that worked, calls
 * refreshStatistics(), which resets the figures and runs readTable() once per table. The radio
 * buttons lead to a repaint without a query: the chart asks showsFolders() and sortsByName() while
 * painting. Labels and chart must exist before the first refresh, because it writes to them. The
 * connection is shared by the panes, so closeDatabase() takes it from all of them at once.
 */
#include "designer/statisticspane/statisticspane.h"
#include "designer/statisticspane/statisticspaintarea.h"
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include "core/environment/sqlreadconnection.h"
#include <QVBoxLayout>
#include <QtMath>
#include <limits>

namespace Omvika {

const QString StatisticsPane::kConnectionName = QStringLiteral("StatDB");
const QString StatisticsPane::kTimeFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");

namespace {

// The connection "StatDB" that every statistics pane reads through; GUI
// thread only.
DVCore::SqlReadConnection &sharedConnection()
{
    // Created on the first call and kept until the program ends, so panes may come and go without
    // owning it.
    static DVCore::SqlReadConnection connection;
    return connection;
}

// A caption, a value label starting at "0", and a stretch.
QWidget *infoRow(const QString &caption, QLabel *&value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(caption, row));
    value = new QLabel(QStringLiteral("0"), row);
    layout->addWidget(value);
    layout->addStretch();
    return row;
}

} // namespace

StatisticsPane::StatisticsPane(const QString &databasePath)
    : QScrollArea(nullptr)
{
    auto *inner = new QWidget(this);

    // Radio buttons exclude each other within one parent. Two group boxes therefore give two
    // independent choices.
    auto *showBox = new QGroupBox(tr("Show time spent per"), inner);
    m_folderButton = new QRadioButton(tr("Folder"), showBox);
    m_stateButton = new QRadioButton(tr("State"), showBox);
    m_folderButton->setChecked(true);
    auto *showLayout = new QHBoxLayout(showBox);
    showLayout->addWidget(m_folderButton);
    showLayout->addWidget(m_stateButton);

    auto *sortBox = new QGroupBox(tr("Sort results on"), inner);
    m_nameButton = new QRadioButton(tr("Name"), sortBox);
    m_timeButton = new QRadioButton(tr("Time"), sortBox);
    m_nameButton->setChecked(true);
    auto *sortLayout = new QHBoxLayout(sortBox);
    sortLayout->addWidget(m_nameButton);
    sortLayout->addWidget(m_timeButton);

    // Connected after the initial setChecked() calls: those emit toggled() while m_chart is still
    // null, and the slot uses it.
    for (QRadioButton *button : {m_folderButton, m_stateButton, m_nameButton, m_timeButton})
        connect(button, &QRadioButton::toggled, this, &StatisticsPane::radioButtonToggled);

    auto *info = new QWidget(inner);
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->addWidget(infoRow(tr("Number of files:"), m_countLabel, info));
    infoLayout->addWidget(infoRow(tr("First file:"), m_firstLabel, info));
    infoLayout->addWidget(infoRow(tr("Last file:"), m_lastLabel, info));

    m_chart = new StatisticsPaintArea(this);
    // Holds until the first paint, when the chart replaces it with a minimum worked out from its
    // data.
    m_chart->setMinimumSize(320, 240);
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    showBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sortBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(showBox);
    top->addWidget(sortBox);
    top->addWidget(info);
    top->addStretch();
    auto *column = new QVBoxLayout(inner);
    column->addLayout(top);
    column->addWidget(m_chart);
    setWidget(inner);
    // The inner widget follows the viewport's size but does not shrink below its layout's minimum,
    // which includes the chart's.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // After a failed open the labels keep their initial "0"; the "---" of an empty database comes
    // from a refresh.
    if (openDatabase(databasePath))
        refreshStatistics();
}

bool StatisticsPane::openDatabase(const QString &path)
{
    QString error;
    if (sharedConnection().open(kConnectionName, path, &error))
        return true;
    // Records this pane's attempt to open; closing the shared connection later does not change it.
    m_databaseError = true;
    m_lastError = error;
    return false;
}

StatisticsPane::~StatisticsPane() = default;

// Panes still showing keep the figures they have loaded until their next refresh.
void StatisticsPane::closeDatabase()
{
    sharedConnection().close();
}

void StatisticsPane::resetStatistics(const QString &)
{
}

bool StatisticsPane::showsFolders() const
{
    return m_folderButton->isChecked();
}

bool StatisticsPane::sortsByName() const
{
    return m_nameButton->isChecked();
}

int StatisticsPane::average(qint64 totalTime, qint64 count)
{
    if (count == 0 || totalTime <= 0)
        return 0;
    // Adding 0.5 before the floor rounds halves up: 7 seconds over 2 files give 3.5 + 0.5 = 4.
    const double value = qFloor(double(totalTime) / double(count) + 0.5);
    // Reached by averages under half a second, such as 1 second over 4 files (0.25 + 0.5, floor
    // 0), and by a negative count.
    if (value <= 0)
        return 0;
    return value >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                           : int(value);
}

void StatisticsPane::readTable(const QString &statement, QMap<QString, int> &averages, bool counts)
{
    // Columns are read by position, so the statement's order matters. When it fails, the averages
    // and totals stay as the caller reset them.
    const DVCore::SqlReadConnection::Result result = sharedConnection().exec(statement);
    if (!result.ok)
        return;
    for (const QVariantList &row : result.rows) {
        if (row.size() < 5)
            continue;
        const qint64 count = row.at(3).toLongLong();
        // Set for the folder table alone, so the counts in the state table do not enter the total
        // a second time.
        if (counts) {
            const QDateTime first = QDateTime::fromString(row.at(1).toString(), kTimeFormat);
            const QDateTime last = QDateTime::fromString(row.at(2).toString(), kTimeFormat);
            m_total += int(count);
            // A time that does not parse is passed over, while the row's count and average still
            // go in.
            if (first.isValid() && first < m_earliest)
                m_earliest = first;
            if (last.isValid() && m_latest < last)
                m_latest = last;
        }
        // insert() replaces, so for a repeated key the last row's average stays.
        averages.insert(row.at(0).toString(), average(row.at(4).toLongLong(), count));
    }
}

void StatisticsPane::refreshStatistics()
{
    m_total = 0;
    // Start values for the search: a late "first" and an early "last", which rows then replace.
    // With no files they are not shown, as the labels get "---".
    m_latest = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    m_earliest = QDateTime::currentDateTime();
    m_folderAverages.clear();
    m_stateAverages.clear();

    readTable(QStringLiteral("select folder, first, last, count, totaltime from folderstat"),
              m_folderAverages, true);
    readTable(QStringLiteral("select state, first, last, count, totaltime from jobstate"),
              m_stateAverages, false);

    m_countLabel->setText(QString::number(m_total));
    if (m_total < 1) {
        m_firstLabel->setText(tr("---"));
        m_lastLabel->setText(tr("---"));
    } else {
        m_firstLabel->setText(m_earliest.toString(Qt::TextDate));
        m_lastLabel->setText(m_latest.toString(Qt::TextDate));
    }
    // During construction the pane is not visible yet. A hidden pane needs no repaint, since the
    // chart reads the new figures when it is next painted.
    if (isVisible())
        m_chart->repaint();
}

void StatisticsPane::radioButtonToggled(bool checked)
{
    // One click toggles two buttons, the old one off and the new one on; reacting to the latter
    // gives a single repaint.
    if (checked)
        m_chart->repaint();
}

} // namespace Omvika
