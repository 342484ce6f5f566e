#pragma once
#include "preflight-helper/palloxrecords.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// A file path record of the library interface with the text it points at.
// The record points into this object: keep the object in place while the
// library may read the record.
class PalloxFilePath
{
public:
    PalloxFilePath() = default;
    PalloxFilePath(const PalloxFilePath &) = delete;
    PalloxFilePath &operator=(const PalloxFilePath &) = delete;

    void set(const QString &path, int32_t kind);
    KZS_tagFilePath *record() { return &m_record; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    KZS_tagFilePath m_record{};
};

// One installed ICC profile: its file, colour space and description, read
// from the profile header, tag table and description tag only.
class ICCProfile
{
public:
    explicit ICCProfile(const QString &path);
    // Reads the colour space and the description ("desc" or the first
    // record of "mluc"); true when both were read.
    bool Open();
    QString path() const { return m_file.fileName(); }
    QString colorSpace() const { return QString::fromLatin1(m_colorSpace, 4); }
    QString name() const { return m_name; }

private:
    QFile m_file;
    char m_colorSpace[5] = {0, 0, 0, 0, 0};
    QString m_name;
};

// The ICC profiles installed on the machine, in the order their folders
// were added. One thread (the helper's) uses it.
class ICCProfileLib
{
public:
    ICCProfileLib() = default;
    explicit ICCProfileLib(const QStringList &folders);
    ~ICCProfileLib();
    ICCProfileLib(const ICCProfileLib &) = delete;
    ICCProfileLib &operator=(const ICCProfileLib &) = delete;

    // Adds the readable profiles of one folder (files only, no links, no
    // sub-folders, by name); returns how many were added.
    int AddProfilesPath(const QString &folder);
    // The profiles whose colour space is `code` ("GRAY", "RGB ", "CMYK",
    // "Lab "), in list order; the list keeps owning them.
    QList<ICCProfile *> GetCSProfiles(const QString &code) const;
    // The first profile whose description is `name`, or none.
    ICCProfile *FindProfile(const QString &name) const;
    void Clear();
    int count() const { return int(m_profiles.size()); }

private:
    QList<ICCProfile *> m_profiles; // owned
};

namespace PalloxIcc {

// The helper's list of installed profiles, filled by the library search.
ICCProfileLib &profiles();

// "%1=Data", one "ICCProfile=" line per profile, "%1=Done".
void listICCProfiles(const QList<ICCProfile *> &profiles);
// The four list commands; true when `command` was one of them.
bool dispatchListCommand(const QString &command);

// Fills `record` from the ICC value reference of the parameter `key`: a
// "Name:" value found among the profiles as a POSIX path (kind 2), a
// "Path:" value as sent (kind 1). False (record untouched) otherwise.
bool getICCProfilePath(PalloxFilePath &record, const QString &key);

} // namespace PalloxIcc
