// Events tab: the page asks the cutter for its event log and lists it with the texts of the event
// table, newest first, and asks again while the tab is open, so new events appear by themselves.
import assert from "node:assert/strict";
import {test} from "node:test";
import {checkTouchAndPhone, openTab, pageFixture, screenshot, waitFor} from "./machine.mjs";

const fixture = pageFixture("events");

const eventRows = () => fixture.page.locator("#events-table tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.firstChild?.textContent ?? "")));

test("events tab lists the simulator's events with their texts", async () => {
    const {machine, page, log} = fixture;
    const asked = page.waitForRequest((request) => request.method() === "POST" && request.url().endsWith("/status"));
    await openTab(page, log, machine, "events");
    assert.deepEqual((await asked).postDataJSON(), {cmd: "events"});
    await page.waitForSelector("#events-table tbody tr");
    const {events} = await machine.status("events");
    assert.ok(events.length >= 3, "the simulator reports its power-on events");
    assert.deepEqual(await eventRows(), events.map((event) => [
        event.date.replace("T", " "), event.type === 1 ? "System start" : "???", String(event.num)]));

    // A cut sheet leaves its metrics and its cut event behind; the open tab shows them without being
    // opened again.
    await machine.call("POST", "/status", {json: {cmd: "testPrint"}});
    await machine.waitForCutSheets(1);
    await waitFor(async () => (await eventRows()).length === events.length + 2, 60000, "the new events");
    const [newest, metrics] = await eventRows();
    assert.equal(newest[1], "Sheet cut: sheet 1");
    assert.equal(metrics[1], "Sheet metrics");
    assert.ok(log.calls("POST", "/status").length >= 2, "the cutter's log is read again while the tab is open");
    assert.ok(log.calls("GET", "/status?elements=events").length >= 2, "the list is read again and again");
    await screenshot(page, "events");
    await checkTouchAndPhone(page, "events", "#events");
    log.check();
});

test("event texts follow the cutter's event table", async () => {
    const {page, log} = fixture;
    // Event types and parameters the simulator never sends, given to the page as the service's answer.
    const samples = [
        [{type: 0x00, date: "2026-03-04T05:06:07"}, "2026-03-04 05:06:07", "System initialized"],
        [{type: 0x02, date: "1970-01-01T01:02:03"}, "1 h 2 min 3 s after power-on", "System reset"],
        [{type: 0x04, date: "1970-01-02T00:00:05"}, "24 h 0 min 5 s after power-on", "Host connected"],
        [{type: 0x05, par: "000000"}, "", "Sensor status: System okay"],
        [{type: 0x05, par: "000003"}, "", "Sensor status: Power failing, Lid open"],
        [{type: 0x05, par: "000008"}, "", "Sensor status: Printer not detected"],
        [{type: 0x08, par: "000002"}, "", "Ribbon tag error: Counter not decremented"],
        [{type: 0x09, par: "000001"}, "", "Sheet detected: Sheet found, mark found"],
        [{type: 0x09, par: "000003"}, "", "Sheet detected: X mark not found"],
        [{type: 0x0d, par: "000004"}, "", "Key pressed 4"],
        [{type: 0x0f}, "", "Hardware failure"],
        [{type: 0x7f}, "", "Busy"],
        // The events of the Vela cutter as the simulator has them.
        [{type: 0x01}, "", "System start"],
        [{type: 0x21, par: "000007"}, "", "Sheet cut: sheet 7"],
        [{type: 0x30, par: "000002"}, "", "Knife calibrated: sheet 2"],
        [{type: 0x41, par: "000000"}, "", "Lid opened"],
        [{type: 0x42, par: "000000"}, "", "Power failing"],
        [{type: 0x51, par: "000003"}, "", "Paper feed error: sheet 3"],
        [{type: 0x66}, "", "???"],
    ];
    const events = samples.map(([event], index) => ({date: "2026-01-01T00:00:00", num: index + 1, ...event}));
    await page.route("**/status?elements=events", (route) =>
        route.fulfill({status: 200, contentType: "application/json", body: JSON.stringify({events})}));
    await page.getByRole("tab", {name: "Status"}).click();
    await page.getByRole("tab", {name: "Events"}).click();
    await waitFor(async () => (await eventRows()).length === samples.length, 10000, "the sample events");
    const rows = await eventRows();
    samples.forEach(([, when, text], index) => {
        if (when)
            assert.equal(rows[index][0], when);
        assert.equal(rows[index][1], text);
    });
    await page.unroute("**/status?elements=events");
    log.check();
});
