// The queue tab: the orders that wait or print, and the finished ones kept for printing again.

import {operator, signInThen} from "./operator.js";
import {$, element, showMessage, stateText, whileBusy} from "./page.js";
import {Poller, reportError, request} from "./service.js";

const queuePollMs = 2000;

function confirmAction(text, yesLabel, noLabel = "Keep") {
    const dialog = $("#confirm-dialog");
    $("#confirm-text").textContent = text;
    $("#confirm-yes").textContent = yesLabel;
    $("#confirm-no").textContent = noLabel;
    dialog.returnValue = "";
    dialog.showModal();
    return new Promise((resolve) => {
        dialog.addEventListener("close", () => resolve(dialog.returnValue === "yes"), {once: true});
    });
}

const finishedStates = new Set(["done", "cancelled"]);
const orderKinds = {"customer": "Customer order", "test print": "Test print", "calibration sheet": "Calibration sheet"};

function plural(count, one, many) {
    return `${count} ${count === 1 ? one : many}`;
}

function orderDate(text) {
    const parts = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)/.exec(text ?? "");
    return parts ? `${parts[1]} ${parts[2]}` : (text || "unknown time");
}

export const queue = {
    poller: null,
    shown: "",

    init() {
        this.poller = new Poller(queuePollMs, () => this.refresh());
    },

    async enter() {
        this.shown = "";
        this.poller.start();
    },

    async leave() {
        this.poller.stop();
    },

    async refresh() {
        const all = await request("GET", "/queue") ?? [];
        const signature = JSON.stringify(all);
        if (signature === this.shown)
            return;
        this.shown = signature;
        const finished = all.filter((order) => finishedStates.has(order.state));
        const active = all.filter((order) => !finishedStates.has(order.state));
        $("#queue-active").replaceChildren(...active.map((order) => this.activeCard(order)));
        $("#queue-active-count").textContent = active.length ? `(${active.length})` : "";
        $("#queue-active-empty").hidden = active.length > 0;
        $("#queue-list").replaceChildren(...finished.map((order) => this.card(order)));
        $("#queue-count").textContent = finished.length ? `(${finished.length})` : "";
        $("#queue-empty").hidden = finished.length > 0;
    },

    // What the order is and what became of its copies, for both kinds of card.
    details(order) {
        const copies = Array.isArray(order.copyStates) ? order.copyStates : [];
        const lost = copies.reduce((sum, copy) => sum + (Number(copy.lost) || 0), 0);
        return [
            element("p", {className: "order-kind"},
                `${orderKinds[order.kind] ?? "Order"} \u00b7 ${plural(order.copies ?? copies.length, "copy", "copies")}`
                + ` \u00b7 ${plural(order.sheets ?? 0, "sheet", "sheets")} printed`),
            element("ul", {className: "copy-states", "aria-label": "Copies"}, ...copies.map((copy) =>
                element("li", {"data-state": copy.state, title: copy.reason ?? ""},
                    `${copy.copy}: ${stateText(copy.state)}`))),
            lost ? element("p", {className: "order-lost"},
                `${plural(lost, "sheet", "sheets")} lost or not cut, printed again`) : null,
        ];
    },

    activeCard(order) {
        const buttons = [];
        const cancel = element("button", {type: "button", className: "danger"}, "Cancel");
        cancel.addEventListener("click", () => whileBusy(cancel, () => this.cancel(order)));
        if (order.state !== "printing") {
            const held = order.state === "held";
            const hold = element("button", {type: "button", className: "secondary"}, held ? "Release" : "Hold");
            hold.addEventListener("click", () => whileBusy(hold, () => this.hold(order.name, !held)));
            buttons.push(hold);
        }
        buttons.push(cancel);
        const done = Number(order.copiesDone) || 0;
        const copies = Number(order.copies) || 0;
        const progress = order.state === "printing"
            ? `Printing sheet ${Math.min(done + 1, copies)} of ${copies}` : stateText(order.state);
        return element("li", {className: "order", "data-name": order.name, "data-state": order.state},
            element("div", {className: "order-head"},
                element("strong", {}, progress),
                element("small", {title: order.name}, `Order ${order.name.slice(0, 8)}`)),
            ...this.details(order),
            element("div", {className: "order-buttons"}, ...buttons));
    },

    async cancel(order) {
        const printing = order.state === "printing";
        const text = printing
            ? `Stop order ${order.name.slice(0, 8)}? The sheet in the machine is finished; no further copy is printed.`
            : `Cancel order ${order.name.slice(0, 8)}? It is removed with its pictures.`;
        if (!await confirmAction(text, printing ? "Stop" : "Cancel order", "Keep"))
            return;
        try {
            await request("DELETE", "/queue", {headers: {rovaId: order.name}});
            showMessage(printing ? `Order ${order.name.slice(0, 8)} stops after the sheet in the machine.`
                : `Order ${order.name.slice(0, 8)} was cancelled.`, "info");
        } catch (error) {
            reportError(error, "The order was not cancelled");
        }
        await this.refresh().catch((error) => reportError(error));
    },

    async hold(name, held) {
        try {
            await request("POST", "/queue", {headers: {rovaId: name}, json: {cmd: held ? "hold" : "release"}});
            showMessage(held ? `Order ${name.slice(0, 8)} is held until it is released.`
                : `Order ${name.slice(0, 8)} is released.`, "info");
        } catch (error) {
            reportError(error, held ? "The order was not held" : "The order was not released");
        }
        await this.refresh().catch((error) => reportError(error));
    },

    card(order) {
        const images = Array.isArray(order.images) ? order.images : [];
        const thumbnails = images.slice(0, 3).map((image) => this.thumbnail(order.name, image));
        const more = images.length > 3 ? element("span", {className: "more"}, `+${images.length - 3} more`) : null;
        const print = element("button", {type: "button", className: "primary"}, "Print again");
        const remove = element("button", {type: "button", className: "danger"}, "Delete");
        print.addEventListener("click", () => whileBusy(print, () => this.printAgain(order.name)));
        remove.addEventListener("click", () => whileBusy(remove, () => this.remove(order.name)));
        return element("li", {className: "order", "data-name": order.name, "data-state": order.state},
            element("div", {className: "order-head"},
                element("strong", {}, orderDate(order.date)),
                element("small", {title: order.name},
                    `Order ${order.name.slice(0, 8)}${order.state === "cancelled" ? " \u00b7 Cancelled" : ""}`)),
            ...this.details(order),
            element("div", {className: "thumbnails"}, ...thumbnails, more),
            element("div", {className: "order-buttons"}, print, remove));
    },

    // A picture of a finished order. While the page holds an operator session, the service gives
    // the pictures out only with it, which an image element cannot send: the picture is fetched.
    thumbnail(name, image) {
        const path = `/queue/${encodeURIComponent(name)}.done/${encodeURIComponent(image)}`;
        const picture = element("img", {alt: image, decoding: "async"});
        const missing = () => picture.replaceWith(element("span", {className: "no-thumbnail"}, image));
        picture.addEventListener("error", missing, {once: true});
        if (!operator.session) {
            picture.loading = "lazy";
            picture.src = path;
            return picture;
        }
        request("GET", path, {absolute: true, as: "blob"}).then((blob) => {
            const url = URL.createObjectURL(blob);
            picture.addEventListener("load", () => URL.revokeObjectURL(url), {once: true});
            picture.src = url;
        }, missing);
        return picture;
    },

    async printAgain(name) {
        if (!operator.signedIn) {
            await signInThen(() => this.printAgain(name), "Sign in to print an order again.");
            return;
        }
        try {
            await request("POST", "/queue", {headers: {rovaId: name}, json: {cmd: "print", ...operator.credentials()}});
            showMessage(`Order ${name.slice(0, 8)} is printed again; it appears here once it is finished.`, "info");
        } catch (error) {
            reportError(error, "The order was not printed again");
        }
    },

    async remove(name) {
        if (!await confirmAction(`Delete the finished order ${name.slice(0, 8)} and its pictures? This cannot be undone.`, "Delete"))
            return;
        try {
            await request("DELETE", "/queue", {headers: {rovaId: name}});
            showMessage(`Order ${name.slice(0, 8)} was deleted.`, "info");
        } catch (error) {
            reportError(error, "The order was not deleted");
        }
        await this.refresh().catch((error) => reportError(error));
    },
};
