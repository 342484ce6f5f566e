/*
 * Reads and writes the script editors' options and text styles as settings values, and supplies
 * built-in defaults for what is not stored. Options live under the "Editor/" prefix, styles under
 * "Styles/". Nothing is cached between calls: each access opens its own store and closes it again.
 * Open editors are not told about a change; QSEditor picks it up when its readSettings runs.
 */
#include "guilib/qsa/config.h"
#include <QFontDatabase>
#include <QSettings>
#include <memory>

const QString Config::kStandardStyle = QStringLiteral("Standard");
const QString Config::kCommentStyle = QStringLiteral("Comment");

namespace {

// Opened afresh for every access, so that it reads what another part of
// the program wrote.
std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Corvane"), QStringLiteral("ScriptEditors"));
}

QString key(const QString &name)
{
    return QStringLiteral("Editor/") + name;
}

bool readBool(const QString &name, bool fallback)
{
    // The fallback applies to a missing value only; a stored text counts as true unless it is
    // empty, "0" or "false".
    return store()->value(key(name), fallback).toBool();
}

int readInt(const QString &name, int fallback)
{
    bool ok = false;
    const int value = store()->value(key(name), fallback).toInt(&ok);
    // A stored text that is not a number gives the fallback as well: "abc" under TabSize reads as
    // 4.
    return ok ? value : fallback;
}

void write(const QString &name, const QVariant &value)
{
    // The settings object writes its pending changes when it is destroyed at the end of the
    // function.
    const auto settings = store();
    settings->setValue(key(name), value);
}

} // namespace

QString Config::language()
{
    const QString stored = store()->value(key(QStringLiteral("Language"))).toString();
    // An empty stored language counts as none.
    return stored.isEmpty() ? QStringLiteral("English") : stored;
}

void Config::setLanguage(const QString &language)
{
    write(QStringLiteral("Language"), language);
}

QStringList Config::getStyleNames()
{
    // readStyles returns a map sorted by name, so code that needs the display order has to walk
    // this list.
    return {QStringLiteral("Comment"), QStringLiteral("Number"), QStringLiteral("String"),
            QStringLiteral("Type"), QStringLiteral("Keyword"), QStringLiteral("Preprocessor"),
            QStringLiteral("Label"), kStandardStyle};
}

ConfigStyle Config::defaultStyle(const QString &name)
{
    ConfigStyle style;
    style.font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    style.font.setPointSize(10);
    style.color = Qt::black;
    // "Standard" and unknown names match no branch and keep the black fixed-width font of 10
    // points.
    if (name == QLatin1String("Comment")) {
        style.color = QColor(0x00, 0x80, 0x00);
        style.font.setItalic(true);
    } else if (name == QLatin1String("Number")) {
        style.color = QColor(0x80, 0x00, 0x80);
    } else if (name == QLatin1String("String")) {
        style.color = QColor(0xa0, 0x20, 0x20);
    } else if (name == QLatin1String("Type")) {
        style.color = QColor(0x00, 0x60, 0x80);
    } else if (name == QLatin1String("Keyword")) {
        style.color = QColor(0x00, 0x00, 0xa0);
        style.font.setBold(true);
    } else if (name == QLatin1String("Preprocessor")) {
        style.color = QColor(0x80, 0x80, 0x00);
    } else if (name == QLatin1String("Label")) {
        style.color = QColor(0x80, 0x40, 0x00);
    }
    return style;
}

QMap<QString, ConfigStyle> Config::readStyles()
{
    const auto settings = store();
    QMap<QString, ConfigStyle> styles;
    for (const QString &name : getStyleNames()) {
        // Font and colour are replaced independently: if only the stored colour can be read, the
        // style combines it with the default font.
        ConfigStyle style = defaultStyle(name);
        const QString prefix = QStringLiteral("Styles/") + name;
        QFont font;
        const QString fontText = settings->value(prefix + QStringLiteral("/Font")).toString();
        // The text is parsed into a separate font, so a failed parse leaves the default untouched.
        if (!fontText.isEmpty() && font.fromString(fontText))
            style.font = font;
        const QColor color(settings->value(prefix + QStringLiteral("/Color")).toString());
        if (color.isValid())
            style.color = color;
        styles.insert(name, style);
    }
    return styles;
}

void Config::saveStyles(const QMap<QString, ConfigStyle> &styles)
{
    const auto settings = store();
    // Only the styles in the map are written; what is stored for other names stays.
    for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
        const QString prefix = QStringLiteral("Styles/") + it.key();
        settings->setValue(prefix + QStringLiteral("/Font"), it.value().font.toString());
        // The colour is stored as #rrggbb without alpha; the default "Comment" colour becomes
        // #008000.
        settings->setValue(prefix + QStringLiteral("/Color"), it.value().color.name());
    }
}

ConfigStyle Config::style(const QString &name)
{
    const QMap<QString, ConfigStyle> styles = readStyles();
    // The standard entry is present in the map because getStyleNames lists it.
    return styles.value(name, styles.value(kStandardStyle));
}

bool Config::wordWrap() { return readBool(QStringLiteral("WordWrap"), false); }
void Config::setWordWrap(bool on) { write(QStringLiteral("WordWrap"), on); }
bool Config::completion() { return readBool(QStringLiteral("Completion"), true); }
void Config::setCompletion(bool on) { write(QStringLiteral("Completion"), on); }
bool Config::parenMatching() { return readBool(QStringLiteral("ParenMatching"), true); }
void Config::setParenMatching(bool on) { write(QStringLiteral("ParenMatching"), on); }
// The lower limit is applied on reading as well as on writing, so a 0 put into the store by other
// means still reads as 1. QSEditor multiplies by this value to get its tab width.
int Config::indentTabSize() { return qMax(1, readInt(QStringLiteral("TabSize"), 4)); }
void Config::setIndentTabSize(int size) { write(QStringLiteral("TabSize"), qMax(1, size)); }
int Config::indentIndentSize() { return qMax(1, readInt(QStringLiteral("IndentSize"), 4)); }
void Config::setIndentIndentSize(int size) { write(QStringLiteral("IndentSize"), qMax(1, size)); }
bool Config::indentKeepTabs() { return readBool(QStringLiteral("KeepTabs"), true); }
void Config::setIndentKeepTabs(bool on) { write(QStringLiteral("KeepTabs"), on); }
bool Config::indentAutoIndent() { return readBool(QStringLiteral("AutoIndent"), true); }
void Config::setIndentAutoIndent(bool on) { write(QStringLiteral("AutoIndent"), on); }
