#pragma once
#include <QString>

namespace GuiLib {

// The four arguments of a metadata variable: which dataset, its data
// model, the location path and the result data type.
class LocationInfo
{
public:
    QString dataset;  // empty for the embedded dataset
    QString model;    // "XML", "JDF", "XMP", "Opaque"; empty for the embedded dataset
    QString path;     // location path or XPath expression
    QString dataType; // "Text", "TextIndexed", "Boolean", "Integer", "Rational", "Date"

    // A data type, and the embedded dataset (model empty or "XMP") or a
    // named dataset of a known model. The path is not consulted.
    bool isValidInfo() const;
    // No dataset, model or path; the data type is not consulted.
    bool isEmpty() const;
};

} // namespace GuiLib
