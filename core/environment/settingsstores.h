#pragma once
#include "core/karnel_export.h"
#include <QSettings>
#include <QString>
#include <memory>

namespace DVCore {

// The Qt settings stores (native format) that the server and the designer
// share on one machine. They live under AppPaths::settingsFolder() ("system"
// and "user" for the two scopes), so a test or a demo with its own data root
// has stores of its own, and the designer's store is where the server reads
// the designer's records (its port, its language).
//
// Qt shares one cache of each settings file between QSettings objects; a
// value read through one store and let go on another thread while that
// cache changes is more than our threads should rely on. So one store lives
// at a time in the process: each store object holds a recursive lock from
// before it is made until after it is gone (synced); a thread may hold two
// stores at once. Callers may hold locks of their own while they open a
// store (the server's preferences lock is taken before it); nothing that
// takes another lock may be called while a store is held.
// Any thread may call it; every call opens the store anew.
class KARNEL_EXPORT SettingsStores
{
public:
    // The store of `organisation` and `application` in `scope`, with the
    // fallbacks off (a user-scope read never sees the system scope).
    static std::unique_ptr<QSettings> open(QSettings::Scope scope, const QString &organisation,
                                           const QString &application);
    // The designer's user-scope store: organisation
    // EnvManager::company(CompanyCustomInternal) ("Tamsel Software" without
    // a customisation), application
    // EnvManager::appDesignerName(ProductCustomInternal) ("Lomvard
    // Designer").
    static std::unique_ptr<QSettings> designerStore();
    // A text read from a store, as a copy of its own: a value shares its
    // data with the settings cache, which another thread's store may let go
    // while the caller still holds the value.
    static QString text(const QSettings &store, const QString &key);

private:
    // Points QSettings' paths of both scopes at the settings folder, again
    // whenever AppPaths moved it.
    static void preparePaths();
};

} // namespace DVCore
