#pragma once
// Who frees an object that a script method of this folder returns.
#include "scriptapi/frame/iframeworkenvironment.h"
#include <QJSEngine>
#include <QObject>

namespace FilesScript {

// The run frame's collector frees a new object made for a call with a frame;
// without one nobody else would, so the script engine that receives it does.
template <typename T>
T *returnedToScript(T *object, IFrameworkEnvironment *frame)
{
    if (object && (!frame || !frame->getGarbageCollector()))
        QJSEngine::setObjectOwnership(object, QJSEngine::JavaScriptOwnership);
    return object;
}

} // namespace FilesScript
