/*
 * Turns the locale variables of the environment into an ordered list of languages, then loads and
 * installs at most one translation for the program and one for Qt. The list is built by pure
 * string work on its arguments, so it can be computed without touching the environment. An empty
 * language name stands for "nothing loaded" throughout, and it decides both what is installed and
 * what is removed.
 */
#include "translators.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>

namespace shell {

namespace {

bool IsCLocale(const QString &name)
{
    // An empty name counts as C, so with no locale variable set LANGUAGE is ignored as well.
    return name.isEmpty() || name == u"C" || name == u"POSIX" || name.startsWith(u"C.");
}

// The locale name without its code set and modifier.
QString WithoutCodeSet(const QString &name)
{
    // Cuts at whichever mark comes first: "de_DE.UTF-8@euro" and "sr_RS@latin" both end at index
    // 5.
    qsizetype end = name.indexOf(u'.');
    const qsizetype at = name.indexOf(u'@');
    if (at >= 0 && (end < 0 || at < end))
        end = at;
    return end < 0 ? name : name.left(end);
}

// A language of the translations' file names ("zh_CN", "de_DE"), or empty for a name the
// locale database does not know. QLocale takes "zh" for Simplified Chinese in China, and
// "zh_SG", "zh_HK" with their scripts.
QString TranslationName(const QString &entry)
{
    const QString name = WithoutCodeSet(entry);
    if (IsCLocale(name))
        return {};
    // QLocale falls back to C for a name it cannot match, hence the test below.
    const QLocale locale(name);
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return {};
    if (locale.language() == QLocale::Chinese)
        return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("zh_TW")
                                                                : QStringLiteral("zh_CN");
    // The country is filled in: "de" gives "de_DE".
    return locale.name();
}

QString EnvironmentValue(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Loads the first of `languages` found as <prefix><language>.qm in `folder`, a language also as
// its language part alone ("de" for "de_DE"); returns the language loaded, or empty.
QString LoadFirst(QTranslator &translator, const QStringList &languages, const QString &prefix,
                  const QString &folder)
{
    for (const QString &language : languages) {
        QStringList names{language};
        const qsizetype underscore = language.indexOf(u'_');
        if (underscore > 0)
            names << language.left(underscore);
        for (const QString &name : names) {
            const QString file = folder + u'/' + prefix + name + QStringLiteral(".qm");
            // QTranslator::load tries shortened names by itself; the exists() test holds it to
            // this exact file. The full language is returned even when the short name matched.
            if (QFile::exists(file) && translator.load(file))
                return language;
        }
    }
    return {};
}

} // namespace

QStringList MessageLanguages(const QString &language, const QString &lcAll,
                             const QString &lcMessages, const QString &lang)
{
    const QString messages = !lcAll.isEmpty() ? lcAll : !lcMessages.isEmpty() ? lcMessages : lang;
    if (IsCLocale(WithoutCodeSet(messages)))
        return {};
    const QStringList entries = language.isEmpty() ? QStringList{messages}
                                                   : language.split(u':', Qt::SkipEmptyParts);
    QStringList languages;
    for (const QString &entry : entries) {
        const QString name = TranslationName(entry);
        if (name.isEmpty())
            continue;
        // Stops rather than skips: "de:en:fr" yields de_DE alone, as English needs no file.
        if (name.startsWith(u"en_") || name == u"en")
            break;
        // Different entries can map to one name, as zh_SG and zh_CN do.
        if (!languages.contains(name))
            languages << name;
    }
    return languages;
}

QStringList MessageLanguagesOfEnvironment()
{
    return MessageLanguages(EnvironmentValue("LANGUAGE"), EnvironmentValue("LC_ALL"),
                            EnvironmentValue("LC_MESSAGES"), EnvironmentValue("LANG"));
}

Translators::Translators(const QStringList &languages)
{
    Q_ASSERT(QCoreApplication::instance());
    programLanguage_ = LoadFirst(program_, languages, QStringLiteral("loadtimer_"),
                                 QStringLiteral(":/i18n"));
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Once the program has a language, Qt gets no other choice, so a box never mixes two
    // translations.
    qtLanguage_ = LoadFirst(qt_,
                            programLanguage_.isEmpty() ? languages : QStringList{programLanguage_},
                            QStringLiteral("qtbase_"), qtFolder);
    if (!programLanguage_.isEmpty())
        QCoreApplication::installTranslator(&program_);
    if (!qtLanguage_.isEmpty())
        QCoreApplication::installTranslator(&qt_);
}

Translators::~Translators()
{
    // Runs before the members are destroyed, so the application never holds a dead translator.
    if (!qtLanguage_.isEmpty())
        QCoreApplication::removeTranslator(&qt_);
    if (!programLanguage_.isEmpty())
        QCoreApplication::removeTranslator(&program_);
}

} // namespace shell
