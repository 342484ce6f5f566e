#pragma once
#include "guilib/property/abstractproperty.h"

namespace GuiLib {

// An editable property value with its type, the ids of the editors that
// may change it (';'-separated, an id optionally followed by "|" and a
// file-dialog filter), its current editor (the sub type), its tool tip and
// the validator of values typed in place.
class GenericProperty : public AbstractProperty<QString>
{
    Q_OBJECT

public:
    GenericProperty(const QString &value, const QString &name, const QString &tag,
                    const QString &type, const QString &editors, const QString &toolTip,
                    const QString &subType, IPropertyParent *owner);

    // A value typed in place (sub type "inline") that the validator does
    // not accept is refused silently; an untouched time mask ":" stores
    // an empty value.
    void setValue(const QVariant &value, bool silent, bool force) override;
    void setDependencyValue(const QVariant &value) override;
    bool overridesValue() override;
    QString overridenValue() override;
    bool isValid() const override;
    // Rich text: the translated tool tip, the value's tool-tip text in
    // italics and, when the owner reports the value invalid, a bold
    // "WARNING: " line with its reason.
    QString toolTip() override;
    bool managesSubType() override;
    bool writeSubType() override;
    bool isBool() const override;
    bool isEnum() const override;
    // A GenericPropertyEditor; for the tag "FTPDirectory" its related
    // values are the FTP connection properties found from the tree parent.
    QWidget *createEditor(QWidget *parent, const QObject *receiver,
                          const char *member) const override;
    void connectInvokeLastEditor(QWidget *editor, const QObject *sender,
                                 const char *signal) const override;
    void updateEditorContents(QWidget *editor) override;
    void updateValue(QWidget *editor) override;

    virtual QString toolTipValue();
    virtual bool saveAsCDATA();

    Qt::TextElideMode valueElideMode() const;

    QString type() const { return m_Type; }
    QString editors() const { return m_Editors; }

protected:
    QString m_Type;
    QString m_Editors;

private:
    void chooseValidator();
};

} // namespace GuiLib
