/*
 * Turns passwords into salted, self-describing texts and checks passwords against them. hash()
 * draws a salt, runs derive() and joins scheme, iteration count, salt and result with separators.
 * verify() splits such a text again, repeats the derivation with the stored salt and count, and
 * compares the results; a text without the scheme prefix is compared as a clear password instead.
 * The functions share no state but an atomic counter of derivations.
 */
#include "core/jobs/passwordhash.h"
#include "core/environment/logging.h"
#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <atomic>

namespace DVCore {

namespace {

// Stored texts are recognised by this prefix: with another value here, verify() would take the
// hashes already stored for clear passwords.
const QLatin1String kScheme("pbkdf2-sha256");
// Occurs neither in digits nor in the base64 alphabet, so splitting at it gives back exactly the
// four fields.
const QLatin1Char kSeparator('$');
// Bounds on a stored iteration count: a stored text must not make a login
// spin for minutes, nor be a meaningless zero.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

std::atomic<quint64> s_derivations{0};

// Fills `out` with `length` bytes; on false its content must not be used. The attempt is counted
// even when it fails.
bool derive(const QByteArray &password, const QByteArray &salt, int iterations,
            int length, QByteArray &out)
{
    s_derivations.fetch_add(1, std::memory_order_relaxed);
    out.resize(length);
    return PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                             reinterpret_cast<const unsigned char *>(salt.constData()),
                             salt.size(), iterations, EVP_sha256(), length,
                             reinterpret_cast<unsigned char *>(out.data()))
        == 1;
}

// Only the content is compared in constant time; a difference in length returns at once. Both
// callers pass equal lengths: two SHA-256 digests, or a result derived to the size of the stored
// one.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace

quint64 PasswordHash::derivations()
{
    return s_derivations.load(std::memory_order_relaxed);
}

QString PasswordHash::hash(const QString &password, int iterations)
{
    // The same bounds as in verify(), so a count that verify() would refuse is never written into
    // a stored text.
    if (iterations < kMinIterations || iterations > kMaxIterations) {
        log_assert(QStringLiteral("Invalid password hash iteration count: ")
                       + QString::number(iterations),
                   QStringLiteral("PasswordHash::hash"));
        return QString();
    }
    // The fresh salt gives the same password a different text on each call, so two stored texts
    // can't be compared to find equal passwords; verify() is needed.
    QByteArray salt(SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1) {
        log_assert(QStringLiteral("Failed to draw a random password salt"),
                   QStringLiteral("PasswordHash::hash"));
        return QString();
    }
    QByteArray derived;
    if (!derive(password.toUtf8(), salt, iterations, HashBytes, derived)) {
        log_assert(QStringLiteral("Failed to derive a password hash"),
                   QStringLiteral("PasswordHash::hash"));
        return QString();
    }
    // With the default sizes the 16 salt bytes become 24 characters and the 32 hash bytes 44, so a
    // count of 310000 gives a text of 90 characters.
    return kScheme + kSeparator + QString::number(iterations) + kSeparator
        + QString::fromLatin1(salt.toBase64()) + kSeparator
        + QString::fromLatin1(derived.toBase64());
}

bool PasswordHash::isHashed(const QString &stored)
{
    return stored.startsWith(kScheme + kSeparator);
}

bool PasswordHash::verify(const QString &password, const QString &stored, bool *storedInClear)
{
    if (storedInClear)
        *storedInClear = false;

    if (!isHashed(stored)) {
        // A clear text from an older file. Comparing digests keeps the time
        // independent of where the texts differ and of their lengths.
        const QByteArray given =
            QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
        const QByteArray kept =
            QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256);
        const bool match = constantTimeEqual(given, kept);
        if (match && storedInClear && !stored.isEmpty())
            *storedInClear = true;
        return match;
    }

    const QStringList parts = stored.split(kSeparator);
    int iterations = 0;
    QByteArray salt;
    QByteArray expected;
    bool wellFormed = parts.size() == 4;
    if (wellFormed) {
        // toInt() overwrites wellFormed and gives 0 for a text that is no number; the decoding
        // results are therefore joined to it afterwards.
        iterations = parts.at(1).toInt(&wellFormed);
        const auto options = QByteArray::AbortOnBase64DecodingErrors;
        const auto saltResult = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), options);
        const auto hashResult = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), options);
        wellFormed = wellFormed && saltResult && hashResult;
        salt = saltResult.decoded;
        expected = hashResult.decoded;
    }
    // Checked before deriving, because the stored text sets the cost: both the count and the
    // output length come from it.
    if (!wellFormed || iterations < kMinIterations || iterations > kMaxIterations
        || salt.isEmpty() || expected.size() < 16 || expected.size() > 64) {
        log_assert(QStringLiteral("Malformed stored password hash"),
                   QStringLiteral("PasswordHash::verify"));
        return false;
    }
    QByteArray derived;
    // The length is that of the stored hash, not HashBytes, so hashes of another permitted length
    // still verify.
    if (!derive(password.toUtf8(), salt, iterations, static_cast<int>(expected.size()),
                derived)) {
        log_assert(QStringLiteral("Failed to derive a password hash"),
                   QStringLiteral("PasswordHash::verify"));
        return false;
    }
    return constantTimeEqual(derived, expected);
}

} // namespace DVCore
