#pragma once
// A run without a window: the collector alone, its list on standard error (and so in a
// service's journal), stopped by SIGTERM, SIGINT or SIGHUP. No widget is made.

struct InstancePlace;

// EX_CONFIG: started headless without a connection string, which nobody could enter here. The
// units do not start Tolvar again after it.
inline constexpr int CONFIG_EXIT = 78;

// The whole headless life of the program for `place`, whose spool folder the caller holds; needs
// a Qt application object. Returns the exit status: 0, or CONFIG_EXIT.
int runHeadless(const InstancePlace& place);
