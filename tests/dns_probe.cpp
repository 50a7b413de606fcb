// Reverse lookups through the loader's resolver, one address per argument, for tests that run it
// inside a private network namespace. Prints "log:<text>" for each log line, then
// "name:<name>" and "result:<0|1>" for each address, in argument order.

#include "loader/NameResolver.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    NameResolver resolver(true, nullptr,
                          [](const std::string& text) { std::printf("log:%s\n", text.c_str()); });
    for (int i = 1; i < argc; ++i) {
        std::string name = "unset";
        const bool ok = resolver.resolveByDns(argv[i], name);
        std::printf("name:%s\nresult:%d\n", name.c_str(), ok ? 1 : 0);
    }
    return 0;
}
