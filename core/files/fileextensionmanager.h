#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Answers extension questions about a file from its Mac type and creator
// (kept in its "._" companion) through the current type and creator table
// (PcExchange). Static functions; any thread may call them.
class KARNEL_EXPORT FileExtensionManager
{
public:
    FileExtensionManager() = delete;

    // The four-character type and creator of the item's Finder information,
    // each replacing what the out text held; when they can't be read that
    // way, those of its companion. False when neither can be read.
    static bool getFileInfo(const QString &path, QString &type, QString &creator);
    // The extension (leading "." included) that the current table gives for
    // the file's type and creator. False without a table (debug message
    // "Can't find mac file type/ pc extension correspondence table"), for an
    // item without type and creator, and when the table has no match (debug
    // message "Can't find corresponding extension: " + path).
    static bool getExtension(const QString &path, QString &extension);
    // `name` followed by the lower-case mapped extension, when `path` is a
    // regular file, an extension is found and it differs (ignoring case)
    // from "." + the file's suffix; else `name` unchanged.
    static QString adjustNameWithExtension(const QString &path, const QString &name);
    // For a file: true when its suffix, or the extension its type maps to,
    // equals `extension` (with or without its "."; case ignored). For a
    // folder: true when a visible file directly inside it is of the type.
    static bool isType(const QString &path, const QString &extension);
};

} // namespace DVCore
