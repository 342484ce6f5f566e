#pragma once
#include <QObject>
#include <QString>

namespace GuiLib {

// Turns a stored property value into the short text the properties pane and
// the editor's read-only display show, and into the longer text appended to
// the property's tool tip. Value XML written by a dialog becomes a summary,
// markers become their names and secrets never show: a password shows as
// asterisks, a password list as "Passwords defined". Derives from QObject
// only for its translation context; never instantiated.
class GenericValueOverrider : public QObject
{
    Q_OBJECT

public:
    // `type`, `subType`, `value` and `editors` are the property's type,
    // current editor id, stored value and ';'-separated editor list.
    static QString overrideValue(const QString &type, const QString &subType,
                                 const QString &value, const QString &editors);
    // The tool-tip text of the value (may be empty); `tag` is the
    // property's tag.
    static QString toolTipValue(const QString &tag, const QString &type, const QString &subType,
                                const QString &value, const QString &editors);

private:
    GenericValueOverrider() = delete;
};

} // namespace GuiLib
