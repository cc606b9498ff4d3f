// The sample page: the agent's printers, a sample label printed through the agent in the
// printer's language, the job's state as it moves, and the demo queue's picture of it.
import { AgentClient, AgentRefusal, AgentUnavailable } from "./agent.js";
import { drawLabel, LABEL_MM } from "./label.js";
import { encodeLabel, LANGUAGES } from "./layouts.js";

const DEMO_QUEUE = "Demo_Label";
const FINAL_STATES = new Set(["complete", "cancelled", "error"]);
const STATE_TEXT = {
  unknown: "ожидает ответа системной очереди",
  spooling: "в очереди печати",
  printing: "печатается",
  complete: "напечатано",
  cancelled: "отменено",
  error: "ошибка принтера",
};
const PRINTER_STATE_TEXT = { idle: "готов", printing: "печатает", stopped: "остановлен" };

// The agent's port: 43127, or ?agent=<port> when the run command moved it.
function agentOrigin() {
  const port = new URLSearchParams(location.search).get("agent");
  const valid = port && /^[0-9]{1,5}$/.test(port) && Number(port) > 0 && Number(port) < 65536;
  return `http://127.0.0.1:${valid ? Number(port) : 43127}`;
}

const agent = new AgentClient(agentOrigin());
const $ = (id) => document.getElementById(id);
const runId = crypto.randomUUID();
let printers = [];
// Whether the agent answered the last listing: only then does an empty list mean no printers.
let listed = false;
let chosen = null;
let job = null;
let sending = false;

function say(id, text) {
  $(id).textContent = text;
  $(id).hidden = !text;
}

function stateOf(printer) {
  let text = PRINTER_STATE_TEXT[printer.state] ?? printer.state ?? "—";
  if (printer.acceptingJobs === false) text += ", не принимает задания";
  return text;
}

function showPrinters() {
  const body = $("printers");
  body.replaceChildren();
  for (const printer of printers) {
    const row = document.createElement("tr");
    row.dataset.name = printer.name;
    const pick = document.createElement("input");
    pick.type = "radio";
    pick.name = "printer";
    pick.value = printer.name;
    pick.checked = printer.name === chosen;
    pick.addEventListener("change", () => {
      chosen = printer.name;
    });
    const cells = [
      pick,
      printer.name + (printer.isDefault ? " (по умолчанию)" : ""),
      printer.makeAndModel ?? "—",
      printer.dpi ? `${printer.dpi} dpi` : "не сообщает",
      stateOf(printer),
    ];
    for (const content of cells) {
      const cell = document.createElement("td");
      if (typeof content === "string") cell.textContent = content;
      else cell.append(content);
      row.append(cell);
    }
    row.cells[4].className = "printer-state";
    body.append(row);
  }
  $("no-printers").hidden = !listed || printers.length > 0;
  $("demo-note").hidden = !printers.some((p) => p.name === DEMO_QUEUE);
  showPrintButton();
}

function showPrintButton() {
  $("print").disabled = !chosen || sending || Boolean(job && !finished(job));
}

async function refreshPrinters() {
  try {
    printers = await agent.printers();
    listed = true;
    say("agent-state", "");
    if (!printers.some((p) => p.name === chosen)) {
      const pick = printers.find((p) => p.name === DEMO_QUEUE) ??
        printers.find((p) => p.isDefault) ?? printers[0];
      chosen = pick ? pick.name : null;
    }
  } catch (error) {
    printers = [];
    listed = false;
    chosen = null;
    say("agent-state", error instanceof AgentUnavailable
      ? `Агент печати не отвечает на ${agent.origin}: запустите его командой scripts/run.sh ` +
        "(или приложение agent-host)."
      : `Агент не дал список принтеров: ${error.message}`);
  }
  showPrinters();
}

function finished(record) {
  return FINAL_STATES.has(record.status) || (record.status === "unknown" && !record.cupsJobId);
}

function showJob() {
  const text = sending ? "отправляется агенту…" : job ? STATE_TEXT[job.status] ?? job.status : "";
  $("job-state").textContent = text;
  $("job-state").dataset.status = job ? job.status : "";
  $("job-details").textContent = job
    ? `(номер ${job.id}, принтер «${job.printer}»${job.cupsJobId ? `, в CUPS ${job.cupsJobId}` : ""})`
    : "";
  $("cancel").disabled = !job || finished(job);
  showPrintButton();
}

// Shows a picture of `dots` columns at a whole number of screen pixels per dot, never fewer
// than one: a smaller picture would drop dots (a one-bit label shrunk to fit loses strokes).
function fitToDots(element, dots) {
  if (!dots) return;
  const ratio = window.devicePixelRatio || 1;
  element.style.width = `${(dots * Math.max(1, Math.floor(ratio))) / ratio}px`;
}

function fitPictures() {
  fitToDots($("label"), $("label").width);
  if ($("picture").naturalWidth) fitToDots($("picture"), $("picture").naturalWidth);
}

// The picture the demo queue drew of one of its jobs ("Demo_Label-17" is job 17).
function showPicture(number, heading) {
  const picture = $("picture");
  picture.dataset.job = "";
  picture.hidden = true;
  picture.onload = () => {
    fitToDots(picture, picture.naturalWidth);
    picture.hidden = false;
    picture.dataset.job = String(number);
    say("picture-note", heading);
  };
  picture.onerror = async () => {
    const why = await fetch(`/pictures/${number}.txt`, { cache: "no-store" })
      .then((r) => (r.ok ? r.text() : ""))
      .catch(() => "");
    say("picture-note", `Картинки задания ${number} нет${why ? `: ${why.trim()}` : "."}`);
  };
  picture.src = `/pictures/${number}.png?shown=${Date.now()}`;
}

async function showLatestPicture() {
  const latest = await fetch("/pictures/latest", { cache: "no-store" }).catch(() => null);
  const number = latest && latest.ok ? (await latest.text()).trim() : "";
  if (/^[0-9]+$/.test(number)) {
    showPicture(number, `Последнее задание демонстрационной очереди ${DEMO_QUEUE}: № ${number}.`);
  } else {
    say("picture-note", `Картинка появится, когда на очереди ${DEMO_QUEUE} напечатается задание ` +
      "(scripts/run.sh запускает её, если в системе нет принтеров).");
  }
}

async function follow(jobId) {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 400));
    if (!job || job.id !== jobId) return;
    try {
      job = await agent.job(jobId);
      say("job-error", "");
    } catch (error) {
      say("job-error", error instanceof AgentUnavailable
        ? "Агент печати перестал отвечать; состояние задания обновится, когда он вернётся."
        : error.message);
    }
    showJob();
    if (finished(job)) break;
  }
  if (job.status === "complete" && job.printer === DEMO_QUEUE && job.cupsJobId) {
    const number = job.cupsJobId.slice(job.cupsJobId.lastIndexOf("-") + 1);
    showPicture(number, `Так принтер напечатал задание № ${number} (картинка очереди ${DEMO_QUEUE}).`);
  }
}

// The sample label on the canvas, at the printer's resolution (203 dpi when it does not say).
function drawSample(printer, language) {
  const label = drawLabel($("label"), {
    dpi: printer?.dpi === 300 ? 300 : 203,
    title: "Образец этикетки",
    caption: `Lumivexora Print · ${language.name}`,
    code: `0104650000000000215${runId.slice(0, 8)}`,
  });
  fitToDots($("label"), label.width);
  return label;
}

function chosenLanguage() {
  return LANGUAGES.find((l) => l.id === $("language").value);
}

async function printSample() {
  const printer = printers.find((p) => p.name === chosen);
  if (!printer) return;
  const language = chosenLanguage();
  say("job-error", "");
  let payload;
  try {
    payload = encodeLabel(language.id, drawSample(printer, language));
  } catch (error) {
    say("job-error", error.message);
    return;
  }
  const jobId = crypto.randomUUID();
  job = null;
  sending = true;
  showJob();
  try {
    job = await agent.submit({
      jobId,
      runId,
      printer: printer.name,
      title: `Образец этикетки (${language.name})`,
      mediaType: payload.mediaType,
      bytes: payload.bytes,
    });
  } catch (error) {
    say("job-error", error instanceof AgentUnavailable
      ? "Агент печати не отвечает: задание не отправлено."
      : error.message);
    return;
  } finally {
    sending = false;
    showJob();
  }
  follow(jobId);
}

async function cancelJob() {
  if (!job) return;
  try {
    job = await agent.cancel(job.id);
    say("job-error", "");
  } catch (error) {
    say("job-error", error instanceof AgentUnavailable
      ? "Агент печати не отвечает: задание не отменено."
      : error.message);
  }
  showJob();
}

for (const language of LANGUAGES) $("language").append(new Option(language.name, language.id));
$("size").textContent = `${LABEL_MM.width} × ${LABEL_MM.height} мм`;
$("print").addEventListener("click", printSample);
// What will be sent is on the canvas before the first print, and follows the language.
$("language").addEventListener("change", () =>
  drawSample(printers.find((p) => p.name === chosen), chosenLanguage()));
drawSample(null, chosenLanguage());
$("cancel").addEventListener("click", cancelJob);
// Zooming changes the screen pixels per CSS pixel.
window.addEventListener("resize", fitPictures);
showJob();
refreshPrinters();
setInterval(refreshPrinters, 3000);
showLatestPicture();
