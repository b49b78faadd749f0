// The page's tabs: one shows at a time, named by the address's fragment.

import {$} from "./page.js";
import {reportError} from "./service.js";

// Each tab has enter(), and may have init() (once, at start) and leave().
export let currentTab = "";
export const tabs = {};

export function showTab(name) {
    if (!tabs[name] || name === currentTab)
        return;
    if (currentTab) {
        Promise.resolve(tabs[currentTab].leave?.()).catch((error) => reportError(error));
        $(`#${currentTab}`).hidden = true;
    }
    currentTab = name;
    for (const button of document.querySelectorAll("[role=tab]")) {
        const selected = button.dataset.tab === name;
        button.setAttribute("aria-selected", String(selected));
        button.tabIndex = selected ? 0 : -1;
    }
    $(`#${name}`).hidden = false;
    if (location.hash !== `#${name}`)
        history.replaceState(null, "", `#${name}`);
    tabs[name].enter().catch((error) => reportError(error));
}
