#include "app/TestCommands.h"

#include "app/DatabaseTest.h"
#include "app/Settings.h"
#include "router/RouterTest.h"

#include <string>

namespace {

// A router's answer is the router's: on a terminal its control bytes (an escape sequence above
// all) would act instead of showing. Line ends and tabs stay.
std::string printable(std::string text) {
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7F)
            c = '?';
    }
    return text;
}

void printLine(std::FILE* out, const std::string& text) {
    const std::string shown = printable(text);
    std::fwrite(shown.data(), 1, shown.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

} // namespace

int testRouterCommand(std::FILE* out) {
    RouterTestRequest request;
    request.routerIp = settings::dialogText(settings::IP_ROUTER);
    request.routerPassword = settings::dialogText(settings::ROUTER_PASSWORD);
    request.sshLogin = settings::sshLogin();
    RouterTest test(std::move(request));
    const RouterTestResult result = test.run();
    // Nothing here asks for a stop; a signal ends the process as it is.
    if (result.stopped)
        return 1;
    printLine(out, result.shown);
    return result.answered ? 0 : 1;
}

int testDatabaseCommand(std::FILE* out) {
    const DatabaseTestResult result =
        testDatabase(settings::dialogText(settings::CONNECT_STRING), 0);
    printLine(out, result.shown);
    return result.connected ? 0 : 1;
}
