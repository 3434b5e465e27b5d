#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace shell {

// The languages the user reads messages in, best first, as locale names ("zh_CN", "de_DE"),
// chosen from the environment the way the C library's message catalogues are: the locale of
// messages is LC_ALL, else LC_MESSAGES, else LANG; LANGUAGE, a list separated by colons, names
// the languages in the order of preference, and is not read when the locale of messages is C
// or POSIX (C.UTF-8 included: the program speaks its source language there, whatever LANGUAGE
// says, as the tests and scripts that set LC_ALL=C.UTF-8 rely on). A code set or modifier
// ("zh_CN.UTF-8", "sr_RS@latin") is not part of the name. The list ends before the first English
// entry, since English is the source language: an empty list means English. Chinese is named by
// its script: Simplified (zh, zh_CN, zh_SG, zh_Hans) as zh_CN, Traditional (zh_TW, zh_HK, zh_MO,
// zh_Hant) as zh_TW. Names the locale database does not know are passed over.
QStringList MessageLanguages(const QString &language, const QString &lcAll,
                             const QString &lcMessages, const QString &lang);
// The same, from this process's environment.
QStringList MessageLanguagesOfEnvironment();

// The translators of the program's own texts and of Qt's (the buttons of its boxes), installed
// in the application for as long as the object lives. The program's texts come in the first of
// `languages` it has a translation of (built in as :/i18n/loadtimer_<language>.qm; Simplified
// Chinese only, today: a reader of Traditional Chinese gets the English texts unless LANGUAGE
// names zh_CN after zh_TW, since the mainland words and characters are not theirs); Qt's texts
// in that same language, or, when the program has none of them, in the first Qt has
// (qtbase_<language>.qm in Qt's translations folder). A translation that is missing is no
// error: the texts stay English. Needs the QCoreApplication; to be made before any thread that
// translates texts starts.
class Translators {
public:
    explicit Translators(const QStringList &languages);
    ~Translators();
    Translators(const Translators &) = delete;
    Translators &operator=(const Translators &) = delete;

    // The language of the program's texts and of Qt's in use, or empty for English.
    QString ProgramLanguage() const { return programLanguage_; }
    QString QtLanguage() const { return qtLanguage_; }

private:
    QTranslator program_;
    QTranslator qt_;
    QString programLanguage_;
    QString qtLanguage_;
};

} // namespace shell
