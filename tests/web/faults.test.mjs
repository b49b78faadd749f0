// A fault on the page: with the printer out of paper the Status tab shows a banner with the remedy
// and the copy that waits, the "Prints left" tile turns red; once the paper is back the banner goes
// and the order is cut. The Queue tab shows the order waiting in the printer beside one the
// operator holds, releases and cancels.
import assert from "node:assert/strict";
import {test} from "node:test";
import {openTab, pageFixture, screenshot, waitFor, waitForStage} from "./machine.mjs";

const fixture = pageFixture("faults");

// From the service's report of a fault to the banner on the page.
const bannerMs = 2000;

async function testPrint(machine) {
    const before = (await machine.call("GET", "/queue")).body.length;
    await machine.call("POST", "/status", {json: {cmd: "testPrint"}});
    return waitFor(async () => {
        const orders = (await machine.call("GET", "/queue")).body;
        return orders.length > before ? orders : null;
    }, 30000, "the test print in the queue");
}

test("paper empty shows its remedy and the waiting copy, then clears and the sheet is cut", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "status");
    await waitForStage(page, machine, "Idle");
    assert.ok(await page.locator("#fault-banner").isHidden());

    await machine.simulatorCommand("printer fault paper-empty");
    await testPrint(machine);
    const status = await waitFor(async () => {
        const now = await machine.status();
        return now.fault === "PaperEmpty" && now.faultOrder ? now : null;
    }, 30000, "the service to report the paper empty with the waiting copy");
    await page.waitForSelector('#fault-banner[data-fault="PaperEmpty"]:not([hidden])', {timeout: bannerMs});
    assert.equal(await page.locator("#fault-remedy").textContent(), "Load paper and ribbon, then close the cover");
    assert.equal(await page.locator("#fault-text").textContent(), "Printer out of paper");
    await waitFor(async () => (await page.locator("#fault-waiting").textContent())
        === `Waiting: order ${status.faultOrder.slice(0, 8)}, copy 1 of 1.`, bannerMs, "the waiting copy");
    assert.equal(await page.locator("#summary-prints").locator("..").getAttribute("data-tone"), "fault");
    assert.equal(await page.locator("#summary-printer").textContent(), "Paper empty");
    // The banner leads the tab: above the fold on the kiosk's screen.
    const box = await page.locator("#fault-banner").boundingBox();
    assert.ok(box.y < 200, `the banner starts at ${box.y} px`);
    await screenshot(page, "status-fault");

    await machine.simulatorCommand("printer refill 400");
    await machine.simulatorCommand("printer clear");
    await page.waitForSelector("#fault-banner", {state: "hidden", timeout: 30000});
    await machine.waitForFinishedOrders(1);
    await machine.waitForCutSheets(1);
    await waitFor(async () => await page.locator("#summary-prints").locator("..").getAttribute("data-tone") === "ok",
        30000, "the prints tile back to normal");
    log.check();
});

test("queue tab holds, releases and cancels a waiting order beside the one in the printer", async () => {
    const {machine, page, log} = fixture;
    await machine.simulatorCommand("printer fault paper-empty");
    await testPrint(machine);
    const orders = await testPrint(machine);
    const [printing, waiting] = orders.filter((order) => order.state !== "done");
    assert.equal(printing.state, "printing");
    assert.equal(waiting.state, "pending");
    assert.equal(waiting.kind, "test print");

    await page.getByRole("tab", {name: "Queue"}).click();
    const card = (name) => page.locator(`#queue-active .order[data-name="${name}"]`);
    await card(printing.name).waitFor();
    assert.match(await card(printing.name).locator(".order-head strong").textContent(), /^Printing sheet 1 of 1$/);
    assert.match(await card(printing.name).textContent(), /Test print · 1 copy/);
    assert.equal(await card(printing.name).getByRole("button", {name: "Hold"}).count(), 0, "the printing order cannot be held");

    await card(waiting.name).getByRole("button", {name: "Hold"}).click();
    await page.locator(`#queue-active .order[data-name="${waiting.name}"][data-state="held"]`).waitFor();
    const [held] = log.calls("POST", "/rova/2.3/api/queue");
    assert.deepEqual(JSON.parse(held.body), {cmd: "hold"});
    assert.equal(held.status, 204);
    await card(waiting.name).getByRole("button", {name: "Release"}).waitFor();
    await screenshot(page, "queue-held");

    await card(waiting.name).getByRole("button", {name: "Release"}).click();
    await page.locator(`#queue-active .order[data-name="${waiting.name}"][data-state="pending"]`).waitFor();
    await card(waiting.name).getByRole("button", {name: "Cancel"}).click();
    await page.locator("#confirm-dialog").getByRole("button", {name: "Cancel order"}).click();
    await card(waiting.name).waitFor({state: "detached", timeout: 15000});
    const [removal] = log.calls("DELETE", "/rova/2.3/api/queue");
    assert.equal(removal.status, 204);

    await machine.simulatorCommand("printer clear");
    await machine.waitForFinishedOrders(2);
    await page.locator(`#queue-list .order[data-name="${printing.name}"]`).waitFor({timeout: 30000});
    assert.match(await page.locator(`#queue-list .order[data-name="${printing.name}"]`).textContent(), /1: Cut/);
    log.check();
});
