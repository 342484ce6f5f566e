/*
 * Shows source text read-only, with a bar of buttons that step through the siblings of the
 * selected XmlItem. selectNode is the centre: it stores the item, marks its name in the text with
 * the help of its line number and has updateControlBar set the position label and the buttons. A
 * click reaches controlBarActionClicked, which works out the sibling's row, calls selectNode again
 * and emits selectionChanged. The text given to setText must be the one the model's line numbers
 * count in, and a new item or null must be selected before the model of the stored one is deleted.
 */
#include "guilib/datasets/xpathview.h"
#include "guilib/datasets/xmlhighlighter.h"
#include "guilib/datasets/xmlmodel.h"
#include "guilib/property/ipeappproxy.h"
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace GuiLib {

namespace {

const QString kAutoIndentKey = QStringLiteral("Editors/BuildLocationPath_AutoIndent");
const QString kColorCodeKey = QStringLiteral("Editors/BuildLocationPath_ColorCode");

// Gives false when there is no proxy, and also for a key that has not been stored yet.
bool setting(const QString &key)
{
    return IPEAppProxy::m_pInstance
        && IPEAppProxy::m_pInstance->getValue(key, false).toBool();
}

} // namespace

XPathView::XPathView(QWidget *parent)
    : QWidget(parent)
{
    m_pControlBar = new QToolBar(this);
    m_pControlBar->setOrientation(Qt::Horizontal);
    m_pControlBar->setMovable(true);
    m_pControlBar->setFloatable(false);
    m_pControlBar->setAllowedAreas(Qt::TopToolBarArea);
    m_pControlBar->layout()->setContentsMargins(4, 4, 4, 4);
    m_pControlBar->layout()->setSpacing(10);

    m_pFirst = addControl(QStringLiteral("<<"), QStringLiteral("CTRL_GOTOFIRST"));
    m_pControlBar->addSeparator();
    m_pPrevious = addControl(QStringLiteral("<"), QStringLiteral("CTRL_GOTOPREV"));
    m_pControlBar->addSeparator();
    m_pPositionLabel = new QLabel(this);
    m_pPositionLabel->setAlignment(Qt::AlignCenter);
    m_pPositionLabel->setTextFormat(Qt::PlainText);
    m_pPositionLabel->setMinimumWidth(70);
    m_pControlBar->addWidget(m_pPositionLabel);
    m_pControlBar->addSeparator();
    m_pNext = addControl(QStringLiteral(">"), QStringLiteral("CTRL_GOTONEXT"));
    m_pControlBar->addSeparator();
    m_pLast = addControl(QStringLiteral(">>"), QStringLiteral("CTRL_GOTOLAST"));
    m_pControlBar->addSeparator();
    // The expanding empty label takes up the spare width and so pushes the check boxes to the far
    // end of the bar.
    auto *spacer = new QLabel(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pControlBar->addWidget(spacer);
    m_pAutoIndent = new QCheckBox(tr("Auto-indent"), this);
    m_pAutoIndent->setMinimumWidth(80);
    m_pControlBar->addWidget(m_pAutoIndent);
    m_pColorCode = new QCheckBox(tr("Color-code"), this);
    m_pColorCode->setMinimumWidth(80);
    m_pControlBar->addWidget(m_pColorCode);

    m_pTextView = new QTextEdit(this);
    m_pTextView->setAcceptRichText(false);
    m_pTextView->setTabStopDistance(4 * m_pTextView->fontMetrics().horizontalAdvance(QLatin1Char('x')));
    m_pTextView->setAlignment(Qt::AlignLeft | Qt::AlignJustify | Qt::AlignTop);
    m_pTextView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_pTextView->setReadOnly(true);
    m_pTextView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pTextView->setBackgroundRole(QPalette::Window);
    m_pTextView->setAutoFillBackground(true);
    QPalette palette = m_pTextView->palette();
    // Fixed colours for the inactive state keep the selection made by selectNode easy to see while
    // another window is active.
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 0, 128));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    m_pTextView->setPalette(palette);
    m_pTextView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_pHighlighter = new XMLHighlighter(m_pTextView->document());

    if (setting(kAutoIndentKey))
        m_pAutoIndent->setChecked(true);
    // The boxes are set before their signals are connected below, so nothing reacts to setChecked
    // here and the highlighter has to be switched on by hand.
    if (setting(kColorCodeKey)) {
        m_pColorCode->setChecked(true);
        m_pHighlighter->highlight(1);
    }

    // Wide enough for the whole control bar, so that the check boxes never
    // move into its overflow menu.
    setMinimumWidth(m_pControlBar->sizeHint().width());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pControlBar);
    layout->addWidget(m_pTextView);

    for (QAction *action : controlActions())
        connect(action, &QAction::triggered, this, &XPathView::controlBarActionClicked);
    // A change of the indent box is only passed on; the view does not reformat its text itself.
    connect(m_pAutoIndent, &QCheckBox::toggled, this, &XPathView::autoIndentChanged);
    connect(m_pColorCode, &QCheckBox::stateChanged, m_pHighlighter, &XMLHighlighter::highlight);
    updateControlBar();
}

XPathView::~XPathView()
{
    // The check boxes are child widgets, deleted after this body by the base class, so their state
    // can still be read.
    if (IPEAppProxy::m_pInstance) {
        IPEAppProxy::m_pInstance->setValue(kAutoIndentKey, m_pAutoIndent->isChecked());
        IPEAppProxy::m_pInstance->setValue(kColorCodeKey, m_pColorCode->isChecked());
    }
}

QAction *XPathView::addControl(const QString &text, const QString &command)
{
    QAction *action = m_pControlBar->addAction(text);
    // controlBarActionClicked tells the buttons apart by this string, so the two places must use
    // the same spelling.
    action->setData(command);
    if (QWidget *widget = m_pControlBar->widgetForAction(action))
        widget->setMinimumWidth(70);
    return action;
}

QList<QAction *> XPathView::controlActions() const
{
    return {m_pFirst, m_pPrevious, m_pNext, m_pLast};
}

bool XPathView::isAutoIndent() const
{
    return m_pAutoIndent->isChecked();
}

bool XPathView::isColorCode() const
{
    return m_pColorCode->isChecked();
}

void XPathView::setText(const QString &text)
{
    // The stored item and the control bar stay as they are; selectNode has to follow to match them
    // to the new text.
    m_pTextView->clear();
    m_pTextView->setPlainText(text);
}

void XPathView::selectNode(XmlItem *item)
{
    m_pCurrentItem = item;
    if (!item) {
        m_pTextView->setTextCursor(QTextCursor());
        updateControlBar();
        return;
    }
    const bool attribute = item->isAttrNode();
    // An attribute is looked for from the line of its element.
    const int line = attribute ? (item->parent() ? item->parent()->node().lineNumber() : -1)
                               : item->node().lineNumber();
    QTextDocument *document = m_pTextView->document();
    // Line numbers count from 1 and text blocks from 0. Without a usable line the old selection
    // stays, but the item is still the current one.
    const QTextBlock block = line >= 1 ? document->findBlockByNumber(line - 1) : QTextBlock();
    if (block.isValid()) {
        const QString word = attribute ? item->attr().getQualifiedName() + QLatin1Char('=')
                                       : QLatin1Char('<') + item->node().nodeName();
        // The search runs from the start of that line to the end of the text, not just within the
        // line. Whole words keep a search for the tag item from stopping at items.
        QTextCursor found = document->find(word, block.position(), QTextDocument::FindWholeWords);
        if (!found.isNull()) {
            // The equals sign was needed for the search but is not part of the name: a hit on id=
            // is shortened by one character to id.
            if (attribute)
                found.setPosition(found.position() - 1, QTextCursor::KeepAnchor);
            m_pTextView->setTextCursor(found);
        }
    }
    updateControlBar();
}

void XPathView::updateControlBar() const
{
    const XmlItem *parent = m_pCurrentItem ? m_pCurrentItem->parent() : nullptr;
    if (!m_pCurrentItem || !parent) {
        m_pPositionLabel->clear();
        for (QAction *action : controlActions())
            action->setEnabled(false);
        return;
    }
    const int nodes = parent->childCount(false);
    // Attributes and child nodes are numbered as separate groups, although they share one run of
    // rows. With 2 attributes and 3 child nodes, the node in row 3 shows 3 - 2 + 1 = 2, so 2/3,
    // and the attribute in row 1 shows 2/2.
    const int attributes = parent->childCount(true) - nodes;
    const bool attribute = m_pCurrentItem->isAttrNode();
    const int position = attribute ? m_pCurrentItem->row() + 1
                                   : m_pCurrentItem->row() - attributes + 1;
    const int total = attribute ? attributes : nodes;
    m_pPositionLabel->setText(QStringLiteral("%1/%2").arg(position).arg(total));
    m_pNext->setEnabled(position != total);
    m_pLast->setEnabled(position != total);
    m_pFirst->setEnabled(position != 1);
    m_pPrevious->setEnabled(position != 1);
}

void XPathView::controlBarActionClicked()
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing.
    auto *action = qobject_cast<QAction *>(sender());
    if (!m_pCurrentItem || !action || !m_pCurrentItem->parent())
        return;
    XmlItem *parent = m_pCurrentItem->parent();
    const QString command = action->data().toString();
    const int total = parent->childCount(true);
    const int attributes = total - parent->childCount(false);
    const bool attribute = m_pCurrentItem->isAttrNode();
    const int row = m_pCurrentItem->row();
    // With 2 attributes and 5 rows in all, first and last are rows 0 and 1 for an attribute but 2
    // and 4 for a node. Previous and next do not check the group; updateControlBar keeps them
    // inside it by disabling them at the group's ends.
    int target = -1;
    if (command == QLatin1String("CTRL_GOTOFIRST"))
        target = attribute ? 0 : attributes;
    else if (command == QLatin1String("CTRL_GOTOPREV"))
        target = row - 1 >= 0 ? row - 1 : -1;
    else if (command == QLatin1String("CTRL_GOTONEXT"))
        target = row + 1 < total ? row + 1 : -1;
    else if (command == QLatin1String("CTRL_GOTOLAST"))
        target = attribute ? attributes - 1 : total - 1;
    // For a text row child() gives null, which selectNode takes as no selection.
    if (target >= 0)
        selectNode(parent->child(target));
    // Sent after selectNode has replaced the stored item, so receivers get the new one, or null if
    // nothing is selected.
    emit selectionChanged(m_pCurrentItem);
}

} // namespace GuiLib

