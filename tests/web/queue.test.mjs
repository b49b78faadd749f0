// Queue tab: finished orders newest first with up to three thumbnails; "Print again" asks for the
// operator's sign-in and makes a new queue entry; "Delete" removes an order after a confirmation.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {checkTouchAndPhone, openTab, pageFixture, screenshot, signIn, waitFor} from "./machine.mjs";

const fixture = pageFixture("queue");

const cardNames = () => fixture.page.locator("#queue-list .order").evaluateAll((cards) => cards.map((card) => card.dataset.name));

test("queue tab shows finished orders newest first and prints one again", async () => {
    const {machine, page, log} = fixture;
    // Two finished orders: test prints, the newer one with four pictures.
    await machine.call("POST", "/status", {json: {cmd: "testPrint"}});
    await machine.waitForFinishedOrders(1);
    const [testPrint] = await machine.finishedOrders();
    const copies = path.join(machine.queueDir, `${testPrint.name}.done`);
    await machine.call("POST", "/status", {json: {cmd: "testPrint"}});
    const [second] = await machine.waitForFinishedOrders(2);
    // The service serves only the pictures an order lists.
    const secondFolder = path.join(machine.queueDir, `${second.name}.done`);
    const order = JSON.parse(fs.readFileSync(path.join(secondFolder, "order.json"), "utf8"));
    for (const name of ["a.png", "b.jpeg", "c.jpg"]) {
        fs.copyFileSync(path.join(copies, "testprint.jpg"), path.join(secondFolder, name));
        order.push({"KAV_ZoduvorAvivavoProduct:10x15ips": [{file: name}]});
    }
    fs.writeFileSync(path.join(secondFolder, "order.json"), JSON.stringify(order));

    await openTab(page, log, machine, "queue");
    await waitFor(async () => (await cardNames()).length === 2, 15000, "two orders");
    const orders = await machine.finishedOrders();
    assert.deepEqual(await cardNames(), orders.map((order) => order.name), "newest first, as the service lists them");
    const newest = page.locator("#queue-list .order").first();
    assert.equal(orders[0].images.length, 4);
    assert.equal(await newest.locator(".more").textContent(), "+1 more");
    await waitFor(() => newest.locator("img").evaluateAll((images) =>
        images.length === 3 && images.every((image) => image.complete && image.naturalWidth > 0)), 15000, "thumbnails");

    // Print again: the page asks for the operator's sign-in first.
    await newest.getByRole("button", {name: "Print again"}).click();
    await signIn(page, machine.login);
    await page.waitForSelector("#message.info");
    const [reprint] = log.calls("POST", "/rova/2.3/api/queue");
    assert.equal(reprint.status, 204);
    assert.deepEqual(JSON.parse(reprint.body), {cmd: "print", ...machine.login});
    await waitFor(async () => (await cardNames()).length === 3, 180000, "the reprint among the finished orders");
    const names = await cardNames();
    assert.ok(!orders.some((order) => order.name === names[0]), "the reprint is a new order, listed first");
    await machine.waitForSheets(3);
    assert.match(await page.locator("#operator-name").textContent(), /Signed in as operator/);
    await waitFor(() => page.locator("#queue-list img").evaluateAll((images) =>
        images.every((image) => image.complete && image.naturalWidth > 0)), 15000, "every thumbnail");
    await screenshot(page, "queue");
    await checkTouchAndPhone(page, "queue", "#queue");
    log.check();
});

test("queue tab deletes an order after asking", async () => {
    const {machine, page, log} = fixture;
    const oldest = page.locator("#queue-list .order").last();
    const name = await oldest.getAttribute("data-name");
    await oldest.getByRole("button", {name: "Delete"}).click();
    await page.locator("#confirm-dialog").getByRole("button", {name: "Keep"}).click();
    assert.ok(fs.existsSync(path.join(machine.queueDir, `${name}.done`)), "kept when the operator says so");

    await oldest.getByRole("button", {name: "Delete"}).click();
    await page.locator("#confirm-dialog").getByRole("button", {name: "Delete"}).click();
    await waitFor(async () => !(await cardNames()).includes(name), 15000, "the deleted order to go");
    assert.ok(!fs.existsSync(path.join(machine.queueDir, `${name}.done`)));
    const [removal] = log.calls("DELETE", "/rova/2.3/api/queue");
    assert.equal(removal.status, 204);
    log.check();
});
