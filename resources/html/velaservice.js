// The operator's page of Vela Service: six tabs over the Rova API of the service that serves it.
// This module starts the page: the tabs, the operator's sign-in and sign-out, the message line.

import {$} from "./js/page.js";
import {answerSignIn, forgetCredentials, keptSignIn, restoreSignIn, signInThen, submitSignIn, updateOperator} from "./js/operator.js";
import {closeOperatorSession, reportError} from "./js/service.js";
import {currentTab, showTab, tabs} from "./js/tabs.js";
import {status} from "./js/status.js";
import {events} from "./js/events.js";
import {queue} from "./js/queue.js";
import {product} from "./js/product.js";
import {config} from "./js/config.js";
import {apiViewer} from "./js/apiviewer.js";

function signOut() {
    forgetCredentials();
    for (const key of Object.values(keptSignIn))
        sessionStorage.removeItem(key);
    restoreSignIn();
    closeOperatorSession(false).catch((error) => reportError(error));
    if (currentTab === "product")
        product.leave().then(() => product.enter());
}

function start() {
    Object.assign(tabs, {status, events, queue, product, config, api: apiViewer});
    for (const tab of Object.values(tabs))
        tab.init?.();

    const tabButtons = [...document.querySelectorAll("[role=tab]")];
    for (const button of tabButtons) {
        button.addEventListener("click", () => showTab(button.dataset.tab));
        button.addEventListener("keydown", (event) => {
            const step = {ArrowRight: 1, ArrowLeft: -1}[event.key];
            if (!step)
                return;
            const next = tabButtons[(tabButtons.indexOf(button) + step + tabButtons.length) % tabButtons.length];
            next.focus();
            showTab(next.dataset.tab);
        });
    }
    $("#message-close").addEventListener("click", () => { $("#message").hidden = true; });
    $("#sign-in").addEventListener("click", () =>
        signInThen(() => (currentTab === "product" ? product.enter() : null)).catch((error) => reportError(error)));
    $("#sign-out").addEventListener("click", signOut);
    $("#sign-in-form").addEventListener("submit", submitSignIn);
    $("#sign-in-cancel").addEventListener("click", () => $("#sign-in-dialog").close());
    // Cancel and Escape both dismiss the sign-in.
    $("#sign-in-dialog").addEventListener("close", () => answerSignIn(false));
    window.addEventListener("pagehide", () => closeOperatorSession(true));
    window.addEventListener("hashchange", () => showTab(location.hash.slice(1)));
    window.addEventListener("unhandledrejection", (event) => {
        event.preventDefault();
        reportError(event.reason);
    });
    restoreSignIn();
    updateOperator();
    const requested = location.hash.slice(1);
    showTab(tabs[requested] ? requested : "status");
}

start();
