/*
 * Matches the address's scheme against a fixed table and builds the link through that row's
 * function pointer.
 */
#include "router/RouterLinks.h"

#include "router/CMySocket.h"
#include "router/RouterConstants.h"
#include "router/SshChannel.h"

namespace {

template <class Link> std::unique_ptr<RouterLink> make() {
    return std::make_unique<Link>();
}

constexpr RouterScheme SCHEMES[] = {
    {"telnet", ROUTER_DEFAULT_PORT, &make<CMySocket>},
    {"ssh", SSH_DEFAULT_PORT, &make<SshChannel>},
};

} // namespace

std::span<const RouterScheme> routerSchemes() {
    return SCHEMES;
}

std::unique_ptr<RouterLink> makeRouterLink(const RouterAddress& address) {
    for (const RouterScheme& scheme : SCHEMES)
        if (scheme.name == address.scheme)
            return scheme.make();
    // An empty scheme, or one without a row, ends here, so the order of the table matters.
    return SCHEMES[0].make();
}
