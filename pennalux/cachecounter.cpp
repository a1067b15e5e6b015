#include "cachecounter.h"

#include "cacheservice.h"
#include "clock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>

CacheCounter::CacheCounter(CacheService& cache, const Clock& clock, QString siteBase, Ledger& ledger, QObject* parent)
    : QObject(parent), m_cache(cache), m_clock(clock), m_site(siteBase), m_ledger(ledger) {}

void CacheCounter::startDay() {
    m_day = m_clock.today();
    m_ledgerChecked = false;
    m_dayLoaded = false;
}

void CacheCounter::showCounts(int recommendGrowth, int featuredGrowth) {
    emit countsChanged(m_recommendCount + recommendGrowth, m_featuredCount + featuredGrowth);
}

StepResult CacheCounter::outcomeOf(CounterStep routine, std::int32_t number) {
    // The other program holding the database, the database's server out of reach for a while, or a database
    // that cannot be written for now (read-only, a full disk, a server that takes no writes): the pages stay in
    // the cache and a later pass stores them.
    if (number == ErrorNumber::Timeout || number == ErrorNumber::ServerUnreachable || cannotWriteNow(number))
        return StepResult::busy(routine, number);
    m_ended = true;
    return StepResult::failed(routine, number);
}

QStringList CacheCounter::listCache(std::uint32_t filterType) {
    QStringList urls;
    m_cache.list({}, [&](CacheEntry&& entry) {
        if (entry.type & filterType)
            urls.append(std::move(entry.url));
    });
    return urls;
}

StepResult CacheCounter::checkLedger() {
    try {
        // A month table of the wrong shape keeps the ledger from adding up any day: nothing can be counted. The
        // same look throws for a ledger refused as a whole (a linked file, objects the programs did not make, a
        // schema name the server would cut), so the counter ends before a pass could run or read any of it.
        if (!m_ledger.misshapenTables().isEmpty())
            throw WorkError(ErrorNumber::BadTableLayout, "a month table does not have the ledger's columns");
        m_ledgerChecked = true;
        return StepResult::done();
    } catch (const WorkError& error) {
        return outcomeOf(CounterStep::CheckLedger, error.number());
    }
}

StepResult CacheCounter::loadDay() {
    try {
        const DayRow row = m_ledger.changeDay(m_day, [](const DayState&) { return DayChange{}; });
        row.require({DayColumn::Recommends, DayColumn::Featured});
        m_recommendCount = row.counts[DayColumn::Recommends];
        m_featuredCount = row.counts[DayColumn::Featured];
        m_dayLoaded = true;
        showCounts();
        return StepResult::done();
    } catch (const WorkError& error) {
        const StepResult result = outcomeOf(CounterStep::LoadDay, error.number());
        // The labels show what is known of the day until its row can be read.
        if (result.state == StepResult::State::Busy)
            showCounts();
        return result;
    }
}

StepResult CacheCounter::saveCounts(int recommend, int featured, const QStringList& countedEntries) {
    try {
        // The stored values are added to, never replaced by a total kept here: the other program, or the
        // counter of another computer, may have raised them since they were read. A count that would no longer
        // fit its column is refused by the ledger rather than wrapped round.
        const auto decide = [&](const DayState& now) {
            DayChange change;
            if (now.row)
                now.row->require({DayColumn::Recommends, DayColumn::Featured});
            change.add(DayColumn::Recommends, recommend).add(DayColumn::Featured, featured);
            change.countedPages = countedEntries;
            return change;
        };
        const DayRow row = m_ledger.changeDay(m_day, decide);
        m_recommendCount = row.counts[DayColumn::Recommends];
        m_featuredCount = row.counts[DayColumn::Featured];
        m_dayLoaded = true;
        showCounts();
        return StepResult::done();
    } catch (const WorkError& error) {
        return outcomeOf(CounterStep::SaveCounts, error.number());
    }
}

StepResult CacheCounter::readDayRow() {
    // With nothing to add, the pass still reads the day's row: the labels follow what another computer's
    // counter added, and a database or a row that went away is noticed as a save would notice it.
    try {
        const std::optional<DayRow> row = m_ledger.readDay(m_day);
        if (!row)
            return loadDay();
        row->require({DayColumn::Recommends, DayColumn::Featured});
        m_recommendCount = row->counts[DayColumn::Recommends];
        m_featuredCount = row->counts[DayColumn::Featured];
        showCounts();
        return StepResult::done();
    } catch (const WorkError& error) {
        return outcomeOf(CounterStep::SaveCounts, error.number());
    }
}

PassResult CacheCounter::runPass() {
    if (m_ended || m_passRunning)
        return {};
    struct Running {
        bool& flag;
        std::atomic<bool>& stop;
        ~Running() {
            flag = false;
            stop = false;
        }
    } running{m_passRunning, m_stopWalking};
    m_passRunning = true;

    PassResult pass = walkAndStore();
    pass.ran = true;
    switch (pass.result.state) {
    case StepResult::State::Done:
        m_busyPasses = 0;
        break;
    case StepResult::State::Busy:
        // A server that is down or restarting, or a database that cannot be written, is waited for as long as it
        // takes; only a database held by the other program for many passes means something is wrong.
        if (pass.result.failure && pass.result.failure->number != ErrorNumber::Timeout)
            break;
        if (++m_busyPasses >= BusyPassesBeforeEnd) {
            pass.result.state = StepResult::State::Failed;
            m_ended = true;
        }
        break;
    case StepResult::State::Failed:
        break;
    }
    return pass;
}

PassResult CacheCounter::walkAndStore() {
    PassResult pass;
    // A start-up or day change that found the database busy is finished first.
    if (!m_ledgerChecked) {
        pass.result = checkLedger();
        if (pass.result.state != StepResult::State::Done)
            return pass;
    }
    if (!m_dayLoaded) {
        pass.result = loadDay();
        if (pass.result.state != StepResult::State::Done)
            return pass;
    }

    // Only the site's pages of the two kinds can count, so the cache is asked for those alone: it then reads
    // again only the entries that changed since the last pass. An address listed twice (the same page cached in
    // two partitions) is one page: it counts once, and all of its entries go with it.
    enum class Fate { Left, Counted, CountedEarlier };
    struct Page {
        QString url;
        bool recommend;
        QStringList entries;
        Fate fate = Fate::Left;
    };
    std::vector<Page> pages;
    QHash<QByteArray, std::size_t> pageOfAddress;
    // The cache is asked by the addresses' text; the site's own pages among them are told by SiteAddress.
    m_cache.list({m_site.text() + RecommendPrefix, m_site.text() + FeaturedPrefix}, [&](CacheEntry&& entry) {
        if (!(entry.type & CacheEntryType::Normal))
            return;
        const bool recommend = m_site.contains(entry.url, RecommendPrefix);
        if (!recommend && !m_site.contains(entry.url, FeaturedPrefix))
            return;
        const auto found = pageOfAddress.constFind(entry.address);
        if (found != pageOfAddress.constEnd()) {
            pages[found.value()].entries << std::move(entry.identity);
            return;
        }
        pageOfAddress.insert(entry.address, pages.size());
        pages.push_back({std::move(entry.url), recommend, {std::move(entry.identity)}});
    });
    m_listedPages.clear();
    m_listedPages.reserve(static_cast<qsizetype>(pages.size()));
    for (const Page& page : pages)
        m_listedPages << page.url;

    // The entries that earlier passes counted and did not see removed. An earlier version recorded addresses
    // instead: a page of such an address counts as counted.
    QSet<QString> earlier;
    if (!pages.empty() || m_countedPagesPending) {
        try {
            earlier = m_ledger.countedPages();
        } catch (const WorkError& error) {
            pass.result = outcomeOf(CounterStep::SaveCounts, error.number());
            return pass;
        }
    }
    const auto countedEarlier = [&](const Page& page) {
        return earlier.contains(page.url) ||
               std::all_of(page.entries.begin(), page.entries.end(),
                           [&](const QString& identity) { return earlier.contains(identity); });
    };

    // A page counts when one of its entries is new: a new visit of an address whose earlier entry was removed
    // (or is still waiting to be) is another page.
    QStringList countedEntries;
    QElapsedTimer sinceShown;
    sinceShown.start();
    for (Page& page : pages) {
        if (countedEarlier(page)) {
            page.fate = Fate::CountedEarlier;
            continue;
        }
        if (m_stopWalking) {
            pass.cutShort = true;
            break;
        }
        page.fate = Fate::Counted;
        pass.counted << page.url;
        for (const QString& identity : std::as_const(page.entries)) {
            if (!earlier.contains(identity))
                countedEntries << identity;
        }
        if (page.recommend)
            ++pass.recommend;
        else
            ++pass.featured;
        // The labels follow each page; in a pass of many (a first pass over a full cache) only as often as they can
        // be seen to change, each update being a repaint for the window.
        if (pass.recommend + pass.featured <= PagesShownEach || sinceShown.elapsed() >= ShownEveryMs) {
            showCounts(pass.recommend, pass.featured);
            sinceShown.restart();
        }
    }

    // Stored before anything is removed: a pass that cannot store leaves its pages to be counted again.
    if (!pass.counted.isEmpty()) {
        pass.result = saveCounts(pass.recommend, pass.featured, countedEntries);
        if (pass.result.state != StepResult::State::Done)
            return pass;
        pass.stored = true;
    } else {
        pass.result = readDayRow();
        if (pass.result.state != StepResult::State::Done)
            return pass;
    }

    // An ending program still removes what it stored. A removal the cache refuses (or an entry written again
    // since it was listed) leaves the entry among the counted ones, to be removed again or, once it is listed as
    // another version, forgotten.
    const QSet<QString> recorded = earlier + QSet<QString>(countedEntries.begin(), countedEntries.end());
    QSet<QString> listedNow;
    QSet<QString> addressesNow;
    QSet<QString> removed;
    for (const Page& page : pages) {
        if (page.fate == Fate::CountedEarlier)
            pass.deletedAgain << page.url;
        bool kept = false;
        for (const QString& identity : page.entries) {
            if (page.fate != Fate::Left && m_cache.deleteEntry(identity)) {
                if (recorded.contains(identity))
                    removed.insert(identity);
            } else {
                listedNow.insert(identity);
                kept = true;
            }
        }
        if (kept)
            addressesNow.insert(page.url);
    }
    // Recorded entries the cache no longer lists as they were are gone, or were written again by a new visit
    // that counts on its own; an address recorded by an earlier version goes once no entry of it is left.
    for (const QString& record : std::as_const(earlier)) {
        if (!listedNow.contains(record) && !addressesNow.contains(record))
            removed.insert(record);
    }
    if (!removed.isEmpty()) {
        try {
            m_ledger.forgetCountedPages(QStringList(removed.begin(), removed.end()));
        } catch (const WorkError& error) {
            m_countedPagesPending = true;
            pass.result = outcomeOf(CounterStep::SaveCounts, error.number());
            return pass;
        }
    }
    m_countedPagesPending = recorded.size() > removed.size();
    pass.result = StepResult::done();
    return pass;
}

bool CacheCounter::passDue(int ticks) {
    const int before = m_tickCount;
    m_tickCount += ticks;
    // Ticks that arrive while a pass runs only raise the count; passOver sets it back.
    if (before >= TicksPerPass || m_tickCount < TicksPerPass)
        return false;
    const QDate today = m_clock.today();
    if (today != m_day) {
        // The new day's row is loaded by the pass, whose labels then show its stored counts: a day whose row
        // exists already (the clock was corrected) goes on from them.
        m_day = today;
        m_dayLoaded = false;
        m_recommendCount = 0;
        m_featuredCount = 0;
    }
    return true;
}

PassResult CacheCounter::tick() {
    if (!passDue())
        return {};
    PassResult pass = runPass();
    passOver();
    return pass;
}
