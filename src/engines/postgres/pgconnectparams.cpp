#include "pgconnectparams.h"

#include "pgerror.h"

#include "engines/connectionstring.h"
#include "core/exceptions.h"

#include <cstring>

namespace engines::postgres {

namespace {

void Wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

void Wipe(QString &text)
{
    text.fill(QChar(0));
    text.clear();
}

} // namespace

PgConnectParams::~PgConnectParams()
{
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (secret_[i])
            Wipe(values_[i]);
    }
    for (QByteArray &secret : maskOnly_)
        Wipe(secret);
}

void PgConnectParams::Add(const char *keyword, QByteArray value, bool secret)
{
    keywords_.emplace_back(keyword);
    values_.push_back(std::move(value));
    secret_.push_back(secret);
    Rebuild();
}

void PgConnectParams::Rebuild()
{
    keywordPointers_.clear();
    valuePointers_.clear();
    for (std::size_t i = 0; i < keywords_.size(); ++i) {
        keywordPointers_.push_back(keywords_[i].constData());
        valuePointers_.push_back(values_[i].constData());
    }
    keywordPointers_.push_back(nullptr);
    valuePointers_.push_back(nullptr);
}

QString PgConnectParams::Masked(QString text) const
{
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (secret_[i] && !values_[i].isEmpty())
            text.replace(QString::fromUtf8(values_[i]), QStringLiteral("****"));
    }
    for (const QByteArray &secret : maskOnly_) {
        if (!secret.isEmpty())
            text.replace(QString::fromUtf8(secret), QStringLiteral("****"));
    }
    return text;
}

void PgConnectParams::FromConnectionString(const ConnectionString &settings, PgConnectParams &into)
{
    QByteArray dataSource = settings.Value(u"Data Source").toUtf8();
    // The Data Source may carry a password of its own ("postgresql://user:secret@host/db"):
    // libpq's parse error quotes the text it stopped at, so that error is not passed on.
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(dataSource.constData(), &error);
    if (!parsed) {
        const bool outOfMemory = !error;
        PQfreemem(error);
        Wipe(dataSource);
        throw EOleException(outOfMemory ? QStringLiteral("out of memory")
                                        : QStringLiteral("The Data Source is neither a PostgreSQL connection URI "
                                                         "nor a list of keyword=value settings"),
                            kFail);
    }
    for (PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (o->val && std::strcmp(o->keyword, "password") == 0) {
            into.maskOnly_.emplace_back(o->val);
            std::memset(o->val, 0, std::strlen(o->val));
        }
    }
    PQconninfoFree(parsed);

    // The Data Source first, expanded by libpq; what follows it overrides what it says.
    into.Add("dbname", dataSource, true); // may hold a password: wiped with the others
    Wipe(dataSource);
    into.expandDbname_ = true;
    const QString user = settings.Value(u"User ID");
    if (!user.isEmpty())
        into.Add("user", user.toUtf8());
    if (settings.Contains(u"Password") || settings.Contains(u"Pwd")) {
        QString password = settings.Contains(u"Password") ? settings.Value(u"Password") : settings.Value(u"Pwd");
        into.Add("password", password.toUtf8(), true);
        Wipe(password);
    }
    into.Add("client_encoding", "UTF8");
    into.Add("fallback_application_name", "loadtimer");
}

void PgConnectParams::FromConnection(PGconn *conn, PgConnectParams &into)
{
    PQconninfoOption *options = PQconninfo(conn);
    if (!options)
        throw EOleException(QStringLiteral("out of memory"), kFail);
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const bool secret = std::strcmp(o->keyword, "password") == 0;
        into.Add(o->keyword, QByteArray(o->val), secret);
        if (secret)
            std::memset(o->val, 0, std::strlen(o->val));
    }
    PQconninfoFree(options);
    into.expandDbname_ = false;
}

} // namespace engines::postgres
