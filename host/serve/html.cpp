/*
 * Builds the frame around each page's content and holds the style sheet and script that the frame
 * links to. Html_Page escapes the title but inserts the body as finished markup, so whoever builds
 * a body must pass outside text through Html_Escape first. The script and the style sheet rely on
 * names written by the page code: inputs named "k.section.key", a message element whose id is
 * "msg-" plus that name, and the classes "key", "msg" and "bad". Renaming one of these means
 * changing it in both places.
 */
#include "html.h"

namespace tarn_serve {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Both kinds of quote are replaced, which lets the result stand in an attribute quoted
// either way. Text that is already escaped would be escaped a second time, so call it once, where
// the text enters the markup.
std::string Html_Escape(const std::string &text) {
    std::string out;
    // Only a lower bound: each replaced character grows to four to six.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Html_Page(const std::string &title, const std::string &body, int refresh_seconds) {
    // Zero or a negative number leaves the tag out, and the page then stays as it is until the
    // user acts.
    const std::string refresh =
        refresh_seconds > 0
            ? "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh_seconds) + "\">\n"
            : "";
    // Style and script are linked, not written inline, because kPagePolicy admits them from this
    // server only. The script is deferred, so it runs once the document has been parsed.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n" + refresh +
           ""
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" + Html_Escape(title) + " - tarn</title>\n"
           "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
           "<script src=\"/static/form.js\" defer></script>\n</head><body>\n"
           "<header><a class=\"brand\" href=\"/\">tarn</a><nav><a href=\"/\">Projects</a>"
           "<a href=\"/new\">New run</a><a href=\"/compare\">Compare</a></nav></header>\n"
           "<main>\n<h1>" + Html_Escape(title) + "</h1>\n" + body + "</main></body></html>\n";
}

// The state classes are those StateCell in the page code writes. An empty message is not
// displayed, so a field's message element can be present from the start and take up no room until
// the script or the server puts text in it.
const char *const kStyleSheet = R"CSS(
body { font-family: "DejaVu Sans", sans-serif; margin: 0; color: #1d2a33; background: #f6f7f8; }
header { background: #23404f; color: #fff; padding: 0.6em 1.2em; display: flex; gap: 2em; align-items: baseline; }
header a { color: #fff; text-decoration: none; }
header .brand { font-weight: bold; font-size: 1.3em; }
nav a { margin-right: 1.2em; }
main { max-width: 1100px; margin: 0 auto; padding: 1em 1.2em 3em; }
h1 { font-size: 1.5em; margin: 0.6em 0; }
h2 { font-size: 1.2em; margin-top: 1.6em; border-bottom: 1px solid #cfd6db; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #d5dbe0; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
fieldset { background: #fff; border: 1px solid #cfd6db; margin: 1em 0; }
legend { font-weight: bold; }
.key { display: grid; grid-template-columns: 16em 18em 1fr; gap: 0.2em 1em; padding: 0.35em 0; border-bottom: 1px dotted #dde2e6; }
.key label { font-family: "DejaVu Sans Mono", monospace; }
.key .help { color: #43535e; font-size: 0.92em; }
.key .msg { grid-column: 1 / 4; color: #a3161b; font-weight: bold; white-space: pre-wrap; }
.key .msg:empty { display: none; }
.key input.bad { border: 2px solid #a3161b; background: #fff3f3; }
.errors { border: 2px solid #a3161b; background: #fff3f3; padding: 0.5em 1em; }
.ok { border: 2px solid #2f7d32; background: #f1fbf1; padding: 0.5em 1em; }
.note { color: #43535e; }
.errors pre.said { background: transparent; border: none; padding: 0; margin: 0.3em 0; white-space: pre-wrap; }
details { margin: 1em 0; }
pre { background: #fff; border: 1px solid #d5dbe0; padding: 0.6em; overflow: auto; max-height: 28em; }
button { font-size: 1em; padding: 0.35em 1.1em; }
progress { width: 30em; height: 1.4em; }
iframe.report { width: 100%; height: 1400px; border: 1px solid #cfd6db; background: #fff; }
.pair { display: grid; grid-template-columns: 1fr 1fr; gap: 1em; }
.pair img { width: 100%; background: #fff; border: 1px solid #d5dbe0; }
.state-done { color: #2f7d32; font-weight: bold; }
.state-failed { color: #a3161b; font-weight: bold; }
.state-cancelled { color: #9a6700; font-weight: bold; }
.state-running { color: #23579a; font-weight: bold; }
)CSS";

// As soon as a field is changed, its value is sent to the server, whose check (the run
// layer's) is the one that counts; the message appears under the field.  Without script
// the same messages come back when the form is sent.
const char *const kFormScript = R"JS(
document.addEventListener('change', function (ev) {
  var f = ev.target;
  if (!f.name || f.name.indexOf('k.') !== 0) return;
  var parts = f.name.split('.');
  var q = 'section=' + encodeURIComponent(parts[1]) + '&key=' + encodeURIComponent(parts.slice(2).join('.')) +
          '&value=' + encodeURIComponent(f.value);
  fetch('/check-key?' + q, {credentials: 'same-origin'}).then(function (r) { return r.text(); })
    .then(function (text) {
      var msg = document.getElementById('msg-' + f.name);
      if (msg) msg.textContent = text;
      f.classList.toggle('bad', text.length > 0);
    });
});
)JS";

}  // namespace tarn_serve
