// The product tab: the operator uploads pictures, chooses the cut line and prints stickers.

import {forgetCredentials, operator, signInThen} from "./operator.js";
import {$, element, showMessage, whileBusy} from "./page.js";
import {reportError, request} from "./service.js";
import {currentTab} from "./tabs.js";

const productName = "KAV_ZoduvorAvivavoProduct:10x15ips";
const maximumUploadBytes = 8 * 1024 * 1024;
const previewHeight = 240;

const cutModes = [
    ["outline", "Outline of the motif"],
    ["white", "Around white"],
    ["transparent", "Around transparent"],
    ["svg", "Custom (SVG file)"],
];

const uploadTypes = {
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    webp: "image/webp",
    heic: "image/heic",
    heif: "image/heif",
    svg: "image/svg+xml",
};

// The content type the service is told, from the browser's type or else the name's extension.
function uploadType(file) {
    if (Object.values(uploadTypes).includes(file.type))
        return file.type;
    return uploadTypes[file.name.split(".").pop().toLowerCase()] ?? "";
}

// Lower case, and only letters, digits, "_", "-", "." and parentheses.
function uploadName(name, type) {
    const clean = name.toLowerCase().replace(/[^a-z0-9_\-.()]/g, "");
    if (!clean || /^\.*$/.test(clean))
        return `picture.${Object.keys(uploadTypes).find((ending) => uploadTypes[ending] === type) ?? "jpg"}`;
    return clean.startsWith(".") ? `picture${clean}` : clean;
}

export const product = {
    session: "",
    entries: [],
    mode: "outline",
    cutIncrease: 0,
    previewSerial: 0,
    previewLoaded: false,

    init() {
        $("#product-sign-in").addEventListener("click", () => signInThen(() => this.enter()).catch((error) => reportError(error)));
        const input = $("#file-input");
        input.addEventListener("change", () => {
            const files = [...input.files];
            input.value = "";
            this.addFiles(files);
        });
        const zone = $("#drop-zone");
        zone.addEventListener("dragover", (event) => {
            event.preventDefault();
            zone.classList.add("dragging");
        });
        zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
        zone.addEventListener("drop", (event) => {
            event.preventDefault();
            zone.classList.remove("dragging");
            this.addFiles([...event.dataTransfer.files]);
        });
        $("#start-print").addEventListener("click", (event) => whileBusy(event.currentTarget, () => this.startPrint()));
        $("#cut-modes").append(...cutModes.map(([mode, label]) => this.choice(mode, label)));
        window.addEventListener("pagehide", () => this.closeSession(true));
    },

    choice(mode, label) {
        const button = element("button", {type: "button", role: "radio", "data-mode": mode}, label);
        button.addEventListener("click", () => this.chooseMode(mode));
        return button;
    },

    async enter() {
        const signedIn = operator.signedIn;
        $("#product-locked").hidden = signedIn;
        $("#product-work").hidden = !signedIn;
        if (!signedIn || this.session)
            return;
        try {
            await this.openSession();
        } catch (error) {
            $("#product-locked").hidden = false;
            $("#product-work").hidden = true;
            if (error.code === 4) {
                forgetCredentials();
                await signInThen(() => this.enter(), error.message);
            } else {
                reportError(error, "Signing in failed");
            }
            return;
        }
        const [templates, configuration] = await Promise.all([request("GET", "/templates"), request("GET", "/config")]);
        this.cutIncrease = Number(configuration?.stickerCutIncrease) || 0;
        $("#templates").replaceChildren(...(templates ?? []).map((template) => this.choice(template.file, template.name)));
        this.showChoices();
    },

    async leave() {
        await this.closeSession(false);
    },

    async openSession() {
        const answer = await request("POST", "/account/session", {json: operator.credentials()});
        const id = answer?.session?.rovaId ?? "";
        // The operator may have left the tab, or opened it twice, while the answer was on its way.
        if (currentTab !== "product" || this.session) {
            await request("DELETE", "/account/session", {headers: {rovaId: id}});
            return;
        }
        this.session = id;
        this.clearEntries();
    },

    // A session the page leaves is deleted with its uploads; one that became an order is gone already.
    async closeSession(unloading) {
        const id = this.session;
        this.session = "";
        this.clearEntries();
        if (id)
            await request("DELETE", "/account/session", {headers: {rovaId: id}, keepalive: unloading});
    },

    // A service that no longer knows the session (it was restarted, say) gets a new one; the
    // uploads of the old one are gone with it.
    async failed(error, context) {
        if (error.code !== 5) {
            reportError(error, context);
            return;
        }
        showMessage(`${context}: the service had ended this page's session. Upload the pictures again.`);
        await this.renewSession();
    },

    async renewSession() {
        this.session = "";
        await this.openSession().catch((error) => reportError(error, "Signing in again failed"));
    },

    clearEntries() {
        for (const entry of this.entries)
            URL.revokeObjectURL(entry.url);
        this.entries = [];
        ++this.previewSerial;
        this.showEntries();
        this.showPreview(null, "The preview appears once a picture is uploaded.");
    },

    lastImage() {
        return this.entries.filter((entry) => entry.kind === "image").pop();
    },

    async addFiles(files) {
        $("#message").hidden = true;
        const refused = [];
        for (const file of files) {
            const type = uploadType(file);
            if (!type)
                refused.push(`${file.name} is not a PNG or JPEG picture or an SVG cut outline.`);
            else if (file.size > maximumUploadBytes)
                refused.push(`${file.name} is larger than 8 MB.`);
            else if (file.size === 0)
                refused.push(`${file.name} is empty.`);
            else
                await this.upload(file, type);
        }
        if (refused.length)
            showMessage(refused.join(" "));
    },

    async upload(file, type) {
        const name = uploadName(file.name, type);
        const form = new FormData();
        form.append("file", new File([file], name, {type}));
        const zone = $("#drop-zone");
        zone.classList.add("busy");
        try {
            await request("POST", "/photos/upload", {form, headers: {rovaId: this.session}});
        } catch (error) {
            await this.failed(error, `${file.name} was not uploaded`);
            return;
        } finally {
            zone.classList.remove("busy");
        }
        const kind = type === "image/svg+xml" ? "svg" : "image";
        // Uploading a name again replaces the file, so it stays one entry.
        const old = this.entries.findIndex((entry) => entry.file === name);
        if (old >= 0) {
            URL.revokeObjectURL(this.entries[old].url);
            this.entries.splice(old, 1);
        }
        this.entries.push({file: name, kind, cutMode: this.mode, url: URL.createObjectURL(file)});
        if (kind === "svg") {
            const image = this.lastImage();
            if (image)
                image.cutMode = "svg";
            this.mode = "svg";
        }
        this.showEntries();
        this.showChoices();
        await this.refreshPreview();
    },

    async removeLast() {
        const entry = this.entries[this.entries.length - 1];
        if (!entry)
            return;
        try {
            await request("DELETE", `/photos/${entry.file}`, {headers: {rovaId: this.session}});
        } catch (error) {
            await this.failed(error, `${entry.file} was not removed`);
            return;
        }
        URL.revokeObjectURL(entry.url);
        this.entries.pop();
        this.showEntries();
        await this.refreshPreview();
    },

    chooseMode(mode) {
        this.mode = mode;
        const image = this.lastImage();
        if (image)
            image.cutMode = mode;
        this.showEntries();
        this.showChoices();
        this.refreshPreview();
    },

    modeLabel(mode) {
        const known = cutModes.find(([value]) => value === mode);
        if (known)
            return known[1];
        const template = [...$("#templates").children].find((button) => button.dataset.mode === mode);
        return template ? `Template ${template.textContent}` : mode;
    },

    showChoices() {
        const current = this.lastImage()?.cutMode ?? this.mode;
        for (const button of document.querySelectorAll("#cut-modes [data-mode], #templates [data-mode]"))
            button.setAttribute("aria-checked", String(button.dataset.mode === current));
    },

    showEntries() {
        const last = this.entries.length - 1;
        $("#entries").replaceChildren(...this.entries.map((entry, index) => {
            const remove = index === last
                ? element("button", {type: "button", className: "secondary", onclick: () => this.removeLast()}, "Remove")
                : null;
            return element("li", {"data-file": entry.file},
                element("img", {src: entry.url, alt: ""}),
                element("span", {className: "entry-name"}, entry.file,
                    element("small", {}, entry.kind === "svg" ? "Cut outline" : `Cut line: ${this.modeLabel(entry.cutMode)}`)),
                remove);
        }));
    },

    canPrint() {
        const image = this.lastImage();
        return this.previewLoaded && image !== undefined
            && (image.cutMode !== "svg" || this.entries.some((entry) => entry.kind === "svg"));
    },

    showPreview(url, note) {
        const picture = $("#preview");
        if (picture.src.startsWith("blob:"))
            URL.revokeObjectURL(picture.src);
        picture.hidden = !url;
        if (url)
            picture.src = url;
        else
            picture.removeAttribute("src");
        $("#preview-note").hidden = !note;
        $("#preview-note").textContent = note ?? "";
        $("#start-print").hidden = !this.canPrint();
    },

    async refreshPreview() {
        this.previewLoaded = false;
        const serial = ++this.previewSerial;
        const target = this.lastImage() ?? this.entries[0];
        if (!target) {
            this.showPreview(null, "The preview appears once a picture is uploaded.");
            return;
        }
        this.showPreview(null, "Making the preview\u2026");
        const mode = target.kind === "image" ? target.cutMode : "svg";
        const query = `rovaId=${this.session}&cutMode=${mode}&cutIncrease=${this.cutIncrease}`
            + `&height=${previewHeight}&t=${Date.now()}`;
        let picture;
        try {
            picture = await request("GET", `/photos/${target.file}?${query}`, {as: "blob"});
        } catch (error) {
            if (serial === this.previewSerial)
                this.showPreview(null, `No preview: ${error.message}`);
            return;
        }
        if (serial !== this.previewSerial)
            return;
        if (!picture.size) {
            this.showPreview(null, `The service could not make a preview of ${target.file}.`);
            return;
        }
        const image = $("#preview");
        const loaded = new Promise((resolve) => {
            image.addEventListener("load", () => resolve(true), {once: true});
            image.addEventListener("error", () => resolve(false), {once: true});
        });
        this.showPreview(URL.createObjectURL(picture), null);
        if (!await loaded || serial !== this.previewSerial)
            return;
        this.previewLoaded = true;
        $("#start-print").hidden = !this.canPrint();
    },

    // Copies of each picture, 1 to 99.
    quantity() {
        const value = Math.round(Number($("#quantity").value));
        return Number.isFinite(value) ? Math.min(99, Math.max(1, value)) : 1;
    },

    async startPrint() {
        if (!this.canPrint())
            return;
        const order = {
            [productName]: this.entries.map((entry) =>
                (entry.kind === "svg" ? {file: entry.file} : {file: entry.file, cutMode: entry.cutMode, qty: this.quantity()})),
        };
        try {
            await request("POST", "/orders", {headers: {rovaId: this.session}, json: order});
        } catch (error) {
            await this.failed(error, "The order was not sent");
            return;
        }
        showMessage("The order was sent: the sticker is printed and cut now.", "info");
        // The order took the session with it; the next picture needs a new one.
        await this.renewSession();
    },
};
