// The API tab: the service's API description in the viewer the service brings with it.

import {operator} from "./operator.js";
import {$, element} from "./page.js";
import {isOperatorCall, request} from "./service.js";

function loadAsset(tag, attributes) {
    return new Promise((resolve, reject) => {
        const node = element(tag, attributes);
        node.addEventListener("load", resolve, {once: true});
        node.addEventListener("error", reject, {once: true});
        document.head.append(node);
    });
}

export const apiViewer = {
    loaded: false,

    async enter() {
        if (this.loaded)
            return;
        this.loaded = true;
        try {
            await Promise.all([
                loadAsset("link", {rel: "stylesheet", href: "lib/swagger-ui/swagger-ui.css"}),
                loadAsset("script", {src: "lib/swagger-ui/swagger-ui-bundle.js"}),
            ]);
        } catch {
            this.loaded = false;
            $("#api-viewer").replaceChildren(element("p", {className: "empty"},
                "The API viewer is missing from this installation. The API description is ",
                element("a", {href: "/rovaapi.json"}, "rovaapi.json"), "."));
            return;
        }
        const description = await request("GET", "/rovaapi.json", {absolute: true}).catch((error) => {
            this.loaded = false;
            throw error;
        });
        window.SwaggerUIBundle({
            spec: description,
            domNode: $("#api-viewer"),
            supportedSubmitMethods: ["get", "post", "delete"],
            validatorUrl: null,
            deepLinking: false,
            docExpansion: "list",
            defaultModelsExpandDepth: 0,
            // Operator calls tried out here carry the operator session like the page's own.
            requestInterceptor: (call) => {
                if (operator.session && !call.headers.operatorId && isOperatorCall(call.method, call.url))
                    call.headers.operatorId = operator.session;
                return call;
            },
        });
    },
};
