// Qt's own texts (file dialogs, standard buttons) in the user's language
// where the window's own texts are in it too: Korean, from the translations
// Qt installs (Debian's qt6-translations-l10n).
#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

// Installs Qt's base translation for `locale` into `app` when the locale is
// Korean and the translation is installed: the translator (owned by `app`),
// or nullptr when none was installed.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale());
