#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QString>
#include <atomic>

class QDomElement;

namespace DVCore {

// A colour as a customisation file names it, kept without Qt Gui: the core
// does not link it. Names are read as Qt's colour parser reads them: an SVG
// colour keyword in any letter case, blanks ignored, "transparent", or "#"
// followed by RGB, RRGGBB, AARRGGBB, RRRGGGBBB or RRRRGGGGBBBB hexadecimal
// digits. GUI code converts with QColor::fromRgba(rgba()) or QColor(name()).
class KARNEL_EXPORT CColor
{
public:
    CColor() = default; // invalid
    // Invalid when `text` is not a colour.
    static CColor fromString(const QString &text);
    static bool isValidColorName(const QString &text) { return fromString(text).isValid(); }

    bool isValid() const { return m_valid; }
    // 0xAARRGGBB, the layout of QRgb; 0 when invalid. Channels of more than
    // eight bits are rounded to eight.
    quint32 rgba() const { return m_rgba; }
    int alpha() const { return int(m_rgba >> 24); }
    int red() const { return int((m_rgba >> 16) & 0xff); }
    int green() const { return int((m_rgba >> 8) & 0xff); }
    int blue() const { return int(m_rgba & 0xff); }
    // "#rrggbb", or "#aarrggbb" when not opaque; empty when invalid.
    QString name() const;

    bool operator==(const CColor &other) const
    {
        return m_valid == other.m_valid && m_rgba == other.m_rgba;
    }
    bool operator!=(const CColor &other) const { return !(*this == other); }

private:
    quint32 m_rgba = 0;
    bool m_valid = false;
};

// A font as a customisation file describes it, without Qt Gui. The weight
// is on the scale of the customisation files (50 normal, 75 bold); GUI code
// builds QFont(family, pointSize, openTypeWeight(), italic).
struct KARNEL_EXPORT CFont
{
    QString family = QStringLiteral("Verdana");
    int pointSize = 12;
    int weight = 50;
    bool italic = false;

    // The weight on Qt 6's scale (QFont::Weight, 100 to 900): the nearest
    // of the named weights.
    int openTypeWeight() const;
    bool operator==(const CFont &other) const;
    bool operator!=(const CFont &other) const { return !(*this == other); }
};

// Style of one text item drawn on a splash screen: colour and font. The key
// names the item and chooses the defaults: "VersionString" Verdana 12 bold,
// "CopyRight" Verdana 10, any other key Verdana 12; all black.
class KARNEL_EXPORT CFontInfo
{
public:
    explicit CFontInfo(const QString &key = QString());
    CFontInfo(const CFontInfo &) = default;
    CFontInfo &operator=(const CFontInfo &) = default;

    CColor color;
    CFont font;
};

// Selects a company name (the stored value of each kind never changes).
enum CompanyType : int {
    CompanyDefault = 0,        // "Corvane"
    CompanyFormer = 1,         // "Tamsel Software"
    CompanyFormerShort = 2,    // "Tamsel"
    CompanyMaker = 3,          // "Corvane"
    CompanyCustom = 4,         // CompanyName of the customisation
    CompanyCustomInternal = 5, // InternalCompanyName of the customisation
};

// Selects a product name; any other value reads as ProductDefault.
enum ProductName : int {
    ProductDefault = 0,        // the product name
    ProductMixedCase = 1,      // the mixed-case product name
    ProductPlain = 2,          // the product name, as 0
    ProductCustom = 3,         // ProductName of the customisation
    ProductCustomInternal = 4, // InternalProductName of the customisation
};

// The process's environment: the names under which the program presents
// itself, its customisation (splash styles, help links, release identity)
// and the paths into the "Customization" folder above the program's folder.
// `initialize` runs on the main thread before any other thread starts;
// afterwards the instance is only read, from any thread. The static getters
// need an instance; without one they answer as if no customisation and no
// product name were set. finalize() (and a new initialize) deletes the
// instance once the calls inside it have ended; a call through a pointer
// from before it answers empty texts and default styles.
class KARNEL_EXPORT EnvManager
{
public:
    // Replaces the instance by a new one that reads `customizationFile`
    // (a name in the "Customization" folder, or an absolute path; empty for
    // none). `argv` is not copied: it must outlive the instance.
    static EnvManager *initialize(const QString &customizationFile, const QString &productName,
                                  const QString &productNameMixedCase, const char *const *argv);
    static void finalize();
    static EnvManager *instance();

    QString getCompanyName(CompanyType type = CompanyDefault) const;
    QString getProductName(ProductName kind = ProductDefault) const;
    QString getDesignerName(ProductName kind = ProductDefault) const;
    QString getServerName(ProductName kind = ProductDefault) const;

    // The name of the given kind; when empty, of kind 0 (company08) or
    // CompanyFormer (company).
    static QString company08(CompanyType type = CompanyDefault);
    static QString company(CompanyType type = CompanyDefault);
    // The name of the given kind; when empty, of kind 2 ("08") or kind 1.
    static QString appName08(ProductName kind = ProductDefault);
    static QString appName(ProductName kind = ProductDefault);
    static QString appDesigner08Name(ProductName kind = ProductDefault);
    static QString appDesignerName(ProductName kind = ProductDefault);
    static QString appServer08Name(ProductName kind = ProductDefault);
    static QString appServerName(ProductName kind = ProductDefault);
    // The name of the background service, e.g. "Corvane Lomvard Service".
    static QString getServiceName();

    // Style of "VersionString" or "CopyRight"; other keys get Verdana 12,
    // normal, black.
    CFont getCustomFont(const QString &key) const;
    CColor getCustomColor(const QString &key) const;

    // The configured splash file when it exists, else `path`.
    static QString appCustomSplash(const QString &path);
    // A relative path starting with "Customization" resolved against the
    // folder above the program's folder; any other path unchanged.
    QString getAbsolutePath(const QString &path) const;
    // Canonical path of the running program; empty when it cannot be found.
    QString applicationFilePath() const;

    // Applies the style attributes of `element` to `style`; invalid values
    // leave their part unchanged.
    static void loadFontInfo(CFontInfo &style, const QDomElement &element);

    // True when the product name contains "Lomvard" in any letter case.
    static bool isLomvardFlavour();

    static bool isCustomizedProductName();
    static QString appCustomReleaseVN();
    static QString appCustomUpdateVN();
    static QString appCustomReleaseType();
    static QString appCustomReleaseTypeN();
    static QString appCustomCopyright();
    static QString appCustomPortNumber();
    static QString appCustomFlowWizard();
    static QString appCustomHelpFile();
    static QString appCustomHelpReleaseNotes();
    static QString appCustomHelpLicenseAgreement();
    static QString appCustomHelpKbUrl();
    static QString appCustomHelpReportProblemUrl();

    // Tests only: false skips the kernel's record of the program file, so
    // that applicationFilePath() searches the argument vector and PATH.
    static void setUseProcessExecutable(bool use);

    EnvManager(const EnvManager &) = delete;
    EnvManager &operator=(const EnvManager &) = delete;

private:
    friend class SingletonSlot<EnvManager>;
    EnvManager(const QString &customizationFile, const QString &productName,
               const QString &productNameMixedCase, const char *const *argv);
    ~EnvManager() = default;

    static SingletonSlot<EnvManager> &slot();
    void loadCustomization(const QString &fileName);
    // The instance the static getters ask, held for one expression: the
    // current one, or one without names and customisation when there is
    // none.
    class Current
    {
    public:
        Current();
        const EnvManager *operator->() const { return m_env; }
        const EnvManager &operator*() const { return *m_env; }

    private:
        LifeGate::Use m_use;
        const EnvManager *m_env;
    };

    static std::atomic<bool> s_useProcessExecutable;

    QString m_defaultCompanyName;
    QString m_productName;
    QString m_productNameMixedCase;
    const char *const *m_argv = nullptr; // not owned
    QString m_companyName;
    QString m_productNameCustom;
    QString m_internalCompanyName;
    QString m_internalProductName;
    QString m_releaseVersionNumber;
    QString m_releaseType;
    QString m_releaseTypeNumber;
    QString m_updateVersionNumber;
    QString m_copyRight;
    QString m_portNumber;
    QString m_flowWizard;
    QString m_helpFile;
    QString m_helpReleaseNotes;
    QString m_helpLicenseAgreement;
    QString m_helpKbUrl;
    QString m_helpReportProblemUrl;
    QString m_splashFile;
    CFontInfo m_versionStyle;
    CFontInfo m_copyRightStyle;
};

// Whether the process runs in a Japanese environment: Shift-JIS archive
// entry names and ISO-2022-JP mail. Set once by the server at start-up; read
// by any thread.
class KARNEL_EXPORT EncodeEnvironment
{
public:
    static bool runningInJapaneseEnvironment();
    static void setRunningInJapaneseEnvironment(bool japanese);

private:
    static std::atomic<bool> s_runningInJapaneseEnvironment;
};

} // namespace DVCore
