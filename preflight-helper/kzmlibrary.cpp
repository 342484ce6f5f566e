/*
 * Locates the preflight library, loads it and prepares it for use, keeping the outcome in one
 * state object for the whole process. The first call to checkCorvaneLibrary or resolve runs
 * search; later calls reuse its result, even a failed one. The function wrappers reach the library
 * through resolve. InitializeLibrary reads its product texts from the current parameters and needs
 * the temporary folder to exist, so it belongs after makeTempFolder and inside a command. Failing
 * codes go back to the parent through commandCorvaneError.
 */
#include "preflight-helper/kzmlibrary.h"

#include "preflight-helper/helperfolder.h"
#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/librarybinding.h"
#include "preflight-helper/palloxplatform.h"
#include "preflight-helper/protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <exception>
#include <memory>

namespace KZM {

namespace {

struct LibraryState : PalloxBinding::LoadedLibrary
{
    std::unique_ptr<QLibrary> xerces; // the kit's parser library, kept loaded
    QString templatesPath;
    bool fromKit = false;
    int variant = 8;
};

LibraryState &state()
{
    static LibraryState s_state;
    return s_state;
}

void search(int variant)
{
    LibraryState &s = state();
    // Set before the work starts, so a search that finds nothing is not repeated by each later
    // resolve.
    s.alreadyTriedToLoad = true;
    s.variant = variant;
    s.loadCode = 0;
    s.loadMessage = QStringLiteral("No Error");
    QString libraryPath;
    QStringList lookedIn; // for the message when nothing is found
    QDir base(QCoreApplication::applicationDirPath());
    base.cdUp();
    const QString kit = base.absoluteFilePath(QStringLiteral("Customization/PalloxLibrarySDK"));
    try {
        QString resources;
        QString templates;
        if (variant == 8)
            lookedIn.append(kit);
        // For variant 8 an existing kit folder settles the choice: neither the installed
        // application nor the program's own folder is looked at, even if the library file is
        // missing from the kit.
        if (variant == 8 && QFileInfo(kit).isDir()) {
            s.fromKit = true;
            const QString canonical = QFileInfo(kit).canonicalFilePath();
            libraryPath = canonical + QStringLiteral("/libPalloxLibraryAB");
            resources = kit + QStringLiteral("/Resources");
            templates = resources + QStringLiteral("/ReportTemplates/PalloxLibrary");
        } else {
            const QString name = QString::fromLatin1(PalloxPlatform::kServerAppName);
            lookedIn.append(QStringLiteral("the application '%1' (%2%3)")
                                .arg(name, QString::fromLatin1(PalloxPlatform::kMonitorBundleId),
                                     variant == 4 ? QStringLiteral(", ")
                                             + QString::fromLatin1(PalloxPlatform::kServerBundleId)
                                                  : QString()));
            QString app = PalloxPlatform::findApplicationBundle(
                QString::fromLatin1(PalloxPlatform::kMonitorBundleId), name);
            // Variant 4 accepts a second bundle id when the first finds nothing; variant 8 stops
            // after the first.
            if (app.isEmpty() && variant == 4)
                app = PalloxPlatform::findApplicationBundle(
                    QString::fromLatin1(PalloxPlatform::kServerBundleId), name);
            if (!app.isEmpty()) {
                libraryPath = app + QStringLiteral("/Contents/MacOS/libPalloxLibraryAB");
                resources = app + QStringLiteral("/Contents/Resources");
                templates = resources + QStringLiteral("/Report Templates");
            }
        }
        if (!resources.isEmpty()) {
            // templatesPath stays empty unless the folder exists.
            if (QFileInfo(templates).isDir())
                s.templatesPath = QFileInfo(templates).canonicalFilePath();
            PalloxBinding::addProfileFolders(resources + QStringLiteral("/ICC"));
        }
    } catch (const std::exception &) {
        // The search goes on with what was found so far.
    }
    // Without a kit, a library in the program's own folder replaces the path found in the
    // application. Templates and ICC folders found there stay in use, so they can come from a
    // different place than the library.
    if (!s.fromKit) {
        const QString own = base.absoluteFilePath(QStringLiteral("Resources/Pallox4/Frameworks"));
        // The library file carries the platform's suffix ("libPalloxLibraryAB.so").
        const QString entry = own + QStringLiteral("/libPalloxLibraryAB");
        lookedIn.append(own);
        if (QFileInfo(own).isDir() && QFileInfo::exists(entry + QStringLiteral(".so"))
            && QLibrary::isLibrary(entry + QStringLiteral(".so")))
            libraryPath = entry;
    }
    if (s.fromKit) {
        // This runs ahead of s.load so that the parser library is already in the process when the
        // preflight library is loaded. A failed load here does not stop the search.
        s.xerces = std::make_unique<QLibrary>(QFileInfo(kit).canonicalFilePath()
                                              + QStringLiteral("/libxerces-c.28.0"));
        s.xerces->load();
    }
    s.load(libraryPath, lookedIn);
}

} // namespace

bool checkCorvaneLibrary(int variant)
{
    if (!state().alreadyTriedToLoad)
        search(variant);
    return state().library != nullptr;
}

bool checkCorvaneLibrary()
{
    // Before any search the stored variant is the default 8, so a variant 4 program has to call
    // loadPalloxLibrary(4) before anything that resolves a function.
    return checkCorvaneLibrary(state().variant);
}

bool Load(qint32 &code, QString &message, int variant)
{
    // The check must come first, since it may run the search that sets the code and message.
    const bool loaded = checkCorvaneLibrary(variant);
    code = state().loadCode;
    message = state().loadMessage;
    return loaded;
}

void loadPalloxLibrary(int variant)
{
    checkCorvaneLibrary(variant);
    state().writeStartupReply();
}

int variant()
{
    return state().variant;
}

QString templatesPath()
{
    return state().templatesPath;
}

bool libraryFromKit()
{
    return state().fromKit;
}

QFunctionPointer resolve(const char *name)
{
    // Makes a wrapper call usable without an explicit load. With no library the result is null and
    // the wrapper returns 9999.
    checkCorvaneLibrary();
    return state().resolve(name);
}

namespace {

// The assertion callback given to the library: two unsolicited lines.
void callAssert(const KZS_tagAssert *record)
{
    if (!record)
        return;
    const auto text = [](const KZS_tagAssertText &t) {
        // The length is passed along, so the text need not end with a zero byte; a null or empty
        // text becomes an empty string.
        return t.text && t.length > 0 ? QString::fromLatin1(t.text, t.length) : QString();
    };
    PalloxProtocol::writeLine(QStringLiteral("CorvaneAssert: ") + text(record->message));
    PalloxProtocol::writeLine(QStringLiteral("\t") + QString::number(record->number)
                              + QStringLiteral(": ") + text(record->detail));
}

bool initSucceeded(qint32 code)
{
    // Success is a range plus one special code, so a non-zero result may still be fine.
    // InitializeLibrary therefore returns a plain 0 on success instead of the library's own code.
    return code <= KZM_InitSuccessLimit || code == KZM_InitAlreadyDone;
}

} // namespace

qint32 InitializeLibrary()
{
    LibraryState &s = state();
    if (s.initialized)
        return 0;
    const QString productInfo = PalloxProtocol::parameter(QStringLiteral("ProductInfo"));
    const QString updateInfo = PalloxProtocol::parameter(QStringLiteral("UpdateInfo"));
    const QString productCode = QStringLiteral("QJ06");
    const QString shortCode = QStringLiteral("QJ");
    // Takes the string by reference, so the pointer leads into the caller's variable and not into
    // a temporary. The four texts are locals of this function and outlive the Initialize call.
    const auto utf16 = [](const QString &text) {
        return reinterpret_cast<const char16_t *>(text.utf16());
    };
    KZS_tagHost host{};
    host.size = int32_t(sizeof(host));
    host.encoding = KZM_EncodingUTF16;
    host.productInfo = utf16(productInfo);
    host.productCode = utf16(productCode);
    host.updateInfo = utf16(updateInfo);
    host.shortProductCode = utf16(shortCode);
    host.productInfoAgain = utf16(productInfo);
    PalloxFilePath temp;
    // Like the texts, `temp` must stay in scope until Initialize returns, because the init record
    // points at its path record.
    temp.set(PalloxHelperFolder::tempPath(), KZM_PathPosix);
    qint32 result;
    // The two versions differ in the layout of the init record, so the variant must match the
    // loaded library. The host record is shared.
    if (s.variant == 4) {
        KZS_tagInitV4 init{};
        init.size = int32_t(sizeof(init));
        init.tempFolder = temp.record();
        init.host = &host;
        init.assertCallback = &callAssert;
        result = KZM4ns::Initialize(static_cast<void *>(&init));
    } else {
        KZS_tagInitV8 init{};
        init.size = int32_t(sizeof(init));
        init.tempFolder = temp.record();
        init.host = &host;
        init.assertCallback = &callAssert;
        result = KZM8ns::Initialize(static_cast<void *>(&init));
    }
    if (!initSucceeded(result))
        return result;
    result = KZM8ns::FontAddDefaultSystemFontFolders();
    if (!initSucceeded(result))
        return result;
    // Set only after both steps succeeded. If adding the font folders fails, the next call runs
    // Initialize again, and initSucceeded accepts KZM_InitAlreadyDone for that case.
    s.initialized = true;
    return 0;
}

void commandCorvaneError(qint32 code)
{
    KZS_tagErrorString record{};
    record.size = int32_t(sizeof(record));
    record.code = code;
    record.encoding = KZM_EncodingUTF8;
    // If the function can't be resolved the result is 9999, so the parent still gets an error
    // reply with the original code and the fallback text.
    const qint32 result = KZM8ns::GetErrorString(&record);
    if (result == 0 && record.text)
        PalloxProtocol::commandError(code, QString::fromLatin1(record.text));
    else
        PalloxProtocol::commandError(code, QStringLiteral("unknown Corvane Library Error"));
}

} // namespace KZM
