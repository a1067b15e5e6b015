#include "livetally.h"

#include "cacheservice.h"
#include "clock.h"
#include "datetext.h"
#include "dialogs.h"
#include "livetallyhost.h"
#include "settingsfile.h"
#include "workconnection.h"
#include "workerror.h"
#include "workrowset.h"

#include <QDir>
#include <QSet>

namespace {

const QString Caption = QStringLiteral("Pennalux");
const QString NoDatabaseText = QStringLiteral("没有找到程序目录的下数据库文件，统计数据无法进行保存！");
const QString CreateTableErrorText = QStringLiteral("建库时的错误：");
const QString DayRowErrorText = QStringLiteral("建天数据错误：");
const QString SaveErrorText = QStringLiteral("保存数据时的错误：");
const QString ContactText = QStringLiteral(" ，请与我联系，以便解决问题！");

constexpr int RecommendColumn = 5;
constexpr int FeaturedColumn = 6;

QString numbered(const QString& lead, const WorkError& error) {
    return lead + QString::number(error.number()) + ContactText;
}

bool isMissingDatabase(const WorkError& error) {
    return error.number() == ErrorNumber::CannotOpen || error.number() == ErrorNumber::ObjectMissing;
}

} // namespace

LiveTally::LiveTally(CacheService& cache, Dialogs& dialogs, const Clock& clock, QString programDir, LiveTallyHost& host)
    : m_cache(cache), m_dialogs(dialogs), m_clock(clock), m_programDir(std::move(programDir)), m_host(host) {}

LiveTally::~LiveTally() = default;

void LiveTally::startDay() {
    const QDate today = m_clock.today();
    m_monthTable = monthTableName(today);
    m_dayKey = dateText(today).trimmed();
}

QString LiveTally::dayStatement() const {
    return QStringLiteral("SELECT * FROM [") + m_monthTable + QStringLiteral("] where 统计日期='") + m_dayKey +
           QLatin1Char('\'');
}

void LiveTally::resetCounts() {
    m_recommendCount = 0;
    m_featuredCount = 0;
    m_host.showRecommendCount(m_recommendCount);
    m_host.showFeaturedCount(m_featuredCount);
}

void LiveTally::releaseWorkDb() {
    m_workRs.reset();
    m_workConn.reset();
}

void LiveTally::fail(const QString& message) {
    m_dialogs.inform(message, Caption, MessageIcon::Information);
    // Released now rather than at the next opening, so the other program is not kept waiting for the file.
    releaseWorkDb();
    m_ended = true;
    m_host.endProgram();
}

void LiveTally::OpenWorkDb() {
    // Replacing the objects releases the old ones first, even when the new connection cannot be opened.
    releaseWorkDb();
    m_workConn = std::make_unique<WorkConnection>(rowConnectionString(m_programDir));
    m_workRs = std::make_unique<WorkRowSet>();
}

QStringList LiveTally::InternetCacheList(std::uint32_t filterType) {
    QStringList urls;
    m_cache.list([&](CacheEntry&& entry) {
        if (entry.type & filterType)
            urls.append(std::move(entry.url));
    });
    return urls;
}

bool LiveTally::InternetDeleteCache(const QString& url) {
    return m_cache.deleteEntry(url);
}

void LiveTally::CountCachePass() {
    if (m_ended)
        return;
    m_cacheUrls = InternetCacheList(CacheEntryType::Normal);
    SettingsFile settings;
    settings.SetIniFile(QDir(m_programDir).filePath(QStringLiteral("qdsetup.ini")));
    const QString base = siteBaseUrl(settings);
    const QString recommend = base + RecommendPrefix;
    const QString featured = base + FeaturedPrefix;
    // An address listed twice (the same page cached in two partitions) had all of its entries removed when it
    // was first counted, so it names nothing any more and counts once.
    QSet<QString> counted;
    for (const QString& url : std::as_const(m_cacheUrls)) {
        if (!m_host.processEvents())
            return;
        if (url.startsWith(recommend) && !counted.contains(url)) {
            ++m_recommendCount;
            m_host.showRecommendCount(m_recommendCount);
            InternetDeleteCache(url);
            counted.insert(url);
        }
        if (url.startsWith(featured) && !counted.contains(url)) {
            ++m_featuredCount;
            m_host.showFeaturedCount(m_featuredCount);
            InternetDeleteCache(url);
            counted.insert(url);
        }
    }
    SaveCounts();
}

void LiveTally::SaveCounts() {
    try {
        OpenWorkDb();
        m_workRs->Open(dayStatement(), *m_workConn, CursorType::Keyset, LockType::Optimistic);
        if (m_recommendCount != 0)
            m_workRs->setValue(RecommendColumn, m_recommendCount);
        if (m_featuredCount != 0)
            m_workRs->setValue(FeaturedColumn, m_featuredCount);
        m_workRs->Update();
        m_workRs->Close();
        releaseWorkDb();
    } catch (const WorkError& error) {
        if (error.number() == ErrorNumber::NoCurrentRow) {
            // A row that was there and is gone now was removed by another program: the day starts afresh.
            // A new day's row was never there: it is created holding what this pass counted, which would
            // otherwise be lost.
            if (m_dayRowSeen)
                resetCounts();
            LoadDayRow();
            return;
        }
        fail(numbered(SaveErrorText, error));
    }
}

bool LiveTally::LoadDayRow() {
    try {
        OpenWorkDb();
        m_workRs->Open(dayStatement(), *m_workConn, CursorType::Keyset, LockType::ReadOnly);
        if (m_workRs->Eof()) {
            m_workRs->Close();
            m_workRs->Open(QStringLiteral("SELECT * FROM [") + m_monthTable + QLatin1Char(']'), *m_workConn,
                           CursorType::Keyset, LockType::Optimistic);
            m_workRs->AddNew();
            m_workRs->setValue(0, dateText(m_clock.today()).trimmed());
            if (m_recommendCount != 0)
                m_workRs->setValue(RecommendColumn, m_recommendCount);
            if (m_featuredCount != 0)
                m_workRs->setValue(FeaturedColumn, m_featuredCount);
            m_workRs->Update();
        } else {
            m_recommendCount = m_workRs->intValue(RecommendColumn);
            m_featuredCount = m_workRs->intValue(FeaturedColumn);
            m_host.showRecommendCount(m_recommendCount);
            m_host.showFeaturedCount(m_featuredCount);
        }
        m_workRs->Close();
        releaseWorkDb();
        m_dayRowSeen = true;
        return true;
    } catch (const WorkError& error) {
        fail(isMissingDatabase(error) ? NoDatabaseText : numbered(DayRowErrorText, error));
        return false;
    }
}

bool LiveTally::CreateMonthTable() {
    try {
        releaseWorkDb();
        m_workConn = std::make_unique<WorkConnection>(schemaConnectionString(m_programDir));
        m_workConn->Execute(
            QStringLiteral("CREATE TABLE [") + m_monthTable + QStringLiteral("] ([统计日期] char(20)") +
            QStringLiteral(", [回答问题] int default 0") + QStringLiteral(", [检举数量] int default 0") +
            QStringLiteral(", [转移数量] int default 0") + QStringLiteral(", [删除问题] int default 0") +
            QStringLiteral(", [推荐数量] int default 0") + QStringLiteral(", [加精数量] int default 0)"));
        return true;
    } catch (const WorkError& error) {
        // The table exists already: every start after the first in a month.
        if (error.number() == ErrorNumber::StatementRefused)
            return true;
        fail(isMissingDatabase(error) ? NoDatabaseText : numbered(CreateTableErrorText, error));
        return false;
    }
}

void LiveTally::TimerTick() {
    ++m_tickCount;
    // Ticks that arrive while a pass runs only raise the count; the pass sets it back when it is over.
    if (m_tickCount != TicksPerPass)
        return;
    const QString today = dateText(m_clock.today()).trimmed();
    if (today != m_dayKey) {
        resetCounts();
        m_dayKey = today;
        m_dayRowSeen = false;
    }
    CountCachePass();
    m_tickCount = 0;
}
