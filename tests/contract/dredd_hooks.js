// Dredd hooks for the Rova API: a session with an uploaded picture before the transactions that
// need one, and the values a description cannot know (credentials, session ids, picture bytes,
// finished orders). Answers that Dredd misjudges are adjusted here, each with its reason.
const hooks = require('hooks');
const http = require('http');
const fs = require('fs');

const server = new URL(process.env.VELA_SERVER);
const base = '/rova/2.3/api';
const credentials = {
    login: process.env.VELA_LOGIN,
    password: process.env.VELA_PASSWORD,
    apiAccessKey: process.env.VELA_ACCESS_KEY,
};
const picture = fs.readFileSync(process.env.VELA_PICTURE);
const jpeg = fs.readFileSync(process.env.VELA_JPEG);
const outline = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1844 1240">'
    + '<path d="M100,100 L1700,100 L1700,1100 Z" stroke-width="1"/></svg>\n';
let rovaId = '';

function call(method, path, headers, body) {
    return new Promise((resolve, reject) => {
        const request = http.request({host: server.hostname, port: server.port, method, path, headers}, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => resolve({status: response.statusCode, body: Buffer.concat(chunks).toString()}));
        });
        request.on('error', reject);
        request.end(body);
    });
}

async function uploadPicture() {
    const answer = await call('POST', `${base}/photos/photo.png`, {rovaId, 'Content-Type': 'image/png'}, picture);
    if (answer.status !== 200)
        throw new Error(`upload answered ${answer.status}: ${answer.body}`);
}

async function logIn() {
    const answer = await call('POST', `${base}/account/session`, {'Content-Type': 'application/json'},
                              JSON.stringify(credentials));
    if (answer.status !== 200)
        throw new Error(`login answered ${answer.status}: ${answer.body}`);
    rovaId = JSON.parse(answer.body).session.rovaId;
    await uploadPicture();
}

// The path template without the base path, as the description's "paths" name it.
function resource(transaction) {
    return transaction.origin.resourceName.replace(base, '');
}

function operation(transaction) {
    return `${transaction.request.method} ${resource(transaction)}`;
}

function jsonBody(transaction, value) {
    transaction.request.body = JSON.stringify(value);
    transaction.request.headers['Content-Type'] = 'application/json';
}

// One upload per content type the description lists, each with a file of that kind.
function upload(transaction) {
    const headers = transaction.request.headers;
    const renamed = (name) => {
        transaction.request.uri = transaction.request.uri.replace('photo.png', name);
        transaction.fullPath = transaction.fullPath.replace('photo.png', name);
    };
    switch (headers['Content-Type'].split(';')[0]) {
    case 'image/jpeg':
        renamed('photo.jpg');
        transaction.request.body = jpeg.toString('base64');
        transaction.request.bodyEncoding = 'base64';
        break;
    case 'image/svg+xml':
        renamed('outline.svg');
        transaction.request.body = outline;
        break;
    case 'multipart/form-data': {
        const boundary = 'vela-contract-boundary';
        headers['Content-Type'] = `multipart/form-data; boundary=${boundary}`;
        const body = Buffer.concat([
            Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="photo.png"\r\n`
                        + 'Content-Type: image/png\r\n\r\n'),
            picture, Buffer.from(`\r\n--${boundary}--\r\n`)]);
        transaction.request.body = body.toString('base64');
        transaction.request.bodyEncoding = 'base64';
        break;
    }
    default:
        transaction.request.body = picture.toString('base64');
        transaction.request.bodyEncoding = 'base64';
        break;
    }
}

// What Dredd misjudges, each with the reason:
function adjustExpectations(transaction) {
    const expected = transaction.expected;
    // A 204 answer has no body, so it names no Content-Type; Dredd expects the "produces" type.
    if (expected.statusCode === '204')
        delete expected.headers['Content-Type'];
    // The preview answers a PNG picture, as its "produces" lists first; Dredd asks with
    // Accept: application/json and validates the picture's bytes against a JSON schema.
    if (operation(transaction) === 'GET /photos/{filename}' && expected.statusCode === '200') {
        transaction.request.headers.Accept = 'image/png';
        expected.headers['Content-Type'] = 'image/png';
        delete expected.bodySchema;
        delete expected.body;
    }
    // Swagger's "int64" format (validUntil) is unknown to Dredd's schema validator.
    if (expected.bodySchema && expected.bodySchema.includes('"int64"')) {
        const schema = JSON.parse(expected.bodySchema);
        delete schema.properties.session.properties.validUntil.format;
        expected.bodySchema = JSON.stringify(schema);
    }
}

hooks.beforeAll((transactions, done) => {
    logIn().then(() => done(), (error) => done(error));
});

hooks.beforeEach((transaction) => {
    const headers = transaction.request.headers;
    if ('rovaId' in headers)
        headers.rovaId = resource(transaction) === '/queue' ? process.env.VELA_ORDER : rovaId;
    transaction.fullPath = transaction.fullPath.replace('rovaId=xxxx', `rovaId=${rovaId}`);
    transaction.request.uri = transaction.request.uri.replace('rovaId=xxxx', `rovaId=${rovaId}`);

    switch (operation(transaction)) {
    case 'POST /account/session':
        jsonBody(transaction, credentials);
        break;
    case 'POST /queue':
        jsonBody(transaction, Object.assign({cmd: 'print'}, credentials));
        break;
    case 'DELETE /queue':
        // Another finished order than the one printed again.
        headers.rovaId = process.env.VELA_SPARE_ORDER;
        break;
    case 'POST /config':
        // A change that leaves the test's folders and port alone.
        jsonBody(transaction, {stickerDrawCutPath: false});
        break;
    case 'POST /status':
        jsonBody(transaction, {cmd: 'enableService'});
        break;
    case 'POST /firmware': {
        const boundary = 'vela-contract-boundary';
        headers['Content-Type'] = `multipart/form-data; boundary=${boundary}`;
        transaction.request.body = `--${boundary}\r\nContent-Disposition: form-data; name="firmware"; `
            + `filename="firmware.bin"\r\nContent-Type: application/octet-stream\r\n\r\nfirmware\r\n--${boundary}--\r\n`;
        break;
    }
    case 'POST /photos/{filename}':
        upload(transaction);
        break;
    case 'POST /orders':
        jsonBody(transaction, [{'KAV_ZoduvorAvivavoProduct:10x15ips': [{file: 'photo.png', cutMode: 'transparent'}]}]);
        break;
    default:
        break;
    }
    adjustExpectations(transaction);
});

// The order and the logout end the session and deleting the picture removes it: the transactions
// after them need them again.
hooks.afterEach((transaction, done) => {
    const steps = {'POST /orders': logIn, 'DELETE /account/session': logIn, 'DELETE /photos/{filename}': uploadPicture};
    const step = steps[operation(transaction)];
    if (!step)
        return done();
    return step().then(() => done(), (error) => done(error));
});
