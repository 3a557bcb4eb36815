// A fault inside the decoder's worker (a trap in the WebAssembly program,
// which would be a fault of ours) costs the page nothing but that frame: it
// says so in one line, starts a fresh worker, opens the file in it again and
// goes on decoding the other frames.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';

import * as h from './harness.mjs';

const NAME = 'planar-delta-nuke.yafa';
const FILE = path.join(h.repo, 'samples', NAME);

// Appended to worker.js: frame 3 traps as an out-of-bounds access would.
const FAULT = `
const handleWithoutFault = handle;
handle = function (program, request) {
    if (request.type === 'frame' && request.index === 3) throw new WebAssembly.RuntimeError('memory access out of bounds');
    return handleWithoutFault(program, request);
};
`;

let server;
let browser;

before(async () => {
    server = await h.serve();
    // No service worker here: it would answer the worker's script itself,
    // out of the test's reach.
    browser = await h.launch({serviceWorkers: 'block'});
});

after(async () => {
    await browser?.close();
    await server?.close();
});

test('a trap in the worker fails one frame; a fresh worker decodes the rest', async () => {
    const original = fs.readFileSync(path.join(h.siteDir, 'worker.js'), 'utf8');
    const page = await h.openPage(browser.context);
    await page.route('**/worker.js', (route) =>
        route.fulfill({contentType: 'text/javascript', body: original + FAULT}));
    await page.goto(server.url);
    await h.chooseFile(page, NAME, fs.readFileSync(FILE));
    assert.equal(await h.settled(page), 'ready');
    await page.keyboard.press('Home');
    await h.waitForFrame(page, 0);
    for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => /could not be decoded/.test(document.getElementById('message').textContent));
    assert.equal(await h.messageText(page),
        `${NAME}: frame 3: could not be decoded (the decoder failed (memory access out of bounds))`);

    await page.keyboard.press('ArrowRight');
    await h.waitForFrame(page, 4);
    const {width} = h.nativeInfo(FILE);
    assert.equal(h.firstDifference(await h.canvasPixels(page), h.nativeRaw(FILE, [4]), width), '');
    const stats = await page.evaluate(() => window.yafaViewer.stats());
    assert.equal(stats.openFiles, 1, 'the fresh worker has the file open');
    assert.deepEqual(page.errors, []);
    await page.close();
});
