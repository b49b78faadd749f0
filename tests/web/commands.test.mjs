// Status tab's commands: each button posts its command as JSON, and the stage chart follows what
// the cutter does with it; a machine of its own, so that it runs beside the status tab's test.
import assert from "node:assert/strict";
import {test} from "node:test";
import {openTab, pageFixture, waitForStage} from "./machine.mjs";

const fixture = pageFixture("commands");

async function command(label, cmd, stage) {
    const {machine, page} = fixture;
    const posted = page.waitForRequest((request) => request.method() === "POST" && request.url().endsWith("/status"));
    await page.getByRole("button", {name: label, exact: true}).click();
    const request = await posted;
    assert.deepEqual(request.postDataJSON(), {cmd});
    assert.equal(request.headers()["content-type"], "application/json");
    assert.equal((await request.response()).status(), 204);
    if (stage)
        await waitForStage(page, machine, stage);
}

test("status tab sends STOP, switches the service off and on and calibrates", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "status");
    await command("STOP", "motorsOff", "Idle");
    await command("Disable service", "disableService", "No service");
    await command("Enable service", "enableService", "Idle");
    await command("Calibrate cutter", "calibrate", null);
    // The cutter prints its calibration sheet and reads its marks.
    await machine.waitForSheets(1);
    await waitForStage(page, machine, "Idle");
    log.check();
});
