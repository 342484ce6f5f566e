#pragma once
// The preflight element's properties for flows that tests write.
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include <QDomDocument>
#include <QString>

namespace PreflightFlow {

// The preflight element's properties with their initial values, as the
// designer saves a new element (read from the element's defaults file).
inline QString initialFields(const QString &defaultsFile)
{
    QDomDocument document;
    document.setContent(TestSupport::readFile(defaultsFile));
    QString fields;
    const QDomElement section = document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    for (QDomElement f = section.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (f.hasAttribute(QStringLiteral("LocalizedTagName")))
            fields += FlowXml::field(f.tagName(), f.text());
    }
    return fields;
}

} // namespace PreflightFlow
