// Once loaded, the viewer goes on working without its server: the page,
// the decoder and a sample opened before come from the service worker's
// cache.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, before, test} from 'node:test';

import * as h from './harness.mjs';

const NAME = 'chunky24-s404.yafa';

let server;
let browser;

before(async () => {
    server = await h.serve();
    browser = await h.launch();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

test('the viewer works offline once loaded', async () => {
    const url = `${server.url}?src=samples/${NAME}`;
    const page = await h.openPage(browser.context, url);
    assert.equal(await h.settled(page), 'ready');
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, {timeout: 10000});
    // Loaded once more under the service worker, so that it has the sample too.
    await page.reload();
    assert.equal(await h.settled(page), 'ready');

    await server.close();
    server = null;
    await page.reload();
    assert.equal(await h.settled(page), 'ready', await h.messageText(page));
    await page.keyboard.press('Home');
    await h.waitForFrame(page, 0);
    const file = path.join(h.repo, 'samples', NAME);
    const {width} = h.nativeInfo(file);
    assert.equal(h.firstDifference(await h.canvasPixels(page), h.nativeRaw(file, [0]), width), '');
    await page.close();
});
