#pragma once

namespace DVCore {

// How a ticket save meets the disk. Either way the ticket file is replaced
// in one step (a hidden file of its own, then one rename): a reader, and a
// server started after this one was killed, finds the old text or the new
// one, never a mix.
enum class SaveDurability {
    // The new text is on the disk (fdatasync) before the rename, so it
    // survives a crash of the machine. The default of every save.
    Durable,
    // A save that replaces a ticket file waits a moment on a writer thread
    // of its own, so that the next save of the same ticket (a job thread
    // saves as its element starts and again as it ends) replaces it and
    // only the last is written; readers in this process see the new text at
    // once. A ticket file removed meanwhile stays removed. The disk writes
    // the text in its own time; after a crash of the machine or the server
    // the file holds the old text or the new one (the file system writes a
    // renamed file's data before the rename). Only for a state that a crash
    // may lose because the last durable save takes the job to the same step
    // again; the caller says why beside the call.
    Deferred,
    // As Deferred, for the ticket a step hands on to the job queue, which
    // the job's next step saves again: it waits up to five seconds before it is
    // written, so that the next step's save mostly replaces it unwritten
    // (one write of the job's ticket instead of two). The same rule: only
    // for a state that a crash may lose.
    HandedOn,
    // Written at once, in one step as every save, but not flushed: the new
    // text is in the file before the call returns, so a kill of the server
    // right after it can't lose it (a crash of the machine may, as it may
    // lose the rename of a job that follows). For a ticket that must name
    // its job's new place before the job moves there, where nothing else
    // would link the two after a crash.
    Unflushed,
};

} // namespace DVCore
