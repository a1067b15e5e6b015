#pragma once

// What the counting routines need from the window that hosts them.
class LiveTallyHost {
public:
    virtual ~LiveTallyHost() = default;
    // Rewrite the count labels at once.
    virtual void showRecommendCount(int count) = 0;
    virtual void showFeaturedCount(int count) = 0;
    // Let the window handle its pending events; false once the pass must stop walking the cache (the program is
    // ending, or the desktop asks for the data to be saved), after which the pass still stores what it counted.
    virtual bool processEvents() = 0;
};
