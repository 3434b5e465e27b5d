/*
 * Keeps an ODBC connection string and its password in secret buffers, and blots the password out
 * of texts. FromSettings and Copy fill a Secrets on the heap and enter its address in a
 * process-wide list under a mutex; the destructor and the move assignment take it out before the
 * Secrets is freed. WithoutLivePasswords walks that list, so it also masks passwords that other
 * connections hold.
 */
#include "odbccredentials.h"

#include "odbcengine.h"

#include "engines/connectionstring.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace engines::odbc {

struct OdbcCredentials::Secrets {
    SecretBuffer odbc;
    SecretBuffer password;
    SecretBuffer quoted;

    // With the password "ab;c" the quoted form is "{ab;c}", which becomes "***"; masking the plain
    // form first would leave "{***}".
    void Mask(QString &text) const
    {
        // The quoted form first: where nothing needed quoting it is the password as written.
        MaskOne(text, quoted);
        MaskOne(text, password);
    }

private:
    static void MaskOne(QString &text, const SecretBuffer &secret)
    {
        const QStringView secretText = secret.Text();
        if (secretText.size() >= 3) {
            static constexpr QChar stars[] = {u'*', u'*', u'*'};
            text.replace(secretText.data(), secretText.size(), stars, 3);
        }
    }
};

namespace {

// The secrets of every live OdbcCredentials that holds a password.
struct LivePasswords {
    std::mutex mutex;
    std::vector<const OdbcCredentials::Secrets *> secrets;
};

// Never destroyed: a job given up may end, and its credentials with it, after the program's
// statics went.
LivePasswords &Live()
{
    // The empty ~Kept() leaves the union's member undestroyed, so the mutex and the list stay
    // usable during exit.
    static union Kept {
        LivePasswords live;
        Kept() : live() {}
        ~Kept() {}
    } kept;
    return kept.live;
}

void Register(const OdbcCredentials::Secrets *secrets)
{
    // Unregister makes the same test, so a password must not change between being empty and not
    // while its Secrets is listed.
    if (secrets->password.Empty())
        return;
    LivePasswords &live = Live();
    const std::lock_guard lock(live.mutex);
    live.secrets.push_back(secrets);
}

void Unregister(const OdbcCredentials::Secrets *secrets)
{
    if (secrets->password.Empty())
        return;
    LivePasswords &live = Live();
    const std::lock_guard lock(live.mutex);
    // Matches by address: two copies of one password have an entry each, and the end of one leaves
    // the other masked.
    std::erase(live.secrets, secrets);
}

SecretBuffer Kept(QString text)
{
    SecretBuffer kept = SecretBuffer::FromText(text);
    WipeText(text);
    return kept;
}

} // namespace

OdbcCredentials::OdbcCredentials() noexcept = default;

OdbcCredentials::~OdbcCredentials()
{
    if (secrets_)
        Unregister(secrets_.get());
}

OdbcCredentials::OdbcCredentials(OdbcCredentials &&other) noexcept = default;

OdbcCredentials &OdbcCredentials::operator=(OdbcCredentials &&other) noexcept
{
    if (this != &other) {
        if (secrets_)
            Unregister(secrets_.get());
        // The incoming Secrets keeps its address and so its entry in the list; only the old one
        // had to be taken out, before this line frees it.
        secrets_ = std::move(other.secrets_);
    }
    return *this;
}

OdbcCredentials OdbcCredentials::FromSettings(const ConnectionString &settings)
{
    auto secrets = std::make_unique<Secrets>();
    QString password = settings.Value(u"Password");
    // "Pwd" counts only where "Password" is missing or empty.
    if (password.isEmpty())
        password = settings.Value(u"Pwd");
    secrets->odbc = Kept(OdbcConnectionString(settings));
    secrets->quoted = Kept(QuoteValue(password));
    secrets->password = Kept(std::move(password));
    if (secrets->odbc.Empty()) // SQLDriverConnect reads a text, even an empty one
        secrets->odbc = SecretBuffer(sizeof(char16_t));
    OdbcCredentials credentials;
    credentials.secrets_ = std::move(secrets);
    // Comes after the password is set, since Register skips a Secrets without one.
    Register(credentials.secrets_.get());
    return credentials;
}

OdbcCredentials OdbcCredentials::Copy() const
{
    OdbcCredentials copy;
    if (!secrets_)
        return copy;
    auto secrets = std::make_unique<Secrets>();
    secrets->odbc = secrets_->odbc.Copy();
    secrets->password = secrets_->password.Copy();
    secrets->quoted = secrets_->quoted.Copy();
    copy.secrets_ = std::move(secrets);
    // An entry of its own keeps the password masked when the original goes before the copy.
    Register(copy.secrets_.get());
    return copy;
}

const char16_t *OdbcCredentials::OdbcText() const
{
    Q_ASSERT(secrets_ && !secrets_->odbc.Empty());
    return secrets_->odbc.Utf16();
}

QString OdbcCredentials::Masked(QString text) const
{
    if (secrets_)
        secrets_->Mask(text);
    return text;
}

QString WithoutLivePasswords(QString text)
{
    LivePasswords &live = Live();
    // (Held while masking: a holder that goes meanwhile waits to unregister.)
    const std::lock_guard lock(live.mutex);
    for (const OdbcCredentials::Secrets *secrets : live.secrets)
        secrets->Mask(text);
    return text;
}

} // namespace engines::odbc
