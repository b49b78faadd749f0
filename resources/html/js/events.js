// The events tab: the cutter's event log.

import {$, element} from "./page.js";
import {Poller, pollMs, reportError, request, sendCommand} from "./service.js";
import {currentTab} from "./tabs.js";

const eventNames = {
    0x00: "System initialized",
    0x01: "System start",
    0x02: "System reset",
    0x03: "DFU mode",
    0x04: "Host connected",
    0x05: "Sensor status",
    0x07: "Service mode",
    0x08: "Ribbon tag error",
    0x09: "Sheet detected",
    0x0a: "Sheet ejected",
    0x0b: "Sheet metrics",
    0x0c: "Knife changed",
    0x0d: "Key pressed",
    0x0e: "Firmware update",
    0x0f: "Hardware failure",
    0x10: "Custom event",
    0x1f: "Empty event",
    0x21: "Sheet cut",
    0x30: "Knife calibrated",
    0x41: "Lid opened",
    0x42: "Power failing",
    0x51: "Paper feed error",
    0x7f: "Busy",
};
// The events whose parameter is the number of the sheet they happened to.
const sheetEvents = new Set([0x21, 0x30, 0x51]);
const eventDetails = {
    0x08: {1: "Key invalid", 2: "Counter not decremented"},
    0x09: {1: "Sheet found, mark found", 2: "Y mark not found", 3: "X mark not found"},
};

function eventText(event) {
    const type = Number(event.type);
    const value = parseInt(String(event.par ?? "").substring(4, 6), 16) || 0;
    const name = eventNames[type] ?? "???";
    if (type === 0x05) {
        const sensors = [];
        if (value & 0x01)
            sensors.push("Power failing");
        if (value & 0x02)
            sensors.push("Lid open");
        if (value & 0x0c)
            sensors.push("Printer not detected");
        return `${name}: ${sensors.length ? sensors.join(", ") : "System okay"}`;
    }
    if (type === 0x0d)
        return `${name} ${value}`;
    if (sheetEvents.has(type) && event.par)
        return `${name}: sheet ${parseInt(event.par, 10)}`;
    const detail = eventDetails[type]?.[value];
    return detail ? `${name}: ${detail}` : name;
}

// A cutter whose clock was never set counts from 1970 at power-on.
function eventWhen(date) {
    const parts = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)/.exec(date ?? "");
    if (!parts)
        return date || "Unknown time";
    const [, year, month, day, hours, minutes, seconds] = parts;
    if (year !== "1970")
        return `${year}-${month}-${day} ${hours}:${minutes}:${seconds}`;
    const total = Date.UTC(1970, Number(month) - 1, Number(day), Number(hours), Number(minutes), Number(seconds)) / 1000;
    return `${Math.floor(total / 3600)} h ${Math.floor(total / 60) % 60} min ${total % 60} s after power-on`;
}

// The cutter is asked for its log again this often while the tab is shown, so new events appear.
const eventsReadMs = 5000;

export const events = {
    poller: null,
    shown: "",
    readAt: 0,

    init() {
        this.poller = new Poller(pollMs, () => this.refresh());
    },

    async enter() {
        this.poller.stop();
        try {
            await this.readLog();
        } catch (error) {
            reportError(error, "The event log could not be read");
        }
        if (currentTab === "events")
            this.poller.start();
    },

    async readLog() {
        this.readAt = Date.now();
        await sendCommand("events");
    },

    async leave() {
        this.poller.stop();
    },

    async refresh() {
        if (Date.now() - this.readAt >= eventsReadMs)
            await this.readLog();
        const answer = await request("GET", "/status?elements=events") ?? {};
        const list = Array.isArray(answer.events) ? answer.events : [];
        const signature = JSON.stringify(list);
        if (signature === this.shown)
            return;
        this.shown = signature;
        $("#events-table tbody").replaceChildren(...list.map((event) => {
            const unknown = !(Number(event.type) in eventNames);
            return element("tr", {className: unknown ? "unknown" : ""},
                element("td", {}, eventWhen(event.date)),
                element("td", {}, eventText(event),
                    unknown ? element("small", {}, `type 0x${Number(event.type).toString(16)}`) : null,
                    event.par ? element("small", {}, `parameter ${event.par}`) : null),
                element("td", {className: "number"}, String(event.num ?? "")));
        }));
        $("#events-count").textContent = list.length ? `(${list.length})` : "";
        $("#events-empty").hidden = list.length > 0;
        $("#events-empty").textContent = "The cutter has reported no events.";
    },
};
