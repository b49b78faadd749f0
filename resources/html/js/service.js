// Talking to the service: every call goes through request(), which speaks JSON with the right
// content type, adds the operator's session to the calls that steer the machine and turns the
// service's errors into plain words.

import {askSignIn, forgetCredentials, operator} from "./operator.js";
import {setConnection, showMessage} from "./page.js";

const apiBase = "/rova/2.3/api";
export const pollMs = 1000;
// A call the service has not answered by then counts as lost, so that a poll cannot hang for good.
const answerTimeoutMs = 30000;
const uploadTimeoutMs = 180000;

class ServiceError extends Error {
    constructor(message, status = 0, code = 0) {
        super(message);
        this.status = status;
        this.code = code;
    }
}

function plainError(status, body) {
    const code = Number(body?.code) || 0;
    const text = typeof body?.message === "string" ? body.message : "";
    switch (code) {
    case 1: return "The service could not store the file.";
    case 2: return "The service does not accept this kind of request or file.";
    case 3: return text === "Invalid message body"
        ? "The service refused the request: check the login, password and access key, and that the order still exists."
        : "The service could not read the request.";
    case 4: return "The login, password or access key is wrong.";
    case 5: return "The session has ended. Sign in again.";
    case 6: return "The service did not accept the file: use a PNG or JPEG picture or an SVG cut outline.";
    case 7: return "The service could not record the order.";
    case 9: return "The service does not know this request.";
    }
    if (status === 413)
        return "The file is too large for the service.";
    if (status === 401)
        return "Sign in first.";
    if (status === 403)
        return "The service refused the request" + (text ? `: ${text}` : ".");
    return `The service answered with an error (${status})` + (text ? `: ${text}` : ".");
}

// The calls that steer the machine, and the reads of the orders, their pictures, the configuration
// and the whole status; a service that listens beyond this computer takes them only with an
// operator session.
const operatorPaths = new Set(["status", "config", "queue", "firmware"].map((name) => `${apiBase}/${name}`));
const operatorReads = new Set(["queue", "config"].map((name) => `${apiBase}/${name}`));

export function isOperatorCall(method, url) {
    const verb = method.toUpperCase();
    const {pathname, searchParams} = new URL(url, location.href);
    if (verb === "POST" || verb === "DELETE")
        return operatorPaths.has(pathname);
    if (verb !== "GET" && verb !== "HEAD")
        return false;
    return operatorReads.has(pathname) || pathname.startsWith("/queue/")
        || (pathname === `${apiBase}/status` && (searchParams.get("elements") ?? "").split(",").includes("all"));
}

const operatorRefusal = () => new ServiceError("Only a signed-in operator may do this.", 401, 5);

// path is below the API's base path unless it is absolute ("/rovaapi.json"); as is "json" or "blob".
// An operator call the service refuses for want of an operator session is repeated once with a
// new one, for which the operator is asked to sign in unless the page knows the credentials.
export async function request(method, path, options = {}) {
    if (!isOperatorCall(method, options.absolute ? path : apiBase + path))
        return send(method, path, options);
    const refused = operator.session;
    try {
        return await send(method, path, asOperator(options, refused));
    } catch (error) {
        if (error.status !== 401 || error.code !== 5)
            throw error;
        const session = await renewOperatorSession(refused);
        if (!session)
            throw operatorRefusal();
        return send(method, path, asOperator(options, session));
    }
}

function asOperator(options, session) {
    return session ? {...options, headers: {...options.headers, operatorId: session}} : options;
}

async function send(method, path, {json, form, headers = {}, as = "json", absolute = false, keepalive = false} = {}) {
    const timeout = AbortSignal.timeout(form ? uploadTimeoutMs : answerTimeoutMs);
    const init = {method, headers: {...headers}, cache: "no-store", keepalive, signal: timeout};
    if (json !== undefined) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(json);
    } else if (form) {
        init.body = form;
    }
    let response;
    try {
        response = await fetch(absolute ? path : apiBase + path, init);
    } catch {
        setConnection(false);
        throw new ServiceError(timeout.aborted
            ? "The service did not answer in time."
            : "No connection to the service. Check that it runs and that this device is on its network.");
    }
    setConnection(true);
    if (!response.ok) {
        const body = await response.json().catch(() => null);
        throw new ServiceError(plainError(response.status, body), response.status, Number(body?.code) || 0);
    }
    if (response.status === 204)
        return null;
    if (as === "blob")
        return response.blob();
    const text = await response.text();
    return text ? JSON.parse(text) : null;
}

// The operator session to repeat a refused call with. Calls refused at the same time share one
// sign-in; one refused with a session that another call has renewed meanwhile takes that one.
function renewOperatorSession(refused) {
    if (operator.session && operator.session !== refused)
        return Promise.resolve(operator.session);
    operator.session = "";
    operator.opening ??= openOperatorSession().finally(() => { operator.opening = null; });
    return operator.opening;
}

// Empty when the operator does not sign in.
async function openOperatorSession() {
    let reason = "The service takes this only from a signed-in operator.";
    for (;;) {
        if (!operator.signedIn && !await askSignIn(reason))
            return "";
        let answer;
        try {
            answer = await send("POST", "/account/session", {json: operator.credentials()});
        } catch (error) {
            if (error.code !== 4)
                throw error;
            forgetCredentials();
            reason = error.message;
            continue;
        }
        const id = answer?.session?.rovaId ?? "";
        // The operator may have signed out while the answer was on its way.
        if (!operator.signedIn) {
            await send("DELETE", "/account/session", {headers: {rovaId: id}});
            return "";
        }
        operator.session = id;
        return id;
    }
}

// Ends the operator session the page opened, when the operator signs out or leaves the page.
export async function closeOperatorSession(unloading) {
    const id = operator.session;
    operator.session = "";
    if (id)
        await send("DELETE", "/account/session", {headers: {rovaId: id}, keepalive: unloading});
}

export function sendCommand(cmd) {
    return request("POST", "/status", {json: {cmd}});
}

export function reportError(error, context = "") {
    const text = error instanceof ServiceError ? error.message : "Something went wrong on this page. Reload it and try again.";
    if (!(error instanceof ServiceError))
        console.warn(error);
    showMessage(context ? `${context}: ${text}` : text);
}

// Runs task now and then every intervalMs after the previous run has finished, until stopped.
export class Poller {
    constructor(intervalMs, task) {
        this.intervalMs = intervalMs;
        this.task = task;
        this.generation = 0;
        this.timer = 0;
    }

    start() {
        this.stop();
        this.run(this.generation);
    }

    stop() {
        ++this.generation;
        clearTimeout(this.timer);
    }

    async run(generation) {
        try {
            await this.task();
        } catch (error) {
            if (generation === this.generation && error.status)
                reportError(error);
        }
        if (generation === this.generation)
            this.timer = setTimeout(() => this.run(generation), this.intervalMs);
    }
}
