// Small helpers of the page: finding and making elements, spelling keys and states, the message
// line, the connection badge and busy buttons.

export const $ = (selector) => document.querySelector(selector);

export function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
        if (name === "className")
            node.className = value;
        else if (name.startsWith("on"))
            node.addEventListener(name.slice(2), value);
        else if (value !== false && value !== undefined && value !== null)
            node.setAttribute(name, value === true ? "" : value);
    }
    node.append(...children.filter((child) => child !== null && child !== undefined));
    return node;
}

// A state as the page spells it everywhere (tile, chip, table, cards): "PaperEmpty" -> "Paper empty".
export function stateText(state) {
    return humanize(state);
}

// "printerFirmwareCheckSum" -> "Printer firmware check sum"
export function humanize(key) {
    const words = String(key).replace(/([a-z0-9])([A-Z])/g, "$1 $2").replace(/_/g, " ").toLowerCase();
    return words.charAt(0).toUpperCase() + words.slice(1);
}

let messageTimer = 0;
export function showMessage(text, kind = "error") {
    const box = $("#message");
    $("#message-text").textContent = text;
    box.className = `message ${kind}`;
    box.hidden = false;
    clearTimeout(messageTimer);
    if (kind !== "error")
        messageTimer = setTimeout(() => { box.hidden = true; }, 6000);
}

export function setConnection(connected) {
    const badge = $("#connection");
    badge.className = `connection ${connected ? "ok" : "fault"}`;
    badge.textContent = connected
        ? `Connected \u00b7 ${new Date().toLocaleTimeString("en-GB")}`
        : "No connection to the service";
}

// Runs action while its button shows that it is busy, so that a second tap does not send twice.
export async function whileBusy(button, action) {
    if (button.disabled)
        return;
    button.disabled = true;
    button.classList.add("busy");
    try {
        await action();
    } finally {
        button.disabled = false;
        button.classList.remove("busy");
    }
}
