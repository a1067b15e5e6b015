#pragma once

#include "livetallyhost.h"

#include <functional>
#include <vector>

// The counter's window as the counting routines see it: records each count shown and lets the test decide when a
// pass must stop walking the cache.
struct RecordingHost : LiveTallyHost {
    std::vector<int> recommendShown;
    std::vector<int> featuredShown;
    int events = 0;
    std::function<bool()> onEvents; // runs at each processEvents; its answer is processEvents' answer
    void showRecommendCount(int count) override { recommendShown.push_back(count); }
    void showFeaturedCount(int count) override { featuredShown.push_back(count); }
    bool processEvents() override {
        ++events;
        return onEvents ? onEvents() : true;
    }
};
