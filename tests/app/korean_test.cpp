// Under a Korean locale Qt's own texts in the window's dialogs (the file
// dialog's buttons and labels) come in Korean from Qt's installed
// translations; under another locale none is installed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include "PictureDialog.h"
#include "QtTranslations.h"

namespace {

TEST(KoreanTest, QtsOwnDialogTextsComeInKoreanUnderAKoreanLocale) {
    EXPECT_EQ(InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::English)), nullptr);
    const QString installed = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ko.qm");
    if (!QFile::exists(installed)) GTEST_SKIP() << "Qt's Korean translation is not installed (qt6-translations-l10n)";

    QTranslator* translator = InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Korean));
    ASSERT_NE(translator, nullptr);
    {
        PictureDialog dialog(nullptr, QFileDialog::AcceptOpen);
        const auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        const QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
        ASSERT_NE(cancel, nullptr);
        const QString text = cancel->text().remove(QLatin1Char('&'));
        EXPECT_NE(text, QStringLiteral("Cancel"));
        EXPECT_TRUE(text.contains(QStringLiteral("취소"))) << text.toStdString();
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
