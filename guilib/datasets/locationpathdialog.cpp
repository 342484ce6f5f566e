/*
 * Lets the user pick a node or type a location path against a sample job's metadata, and allows Ok
 * according to whether the result fits the chosen data type. A job change fetches datasets and
 * hands them to the controls; updateBottomLayout then loads content into a model shared by the
 * completer and the tree or XPath view. Typed text is evaluated after a timer delay, while a click
 * in a view writes the path back to the edit. Both routes meet in updateDataTypes, which enables
 * data types and reports through showResult. The models belong to the completer, so views must let
 * go of them before it is replaced.
 */
#include "guilib/datasets/locationpathdialog.h"
#include "guilib/datasets/locationcontrols.h"
#include "guilib/datasets/samplejobsview.h"
#include "guilib/datasets/xmlmodel.h"
#include "guilib/datasets/xmpmodel.h"
#include "guilib/datasets/xpathview.h"
#include "guilib/property/ipeappproxy.h"
#include <QDomDocument>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimerEvent>
#include <QTreeView>

// The resources of a static library are registered by name, outside any
// namespace.
static void initLocationPathResources()
{
    Q_INIT_RESOURCE(guilib);
}

namespace GuiLib {

namespace {

const QString kSizeKey = QStringLiteral("Editors/Dataset_BuildLocationPath_Size");
const QString kPosKey = QStringLiteral("Editors/Dataset_BuildLocationPath_Pos");
const QString kTreeHeaderKey = QStringLiteral("Workspace/Headers/BuildLocationPath");

// Result kinds of an XPath evaluation.
enum ResultKind { KindUndefined = 0, KindNodeSet = 1, KindBoolean = 2, KindNumber = 3, KindString = 4 };

// The frame is owned by `parent`; equal minimum and maximum heights pin it at 4 pixels whatever
// the layout offers.
QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::Panel);
    line->setFrameShadow(QFrame::Sunken);
    line->setMinimumHeight(4);
    line->setMaximumHeight(4);
    return line;
}

// Without a host instance the caller gets its own default back, so the dialog can still be built
// with no stored settings.
QVariant hostValue(const QString &key, const QVariant &defaultValue)
{
    return IPEAppProxy::m_pInstance ? IPEAppProxy::m_pInstance->getValue(key, defaultValue)
                                    : defaultValue;
}

void setHostValue(const QString &key, const QVariant &value)
{
    if (IPEAppProxy::m_pInstance)
        IPEAppProxy::m_pInstance->setValue(key, value);
}

} // namespace

PathCompleter::PathCompleter(QObject *parent)
    : QCompleter(parent)
{
}

PathCompleter::~PathCompleter() = default;

// Returns the whole path kept under Qt::UserRole, not just the last step, so the text needs no
// joining of parent names. currentNodeChangedHandler and xpathSelectionChangedHandler use it too,
// to write the path of a picked node.
QString PathCompleter::pathFromIndex(const QModelIndex &index) const
{
    if (!index.isValid() || !model())
        return QString();
    return model()->data(index, Qt::UserRole).toString();
}

// QCompleter matches one returned part per tree level. As the items carry whole paths, each part
// is a growing prefix rather than a single name: "/a/b/c" gives "/a", "/a/b", "/a/b/c". The search
// starts at position 1 so that the leading slash does not produce an empty first part; "/" alone
// gives just "/".
QStringList PathCompleter::splitPath(const QString &path) const
{
    QStringList parts;
    for (qsizetype at = path.indexOf(QLatin1Char('/'), 1); at >= 0;
         at = path.indexOf(QLatin1Char('/'), at + 1))
        parts.append(path.left(at));
    parts.append(path);
    return parts;
}

LocationPathDialog::LocationPathDialog(QWidget *parent, const QString &title,
                                       const LocationInfo &info, DatasetFetcher fetcher)
    : QDialog(parent)
    , m_fetcher(std::move(fetcher))
{
    // Comes before the message icon is loaded, because a ":/" path resolves only once its resource
    // is registered.
    initLocationPathResources();
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    // A caller may supply its own source of datasets. The fallback asks the host, and with no host
    // yields an empty list, which loadJobDatasets treats as having no sample job.
    if (!m_fetcher) {
        m_fetcher = [](const QString &jobId) {
            QString id = jobId;
            return IPEAppProxy::m_pInstance ? IPEAppProxy::m_pInstance->getJobDatasets(id)
                                            : QList<DVCore::JobDataset>();
        };
    }

    QString flowId;
    QMultiMap<QString, QString> jobFolders;
    const QFileInfoList jobs = IPEAppProxy::m_pInstance
        ? IPEAppProxy::m_pInstance->getAvailableJobs(flowId, jobFolders)
        : QFileInfoList();

    m_pJobsLabel = new QLabel(tr("Select sample job"), this);
    m_pJobsView = new SampleJobsView(jobs, jobFolders, this, true);
    m_pJobsView->setMinimumHeight(105);
    m_pJobsView->setMaximumHeight(105);
    m_pControls = new LocationControls(info, this);
    m_pPathLabel = new QLabel(this);
    m_pPathEdit = new QLineEdit(this);
    m_pTreeLabel = new QLabel(this);
    m_pDataTree = new QTreeView(this);
    m_pDataTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pDataTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pDataTree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pResultLabel = new QLabel(this);
    // Plain text keeps markup in an evaluated result, such as "<b>", visible as characters; QLabel
    // would otherwise detect and render rich text.
    m_pResultLabel->setTextFormat(Qt::PlainText);
    m_pResultLabel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_pResultLabel->setLineWidth(2);
    m_pResultLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pResultLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Capped at the height of the path edit, so a result of several lines cannot push the view
    // below it down.
    m_pResultLabel->setMaximumHeight(m_pPathEdit->sizeHint().height());
    m_pResultLabel->hide();
    m_pXPathView = new XPathView(this);
    m_pXPathView->hide();
    m_pMessageLabel = new QLabel(tr("Invalid metadata field definition"), this);
    m_pMessageLabel->setTextFormat(Qt::PlainText);
    m_pMessageLabel->setWordWrap(true);
    m_pMessageLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pMessageLabel->setMinimumWidth(360);
    m_pMessageLabel->hide();
    m_pMessageIcon = new QLabel(this);
    m_pMessageIcon->setPixmap(QPixmap(QStringLiteral(":/Images/Properties/img_SyntaxError_Large.png")));
    m_pMessageIcon->hide();
    m_pOk = new QPushButton(tr("Ok"), this);
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout(this);
    grid->setSpacing(6);
    grid->addWidget(m_pJobsLabel, 0, 0, 1, 3);
    grid->addWidget(m_pJobsView, 1, 0, 1, 3);
    grid->addWidget(separator(this), 2, 0, 1, 3);
    grid->addWidget(m_pControls, 3, 0, 1, 3);
    grid->addWidget(separator(this), 4, 0, 1, 3);
    grid->addWidget(m_pPathLabel, 5, 0, 1, 3);
    grid->addWidget(m_pPathEdit, 6, 0, 1, 3);
    // Rows 7 and 8 each hold two widgets in the same cell: result label or tree label, and XPath
    // view or tree. updateBottomLayout shows one of each pair, so their visibility must be
    // switched together or they overlap.
    grid->addWidget(m_pResultLabel, 7, 0, 1, 3);
    grid->addWidget(m_pTreeLabel, 7, 0, 1, 3);
    grid->addWidget(m_pXPathView, 8, 0, 1, 3);
    grid->addWidget(m_pDataTree, 8, 0, 1, 3);
    grid->setRowStretch(8, 10);
    grid->addWidget(separator(this), 9, 0, 1, 3);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_pMessageIcon);
    bottom->addWidget(m_pMessageLabel);
    bottom->addStretch();
    bottom->addWidget(m_pOk);
    bottom->addWidget(m_pCancel);
    grid->addLayout(bottom, 10, 0, 1, 3);

    connect(m_pJobsView, &SampleJobsView::currentJobChanged, this,
            &LocationPathDialog::currentJobChangedHandler);
    connect(m_pPathEdit, &QLineEdit::textChanged, this, &LocationPathDialog::locPathChangedHandler);
    // Auto-indent decides which text and model loadMetadata builds, so a toggle goes through the
    // controls to have the lower half rebuilt rather than just repainted.
    connect(m_pXPathView, &XPathView::autoIndentChanged, m_pControls,
            &LocationControls::syntaxChangedHandler);
    connect(m_pXPathView, &XPathView::selectionChanged, this,
            &LocationPathDialog::xpathSelectionChangedHandler);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    resize(sizeHint());
    const QSize size = hostValue(kSizeKey, QSize()).toSize();
    const QPoint pos = hostValue(kPosKey, QPoint()).toPoint();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The saved geometry is used only if it lies strictly inside the primary screen. On a 1920 by
    // 1080 screen, a 600 by 700 dialog saved at (1400, 100) would reach x = 1999 and is refused.
    // Without a stored size the default QSize is invalid, so the size hint stands.
    if (screen && size.isValid() && screen->geometry().contains(QRect(pos, size), true)) {
        move(pos);
        resize(size);
    }

    // Runs after all widgets exist and the signals are connected, so that a job change it reports
    // reaches currentJobChangedHandler.
    m_pJobsView->restoreSelection();
    if (!jobs.isEmpty())
        m_timerId = startTimer(m_evaluationDelay);
}

// Settings are stored however the dialog was closed, by Ok or Cancel. The child widgets can still
// be read here because QWidget deletes them only after this body has finished.
LocationPathDialog::~LocationPathDialog()
{
    if (m_timerId)
        killTimer(m_timerId);
    if (m_pControls->isXmlChecked() || m_pControls->isJdfChecked())
        setHostValue(kTreeHeaderKey, m_pDataTree->header()->saveState());
    setHostValue(kSizeKey, size());
    // pos() pairs with move() in the constructor, as both include the window frame; size() pairs
    // with resize(), as both leave it out. Mixing in geometry() would make the dialog drift at
    // each opening.
    setHostValue(kPosKey, pos());
    // The XPath view must not keep an item of the model that goes with the
    // completer.
    m_pXPathView->selectNode(nullptr);
}

void LocationPathDialog::currentJobChangedHandler(const QString &prefix, const QString &)
{
    m_jobId = prefix;
    QList<DVCore::JobDataset> datasets;
    // An empty prefix means no job: the fetcher is not called, and the empty list disables the
    // lower half.
    if (!prefix.isEmpty())
        datasets = m_fetcher(prefix);
    loadJobDatasets(datasets);
}

void LocationPathDialog::loadJobDatasets(const QList<DVCore::JobDataset> &datasets)
{
    m_pControls->loadDatasetsLayout(datasets);
    const bool enabled = !datasets.isEmpty();
    for (QWidget *widget : {static_cast<QWidget *>(m_pJobsLabel),
                            static_cast<QWidget *>(m_pJobsView), static_cast<QWidget *>(m_pPathLabel),
                            static_cast<QWidget *>(m_pPathEdit), static_cast<QWidget *>(m_pTreeLabel),
                            static_cast<QWidget *>(m_pDataTree),
                            static_cast<QWidget *>(m_pResultLabel),
                            static_cast<QWidget *>(m_pXPathView)})
        widget->setEnabled(enabled);
    // Set after the controls have taken the list, so this text replaces whatever that step may
    // have left in the message label.
    if (!enabled) {
        m_pMessageLabel->setText(tr("There is no available sample job(s)"));
        m_pMessageLabel->show();
        m_pMessageIcon->show();
        m_pOk->setEnabled(false);
    }
}

void LocationPathDialog::updateBottomLayout(const QString &model, const QString &pathLabel,
                                            const QString &treeLabel, const QByteArray &content,
                                            const QString &errorText, bool showTree)
{
    // Opaque data has no structure to browse, so the path widgets are hidden and no model is built
    // from the content.
    if (model == QLatin1String("Opaque")) {
        for (QWidget *widget : {static_cast<QWidget *>(m_pPathLabel),
                                static_cast<QWidget *>(m_pPathEdit),
                                static_cast<QWidget *>(m_pTreeLabel),
                                static_cast<QWidget *>(m_pDataTree),
                                static_cast<QWidget *>(m_pResultLabel),
                                static_cast<QWidget *>(m_pXPathView)})
            widget->hide();
        return;
    }
    loadMetadata(model, content);
    // Only the viewport is disabled on an error, which leaves the tree's header and scroll bars
    // out of it; the XPath view is disabled as a whole.
    if (showTree)
        m_pDataTree->viewport()->setEnabled(errorText.isEmpty());
    else
        m_pXPathView->setEnabled(errorText.isEmpty());
    m_pMessageLabel->setText(errorText);
    m_pMessageLabel->setVisible(!errorText.isEmpty());
    m_pMessageIcon->setVisible(!errorText.isEmpty());
    m_pPathLabel->setText(pathLabel);
    m_pPathLabel->show();
    m_pPathEdit->show();
    // An evaluation may end in showResult, which would replace the error text, so it is scheduled
    // only when the content came without an error.
    if (errorText.isEmpty())
        locPathChangedHandler(m_pPathEdit->text());
    m_pTreeLabel->setText(treeLabel);
    m_pTreeLabel->setVisible(showTree);
    m_pDataTree->setVisible(showTree);
    m_pResultLabel->setVisible(!showTree);
    m_pXPathView->setVisible(!showTree);
}

// Switches the link from the tree's current item to the path edit. It has to be called again after
// each setModel, since the view then gets a new selection model; UniqueConnection keeps a repeated
// call from running the handler twice.
void LocationPathDialog::connectTree(bool connected)
{
    QItemSelectionModel *selection = m_pDataTree->selectionModel();
    if (!selection)
        return;
    if (connected) {
        connect(selection, &QItemSelectionModel::currentChanged, this,
                &LocationPathDialog::currentNodeChangedHandler, Qt::UniqueConnection);
    } else {
        disconnect(selection, &QItemSelectionModel::currentChanged, this,
                   &LocationPathDialog::currentNodeChangedHandler);
    }
}

void LocationPathDialog::saveTreeHeader()
{
    setHostValue(kTreeHeaderKey, m_pDataTree->header()->saveState());
}

// Replaces completer, model and view contents together. The order matters: disconnect the tree,
// detach both views, delete the completer with the model it owns, then build and attach the new
// set. Deleting the completer earlier would leave the views with pointers into a destroyed model.
void LocationPathDialog::loadMetadata(const QString &model, const QByteArray &content)
{
    connectTree(false);
    // The header state has to be read while the old model is still attached, as setModel(nullptr)
    // removes the columns. XMP trees hide their header and do not take part.
    if (!m_pDataTree->header()->isHidden() && qobject_cast<XmlModel *>(m_pModel))
        saveTreeHeader();
    m_pXPathView->selectNode(nullptr);
    // A view does not delete its selection model when the model changes, so the old one is
    // remembered here and deleted by hand once it is detached.
    QItemSelectionModel *oldSelection = m_pDataTree->selectionModel();
    m_pDataTree->setModel(nullptr);
    delete oldSelection;
    delete m_pCompleter;
    m_pCompleter = new PathCompleter(this);

    const bool xpath = m_pControls->isXPathChecked();
    QAbstractItemModel *newModel = nullptr;
    XmlModel *xmlModel = nullptr;
    // XMPModel serves only the tree. XMP browsed through XPath takes the other branch and gets an
    // XmlModel, which evaluateLocationPath relies on to run the expression.
    if (model == QLatin1String("XMP") && !xpath) {
        QDomDocument document;
        // Namespace processing is off, so names keep their prefixes as written, for example
        // "dc:title". Content that does not parse gets an empty standard model; both casts in
        // evaluateLocationPath then fail and no node is reported.
        if (document.setContent(content, false))
            newModel = new XMPModel(document, m_pCompleter, content);
        else
            newModel = new QStandardItemModel(m_pCompleter);
    } else {
        xmlModel = new XmlModel(content, xpath && m_pXPathView->isAutoIndent(), model, true,
                                m_pCompleter);
        newModel = xmlModel;
    }
    m_pCompleter->setModel(newModel);

    if (xpath) {
        // Under XPath xmlModel is set in every case, since the XMPModel branch requires XPath to
        // be off. With auto-indent the view shows the model's own text, otherwise the raw bytes
        // decoded as UTF-8.
        m_pXPathView->setText(m_pXPathView->isAutoIndent() && xmlModel
                                  ? xmlModel->documentText()
                                  : QString::fromUtf8(content));
    } else {
        m_pDataTree->setModel(newModel);
        if (model == QLatin1String("XMP")) {
            m_pDataTree->header()->hide();
        } else {
            m_pDataTree->header()->show();
            const QByteArray state = hostValue(kTreeHeaderKey, QByteArray()).toByteArray();
            // With no stored state, an "x" 7 pixels wide gives a first column of 24 * 7 = 168
            // pixels.
            if (!state.isEmpty())
                m_pDataTree->header()->restoreState(state);
            else // room for a name of some twenty characters
                m_pDataTree->header()->resizeSection(
                    0, 24 * m_pDataTree->fontMetrics().horizontalAdvance(QLatin1Char('x')));
        }
    }
    m_pModel = newModel;
    // Connected only now, when the new model and its selection model are in place. Under XPath the
    // tree has no model, so there is nothing to follow.
    if (!xpath)
        connectTree(true);

    // Must be the same role that pathFromIndex reads, or the prefixes from splitPath would be
    // compared with something other than the stored paths.
    m_pCompleter->setCompletionRole(Qt::UserRole);
    m_pCompleter->setCompletionMode(QCompleter::PopupCompletion);
    m_pCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    m_pCompleter->setWrapAround(true);
    m_pPathEdit->setCompleter(m_pCompleter);
}

// Restarts the wait at each edit, so a burst of keystrokes leads to one evaluation after the last
// of them. The text argument is unused because timerEvent reads the edit when the delay is over.
void LocationPathDialog::locPathChangedHandler(const QString &)
{
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = startTimer(m_evaluationDelay);
}

void LocationPathDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || m_timerId == 0) {
        QDialog::timerEvent(event);
        return;
    }
    // Qt timers repeat, so this one is killed to fire once. The id is cleared before the
    // evaluation, so a text change made during it can start a fresh timer; 0 stands for no timer.
    killTimer(m_timerId);
    m_timerId = 0;
    evaluateLocationPath(m_pPathEdit->text());
}

// Expands the collapsed ancestors, stopping at the first one already open, and makes the index
// current. The tree is disconnected meanwhile: otherwise currentNodeChangedHandler would overwrite
// the path the user is typing.
void LocationPathDialog::revealIndex(const QModelIndex &index)
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid() && !m_pDataTree->isExpanded(ancestor);
         ancestor = ancestor.parent())
        m_pDataTree->expand(ancestor);
    connectTree(false);
    m_pDataTree->setCurrentIndex(index);
    connectTree(true);
}

// Evaluates the path against whichever model is loaded, shows the node in the matching view and
// passes indexes and result kind to updateDataTypes. The signal at the end is emitted for every
// model type, also when nothing was found.
void LocationPathDialog::evaluateLocationPath(const QString &path)
{
    int kind = KindUndefined;
    if (auto *xml = qobject_cast<XmlModel *>(m_pModel)) {
        // An empty path is accepted: passed on as a string result without nodes, it enables all
        // types but TextIndexed.
        if (path.isEmpty()) {
            updateDataTypes({}, KindString);
        } else if (m_pControls->isXPathChecked()) {
            // `kind` is handed to this call before updateDataTypes reads it, so the two must stay
            // in this order.
            m_pResultLabel->setText(xml->evalXPathToSpecString(path, kind));
            const QList<QModelIndex> indexes = xml->evalToIndexes(path);
            m_pXPathView->selectNode(
                indexes.isEmpty() ? nullptr : static_cast<XmlItem *>(indexes.first().internalPointer()));
            updateDataTypes(indexes, kind);
        } else {
            const QList<QModelIndex> indexes = xml->evalToIndexes(path);
            m_pDataTree->selectionModel()->clear();
            if (path != QLatin1String("/") && !indexes.isEmpty()) {
                // The tree allows a single selection, so each revealed index replaces the one
                // before. With three matches all three are expanded into view, the last stays
                // selected, and updateDataTypes still reports three because it counts `indexes`.
                for (const QModelIndex &index : indexes)
                    revealIndex(index);
                const QModelIndexList selected = m_pDataTree->selectionModel()->selectedRows();
                if (!selected.isEmpty())
                    m_pDataTree->scrollTo(selected.first(), QAbstractItemView::EnsureVisible);
                updateDataTypes(indexes, kind);
            }
        }
    } else if (auto *xmp = qobject_cast<XMPModel *>(m_pModel)) {
        m_pDataTree->selectionModel()->clear();
        if (path.isEmpty() || path == QLatin1String("/")) {
            updateDataTypes({}, KindString);
        } else {
            const QModelIndex index = xmp->evalToIndex(path);
            if (index.isValid()) {
                revealIndex(index);
                m_pDataTree->scrollTo(index, QAbstractItemView::EnsureVisible);
            }
            // The index is passed on even when invalid. The list then has one entry with row -1,
            // which yields the message for an invalid path instead of the one for an empty
            // selection.
            updateDataTypes({index}, kind);
        }
    } else {
        if (m_pDataTree->selectionModel())
            m_pDataTree->selectionModel()->clear();
        updateDataTypes({}, kind);
    }
    emit locationPathEvaluated(path);
}

// Turns a result into the set of data types it can supply, as bit flags, or into a message.
// Exactly one index is judged by its node and `resultKind` is ignored; otherwise the kind decides,
// and only then the number of nodes. A number without a single node gives 8 | 16 = 24, Integer and
// Rational.
void LocationPathDialog::updateDataTypes(const QList<QModelIndex> &indexes, int resultKind)
{
    enum : unsigned { Text = 1, TextIndexed = 2, Boolean = 4, Integer = 8, Rational = 16, Date = 32 };
    const unsigned values = Text | Boolean | Integer | Rational | Date;
    unsigned types = 0;
    QString message;
    auto *xml = qobject_cast<XmlModel *>(m_pModel);
    auto *xmp = qobject_cast<XMPModel *>(m_pModel);
    if (indexes.size() == 1) {
        const QModelIndex &index = indexes.first();
        // These checks come before the casts below, which dereference the internal pointer.
        const bool invalid = index.row() < 0 || index.column() < 0 || !index.model()
            || !index.internalPointer();
        if ((xml || xmp) && invalid) {
            message = tr("None or invalid location path.");
        } else if (xml) {
            const auto *item = static_cast<const XmlItem *>(index.internalPointer());
            if (item->isLeafNode() || item->isAttrNode())
                types = values;
            else if (item->isElemWithLeafChild())
                types = TextIndexed;
            else if (m_pControls->isXPathChecked())
                types = values;
            else
                message = tr("The selected node is unavailable");
        } else if (xmp) {
            const auto *item = static_cast<const XMPItem *>(index.internalPointer());
            // The Alt test precedes the leaf test on purpose: an entry of an alternative list may
            // itself be a leaf, and in the other order it would offer all value types instead of
            // Text alone.
            if (item->parent() && item->parent()->isAltWithChild())
                types = Text;
            else if (item->isLeafNode())
                types = values;
            else if (item->isSeqOrBagWithChild())
                types = TextIndexed;
            else
                message = tr("The selected node is unavailable");
        } else {
            message = tr("None or invalid location path.");
        }
    } else if (resultKind == KindBoolean) {
        types = Boolean;
    } else if (resultKind == KindNumber) {
        types = Integer | Rational;
    } else if (resultKind == KindString) {
        types = values;
    } else if (indexes.isEmpty()) {
        message = tr("There is no selected node. A location path is valid only when it "
                     "indicates a single node");
    } else {
        message = tr("There are %1 selected nodes. A location path is valid only when it "
                     "indicates a single node")
                      .arg(indexes.size());
    }
    // The enabled types are updated before compatibility is asked for, so the answer concerns this
    // node and not the previous one. An earlier message takes precedence over the compatibility
    // one.
    m_pControls->setEnabledDataTypes(types & Text, types & TextIndexed, types & Boolean,
                                     types & Integer, types & Rational, types & Date);
    if (message.isEmpty() && !m_pControls->isCompatibleDataTypes())
        message = tr("The selected node is uncompatible with the selected result data type");
    showResult(message);
}

// An empty message means success. Text, icon and Ok button change together here, so Ok is never
// left enabled beside a message shown by this method.
void LocationPathDialog::showResult(const QString &message)
{
    const bool good = message.isEmpty();
    m_pMessageLabel->setText(message);
    m_pMessageLabel->setVisible(!good);
    m_pMessageIcon->setVisible(!good);
    m_pOk->setEnabled(good);
}

void LocationPathDialog::currentNodeChangedHandler(const QModelIndex &current, const QModelIndex &)
{
    // selectionModel()->clear() in evaluateLocationPath runs with the tree connected and reports
    // an invalid current index; returning here keeps the typed path from being erased.
    if (!current.isValid())
        return;
    {
        // Blocks textChanged, which would start the timer and evaluate a path just taken from the
        // tree, clearing and rebuilding the selection. The types are updated directly below
        // instead.
        const QSignalBlocker blocker(m_pPathEdit);
        m_pPathEdit->setText(m_pCompleter ? m_pCompleter->pathFromIndex(current) : QString());
    }
    updateDataTypes({current}, KindUndefined);
}

void LocationPathDialog::xpathSelectionChangedHandler(XmlItem *item)
{
    auto *xml = qobject_cast<XmlModel *>(m_pModel);
    // A step onto a text row leaves no item: nothing to write (the root
    // item's index would name the whole document).
    if (!xml || !item)
        return;
    const QModelIndex index = xml->createIndexFor(item, 0);
    if (!index.isValid())
        return;
    // Signals are not blocked here, unlike in the tree handler: a changed text starts the timer,
    // and the later evaluation fills the result label. updateDataTypes gives its answer for the
    // node without that wait.
    m_pPathEdit->setText(m_pCompleter->pathFromIndex(index));
    updateDataTypes({index}, KindUndefined);
}

void LocationPathDialog::highlightedHandler(const QModelIndex &)
{
}

void LocationPathDialog::currentDataTypeChanged(bool checked)
{
    // When one radio button replaces another, both report a toggle; only the one now checked is
    // acted on.
    if (!checked)
        return;
    showResult(m_pControls->isCompatibleDataTypes()
                   ? QString()
                   : tr("The selected node is uncompatible with the selected result data type"));
}

// Collects the current state of the controls without checking it. With the external choice and no
// current list item, dataset and model stay empty.
LocationInfo LocationPathDialog::getValue() const
{
    LocationInfo info;
    if (m_pControls->isEmbeddedChecked()) {
        info.dataset = m_pControls->embeddedDataset().name;
        info.model = m_pControls->embeddedDataset().model;
    } else if (QListWidgetItem *item = m_pControls->datasetList()->currentItem()) {
        info.dataset = item->text();
        // The model name is the first entry of the list stored under Qt::UserRole; value(0) yields
        // an empty string if that list is empty, where at(0) would be out of range.
        info.model = item->data(Qt::UserRole).toList().value(0).toString();
    }
    info.path = m_pPathEdit->text();
    info.dataType = m_pControls->getDataType();
    return info;
}

} // namespace GuiLib
