// The pieces every page is made of: escaping, the page frame, and the files the pages load
// (one style sheet and one small script, both served by this server: the pages fetch
// nothing from elsewhere, and their content security policy says so).
#pragma once

#include <string>

namespace tarn_serve {

// Text for HTML content or a quoted attribute.
std::string Html_Escape(const std::string &text);

// A whole page: the title, the navigation and the body.
// refresh_seconds > 0: the browser reloads the page that often (a running run's progress).
std::string Html_Page(const std::string &title, const std::string &body, int refresh_seconds = 0);

// The policy sent with every page of the server's own, and the one for a run's report
// (which brings its styles inline and its pictures as data).
inline constexpr const char *kPagePolicy =
    "default-src 'none'; style-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self'; "
    "frame-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'";
inline constexpr const char *kReportPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'self'";
inline constexpr const char *kFilePolicy = "default-src 'none'; sandbox";

extern const char *const kStyleSheet;
extern const char *const kFormScript;

}  // namespace tarn_serve
