/*
 * Each deleter hands its pointer to the matching libssh free function, which unique_ptr skips for
 * null. A channel's handle must go before its session's, because ssh_free also frees the channels
 * still attached to the session.
 */
#pragma once
// Owning handles for libssh's objects.

#include <libssh/libssh.h>

#include <memory>

struct SshSessionFree {
    void operator()(ssh_session s) const { ssh_free(s); }
};
struct SshChannelFree {
    void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct SshKeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct SshStringFree {
    void operator()(char* s) const { ssh_string_free_char(s); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelFree>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SshStringPtr = std::unique_ptr<char, SshStringFree>;
