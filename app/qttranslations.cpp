/*
 * Finds a qtbase translation, first for the requested locale and then for Brazilian Portuguese,
 * and installs it in the application. The application object must exist before the call, since it
 * becomes the translator's parent.
 */
#include "app/qttranslations.h"
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
QTranslator *loadQtBase(const QLocale &locale)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    // Tries the locale's UI languages in order (pt-BR, pt, …) under the qtbase_ prefix.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return translator;
    }
    // Otherwise the failed attempt would stay with its parent until the application ends.
    delete translator;
    return nullptr;
}
}

QString InstallQtTranslations(const QLocale &locale)
{
    if (locale.language() == QLocale::English) {
        return {};
    }
    QTranslator *translator = nullptr;
    // The C locale names no user language, so it goes straight to the fallback.
    if (locale.language() != QLocale::C) {
        translator = loadQtBase(locale);
    }
    if (!translator) {
        translator = loadQtBase(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }
    if (!translator) {
        return {};
    }
    QCoreApplication::installTranslator(translator);
    return translator->language();
}
