// Status tab: the table fills from the service, the stage chart lights the cutter's stage, changed
// values are highlighted, the scan curve is drawn, and "Test print" is printed by the simulator.
import assert from "node:assert/strict";
import {test} from "node:test";
import {checkTouchAndPhone, openTab, pageFixture, screenshot, waitFor, waitForStage} from "./machine.mjs";

const fixture = pageFixture("status");

// How long the page highlights a changed value.
const highlightMs = 5000;

const rowText = (key) => fixture.page.locator(`#status-details tr[data-key="${key}"] td`).textContent();

test("status tab shows the machine and prints a test sticker", async () => {
    const {machine, page, log} = fixture;
    // The page's own clock, which runs on as usual until the test moves it ahead.
    await page.clock.install();
    await openTab(page, log, machine, "status");
    const status = await machine.status();
    await waitForStage(page, machine, "Idle");
    assert.deepEqual(await page.locator("#stages li.lit").allTextContents(), ["Idle"]);
    for (const key of ["protocol", "version", "printerType", "printCountRemaining", "cutterSerial", "cutterFirmware"])
        assert.equal(await rowText(key), String(status[key]), key);
    // States are spelt one way: in the table as on the tiles.
    assert.equal(await rowText("printerStatus"), await page.locator("#summary-printer").textContent());
    assert.equal(await rowText("cutterStatus"), await page.locator("#summary-cutter").textContent());
    assert.equal(await page.locator("#summary-prints").textContent(), String(status.printCountRemaining));
    // The table shows what the service sends, also keys it does not know by name.
    const shownKeys = await page.locator("#status-details tr").evaluateAll((rows) => rows.map((row) => row.dataset.key));
    // The scan is drawn, the faults and the paper left are the banner's and the tile's.
    const ownViews = ["cutterScan", "faults", "faultCopy", "faultCopies", "printCountState"];
    const sentKeys = Object.keys(status).filter((key) => !ownViews.includes(key) && status[key] !== "");
    assert.deepEqual([...shownKeys].sort(), sentKeys.sort());
    assert.equal(await page.locator("#status-details tr.changed").count(), 0, "nothing is highlighted at first");

    await page.getByRole("button", {name: "Test print"}).click();
    await page.waitForSelector("#message.info");
    // The cutter leaves Idle for the sheet; its row lights up while the value is fresh.
    await page.waitForSelector('#status-details tr[data-key="cutterStatus"].changed');
    await machine.waitForSheets(1);
    const [order] = await machine.waitForFinishedOrders(1);
    assert.ok(order.images.includes("testprint.jpg"));
    await waitForStage(page, machine, "Idle");
    await waitFor(async () => await rowText("printCountRemaining") === String((await machine.status()).printCountRemaining),
        30000, "the print count the service reports");

    // A scan of the cutter's sensor is drawn as a curve with its extremes.
    await machine.call("POST", "/status", {json: {cmd: "scanNorth"}});
    await page.waitForSelector("#scan:not([hidden])");
    assert.match(await page.locator("#scan-caption").textContent(), /lowest \d+ at \d+, highest \d+ at \d+/);
    // The highlights fade once they are a few seconds old on the page's clock.
    await page.clock.fastForward(highlightMs);
    await page.waitForSelector("#status-details tr.changed", {state: "detached", timeout: 15000});
    await screenshot(page, "status");
    await checkTouchAndPhone(page, "status", "#status");
    log.check();
});
