// The operator's credentials and the sign-in dialog that asks for them.

import {$} from "./page.js";

// The operator's credentials live in this object, for the life of the page; the login and the
// access key are also kept for the browser tab's session (sessionStorage), so that a reload asks
// for the password alone. session is the operator session, opened only when the service asks for
// one (it listens beyond this computer).
export const operator = {
    login: "",
    password: "",
    apiAccessKey: "",
    session: "",
    opening: null,
    get signedIn() {
        return this.login !== "" && this.apiAccessKey !== "";
    },
    credentials() {
        return {login: this.login, password: this.password, apiAccessKey: this.apiAccessKey};
    },
};

// The open sign-in dialog's answer: whether the operator entered credentials.
let signInAnswer = null;

function showSignInReason(reason) {
    const error = $("#sign-in-error");
    error.textContent = reason;
    error.hidden = !reason;
}

// Resolves true once the operator has entered credentials, false when the dialog is dismissed;
// reason says why the sign-in is asked for.
export function askSignIn(reason = "") {
    showSignInReason(reason);
    if (!signInAnswer) {
        let resolve;
        signInAnswer = {promise: new Promise((done) => { resolve = done; }), resolve};
        $("#sign-in-password").value = "";
        $("#sign-in-dialog").showModal();
        $($("#sign-in-login").value ? "#sign-in-password" : "#sign-in-login").focus();
    }
    return signInAnswer.promise;
}

export function answerSignIn(signedIn) {
    const answer = signInAnswer;
    signInAnswer = null;
    answer?.resolve(signedIn);
}

// then runs once the operator has signed in.
export async function signInThen(then, reason = "") {
    if (await askSignIn(reason))
        await then();
}

export function updateOperator() {
    $("#operator-name").textContent = operator.signedIn ? `Signed in as ${operator.login}` : "Not signed in";
    $("#sign-in").hidden = operator.signedIn;
    $("#sign-out").hidden = !operator.signedIn;
}

export function forgetCredentials() {
    operator.password = "";
    operator.apiAccessKey = "";
    operator.login = "";
    updateOperator();
}

export const keptSignIn = {login: "velaLogin", apiAccessKey: "velaAccessKey"};

// The login and access key of this browser tab's session fill the sign-in form.
export function restoreSignIn() {
    $("#sign-in-login").value = sessionStorage.getItem(keptSignIn.login) ?? "";
    $("#sign-in-key").value = sessionStorage.getItem(keptSignIn.apiAccessKey) ?? "";
}

export function submitSignIn(event) {
    event.preventDefault();
    operator.login = $("#sign-in-login").value.trim();
    operator.password = $("#sign-in-password").value;
    operator.apiAccessKey = $("#sign-in-key").value.trim();
    sessionStorage.setItem(keptSignIn.login, operator.login);
    sessionStorage.setItem(keptSignIn.apiAccessKey, operator.apiAccessKey);
    $("#sign-in-password").value = "";
    if (!operator.signedIn) {
        showSignInReason("Enter the login, the password and the access key.");
        return;
    }
    updateOperator();
    answerSignIn(true);
    $("#sign-in-dialog").close();
}
