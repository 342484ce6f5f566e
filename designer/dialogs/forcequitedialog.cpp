/*
 * Keeps a modal dialog's tree in step with an XML task list and paints its flow rows by hand. Each
 * new text goes through loadXML into the model, whose reset makes the view forget its root, spans
 * and expansion, so these are set again right afterwards. When the view paints, drawRow asks the
 * model whether a row is a flow row and, if so, covers the standard painting with its own bar.
 */
#include "designer/dialogs/forcequitedialog.h"
#include "designer/dialogs/forcequitemodel.h"
#include "guilib/shell/configurationmanager.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QVBoxLayout>

namespace Omvika {

namespace {
// The constructor reads under these keys and the destructor writes under them; a changed key makes
// layouts saved earlier unreachable.
const QString kHeaderKey = QStringLiteral("Workspace/Headers/ForceQuiteDialog");
const QString kSizeKey = QStringLiteral("ForceQuiteDialog/Size");
// The same RGB value as the model's BackgroundRole for flow rows, so change both together.
const QColor kFlowRowColour(212, 208, 200);
const QColor kTriangleColour(120, 120, 120);
const QColor kFrameDark(128, 128, 128);
const QColor kFrameLight(235, 235, 235);
} // namespace

ForceQuiteView::ForceQuiteView(QWidget *parent)
    : QTreeView(parent)
{
}

void ForceQuiteView::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    // The base class paints first: ordinary rows are then finished, and a flow row's bar covers
    // what was drawn.
    QTreeView::drawRow(painter, option, index);
    auto *forceModel = qobject_cast<ForceQuiteModel *>(model());
    const QModelIndex first = index.sibling(index.row(), 0);
    if (!forceModel || !forceModel->isFlowRow(first))
        return;

    painter->save();
    QRect r = option.rect;
    // QRect's right edge is inclusive: from left 0, a 400-pixel viewport gives right 399.
    r.setRight(r.left() + viewport()->width() - 1);
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : !isActiveWindow()                                                    ? QPalette::Inactive
                                                                               : QPalette::Active;
    // The row option carries no selection state of its own; ask the view.
    const bool selected = (option.state & QStyle::State_Selected)
        || (selectionModel() && selectionModel()->isSelected(first));
    if (selected) {
        painter->fillRect(r, option.palette.brush(group, QPalette::Highlight));
    } else {
        painter->setPen(kFlowRowColour);
        painter->setBrush(kFlowRowColour);
        painter->drawRect(r);
    }

    // In an 18-pixel row with top 0, the expanded triangle points down from y 7 to 11, and the
    // collapsed one points right between y 5 and 13.
    const int h = r.height();
    const int x = r.left() + 3;
    QPolygon triangle;
    if (isExpanded(first)) {
        const int y = r.top() + (h - 4) / 2;
        triangle << QPoint(x, y) << QPoint(x + 4, y + 4) << QPoint(x + 8, y);
    } else {
        const int y = r.top() + (h - 8) / 2;
        triangle << QPoint(x, y) << QPoint(x + 4, y + 4) << QPoint(x, y + 8);
    }

    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    QRect textRect = r;
    // The indent grows with the row height: 18 pixels give int(21.6) = 21, clear of the triangle,
    // which reaches at most 11 pixels from the left.
    textRect.setLeft(r.left() + int(1.2 * h));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, first.data().toString());

    painter->setPen(kTriangleColour);
    painter->setBrush(kTriangleColour);
    painter->drawPolygon(triangle);

    // The frame comes last so the fill can't hide it. Dark lower and right edges with light upper
    // and left ones make the bar look raised.
    painter->setPen(kFrameDark);
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->setPen(kFrameLight);
    painter->drawLine(r.topLeft(), r.bottomLeft());
    painter->drawLine(r.topLeft(), r.topRight());
    painter->restore();
}

ForceQuiteDialog::ForceQuiteDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Force Quit..."));
    setSizeGripEnabled(true);
    setModal(true);

    m_pLabel = new QLabel(tr("Service can not be stopped since some task are still active:"), this);
    m_pModel = new ForceQuiteModel(this);
    m_pView = new ForceQuiteView(this);
    m_pForceQuitButton = new QPushButton(tr("Force quit"), this);
    // The click is only passed on as a signal; nothing here closes the dialog.
    connect(m_pForceQuitButton, &QPushButton::clicked, this, &ForceQuiteDialog::forceQuite);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_pLabel);
    layout->addWidget(m_pView);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_pForceQuitButton);
    layout->addLayout(buttons);

    m_pView->setRootIsDecorated(false);
    m_pView->setItemsExpandable(true);
    m_pView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pView->setModel(m_pModel);

    // Restored after setModel, when the header already has the model's columns.
    const QByteArray header = ConfigurationManager::getValue(kHeaderKey).toByteArray();
    if (!header.isEmpty())
        m_pView->header()->restoreState(header);
    // A missing setting converts to an invalid size of -1 by -1, which fails the test below. Both
    // dimensions must reach the hint: with a hint of 300 by 200, a saved 500 by 150 is ignored.
    const QSize saved = ConfigurationManager::getValue(kSizeKey).toSize();
    const QSize hint = sizeHint();
    if (saved.width() >= hint.width() && saved.height() >= hint.height())
        resize(saved);
}

ForceQuiteDialog::~ForceQuiteDialog()
{
    // The view is a child widget, deleted only later by the base class destructors, so its header
    // can still be read here.
    ConfigurationManager::setValue(kHeaderKey, m_pView->header()->saveState());
    ConfigurationManager::setValue(kSizeKey, size());
}

void ForceQuiteDialog::loadXML(const QString &xml)
{
    // The remembered text starts empty, so an empty first text also ends here.
    if (xml == m_LastXml)
        return;
    m_LastXml = xml;
    m_pModel->refresh(xml);
    // Taken after refresh, which deletes the old items. Making the root element the view's root
    // hides its own row and puts the flows at the top level; without a root item the model has no
    // rows to show.
    const QModelIndex root = m_pModel->createIndexFor(m_pModel->rootItem(), 0);
    if (m_pModel->rootItem()) {
        m_pView->setRootIndex(root);
        for (int row = 0; row < m_pModel->rowCount(root); ++row) {
            if (!m_pView->isFirstColumnSpanned(row, root))
                m_pView->setFirstColumnSpanned(row, root, true);
        }
    }
    // Opens everything again, so a flow the user collapsed stays so only until a different text
    // arrives.
    m_pView->expandAll();
}

} // namespace Omvika
