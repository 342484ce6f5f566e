#pragma once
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
class ImportSequence
{
public:
    static const QString kStartMessage; // "message.startimportsequence"
    static const QString kEndMessage;   // "message.endimportsequence"
    static const QString kSeparator;    // "|/:\\::/:\\|", ten characters

    // `accept` tells whether a part of a path list is a file to open;
    // `open` opens one accepted path (its absolute form).
    using Accept = std::function<bool(const QString &path)>;
    using Open = std::function<void(const QString &absolutePath)>;
    ImportSequence(Accept accept, Open open);

    // The text a later start sends between start and end: its arguments,
    // the program path first, joined by the separator.
    static QString joinArguments(const QStringList &arguments);

    // Takes one message of the protocol: counts starts and ends and queues
    // the accepted parts of a path list (empty parts dropped). True when
    // the counts now agree and the start-up is over: the caller brings its
    // windows forward and calls importQueued().
    bool take(const QString &message, bool startingUp);
    // Opens the queued paths in arrival order; a nested call while opening
    // is ignored. Paths queued meanwhile follow when the counts agree.
    void importQueued();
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
    int m_starts = 0;
    int m_ends = 0;
    QStringList m_queue;
    bool m_importing = false;
};
