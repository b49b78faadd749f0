// The configuration tab: the service's settings, and its restart for those that wait for one.

import {$, element, humanize, showMessage, whileBusy} from "./page.js";
import {reportError, request, sendCommand} from "./service.js";

const configLabels = {
    configPath: "Service folder",
    sessionDirectory: "Upload folder",
    queueDirectory: "Order queue folder",
    logDirectory: "Log folder",
    hardwareSetup: "Hardware setup",
    serverPort: "Web server port",
    onlyLocal: "Only this computer may connect",
    orderRetainHours: "Keep finished orders (hours)",
    stickerCutIncrease: "Cut line widening (pixels)",
    stickerDrawCutPath: "Print the cut line on the sticker",
};
const restartHint = "Takes effect when the service starts again.";
const configHints = {serverPort: restartHint, onlyLocal: restartHint};

export const config = {
    properties: null,

    init() {
        $("#config-form").addEventListener("submit", (event) => {
            event.preventDefault();
            whileBusy(event.submitter ?? $("#config-form [type=submit]"), () => this.save());
        });
        $("#config-reload").addEventListener("click", () => this.load().catch((error) => reportError(error)));
        const restart = $("#config-restart-button");
        restart.addEventListener("click", () => whileBusy(restart, () => this.restart()));
    },

    async enter() {
        if (!this.properties) {
            const description = await request("GET", "/rovaapi.json", {absolute: true});
            this.properties = description?.definitions?.SystemConfiguration?.properties ?? {};
            this.build();
        }
        await this.load();
    },

    build() {
        const fields = Object.entries(this.properties).filter(([name]) => !name.includes("Nose")).map(([name, schema]) => {
            const id = `config-${name}`;
            let input;
            if (Array.isArray(schema.enum)) {
                input = element("select", {id, name}, ...schema.enum.map((value) => element("option", {value}, value)));
            } else if (schema.type === "boolean") {
                input = element("input", {id, name, type: "checkbox"});
            } else if (schema.type === "integer") {
                input = element("input", {id, name, type: "number", step: "1", inputmode: "numeric", required: true});
            } else {
                input = element("input", {id, name, type: "text", spellcheck: "false"});
            }
            if (schema.readOnly)
                input.setAttribute("readonly", "");
            if (schema.readOnly && input.type === "checkbox")
                input.disabled = true;
            const hint = schema.description ?? configHints[name];
            return element("div", {className: `field ${schema.type === "boolean" ? "toggle" : ""}`},
                element("label", {for: id}, configLabels[name] ?? humanize(name), element("small", {}, name)),
                input,
                hint ? element("p", {className: "hint"}, hint) : null);
        });
        $("#config-fields").replaceChildren(...fields);
    },

    async load() {
        const values = await request("GET", "/config") ?? {};
        for (const input of $("#config-fields").querySelectorAll("[name]")) {
            const value = values[input.name];
            if (input.type === "checkbox")
                input.checked = value === true || value === "true";
            else
                input.value = value ?? "";
        }
        await this.showRestartPending();
    },

    // The settings changed since the service started that wait for its next start.
    async showRestartPending() {
        const status = await request("GET", "/status?elements=restartPending") ?? {};
        const pending = status.restartPending ?? [];
        $("#config-restart").hidden = pending.length === 0;
        $("#config-restart-text").textContent = pending.length === 0 ? ""
            : `Waiting for a restart: ${pending.map((name) => configLabels[name] ?? humanize(name)).join(", ")}.`;
    },

    async restart() {
        try {
            await sendCommand("restartService");
            showMessage("The service restarts; it answers again in a few seconds.", "info");
        } catch (error) {
            reportError(error, "The service did not restart");
        }
    },

    async save() {
        const body = {};
        for (const input of $("#config-fields").querySelectorAll("[name]")) {
            if (input.hasAttribute("readonly"))
                continue;
            if (input.type === "number" && !/^-?\d+$/.test(input.value.trim())) {
                showMessage(`${configLabels[input.name] ?? humanize(input.name)} must be a whole number.`);
                input.focus();
                return;
            }
            body[input.name] = input.type === "checkbox" ? String(input.checked) : input.value.trim();
        }
        try {
            await request("POST", "/config", {json: body});
            await this.load();
            showMessage("The configuration was saved.", "info");
        } catch (error) {
            reportError(error, "The configuration was not saved");
        }
    },
};
