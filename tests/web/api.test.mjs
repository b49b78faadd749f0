// API tab: the API viewer from the bundle renders every operation of rovaapi.json and runs a call.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {fileURLToPath} from "node:url";
import {openTab, pageFixture, screenshot} from "./machine.mjs";

const description = JSON.parse(fs.readFileSync(
    path.join(path.dirname(fileURLToPath(import.meta.url)), "../../resources/html/rovaapi.json"), "utf8"));
const methods = ["get", "post", "put", "delete"];
const operations = Object.entries(description.paths).flatMap(([route, entry]) =>
    Object.keys(entry).filter((method) => methods.includes(method)).map((method) => `${method.toUpperCase()} ${route}`));

const fixture = pageFixture("api");

test("API tab renders the operations of rovaapi.json and runs GET /status", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "api");
    await page.waitForSelector("#api-viewer .opblock");
    const shown = await page.locator("#api-viewer .opblock").evaluateAll((blocks) => blocks.map((block) =>
        `${block.querySelector(".opblock-summary-method").textContent} `
        + `${block.querySelector(".opblock-summary-path").getAttribute("data-path")}`));
    assert.deepEqual(shown.sort(), operations.sort());
    for (const asset of ["/lib/swagger-ui/swagger-ui-bundle.js", "/lib/swagger-ui/swagger-ui.css"])
        assert.equal(log.calls("GET", asset)[0]?.status, 200, asset);
    assert.equal(log.calls("GET", "/rovaapi.json")[0]?.status, 200);

    const block = page.locator("#api-viewer .opblock-get").filter({has: page.locator('[data-path="/status"]')});
    await block.locator(".opblock-summary").click();
    await block.getByRole("button", {name: "Try it out"}).click();
    await block.getByRole("button", {name: "Execute"}).click();
    const answer = block.locator(".live-responses-table .response .response-col_status").first();
    await answer.waitFor();
    assert.equal((await answer.textContent()).trim(), "200");
    assert.match(await block.locator(".live-responses-table .microlight").first().textContent(), /"cutterStatus"/);
    await screenshot(page, "api");
    log.check();
});
