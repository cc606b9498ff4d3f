// The relay page in headless Chromium: a portal page opens the agent's relay window and talks
// to the agent through it. Run by the C++ test in this folder, which starts the agent and the
// HTTPS portal and passes their addresses in the environment. Exits 0 when every check holds.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { checks, env, watchdog as startWatchdog } from "./scenario.mjs";

const agentOrigin = env("RELAY_AGENT_ORIGIN"); // http://127.0.0.1:<port>
const portalOrigin = env("RELAY_PORTAL_ORIGIN"); // https://127.0.0.1:<port>
const otherOrigin = env("RELAY_OTHER_ORIGIN"); // the same server as https://localhost:<port>
const portalSpki = env("RELAY_PORTAL_SPKI");
const certificateCount = Number(env("RELAY_CERTIFICATE_COUNT"));
const firstThumbprint = env("RELAY_FIRST_THUMBPRINT");
const chromiumPath = process.env.RELAY_CHROMIUM || "/usr/bin/chromium";

const watchdog = startWatchdog(50);
const { check, passed } = checks();

const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const relayUrl = (nonce) =>
  `${agentOrigin}/v1/browser?origin=${encodeURIComponent(portalOrigin)}&nonce=${nonce}`;
const requestId = (n) => `relay-scenario-request-${String(n).padStart(2, "0")}`;

const userDataDir = mkdtempSync(join(tmpdir(), "relay-chromium-"));
let context;
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--ignore-certificate-errors-spki-list=${portalSpki}`,
    ],
  });
  const portal = context.pages()[0] ?? (await context.newPage());
  await portal.goto(`${portalOrigin}/portal.html`);

  // Messages the portal page received, of one type (and one request identifier).
  const messages = (type, id) =>
    portal.evaluate(
      ([t, i]) => window.messages.filter((m) => m.data && m.data.type === t && (!i || m.data.id === i)),
      [type, id],
    );
  const readies = () => messages("ostrivel-agent-ready");
  const responses = (id) => messages("ostrivel-agent-response", id);
  const send = (message) =>
    portal.evaluate(([m, target]) => window.sendToRelay(m, target), [message, agentOrigin]);
  const request = async (id, operation, body, nonce) => {
    const message = { type: "ostrivel-agent-request", id, operation, nonce };
    if (body !== undefined) message.body = body;
    await send(message);
    await portal.waitForFunction(
      (wanted) =>
        window.messages.some(
          (m) => m.data && m.data.type === "ostrivel-agent-response" && m.data.id === wanted,
        ),
      id,
      { timeout: 10_000 },
    );
    return (await responses(id))[0];
  };

  // The portal opens the relay window; it announces itself until the first request.
  const nonce = "relay-scenario-window-nonce";
  const popup = context.waitForEvent("page");
  check(await portal.evaluate((url) => window.openRelay(url), relayUrl(nonce)), "window opened");
  const relay = await popup;
  await relay.waitForLoadState();
  await portal.waitForFunction(
    () => window.messages.filter((m) => m.data && m.data.type === "ostrivel-agent-ready").length >= 2,
    null,
    { timeout: 5_000 },
  );
  const ready = (await readies())[0];
  check(ready.origin === agentOrigin && ready.fromRelay, "announcement comes from the relay", ready);
  check(
    ready.data.protocol === 1 && ready.data.nonce === nonce &&
      Object.keys(ready.data).sort().join() === "nonce,protocol,type",
    "announcement carries protocol 1 and the window's nonce",
    ready.data,
  );
  check(
    (await relay.evaluate(() => getComputedStyle(document.body).backgroundColor)) ===
      "rgb(244, 246, 248)",
    "the page's style block is allowed by its policy",
  );
  check((await relay.textContent("#state")) === "Подключаем кабинет…", "status line before a request");

  // Requests through the relay reach the agent and come back.
  const health = await request(requestId(1), "health", undefined, nonce);
  check(
    health.origin === agentOrigin && health.data.nonce === nonce && health.data.ok === true &&
      health.data.result.ok === true && health.data.result.name === "Агент OSTRIVEL" &&
      health.data.result.browserBridgeSupported === true,
    "health answered with the health document",
    health,
  );
  check((await relay.textContent("#state")) === "Кабинет подключён", "status line after a request");

  const certificates = await request(requestId(2), "certificates", {}, nonce);
  check(
    certificates.data.ok === true && certificates.data.result.ok === true &&
      certificates.data.result.certificates.length === certificateCount &&
      certificates.data.result.certificates[0].thumbprint === firstThumbprint,
    "certificates answered from the CryptoPro listing",
    certificates.data,
  );

  const pause = await request(requestId(3), "pause", { certificateThumbprint: firstThumbprint }, nonce);
  check(
    pause.data.ok === false && pause.data.error === "Укажите состояние автоподписи" &&
      pause.data.result.code === "invalid_request",
    "pause without a boolean enabled refused",
    pause.data,
  );

  // Ignored: a repeated identifier and a wrong nonce from the portal; and a window of another
  // origin that opens a relay for the portal's origin and then sends it a request.
  const announcements = (await readies()).length;
  await send({ type: "ostrivel-agent-request", id: requestId(1), operation: "health", nonce });
  await send({ type: "ostrivel-agent-request", id: requestId(5), operation: "health", nonce: "x" });

  const stranger = await context.newPage();
  await stranger.goto(`${otherOrigin}/portal.html`);
  const strangerNonce = "relay-scenario-stranger-nonce";
  const strangerPopup = context.waitForEvent("page");
  await stranger.evaluate((url) => window.openRelay(url), relayUrl(strangerNonce));
  const strangerRelay = await strangerPopup;
  const strangerRelayRequests = [];
  strangerRelay.on("request", (r) => strangerRelayRequests.push(r.url()));
  await strangerRelay.waitForLoadState();
  await stranger.evaluate(
    ([message, target]) => window.sendToRelay(message, target),
    [{ type: "ostrivel-agent-request", id: requestId(6), operation: "health", nonce: strangerNonce },
      agentOrigin],
  );

  const after = await request(requestId(7), "health", {}, nonce);
  check(after.data.ok === true, "a fresh request after them is answered");
  await settle(1_100);
  check((await responses(requestId(1))).length === 1, "repeated identifier ignored by the page");
  check((await responses(requestId(5))).length === 0, "request with another nonce ignored");
  check((await readies()).length === announcements, "no announcement after the first request");
  check(
    (await stranger.evaluate(() => window.messages.length)) === 0,
    "another origin's window hears nothing from a relay for the portal",
  );
  check(
    strangerRelayRequests.length === 0 &&
      (await strangerRelay.textContent("#state")) === "Подключаем кабинет…",
    "request from another origin's window ignored",
    strangerRelayRequests,
  );

  // Opened directly, without an opener: the page asks to be opened from the portal.
  const direct = await context.newPage();
  const directRequests = [];
  direct.on("request", (r) => directRequests.push(r.url()));
  await direct.goto(relayUrl("relay-scenario-direct-nonce"));
  check((await direct.textContent("#state")) === "Откройте связь из кабинета", "direct: status line");
  check(
    (await direct.textContent("#help")) === "В разделе «Подключения» нажмите «Связь с агентом».",
    "direct: help line",
  );
  await settle(600);
  check(directRequests.length === 1, "direct: nothing but the page is requested", directRequests);

  // The policy blocks a script injected into the page.
  const injected = await direct.evaluate(
    () =>
      new Promise((resolve) => {
        const done = (directive) => resolve({ directive, ran: window.injectedScriptRan === true });
        document.addEventListener("securitypolicyviolation", (e) => done(e.effectiveDirective), {
          once: true,
        });
        const script = document.createElement("script");
        script.textContent = "window.injectedScriptRan = true;";
        document.body.appendChild(script);
        setTimeout(() => done(null), 3_000);
      }),
  );
  check(
    injected.directive === "script-src-elem" || injected.directive === "script-src",
    "injected inline script reported as a policy violation",
    injected,
  );
  check(!injected.ran, "injected inline script did not run");

  console.log(`relay scenario: all ${passed()} checks hold`);
} catch (error) {
  console.error(`FAIL ${error.message}`);
  process.exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  rmSync(userDataDir, { recursive: true, force: true });
  watchdog.stop();
}
