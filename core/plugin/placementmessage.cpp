/*
 * Splits /a/Jobs/x.pdf into outfile x.pdf, outfolder /a/Jobs and argument Jobs; the file need not
 * exist.
 */
#include "core/plugin/placementmessage.h"
#include <QFileInfo>

namespace DVCore {

LogMessage placementMessage(const QString &path)
{
    const QFileInfo info(path);
    LogMessage message;
    message.outfile = info.fileName();
    message.outfolder = info.absolutePath();
    message.argument = QFileInfo(info.absolutePath()).fileName();
    return message;
}

} // namespace DVCore
