#pragma once
#include "preflight-helper/librarybinding.h"
#include "preflight-helper/palloxrecords.h"

#include <QFunctionPointer>
#include <QString>
#include <utility>

// Pallox3Helper's side of the library: the older framework interface
// ("CorvanePalloxLibrary_"), found inside the installed preflight server's
// bundle, and the commands served through it. No run is kept between
// commands: the report commands reopen the report file named by "Report".
// One thread (the helper's) uses it.
namespace CorvanePalloxLibrary {

bool checkCorvaneLibrary();
bool Load(qint32 &code, QString &message);
void loadPalloxLibrary();
// True when initialised (now or before); a failure has been answered.
bool InitializeLibrary();
void commandCorvaneError(qint32 code);
// The HFS form of a POSIX path the library expects; empty when it has none.
QString string2PalloxPath(const QString &path);

QFunctionPointer resolve(const char *name);

template <typename Fn, typename... Args>
int32_t call(const char *name, Args &&...args)
{
    return PalloxBinding::call<Fn>(resolve(name), std::forward<Args>(args)...);
}

// The command words of Pallox3Helper beyond the parameter commands.
bool runAction(const QString &command);

} // namespace CorvanePalloxLibrary
