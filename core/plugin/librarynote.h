#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QStringList>

namespace DVCore {

// A library list that has no entries to offer can say why: an element
// whose library is missing or lists nothing answers the list request with
// one entry, a note made by libraryNote(), and the choosers show its text
// instead of an empty list. A note is no value: the property checks drop
// it (Validation::setLibraryForProperty), so a list holding only a note
// offers nothing. Any thread.
KARNEL_EXPORT QString libraryNote(const QString &text);
// The text of the note in `entries`; empty when they hold none.
KARNEL_EXPORT QString libraryNoteOf(const QStringList &entries);
// `entries` without their notes.
KARNEL_EXPORT QStringList withoutLibraryNotes(const QStringList &entries);

} // namespace DVCore
