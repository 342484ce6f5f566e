#include "preflight-helper/kzmfacade.h"

#include "preflight-helper/kzmlibrary.h"
#include "preflight-helper/protocol.h"

namespace {

QString param(const char *key, const QString &suffix = QString())
{
    return PalloxProtocol::parameter(QLatin1String(key) + suffix);
}

int32_t isTrue(const QString &value)
{
    return value == QLatin1String("True") ? 1 : 0;
}

} // namespace

namespace PalloxColor {

int32_t renderingIntent(const QString &value)
{
    if (value == QLatin1String("RelativeColorimetric"))
        return KZM_IntentRelative;
    if (value == QLatin1String("AbsoluteColorimetric"))
        return KZM_IntentAbsolute;
    if (value == QLatin1String("Saturation"))
        return KZM_IntentSaturation;
    if (value == QLatin1String("Perceptual"))
        return KZM_IntentPerceptual;
    return KZM_IntentObjectDefined;
}

int32_t engine(const QString &value)
{
    if (value == QLatin1String("LittleCMS"))
        return KZM_EngineLittleCMS;
    if (value == QLatin1String("Adobe"))
        return KZM_EngineAdobe;
    return KZM_EngineSystem;
}

} // namespace PalloxColor

void VirtualKZM::setCMEnabled(bool, bool) {}
void VirtualKZM::setCMObjectType(int32_t, bool) {}
void VirtualKZM::initeColorManagement() {}
void VirtualKZM::getCMParameters() {}

qint32 VirtualKZM::configureColorManagement(KZM_Handle *, bool)
{
    return 0;
}

qint32 VirtualKZM::savePDF(const QString &, KZM_Handle *, const QString &)
{
    return 0;
}

std::unique_ptr<VirtualKZM> VirtualKZM::create(int variant)
{
    if (variant == 4)
        return std::make_unique<KZM4>();
    return std::make_unique<KZM8>();
}

void PalloxProfileSets::reset()
{
    source = KZS_tagProfileSet{};
    target = KZS_tagProfileSet{};
    source.size = target.size = int32_t(sizeof(KZS_tagProfileSet));
}

void PalloxProfileSets::read(const QString &suffix)
{
    static const char *const s_keys[8] = {
        "IccGraySource", "IccRGBSource", "IccCMYKSource", "IccLabSource",
        "IccGrayTarget", "IccRGBTarget", "IccCMYKTarget", "IccLabTarget",
    };
    KZS_tagFilePath **fields[8] = {&source.gray, &source.rgb, &source.cmyk, &source.lab,
                                  &target.gray, &target.rgb, &target.cmyk, &target.lab};
    for (int i = 0; i < 8; ++i) {
        const bool found =
            PalloxIcc::getICCProfilePath(paths[i], QLatin1String(s_keys[i]) + suffix);
        *fields[i] = found ? paths[i].record() : nullptr;
    }
}

namespace {

// Fills the fields both record versions share from the parameters.
template <typename Record>
void readCommon(Record &record, PalloxProfileSets &sets, const QString &suffix)
{
    sets.read(suffix);
    record.source = &sets.source;
    record.target = &sets.target;
    record.renderingIntent = PalloxColor::renderingIntent(param("RenderingIntent", suffix));
}

template <typename Record>
void initRecord(Record &record, PalloxProfileSets &sets, int32_t objectType)
{
    record = Record{};
    record.size = int32_t(sizeof(Record));
    record.objectType = objectType;
    record.enabled = 0;
    sets.reset();
    record.source = &sets.source;
    record.target = &sets.target;
    record.renderingIntent = KZM_IntentObjectDefined;
}

} // namespace

KZM8::KZM8()
{
    initeColorManagement();
}

void KZM8::setCMEnabled(bool enabled, bool other)
{
    m_records[other ? 1 : 0].enabled = enabled ? 1 : 0;
}

void KZM8::setCMObjectType(int32_t type, bool other)
{
    m_records[other ? 1 : 0].objectType = type;
}

void KZM8::initeColorManagement()
{
    initRecord(m_records[0], m_sets[0], KZM_ObjectsAll);
    initRecord(m_records[1], m_sets[1], KZM_ObjectsOther);
}

void KZM8::getCMParameters()
{
    const QString suffixes[2] = {QString(), QStringLiteral("2")};
    for (int i = 0; i < 2; ++i) {
        KZS_tagColorV8 &record = m_records[i];
        readCommon(record, m_sets[i], suffixes[i]);
        record.outputIntentOverridesSource = isTrue(param("OutIntOverridesSource", suffixes[i]));
        record.outputIntentOverridesTarget = isTrue(param("OutIntOverridesTarget", suffixes[i]));
        record.engine = PalloxColor::engine(param("CMMEngine", suffixes[i]));
    }
    m_records[0].enabled = isTrue(param("ColorManaged"));
    m_records[1].enabled = 1;
}

qint32 KZM8::configureColorManagement(KZM_Handle *configuration, bool other)
{
    return KZM8ns::ConfigureColorManagement(configuration,
                                            static_cast<void *>(&m_records[other ? 1 : 0]));
}

qint32 KZM8::savePDF(const QString &path, KZM_Handle *document, const QString &optimisation)
{
    PalloxFilePath output;
    output.set(path, KZM_PathAsSent);
    KZS_tagSaveV8 save{};
    save.size = int32_t(sizeof(save));
    save.document = document;
    save.path = output.record();
    if (optimisation == QLatin1String("None")) {
        save.optimise = 0;
        save.web = 0;
    } else if (optimisation == QLatin1String("Web")) {
        save.optimise = 1;
        save.web = 1;
    } else {
        save.optimise = 1;
        save.web = 0;
    }
    return KZM8ns::SavePdf(static_cast<void *>(&save));
}

KZM4::KZM4()
{
    initeColorManagement();
}

void KZM4::setCMEnabled(bool enabled, bool other)
{
    m_records[other ? 1 : 0].enabled = enabled ? 1 : 0;
}

void KZM4::setCMObjectType(int32_t type, bool other)
{
    m_records[other ? 1 : 0].objectType = type;
}

void KZM4::initeColorManagement()
{
    initRecord(m_records[0], m_sets[0], KZM_ObjectsAll);
    initRecord(m_records[1], m_sets[1], KZM_ObjectsOther);
}

void KZM4::getCMParameters()
{
    readCommon(m_records[0], m_sets[0], QString());
    readCommon(m_records[1], m_sets[1], QStringLiteral("2"));
    m_records[0].enabled = isTrue(param("ColorManaged"));
    m_records[1].enabled = 1;
}

qint32 KZM4::configureColorManagement(KZM_Handle *configuration, bool other)
{
    return KZM4ns::ConfigureColorManagement(configuration,
                                            static_cast<void *>(&m_records[other ? 1 : 0]));
}

qint32 KZM4::savePDF(const QString &path, KZM_Handle *document, const QString &)
{
    PalloxFilePath output;
    output.set(path, KZM_PathAsSent);
    KZS_tagSaveV4 save{};
    save.size = int32_t(sizeof(save));
    save.document = document;
    save.path = output.record();
    return KZM4ns::SavePdf(static_cast<void *>(&save));
}
