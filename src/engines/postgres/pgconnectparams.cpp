#include "pgconnectparams.h"
#include "pgengine.h"

#include "pgerror.h"

#include "engines/connectionstring.h"
#include "core/exceptions.h"

#include <cstring>
#include <QCoreApplication>

namespace engines::postgres {

namespace {

void Wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// libpq marks the options whose values are never to be shown (password, sslpassword) with "*".
bool IsSecret(const PQconninfoOption &option)
{
    return option.dispchar && option.dispchar[0] == '*';
}

// Overwrites every value before libpq frees them: a parse or PQconninfo hands out copies.
void WipeAndFree(PQconninfoOption *options)
{
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (o->val)
            std::memset(o->val, 0, std::strlen(o->val));
    }
    PQconninfoFree(options);
}

// A value as libpq's keyword=value syntax reads it.
QByteArray ConninfoValue(const char *value)
{
    QByteArray text(value);
    if (!text.isEmpty() && !text.contains(' ') && !text.contains('\'') && !text.contains('\\')
        && !text.contains('\t') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QByteArray quoted("'");
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '\'';
}

} // namespace

QString DataSourceWithoutSecrets(const QString &dataSource)
{
    QByteArray utf8 = dataSource.toUtf8();
    PQconninfoOption *parsed = PQconninfoParse(utf8.constData(), nullptr);
    Wipe(utf8);
    if (!parsed)
        return QString();
    bool secret = false;
    QByteArray kept;
    for (PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (!o->val)
            continue;
        if (IsSecret(*o)) {
            secret = true;
            continue;
        }
        if (!kept.isEmpty())
            kept += ' ';
        kept += o->keyword;
        kept += '=';
        kept += ConninfoValue(o->val);
    }
    WipeAndFree(parsed);
    return secret ? QString::fromUtf8(kept) : QString();
}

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
    auto mask = [&text](const QByteArray &secret) {
        if (secret.isEmpty())
            return;
        QString wide = QString::fromUtf8(secret);
        text.replace(wide, QStringLiteral("****"));
        WipeText(wide);
    };
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (secret_[i])
            mask(values_[i]);
    }
    for (const QByteArray &secret : maskOnly_)
        mask(secret);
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
        throw EOleException(
            outOfMemory
                ? QCoreApplication::translate("engines::postgres::PgConnectParams", "out of memory")
                : QCoreApplication::translate(
                    "engines::postgres::PgConnectParams",
                    "The Data Source is neither a PostgreSQL connection URI "
                    "nor a list of keyword=value settings"),
            kFail);
    }
    for (PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (o->val && IsSecret(*o))
            into.maskOnly_.emplace_back(o->val);
    }
    WipeAndFree(parsed);

    // The Data Source first, expanded by libpq; what follows it overrides what it says.
    into.Add("dbname", dataSource, true); // may hold a password: wiped with the others
    Wipe(dataSource);
    into.expandDbname_ = true;
    const QString user = settings.Value(u"User ID");
    if (!user.isEmpty())
        into.Add("user", user.toUtf8());
    if (settings.Contains(u"Password") || settings.Contains(u"Pwd")) {
        // Straight from the string's own value to UTF-8: no UTF-16 copy of ours in between.
        into.Add(
            "password",
            (settings.Contains(u"Password") ? settings.Value(u"Password") : settings.Value(u"Pwd"))
                .toUtf8(),
            true);
    }
    into.Add("client_encoding", "UTF8");
    into.Add("fallback_application_name", "loadtimer");
}

void PgConnectParams::FromConnection(PGconn *conn, PgConnectParams &into)
{
    PQconninfoOption *options = PQconninfo(conn);
    if (!options)
        throw EOleException(
            QCoreApplication::translate("engines::postgres::PgConnectParams", "out of memory"),
            kFail);
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (o->val)
            into.Add(o->keyword, QByteArray(o->val), IsSecret(*o));
    }
    WipeAndFree(options);
    into.expandDbname_ = false;
}

} // namespace engines::postgres
