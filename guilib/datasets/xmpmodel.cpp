/*
 * Presents the DOM of an XMP packet as rows for schemas, properties and array items, and
 * translates between rows and location paths in both directions. The XMPModel constructor reads
 * the attribute order from the packet text before it makes the root item, because an XMPItem asks
 * the model for that order while it builds its label. XMPItem::child steps over the RDF container
 * element, so array items hang directly below their property. locationPath climbs the parent links
 * to write a path; evalToIndex splits a path and descends from a schema row through the getChild
 * helpers, making items as it goes.
 */
#include "guilib/datasets/xmpmodel.h"
#include "guilib/datasets/datasetrows_p.h"
#include <QCoreApplication>
#include <QXmlStreamReader>

namespace GuiLib {

namespace {

const QString kAlt = QStringLiteral("rdf:Alt");
const QString kBag = QStringLiteral("rdf:Bag");
const QString kSeq = QStringLiteral("rdf:Seq");
const QString kLi = QStringLiteral("rdf:li");
const QString kDescription = QStringLiteral("rdf:Description");
const QString kValue = QStringLiteral("rdf:value");
const QString kLang = QStringLiteral("xml:lang");

bool isContainerName(const QString &name)
{
    return name == kAlt || name == kBag || name == kSeq;
}

// The schema titles by the attribute that declares the schema's namespace.
QString schemaTitle(const QString &attribute)
{
    // Each title ends inside an open bracket; makeLabel appends the namespace and closes it. An
    // attribute that is not listed gives an empty string, which makes makeLabel show the
    // attribute's value alone.
    static const QHash<QString, QString> titles = {
        {QStringLiteral("xmlns:xap"), QStringLiteral("XMP Core Properties (xmp, ")},
        {QStringLiteral("xmlns:dc"), QStringLiteral("Dublin Core Properties (dc, ")},
        {QStringLiteral("xmlns:xapMM"), QStringLiteral("XMP Media Management Properties (xmpMM, ")},
        {QStringLiteral("xmlns:pdf"), QStringLiteral("PDF Properties (pdf, ")},
        {QStringLiteral("xmlns:tiff"), QStringLiteral("TIFF Properties (tiff, ")},
        {QStringLiteral("xmlns:photoshop"),
         QStringLiteral("Adobe Photoshop Properties (photoshop, ")},
        {QStringLiteral("xmlns:xmpRights"),
         QStringLiteral("XMP Rights Management Properties (xmpRights, ")},
        {QStringLiteral("xmlns:xmpBJ"), QStringLiteral("XMP Basic Job Ticket Properties (xmpBJ, ")},
        {QStringLiteral("xmlns:xmpTPg"), QStringLiteral("XMP Paged-Text Properties (xmpTPg, ")},
        {QStringLiteral("xmlns:xmpDM"), QStringLiteral("XMP Dynamic Media Properties (xmpDM, ")},
        {QStringLiteral("xmlns:crs"), QStringLiteral("Camera Raw Properties (crs, ")},
    };
    return titles.value(attribute);
}

// Goes depth first with parents before their children, which is the order of the start tags in the
// text. readAttributeOrder pairs the two lists by position and depends on this order.
void collectElements(const QDomNode &node, QList<QDomElement> &elements)
{
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement()) {
            elements.append(child.toElement());
            collectElements(child, elements);
        }
    }
}

} // namespace

XMPItem::XMPItem(QDomNode &node, int row, const QString &containerName, XMPItem *parent,
                 const XMPModel *model)
    : m_node(node)
    , m_pParent(parent)
    , m_row(row)
    , m_containerName(containerName)
    , m_pModel(model)
{
    // Has to come after the initializers, since makeLabel reads the node, the row, the container
    // name and the model.
    m_text = makeLabel();
}

XMPItem::~XMPItem()
{
    qDeleteAll(m_childItems);
}

QString XMPItem::makeLabel()
{
    const QString name = m_node.nodeName();
    QString label = name;
    QDomElement element = m_node.toElement();
    // An array item is named by its language in an Alt and by its one-based place in a Bag or Seq,
    // so row 2 reads [3]. In any other place it keeps its element name.
    if (name == kLi) {
        if (m_containerName == kAlt)
            label = QLatin1Char('[') + element.attribute(kLang) + QLatin1Char(']');
        else if (m_containerName == kBag || m_containerName == kSeq)
            label = QLatin1Char('[') + QString::number(m_row + 1) + QLatin1Char(']');
    } else if (name == kDescription) {
        // A QDomElement shares its data with the document, so this removes rdf:about from the tree
        // itself, not from a copy. Left in place, it could be taken for the schema's first
        // attribute below.
        element.removeAttribute(QStringLiteral("rdf:about"));
        const QStringList order = m_pModel ? m_pModel->attributeOrder(element)
                                           : QStringList();
        QString first;
        // The packet's list may still name rdf:about, which the element no longer has, so the
        // first name still present is used. For a packet with rdf:about followed by xmlns:dc, that
        // is xmlns:dc, and the label becomes the Dublin Core title with the namespace in its
        // brackets.
        for (const QString &attribute : order) {
            if (element.hasAttribute(attribute)) {
                first = attribute;
                break;
            }
        }
        if (!first.isEmpty()) {
            const QString title = schemaTitle(first);
            const QString value = element.attribute(first);
            label = title.isEmpty() ? value : title + value + QLatin1Char(')');
        }
    }
    // The model has one column, so the content goes into the label: dc:format holding image/jpeg
    // reads "dc:format: image/jpeg". An array gets a note on its kind instead, the only trace of
    // the hidden container.
    const QDomNode firstChild = m_node.firstChild();
    if (firstChild.isText()) {
        label += QLatin1String(": ") + element.text();
    } else if (firstChild.isElement()) {
        const QString containerName = firstChild.nodeName();
        if (containerName == kAlt)
            label += QCoreApplication::translate("GuiLib::XMPModel", " (alt container)");
        else if (containerName == kBag)
            label += QCoreApplication::translate("GuiLib::XMPModel", " (bag container)");
        else if (containerName == kSeq)
            label += QCoreApplication::translate("GuiLib::XMPModel", " (seq container)");
    }
    return label;
}

QDomNode XMPItem::container() const
{
    // Only the first child is looked at, so a property whose first child is text or a comment is
    // not treated as an array.
    const QDomNode first = m_node.firstChild();
    if (first.isElement() && isContainerName(first.nodeName()))
        return first;
    return QDomNode();
}

int XMPItem::childCount() const
{
    const QDomNodeList children = m_node.childNodes();
    if (children.count() == 1 && children.at(0).isText())
        return 0;
    const QDomNode array = container();
    // The container's entries stand in for the container: a property with a Bag of three items has
    // 3 rows, not 1.
    if (!array.isNull())
        return array.childNodes().count();
    return children.count();
}

XMPItem *XMPItem::child(int row)
{
    // Model indexes carry the item's address, so a row must give the same item each time it is
    // asked for.
    if (XMPItem *item = m_childItems.value(row))
        return item;
    if (row < 0)
        return nullptr;
    const QDomNode array = container();
    if (!array.isNull()) {
        const QDomNodeList items = array.childNodes();
        if (row < items.count()) {
            QDomNode node = items.at(row);
            // The parent is the property's item, as the container has none of its own. The
            // container's name is handed down because the label depends on it.
            auto *item = new XMPItem(node, row, array.nodeName(), this, m_pModel);
            m_childItems.insert(row, item);
            return item;
        }
    }
    const QDomNodeList children = m_node.childNodes();
    // Text beside elements is counted by childCount but gets no item, which is why callers that
    // loop over the rows test for null.
    if (row >= children.count() || children.at(row).isText())
        return nullptr;
    QDomNode node = children.at(row);
    auto *item = new XMPItem(node, row, QString(), this, m_pModel);
    m_childItems.insert(row, item);
    return item;
}

bool XMPItem::isLeafNode() const
{
    return !m_node.hasChildNodes() || m_node.firstChild().isText();
}

bool XMPItem::isAltWithChild() const
{
    const QDomNode array = container();
    return !array.isNull() && array.nodeName() == kAlt && array.hasChildNodes();
}

bool XMPItem::isSeqOrBagWithChild() const
{
    const QDomNode array = container();
    return !array.isNull() && array.nodeName() != kAlt && array.hasChildNodes();
}

bool XMPItem::isElemWithProperyQualifer()
{
    // The scan goes through child(), so it makes and caches the rows it visits and cannot be
    // const. It looks at direct children only.
    const int rows = childCount();
    for (int row = 0; row < rows; ++row) {
        const XMPItem *item = child(row);
        if (item && item->node().nodeName() == kValue)
            return true;
    }
    return false;
}

XMPModel::XMPModel(QDomDocument document, QObject *parent, const QByteArray &packet)
    : DatasetTreeModel<XMPItem>(parent)
    , m_document(document)
{
    m_headers = {tr("Name")};
    readAttributeOrder(packet);
    const QDomNodeList metas = m_document.elementsByTagName(QStringLiteral("x:xmpmeta"));
    // Without a filled x:xmpmeta no root item is made. getDescriptionItem tests for that, and
    // evalToIndex then returns an invalid index.
    if (metas.isEmpty() || !metas.at(0).hasChildNodes())
        return;
    QDomNode first = metas.at(0).firstChild();
    // The first child of x:xmpmeta becomes the root; getDescriptionItem expects the
    // rdf:Description elements directly below it.
    m_pRootItem = new XMPItem(first, 0, QString(), nullptr, this);
}

XMPModel::~XMPModel() = default;

void XMPModel::readAttributeOrder(const QByteArray &packet)
{
    if (packet.isEmpty())
        return;
    QList<QPair<QString, QStringList>> streamed;
    QXmlStreamReader reader(packet);
    // Names must stay as written, prefix included, to be comparable with the node names of a
    // document that was also parsed without namespace processing.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        QStringList names;
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute &attribute : attributes)
            names.append(attribute.qualifiedName().toString());
        // Declarations that the reader reports apart from the attributes go to the end of the
        // list, and a name already present is not added again.
        for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations()) {
            const QString prefix = declaration.prefix().toString();
            const QString name = prefix.isEmpty() ? QStringLiteral("xmlns")
                                                  : QLatin1String("xmlns:") + prefix;
            if (!names.contains(name))
                names.append(name);
        }
        streamed.append({reader.qualifiedName().toString(), names});
    }
    // An error also ends the loop above. The list is incomplete then, so it is dropped and the
    // DOM's order applies.
    if (reader.hasError())
        return;
    QList<QDomElement> elements;
    collectElements(m_document, elements);
    // The lists are matched by position alone, which makes sense only when they are equally long.
    if (elements.size() != streamed.size())
        return;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString name = elements.at(i).nodeName();
        if (name != streamed.at(i).first)
            return; // another text than the document's: keep the DOM's order
        if (name == kDescription || name == kLi)
            m_attributeOrder.append({elements.at(i), streamed.at(i).second});
    }
}

QStringList XMPModel::attributeOrder(const QDomNode &element) const
{
    // QDomNode compares by identity, so this finds the entry of this very node and not of another
    // element with the same name and content.
    for (const auto &entry : m_attributeOrder) {
        if (entry.first == element)
            return entry.second;
    }
    QStringList names;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        names.append(attributes.item(i).nodeName());
    return names;
}

QString XMPModel::locationPath(const XMPItem *item) const
{
    QString path;
    // rdf:value and rdf:Description add no step. A schema row therefore has an empty path, and the
    // rdf:value row of a qualified property has the path of the property, for which evalToIndex
    // gives that value row back.
    for (; item && item != m_pRootItem; item = item->parent()) {
        const QDomElement element = item->node().toElement();
        const QString name = element.nodeName();
        if (name == kValue || name == kDescription)
            continue;
        const XMPItem *parentItem = item->parent();
        if (parentItem && parentItem->isAltWithChild() && element.attributes().count() > 0) {
            QString attribute = kLang;
            if (!element.hasAttribute(kLang))
                attribute = attributeOrder(element).value(0);
            // The two-argument arg() fills both places in one pass, so a percent sign with a digit
            // in the attribute's value is not taken for a placeholder.
            path.prepend(QStringLiteral("/*[@%1='%2']").arg(attribute,
                                                          element.attribute(attribute)));
            continue;
        }
        if (parentItem && parentItem->isSeqOrBagWithChild()) {
            const QDomNodeList same =
                parentItem->node().firstChild().toElement().elementsByTagName(name);
            int position = 0;
            for (int i = 0; i < same.count(); ++i) {
                if (same.at(i) == element) {
                    position = i + 1;
                    break;
                }
            }
            // Position 0 means the element was not found; the step then falls back to the plain
            // name.
            if (position > 0) {
                path.prepend(QStringLiteral("/*[%1]").arg(position));
                continue;
            }
        }
        path.prepend(QLatin1Char('/') + name);
    }
    // Each step was prepended with its slash. Without the leading one the path begins with the
    // prefixed property name, from which evalToIndex takes the schema.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QVariant XMPModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const XMPItem *item = itemFor(index);
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QVariant(item->text()) : QVariant();
    if (role == Qt::UserRole)
        return index.column() == 0 ? QVariant(locationPath(item)) : QVariant();
    return DatasetRows::commonRowData(index, role);
}

XMPItem *XMPModel::getDescriptionItem(const QString &prefix)
{
    if (!m_pRootItem)
        return nullptr;
    const QString declaration = QStringLiteral("xmlns:");
    const int rows = m_pRootItem->childCount();
    for (int row = 0; row < rows; ++row) {
        XMPItem *item = m_pRootItem->child(row);
        if (!item || item->node().nodeName() != kDescription)
            continue;
        // The prefix dc is looked up as the attribute xmlns:dc. When several schema rows declare
        // the same prefix, the first one wins.
        const QDomNamedNodeMap attributes = item->node().attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QString name = attributes.item(i).nodeName();
            if (name.startsWith(declaration) && name.mid(declaration.size()) == prefix)
                return item;
        }
    }
    return nullptr;
}

XMPItem *XMPModel::getChildWithName(XMPItem *item, const QString &name)
{
    // Arrays are refused because their items are reached by predicate through getChildWithIndex,
    // and a leaf has no rows to search.
    if (!item || item->isAltWithChild() || item->isSeqOrBagWithChild() || item->isLeafNode())
        return nullptr;
    const int rows = item->childCount();
    for (int row = 0; row < rows; ++row) {
        XMPItem *child = item->child(row);
        if (child && child->node().nodeName() == name)
            return child;
    }
    return nullptr;
}

XMPItem *XMPModel::getChildWithAttr(XMPItem *item, const QString &name, const QString &value)
{
    if (!item)
        return nullptr;
    const int rows = item->childCount();
    for (int row = 0; row < rows; ++row) {
        XMPItem *child = item->child(row);
        if (!child)
            continue;
        const QDomElement element = child->node().toElement();
        // The presence test matters for an empty value: attribute() gives an empty string for a
        // missing attribute too, which would match.
        if (element.hasAttribute(name) && element.attribute(name) == value)
            return child;
    }
    return nullptr;
}

XMPItem *XMPModel::getChildWithIndex(XMPItem *item, QString predicate)
{
    if (!item || predicate.isEmpty())
        return nullptr;
    if (item->isAltWithChild()) {
        if (!predicate.startsWith(QLatin1Char('@')))
            return nullptr;
        // Traced for @xml:lang='x-default': without the @ the equals sign is at 8, the quoted part
        // has 11 characters, and the 9 between the quotes are compared with each item's xml:lang.
        // No spaces are trimmed, so one before the equals sign makes the predicate fail.
        predicate.remove(0, 1);
        const qsizetype equals = predicate.indexOf(QLatin1Char('='));
        if (equals < 0 || predicate.left(equals) != kLang)
            return nullptr;
        const QString quoted = predicate.mid(equals + 1);
        // A single quote character would otherwise pass as both the opening and the closing quote.
        if (quoted.size() < 2)
            return nullptr;
        const QChar quote = quoted.front();
        if ((quote != QLatin1Char('"') && quote != QLatin1Char('\'')) || quoted.back() != quote)
            return nullptr;
        return getChildWithAttr(item, kLang, quoted.mid(1, quoted.size() - 2));
    }
    if (item->isSeqOrBagWithChild()) {
        const int rows = item->childCount();
        // isSeqOrBagWithChild guarantees at least one entry, so rows - 1 is not negative.
        if (predicate == QLatin1String("last()"))
            return item->child(rows - 1);
        bool number = false;
        const int n = predicate.toInt(&number);
        // Predicates count from 1 and rows from 0: with three items, 3 gives row 2, while 0 and 4
        // are refused.
        if (!number || n < 1 || n > rows)
            return nullptr;
        return item->child(n - 1);
    }
    return nullptr;
}

QModelIndex XMPModel::evalToIndex(const QString &path)
{
    const QStringList steps = path.split(QLatin1Char('/'));
    const QString &firstStep = steps.first();
    // The schema has no step of its own in a path; it follows from the prefix of the first
    // property, so dc:title starts at the row that declares xmlns:dc. A first step without a colon
    // cannot be resolved.
    const qsizetype colon = firstStep.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return QModelIndex();
    XMPItem *item = getDescriptionItem(firstStep.left(colon));
    if (!item)
        return QModelIndex();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        if (step.isEmpty())
            return QModelIndex();
        QString name = step;
        QString predicate;
        const qsizetype bracket = step.indexOf(QLatin1Char('['));
        if (bracket >= 0) {
            if (!step.endsWith(QLatin1Char(']')))
                return QModelIndex();
            // For dc:subject[2] the bracket is at 10 and the size is 13, so one character, 2, is
            // the predicate and dc:subject the name. An empty pair of brackets is an error, not a
            // missing predicate.
            predicate = step.mid(bracket + 1, step.size() - bracket - 2);
            if (predicate.isEmpty())
                return QModelIndex();
            name = step.left(bracket);
        }
        if (name.startsWith(QLatin1Char('*')) && (name != QLatin1String("*") || predicate.isEmpty()))
            return QModelIndex();
        if (name != QLatin1String("*")) {
            item = getChildWithName(item, name);
            if (!item)
                return QModelIndex();
        }
        if (!predicate.isEmpty()) {
            item = getChildWithIndex(item, predicate);
            if (!item)
                return QModelIndex();
        }
        // A property with qualifiers stands for its value. Only at the
        // end: a qualifier further down the path is a sibling of the
        // value, not below it.
        if (i == steps.size() - 1 && item->isElemWithProperyQualifer()) {
            // The check just made found an rdf:value child, so this loop ends by replacing the
            // item.
            const int rows = item->childCount();
            for (int row = 0; row < rows; ++row) {
                XMPItem *child = item->child(row);
                if (child && child->node().nodeName() == kValue) {
                    item = child;
                    break;
                }
            }
        }
    }
    // The item is not null here, as each failed lookup above has already returned.
    return createIndex(item == m_pRootItem ? 0 : item->row(), 0, item);
}

} // namespace GuiLib
