#pragma once
#include "scriptapi/vespid_export.h"
#include <QObject>
#include <QString>

// The class-level object of the script class "Job": `Job.parseDate(value)`.
// No state; any thread may use its own instance.
class VESPID_EXPORT JobBasicStatic : public QObject
{
    Q_OBJECT
public:
    explicit JobBasicStatic(QObject *parent = nullptr);
    ~JobBasicStatic() override;

    // Milliseconds from 1970-01-01T00:00:00 UTC to the instant an ISO 8601
    // (XMP) date-time names, counted in whole seconds as an unsigned 32-bit
    // number: a text that is no date gives 0 (after an "XMP error: "
    // assertion), an instant before 1970 or after 2106 gives
    // (2^32 - 1) * 1000.
    Q_INVOKABLE double parseDate(const QString &value) const;
};
