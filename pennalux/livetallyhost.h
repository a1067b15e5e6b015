#pragma once

// What the counting routines need from the window that hosts them.
class LiveTallyHost {
public:
    virtual ~LiveTallyHost() = default;
    // Rewrite the count labels at once.
    virtual void showRecommendCount(int count) = 0;
    virtual void showFeaturedCount(int count) = 0;
    // Let the window handle its pending events; false once the program is ending, which stops the pass there.
    virtual bool processEvents() = 0;
    // After a database failure: stop the busy animation and close the window, which ends the program.
    virtual void endProgram() = 0;
};
