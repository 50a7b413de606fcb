#pragma once
// Every transport to the router, by the scheme that names it in the router address, and the
// one place that picks a link for an address. A new transport is a RouterLink class and one row
// of the table in RouterLinks.cpp.

#include "router/RouterAddress.h"
#include "router/RouterLink.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct RouterScheme {
    // As the address writes it before "://", in lower case.
    std::string_view name;
    std::uint16_t defaultPort;
    std::unique_ptr<RouterLink> (*make)();
};

// The first is the default: the transport of an address without a scheme.
std::span<const RouterScheme> routerSchemes();

// A new, unconnected link of the transport `address` names.
std::unique_ptr<RouterLink> makeRouterLink(const RouterAddress& address);
