/*
 * Reads names and colour spaces out of ICC profile files and answers list commands and parameter
 * lookups from them. AddProfilesPath opens each file of a folder and keeps those that
 * ICCProfile::Open could parse; the shared list behind profiles() then serves dispatchListCommand
 * and getICCProfilePath. Folders must be added before a list command or a "Name:" lookup can find
 * anything. Files are closed again after parsing, so the list holds only paths and texts.
 */
#include "preflight-helper/iccprofilelib.h"

#include "preflight-helper/protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

void PalloxFilePath::set(const QString &path, int32_t kind)
{
    // The text is stored first because the record points into m_path's own buffer, not into the
    // caller's string. A second call replaces that buffer, so a pointer taken from the record
    // earlier must not be used any more.
    m_path = path;
    m_record = KZS_tagFilePath{};
    m_record.size = int32_t(sizeof(KZS_tagFilePath));
    m_record.path = reinterpret_cast<const char16_t *>(m_path.utf16());
    m_record.encoding = KZM_EncodingUTF16;
    m_record.kind = kind;
}

namespace {

// Limits of the description tag, as the profile formats define them.
constexpr quint32 kMaxDescChars = 256;
constexpr quint32 kMaxMlucBytes = 512;
constexpr quint32 kMlucHeaderBytes = 28;

bool readU32(QFile &file, quint32 &value)
{
    uchar bytes[4];
    if (file.read(reinterpret_cast<char *>(bytes), 4) != 4)
        return false;
    value = qFromBigEndian<quint32>(bytes);
    return true;
}

bool skip(QFile &file, qint64 count)
{
    return file.seek(file.pos() + count);
}

} // namespace

ICCProfile::ICCProfile(const QString &path) : m_file(path) {}

bool ICCProfile::Open()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    // Each exit after a successful open goes through this, so no file handle stays open for a
    // listed or rejected profile.
    const auto done = [this](bool ok) {
        m_file.close();
        return ok;
    };
    if (!m_file.seek(16) || m_file.read(m_colorSpace, 4) != 4)
        return done(false);
    quint32 tagCount = 0;
    // The tag count sits at byte 128, right after the header. Entries of 12 bytes follow
    // (signature, offset, size), so entry i starts at 132 + 12 * i.
    if (!m_file.seek(128) || !readU32(m_file, tagCount))
        return done(false);
    quint32 descOffset = 0;
    quint32 descSize = 0;
    for (quint32 i = 0; i < tagCount; ++i) {
        char signature[4];
        if (m_file.read(signature, 4) != 4)
            return done(false);
        if (qstrncmp(signature, "desc", 4) == 0) {
            if (!readU32(m_file, descOffset) || !readU32(m_file, descSize))
                return done(false);
            break;
        }
        // Steps over the offset and size of a tag that isn't wanted, to land on the next
        // signature.
        if (!skip(m_file, 8))
            return done(false);
    }
    // Both stay 0 when the table has no "desc" entry, and the profile is then rejected. The offset
    // counts from the start of the file.
    if (descOffset == 0 || descSize == 0 || !m_file.seek(descOffset))
        return done(false);
    char type[4];
    if (m_file.read(type, 4) != 4)
        return done(false);
    if (qstrncmp(type, "desc", 4) == 0) {
        quint32 count = 0;
        if (!skip(m_file, 4) || !readU32(m_file, count) || count > kMaxDescChars)
            return done(false);
        const QByteArray text = m_file.read(count);
        if (text.isEmpty())
            return done(false);
        // The count includes the closing zero byte, which is dropped: a count of 5 for "sRGB"
        // gives four characters.
        m_name = QString::fromLatin1(text.left(text.size() - 1));
        return done(true);
    }
    if (qstrncmp(type, "mluc", 4) == 0) {
        quint32 length = 0;
        quint32 offset = 0;
        // Four type bytes plus 16 skipped lead to byte 20 of the tag, where the first record's
        // length and offset stand; reading them ends at byte 28. The offset counts from the tag
        // start, so 28 skips nothing and 40 skips 12. The lower bound must be tested before the
        // subtraction, which would wrap around in unsigned arithmetic.
        if (!skip(m_file, 16) || !readU32(m_file, length) || length > kMaxMlucBytes
            || !readU32(m_file, offset) || offset < kMlucHeaderBytes
            || !skip(m_file, offset - kMlucHeaderBytes))
            return done(false);
        const QByteArray bytes = m_file.read(length);
        if (quint32(bytes.size()) != length)
            return done(false);
        QString name;
        // The text is big-endian UTF-16: bytes 0x00 0x41 become "A". An odd last byte is ignored.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            name.append(QChar(char16_t((uchar(bytes.at(i)) << 8) | uchar(bytes.at(i + 1)))));
        m_name = name;
        return done(true);
    }
    return done(false);
}

ICCProfileLib::ICCProfileLib(const QStringList &folders)
{
    for (const QString &folder : folders)
        AddProfilesPath(folder);
}

ICCProfileLib::~ICCProfileLib()
{
    Clear();
}

int ICCProfileLib::AddProfilesPath(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Readable | QDir::NoSymLinks, QDir::Name);
    int added = 0;
    for (const QFileInfo &entry : entries) {
        auto profile = std::make_unique<ICCProfile>(entry.absoluteFilePath());
        if (profile->Open()) {
            // Ownership passes from the unique_ptr to the list here; Clear deletes the objects.
            // Nothing checks for duplicates, so a folder added twice lists its profiles twice.
            m_profiles.append(profile.release());
            ++added;
        }
    }
    return added;
}

QList<ICCProfile *> ICCProfileLib::GetCSProfiles(const QString &code) const
{
    QList<ICCProfile *> found;
    for (ICCProfile *profile : m_profiles) {
        if (profile->colorSpace() == code)
            found.append(profile);
    }
    return found;
}

ICCProfile *ICCProfileLib::FindProfile(const QString &name) const
{
    for (ICCProfile *profile : m_profiles) {
        if (profile->name() == name)
            return profile;
    }
    return nullptr;
}

// Pointers handed out by GetCSProfiles and FindProfile dangle after this.
void ICCProfileLib::Clear()
{
    qDeleteAll(m_profiles);
    m_profiles.clear();
}

namespace PalloxIcc {

ICCProfileLib &profiles()
{
    static ICCProfileLib s_profiles;
    return s_profiles;
}

void listICCProfiles(const QList<ICCProfile *> &list)
{
    PalloxProtocol::commandData();
    for (const ICCProfile *profile : list)
        PalloxProtocol::writeLine(QStringLiteral("ICCProfile=") + profile->name());
    PalloxProtocol::commandDone();
}

bool dispatchListCommand(const QString &command)
{
    // The codes are compared with all four header bytes, so the trailing space in "RGB " and "Lab
    // " is needed for a match.
    static const QList<QPair<QString, QString>> s_commands = {
        {QStringLiteral("ListGrayProfiles"), QStringLiteral("GRAY")},
        {QStringLiteral("ListRGBProfiles"), QStringLiteral("RGB ")},
        {QStringLiteral("ListCMYKProfiles"), QStringLiteral("CMYK")},
        {QStringLiteral("ListLabProfiles"), QStringLiteral("Lab ")},
    };
    for (const auto &entry : s_commands) {
        if (entry.first == command) {
            listICCProfiles(profiles().GetCSProfiles(entry.second));
            return true;
        }
    }
    return false;
}

bool getICCProfilePath(PalloxFilePath &record, const QString &key)
{
    const QString value = PalloxProtocol::parameter(key);
    if (value.startsWith(QLatin1String("Name:"))) {
        // The text after the five characters of "Name:" must equal the description exactly,
        // including case. The record is set only after a hit, which keeps it untouched on failure.
        const ICCProfile *profile = profiles().FindProfile(value.mid(5));
        if (!profile)
            return false;
        record.set(QFileInfo(profile->path()).absoluteFilePath(), KZM_PathPosix);
        return true;
    }
    if (value.startsWith(QLatin1String("Path:"))) {
        record.set(value.mid(5), KZM_PathAsSent);
        return true;
    }
    return false;
}

} // namespace PalloxIcc
