// The operator's page of Vela Service: six tabs over the Rova API of the service that serves it.
// Every call goes through request(), which speaks JSON with the right content type, adds the
// operator's session to the calls that steer the machine and turns the service's errors into
// plain words.

const apiBase = "/rova/2.3/api";
const productName = "KAV_ZoduvorAvivavoProduct:10x15ips";
const maximumUploadBytes = 8 * 1024 * 1024;
const highlightMs = 5000;
const pollMs = 1000;
const queuePollMs = 2000;
const previewHeight = 240;
// A call the service has not answered by then counts as lost, so that a poll cannot hang for good.
const answerTimeoutMs = 30000;
const uploadTimeoutMs = 180000;

// ---- Talking to the service -----------------------------------------------------------------

class ServiceError extends Error {
    constructor(message, status = 0, code = 0) {
        super(message);
        this.status = status;
        this.code = code;
    }
}

// The operator's credentials live in this object, for the life of the page; the login and the
// access key are also kept for the browser tab's session (sessionStorage), so that a reload asks
// for the password alone. session is the operator session, opened only when the service asks for
// one (it listens beyond this computer).
const operator = {
    login: "",
    password: "",
    apiAccessKey: "",
    session: "",
    opening: null,
    get signedIn() {
        return this.login !== "" && this.apiAccessKey !== "";
    },
    credentials() {
        return {login: this.login, password: this.password, apiAccessKey: this.apiAccessKey};
    },
};

function plainError(status, body) {
    const code = Number(body?.code) || 0;
    const text = typeof body?.message === "string" ? body.message : "";
    switch (code) {
    case 1: return "The service could not store the file.";
    case 2: return "The service does not accept this kind of request or file.";
    case 3: return text === "Invalid message body"
        ? "The service refused the request: check the login, password and access key, and that the order still exists."
        : "The service could not read the request.";
    case 4: return "The login, password or access key is wrong.";
    case 5: return "The session has ended. Sign in again.";
    case 6: return "The service did not accept the file: use a PNG or JPEG picture or an SVG cut outline.";
    case 7: return "The service could not record the order.";
    case 9: return "The service does not know this request.";
    }
    if (status === 413)
        return "The file is too large for the service.";
    if (status === 401)
        return "Sign in first.";
    if (status === 403)
        return "The service refused the request" + (text ? `: ${text}` : ".");
    return `The service answered with an error (${status})` + (text ? `: ${text}` : ".");
}

// The calls that steer the machine; a service that listens beyond this computer takes them only
// with an operator session.
const operatorPaths = new Set(["status", "config", "queue", "firmware"].map((name) => `${apiBase}/${name}`));

function isOperatorCall(method, url) {
    const verb = method.toUpperCase();
    return (verb === "POST" || verb === "DELETE") && operatorPaths.has(new URL(url, location.href).pathname);
}

const operatorRefusal = () => new ServiceError("Only a signed-in operator may do this.", 401, 5);

// path is below the API's base path unless it is absolute ("/rovaapi.json"); as is "json" or "blob".
// An operator call the service refuses for want of an operator session is repeated once with a
// new one, for which the operator is asked to sign in unless the page knows the credentials.
async function request(method, path, options = {}) {
    if (options.absolute || !isOperatorCall(method, apiBase + path))
        return send(method, path, options);
    const refused = operator.session;
    try {
        return await send(method, path, asOperator(options, refused));
    } catch (error) {
        if (error.status !== 401 || error.code !== 5)
            throw error;
        const session = await renewOperatorSession(refused);
        if (!session)
            throw operatorRefusal();
        return send(method, path, asOperator(options, session));
    }
}

function asOperator(options, session) {
    return session ? {...options, headers: {...options.headers, operatorId: session}} : options;
}

async function send(method, path, {json, form, headers = {}, as = "json", absolute = false, keepalive = false} = {}) {
    const timeout = AbortSignal.timeout(form ? uploadTimeoutMs : answerTimeoutMs);
    const init = {method, headers: {...headers}, cache: "no-store", keepalive, signal: timeout};
    if (json !== undefined) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(json);
    } else if (form) {
        init.body = form;
    }
    let response;
    try {
        response = await fetch(absolute ? path : apiBase + path, init);
    } catch {
        setConnection(false);
        throw new ServiceError(timeout.aborted
            ? "The service did not answer in time."
            : "No connection to the service. Check that it runs and that this device is on its network.");
    }
    setConnection(true);
    if (!response.ok) {
        const body = await response.json().catch(() => null);
        throw new ServiceError(plainError(response.status, body), response.status, Number(body?.code) || 0);
    }
    if (response.status === 204)
        return null;
    if (as === "blob")
        return response.blob();
    const text = await response.text();
    return text ? JSON.parse(text) : null;
}

// The operator session to repeat a refused call with. Calls refused at the same time share one
// sign-in; one refused with a session that another call has renewed meanwhile takes that one.
function renewOperatorSession(refused) {
    if (operator.session && operator.session !== refused)
        return Promise.resolve(operator.session);
    operator.session = "";
    operator.opening ??= openOperatorSession().finally(() => { operator.opening = null; });
    return operator.opening;
}

// Empty when the operator does not sign in.
async function openOperatorSession() {
    let reason = "The service takes this only from a signed-in operator.";
    for (;;) {
        if (!operator.signedIn && !await askSignIn(reason))
            return "";
        let answer;
        try {
            answer = await send("POST", "/account/session", {json: operator.credentials()});
        } catch (error) {
            if (error.code !== 4)
                throw error;
            forgetCredentials();
            reason = error.message;
            continue;
        }
        const id = answer?.session?.rovaId ?? "";
        // The operator may have signed out while the answer was on its way.
        if (!operator.signedIn) {
            await send("DELETE", "/account/session", {headers: {rovaId: id}});
            return "";
        }
        operator.session = id;
        return id;
    }
}

// Ends the operator session the page opened, when the operator signs out or leaves the page.
async function closeOperatorSession(unloading) {
    const id = operator.session;
    operator.session = "";
    if (id)
        await send("DELETE", "/account/session", {headers: {rovaId: id}, keepalive: unloading});
}

function sendCommand(cmd) {
    return request("POST", "/status", {json: {cmd}});
}

// ---- Small page helpers ---------------------------------------------------------------------

const $ = (selector) => document.querySelector(selector);

function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (name === "className")
            node.className = value;
        else if (name.startsWith("on"))
            node.addEventListener(name.slice(2), value);
        else if (value !== false && value !== undefined && value !== null)
            node.setAttribute(name, value === true ? "" : value);
    }
    node.append(...children.filter((child) => child !== null && child !== undefined));
    return node;
}

// A state as the page spells it everywhere (tile, chip, table, cards): "PaperEmpty" -> "Paper empty".
function stateText(state) {
    return humanize(state);
}

// "printerFirmwareCheckSum" -> "Printer firmware check sum"
function humanize(key) {
    const words = String(key).replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/_/g, " ").toLowerCase();
    return words.charAt(0).toUpperCase() + words.slice(1);
}

let messageTimer = 0;
function showMessage(text, kind = "error") {
    const box = $("#message");
    $("#message-text").textContent = text;
    box.className = `message ${kind}`;
    box.hidden = false;
    clearTimeout(messageTimer);
    if (kind !== "error")
        messageTimer = setTimeout(() => { box.hidden = true; }, 6000);
}

function reportError(error, context = "") {
    const text = error instanceof ServiceError ? error.message : "Something went wrong on this page. Reload it and try again.";
    if (!(error instanceof ServiceError))
        console.warn(error);
    showMessage(context ? `${context}: ${text}` : text);
}

function setConnection(connected) {
    const badge = $("#connection");
    badge.className = `connection ${connected ? "ok" : "fault"}`;
    badge.textContent = connected
        ? `Connected \u00b7 ${new Date().toLocaleTimeString("en-GB")}`
        : "No connection to the service";
}

// Runs task now and then every intervalMs after the previous run has finished, until stopped.
class Poller {
    constructor(intervalMs, task) {
        this.intervalMs = intervalMs;
        this.task = task;
        this.generation = 0;
        this.timer = 0;
    }

    start() {
        this.stop();
        this.run(this.generation);
    }

    stop() {
        ++this.generation;
        clearTimeout(this.timer);
    }

    async run(generation) {
        try {
            await this.task();
        } catch (error) {
            if (generation === this.generation && error.status)
                reportError(error);
        }
        if (generation === this.generation)
            this.timer = setTimeout(() => this.run(generation), this.intervalMs);
    }
}

// Runs action while its button shows that it is busy, so that a second tap does not send twice.
async function whileBusy(button, action) {
    if (button.disabled)
        return;
    button.disabled = true;
    button.classList.add("busy");
    try {
        await action();
    } finally {
        button.disabled = false;
        button.classList.remove("busy");
    }
}

// ---- Operator sign-in -------------------------------------------------------------------------

// The open sign-in dialog's answer: whether the operator entered credentials.
let signInAnswer = null;

function showSignInReason(reason) {
    const error = $("#sign-in-error");
    error.textContent = reason;
    error.hidden = !reason;
}

// Resolves true once the operator has entered credentials, false when the dialog is dismissed;
// reason says why the sign-in is asked for.
function askSignIn(reason = "") {
    showSignInReason(reason);
    if (!signInAnswer) {
        let resolve;
        signInAnswer = {promise: new Promise((done) => { resolve = done; }), resolve};
        $("#sign-in-password").value = "";
        $("#sign-in-dialog").showModal();
        $($("#sign-in-login").value ? "#sign-in-password" : "#sign-in-login").focus();
    }
    return signInAnswer.promise;
}

function answerSignIn(signedIn) {
    const answer = signInAnswer;
    signInAnswer = null;
    answer?.resolve(signedIn);
}

// then runs once the operator has signed in.
async function signInThen(then, reason = "") {
    if (await askSignIn(reason))
        await then();
}

function updateOperator() {
    $("#operator-name").textContent = operator.signedIn ? `Signed in as ${operator.login}` : "Not signed in";
    $("#sign-in").hidden = operator.signedIn;
    $("#sign-out").hidden = !operator.signedIn;
}

function forgetCredentials() {
    operator.password = "";
    operator.apiAccessKey = "";
    operator.login = "";
    updateOperator();
}

const keptSignIn = {login: "velaLogin", apiAccessKey: "velaAccessKey"};

// The login and access key of this browser tab's session fill the sign-in form.
function restoreSignIn() {
    $("#sign-in-login").value = sessionStorage.getItem(keptSignIn.login) ?? "";
    $("#sign-in-key").value = sessionStorage.getItem(keptSignIn.apiAccessKey) ?? "";
}

function submitSignIn(event) {
    event.preventDefault();
    operator.login = $("#sign-in-login").value.trim();
    operator.password = $("#sign-in-password").value;
    operator.apiAccessKey = $("#sign-in-key").value.trim();
    sessionStorage.setItem(keptSignIn.login, operator.login);
    sessionStorage.setItem(keptSignIn.apiAccessKey, operator.apiAccessKey);
    $("#sign-in-password").value = "";
    if (!operator.signedIn) {
        showSignInReason("Enter the login, the password and the access key.");
        return;
    }
    updateOperator();
    answerSignIn(true);
    $("#sign-in-dialog").close();
}

function signOut() {
    forgetCredentials();
    for (const key of Object.values(keptSignIn))
        sessionStorage.removeItem(key);
    restoreSignIn();
    closeOperatorSession(false).catch((error) => reportError(error));
    if (currentTab === "product")
        product.leave().then(() => product.enter());
}

// ---- Tabs -------------------------------------------------------------------------------------

// Each tab has enter(), and may have init() (once, at start) and leave().
let currentTab = "";
const tabs = {};

function showTab(name) {
    if (!tabs[name] || name === currentTab)
        return;
    if (currentTab) {
        Promise.resolve(tabs[currentTab].leave?.()).catch((error) => reportError(error));
        $(`#${currentTab}`).hidden = true;
    }
    currentTab = name;
    for (const button of document.querySelectorAll("[role=tab]")) {
        const selected = button.dataset.tab === name;
        button.setAttribute("aria-selected", String(selected));
        button.tabIndex = selected ? 0 : -1;
    }
    $(`#${name}`).hidden = false;
    if (location.hash !== `#${name}`)
        history.replaceState(null, "", `#${name}`);
    tabs[name].enter().catch((error) => reportError(error));
}

// ---- Status tab -------------------------------------------------------------------------------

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

const status = {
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

// ---- Events tab -------------------------------------------------------------------------------

const eventNames = {
    0x00: "System initialized",
    0x01: "System start",
    0x02: "System reset",
    0x03: "DFU mode",
    0x04: "Host connected",
    0x05: "Sensor status",
    0x07: "Service mode",
    0x08: "Ribbon tag error",
    0x09: "Sheet detected",
    0x0a: "Sheet ejected",
    0x0b: "Sheet metrics",
    0x0c: "Knife changed",
    0x0d: "Key pressed",
    0x0e: "Firmware update",
    0x0f: "Hardware failure",
    0x10: "Custom event",
    0x1f: "Empty event",
    0x21: "Sheet cut",
    0x30: "Knife calibrated",
    0x41: "Lid opened",
    0x42: "Power failing",
    0x51: "Paper feed error",
    0x7f: "Busy",
};
// The events whose parameter is the number of the sheet they happened to.
const sheetEvents = new Set([0x21, 0x30, 0x51]);
const eventDetails = {
    0x08: {1: "Key invalid", 2: "Counter not decremented"},
    0x09: {1: "Sheet found, mark found", 2: "Y mark not found", 3: "X mark not found"},
};

function eventText(event) {
    const type = Number(event.type);
    const value = parseInt(String(event.par ?? "").substring(4, 6), 16) || 0;
    const name = eventNames[type] ?? "???";
    if (type === 0x05) {
        const sensors = [];
        if (value & 0x01)
            sensors.push("Power failing");
        if (value & 0x02)
            sensors.push("Lid open");
        if (value & 0x0c)
            sensors.push("Printer not detected");
        return `${name}: ${sensors.length ? sensors.join(", ") : "System okay"}`;
    }
    if (type === 0x0d)
        return `${name} ${value}`;
    if (sheetEvents.has(type) && event.par)
        return `${name}: sheet ${parseInt(event.par, 10)}`;
    const detail = eventDetails[type]?.[value];
    return detail ? `${name}: ${detail}` : name;
}

// A cutter whose clock was never set counts from 1970 at power-on.
function eventWhen(date) {
    const parts = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)/.exec(date ?? "");
    if (!parts)
        return date || "Unknown time";
    const [, year, month, day, hours, minutes, seconds] = parts;
    if (year !== "1970")
        return `${year}-${month}-${day} ${hours}:${minutes}:${seconds}`;
    const total = Date.UTC(1970, Number(month) - 1, Number(day), Number(hours), Number(minutes), Number(seconds)) / 1000;
    return `${Math.floor(total / 3600)} h ${Math.floor(total / 60) % 60} min ${total % 60} s after power-on`;
}

// The cutter is asked for its log again this often while the tab is shown, so new events appear.
const eventsReadMs = 5000;

const events = {
    poller: null,
    shown: "",
    readAt: 0,

    init() {
        this.poller = new Poller(pollMs, () => this.refresh());
    },

    async enter() {
        this.poller.stop();
        try {
            await this.readLog();
        } catch (error) {
            reportError(error, "The event log could not be read");
        }
        if (currentTab === "events")
            this.poller.start();
    },

    async readLog() {
        this.readAt = Date.now();
        await sendCommand("events");
    },

    async leave() {
        this.poller.stop();
    },

    async refresh() {
        if (Date.now() - this.readAt >= eventsReadMs)
            await this.readLog();
        const answer = await request("GET", "/status?elements=events") ?? {};
        const list = Array.isArray(answer.events) ? answer.events : [];
        const signature = JSON.stringify(list);
        if (signature === this.shown)
            return;
        this.shown = signature;
        $("#events-table tbody").replaceChildren(...list.map((event) => {
            const unknown = !(Number(event.type) in eventNames);
            return element("tr", {className: unknown ? "unknown" : ""},
                element("td", {}, eventWhen(event.date)),
                element("td", {}, eventText(event),
                    unknown ? element("small", {}, `type 0x${Number(event.type).toString(16)}`) : null,
                    event.par ? element("small", {}, `parameter ${event.par}`) : null),
                element("td", {className: "number"}, String(event.num ?? "")));
        }));
        $("#events-count").textContent = list.length ? `(${list.length})` : "";
        $("#events-empty").hidden = list.length > 0;
        $("#events-empty").textContent = "The cutter has reported no events.";
    },
};

// ---- Queue tab --------------------------------------------------------------------------------

function confirmAction(text, yesLabel, noLabel = "Keep") {
    const dialog = $("#confirm-dialog");
    $("#confirm-text").textContent = text;
    $("#confirm-yes").textContent = yesLabel;
    $("#confirm-no").textContent = noLabel;
    dialog.returnValue = "";
    dialog.showModal();
    return new Promise((resolve) => {
        dialog.addEventListener("close", () => resolve(dialog.returnValue === "yes"), {once: true});
    });
}

const finishedStates = new Set(["done", "cancelled"]);
const orderKinds = {"customer": "Customer order", "test print": "Test print", "calibration sheet": "Calibration sheet"};

function plural(count, one, many) {
    return `${count} ${count === 1 ? one : many}`;
}

function orderDate(text) {
    const parts = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)/.exec(text ?? "");
    return parts ? `${parts[1]} ${parts[2]}` : (text || "unknown time");
}

const queue = {
    poller: null,
    shown: "",

    init() {
        this.poller = new Poller(queuePollMs, () => this.refresh());
    },

    async enter() {
        this.shown = "";
        this.poller.start();
    },

    async leave() {
        this.poller.stop();
    },

    async refresh() {
        const all = await request("GET", "/queue") ?? [];
        const signature = JSON.stringify(all);
        if (signature === this.shown)
            return;
        this.shown = signature;
        const finished = all.filter((order) => finishedStates.has(order.state));
        const active = all.filter((order) => !finishedStates.has(order.state));
        $("#queue-active").replaceChildren(...active.map((order) => this.activeCard(order)));
        $("#queue-active-count").textContent = active.length ? `(${active.length})` : "";
        $("#queue-active-empty").hidden = active.length > 0;
        $("#queue-list").replaceChildren(...finished.map((order) => this.card(order)));
        $("#queue-count").textContent = finished.length ? `(${finished.length})` : "";
        $("#queue-empty").hidden = finished.length > 0;
    },

    // What the order is and what became of its copies, for both kinds of card.
    details(order) {
        const copies = Array.isArray(order.copyStates) ? order.copyStates : [];
        const lost = copies.reduce((sum, copy) => sum + (Number(copy.lost) || 0), 0);
        return [
            element("p", {className: "order-kind"},
                `${orderKinds[order.kind] ?? "Order"} \u00b7 ${plural(order.copies ?? copies.length, "copy", "copies")}`
                + ` \u00b7 ${plural(order.sheets ?? 0, "sheet", "sheets")} printed`),
            element("ul", {className: "copy-states", "aria-label": "Copies"}, ...copies.map((copy) =>
                element("li", {"data-state": copy.state, title: copy.reason ?? ""},
                    `${copy.copy}: ${stateText(copy.state)}`))),
            lost ? element("p", {className: "order-lost"},
                `${plural(lost, "sheet", "sheets")} lost or not cut, printed again`) : null,
        ];
    },

    activeCard(order) {
        const buttons = [];
        const cancel = element("button", {type: "button", className: "danger"}, "Cancel");
        cancel.addEventListener("click", () => whileBusy(cancel, () => this.cancel(order)));
        if (order.state !== "printing") {
            const held = order.state === "held";
            const hold = element("button", {type: "button", className: "secondary"}, held ? "Release" : "Hold");
            hold.addEventListener("click", () => whileBusy(hold, () => this.hold(order.name, !held)));
            buttons.push(hold);
        }
        buttons.push(cancel);
        const done = Number(order.copiesDone) || 0;
        const copies = Number(order.copies) || 0;
        const progress = order.state === "printing"
            ? `Printing sheet ${Math.min(done + 1, copies)} of ${copies}` : stateText(order.state);
        return element("li", {className: "order", "data-name": order.name, "data-state": order.state},
            element("div", {className: "order-head"},
                element("strong", {}, progress),
                element("small", {title: order.name}, `Order ${order.name.slice(0, 8)}`)),
            ...this.details(order),
            element("div", {className: "order-buttons"}, ...buttons));
    },

    async cancel(order) {
        const printing = order.state === "printing";
        const text = printing
            ? `Stop order ${order.name.slice(0, 8)}? The sheet in the machine is finished; no further copy is printed.`
            : `Cancel order ${order.name.slice(0, 8)}? It is removed with its pictures.`;
        if (!await confirmAction(text, printing ? "Stop" : "Cancel order", "Keep"))
            return;
        try {
            await request("DELETE", "/queue", {headers: {rovaId: order.name}});
            showMessage(printing ? `Order ${order.name.slice(0, 8)} stops after the sheet in the machine.`
                : `Order ${order.name.slice(0, 8)} was cancelled.`, "info");
        } catch (error) {
            reportError(error, "The order was not cancelled");
        }
        await this.refresh().catch((error) => reportError(error));
    },

    async hold(name, held) {
        try {
            await request("POST", "/queue", {headers: {rovaId: name}, json: {cmd: held ? "hold" : "release"}});
            showMessage(held ? `Order ${name.slice(0, 8)} is held until it is released.`
                : `Order ${name.slice(0, 8)} is released.`, "info");
        } catch (error) {
            reportError(error, held ? "The order was not held" : "The order was not released");
        }
        await this.refresh().catch((error) => reportError(error));
    },

    card(order) {
        const images = Array.isArray(order.images) ? order.images : [];
        const thumbnails = images.slice(0, 3).map((image) => {
            const picture = element("img", {
                src: `/queue/${encodeURIComponent(order.name)}.done/${encodeURIComponent(image)}`,
                alt: image, loading: "lazy", decoding: "async",
            });
            picture.addEventListener("error", () => picture.replaceWith(element("span", {className: "no-thumbnail"}, image)));
            return picture;
        });
        const more = images.length > 3 ? element("span", {className: "more"}, `+${images.length - 3} more`) : null;
        const print = element("button", {type: "button", className: "primary"}, "Print again");
        const remove = element("button", {type: "button", className: "danger"}, "Delete");
        print.addEventListener("click", () => whileBusy(print, () => this.printAgain(order.name)));
        remove.addEventListener("click", () => whileBusy(remove, () => this.remove(order.name)));
        return element("li", {className: "order", "data-name": order.name, "data-state": order.state},
            element("div", {className: "order-head"},
                element("strong", {}, orderDate(order.date)),
                element("small", {title: order.name},
                    `Order ${order.name.slice(0, 8)}${order.state === "cancelled" ? " \u00b7 Cancelled" : ""}`)),
            ...this.details(order),
            element("div", {className: "thumbnails"}, ...thumbnails, more),
            element("div", {className: "order-buttons"}, print, remove));
    },

    async printAgain(name) {
        if (!operator.signedIn) {
            await signInThen(() => this.printAgain(name), "Sign in to print an order again.");
            return;
        }
        try {
            await request("POST", "/queue", {headers: {rovaId: name}, json: {cmd: "print", ...operator.credentials()}});
            showMessage(`Order ${name.slice(0, 8)} is printed again; it appears here once it is finished.`, "info");
        } catch (error) {
            reportError(error, "The order was not printed again");
        }
    },

    async remove(name) {
        if (!await confirmAction(`Delete the finished order ${name.slice(0, 8)} and its pictures? This cannot be undone.`, "Delete"))
            return;
        try {
            await request("DELETE", "/queue", {headers: {rovaId: name}});
            showMessage(`Order ${name.slice(0, 8)} was deleted.`, "info");
        } catch (error) {
            reportError(error, "The order was not deleted");
        }
        await this.refresh().catch((error) => reportError(error));
    },
};

// ---- Product tab ------------------------------------------------------------------------------

const cutModes = [
    ["outline", "Outline of the motif"],
    ["white", "Around white"],
    ["transparent", "Around transparent"],
    ["svg", "Custom (SVG file)"],
];

const uploadTypes = {
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    webp: "image/webp",
    heic: "image/heic",
    heif: "image/heif",
    svg: "image/svg+xml",
};

// The content type the service is told, from the browser's type or else the name's extension.
function uploadType(file) {
    if (Object.values(uploadTypes).includes(file.type))
        return file.type;
    return uploadTypes[file.name.split(".").pop().toLowerCase()] ?? "";
}

// Lower case, and only letters, digits, "_", "-", "." and parentheses.
function uploadName(name, type) {
    const clean = name.toLowerCase().replace(/[^a-z0-9_\-.()]/g, "");
    if (!clean || /^\.*$/.test(clean))
        return `picture.${Object.keys(uploadTypes).find((ending) => uploadTypes[ending] === type) ?? "jpg"}`;
    return clean.startsWith(".") ? `picture${clean}` : clean;
}

const product = {
    session: "",
    entries: [],
    mode: "outline",
    cutIncrease: 0,
    previewSerial: 0,
    previewLoaded: false,

    init() {
        $("#product-sign-in").addEventListener("click", () => signInThen(() => this.enter()).catch((error) => reportError(error)));
        const input = $("#file-input");
        input.addEventListener("change", () => {
            const files = [...input.files];
            input.value = "";
            this.addFiles(files);
        });
        const zone = $("#drop-zone");
        zone.addEventListener("dragover", (event) => {
            event.preventDefault();
            zone.classList.add("dragging");
        });
        zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
        zone.addEventListener("drop", (event) => {
            event.preventDefault();
            zone.classList.remove("dragging");
            this.addFiles([...event.dataTransfer.files]);
        });
        $("#start-print").addEventListener("click", (event) => whileBusy(event.currentTarget, () => this.startPrint()));
        $("#cut-modes").append(...cutModes.map(([mode, label]) => this.choice(mode, label)));
        window.addEventListener("pagehide", () => this.closeSession(true));
    },

    choice(mode, label) {
        const button = element("button", {type: "button", role: "radio", "data-mode": mode}, label);
        button.addEventListener("click", () => this.chooseMode(mode));
        return button;
    },

    async enter() {
        const signedIn = operator.signedIn;
        $("#product-locked").hidden = signedIn;
        $("#product-work").hidden = !signedIn;
        if (!signedIn || this.session)
            return;
        try {
            await this.openSession();
        } catch (error) {
            $("#product-locked").hidden = false;
            $("#product-work").hidden = true;
            if (error.code === 4) {
                forgetCredentials();
                await signInThen(() => this.enter(), error.message);
            } else {
                reportError(error, "Signing in failed");
            }
            return;
        }
        const [templates, configuration] = await Promise.all([request("GET", "/templates"), request("GET", "/config")]);
        this.cutIncrease = Number(configuration?.stickerCutIncrease) || 0;
        $("#templates").replaceChildren(...(templates ?? []).map((template) => this.choice(template.file, template.name)));
        this.showChoices();
    },

    async leave() {
        await this.closeSession(false);
    },

    async openSession() {
        const answer = await request("POST", "/account/session", {json: operator.credentials()});
        const id = answer?.session?.rovaId ?? "";
        // The operator may have left the tab, or opened it twice, while the answer was on its way.
        if (currentTab !== "product" || this.session) {
            await request("DELETE", "/account/session", {headers: {rovaId: id}});
            return;
        }
        this.session = id;
        this.clearEntries();
    },

    // A session the page leaves is deleted with its uploads; one that became an order is gone already.
    async closeSession(unloading) {
        const id = this.session;
        this.session = "";
        this.clearEntries();
        if (id)
            await request("DELETE", "/account/session", {headers: {rovaId: id}, keepalive: unloading});
    },

    // A service that no longer knows the session (it was restarted, say) gets a new one; the
    // uploads of the old one are gone with it.
    async failed(error, context) {
        if (error.code !== 5) {
            reportError(error, context);
            return;
        }
        showMessage(`${context}: the service had ended this page's session. Upload the pictures again.`);
        await this.renewSession();
    },

    async renewSession() {
        this.session = "";
        await this.openSession().catch((error) => reportError(error, "Signing in again failed"));
    },

    clearEntries() {
        for (const entry of this.entries)
            URL.revokeObjectURL(entry.url);
        this.entries = [];
        ++this.previewSerial;
        this.showEntries();
        this.showPreview(null, "The preview appears once a picture is uploaded.");
    },

    lastImage() {
        return this.entries.filter((entry) => entry.kind === "image").pop();
    },

    async addFiles(files) {
        $("#message").hidden = true;
        const refused = [];
        for (const file of files) {
            const type = uploadType(file);
            if (!type)
                refused.push(`${file.name} is not a PNG or JPEG picture or an SVG cut outline.`);
            else if (file.size > maximumUploadBytes)
                refused.push(`${file.name} is larger than 8 MB.`);
            else if (file.size === 0)
                refused.push(`${file.name} is empty.`);
            else
                await this.upload(file, type);
        }
        if (refused.length)
            showMessage(refused.join(" "));
    },

    async upload(file, type) {
        const name = uploadName(file.name, type);
        const form = new FormData();
        form.append("file", new File([file], name, {type}));
        const zone = $("#drop-zone");
        zone.classList.add("busy");
        try {
            await request("POST", "/photos/upload", {form, headers: {rovaId: this.session}});
        } catch (error) {
            await this.failed(error, `${file.name} was not uploaded`);
            return;
        } finally {
            zone.classList.remove("busy");
        }
        const kind = type === "image/svg+xml" ? "svg" : "image";
        // Uploading a name again replaces the file, so it stays one entry.
        const old = this.entries.findIndex((entry) => entry.file === name);
        if (old >= 0) {
            URL.revokeObjectURL(this.entries[old].url);
            this.entries.splice(old, 1);
        }
        this.entries.push({file: name, kind, cutMode: this.mode, url: URL.createObjectURL(file)});
        if (kind === "svg") {
            const image = this.lastImage();
            if (image)
                image.cutMode = "svg";
            this.mode = "svg";
        }
        this.showEntries();
        this.showChoices();
        await this.refreshPreview();
    },

    async removeLast() {
        const entry = this.entries[this.entries.length - 1];
        if (!entry)
            return;
        try {
            await request("DELETE", `/photos/${entry.file}`, {headers: {rovaId: this.session}});
        } catch (error) {
            await this.failed(error, `${entry.file} was not removed`);
            return;
        }
        URL.revokeObjectURL(entry.url);
        this.entries.pop();
        this.showEntries();
        await this.refreshPreview();
    },

    chooseMode(mode) {
        this.mode = mode;
        const image = this.lastImage();
        if (image)
            image.cutMode = mode;
        this.showEntries();
        this.showChoices();
        this.refreshPreview();
    },

    modeLabel(mode) {
        const known = cutModes.find(([value]) => value === mode);
        if (known)
            return known[1];
        const template = [...$("#templates").children].find((button) => button.dataset.mode === mode);
        return template ? `Template ${template.textContent}` : mode;
    },

    showChoices() {
        const current = this.lastImage()?.cutMode ?? this.mode;
        for (const button of document.querySelectorAll("#cut-modes [data-mode], #templates [data-mode]"))
            button.setAttribute("aria-checked", String(button.dataset.mode === current));
    },

    showEntries() {
        const last = this.entries.length - 1;
        $("#entries").replaceChildren(...this.entries.map((entry, index) => {
            const remove = index === last
                ? element("button", {type: "button", className: "secondary", onclick: () => this.removeLast()}, "Remove")
                : null;
            return element("li", {"data-file": entry.file},
                element("img", {src: entry.url, alt: ""}),
                element("span", {className: "entry-name"}, entry.file,
                    element("small", {}, entry.kind === "svg" ? "Cut outline" : `Cut line: ${this.modeLabel(entry.cutMode)}`)),
                remove);
        }));
    },

    canPrint() {
        const image = this.lastImage();
        return this.previewLoaded && image !== undefined
            && (image.cutMode !== "svg" || this.entries.some((entry) => entry.kind === "svg"));
    },

    showPreview(url, note) {
        const picture = $("#preview");
        if (picture.src.startsWith("blob:"))
            URL.revokeObjectURL(picture.src);
        picture.hidden = !url;
        if (url)
            picture.src = url;
        else
            picture.removeAttribute("src");
        $("#preview-note").hidden = !note;
        $("#preview-note").textContent = note ?? "";
        $("#start-print").hidden = !this.canPrint();
    },

    async refreshPreview() {
        this.previewLoaded = false;
        const serial = ++this.previewSerial;
        const target = this.lastImage() ?? this.entries[0];
        if (!target) {
            this.showPreview(null, "The preview appears once a picture is uploaded.");
            return;
        }
        this.showPreview(null, "Making the preview\u2026");
        const mode = target.kind === "image" ? target.cutMode : "svg";
        const query = `rovaId=${this.session}&cutMode=${mode}&cutIncrease=${this.cutIncrease}`
            + `&height=${previewHeight}&t=${Date.now()}`;
        let picture;
        try {
            picture = await request("GET", `/photos/${target.file}?${query}`, {as: "blob"});
        } catch (error) {
            if (serial === this.previewSerial)
                this.showPreview(null, `No preview: ${error.message}`);
            return;
        }
        if (serial !== this.previewSerial)
            return;
        if (!picture.size) {
            this.showPreview(null, `The service could not make a preview of ${target.file}.`);
            return;
        }
        const image = $("#preview");
        const loaded = new Promise((resolve) => {
            image.addEventListener("load", () => resolve(true), {once: true});
            image.addEventListener("error", () => resolve(false), {once: true});
        });
        this.showPreview(URL.createObjectURL(picture), null);
        if (!await loaded || serial !== this.previewSerial)
            return;
        this.previewLoaded = true;
        $("#start-print").hidden = !this.canPrint();
    },

    // Copies of each picture, 1 to 99.
    quantity() {
        const value = Math.round(Number($("#quantity").value));
        return Number.isFinite(value) ? Math.min(99, Math.max(1, value)) : 1;
    },

    async startPrint() {
        if (!this.canPrint())
            return;
        const order = {
            [productName]: this.entries.map((entry) =>
                (entry.kind === "svg" ? {file: entry.file} : {file: entry.file, cutMode: entry.cutMode, qty: this.quantity()})),
        };
        try {
            await request("POST", "/orders", {headers: {rovaId: this.session}, json: order});
        } catch (error) {
            await this.failed(error, "The order was not sent");
            return;
        }
        showMessage("The order was sent: the sticker is printed and cut now.", "info");
        // The order took the session with it; the next picture needs a new one.
        await this.renewSession();
    },
};

// ---- Configuration tab ------------------------------------------------------------------------

const configLabels = {
    configPath: "Service folder",
    sessionDirectory: "Upload folder",
    queueDirectory: "Order queue folder",
    logDirectory: "Log folder",
    hardwareSetup: "Hardware setup",
    serverPort: "Web server port",
    onlyLocal: "Only this computer may connect",
    orderRetainHours: "Keep finished orders (hours)",
    stickerCutIncrease: "Cut line widening (pixels)",
    stickerDrawCutPath: "Print the cut line on the sticker",
};
const restartHint = "Takes effect when the service starts again.";
const configHints = {serverPort: restartHint, onlyLocal: restartHint};

const config = {
    properties: null,

    init() {
        $("#config-form").addEventListener("submit", (event) => {
            event.preventDefault();
            whileBusy(event.submitter ?? $("#config-form [type=submit]"), () => this.save());
        });
        $("#config-reload").addEventListener("click", () => this.load().catch((error) => reportError(error)));
        const restart = $("#config-restart-button");
        restart.addEventListener("click", () => whileBusy(restart, () => this.restart()));
    },

    async enter() {
        if (!this.properties) {
            const description = await request("GET", "/rovaapi.json", {absolute: true});
            this.properties = description?.definitions?.SystemConfiguration?.properties ?? {};
            this.build();
        }
        await this.load();
    },

    build() {
        const fields = Object.entries(this.properties).filter(([name]) => !name.includes("Nose")).map(([name, schema]) => {
            const id = `config-${name}`;
            let input;
            if (Array.isArray(schema.enum)) {
                input = element("select", {id, name}, ...schema.enum.map((value) => element("option", {value}, value)));
            } else if (schema.type === "boolean") {
                input = element("input", {id, name, type: "checkbox"});
            } else if (schema.type === "integer") {
                input = element("input", {id, name, type: "number", step: "1", inputmode: "numeric", required: true});
            } else {
                input = element("input", {id, name, type: "text", spellcheck: "false"});
            }
            if (schema.readOnly)
                input.setAttribute("readonly", "");
            if (schema.readOnly && input.type === "checkbox")
                input.disabled = true;
            const hint = schema.description ?? configHints[name];
            return element("div", {className: `field ${schema.type === "boolean" ? "toggle" : ""}`},
                element("label", {for: id}, configLabels[name] ?? humanize(name), element("small", {}, name)),
                input,
                hint ? element("p", {className: "hint"}, hint) : null);
        });
        $("#config-fields").replaceChildren(...fields);
    },

    async load() {
        const values = await request("GET", "/config") ?? {};
        for (const input of $("#config-fields").querySelectorAll("[name]")) {
            const value = values[input.name];
            if (input.type === "checkbox")
                input.checked = value === true || value === "true";
            else
                input.value = value ?? "";
        }
        await this.showRestartPending();
    },

    // The settings changed since the service started that wait for its next start.
    async showRestartPending() {
        const status = await request("GET", "/status?elements=restartPending") ?? {};
        const pending = status.restartPending ?? [];
        $("#config-restart").hidden = pending.length === 0;
        $("#config-restart-text").textContent = pending.length === 0 ? ""
            : `Waiting for a restart: ${pending.map((name) => configLabels[name] ?? humanize(name)).join(", ")}.`;
    },

    async restart() {
        try {
            await sendCommand("restartService");
            showMessage("The service restarts; it answers again in a few seconds.", "info");
        } catch (error) {
            reportError(error, "The service did not restart");
        }
    },

    async save() {
        const body = {};
        for (const input of $("#config-fields").querySelectorAll("[name]")) {
            if (input.hasAttribute("readonly"))
                continue;
            if (input.type === "number" && !/^-?\d+$/.test(input.value.trim())) {
                showMessage(`${configLabels[input.name] ?? humanize(input.name)} must be a whole number.`);
                input.focus();
                return;
            }
            body[input.name] = input.type === "checkbox" ? String(input.checked) : input.value.trim();
        }
        try {
            await request("POST", "/config", {json: body});
            await this.load();
            showMessage("The configuration was saved.", "info");
        } catch (error) {
            reportError(error, "The configuration was not saved");
        }
    },
};

// ---- API tab ----------------------------------------------------------------------------------

function loadAsset(tag, attributes) {
    return new Promise((resolve, reject) => {
        const node = element(tag, attributes);
        node.addEventListener("load", resolve, {once: true});
        node.addEventListener("error", reject, {once: true});
        document.head.append(node);
    });
}

const apiViewer = {
    loaded: false,

    async enter() {
        if (this.loaded)
            return;
        this.loaded = true;
        try {
            await Promise.all([
                loadAsset("link", {rel: "stylesheet", href: "lib/swagger-ui/swagger-ui.css"}),
                loadAsset("script", {src: "lib/swagger-ui/swagger-ui-bundle.js"}),
            ]);
        } catch {
            this.loaded = false;
            $("#api-viewer").replaceChildren(element("p", {className: "empty"},
                "The API viewer is missing from this installation. The API description is ",
                element("a", {href: "/rovaapi.json"}, "rovaapi.json"), "."));
            return;
        }
        const description = await request("GET", "/rovaapi.json", {absolute: true}).catch((error) => {
            this.loaded = false;
            throw error;
        });
        window.SwaggerUIBundle({
            spec: description,
            domNode: $("#api-viewer"),
            supportedSubmitMethods: ["get", "post", "delete"],
            validatorUrl: null,
            deepLinking: false,
            docExpansion: "list",
            defaultModelsExpandDepth: 0,
            // Operator calls tried out here carry the operator session like the page's own.
            requestInterceptor: (call) => {
                if (operator.session && !call.headers.operatorId && isOperatorCall(call.method, call.url))
                    call.headers.operatorId = operator.session;
                return call;
            },
        });
    },
};

// ---- Start ------------------------------------------------------------------------------------

function start() {
    Object.assign(tabs, {status, events, queue, product, config, api: apiViewer});
    for (const tab of Object.values(tabs))
        tab.init?.();

    const tabButtons = [...document.querySelectorAll("[role=tab]")];
    for (const button of tabButtons) {
        button.addEventListener("click", () => showTab(button.dataset.tab));
        button.addEventListener("keydown", (event) => {
            const step = {ArrowRight: 1, ArrowLeft: -1}[event.key];
            if (!step)
                return;
            const next = tabButtons[(tabButtons.indexOf(button) + step + tabButtons.length) % tabButtons.length];
            next.focus();
            showTab(next.dataset.tab);
        });
    }
    $("#message-close").addEventListener("click", () => { $("#message").hidden = true; });
    $("#sign-in").addEventListener("click", () =>
        signInThen(() => (currentTab === "product" ? product.enter() : null)).catch((error) => reportError(error)));
    $("#sign-out").addEventListener("click", signOut);
    $("#sign-in-form").addEventListener("submit", submitSignIn);
    $("#sign-in-cancel").addEventListener("click", () => $("#sign-in-dialog").close());
    // Cancel and Escape both dismiss the sign-in.
    $("#sign-in-dialog").addEventListener("close", () => answerSignIn(false));
    window.addEventListener("pagehide", () => closeOperatorSession(true));
    window.addEventListener("hashchange", () => showTab(location.hash.slice(1)));
    window.addEventListener("unhandledrejection", (event) => {
        event.preventDefault();
        reportError(event.reason);
    });
    restoreSignIn();
    updateOperator();
    const requested = location.hash.slice(1);
    showTab(tabs[requested] ? requested : "status");
}

start();
