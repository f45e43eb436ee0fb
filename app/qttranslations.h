#pragma once
#include <QLocale>
#include <QString>

// Loads Qt's own translations (standard buttons, file chooser, context menus) for the user's language, so the
// standard dialogs speak the language of the rest of the program. English needs none. A language Qt has no
// translation for (and the bare "C" locale of a service account) falls back to Brazilian Portuguese, the
// language of every text this program writes itself. Returns the translation's locale name, empty when none.
QString InstallQtTranslations(const QLocale &locale = QLocale());
