/*
 * Turns the text parameters of a run into the colour-management and save records of the library
 * and passes them on. create picks the class for the variant, and its constructor puts both colour
 * records into their initial state. getCMParameters then fills them, after which
 * configureColorManagement hands one of them to the library. Index 0 is the images record and
 * reads keys without a suffix; index 1 is the other-objects record and reads the same keys with
 * "2" appended.
 */
#include "preflight-helper/kzmfacade.h"

#include "preflight-helper/kzmlibrary.h"
#include "preflight-helper/protocol.h"

namespace {

QString param(const char *key, const QString &suffix = QString())
{
    return PalloxProtocol::parameter(QLatin1String(key) + suffix);
}

// Only the exact text "True" counts; "true", "1" and a missing value give 0.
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
    // An empty or unknown text ends here, with the same value that initeColorManagement sets.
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

// The base versions do nothing and report 0, the same value InitializeLibrary uses for success, so
// a derived class must override what it needs.
qint32 VirtualKZM::configureColorManagement(KZM_Handle *, bool)
{
    return 0;
}

qint32 VirtualKZM::savePDF(const QString &, KZM_Handle *, const QString &)
{
    return 0;
}

// A variant other than 4 gets the version 8 facade.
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
    // read fills only the profile pointers, so the sizes set here must be in place before the sets
    // reach the library.
    source.size = target.size = int32_t(sizeof(KZS_tagProfileSet));
}

void PalloxProfileSets::read(const QString &suffix)
{
    static const char *const s_keys[8] = {
        "IccGraySource", "IccRGBSource", "IccCMYKSource", "IccLabSource",
        "IccGrayTarget", "IccRGBTarget", "IccCMYKTarget", "IccLabTarget",
    };
    // The order must match s_keys and paths: with suffix "2", index 2 reads "IccCMYKSource2" into
    // paths[2] and points source.cmyk at it.
    KZS_tagFilePath **fields[8] = {&source.gray, &source.rgb, &source.cmyk, &source.lab,
                                  &target.gray, &target.rgb, &target.cmyk, &target.lab};
    for (int i = 0; i < 8; ++i) {
        // A key without a usable profile sets the pointer to null, which also clears one left by
        // an earlier read.
        const bool found =
            PalloxIcc::getICCProfilePath(paths[i], QLatin1String(s_keys[i]) + suffix);
        *fields[i] = found ? paths[i].record() : nullptr;
    }
}

namespace {

const QString kSuffixes[2] = {QString(), QStringLiteral("2")};

} // namespace

template <typename Record>
KZMColorFacade<Record>::KZMColorFacade()
{
    KZMColorFacade::initeColorManagement();
}

template <typename Record>
void KZMColorFacade<Record>::setCMEnabled(bool enabled, bool other)
{
    // getCMParameters and initeColorManagement overwrite this flag, so a call meant to last has to
    // come after them.
    m_records[other ? 1 : 0].enabled = enabled ? 1 : 0;
}

template <typename Record>
void KZMColorFacade<Record>::setCMObjectType(int32_t type, bool other)
{
    m_records[other ? 1 : 0].objectType = type;
}

template <typename Record>
void KZMColorFacade<Record>::initeColorManagement()
{
    const int32_t types[2] = {KZM_ObjectsAll, KZM_ObjectsOther};
    for (int i = 0; i < 2; ++i) {
        Record &record = m_records[i];
        record = Record{};
        record.size = int32_t(sizeof(Record));
        record.objectType = types[i];
        m_sets[i].reset();
        // The records point into this object's own sets. It therefore has to stay where it is,
        // which the non-copyable path records already enforce.
        record.source = &m_sets[i].source;
        record.target = &m_sets[i].target;
        record.renderingIntent = KZM_IntentObjectDefined;
    }
}

template <typename Record>
qint32 KZMColorFacade<Record>::configureColorManagement(KZM_Handle *configuration, bool other)
{
    // Serves both versions, as KZM4ns is an alias of KZM8ns. The cast hides the record type from
    // the compiler, so Record must be the layout the loaded library expects.
    return KZM8ns::ConfigureColorManagement(configuration,
                                            static_cast<void *>(&m_records[other ? 1 : 0]));
}

template <typename Record>
void KZMColorFacade<Record>::readCommonParameters()
{
    for (int i = 0; i < 2; ++i) {
        m_sets[i].read(kSuffixes[i]);
        m_records[i].source = &m_sets[i].source;
        m_records[i].target = &m_sets[i].target;
        m_records[i].renderingIntent =
            PalloxColor::renderingIntent(param("RenderingIntent", kSuffixes[i]));
    }
    m_records[0].enabled = isTrue(param("ColorManaged"));
    // "ColorManaged" governs only the images record; the other-objects record is switched on at
    // each read.
    m_records[1].enabled = 1;
}

// The member templates are defined in this source file, so a further record type needs its own
// line here or linking fails.
template class KZMColorFacade<KZS_tagColorV8>;
template class KZMColorFacade<KZS_tagColorV4>;

namespace {

// The save record of one version over the output path.
template <typename Save>
Save saveRecord(PalloxFilePath &output, const QString &path, KZM_Handle *document)
{
    // The returned record points into `output`, which is why the caller owns it and must keep it
    // alive until SavePdf has returned.
    output.set(path, KZM_PathAsSent);
    Save save{};
    save.size = int32_t(sizeof(save));
    save.document = document;
    save.path = output.record();
    return save;
}

} // namespace

void KZM8::getCMParameters()
{
    readCommonParameters();
    for (int i = 0; i < 2; ++i) {
        KZS_tagColorV8 &record = m_records[i];
        record.outputIntentOverridesSource = isTrue(param("OutIntOverridesSource", kSuffixes[i]));
        record.outputIntentOverridesTarget = isTrue(param("OutIntOverridesTarget", kSuffixes[i]));
        record.engine = PalloxColor::engine(param("CMMEngine", kSuffixes[i]));
    }
}

qint32 KZM8::savePDF(const QString &path, KZM_Handle *document, const QString &optimisation)
{
    PalloxFilePath output;
    KZS_tagSaveV8 save = saveRecord<KZS_tagSaveV8>(output, path, document);
    // "None": neither; "Web": both; anything else: standard optimisation.
    save.optimise = optimisation == QLatin1String("None") ? 0 : 1;
    save.web = optimisation == QLatin1String("Web") ? 1 : 0;
    return KZM8ns::SavePdf(static_cast<void *>(&save));
}

void KZM4::getCMParameters()
{
    readCommonParameters();
}

// The version 4 path takes no optimisation choice; the argument is ignored.
qint32 KZM4::savePDF(const QString &path, KZM_Handle *document, const QString &)
{
    PalloxFilePath output;
    KZS_tagSaveV4 save = saveRecord<KZS_tagSaveV4>(output, path, document);
    return KZM4ns::SavePdf(static_cast<void *>(&save));
}
