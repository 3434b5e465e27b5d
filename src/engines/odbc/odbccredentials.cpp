#include "odbccredentials.h"

#include "odbcengine.h"

#include "engines/connectionstring.h"

namespace engines::odbc {

namespace {

SecretBuffer Kept(QString text)
{
    SecretBuffer kept = SecretBuffer::FromText(text);
    WipeText(text);
    return kept;
}

void Mask(QString &text, const SecretBuffer &secret)
{
    const QStringView secretText = secret.Text();
    if (secretText.size() >= 3) {
        static constexpr QChar stars[] = {u'*', u'*', u'*'};
        text.replace(secretText.data(), secretText.size(), stars, 3);
    }
}

} // namespace

OdbcCredentials OdbcCredentials::FromSettings(const ConnectionString &settings)
{
    OdbcCredentials credentials;
    QString password = settings.Value(u"Password");
    if (password.isEmpty())
        password = settings.Value(u"Pwd");
    credentials.odbc_ = Kept(OdbcConnectionString(settings));
    credentials.quoted_ = Kept(QuoteValue(password));
    credentials.password_ = Kept(std::move(password));
    if (credentials.odbc_.Empty()) // SQLDriverConnect reads a text, even an empty one
        credentials.odbc_ = SecretBuffer(sizeof(char16_t));
    return credentials;
}

OdbcCredentials OdbcCredentials::Copy() const
{
    OdbcCredentials copy;
    copy.odbc_ = odbc_.Copy();
    copy.password_ = password_.Copy();
    copy.quoted_ = quoted_.Copy();
    return copy;
}

const char16_t *OdbcCredentials::OdbcText() const
{
    Q_ASSERT(!odbc_.Empty());
    return odbc_.Utf16();
}

QString OdbcCredentials::Masked(QString text) const
{
    // The quoted form first: it holds the password as written where nothing needed quoting.
    Mask(text, quoted_);
    Mask(text, password_);
    return text;
}

} // namespace engines::odbc
