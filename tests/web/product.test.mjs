// Product tab: the operator signs in with credentials made by vela-accounts, uploads a PNG, picks a
// cut line, sees the preview and starts the print, which the simulator prints and cuts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {test} from "node:test";
import {checkTouchAndPhone, openTab, pageFixture, screenshot, signIn, waitFor} from "./machine.mjs";

const fixture = pageFixture("product");

// A yellow disc with a dark middle on a transparent ground, drawn by the browser itself.
async function stickerPng() {
    const dataUrl = await fixture.page.evaluate(() => {
        const canvas = document.createElement("canvas");
        canvas.width = 900;
        canvas.height = 600;
        const context = canvas.getContext("2d");
        context.fillStyle = "#f0c020";
        context.beginPath();
        context.ellipse(450, 300, 380, 260, 0, 0, 2 * Math.PI);
        context.fill();
        context.fillStyle = "#303848";
        context.beginPath();
        context.arc(450, 300, 120, 0, 2 * Math.PI);
        context.fill();
        return canvas.toDataURL("image/png");
    });
    return Buffer.from(dataUrl.split(",")[1], "base64");
}

const outlineSvg = `<svg xmlns="http://www.w3.org/2000/svg" width="6in" height="4in" viewBox="0 0 1844 1240">
<title>Test outline</title><path d="M300,200 L1544,200 L1544,1040 L300,1040 Z" fill="none" stroke="#000" stroke-width="1"/></svg>`;

async function choose(label) {
    const {page} = fixture;
    const preview = page.waitForResponse((response) => response.url().includes("/photos/") && response.request().method() === "GET");
    await page.locator("#product-work").getByRole("radio", {name: label}).click();
    return (await preview).url();
}

async function waitForPreview() {
    await fixture.page.waitForFunction(() => {
        const image = document.querySelector("#preview");
        return !image.hidden && image.complete && image.naturalHeight === 240;
    });
}

const sessionFolders = () => {
    const {sessionDir} = fixture.machine;
    return fs.existsSync(sessionDir) ? fs.readdirSync(sessionDir) : [];
};

test("product tab prints an uploaded picture with a template cut line", async () => {
    const {machine, page, log} = fixture;
    await openTab(page, log, machine, "product");
    assert.ok(await page.isVisible("#product-locked"), "nothing to do before signing in");

    log.allow("POST", "/account/session", 403);
    await page.click("#product-sign-in");
    await signIn(page, {...machine.login, password: "wrong"});
    await page.waitForSelector("#sign-in-error:not([hidden])");
    assert.equal(await page.textContent("#sign-in-error"), "The login, password or access key is wrong.");
    await signIn(page, machine.login);
    await page.waitForSelector("#product-work:not([hidden])");
    await page.waitForSelector("#templates [data-mode='circle.svg']");
    assert.deepEqual(await page.locator("#templates [data-mode]").allTextContents(),
        (await machine.call("GET", "/templates")).body.map((template) => template.name));
    const [session] = sessionFolders();

    await page.setInputFiles("#file-input", [
        {name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("no picture")},
        {name: "huge.png", mimeType: "image/png", buffer: Buffer.alloc(8 * 1024 * 1024 + 1)},
    ]);
    await page.waitForSelector("#message:not([hidden])");
    assert.equal(await page.textContent("#message-text"),
        "notes.txt is not a PNG or JPEG picture or an SVG cut outline. huge.png is larger than 8 MB.");
    assert.equal(log.calls("POST", "/photos/").length, 0, "refused files are not sent");

    const transparentPreview = page.waitForResponse((response) => response.url().includes("/photos/mysticker(1).png?"));
    await page.locator("#product-work").getByRole("radio", {name: "Around transparent"}).click();
    await page.setInputFiles("#file-input", {name: "My Sticker (1).PNG", mimeType: "image/png", buffer: await stickerPng()});
    await page.waitForSelector("#entries li[data-file='mysticker(1).png']");
    const upload = log.calls("POST", "/photos/upload")[0];
    assert.equal(upload.status, 200);
    assert.ok(fs.existsSync(path.join(machine.sessionDir, session, "mysticker(1).png")), "stored under the clean name");
    const query = new URL((await transparentPreview).url()).searchParams;
    assert.equal(query.get("rovaId"), session);
    assert.equal(query.get("cutMode"), "transparent");
    assert.equal(query.get("cutIncrease"), "16");
    assert.equal(query.get("height"), "240");
    assert.ok(query.get("t"), "a time stamp against caching");
    await waitForPreview();

    assert.match(await choose("Circle"), /cutMode=circle\.svg&/);
    await waitForPreview();
    await page.waitForSelector("#start-print:not([hidden])");
    await screenshot(page, "product");
    await checkTouchAndPhone(page, "product", "#product");

    const sheetsBefore = machine.sheets().length;
    await page.fill("#quantity", "2");
    await page.click("#start-print");
    await page.waitForSelector("#message.info");
    const [order] = log.calls("POST", "/orders");
    assert.equal(order.status, 200);
    assert.deepEqual(JSON.parse(order.body),
        {"KAV_ZoduvorAvivavoProduct:10x15ips": [{file: "mysticker(1).png", cutMode: "circle.svg", qty: 2}]});
    await machine.waitForSheets(sheetsBefore + 2);
    const [finished] = await machine.waitForFinishedOrders(1);
    assert.equal(finished.name, session);
    assert.deepEqual(finished.images, ["mysticker(1).png"]);
    log.check();
});

test("product tab opens a new session when the service has forgotten its own", async () => {
    const {machine, page, log} = fixture;
    // The order took the first session; the tab opened the next one.
    await waitFor(() => sessionFolders().length === 1, 10000, "a new session");
    const [forgotten] = sessionFolders();
    await machine.call("DELETE", "/account/session", {headers: {rovaId: forgotten}});
    log.allow("POST", "/photos/upload", 401);
    await page.setInputFiles("#file-input", {name: "photo.png", mimeType: "image/png", buffer: await stickerPng()});
    await page.waitForSelector("#message.error");
    assert.equal(await page.textContent("#message-text"),
        "photo.png was not uploaded: the service had ended this page's session. Upload the pictures again.");
    await waitFor(() => sessionFolders().length === 1 && sessionFolders()[0] !== forgotten, 10000, "the next session");
    assert.equal(await page.locator("#entries li").count(), 0);
    log.check();
});

test("product tab takes an SVG cut outline and deletes its session when left", async () => {
    const {machine, page, log} = fixture;
    const [session] = sessionFolders();
    await page.setInputFiles("#file-input", {name: "Photo.png", mimeType: "image/png", buffer: await stickerPng()});
    await waitForPreview();
    await page.setInputFiles("#file-input", {name: "Outline.svg", mimeType: "image/svg+xml", buffer: Buffer.from(outlineSvg)});
    await page.waitForSelector("#entries li[data-file='outline.svg']");
    assert.equal(await page.getAttribute("#cut-modes [data-mode='svg']", "aria-checked"), "true",
        "an SVG outline makes the picture's cut line custom");
    await waitForPreview();
    await page.waitForSelector("#start-print:not([hidden])");

    await page.locator("#entries li[data-file='outline.svg']").getByRole("button", {name: "Remove"}).click();
    await page.waitForSelector("#entries li[data-file='outline.svg']", {state: "detached"});
    assert.ok(!fs.existsSync(path.join(machine.sessionDir, session, "outline.svg")));
    await page.waitForSelector("#start-print", {state: "hidden"});

    await page.getByRole("tab", {name: "Status"}).click();
    await waitFor(() => log.calls("DELETE", "/account/session").length === 1, 10000, "the session's deletion");
    assert.equal(log.calls("DELETE", "/account/session")[0].status, 204);
    await waitFor(() => sessionFolders().length === 0, 10000, "the session folder to go");
    log.check();
});
