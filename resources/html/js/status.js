// The status tab: the devices' state, the gravest fault, the cutter's stage and last scan, and the
// operator's commands.

import {$, element, humanize, showMessage, stateText, whileBusy} from "./page.js";
import {Poller, pollMs, reportError, request, sendCommand} from "./service.js";

const highlightMs = 5000;

const statusRows = [
    "protocol", "version", "printerType", "printerStatus", "printerError", "printerCode", "printerRibbon",
    "printerMedium", "printerMediumCode", "printCountRemaining", "printerSerial", "printerFirmware",
    "printerFirmwareCheckSum", "printerFirmwareTable", "cutterType", "cutterStatus", "cutterSerial",
    "cutterKnifeOffset", "cutterResolution", "cutterForce", "cutterFirmware", "cutterPaperEdges",
    "cutterPaperMarks", "cutterPaperAngle", "cutterRegistrationHint",
];
// Labels within the group a key belongs to; other keys are named after themselves.
const statusLabels = {
    protocol: "API protocol",
    version: "Service version",
    printerType: "Model",
    printerStatus: "Status",
    printerError: "Error",
    printerCode: "Status code",
    printerRibbon: "Ribbon",
    printerMedium: "Medium",
    printerMediumCode: "Medium code",
    printCountRemaining: "Prints remaining",
    printerSerial: "Serial number",
    printerFirmware: "Firmware",
    printerFirmwareCheckSum: "Firmware checksum",
    printerFirmwareTable: "Firmware table",
    cutterType: "Model",
    cutterStatus: "Status",
    cutterSerial: "Serial number",
    cutterKnifeOffset: "Knife offset",
    cutterResolution: "Resolution",
    cutterForce: "Knife force",
    cutterFirmware: "Firmware",
    cutterPaperEdges: "Paper edges found",
    cutterPaperMarks: "Marks found",
    cutterPaperAngle: "Paper angle",
    cutterRegistrationHint: "Registration",
};
// Device states, spelt in the table as on the tiles and chips.
const stateKeys = new Set(["printerStatus", "cutterStatus"]);
// Shown elsewhere than in the table.
const statusOwnViews = new Set(["cutterScan", "events", "faults", "fault", "faultSeverity", "faultText",
    "faultRemedy", "faultOrder", "faultCopy", "faultCopies", "printCountState"]);

const cutterStages = [
    ["No service", ["WaitForService"], "fault"],
    ["No connection", ["WaitForConnection"], "fault"],
    ["Service mode", ["ServiceMode"], "fault"],
    ["Initialization", ["InitCutter", "GetFirmwareVersion", "GetEEPROM", "SetDateTime", "ReadEvents", "StartCalibration"], "busy"],
    ["Idle", ["Idle"], "ok"],
    ["Wait for print", ["WaitForPrint"], "busy"],
    ["Paper feed", ["WaitForPushPaper", "WaitForCutPaper", "CutPaper", "FlipPaper"], "busy"],
    ["Find edges", ["FeedPaper", "FindPaperEdges"], "busy"],
    ["Find marks", ["FindMarks"], "busy"],
    ["Cutting", ["Cutting", "Calibration"], "busy"],
    ["Eject paper", ["Eject"], "busy"],
];

const commandMessages = {
    enableService: "The printer and the cutter are being enabled.",
    disableService: "The printer and the cutter are being disabled.",
    testPrint: "A test print is queued.",
    calibrate: "The cutter starts its calibration.",
    motorsOff: "STOP sent: the cutter's motors are switched off.",
};

function isEmptyValue(value) {
    return value === null || value === undefined || value === "" || (Array.isArray(value) && value.length === 0);
}

function formatValue(value) {
    if (Array.isArray(value))
        return value.map(formatValue).join(", ");
    if (value && typeof value === "object")
        return Object.entries(value).map(([key, item]) => `${key}: ${formatValue(item)}`).join(", ");
    if (typeof value === "boolean")
        return value ? "yes" : "no";
    return String(value);
}

function statusKeys(values) {
    const known = statusRows.filter((key) => key in values);
    const others = Object.keys(values).filter((key) => !statusRows.includes(key) && !statusOwnViews.has(key)).sort();
    return [...known, ...others].filter((key) => !isEmptyValue(values[key]));
}

function statusGroup(key) {
    if (key.startsWith("print"))
        return "printer";
    return key.startsWith("cutter") ? "cutter" : "service";
}

function statusLabel(key) {
    if (statusLabels[key])
        return statusLabels[key];
    const group = statusGroup(key);
    const rest = group === "service" ? key : key.replace(/^(printer|print|cutter)(?=[A-Z])/, "");
    return humanize(rest);
}

export const status = {
    poller: null,
    rows: new Map(),
    seen: new Map(),
    scanText: "",

    init() {
        this.poller = new Poller(pollMs, () => this.refresh());
        $("#stages").append(...cutterStages.map(([name, , tone]) =>
            element("li", {"data-stage": name, "data-tone": tone}, name)));
        for (const button of document.querySelectorAll("[data-command]"))
            button.addEventListener("click", () => whileBusy(button, () => this.command(button.dataset.command)));
    },

    async enter() {
        this.poller.start();
    },

    async leave() {
        this.poller.stop();
    },

    async command(cmd) {
        try {
            await sendCommand(cmd);
            showMessage(commandMessages[cmd], "info");
        } catch (error) {
            reportError(error, "The command was not sent");
        }
    },

    async refresh() {
        this.show(await request("GET", "/status?elements=basic") ?? {});
    },

    show(values) {
        const now = Date.now();
        for (const key of Object.keys(values)) {
            const text = stateKeys.has(key) ? stateText(values[key]) : formatValue(values[key]);
            const seen = this.seen.get(key);
            if (!seen)
                this.seen.set(key, {text, changedAt: 0});
            else if (seen.text !== text)
                this.seen.set(key, {text, changedAt: now});
        }
        this.showTable(values, now);
        this.showFault(values);
        this.showSummary(values);
        this.showStage(values.cutterStatus);
        this.showScan(values.cutterScan ?? "");
    },

    showTable(values, now) {
        const keys = statusKeys(values);
        for (const [key, row] of this.rows) {
            if (!keys.includes(key)) {
                row.remove();
                this.rows.delete(key);
            }
        }
        for (const key of keys) {
            let row = this.rows.get(key);
            if (!row) {
                row = element("tr", {"data-key": key},
                    element("th", {scope: "row"}, statusLabel(key), element("small", {}, key)),
                    element("td"));
                this.rows.set(key, row);
            }
            $(`#status-details [data-group="${statusGroup(key)}"] tbody`).append(row);
            const seen = this.seen.get(key);
            // Long lists of numbers may wrap after their commas, not inside a number.
            row.querySelector("td").textContent = seen.text.replace(/,(?=\S)/g, ",\u200b");
            row.classList.toggle("changed", seen.changedAt > 0 && now - seen.changedAt < highlightMs);
        }
        for (const group of document.querySelectorAll("#status-details [data-group]"))
            group.hidden = !group.querySelector("tr");
    },

    // The gravest fault with its remedy and the copy that waits for it; the others below it.
    showFault(values) {
        const faults = Array.isArray(values.faults) ? values.faults : [];
        const banner = $("#fault-banner");
        banner.hidden = faults.length === 0;
        if (!faults.length)
            return;
        const [first, ...others] = faults;
        banner.dataset.severity = first.severity;
        banner.dataset.fault = first.fault;
        $("#fault-text").textContent = first.text;
        $("#fault-device").textContent = first.device;
        $("#fault-remedy").textContent = first.remedy;
        const waiting = $("#fault-waiting");
        waiting.hidden = !values.faultOrder;
        waiting.textContent = values.faultOrder
            ? `Waiting: order ${String(values.faultOrder).slice(0, 8)}, copy ${values.faultCopy} of ${values.faultCopies}.`
            : "";
        $("#fault-more").replaceChildren(...others.map((fault) =>
            element("li", {"data-fault": fault.fault}, `${fault.text}: ${fault.remedy}`)));
    },

    showSummary(values) {
        const printer = $("#summary-printer");
        const code = Number(values.printerCode ?? 0);
        printer.textContent = values.printerStatus ? stateText(values.printerStatus)
            : (values.printerCode !== undefined ? `Code ${values.printerCode}` : "Not reported");
        if (values.printerError)
            printer.textContent += ` (${values.printerError})`;
        printer.parentElement.dataset.tone = !values.printerStatus ? "unknown" : code >= 1000 ? "fault" : "ok";

        const prints = $("#summary-prints");
        prints.textContent = isEmptyValue(values.printCountRemaining) ? "Not reported" : String(values.printCountRemaining);
        const paper = {ok: "ok", low: "warn", out: "fault"};
        prints.parentElement.dataset.tone = isEmptyValue(values.printCountRemaining) ? "unknown"
            : paper[values.printCountState] ?? "ok";

        const cutter = $("#summary-cutter");
        cutter.textContent = values.cutterStatus ? stateText(values.cutterStatus) : "Not reported";
        const stage = cutterStages.find(([, states]) => states.includes(values.cutterStatus));
        cutter.parentElement.dataset.tone = stage ? stage[2] : "unknown";
    },

    showStage(state) {
        for (const item of $("#stages").children) {
            const [, states] = cutterStages.find(([name]) => name === item.dataset.stage);
            const lit = states.includes(state);
            item.classList.toggle("lit", lit);
            if (lit)
                item.setAttribute("aria-current", "step");
            else
                item.removeAttribute("aria-current");
        }
    },

    showScan(text) {
        if (text === this.scanText)
            return;
        this.scanText = text;
        const figure = $("#scan");
        figure.hidden = text.length < 2;
        if (!figure.hidden)
            drawScan($("#scan-curve"), text, $("#scan-caption"));
    },
};

// The scan is a run of two-digit hexadecimal samples, one pixel each, drawn as a filled curve.
function drawScan(canvas, text, caption) {
    const samples = [];
    for (let i = 0; i + 1 < text.length; i += 2) {
        const value = parseInt(text.substr(i, 2), 16);
        if (!Number.isNaN(value))
            samples.push(value);
    }
    const context = canvas.getContext("2d");
    const {width, height} = canvas;
    context.clearRect(0, 0, width, height);
    if (!samples.length)
        return;
    const y = (value) => height - 1 - value;

    context.fillStyle = "#bfe3df";
    context.strokeStyle = "#0f766e";
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(0, height);
    samples.forEach((value, x) => context.lineTo(x, y(value)));
    context.lineTo(samples.length - 1, height);
    context.closePath();
    context.fill();
    context.beginPath();
    samples.forEach((value, x) => (x ? context.lineTo(x, y(value)) : context.moveTo(x, y(value))));
    context.stroke();

    context.strokeStyle = "rgba(0, 0, 0, 0.25)";
    const tickSpacing = 3450 / 25.4;
    for (let x = tickSpacing; x < width; x += tickSpacing) {
        context.beginPath();
        context.moveTo(Math.round(x) + 0.5, height);
        context.lineTo(Math.round(x) + 0.5, height - 14);
        context.stroke();
    }

    const lowest = samples.indexOf(Math.min(...samples));
    const highest = samples.indexOf(Math.max(...samples));
    const mark = (x, colour, label) => {
        context.fillStyle = colour;
        context.beginPath();
        context.arc(x, y(samples[x]), 6, 0, 2 * Math.PI);
        context.fill();
        context.font = "bold 18px sans-serif";
        context.textAlign = x > width - 200 ? "right" : "left";
        context.fillText(label, x + (x > width - 200 ? -10 : 10), Math.min(Math.max(y(samples[x]), 20), height - 8));
    };
    mark(lowest, "#b91c1c", `lowest ${samples[lowest]}`);
    mark(highest, "#1d4ed8", `highest ${samples[highest]}`);
    caption.textContent = `Last scan: ${samples.length} samples, lowest ${samples[lowest]} at ${lowest}, `
        + `highest ${samples[highest]} at ${highest}.`;
}
