#pragma once
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <functional>

// The receiving side of the file hand-over between instances of a program:
// a later start (or a file-open event of the system) sends a start
// message, its paths joined by kSeparator, and an end message; the running
// instance queues the paths it accepts and opens them once as many
// sequences have ended as have started. Opening may run nested event loops
// (dialogs) during which more messages arrive: they are queued, and opened
// after the current batch whenever the counts agree. GUI thread only.
// Header-only, so that a library may use it without linking the rest of
// the single-instance layer.
class ImportSequence
{
public:
    static inline const QString kStartMessage = QStringLiteral("message.startimportsequence");
    static inline const QString kEndMessage = QStringLiteral("message.endimportsequence");
    // Ten characters: |/:\::/:\|
    static inline const QString kSeparator = QStringLiteral("|/:\\::/:\\|");

    // `accept` tells whether a part of a path list is a file to open;
    // `open` opens one accepted path (its absolute form).
    using Accept = std::function<bool(const QString &path)>;
    using Open = std::function<void(const QString &absolutePath)>;
    ImportSequence(Accept accept, Open open) : m_accept(std::move(accept)), m_open(std::move(open)) {}
    // Opens every batch in one call (the paths in arrival order) instead of
    // one path at a time.
    using OpenBatch = std::function<void(const QStringList &absolutePaths)>;
    void setBatchOpener(OpenBatch openBatch) { m_openBatch = std::move(openBatch); }

    // The text a later start sends between start and end: its arguments,
    // the program path first, joined by the separator.
    static QString joinArguments(const QStringList &arguments) { return arguments.join(kSeparator); }

    // Takes one message of the protocol: counts starts and ends and queues
    // the accepted parts of a path list (empty parts dropped). True when
    // the counts now agree and the start-up is over: the caller brings its
    // windows forward and calls importQueued().
    bool take(const QString &message, bool startingUp)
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
                if (m_accept && m_accept(part))
                    m_queue.append(QFileInfo(part).absoluteFilePath());
            }
        }
        return m_starts == m_ends && !startingUp;
    }
    // Opens the queued paths in arrival order; a nested call while opening
    // is ignored. Paths queued meanwhile follow when the counts agree.
    void importQueued()
    {
        // Opening shows dialogs whose event loops may deliver more messages;
        // the batch being opened is a copy, so they only queue.
        while (!m_importing) {
            m_importing = true;
            const QStringList batch = m_queue;
            m_queue.clear();
            m_starts = 0;
            m_ends = 0;
            if (m_openBatch && !batch.isEmpty())
                m_openBatch(batch);
            for (const QString &path : batch) {
                if (m_open)
                    m_open(path);
            }
            m_importing = false;
            if (!readyToImport())
                break;
        }
    }
    // True when a complete sequence waits: the counts agree and paths are
    // queued (the end of the start-up imports them).
    bool readyToImport() const { return m_starts == m_ends && !m_queue.isEmpty(); }

    int starts() const { return m_starts; }
    int ends() const { return m_ends; }
    QStringList queue() const { return m_queue; }
    bool importing() const { return m_importing; }

private:
    Accept m_accept;
    Open m_open;
    OpenBatch m_openBatch;
    int m_starts = 0;
    int m_ends = 0;
    QStringList m_queue;
    bool m_importing = false;
};
