// The machine the page tests run against: vela-hwsim with its DS620 printer and Vela cutter, a
// login made with vela-accounts, vela-service on a free port in a private home, and headless
// Chromium from the system driven by playwright-core. The page's traffic is collected, so that a
// test can require every answer below 400, no console error and no request leaving the service.
import assert from "node:assert/strict";
import {spawn} from "node:child_process";
import {after, before} from "node:test";
import fs from "node:fs";
import fsp from "node:fs/promises";
import {createRequire} from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const binDir = requiredEnvironment("VELA_BIN_DIR");
const nodeModules = requiredEnvironment("VELA_NODE_MODULES");
export const outputDir = process.env.VELA_WEB_OUTPUT ?? path.join(os.tmpdir(), "vela-web-output");
export const api = "/rova/2.3/api";
const startTimeoutMs = 90000;
const printTimeoutMs = 180000;

const chromiumFlags = [
    "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
];

function requiredEnvironment(name) {
    const value = process.env[name];
    if (!value)
        throw new Error(`${name} is not set: run the page tests through ctest`);
    return value;
}

export async function waitFor(condition, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const result = await condition();
        if (result)
            return result;
        if (Date.now() > deadline)
            throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

// Free on every address, so that also a service that listens beyond the loopback address can take
// it: a client's connection from another loopback address may hold the port there.
function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once("error", reject);
        server.listen(0, () => {
            const {port} = server.address();
            server.close(() => resolve(port));
        });
    });
}

// A child process whose output is kept in memory and in a log file of the test's output.
class Child {
    constructor(command, args, env, logFile) {
        this.output = "";
        this.process = spawn(command, args, {env, stdio: ["pipe", "pipe", "pipe"]});
        this.exited = new Promise((resolve) => this.process.once("exit", (code, signal) => resolve({code, signal})));
        const log = fs.createWriteStream(logFile);
        const keep = (chunk) => {
            this.output += chunk;
            log.write(chunk);
        };
        this.process.stdout.setEncoding("utf8").on("data", keep);
        this.process.stderr.setEncoding("utf8").on("data", keep);
        this.process.once("exit", () => log.end());
        // A test process that ends without stopping it (an uncaught error) leaves nothing behind.
        const kill = () => this.process.kill("SIGKILL");
        process.once("exit", kill);
        this.process.once("exit", () => process.removeListener("exit", kill));
    }

    get running() {
        return this.process.exitCode === null && this.process.signalCode === null;
    }

    async stop() {
        if (!this.running)
            return this.exited;
        this.process.kill("SIGTERM");
        const timeout = setTimeout(() => this.process.kill("SIGKILL"), 20000);
        const result = await this.exited;
        clearTimeout(timeout);
        return result;
    }
}

function run(command, args, env, input) {
    return new Promise((resolve, reject) => {
        const child = spawn(command, args, {env, stdio: ["pipe", "pipe", "pipe"]});
        let stdout = "";
        let stderr = "";
        child.stdout.setEncoding("utf8").on("data", (chunk) => { stdout += chunk; });
        child.stderr.setEncoding("utf8").on("data", (chunk) => { stderr += chunk; });
        child.once("error", reject);
        child.once("exit", (code) => (code === 0 ? resolve(stdout) : reject(new Error(`${command} failed: ${stderr}`))));
        child.stdin.end(input ?? "");
    });
}

export class Machine {
    // name names the logs and screenshots in the output directory; settings are further lines of
    // the service's settings file.
    static async start(name, settings = {}) {
        const machine = new Machine(name, settings);
        try {
            await machine.boot();
        } catch (error) {
            // Nobody else holds the machine yet to stop what it has started.
            await machine.stop().catch(() => {});
            throw error;
        }
        return machine;
    }

    constructor(name, settings) {
        this.name = name;
        this.settings = settings;
        this.home = fs.mkdtempSync(path.join(os.tmpdir(), "vela-web-"));
        this.simulatorRoot = path.join(this.home, "hwsim", "root");
        this.simulatorOutput = path.join(this.home, "hwsim", "output");
        this.queueDir = path.join(this.home, "data", "Korven.ST", "VelaService", "queue");
        this.sessionDir = path.join(this.home, "data", "Korven.ST", "VelaService", "sessions");
        this.login = {login: "operator", password: "sticker secret 7", apiAccessKey: ""};
        const env = {...process.env};
        delete env.VELA_DEVICE_ROOT;
        this.env = {
            ...env,
            HOME: this.home,
            XDG_CONFIG_HOME: path.join(this.home, "config"),
            XDG_DATA_HOME: path.join(this.home, "data"),
            XDG_RUNTIME_DIR: path.join(this.home, "runtime"),
            QT_QPA_PLATFORM: "offscreen",
        };
    }

    async boot() {
        await fsp.mkdir(outputDir, {recursive: true});
        await fsp.mkdir(path.join(this.env.XDG_CONFIG_HOME, "Korven.ST"), {recursive: true});
        await fsp.mkdir(this.env.XDG_RUNTIME_DIR, {recursive: true, mode: 0o700});
        this.port = await freePort();
        this.origin = `http://127.0.0.1:${this.port}`;
        const settings = Object.entries({serverPort: this.port, ...this.settings}).map(([key, value]) => `${key}=${value}\n`);
        await fsp.writeFile(path.join(this.env.XDG_CONFIG_HOME, "Korven.ST", "VelaService.ini"),
            `[General]\n${settings.join("")}`);

        await run(path.join(binDir, "vela-accounts"), ["add-account", "--operator", this.login.login], this.env,
            `${this.login.password}\n`);
        const client = await run(path.join(binDir, "vela-accounts"), ["add-client", "web page test"], this.env);
        this.login.apiAccessKey = client.trim().split("\n").pop().trim();

        this.simulator = new Child(path.join(binDir, "vela-hwsim"), [
            "--root", this.simulatorRoot, "--output", this.simulatorOutput, "--cutter", "vela", "--no-stdin",
            "--print-time", "200", "--cut-time", "50", "--prints", "400",
        ], this.env, path.join(outputDir, `${this.name}-hwsim.log`));
        await waitFor(() => this.simulator.output.includes("vela-hwsim ready") || !this.simulator.running,
            startTimeoutMs, "vela-hwsim");
        assert.ok(this.simulator.running, `vela-hwsim ended:\n${this.simulator.output}`);

        this.service = new Child(path.join(binDir, "vela-service"), ["-exec"],
            {...this.env, VELA_DEVICE_ROOT: this.simulatorRoot}, path.join(outputDir, `${this.name}-service.log`));
        await waitFor(async () => {
            assert.ok(this.service.running, `vela-service ended:\n${this.service.output}`);
            const status = await this.status().catch(() => ({}));
            return status.cutterStatus === "Idle" && status.printCountRemaining !== undefined;
        }, startTimeoutMs, "the service to report an idle cutter and the printer's media");
    }

    async call(method, apiPath, {json, headers = {}} = {}) {
        const init = {method, headers: {...headers}};
        if (json !== undefined) {
            init.headers["Content-Type"] = "application/json";
            init.body = JSON.stringify(json);
        }
        const response = await fetch(this.origin + api + apiPath, init);
        const text = await response.text();
        const answer = {status: response.status, body: text ? JSON.parse(text) : null};
        if (answer.status !== 401 || answer.body?.code !== 5 || headers.operatorId || apiPath === "/account/session")
            return answer;
        return this.asOperator((operatorId) => this.call(method, apiPath, {json, headers: {...headers, operatorId}}));
    }

    // A service that listens beyond this computer gives its orders and its configuration only to an
    // operator: the test looks at them in a session of its own, ended at once, so that the page's
    // sessions are the only ones left.
    async asOperator(call) {
        const login = await this.call("POST", "/account/session", {json: this.login});
        assert.equal(login.status, 200, "the test's operator login");
        try {
            return await call(login.body.session.rovaId);
        } finally {
            await this.call("DELETE", "/account/session", {headers: {rovaId: login.body.session.rovaId}});
        }
    }

    async status(elements = "basic") {
        return (await this.call("GET", `/status?elements=${elements}`)).body;
    }

    // "/queue" lists the orders printing and waiting before the finished ones.
    async finishedOrders() {
        return (await this.call("GET", "/queue")).body.filter((order) => ["done", "cancelled"].includes(order.state));
    }

    outputFiles(pattern) {
        if (!fs.existsSync(this.simulatorOutput))
            return [];
        return fs.readdirSync(this.simulatorOutput).filter((name) => pattern.test(name)).sort();
    }

    sheets() {
        return this.outputFiles(/^sheet-.*\.png$/);
    }

    // The simulator reports each sheet its knife went over once the sheet is out.
    async waitForCutSheets(count) {
        await waitFor(() => this.outputFiles(/^cut-.*\.json$/).length >= count, printTimeoutMs, `${count} cut sheets`);
    }

    async waitForSheets(count) {
        await waitFor(() => this.sheets().length >= count, printTimeoutMs, `${count} printed sheets`);
    }

    async waitForFinishedOrders(count) {
        return waitFor(async () => {
            const orders = await this.finishedOrders();
            return orders.length >= count ? orders : null;
        }, printTimeoutMs, `${count} finished orders`);
    }

    async simulatorCommand(line) {
        const answer = await new Promise((resolve, reject) => {
            const socket = net.createConnection(path.join(this.simulatorRoot, "control.sock"));
            let text = "";
            socket.setEncoding("utf8");
            socket.on("data", (chunk) => {
                text += chunk;
                if (/^(OK|ERR.*)$/m.test(text))
                    socket.end();
            });
            socket.on("end", () => resolve(text));
            socket.on("error", reject);
            socket.write(`${line}\n`);
        });
        assert.match(answer, /^OK$/m, `the simulator refused '${line}': ${answer}`);
    }

    // Stops the service and the simulator and keeps the service's log beside the screenshots; a
    // sanitizer report of either fails the test.
    async stop() {
        const service = await this.service?.stop();
        await this.simulator?.stop();
        const logDir = path.join(this.env.XDG_DATA_HOME, "Korven.ST", "VelaService", "log");
        for (const name of fs.existsSync(logDir) ? fs.readdirSync(logDir) : [])
            await fsp.copyFile(path.join(logDir, name), path.join(outputDir, `${this.name}-${name}`));
        await fsp.rm(this.home, {recursive: true, force: true});
        for (const child of [this.service, this.simulator]) {
            if (child && /ERROR: (Address|Leak)Sanitizer|runtime error:/.test(child.output)) {
                process.stderr.write(child.output);
                assert.fail("a sanitizer reported an error");
            }
        }
        assert.ok(!service || service.signal === null, `vela-service ended by ${service?.signal}`);
    }
}

function findChromium() {
    if (process.env.VELA_CHROMIUM)
        return process.env.VELA_CHROMIUM;
    for (const directory of (process.env.PATH ?? "").split(path.delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(directory, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not in this directory
            }
        }
    }
    throw new Error("chromium is not installed: run scripts/install-deps.sh test");
}

// Everything the page asked for and said, for the checks of every test.
class PageLog {
    constructor(page, origin) {
        this.origin = origin;
        this.responses = [];
        this.failures = [];
        this.foreign = [];
        this.consoleErrors = [];
        this.allowed = [];
        page.on("request", (request) => {
            const url = new URL(request.url());
            if (!["data:", "blob:"].includes(url.protocol) && url.origin !== origin)
                this.foreign.push(request.url());
        });
        page.on("response", (response) => {
            const request = response.request();
            this.responses.push({method: request.method(), url: response.url(), status: response.status(),
                                 type: request.resourceType(), body: request.postData(), headers: request.headers()});
        });
        page.on("requestfailed", (request) => this.failures.push(`${request.url()}: ${request.failure()?.errorText}`));
        page.on("console", (message) => {
            if (message.type() === "error")
                this.consoleErrors.push({text: message.text(), url: message.location()?.url ?? ""});
        });
        page.on("pageerror", (error) => this.consoleErrors.push({text: `uncaught: ${error.message}`, url: ""}));
    }

    // A test that provokes an error answer on purpose names it here.
    allow(method, pathPart, status) {
        this.allowed.push({method, pathPart, status});
    }

    isAllowed(response) {
        return this.allowed.some((rule) => rule.method === response.method && response.url.includes(rule.pathPart)
            && rule.status === response.status);
    }

    calls(method, pathPart) {
        return this.responses.filter((response) => response.method === method && response.url.includes(pathPart));
    }

    check() {
        const bad = this.responses.filter((response) => response.status >= 400 && !this.isAllowed(response));
        assert.deepEqual(bad.map((response) => `${response.method} ${response.url} ${response.status}`), [],
            "every answer the page gets is below 400");
        const allowedUrls = this.responses.filter((response) => this.isAllowed(response)).map((response) => response.url);
        const errors = this.consoleErrors.filter((error) => !allowedUrls.includes(error.url));
        assert.deepEqual(errors.map((error) => error.text), [], "the console shows no error");
        assert.deepEqual(this.foreign, [], "the page asks nothing of other origins");
        assert.deepEqual(this.failures, [], "no request of the page fails");
    }
}

export async function openBrowser(machine) {
    const {chromium} = createRequire(path.join(nodeModules, "/"))("playwright-core");
    const browser = await chromium.launch({executablePath: findChromium(), args: chromiumFlags});
    const context = await browser.newContext({viewport: {width: 1280, height: 900}});
    const page = await context.newPage();
    page.setDefaultTimeout(120000);
    const log = new PageLog(page, machine.origin);
    return {browser, page, log};
}

// Opens the page on a tab and checks that "/" brought every style sheet and script with 200.
export async function openTab(page, log, machine, tab) {
    await page.goto(`${machine.origin}/#${tab}`);
    await page.waitForSelector(`#${tab}:not([hidden])`);
    const assets = await page.evaluate(() => [
        ...[...document.querySelectorAll("link[rel=stylesheet]")].map((link) => link.href),
        ...[...document.querySelectorAll("script[src]")].map((script) => script.src),
    ]);
    assert.ok(assets.some((url) => url.endsWith("/velaservice.js")), "the page loads its script");
    assert.ok(assets.some((url) => url.endsWith("/css/velaservice.css")), "the page loads its style sheet");
    assert.ok(assets.some((url) => url.endsWith("/css/print.css")), "the page has a print style sheet");
    for (const url of assets) {
        await waitFor(() => log.responses.some((response) => response.url === url), 10000, url);
        assert.equal(log.responses.find((response) => response.url === url).status, 200, url);
    }
    assert.equal(log.responses.find((response) => response.url === `${machine.origin}/`)?.status, 200);
}

export async function screenshot(page, name) {
    await page.screenshot({path: path.join(outputDir, `${name}.png`), fullPage: true});
}

// The touch screen needs big targets, and a phone must not scroll sideways.
export async function checkTouchAndPhone(page, name, selector) {
    const small = await page.evaluate((scope) => [...document.querySelectorAll(`${scope} button, nav button`)]
        .filter((button) => button.offsetParent !== null)
        .map((button) => ({text: button.textContent.trim(), height: button.getBoundingClientRect().height}))
        .filter((button) => button.height < 44), selector);
    assert.deepEqual(small, [], "every button is at least 44 pixels high");
    await page.setViewportSize({width: 390, height: 844});
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} pixels wider than a phone`);
    await screenshot(page, `${name}-phone`);
    await page.setViewportSize({width: 1280, height: 900});
}

// One machine and one browser for all tests of a file: the returned object holds machine, browser,
// page and log once the tests run.
export function pageFixture(name, settings = {}) {
    const fixture = {};
    before(async () => {
        fixture.machine = await Machine.start(name, settings);
        Object.assign(fixture, await openBrowser(fixture.machine));
    });
    after(async () => {
        await fixture.browser?.close();
        await fixture.machine?.stop();
    });
    return fixture;
}

export async function signIn(page, login) {
    await page.waitForSelector("#sign-in-dialog[open]");
    await page.fill("#sign-in-login", login.login);
    await page.fill("#sign-in-password", login.password);
    await page.fill("#sign-in-key", login.apiAccessKey);
    await page.locator("#sign-in-dialog").getByRole("button", {name: "Sign in"}).click();
}

// Waits for the stage chart to light stage; a timeout says what the page and the service show.
export async function waitForStage(page, machine, stage) {
    try {
        await page.waitForSelector(`#stages li.lit[data-stage="${stage}"]`);
    } catch {
        const shown = await page.locator("#stages li.lit").allTextContents();
        const badge = await page.textContent("#connection");
        const status = await machine.status().catch(() => ({}));
        assert.fail(`the stage chart does not light ${stage} but [${shown}] (badge "${badge}"); `
            + `the service reports the cutter ${status.cutterStatus}`);
    }
}
