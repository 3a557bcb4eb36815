// The controls work from the keyboard and have names a screen reader can
// read: play/pause, stepping, the frame slider, zoom, loop, saving a frame;
// files open by the file chooser and by dropping.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

const NAME = 'planar-delta-nuke.yafa';
const FILE = path.join(h.repo, 'samples', NAME);

let server;
let browser;
let info;

before(async () => {
    server = await h.serve();
    browser = await h.launch();
    info = h.nativeInfo(FILE);
});

after(async () => {
    await browser?.close();
    await server?.close();
});

async function openChosen() {
    const page = await h.openPage(browser.context, server.url);
    await h.chooseFile(page, NAME, fs.readFileSync(FILE));
    assert.equal(await h.settled(page), 'ready', await h.messageText(page));
    return page;
}

const viewer = (page) => page.evaluate(() => ({
    frame: window.yafaViewer.frame, playing: window.yafaViewer.playing, zoom: window.yafaViewer.zoom,
}));

async function canvasSize(page) {
    return page.$eval('#screen', (c) => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]);
}

// Presses Tab until the element with `id` has the focus.
async function tabTo(page, id) {
    for (let i = 0; i < 30; ++i) {
        if (await page.evaluate((want) => document.activeElement && document.activeElement.id === want, id)) return;
        await page.keyboard.press('Tab');
    }
    assert.fail(`Tab never reaches #${id}`);
}

describe('controls', () => {
    test('every control has a name for assistive technology', async () => {
        const page = await openChosen();
        for (const [role, name] of [
            ['button', 'First frame'], ['button', 'Step back'], ['button', 'Pause'], ['button', 'Step forward'],
            ['button', 'Last frame'], ['slider', 'Frame'], ['checkbox', 'Loop'], ['radio', '1×'], ['radio', '2×'],
            ['radio', '3×'], ['radio', 'Fit'], ['button', 'Save this frame as PNG'],
        ]) {
            assert.equal(await page.getByRole(role, {name, exact: true}).count(), 1, `${role} "${name}"`);
        }
        await page.keyboard.press('Home');
        await h.waitForFrame(page, 0);
        assert.equal(await page.getAttribute('#slider', 'aria-valuetext'), `frame 0 (1 of ${info.frames})`);
        assert.equal(await page.getAttribute('#screen', 'aria-label'), `${NAME}, frame 0 (1 of ${info.frames})`);
        assert.equal(await page.getByRole('button', {name: 'Play', exact: true}).count(), 1);
        await page.close();
    });

    test('space pauses and plays, the arrows, Home and End step', async () => {
        const page = await openChosen();
        await page.waitForFunction(() => window.yafaViewer.playing);
        await page.keyboard.press(' ');
        const paused = await viewer(page);
        assert.equal(paused.playing, false);
        assert.equal(await page.evaluate(() => window.yafaViewer.scheduled), false, 'a paused animation has no frame due');

        await page.keyboard.press(' ');
        assert.equal((await viewer(page)).playing, true);
        await page.waitForFunction((f) => window.yafaViewer.frame !== f, paused.frame);

        await page.keyboard.press('Home');
        await h.waitForFrame(page, 0);
        assert.equal((await viewer(page)).playing, false, 'stepping pauses');
        await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 1);
        await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 2);
        await page.keyboard.press('ArrowLeft');
        await h.waitForFrame(page, 1);
        await page.keyboard.press('End');
        await h.waitForFrame(page, info.frames - 1);
        await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 0);
        await page.keyboard.press('ArrowLeft');
        await h.waitForFrame(page, info.frames - 1);
        const last = info.frames - 1;
        assert.equal(await page.textContent('#frame-label'), `${last} (${info.frames} of ${info.frames})`);

        // With the play button focused, space is the button's own.
        await tabTo(page, 'play');
        await page.keyboard.press(' ');
        assert.equal((await viewer(page)).playing, true);
        await page.keyboard.press('Enter');
        assert.equal((await viewer(page)).playing, false);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    test('the frame slider follows the keyboard', async () => {
        const page = await openChosen();
        await tabTo(page, 'slider');
        await page.keyboard.press('Home');
        await h.waitForFrame(page, 0);
        assert.equal((await viewer(page)).playing, false);
        await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 1);
        await page.keyboard.press('ArrowUp');
        await h.waitForFrame(page, 2);
        await page.keyboard.press('End');
        await h.waitForFrame(page, info.frames - 1);
        await page.keyboard.press('ArrowLeft');
        await h.waitForFrame(page, info.frames - 2);
        assert.equal(await page.inputValue('#slider'), String(info.frames - 2));
        // Space on the slider plays, as anywhere else.
        await page.keyboard.press(' ');
        assert.equal((await viewer(page)).playing, true);
        await page.close();
    });

    test('slider keys that leave its value where it is still pause', async () => {
        // The native slider sends no input event when Home finds it at 0 or
        // End at the last frame; playing must stop all the same.
        const page = await openChosen();
        await tabTo(page, 'slider');
        for (const [key, frame] of [['Home', 0], ['End', info.frames - 1]]) {
            await page.keyboard.press(key);
            await h.waitForFrame(page, frame);
            await page.keyboard.press(' ');
            await page.waitForFunction(() => window.yafaViewer.playing);
            // Pressed at once, mostly while the slider still shows `frame`;
            // later, it moves back to it.
            await page.keyboard.press(key);
            await page.waitForFunction(() => !window.yafaViewer.playing, null, {timeout: 5000});
            await h.waitForFrame(page, frame);
            assert.equal(await page.inputValue('#slider'), String(frame), key);
        }
        await page.close();
    });

    test('zoom 1×, 2×, 3× and fit, by keys and by the radio buttons', async () => {
        const page = await openChosen();
        const {width, height} = info;
        assert.equal(await page.$eval('#screen', (c) => getComputedStyle(c).imageRendering), 'pixelated');
        assert.deepEqual(await canvasSize(page), [width, height]);
        await page.keyboard.press('2');
        assert.deepEqual(await canvasSize(page), [2 * width, 2 * height]);
        assert.equal(await page.isChecked('input[name="zoom"][value="2"]'), true);
        await page.keyboard.press('3');
        assert.deepEqual(await canvasSize(page), [3 * width, 3 * height]);
        await page.keyboard.press('1');
        assert.deepEqual(await canvasSize(page), [width, height]);

        // Fit: as large as the stage and the window allow, the picture's
        // proportions kept.
        await page.keyboard.press('f');
        const [fw, fh] = await canvasSize(page);
        const stageWidth = await page.$eval('#stage', (s) => s.clientWidth);
        const viewport = page.viewportSize();
        assert.ok(fw > width && fw <= stageWidth, `fit width ${fw}, stage ${stageWidth}`);
        assert.ok(fh <= viewport.height);
        assert.ok(Math.abs(fw / fh - width / height) < 0.02);
        await page.setViewportSize({width: 700, height: 860});
        await page.waitForFunction((w) => document.getElementById('screen').getBoundingClientRect().width < w, fw);
        await page.setViewportSize(viewport);

        // The radio group: arrows move the choice.
        await page.keyboard.press('1');
        await tabTo(page, 'loop');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.value), '1');
        await page.keyboard.press('ArrowRight');
        assert.deepEqual(await canvasSize(page), [2 * width, 2 * height]);
        assert.equal((await viewer(page)).zoom, '2');
        await page.close();
    });

    test('with loop off, playing stops at the last frame and starts again from the first', async () => {
        const page = await openChosen();
        await page.keyboard.press('l');
        assert.equal(await page.isChecked('#loop'), false);
        await page.keyboard.press('End');
        await h.waitForFrame(page, info.frames - 1);
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
        await h.waitForFrame(page, info.frames - 3);
        await page.keyboard.press(' ');
        await page.waitForFunction(() => !window.yafaViewer.playing, null, {timeout: 5000});
        assert.equal((await viewer(page)).frame, info.frames - 1);
        assert.equal(await page.evaluate(() => window.yafaViewer.scheduled), false, 'it stays on the last frame');
        await page.keyboard.press(' ');
        await page.waitForFunction(() => window.yafaViewer.frame < 5 && window.yafaViewer.playing);
        await page.close();
    });

    test('"save this frame as PNG" saves the frame on the canvas, pixel for pixel', async () => {
        const page = await openChosen();
        await page.keyboard.press('Home');
        for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 5);
        await tabTo(page, 'save');
        const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
        assert.equal(download.suggestedFilename(), 'planar-delta-nuke-frame-0005.png');
        const png = fs.readFileSync(await download.path());
        assert.deepEqual([...png.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
        // Decoded by the browser, the PNG holds yafa's pixels of frame 5.
        const decoded = Buffer.from(await page.evaluate(async (data) => {
            const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
            const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/png'}));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const ctx = canvas.getContext('2d');
            ctx.drawImage(bitmap, 0, 0);
            const rgba = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
            let text = '';
            for (let i = 0; i < rgba.length; i += 0x8000) text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
            return btoa(text);
        }, png.toString('base64')), 'base64');
        assert.equal(h.firstDifference(decoded, h.nativeRaw(FILE, [5]), info.width), '');
        await page.close();
    });

    test('the address opens at a frame: &frame=N and #frame=N, counting from 0', async () => {
        const page = await h.openPage(browser.context, `${server.url}?src=samples/${NAME}&frame=5`);
        assert.equal(await h.settled(page), 'ready');
        await h.waitForFrame(page, 5);
        assert.equal((await viewer(page)).playing, false, 'opened paused at the frame asked for');
        assert.equal(await page.textContent('#frame-label'), `5 (6 of ${info.frames})`);
        assert.equal(await page.inputValue('#slider'), '5');
        const decoded = h.firstDifference(await h.canvasPixels(page), h.nativeRaw(FILE, [5]), info.width);
        assert.equal(decoded, '', 'frame 5 as yafa raw --frames 5 gives it');
        await page.goto(`${server.url}?src=samples/${NAME}#frame=7`);
        assert.equal(await h.settled(page), 'ready');
        await h.waitForFrame(page, 7);
        await page.evaluate(() => { location.hash = 'frame=2'; });
        await h.waitForFrame(page, 2);
        // A frame beyond the last opens at frame 0, playing.
        await page.goto(`${server.url}?src=samples/${NAME}&frame=${info.frames}`);
        assert.equal(await h.settled(page), 'ready');
        await page.waitForFunction(() => window.yafaViewer.playing);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    test('a dropped file opens and plays, replacing the one before', async () => {
        const page = await openChosen();
        const other = 'chunky15-rake.yafa';
        await h.dropFile(page, other, fs.readFileSync(path.join(h.repo, 'samples', other)));
        await page.waitForFunction((n) => window.yafaViewer.anim && window.yafaViewer.anim.name === n, other);
        assert.equal(await h.settled(page), 'ready');
        await page.waitForFunction(() => window.yafaViewer.playing && window.yafaViewer.frame > 0);
        assert.equal(await page.textContent('#facts dd[data-fact="file"]'), other);
        const otherInfo = h.nativeInfo(path.join(h.repo, 'samples', other));
        assert.equal(await page.$eval('#screen', (c) => `${c.width}x${c.height}`), `${otherInfo.width}x${otherInfo.height}`);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
