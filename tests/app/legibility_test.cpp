// Every text the window shows can be drawn: for each character some
// installed font, reached through the toolkit's font fallback, has a glyph.
// The store's texts (image/store/UserTexts.h) are Korean: the test fails on a
// machine without a font that covers Hangul, where they would show as empty
// boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
#include <QTextLayout>

#include "AppTestSupport.h"
#include "store/UserTexts.h"

namespace {

// The characters of `text` that no installed font can draw in `font`.
QString Undrawable(const QString& text, const QFont& font) {
    QString missing;
    for (const char32_t character : text.toUcs4()) {
        const QString one = QString::fromUcs4(&character, 1);
        if (one.trimmed().isEmpty()) continue;
        QTextLayout layout(one, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool drawn = false;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) drawn = drawn || glyph != 0;
        }
        if (!drawn) missing += one;
    }
    return missing;
}

using LegibilityTest = FormTest;

TEST_F(LegibilityTest, AnInstalledFontDrawsEveryCharacterOfEveryText) {
    const QFont messageFont = QApplication::font("QMessageBox");
    struct Text {
        QString text;
        QFont font;
    };
    std::vector<Text> texts;
    for (const char* message : {kTextNotBmp, kTextBitCount, kTextUnsupported, kTextTooLarge, kTextCannotSave}) {
        texts.push_back({QString::fromUtf8(message), messageFont});
    }
    texts.push_back({Form().windowTitle(), QApplication::font()});
    for (QLabel* label : Form().findChildren<QLabel*>()) texts.push_back({label->text(), label->font()});
    for (QAbstractButton* button : Form().findChildren<QAbstractButton*>()) {
        texts.push_back({button->text(), button->font()});
        texts.push_back({button->toolTip(), QApplication::font("QTipLabel")});
    }
    ASSERT_TRUE(Form().Label2->text().startsWith(QLatin1String("DP_CNT="))) << "the status text is among them";

    for (const Text& shown : texts) {
        EXPECT_EQ(Undrawable(shown.text, shown.font), QString())
            << "no installed font draws these characters of \"" << shown.text.toStdString() << "\"";
    }
}

TEST_F(LegibilityTest, ACharacterNoFontHasIsFound) {
    // A private-use character stands for a script no installed font covers.
    const char32_t privateUse = 0x10FFFD;
    const QString text = QStringLiteral("a") + QString::fromUcs4(&privateUse, 1);
    EXPECT_EQ(Undrawable(text, QApplication::font()), QString::fromUcs4(&privateUse, 1));
}

}  // namespace
