/*
 * Puts an editable filter box above the caption of each column and ties it to the model through
 * header data. Typing goes from the box's signals to the header, which writes the filter text and
 * the entry history into the model under separate roles. In the other direction, boxes are filled
 * from the model when sections appear, or from a saved string. Restoring a string and clearing the
 * history disconnect the boxes first and write the model under the restore roles. Boxes and saved
 * records go by logical section, so a moved column keeps its filter.
 */
#include "guilib/logview/logheaderview.h"
#include "guilib/logview/basicmessagepane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/logviewmodel.h"
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPainter>

namespace GuiLib {

namespace {

const char *const kBoxToolTips[LogHeaderView::kMaxSections] = {
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter a number to show messages that have been logged in the last N "
                      "hours\nenter a text string with : or / delimiter(s) to show messages with "
                      "a time stamp that\ncontains that string"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more messages types - separated by a space - to show "
                      "messages of those types"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more (possibly partial) module names - separated by a space "
                      "- to show messages for those modules"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more text strings - separated by a space - to show "
                      "messages\nfor a flow with a name that contains one of these strings"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more strings - separated by a space - to show messages\nfor "
                      "a flow element with a name that contains one of these strings"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more strings - separated by a space - to show messages\nfor "
                      "a job with a name that contains one of these strings"),
    QT_TRANSLATE_NOOP("GuiLib::LogHeaderView",
                      "Enter one or more strings - separated by a space - to show "
                      "messages\nthat contain one of these strings "),
};

// Ends each field of the saved history, so spaces and punctuation in a filter need no escaping.
const QChar kSeparator(u'\0');

// A header's parent is its table and the table's parent is the pane; focus and menu handling climb
// this chain. Null when the parent is another kind of widget.
LogTableView *tableOf(QWidget *header)
{
    return header ? qobject_cast<LogTableView *>(header->parentWidget()) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Filter box

FilterComboBox::FilterComboBox(int column, QWidget *parent)
    : QComboBox(parent)
    , m_column(column)
{
    // Brings mouse moves without a pressed button to mouseMoveEvent, where the arrow replaces a
    // resize cursor inherited from the header.
    setMouseTracking(true);
    setDuplicatesEnabled(false);
    connect(this, &QComboBox::editTextChanged, this, &FilterComboBox::onEditTextChanged);
    QAbstractItemModel *items = model();
    connect(items, &QAbstractItemModel::dataChanged, this, &FilterComboBox::onDataChanged);
    connect(items, &QAbstractItemModel::rowsInserted, this, &FilterComboBox::onRowNumberChanged);
    connect(items, &QAbstractItemModel::rowsRemoved, this, &FilterComboBox::onRowNumberChanged);
    connect(items, &QAbstractItemModel::modelReset, this, &FilterComboBox::onModelReset);
}

void FilterComboBox::onEditTextChanged(const QString &text)
{
    emit filterTextChanged(m_column, text);
}

void FilterComboBox::showUnit(bool shown)
{
    if (!shown || m_unit || !lineEdit())
        return;
    m_unit = new QLabel(tr("hours"), lineEdit());
    m_unit->setObjectName(QStringLiteral("FilterUnit"));
    m_unit->setForegroundRole(QPalette::PlaceholderText);
    m_unit->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(lineEdit(), &QLineEdit::textChanged, this, &FilterComboBox::placeUnit);
    placeUnit();
}

void FilterComboBox::placeUnit()
{
    QLineEdit *edit = lineEdit();
    if (!m_unit || !edit)
        return;
    // A number counts hours; a text is matched in the time stamps.
    static const QRegularExpression number(QStringLiteral("^\\s*\\d+\\s*$"));
    // "48" shows the unit; "12:30" and an empty box hide it.
    m_unit->setVisible(number.match(edit->text()).hasMatch());
    // Right after the number, inside the box.
    const int left = edit->fontMetrics().horizontalAdvance(edit->text()) + 8;
    const int width = m_unit->sizeHint().width();
    // Text 20 pixels wide puts the unit at 28. In an edit 50 wide with a unit of 30 it is pulled
    // back to 20, so that it stays in view over the end of the text; it does not go left of 0.
    m_unit->setGeometry(qMin(left, qMax(0, edit->width() - width)), 0, width, edit->height());
}

void FilterComboBox::resizeEvent(QResizeEvent *event)
{
    QComboBox::resizeEvent(event);
    placeUnit();
}

void FilterComboBox::onDataChanged(const QModelIndex &, const QModelIndex &)
{
    emitHistoryChanged();
}

void FilterComboBox::onRowNumberChanged(const QModelIndex &, int, int)
{
    emitHistoryChanged();
}

void FilterComboBox::onModelReset()
{
    emitHistoryChanged();
}

void FilterComboBox::emitHistoryChanged()
{
    QStringList entries;
    for (int i = 0; i < count(); ++i)
        entries.append(itemText(i));
    emit filterHistoryChanged(m_column, entries);
}

void FilterComboBox::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QComboBox::mouseMoveEvent(event);
}

void FilterComboBox::focusInEvent(QFocusEvent *event)
{
    QComboBox::focusInEvent(event);
    QWidget *header = parentWidget();
    LogTableView *table = tableOf(header);
    if (auto *pane = table ? qobject_cast<BasicMessagePane *>(table->parentWidget()) : nullptr)
        pane->focusIn();
}

// Leaving the box is what turns its text into a history entry. A text that differs from an entry
// in case alone counts as known; a new one goes first, and entries beyond kMaxEntries drop off the
// end.
void FilterComboBox::focusOutEvent(QFocusEvent *event)
{
    const QString text = currentText();
    if (!text.isEmpty()) {
        bool known = false;
        for (int i = 0; i < count() && !known; ++i)
            known = itemText(i).compare(text, Qt::CaseInsensitive) == 0;
        if (!known) {
            // The edit text stays what it is while the entry goes in.
            blockSignals(true);
            insertItem(0, text);
            while (count() > kMaxEntries)
                removeItem(count() - 1);
            setCurrentIndex(0);
            blockSignals(false);
            // The item model's signals still reached the slots during the changes, but what those
            // emitted was blocked; one signal now carries the finished list.
            emitHistoryChanged();
        }
    }
    QComboBox::focusOutEvent(event);
}

void FilterComboBox::contextMenuEvent(QContextMenuEvent *event)
{
    if (LogTableView *table = tableOf(parentWidget()))
        table->showMenu(event, LogTableView::FilterMenu);
}

// ---------------------------------------------------------------------------
// Header

LogHeaderView::LogHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    for (const char *tip : kBoxToolTips)
        m_toolTips.append(QCoreApplication::translate("GuiLib::LogHeaderView", tip));
    connect(this, &QHeaderView::sectionCountChanged, this, &LogHeaderView::onSectionCountChanged);
    // Boxes follow their sections at once, not only at the next paint.
    connect(this, &QHeaderView::sectionResized, this, [this] { placeBoxes(); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { placeBoxes(); });
    connect(this, &QHeaderView::geometriesChanged, this, [this] { placeBoxes(); });
}

FilterComboBox *LogHeaderView::filterBox(int section) const
{
    return section >= 0 && section < m_boxes.size() ? m_boxes.at(section) : nullptr;
}

// Taking a box off and on again brackets changes that must not echo into the model. The calls have
// to pair up: connecting twice would deliver each signal twice.
void LogHeaderView::connectBox(FilterComboBox *box, bool on)
{
    if (on) {
        connect(box, &FilterComboBox::filterTextChanged, this,
                &LogHeaderView::onFilterTextChanged);
        connect(box, &FilterComboBox::filterHistoryChanged, this,
                &LogHeaderView::onFilterHistoryChanged);
    } else {
        disconnect(box, &FilterComboBox::filterTextChanged, this,
                   &LogHeaderView::onFilterTextChanged);
        disconnect(box, &FilterComboBox::filterHistoryChanged, this,
                   &LogHeaderView::onFilterHistoryChanged);
    }
}

// Selecting a matching entry keeps the current index in step with the text; a text that is not in
// the list goes into the edit field alone.
void LogHeaderView::showText(QComboBox *box, const QString &text)
{
    const int found = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        box->setCurrentIndex(found);
    else
        box->setEditText(text);
}

void LogHeaderView::onSectionCountChanged(int oldCount, int newCount)
{
    // Growth alone makes boxes, and a count beyond kMaxSections makes none, as the tool tips cover
    // that many columns.
    if (oldCount >= newCount || newCount > kMaxSections)
        return;
    m_boxes.resize(newCount, nullptr);
    QAbstractItemModel *source = model();
    for (int section = oldCount; section < newCount; ++section) {
        auto *box = new FilterComboBox(section, this);
        box->setToolTip(m_toolTips.value(section));
        box->setEditable(true);
        // Needs the line edit that setEditable(true) creates; without one the call does nothing.
        box->showUnit(section == 0);
        box->setInsertPolicy(QComboBox::InsertAlphabetically);
        box->setMaxCount(FilterComboBox::kMaxEntries);
        // With the default completer, inline completion would add characters to what is typed, and
        // those would become filter text too.
        box->setCompleter(nullptr);
        // Filled before connectBox, so values read from the model are not written straight back.
        // The history goes in first so that showText can find the filter among the entries.
        if (source) {
            box->addItems(source->headerData(section, Qt::Horizontal,
                                             LogViewModel::FilterHistoryRole)
                              .toStringList());
            showText(box, source->headerData(section, Qt::Horizontal,
                                             LogViewModel::FilterTextRole)
                              .toString());
        }
        m_boxes[section] = box;
        connectBox(box, true);
    }
    placeBoxes();
}

void LogHeaderView::onFilterTextChanged(int column, const QString &text)
{
    if (model())
        model()->setHeaderData(column, Qt::Horizontal, text, LogViewModel::FilterTextRole);
}

void LogHeaderView::onFilterHistoryChanged(int column, const QStringList &history)
{
    if (model())
        model()->setHeaderData(column, Qt::Horizontal, history, LogViewModel::FilterHistoryRole);
}

QSize LogHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() * 2);
    return size;
}

void LogHeaderView::placeBoxes() const
{
    // The same 9/16 that paintSection leaves free above the caption: of a height of 48, 27 go to
    // the box and 21 to the caption.
    const int boxHeight = 9 * height() / 16;
    for (int section = 0; section < m_boxes.size(); ++section) {
        FilterComboBox *box = m_boxes.at(section);
        if (!box)
            continue;
        // In viewport coordinates, so boxes scroll with their columns. A section at -120 with a
        // width of 100 ends at -20, and its box is hidden.
        const int left = sectionViewportPosition(section);
        const int width = sectionSize(section);
        box->setGeometry(left, 0, width, boxHeight);
        if (left + width < 0 || sectionPosition(section) > length() || isSectionHidden(section))
            box->hide();
        else
            box->show();
    }
}

void LogHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    const int h = rect.height();
    const int boxHeight = 9 * h / 16;
    // Scrolling raises none of the signals the constructor connects to placeBoxes, so the boxes
    // are also placed on painting.
    placeBoxes();
    const QRect lower(rect.left(), rect.top() + boxHeight, rect.width(), 7 * h / 16);
    QHeaderView::paintSection(painter, lower, logicalIndex);
}

void LogHeaderView::focusInEvent(QFocusEvent *event)
{
    QHeaderView::focusInEvent(event);
    LogTableView *table = tableOf(this);
    if (auto *pane = table ? qobject_cast<BasicMessagePane *>(table->parentWidget()) : nullptr)
        pane->focusIn();
}

void LogHeaderView::contextMenuEvent(QContextMenuEvent *event)
{
    if (LogTableView *table = tableOf(this))
        table->showMenu(event, LogTableView::HeaderMenu);
}

QString LogHeaderView::saveHistory() const
{
    QString text;
    QAbstractItemModel *source = model();
    if (!source)
        return text;
    // One record per section: the number of fields that follow, the section, the filter and the
    // history entries. Column 2 with filter "abc" and entries "abc" and "x" gives 4, 2, abc, abc,
    // x.
    for (int i = 0; i < count(); ++i) {
        const QStringList history =
            source->headerData(i, Qt::Horizontal, LogViewModel::FilterHistoryRole).toStringList();
        const QString filter =
            source->headerData(i, Qt::Horizontal, LogViewModel::FilterTextRole).toString();
        QStringList fields{QString::number(history.size() + 2), QString::number(i), filter};
        fields += history;
        for (const QString &field : std::as_const(fields))
            text += field + kSeparator;
    }
    return text;
}

void LogHeaderView::restoreHistory(const QString &text)
{
    QAbstractItemModel *source = model();
    if (text.isEmpty())
        return;
    const QStringList parts = text.split(kSeparator);
    int p = 0;
    // The final separator leaves an empty last part, so a single record of five fields splits into
    // six parts and the loop ends at p = 5. A count or section that does not parse ends the loop
    // too; records before it stay applied.
    while (p < parts.size() - 1) {
        bool ok = false;
        const int n = parts.at(p).toInt(&ok);
        if (!ok || n < 2)
            break;
        const int section = parts.at(p + 1).toInt(&ok);
        if (!ok || section < 0 || p + 2 >= parts.size())
            break;
        const QString filter = parts.at(p + 2);
        FilterComboBox *box = filterBox(section);
        if (box)
            connectBox(box, false);
        // n counts the section and the filter as well, so n - 2 entries follow: with n = 4, the
        // two parts from p + 3. The next record starts n + 1 parts on, past the count field
        // itself.
        if (n > 2) {
            const QStringList history = parts.mid(p + 3, n - 2);
            if (box)
                box->addItems(history);
            if (source)
                source->setHeaderData(section, Qt::Horizontal, history,
                                      LogViewModel::FilterHistoryRestoreRole);
        }
        if (box)
            showText(box, filter);
        if (source)
            source->setHeaderData(section, Qt::Horizontal, filter,
                                  LogViewModel::FilterTextRestoreRole);
        if (box)
            connectBox(box, true);
        p += n + 1;
    }
}

void LogHeaderView::resetAllFilters()
{
    QAbstractItemModel *source = model();
    // Columns from 1 on are emptied with their boxes disconnected, under the restore role; column
    // 0 comes last and does report its change.
    for (int section = 1; section < count(); ++section) {
        FilterComboBox *box = filterBox(section);
        if (box) {
            connectBox(box, false);
            showText(box, QString());
        }
        if (source)
            source->setHeaderData(section, Qt::Horizontal, QString(),
                                  LogViewModel::FilterTextRestoreRole);
        if (box)
            connectBox(box, true);
    }
    if (FilterComboBox *box = filterBox(0)) {
        // This box stays connected, so its new text reaches the model through FilterTextRole.
        // Clearing first makes sure the text changes: a box already at "48" would otherwise emit
        // nothing.
        box->clearEditText();
        QString value = QStringLiteral("48");
        LogTableView *table = tableOf(this);
        if (auto *pane = table ? qobject_cast<AbsBasicMessagePane *>(table->parentWidget())
                               : nullptr)
            value = pane->getDefaultFilterValue();
        showText(box, value);
    }
}

void LogHeaderView::clearFilterHistory()
{
    QAbstractItemModel *source = model();
    for (int section = 0; section < count(); ++section) {
        FilterComboBox *box = filterBox(section);
        if (box) {
            connectBox(box, false);
            // clear() empties the edit field too, so the text is kept and put back. The filter
            // itself stays as it is; just the entry lists go, in the box and in the model.
            const QString text = box->currentText();
            box->clear();
            showText(box, text);
        }
        if (source)
            source->setHeaderData(section, Qt::Horizontal, QStringList(),
                                  LogViewModel::FilterHistoryRestoreRole);
        if (box)
            connectBox(box, true);
    }
}

} // namespace GuiLib
