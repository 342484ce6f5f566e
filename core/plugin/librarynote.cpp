#include "core/plugin/librarynote.h"

namespace DVCore {

namespace {

// Marks a note, in the way "#automanaged#" marks a value no user types.
const QString &notePrefix()
{
    static const QString prefix = QStringLiteral("#librarynote#");
    return prefix;
}

} // namespace

QString libraryNote(const QString &text)
{
    return notePrefix() + text;
}

QString libraryNoteOf(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (entry.startsWith(notePrefix()))
            return entry.mid(notePrefix().size());
    }
    return QString();
}

QStringList withoutLibraryNotes(const QStringList &entries)
{
    QStringList values;
    for (const QString &entry : entries) {
        if (!entry.startsWith(notePrefix()))
            values.append(entry);
    }
    return values;
}

} // namespace DVCore
