#pragma once
#include "preflight-helper/librarybinding.h"
#include "preflight-helper/palloxrecords.h"

#include <QFunctionPointer>
#include <QString>
#include <utility>

// Binding of the preflight library's "KZM_" interface (versions 8 and 4):
// finding the library once per process, loading it by path, resolving every
// function by name at each call, initialising it and turning its error
// codes into error replies. One thread (the helper's) uses it.
namespace KZM {

// Searches and loads the library on the first call (with the build's
// variant, 8 or 4); afterwards only tells whether a library is loaded.
bool checkCorvaneLibrary(int variant);
bool checkCorvaneLibrary();
// checkCorvaneLibrary, then the load code (0 or 1) and message.
bool Load(qint32 &code, QString &message, int variant);
// Writes the start-up reply under the key "Startup".
void loadPalloxLibrary(int variant);
// 0 when the library is initialised (now or before), else the failing code.
qint32 InitializeLibrary();
// Answers "%1=Error:<code>:<the library's text for it>".
void commandCorvaneError(qint32 code);

// The variant of this process (8 or 4), as given to the first search.
int variant();
// The report-template folder found with the library (empty when none), and
// whether the library came from the library kit folder.
QString templatesPath();
bool libraryFromKit();

// The exported function `name` of the loaded library; null when no library
// is loaded or it lacks the name.
QFunctionPointer resolve(const char *name);

// Calls the function of the signature `Fn` exported as `name`; 9999 when it
// can't be resolved.
template <typename Fn, typename... Args>
int32_t call(const char *name, Args &&...args)
{
    return PalloxBinding::call<Fn>(resolve(name), std::forward<Args>(args)...);
}

} // namespace KZM

// One wrapper per library function, resolved at every call.
#define PALLOX_KZM_WRAPPER(fn)                                                      \
    template <typename... Args>                                                     \
    inline int32_t fn(Args &&...args)                                               \
    {                                                                               \
        return KZM::call<decltype(::KZM_##fn)>("KZM_" #fn, std::forward<Args>(args)...); \
    }

namespace KZM8ns {
PALLOX_KZM_WRAPPER(Initialize)
PALLOX_KZM_WRAPPER(FontAddDefaultSystemFontFolders)
PALLOX_KZM_WRAPPER(Finalize)
PALLOX_KZM_WRAPPER(GetErrorString)
PALLOX_KZM_WRAPPER(CreateConfiguration)
PALLOX_KZM_WRAPPER(SetAsCurrentConfiguration)
PALLOX_KZM_WRAPPER(CloseConfiguration)
PALLOX_KZM_WRAPPER(SetLongToSetting)
PALLOX_KZM_WRAPPER(SetBoolToSetting)
PALLOX_KZM_WRAPPER(SetStringToSetting)
PALLOX_KZM_WRAPPER(SetFilePathToSetting)
PALLOX_KZM_WRAPPER(ConfigureColorManagement)
PALLOX_KZM_WRAPPER(CreatePdfHandle)
PALLOX_KZM_WRAPPER(CreateMutatorHandle)
PALLOX_KZM_WRAPPER(CreateReportHandle)
PALLOX_KZM_WRAPPER(DeletePdfHandle)
PALLOX_KZM_WRAPPER(DeleteReportHandle)
PALLOX_KZM_WRAPPER(DeleteMutatorHandle)
PALLOX_KZM_WRAPPER(Process)
PALLOX_KZM_WRAPPER(SavePdf)
PALLOX_KZM_WRAPPER(SaveReport)
PALLOX_KZM_WRAPPER(ExportXMLReport)
PALLOX_KZM_WRAPPER(GetMutatorInfo)
PALLOX_KZM_WRAPPER(CreateIterator)
PALLOX_KZM_WRAPPER(StartIteratorFolder)
PALLOX_KZM_WRAPPER(StartIteratorMutator)
PALLOX_KZM_WRAPPER(QueryType)
PALLOX_KZM_WRAPPER(GetIteratorPath)
PALLOX_KZM_WRAPPER(NextIterator)
PALLOX_KZM_WRAPPER(EndIterator)
PALLOX_KZM_WRAPPER(GetReportStatsForReport)
PALLOX_KZM_WRAPPER(BeginGetErrorsWarningsAndFixesFromReport)
PALLOX_KZM_WRAPPER(GetError)
PALLOX_KZM_WRAPPER(GetWarning)
PALLOX_KZM_WRAPPER(GetFix)
PALLOX_KZM_WRAPPER(EndGetErrorsWarningsAndFixes)
PALLOX_KZM_WRAPPER(CollectGarbage)
PALLOX_KZM_WRAPPER(GetLibraryInfo)
PALLOX_KZM_WRAPPER(GetLanguageCount)
PALLOX_KZM_WRAPPER(GetSupportedLanguages)
PALLOX_KZM_WRAPPER(RegisterProgressCallback)
PALLOX_KZM_WRAPPER(RemoveProgressCallback)
PALLOX_KZM_WRAPPER(CreateDocumentHandleFromIterator)
// The library exports this one under a shorter name.
inline int32_t FontRemoveDefaultSystemFontFolders()
{
    return KZM::call<decltype(::KZM_FontRemoveDefaultSystemFolders)>(
        "KZM_FontRemoveDefaultSystemFolders");
}
} // namespace KZM8ns

// Pallox4Helper calls the same names with the version 4 records.
namespace KZM4ns = KZM8ns;

#undef PALLOX_KZM_WRAPPER
