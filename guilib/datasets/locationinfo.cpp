/*
 * Judges a location by plain tests on its four strings, changing none of them.
 */
#include "guilib/datasets/locationinfo.h"
#include <QStringList>

namespace GuiLib {

bool LocationInfo::isValidInfo() const
{
    if (dataType.isEmpty())
        return false;
    if (dataset.isEmpty())
        return model.isEmpty() || model == QLatin1String("XMP");
    // The comparison is exact, so for a named dataset "xml" fails just as an empty model does.
    static const QStringList models = {QStringLiteral("XMP"), QStringLiteral("XML"),
                                       QStringLiteral("JDF"), QStringLiteral("Opaque")};
    return models.contains(model);
}

bool LocationInfo::isEmpty() const
{
    return dataset.isEmpty() && model.isEmpty() && path.isEmpty();
}

} // namespace GuiLib
