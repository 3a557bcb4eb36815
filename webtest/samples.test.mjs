// Every bundled sample plays in the page, every frame on the canvas equals
// what the native yafa raw writes, the facts agree with yafa info, and the
// module holds nothing once the animation is closed. A screenshot of each
// is left in the build folder for people to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

// What the README's samples table says of each, as `yafa info` words it;
// the page must say what the command says.
const EXPECTED_FACTS = {
    'chunky15-rake.yafa': {pixels: 'chunky 15-bit', storage: /^XPK RAKE \(\d+\)$/},
    'chunky24-s404.yafa': {pixels: 'chunky 24-bit', storage: /^S404 \(\d+\)$/},
    'ham8-sunset-fast.yafa': {pixels: 'HAM8', storage: /^XPK FAST \(\d+\)$/},
    'planar-delta-nuke.yafa': {pixels: 'planar, 5 bit-planes', storage: /^XPK NUKE \(\d+\)$/},
};

let server;
let browser;

before(async () => {
    server = await h.serve();
    browser = await h.launch();
    fs.mkdirSync(h.screenshotDir, {recursive: true});
});

after(async () => {
    await browser?.close();
    await server?.close();
});

async function fact(page, name) {
    return page.textContent(`#facts dd[data-fact="${name}"]`);
}

async function expectFrame(page, frame, expected, width, label) {
    await h.waitForFrame(page, frame);
    const difference = h.firstDifference(await h.canvasPixels(page), expected, width);
    assert.equal(difference, '', `${label}, frame ${frame}: ${difference}`);
}

describe('bundled samples', () => {
    test('every sample is listed on the page', async () => {
        const page = await h.openPage(browser.context, server.url);
        await page.waitForSelector('#samples:not([hidden])');
        const listed = await page.$$eval('#sample-list a', (links) => links.map((a) => a.textContent));
        assert.deepEqual(listed, h.samples);
        await page.close();
    });

    for (const name of h.samples) {
        test(`${name} plays with yafa's pixels`, async () => {
            const file = path.join(h.repo, 'samples', name);
            const info = h.nativeInfo(file);
            const last = info.frames - 1;
            const frameBytes = info.width * info.height * 3;
            const all = h.nativeRaw(file, [`0-${last}`]);
            const rgb = (f) => all.subarray(f * frameBytes, (f + 1) * frameBytes);

            const page = await h.openPage(browser.context, `${server.url}?src=samples/${name}`);
            assert.equal(await h.settled(page), 'ready', await h.messageText(page));
            // It starts playing by itself.
            await page.waitForFunction(() => window.yafaViewer.playing && window.yafaViewer.frame > 0);

            const anim = await page.evaluate(() => window.yafaViewer.anim);
            assert.equal(anim.width, info.width);
            assert.equal(anim.height, info.height);
            assert.equal(anim.frames, info.frames);
            assert.deepEqual(anim.delays, info.delays_ms);
            assert.equal(anim.durationMs, info.duration_ms);
            assert.equal(await fact(page, 'frames'), String(info.frames));
            assert.equal(await fact(page, 'picture'), `${info.width} × ${info.height} pixels`);
            assert.equal(await fact(page, 'file-size'),
                `${(fs.statSync(file).size / 1024).toFixed(1)} KB (${fs.statSync(file).size} bytes)`);
            assert.match(await fact(page, 'duration'), new RegExp(`^${(info.duration_ms / 1000).toFixed(2)} s `));
            const pictures = (info.delta ? `delta from frame ${info.first_delta}` : 'full') +
                (info.frame_palettes ? ', a palette each' : '');
            const storage = Object.entries(info.storage).map(([kind, n]) => `${kind} (${n})`).join(', ');
            assert.equal(await fact(page, 'pixels'), info.pixels);
            assert.equal(await fact(page, 'pictures'), pictures);
            assert.equal(await fact(page, 'storage'), storage);
            assert.equal(await page.$('#facts dd[data-fact="cut-short"]'), null, 'no frame is cut short');
            assert.equal(info.pixels, EXPECTED_FACTS[name].pixels);
            assert.match(storage, EXPECTED_FACTS[name].storage);

            // Frames 0, 1 and the last, reached by the keyboard: the last by
            // a forward jump, frame 0 again by a jump back (a replay for
            // delta animations).
            await page.keyboard.press('Home');
            await expectFrame(page, 0, rgb(0), info.width, name);
            assert.equal(await page.evaluate(() => window.yafaViewer.playing), false);
            await page.keyboard.press('ArrowRight');
            await expectFrame(page, 1, rgb(1), info.width, name);
            await page.keyboard.press('End');
            await expectFrame(page, last, rgb(last), info.width, name);
            await page.keyboard.press('ArrowRight');  // wraps round
            await expectFrame(page, 0, rgb(0), info.width, name);
            // And every other frame in order.
            for (let f = 1; f <= last; ++f) {
                await page.keyboard.press('ArrowRight');
                await expectFrame(page, f, rgb(f), info.width, name);
            }

            await page.keyboard.press('2');
            await page.keyboard.press('Home');
            await h.waitForFrame(page, 0);
            await page.screenshot({path: path.join(h.screenshotDir, name.replace(/\.yafa$/, '.png')), fullPage: true});

            const open = await page.evaluate(() => window.yafaViewer.stats());
            assert.equal(open.openFiles, 1, 'the module keeps its file open while the animation is');
            assert.ok(open.liveBlocks > 0);
            const closed = await page.evaluate(async () => {
                await window.yafaViewer.close();
                return window.yafaViewer.stats();
            });
            assert.deepEqual([closed.openFiles, closed.liveBlocks], [0, 0], 'everything released at close');

            assert.deepEqual(page.errors, []);
            const foreign = page.requests.filter((url) => !url.startsWith(server.url) && !/^(blob|data):/.test(url));
            assert.deepEqual(foreign, [], 'no request leaves the site');
            await page.close();
        });
    }
});
