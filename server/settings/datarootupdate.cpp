/*
 * Replaces an old data root by a new one in the stored job tickets and in the flows, and asks the
 * count manager for the next flow id. updateDataRootContents() walks the ticket files and then the
 * flows; each document is handed to a tree walk that passes its texts and attribute values to
 * replaceRoot(). That function alone decides what counts as the old root. A ticket or flow that
 * can't be saved is logged and the rest go on.
 */
#include "server/settings/datarootupdate.h"
#include "core/environment/logging.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/jobs/progressinfomanager.h"
#include "core/metadata/sxml.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <memory>

namespace {

// Goes through a ticket's tree by recursion. Nodes are passed by value, yet the changes reach the
// ticket's document, which the caller saves afterwards. Data is set only where replaceRoot()
// changed something.
void rewriteTicketNode(SNode node, const QString &oldRoot, const QString &newRoot)
{
    if (node.isNull())
        return;
    if (node.isCharacterData()) {
        const QString text = node.value();
        const QString replaced = DataRootUpdater::replaceRoot(text, oldRoot, newRoot);
        if (replaced != text)
            node.setData(replaced);
    } else if (node.isElement()) {
        const QList<SAttribute> attributes = node.toElement().attributes();
        for (SAttribute attribute : attributes) {
            const QString value = attribute.value();
            const QString replaced = DataRootUpdater::replaceRoot(value, oldRoot, newRoot);
            if (replaced != value)
                attribute.setValue(replaced);
        }
    }
    const QList<SNode> children = node.childNodes();
    for (const SNode &child : children)
        rewriteTicketNode(child, oldRoot, newRoot);
}

// Walks the tree with a list of its own instead of recursion, so deep nesting costs no call stack.
// Taking from the end visits later siblings first, which is harmless because each node is
// rewritten independently.
void rewriteFlowTree(const QDomNode &start, const QString &oldRoot, const QString &newRoot)
{
    QList<QDomNode> pending{start};
    while (!pending.isEmpty()) {
        QDomNode node = pending.takeLast();
        if (node.isCharacterData() || node.isCDATASection()) {
            QDomCharacterData data = node.isCDATASection() ? QDomCharacterData(node.toCDATASection())
                                                           : node.toCharacterData();
            data.setData(DataRootUpdater::replaceRoot(data.data(), oldRoot, newRoot));
            continue;
        }
        if (node.isElement()) {
            QDomNamedNodeMap attributes = node.attributes();
            for (int i = 0; i < attributes.count(); ++i) {
                QDomAttr attribute = attributes.item(i).toAttr();
                attribute.setValue(DataRootUpdater::replaceRoot(attribute.value(), oldRoot, newRoot));
            }
        }
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            pending.append(child);
    }
}

} // namespace

QString DataRootUpdater::replaceRoot(const QString &text, const QString &oldRoot,
                                     const QString &newRoot)
{
    // A root given with a trailing separator still only matches whole
    // folder names.
    QString from = oldRoot;
    // The size check keeps a root of "/" from shrinking to an empty text.
    while (from.size() > 1 && from.endsWith(QLatin1Char('/')))
        from.chop(1);
    QString to = newRoot;
    while (to.size() > 1 && to.endsWith(QLatin1Char('/')))
        to.chop(1);
    // An empty root would be found at every position with a length of 0, and the loop below would
    // never move on.
    if (from.isEmpty() || text.isEmpty())
        return text;
    QString result;
    int position = 0;
    while (true) {
        // With the root "/data/root" moved to "/new", the text "/Data/Root/x;/data/root2/y" is
        // first matched at 0, where "/" follows, and "/new" is written. The match at 13 is
        // followed by "2" and is copied as it stands. The result is "/new/x;/data/root2/y".
        const int found = text.indexOf(from, position, Qt::CaseInsensitive);
        if (found < 0)
            break;
        const int end = found + from.size();
        if (end == text.size() || text.at(end) == QLatin1Char('/')) {
            result += QStringView(text).mid(position, found - position);
            result += to;
        } else {
            result += QStringView(text).mid(position, end - position);
        }
        // The search goes on behind the match in the old text, so a new root that contains the old
        // one, such as "/data" moved to "/data/new", is not replaced again.
        position = end;
    }
    result += QStringView(text).mid(position);
    return result;
}

void DataRootUpdater::updateFlow(DVCore::Flow &flow, const QString &oldRoot,
                                 const QString &newRoot)
{
    // Under the flow model's lock, and seen at once by every cached read.
    flow.editDocument([&](QDomDocument &document) {
        for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
            rewriteFlowTree(node, oldRoot, newRoot);
    });
}

void DataRootUpdater::updateDataRootContents(const QString &oldRoot, const QString &newRoot,
                                             const QString &ticketsRoot,
                                             const QList<DVCore::Flow *> &flows,
                                             const QString &flowsFolder)
{
    if (oldRoot.isEmpty() || newRoot.isEmpty())
        return;
    const QString context = QStringLiteral("SarocServer::updateDataRootContents");

    const QDir tickets(ticketsRoot);
    // An empty path would make QDir mean the current directory, whose sub-folders would then be
    // treated as tickets.
    const QStringList subFolders =
        ticketsRoot.isEmpty() ? QStringList() : tickets.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &sub : subFolders) {
        const QDir folder(tickets.absoluteFilePath(sub));
        for (const QString &name : folder.entryList(QDir::Files)) {
            const QString path = folder.absoluteFilePath(name);
            std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::open(path, true, false));
            if (!ticket) {
                log_debug(QStringLiteral("Deleting corrupted IJT"), context);
                if (QFileInfo::exists(path))
                    DVCore::FileHandler::remove(path, true);
                // Progress is kept under the ticket's name without its last extension: "a.b.xml"
                // is forgotten as "a.b".
                DVCore::ProgressInfoManager::instance()->invalidateItem(QFileInfo(name).completeBaseName());
                continue;
            }
            if (SDocument *document = ticket->getDocument())
                rewriteTicketNode(*document, oldRoot, newRoot);
            if (!ticket->save(path, true, true))
                log_error(QStringLiteral("Ticket can't be saved: ") + path, context);
        }
    }

    for (DVCore::Flow *flow : flows) {
        if (!flow)
            continue;
        // The flow in memory is updated first, so it has the new paths even when it can't be
        // written below.
        updateFlow(*flow, oldRoot, newRoot);
        const QString fileName = flow->getFileName();
        if (fileName.isEmpty()) {
            log_error(QStringLiteral("Flow has no definition file: ") + flow->getId(), context);
            continue;
        }
        if (!flow->save(QDir(flowsFolder).absoluteFilePath(fileName), true))
            log_error(QStringLiteral("Flow can't be saved: ") + fileName, context);
    }
}

quint64 DataRootUpdater::getNextFlowId(DVCore::CountManager &counts,
                                       const QList<DVCore::Flow *> &flows)
{
    // Null entries are left out, as in updateDataRootContents().
    QList<QString> ids;
    for (const DVCore::Flow *flow : flows) {
        if (flow)
            ids.append(flow->getId());
    }
    return counts.getNextFlowId(ids);
}
