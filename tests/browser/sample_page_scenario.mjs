// The run command's sample page in headless Chromium, against the real agent and the demo
// printer of a private scheduler: one label in each language printed through the page, each
// job followed to "complete" and its picture from the demo queue compared dot for dot with the
// label the page drew; then a job cancelled while the queue holds it, the agent's refusal shown
// when the queue rejects jobs, and the page's sentence when no agent answers. Run by
// tests/run/run_session_test.sh, which starts the run command and passes its addresses. Exits 0
// when every check holds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { checks, env, watchdog as startWatchdog } from "./scenario.mjs";

const pageUrl = env("SAMPLE_PAGE_URL"); // http://localhost:3000/?agent=<port>
const cupsServer = env("SAMPLE_CUPS_SERVER"); // the demo printer's scheduler
const chromiumPath = process.env.SAMPLE_CHROMIUM || "/usr/bin/chromium";
const languages = ["tspl", "zpl", "epl", "cpcl", "dpl", "escpos"];

const watchdog = startWatchdog(150);
const { check, passed } = checks();

// The demo queue's own administration, as a user would pause or close it.
const queue = (tool) =>
  execFileSync(`/usr/sbin/${tool}`, ["Demo_Label"], { env: { ...process.env, CUPS_SERVER: cupsServer } });

// Dots of the label canvas and of the loaded picture (1 where black), run in the page.
function compareDots() {
  const label = document.getElementById("label");
  const picture = document.getElementById("picture");
  const read = (source, width, height) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    context.drawImage(source, 0, 0);
    const data = context.getImageData(0, 0, width, height).data;
    const dots = new Uint8Array(width * height);
    for (let i = 0; i < dots.length; i += 1) dots[i] = data[4 * i] < 128 ? 1 : 0;
    return dots;
  };
  const size = [label.width, label.height, picture.naturalWidth, picture.naturalHeight];
  if (size[0] !== size[2] || size[1] !== size[3]) return { size, differing: -1 };
  const sent = read(label, label.width, label.height);
  const printed = read(picture, label.width, label.height);
  let differing = 0;
  let black = 0;
  for (let i = 0; i < sent.length; i += 1) {
    if (sent[i] !== printed[i]) differing += 1;
    black += sent[i];
  }
  return { size, differing, black };
}

// Screen pixels per dot of the label canvas and of the picture, and whether the picture stands
// beside the canvas (run in the page).
function shownSizes() {
  const ratio = window.devicePixelRatio || 1;
  const label = document.getElementById("label");
  const picture = document.getElementById("picture");
  const left = label.getBoundingClientRect();
  const right = picture.getBoundingClientRect();
  return {
    label: (label.clientWidth * ratio) / label.width,
    picture: (picture.clientWidth * ratio) / picture.naturalWidth,
    beside: right.left >= left.right && Math.abs(right.top - left.top) < 1,
    rendering: `${getComputedStyle(label).imageRendering}/${getComputedStyle(picture).imageRendering}`,
  };
}

const userDataDir = mkdtempSync(join(tmpdir(), "sample-page-chromium-"));
let context;
try {
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  // Refused requests and missing pictures are logged by the browser itself; anything else that
  // reaches the console as an error is the page's fault.
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  await page.goto(pageUrl);

  await page.waitForSelector('#printers tr[data-name="Demo_Label"] input:checked', { timeout: 15_000 });
  check((await page.textContent('#printers tr[data-name="Demo_Label"] .printer-state')) === "готов",
    "the demo queue is listed with its state");
  check(await page.isVisible("#demo-note"), "the page says how to hold the demo queue for a cancel");

  const printOne = async () => {
    await page.waitForSelector("#print:not([disabled])", { timeout: 10_000 });
    await page.click("#print");
  };
  const jobState = () => page.getAttribute("#job-state", "data-status");

  for (const language of languages) {
    await page.selectOption("#language", language);
    await printOne();
    await page.waitForFunction(
      () => ["complete", "cancelled", "error"].includes(document.getElementById("job-state").dataset.status),
      null, { timeout: 30_000 });
    check((await jobState()) === "complete", `${language}: the job reached "complete"`,
      await page.textContent("#job-error"));
    const cupsJob = (await page.textContent("#job-details")).match(/Demo_Label-(\d+)/);
    check(cupsJob !== null, `${language}: the page shows the CUPS job`);
    await page.waitForFunction(
      (number) => {
        const picture = document.getElementById("picture");
        return picture.dataset.job === number && picture.complete && picture.naturalWidth > 0;
      },
      cupsJob[1], { timeout: 10_000 });
    const dots = await page.evaluate(compareDots);
    check(dots.differing === 0 && dots.black > 500,
      `${language}: the demo queue's picture is the page's own label, dot for dot`, dots);
    const shown = await page.evaluate(shownSizes);
    check(Number.isInteger(shown.label) && shown.label >= 1 && shown.picture === shown.label &&
      shown.beside && shown.rendering === "pixelated/pixelated",
      `${language}: label and picture beside each other, whole screen pixels per dot, unsmoothed`,
      shown);
  }

  // A job the paused queue holds is cancelled through the page.
  queue("cupsdisable");
  await page.selectOption("#language", "zpl");
  await printOne();
  await page.waitForFunction(
    () => ["spooling", "printing"].includes(document.getElementById("job-state").dataset.status),
    null, { timeout: 15_000 });
  await page.waitForSelector("#cancel:not([disabled])");
  await page.click("#cancel");
  await page.waitForFunction(
    () => document.getElementById("job-state").dataset.status === "cancelled", null, { timeout: 15_000 });
  check((await page.textContent("#job-state")) === "отменено", "a held job is cancelled from the page");
  queue("cupsenable");

  // A queue that rejects jobs: the agent refuses, and the page shows the agent's words.
  queue("cupsreject");
  await printOne();
  await page.waitForSelector("#job-error:not([hidden])", { timeout: 15_000 });
  const refusal = await page.textContent("#job-error");
  check(refusal === "Принтер не принимает задания", "the agent's refusal is shown as it said it",
    refusal);
  queue("cupsaccept");

  // No agent at that port: one sentence saying so and how to start it.
  const lonely = await context.newPage();
  await lonely.goto(pageUrl.replace(/agent=\d+/, "agent=9"));
  await lonely.waitForSelector("#agent-state:not([hidden])", { timeout: 10_000 });
  const sentence = await lonely.textContent("#agent-state");
  check(sentence.includes("не отвечает") && sentence.includes("scripts/run.sh"),
    "without an agent the page says so and how to start it", sentence);
  check(await lonely.isHidden("#no-printers"), "without an agent the page does not say there are no printers");

  check(problems.length === 0, "no script errors on the page", problems);
  console.log(`PASS ${passed()} checks`);
} catch (error) {
  console.error(`FAIL ${error.message}`);
  process.exitCode = 1;
} finally {
  watchdog.stop();
  if (context) await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
