#pragma once
#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/palloxrecords.h"

#include <QString>
#include <memory>

// The library facade: what differs between the version 8 and version 4
// interfaces (the colour-management record and the save record) behind one
// class family. A preflight run owns its facade; one thread uses it.
class VirtualKZM
{
public:
    virtual ~VirtualKZM() = default;
    // Sets the enabled flag (object type) of the images record (`other`
    // false) or of the other-objects record.
    virtual void setCMEnabled(bool enabled, bool other);
    virtual void setCMObjectType(int32_t type, bool other);
    // Both records to their initial values.
    virtual void initeColorManagement();
    // Both records from the parameters.
    virtual void getCMParameters();
    // ConfigureColorManagement with the chosen record; the library result.
    virtual qint32 configureColorManagement(KZM_Handle *configuration, bool other);
    // SavePdf of the document to `path` (as sent); the library result.
    virtual qint32 savePDF(const QString &path, KZM_Handle *document,
                           const QString &optimisation);

    // The build's facade (8 or 4).
    static std::unique_ptr<VirtualKZM> create(int variant);
};

// One colour-management record's profiles: two sets over eight path records.
struct PalloxProfileSets
{
    KZS_tagProfileSet source{};
    KZS_tagProfileSet target{};
    PalloxFilePath paths[8]; // gray, RGB, CMYK, Lab sources, then targets

    void reset();
    // Fills the sets from the eight ICC keys with the suffix ("" or "2").
    void read(const QString &suffix);
};

// What both interface versions do alike with their two colour-management
// records (images, other objects).
template <typename Record>
class KZMColorFacade : public VirtualKZM
{
public:
    KZMColorFacade();
    void setCMEnabled(bool enabled, bool other) override;
    void setCMObjectType(int32_t type, bool other) override;
    void initeColorManagement() override;
    qint32 configureColorManagement(KZM_Handle *configuration, bool other) override;

protected:
    // The profiles, rendering intents and enabled flags of both records.
    void readCommonParameters();

    Record m_records[2]{}; // images, other objects
    PalloxProfileSets m_sets[2];
};

class KZM8 : public KZMColorFacade<KZS_tagColorV8>
{
public:
    void getCMParameters() override;
    qint32 savePDF(const QString &path, KZM_Handle *document,
                   const QString &optimisation) override;
};

class KZM4 : public KZMColorFacade<KZS_tagColorV4>
{
public:
    void getCMParameters() override;
    qint32 savePDF(const QString &path, KZM_Handle *document,
                   const QString &optimisation) override;
};

namespace PalloxColor {
// The rendering intent and colour engine values of the parameter texts.
int32_t renderingIntent(const QString &value);
int32_t engine(const QString &value);
} // namespace PalloxColor
