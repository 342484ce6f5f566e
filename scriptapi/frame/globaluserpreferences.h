#pragma once
#include <QString>

// The server preferences that scripts may read, copied into every run
// frame. The server fills it from its settings.
struct GlobalUserPreferences
{
    QString serverName;
    QString language;
    QString languageEnvironment;
};
