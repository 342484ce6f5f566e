#pragma once
// The records and functions of the preflight library's two interfaces: the
// "KZM_" interface of library versions 8 and 4 and the older
// "CorvanePalloxLibrary_" framework interface. The helper programs resolve
// the functions by name at run time and never link the library; a library
// that stands in for the maker's (the tests build one) includes this header
// and defines the functions, so both sides agree on every signature.
//
// Conventions of both interfaces: integers are 32-bit in native byte order,
// pointers are native, every record begins with its own size in bytes
// (sizeof the record below: the interface documents byte counts for 32-bit
// pointers) and is cleared to zeros before the caller fills the fields it
// names. Nested records are passed by pointer.
#include <cstdint>

extern "C" {

typedef void *KZM_Handle;

// Text encodings of the interfaces.
enum : int32_t {
    KZM_EncodingUTF8 = 100003,
    KZM_EncodingUTF16 = 100004,
};

// Path kinds of a file path record.
enum : int32_t {
    KZM_PathAsSent = 1, // as the client sent it (colon-separated HFS form)
    KZM_PathPosix = 2,
};

// Result codes the helpers rely on.
enum : int32_t {
    KZM_Ok = 0,
    KZM_NoLibrary = 9999,        // no library loaded, or it lacks the function
    KZM_InitSuccessLimit = 2000, // Initialize: up to this value is success...
    KZM_InitAlreadyDone = 6007,  // ...and so is this one
    KZM_NoMoreItems = 2207,      // iteration ended
    KZM_EndOfErrors = 3404,      // item lists ended (errors, warnings, fixes)
    KZM_EndOfWarnings = 3405,
    KZM_EndOfFixes = 3406,
};

// Item types of the library.
enum : int32_t {
    KZM_ItemProfile = 1049601,
    KZM_ItemActionList = 1049602,
    KZM_ItemFolder = 2101247,
};

struct KZS_tagFilePath
{
    int32_t size;
    const char16_t *path;
    int32_t encoding; // KZM_EncodingUTF16
    int32_t kind;     // KZM_PathAsSent or KZM_PathPosix
    int32_t reserved;
};

struct KZS_tagString
{
    int32_t size;
    const char16_t *text;
    int32_t encoding; // KZM_EncodingUTF16
};

// A buffer the library writes into.
struct KZS_tagBuffer
{
    int32_t size;
    void *buffer;
    int32_t length; // usable size in bytes; the size query gets the needed length here
};

struct KZS_tagHost
{
    int32_t size;
    int32_t encoding; // KZM_EncodingUTF16
    const char16_t *productInfo;
    const char16_t *productCode; // "QJ06"
    const char16_t *updateInfo;
    const char16_t *shortProductCode; // "QJ"
    const char16_t *productInfoAgain;
};

// One 8-bit text of an assertion.
struct KZS_tagAssertText
{
    int32_t size;
    const char *text; // Latin-1, `length` bytes
    int32_t length;
};

struct KZS_tagAssert
{
    int32_t size;
    KZS_tagAssertText message;
    KZS_tagAssertText detail;
    int32_t number;
};

typedef void (*KZM_AssertCallback)(const KZS_tagAssert *record);

// Initialisation, version 8 and version 4 (one field shorter).
struct KZS_tagInitV8
{
    int32_t size;
    KZS_tagFilePath *tempFolder;
    KZS_tagHost *host;
    KZM_AssertCallback assertCallback;
    int32_t reserved[5];
};

struct KZS_tagInitV4
{
    int32_t size;
    KZS_tagFilePath *tempFolder;
    KZS_tagHost *host;
    KZM_AssertCallback assertCallback;
    int32_t reserved[4];
};

struct KZS_tagErrorString
{
    int32_t size;
    int32_t code;
    const char *text; // set by the library; Latin-1, zero-terminated
    int32_t reserved1;
    int32_t encoding; // KZM_EncodingUTF8
    int32_t reserved2;
};

struct KZS_tagCreatePdf
{
    int32_t size;
    KZS_tagFilePath *path; // kind 1
    KZM_Handle *document;
    int32_t reserved;
};

struct KZS_tagCreateHandle // mutator (path kind 2) and report (path kind 1)
{
    int32_t size;
    KZS_tagFilePath *path;
    KZM_Handle *handle;
};

struct KZS_tagProcessOptions
{
    int32_t size;
    int32_t options; // 20000000
    int32_t reserved;
};

struct KZS_tagProcess
{
    int32_t size;
    KZM_Handle *document;
    KZM_Handle *report;
    KZS_tagProcessOptions *options;
};

struct KZS_tagSaveReport // SaveReport and ExportXMLReport
{
    int32_t size;
    KZM_Handle *report;
    KZS_tagFilePath *path; // kind 1
};

struct KZS_tagReportStats
{
    int32_t size;
    KZM_Handle *report;
    int32_t errors;
    int32_t warnings;
    int32_t fixes;
    int32_t reserved[2];
};

struct KZS_tagBeginItems
{
    int32_t size;
    KZM_Handle *report;
    int32_t reserved[2];
};

// One report item, version 8 and version 4 (without the last two fields).
struct KZS_tagItemV8
{
    int32_t size;
    int32_t reserved0;
    int32_t actionId; // set by the library
    KZS_tagBuffer *text;
    int32_t encoding; // KZM_EncodingUTF16
    int32_t count;    // set by the library
    int32_t reserved[3];
};

struct KZS_tagItemV4
{
    int32_t size;
    int32_t reserved0;
    int32_t actionId;
    KZS_tagBuffer *text;
    int32_t encoding;
    int32_t count;
    int32_t reserved1;
};

struct KZS_tagItemRequest
{
    int32_t size;
    KZM_Handle *report;
    int32_t index;
    void *item; // KZS_tagItemV8 or KZS_tagItemV4, told apart by its size
};

// Colour management: a profile set and the record, version 8 and 4.
struct KZS_tagProfileSet
{
    int32_t size;
    KZS_tagFilePath *gray;
    KZS_tagFilePath *rgb;
    KZS_tagFilePath *cmyk;
    KZS_tagFilePath *lab;
};

enum : int32_t {
    KZM_ObjectsImages = 1,
    KZM_ObjectsOther = 2,
    KZM_ObjectsAll = 3,
    KZM_IntentObjectDefined = 5410001,
    KZM_IntentRelative = 5410002,
    KZM_IntentAbsolute = 5410003,
    KZM_IntentSaturation = 5410004,
    KZM_IntentPerceptual = 5410005,
    KZM_EngineSystem = 0,
    KZM_EngineAdobe = 2,
    KZM_EngineLittleCMS = 3,
};

struct KZS_tagColorV8
{
    int32_t size;
    int32_t objectType;
    int32_t enabled;
    KZS_tagProfileSet *source;
    int32_t reserved;
    KZS_tagProfileSet *target;
    int32_t renderingIntent;
    int32_t engine;
    int32_t outputIntentOverridesSource;
    int32_t outputIntentOverridesTarget;
};

struct KZS_tagColorV4
{
    int32_t size;
    int32_t objectType;
    int32_t enabled;
    KZS_tagProfileSet *source;
    int32_t reserved;
    KZS_tagProfileSet *target;
    int32_t renderingIntent;
};

struct KZS_tagSaveV8
{
    int32_t size;
    KZM_Handle *document;
    KZS_tagFilePath *path; // kind 1
    int32_t optimise;
    int32_t reserved[6];
    int32_t web;
};

struct KZS_tagSaveV4
{
    int32_t size;
    KZM_Handle *document;
    KZS_tagFilePath *path;
    int32_t reserved[7];
};

struct KZS_tagMutatorInfo
{
    int32_t size;
    int32_t encoding; // KZM_EncodingUTF16
    KZS_tagBuffer *name; // 2048 bytes, 2046 usable; UTF-16 ending with a zero
    int32_t reserved[9];
};

struct KZS_tagGetMutatorInfo
{
    int32_t size;
    KZM_Handle *mutator;
    KZS_tagMutatorInfo *info;
};

// Iteration.
enum : int32_t {
    KZM_IterateFolder = 1,
    KZM_IterateMutators = 2,
    KZM_FolderFilter = 3149823,
};

struct KZS_tagCreateIterator
{
    int32_t size;
    int32_t kind;
    KZM_Handle *iterator;
};

struct KZS_tagStartMutators
{
    int32_t size;
    int32_t database;
    KZM_Handle *iterator;
};

struct KZS_tagStartFolder
{
    int32_t size;
    KZS_tagFilePath *folder; // kind 2
    int32_t filter;          // KZM_FolderFilter
    KZM_Handle *iterator;
};

struct KZS_tagQueryType
{
    int32_t size;
    KZM_Handle *iterator;
    int32_t type; // set by the library
};

struct KZS_tagIteratorPath
{
    int32_t size;
    KZM_Handle *iterator;
    int32_t encoding;     // KZM_EncodingUTF16
    KZS_tagBuffer *path;  // 4096 bytes, 4094 usable; UTF-16 ending with a zero
};

// The "KZM_" functions. Records that differ between versions 8 and 4 are
// passed as void pointers; the library tells them apart by their size.
int32_t KZM_Initialize(void *init);
int32_t KZM_FontAddDefaultSystemFontFolders(void);
int32_t KZM_FontRemoveDefaultSystemFolders(void);
int32_t KZM_Finalize(void);
int32_t KZM_GetErrorString(KZS_tagErrorString *record);
int32_t KZM_CreateConfiguration(KZM_Handle *configuration);
int32_t KZM_SetAsCurrentConfiguration(KZM_Handle *configuration);
int32_t KZM_CloseConfiguration(KZM_Handle *configuration);
int32_t KZM_SetLongToSetting(KZM_Handle *configuration, int32_t setting, int32_t value);
int32_t KZM_SetBoolToSetting(KZM_Handle *configuration, int32_t setting, bool value);
int32_t KZM_SetStringToSetting(KZM_Handle *configuration, int32_t setting,
                               KZS_tagString *value);
int32_t KZM_SetFilePathToSetting(KZM_Handle *configuration, int32_t setting,
                                 KZS_tagFilePath *value);
int32_t KZM_ConfigureColorManagement(KZM_Handle *configuration, void *color);
int32_t KZM_CreatePdfHandle(KZS_tagCreatePdf *record);
int32_t KZM_CreateMutatorHandle(KZS_tagCreateHandle *record);
int32_t KZM_CreateReportHandle(KZS_tagCreateHandle *record);
int32_t KZM_DeletePdfHandle(KZM_Handle *document);
int32_t KZM_DeleteReportHandle(KZM_Handle *report);
int32_t KZM_DeleteMutatorHandle(KZM_Handle *mutator);
int32_t KZM_Process(KZS_tagProcess *record);
int32_t KZM_SavePdf(void *save);
int32_t KZM_SaveReport(KZS_tagSaveReport *record);
int32_t KZM_ExportXMLReport(KZS_tagSaveReport *record);
int32_t KZM_GetMutatorInfo(KZS_tagGetMutatorInfo *record);
int32_t KZM_CreateIterator(KZS_tagCreateIterator *record);
int32_t KZM_StartIteratorFolder(KZS_tagStartFolder *record);
int32_t KZM_StartIteratorMutator(KZS_tagStartMutators *record);
int32_t KZM_QueryType(KZS_tagQueryType *record);
int32_t KZM_GetIteratorPath(KZS_tagIteratorPath *record);
int32_t KZM_NextIterator(KZM_Handle *iterator);
int32_t KZM_EndIterator(KZM_Handle *iterator);
int32_t KZM_GetReportStatsForReport(KZS_tagReportStats *record);
int32_t KZM_BeginGetErrorsWarningsAndFixesFromReport(KZS_tagBeginItems *record);
int32_t KZM_GetError(KZS_tagItemRequest *record);
int32_t KZM_GetWarning(KZS_tagItemRequest *record);
int32_t KZM_GetFix(KZS_tagItemRequest *record);
int32_t KZM_EndGetErrorsWarningsAndFixes(KZM_Handle *report);
int32_t KZM_CollectGarbage(void);
int32_t KZM_GetLibraryInfo(void *record);
int32_t KZM_GetLanguageCount(int32_t *count);
int32_t KZM_GetSupportedLanguages(void *record);
int32_t KZM_RegisterProgressCallback(void *callback);
int32_t KZM_RemoveProgressCallback(void *callback);
int32_t KZM_CreateDocumentHandleFromIterator(void *record);

// ---------------------------------------------------------------------------
// The older framework interface ("CorvanePalloxLibrary_"). Every text is
// UTF-16 passed with the encoding code KZM_EncodingUTF8 (100003), as that
// interface documents it; its paths are in the colon-separated HFS form.

struct CPL_tagPath
{
    int32_t size;
    const char16_t *path;
    int32_t encoding;
};

struct CPL_tagOpenPdf
{
    int32_t size;
    CPL_tagPath *path;
    KZM_Handle *document;
    int32_t reserved[2];
};

struct CPL_tagOpenReport
{
    int32_t size;
    CPL_tagPath *path;
    KZM_Handle *report;
};

struct CPL_tagClose
{
    int32_t size;
    KZM_Handle *handle;
};

struct CPL_tagErrorString
{
    int32_t size;
    int32_t code;
    char *buffer;   // the library writes UTF-8 ending with a zero byte
    int32_t length; // 1023 usable bytes
    int32_t encoding;
    int32_t reserved[2];
};

struct CPL_tagHost
{
    int32_t size;
    int32_t encoding;
    int32_t reserved1[2];
    const char16_t *host;
    int32_t reserved2[2];
};

struct CPL_tagInit
{
    int32_t size;
    int32_t encoding;
    int32_t version; // 500
    const char16_t *tempFolder;
    const char16_t *const *fontFolders; // one path and a null entry
    CPL_tagHost *host;
    int32_t flag; // 1
    const char16_t *languageFolder;
    const char16_t *xyzProfile;
    int32_t reserved;
};

struct CPL_tagUserInfo
{
    int32_t size;
    int32_t encoding;
    const char16_t *userName;
    const char16_t *companyName;
    int32_t reserved1[10];
    const char16_t *email; // the fifteenth field
    int32_t reserved2[2];
};

struct CPL_tagTrelvicStart
{
    int32_t size;
    int32_t encoding;
    int32_t a; // 1
    int32_t b; // 0
    int32_t c; // 1
    int32_t reserved[2];
    int32_t history; // 4000011 remove the editing history, else 4000010
};

struct CPL_tagIccProfiles
{
    int32_t size;
    const char16_t *graySource;
    const char16_t *grayTarget;
    const char16_t *rgbSource;
    const char16_t *rgbTarget;
    const char16_t *cmykSource;
    const char16_t *cmykTarget;
    const char16_t *labSource;
    const char16_t *labTarget;
    int32_t encoding;
};

struct CPL_tagAdditionalInfo
{
    int32_t size;
    int32_t kind; // 7000001
    int32_t flag; // 1
    int32_t reserved[6];
};

struct CPL_tagProcessOptions
{
    int32_t size;
    int32_t options; // 20000000
    int32_t reserved;
};

struct CPL_tagProcessExtra
{
    int32_t size;
    int32_t reserved;
};

struct CPL_tagProcess
{
    int32_t size;
    KZM_Handle *document;
    CPL_tagPath *reportPath;
    KZM_Handle *report;
    CPL_tagPath *outputPath;
    KZM_Handle *output;
    CPL_tagProcessOptions *options;
    CPL_tagProcessExtra *extra;
};

struct CPL_tagReportStats
{
    int32_t size;
    KZM_Handle *report;
    int32_t errors;
    int32_t warnings;
    int32_t fixes;
};

struct CPL_tagItem
{
    int32_t size;
    int32_t reserved0;
    int32_t actionId; // set by the library
    char16_t *buffer;
    int32_t length; // 1023
    int32_t encoding;
    int32_t count; // set by the library
    int32_t reserved1;
};

struct CPL_tagItemRequest
{
    int32_t size;
    KZM_Handle *report;
    CPL_tagItem *item;
    int32_t index;
};

enum : int32_t {
    CPL_ItemErrors = 10000000,
    CPL_ItemWarnings = 10000001,
    CPL_ItemFixes = 10000002,
    CPL_EndOfErrors = 7055, // item lists ended
    CPL_EndOfWarnings = 7056,
    CPL_EndOfFixes = 7057,
};

int32_t CorvanePalloxLibrary_InitializeEx(CPL_tagInit *record);
int32_t CorvanePalloxLibrary_GetErrorString(CPL_tagErrorString *record);
int32_t CorvanePalloxLibrary_SetLanguageCode(const char16_t *code, int32_t encoding);
int32_t CorvanePalloxLibrary_SetUnitCode(int32_t unit);
int32_t CorvanePalloxLibrary_GetProfileCount(void *reserved, int32_t *count, int32_t encoding);
int32_t CorvanePalloxLibrary_GetActionCount(void *reserved, int32_t *count, int32_t encoding);
int32_t CorvanePalloxLibrary_GetProfileName(void *reserved, int32_t index, char16_t *buffer,
                                            int32_t *length, int32_t encoding);
int32_t CorvanePalloxLibrary_GetActionName(void *reserved, int32_t index, char16_t *buffer,
                                           int32_t *length, int32_t encoding);
int32_t CorvanePalloxLibrary_SetProfileFromFile(const char16_t *path, int32_t index,
                                                int32_t encoding);
int32_t CorvanePalloxLibrary_SetActionFromFile(const char16_t *path, int32_t index,
                                               int32_t encoding);
int32_t CorvanePalloxLibrary_SetProfileNone(void);
int32_t CorvanePalloxLibrary_SetActionNone(void);
int32_t CorvanePalloxLibrary_SetTrelvicUserInfo(CPL_tagUserInfo *record);
int32_t CorvanePalloxLibrary_SetTrelvicWFParams(CPL_tagTrelvicStart *record);
int32_t CorvanePalloxLibrary_SetTrelvicWFDefaultParams(void);
int32_t CorvanePalloxLibrary_StopTrelvicWF(void);
int32_t CorvanePalloxLibrary_SetICCProfiles(CPL_tagIccProfiles *record);
int32_t CorvanePalloxLibrary_SetColorManagementStatus(int32_t enabled);
int32_t CorvanePalloxLibrary_SetAdditionalProcessInfo(CPL_tagAdditionalInfo *record);
int32_t CorvanePalloxLibrary_ProcessEx(CPL_tagProcess *record);
int32_t CorvanePalloxLibrary_OpenPDFDocument(CPL_tagOpenPdf *record);
int32_t CorvanePalloxLibrary_ClosePDFDocument(CPL_tagClose *record);
int32_t CorvanePalloxLibrary_OpenReportDocument(CPL_tagOpenReport *record);
int32_t CorvanePalloxLibrary_CloseReportDocument(CPL_tagClose *record);
int32_t CorvanePalloxLibrary_GetReportStatsForReport(CPL_tagReportStats *record);
int32_t CorvanePalloxLibrary_BeginGetErrorsWarningsAndFixesFromReport(KZM_Handle *report);
int32_t CorvanePalloxLibrary_EndGetErrorsWarningsAndFixes(KZM_Handle *report);
int32_t CorvanePalloxLibrary_GetError(CPL_tagItemRequest *record);
int32_t CorvanePalloxLibrary_GetWarning(CPL_tagItemRequest *record);
int32_t CorvanePalloxLibrary_GetFix(CPL_tagItemRequest *record);

} // extern "C"
