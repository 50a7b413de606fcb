#pragma once
// Tolvar's command line: without options everything is as it always was.

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    std::optional<std::string> instance; // --instance NAME, -i NAME
    bool headless = false;               // --headless
    bool status = false;                 // --status
    bool checkSettings = false;          // --check-settings
    bool testRouter = false;             // --test-router
    bool testDatabase = false;           // --test-database
    bool all = false;                    // --all, with --status: every instance
    bool help = false;                   // --help, -h
    bool version = false;                // --version, -V
    // Set when the arguments cannot be taken: what was wrong, for the line before the usage.
    std::string error;
};

// argv without the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Letters, digits, '-' and '_', at most 64 of them: a name that is safe as a file name and a unit
// instance.
bool isInstanceName(const std::string& name);

std::string usageText(const std::string& program);

// Exit status of a usage error.
inline constexpr int USAGE_EXIT = 2;
