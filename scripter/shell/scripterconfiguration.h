#pragma once
#include <QObject>
#include <QString>
#include <QVariant>

namespace Scripter {

// The user's settings of the script development application under fixed
// keys, in the native settings store of the organisation (the company name
// of kind 5) and application (the product name of kind 4). Every read and
// write opens the store afresh; nothing is cached. GUI thread.
class ScripterConfiguration : public QObject
{
    Q_OBJECT
public:
    ScripterConfiguration() = delete;

    static const QString GENERAL_SCRIPTERLAYOUT;
    static const QString GENERAL_WINDOWLAYOUT;
    static const QString GENERAL_DECLARATIONPANEVISIBLE;
    static const QString GENERAL_FIXTUREPANEVISIBLE;
    static const QString GENERAL_PROPSPANEVISIBLE;
    static const QString GENERAL_MESSAGESPANEVISIBLE;
    static const QString GENERAL_MESSAGESPANEHEADER;
    static const QString GENERAL_MESSAGESPANEHEADERHISTORY;
    static const QString GENERAL_MESSAGESPANEHEADEREXPORTPATH;
    static const QString GENERAL_WINDOWPOSITION;
    static const QString GENERAL_WINDOWSIZE;
    static const QString GENERAL_LASTEDITEDPACKAGE;
    static const QString GENERAL_RECENTPACKAGESLIST;
    static const QString GENERAL_LASTSAVEPATH;
    static const QString GENERAL_LASTOPENPATH;
    static const QString GENERAL_TESTFOLDERPATH;
    static const QString GENERAL_TOOLBAR;
    static const QString GENERAL_ISPROPERTYVALIDTAGNAME;
    static const QString GENERAL_LIBFORPROPERTYTAGNAME;
    static const QString GENERAL_FINDAPPLICATIONPATHSTARTUPPROP;
    static const QString GENERAL_ISCONNECTIONPROPERTYVALIDTAGNAME;
    static const QString GENERAL_LIBFORCONNECTIONPROPERTYTAGNAME;
    // The wrap key of the messages pane with `id`: "MessagePane<id>/WrapText".
    static QString messagePaneWrapKey(int id);

    // The stored value, or `defaultValue` when the key is absent.
    static QVariant getValue(const QString &key, const QVariant &defaultValue = QVariant());
    static void setValue(const QString &key, const QVariant &value);
    // Puts `value` back as what getValue answered before: an invalid value
    // removes the key, so its default applies again.
    static void restoreValue(const QString &key, const QVariant &value);
    // The organisation and application names of the store.
    static QString organisation();
    static QString application();
};

} // namespace Scripter
