#pragma once
#include <QList>
#include <QString>

namespace DVCore {
class CountManager;
class Flow;
} // namespace DVCore

// Rewrites the paths stored in job tickets and flow definitions after the
// application data root moved, and hands out the next free flow id. The
// server object calls it at start-up, before other server threads run; it
// takes no lock of the server (the flows lock is the caller's concern).
class DataRootUpdater
{
public:
    // `text` with every occurrence of `oldRoot` (ignoring case) replaced by
    // `newRoot`, where the occurrence is followed by "/" or ends the text:
    // "/data/root" moves "/data/root/x" but not "/data/root2/x".
    static QString replaceRoot(const QString &text, const QString &oldRoot,
                               const QString &newRoot);

    // Tickets: every file in every sub-folder of `ticketsRoot` is opened as
    // a ticket, rewritten and saved; one that does not open is deleted
    // ("Deleting corrupted IJT") and its progress forgotten. Flows: each
    // is rewritten and saved to its file in `flowsFolder` with a new time
    // stamp. Nothing happens when either root is empty.
    static void updateDataRootContents(const QString &oldRoot, const QString &newRoot,
                                       const QString &ticketsRoot,
                                       const QList<DVCore::Flow *> &flows,
                                       const QString &flowsFolder);
    // Rewrites one flow's texts and attribute values (the document only).
    static void updateFlow(DVCore::Flow &flow, const QString &oldRoot, const QString &newRoot);

    // The next free flow id after the ids of `flows` (stored in the
    // counters file by the count manager).
    static quint64 getNextFlowId(DVCore::CountManager &counts, const QList<DVCore::Flow *> &flows);
};
