#pragma once
// The nested event loop of the UI thread: waits that must keep the window alive (the router's
// answer, a connect, a send the kernel cannot take yet) pump events through here instead of
// blocking or spinning.
//
// The quit request is a process-wide flag. Posting it wakes the UI thread's event dispatcher, so
// a pass blocked in pumpEvents() returns promptly and the wait ends. The request stays pending
// until clearQuitRequest(): every later pumpEvents() returns false at once, so a program that is
// quitting plays no further waits. Nothing here ends Qt's own event loops; whoever posts the
// request also tells the application to quit.

namespace platform {

// One pass of the calling thread's event loop: blocks until at least one event is pending (or
// the dispatcher is woken), dispatches what is pending and returns. Returns false when a quit
// request is pending, checked before the pass (the pass is then skipped) and after it.
bool pumpEvents();

// Any thread (not from a signal handler).
void postQuitRequest();
bool quitRequested();
void clearQuitRequest();

} // namespace platform
