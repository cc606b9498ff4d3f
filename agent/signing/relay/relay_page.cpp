/*
 * Builds the relay window's HTML and its Content-Security-Policy from constant fragments and a few
 * inserted values. relay_page_html joins the fragments in document order and fills the gaps with
 * the nonce (twice), the session JSON, the request path and the header name. Path and header are
 * escaped here through script_safe_json, while the session JSON must arrive escaped. The same
 * nonce has to go to relay_page_policy, or the browser refuses both the style and the script. In
 * the window, the script announces itself to its opener, forwards accepted messages with fetch and
 * posts each outcome back.
 */
#include "agent/signing/relay/relay_page.hpp"

#include <boost/json/string.hpp>

#include "common/json.hpp"

namespace lumivexora::signing {
namespace {

// Ends inside the nonce attribute's opening quote; the next fragment begins with the closing one,
// so neither may gain whitespace there.
constexpr std::string_view kHead = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Агент OSTRIVEL</title>
<style nonce=")";

constexpr std::string_view kStyleAndBody = R"(">
body{margin:0;background:#f4f6f8;color:#263249;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;font-size:14px;line-height:1.5}
main{margin:24px;padding:22px;background:#fff;border:1px solid #dfe5eb;border-radius:16px}
h1{font-size:18px;margin:0 0 8px}
p{margin:0;color:#657286}
#state{color:#39705b;font-weight:600;margin-bottom:8px}
</style>
</head>
<body>
<main>
<h1>Агент OSTRIVEL</h1>
<p id="state">Подключаем кабинет…</p>
<p id="help">Можно продолжить настройку в кабинете. Это окно поддерживает связь с приложением.</p>
</main>
<script nonce=")";

// Stops where an expression is expected: the session JSON becomes an object literal, and the
// script reads its nonce, origin and capability.
constexpr std::string_view kScriptStart = R"(">
"use strict";
(() => {
  const session = )";

// The session is the only secret here; it never leaves this closure except as the request
// header, and messages go only to the opener at the portal's origin.
constexpr std::string_view kScriptBeforePath = R"(;
  const parent = window.opener;
  const state = document.getElementById("state");
  const help = document.getElementById("help");
  const seen = new Set();
  let announcing = true;
  let timer = null;

  function send(message) {
    if (!parent || parent.closed) return;
    parent.postMessage(Object.assign({}, message, { nonce: session.nonce }), session.origin);
  }

  function stopTimer() {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }

  function announce() {
    send({ type: "ostrivel-agent-ready", protocol: 1 });
  }

  function relay(id, operation, body) {
    const failed = () =>
      send({ type: "ostrivel-agent-response", id, ok: false, error: "Связь с приложением потеряна" });
    let request;
    try {
      request = fetch()";

// Follows the path literal, fetch's first argument, and stops where the header name goes as a
// quoted object key.
constexpr std::string_view kScriptBeforeHeader = R"(, {
        method: "POST",
        headers: { "Content-Type": "application/json", )";

constexpr std::string_view kScriptRest = R"(: session.capability },
        body: JSON.stringify({ id, operation, body }),
      });
    } catch (error) {
      failed();
      return;
    }
    request
      .then((response) => response.json().then((result) => {
        const message = { type: "ostrivel-agent-response", id, ok: response.ok, result };
        if (result && typeof result === "object" && "error" in result) message.error = result.error;
        send(message);
      }))
      .catch(failed);
  }

  function receive(event) {
    if (!parent || event.source !== parent || event.origin !== session.origin) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.type !== "ostrivel-agent-request") return;
    if (data.nonce !== session.nonce || typeof data.id !== "string" || seen.has(data.id)) return;
    seen.add(data.id);
    announcing = false;
    stopTimer();
    state.textContent = "Кабинет подключён";
    relay(data.id, data.operation, data.body === undefined ? {} : data.body);
  }

  if (!parent) {
    state.textContent = "Откройте связь из кабинета";
    help.textContent = "В разделе «Подключения» нажмите «Связь с агентом».";
    return;
  }
  window.addEventListener("message", receive);
  announce();
  timer = setInterval(() => {
    if (!parent || parent.closed) {
      stopTimer();
      return;
    }
    if (announcing) announce();
  }, 500);
})();
</script>
</body>
</html>
)";

}  // namespace

std::string script_safe_json(const boost::json::value& value) {
  const std::string text = json::to_text(value);
  std::string safe;
  safe.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '>') {
      safe += "\\u003e";
    } else if (c == '&') {
      safe += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // In UTF-8 the two separators are E2 80 A8 and E2 80 A9, so the third byte decides; the
      // length test above keeps a cut-off sequence at the end from being read past.
      safe += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The loop's own step passes the first byte and this passes the other two; otherwise they
      // would follow the escape as broken UTF-8.
      i += 2;
    } else {
      safe += c;
    }
  }
  return safe;
}

// `script_nonce` and `session_json` go in verbatim, so the nonce must hold nothing that ends an
// HTML attribute.
std::string relay_page_html(std::string_view script_nonce, std::string_view session_json,
                            std::string_view request_path, std::string_view capability_header) {
  // Both go into the script as JavaScript string literals.
  const std::string path = script_safe_json(boost::json::string(request_path));
  const std::string header = script_safe_json(boost::json::string(capability_header));
  std::string page;
  page.reserve(kHead.size() + kStyleAndBody.size() + kScriptStart.size() +
               kScriptBeforePath.size() + kScriptBeforeHeader.size() + kScriptRest.size() +
               2 * script_nonce.size() + session_json.size() + path.size() + header.size());
  page += kHead;
  page += script_nonce;
  page += kStyleAndBody;
  page += script_nonce;
  page += kScriptStart;
  page += session_json;
  page += kScriptBeforePath;
  page += path;
  page += kScriptBeforeHeader;
  page += header;
  page += kScriptRest;
  return page;
}

// Whatever is not listed falls to default-src 'none'. connect-src 'self' limits fetch to the
// agent's own origin, so the request path must stay on it. The nonce is copied unescaped and must
// contain no quote or semicolon.
std::string relay_page_policy(std::string_view script_nonce) {
  const std::string nonce(script_nonce);
  return "default-src 'none'; base-uri 'none'; script-src 'nonce-" + nonce +
         "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; frame-ancestors 'none'; form-action 'none'";
}

}  // namespace lumivexora::signing
