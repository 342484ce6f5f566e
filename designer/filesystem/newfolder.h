#pragma once
#include <QString>

class QWidget;

namespace Omvika {

// Asks for the name of a new folder in `folder` (through Prompts, boxes
// parented to `parent`) and makes it: a cancelled or empty answer does
// nothing; a name with \ / * : ? " < > or a full stop, an existing name and
// a failed creation each get their box. True when the folder was made.
// GUI thread only.
bool askAndCreateFolder(QWidget *parent, const QString &folder);

} // namespace Omvika
