#pragma once
#include "core/karnel_export.h"
#include <QString>

namespace DVCore {

// Salted PBKDF2-HMAC-SHA256 password hashes in a self-describing text form:
//     "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>"
// The form carries its own iteration count, so stored hashes stay valid when
// the default grows. Used for the users of the client service and for the
// author passwords of script packages. Any thread may call it.
class KARNEL_EXPORT PasswordHash
{
public:
    static constexpr int DefaultIterations = 310000;
    static constexpr int SaltBytes = 16;
    static constexpr int HashBytes = 32;

    // The stored form of `password` with a fresh random salt; an empty text
    // (and an assertion in the log) when no random salt can be drawn or the
    // iteration count is out of range. The password itself is never logged.
    static QString hash(const QString &password, int iterations = DefaultIterations);

    // True when `stored` is in the hashed form (well formed or not): such a
    // text is never compared as a clear password.
    static bool isHashed(const QString &stored);

    // True when `password` matches `stored`. `stored` is either the hashed
    // form or, from files written before passwords were hashed, the clear
    // password; both are compared in constant time. `storedInClear` (when
    // given) is set when the match was against a non-empty clear text, so
    // that the caller can replace it by hash(password). A malformed hashed
    // form never matches and is logged (without its content).
    static bool verify(const QString &password, const QString &stored,
                       bool *storedInClear = nullptr);

    // How many key derivations (the costly part of hash and verify) this
    // process has run: what tells a remembered login from a checked one.
    static quint64 derivations();
};

} // namespace DVCore
