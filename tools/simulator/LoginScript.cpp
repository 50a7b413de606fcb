/*
 * Writes the dialogue in the order the router asks for it: line password, enable, enable password,
 * then the accounting commands. Each answer is the prompt that the command before it should bring
 * up.
 */
#include "tools/simulator/LoginScript.h"

#include <stdexcept>

namespace sim {

namespace {

// Refuses what would split a pair or a line or end a command early. Empty text is refused too.
void requireScriptSafe(const std::string& text, const char* what) {
    if (text.empty() || text.find_first_of(";\r\n\t") != std::string::npos ||
        text.find("\\r") != std::string::npos)
        throw std::invalid_argument(std::string(what) + " cannot be written into a script");
}

} // namespace

std::string loginScript(const SimulatorOptions& options, bool pagingOff) {
    requireScriptSafe(options.password, "the password");
    requireScriptSafe(options.enablePassword, "the enable password");
    requireScriptSafe(options.hostName, "the host name");
    const std::string user = options.hostName + ">";
    const std::string privileged = options.hostName + "#";

    // "\\r" puts a backslash and an r into the script, while "\r\n" is a real line break. This
    // first command is a bare return that waits for the password prompt.
    std::string script = "\\r;Password:\r\n";
    // With password "cisco" and host "gw1" this line reads cisco\r;gw1> in the script.
    script += options.password + "\\r;" + user + "\r\n";
    script += "en\\r;Password:\r\n";
    script += options.enablePassword + "\\r;" + privileged + "\r\n";
    if (pagingOff)
        script += "terminal length 0\\r;" + privileged + "\r\n";
    script += "clear ip accounting\\r;" + privileged + "\r\n";
    script += "show ip accounting checkpoint\\r;" + privileged + "\r\n";
    script += "--More--";
    return script;
}

} // namespace sim
