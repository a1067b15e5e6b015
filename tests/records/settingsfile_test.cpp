#include "codepage.h"
#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { settings.SetIniFile(file()); }
    QString file() const { return dir.filePath(QStringLiteral("qdsetup.ini")); }
    QByteArray bytes() const
    {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void writeBytes(const QByteArray& data) const
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QTemporaryDir dir;
    SettingsFile settings;
};

TEST_F(SettingsFileTest, MissingFileSectionOrKeyReadsErrorAndEmptyReadsEmpty)
{
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("SS")), QStringLiteral("error"));
    EXPECT_FALSE(QFile::exists(file()));

    writeBytes("[setup]\r\nEmpty=\r\nSS=error\r\n[other]\r\nKey=1\r\n");
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("Empty")), QString());
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("Nope")), QStringLiteral("error"));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("nosection"), QStringLiteral("Key")), QStringLiteral("error"));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("Key")), QStringLiteral("error"));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("other"), QStringLiteral("Key")), QStringLiteral("1"));
}

TEST_F(SettingsFileTest, FirstWriteCreatesFileAndSectionInCodePage936)
{
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是"));
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=\xCA\xC7\r\n"));
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("否"));
    EXPECT_EQ(bytes(), QByteArray("[setup]\r\nSS=\xB7\xF1\r\n"));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("SS")), QStringLiteral("否"));
}

TEST_F(SettingsFileTest, NamesMatchWithoutCaseSoBothProgramsShareOneSection)
{
    settings.WriteIni(QStringLiteral("Setup"), QStringLiteral("TjAuto"), QStringLiteral("是"));
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastNum1"), QStringLiteral("3"));
    settings.WriteIni(QStringLiteral("SETUP"), QStringLiteral("lastnum1"), QStringLiteral("4"));
    EXPECT_EQ(bytes(), QByteArray("[Setup]\r\nTjAuto=\xCA\xC7\r\nLastNum1=4\r\n"));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("tjauto")), QStringLiteral("是"));
}

TEST_F(SettingsFileTest, WritesReplaceInPlaceAndKeepForeignLines)
{
    const QByteArray foreign = "; a comment the user wrote\n[first]\nA=1\n\n[setup]\nSS=\xB7\xF1\nJunk=\xFF\xFE\x80\n"
                               "\n[last]\nB=2\n";
    writeBytes(foreign);
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是"));
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("LastQdDate"), QStringLiteral("2008-3-15"));
    settings.WriteIni(QStringLiteral("new"), QStringLiteral("K"), QStringLiteral("v"));
    EXPECT_EQ(bytes(), QByteArray("; a comment the user wrote\n[first]\nA=1\n\n[setup]\nSS=\xCA\xC7\nJunk=\xFF\xFE\x80\n"
                                  "LastQdDate=2008-3-15\n\n[last]\nB=2\n[new]\nK=v\n"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("qdsetup.ini")});
}

TEST_F(SettingsFileTest, ValuesReadWholeAndAreCutAt10239Bytes)
{
    writeBytes("[setup]\r\nSiteBaseUrl= https://x.example/a=b ; c \r\nLong=" + QByteArray(12000, 'x') + "\r\n");
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl")),
              QStringLiteral(" https://x.example/a=b ; c "));
    EXPECT_EQ(settings.ReadIni(QStringLiteral("setup"), QStringLiteral("Long")), QString(10239, QLatin1Char('x')));
}

TEST_F(SettingsFileTest, SiteBaseUrlDefaultsAndDropsTrailingSlash)
{
    EXPECT_EQ(siteBaseUrl(settings), QStringLiteral("http://ask.vardune.com"));
    settings.WriteIni(QStringLiteral("setup"), QStringLiteral("SiteBaseUrl"), QStringLiteral("https://q.example.org/"));
    EXPECT_EQ(siteBaseUrl(settings), QStringLiteral("https://q.example.org"));
}

TEST_F(SettingsFileTest, WriteIntoAReadOnlyFolderFailsSilently)
{
    QTemporaryDir locked;
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    SettingsFile s;
    s.SetIniFile(locked.filePath(QStringLiteral("qdsetup.ini")));
    s.WriteIni(QStringLiteral("setup"), QStringLiteral("SS"), QStringLiteral("是"));
    const bool canWriteAnyway = QFileInfo(locked.path()).isWritable(); // root ignores the permission
    EXPECT_EQ(QFile::exists(locked.filePath(QStringLiteral("qdsetup.ini"))), canWriteAnyway);
    QFile::setPermissions(locked.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(CodePage936, RoundTripsChineseAndReplacesInvalidBytes)
{
    EXPECT_EQ(toCodePage936(QStringLiteral("是否")), QByteArray("\xCA\xC7\xB7\xF1"));
    EXPECT_EQ(fromCodePage936(QByteArray("\xCA\xC7")), QStringLiteral("是"));
    EXPECT_EQ(fromCodePage936(QByteArray("a\xFF" "b")), QStringLiteral("a\uFFFDb"));
}

} // namespace
