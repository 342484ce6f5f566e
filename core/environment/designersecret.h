#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

namespace DVCore {

// The per-installation secret that the designer presents to the server's
// designer service as its basic-authentication password. The server makes
// it at its first start (ensure); the designer on the same machine reads it
// (read). It lives owner-only (0600) in the data root's owner-only settings
// folder and is never logged. Any thread may call it.
class KARNEL_EXPORT DesignerSecret
{
public:
    // "<data root>/settings/DesignerSecret".
    static QString filePath();
    // The stored secret; a missing or damaged file is replaced by a new
    // random secret. The settings folder and the file are made owner-only
    // first when they are more open (restored from a copy, say). Empty when
    // none can be stored or the modes can't be tightened; `problem` (when
    // given) then says why, for the caller's log.
    static QByteArray ensure(QString *problem = nullptr);
    // The stored secret; empty when there is none (yet).
    static QByteArray read();
    // Compares in time independent of where the texts differ; false when
    // `expected` is empty.
    static bool matches(const QByteArray &expected, const QByteArray &given);
};

} // namespace DVCore
