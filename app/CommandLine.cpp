/*
 * Turns the program's arguments into a CommandLine and holds the help text. parseCommandLine reads
 * the arguments from left to right, has isInstanceName check an instance name, and then tests
 * which options may stand together. A problem comes back as text in the error field, and the first
 * one found is kept. Nothing here prints, exits or carries out an option; that is left to the
 * caller.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <utility>

// Checks length and characters only, so "default" passes. The limit counts bytes: a name of 64 is
// taken, one of 65 is not.
bool isInstanceName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    // The cast matters where char is signed: a byte of a non-ASCII letter would be negative there,
    // and std::isalnum is undefined for negative values other than EOF.
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    return true;
}

// Fields set before an error keep their values, so a caller must look at error before it uses the
// rest.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string> value;
        if (arg == "--instance" || arg == "-i") {
            if (i + 1 >= args.size()) {
                line.error = "option " + arg + " needs a name";
                break;
            }
            // The increment consumes the name, so that the loop does not read it again as an
            // option.
            value = args[++i];
        } else if (arg.rfind("--instance=", 0) == 0) {
            // "--instance=" has 11 characters, so "--instance=lab" gives "lab". With nothing after
            // the equals sign the value is set but empty, and the name check below refuses it.
            value = arg.substr(11);
        } else if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--status") {
            line.status = true;
        } else if (arg == "--check-settings") {
            line.checkSettings = true;
        } else if (arg == "--test-router") {
            line.testRouter = true;
        } else if (arg == "--test-database") {
            line.testDatabase = true;
        } else if (arg == "--all") {
            line.all = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version" || arg == "-V") {
            line.version = true;
        } else {
            line.error = "unknown option " + arg;
        }
        // Both spellings of the option meet here. Given twice, the later name replaces the earlier
        // one.
        if (value) {
            if (!isInstanceName(*value))
                line.error =
                    "instance name \"" + *value + "\" is not 1 to 64 letters, digits, '-' or '_'";
            else
                line.instance = *value;
        }
    }
    // One command at a time.
    std::vector<const char*> commands;
    // This fixed order decides the wording, not the order of the arguments: "--test-router
    // --status" is reported as --status and --test-router. A command given twice counts once.
    for (const auto& [given, name] : {std::pair{line.status, "--status"},
                                      {line.checkSettings, "--check-settings"},
                                      {line.testRouter, "--test-router"},
                                      {line.testDatabase, "--test-database"}})
        if (given)
            commands.push_back(name);
    // With three or more commands, the message names the first two.
    if (line.error.empty() && commands.size() > 1)
        line.error =
            std::string("options ") + commands[0] + " and " + commands[1] + " do not go together";
    if (line.error.empty() && line.all && !line.status)
        line.error = "option --all goes with --status";
    // Reached only with --status; "--all --instance lab" alone already has the error above.
    if (line.error.empty() && line.all && line.instance)
        line.error = "option --all checks every instance; it takes no --instance";
    return line;
}

std::string usageText(const std::string& program) {
    return "Usage: " + program +
           " [--instance NAME] [--headless]\n"
           "       " +
           program +
           " --status [--instance NAME | --all]\n"
           "       " +
           program +
           " --check-settings [--instance NAME]\n"
           "       " +
           program +
           " --test-router | --test-database [--instance NAME]\n"
           "\n"
           "Collects a router's IP accounting table into an SQL database.\n"
           "\n"
           "  -i, --instance NAME  run the named instance: settings in\n"
           "                       $XDG_CONFIG_HOME/tolvar/NAME.ini, spool and log files in\n"
           "                       $XDG_STATE_HOME/tolvar/NAME/\n"
           "                       (any NAME but default, tolvar and this program's own)\n"
           "      --headless       no window and no tray icon (log lines go to standard error)\n"
           "      --status         print the status of the last poll and load; exit 0 when\n"
           "                       Tolvar runs, its status is fresh, its last poll read the\n"
           "                       table and nothing waits longer than three intervals\n"
           "      --all            with --status: one line for each instance\n"
           "      --check-settings print the settings store in use and the values in it that\n"
           "                       the Properties dialog would refuse; exit 0 when there are none\n"
           "      --test-router    log in to the router as Properties' Test Router does and\n"
           "                       print the beginning of its answer, or why there is none\n"
           "      --test-database  connect to the database as Properties' Connect does and print\n"
           "                       the completed connection string, or the driver's error\n"
           "  -h, --help           print this help\n"
           "  -V, --version        print the version\n";
}
