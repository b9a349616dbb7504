// Who may talk to the server: a browser on this computer that knows the access token.
//
// The server listens on 127.0.0.1 only, but that alone does not make it private: any local
// user, and any web page in the user's own browser, can send requests to a local port.  So
// every request must carry the token printed at start (once in the address, then in a cookie
// the browser sends back only to this server), must come from a loopback address, and must
// name this server in its Host header, which turns away pages that rebind a name of their own
// to 127.0.0.1.
#pragma once

#include <string>

namespace tarn_serve {

// A new token of 32 random bytes from the operating system, as 64 hexadecimal digits.
// Empty when the system's random source cannot be read (the server then does not start).
std::string Access_NewToken();

struct AccessRequest {
    std::string remote_addr;   // the peer's address as the socket reports it
    std::string host;          // the Host header ("" when missing)
    std::string query_token;   // ?token=... ("" when missing)
    std::string cookie;        // the Cookie header ("" when missing)
    std::string origin;        // the Origin header of a form post ("" when missing)
    bool is_post = false;
};

struct AccessVerdict {
    int status = 200;          // 200 allowed; 403 refused; 421 another host named
    std::string reason;        // why, for the refusal page
    bool set_cookie = false;   // the token came in the address: hand it over as a cookie
};

// The rules, applied in order: a loopback peer, this server's own Host, a form post whose
// Origin (when the browser sends one) is this server, and the token in the address or the
// cookie, compared in constant time.
AccessVerdict Access_Check(const AccessRequest &r, const std::string &token, int port);

// The Set-Cookie value that hands the token to the browser.
std::string Access_Cookie(const std::string &token);

// The cookie's name, to find it in a Cookie header.
inline constexpr const char *kTokenCookie = "tarn_serve_token";

}  // namespace tarn_serve
