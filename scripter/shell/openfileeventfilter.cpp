#include "scripter/shell/openfileeventfilter.h"
#include "platform/instance/importsequence.h"
#include "scripter/shell/scriptercore.h"
#include <QFileOpenEvent>

namespace Scripter {

bool OpenFileEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FileOpen && ScripterCore::m_Instance) {
        const QString path = static_cast<QFileOpenEvent *>(event)->file();
        ScripterCore *core = ScripterCore::m_Instance;
        core->processMessage(ImportSequence::kStartMessage);
        core->processMessage(path);
        core->processMessage(ImportSequence::kEndMessage);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Scripter
