#include "preflight-helper/librarybinding.h"

#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/palloxplatform.h"
#include "preflight-helper/protocol.h"

#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringList>

namespace PalloxBinding {

void LoadedLibrary::load(const QString &path, const QStringList &lookedIn)
{
    loadCode = 1;
    if (path.isEmpty()) {
        loadMessage = QStringLiteral("Failed to load Pallox library: none was found (looked in %1)")
                          .arg(lookedIn.isEmpty() ? QStringLiteral("no place") : lookedIn.join(QStringLiteral("; ")));
        return;
    }
    auto candidate = std::make_unique<QLibrary>(path);
    if (candidate->load()) {
        library = std::move(candidate);
        loadCode = 0;
        return;
    }
    loadMessage = QStringLiteral("Failed to load Pallox library: ") + path;
}

void LoadedLibrary::writeStartupReply() const
{
    PalloxProtocol::setCommandKey(QStringLiteral("Startup"));
    if (library)
        PalloxProtocol::commandDone();
    else
        PalloxProtocol::commandError(loadCode, loadMessage);
}

QFunctionPointer LoadedLibrary::resolve(const char *name) const
{
    return library ? library->resolve(name) : nullptr;
}

void addProfileFolders(const QString &iccFolder)
{
    ICCProfileLib &profiles = PalloxIcc::profiles();
    if (QFileInfo(iccFolder).isDir())
        profiles.AddProfilesPath(QFileInfo(iccFolder).canonicalFilePath());
    const QString support = PalloxPlatform::applicationSupportFolder(false);
    if (!support.isEmpty()) {
        const QString adobe = support + QStringLiteral("/Adobe/Color/Profiles");
        profiles.AddProfilesPath(adobe);
        profiles.AddProfilesPath(adobe + QStringLiteral("/Recommended"));
    }
    using PalloxPlatform::Domain;
    for (Domain domain : {Domain::Local, Domain::System, Domain::Network, Domain::User})
        profiles.AddProfilesPath(PalloxPlatform::colorProfilesFolder(domain));
}

QString languageCode(const QString &language)
{
    static const QList<QPair<QString, QString>> s_codes = {
        {QStringLiteral("German"), QStringLiteral("deDE")},
        {QStringLiteral("French"), QStringLiteral("frFR")},
        {QStringLiteral("Spanish"), QStringLiteral("esES")},
        {QStringLiteral("Italian"), QStringLiteral("itIT")},
        {QStringLiteral("Japanese"), QStringLiteral("jaJA")},
    };
    for (const auto &code : s_codes) {
        if (code.first == language)
            return code.second;
    }
    return QStringLiteral("enUS");
}

int32_t unitCode(const QString &units)
{
    static const QStringList s_units = {QStringLiteral("Picas"), QStringLiteral("Inches"),
                                        QStringLiteral("Centimeters"),
                                        QStringLiteral("Millimeters")};
    const qsizetype index = s_units.indexOf(units);
    return index < 0 ? 1 : int32_t(index) + 2;
}

} // namespace PalloxBinding
