#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QString>

namespace DVCore {

// What an AppleDouble companion says about its item: the type and creator
// codes (each ending at its first zero byte) and the raw Finder information
// record as stored (big-endian, 32 bytes when complete). All empty until a
// companion was read into it.
class KARNEL_EXPORT FinderInfo
{
public:
    QString creator;
    QString type;
    QByteArray finderInfo;
};

} // namespace DVCore
