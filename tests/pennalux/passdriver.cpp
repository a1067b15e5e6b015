// Runs the counter's start-up and passes over a real Chromium cache folder and a program directory, as the
// program does, without its window: the process that the kill test ends at random moments.
//
// usage: pennalux_passdriver PROGRAMDIR CACHEDIR [--once]
// Without --once the passes follow each other until the process is killed. Exit codes: 0 after the one pass of
// --once, 2 for bad arguments, 3 when the start-up failed, 4 when a pass failed.

#include "browsercache.h"
#include "cachecounter.h"
#include "fakeclock.h"
#include "ledger.h"
#include "settingsfile.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 4 || (args.size() == 4 && args.at(3) != QLatin1String("--once"))) {
        std::fprintf(stderr, "usage: pennalux_passdriver PROGRAMDIR CACHEDIR [--once]\n");
        return 2;
    }
    BrowserProfile profile;
    profile.family = BrowserProfile::Family::Chromium;
    profile.cacheDir = args.at(2);
    BrowserCache cache({profile});
    // A fixed day, so that a run near midnight counts into the day the test reads.
    FakeClock clock;
    const std::unique_ptr<Ledger> ledger = openLedger(args.at(1), CacheCounter::BusyTimeoutMs);
    CacheCounter tally(cache, clock, siteBaseUrlIn(args.at(1)), *ledger);

    tally.startDay();
    if (tally.checkLedger().state != StepResult::State::Done || tally.loadDay().state != StepResult::State::Done)
        return 3;
    do {
        if (tally.runPass().result.state != StepResult::State::Done)
            return 4;
    } while (args.size() == 3);
    return 0;
}
