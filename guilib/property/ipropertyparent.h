#pragma once
#include <QString>
#include <QStringList>

class QWidget;

// The owner of a property tree: a flow element, connection or flow, a
// flows-pane group, the preferences, a script declaration or fixture.
// Properties ask it whether their value is valid, for the owner's item
// type and field attributes, for plug-in value lists and for the widget to
// parent dialogs on. It lives at least as long as the tree it owns. GUI
// thread only.
class IPropertyParent
{
public:
    virtual ~IPropertyParent() = default;

    // The owner's data as XML text (a flow element's object XML); empty for
    // a flow.
    virtual QString getXMLData() const = 0;
    // The widget value dialogs are parented on (the main window).
    virtual QWidget *parentWidget() = 0;
    // Whether the property with `tag` holds a valid value now; on false
    // `message` says why. A flow's own properties and the preferences are
    // always valid.
    virtual bool isValid(const QString &tag, QString &message) const = 0;
    // The owner's element type; "UserPreferences" for the preferences;
    // empty for a flow.
    virtual QString itemType() const = 0;
    // The attribute `attribute` of the owner's field `tag`; empty when
    // either is missing.
    virtual QString getExtraProperty(const QString &tag, const QString &attribute) const = 0;
    // Values the plug-in behind the owner supplies for a property, the
    // three texts passed on as the editor dispatch gives them; empty for
    // owners without a plug-in.
    virtual QStringList getPluginData(const QString &first, const QString &second,
                                      const QString &third) = 0;
    // For an Adobe configurator element, the display name of the chosen
    // PDF preset; else empty.
    virtual QString getLocalizedPresetName() const = 0;

protected:
    IPropertyParent() = default;
    IPropertyParent(const IPropertyParent &) = default;
    IPropertyParent &operator=(const IPropertyParent &) = default;
};
