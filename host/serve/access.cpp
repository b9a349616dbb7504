/*
 * Decides for each request whether it is let in, and makes the token and the cookie that the
 * decision rests on. Access_Check returns at the first rule that fails, so the token is looked at
 * only after peer, Host and Origin have passed. A token found in the address makes the verdict ask
 * for a cookie, whose text Access_Cookie builds; later requests are matched by reading that cookie
 * back under the same kTokenCookie name. Nothing is stored here: the caller keeps the token and
 * the port and passes them in.
 */
#include "access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarn_serve {
namespace {

// Equal texts, in a time that does not depend on where they first differ.
bool SameSecret(const std::string &a, const std::string &b) {
    // Two empty texts do not count as equal, so a request without a token cannot match an empty
    // expected one.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of one cookie in a Cookie header ("a=1; tarn_serve_token=...; b=2").
std::string CookieValue(const std::string &header, const std::string &name) {
    std::size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        const std::string part = header.substr(at, end - at);
        const std::size_t eq = part.find('=');
        // The whole name before the first '=' must match, so a cookie "xtarn_serve_token" is
        // passed over; later '=' signs stay in the value.
        if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
        at = end + 1;
    }
    return "";
}

bool IsLoopbackPeer(const std::string &addr) {
    return addr.rfind("127.", 0) == 0 || addr == "::1" || addr == "::ffff:127.0.0.1";
}

}  // namespace

std::string Access_NewToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from
        // what it already has.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    // Two digits and the closing zero that snprintf writes.
    char b[3];
    for (unsigned char byte : bytes) {
        std::snprintf(b, sizeof b, "%02x", byte);
        hex += b;
    }
    return hex;
}

AccessVerdict Access_Check(const AccessRequest &r, const std::string &token, int port) {
    AccessVerdict v;
    if (!IsLoopbackPeer(r.remote_addr)) {
        v.status = 403;
        v.reason = "requests are taken from this computer only";
        return v;
    }
    const std::string p = std::to_string(port);
    const bool own_host = r.host == "127.0.0.1:" + p || r.host == "localhost:" + p;
    if (!own_host) {
        v.status = 421;
        v.reason = "the request names another server (Host: " + r.host.substr(0, 100) +
                   "); open the address tarn serve printed";
        return v;
    }
    // An empty Origin passes here and leaves the decision to the token.
    if (r.is_post && !r.origin.empty() && r.origin != "http://127.0.0.1:" + p &&
        r.origin != "http://localhost:" + p) {
        v.status = 403;
        v.reason = "a form sent from another site is refused";
        return v;
    }
    if (SameSecret(r.query_token, token)) {
        v.set_cookie = true;
        return v;
    }
    if (SameSecret(CookieValue(r.cookie, kTokenCookie), token)) return v;
    v.status = 403;
    v.reason = r.query_token.empty() ? "this server needs its access token: open the address "
                                       "with ?token=... that tarn serve printed"
                                     : "the access token is wrong: open the address that "
                                       "tarn serve printed";
    return v;
}

std::string Access_Cookie(const std::string &token) {
    // HttpOnly hides the cookie from page scripts; SameSite=Strict stops the browser from sending
    // it with requests that another site starts.
    return std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace tarn_serve
