/*
 * Loads log messages from the database into m_records and serves them, with the columns' filter
 * texts and histories, to views and the proxy. A full load clears the rows and reads a span of
 * hours; refresh otherwise appends what the query returns after the highest loaded id. m_highestId
 * ties this together: a value below zero makes refresh load everything again, and setHeaderData
 * uses -2 to request that when the time filter asks for more hours. Filter edits go through a
 * timer, so filterChanged runs once typing pauses. createConnection has to succeed before a load
 * can return rows.
 */
#include "guilib/logview/logviewmodel.h"
#include "guilib/logview/logsortfilterproxymodel.h"
#include "core/environment/localizemanager.h"
#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>

namespace GuiLib {

namespace {

// Must equal the context in the QT_TRANSLATE_NOOP calls, or translate finds no entry and returns
// the source text.
const char *const kContext = "GuiLib::LogViewModel";
const QString kLogging = QStringLiteral("Logging");

// The position is the column number, so the order must agree with kToolTips and with the cases in
// displayText.
const char *const kTitles[LogViewModel::kColumns] = {
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Time stamp"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Type"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Module"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Flow"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Flow element"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Job"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "Message"),
};
const char *const kToolTips[LogViewModel::kColumns] = {
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The moment in time when this message was issued"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The message type"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The name of the module that issued this message"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The name of the flow driving the operation"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel",
                      "The name of the flow element causing the operation"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The name of the job for the operation"),
    QT_TRANSLATE_NOOP("GuiLib::LogViewModel", "The message text"),
};

QString oneLine(QString text)
{
    // Pairs go first, so that a Windows line end becomes one blank and not two: "a\r\nb" gives "a
    // b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'|')})
        text.replace(c, QLatin1Char(' '));
    return text;
}

} // namespace

int LogViewModel::s_connectionCounter = 0;

int LogViewModel::connectionCounter()
{
    return s_connectionCounter;
}

LogViewModel::LogViewModel(const QString &databasePath, QObject *parent)
    : QAbstractTableModel(parent)
    , m_databasePath(databasePath)
    , m_filterTimer(new QTimer(this))
{
    // Must match the "48" put in the time stamp's filter text below; otherwise the box would name
    // a different span than the one loaded.
    m_filter.hours = 48.0;
    // Single shot: each start call begins the delay anew, so a burst of edits leads to one
    // timeout.
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelayMs);
    connect(m_filterTimer, &QTimer::timeout, this, &LogViewModel::filterChanged);
    for (int i = 0; i < kColumns; ++i) {
        m_titles.append(QCoreApplication::translate(kContext, kTitles[i]));
        m_toolTips.append(QCoreApplication::translate(kContext, kToolTips[i]));
        m_filterTexts.append(i == 0 ? QStringLiteral("48") : QString());
        m_histories.append(QStringList());
    }
}

LogViewModel::~LogViewModel()
{
    closeDatabase();
}

void LogViewModel::setParentView(QTableView *view)
{
    m_parentView = view;
}

void LogViewModel::setStatusLabel(QLabel *label)
{
    m_statusLabel = label;
}

void LogViewModel::setFilterDelay(int ms)
{
    m_filterTimer->setInterval(ms);
}

// The counter is shared by all models and rises even if opening fails, so no connection name is
// used twice. On failure the reason is kept for getErrorParameters.
bool LogViewModel::createConnection()
{
    ++s_connectionCounter;
    const QString name = QStringLiteral("DatabaseConnection%1").arg(s_connectionCounter);
    QString error;
    if (!m_connection.open(name, m_databasePath, &error)) {
        m_lastError = error;
        return false;
    }
    return true;
}

void LogViewModel::closeDatabase()
{
    m_connection.close();
}

void LogViewModel::getErrorParameters(QString &errorText, QString &databasePath,
                                      QString &connectionName) const
{
    errorText = m_lastError;
    databasePath = m_databasePath;
    connectionName = m_connection.name();
}

void LogViewModel::setStatus(const QString &text)
{
    if (!m_statusLabel)
        return;
    m_statusLabel->setText(text);
    // Paints at once, because a query that follows in the same call would hold up the event loop
    // and the text would appear only afterwards.
    m_statusLabel->repaint();
}

// Runs a statement and repeats it only for the error kSchemaChanged, at most kMaxAttempts times in
// all. Other errors end the loop at once. On failure the message goes to the status label, and
// result holds the last attempt's error.
bool LogViewModel::runStatement(const QString &text, const QVariantList &values,
                                DVCore::SqlReadConnection::Result &result,
                                const QString &restartName)
{
    m_lastQuery = text;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        result = execStatement(text, values);
        if (result.ok)
            return true;
        if (result.errorNumber != kSchemaChanged)
            break;
    }
    // Two whole sentences instead of one with the name inserted, so each can be translated as a
    // unit; restartName only picks between them.
    const char *message = restartName == QLatin1String("WendroScripter")
        ? QT_TRANSLATE_NOOP("GuiLib::LogViewModel",
                            "Error loading messages : %1; Restart WendroScripter to resolve the "
                            "problem")
        : QT_TRANSLATE_NOOP("GuiLib::LogViewModel",
                            "Error loading messages : %1; Restart Wendro to resolve the problem");
    setStatus(QCoreApplication::translate(kContext, message).arg(result.errorText));
    return false;
}

DVCore::SqlReadConnection::Result LogViewModel::execStatement(const QString &text,
                                                             const QVariantList &values)
{
    return m_connection.exec(text, values);
}

// Turns rows into records by position, so the query must select its columns in exactly this order.
// Shorter rows are skipped. The model's own rows stay untouched until appendBatch, but m_highestId
// already moves up here.
void LogViewModel::storeQueryRecords(const QList<QVariantList> &rows, QList<LogRecord> &batch)
{
    for (const QVariantList &row : rows) {
        if (row.size() < 14)
            continue;
        LogRecord record;
        record.id = row.at(0).toInt();
        record.time = row.at(1).toString();
        record.type = row.at(2).toString();
        record.module = row.at(3).toString();
        record.flow = row.at(4).toString();
        record.element = row.at(5).toString();
        record.file = row.at(6).toString();
        record.operation = row.at(7).toString();
        record.argument = row.at(8).toString();
        record.ticket = row.at(9).toString();
        record.user = row.at(10).toString();
        record.folder = row.at(11).toString();
        record.outfolder = row.at(12).toString();
        record.outfile = row.at(13).toString();
        m_highestId = qMax(m_highestId, record.id);
        batch.append(record);
    }
}

void LogViewModel::appendBatch(const QList<LogRecord> &batch)
{
    // An empty batch would give beginInsertRows a last row before the first, which Qt does not
    // allow.
    if (batch.isEmpty())
        return;
    const int first = int(m_records.size());
    // The last row is inclusive: 5 records added to 100 are announced as rows 100 to 104.
    beginInsertRows(QModelIndex(), first, first + int(batch.size()) - 1);
    m_records.append(batch);
    endInsertRows();
}

// Replaces all rows with those of the given span. The old rows go first, so they are gone even
// when the connection is closed or the query fails. Setting m_highestId to -1 also clears a
// pending -2 mark.
bool LogViewModel::loadFromDatabase(double hours)
{
    m_highestId = -1;
    if (!m_records.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, int(m_records.size()) - 1);
        m_records.clear();
        endRemoveRows();
    }
    if (!m_connection.isOpen())
        return false;
    m_filter.hours = hours;
    m_filter.lowestId = -1;
    return readQuery();
}

bool LogViewModel::readQuery()
{
    QVariantList values;
    const QString text = m_filter.getQueryString(&values);
    DVCore::SqlReadConnection::Result result;
    if (!runStatement(text, values, result))
        return false;
    QList<LogRecord> batch;
    storeQueryRecords(result.rows, batch);
    appendBatch(batch);
    return true;
}

// Tells whether the newest loaded message is still in the table. If it is gone, the log was
// emptied or trimmed, and appending to the loaded rows would leave deleted messages on show.
// Negative ids, meaning nothing loaded or a requested reload, give false without a query.
bool LogViewModel::existRecord()
{
    if (m_highestId < 0 || !m_connection.isOpen())
        return false;
    DVCore::SqlReadConnection::Result result;
    if (!runStatement(QStringLiteral("select * from logmessages where id = ?"), {m_highestId},
                      result))
        return false;
    return !result.rows.isEmpty();
}

bool LogViewModel::refresh()
{
    if (!m_connection.isOpen())
        return false;
    if (existRecord()) {
        // The loaded rows stay, and readQuery appends its result behind them, so selection and
        // scroll position are not lost to a reset.
        m_filter.lowestId = m_highestId;
        return readQuery();
    }
    // Must be read before the loading text replaces it.
    const QString previous = m_statusLabel ? m_statusLabel->text() : QString();
    setStatus(QCoreApplication::translate(kContext, "Loading messages..."));
    const bool loaded = loadFromDatabase(m_filter.hours);
    // After a failure the label keeps the error that runStatement wrote there.
    if (loaded)
        setStatus(previous);
    return loaded;
}

// Deletes in the database only. The loaded rows remain until a refresh in which existRecord no
// longer finds the highest id and a full load follows. A failure shows only in the status label.
void LogViewModel::clearDatabase()
{
    if (!m_connection.isOpen())
        return;
    DVCore::SqlReadConnection::Result result;
    runStatement(QStringLiteral("delete from logmessages"), {}, result,
                 QStringLiteral("WendroScripter"));
}

// Changes only the query settings; loaded rows stay as they are until the next query.
void LogViewModel::setFilterSetting()
{
    m_filter.messageTypes << QStringLiteral("start") << QStringLiteral("progress")
                          << QStringLiteral("end");
}

// Expects indexes of this model, so a proxy's indexes must be mapped to the source first. Each
// index yields one record: pass one per row, or a row with several selected cells comes out
// several times.
QList<LogRecord> LogViewModel::getDataForExport(const QModelIndexList &indexes) const
{
    QList<LogRecord> result;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && index.row() < m_records.size())
            result.append(m_records.at(index.row()));
    }
    return result;
}

int LogViewModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_records.size());
}

int LogViewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

Qt::ItemFlags LogViewModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Views open an editor only on editable cells, and that includes a read-only one such as
    // LineEditDelegate's.
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

QString LogViewModel::displayText(const LogRecord &record, int column)
{
    DVCore::LocalizeManager *localize = DVCore::LocalizeManager::instance();
    switch (column) {
    case 0:
        return localize->getLocalizedTime(record.time);
    case 1:
        return localize->getLocalizedType(record.type, kLogging);
    case 2:
        return localize->getLocalizedModule(record.module, kLogging);
    case 3:
        return record.flow;
    case 4:
        return record.element;
    case 5:
        return record.file;
    case 6:
        // A row's message is shown on one line, so line breaks inside it become blanks.
        return oneLine(localize->getMessage(record, kLogging));
    default:
        return QString();
    }
}

QVariant LogViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size() || index.column() >= kColumns)
        return QVariant();
    const LogRecord &record = m_records.at(index.row());
    switch (role) {
    case TimeStampRole:
        // The stored text, not the localized one, because the proxy compares it with its cut-off
        // time.
        return index.column() == 0 ? QVariant(record.time) : QVariant();
    case Qt::DisplayRole:
        return displayText(record, index.column());
    case Qt::ForegroundRole: {
        // Uses the stored type and not the translated one, so the colours do not depend on the
        // language. An unknown type keeps the view's default colour.
        const QString &type = record.type;
        if (type == QLatin1String("error"))
            return QColor(220, 0, 0);
        if (type == QLatin1String("warning"))
            return QColor(220, 150, 0);
        if (type == QLatin1String("info"))
            return QColor(Qt::black);
        if (type == QLatin1String("debug"))
            return QColor(Qt::blue);
        if (type == QLatin1String("assert"))
            return QColor(255, 0, 255);
        if (type == QLatin1String("start") || type == QLatin1String("progress")
            || type == QLatin1String("end"))
            return QColor(128, 128, 128);
        return QVariant();
    }
    case IdRole:
        return index.column() == 0 ? QVariant(record.id) : QVariant();
    case Qt::ToolTipRole:
        return formatToolTip(smartToolTip(index, displayText(record, index.column())));
    default:
        return QVariant();
    }
}

// Returns the text only when it is too wide for its cell, otherwise an empty string and so no tip.
// Without a view it cannot measure and returns the text. In a cell 100 pixels wide, a text of 95
// gets a tip and one of 94 does not.
QString LogViewModel::smartToolTip(const QModelIndex &index, const QString &text) const
{
    if (!m_parentView)
        return text;
    QModelIndex viewIndex = index;
    // The index belongs to this model, while visualRect needs one of the view's model; sorting or
    // filtering may have put the row elsewhere.
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(m_parentView->model()))
        viewIndex = proxy->mapFromSource(index);
    const QRect cell = m_parentView->visualRect(viewIndex);
    const QFontMetrics metrics(QGuiApplication::font());
    return metrics.horizontalAdvance(text) > cell.width() - 6 ? text : QString();
}

// Breaks a long tip into lines. From 100 characters on, the next white space becomes the line
// break; if none comes within 20 more characters, the break is forced. A blank as the 105th
// character ends the line at 104, while 250 characters without white space give lines of 120, 120
// and 10.
QString LogViewModel::formatToolTip(const QString &text)
{
    QString result;
    result.reserve(text.size() + text.size() / 50);
    int line = 0;  // characters of the current line
    int extra = 0; // characters copied past 100 while no white space came
    for (const QChar c : text) {
        if (line >= 100) {
            if (c.isSpace()) {
                result.append(QLatin1Char('\n'));
                line = 0;
                extra = 0;
                continue;
            }
            if (extra == 20) {
                result.append(QLatin1Char('\n'));
                line = 0;
                extra = 0;
            } else {
                ++extra;
            }
        }
        result.append(c);
        ++line;
    }
    return result;
}

QVariant LogViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return m_titles.at(section);
    case Qt::ToolTipRole:
        return m_toolTips.at(section);
    case FilterTextRole:
        return m_filterTexts.at(section);
    case FilterHistoryRole:
        return m_histories.at(section);
    default:
        return QVariant();
    }
}

// Stores filter texts and histories. The restore role for texts sets the same text but neither
// starts the timer nor asks for a reload, so the caller has to load afterwards for a longer span
// to show.
bool LogViewModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                                 int role)
{
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::setHeaderData(section, orientation, value, role);
    if (role == FilterTextRole || role == FilterTextRestoreRole) {
        if (section < 0 || section >= kColumns)
            return false;
        m_filterTexts[section] = value.toString();
        if (section == 0) {
            const QStringList words =
                value.toString().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const TimeFiltering time = LogSortFilterProxyModel::getTimeFiltering(words);
            // The loaded span only grows here. Going from 48 to 72 hours needs a reload; going
            // back to 24 does not, since the rows are already loaded and the proxy hides the older
            // ones.
            if (time.hours > m_filter.hours) {
                m_filter.hours = time.hours;
                if (role == FilterTextRole)
                    m_highestId = -2;
            }
        }
        emit headerDataChanged(Qt::Horizontal, section, section);
        if (role == FilterTextRole)
            m_filterTimer->start();
        return true;
    }
    if (role == FilterHistoryRole || role == FilterHistoryRestoreRole) {
        if (section < 0 || section >= kColumns)
            return false;
        m_histories[section] = value.toStringList();
        emit headerDataChanged(Qt::Horizontal, section, section);
        return true;
    }
    return QAbstractTableModel::setHeaderData(section, orientation, value, role);
}

// Reloads before it emits the signal, so that receivers filter the new rows and not the old ones.
void LogViewModel::filterChanged()
{
    if (m_highestId == -2)
        refresh();
    emit filterStringsChanged();
}

} // namespace GuiLib
