/*
 * Turns incoming text messages into a queue of absolute paths and opens them in batches. take()
 * counts and queues, and its result tells the caller when importQueued() may run; that call
 * empties the queue and zeroes both counts before opening anything.
 */
#include "platform/instance/importsequence.h"
#include <QFileInfo>

const QString ImportSequence::kStartMessage = QStringLiteral("message.startimportsequence");
const QString ImportSequence::kEndMessage = QStringLiteral("message.endimportsequence");
const QString ImportSequence::kSeparator = QStringLiteral("|/:\\::/:\\|");

ImportSequence::ImportSequence(Accept accept, Open open)
    : m_accept(std::move(accept)), m_open(std::move(open))
{
}

QString ImportSequence::joinArguments(const QStringList &arguments)
{
    return arguments.join(kSeparator);
}

bool ImportSequence::take(const QString &message, bool startingUp)
{
    if (message.isEmpty())
        return false;
    if (message == kStartMessage) {
        ++m_starts;
    } else if (message == kEndMessage) {
        ++m_ends;
    } else {
        const QStringList parts = message.split(kSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
        for (const QString &part : parts) {
            // Without an accept callback nothing is queued; a relative path resolves against this
            // process's current folder.
            if (m_accept && m_accept(part))
                m_queue.append(QFileInfo(part).absoluteFilePath());
        }
    }
    // A path list outside a sequence gives 0 == 0, so true at once; after a start it is 1 against
    // 0, so false.
    return m_starts == m_ends && !startingUp;
}

void ImportSequence::importQueued()
{
    // Opening shows dialogs whose event loops may deliver more messages;
    // the batch being opened is a copy, so they only queue.
    while (!m_importing) {
        m_importing = true;
        const QStringList batch = m_queue;
        m_queue.clear();
        // Reset before opening, so that messages arriving from a nested loop count towards the
        // next batch.
        m_starts = 0;
        m_ends = 0;
        for (const QString &path : batch) {
            if (m_open)
                m_open(path);
        }
        m_importing = false;
        // A sequence still half received (1 start, 0 ends) stops the loop; its paths stay queued.
        if (!readyToImport())
            break;
    }
}
