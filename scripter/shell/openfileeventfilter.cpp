/*
 * Turns each opened path into three core messages, start mark, path and end mark, in that order,
 * looking the core up afresh for each event.
 */
#include "scripter/shell/openfileeventfilter.h"
#include "platform/instance/importsequence.h"
#include "scripter/shell/scriptercore.h"

namespace Scripter {

OpenFileEventFilter::OpenFileEventFilter()
    : FileOpenForwarder([](const QString &path) {
          ScripterCore *core = ScripterCore::m_Instance;
          if (!core)
              return;
          core->processMessage(ImportSequence::kStartMessage);
          core->processMessage(path);
          core->processMessage(ImportSequence::kEndMessage);
      })
{
}

} // namespace Scripter
