// A service that listens beyond this computer (onlyLocal=false) takes commands, configuration and
// reprints, and gives out the orders, their pictures and the configuration, only with an operator
// session: the page asks the operator to sign in at the first refusal, sends the session with
// every such call, replaces one the service forgot without asking again, and ends it when the
// page is left.
import assert from "node:assert/strict";
import fs from "node:fs";
import {test} from "node:test";
import {api, openTab, pageFixture, screenshot, signIn, waitFor} from "./machine.mjs";

const fixture = pageFixture("operator", {onlyLocal: "false"});

const sessionFolders = () => {
    const {sessionDir} = fixture.machine;
    return fs.existsSync(sessionDir) ? fs.readdirSync(sessionDir) : [];
};

// The answer to the next call of method on path, once the page has made it.
function nextAnswer(method, path) {
    return fixture.page.waitForResponse((response) => response.request().method() === method
        && new URL(response.url()).pathname === api + path);
}

let operatorId = "";

test("the operator signs in once, then prints, saves the configuration and prints an order again", async () => {
    const {machine, page, log} = fixture;
    log.allow("POST", `${api}/status`, 401);
    await openTab(page, log, machine, "status");
    await page.getByRole("button", {name: "Test print"}).click();
    await page.waitForSelector("#sign-in-dialog[open]");
    assert.equal(await page.textContent("#sign-in-error"), "The service takes this only from a signed-in operator.");
    await screenshot(page, "operator-sign-in");
    await signIn(page, machine.login);
    await page.waitForSelector("#message.info");
    const [refused, printed] = log.calls("POST", `${api}/status`);
    assert.equal(refused.status, 401);
    assert.equal(refused.headers.operatorid, undefined, "no operator session before the sign-in");
    assert.equal(printed.status, 204);
    assert.deepEqual(JSON.parse(printed.body), {cmd: "testPrint"});
    operatorId = printed.headers.operatorid;
    assert.deepEqual(sessionFolders(), [operatorId], "the operator session is one the service opened");
    await machine.waitForSheets(1);
    await machine.waitForFinishedOrders(1);

    const read = nextAnswer("GET", "/config");
    await page.getByRole("tab", {name: "Configuration"}).click();
    assert.equal((await read).request().headers().operatorid, operatorId, "the configuration is an operator's to read");
    await page.waitForFunction(() => document.querySelector("#config-orderRetainHours")?.value !== "");
    await page.fill("#config-orderRetainHours", "36");
    const saved = nextAnswer("POST", "/config");
    await page.getByRole("button", {name: "Save"}).click();
    assert.equal((await saved).status(), 204);
    assert.equal((await saved).request().headers().operatorid, operatorId);
    assert.equal((await machine.call("GET", "/config")).body.orderRetainHours, 36);

    const listed = nextAnswer("GET", "/queue");
    const thumbnail = page.waitForResponse((response) => new URL(response.url()).pathname.startsWith("/queue/"));
    await page.getByRole("tab", {name: "Queue"}).click();
    assert.equal((await listed).request().headers().operatorid, operatorId, "the orders are an operator's to read");
    assert.equal((await thumbnail).status(), 200);
    assert.equal((await thumbnail).request().headers().operatorid, operatorId, "and so are their pictures");
    await page.waitForSelector("#queue-list .order img[src^='blob:']");
    const reprinted = nextAnswer("POST", "/queue");
    await page.locator("#queue-list .order").first().getByRole("button", {name: "Print again"}).click();
    assert.equal((await reprinted).status(), 204);
    assert.equal((await reprinted).request().headers().operatorid, operatorId);
    await machine.waitForFinishedOrders(2);
    await machine.waitForSheets(2);

    assert.equal(await page.locator("#sign-in-dialog[open]").count(), 0, "one sign-in was enough");
    assert.deepEqual(log.responses.filter((response) => response.status >= 400).map((response) => response.status),
        [401], "the one refusal that asked for the sign-in");
    // The browser tab's session keeps the login and the access key, never the password.
    assert.deepEqual(await page.evaluate(() => [localStorage.length, document.cookie]), [0, ""]);
    assert.deepEqual(await page.evaluate(() => Object.keys(sessionStorage).sort()), ["velaAccessKey", "velaLogin"]);
    assert.ok(!(await page.evaluate(() => Object.values(sessionStorage))).includes(machine.login.password),
        "the password stays in the page's memory");
    log.check();
});

test("a forgotten operator session is replaced without asking, and leaving the page ends it", async () => {
    const {machine, page, log} = fixture;
    await machine.call("DELETE", "/account/session", {headers: {rovaId: operatorId}});
    await page.getByRole("tab", {name: "Status"}).click();
    const calls = log.calls("POST", `${api}/status`).length;
    await page.getByRole("button", {name: "STOP", exact: true}).click();
    await waitFor(() => log.calls("POST", `${api}/status`).length === calls + 2, 30000, "the repeated STOP");
    const [refused, stopped] = log.calls("POST", `${api}/status`).slice(calls);
    assert.equal(refused.status, 401);
    assert.equal(refused.headers.operatorid, operatorId);
    assert.equal(stopped.status, 204);
    const renewed = stopped.headers.operatorid;
    assert.ok(renewed && renewed !== operatorId, "a new operator session");
    assert.equal(await page.locator("#sign-in-dialog[open]").count(), 0, "the page still knew the credentials");

    assert.deepEqual(sessionFolders(), [renewed]);
    await page.goto("about:blank");
    await waitFor(() => sessionFolders().length === 0, 10000, "the operator session to end with the page");
    log.check();
});
