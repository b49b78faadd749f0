// Configuration tab: a form built from the API description's "SystemConfiguration" schema, filled
// from GET /config, saving the form's values as texts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {fileURLToPath} from "node:url";
import {checkTouchAndPhone, openTab, pageFixture, screenshot} from "./machine.mjs";

const description = JSON.parse(fs.readFileSync(
    path.join(path.dirname(fileURLToPath(import.meta.url)), "../../resources/html/rovaapi.json"), "utf8"));
const schema = description.definitions.SystemConfiguration.properties;

const fixture = pageFixture("config");

test("configuration tab saves a changed order retention", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "config");
    await page.waitForSelector("#config-orderRetainHours");
    const fields = await page.locator("#config-fields [name]").evaluateAll((inputs) => inputs.map((input) => input.name));
    assert.deepEqual(fields, Object.keys(schema).filter((name) => !name.includes("Nose")));
    assert.ok(log.calls("GET", "/rovaapi.json").length === 1, "the form comes from the API description");

    const before = (await machine.call("GET", "/config")).body;
    assert.equal(await page.inputValue("#config-orderRetainHours"), String(before.orderRetainHours));
    assert.equal(await page.inputValue("#config-hardwareSetup"), before.hardwareSetup);
    assert.equal(await page.isChecked("#config-onlyLocal"), before.onlyLocal);
    assert.ok(await page.getAttribute("#config-configPath", "readonly") !== null, "the configuration path is read-only");

    await page.fill("#config-orderRetainHours", "48");
    await page.getByRole("button", {name: "Save"}).click();
    await page.waitForSelector("#message.info");
    const [saved] = log.calls("POST", "/config");
    assert.equal(saved.status, 204);
    const sent = JSON.parse(saved.body);
    assert.equal(sent.orderRetainHours, "48", "values are sent as texts");
    assert.equal(sent.onlyLocal, String(before.onlyLocal));
    assert.ok(!("configPath" in sent), "the read-only path is not sent");

    const after = (await machine.call("GET", "/config")).body;
    assert.equal(after.orderRetainHours, 48);
    assert.deepEqual({...after, orderRetainHours: before.orderRetainHours}, before, "nothing else changed");
    await page.reload();
    await page.waitForSelector("#config-orderRetainHours");
    await page.waitForFunction(() => document.querySelector("#config-orderRetainHours").value === "48");
    await screenshot(page, "config");
    await checkTouchAndPhone(page, "config", "#config");
    log.check();
});

test("configuration tab refuses a retention that is not a number", async () => {
    const {page, log} = fixture;
    const posts = log.calls("POST", "/config").length;
    await page.fill("#config-orderRetainHours", "");
    await page.getByRole("button", {name: "Save"}).click();
    await page.waitForSelector("#message.error");
    assert.equal(await page.textContent("#message-text"), "Keep finished orders (hours) must be a whole number.");
    assert.equal(log.calls("POST", "/config").length, posts);
    log.check();
});

test("configuration tab lists a setting that waits for a restart and offers one", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "config");
    await page.waitForSelector("#config-serverPort");
    // The test before left a field empty.
    await page.getByRole("button", {name: "Discard changes"}).click();
    await page.waitForFunction(() => document.querySelector("#config-orderRetainHours").value !== "");
    assert.ok(await page.isHidden("#config-restart"), "nothing waits for a restart");
    const port = await page.inputValue("#config-serverPort");

    await page.fill("#config-serverPort", String(Number(port) + 1));
    await page.getByRole("button", {name: "Save"}).click();
    await page.waitForSelector("#config-restart:not([hidden])");
    assert.equal(await page.textContent("#config-restart-text"), "Waiting for a restart: Web server port.");
    assert.ok(await page.isVisible("#config-restart-button"));
    await screenshot(page, "config-restart");

    // Back to the port it listens on: nothing waits any more.
    await page.fill("#config-serverPort", port);
    await page.getByRole("button", {name: "Save"}).click();
    await page.waitForSelector("#config-restart[hidden]", {state: "attached"});
    log.check();
});
