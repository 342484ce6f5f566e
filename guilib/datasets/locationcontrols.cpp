/*
 * Lets the user choose the dataset, syntax and result type for a location path and tells the
 * owning dialog what to show. A dataset change runs loadSyntaxLayout(), which enables the syntaxes
 * that the dataset's model permits and checks a default; syntaxChangedHandler() then reads the
 * radio buttons and passes labels, content and error text to the dialog. The quiet helpers block
 * signals, so that changes made by the code do not start these handlers again. Datasets must be
 * loaded before loadLocationInfo(), which looks for its dataset in the filled list.
 */
#include "guilib/datasets/locationcontrols.h"
#include "guilib/datasets/locationpathdialog.h"
#include "guilib/datasets/xpathview.h"
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace GuiLib {

namespace {

// Untranslated names in the same order as the radio buttons made in the constructor and the flags
// of setEnabledDataTypes(); the position links the three, so index 1 is both "TextIndexed" and the
// button labelled "Text Indexed".
const QStringList kDataTypeNames = {QStringLiteral("Text"),    QStringLiteral("TextIndexed"),
                                    QStringLiteral("Boolean"), QStringLiteral("Integer"),
                                    QStringLiteral("Rational"), QStringLiteral("Date")};

QVBoxLayout *groupLayout(QGroupBox *group)
{
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    return layout;
}

} // namespace

// The dialog pointer is null when the owner is another kind of widget; the controls then work
// without reporting to a dialog.
LocationControls::LocationControls(const LocationInfo &info, QWidget *owner)
    : QWidget(owner)
    , m_info(info)
    , m_pOwner(qobject_cast<LocationPathDialog *>(owner))
{
    m_pDatasetGroup = new QGroupBox(tr("Metadata dataset"), this);
    m_pSyntaxGroup = new QGroupBox(tr("Location path syntax"), this);
    m_pTypeGroup = new QGroupBox(tr("Result data type"), this);

    m_pEmbedded = new QRadioButton(tr("Embedded"), m_pDatasetGroup);
    m_pEmbedded->setChecked(true);
    m_pExternal = new QRadioButton(tr("External"), m_pDatasetGroup);
    m_pDatasetList = new QListWidget(m_pDatasetGroup);
    m_pDatasetList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_pDatasetList->setFocusPolicy(Qt::NoFocus);
    m_pDatasetList->setSelectionMode(QAbstractItemView::SingleSelection);
    const QSize hint = m_pExternal->sizeHint();
    // A radio button hint of 80 by 20 pixels limits the list to 160 by 80.
    m_pDatasetList->setMaximumSize(2 * hint.width(), 4 * hint.height());
    QPalette palette = m_pDatasetList->palette();
    const QColor window = palette.color(QPalette::Window);
    palette.setColor(QPalette::Active, QPalette::Base, window);
    palette.setColor(QPalette::Inactive, QPalette::Base, window);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::darkGray);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    m_pDatasetList->setPalette(palette);

    m_pXmp = new QRadioButton(tr("XMP location path"), m_pSyntaxGroup);
    m_pXml = new QRadioButton(tr("XML location path"), m_pSyntaxGroup);
    m_pJdf = new QRadioButton(tr("JDF location path"), m_pSyntaxGroup);
    m_pXPath = new QRadioButton(tr("XPath expression"), m_pSyntaxGroup);
    m_pOpaque = new QRadioButton(tr("Opaque"), m_pSyntaxGroup);
    // Not offered to the user: it is missing from syntaxRadios() and so from the layout. Checking
    // it clears the other buttons of the group, which syntaxChangedHandler() takes as the opaque
    // case.
    m_pOpaque->hide();

    for (const QString &text : {tr("Text"), tr("Text Indexed"), tr("Boolean"), tr("Integer"),
                                tr("Rational"), tr("Date")})
        m_dataTypes.append(new QRadioButton(text, m_pTypeGroup));
    m_dataTypes.first()->setChecked(true);

    QVBoxLayout *datasetLayout = groupLayout(m_pDatasetGroup);
    datasetLayout->addWidget(m_pEmbedded);
    datasetLayout->addWidget(m_pExternal);
    datasetLayout->addWidget(m_pDatasetList);
    datasetLayout->addStretch();
    QVBoxLayout *syntaxLayout = groupLayout(m_pSyntaxGroup);
    for (QRadioButton *radio : syntaxRadios())
        syntaxLayout->addWidget(radio);
    syntaxLayout->addStretch();
    QVBoxLayout *typeLayout = groupLayout(m_pTypeGroup);
    for (QRadioButton *radio : std::as_const(m_dataTypes))
        typeLayout->addWidget(radio);
    typeLayout->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_pDatasetGroup);
    layout->addWidget(m_pSyntaxGroup);
    layout->addWidget(m_pTypeGroup);

    // Connected after the initial checks above, so no handler runs during construction. A switch
    // between the two buttons emits toggled twice, and the handler acts on the one that became
    // checked.
    connect(m_pEmbedded, &QRadioButton::toggled, this,
            qOverload<bool>(&LocationControls::datasetChangedHandler));
    connect(m_pExternal, &QRadioButton::toggled, this,
            qOverload<bool>(&LocationControls::datasetChangedHandler));
    connect(m_pDatasetList, &QListWidget::currentItemChanged, this,
            qOverload<QListWidgetItem *, QListWidgetItem *>(
                &LocationControls::datasetChangedHandler));
    for (QRadioButton *radio : syntaxRadios())
        connect(radio, &QRadioButton::toggled, this, &LocationControls::syntaxChangedHandler);
    if (m_pOwner) {
        for (QRadioButton *radio : std::as_const(m_dataTypes))
            connect(radio, &QRadioButton::toggled, m_pOwner,
                    &LocationPathDialog::currentDataTypeChanged);
    }
}

LocationControls::~LocationControls() = default;

QList<QRadioButton *> LocationControls::syntaxRadios() const
{
    return {m_pXmp, m_pXml, m_pJdf, m_pXPath};
}

bool LocationControls::isEmbeddedChecked() const { return m_pEmbedded->isChecked(); }
bool LocationControls::isExternalChecked() const { return m_pExternal->isChecked(); }
bool LocationControls::isXPathChecked() const { return m_pXPath->isChecked(); }
bool LocationControls::isXmlChecked() const { return m_pXml->isChecked(); }
bool LocationControls::isJdfChecked() const { return m_pJdf->isChecked(); }
bool LocationControls::isXmpChecked() const { return m_pXmp->isChecked(); }

// Checks a button without running its toggled handlers. The former blocking state of each member
// is put back rather than set to false, so a button that was already blocked stays blocked.
void LocationControls::checkQuietly(QRadioButton *radio)
{
    // The radio that loses its check belongs to the same group: quiet too.
    const QList<QRadioButton *> group = radio->parentWidget()->findChildren<QRadioButton *>(
        QString(), Qt::FindDirectChildrenOnly);
    QList<bool> blocked;
    for (QRadioButton *member : group)
        blocked.append(member->blockSignals(true));
    radio->setChecked(true);
    for (qsizetype i = 0; i < group.size(); ++i)
        group.at(i)->blockSignals(blocked.at(i));
}

// The item becomes current without datasetChangedHandler() running, so callers must load the
// syntax layout themselves.
void LocationControls::setCurrentQuietly(QListWidgetItem *item)
{
    const QSignalBlocker blocker(m_pDatasetList);
    m_pDatasetList->setCurrentItem(item);
}

void LocationControls::setCurrentRowQuietly(int row)
{
    const QSignalBlocker blocker(m_pDatasetList);
    m_pDatasetList->setCurrentRow(row);
}

void LocationControls::clearListQuietly()
{
    const QSignalBlocker blocker(m_pDatasetList);
    m_pDatasetList->clear();
    // The pointer may refer to an item that clear() has just deleted; a restore still waiting on
    // its timer then finds null.
    m_pReturnItem = nullptr;
}

void LocationControls::loadDatasetsLayout(const QList<DVCore::JobDataset> &datasets)
{
    if (datasets.isEmpty()) {
        m_pDatasetGroup->setEnabled(false);
        m_pSyntaxGroup->setEnabled(false);
        m_pTypeGroup->setEnabled(false);
        m_embedded = DVCore::JobDataset();
        clearListQuietly();
        return;
    }
    m_pDatasetGroup->setEnabled(true);
    m_pSyntaxGroup->setEnabled(true);
    m_pTypeGroup->setEnabled(true);
    clearListQuietly();
    m_embedded = DVCore::JobDataset();
    bool selectable = false;
    for (const DVCore::JobDataset &dataset : datasets) {
        if (dataset.model == QLatin1String("Embedded")) {
            m_embedded = dataset;
            m_embedded.name.clear();
            m_embedded.model.clear();
            continue;
        }
        const bool opaque = dataset.model.compare(QLatin1String("Opaque"), Qt::CaseInsensitive) == 0;
        auto *item = new QListWidgetItem(dataset.name);
        // Read back by position: 0 is the model, 1 the body, 2 the error text.
        item->setData(Qt::UserRole, QVariantList{dataset.model, dataset.body, dataset.error});
        QString tip = tr("%1 data model").arg(dataset.model);
        if (opaque) {
            tip += tr(" - no access possible");
            // The missing flags also serve as the mark by which loadSyntaxLayout() and
            // datasetChangedHandler() recognise an opaque item.
            item->setFlags(Qt::NoItemFlags);
        } else {
            selectable = true;
        }
        item->setToolTip(tip);
        const QSignalBlocker blocker(m_pDatasetList);
        m_pDatasetList->addItem(item);
    }
    m_pExternal->setEnabled(selectable);
    m_pDatasetList->setEnabled(selectable);
    if (!selectable)
        checkQuietly(m_pEmbedded);
    if (m_infoPending && m_info.isValidInfo() && !m_info.isEmpty()) {
        // Cleared before use so that the next dataset list does not apply the same info again and
        // override the user's choice.
        m_infoPending = false;
        loadLocationInfo(m_info);
    } else {
        loadSyntaxLayout(false);
    }
}

// With quiet set the dialog is not told; loadLocationInfo() uses this because it still adjusts the
// syntax and reports once at the end.
void LocationControls::loadSyntaxLayout(bool quiet)
{
    if (m_pEmbedded->isChecked()) {
        m_pXmp->setEnabled(true);
        checkQuietly(m_pXmp);
        m_pXml->setEnabled(false);
        m_pJdf->setEnabled(false);
        m_pXPath->setEnabled(false);
        setCurrentRowQuietly(-1);
    } else if (m_pExternal->isChecked()) {
        QListWidgetItem *current = m_pDatasetList->currentItem();
        if (!current) {
            if (m_pDatasetList->count() == 0) {
                checkQuietly(m_pEmbedded);
                // The second call finds Embedded checked and takes the first branch, so the
                // recursion ends there.
                loadSyntaxLayout(false);
                return;
            }
            // Picks the first selectable item: with an opaque dataset in row 0 and an XML one in
            // row 1, row becomes 1.
            int row = 0;
            for (int i = 0; i < m_pDatasetList->count(); ++i) {
                if (m_pDatasetList->item(i)->flags() != Qt::NoItemFlags) {
                    row = i;
                    break;
                }
            }
            current = m_pDatasetList->item(row);
            setCurrentQuietly(current);
        }
        const QString model = current->data(Qt::UserRole).toList().value(0).toString();
        if (model == QLatin1String("XMP")) {
            m_pXmp->setEnabled(true);
            m_pXml->setEnabled(false);
            m_pJdf->setEnabled(false);
            m_pXPath->setEnabled(false);
            checkQuietly(m_pXmp);
        } else if (model == QLatin1String("XML")) {
            m_pXmp->setEnabled(false);
            m_pXml->setEnabled(true);
            m_pJdf->setEnabled(false);
            m_pXPath->setEnabled(true);
            checkQuietly(m_pXml);
        } else if (model == QLatin1String("JDF")) {
            // JDF is XML too, so the XML and XPath syntaxes stay available and JDF is just the
            // default.
            m_pXmp->setEnabled(false);
            m_pXml->setEnabled(true);
            m_pJdf->setEnabled(true);
            m_pXPath->setEnabled(true);
            checkQuietly(m_pJdf);
        } else if (model == QLatin1String("Opaque")) {
            checkQuietly(m_pEmbedded);
            return;
        }
    } else {
        return;
    }
    if (!quiet)
        syntaxChangedHandler(true);
}

void LocationControls::syntaxChangedHandler(bool checked)
{
    // A button losing its check is ignored, because the one gaining it calls as well; a signal
    // from the dialog's XPath view passes with either value.
    if (!checked && !(m_pOwner && sender() == m_pOwner->xpathView()))
        return;
    QString pathLabel;
    QString treeLabel;
    QString model = QStringLiteral("Opaque");
    bool showTree = true;
    if (m_pXmp->isChecked()) {
        pathLabel = tr("XMP location path");
        treeLabel = tr("XMP data tree");
        model = QStringLiteral("XMP");
    } else if (m_pXml->isChecked()) {
        pathLabel = tr("XML location path");
        treeLabel = tr("XML data tree");
        model = QStringLiteral("XML");
    } else if (m_pJdf->isChecked()) {
        pathLabel = tr("JDF location path");
        treeLabel = tr("JDF data tree");
        model = QStringLiteral("JDF");
    } else if (m_pXPath->isChecked()) {
        pathLabel = tr("XPath expression");
        model = QStringLiteral("XPath");
        showTree = false;
    }
    QByteArray content;
    QString errorText;
    if (m_pEmbedded->isChecked()) {
        content = m_embedded.body;
    } else if (m_pExternal->isChecked() && m_pDatasetList->currentItem()) {
        const QVariantList entries = m_pDatasetList->currentItem()->data(Qt::UserRole).toList();
        if (entries.size() > 1)
            content = entries.at(1).toByteArray();
        if (entries.size() > 2)
            errorText = entries.at(2).toString();
    }
    if (m_pOwner)
        m_pOwner->updateBottomLayout(model, pathLabel, treeLabel, content, errorText, showTree);
}

void LocationControls::datasetChangedHandler(QListWidgetItem *current, QListWidgetItem *previous)
{
    if (!current)
        return;
    if (current->flags() == Qt::NoItemFlags) {
        // An opaque item cannot stay current. The step back is delayed by 30 ms so that it happens
        // after the list has finished the current change.
        m_pReturnItem = previous;
        QTimer::singleShot(30, this, &LocationControls::restorePrevDataset);
        return;
    }
    // Choosing a dataset implies External; done quietly, since the toggled handler would load the
    // syntax layout a second time.
    if (!m_pExternal->isChecked())
        checkQuietly(m_pExternal);
    if (current != m_pReturnItem)
        loadSyntaxLayout(false);
}

void LocationControls::restorePrevDataset()
{
    if (m_pReturnItem) {
        m_pDatasetList->setCurrentItem(m_pReturnItem);
    } else {
        // There was no earlier item: selection and current item are both dropped, and the handler
        // returns on the null item.
        m_pDatasetList->selectionModel()->clear();
    }
}

void LocationControls::datasetChangedHandler(bool checked)
{
    if (checked)
        loadSyntaxLayout(false);
}

// Applies a stored choice in a fixed order: dataset, the syntaxes it permits, the wanted syntax,
// path and type, then one report to the dialog. Invalid or empty info selects Embedded.
void LocationControls::loadLocationInfo(LocationInfo info)
{
    if (!info.isValidInfo() || info.isEmpty()) {
        checkQuietly(m_pEmbedded);
        syntaxChangedHandler(true);
        return;
    }
    QListWidgetItem *match = nullptr;
    for (int i = 0; i < m_pDatasetList->count() && !info.dataset.isEmpty(); ++i) {
        if (m_pDatasetList->item(i)->text() == info.dataset) {
            match = m_pDatasetList->item(i);
            break;
        }
    }
    // No match means Embedded whatever the model says: for an unlisted dataset with model XML, the
    // XML button is disabled below and XMP remains checked.
    const bool embedded = (info.dataset.isEmpty()
                           && (info.model.isEmpty() || info.model == QLatin1String("XMP")))
        || !match;
    if (embedded) {
        checkQuietly(m_pEmbedded);
    } else {
        checkQuietly(m_pExternal);
        setCurrentQuietly(match);
    }
    // Must precede the tests below, which ask whether a button is enabled.
    loadSyntaxLayout(true);
    if (info.model == QLatin1String("XMP") && m_pXmp->isEnabled())
        checkQuietly(m_pXmp);
    else if (info.model == QLatin1String("XML") && m_pXml->isEnabled())
        checkQuietly(m_pXml);
    else if (info.model == QLatin1String("JDF") && m_pJdf->isEnabled())
        checkQuietly(m_pJdf);
    else if (info.model == QLatin1String("Opaque"))
        m_pOpaque->setChecked(true);
    if (m_pOwner)
        m_pOwner->locationPathEdit()->setText(info.path);
    // An unknown name gives -1 and leaves the type as it was; "Boolean" gives 2, the third button.
    const qsizetype type = kDataTypeNames.indexOf(info.dataType);
    if (type >= 0 && m_dataTypes.at(type)->isEnabled())
        m_dataTypes.at(type)->setChecked(true);
    syntaxChangedHandler(true);
}

// Disabling a button does not uncheck it, so the checked type can be one that is no longer
// permitted; getDataType() covers that case.
void LocationControls::setEnabledDataTypes(bool text, bool textIndexed, bool boolean,
                                           bool integer, bool rational, bool date)
{
    const bool enabled[] = {text, textIndexed, boolean, integer, rational, date};
    for (int i = 0; i < m_dataTypes.size(); ++i)
        m_dataTypes.at(i)->setEnabled(enabled[i]);
}

bool LocationControls::isCompatibleDataTypes()
{
    return !getDataType().isEmpty();
}

// Empty when the checked type is disabled: with Date checked and date passed as false, there is no
// result and isCompatibleDataTypes() gives false.
QString LocationControls::getDataType() const
{
    for (int i = 0; i < m_dataTypes.size(); ++i) {
        if (m_dataTypes.at(i)->isChecked() && m_dataTypes.at(i)->isEnabled())
            return kDataTypeNames.at(i);
    }
    return QString();
}

} // namespace GuiLib
