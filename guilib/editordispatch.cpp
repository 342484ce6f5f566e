#include "guilib/genericpropertyeditor.h"

namespace GuiLib {

// The value editors behind the editor ids are not part of the library yet:
// every editor answers the value unchanged and leaves `cancelled` as it is,
// so a run changes nothing but the editor id the user chose.
QString GenericPropertyEditor::invokeEditor(const QString &, const QString &value,
                                            const QString &, const QString &, bool &,
                                            QMap<QString, QString> *, const QString &,
                                            const QString &, const QString &, const QString &,
                                            const QString &, const QString &, IPropertyParent *,
                                            QWidget *)
{
    return value;
}

} // namespace GuiLib
