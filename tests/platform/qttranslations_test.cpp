/*
 * Checks that installQtTranslations, given a Chinese locale, makes Qt's standard buttons show
 * Chinese text, that the translator it returns has the application as its parent, and that
 * removing it brings the English text back. The test is skipped when Qt's Chinese translation file
 * is not installed.
 */
#include "qttranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fresh button box is built on each call, so the text reflects whichever translators are
// installed at that moment.
QString cancelText() {
    const QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

TEST(QtTranslations, StandardButtonsSpeakChineseUnderAChineseLocale) {
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFileInfo::exists(file))
        GTEST_SKIP() << "Qt's Chinese translation is not installed (" << file.toStdString() << ")";
    // The starting point must be untranslated, or the later checks would prove nothing.
    ASSERT_EQ(cancelText(), QStringLiteral("Cancel"));

    // Removed again at the end, so that the other tests of the program see Qt's own texts.
    const std::unique_ptr<QTranslator> translator(
        installQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Chinese, QLocale::China)));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->parent(), QCoreApplication::instance());
    EXPECT_EQ(cancelText(), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(translator.get());
    EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
}

} // namespace
