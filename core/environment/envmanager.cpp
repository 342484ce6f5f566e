/*
 * Keeps the product's identity (company, product and version texts, help links, font styles) and
 * reads optional overrides for it from an XML file in the "Customization" folder beside the
 * program's own folder. Control starts in initialize(), which ends the former instance, parks its
 * arguments in s_arguments and lets the slot's factory run the constructor, which loads the file.
 * The static readers go through Current, which holds a use of the slot's gate and falls back to an
 * empty object when there is no live instance. The member readers take a use themselves and give
 * an empty or default value when it is refused. Custom names may be empty, and nameOr() then
 * supplies a built-in one.
 */
#include "core/environment/envmanager.h"
#include "core/environment/apppaths.h"
#include "core/environment/logging.h"
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace DVCore {
namespace {

const char kContextLoad[] = "EnvManager::loadCustomization";

// One row of the colour table. The name must be lower case without blanks, because
// findNamedColor() brings its input to that form and compares bytes; the value is laid out as
// 0xAARRGGBB.
struct NamedColor
{
    const char *name;
    quint32 rgba;
};

// Packs three channels into an opaque colour: rgb(240, 248, 255) gives 0xfff0f8ff. Nothing is
// masked, so a channel above 255 would spill into its neighbour.
constexpr quint32 rgb(quint32 r, quint32 g, quint32 b)
{
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

// The SVG colour keywords and "transparent", sorted for binary search.
const NamedColor kNamedColors[] = {
    {"aliceblue", rgb(240, 248, 255)},
    {"antiquewhite", rgb(250, 235, 215)},
    {"aqua", rgb(0, 255, 255)},
    {"aquamarine", rgb(127, 255, 212)},
    {"azure", rgb(240, 255, 255)},
    {"beige", rgb(245, 245, 220)},
    {"bisque", rgb(255, 228, 196)},
    {"black", rgb(0, 0, 0)},
    {"blanchedalmond", rgb(255, 235, 205)},
    {"blue", rgb(0, 0, 255)},
    {"blueviolet", rgb(138, 43, 226)},
    {"brown", rgb(165, 42, 42)},
    {"burlywood", rgb(222, 184, 135)},
    {"cadetblue", rgb(95, 158, 160)},
    {"chartreuse", rgb(127, 255, 0)},
    {"chocolate", rgb(210, 105, 30)},
    {"coral", rgb(255, 127, 80)},
    {"cornflowerblue", rgb(100, 149, 237)},
    {"cornsilk", rgb(255, 248, 220)},
    {"crimson", rgb(220, 20, 60)},
    {"cyan", rgb(0, 255, 255)},
    {"darkblue", rgb(0, 0, 139)},
    {"darkcyan", rgb(0, 139, 139)},
    {"darkgoldenrod", rgb(184, 134, 11)},
    {"darkgray", rgb(169, 169, 169)},
    {"darkgreen", rgb(0, 100, 0)},
    {"darkgrey", rgb(169, 169, 169)},
    {"darkkhaki", rgb(189, 183, 107)},
    {"darkmagenta", rgb(139, 0, 139)},
    {"darkolivegreen", rgb(85, 107, 47)},
    {"darkorange", rgb(255, 140, 0)},
    {"darkorchid", rgb(153, 50, 204)},
    {"darkred", rgb(139, 0, 0)},
    {"darksalmon", rgb(233, 150, 122)},
    {"darkseagreen", rgb(143, 188, 143)},
    {"darkslateblue", rgb(72, 61, 139)},
    {"darkslategray", rgb(47, 79, 79)},
    {"darkslategrey", rgb(47, 79, 79)},
    {"darkturquoise", rgb(0, 206, 209)},
    {"darkviolet", rgb(148, 0, 211)},
    {"deeppink", rgb(255, 20, 147)},
    {"deepskyblue", rgb(0, 191, 255)},
    {"dimgray", rgb(105, 105, 105)},
    {"dimgrey", rgb(105, 105, 105)},
    {"dodgerblue", rgb(30, 144, 255)},
    {"firebrick", rgb(178, 34, 34)},
    {"floralwhite", rgb(255, 250, 240)},
    {"forestgreen", rgb(34, 139, 34)},
    {"fuchsia", rgb(255, 0, 255)},
    {"gainsboro", rgb(220, 220, 220)},
    {"ghostwhite", rgb(248, 248, 255)},
    {"gold", rgb(255, 215, 0)},
    {"goldenrod", rgb(218, 165, 32)},
    {"gray", rgb(128, 128, 128)},
    {"green", rgb(0, 128, 0)},
    {"greenyellow", rgb(173, 255, 47)},
    {"grey", rgb(128, 128, 128)},
    {"honeydew", rgb(240, 255, 240)},
    {"hotpink", rgb(255, 105, 180)},
    {"indianred", rgb(205, 92, 92)},
    {"indigo", rgb(75, 0, 130)},
    {"ivory", rgb(255, 255, 240)},
    {"khaki", rgb(240, 230, 140)},
    {"lavender", rgb(230, 230, 250)},
    {"lavenderblush", rgb(255, 240, 245)},
    {"lawngreen", rgb(124, 252, 0)},
    {"lemonchiffon", rgb(255, 250, 205)},
    {"lightblue", rgb(173, 216, 230)},
    {"lightcoral", rgb(240, 128, 128)},
    {"lightcyan", rgb(224, 255, 255)},
    {"lightgoldenrodyellow", rgb(250, 250, 210)},
    {"lightgray", rgb(211, 211, 211)},
    {"lightgreen", rgb(144, 238, 144)},
    {"lightgrey", rgb(211, 211, 211)},
    {"lightpink", rgb(255, 182, 193)},
    {"lightsalmon", rgb(255, 160, 122)},
    {"lightseagreen", rgb(32, 178, 170)},
    {"lightskyblue", rgb(135, 206, 250)},
    {"lightslategray", rgb(119, 136, 153)},
    {"lightslategrey", rgb(119, 136, 153)},
    {"lightsteelblue", rgb(176, 196, 222)},
    {"lightyellow", rgb(255, 255, 224)},
    {"lime", rgb(0, 255, 0)},
    {"limegreen", rgb(50, 205, 50)},
    {"linen", rgb(250, 240, 230)},
    {"magenta", rgb(255, 0, 255)},
    {"maroon", rgb(128, 0, 0)},
    {"mediumaquamarine", rgb(102, 205, 170)},
    {"mediumblue", rgb(0, 0, 205)},
    {"mediumorchid", rgb(186, 85, 211)},
    {"mediumpurple", rgb(147, 112, 219)},
    {"mediumseagreen", rgb(60, 179, 113)},
    {"mediumslateblue", rgb(123, 104, 238)},
    {"mediumspringgreen", rgb(0, 250, 154)},
    {"mediumturquoise", rgb(72, 209, 204)},
    {"mediumvioletred", rgb(199, 21, 133)},
    {"midnightblue", rgb(25, 25, 112)},
    {"mintcream", rgb(245, 255, 250)},
    {"mistyrose", rgb(255, 228, 225)},
    {"moccasin", rgb(255, 228, 181)},
    {"navajowhite", rgb(255, 222, 173)},
    {"navy", rgb(0, 0, 128)},
    {"oldlace", rgb(253, 245, 230)},
    {"olive", rgb(128, 128, 0)},
    {"olivedrab", rgb(107, 142, 35)},
    {"orange", rgb(255, 165, 0)},
    {"orangered", rgb(255, 69, 0)},
    {"orchid", rgb(218, 112, 214)},
    {"palegoldenrod", rgb(238, 232, 170)},
    {"palegreen", rgb(152, 251, 152)},
    {"paleturquoise", rgb(175, 238, 238)},
    {"palevioletred", rgb(219, 112, 147)},
    {"papayawhip", rgb(255, 239, 213)},
    {"peachpuff", rgb(255, 218, 185)},
    {"peru", rgb(205, 133, 63)},
    {"pink", rgb(255, 192, 203)},
    {"plum", rgb(221, 160, 221)},
    {"powderblue", rgb(176, 224, 230)},
    {"purple", rgb(128, 0, 128)},
    {"red", rgb(255, 0, 0)},
    {"rosybrown", rgb(188, 143, 143)},
    {"royalblue", rgb(65, 105, 225)},
    {"saddlebrown", rgb(139, 69, 19)},
    {"salmon", rgb(250, 128, 114)},
    {"sandybrown", rgb(244, 164, 96)},
    {"seagreen", rgb(46, 139, 87)},
    {"seashell", rgb(255, 245, 238)},
    {"sienna", rgb(160, 82, 45)},
    {"silver", rgb(192, 192, 192)},
    {"skyblue", rgb(135, 206, 235)},
    {"slateblue", rgb(106, 90, 205)},
    {"slategray", rgb(112, 128, 144)},
    {"slategrey", rgb(112, 128, 144)},
    {"snow", rgb(255, 250, 250)},
    {"springgreen", rgb(0, 255, 127)},
    {"steelblue", rgb(70, 130, 180)},
    {"tan", rgb(210, 180, 140)},
    {"teal", rgb(0, 128, 128)},
    {"thistle", rgb(216, 191, 216)},
    {"tomato", rgb(255, 99, 71)},
    {"transparent", 0x00000000u},
    {"turquoise", rgb(64, 224, 208)},
    {"violet", rgb(238, 130, 238)},
    {"wheat", rgb(245, 222, 179)},
    {"white", rgb(255, 255, 255)},
    {"whitesmoke", rgb(245, 245, 245)},
    {"yellow", rgb(255, 255, 0)},
    {"yellowgreen", rgb(154, 205, 50)},
};

// Reduces the text to the spelling used in kNamedColors and searches the table by halving. The
// table therefore has to stay in strcmp() order; a row in the wrong place could make itself or
// others impossible to find. On failure `rgba` is not written. Empty text finds the first row,
// fails the equality test and gives false.
bool findNamedColor(const QString &text, quint32 *rgba)
{
    // Letter case, blanks and tabs do not matter ("Light Blue").
    QByteArray key;
    key.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        // Has to come before the narrowing to char below. Otherwise U+0172, lower-cased to U+0173,
        // would be cut to 0x73 and pass for the letter "s".
        if (c.unicode() > 0x7f)
            return false;
        key.append(char(c.toLower().unicode()));
    }
    // The argument order is the one std::lower_bound() calls with: table element first, searched
    // value second.
    const auto less = [](const NamedColor &entry, const char *name) {
        return std::strcmp(entry.name, name) < 0;
    };
    const auto end = std::end(kNamedColors);
    const auto it = std::lower_bound(std::begin(kNamedColors), end, key.constData(), less);
    // lower_bound() gives the first row not less than the key, which need not be a match: "blu"
    // lands on "blue" and is turned down here.
    if (it == end || std::strcmp(it->name, key.constData()) != 0)
        return false;
    *rgba = it->rgba;
    return true;
}

// Works on the UTF-16 unit itself, so only ASCII digits and letters count; digits of other scripts
// give -1, as does everything else.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits from `pos` and scales them to 0..255.
bool hexChannel(const QString &text, int pos, int digits, quint32 *channel)
{
    // The caller must make sure that `pos + digits` does not run past the end of the text, as at()
    // does not extend it. `channel` is written only after every digit has been read.
    quint32 value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hexValue(text.at(pos + i));
        if (v < 0)
            return false;
        value = value * 16 + quint32(v);
    }
    // The largest value that many digits can hold: 15, 255, 4095 or 65535 for 1 to 4 digits.
    // Adding max / 2 rounds to the nearest step: "8" gives (2040 + 7) / 15 = 136, "800" gives
    // (522240 + 2047) / 4095 = 128, and two digits come out unchanged. With four digits the
    // product is at most 65535 * 255, which still fits 32 bits.
    const quint32 max = (1u << (4 * digits)) - 1;
    *channel = (value * 255 + max / 2) / max;
    return true;
}

// Expects a text whose first character is "#", which fromString() has checked. `rgba` is set only
// when all channels are valid, so a bad digit near the end leaves no half-read colour behind.
bool parseHexColor(const QString &text, quint32 *rgba)
{
    const int length = text.size() - 1;
    int digits = 0;
    bool withAlpha = false;
    // The number of digits alone selects the form: #rgb, #rrggbb, #aarrggbb, #rrrgggbbb or
    // #rrrrggggbbbb. Eight is the one accepted length that is not a multiple of three, hence the
    // one with alpha. Other lengths, including a lone "#", are rejected, which also keeps
    // hexChannel() inside the text.
    switch (length) {
    case 3: digits = 1; break;
    case 6: digits = 2; break;
    case 8: digits = 2; withAlpha = true; break;
    case 9: digits = 3; break;
    case 12: digits = 4; break;
    default: return false;
    }
    int pos = 1;
    // Alpha starts at 255 so that the forms without an alpha part come out opaque.
    quint32 a = 255, r = 0, g = 0, b = 0;
    // Alpha stands before red: "#80ff0000" reads a = 128, moves on two digits, then reads r = 255,
    // and the result is 0x80ff0000.
    if (withAlpha) {
        if (!hexChannel(text, pos, digits, &a))
            return false;
        pos += digits;
    }
    if (!hexChannel(text, pos, digits, &r) || !hexChannel(text, pos + digits, digits, &g)
        || !hexChannel(text, pos + 2 * digits, digits, &b))
        return false;
    *rgba = (a << 24) | (r << 16) | (g << 8) | b;
    return true;
}

// A decimal integer from 1 to 99, the range the style attributes accept.
bool parseStyleNumber(const QString &text, int *value)
{
    // The text of an absent attribute is empty and fails toInt(), just like letters do. `value`
    // then keeps what it had, and the caller keeps its default.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < 1 || number > 99)
        return false;
    *value = number;
    return true;
}

// The name `get` gives for `kind`, or for `fallback` when that is empty.
template<typename Kind>
QString nameOr(const EnvManager &env, QString (EnvManager::*get)(Kind) const, Kind kind,
               Kind fallback)
{
    // The fallback is asked from the same object as the first name. Its answer is returned as it
    // is, so the result can still be empty when both names are.
    const QString name = (env.*get)(kind);
    return name.isEmpty() ? (env.*get)(fallback) : name;
}

} // namespace

// --- CColor ---------------------------------------------------------------

CColor CColor::fromString(const QString &text)
{
    // Text that cannot be read gives back this default-constructed colour; nothing is logged or
    // thrown, so callers test isValid().
    CColor color;
    quint32 rgba = 0;
    // A leading "#" decides for good: a malformed "#red" is not tried as a colour name afterwards.
    const bool ok = text.startsWith(QLatin1Char('#')) ? parseHexColor(text, &rgba)
                                                      : findNamedColor(text, &rgba);
    if (ok) {
        color.m_rgba = rgba;
        // Validity is kept apart from the value because "transparent" is a real colour whose value
        // is 0.
        color.m_valid = true;
    }
    return color;
}

// Writes a form that fromString() reads back to the same value: #rrggbb for opaque colours,
// #aarrggbb for the others, and "" for an invalid colour.
QString CColor::name() const
{
    if (!m_valid)
        return QString();
    const bool opaque = alpha() == 255;
    const quint32 value = opaque ? (m_rgba & 0xffffffu) : m_rgba;
    // Leading zeros are dropped by number() and must be put back, since parseHexColor() goes by
    // length. Opaque blue has the value 0xff, printed as "ff" and padded to "#0000ff"; transparent
    // becomes "#00000000".
    return QLatin1Char('#')
        + QString::number(value, 16).rightJustified(opaque ? 6 : 8, QLatin1Char('0'));
}

// --- CFont ----------------------------------------------------------------

int CFont::openTypeWeight() const
{
    // Each named weight of the old scale and its value on the new one.
    static const int kWeights[][2] = {
        {0, 100}, {12, 200}, {25, 300}, {50, 400}, {57, 500},
        {63, 600}, {75, 700}, {81, 800}, {87, 900},
    };
    // Picks the row whose old weight is nearest. The comparison below is strict, so on a tie the
    // earlier, lighter row wins: 60 is 3 away from both 57 and 63 and gives 500. Values beyond the
    // table go to its nearest end, so 99 gives 900.
    int best = 400;
    int bestDistance = 1000;
    for (const auto &entry : kWeights) {
        const int distance = std::abs(weight - entry[0]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = entry[1];
        }
    }
    return best;
}

bool CFont::operator==(const CFont &other) const
{
    return family == other.family && pointSize == other.pointSize && weight == other.weight
        && italic == other.italic;
}

// --- CFontInfo ------------------------------------------------------------

CFontInfo::CFontInfo(const QString &key)
    : color(CColor::fromString(QStringLiteral("black")))
{
    // Starting values that loadFontInfo() may later override. 75 is on the old weight scale and
    // corresponds to 700 in openTypeWeight(). Other keys keep the plain font defaults, and every
    // key starts with black.
    if (key == QLatin1String("VersionString"))
        font.weight = 75;
    else if (key == QLatin1String("CopyRight"))
        font.pointSize = 10;
}

// --- EnvManager -----------------------------------------------------------

std::atomic<bool> EnvManager::s_useProcessExecutable{true};

namespace {

using Use = InstanceUse<EnvManager>;

// What initialize() hands to the next instance; guarded by s_initializeMutex,
// which serialises the calls of initialize().
struct InstanceArguments
{
    QString customizationFile;
    QString productName;
    QString productNameMixedCase;
    // Only the pointer is taken, not the array. applicationFilePath() looks at the first entry on
    // later calls too, so the array has to live as long as the instance.
    const char *const *argv = nullptr;
};
// Held by initialize() from ending the old instance until the arguments are cleared, so two
// callers cannot mix their arguments. It is not recursive: code run by the constructor must not
// call initialize().
QMutex s_initializeMutex;
InstanceArguments s_arguments;

} // namespace

SingletonSlot<EnvManager> &EnvManager::slot()
{
    // Never destroyed. It also tells the object without customisation
    // (Current when there is no instance) from a finalized instance.
    static auto *const s_slot = new SingletonSlot<EnvManager>(
        [] {
            // Reads s_arguments when an object is made, not when the slot is set up, so the
            // arguments have to be stored before the slot is asked for an instance.
            return new EnvManager(s_arguments.customizationFile, s_arguments.productName,
                                  s_arguments.productNameMixedCase, s_arguments.argv);
        },
        true);
    return *s_slot;
}

EnvManager::EnvManager(const QString &customizationFile, const QString &productName,
                       const QString &productNameMixedCase, const char *const *argv)
    : m_defaultCompanyName(QStringLiteral("Corvane"))
    , m_productName(productName)
    , m_productNameMixedCase(productNameMixedCase)
    , m_argv(argv)
    , m_versionStyle(QStringLiteral("VersionString"))
    , m_copyRightStyle(QStringLiteral("CopyRight"))
{
    // Must come before the loading: loadCustomization() calls getAbsolutePath() and
    // applicationFilePath(), which each ask the slot for a use of this object and return "" when
    // it is refused.
    slot().reborn(this);
    loadCustomization(customizationFile);

    // A file may name only one of the public and internal names.
    if (m_companyName.isEmpty() && !m_internalCompanyName.isEmpty())
        m_companyName = m_internalCompanyName;
    // The names are filled in either direction, but at most one copy per pair takes effect, since
    // after it both are set. If the file names neither, both stay empty and the readers fall back
    // to built-in names.
    if (m_internalCompanyName.isEmpty() && !m_companyName.isEmpty())
        m_internalCompanyName = m_companyName;
    // This also makes isCustomizedProductName() true for a file that holds only
    // InternalProductName.
    if (m_productNameCustom.isEmpty() && !m_internalProductName.isEmpty())
        m_productNameCustom = m_internalProductName;
    if (m_internalProductName.isEmpty() && !m_productNameCustom.isEmpty())
        m_internalProductName = m_productNameCustom;
}

// Replaces the current instance by a new one built from these arguments. The whole sequence runs
// under one lock, including the reading of the customization file.
EnvManager *EnvManager::initialize(const QString &customizationFile, const QString &productName,
                                   const QString &productNameMixedCase, const char *const *argv)
{
    QMutexLocker locker(&s_initializeMutex);
    slot().finalize();
    // Has to precede the request for the instance, whose factory takes its arguments from here.
    s_arguments = {customizationFile, productName, productNameMixedCase, argv};
    EnvManager *made = slot().instance();
    // Drops the strings and the argv pointer once the constructor has taken them, so that nothing
    // stale is left for a later construction.
    s_arguments = InstanceArguments();
    return made;
}

void EnvManager::finalize()
{
    slot().finalize();
}

EnvManager *EnvManager::instance()
{
    // Hands out the bare pointer without holding a use of the gate, unlike Current, which also
    // tests the same call for null. Code that needs the object to stay while it reads should go
    // through Current.
    return slot().existing();
}

// Chooses the object the static readers ask. The use of the gate is taken first and only then is
// the instance looked up. If the use is refused or there is no instance, the empty object stands
// in, so readers need no null check.
EnvManager::Current::Current()
    : m_use(slot().gate())
{
    // An open gate means an instance that finalize() has not begun on.
    EnvManager *live = m_use ? slot().existing() : nullptr;
    // Built once, on the first Current, even if an instance is live at that time, and kept until
    // the process ends. Its file name is empty, so loadCustomization() returns at once and every
    // text that comes from the file is empty.
    static const EnvManager *const s_empty = new EnvManager(QString(), QString(), QString(), nullptr);
    m_env = live ? live : s_empty;
}

QString EnvManager::getCompanyName(CompanyType type) const
{
    // The use lasts until the function returns, and the returned string is built before it ends,
    // so the result does not depend on the instance afterwards. The other member readers follow
    // the same pattern.
    const Use use(slot(), this);
    if (!use)
        return QString();
    // The former and maker names are constants; only the two custom names depend on the file and
    // can be empty. An unlisted value is treated like CompanyDefault.
    switch (type) {
    case CompanyFormer: return QStringLiteral("Tamsel Software");
    case CompanyFormerShort: return QStringLiteral("Tamsel");
    case CompanyMaker: return QStringLiteral("Corvane");
    case CompanyCustom: return m_companyName;
    case CompanyCustomInternal: return m_internalCompanyName;
    case CompanyDefault:
    default: return m_defaultCompanyName;
    }
}

QString EnvManager::getProductName(ProductName kind) const
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    // Kinds without a case of their own get the plain name passed to initialize(). The custom
    // kinds may give "", which appName() and appName08() take as the signal to fall back.
    switch (kind) {
    case ProductMixedCase: return m_productNameMixedCase;
    case ProductCustom: return m_productNameCustom;
    case ProductCustomInternal: return m_internalProductName;
    default: return m_productName;
    }
}

QString EnvManager::getDesignerName(ProductName kind) const
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    // Custom names are returned without the " Designer" suffix, unlike the built-in ones: a custom
    // name "Foo" stays "Foo".
    switch (kind) {
    case ProductMixedCase: return m_productNameMixedCase + QStringLiteral(" Designer");
    case ProductCustom: return m_productNameCustom;
    case ProductCustomInternal: return m_internalProductName;
    default: return m_productName + QStringLiteral(" Designer");
    }
}

QString EnvManager::getServerName(ProductName kind) const
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    switch (kind) {
    case ProductMixedCase: return m_productNameMixedCase + QStringLiteral(" Server");
    case ProductCustom:
        // The suffix must not be added to an empty name: " Service" alone would not count as
        // empty, and nameOr() would no longer fall back to the built-in server name. Custom names
        // take " Service", the others " Server".
        return m_productNameCustom.isEmpty() ? QString()
                                             : m_productNameCustom + QStringLiteral(" Service");
    case ProductCustomInternal:
        return m_internalProductName.isEmpty()
            ? QString()
            : m_internalProductName + QStringLiteral(" Service");
    default: return m_productName + QStringLiteral(" Server");
    }
}

QString EnvManager::company08(CompanyType type)
{
    // The temporary Current lives until the end of the full expression, so both lookups in
    // nameOr() see the same object under one use. The other static name functions rely on this
    // too.
    return nameOr(*Current(), &EnvManager::getCompanyName, type, CompanyDefault);
}

QString EnvManager::company(CompanyType type)
{
    // Differs from company08() only in the fallback: with no custom company name this gives
    // "Tamsel Software", while company08() gives "Corvane".
    return nameOr(*Current(), &EnvManager::getCompanyName, type, CompanyFormer);
}

QString EnvManager::appName08(ProductName kind)
{
    return nameOr(*Current(), &EnvManager::getProductName, kind, ProductPlain);
}

QString EnvManager::appName(ProductName kind)
{
    // Falls back to the mixed-case product name, where appName08() takes the plain one. The
    // designer and server pairs differ in the same way.
    return nameOr(*Current(), &EnvManager::getProductName, kind, ProductMixedCase);
}

QString EnvManager::appDesigner08Name(ProductName kind)
{
    return nameOr(*Current(), &EnvManager::getDesignerName, kind, ProductPlain);
}

QString EnvManager::appDesignerName(ProductName kind)
{
    return nameOr(*Current(), &EnvManager::getDesignerName, kind, ProductMixedCase);
}

QString EnvManager::appServer08Name(ProductName kind)
{
    return nameOr(*Current(), &EnvManager::getServerName, kind, ProductPlain);
}

QString EnvManager::appServerName(ProductName kind)
{
    return nameOr(*Current(), &EnvManager::getServerName, kind, ProductMixedCase);
}

QString EnvManager::getServiceName()
{
    // Each part falls back on its own. Without a customization file and with the product name
    // "abc" the result is "Corvane abc Service"; a file that sets just the company replaces only
    // the first part.
    return company08(CompanyCustomInternal) + QLatin1Char(' ')
        + appName08(ProductCustomInternal) + QStringLiteral(" Service");
}

// Keys are matched exactly, including case. An unknown key, or a refused use, gives the font of a
// style without a key rather than an error.
CFont EnvManager::getCustomFont(const QString &key) const
{
    const Use use(slot(), this);
    if (!use)
        return CFontInfo().font;
    if (key == QLatin1String("VersionString"))
        return m_versionStyle.font;
    if (key == QLatin1String("CopyRight"))
        return m_copyRightStyle.font;
    return CFontInfo().font;
}

// Gives a valid colour in the fallback cases too, namely black from the CFontInfo constructor.
CColor EnvManager::getCustomColor(const QString &key) const
{
    const Use use(slot(), this);
    if (!use)
        return CFontInfo().color;
    if (key == QLatin1String("VersionString"))
        return m_versionStyle.color;
    if (key == QLatin1String("CopyRight"))
        return m_copyRightStyle.color;
    return CFontInfo().color;
}

QString EnvManager::appCustomSplash(const QString &path)
{
    // Named, not a temporary, so that the path helper and the member are read from one object
    // under one use.
    const Current env;
    const QString splash = env->getAbsolutePath(env->m_splashFile);
    if (splash.isEmpty())
        return path;
    const QFileInfo info(splash);
    // A missing file or a folder counts as no custom splash, and the caller's own path is returned
    // unchanged.
    return info.isFile() ? info.absoluteFilePath() : path;
}

QString EnvManager::getAbsolutePath(const QString &path) const
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    // Only relative paths that begin with "Customization", in this exact case, are rebased. Others
    // come back as they are, so an empty path stays empty, which appCustomSplash() depends on.
    if (!path.startsWith(QLatin1String("Customization")) || !QFileInfo(path).isRelative())
        return path;
    const QString program = applicationFilePath();
    const QString programFolder =
        program.isEmpty() ? QDir::currentPath() : QFileInfo(program).absolutePath();
    // The folder is a sibling of the one that holds the program: for /opt/x/bin/prog,
    // "Customization/a.png" becomes /opt/x/Customization/a.png. When the program's path is
    // unknown, the current directory takes the place of its folder.
    const QDir above(QDir::cleanPath(programFolder + QStringLiteral("/..")));
    return QDir::cleanPath(above.absoluteFilePath(path));
}

QString EnvManager::applicationFilePath() const
{
    const Use use(slot(), this);
    if (!use)
        return QString();
    // The path reported for the process comes first and is returned as given. The search by
    // argv[0] below runs when this is switched off or yields nothing.
    if (s_useProcessExecutable) {
        const QString program = AppPaths::executablePath();
        if (!program.isEmpty())
            return program;
    }

    QString candidate;
    // The empty object has a null argv, and an argv may hold no entry; both give an empty name,
    // which passes all branches and ends in "".
    const QString name = m_argv && m_argv[0] ? QFile::decodeName(m_argv[0]) : QString();
    if (name.startsWith(QLatin1Char('/'))) {
        candidate = name;
    } else if (name.contains(QLatin1Char('/'))) {
        // A name with a slash is taken relative to the current directory at the time of the call,
        // so the result can change if the process has changed directory since it started.
        candidate = QDir::current().absoluteFilePath(name);
    } else if (!name.isEmpty()) {
        // A bare name is looked up in PATH the way a shell does it: in order, with the first hit
        // winning. Empty entries are skipped.
        const QStringList entries =
            qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            // Relative PATH entries are resolved against the current directory. A folder of the
            // same name does not end the search.
            const QFileInfo info(QDir::current().absoluteFilePath(entry + QLatin1Char('/') + name));
            if (info.exists() && !info.isDir()) {
                candidate = info.absoluteFilePath();
                break;
            }
        }
    }
    if (candidate.isEmpty())
        return QString();
    // canonicalFilePath() is empty for a path that does not exist.
    return QFileInfo(QDir::cleanPath(candidate)).canonicalFilePath();
}

void EnvManager::loadCustomization(const QString &fileName)
{
    // No name, no folder or no file: the program runs uncustomised, which is
    // the usual case and not worth a message.
    if (fileName.isEmpty())
        return;
    const QString folder = getAbsolutePath(QStringLiteral("Customization"));
    if (!QFileInfo(folder).isDir())
        return;
    // absoluteFilePath() returns an absolute file name unchanged, so such a name is read from
    // where it points, though the Customization folder must still exist.
    const QString path = QDir(folder).absoluteFilePath(fileName);
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log_debug(QStringLiteral("Customization file can't be opened: ") + path, kContextLoad);
        return;
    }
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // The whole document is parsed before any member is assigned, so a malformed file leaves the
    // instance uncustomised instead of half filled. Namespace processing is off, so the tag names
    // compared below include any prefix.
    if (!document.setContent(&file, false, &error, &line, &column)) {
        log_debug(QStringLiteral("Customization file can't be parsed: %1 (%2 at line %3, column %4)")
                      .arg(path, error)
                      .arg(line)
                      .arg(column),
                  kContextLoad);
        return;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("Customization")) {
        log_debug(QStringLiteral("Customization file has the root element '%1' instead of "
                                 "'Customization': %2")
                      .arg(root.tagName(), path),
                  kContextLoad);
        return;
    }

    // Visits the direct children of the root in document order. Unknown tags are ignored, and if a
    // text element appears twice the later one wins.
    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("ProductIdentity")) {
            for (QDomElement item = element.firstChildElement(); !item.isNull();
                 item = item.nextSiblingElement()) {
                const QString itemTag = item.tagName();
                QString *target = nullptr;
                if (itemTag == QLatin1String("CompanyName"))
                    target = &m_companyName;
                else if (itemTag == QLatin1String("ProductName"))
                    target = &m_productNameCustom;
                else if (itemTag == QLatin1String("InternalCompanyName"))
                    target = &m_internalCompanyName;
                else if (itemTag == QLatin1String("InternalProductName"))
                    target = &m_internalProductName;
                else if (itemTag == QLatin1String("ReleaseVersionNumber"))
                    target = &m_releaseVersionNumber;
                else if (itemTag == QLatin1String("ReleaseType"))
                    target = &m_releaseType;
                else if (itemTag == QLatin1String("ReleaseTypeNumber"))
                    target = &m_releaseTypeNumber;
                else if (itemTag == QLatin1String("UpdateVersionNumber"))
                    target = &m_updateVersionNumber;
                // An element that is present but empty still assigns, and so clears a value set by
                // an earlier one. The text is stored without trimming.
                if (target)
                    *target = item.text();
            }
        } else if (tag == QLatin1String("VersionString")) {
            loadFontInfo(m_versionStyle, element);
        } else if (tag == QLatin1String("CopyRight")) {
            m_copyRight = element.text();
            loadFontInfo(m_copyRightStyle, element);
        } else {
            // These values are stored as plain text, the port number included; nothing here checks
            // that it is a number or that a help target exists.
            QString *target = nullptr;
            if (tag == QLatin1String("PortNumber"))
                target = &m_portNumber;
            else if (tag == QLatin1String("FlowWizard"))
                target = &m_flowWizard;
            else if (tag == QLatin1String("HelpFile"))
                target = &m_helpFile;
            else if (tag == QLatin1String("HelpReleaseNotes"))
                target = &m_helpReleaseNotes;
            else if (tag == QLatin1String("HelpLicenseAgreement"))
                target = &m_helpLicenseAgreement;
            else if (tag == QLatin1String("HelpKbUrl"))
                target = &m_helpKbUrl;
            else if (tag == QLatin1String("HelpReportProblemUrl"))
                target = &m_helpReportProblemUrl;
            else if (tag == QLatin1String("SplashFile"))
                target = &m_splashFile;
            if (target)
                *target = element.text();
        }
    }
}

// Overrides only what the element states in a usable form, so the defaults from the CFontInfo
// constructor stay for the rest. Repeated elements add up attribute by attribute.
void EnvManager::loadFontInfo(CFontInfo &style, const QDomElement &element)
{
    if (element.hasAttribute(QStringLiteral("Color"))) {
        const CColor color = CColor::fromString(element.attribute(QStringLiteral("Color")));
        // An unreadable colour name keeps the former colour instead of replacing it with an
        // invalid one.
        if (color.isValid())
            style.color = color;
    }
    const QString family = element.attribute(QStringLiteral("FontFamily"));
    if (!family.isEmpty())
        style.font.family = family;
    int number = 0;
    if (parseStyleNumber(element.attribute(QStringLiteral("FontSize")), &number))
        style.font.pointSize = number;
    // The weight is on the old scale that openTypeWeight() converts. "75" is accepted, while "700"
    // is out of range and leaves the default weight.
    if (parseStyleNumber(element.attribute(QStringLiteral("FontWeight")), &number))
        style.font.weight = number;
    // Here any value other than "true", in any letter case, counts as false: "1" switches italic
    // off instead of being ignored.
    if (element.hasAttribute(QStringLiteral("IsItalic")))
        style.font.italic = element.attribute(QStringLiteral("IsItalic"))
                                .compare(QLatin1String("true"), Qt::CaseInsensitive)
            == 0;
}

bool EnvManager::isLomvardFlavour()
{
    // A substring test without regard to case. An empty product name gives false, as no fallback
    // through nameOr() takes place.
    return Current()->getProductName(ProductDefault).contains(QLatin1String("Lomvard"),
                                                             Qt::CaseInsensitive);
}

bool EnvManager::isCustomizedProductName()
{
    // True for a file that sets either of the two product names, since the constructor copies one
    // to the other.
    return !Current()->m_productNameCustom.isEmpty();
}

QString EnvManager::appCustomReleaseVN()
{
    // This and the readers below access the member directly; the temporary Current holds the use
    // until the returned copy has been made. They give "" when the file does not set the value,
    // with no built-in replacement.
    return Current()->m_releaseVersionNumber;
}

QString EnvManager::appCustomUpdateVN()
{
    return Current()->m_updateVersionNumber;
}

QString EnvManager::appCustomReleaseType()
{
    return Current()->m_releaseType;
}

QString EnvManager::appCustomReleaseTypeN()
{
    return Current()->m_releaseTypeNumber;
}

QString EnvManager::appCustomCopyright()
{
    return Current()->m_copyRight;
}

QString EnvManager::appCustomPortNumber()
{
    // The text from the file; the caller has to convert it and deal with "" or text that is not a
    // number.
    return Current()->m_portNumber;
}

QString EnvManager::appCustomFlowWizard()
{
    return Current()->m_flowWizard;
}

QString EnvManager::appCustomHelpFile()
{
    return Current()->m_helpFile;
}

QString EnvManager::appCustomHelpReleaseNotes()
{
    return Current()->m_helpReleaseNotes;
}

QString EnvManager::appCustomHelpLicenseAgreement()
{
    return Current()->m_helpLicenseAgreement;
}

QString EnvManager::appCustomHelpKbUrl()
{
    return Current()->m_helpKbUrl;
}

QString EnvManager::appCustomHelpReportProblemUrl()
{
    return Current()->m_helpReportProblemUrl;
}

void EnvManager::setUseProcessExecutable(bool use)
{
    // Affects later calls of applicationFilePath() only. To influence where the customization file
    // is looked for, set it before initialize(), because the file is read during construction.
    s_useProcessExecutable = use;
}

// --- EncodeEnvironment ----------------------------------------------------

std::atomic<bool> EncodeEnvironment::s_runningInJapaneseEnvironment{false};

bool EncodeEnvironment::runningInJapaneseEnvironment()
{
    // A process-wide atomic flag, false until set. It does not depend on any EnvManager instance,
    // so it can be read before initialize() and after finalize().
    return s_runningInJapaneseEnvironment;
}

void EncodeEnvironment::setRunningInJapaneseEnvironment(bool japanese)
{
    s_runningInJapaneseEnvironment = japanese;
}

} // namespace DVCore
