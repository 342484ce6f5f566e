#pragma once
#include <QColor>
#include <QFont>
#include <QMap>
#include <QString>
#include <QStringList>

// The look of one syntax element of the script editors: a font and a
// colour.
struct ConfigStyle
{
    QFont font;
    QColor color;
};

// The configuration of the script editors, kept across runs in the user's
// settings (organisation "Corvane", application "ScriptEditors"): the
// styles of the syntax elements, the editing options and the language of
// the user interface. Every read opens the store afresh, so a change made
// by one editor (or the preferences dialog) is seen by all. GUI thread.
class Config
{
public:
    Config() = delete;

    // The base style: its font is the editors' text font and tab width.
    static const QString kStandardStyle; // "Standard"
    static const QString kCommentStyle;  // "Comment"

    // The user-interface language ("English" when none is stored).
    static QString language();
    static void setLanguage(const QString &language);

    // Every style name of getStyleNames() with its stored or default look.
    static QMap<QString, ConfigStyle> readStyles();
    static void saveStyles(const QMap<QString, ConfigStyle> &styles);
    // The style names in display order.
    static QStringList getStyleNames();
    // The look of one style (the default look of an unknown name is the
    // standard style's).
    static ConfigStyle style(const QString &name);

    static bool wordWrap();
    static void setWordWrap(bool on);
    static bool completion();
    static void setCompletion(bool on);
    static bool parenMatching();
    static void setParenMatching(bool on);
    // At least 1.
    static int indentTabSize();
    static void setIndentTabSize(int size);
    static int indentIndentSize();
    static void setIndentIndentSize(int size);
    static bool indentKeepTabs();
    static void setIndentKeepTabs(bool on);
    static bool indentAutoIndent();
    static void setIndentAutoIndent(bool on);

    // The default look of a style name.
    static ConfigStyle defaultStyle(const QString &name);
};
