#include "core/metadata/xmptoolkit_p.h"
#include "core/environment/logging.h"
#include <exempi/xmp.h>
#include <mutex>

namespace DVCore {
namespace XmpToolkit {

bool ensureInitialised()
{
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] {
        initialised = xmp_init();
        if (!initialised)
            log_assert(QStringLiteral("XMP error: ") + lastError(),
                       QStringLiteral("MetadataManager::MetadataManager"));
    });
    return initialised;
}

QString lastError()
{
    return QStringLiteral("error code %1").arg(xmp_get_error());
}

} // namespace XmpToolkit
} // namespace DVCore
