/*
 * Calls InstallQtTranslations for a locale, then asks the application for two button texts in the
 * QPlatformTheme context. Each table row holds a locale and the two texts expected for it. Qt Test
 * runs cleanup after each row; it removes the translators that are children of the application
 * object, so a row cannot pass on what an earlier one loaded.
 */
#include "app/qttranslations.h"
#include <QCoreApplication>
#include <QtTest>

// The standard dialogs' buttons come from Qt's own catalogue; the installed package must be found and loaded.
class TstQtTranslations : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Each case starts with no translation installed.
        for (QTranslator *t : QCoreApplication::instance()->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

    void buttonsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("pt_BR") << "pt_BR" << "&Sim" << "Cancelar";
        QTest::newRow("C falls back to pt_BR") << "C" << "&Sim" << "Cancelar";
        // The expected texts equal the source strings, which translate() returns when no
        // translator has an entry for them.
        QTest::newRow("en_US stays English") << "en_US" << "&Yes" << "Cancel";
        QTest::newRow("de_DE") << "de_DE" << "&Ja" << "Abbrechen";
    }
    void buttonsFollowTheLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, yes);
        QFETCH(QString, cancel);
        InstallQtTranslations(QLocale(locale));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    }
};

QTEST_GUILESS_MAIN(TstQtTranslations)
#include "tst_qttranslations.moc"
