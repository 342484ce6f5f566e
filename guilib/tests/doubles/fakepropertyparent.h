#pragma once
#include "guilib/property/ipropertyparent.h"

#include <QMap>
#include <QPair>

// The owner of the property trees in the GUI library tests: validity,
// item type, field attributes and plug-in lists are what the test sets;
// the questions asked are counted.
class FakePropertyParent : public IPropertyParent
{
public:
    QString xmlData;
    QWidget *widget = nullptr;
    QString type;
    // Tags reported invalid, with their messages.
    QMap<QString, QString> invalidTags;
    // (tag, attribute) to value.
    QMap<QPair<QString, QString>, QString> extraProperties;
    QStringList pluginData;
    QString presetName;
    mutable int validityQuestions = 0;

    QString getXMLData() const override { return xmlData; }
    QWidget *parentWidget() override { return widget; }
    bool isValid(const QString &tag, QString &message) const override;
    QString itemType() const override { return type; }
    QString getExtraProperty(const QString &tag, const QString &attribute) const override
    {
        return extraProperties.value(qMakePair(tag, attribute));
    }
    QStringList getPluginData(const QString &, const QString &, const QString &) override
    {
        return pluginData;
    }
    QString getLocalizedPresetName() const override { return presetName; }
};
