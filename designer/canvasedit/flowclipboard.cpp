#include "designer/canvasedit/flowclipboard.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/flowconnectionitem.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/flowmanager/flowview.h"
#include <QApplication>
#include <QClipboard>
#include <QDomDocument>
#include <QMimeData>

namespace Omvika {
namespace FlowClipboard {

const QString kObjectsFormat = QStringLiteral("wendro.designer/flowelements");
const QString kOldIdsFormat = QStringLiteral("wendro.designer/flowelementsoldids");
const QString kSeparator = QStringLiteral("|wendro.designer.clipboard.flowelements.separator|");
const QString kIdSeparator = QStringLiteral("||");

namespace {

// The last copy as this designer made it, and as it went onto the
// clipboard with the passwords blanked.
QByteArray &fullCopy()
{
    static QByteArray bytes;
    return bytes;
}

QByteArray &publishedCopy()
{
    static QByteArray bytes;
    return bytes;
}

// The object's text with the values of password fields left out.
QString withoutPasswords(const QString &text)
{
    QDomDocument document;
    if (!document.setContent(text))
        return text;
    bool blanked = false;
    QDomElement fields = document.documentElement().firstChildElement(QStringLiteral("Fields"));
    for (QDomElement field = fields.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement()) {
        if (field.attribute(QStringLiteral("Type")).compare(QLatin1String("password"),
                                                           Qt::CaseInsensitive)
                != 0
            || field.text().isEmpty())
            continue;
        while (field.hasChildNodes())
            field.removeChild(field.firstChild());
        blanked = true;
    }
    return blanked ? document.toString(4) : text;
}

QStringList pieces(const QByteArray &bytes, const QString &separator)
{
    return QString::fromUtf8(bytes).split(separator, Qt::SkipEmptyParts);
}

} // namespace

void write(FlowView *view)
{
    const QList<FlowAbstractItem *> selection = view->selectedItems();
    QString objects;
    QString published;
    QString ids;
    QStringList copiedIds;
    for (int i = 0; i < selection.size(); ++i) {
        FlowAbstractItem *item = selection.at(i);
        if (!item->isElement())
            continue;
        const bool last = i == selection.size() - 1;
        const QString text = item->flowObject()->toXmlString();
        const QString id = item->flowObject()->getProperty(QStringLiteral("Id"));
        objects += text + (last ? QString() : kSeparator);
        published += withoutPasswords(text) + (last ? QString() : kSeparator);
        ids += id + (last ? QString() : kIdSeparator);
        copiedIds.append(id);
    }
    for (FlowAbstractItem *item : selection) {
        auto *element = dynamic_cast<FlowElementItem *>(item);
        if (!element)
            continue;
        for (FlowConnectionItem *connection : std::as_const(element->m_outgoingConnections)) {
            const DVCore::FlowObject &object = *connection->flowObject();
            if (!copiedIds.contains(object.getField(QStringLiteral("Destobject")).getValue()))
                continue;
            const QString text = object.toXmlString();
            objects += kSeparator + text;
            published += kSeparator + withoutPasswords(text);
            ids += kIdSeparator + object.getProperty(QStringLiteral("Id"));
        }
    }
    fullCopy() = objects.toUtf8();
    publishedCopy() = published.toUtf8();
    auto *data = new QMimeData;
    data->setData(kObjectsFormat, publishedCopy());
    data->setData(kOldIdsFormat, ids.toUtf8());
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

Contents read()
{
    Contents contents;
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasFormat(kObjectsFormat) || !data->hasFormat(kOldIdsFormat))
        return contents;
    contents.present = true;
    QByteArray objects = data->data(kObjectsFormat);
    if (!publishedCopy().isEmpty() && objects == publishedCopy())
        objects = fullCopy();
    contents.objects = pieces(objects, kSeparator);
    contents.oldIds = pieces(data->data(kOldIdsFormat), kIdSeparator);
    return contents;
}

bool hasFlowElements()
{
    const QMimeData *data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(kObjectsFormat);
}

} // namespace FlowClipboard
} // namespace Omvika
