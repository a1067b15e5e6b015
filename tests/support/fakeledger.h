/*
 * Keeps an in-memory ledger in maps ordered by day, guarded by one mutex that each overridden call
 * except onServer takes first. Each overridden call except onServer then passes through
 * failIfArranged, so a failure planned with failNext strikes whichever of those calls comes next.
 * changeDay and correctDay build the new row in a local copy and check it before writing, so a
 * thrown WorkError leaves days, baselines and pages as they were. The test's own helpers and the
 * public fields bypass the mutex, so a test should touch them only while no other thread calls in.
 */
#pragma once

#include "ledger.h"
#include "workerror.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <optional>

// The ledger in memory, for the logic's tests: days, this computer's baselines and the counted pages, with a
// failure the test arranges for the next calls. It keeps the ledger's promises (a change is all or nothing, a
// count never goes down) and fails the test when a change breaks them.
class FakeLedger : public Ledger {
public:
    std::optional<DayRow> readDay(const QDate& day) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        ++reads;
        const auto found = days.find(day);
        return found == days.end() ? std::nullopt : std::optional<DayRow>(found->second);
    }
    std::vector<DayRow> readPeriod(const QDate& first, const QDate& last) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        ++reads;
        std::vector<DayRow> rows;
        for (auto it = days.lower_bound(first); it != days.end() && it->first <= last; ++it)
            rows.push_back(it->second);
        return rows;
    }
    // decide runs while the lock is held, so no other call sees the day between reading and
    // writing; it must not call back into this ledger, since std::mutex is not recursive and the
    // call would deadlock.
    DayRow changeDay(const QDate& day, const std::function<DayChange(const DayState&)>& decide) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        const auto found = days.find(day);
        const DayState state{found == days.end() ? std::nullopt : std::optional<DayRow>(found->second),
                             baselineOf(day)};
        const DayChange change = decide(state);
        // A day not yet stored starts from a value-initialized row for that date.
        DayRow after = state.row.value_or(DayRow{day, {}, {}});
        for (std::size_t c = 0; c < after.counts.values.size(); ++c) {
            const std::int32_t growth = change.growth.values[c];
            // A negative growth only records a test failure; the loop goes on and stores the
            // lowered value.
            EXPECT_GE(growth, 0) << "a change lowered a stored count";
            if (growth != 0 && after.empty.test(c))
                throw WorkError(ErrorNumber::NullValue, "a count to add to is empty");
            // Summed in 64 bits so the check can see the overflow: a stored 2147483600 plus growth
            // 100 gives 2147483700, above 2147483647, and throws Overflow before days is written.
            const std::int64_t sum = std::int64_t{after.counts.values[c]} + growth;
            if (sum > std::numeric_limits<std::int32_t>::max())
                throw WorkError(ErrorNumber::Overflow, "a day's count does not fit 32 bits");
            after.counts.values[c] = static_cast<std::int32_t>(sum);
        }
        days[day] = after;
        if (change.baselines)
            baselines[day].values = *change.baselines;
        for (const QString& url : change.countedPages)
            pages.insert(url);
        ++changes;
        return after;
    }
    DayRow correctDay(const QDate& day, const std::function<DayCounts(const std::optional<DayRow>&)>& decide) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        const auto found = days.find(day);
        const DayCounts counts = decide(found == days.end() ? std::nullopt : std::optional<DayRow>(found->second));
        // Any negative value refuses the whole correction before the stored row is replaced.
        for (const std::int32_t value : counts.values) {
            if (value < 0)
                throw WorkError(ErrorNumber::ChangeRefused, "a count cannot be set below 0");
        }
        // The corrected row replaces the old one whole, losing its empty marks.
        days[day] = DayRow{day, counts, {}};
        ++changes;
        return days[day];
    }
    Baselines readBaselines(const QDate& day) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        return baselineOf(day);
    }
    void resetBaselines(const QDate& today) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        // Every kept baseline loses its values and counts one more reset, so resets 2 becomes 3;
        // try_emplace then adds today with resets 1 only when today had no entry, keeping one just
        // bumped.
        for (auto& [day, kept] : baselines)
            kept = {{}, kept.resets + 1};
        baselines.try_emplace(today, Baselines{{}, 1});
    }
    void adoptBaselines(const QDate& day, const Baselines::Values& values) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        // try_emplace: a day that already has baselines keeps them and the values passed are
        // dropped.
        baselines.try_emplace(day, Baselines{values, 0});
    }
    bool holdsEarlierTallyMark(const QString& mark) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        return earlierMarks.contains(mark);
    }
    QSet<QString> countedPages() const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        return pages;
    }
    void forgetCountedPages(const QStringList& urls) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        for (const QString& url : urls)
            pages.remove(url);
    }
    QStringList misshapenTables() const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        return misshapen;
    }
    bool onServer() const override { return server; }
    // The team's stored days of the period, from `team`.
    TeamPeriod readTeamPeriod(const QDate& first, const QDate& last) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        failIfArranged();
        ++reads;
        TeamPeriod period = team;
        // Filters a copy, so team keeps its days outside the period; both bounds are inclusive.
        for (TeamPeriod::Member& member : period.members)
            std::erase_if(member.days, [&](const DayRow& row) { return row.day < first || row.day > last; });
        return period;
    }

    // Forgets everything stored and arranged, as a new ledger.
    void clear() {
        // server, team and the arranged error number stay as they were set.
        days.clear();
        baselines.clear();
        pages.clear();
        earlierMarks.clear();
        misshapen.clear();
        reads = 0;
        changes = 0;
        m_failingCalls = 0;
        m_skippedCalls = 0;
    }

    // A day as stored, for a test to set up.
    void store(const QDate& day, const DayCounts& counts) { days[day] = DayRow{day, counts, {}}; }

    // After `skipped` more calls that succeed, the next `calls` calls fail with `number`.
    void failNext(std::int32_t number, int calls = 1, int skipped = 0) {
        m_failure = number;
        m_failingCalls = calls;
        m_skippedCalls = skipped;
    }

    std::map<QDate, DayRow> days;
    std::map<QDate, Baselines> baselines;
    QSet<QString> pages;
    QSet<QString> earlierMarks;
    QStringList misshapen;
    // A ledger on a server, and the team there.
    bool server = false;
    TeamPeriod team;
    // Counted only by readDay, readPeriod and readTeamPeriod; mutable because those are const.
    mutable int reads = 0;
    int changes = 0;

private:
    Baselines baselineOf(const QDate& day) const {
        const auto found = baselines.find(day);
        return found == baselines.end() ? Baselines{} : found->second;
    }
    // Skips are used up before failures: failNext(n, 2, 1) lets one call through, throws n on the
    // next two, then lets calls through again.
    void failIfArranged() const {
        if (m_skippedCalls > 0) {
            --m_skippedCalls;
            return;
        }
        if (m_failingCalls > 0) {
            --m_failingCalls;
            throw WorkError(m_failure, "failure arranged by the test");
        }
    }

    mutable std::mutex m_mutex;
    std::int32_t m_failure = 0;
    mutable int m_failingCalls = 0;
    mutable int m_skippedCalls = 0;
};
